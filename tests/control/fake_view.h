// A connection dialog without a window: the list, the boxes and a scripted modal run.
#pragma once

#include <functional>

#include "control/core/connection.h"

namespace tyxtest {

class FakeConnectionView : public tyx::IConnectionView {
public:
    std::vector<std::string> items;
    int index = -1;
    std::string baud = "115200";
    bool baudSelectable = true;
    bool controlsEnabled = true, connectEnabled = false;
    int executions = 0;
    bool accepted = false;
    // What the user does while the dialog is open (default: closes it without connecting).
    std::function<void()> onExecute;

    void SetPortItems(const std::vector<std::string>& i) override {
        items = i;
        index = items.empty() ? -1 : 0;
    }
    std::vector<std::string> PortItems() const override { return items; }
    void SelectPort(int i) override {
        if (i >= 0 && i < int(items.size())) index = i;
    }
    std::string PortText() const override { return index >= 0 ? items[size_t(index)] : ""; }
    void SetPortText(const std::string& t) override {
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i] == t) index = int(i);
    }
    std::string BaudText() const override { return baud; }
    void SetBaudBox(bool selectable, const std::string& text) override {
        baudSelectable = selectable;
        baud = text;
    }
    void SetControlsEnabled(bool e) override { controlsEnabled = e; }
    void SetConnectEnabled(bool e) override { connectEnabled = e; }
    bool Execute() override {
        ++executions;
        accepted = false;
        if (onExecute) onExecute();
        return accepted;
    }
    void Accept() override { accepted = true; }
};

} // namespace tyxtest

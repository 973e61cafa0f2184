// The connection dialog Tcntdlg ("Start Connection"). Object names: "portcombo", "baudcombo",
// "connectbutton", "abortbutton", "titlelabel".
#pragma once

#include <QDialog>

#include "control/core/connection.h"

class QComboBox;
class QPushButton;

namespace tyx {

// Qt side of the connection view: TConnectionLogic drives it only through the IConnectionView
// overrides. The dialog keeps the logic by reference, so the logic must outlive it.
class Tcntdlg : public QDialog, public IConnectionView {
    Q_OBJECT
public:
    Tcntdlg(TConnectionLogic& logic, QWidget* parent = nullptr);

    void SetPortItems(const std::vector<std::string>& items) override;
    std::vector<std::string> PortItems() const override;
    void SelectPort(int index) override;
    std::string PortText() const override;
    void SetPortText(const std::string& text) override;
    std::string BaudText() const override;
    void SetBaudBox(bool selectable, const std::string& text) override;
    void SetControlsEnabled(bool enabled) override;
    void SetConnectEnabled(bool enabled) override;
    bool Execute() override;
    // This closes the dialog with the Accepted result, the same as the dialog's own accept.
    void Accept() override { accept(); }

protected:
    void showEvent(QShowEvent* e) override;

private:
    // This is a reference and not a copy, so every call reaches the caller's logic object.
    TConnectionLogic& logic_;
    QComboBox* port_;
    QComboBox* baud_;
    QPushButton* connect_;
    QPushButton* abort_;
    bool filling_ = false;
};

} // namespace tyx

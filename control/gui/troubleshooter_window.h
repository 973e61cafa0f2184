// The communication troubleshooter "TYX Serial Tests": a port number, the tests "Port", "Reset" and
// "Baud Rate", the results and "Save Results". It sets the library's connection aside while it is
// shown, and cannot be closed while a test runs.
//
// objectNames: "PortNumber" (spin edit), "Tests" (group), "Port", "Reset", "BaudRate", "Results",
// "SaveResults".
#pragma once

#include <functional>
#include <optional>

#include <QDialog>

#include "control/core/production_test.h"

class QPlainTextEdit;
class QPushButton;
class QSpinBox;

namespace tyx {

class Tcommdiagwnd : public QDialog, private ITroubleshooterView {
    Q_OBJECT
public:
    Tcommdiagwnd(IServiceLibrary& lib, TMessages& messages, QWidget* parent = nullptr);
    bool Busy() const { return logic_.Busy(); }
    // The save dialog; tests replace it (returns the chosen file or nothing).
    void SetSaveDialog(std::function<std::optional<std::string>()> dialog) {
        saveDialog_ = std::move(dialog);
    }
    void SaveResults();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    int PortNumber() const override;
    std::vector<std::string> Lines() const override;
    void ClearLines() override;
    void AddLine(const std::string& line) override;
    void SetControlsEnabled(bool enabled) override;
    void SetResultsRed(bool red) override;
    void ProcessMessages() override;
    void Wait(int milliseconds) override;

    TTroubleshooter logic_;
    TMessages& messages_;
    std::function<std::optional<std::string>()> saveDialog_;
    QSpinBox* port_;
    QPlainTextEdit* results_;
    QPushButton *portTest_, *reset_, *baud_, *save_;
};

} // namespace tyx

// The download's windows: the progress window with its "Cancel" button, the voltage warning dialog,
// the burn code prompt, and the set of them the main window's download flow uses.
#pragma once

#include <QDialog>
#include <QPointer>
#include <string>
#include <vector>

#include "control/core/download_flow.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace tyx {

class TMessages;

// The progress window of a long library operation. Each progress call of the library goes through
// Step; the window shows itself on the first call and can be closed by the user only through
// "Cancel", which the next call reports.
class Tprogressview : public QDialog {
    Q_OBJECT
public:
    explicit Tprogressview(QWidget* parent = nullptr);
    // One progress call: percent 0-100, whether "Cancel" is allowed, the window's caption. Returns
    // false once "Cancel" was pressed.
    bool Step(int percent, bool allowCancel, const QString& caption);
    // The operation ended: the window no longer belongs to it and hides.
    void Finish();
    bool Active() const { return active_; }
    bool Cancelled() const { return cancelled_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    bool active_ = false;
    bool cancelled_ = false;
    QLabel* number_;
    QProgressBar* bar_;
    QPushButton* cancel_;
};

// The voltage warning dialog: the warning's lines, "Disable this warning", "Yes" and "No".
// Checking the box asks for confirmation; "No" there clears it again.
class Tvoltwarningdlg : public QDialog {
    Q_OBJECT
public:
    Tvoltwarningdlg(TMessages& messages, QWidget* parent = nullptr);
    void SetLines(const std::vector<std::string>& lines);
    bool DisableChecked() const;

private:
    QLabel* lines_;
    QCheckBox* disable_;
};

// The burn code prompt: a label, an edit box holding the proposal and the default button "Ok", which
// closes the window only on an acceptable answer.
class Tburncode : public QDialog {
    Q_OBJECT
public:
    Tburncode(TMessages& messages, QWidget* parent = nullptr);
    void Prepare(const std::string& label, const std::string& proposal, bool numberRequired);
    std::string Text() const;

protected:
    void reject() override; // the prompt has no way out but "Ok"

private:
    TMessages& messages_;
    QLabel* label_;
    QLineEdit* edit_;
    bool numberRequired_ = false;
};

class QtDownloadWindows : public IDownloadWindows {
public:
    QtDownloadWindows(TMessages& messages, QWidget* parent) : messages_(messages), parent_(parent) {}
    bool Show(const std::vector<std::string>& lines, bool& disable) override;
    std::optional<std::string> Ask(const std::string& label, const std::string& proposal,
                                   bool numberRequired) override;
    void ShowVerificationReport(const std::string& results) override;

private:
    TMessages& messages_;
    QPointer<QWidget> parent_;
};

} // namespace tyx

// Message boxes and modal dialogs with Qt widgets.
#pragma once

#include <QDialog>
#include <QPointer>
#include <functional>

#include "control/core/ui_service.h"

class QLabel;

namespace tyx {

class TMessages;
class Tprogressview;

// The small message window Tdisplaymessage: a caption and one label, shown without waiting.
class Tdisplaymessage : public QDialog {
    Q_OBJECT
public:
    explicit Tdisplaymessage(QWidget* parent = nullptr);
    void Show(const QString& caption, const QString& text);

private:
    QLabel* label_;
};

class QtUiService : public IUiService {
public:
    QtUiService();
    ~QtUiService() override;
    // Messages for the warning dialog's question (set once the message functions exist).
    void SetMessages(TMessages* messages) { messages_ = messages; }
    void SetParentWindow(QWidget* w) { parent_ = w; }
    // What RunDiagnostics shows: the diagnostics wizard once the library is loaded.
    void SetDiagnosticsRunner(std::function<void()> runner) { diagnostics_ = std::move(runner); }

    Answer MessageBox(const std::string& text, const std::string& caption, BoxKind kind) override;
    void PlainMessage(const std::string& text) override;
    bool SpecialMessage(const std::string& caption, const std::string& text) override;
    bool WarningDialog(const std::string& message, const std::string& caption, bool& showWarnings) override;
    std::optional<std::string> OpenDownloadFile(std::string& fileName,
                                                const std::string& initialDirectory) override;
    void ShowDisplayMessage(const std::string& caption, const std::string& text) override;
    void HideDisplayMessage() override;
    bool Progress(int position, bool allowCancel, const std::string& message) override;
    void EndProgress() override;
    void Wait(int milliseconds) override;
    void OpenHelp(const std::string& path) override;
    void RunDiagnostics() override;

private:
    TMessages* messages_ = nullptr;
    QPointer<QWidget> parent_;
    Tdisplaymessage* display_ = nullptr;
    QPointer<Tprogressview> progress_;
    std::function<void()> diagnostics_;
};

} // namespace tyx

// Every message box and modal dialog of the control program goes through this interface: the Qt
// windows implement it with real boxes, tests with a script, so nothing ever blocks unattended.
#pragma once

#include <optional>
#include <string>

namespace tyx {

enum class Answer { Ok, Cancel, No, Yes, Other };

// Button sets of ShowTyxMessage.
enum Buttons : unsigned { kOk = 1, kCancel = 2, kNo = 4, kYes = 8 };

// The standard boxes a button set maps to.
enum class BoxKind { Ok, OkCancel, YesNoCancel, YesNo };
BoxKind BoxKindFor(unsigned buttons);

class IUiService {
public:
    virtual ~IUiService() = default;
    // A standard message box; returns the button pressed (Other when it was closed otherwise).
    virtual Answer MessageBox(const std::string& text, const std::string& caption, BoxKind kind) = 0;
    // A plain OK box captioned with the application title.
    virtual void PlainMessage(const std::string& text) = 0;
    // The special message dialog; true when "Run the full diagnostic" was pressed.
    virtual bool SpecialMessage(const std::string& caption, const std::string& text) = 0;
    // The library's warning dialog. showWarnings: in the state of the check box, out as it was left.
    // Returns true for "Continue".
    virtual bool WarningDialog(const std::string& message, const std::string& caption,
                               bool& showWarnings) = 0;
    // The open dialog "Download To Target". fileName: in the name the dialog starts with, out the name
    // it shows when it closes. Returns the chosen file, or nothing when cancelled.
    virtual std::optional<std::string> OpenDownloadFile(std::string& fileName,
                                                        const std::string& initialDirectory) = 0;
    // The small message window shown without waiting, and hiding it.
    virtual void ShowDisplayMessage(const std::string& caption, const std::string& text) = 0;
    virtual void HideDisplayMessage() = 0;
    // Progress of a long operation: position 0-100 and its text; false asks to stop (honoured only
    // when allowCancel). EndProgress closes the progress window.
    virtual bool Progress(int position, bool allowCancel, const std::string& message) = 0;
    virtual void EndProgress() = 0;
    // Waits while the windows stay alive.
    virtual void Wait(int milliseconds) = 0;
    // Opens the HTML help with the desktop's viewer.
    virtual void OpenHelp(const std::string& path) = 0;
    // The target diagnostics wizard on its first page.
    virtual void RunDiagnostics() = 0;
};

} // namespace tyx

// The two message functions every window reports library errors with, and the error-file mode ("+L"):
// an error box captioned "TYX Error" is then written as one line to "error.txt" instead of shown.
#pragma once

#include <string>

#include "control/core/ui_service.h"

namespace tyx {

inline constexpr const char* kErrorCaption = "TYX Error";

class TMessages {
public:
    explicit TMessages(IUiService& ui) : ui_(ui) {}

    IUiService& Ui() { return ui_; }
    void SetErrorFileMode(bool on, std::string errorFile) {
        errorFileMode_ = on;
        errorFile_ = std::move(errorFile);
    }
    bool ErrorFileMode() const { return errorFileMode_; }
    const std::string& ErrorFile() const { return errorFile_; }
    // Creates the error file empty (replacing an old one).
    bool CreateErrorFile() const;

    Answer ShowTyxMessage(const std::string& text, const std::string& caption, unsigned buttons);
    void ShowSpecialMessage(const std::string& caption, const std::string& text);
    void PlainMessage(const std::string& text) { ui_.PlainMessage(text); }
    // The error dialog: ShowSpecialMessage captioned "TYX Error".
    void ErrorDialog(const std::string& text) { ShowSpecialMessage(kErrorCaption, text); }

private:
    void WriteErrorLine(const std::string& text) const;
    IUiService& ui_;
    bool errorFileMode_ = false;
    std::string errorFile_;
};

} // namespace tyx

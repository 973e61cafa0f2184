/*
 * Routes message boxes and the error dialog to the UI service, except that in error-file mode
 * error-captioned messages are appended as lines to the error file instead of shown.
 */
#include "control/core/messages.h"

#include <fstream>

namespace tyx {

// Ok takes precedence: Ok with Cancel gives OkCancel, Ok alone gives Ok, and a set with neither Ok
// nor both Yes and No falls back to Ok.
BoxKind BoxKindFor(unsigned buttons) {
    if ((buttons & kOk) && (buttons & kCancel)) return BoxKind::OkCancel;
    if (buttons & kOk) return BoxKind::Ok;
    if ((buttons & kYes) && (buttons & kNo) && (buttons & kCancel)) return BoxKind::YesNoCancel;
    if ((buttons & kYes) && (buttons & kNo)) return BoxKind::YesNo;
    return BoxKind::Ok;
}

bool TMessages::CreateErrorFile() const {
    std::ofstream f(errorFile_, std::ios::binary | std::ios::trunc);
    return bool(f);
}

void TMessages::WriteErrorLine(const std::string& text) const {
    std::ofstream f(errorFile_, std::ios::binary | std::ios::app);
    f << text << '\n';
}

Answer TMessages::ShowTyxMessage(const std::string& text, const std::string& caption, unsigned buttons) {
    const BoxKind kind = BoxKindFor(buttons);
    // Only a plain Ok box captioned exactly kErrorCaption is diverted, and it is answered Ok
    // without asking anyone.
    if (errorFileMode_ && kind == BoxKind::Ok && caption == kErrorCaption) {
        WriteErrorLine(text);
        return Answer::Ok;
    }
    return ui_.MessageBox(text, caption, kind);
}

void TMessages::ShowSpecialMessage(const std::string& caption, const std::string& text) {
    if (errorFileMode_ && caption == kErrorCaption) {
        WriteErrorLine(text);
        return;
    }
    // Diagnostics run only when SpecialMessage returns true.
    if (ui_.SpecialMessage(caption, text)) ui_.RunDiagnostics();
}

} // namespace tyx

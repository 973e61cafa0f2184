// Exports of the library frame.
#include "include/qeltyx/dbg.h"
#include "library/interface/exportframe.h"
#include "common/clock.h"
#include "library/transport/buildvariant.h"

using namespace qel;

namespace {
// Frame for the callback registrations: busy flag taken and released, no connection or state check.
FrameRule RegistrationFrame(const char* name) { return {name, false, kStatesAny}; }
} // namespace

extern "C" {

QELTYX_API qel_text DBG_NAME(void) {
    static const StaticText text(ThisBuild().name);
    return text.bytes;
}

QELTYX_API qel_text DBG_DLL_VERSION(void) {
    static const StaticText text("0.01");
    return text.bytes;
}

QELTYX_API qel_bool DBG_LOCK(void) { return Lib().Busy.load() ? 1 : 0; }

QELTYX_API qel_bool DBG_SET_WARNING_CALLBACK(qel_warning_cb callback, qel_textbuf error, int32_t capacity) {
    return RunFrame(RegistrationFrame("DBG_SET_WARNING_CALLBACK"), error, capacity, [&] {
        Lib().WarningHandler = callback;
        return true;
    });
}

QELTYX_API qel_bool DBG_SET_TARGET_ERROR_CALLBACK(qel_target_error_cb callback, qel_textbuf error,
                                                  int32_t capacity) {
    return RunFrame(RegistrationFrame("DBG_SET_TARGET_ERROR_CALLBACK"), error, capacity, [&] {
        Lib().TargetErrorHandler = callback;
        return true;
    });
}

QELTYX_API void QELTYX_SET_IDLE_HOOK(void (*hook)(void)) { SetIdleHook(hook); }

} // extern "C"

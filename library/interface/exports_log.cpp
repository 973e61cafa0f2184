// The exports that start and finish the communication log.
#include "include/qeltyx/dbg.h"
#include "library/interface/application_info.h"
#include "library/interface/export_frame.h"
#include "library/link/communication_log.h"
#include "library/transport/build_variant.h"

using namespace qel;

namespace {
// Neither export touches the busy flag or needs a connection; both work in every unit state.
constexpr FrameRule kLogFrame{nullptr, false, kStatesAny};
} // namespace

extern "C" {

QELTYX_API qel_bool DBG_STARTLOG(qel_textbuf error, int32_t capacity) {
    return RunFrame(kLogFrame, error, capacity, [] {
        StartLog(TApplicationInfo::Instance().HostDirectory() + ThisBuild().logFileName);
        return true;
    });
}

QELTYX_API qel_bool DBG_FINISHLOG(qel_textbuf error, int32_t capacity) {
    return RunFrame(kLogFrame, error, capacity, [] {
        FinishLog();
        return true;
    });
}

} // extern "C"

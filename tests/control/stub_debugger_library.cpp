// A stand-in debugger library for the binding tests: every export of the interface answers true and
// does nothing else. Built twice: complete, and without DBG_SET_TARGET_ERROR_CALLBACK (the last name
// of the bound list). TYX_STUB_REFUSE_DISCONNECT in the environment makes DBG_DISCONNECT fail.
#include <cstdlib>
#include <type_traits>

#include "control/core/export_table.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

using namespace tyx;

namespace {
const u8 kName[] = {8, 'T', 'Y', 'X', '-', 'S', 't', 'u', 'b'};
template <class R> R Answer() {
    if constexpr (std::is_same_v<R, qtext>)
        return kName;
    else
        return R(1);
}
} // namespace

// Names expanded below under another (unexported) name: DBG_DISCONNECT has its own body, and the
// incomplete build leaves out the last name.
#define DBG_DISCONNECT stub_generated_disconnect
#ifdef STUB_WITHOUT_LAST
#define DBG_SET_TARGET_ERROR_CALLBACK stub_absent_target_error_callback
#endif

#define STUB_EXPORT(name, ret, params)                                                                       \
    extern "C" __attribute__((visibility("default"))) ret name params {                                      \
        return Answer<ret>();                                                                                \
    }
TYX_BOUND_EXPORTS(STUB_EXPORT)
TYX_UNBOUND_EXPORTS(STUB_EXPORT)

#undef DBG_DISCONNECT
extern "C" __attribute__((visibility("default"))) qbool DBG_DISCONNECT(qbuf error, i32 capacity) {
    if (!std::getenv("TYX_STUB_REFUSE_DISCONNECT")) return 1;
    static const char text[] = "Cannot perform command";
    error[0] = u8(sizeof(text) - 1);
    for (unsigned i = 0; i + 1 < sizeof(text); ++i) error[i + 1] = u8(text[i]);
    return 0;
}

/*
 * Picks this build's single BuildVariant record at compile time; defining QELTYX_USB selects the
 * USB values.
 */
#include "library/transport/build_variant.h"

namespace qel {

// The record is a function-local static, so every call returns the same object.
const BuildVariant& ThisBuild() {
#ifdef QELTYX_USB
    static const BuildVariant v{true, "TYX-USB", "TYX-USB", "tyxNlog.txt", "libqeltyxu.so"};
#else
    static const BuildVariant v{false, "TYX-Serial", "TYX-SERIAL", "tyxrlog.txt", "libqeltyx.so"};
#endif
    return v;
}

} // namespace qel

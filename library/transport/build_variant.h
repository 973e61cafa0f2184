// What differs between the serial and the USB build of the library. build_variant.cpp is compiled
// once per build (QELTYX_USB selects the USB build).
#pragma once

#include <memory>
#include <string>

namespace qel {

struct BuildVariant {
    bool usb;                     // false: serial build
    const char* name;             // DBG_NAME: "TYX-Serial" / "TYX-USB"
    const char* settingsSection;  // "TYX-SERIAL" / "TYX-USB"
    const char* logFileName;      // "tyxrlog.txt" / "tyxNlog.txt"
    const char* libraryFileName;  // "libqeltyx.so" / "libqeltyxu.so"
};

const BuildVariant& ThisBuild();

} // namespace qel

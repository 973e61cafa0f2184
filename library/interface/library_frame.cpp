#include "library/interface/library_frame.h"

#include "library/device/dspic_family.h"
#include "library/device/pic16_family.h"
#include "library/device/pic18_family.h"
#include "library/device/chip_selector.h"
#include "library/device/unit_chip_targets.h"
#include "library/files/file_loaders.h"
#include "library/interface/application_info.h"
#include "library/interface/common_functions.h"
#include "library/interface/library_state.h"
#include "library/link/link_layer.h"
#include "library/transport/build_variant.h"
#include "library/transport/d2xx_library.h"

namespace qel {

void InstallTargetDetection();  // exports_detection.cpp

void LibraryStart() {
    TApplicationInfo::Instance();  // takes the host executable path
    SetIdleHook(nullptr);          // no host event processing until the host installs a hook
    Lib().Reset();
    InstallTargetDetection();
    FileLoaders();  // the loader registry with its loaders
    RegisterPic16Targets();
    RegisterPic18Targets(Pic18Hooks{
        [] { return Lib().JSeriesSelected; },
        [](const std::string& message, const std::string& caption) -> uint8_t {
            if (!Lib().WarningHandler) return 0;
            uint8_t text[256], title[256];
            ToTextBuf(text, 255, message);
            ToTextBuf(title, 255, caption);
            return Lib().WarningHandler(text, title);
        }});
    RegisterDspicTargets();
    RegisterUnitChipTargets();
    BindFtdiLibrary();  // both builds: the USB build talks through it, the serial build lists units
}

void LibraryStop() {
    TLibraryState& lib = Lib();
    if (lib.Connection && ThisBuild().usb) {
        // The transport closes the device as it goes.
        QelLink().SetDevice(nullptr);
        lib.Connection.reset();
        Delay(100);
        QelLink().ClearReceivedBytes();
    } else if (lib.Connection) {
        // Close the port and give the driver time to let go of it before the object goes.
        try {
            lib.Connection->SetActive(false);
            while (lib.Connection->Active()) Delay(100);
            Delay(100);
        } catch (...) {
        }
        QelLink().SetDevice(nullptr);
        lib.Connection.reset();
        Delay(100);
    }
    // The singletons are never destroyed by the runtime: free what they hold here.
    ReleaseQelLink();
    ReleaseLibraryState();
    TGetPic::Release();
    TApplicationInfo::Release();
    UnbindFtdiLibrary();
}

} // namespace qel

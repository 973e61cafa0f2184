#include "library/interface/libraryframe.h"

#include "library/device/fpic16.h"
#include "library/device/getpic.h"
#include "library/files/fileloaders.h"
#include "library/interface/applicationinfo.h"
#include "library/interface/tyxtypes.h"
#include "library/link/qelll.h"

namespace qel {

void InstallTargetDetection();  // exports_detection.cpp

void LibraryStart() {
    TApplicationInfo::Instance();  // takes the host executable path
    SetIdleHook(nullptr);          // no host event processing until the host installs a hook
    Lib().Reset();
    InstallTargetDetection();
    FileLoaders();  // the loader registry with its loaders
    RegisterPic16Targets();
}

void LibraryStop() {
    TLibraryState& lib = Lib();
    if (lib.Connection) {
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
        QelLink().ClearReceivedBytes();
    }
    lib.BusyCommand.clear();
    lib.ForcedChipName.clear();
    TGetPic::Release();
    TApplicationInfo::Release();
}

} // namespace qel

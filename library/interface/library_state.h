// The library-wide state that lives between export calls. One instance per loaded library.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "include/qeltyx/dbg.h"
#include "library/link/ll_processor.h"
#include "library/transport/comm_device.h"

namespace qel {

// What answered on the connection.
enum UnitStateValue : uint8_t {
    kUnitMicrochipOrNone = 0,  // no QEL firmware (Microchip firmware, or nothing in the USB build)
    kUnitTyx = 1,              // TYX unit with QEL firmware
    kUnitReloadOld = 2,        // QEL firmware must be reloaded (old bootloader)
    kUnitBadResponse = 3,      // the unit gave a bad response
    kUnitKeldo = 4,            // Keldo production programmer with QEL firmware
    kUnitReloadNew = 5,        // the bootloader failed to start the firmware
};

struct TLibraryState {
    // Communication is established exactly while this is present.
    std::unique_ptr<TCommDevice> Connection;
    uint8_t UnitState = kUnitMicrochipOrNone;

    std::atomic<bool> Busy{false};
    // The export holding the busy flag (a static text), read by refused exports on other threads.
    std::atomic<const char*> BusyCommand{""};

    std::string UnitFirmwareText = "Unknown";
    std::string TargetPartText = "Unknown";
    std::string SettingsFile;
    int32_t ConfiguredPort = 1;
    std::string ConfiguredDevice;
    int32_t ConfiguredBaud = 115200;

    qel_warning_cb WarningHandler = nullptr;
    qel_target_error_cb TargetErrorHandler = nullptr;
    qel_target_output_cb TargetOutputHandler = nullptr;
    std::string ForcedChipName;
    bool JSeriesSelected = false;

    // USB units listed by the last DBG_ESTABLISH_COMMUNICATION1 (USB build).
    struct UsbDevice {
        std::string description, serial;
        int32_t index = 0;
    };
    std::vector<UsbDevice> UsbDevices;

    // Detects the target for DBG_ESTABLISH_COMMUNICATION: returns the chip name ("" when none was
    // found, with the detection's message in message). Installed by the detection unit.
    std::string (*DetectTargetOnConnect)(std::string& message) = nullptr;

    // The low-level command processor, made by the first low-level command (it keeps a parked port).
    std::unique_ptr<TLLProcessor> LowLevel;

    // Back to the values of a freshly loaded library (everything but the busy flag).
    void Reset();
};

TLibraryState& Lib();
// Frees everything the state holds (the connection included) and starts it afresh (library unload).
void ReleaseLibraryState();

} // namespace qel

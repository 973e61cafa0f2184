/*
 * Holds the library's single shared state, created on first use by Lib(). Reset returns every
 * setting to its starting value: no connection, port 1, 115200 baud, "Unknown" texts, no handlers
 * and no forced chip.
 */
#include "library/interface/tyxtypes.h"

namespace qel {

TLibraryState& Lib() {
    static TLibraryState state;
    return state;
}

void TLibraryState::Reset() {
    Connection.reset();
    UnitState = kUnitMicrochipOrNone;
    BusyCommand.clear();
    UnitFirmwareText = "Unknown";
    TargetPartText = "Unknown";
    SettingsFile.clear();
    ConfiguredPort = 1;
    ConfiguredDevice.clear();
    ConfiguredBaud = 115200;
    WarningHandler = nullptr;
    TargetErrorHandler = nullptr;
    TargetOutputHandler = nullptr;
    ForcedChipName.clear();
    JSeriesSelected = false;
    UsbDevices.clear();
}

} // namespace qel

/*
 * Keeps the one library-wide state in storage the runtime never destroys, building it on the first
 * call to Lib(). ReleaseLibraryState renews it at unload, and Reset puts load-time values back.
 */
#include "library/interface/library_state.h"

#include "common/immortal.h"

namespace qel {

namespace {
Immortal<TLibraryState>& StateStorage() {
    static Immortal<TLibraryState> state;
    return state;
}
} // namespace

TLibraryState& Lib() { return StateStorage().get(); }

void ReleaseLibraryState() { StateStorage().Renew(); }

void TLibraryState::Reset() {
    // LowLevel is dropped before Connection because the processor is built over the connection.
    // Busy and DetectTargetOnConnect keep whatever values they hold.
    LowLevel.reset();
    Connection.reset();
    UnitState = kUnitMicrochipOrNone;
    BusyCommand.store("");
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

// The road to a new unit firmware: which unit is connected, the offered images, the confirmations,
// the library's firmware update with its progress, and the reconnection afterwards; interactive from
// the "Update TYX Firmware" button, unattended from "+F". Also the checks after the first connection:
// the split-firmware notice and the hint that a newer firmware exists.
#pragma once

#include <optional>
#include <string>

#include "control/core/firmware_selection.h"

namespace tyx {

class IDebugger;
class TMainLogic;
class TTargetState;

// The unit model dialog "TYX Selection": its items and the revision each selects (255: keep the
// revision read from the unit).
inline constexpr int kUnitModelCount = 12;
extern const char* const kUnitModelItems[kUnitModelCount];
int UnitModelRevision(int index);

// The windows of the update besides the selection dialogs.
class IFirmwareWindows : public IFirmwareSelectionDialogs {
public:
    // "TYX Selection": the chosen item's index, or nothing when cancelled.
    virtual std::optional<int> SelectUnitModel() = 0;
    // The split-firmware notice, shown modally; returns the state of "Show this message on start up".
    virtual bool SplitFirmwareNotice() = 0;
    // The verification report of a failed update.
    virtual void ShowVerificationResults(const std::string& report) = 0;
};

class TFirmwareUpdate {
public:
    TFirmwareUpdate(IDebugger& lib, TMessages& messages, TMainLogic& main, TTargetState& state,
                    TFirmwareFinder& finder, TFWArchiveAccess& archives, IFirmwareWindows& windows,
                    std::string settingsFile, std::string programDirectory);
    ~TFirmwareUpdate();
    TFirmwareUpdate(const TFirmwareUpdate&) = delete;
    TFirmwareUpdate& operator=(const TFirmwareUpdate&) = delete;

    // The "Update TYX Firmware" button; true when the unit was updated and reconnected.
    bool UpdateInteractively();
    // "+F": no unit model dialog, no final question; the preset or the newest image is taken.
    bool UpdateFirmwareAutomatically();
    // After the first connection of an interactive session.
    void StartupChecks(bool commandLineActionPending);
    void ShowSplitFirmwareMessage();
    TFirmwareSelection& Selection() { return selection_; }

private:
    bool Run(bool unattended);
    // Every observer of the target state saves its settings into the unit section.
    void StoreSettings();
    int ReadRevision(int fallback);
    // Ends an update that did not reach the library: controls back, extractions released.
    bool Abandon();
    bool Reconnect();

    IDebugger& lib_;
    TMessages& messages_;
    TMainLogic& main_;
    TTargetState& state_;
    TFirmwareFinder& finder_;
    TFWArchiveAccess& archives_;
    IFirmwareWindows& windows_;
    TFirmwareSelection selection_;
    std::string settingsFile_;
    std::string programDirectory_;
};

} // namespace tyx

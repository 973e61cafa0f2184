// The control program's one way to the debugger library: library management (three slots, one of
// them current) and typed calls over the bound exports. The real implementation is TLibraryBinding;
// tests put a fake in its place.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tyx {

// Library slots.
inline constexpr int kSerialLibrary = 0;
inline constexpr int kUsbLibrary = 1;
inline constexpr int kThirdLibrary = 2;
inline constexpr int kLibrarySlots = 3;

// Progress of long operations: position 0-100, whether cancelling is allowed, message; returning
// false asks to stop.
using ProgressFn = std::function<bool(int position, bool allowCancel, const std::string& message)>;

class IDebugger {
public:
    virtual ~IDebugger() = default;

    // ---- library management ----
    virtual bool LoadDebuggerLibraries() = 0;
    virtual bool SelectDebuggerLibrary(int index) = 0;
    virtual int CurrentLibraryIndex() const = 0;
    // True when a library is current (selected and every name bound).
    virtual bool HasCurrentLibrary() const = 0;
    virtual void UnloadDebuggerLibraries() = 0;
    // Descriptions of the USB units the USB build lists (empty without that build).
    virtual std::vector<std::string> GetUsbDeviceList() = 0;
    virtual bool IsComPortAvailable(int port) = 0;
    virtual bool StartLibraryLogs(std::string& error) = 0;
    virtual bool FinishLibraryLogs(std::string& error) = 0;

    // ---- calls into the current library; each refuses when no library is current ----
    virtual std::string Name() = 0;
    virtual bool GetOptions(std::vector<std::string>& options) = 0;
    virtual bool SetDirectory() = 0;
    virtual bool EstablishCommunication1(const std::string& settingsFile, std::string& error) = 0;
    virtual bool Disconnect(std::string& error) = 0;
    virtual bool GetSupportedTargets(std::uint8_t& families, std::uint8_t& unitFamilies,
                                     std::string& error) = 0;
    virtual bool ReadRevision(std::uint8_t& revision, std::string& error) = 0;
    virtual bool TestTarget(std::string& name, std::string& error) = 0;
    virtual bool TestTyx(std::string& error) = 0;
    virtual bool TestComm(int port, std::string& report) = 0;
    virtual bool Run(std::string& error) = 0;
    virtual bool Halt(std::string& error) = 0;
    virtual bool Set18FJChip(bool jSeries, std::string& error) = 0;
    virtual bool SetEraseMode(std::uint8_t eraseMode, bool normalProgramMode, std::string& error) = 0;
    virtual bool DownloadToTarget(const std::string& file, const ProgressFn& progress,
                                  std::string& error) = 0;
    // The verification report of the last download or verify ("" when there is none).
    virtual std::string VerificationResults() = 0;
    virtual bool UploadFromTarget(const std::string& file, const ProgressFn& progress,
                                  std::string& error) = 0;

    // ---- the download's further calls; a debugger without them refuses ----
    // DBG_SET_BURN_MODE with the burn flags (program, data, configuration).
    virtual bool SetBurnMode(std::uint8_t flags, std::string& error) {
        (void)flags;
        return Unavailable(error);
    }
    // DBG_FORCE_CHIP: the chip the unit cannot detect, named by the user.
    virtual bool ForceChip(const std::string& chip, std::string& error) {
        (void)chip;
        return Unavailable(error);
    }
    // DBG_GET_TARGET_NAME.
    virtual bool GetTargetName(std::string& name, std::string& error) {
        (void)name;
        return Unavailable(error);
    }
    // DBG_MODIFY_ROM / DBG_MODIFY_EEPROM: bytes the next download programs over the image.
    virtual bool ModifyRom(std::uint32_t address, const std::vector<std::uint8_t>& bytes,
                           std::string& error) {
        (void)address, (void)bytes;
        return Unavailable(error);
    }
    virtual bool ModifyEeprom(std::uint16_t address, const std::vector<std::uint8_t>& bytes,
                              std::string& error) {
        (void)address, (void)bytes;
        return Unavailable(error);
    }
    // DBG_READ_VDD with source 0: the target's supply in volts.
    virtual bool ReadVdd(double& volts, std::string& error) {
        (void)volts;
        return Unavailable(error);
    }
    // The verification report of the last download, telling a failed read (false, error set) from an
    // image that verified clean (true, text empty).
    virtual bool ReadVerificationResults(std::string& text, std::string& error) {
        (void)error;
        text = VerificationResults();
        return true;
    }

    // ---- the unit's own firmware ----
    // Writes a firmware image into the unit (the unit restarts with it).
    virtual bool UpdateFirmware(const std::string& file, const ProgressFn& progress, std::string& error) {
        (void)file;
        (void)progress;
        error = "The firmware update is not available";
        return false;
    }

private:
    static bool Unavailable(std::string& error) {
        error = "This call is not available with this debugger library";
        return false;
    }
};

} // namespace tyx

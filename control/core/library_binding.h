// The three debugger library slots, loaded by path with the dynamic loader (RTLD_LOCAL), and the
// entry-point table of the current one. A library becomes current only when every name of the bound
// list was found: the names are bound into a scratch table that replaces the current table at once.
#pragma once

#include <array>
#include <string>

#include "control/core/debugger.h"
#include "control/core/export_table.h"

namespace tyx {

class TMessages;

class TLibraryBinding : public IDebugger {
public:
    // slotPaths: the file of each slot (ControlPaths::DebuggerLibraryPath); messages: where failures
    // are shown; warning: the callback registered with DBG_SET_WARNING_CALLBACK (may be null).
    TLibraryBinding(std::array<std::string, kLibrarySlots> slotPaths, TMessages& messages,
                    WarningCallbackFn warning);
    ~TLibraryBinding() override;
    TLibraryBinding(const TLibraryBinding&) = delete;
    TLibraryBinding& operator=(const TLibraryBinding&) = delete;

    bool LoadDebuggerLibraries() override;
    bool SelectDebuggerLibrary(int index) override;
    int CurrentLibraryIndex() const override { return current_; }
    bool HasCurrentLibrary() const override { return bound_; }
    void UnloadDebuggerLibraries() override;
    std::vector<std::string> GetUsbDeviceList() override;
    bool IsComPortAvailable(int port) override;
    bool StartLibraryLogs(std::string& error) override;
    bool FinishLibraryLogs(std::string& error) override;

    std::string Name() override;
    bool GetOptions(std::vector<std::string>& options) override;
    bool SetDirectory() override;
    bool EstablishCommunication1(const std::string& settingsFile, std::string& error) override;
    bool Disconnect(std::string& error) override;
    bool GetSupportedTargets(std::uint8_t& families, std::uint8_t& unitFamilies, std::string& error) override;
    bool ReadRevision(std::uint8_t& revision, std::string& error) override;
    bool TestTarget(std::string& name, std::string& error) override;
    bool TestTyx(std::string& error) override;
    bool TestComm(int port, std::string& report) override;
    bool Run(std::string& error) override;
    bool Halt(std::string& error) override;
    bool Set18FJChip(bool jSeries, std::string& error) override;
    bool SetEraseMode(std::uint8_t eraseMode, bool normalProgramMode, std::string& error) override;
    bool DownloadToTarget(const std::string& file, const ProgressFn& progress, std::string& error) override;
    std::string VerificationResults() override;
    bool UploadFromTarget(const std::string& file, const ProgressFn& progress, std::string& error) override;
    bool UpdateFirmware(const std::string& file, const ProgressFn& progress, std::string& error) override;
    bool SetBurnMode(std::uint8_t flags, std::string& error) override;
    bool ForceChip(const std::string& chip, std::string& error) override;
    bool GetTargetName(std::string& name, std::string& error) override;
    bool ModifyRom(std::uint32_t address, const std::vector<std::uint8_t>& bytes,
                   std::string& error) override;
    bool ModifyEeprom(std::uint16_t address, const std::vector<std::uint8_t>& bytes,
                      std::string& error) override;
    bool ReadVdd(double& volts, std::string& error) override;
    bool ReadVerificationResults(std::string& text, std::string& error) override;

    bool Loaded(int index) const { return index >= 0 && index < kLibrarySlots && handles_[size_t(index)]; }
    const TExportTable& Table() const { return table_; }
    // The processing the library does while it waits: QELTYX_SET_IDLE_HOOK of every loaded slot.
    void SetIdleHook(void (*hook)(void));

private:
    bool BindExports();
    void* Lookup(int slot, const char* name) const;

    std::array<std::string, kLibrarySlots> paths_;
    std::array<void*, kLibrarySlots> handles_{};
    TMessages& messages_;
    WarningCallbackFn warning_;
    int current_ = 0;
    bool bound_ = false;
    TExportTable table_;
};

// The text that every refused call reports when no library is current.
inline constexpr const char* kNoLibraryText = "No debugger library is selected";

} // namespace tyx

// The advanced control window without its window: single library operations (reads into a HEX file,
// device ID, configuration, checksum, erases, blank checks and file verification, one-word writes,
// oscillator calibration) and the unattended reads of the command line, each reported as a status text.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "control/core/debugger.h"

namespace tyx {

class TLibraryBinding;
class TMessages;

// The library calls the advanced window makes.
class IAdvancedCalls {
public:
    virtual ~IAdvancedCalls() = default;
    virtual bool ForceChip(const std::string& name, std::string& error) = 0;
    virtual bool GetTargetName(std::string& name, std::string& error) = 0;
    virtual bool GetDeviceId(std::uint8_t families, std::string& text, std::string& error) = 0;
    virtual bool UploadFromTarget(const std::string& file, const ProgressFn& progress,
                                  std::string& error) = 0;
    virtual bool ReadConfiguration(std::string& raw, std::string& fuses, std::string& error) = 0;
    virtual bool CalcChecksum(std::uint16_t& checksum, const ProgressFn& progress, std::string& error) = 0;
    virtual bool CalibrateTarget(bool tyxChip, std::uint16_t& opcode, double& clock, std::string& error) = 0;
    virtual bool ReadWord(std::uint32_t address, std::uint16_t& word, std::string& error) = 0;
    virtual bool WriteWord(std::uint32_t address, std::uint16_t word, std::string& error) = 0;
    virtual bool SetBurnMode(std::uint8_t flags, std::string& error) = 0;
    // kind: 2 whole chip, 0 program memory, 1 data EEPROM.
    virtual bool EraseChip(int kind, std::string& error) = 0;
    // region: 1 whole chip, 2 program memory, 3 data EEPROM.
    virtual bool VerifyBlank(int region, const ProgressFn& progress, std::string& error) = 0;
    virtual bool VerifyHexFile(const std::string& file, const ProgressFn& progress, std::string& error) = 0;
    // The report of the verifications since the last fetch ("" when there were no differences).
    virtual bool VerificationResults(std::string& text, std::string& error) = 0;
};

// The same calls through the exports of the current library.
class TLibraryAdvanced : public IAdvancedCalls {
public:
    explicit TLibraryAdvanced(TLibraryBinding& binding) : binding_(binding) {}
    bool ForceChip(const std::string& name, std::string& error) override;
    bool GetTargetName(std::string& name, std::string& error) override;
    bool GetDeviceId(std::uint8_t families, std::string& text, std::string& error) override;
    bool UploadFromTarget(const std::string& file, const ProgressFn& progress, std::string& error) override;
    bool ReadConfiguration(std::string& raw, std::string& fuses, std::string& error) override;
    bool CalcChecksum(std::uint16_t& checksum, const ProgressFn& progress, std::string& error) override;
    bool CalibrateTarget(bool tyxChip, std::uint16_t& opcode, double& clock, std::string& error) override;
    bool ReadWord(std::uint32_t address, std::uint16_t& word, std::string& error) override;
    bool WriteWord(std::uint32_t address, std::uint16_t word, std::string& error) override;
    bool SetBurnMode(std::uint8_t flags, std::string& error) override;
    bool EraseChip(int kind, std::string& error) override;
    bool VerifyBlank(int region, const ProgressFn& progress, std::string& error) override;
    bool VerifyHexFile(const std::string& file, const ProgressFn& progress, std::string& error) override;
    bool VerificationResults(std::string& text, std::string& error) override;

private:
    TLibraryBinding& binding_;
};

// A hex field of the one-word window that is not a number.
class HexConversionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Upper-cases and trims the text; empty or longer than 6 characters: "Invalid hex conversion"; a
// character that is not a hex digit: "Invalid hex conversion " + the text.
std::uint32_t ParseHexField(const std::string& text);
// Upper-case hexadecimal with at least four digits.
std::string Hex4(std::uint32_t value);
// The fields of a text split at tabs (a trailing tab gives an empty last field).
std::vector<std::string> TabFields(const std::string& text);
// The raw configuration bytes as 16-bit words, high byte first, each followed by a blank; the dsPIC
// layout skips every third byte; an unpaired last byte is left out.
std::string ConfigurationWords(const std::string& raw, bool dsPicLayout);
// "Pic16 Device ID: ..\n\rPic18 Device ID: ..\n\rDSPIC Device ID: .." from the "NAME=value" lines.
std::string DeviceIdSummary(const std::string& text);

inline constexpr const char* kBurnModeText = "Burn mode changed ";

class TAdvancedLogic {
public:
    struct Hooks {
        std::function<void()> disableAll, enableAll;
        // Progress of long operations, and closing the progress window.
        ProgressFn progress;
        std::function<void()> finishProgress;
        // The verification results window with the library's report.
        std::function<void(const std::string&)> showVerification;
        // The configuration window: raw words and one fuse per line.
        std::function<void(const std::string& words, const std::vector<std::string>& fuses)> showFuses;
    };

    TAdvancedLogic(IAdvancedCalls& calls, TMessages& messages, Hooks hooks = {});

    void SetHooks(Hooks hooks) { hooks_ = std::move(hooks); }
    const std::string& Status() const { return status_; }
    const std::string& CurrentDevice() const { return currentDevice_; }

    // Each returns true on success; failures are shown and become the status text.
    bool ReadToHexFile(const std::string& path);
    bool ReadDeviceId();
    bool ReadConfiguration(bool dsPicLayout);
    bool Checksum();
    bool Erase(int kind);        // 2 chip, 0 program memory, 1 data EEPROM
    bool BlankCheck(int region); // 1 chip, 2 program memory, 3 data EEPROM
    bool VerifyAgainstFile(const std::string& path);
    bool Calibrate(bool tyxChip);
    // The "Write" of the one-word window; a field that is not hex is shown as a message and nothing is
    // written. normalProgramMode: the word is written without looking at what is there.
    bool WriteOneWord(const std::string& addressText, const std::string& valueText, bool normalProgramMode);
    // Redetect: the library detects the target by itself again and names it.
    bool Redetect();
    // Assign: the library behaves as if it detected databaseName (found for the typed name).
    bool Assign(const std::string& databaseName, const std::string& typed);
    // Hiding the window: the library detects the target by itself again after an assignment.
    void GiveDetectionBack();
    // The memories a download burns (bits 1 program memory, 2 data EEPROM, 4 configuration).
    bool SetBurnMode(std::uint8_t flags);

    // The unattended "/RA" and "/RD" reads.
    bool ReadTargetToFile(const std::string& path);
    bool ReadDataEepromToFile(const std::string& path);

private:
    bool Fail(const std::string& error);
    void TargetNameFailure(const std::string& error);
    bool VerificationOutcome(bool ok, const std::string& error);
    bool WriteAndCheck(std::uint32_t address, std::uint32_t value);
    void Disable();
    void Enable();
    void FinishProgress();

    IAdvancedCalls& calls_;
    TMessages& messages_;
    Hooks hooks_;
    std::string status_, currentDevice_;
};

} // namespace tyx

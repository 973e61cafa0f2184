// The target class of the PIC18 chips (family 3), the J series included.
//
// Addresses are byte addresses throughout; the file address is the device address.
//   program memory  0 .. 2 x program words; the 8 ID-location bytes at 0x200000 belong to it.
//   data EEPROM     file 0xF00000 + offset; offset in the image.
//   configuration   0x300000 .. 0x300000 + 2 x configuration words (CONFIG1L first); on J-series
//                   chips the last 8 bytes of program memory.
//
// Whether the attached chip is a J-series part is the caller's choice (a library-wide flag that the
// interface layer owns); the family asks for it through a hook installed at registration, as it does
// for the processor-mode warning that goes to the host's warning callback.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "library/device/debug_target.h"

namespace qel {

inline constexpr const char* kMicroprocessorModeText =
    "The file being downloaded is for Microprocessor mode. If you continue it will be switched to "
    "Microcontroller mode.";
inline constexpr const char* kBootBlockModeText =
    "The file being downloaded is for Microprocessor Boot Block mode. If you continue it will be "
    "switched to Microcontroller mode.";
inline constexpr const char* kTyxWarningCaption = "TYX Warning";

// What the PIC18 family needs from the layers above it.
struct Pic18Hooks {
    // The caller chose the J series. Empty: never.
    std::function<bool()> jSeriesSelected;
    // Shows a warning (message, caption); 1 asks to stop the operation. Empty: nobody to ask (0).
    std::function<uint8_t(const std::string& message, const std::string& caption)> warning;
};

class TFPIC18 : public TDebugCapable {
public:
    explicit TFPIC18(Pic18Hooks hooks = {}) : hooks_(std::move(hooks)) {}
    using TFPIC::ReadStack;

    bool IsDebugEnabled() override;
    void DisableDebug() override;
    bool VerifiesAfterProgram() override { return true; }
    // Two-pass configuration write: keeps the configuration-write-protect bit (and, for algorithms
    // 14 and 15, a safe oscillator byte) out of the first write.
    void BeginConfigWrite() override;
    void PrepareWrite() override { SelectAlgorithm(); }
    // Processor-mode warning and switch to microcontroller mode, protection check, erase.
    void Erase(bool eraseRequested) override;
    bool AddLoadedData(const memdata& block, THEXLoader* reader) override;
    void BeginProgramWrite(uint32_t address, bool erase) override;
    void BeginProgramRead(uint32_t address) override;
    void WriteProgramBlock(const memdata& block) override;
    void WriteEepromBlock(const memdata& block) override;
    memdata ReadProgram(uint32_t address, uint32_t count) override;
    memdata ReadEeprom(uint32_t address, uint32_t count) override;
    void BeginEepromWrite(uint32_t address, bool erase) override;
    void BeginEepromRead(uint32_t address) override;
    void WriteStackBlock(const memdata& block) override;
    memdata ReadStack(uint32_t address, uint32_t count) override;
    // Programming voltage off; errors propagate.
    void EndProgramming() override;
    // Merges the loaded configuration pieces into the chip's configuration (reads the chip).
    void FinishLoad() override;
    void AfterConfigWrite() override;
    // Uploaded program memory and ID locations are kept as read, in 16-byte steps (a J part's
    // configuration bytes then also stay in program memory).
    void AddUploadedData(const memdata& block) override { ProgramBlocks.push_back(StoredMem::From(block)); }

    void ApplyProgramPatch() override;
    void SelectAlgorithm() override;
    void ReadConfig() override;
    void RecordMismatches(const memdata& expected, const memdata& read, uint8_t region) override;
    void MakeBlankImage() override;
    void MakeBlankProgram() override;
    void MakeBlankEeprom() override;
    uint16_t Checksum() override { return ImageChecksum(); }
    memdata EepromToFileForm(const memdata& block) override;

    // Debugging (pic18_debug.cpp). Hardware breakpoints and RAM breakpoints go into the debug
    // registers through debugger RAM writes; software breakpoints patch the 64-byte program row.
    void ResetIntoDebugger() override;
    int MaxBreakpoints() override;
    bool AddBreakpoint(uint32_t address, uint8_t unit, uint8_t passCount) override;
    bool RemoveBreakpoint(uint32_t address, uint8_t unit) override;
    bool AddRamBreakpoint(uint32_t address, uint8_t accessKind, uint8_t unit, uint8_t passCount,
                          uint8_t value) override;
    bool RemoveRamBreakpoint(uint8_t unit) override;
    // On a change: leaving mode 1 writes back the program words of the software breakpoints (the
    // entries stay, as hardware entries); then stores the mode and resets the target into the
    // debugger.
    void SetBreakMode(uint8_t mode) override;

    // Algorithm number of the chip record -> algorithm index of the unit; -1 when the unit has no
    // routine for it in that program mode (program modes other than 0 and 1 have none).
    static int AlgorithmIndex(uint8_t algorithmNumber, uint8_t programMode);

    bool JSeries() const { return hooks_.jSeriesSelected && hooks_.jSeriesSelected(); }
    // Where the configuration lives on the chip.
    uint32_t ConfigAddress() const;
    uint32_t ConfigBytes() const;
    uint32_t ProgramBytes() const { return ChipRecordValid() ? 2 * Record().ProgramWords() : 0; }
    Pic18Hooks& Hooks() { return hooks_; }

private:
    // Writes the row holding the address with two bytes replaced, reading it back; up to 10 attempts.
    bool WriteBreakRow(uint32_t address, const Bytes& bytes, const char* logText);
    void WarnAboutProcessorMode();
    void BlankProgram() override;

    Pic18Hooks hooks_;
    // Configuration bytes 1 and 11 as they were before BeginConfigWrite changed them.
    bool oscillatorSaved_ = false;
    uint8_t savedByte1_ = 0;
    uint8_t savedByte11_ = 0;
};

// Registers TFPIC18 with the chip selector for family 3; every target it creates gets the hooks.
void RegisterPic18Targets(Pic18Hooks hooks = {});

} // namespace qel

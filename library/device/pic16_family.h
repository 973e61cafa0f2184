// The target class of the 12-bit (family 0) and 14-bit (family 1; family 7 is handled alike) PIC
// chips: PIC10F, PIC12F, PIC16F/C and the MCP250XX.
//
// Addresses:
//   program memory  file byte address 2 x word (family 0 below 4096, family 1 up to 0x41FF including
//                   the ID locations at words 0x2000..0x2003); word address once prepared.
//   data EEPROM     file 0x4200 + 2 x offset (low byte of each pair); offset in the image.
//   configuration   family 0: file 0x1FFE, the record's configuration word address on the chip;
//                   family 1: file 0x400E (and the following words), word 0x2007 on the chip.
#pragma once

#include <cstdint>

#include "library/device/debug_target.h"

namespace qel {

class TFPIC16 : public TDebugCapable {
public:
    TFPIC16() = default;
    using TFPIC::ReadStack;

    bool VerifiesAfterProgram() override { return true; }
    void BeginConfigWrite() override;
    void PrepareProgram() override { SelectAlgorithm(); }
    void PrepareWrite() override { SelectAlgorithm(); }
    // Erases (EraseRegions with the BurnMode) when the chip is code-protected, or when EraseMode is 0
    // and erasing was asked for.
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
    // Programming voltage off; errors are ignored.
    void EndProgramming() override;
    // Merges the loaded configuration pieces into the chip's configuration words (reads the chip).
    void FinishLoad() override;
    void AdjustLoadAddress(uint32_t& address) override;

    void ApplyProgramPatch() override;
    void KeepCalibrationBits() override;
    void RestoreCalibrationBits() override;
    void SelectAlgorithm() override;
    uint32_t ToDeviceAddress(uint32_t fileAddress) override { return fileAddress / 2; }
    uint32_t ToFileAddress(uint32_t deviceAddress) override {
        return deviceAddress <= 0x41FF ? deviceAddress * 2 : deviceAddress;
    }
    void ReadConfig() override;
    void RecordMismatches(const memdata& expected, const memdata& read, uint8_t region) override;
    void MakeBlankImage() override;
    void MakeBlankProgram() override;
    void MakeBlankEeprom() override;
    uint16_t Checksum() override { return ImageChecksum(); }
    memdata EepromToFileForm(const memdata& block) override;
    bool VerifyMasked(const memdata& block, memdata& read, uint16_t mask) override;

    // Debugging (pic16_debug.cpp). Software breakpoints put the executive's break word into program
    // memory, read and written in the chip's write granularity.
    bool AddBreakpoint(uint32_t address, uint8_t unit, uint8_t passCount) override;
    bool RemoveBreakpoint(uint32_t address, uint8_t unit) override;
    // On a change: converts the existing breakpoints (mode 0 restores their words, mode 1 patches
    // them), then resets the target into the debugger.
    void SetBreakMode(uint8_t mode) override;
    // Words per program write: 4 for algorithm numbers 2, 11 and 12, else 1.
    uint32_t BreakpointGranularity() const;

    // Algorithm number of the chip record -> algorithm index of the unit (program mode 0, nonzero);
    // -1 for numbers the unit has no routine for.
    static int AlgorithmIndex(uint8_t algorithmNumber, uint8_t programMode);
    // The chip's configuration word address on the device.
    uint32_t ConfigDeviceAddress() const;
    // 12-bit core (family 0)?
    bool TwelveBit() const { return ChipRecordValid() && Record().Family() == kFamily12Bit; }
    // The chips whose configuration word carries the factory bandgap calibration in bits 13-12.
    static bool HasBandgapBits(const std::string& chip);

    // Oscillator calibration (pic16_calibration.cpp): a binary search of the calibration register
    // for a measured clock of 4 MHz; the result is the RETLW word carrying the value.
    void Calibrate(uint16_t& calibrationWord, double& frequencyMHz) override;
    void HoldCalibrationBits() override;
    void ApplyHeldCalibrationBits() override;

private:
    // Saves the word at the entry's address and writes the break word there; writes the saved word
    // back.
    void PatchBreakWord(TBreakPoint& entry);
    void RestoreBreakWord(const TBreakPoint& entry);
    bool FourteenBit() const;
    void BlankProgram() override;
    uint16_t ChipConfigWord();
    int32_t heldBandgap_ = -1; // bits 13-12 of the chip's configuration word; -1 none held
};

// Registers TFPIC16 with the chip selector for families 0, 1 and 7.
void RegisterPic16Targets();

} // namespace qel

// The target class of family 6: dsPIC30F, dsPIC33F and the PIC24 parts with the 24-bit instruction
// word. Variants are told apart by substrings of the chip name ("30F", "33F", "HJ", "24FJ", "FJ").
//
// Program words are 24 bits. Files give them as four bytes (low, middle, upper, zero) at twice the
// device address; the image keeps three bytes a word (the HEX reader drops the zero byte), at file
// addresses until the image is prepared and at device addresses (file address / 2) after.
//   program memory  file 0 .. 4 x program words.
//   data EEPROM     file 0xFFE000 .. 0xFFFFFE, 4 bytes per 16-bit word; image offset
//                   (file address / 2) AND 0xFFFF, 2 bytes a word.
//   configuration   PIC24FJ: the last two words of program memory (file 4 x program words - 8);
//                   others: file 0x1F00000 (device 0xF80000), one 24-bit word each.
#pragma once

#include <cstdint>
#include <string>

#include "library/device/debug_target.h"

namespace qel {

class Tfdspic : public TDebugCapable {
public:
    Tfdspic() { PackedWords = true; }
    using TFPIC::ReadStack;

    bool IsDebugEnabled() override;
    void DisableDebug() override;
    bool VerifiesAfterProgram() override { return true; }
    void PrepareWrite() override { SelectAlgorithm(); }
    // A bulk erase, and only when everything is burned (EraseMode 0, erase asked for).
    void Erase(bool eraseRequested) override;
    bool AddLoadedData(const memdata& block, THEXLoader* reader) override;
    void BeginProgramRead(uint32_t address) override;
    void WriteProgramBlock(const memdata& block) override;
    void WriteEepromBlock(const memdata& block) override;
    memdata ReadProgram(uint32_t address, uint32_t count) override;
    memdata ReadEeprom(uint32_t address, uint32_t count) override;
    void BeginEepromRead(uint32_t address) override;
    void WriteStackBlock(const memdata& block) override;
    memdata ReadStack(uint32_t address, uint32_t count) override;
    // Programming voltage off; errors propagate.
    void EndProgramming() override;
    // Merges the loaded configuration pieces (4 file bytes a word) into the chip's configuration
    // (3 bytes a word); reads the chip.
    void FinishLoad() override;

    void ApplyProgramPatch() override;
    void SelectAlgorithm() override;
    uint32_t ToDeviceAddress(uint32_t fileAddress) override { return fileAddress / 2; }
    uint32_t ToFileAddress(uint32_t deviceAddress) override;
    void ReadConfig() override;
    void RecordMismatches(const memdata& expected, const memdata& read, uint8_t region) override;
    void MakeBlankImage() override;
    void MakeBlankProgram() override;
    void MakeBlankEeprom() override;
    uint16_t Checksum() override { return ImageChecksum(); }
    memdata EepromToFileForm(const memdata& block) override;

    // Debugging (dspic_debug.cpp). Software breakpoints patch rows of 64 program-counter units (32
    // words, 96 bytes), keyed by the row's address and built from the image by address (bytes the
    // image lacks are read from the chip); a patched row is kept in BreakpointShadow, so that later
    // breakpoints and removals in the same row start from it. RAM breakpoints are not offered (the
    // base answers false).
    bool AddBreakpoint(uint32_t address, uint8_t unit, uint8_t passCount) override;
    bool RemoveBreakpoint(uint32_t address, uint8_t unit) override;
    // On a change: converts the existing breakpoints (mode 0 writes their saved bytes back, mode 1
    // saves and patches the two bytes at their address), then resets the target into the debugger.
    void SetBreakMode(uint8_t mode) override;

    // Algorithm number -> the unit's algorithm index (program mode 0 only); -1 for none.
    static int AlgorithmIndex(uint8_t algorithmNumber, uint8_t programMode);
    // Three data bytes a word -> four file bytes a word (a zero after every third byte).
    static Bytes ToFileForm(const Bytes& packed);

    bool NameHas(const char* part) const { return ChipName().find(part) != std::string::npos; }
    bool Pic24FJ() const { return NameHas("24FJ"); }
    uint32_t ProgramFileBytes() const { return ChipRecordValid() ? 4 * Record().ProgramWords() : 0; }

protected:
    uint32_t ProgramUnitsOf(uint32_t bytes) override { return bytes / 3 * 2; }
    memdata ReadProgramFileForm(uint32_t fileAddress, uint32_t n) override;
    void UploadPackedExtras() override;
    void ConfigToFileForm() override;
    // Uploaded program memory is already in file form (four bytes a word): kept as it was read.
    void AddUploadedData(const memdata& block) override { ProgramBlocks.push_back(StoredMem::From(block)); }

private:
    // The row (64 program-counter units) holding an address: from BreakpointShadow, else the chip.
    StoredMem& ShadowRow(uint32_t address);
    void BlankProgram() override;
    void BlankEeprom();
};

// Registers Tfdspic with the chip selector for family 6.
void RegisterDspicTargets();

} // namespace qel

// The family base of every concrete target: the flows that move the memory image between the PC and
// the target through the unit (programming a whole image with progress and cancellation, writing the
// configuration, verifying, uploading, single reads and writes, staged patches, keeping the
// oscillator calibration word) and the preparation of the image (transfer blocks, device addresses).
// Everything chip-specific goes through the virtual operations the families override.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "library/device/virtual_chip.h"

namespace qel {

// Progress of a flow: position 0..100, the cancel-allowed byte and the text ("Write Data: " + image
// name ...). Returns false to ask for a stop; a stop counts only when cancel-allowed is nonzero. An
// empty function never stops anything.
using ProgressCallback =
    std::function<bool(int32_t position, uint8_t cancelAllowed, const std::string& text)>;

// Texts of the flows.
inline constexpr const char* kWriteDataText = "Write Data: ";
inline constexpr const char* kVerifyDataText = "Verify Data: ";
inline constexpr const char* kReadDataText = "Read Data: ";
inline constexpr const char* kShortReadText = "The TYX did not return the request amount of data";

class TFPIC : public TVirtualChip {
public:
    TFPIC() = default;
    using TVirtualChip::ReadStack;

    // ---- Operations the families override ----

    // The whole download of the image: erase, EEPROM pass, program pass, EEPROM pass again, verify.
    // Writing reports positions programStart..programEnd, verifying verifyStart..verifyEnd.
    virtual void Program(const ProgressCallback& callback, uint8_t cancelAllowed, bool erase, int verifyEnd,
                         int verifyStart, int programEnd, int programStart, uint8_t verifyCancelAllowed);
    // Splices PendingProgramPatch into ProgramBlocks (device addresses). Base: nothing.
    virtual void ApplyProgramPatch() {}
    // Family hooks around the calibration bits of the configuration word.
    virtual void KeepCalibrationBits() {}
    virtual void RestoreCalibrationBits() {}
    // Tells the unit which programming algorithm to use.
    virtual void SelectAlgorithm() {}
    // Reads the target's configuration words into the ConfigImage. Base: empties the ConfigImage.
    virtual void ReadConfig();
    // Hands the differences between an expected and a read block to the verification results
    // (region: 0 EEPROM, 1 program, 2 configuration). Base: nothing.
    virtual void RecordMismatches(const memdata& expected, const memdata& read, uint8_t region);
    // Blank images ("Blank", "Blank Program", "Blank EEPROM"). Base: nothing.
    virtual void MakeBlankImage() {}
    virtual void MakeBlankProgram() {}
    virtual void MakeBlankEeprom() {}
    // The image checksum. Base: 0; the families answer ImageChecksum().
    virtual uint16_t Checksum() { return 0; }
    // Read the block's length at its address and compare.
    virtual bool VerifyEepromBlock(const memdata& block, memdata& read);
    virtual bool VerifyProgramBlock(const memdata& block, memdata& read);
    // Compare only the first 16-bit word ANDed with mask. Base: as VerifyProgramBlock.
    virtual bool VerifyMasked(const memdata& block, memdata& read, uint16_t mask);
    // Configuration verify of packed-word targets. Base: as VerifyProgramBlock.
    virtual bool VerifyPackedConfig(const memdata& block, memdata& read);
    virtual void BeforeConfigVerify() {}

    // ---- Flows ----

    ChipRecord GetChipRecord() const { return Record(); }
    // Loads a HEX file byte-wise (the unit's own firmware images). comment: the file's chip-name
    // comment; errorText: "Could not open file: NAME", "Bad file format or checksum" or empty.
    void LoadHexFile(const std::string& fileName, std::string& comment, std::string& errorText);
    // Program with both ranges 0..100.
    void Download(const ProgressCallback& callback, uint8_t cancelAllowed, uint8_t verifyCancelAllowed,
                  bool erase);
    // Writes and verifies the ConfigImage (when BurnMode has 4), then EndConfigWrite.
    void ProgramConfig();
    void VerifyConfig();
    // Compares the image with the target. Differences go to RecordMismatches; a cancel stops quietly.
    void Verify(const ProgressCallback& callback, uint8_t cancelAllowed, bool setStartAddress,
                bool verifyConfig, int endPosition, int startPosition);
    void VerifyAll(const ProgressCallback& callback, uint8_t cancelAllowed, bool setStartAddress,
                   bool verifyConfig) {
        Verify(callback, cancelAllowed, setStartAddress, verifyConfig, 100, 0);
    }
    // Reads the target into the image (program memory, ID locations, configuration, EEPROM).
    void Upload(const ProgressCallback& callback, uint8_t cancelAllowed, bool readEeprom);
    // Writes the image as a HEX file; true.
    bool SaveImageAsHex(const std::string& fileName);

    // Single reads (device addresses) into buffer[0..count). Nothing when count is 0 or the region is
    // not burned. A reply shorter than asked is ETYXMemoryReadFailed.
    void ReadProgramBytes(uint32_t address, uint32_t count, uint8_t* buffer);
    void ReadEepromBytes(uint32_t address, uint32_t count, uint8_t* buffer);
    // Single writes; the program or EEPROM image becomes the one written block. Return count.
    uint32_t WriteProgramBytes(const ProgressCallback& callback, const std::string& text,
                               const uint8_t* buffer, uint32_t count, uint32_t address);
    uint32_t WriteEepromBytes(const ProgressCallback& callback, const std::string& text,
                              const uint8_t* buffer, uint32_t count, uint32_t address);
    // Patches for the next download. A patch replaces the pending one unless it continues it exactly
    // (address = pending address + pending length in address units: words on PIC16 program memory,
    // bytes on PIC18 and EEPROM, packed units on dsPIC), then its bytes are appended. Return the staged
    // length in bytes.
    uint32_t StageProgramPatch(uint32_t address, uint32_t count, const uint8_t* bytes);
    uint32_t StageEepromPatch(uint32_t address, uint32_t count, const uint8_t* bytes);
    uint32_t WriteStack(uint32_t address, uint32_t count, const uint8_t* bytes);
    void ReadStack(uint32_t address, uint32_t count, uint8_t* buffer);
    // The oscillator calibration word (last program word) before a download, and its restoration
    // (also into the backup calibration word of the baseline chips that have one). Both work whatever
    // the BurnMode: a factory calibration is never lost to a region choice.
    void SaveCalibration();
    void RestoreCalibration();

    // ---- Image preparation ----

    // Transfer block size from the unit's largest packet: (p - 4) rounded down to a multiple of 6;
    // 64 when the unit does not answer or answers below 10.
    virtual uint32_t BlockSize();
    static uint32_t BlockSizeForPacket(uint8_t packetSize);
    // Re-cuts ProgramBlocks and EepromBlocks into blocks of at most size bytes (once per image).
    void CutBlocks(uint32_t size);
    // Splices PendingEepromPatch into EepromBlocks (after CutBlocks).
    void ApplyEepromPatch(uint32_t size);
    // The sum of all little-endian words of the program blocks and the ConfigImage, wrapping at 16 bits.
    uint16_t ImageChecksum() const;

    bool ConfigWriteTwice = false;

protected:
    // The blank images of the 8-bit families: program memory through BlankProgram, data EEPROM of 0xFF
    // in 16-byte blocks, no configuration, each part only where BurnMode writes it.
    void MakeBlank8Bit(bool program, bool eeprom, const char* imageName);
    // Adds the erased program memory to the image (8-bit families). Base: nothing.
    virtual void BlankProgram() {}

    // Reads and writes of program memory that ignore BurnMode and leave the image alone (calibration).
    Bytes ReadProgramRaw(uint32_t address, uint32_t count);
    void WriteProgramRaw(uint32_t address, const Bytes& bytes);
    // Overwrites the bytes of blocks that the patch covers and appends the uncovered bytes as new blocks
    // of at most maxBlock bytes. unitBytes: bytes per address unit of the blocks (1 or 2).
    static void SplicePatch(StoredMemList& blocks, const StoredMem& patch, uint32_t unitBytes,
                            uint32_t maxBlock);
    // The transfer block size of the running Program, else the unit's.
    uint32_t CurrentBlockSize() { return cutSize_ != 0 ? cutSize_ : BlockSize(); }
    // Bytes of program data per program address unit once addresses are device addresses (2 on
    // word-addressed targets, 1 on byte-addressed ones); used to read and verify in pieces.
    virtual uint32_t ProgramUnitBytes() { return ToDeviceAddress(2) == 1 ? 2 : 1; }
    // Program address units that the first `bytes` bytes of a prepared program block cover (packed-
    // word targets override: three bytes a word, two units a word).
    virtual uint32_t ProgramUnitsOf(uint32_t bytes) { return bytes / ProgramUnitBytes(); }
    // Upload hooks of packed-word targets. ReadProgramFileForm: n file bytes of program memory from a
    // file address, in file form (base: ReadProgram at the device address).
    virtual memdata ReadProgramFileForm(uint32_t fileAddress, uint32_t n) {
        return ReadProgram(ToDeviceAddress(fileAddress), n);
    }
    virtual void UploadPackedExtras() {}
    // Takes one block that an upload read (file addresses, file form) into the image. Base: routed
    // like a loaded block.
    virtual void AddUploadedData(const memdata& block) { AddLoadedData(block, nullptr); }
    virtual void ConfigToFileForm() {}

    bool Cancelled(const ProgressCallback& callback, double position, uint8_t cancelAllowed,
                   const std::string& text) const;

private:
    void EepromPass(const ProgressCallback& callback, uint8_t cancelAllowed, bool erase, uint64_t& done,
                    double factor, int programStart, const std::string& text);
    [[noreturn]] void CancelWrite();
    // The piece size for reading back blocks of a standalone verify.
    uint32_t VerifyPieceSize();

    uint32_t cutSize_ = 0; // the block size of the running Program (0 outside)
};

} // namespace qel

// The abstract target: the operations the programming flow and the exports invoke on any target
// microcontroller, and the in-memory image of what is written to, or was read from, the target.
//
// Address units through the life of an image:
//  1. loaded blocks carry file byte addresses (HEX: extended linear address * 65536 + record address;
//     COFF: the section address, doubled for word-addressed processors);
//  2. AddLoadedData of the family routes each block and may rewrite its address (EEPROM offsets,
//     configuration word addresses);
//  3. before any transfer to the unit, program blocks and the ConfigImage address are converted once
//     with ToDeviceAddress (ConvertAddresses, guarded by BlocksPrepared / ConfigAddressConverted);
//  4. when the image is saved to a file, ToFileAddress converts back (SaveImageAsHex).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/chip_record.h"
#include "library/link/memdata.h"

namespace qel {

class THEXLoader;
class IFileLoader;

// One stored block of a memory image.
struct StoredMem {
    int32_t address = 0;
    Bytes data;

    // A copy as a transfer block (kind 0).
    memdata ToMemData() const { return memdata{static_cast<uint32_t>(address), data, 0}; }
    static StoredMem From(const memdata& m) { return StoredMem{static_cast<int32_t>(m.address), m.data}; }
    bool Empty() const { return data.empty(); }
    bool operator==(const StoredMem&) const = default;
};

// An ordered list of blocks; the list owns its blocks.
using StoredMemList = std::vector<StoredMem>;

// BurnMode bits: which regions an operation touches.
enum BurnRegion : uint8_t {
    kBurnProgram = 1,
    kBurnEeprom = 2,
    kBurnConfig = 4,
};

// Cuts a loaded block at region boundaries (file byte addresses), so that each piece lies in one region
// and can be routed by its own address. packed: the block holds three data bytes for every four file
// bytes (24-bit words), and the boundaries are whole words. A block that crosses no boundary comes back
// as it is.
std::vector<memdata> SplitAtBoundaries(const memdata& block, const std::vector<uint32_t>& boundaries,
                                       bool packed);

class TVirtualChip {
public:
    TVirtualChip() = default;
    virtual ~TVirtualChip() = default;
    TVirtualChip(const TVirtualChip&) = delete;
    TVirtualChip& operator=(const TVirtualChip&) = delete;

    // ---- Operations every target offers, in slot order. Empty unless stated. ----

    // Whether the ConfigImage has the background-debug fuse programmed. This base applies the 14-bit
    // rule: at least 2 configuration bytes, the chip has a "NODEBUG" fuse, and the high configuration
    // byte has none of the high bits of that fuse set. Chips without that fuse answer false.
    virtual bool IsDebugEnabled();
    // Sets the no-debug bits in the ConfigImage (14-bit rule: more than 1 configuration byte, BurnMode
    // includes configuration and the chip has a "NODEBUG" fuse: OR its high byte into byte 1).
    virtual void DisableDebug();
    // Whether Program verifies after writing; every concrete target answers.
    virtual bool VerifiesAfterProgram() = 0;
    virtual void BeginConfigWrite() {}
    virtual void PrepareProgram() {}
    virtual void PrepareWrite() {}
    virtual void Erase(bool eraseRequested) { (void)eraseRequested; }
    virtual void AfterPrepareWrite() {}
    // Routes one loaded block into the image. The HEX loader passes itself (a target may read the
    // switch-code values of the file); other loaders pass nullptr. Base: stores nothing, true.
    virtual bool AddLoadedData(const memdata& block, THEXLoader* reader) {
        (void)block;
        (void)reader;
        return true;
    }
    virtual void ClearEeprom();
    // Empties ProgramBlocks and BreakpointShadow.
    virtual void ClearProgram();
    // ClearEeprom, ClearProgram, both preparation flags cleared, ConfigPieces, DebuggerBlocks and
    // StackBlocks emptied. ConfigImage, the pending patches and SavedCalibration stay.
    virtual void ClearImage();
    virtual void BeginProgramWrite(uint32_t address, bool erase) {
        (void)address;
        (void)erase;
    }
    virtual void BeginProgramRead(uint32_t address) { (void)address; }
    virtual void BeginProgramModify(uint32_t address) { (void)address; }
    // Writes one program block (also used for the ConfigImage and the debug executive).
    virtual void WriteProgramBlock(const memdata& block) { (void)block; }
    virtual void WriteEepromBlock(const memdata& block) { (void)block; }
    virtual memdata ReadProgram(uint32_t address, uint32_t count) {
        (void)count;
        return memdata{address, {}, 0};
    }
    virtual memdata ReadEeprom(uint32_t address, uint32_t count) {
        (void)count;
        return memdata{address, {}, 0};
    }
    virtual void EndConfigWrite() {}
    virtual void EndEepromWrite() {}
    virtual void EndRead() {}
    virtual void EndEepromRead() {}
    virtual void BeginEepromWrite(uint32_t address, bool erase) {
        (void)address;
        (void)erase;
    }
    virtual void BeginEepromRead(uint32_t address) { (void)address; }
    virtual void WriteStackBlock(const memdata& block) { (void)block; }
    virtual memdata ReadStack(uint32_t address, uint32_t count) {
        (void)count;
        return memdata{address, {}, 0};
    }
    // Leaves programming mode (programming voltage off).
    virtual void EndProgramming() {}
    // Called once after a file was loaded (families merge ConfigPieces into the ConfigImage).
    virtual void FinishLoad() {}
    // Family correction of a loaded HEX block address before AddLoadedData.
    virtual void AdjustLoadAddress(uint32_t& address) { (void)address; }
    virtual void AfterConfigWrite() {}

    // ---- Address stages and configuration masks (the family base and the families override). ----

    // File byte address -> device address (words for PIC16 and dsPIC). Base: unchanged.
    virtual uint32_t ToDeviceAddress(uint32_t fileAddress) { return fileAddress; }
    // Device address -> file byte address. Base: unchanged.
    virtual uint32_t ToFileAddress(uint32_t deviceAddress) { return deviceAddress; }
    // An EEPROM block as it is stored in a HEX file. Base: unchanged.
    virtual memdata EepromToFileForm(const memdata& block) { return block; }
    // 14-bit rule: with more than 1 configuration byte and a "RESERVED" fuse, the first configuration
    // word (little-endian) is ANDed with its value-and-mask; the other words are kept as they are.
    virtual void ApplyReservedMask();

    // Converts the program block addresses and the ConfigImage address to device addresses, once per
    // loaded image: nothing when BlocksPrepared is set; the ConfigImage is skipped when
    // ConfigAddressConverted is set. Sets both flags.
    void ConvertAddresses();

    // ---- Loading ----

    // Lets the loader fill this image. errorText is the loader's error text (empty = success); a
    // missing loader gives "Internal error in TVirtualChip.LoadFile" and leaves the image untouched.
    void LoadFile(IFileLoader* loader, std::string& errorText);

    // ---- Chip records ----

    virtual void SetChipRecord(const ChipRecord& record);
    void ClearChipRecord() { chipRecordValid_ = false; }
    bool ChipRecordValid() const { return chipRecordValid_; }
    const ChipRecord& Record() const { return chipRecord_; }
    // The record's name when a record is set, empty otherwise.
    std::string ChipName() const { return chipRecordValid_ ? chipRecord_.Name() : std::string(); }
    // Copies the debug-information record and marks it valid.
    virtual void SetInfoRecord(const DebugInfoRecord& record);
    bool InfoRecordValid() const { return infoRecordValid_; }
    const DebugInfoRecord& InfoRecord() const { return infoRecord_; }

    // Fuse queries on the chip record, with the fuse names of the device database. Without a valid
    // record: 1 word, no masks.
    int ConfigWordCount() const;
    std::optional<uint16_t> ReservedMask() const;
    std::optional<uint16_t> NoDebugBits() const;

    // ---- The memory image ----

    StoredMemList ProgramBlocks;    // program memory (with ID locations and calibration word)
    StoredMemList EepromBlocks;     // data EEPROM, byte offsets from 0
    StoredMemList ConfigPieces;     // configuration bytes as loaded, waiting to be merged
    StoredMemList StackBlocks;      // the target's hardware return stack
    StoredMemList DebuggerBlocks;   // the debug executive and its vector
    StoredMemList BreakpointShadow; // program rows with software breakpoints patched in
    memdata ConfigImage;            // all configuration words, low byte first; empty = none
    StoredMem PendingProgramPatch;  // spliced into ProgramBlocks at the next download
    StoredMem PendingEepromPatch;   // spliced into EepromBlocks at the next download
    int16_t SavedCalibration = 0;   // oscillator calibration word read before a download; 0 = none

    std::string ImageName;    // shown after "Write Data: " and friends
    bool PackedWords = false; // 24-bit program words stored as 3 bytes per 2 address units

    uint8_t EraseMode = 0;
    uint8_t ProgramMode = 1;
    uint8_t BurnMode = kBurnProgram | kBurnEeprom | kBurnConfig;
    bool Burns(uint8_t region) const { return (BurnMode & region) != 0; }

    bool BlocksPrepared = false;         // program blocks converted and re-cut
    bool ConfigAddressConverted = false; // ConfigImage address converted

private:
    ChipRecord chipRecord_;
    bool chipRecordValid_ = false;
    mutable std::optional<int> configWordCount_;
    DebugInfoRecord infoRecord_;
    bool infoRecordValid_ = false;
};

} // namespace qel

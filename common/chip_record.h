// Device database: the file of 4096-byte records that describes every chip (devices4.dat or
// devices4p.dat), its chip and debug-information records, the fuse-name table of the header record,
// the lookups over the file and the fuse queries used on configuration words.
//
// Record 0 is the header; its bytes 60 onwards hold the fuse-name table. Every other record is a chip
// record (kind 'C'), a debug-information record (kind 'I') or something this code carries along
// without reading it. Multi-byte values are little-endian. The library only reads the file; the
// writer half of this unit (DeviceDatabaseWriter) is used by the database builder and by tests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"

namespace qel {

inline constexpr size_t kChipRecordSize = 4096;
inline constexpr size_t kMaxChipNameLength = 58;
inline constexpr size_t kMaxFuseEntries = 150;
inline constexpr size_t kFuseNameTableOffset = 60;
// Bytes available to the fuse-name table of the header record: every name, its separating zero
// and the final extra zero.
inline constexpr size_t kFuseNameTableCapacity = kChipRecordSize - kFuseNameTableOffset;
inline constexpr uint16_t kMaxFuseNameNumber = 0x3FF; // name numbers are 10-bit

// Family codes of chip records.
enum ChipFamily : uint8_t {
    kFamily12Bit = 0,        // PIC10/12/16C5x and similar
    kFamily14Bit = 1,        // PIC16/PIC12
    kFamilyPic18 = 3,        // PIC18 (also the J series)
    kFamilyCoffOnly = 4,     // recognised by the COFF search only
    kFamilyDsPic = 6,        // dsPIC30F/33F and PIC24
    kFamily14BitVariant = 7, // 14-bit chips that get no target
};

// Family sets are bytes: bit n = family n.
constexpr uint8_t FamilyBit(uint8_t family) {
    return static_cast<uint8_t>(1u << family);
}
inline constexpr uint8_t kAllFamilies = 0xFF;
inline constexpr uint8_t kCoffSearchFamilies = 91; // families 0, 1, 3, 4 and 6

inline constexpr char kChipRecordKind = 'C';
inline constexpr char kDebugInfoRecordKind = 'I';

// One 4096-byte record with the fields both record kinds share (name, kind, family).
class DeviceRecord {
public:
    using Raw = std::array<uint8_t, kChipRecordSize>;

    DeviceRecord() { raw_.fill(0); }
    explicit DeviceRecord(const uint8_t* bytes);

    const Raw& RawBytes() const { return raw_; }
    Raw& RawBytes() { return raw_; }

    // Name: a length byte (above 58 it counts as 58) and the characters.
    std::string Name() const;
    // Throws std::invalid_argument for names longer than 58 characters.
    void SetName(std::string_view name);
    bool Hidden() const { return raw_[1] == '@' && raw_[0] > 0; } // "@" hides from ID/COFF searches
    char Kind() const { return static_cast<char>(raw_[59]); }
    void SetKind(char kind) { raw_[59] = static_cast<uint8_t>(kind); }
    uint8_t Family() const { return raw_[60]; }
    void SetFamily(uint8_t f) { raw_[60] = f; }

    uint8_t U8(size_t offset) const { return raw_[offset]; }
    uint16_t U16(size_t offset) const;
    uint32_t U32(size_t offset) const;
    void SetU8(size_t offset, uint8_t v) { raw_[offset] = v; }
    void SetU16(size_t offset, uint16_t v);
    void SetU32(size_t offset, uint32_t v);

    friend bool operator==(const DeviceRecord& a, const DeviceRecord& b) { return a.raw_ == b.raw_; }

protected:
    Raw raw_;
};

// One fuse setting of a chip: the bits of a configuration word and their value when the setting is
// active, the number of its name in the header's fuse-name table and the (1-based) word number.
struct FuseEntry {
    uint16_t mask = 0;
    uint16_t value = 0;
    uint16_t nameNumber = 0; // 10-bit
    uint8_t wordNumber = 0;  // 6-bit, 1-based
    friend bool operator==(const FuseEntry&, const FuseEntry&) = default;
};

// A chip record (kind 'C'). All fields the library reads have accessors; the other bytes are kept
// unchanged in RawBytes().
class ChipRecord : public DeviceRecord {
public:
    using DeviceRecord::DeviceRecord;

    // Offsets of the fields.
    static constexpr size_t kCoffTypeOffset = 98;
    static constexpr size_t kProgramWordsOffset = 109;
    static constexpr size_t kEepromUnitsOffset = 115;
    static constexpr size_t kConfigWordAddressOffset = 117;
    static constexpr size_t kProcessorModeOffset = 127;
    static constexpr size_t kDeviceIdOffset = 130;
    static constexpr size_t kDeviceIdMaskOffset = 132;
    static constexpr size_t kAlgorithmOffset = 134;
    static constexpr size_t kDebugInfoKeyOffset = 135;
    static constexpr size_t kDebugIgnoresFuseOffset = 137;
    static constexpr size_t kProgramMode1Offset = 139;
    static constexpr size_t kFuseEntriesOffset = 180; // entry i (1..150) at 180 + 6*i
    static constexpr size_t kOscCalOffset = 1172;
    static constexpr size_t kIdLocationOffset = 1218;
    static constexpr size_t kHardwareBreakpointOffset = 1226;

    uint16_t CoffType() const { return U16(kCoffTypeOffset); }
    void SetCoffType(uint16_t v) { SetU16(kCoffTypeOffset, v); }
    uint32_t ProgramWords() const { return U32(kProgramWordsOffset); }
    void SetProgramWords(uint32_t v) { SetU32(kProgramWordsOffset, v); }
    // Data EEPROM size in units of 16 bytes.
    uint16_t EepromUnits() const { return U16(kEepromUnitsOffset); }
    void SetEepromUnits(uint16_t v) { SetU16(kEepromUnitsOffset, v); }
    uint32_t EepromBytes() const { return 16u * EepromUnits(); }
    // 12-bit family: word address of the configuration word.
    uint16_t ConfigWordAddress() const { return U16(kConfigWordAddressOffset); }
    void SetConfigWordAddress(uint16_t v) { SetU16(kConfigWordAddressOffset, v); }
    // PIC18: the chip has the processor-mode configuration byte at 0x300004.
    bool HasProcessorMode() const { return U8(kProcessorModeOffset) != 0; }
    void SetHasProcessorMode(bool v) { SetU8(kProcessorModeOffset, v ? 1 : 0); }
    uint16_t DeviceId() const { return U16(kDeviceIdOffset); }
    void SetDeviceId(uint16_t v) { SetU16(kDeviceIdOffset, v); }
    uint16_t DeviceIdMask() const { return U16(kDeviceIdMaskOffset); }
    void SetDeviceIdMask(uint16_t v) { SetU16(kDeviceIdMaskOffset, v); }
    // Programming algorithm number; 0 = the library cannot program the chip.
    uint8_t Algorithm() const { return U8(kAlgorithmOffset); }
    void SetAlgorithm(uint8_t v) { SetU8(kAlgorithmOffset, v); }
    // Key of the chip's debug-information record; 0 = no debugger support.
    uint8_t DebugInfoKey() const { return U8(kDebugInfoKeyOffset); }
    void SetDebugInfoKey(uint8_t v) { SetU8(kDebugInfoKeyOffset, v); }
    // A download for debugging does not consult the debug fuse.
    bool DebugIgnoresDebugFuse() const { return U8(kDebugIgnoresFuseOffset) != 0; }
    void SetDebugIgnoresDebugFuse(bool v) { SetU8(kDebugIgnoresFuseOffset, v ? 1 : 0); }
    // The chip supports program mode 1 (algorithm 10 supports it regardless; that is the caller's rule).
    bool SupportsProgramMode1() const { return U8(kProgramMode1Offset) != 0; }
    void SetSupportsProgramMode1(bool v) { SetU8(kProgramMode1Offset, v ? 1 : 0); }
    // RAM address of the oscillator-calibration register; 0 = none.
    uint8_t OscCalRegister() const { return U8(kOscCalOffset); }
    void SetOscCalRegister(uint8_t v) { SetU8(kOscCalOffset, v); }
    // 14-bit family: word address of the ID locations (configuration area base).
    uint32_t IdLocationAddress() const { return U32(kIdLocationOffset); }
    void SetIdLocationAddress(uint32_t v) { SetU32(kIdLocationOffset, v); }
    // PIC18: kind of hardware breakpoint support.
    uint8_t HardwareBreakpointKind() const { return U8(kHardwareBreakpointOffset); }
    void SetHardwareBreakpointKind(uint8_t v) { SetU8(kHardwareBreakpointOffset, v); }

    // Fuse entry slot i, 1..150 (whatever it holds, also past the end of the list).
    FuseEntry FuseSlot(size_t i) const;
    // Throws std::out_of_range / std::invalid_argument for a bad slot, name number or word number.
    void SetFuseSlot(size_t i, const FuseEntry& e);
};

// A debug-information record (kind 'I'), found by its key at offset 3834. The rest of it (debug
// executive, its parameters, the RAM map) is read by the debug-capable targets.
class DebugInfoRecord : public DeviceRecord {
public:
    using DeviceRecord::DeviceRecord;
    static constexpr size_t kKeyOffset = 3834;
    uint8_t Key() const { return U8(kKeyOffset); }
    void SetKey(uint8_t k) { SetU8(kKeyOffset, k); }
};

// The fuse-name table of the header record. Name number 1 is the first name; 0 and numbers beyond
// the last name stand for the empty name.
class FuseNameTable {
public:
    FuseNameTable() = default;
    explicit FuseNameTable(std::vector<std::string> names) : names_(std::move(names)) {}
    // Reads the table from a header record: names separated by single zero bytes, ended by two zero
    // bytes or by the end of the record.
    static FuseNameTable FromHeader(const DeviceRecord& header);

    const std::string& Name(uint32_t number) const;
    size_t Count() const { return names_.size(); }
    const std::vector<std::string>& Names() const { return names_; }

private:
    std::vector<std::string> names_;
};

// The chip's fuse list: the entries from slot 1 up to (not including) the first with an empty name,
// at most 150.
std::vector<FuseEntry> ChipFuses(const ChipRecord& chip, const FuseNameTable& names);

// Number of configuration words. dsPIC family: 8 when the name contains "HJ" or "33F", 2 when it
// contains "FJ", else 7. Other families: the largest word number of the fuse list, at least 1.
int ConfigWordCount(const ChipRecord& chip, const FuseNameTable& names);
// Family 1 only: FuseValue AND FuseMask of the (last) entry named exactly "RESERVED".
std::optional<uint16_t> ReservedMask(const ChipRecord& chip, const FuseNameTable& names);
// Family 1 only: the same for the entry named "NODEBUG".
std::optional<uint16_t> NoDebugBits(const ChipRecord& chip, const FuseNameTable& names);
// " NAME" for every fuse entry of word wordNumber with a nonzero mask whose value matches
// configWord, in entry order.
std::string FuseNamesMatching(const ChipRecord& chip, const FuseNameTable& names, int wordNumber,
                              uint16_t configWord);

// The database file and the lookups over it. Every lookup opens the file and walks it; nothing is
// kept between lookups except the path, so a changed file is seen by the next lookup. Without a path
// (or with a missing file) every lookup finds nothing. Read errors in the middle of a walk throw
// std::runtime_error.
class DeviceDatabase {
public:
    DeviceDatabase() = default;
    explicit DeviceDatabase(std::filesystem::path file) : path_(std::move(file)) {}

    void SetPath(std::filesystem::path file) { path_ = std::move(file); }
    const std::filesystem::path& Path() const { return path_; }

    // Number of whole records in the file (0 when it cannot be opened).
    size_t RecordCount() const;

    // By name: the first record from number 1 whose name equals name exactly. "##nnnnn" returns
    // record nnnnn whatever its kind; "@#nnnnn" only when it is a chip or debug-information record.
    // A record number at or past the end gives a record named "@EOF" and false; a number with
    // non-digits finds nothing.
    bool FindChipByName(std::string_view name, DeviceRecord& out) const;
    bool FindChipByName(std::string_view name, ChipRecord& out) const;
    // The first record (from record 0) of kind 'I' whose key is key.
    bool FindInfoRecord(uint8_t key, DebugInfoRecord& out) const;
    // Calls fn for every visible chip record (kind 'C', family <= 7 and in familySet, name not
    // starting with "@") in file order from record 1, until fn returns false. Returns false when fn
    // stopped the walk, true otherwise (also when the file is missing).
    bool ForEachChip(const std::function<bool(const ChipRecord&)>& fn, uint8_t familySet) const;
    // The first visible chip of familySet with (ID AND mask) != 0 and equal to (deviceId AND mask).
    bool FindChipByDeviceId(uint16_t deviceId, uint8_t familySet, ChipRecord& out) const;
    // The first visible chip of families 0, 1, 3, 4, 6 whose COFF processor type is coffType.
    bool FindChipByCoffType(uint16_t coffType, ChipRecord& out) const;

    // The fuse-name table of the header (empty without a file).
    FuseNameTable FuseNames() const;
    std::string FuseName(uint32_t number) const { return FuseNames().Name(number); }

    // The fuse queries with the name table read from this file.
    int ConfigWordCount(const ChipRecord& chip) const { return qel::ConfigWordCount(chip, FuseNames()); }
    std::optional<uint16_t> ReservedMask(const ChipRecord& chip) const {
        return qel::ReservedMask(chip, FuseNames());
    }
    std::optional<uint16_t> NoDebugBits(const ChipRecord& chip) const {
        return qel::NoDebugBits(chip, FuseNames());
    }
    std::string FuseNamesMatching(const ChipRecord& chip, int wordNumber, uint16_t configWord) const {
        return qel::FuseNamesMatching(chip, FuseNames(), wordNumber, configWord);
    }

private:
    std::filesystem::path path_;
};

// The database the library's lookups use (one per process). Its path is empty until
// SelectDeviceDatabase (install_dirs.h) or a caller sets it.
DeviceDatabase& ChipDatabase();

// Writes database files. Fuse names are interned: each distinct name is stored once in the header
// table and numbered in order of first use. Throws std::length_error when a limit of the format is
// exceeded (table capacity, 150 fuses, 58-character names, 1023 names).
class DeviceDatabaseWriter {
public:
    // Number of name (adding it to the table when new).
    uint16_t InternFuseName(std::string_view name);
    // Sets the fuse list of chip from (mask, value, name, word) settings, ending it after the last.
    struct FuseSetting {
        uint16_t mask;
        uint16_t value;
        std::string name;
        uint8_t wordNumber;
    };
    void SetFuses(ChipRecord& chip, const std::vector<FuseSetting>& fuses);

    void Add(const DeviceRecord& record) { records_.push_back(record); }
    size_t RecordCountWithHeader() const { return records_.size() + 1; }
    const std::vector<std::string>& FuseNameList() const { return names_; }
    // Bytes the fuse-name table takes in the header (names, separators, final zero).
    size_t FuseNameTableBytes() const;

    DeviceRecord Header() const;
    Bytes Serialize() const;
    // Writes the whole file (to a temporary name, then renamed). Throws std::runtime_error.
    void WriteFile(const std::filesystem::path& file) const;

private:
    std::vector<std::string> names_;
    std::vector<DeviceRecord> records_;
};

} // namespace qel

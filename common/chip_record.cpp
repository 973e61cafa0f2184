/*
 * Reads and writes the 4096-byte records of the device database file and answers lookups and fuse
 * queries over them. DeviceRecord decodes little-endian fields from its raw array, and ChipRecord
 * adds packed 6-byte fuse slots. FuseNameTable, built from record 0, turns the 10-bit name numbers
 * in those slots into names. ChipFuses cuts the fuse list at the first unnamed slot, and the fuse
 * queries walk that list. DeviceDatabase reopens the file for each lookup and reads it record by
 * record, so lookups share only the path; DeviceDatabaseWriter collects names and records and
 * writes the header ahead of them.
 */
#include "common/chip_record.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace qel {

// ---- Records ----

DeviceRecord::DeviceRecord(const uint8_t* bytes) {
    // Copies exactly kChipRecordSize bytes, so the caller must supply at least that many.
    std::memcpy(raw_.data(), bytes, kChipRecordSize);
}

std::string DeviceRecord::Name() const {
    size_t n = raw_[0];
    // A length byte above 58 is capped, so the name never reads into the kind byte at offset 59.
    if (n > kMaxChipNameLength) n = kMaxChipNameLength;
    return std::string(reinterpret_cast<const char*>(raw_.data() + 1), n);
}

void DeviceRecord::SetName(std::string_view name) {
    if (name.size() > kMaxChipNameLength)
        throw std::invalid_argument("chip name longer than 58 characters: " + std::string(name));
    // Clears the length byte and all 58 name bytes so a shorter name leaves no old characters
    // behind; the kind byte at 59 is untouched.
    std::memset(raw_.data(), 0, kMaxChipNameLength + 1);
    raw_[0] = static_cast<uint8_t>(name.size());
    std::memcpy(raw_.data() + 1, name.data(), name.size());
}

uint16_t DeviceRecord::U16(size_t offset) const {
    // at() throws std::out_of_range past the record; the low byte comes first, so bytes 0x34,0x12
    // give 0x1234.
    return static_cast<uint16_t>(raw_.at(offset) | raw_.at(offset + 1) << 8);
}

uint32_t DeviceRecord::U32(size_t offset) const {
    // The word at offset is the low half and the word at offset+2 the high half.
    return uint32_t(U16(offset)) | uint32_t(U16(offset + 2)) << 16;
}

void DeviceRecord::SetU16(size_t offset, uint16_t v) {
    raw_.at(offset) = static_cast<uint8_t>(v);
    raw_.at(offset + 1) = static_cast<uint8_t>(v >> 8);
}

void DeviceRecord::SetU32(size_t offset, uint32_t v) {
    SetU16(offset, static_cast<uint16_t>(v));
    SetU16(offset + 2, static_cast<uint16_t>(v >> 16));
}

FuseEntry ChipRecord::FuseSlot(size_t i) const {
    if (i < 1 || i > kMaxFuseEntries) throw std::out_of_range("fuse slot out of range");
    // Slot 1 starts at 186 and slot 150 at 1080; no slot starts at 180.
    const size_t o = kFuseEntriesOffset + 6 * i;
    FuseEntry e;
    e.mask = U16(o);
    e.value = U16(o + 2);
    // The name number is byte 4 plus the top two bits of byte 5, and the low six bits are the word
    // number: byte 4 = 0x10 and byte 5 = 0xC3 give name 0x310 and word 3.
    e.nameNumber = static_cast<uint16_t>(raw_[o + 4] | (raw_[o + 5] & 0xC0) << 2);
    e.wordNumber = raw_[o + 5] & 0x3F;
    return e;
}

void ChipRecord::SetFuseSlot(size_t i, const FuseEntry& e) {
    if (i < 1 || i > kMaxFuseEntries) throw std::out_of_range("fuse slot out of range");
    // These checks come before any write because the packing would otherwise drop bits or spill
    // name bits into the word number.
    if (e.nameNumber > kMaxFuseNameNumber) throw std::invalid_argument("fuse name number above 1023");
    if (e.wordNumber > 0x3F) throw std::invalid_argument("configuration word number above 63");
    const size_t o = kFuseEntriesOffset + 6 * i;
    SetU16(o, e.mask);
    SetU16(o + 2, e.value);
    raw_[o + 4] = static_cast<uint8_t>(e.nameNumber);
    raw_[o + 5] = static_cast<uint8_t>((e.nameNumber >> 8) << 6 | e.wordNumber);
}

// ---- Fuse names and queries ----

FuseNameTable FuseNameTable::FromHeader(const DeviceRecord& header) {
    const auto& raw = header.RawBytes();
    std::vector<std::string> names;
    size_t p = kFuseNameTableOffset;
    // A zero where a name would start ends the table, and so does reaching the end of the record.
    while (p < raw.size() && raw[p] != 0) {
        size_t e = p;
        while (e < raw.size() && raw[e] != 0) ++e;
        names.emplace_back(reinterpret_cast<const char*>(raw.data() + p), e - p);
        p = e + 1; // past the separator; a zero right there ends the table
    }
    return FuseNameTable(std::move(names));
}

const std::string& FuseNameTable::Name(uint32_t number) const {
    static const std::string empty;
    // Numbers are 1-based; 0 and unknown numbers return one shared static empty string, so the
    // reference stays valid.
    if (number == 0 || number > names_.size()) return empty;
    return names_[number - 1];
}

std::vector<FuseEntry> ChipFuses(const ChipRecord& chip, const FuseNameTable& names) {
    std::vector<FuseEntry> out;
    for (size_t i = 1; i <= kMaxFuseEntries; ++i) {
        FuseEntry e = chip.FuseSlot(i);
        // A zero name number, or one past the table, ends the list even when later slots hold
        // data.
        if (names.Name(e.nameNumber).empty()) break;
        out.push_back(e);
    }
    return out;
}

int ConfigWordCount(const ChipRecord& chip, const FuseNameTable& names) {
    if (chip.Family() == kFamilyDsPic) {
        const std::string n = chip.Name();
        // "HJ" and "33F" are tested before "FJ", so a name containing both gives 8.
        if (n.find("HJ") != std::string::npos || n.find("33F") != std::string::npos) return 8;
        if (n.find("FJ") != std::string::npos) return 2;
        return 7;
    }
    int count = 1;
    // Starts at 1, so a chip without fuses still counts one word.
    for (const FuseEntry& e : ChipFuses(chip, names)) count = std::max<int>(count, e.wordNumber);
    return count;
}

namespace {
std::optional<uint16_t> NamedFuseBits(const ChipRecord& chip, const FuseNameTable& names,
                                      const std::string& wanted) {
    // Only family 1 answers; other families give nullopt even when such an entry exists.
    if (chip.Family() != kFamily14Bit) return std::nullopt;
    std::optional<uint16_t> found;
    for (const FuseEntry& e : ChipFuses(chip, names))
        if (names.Name(e.nameNumber) == wanted) found = static_cast<uint16_t>(e.value & e.mask);
    return found;
}
} // namespace

std::optional<uint16_t> ReservedMask(const ChipRecord& chip, const FuseNameTable& names) {
    return NamedFuseBits(chip, names, "RESERVED");
}

std::optional<uint16_t> NoDebugBits(const ChipRecord& chip, const FuseNameTable& names) {
    return NamedFuseBits(chip, names, "NODEBUG");
}

std::string FuseNamesMatching(const ChipRecord& chip, const FuseNameTable& names, int wordNumber,
                              uint16_t configWord) {
    std::string out;
    for (const FuseEntry& e : ChipFuses(chip, names)) {
        // A zero mask is skipped because (configWord & 0) == 0 would match every word when the
        // value is 0.
        if (e.wordNumber != wordNumber || e.mask == 0) continue;
        // Mask 0x0003, value 0x0001 and name XT against word 0x3FF1 appends " XT".
        if ((configWord & e.mask) == e.value) out += " " + names.Name(e.nameNumber);
    }
    return out;
}

// ---- The database file ----

namespace {

struct FileCloser {
    // Lets File close the stream on every return path and on exceptions.
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

File OpenDatabase(const std::filesystem::path& p) {
    // An empty path yields a null File, so every lookup finds nothing.
    if (p.empty()) return nullptr;
    File f(std::fopen(p.c_str(), "rb"));
    // Walks read the file from start to end: 16 records per read call.
    if (f) std::setvbuf(f.get(), nullptr, _IOFBF, 16 * kChipRecordSize);
    return f;
}

// Reads the next record; false at the end of the file (a short last record counts as the end).
bool ReadRecord(FILE* f, DeviceRecord& rec) {
    size_t n = std::fread(rec.RawBytes().data(), 1, kChipRecordSize, f);
    if (n == kChipRecordSize) return true;
    // Tells a real I/O failure, which throws, apart from the end of the file.
    if (std::ferror(f)) throw std::runtime_error("Read error in the device database");
    return false;
}

bool Seek(FILE* f, size_t record) {
    return std::fseek(f, static_cast<long>(record * kChipRecordSize), SEEK_SET) == 0;
}

size_t CountRecords(FILE* f) {
    // Leaves the position at the end, so callers must seek before reading again.
    if (std::fseek(f, 0, SEEK_END) != 0) return 0;
    long size = std::ftell(f);
    // A trailing partial record is not counted: 10000 bytes give 2 records.
    return size < 0 ? 0 : static_cast<size_t>(size) / kChipRecordSize;
}

} // namespace

size_t DeviceDatabase::RecordCount() const {
    File f = OpenDatabase(path_);
    return f ? CountRecords(f.get()) : 0;
}

bool DeviceDatabase::FindChipByName(std::string_view name, DeviceRecord& out) const {
    File f = OpenDatabase(path_);
    if (!f) return false;
    const bool byNumber = name.size() >= 2 && (name[0] == '@' || name[0] == '#') && name[1] == '#';
    if (byNumber) {
        // Takes at most five characters after the prefix, so "##123456" selects record 12345.
        std::string_view digits = name.substr(2, 5);
        if (digits.empty()) return false;
        size_t number = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') return false;
            number = number * 10 + size_t(c - '0');
        }
        // A number at or past the record count names out "@EOF" and fails; the count moved the
        // position, hence the Seek that follows.
        if (number >= CountRecords(f.get())) {
            out.SetName("@EOF");
            return false;
        }
        if (!Seek(f.get(), number) || !ReadRecord(f.get(), out)) return false;
        // After a successful read, "##" accepts any kind while "@#" needs 'C' or 'I'; out is
        // filled in either case.
        return name[0] == '#' || out.Kind() == kChipRecordKind || out.Kind() == kDebugInfoRecordKind;
    }
    // Name search skips the header record.
    if (!Seek(f.get(), 1)) return false;
    DeviceRecord rec;
    while (ReadRecord(f.get(), rec)) {
        if (rec.Name() == name) {
            out = rec;
            return true;
        }
    }
    return false;
}

bool DeviceDatabase::FindChipByName(std::string_view name, ChipRecord& out) const {
    return FindChipByName(name, static_cast<DeviceRecord&>(out));
}

bool DeviceDatabase::FindInfoRecord(uint8_t key, DebugInfoRecord& out) const {
    File f = OpenDatabase(path_);
    if (!f) return false;
    DebugInfoRecord rec;
    // There is no seek, so the header is checked too; it matches only when its byte 59 is 'I'.
    while (ReadRecord(f.get(), rec)) {
        if (rec.Kind() == kDebugInfoRecordKind && rec.Key() == key) {
            out = rec;
            return true;
        }
    }
    return false;
}

bool DeviceDatabase::ForEachChip(const std::function<bool(const ChipRecord&)>& fn, uint8_t familySet) const {
    File f = OpenDatabase(path_);
    // A missing file returns true (fn never stopped the walk), which the Find functions below read
    // as not found.
    if (!f || !Seek(f.get(), 1)) return true;
    ChipRecord rec;
    while (ReadRecord(f.get(), rec)) {
        // Families above 7 are rejected before FamilyBit, whose shift would otherwise pass the
        // eight bits of familySet.
        if (rec.Kind() != kChipRecordKind || rec.Family() > 7 || !(familySet & FamilyBit(rec.Family())) ||
            rec.Hidden())
            continue;
        if (!fn(rec)) return false;
    }
    return true;
}

bool DeviceDatabase::FindChipByDeviceId(uint16_t deviceId, uint8_t familySet, ChipRecord& out) const {
    // ForEachChip returns false only when the callback stops, which here means a match was stored
    // in out.
    return !ForEachChip(
        [&](const ChipRecord& rec) {
            const uint16_t m = rec.DeviceId() & rec.DeviceIdMask();
            // A zero masked ID never matches; ID 0x0D40 with mask 0xFFE0 matches deviceId 0x0D45
            // because both give 0x0D40.
            if (m == 0 || m != (deviceId & rec.DeviceIdMask())) return true;
            out = rec;
            return false;
        },
        familySet);
}

bool DeviceDatabase::FindChipByCoffType(uint16_t coffType, ChipRecord& out) const {
    return !ForEachChip(
        [&](const ChipRecord& rec) {
            if (rec.CoffType() != coffType) return true;
            out = rec;
            return false;
        },
        kCoffSearchFamilies);
}

FuseNameTable DeviceDatabase::FuseNames() const {
    File f = OpenDatabase(path_);
    DeviceRecord header;
    // A missing file or one shorter than a record gives an empty table, in which every name is
    // empty.
    if (!f || !ReadRecord(f.get(), header)) return {};
    return FuseNameTable::FromHeader(header);
}

DeviceDatabase& ChipDatabase() {
    static DeviceDatabase db;
    return db;
}

// ---- Writer ----

uint16_t DeviceDatabaseWriter::InternFuseName(std::string_view name) {
    if (name.empty()) throw std::invalid_argument("empty fuse name");
    // A name already present returns its number before any limit is checked, so duplicates never
    // grow the table.
    for (size_t i = 0; i < names_.size(); ++i)
        if (names_[i] == name) return static_cast<uint16_t>(i + 1);
    if (name.find('\0') != std::string_view::npos) throw std::invalid_argument("fuse name holds a zero byte");
    if (names_.size() >= kMaxFuseNameNumber) throw std::length_error("more than 1023 fuse names");
    // FuseNameTableBytes already counts the final zero; the new name and its separator must fit in
    // the remaining 4036-byte capacity.
    if (FuseNameTableBytes() + name.size() + 1 > kFuseNameTableCapacity)
        throw std::length_error("fuse-name table full at \"" + std::string(name) + "\"");
    names_.emplace_back(name);
    return static_cast<uint16_t>(names_.size());
}

void DeviceDatabaseWriter::SetFuses(ChipRecord& chip, const std::vector<FuseSetting>& fuses) {
    if (fuses.size() > kMaxFuseEntries) throw std::length_error(chip.Name() + ": more than 150 fuse entries");
    // All slots are cleared first, so the slot after the last setting has name number 0 and ends
    // ChipFuses' list.
    for (size_t i = 1; i <= kMaxFuseEntries; ++i) chip.SetFuseSlot(i, FuseEntry{});
    size_t i = 1;
    for (const FuseSetting& s : fuses)
        chip.SetFuseSlot(i++, FuseEntry{s.mask, s.value, InternFuseName(s.name), s.wordNumber});
}

size_t DeviceDatabaseWriter::FuseNameTableBytes() const {
    // The names "A", "BC" and "D" take 1 + 2 + 3 + 2 = 8 bytes.
    size_t n = 1; // the final extra zero
    for (const auto& s : names_) n += s.size() + 1;
    return n;
}

DeviceRecord DeviceDatabaseWriter::Header() const {
    DeviceRecord h;
    // The record starts all zero, so skipping one byte after each name leaves the separators and
    // the final zero in place.
    size_t p = kFuseNameTableOffset;
    for (const auto& s : names_) {
        std::memcpy(h.RawBytes().data() + p, s.data(), s.size());
        p += s.size() + 1;
    }
    return h;
}

Bytes DeviceDatabaseWriter::Serialize() const {
    Bytes out;
    // The header comes first, so the file number of a record is its index in records_ plus 1.
    out.reserve(kChipRecordSize * RecordCountWithHeader());
    const DeviceRecord h = Header();
    out.insert(out.end(), h.RawBytes().begin(), h.RawBytes().end());
    for (const auto& r : records_) out.insert(out.end(), r.RawBytes().begin(), r.RawBytes().end());
    return out;
}

void DeviceDatabaseWriter::WriteFile(const std::filesystem::path& file) const {
    const Bytes data = Serialize();
    std::filesystem::path tmp = file;
    tmp += ".tmp";
    {
        std::ofstream os(tmp, std::ios::binary | std::ios::trunc);
        os.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        if (!os) throw std::runtime_error("cannot write " + tmp.string());
    }
    std::error_code ec;
    // The target file is replaced only once the whole temporary file has been written.
    std::filesystem::rename(tmp, file, ec);
    if (ec) throw std::runtime_error("cannot rename " + tmp.string() + ": " + ec.message());
}

} // namespace qel

/*
 * Turns a line-based chip list into device records for a database writer. ParseChipList reads
 * blocks that open with "chip" or "info" and close with "end"; the keyword lines between them fill
 * one ChipListEntry, and each value is range-checked. The first problem throws ChipListError,
 * prefixed with file name and line number. ReadChipList opens a file for it. MakeRecord lays each
 * entry's raw byte runs into a ChipRecord before applying the named fields, and AddChipList passes
 * the records to the writer in list order.
 */
#include "tools/chiplist.h"

#include <fstream>
#include <sstream>

namespace qel {

namespace {

[[noreturn]] void Fail(const std::string& where, const std::string& what) {
    throw ChipListError(where + ": " + what);
}

// Base 0 accepts decimal, 0x-prefixed hex and 0-prefixed octal ("010" is 8). used must cover the
// whole text, so "12x" fails.
uint64_t Number(const std::string& where, const std::string& text, uint64_t max) {
    size_t used = 0;
    unsigned long long v = 0;
    try {
        v = std::stoull(text, &used, 0);
    } catch (const std::exception&) {
        Fail(where, "not a number: " + text);
    }
    if (used != text.size()) Fail(where, "not a number: " + text);
    if (v > max) Fail(where, "value out of range: " + text);
    return v;
}

// Each digit pair is parsed as "0x" plus the pair, so "1A2b" gives {0x1A, 0x2B}, and a pair that
// is not hex fails in Number.
Bytes HexString(const std::string& where, const std::string& text) {
    if (text.size() % 2) Fail(where, "odd number of hex digits");
    Bytes out;
    for (size_t i = 0; i < text.size(); i += 2)
        out.push_back(uint8_t(Number(where, "0x" + text.substr(i, 2), 0xFF)));
    return out;
}

} // namespace

std::vector<ChipListEntry> ParseChipList(std::istream& in, const std::string& fileName) {
    std::vector<ChipListEntry> out;
    ChipListEntry cur;
    bool open = false;
    std::string line;
    // lineNo counts every line, including skipped ones, so the locations in error messages match
    // the file.
    for (int lineNo = 1; std::getline(in, line); ++lineNo) {
        // Dropping a trailing carriage return lets files with CRLF line ends parse the same way.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string where = fileName + ":" + std::to_string(lineNo);
        std::istringstream ls(line);
        std::string key;
        // A line with no words, or whose first word starts with '#', is skipped.
        if (!(ls >> key) || key[0] == '#') continue;
        std::vector<std::string> args;
        for (std::string a; ls >> a;) args.push_back(a);
        auto need = [&](size_t n) {
            if (args.size() < n) Fail(where, "\"" + key + "\" needs " + std::to_string(n) + " value(s)");
        };
        if (key == "chip" || key == "info") {
            if (open) Fail(where, "\"" + key + "\" inside a block (missing \"end\")");
            need(1);
            // The entry is reset so that no field from the previous block carries into this one.
            cur = ChipListEntry{};
            cur.info = key == "info";
            cur.kind = cur.info ? kDebugInfoRecordKind : kChipRecordKind;
            cur.name = args[0];
            cur.where = where;
            if (cur.name.size() > kMaxChipNameLength) Fail(where, "name longer than 58 characters");
            open = true;
            continue;
        }
        if (!open) Fail(where, "\"" + key + "\" outside a chip or info block");
        if (key == "end") {
            // The block is stored only at "end". Keys after it fail until the next "chip" or
            // "info".
            out.push_back(cur);
            open = false;
        } else if (key == "note" || key == "source") {
            // provenance only
        } else if (key == "kind") {
            need(1);
            if (args[0].size() != 1) Fail(where, "kind is one character");
            cur.kind = args[0][0];
        } else if (key == "family") {
            need(1);
            cur.family = uint8_t(Number(where, args[0], 255));
        } else if (key == "program_words") {
            need(1);
            cur.programWords = uint32_t(Number(where, args[0], 0xFFFFFFFF));
        } else if (key == "eeprom_bytes") {
            need(1);
            // The record stores EEPROM as 16-byte units in 16 bits, hence the cap of 16 * 0xFFFF.
            // For example, 256 bytes becomes 16 units, and 100 fails.
            cur.eepromBytes = uint32_t(Number(where, args[0], 16 * 0xFFFF));
            if (cur.eepromBytes % 16) Fail(where, "EEPROM size is not a multiple of 16");
        } else if (key == "config_words") {
            // Zero or more values are allowed, and repeated lines append, so the words accumulate
            // in file order.
            for (auto& a : args) cur.configWords.push_back(uint32_t(Number(where, a, 0xFFFFFFFF)));
        } else if (key == "config_address") {
            need(1);
            cur.configAddress = uint16_t(Number(where, args[0], 0xFFFF));
        } else if (key == "id_location") {
            need(1);
            cur.idLocation = uint32_t(Number(where, args[0], 0xFFFFFFFF));
        } else if (key == "device_id") {
            need(2);
            cur.deviceId = uint16_t(Number(where, args[0], 0xFFFF));
            cur.idMask = uint16_t(Number(where, args[1], 0xFFFF));
        } else if (key == "algorithm") {
            need(1);
            cur.algorithm = uint8_t(Number(where, args[0], 255));
            cur.inferred = args.size() > 1 && args[1] == "inferred";
        } else if (key == "coff_type") {
            need(1);
            cur.coffType = uint16_t(Number(where, args[0], 0xFFFF));
        } else if (key == "osccal") {
            need(1);
            cur.osccal = uint8_t(Number(where, args[0], 255));
        } else if (key == "processor_mode") {
            need(1);
            // Flags accept only 0 or 1, since the maximum passed to Number is 1.
            cur.processorMode = Number(where, args[0], 1) != 0;
        } else if (key == "program_mode1") {
            need(1);
            cur.programMode1 = Number(where, args[0], 1) != 0;
        } else if (key == "debug_key") {
            need(1);
            cur.debugKey = uint8_t(Number(where, args[0], 255));
        } else if (key == "debug_ignores_fuse") {
            need(1);
            cur.debugIgnoresFuse = Number(where, args[0], 1) != 0;
        } else if (key == "hw_breakpoint") {
            need(1);
            cur.hwBreakpoint = uint8_t(Number(where, args[0], 255));
        } else if (key == "key") {
            need(1);
            cur.infoKey = uint8_t(Number(where, args[0], 255));
        } else if (key == "fuse") {
            need(4);
            ChipListFuse f;
            f.word = uint8_t(Number(where, args[0], 0x3F));
            f.mask = uint16_t(Number(where, args[1], 0xFFFF));
            f.value = uint16_t(Number(where, args[2], 0xFFFF));
            f.name = args[3];
            cur.fuses.push_back(f);
        } else if (key == "bytes") {
            need(2);
            // The offset must lie inside the record and the run must end within it. For example,
            // offset 10 with 4 bytes needs a record of at least 14 bytes.
            const size_t offset = Number(where, args[0], kChipRecordSize - 1);
            Bytes b = HexString(where, args[1]);
            if (offset + b.size() > kChipRecordSize) Fail(where, "bytes run past the end of the record");
            cur.rawBytes.emplace_back(offset, std::move(b));
        } else {
            Fail(where, "unknown key \"" + key + "\"");
        }
    }
    // Reaching the end of input inside a block fails with the file name only.
    if (open) Fail(fileName, "last block has no \"end\"");
    return out;
}

std::vector<ChipListEntry> ReadChipList(const std::string& fileName) {
    std::ifstream in(fileName);
    if (!in) throw ChipListError("cannot open " + fileName);
    return ParseChipList(in, fileName);
}

DeviceRecord MakeRecord(const ChipListEntry& e, DeviceDatabaseWriter& writer) {
    ChipRecord r;
    // The raw runs go in first, so the named setters below overwrite any bytes they share with
    // them.
    for (const auto& [offset, bytes] : e.rawBytes)
        std::copy(bytes.begin(), bytes.end(), r.RawBytes().begin() + long(offset));
    r.SetName(e.name);
    r.SetKind(e.kind);
    r.SetFamily(e.family);
    // An info block keeps only name, kind, family, its key and the raw bytes. The program fields
    // set below are skipped.
    if (e.info) {
        DebugInfoRecord info(r.RawBytes().data());
        info.SetKey(e.infoKey);
        return info;
    }
    r.SetCoffType(e.coffType);
    r.SetProgramWords(e.programWords);
    r.SetEepromUnits(uint16_t(e.eepromBytes / 16));
    r.SetConfigWordAddress(e.configAddress);
    r.SetHasProcessorMode(e.processorMode);
    r.SetDeviceId(e.deviceId);
    r.SetDeviceIdMask(e.idMask);
    r.SetAlgorithm(e.algorithm);
    r.SetDebugInfoKey(e.debugKey);
    r.SetDebugIgnoresDebugFuse(e.debugIgnoresFuse);
    r.SetSupportsProgramMode1(e.programMode1);
    r.SetOscCalRegister(e.osccal);
    r.SetIdLocationAddress(e.idLocation);
    r.SetHardwareBreakpointKind(e.hwBreakpoint);
    std::vector<DeviceDatabaseWriter::FuseSetting> fuses;
    for (const auto& f : e.fuses) fuses.push_back({f.mask, f.value, f.name, f.word});
    try {
        // A writer failure is rethrown with the block's "file:line", so the message points at the
        // chip in the list.
        writer.SetFuses(r, fuses);
    } catch (const std::exception& x) {
        throw ChipListError(e.where + ": " + x.what());
    }
    return r;
}

void AddChipList(const std::vector<ChipListEntry>& entries, DeviceDatabaseWriter& writer) {
    // Records are added in list order, and the first failure stops the remaining ones.
    for (const auto& e : entries) writer.Add(MakeRecord(e, writer));
}

} // namespace qel

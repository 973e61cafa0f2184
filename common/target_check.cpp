/*
 * Reads a HEX or COFF program file into ProgramFileFacts, which holds the image's merged address
 * ranges, byte count, 16-bit checksum and the chip it names. It also lays out a chip's memories in
 * file addresses and compares the two. ReadProgramFileFacts chooses the reader by extension,
 * merges the ranges and rejects a file with no data. ImageProblems subtracts every memory returned
 * by ChipMemories from each range and reports what is left over. ChipMismatch compares the names
 * without regard to case.
 */
#include "common/target_check.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/coff_reader_base.h"

namespace qel {

namespace {

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string Hex(uint32_t v) {
    char text[16];
    // The hex text has at least four digits; wider values print in full, e.g. 0x12345 gives
    // "0x12345".
    std::snprintf(text, sizeof text, "0x%04X", v);
    return text;
}

std::string Trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && static_cast<unsigned char>(s[a]) <= ' ') ++a;
    while (b > a && static_cast<unsigned char>(s[b - 1]) <= ' ') --b;
    return s.substr(a, b - a);
}

bool WordAddressed(uint8_t family) {
    return family == kFamily12Bit || family == kFamily14Bit || family == kFamily14BitVariant ||
           family == kFamilyDsPic;
}

// A zero count adds nothing. The end is clamped to 0xFFFFFFFF so that it cannot wrap: first
// 0xFFFFFFF0 with count 0x20 ends at 0xFFFFFFFF.
void AddRange(std::vector<ImageRange>& ranges, uint32_t first, uint64_t count) {
    if (count == 0) return;
    const uint64_t end = std::min<uint64_t>(uint64_t{first} + count, 0xFFFFFFFFu);
    ranges.push_back({first, static_cast<uint32_t>(end)});
}

void Merge(std::vector<ImageRange>& ranges) {
    // The ranges are sorted by start, so each range only has to be compared with the last merged
    // one.
    std::sort(ranges.begin(), ranges.end(), [](auto& a, auto& b) { return a.first < b.first; });
    std::vector<ImageRange> out;
    for (const ImageRange& r : ranges) {
        // Touching ranges join as well as overlapping ones: {0,16} and {16,32} become {0,32}.
        if (!out.empty() && r.first <= out.back().end)
            out.back().end = std::max(out.back().end, r.end);
        else
            out.push_back(r);
    }
    ranges = std::move(out);
}

// Returns -1 for any character that is not a hexadecimal digit, in either case.
int Digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The records as the library's HEX loader reads them: characters outside records are skipped, ";"
// starts a comment line, and loading ends at the first record without data.
void ReadHex(const std::string& path, const std::string& text, ProgramFileFacts& facts) {
    size_t pos = 0;
    int line = 1;
    uint32_t upper = 0;
    // Every error message names the file and the line counted so far.
    auto fail = [&](const std::string& what) {
        throw TargetCheckError(path + ": line " + std::to_string(line) + ": " + what);
    };
    auto byte = [&]() -> uint8_t {
        // Each byte takes two characters. A record that ends before the text does throws instead
        // of reading past the end.
        if (pos + 2 > text.size()) fail("record cut short");
        const int hi = Digit(text[pos]), lo = Digit(text[pos + 1]);
        if (hi < 0 || lo < 0) fail("not a hexadecimal digit in a record");
        pos += 2;
        return static_cast<uint8_t>(hi * 16 + lo);
    };
    while (pos < text.size()) {
        const char c = text[pos++];
        // The line count rises on each '\n' that is read outside a record or comment, so errors
        // report the line the record is on.
        if (c == '\n') ++line;
        if (c == ';') {
            while (pos < text.size() && text[pos] != '\n' && text[pos] != '\r') ++pos;
            continue;
        }
        if (c != ':') continue;
        const uint8_t count = byte(), high = byte(), low = byte(), type = byte();
        uint8_t sum = static_cast<uint8_t>(count + high + low + type);
        Bytes data(count);
        for (uint8_t& b : data) {
            b = byte();
            sum = static_cast<uint8_t>(sum + b);
        }
        // The count, address, type, data and checksum bytes must add up to 0 modulo 256.
        if (static_cast<uint8_t>(sum + byte()) != 0) fail("bad checksum");
        if (type == 4) {
            if (data.size() < 2) fail("extended address record without its address");
            // The two data bytes form the upper 16 address bits of the data records that follow:
            // 00 01 moves them to 0x10000 and above.
            upper = static_cast<uint32_t>(data[0] << 8 | data[1]);
            continue;
        }
        // Any record other than type 4 that has no data ends loading, including a type-0 record
        // with a count of 0.
        if (data.empty()) break;
        if (type != 0) continue;
        // Example: with upper 0x0001 and record address 0x2000, the data starts at 0x12000.
        const uint32_t address = (upper << 16) | static_cast<uint32_t>(high << 8 | low);
        AddRange(facts.ranges, address, data.size());
        facts.dataBytes += data.size();
        for (uint8_t b : data) facts.checksum = static_cast<uint16_t>(facts.checksum + b);
    }
}

void ReadCoff(const std::string& path, ProgramFileFacts& facts) {
    TCoffBase coff;
    try {
        coff.Open(path);
    } catch (const TCoffError& e) {
        throw TargetCheckError(e.Message());
    }
    ChipRecord chip;
    // ChipFound fills chip only when the file's processor type is in the database.
    const bool known = coff.ChipFound(chip);
    if (known) {
        facts.chip = chip.Name();
    } else if (coff.OptHeader().proc_type != 0) {
        char note[64];
        std::snprintf(note, sizeof note, "processor type 0x%X is not in the device database",
                      coff.OptHeader().proc_type);
        facts.chipNote = note;
    }
    // Addresses are doubled only when the chip is known and word-addressed.
    const bool doubled = known && WordAddressed(chip.Family());
    std::vector<TCoffSectionHeader> headers;
    try {
        headers = coff.ReadSectionHeaders();
    } catch (const TCoffError& e) {
        throw TargetCheckError(e.Message());
    }
    TCoffInput in;
    in.Open(path);
    for (const TCoffSectionHeader& h : headers) {
        // Only text or data-ROM sections with a size count; every other section is skipped.
        if (!(h.s_flags & (kStypText | kStypDataRom)) || h.s_size == 0) continue;
        // Example: s_paddr 0x100 on a 14-bit chip becomes file address 0x200.
        const uint64_t first = doubled ? uint64_t{h.s_paddr} * 2 : h.s_paddr;
        AddRange(facts.ranges, static_cast<uint32_t>(std::min<uint64_t>(first, 0xFFFFFFFFu)), h.s_size);
        facts.dataBytes += h.s_size;
        Bytes data;
        // A section whose s_scnptr is 0 still counts toward the ranges and dataBytes but adds
        // nothing to the checksum.
        if (h.s_scnptr != 0 && !in.ReadAt(h.s_scnptr, h.s_size, data))
            throw TargetCheckError("Coff file '" + path + "' could not read raw data.");
        for (uint8_t b : data) facts.checksum = static_cast<uint16_t>(facts.checksum + b);
    }
}

} // namespace

std::string ProgramFileFormat(const std::string& path) {
    const auto slash = path.find_last_of("/\\");
    const auto dot = path.find_last_of('.');
    // A dot before the last slash belongs to a directory name, so "dir.v1/file" has no format.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    // The extension keeps its dot and is compared in upper case, so "a.Hex" reads as Intel HEX.
    const std::string ext = Upper(path.substr(dot));
    if (ext == ".COF" || ext == ".O" || ext == ".OUT") return "COFF";
    if (ext == ".HEX" || ext == ".OBJ") return "Intel HEX";
    return "";
}

std::string HexTargetName(const std::string& text) {
    std::string name;
    size_t start = 0;
    while (start < text.size()) {
        size_t stop = text.find_first_of("\r\n", start);
        if (stop == std::string::npos) stop = text.size();
        const std::string line = Trim(text.substr(start, stop - start));
        start = stop + 1;
        if (line.empty() || line[0] != ';') continue;
        std::string rest;
        // Every semicolon in the comment is dropped, so ";; PIC16F84A" reads as "PIC16F84A".
        for (char c : line.substr(1))
            if (c != ';') rest += c;
        rest = Trim(rest);
        const std::string upper = Upper(rest);
        if (upper.rfind("PIC", 0) != 0 && upper.rfind("DSPIC", 0) != 0) continue;
        // The name comes back in upper case, cut at the first blank or tab. The loop goes on, so a
        // later matching comment replaces an earlier one: "; pic18f452 rev B" gives "PIC18F452".
        name = upper.substr(0, upper.find_first_of(" \t"));
    }
    return name;
}

ProgramFileFacts ReadProgramFileFacts(const std::string& path) {
    ProgramFileFacts facts;
    facts.format = ProgramFileFormat(path);
    std::error_code ec;
    // A directory is rejected before the format check, so "x.hex/" style directories report "Could
    // not open".
    if (std::filesystem::is_directory(path, ec)) throw TargetCheckError("Could not open file: " + path);
    if (facts.format.empty()) throw TargetCheckError("Unrecognized file format for file: " + path);
    if (facts.format == "COFF") {
        // This only checks that the file can be opened; ReadCoff opens it again through its own
        // readers.
        if (!std::ifstream(path)) throw TargetCheckError("Could not open file: " + path);
        ReadCoff(path, facts);
    } else {
        std::ifstream in(path, std::ios::binary);
        if (!in) throw TargetCheckError("Could not open file: " + path);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        ReadHex(path, text, facts);
        facts.chip = HexTargetName(text);
        ChipRecord chip;
        // A name the database does not know moves into chipNote and leaves chip empty, so
        // ChipMismatch will not compare it.
        if (!facts.chip.empty() && !ChipDatabase().FindChipByName(facts.chip, chip)) {
            facts.chipNote = "the file names " + facts.chip + ", which the device database does not know";
            facts.chip.clear();
        }
    }
    Merge(facts.ranges);
    // The check follows Merge and covers both formats. A HEX file that ends at its first empty
    // record holds no data.
    if (facts.dataBytes == 0)
        throw TargetCheckError(path + " holds no data to program (no " +
                               (facts.format == "COFF" ? std::string("code sections") : "data records") +
                               ")");
    return facts;
}

std::vector<ChipMemory> ChipMemories(const ChipRecord& chip, int configWords) {
    const uint32_t words = chip.ProgramWords();
    const uint32_t eeprom = chip.EepromBytes();
    // configWords below 1 counts as 1.
    const uint32_t cw = static_cast<uint32_t>(std::max(1, configWords));
    std::vector<ChipMemory> m;
    switch (chip.Family()) {
    case kFamily12Bit:
        // The ID locations come straight after program memory. For 512 words, program memory is
        // {0,1024} and the IDs are {1024,1032}.
        m.push_back({"program memory", {0, 2 * words}});
        m.push_back({"ID locations", {2 * words, 2 * words + 8}});
        m.push_back({"configuration", {0x1FFE, 0x2000}});
        break;
    case kFamily14Bit:
    case kFamily14BitVariant:
        m.push_back({"program memory", {0, 2 * words}});
        // ID, configuration and EEPROM areas are added only when program memory ends at or below
        // file address 0x4000.
        if (2 * words <= 0x4000) {
            // Words 0x2000-0x200F: ID locations, device ID, configuration and calibration words.
            m.push_back({"ID locations and configuration", {0x4000, 0x4000 + std::max(0x20u, 0xE + 2 * cw)}});
            if (eeprom) m.push_back({"data EEPROM", {0x4200, 0x4200 + 2 * eeprom}});
        }
        break;
    case kFamilyPic18:
        m.push_back({"program memory", {0, 2 * words}});
        m.push_back({"ID locations", {0x200000, 0x200008}});
        // The configuration area is at least 0x10 bytes; more configuration words widen it by 2
        // bytes each.
        m.push_back({"configuration", {0x300000, 0x300000 + std::max(0x10u, 2 * cw)}});
        if (eeprom) m.push_back({"data EEPROM", {0xF00000, 0xF00000 + eeprom}});
        break;
    case kFamilyDsPic:
        m.push_back({"program memory", {0, 4 * words}});
        m.push_back({"ID and executive area", {0x1000000, 0x1010000}});
        m.push_back({"configuration", {0x1F00000, 0x1F00000 + std::max(0x40u, 4 * cw)}});
        // Data EEPROM ends where the ID and executive area begins, 2 file bytes for each EEPROM
        // byte.
        if (eeprom) m.push_back({"data EEPROM", {0x1000000 - 2 * eeprom, 0x1000000}});
        break;
    // Other families get only program memory.
    default:
        m.push_back({"program memory", {0, 2 * words}});
        break;
    }
    return m;
}

std::vector<std::string> ImageProblems(const ProgramFileFacts& file, const ChipRecord& chip,
                                       int configWords) {
    const std::vector<ChipMemory> memories = ChipMemories(chip, configWords);
    // Program memory is addressed from 0 up to the first other memory (or the end of the space).
    uint32_t programSpaceEnd = 0xFFFFFFFFu;
    // The end of program space is the lowest start of any other memory. For a 14-bit chip with
    // 2048 words this is 0x4000.
    for (const ChipMemory& m : memories)
        if (m.range.first > 0 && m.range.first < programSpaceEnd) programSpaceEnd = m.range.first;
    // ChipMemories always puts program memory first.
    const uint32_t programEnd = memories.front().range.end;
    const uint32_t bytesPerWord = chip.Family() == kFamilyDsPic ? 4 : 2;

    std::vector<std::string> problems;
    uint32_t highestProgram = 0;
    std::vector<ImageRange> outside;
    for (const ImageRange& r : file.ranges) {
        // The parts of r that no memory holds.
        std::vector<ImageRange> rest{r};
        // Each memory cuts the pieces left so far, keeping the parts below and above it.
        for (const ChipMemory& m : memories) {
            std::vector<ImageRange> next;
            for (const ImageRange& p : rest) {
                if (p.end <= m.range.first || p.first >= m.range.end) {
                    next.push_back(p);
                    continue;
                }
                if (p.first < m.range.first) next.push_back({p.first, m.range.first});
                if (p.end > m.range.end) next.push_back({m.range.end, p.end});
            }
            rest = std::move(next);
        }
        for (const ImageRange& p : rest) {
            // Leftover pieces between the end of program memory and the end of program space count
            // as excess program words; any other piece lies outside.
            if (p.first >= programEnd && p.first < programSpaceEnd)
                highestProgram = std::max(highestProgram, std::min(p.end, programSpaceEnd));
            else
                outside.push_back(p);
        }
    }
    const std::string name = chip.Name();
    if (highestProgram > 0)
        problems.push_back(std::to_string((highestProgram + bytesPerWord - 1) / bytesPerWord) +
                           " program words in the file; " + name + " holds " +
                           std::to_string(programEnd / bytesPerWord));
    // Only the first three outside ranges are named; the rest are counted in one line.
    for (size_t i = 0; i < outside.size() && i < 3; ++i) {
        const ImageRange& r = outside[i];
        problems.push_back("data at " + Hex(r.first) + (r.end - r.first > 1 ? "-" + Hex(r.end - 1) : "") +
                           " lies outside the memories of " + name);
    }
    if (outside.size() > 3)
        problems.push_back("… and " + std::to_string(outside.size() - 3) +
                           (outside.size() == 4 ? " more range outside them" : " more ranges outside them"));
    return problems;
}

std::string ChipMismatch(const ProgramFileFacts& file, const std::string& fileName,
                         const std::string& detected) {
    // Returns "" when either name is empty.
    if (file.chip.empty() || detected.empty() || Upper(file.chip) == Upper(detected)) return "";
    return fileName + " was built for " + file.chip + "; the target is " + detected;
}

} // namespace qel

/*
 * Collects the differences found by verify into four lists, one per kind, and turns them into a
 * text report. The recording helpers compare an expected block with a read block and call
 * AddProblem on the one shared collection. ResultsText then formats the entries and joins
 * configuration bytes into words, each followed by the fuse names the chip database gives for it.
 * Each Record call overwrites the chip used for fuse names.
 */
#include "library/device/verification_results.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "library/device/virtual_chip.h"

namespace qel {

namespace {

// Hex digits of the address and of the two values in one report line, indexed by problem kind:
// EEPROM, program byte, program word, configuration byte.
struct LineFormat {
    int addressDigits;
    int valueDigits;
};
constexpr LineFormat kFormats[4] = {{4, 2}, {8, 2}, {4, 4}, {8, 2}};

// Fields are zero-padded hex in the order address, read, expected: a program word at 0x12 read as
// 0x3FFF but expected 0x2800 gives "0012\t3FFF\t2800\t".
std::string Line(const TRecordedProblem& p) {
    const LineFormat f = kFormats[p.kind];
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*X\t%.*X\t%.*X\t", f.addressDigits, p.address, f.valueDigits, p.read,
                  f.valueDigits, p.expected);
    return buf;
}

// Configuration words of packed targets are three bytes wide.
bool PackedChip(const ChipRecord& chip) {
    const std::string name = chip.Name();
    return chip.Family() == kFamilyDsPic || name.find("DSPIC") != std::string::npos ||
           name.find("HJ") != std::string::npos || name.find("FJ") != std::string::npos;
}

// The fuse names a configuration word selects, one per field.
std::string FuseLine(const ChipRecord& chip, int wordNumber, uint32_t word) {
    std::string names = ChipDatabase().FuseNamesMatching(chip, wordNumber, static_cast<uint16_t>(word));
    // All-blank text becomes empty. Otherwise the leading and trailing spaces are removed and the
    // remaining spaces become tab separators.
    const auto first = names.find_first_not_of(' ');
    const auto last = names.find_last_not_of(' ');
    names = first == std::string::npos ? std::string() : names.substr(first, last - first + 1);
    std::replace(names.begin(), names.end(), ' ', '\t');
    return names;
}

void Record(const TVirtualChip& target, const memdata& expected, const memdata& read, uint8_t region,
            bool programWords) {
    TVerificationResults& results = Results();
    results.SetResultsChip(target.Record());
    const Bytes& e = expected.data;
    const Bytes& r = read.data;
    const size_t n = std::min(e.size(), r.size());
    const uint32_t base = expected.address;
    // Bytes i and i+1 form the word at base + i/2. An odd final byte is compared alone, as the low
    // byte.
    if (region == kVerifyProgram && programWords) {
        for (size_t i = 0; i < n; i += 2) {
            const uint32_t we = e[i] | (i + 1 < n ? e[i + 1] << 8 : 0);
            const uint32_t wr = r[i] | (i + 1 < n ? r[i + 1] << 8 : 0);
            if (we != wr)
                results.AddProblem(base + static_cast<uint32_t>(i / 2), we, kProblemProgramWord, wr);
        }
        return;
    }
    const uint8_t kind = region == kVerifyEeprom    ? kProblemEepromByte
                         : region == kVerifyProgram ? kProblemProgramByte
                                                    : kProblemConfigByte;
    if (region > kVerifyConfig) return;
    // Configuration bytes are recorded whether or not they differ, so that the report can rebuild
    // whole configuration words. Other kinds are recorded only on a mismatch.
    for (size_t i = 0; i < n; ++i)
        if (kind == kProblemConfigByte || e[i] != r[i])
            results.AddProblem(base + static_cast<uint32_t>(i), e[i], kind, r[i]);
}

} // namespace

void TVerificationResults::AddProblem(uint32_t address, uint32_t expected, uint8_t kind, uint32_t read) {
    // A kind above 3 would index past the four lists.
    if (kind > kProblemConfigByte) return;
    lists_[kind].push_back({address, expected, read, kind});
}

void TVerificationResults::ClearResults() {
    for (auto& l : lists_) l.clear();
}

std::string TVerificationResults::ResultsText() const {
    if (std::all_of(lists_.begin(), lists_.end(), [](const auto& l) { return l.empty(); })) return {};
    std::vector<std::string> lines;
    for (const auto& p : lists_[kProblemProgramByte]) lines.push_back(Line(p));
    for (const auto& p : lists_[kProblemProgramWord]) lines.push_back(Line(p));
    // The empty lines keep the section breaks in place even when a section has no entries.
    lines.emplace_back();
    for (const auto& p : lists_[kProblemEepromByte]) lines.push_back(Line(p));
    lines.emplace_back();

    // Configuration words from consecutive entries, low byte first; an incomplete last word is left
    // out.
    const auto& config = lists_[kProblemConfigByte];
    const size_t width = PackedChip(chip_) ? 3 : 2;
    // n counts words from 1 for the fuse lookup. With width 2 and five entries, entries 0-1 and
    // 2-3 form words 1 and 2, and entry 4 is dropped.
    for (size_t at = 0, n = 1; at + width <= config.size(); at += width, ++n) {
        uint32_t read = 0, expected = 0;
        for (size_t b = 0; b < width; ++b) {
            lines.push_back(Line(config[at + b]));
            // Low byte first: entries reading 0xFF and then 0x3F combine into 0x3FFF.
            read |= (config[at + b].read & 0xFFu) << (8 * b);
            expected |= (config[at + b].expected & 0xFFu) << (8 * b);
        }
        lines.push_back(FuseLine(chip_, static_cast<int>(n), read));
        lines.push_back(FuseLine(chip_, static_cast<int>(n), expected));
    }

    std::string text;
    for (const auto& l : lines) text += l + "\r\n";
    return text;
}

TVerificationResults& Results() {
    // Built on the first call and shared by every caller after that.
    static TVerificationResults results;
    return results;
}

void RecordWordMismatches(const TVirtualChip& target, const memdata& expected, const memdata& read,
                          uint8_t region) {
    Record(target, expected, read, region, true);
}

void RecordByteMismatches(const TVirtualChip& target, const memdata& expected, const memdata& read,
                          uint8_t region) {
    Record(target, expected, read, region, false);
}

} // namespace qel

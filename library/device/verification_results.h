// Verification results: every difference a verify finds between the image and the target, kept
// until the caller fetches the report, and the report itself (tab-separated lines, CRLF).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/chip_record.h"
#include "library/link/memdata.h"

namespace qel {

class TVirtualChip;

// Kinds of recorded differences.
enum ProblemKind : uint8_t {
    kProblemEepromByte = 0,
    kProblemProgramByte = 1,
    kProblemProgramWord = 2,
    kProblemConfigByte = 3,
};

// Regions a verify compares (the region argument of the families' RecordMismatches).
enum VerifyRegion : uint8_t {
    kVerifyEeprom = 0,
    kVerifyProgram = 1,
    kVerifyConfig = 2,
};

struct TRecordedProblem {
    uint32_t address = 0;  // byte or word address (see the kinds)
    uint32_t expected = 0; // value in the image
    uint32_t read = 0;     // value read from the target
    uint8_t kind = 0;
    bool operator==(const TRecordedProblem&) const = default;
};

class TVerificationResults {
public:
    // Appends a problem to the list of its kind; a kind above 3 is ignored.
    void AddProblem(uint32_t address, uint32_t expected, uint8_t kind, uint32_t read);
    void ClearResults();
    // The chip whose fuse names the report uses (the target that recorded last).
    void SetResultsChip(const ChipRecord& chip) { chip_ = chip; }
    const ChipRecord& ResultsChip() const { return chip_; }

    // The report: empty when nothing was recorded. Program bytes, program words, an empty line, EEPROM
    // bytes, an empty line, then the configuration words (two bytes each, three on packed targets),
    // each followed by the fuse names that the read and the expected word select. Every field ends
    // with a tab, every line with CR LF.
    std::string ResultsText() const;

    bool HasEepromProblems() const { return !lists_[kProblemEepromByte].empty(); }
    bool HasProgramProblems() const {
        return !lists_[kProblemProgramByte].empty() || !lists_[kProblemProgramWord].empty();
    }
    const std::vector<TRecordedProblem>& Problems(uint8_t kind) const { return lists_.at(kind); }

private:
    std::array<std::vector<TRecordedProblem>, 4> lists_;
    ChipRecord chip_;
};

// The library's collection, created when first asked for.
TVerificationResults& Results();

// The recording side of the families' RecordMismatches: hands the target's chip record to the
// collection, then records the differences between the expected and the read block of a region
// (compared over the shorter of the two; callers refuse reads of another length first).
//  - word-addressed program memory (PIC16): EEPROM bytes (kind 0), program words of two
//    little-endian bytes at word addresses (kind 2), every configuration byte (kind 3);
//  - byte-addressed program memory (PIC18, dsPIC): the same, but program bytes (kind 1).
void RecordWordMismatches(const TVirtualChip& target, const memdata& expected, const memdata& read,
                          uint8_t region);
void RecordByteMismatches(const TVirtualChip& target, const memdata& expected, const memdata& read,
                          uint8_t region);

} // namespace qel

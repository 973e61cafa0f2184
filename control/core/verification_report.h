// The verification report of the library (program, EEPROM and configuration differences) read into the
// rows the verification results window lists.
#pragma once

#include <string>
#include <vector>

namespace tyx {

struct VerificationRow {
    std::string address, actual, expected;
};

// One row of the fuse list: a fuse name of the read word and the name at the same place of the
// expected word (either may be empty).
struct FuseRow {
    std::string actual, expected;
    bool Differs() const { return actual != expected; }
};

struct VerificationReport {
    // A list shows at most this many differences; the next place holds the marker row.
    static constexpr int kMaxRows = 199;

    std::vector<VerificationRow> program, data;
    bool programTruncated = false, dataTruncated = false;
    // The read and expected configuration bytes, each followed by a blank.
    std::string actualFuses, expectedFuses;
    std::vector<FuseRow> fuses;
    // Every read and every expected fuse name, concatenated.
    std::string readNames, expectedNames;
    // The fuse section ended inside a group of four lines (the missing lines counted as empty).
    bool fuseSectionIncomplete = false;

    bool ShowProgramPage() const { return !program.empty(); }
    bool ShowDataPage() const { return !data.empty(); }
    bool ShowFusePage() const { return !fuses.empty() && readNames != expectedNames; }
    bool AnyPageVisible() const { return ShowProgramPage() || ShowDataPage() || ShowFusePage(); }
    // The first of program (0), data (1) and fuses (2) whose list has rows; -1 when none has.
    int ActivePage() const;
};

inline constexpr const char* kMarkerCell = "****";
inline constexpr const char* kMoreErrorsText = "Additional verification errors not shown";

// Reads the tab-separated report: program lines, an empty line, EEPROM lines, an empty line, then groups
// of four lines per configuration word (read low byte, read high byte, read fuse names, expected fuse
// names).
VerificationReport ParseVerificationReport(const std::string& text);

// The tab-separated fields of a line, empty fields left out.
std::vector<std::string> SplitTabs(const std::string& line);

} // namespace tyx

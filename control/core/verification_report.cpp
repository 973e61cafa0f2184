/*
 * Turns the library's verification report text into the program, EEPROM and fuse rows of a
 * VerificationReport. Lines are split first, then taken in order: an empty line moves from the
 * program section to the data section and then to the fuse section, where lines are taken in
 * groups of four.
 */
#include "control/core/verification_report.h"

#include <sstream>

namespace tyx {

namespace {

// A trailing "\r" is dropped so that "\r\n" files read like "\n" files. A final newline adds no
// empty line.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// Address, read value and expected value of an entry line (missing fields stay empty).
VerificationRow EntryRow(const std::string& line) {
    VerificationRow row;
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, '\t')) fields.push_back(field);
    if (fields.size() > 0) row.address = fields[0];
    if (fields.size() > 1) row.actual = fields[1];
    if (fields.size() > 2) row.expected = fields[2];
    return row;
}

// True for the empty string as well.
bool Blank(const std::string& s) {
    return s.find_first_not_of(" \t") == std::string::npos;
}

} // namespace

std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> out;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, '\t'))
        if (!field.empty()) out.push_back(field);
    return out;
}

int VerificationReport::ActivePage() const {
    if (!program.empty()) return 0;
    if (!data.empty()) return 1;
    if (!fuses.empty()) return 2;
    return -1;
}

VerificationReport ParseVerificationReport(const std::string& text) {
    VerificationReport r;
    if (text.empty()) return r;
    const std::vector<std::string> lines = SplitLines(text);
    enum { Program, Data, Fuses } section = Program;
    int counters[2] = {0, 0};
    size_t i = 0;
    while (i < lines.size()) {
        const std::string& line = lines[i];
        if (line.empty()) {
            // In the fuse section an empty line at the start of a group is skipped, and the
            // section stays Fuses.
            section = section == Program ? Data : Fuses;
            ++i;
            continue;
        }
        if (section != Fuses) {
            int& counter = counters[section == Program ? 0 : 1];
            auto& rows = section == Program ? r.program : r.data;
            bool& truncated = section == Program ? r.programTruncated : r.dataTruncated;
            // Every line is counted, but only the first kMaxRows become rows; the rest only set
            // the truncated flag. So 250 program lines give 199 rows and programTruncated.
            ++counter;
            if (counter <= VerificationReport::kMaxRows)
                rows.push_back(EntryRow(line));
            else
                truncated = true;
            ++i;
            continue;
        }
        // One configuration word: four lines. A report cut short inside a group counts the missing
        // lines as empty instead of reading past the end.
        std::string group[4];
        for (int k = 0; k < 4; ++k) {
            if (i + size_t(k) < lines.size())
                group[k] = lines[i + size_t(k)];
            else
                r.fuseSectionIncomplete = true;
        }
        i += 4;
        // Only the first two lines of a group carry byte values.
        for (int k = 0; k < 2; ++k) {
            VerificationRow entry = EntryRow(group[k]);
            r.actualFuses += entry.actual + " ";
            r.expectedFuses += entry.expected + " ";
        }
        const size_t first = r.fuses.size();
        if (!Blank(group[2]))
            for (auto& name : SplitTabs(group[2])) {
                r.fuses.push_back({name, ""});
                r.readNames += name;
            }
        // Expected names fill the rows of this group from its first row and add rows when there
        // are more expected names than read names. For example, read "A\tB" and expected "A\tC\tD"
        // give (A,A), (B,C) and ("",D).
        if (!Blank(group[3])) {
            size_t row = first;
            for (auto& name : SplitTabs(group[3])) {
                if (row >= r.fuses.size()) r.fuses.push_back({"", ""});
                r.fuses[row++].expected = name;
                r.expectedNames += name;
            }
        }
    }
    return r;
}

} // namespace tyx

// What tyxcli shows while and after it works: the progress line, the verification report, the summary
// and the machine-readable result (--json).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tyxcli {

// Progress of the running operation, fed by the library's progress callback.
class ProgressView {
public:
    // phases: the names of the operation's phases in order ("write", "verify"); a caption whose first
    // word matches one (case ignored) selects it. Without a terminal, a line every 10 %.
    void Start(std::vector<std::string> phases, bool terminal, bool quiet);
    void Update(int position, const std::string& caption);
    void EndLine(); // ends a progress line drawn on the terminal
    // The phase last seen ("" before the first callback) and its last position.
    const std::string& Phase() const { return phase_; }
    int Position() const { return position_; }
    double Seconds() const;

private:
    std::vector<std::string> phases_;
    bool terminal_ = false, quiet_ = true, lineOpen_ = false;
    std::string phase_;
    int position_ = -1;
    int lastTenth_ = -1;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

ProgressView& Progress();

// One difference of a verification report.
struct Difference {
    std::string address, read, expected;
};

struct VerificationReport {
    std::vector<Difference> differences;
    std::vector<std::string> otherLines; // lines that are not address/read/expected rows (fuse names)
};
VerificationReport ParseReport(const std::string& text);
// The report as people read it: header, up to limit rows, "… and N more", the count.
std::string FormatReport(const VerificationReport& report, int limit);

// The result of one command as --json prints it.
class JsonResult {
public:
    void Set(const std::string& key, const std::string& value) { strings_[key] = value; }
    void Set(const std::string& key, double value) { numbers_[key] = value; }
    void SetDifferences(const VerificationReport& report, int limit) {
        report_ = report;
        limit_ = limit;
        hasReport_ = true;
    }
    std::string Text() const; // one line

private:
    std::map<std::string, std::string> strings_;
    std::map<std::string, double> numbers_;
    VerificationReport report_;
    int limit_ = 0;
    bool hasReport_ = false;
};

std::string JsonString(const std::string& s);

// The width of the terminal on standard error (80 when it cannot be asked).
int TerminalWidth();

} // namespace tyxcli

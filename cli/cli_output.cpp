/*
 * Turns what tyxcli reports into text: one shared progress view that redraws a bar on a terminal
 * or prints a line per ten percent elsewhere, a parser that splits a verification report into
 * tab-separated hex rows and other lines, a formatter that prints those rows up to a limit, and a
 * JSON writer. Start must come before Update so the phases and start time belong to the current
 * operation, and EndLine closes an open bar before other output. JsonResult::Text writes strings,
 * then numbers, then differences, each map in key order.
 */
#include "cli/cli_output.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>

namespace tyxcli {

namespace {

std::string Lower(std::string s) {
    // The cast through unsigned char keeps bytes above 0x7F from reaching tolower as negative
    // values.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool HexField(const std::string& s) {
    // An empty field is not hex, so a line with an empty tab field lands among the other lines.
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(uint8_t(c)); });
}

} // namespace

ProgressView& Progress() {
    // A single view for the whole process, created on first use.
    static ProgressView view;
    return view;
}

int TerminalWidth() {
    winsize ws{};
    // A failing ioctl, such as when standard error is not a terminal, or a width under 20 columns
    // falls back to 80.
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col >= 20) return ws.ws_col;
    return 80;
}

void ProgressView::Start(std::vector<std::string> phases, bool terminal, bool quiet) {
    // A bar left open by an earlier operation is ended first, so the new output starts on its own
    // line.
    EndLine();
    phases_ = std::move(phases);
    terminal_ = terminal;
    quiet_ = quiet;
    phase_.clear();
    position_ = -1;
    // A lastTenth of -1 makes the first update print in line mode, since every real tenth differs
    // from it.
    lastTenth_ = -1;
    start_ = std::chrono::steady_clock::now();
}

double ProgressView::Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void ProgressView::EndLine() {
    if (lineOpen_) {
        std::fputc('\n', stderr);
        std::fflush(stderr);
        lineOpen_ = false;
    }
}

void ProgressView::Update(int position, const std::string& caption) {
    position = std::clamp(position, 0, 100);
    // The phase is the caption's first word up to a space or colon, lowered: "Write: 0x100" gives
    // "write"; an empty word becomes "work".
    const std::string word = Lower(caption.substr(0, caption.find_first_of(" :")));
    std::string phase = word.empty() ? "work" : word;
    size_t number = 0;
    for (size_t i = 0; i < phases_.size(); ++i)
        if (phases_[i] == phase) number = i + 1;
    // A new phase forgets the previous tenth, so its first update prints even in the same tenth.
    if (phase != phase_) lastTenth_ = -1;
    phase_ = phase;
    position_ = position;
    // Quiet mode still records phase and position for Phase() and Position().
    if (quiet_) return;
    const std::string label =
        number ? std::to_string(number) + "/" + std::to_string(phases_.size()) + " " + phase : phase;
    char tail[32];
    std::snprintf(tail, sizeof tail, " %3d%% %6.1fs", position, Seconds());
    if (terminal_) {
        // "1/2 write [#####     ]  31%   12.3s", as wide as the terminal.
        const int width = TerminalWidth() - 1;
        // The bar gets what is left after the label, the tail and the three characters " [" and
        // "]". Example: width 79, label "1/2 write" (9) and a 13-character tail give 79 - 9 - 13 -
        // 3 = 54 cells, 16 of them filled at 31 %.
        const int bar = std::max(0, width - int(label.size()) - int(std::string(tail).size()) - 3);
        const int filled = bar * position / 100;
        std::string line = label + " [" + std::string(size_t(filled), '#') +
                           std::string(size_t(bar - filled), ' ') + "]" + tail;
        // A long label can still overflow a narrow terminal; cutting the line keeps it from
        // wrapping, which would break the redraw with \r.
        if (int(line.size()) > width) line.resize(size_t(std::max(0, width)));
        // The carriage return goes back to the line start, so each update overwrites the previous
        // bar.
        std::fprintf(stderr, "\r%s", line.c_str());
        std::fflush(stderr);
        lineOpen_ = true;
    } else {
        const int tenth = position / 10;
        // Only the first update in each tenth prints: positions 10 to 19 give one line, and 100 is
        // a tenth of its own.
        if (tenth == lastTenth_) return;
        lastTenth_ = tenth;
        std::fprintf(stderr, "%s%s\n", label.c_str(), tail);
    }
}

VerificationReport ParseReport(const std::string& text) {
    VerificationReport r;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Reports with CRLF line ends are read the same as LF ones.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        std::vector<std::string> f;
        std::istringstream fields(line);
        std::string part;
        while (std::getline(fields, part, '\t')) f.push_back(part);
        // A row needs exactly three fields, all hex; any other line, such as a fuse name, is kept
        // verbatim.
        if (f.size() == 3 && HexField(f[0]) && HexField(f[1]) && HexField(f[2]))
            r.differences.push_back({f[0], f[1], f[2]});
        else
            r.otherLines.push_back(line);
    }
    return r;
}

std::string FormatReport(const VerificationReport& report, int limit) {
    std::string out;
    char row[96];
    std::snprintf(row, sizeof row, "%-10s %-8s %s\n", "address", "read", "expected");
    out += row;
    // A negative limit counts as zero, leaving only the header and the count.
    const size_t shown = std::min(report.differences.size(), size_t(std::max(0, limit)));
    for (size_t i = 0; i < shown; ++i) {
        const Difference& d = report.differences[i];
        std::snprintf(row, sizeof row, "%-10s %-8s %s\n", d.address.c_str(), d.read.c_str(),
                      d.expected.c_str());
        out += row;
    }
    if (report.differences.size() > shown)
        out += "… and " + std::to_string(report.differences.size() - shown) + " more\n";
    for (const std::string& l : report.otherLines) out += l + "\n";
    // The count is of all differences, not just the rows shown.
    out += std::to_string(report.differences.size()) +
           (report.differences.size() == 1 ? " difference\n" : " differences\n");
    return out;
}

std::string JsonString(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

std::string JsonResult::Text() const {
    std::string out = "{";
    bool first = true;
    auto key = [&](const std::string& k) {
        if (!first) out += ",";
        first = false;
        out += JsonString(k) + ":";
    };
    for (const auto& [k, v] : strings_) {
        key(k);
        out += JsonString(v);
    }
    for (const auto& [k, v] : numbers_) {
        key(k);
        char n[32];
        // Whole values print without a fraction: 12.0 gives "12", 0.5 gives "0.500".
        if (v == double(int64_t(v)))
            std::snprintf(n, sizeof n, "%lld", static_cast<long long>(v));
        else
            std::snprintf(n, sizeof n, "%.3f", v);
        out += n;
    }
    if (hasReport_) {
        key("differences");
        out += "[";
        // The same limit as FormatReport applies; difference_count still gives the full number.
        const size_t shown = std::min(report_.differences.size(), size_t(std::max(0, limit_)));
        for (size_t i = 0; i < shown; ++i) {
            const Difference& d = report_.differences[i];
            out += (i ? ",{" : "{") + JsonString("address") + ":" + JsonString(d.address) + "," +
                   JsonString("read") + ":" + JsonString(d.read) + "," + JsonString("expected") + ":" +
                   JsonString(d.expected) + "}";
        }
        out += "]";
        key("difference_count");
        out += std::to_string(report_.differences.size());
    }
    return out + "}";
}

} // namespace tyxcli

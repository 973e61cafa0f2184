/*
 * Reads device IDs out of the library's name=value text, picks the expected ID from three first
 * reads and formats the count reports. It also runs the two loops the signal threads drive. Both
 * loops call the service library on the worker thread, send each report and error through the
 * sink, and check the shared stop request between calls. Counting has an expected ID only when all
 * three first reads succeed.
 */
#include "control/core/signal_logic.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace tyx {

long long ParseHexNumberText(const std::string& text) {
    const auto x = text.find_first_of("xX");
    // The first "x" anywhere ends the prefix: " 0x1A " becomes "1A" after the trim and parses to
    // 26.
    std::string s = x == std::string::npos ? text : text.substr(x + 1);
    const auto b = s.find_first_not_of(" \t\r\n"), e = s.find_last_not_of(" \t\r\n");
    s = b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
    if (s.empty()) return 0;
    // Fifteen digits use at most 60 bits, so the sum below cannot overflow a long long.
    if (s.size() > 15) return -1;
    long long v = 0;
    for (char c : s) {
        const char u = char(std::toupper(static_cast<unsigned char>(c)));
        const char* digits = "0123456789ABCDEF";
        const char* p = std::char_traits<char>::find(digits, 16, u);
        if (!p) return -1;
        v = v * 16 + (p - digits);
    }
    return v;
}

std::string NameValue(const std::string& lines, const std::string& name) {
    std::size_t pos = 0;
    while (pos < lines.size()) {
        std::size_t end = lines.find_first_of("\r\n", pos);
        if (end == std::string::npos) end = lines.size();
        const std::string line = lines.substr(pos, end - pos);
        const auto eq = line.find('=');
        // The name must equal all the text before the first "=", with no trimming, and the first
        // matching line wins. The empty piece between "\r" and "\n" has no "=" and is passed over.
        if (eq != std::string::npos && line.substr(0, eq) == name) return line.substr(eq + 1);
        pos = end + 1;
    }
    return {};
}

bool DeviceIdOf(const std::string& text, std::uint32_t& id) {
    for (const char* name : {"PIC16", "PIC18", "DSPIC"}) {
        if (text.find(name) == std::string::npos) continue;
        // The name only has to occur somewhere. With no "PIC16=" line the value is "" and the ID
        // 0, and a bad digit's -1 becomes 0xFFFFFFFF; ExpectedDeviceId counts both as invalid.
        id = std::uint32_t(ParseHexNumberText(NameValue(text, name)));
        return true;
    }
    return false;
}

std::uint32_t ExpectedDeviceId(const std::array<std::uint32_t, 3>& ids, std::array<int, 3>* scores) {
    std::array<int, 3> valid{}, score{};
    for (int k = 0; k < 3; ++k) {
        const auto id = ids[size_t(k)];
        valid[size_t(k)] = id != 0 && id != 0x3FFF && id != 0xFFFF && id != 0xFFFFFFFFu;
    }
    for (int k = 0; k < 3; ++k) {
        // Example: reads 5, 6, 6 score 2, 3, 2, so 6 is expected; reads 0x1234, 0, 0x1234 score 3,
        // 0, 2, so 0x1234 wins. An invalid read can only equal invalid reads, so it stays at 0.
        score[size_t(k)] = 2 * valid[size_t(k)];
        for (int j = k + 1; j < 3; ++j)
            if (ids[size_t(j)] == ids[size_t(k)]) score[size_t(k)] += valid[size_t(j)];
    }
    if (scores) *scores = score;
    int best = 0;
    for (int k = 1; k < 3; ++k)
        if (score[size_t(k)] > score[size_t(best)]) best = k;
    return score[size_t(best)] > 0 ? ids[size_t(best)] : 0;
}

namespace {
std::string Hex8(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08X", v);
    return buf;
}
} // namespace

std::string IdCounts::RunningLine() const {
    if (!expected) return "Correct result counting is disabled due to an incorrect device ID";
    return "Device ID: " + Hex8(expected) + " Correct count: " + std::to_string(correct) +
           " Incorrect count: " + std::to_string(incorrect);
}

std::string IdCounts::FinalReport() const {
    if (!expected) return "A valid device ID could not be found";
    const long total = correct + incorrect;
    // With no reads counted the percentage is 0.00; 3 correct of 4 gives 75.00.
    const double percent = total ? 100.0 * double(correct) / double(total) : 0.0;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", percent); // at most 100.00: no thousands separator is due
    return RunningLine() + " Percentage correct: " + buf;
}

void TStopRequest::Request() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex so a waiter between testing the flag and blocking cannot miss the
        // wake-up.
        requested_ = true;
    }
    cv_.notify_all();
}

bool TStopRequest::WaitFor(int ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate also covers spurious wake-ups; a stop asked before the call returns true
    // without waiting.
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return requested_.load(); });
}

namespace {
std::string Join(const std::vector<std::string>& lines) {
    std::string s;
    for (std::size_t i = 0; i < lines.size(); ++i) s += (i ? "\n" : "") + lines[i];
    return s;
}
} // namespace

void RunSquareWave(IServiceLibrary& lib, TStopRequest& stop, const SignalSink& sink) {
    const std::string report = Join({kSquareWaveLine1, kClickToStop});
    sink.report(report);
    std::string error;
    while (!stop.Requested()) {
        if (!lib.SetProgrammingVoltage(true, error)) break;
        // A failed call leaves its text in error and ends the loop. Otherwise error stays empty,
        // and that chooses the ending below.
        stop.WaitFor(1000);
        if (!lib.SetProgrammingVoltage(false, error)) break;
        sink.report(report);
    }
    if (!error.empty()) {
        sink.error(error);
        sink.report(error);
        return;
    }
    sink.report("Operation complete");
}

void RunDeviceIdReads(IServiceLibrary& lib, int familyNumber, TStopRequest& stop, const SignalSink& sink) {
    std::vector<std::string> lines{kSignalLine1, kClickToStop, ""};
    sink.report(Join(lines));
    const std::uint8_t family = FamilyByte(familyNumber);
    IdCounts counts;
    bool found = true;
    std::array<std::uint32_t, 3> ids{};
    std::string text, error;
    for (int k = 0; k < 3; ++k) {
        if (stop.Requested()) {
            found = false;
            break;
        }
        if (!lib.GetDeviceId(family, text, error)) {
            sink.error(error);
            lines = {error};
            sink.report(error);
            found = false;
            break;
        }
        std::uint32_t id = 0;
        // A read whose text names no family stores 0, which scores as invalid.
        ids[size_t(k)] = DeviceIdOf(text, id) ? id : 0;
    }
    // A stop or failure before all three reads leaves expected at 0 and asks a stop, so the
    // counting loop never runs and the final report says no valid ID was found.
    if (found)
        counts.expected = ExpectedDeviceId(ids);
    else
        stop.Request();
    while (!stop.Requested()) {
        lines.resize(3);
        // The running line is reported before each read and again after it. A failed read replaces
        // the lines with its error text and asks a stop, so that report is the last before the
        // final one.
        lines[2] = counts.RunningLine();
        sink.report(Join(lines));
        if (lib.GetDeviceId(family, text, error)) {
            std::uint32_t id = 0;
            if (DeviceIdOf(text, id)) counts.Count(id);
        } else {
            sink.error(error);
            lines = {error};
            stop.Request();
        }
        sink.report(Join(lines));
    }
    sink.report(counts.FinalReport());
}

} // namespace tyx

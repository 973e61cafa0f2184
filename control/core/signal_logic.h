// The target interface frames' logic without a window: reading device IDs out of the library's
// name=value text, the expected-ID scoring of three reads, the report texts, and the two loops the
// signal threads run (the MCLR square wave and the continuous device-ID reads).
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "control/core/service_library.h"

namespace tyx {

// A hexadecimal number as the firmware descriptions write it: the text after the first "x" (all of it
// without one), trimmed and upper-cased; -1 when a character is not a hexadecimal digit, 0 when empty.
long long ParseHexNumberText(const std::string& text);

// The value of name in name=value lines ("" when the name is missing).
std::string NameValue(const std::string& lines, const std::string& name);

// The ID of the first of "PIC16", "PIC18", "DSPIC" found in a device-ID text; false when none occurs.
bool DeviceIdOf(const std::string& text, std::uint32_t& id);

// The expected device ID of three first reads: each valid read (not 0, 0x3FFF, 0xFFFF, 0xFFFFFFFF)
// scores 2 plus one for each later valid read of the same ID; the first best score above 0 wins.
// Returns 0 when no read was valid.
std::uint32_t ExpectedDeviceId(const std::array<std::uint32_t, 3>& ids, std::array<int, 3>* scores = nullptr);

// Counting of the continuous reads against the expected ID.
struct IdCounts {
    std::uint32_t expected = 0; // 0: no valid ID was found, counting is disabled
    long correct = 0, incorrect = 0;
    void Count(std::uint32_t id) { ++(id == expected ? correct : incorrect); }
    // The third report line while the reads run.
    std::string RunningLine() const;
    // The one line reported when the reads end.
    std::string FinalReport() const;
};

// Family byte of a thread family number n: 2 to the power n.
inline std::uint8_t FamilyByte(int familyNumber) {
    return std::uint8_t(1u << familyNumber);
}

// A stop request a worker checks between library calls and waits on.
class TStopRequest {
public:
    void Request();
    bool Requested() const { return requested_.load(); }
    // Waits up to ms milliseconds; returns early (true) when a stop is asked.
    bool WaitFor(int ms);

private:
    std::atomic<bool> requested_{false};
    std::mutex mutex_;
    std::condition_variable cv_;
};

// Where a signal loop sends its reports and errors. Both are called on the worker thread and must hand
// the work over to the user-interface thread without waiting for it.
struct SignalSink {
    std::function<void(const std::string& report)> report; // the whole report, lines joined by "\n"
    std::function<void(const std::string& text)> error;    // the error dialog with the library's text
};

inline constexpr const char* kSquareWaveLine1 = "Now generating a 13v square wave on MCLR.";
inline constexpr const char* kClickToStop = "Click on the same button again to stop";
inline constexpr const char* kSignalLine1 = "Now generating a signal on B6 and B7.";

// Vpp on for one second, off, and again until a stop is asked; "Operation complete" at a stop, the
// library's text (and no "Operation complete") at a failure. Vpp is always switched off again once
// it was switched on, also when the stop comes during the second it is on.
void RunSquareWave(IServiceLibrary& lib, TStopRequest& stop, const SignalSink& sink);

// Three reads find the expected ID, then reads are counted until a stop is asked (or a read fails).
void RunDeviceIdReads(IServiceLibrary& lib, int familyNumber, TStopRequest& stop, const SignalSink& sink);

} // namespace tyx

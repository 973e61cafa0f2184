// The frame every export runs: the busy flag, the connection and unit-state checks, and the rule
// that every failure comes back as false plus an error text. No exception leaves an export.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

#include "library/interface/common_functions.h"
#include "library/interface/library_state.h"
#include "library/link/communication_log.h"

namespace qel {

inline constexpr const char* kBusyMessage =
    "Cannot perform command, the TYX is still executing the last command: ";
inline constexpr const char* kNoConnectionMessage = "No communication has been established";
inline constexpr const char* kWrongStateMessage = "Current TYX type does not support this operation";

// The busy flag, held for the lifetime of the guard. Taking it is an atomic exchange; the guard
// releases only a flag it took itself, on every path out.
class BusyGuard {
public:
    // name: a static text (it is published for refused exports on other threads).
    explicit BusyGuard(const char* name) noexcept;
    ~BusyGuard() { Release(); }
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;

    bool Taken() const { return taken_; }
    void Release();
    // The busy message naming the export that holds the flag (cut to 255 characters).
    static std::string Message();

private:
    bool taken_ = false;
};

// Bits of accepted UnitState values.
constexpr uint32_t StateBit(uint8_t s) { return 1u << s; }
inline constexpr uint32_t kStatesTyxKeldo = StateBit(kUnitTyx) | StateBit(kUnitKeldo);
inline constexpr uint32_t kStatesAny = 0x3F;

struct FrameRule {
    const char* busyName;  // nullptr: the export does not touch the busy flag
    bool needConnection;   // "No communication has been established" when there is none
    uint32_t states;       // accepted UnitState values (bits)
};

// The standard frame: busy flag under the export's name, connection check, UnitState 1 or 4.
inline FrameRule StandardFrame(const char* name) { return {name, true, kStatesTyxKeldo}; }

// Writes out the buffered communication log when the export ends.
struct LogFlushGuard {
    LogFlushGuard() = default;
    LogFlushGuard(const LogFlushGuard&) = delete;
    LogFlushGuard& operator=(const LogFlushGuard&) = delete;
    ~LogFlushGuard() { FlushLog(); }
};

// Writes the refusal of an export that found the busy flag taken. Touches nothing but the caller's
// buffer (and reads the published name of the running export): the refused call may come from another
// thread while an export runs.
inline uint8_t RefuseBusy(uint8_t* error, int32_t capacity) noexcept {
    try {
        ToTextBuf(error, capacity, BusyGuard::Message());
    } catch (...) {
    }
    return 0;
}

// Runs work() inside the frame. work returns the export's boolean result and may throw; every
// exception becomes false with its message (cut to the capacity) in the error text. A refusal for the
// busy flag touches no shared state; otherwise the communication log is written out at the end, while
// the busy flag is still held.
template <class Work>
uint8_t RunFrame(const FrameRule& rule, uint8_t* error, int32_t capacity, Work&& work) {
    BusyGuard guard(rule.busyName);
    if (rule.busyName && !guard.Taken()) return RefuseBusy(error, capacity);
    try {
        LogFlushGuard flushAtEnd;
        if (rule.needConnection && !Lib().Connection) {
            ToTextBuf(error, capacity, kNoConnectionMessage);
            return 0;
        }
        if (!(rule.states & StateBit(Lib().UnitState))) {
            ToTextBuf(error, capacity, kWrongStateMessage);
            return 0;
        }
        return std::forward<Work>(work)() ? 1 : 0;
    } catch (const std::exception& e) {
        ToTextBuf(error, capacity, e.what());
    } catch (...) {
        ToTextBuf(error, capacity, "Unexpected internal error");
    }
    return 0;
}

} // namespace qel

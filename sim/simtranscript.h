// What went over the simulated unit's line: frames, control bytes and events as the unit saw them,
// and every raw byte. Tests assert on it ("reset, 0x10, 0x11 at 19200, then traffic at 250000").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/bytes.h"

namespace qelsim {

enum class Dir : uint8_t {
    HostToUnit,
    UnitToHost,
    Event, // something the unit did or saw that is no traffic (reset, speed change)
};

enum class Kind : uint8_t {
    Frame,      // a complete frame (code, payload); `damaged` when its checksum is wrong
    Ack,        // 0x06
    Nak,        // 0x05
    Done,       // the unit's one-byte reply 0x07
    UserStream, // 0x08 message: payload holds the bytes after 0x08
    Stop,       // the host's lone 0x02
    Stray,      // bytes that are no part of the protocol (received outside a frame, or sent as a fault)
    Lost,       // bytes the receiver could not read: sent at another line speed (payload = the bytes)
    Reset,      // the unit went into reset (DTR low, hang-up, power dip)
    Boot,       // the unit left reset and started (greets next)
    Speed,      // the unit changed its line speed (baud = the new speed)
    Note,       // free text (text)
};

struct Entry {
    Dir dir = Dir::Event;
    Kind kind = Kind::Note;
    uint8_t code = 0;     // frame code (Frame), else 0
    qel::Bytes payload;   // frame payload, user-stream bytes, stray or lost bytes
    int32_t baud = 0;     // the line speed the bytes went at (the sender's), or the new speed
    uint64_t timeUs = 0;  // when the entry happened (unit time, microseconds)
    bool damaged = false; // a frame with a wrong checksum
    std::string text;     // notes

    uint64_t TimeMs() const { return timeUs / 1000; }
    // One line: "  12.345 ms H>U frame 11 [07] @19200".
    std::string Describe() const;
};

struct RawByte {
    Dir dir;
    uint8_t value;
    int32_t baud;    // the sender's line speed
    uint64_t timeUs; // arrival (host to unit) or delivery (unit to host)
    bool lost;       // the receiver was at another speed
};

class Transcript {
public:
    std::vector<Entry> entries;
    std::vector<RawByte> raw;

    // Entries of one kind and direction.
    std::vector<Entry> Select(Kind kind, Dir dir) const;
    // The frames the host sent, good ones only, in order.
    std::vector<Entry> HostFrames() const { return Good(Select(Kind::Frame, Dir::HostToUnit)); }
    std::vector<Entry> UnitFrames() const { return Good(Select(Kind::Frame, Dir::UnitToHost)); }
    // Codes of the good frames the host sent.
    std::vector<uint8_t> HostCodes() const;
    // Raw bytes in one direction (lost ones included when withLost).
    qel::Bytes RawBytes(Dir dir, bool withLost = false) const;
    // A short sequence view for assertions, e.g. "reset boot U:90 H:10 U:90 H:11 U:91 speed H:1A".
    // Host frames "H:cc", unit frames "U:cc" (damaged ones "U:cc!"), the one-byte reply "U:07",
    // stray and lost bytes "stray"/"lost", events by name ("reset", "boot", "speed", "stop").
    // With speeds, frames and the speed event carry "@baud". With control, acks and naks appear as
    // "h+" "h-" (from the host) and "u+" "u-" (from the unit), user-stream messages as "H:s"/"U:s".
    std::string Summary(bool speeds = false, bool control = false) const;
    // Every entry, one per line.
    std::string Dump() const;
    void Clear() {
        entries.clear();
        raw.clear();
    }

private:
    static std::vector<Entry> Good(std::vector<Entry> v);
};

} // namespace qelsim

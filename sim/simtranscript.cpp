/*
 * Renders and filters what the simulated line recorded. Entry::Describe turns one entry into a
 * timed text line, using the direction and kind labels from the two name tables. The Transcript
 * methods pick entries by kind and direction, drop frames with bad checksums, pull out the raw
 * byte stream, and build either a compact token sequence for test assertions or a full
 * one-line-per-entry dump.
 */
#include "sim/simtranscript.h"

#include <cstdio>

namespace qelsim {

namespace {

// "?" is returned only for a value outside the enumeration.
const char* KindName(Kind k) {
    switch (k) {
    case Kind::Frame:
        return "frame";
    case Kind::Ack:
        return "ack";
    case Kind::Nak:
        return "nak";
    case Kind::Done:
        return "done";
    case Kind::UserStream:
        return "stream";
    case Kind::Stop:
        return "stop";
    case Kind::Stray:
        return "stray";
    case Kind::Lost:
        return "lost";
    case Kind::Reset:
        return "reset";
    case Kind::Boot:
        return "boot";
    case Kind::Speed:
        return "speed";
    case Kind::Note:
        return "note";
    }
    return "?";
}

const char* DirName(Dir d) {
    switch (d) {
    case Dir::HostToUnit:
        return "H>U";
    case Dir::UnitToHost:
        return "U>H";
    case Dir::Event:
        return "---";
    }
    return "?";
}

} // namespace

std::string Entry::Describe() const {
    char head[64];
    // Microseconds are shown as milliseconds with three decimals (12345 µs becomes "    12.345"),
    // and the kind is padded to six characters so that the columns line up.
    std::snprintf(head, sizeof head, "%10.3f ms %s %-6s", double(timeUs) / 1000.0, DirName(dir),
                  KindName(kind));
    std::string s = head;
    // Only frames carry a code; other kinds show just their payload or text.
    if (kind == Kind::Frame) s += " " + qel::Hex2(code);
    if (!payload.empty()) s += " [" + qel::HexBytes(payload, false) + "]";
    if (damaged) s += " BAD CHECKSUM";
    if (!text.empty()) s += " " + text;
    if (baud) s += " @" + std::to_string(baud);
    return s;
}

// Copies the matching entries, keeping their order.
std::vector<Entry> Transcript::Select(Kind kind, Dir dir) const {
    std::vector<Entry> r;
    for (auto& e : entries)
        if (e.kind == kind && e.dir == dir) r.push_back(e);
    return r;
}

// Removes frames whose checksum was wrong; takes its vector by value and returns it filtered.
std::vector<Entry> Transcript::Good(std::vector<Entry> v) {
    std::erase_if(v, [](const Entry& e) { return e.damaged; });
    return v;
}

std::vector<uint8_t> Transcript::HostCodes() const {
    std::vector<uint8_t> r;
    for (auto& e : HostFrames()) r.push_back(e.code);
    return r;
}

// Bytes the receiver could not read are left out unless withLost is set.
qel::Bytes Transcript::RawBytes(Dir dir, bool withLost) const {
    qel::Bytes r;
    for (auto& b : raw)
        if (b.dir == dir && (withLost || !b.lost)) r.push_back(b.value);
    return r;
}

// Done, stop, stray, lost, reset, boot and speed entries always appear. Acks, naks and user-stream
// messages appear only with `control`, and notes never appear.
std::string Transcript::Summary(bool speeds, bool control) const {
    std::string s;
    auto add = [&](const std::string& w) {
        if (!s.empty()) s += ' ';
        s += w;
    };
    for (auto& e : entries) {
        const bool host = e.dir == Dir::HostToUnit;
        // For a speed entry, `baud` is the new speed; for frames and Done it is the speed the
        // sender used.
        const std::string at = speeds ? "@" + std::to_string(e.baud) : "";
        switch (e.kind) {
        case Kind::Frame:
            add(std::string(host ? "H:" : "U:") + qel::Hex2(e.code) + (e.damaged ? "!" : "") + at);
            break;
        case Kind::Done:
            add("U:07" + at);
            break;
        case Kind::Ack:
            if (control) add(host ? "h+" : "u+");
            break;
        case Kind::Nak:
            if (control) add(host ? "h-" : "u-");
            break;
        case Kind::UserStream:
            if (control) add(host ? "H:s" : "U:s");
            break;
        case Kind::Stop:
            add("stop");
            break;
        case Kind::Stray:
            add("stray");
            break;
        case Kind::Lost:
            add("lost");
            break;
        case Kind::Reset:
            add("reset");
            break;
        case Kind::Boot:
            add("boot");
            break;
        case Kind::Speed:
            add("speed" + at);
            break;
        case Kind::Note:
            break;
        }
    }
    return s;
}

std::string Transcript::Dump() const {
    std::string s;
    for (auto& e : entries) s += e.Describe() + "\n";
    return s;
}

} // namespace qelsim

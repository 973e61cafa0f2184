// Helpers of the unit command set: little-endian payload pieces and the prefix rule (a command puts
// its fixed text in front of the message of any library exception that leaves it).
#pragma once

#include <cstdint>
#include <string>
#include <initializer_list>
#include <utility>

#include "common/bytes.h"
#include "library/link/library_errors.h"

namespace qel {

// A0 A1 A2 (24-bit address, least significant first).
Bytes Addr24(uint32_t a);
// A0 A1 (16-bit address or value, least significant first).
Bytes Addr16(uint32_t a);
// Concatenation of byte strings.
Bytes Concat(std::initializer_list<Bytes> parts);
// 16-bit value from two payload bytes (first low); missing bytes count as 0.
uint16_t Le16(const Bytes& b, size_t at = 0);

class TQelLink;

// One exchange: builds the request (code, payload), runs Transact expecting the given code with the
// time-out and returns the parsed answer's payload.
Bytes Exchange(TQelLink& link, uint8_t code, const Bytes& payload, uint8_t expected, uint32_t timeoutMs);

// The text of an answer too short for what it must carry.
inline constexpr const char* kInvalidPacketLength = "Invalid packet length returned from the TYX";
// Raises ETYXException kInvalidPacketLength when the payload has fewer than n bytes.
void RequireLength(const Bytes& payload, size_t n);

// Runs f; an ETYXException that leaves it gets prefix in front of its message and is raised again
// with its class unchanged. Other exceptions pass untouched.
template <class F> decltype(auto) WithPrefix(const char* prefix, F&& f) {
    try {
        return std::forward<F>(f)();
    } catch (ETYXException& e) {
        e.PrependMessage(prefix);
        throw;
    }
}

} // namespace qel

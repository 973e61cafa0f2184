// Byte strings and small helpers used across the library, the simulator and the control program.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

using Bytes = std::vector<uint8_t>;

// "04 01 10 11" style: each byte as two upper-case hex digits followed by a blank.
std::string HexBytes(const uint8_t* data, size_t n, bool trailingBlank = true);
inline std::string HexBytes(const Bytes& b, bool trailingBlank = true) {
    return HexBytes(b.data(), b.size(), trailingBlank);
}

// Two upper-case hexadecimal digits of a byte ("%.2X").
std::string Hex2(unsigned v);

inline Bytes ToBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
inline std::string ToString(const Bytes& b) { return std::string(b.begin(), b.end()); }

} // namespace qel

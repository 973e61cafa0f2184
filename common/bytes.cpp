/*
 * Formats bytes as upper-case hexadecimal text: either a blank-separated buffer or a single byte.
 */
#include "common/bytes.h"

namespace qel {

static const char kHexDigits[] = "0123456789ABCDEF";

std::string HexBytes(const uint8_t* data, size_t n, bool trailingBlank) {
    std::string out;
    out.reserve(n * 3);
    for (size_t i = 0; i < n; ++i) {
        out += kHexDigits[data[i] >> 4];
        out += kHexDigits[data[i] & 15];
        // Without trailingBlank the last byte gets no blank, so {0x04,0x10} gives "04 10".
        if (trailingBlank || i + 1 < n) out += ' ';
    }
    return out;
}

std::string Hex2(unsigned v) {
    std::string s;
    s += kHexDigits[(v >> 4) & 15];
    s += kHexDigits[v & 15];
    return s;
}

} // namespace qel

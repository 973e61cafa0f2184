// Conversions at the export boundary: length-prefixed texts in, cut length-prefixed texts out.
#pragma once

#include <cstdint>
#include <string>

namespace qel {

// Reads a length-prefixed text (length byte, then the characters); nullptr gives "".
std::string FromText(const uint8_t* text);

// Writes s as a length-prefixed text into a caller buffer of the given capacity (characters), cut to
// the capacity and to 255. Does nothing for a null buffer; a negative capacity counts as 0.
void ToTextBuf(uint8_t* buffer, int32_t capacity, const std::string& s);

// A static length-prefixed text (for text results); s is cut to 255 characters.
struct StaticText {
    explicit StaticText(const std::string& s) { ToTextBuf(bytes, 255, s); }
    uint8_t bytes[256] = {};
};

// printf-style formatting into a std::string.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

} // namespace qel

/*
 * Converts between std::string and length-prefixed byte texts (one length byte, so at most 255
 * characters). Also does printf-style formatting: one pass measures the text, a second writes it.
 */
#include "library/interface/common_functions.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace qel {

std::string FromText(const uint8_t* text) {
    if (!text) return {};
    return std::string(reinterpret_cast<const char*>(text + 1), text[0]);
}

void ToTextBuf(uint8_t* buffer, int32_t capacity, const std::string& s) {
    if (!buffer) return;
    // The length is the smallest of the text size, the capacity and 255. "hello" with capacity 3
    // stores 3 then "hel"; capacity -5 stores length 0.
    size_t n = std::min<size_t>({s.size(), size_t(std::max<int32_t>(capacity, 0)), 255});
    buffer[0] = uint8_t(n);
    if (n) std::memcpy(buffer + 1, s.data(), n);
}

std::string Format(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list ap2;
    // The copy is needed because the measuring vsnprintf uses up ap, and the writing call needs an
    // unused list.
    va_copy(ap2, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string out(n > 0 ? size_t(n) : 0, '\0');
    // The size passed is one more than the string size, to fit the terminating null that vsnprintf
    // writes at the end of std::string's buffer.
    if (n > 0) std::vsnprintf(out.data(), out.size() + 1, fmt, ap2);
    va_end(ap2);
    return out;
}

} // namespace qel

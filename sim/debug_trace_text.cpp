/*
 * Parses a text trace of simulator events into a Trace, replacing the caller's trace only when
 * every token parses. Tokens are separated by blanks or commas; each is a bare number or
 * kind:argument, and the first bad token stops the parse with that token quoted in error.
 */
#include "sim/debug_trace_text.h"

#include <cstdlib>
#include <sstream>

namespace qelsim {

namespace {

// Accepts a whole decimal, hex (0x) or octal (leading 0) number no larger than max; trailing
// characters or an empty text fail.
bool Value(const std::string& text, uint32_t max, uint32_t& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    const unsigned long v = std::strtoul(text.c_str(), &end, 0);
    if (*end || v > max) return false;
    out = uint32_t(v);
    return true;
}

} // namespace

bool ParseTraceText(const std::string& text, Trace& trace, std::string& error) {
    std::string spaced = text;
    for (char& c : spaced)
        if (c == ',') c = ' ';
    std::istringstream words(spaced);
    Trace out;
    for (std::string token; words >> token;) {
        const size_t colon = token.find(':');
        const std::string kind = token.substr(0, colon);
        const std::string arg = colon == std::string::npos ? "" : token.substr(colon + 1);
        uint32_t v = 0, w = 0;
        bool ok = true;
        // A bare number is a pc event, so "0x1F0" equals "pc:0x1F0".
        if (colon == std::string::npos && Value(token, 0xFFFFFF, v)) {
            out.push_back(Pc(v));
        } else if (kind == "pc") {
            ok = Value(arg, 0xFFFFFF, v);
            if (ok) out.push_back(Pc(v));
        } else if (kind == "print") {
            // A one-character argument is taken as that character, so print:7 prints '7' (0x37),
            // while print:65 prints byte 65.
            ok = arg.size() == 1 ? (v = uint8_t(arg[0]), true) : Value(arg, 0xFF, v);
            if (ok) out.push_back(Print(uint8_t(v)));
        } else if (kind == "input") {
            ok = arg.empty() || Value(arg, 0xFFFF, v);
            if (ok) out.push_back(Input(v));
        } else if (kind == "push") {
            ok = Value(arg, 0xFF, v);
            if (ok) out.push_back(Push(uint8_t(v)));
        } else if (kind == "pop" && arg.empty()) {
            out.push_back(Pop());
        } else if (kind == "ram") {
            const size_t eq = arg.find('=');
            ok = eq != std::string::npos && Value(arg.substr(0, eq), 0xFFFF, v) &&
                 Value(arg.substr(eq + 1), 0xFF, w);
            if (ok) out.push_back(SetRam(v, uint8_t(w)));
        } else {
            ok = false;
        }
        if (!ok) {
            error = "bad trace event: " + token;
            return false;
        }
    }
    trace = std::move(out);
    return true;
}

} // namespace qelsim

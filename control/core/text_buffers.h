// Length-prefixed texts as the library's exports take and return them.
#pragma once

#include <cstdint>
#include <string>

namespace tyx {

inline std::string FromText(const std::uint8_t* text) {
    return text ? std::string(reinterpret_cast<const char*>(text + 1), text[0]) : std::string();
}

// A caller's buffer of 255 characters.
class TextBuffer {
public:
    std::uint8_t* data() { return bytes_; }
    std::string str() const { return FromText(bytes_); }

private:
    std::uint8_t bytes_[256] = {};
};

// A text argument. A text longer than 255 characters is refused, never cut.
class TextArg {
public:
    bool Set(const std::string& s, std::string& error) {
        if (s.size() > 255) {
            error = "The text is longer than 255 characters: " + s.substr(0, 60) + "...";
            return false;
        }
        bytes_[0] = std::uint8_t(s.size());
        s.copy(reinterpret_cast<char*>(bytes_ + 1), s.size());
        return true;
    }
    const std::uint8_t* data() const { return bytes_; }

private:
    std::uint8_t bytes_[256] = {};
};

} // namespace tyx

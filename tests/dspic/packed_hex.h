// A small generator of dsPIC/PIC24 HEX images (there is no public assembler for these chips here):
// program and configuration words of 24 bits as four file bytes (low, middle, upper, 0) at twice the
// program-counter address, EEPROM words as four file bytes (low, high, 0, 0). Records hold at most 16
// bytes and never cross a 64 KiB page, as the maker's tools write them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace packedhex {

struct Image {
    std::map<uint32_t, uint32_t> words;  // program-counter address -> 24-bit word (configuration too)
    std::map<uint32_t, uint16_t> eeprom; // program-counter address (0x7Fxxxx) -> 16-bit word

    // File byte address -> byte, as the file holds them.
    std::map<uint32_t, uint8_t> FileBytes() const {
        std::map<uint32_t, uint8_t> out;
        for (const auto& [pc, w] : words)
            for (uint32_t k = 0; k < 4; ++k) out[2 * pc + k] = static_cast<uint8_t>(k < 3 ? w >> (8 * k) : 0);
        for (const auto& [pc, w] : eeprom)
            for (uint32_t k = 0; k < 4; ++k) out[2 * pc + k] = static_cast<uint8_t>(k < 2 ? w >> (8 * k) : 0);
        return out;
    }
};

inline std::string Record(uint16_t address, uint8_t type, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> body = {static_cast<uint8_t>(data.size()), static_cast<uint8_t>(address >> 8),
                                 static_cast<uint8_t>(address), type};
    body.insert(body.end(), data.begin(), data.end());
    uint8_t sum = 0;
    std::string out = ":";
    char buf[4];
    for (uint8_t b : body) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        out += buf;
        sum = static_cast<uint8_t>(sum + b);
    }
    std::snprintf(buf, sizeof buf, "%02X", static_cast<uint8_t>(-sum));
    return out + buf + "\r\n";
}

// The image as HEX text: runs of consecutive file bytes in records of up to 16 bytes.
inline std::string HexText(const Image& image) {
    const auto bytes = image.FileBytes();
    std::string out;
    int32_t page = -1;
    for (auto it = bytes.begin(); it != bytes.end();) {
        const uint32_t start = it->first;
        std::vector<uint8_t> data;
        while (it != bytes.end() && it->first == start + data.size() && data.size() < 16 &&
               ((start + data.size()) & 0xFFFF) >= (start & 0xFFFF)) {
            data.push_back(it->second);
            ++it;
        }
        if (static_cast<int32_t>(start >> 16) != page) {
            page = static_cast<int32_t>(start >> 16);
            out += Record(0, 4, {static_cast<uint8_t>(page >> 8), static_cast<uint8_t>(page)});
        }
        out += Record(static_cast<uint16_t>(start & 0xFFFF), 0, data);
    }
    return out + ":00000001FF\r\n";
}

inline void Write(const Image& image, const std::string& path) {
    std::ofstream(path, std::ios::binary) << HexText(image);
}

} // namespace packedhex

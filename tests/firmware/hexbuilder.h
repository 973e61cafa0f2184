// Small Intel HEX images for firmware tests: data at byte addresses, 16-byte records, extended
// linear address records where the upper address changes, optional comment lines.
#pragma once

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/bytes.h"

namespace qeltest {

struct HexImage {
    // Bytes keyed by absolute address; the map keeps them sorted, so Text walks addresses in
    // ascending order, and a later Put or Fill to the same address overwrites the earlier byte.
    std::map<uint32_t, uint8_t> bytes;
    std::vector<std::string> leadingComments; // written before the records
    std::string trailer;                      // last line (chip-name comment), empty for none

    void Put(uint32_t address, const qel::Bytes& data) {
        for (size_t i = 0; i < data.size(); ++i) bytes[address + uint32_t(i)] = data[i];
    }
    // n bytes from address with a running pattern.
    void Fill(uint32_t address, uint32_t n, uint8_t seed) {
        // The i >> 8 term stops the pattern repeating every 256 bytes: with seed 0, i = 1 gives 7,
        // and i = 256 gives 1792 + 1 = 1793, which is 1 as a byte rather than 0.
        for (uint32_t i = 0; i < n; ++i) bytes[address + i] = uint8_t(seed + i * 7 + (i >> 8));
    }

    std::string Text() const {
        std::string out;
        for (const auto& c : leadingComments) out += c + "\r\n";
        auto record = [&](uint8_t type, uint16_t address, const qel::Bytes& data) {
            char head[16];
            std::snprintf(head, sizeof head, ":%02X%04X%02X", unsigned(data.size()), address, type);
            std::string line = head;
            // The checksum is the two's complement of the byte sum of count, both address bytes,
            // type and data, so all bytes of a record add to 0 mod 256; the end record has sum 1
            // and checksum 0xFF, as written below.
            unsigned sum = unsigned(data.size()) + (address >> 8) + (address & 0xFF) + type;
            for (uint8_t b : data) {
                char two[4];
                std::snprintf(two, sizeof two, "%02X", b);
                line += two;
                sum += b;
            }
            char cs[4];
            std::snprintf(cs, sizeof cs, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
            out += line + cs + "\r\n";
        };
        uint32_t upper = 0;
        auto it = bytes.begin();
        while (it != bytes.end()) {
            const uint32_t start = it->first;
            qel::Bytes data;
            uint32_t next = start;
            // A data record ends at a gap, at 16 bytes, or where the upper 16 address bits change;
            // the break below also ends it at each 16-byte boundary, so a run from 0x1008 gives 8
            // bytes and then records from 0x1010.
            while (it != bytes.end() && it->first == next && data.size() < 16 &&
                   (next & 0xFFFF0000) == (start & 0xFFFF0000)) {
                data.push_back(it->second);
                ++next;
                ++it;
                if ((next & 0xF) == 0) break;
            }
            // The type-4 record carries the upper 16 bits high byte first and is written only when
            // they change; upper starts at 0, so an image below 0x10000 has none.
            if ((start >> 16) != upper) {
                upper = start >> 16;
                record(4, 0, {uint8_t(upper >> 8), uint8_t(upper)});
            }
            record(0, uint16_t(start), data);
        }
        out += ":00000001FF\r\n";
        if (!trailer.empty()) out += trailer + "\r\n";
        return out;
    }
    // Binary mode keeps the CRLF line ends exactly as Text builds them.
    void Write(const std::string& path) const { std::ofstream(path, std::ios::binary) << Text(); }
};

} // namespace qeltest

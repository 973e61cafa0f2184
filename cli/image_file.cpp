/*
 * Converts between Intel HEX text and Image, a map from address to byte, and between Image and
 * flat binary, and reads or writes whole files with "-" meaning the standard streams. ParseHex
 * folds extended linear address records into 32-bit keys, and FormatHex emits them again whenever
 * the upper 16 bits change, so parsing FormatHex's output gives back the same map. Slice and
 * BinaryOf both walk from lower_bound(first) and stop at the first address outside their window.
 */
#include "cli/image_file.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>

#include "cli/clihost.h"

namespace tyxcli {

namespace {

// Value of one hex digit in either case, or -1, which ParseHex reports as a damaged record.
int Digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Writes one record. The checksum is the two's complement of the byte sum of count, both address
// bytes, type and data: count 2, address 0, type 4 and data 00 01 sum to 7, so the record ends in
// F9.
void Record(std::string& out, uint8_t type, uint16_t address, const uint8_t* data, size_t count) {
    char buf[16];
    uint8_t sum = static_cast<uint8_t>(count + (address >> 8) + (address & 0xFF) + type);
    std::snprintf(buf, sizeof buf, ":%02X%04X%02X", unsigned(count), unsigned(address), unsigned(type));
    out += buf;
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(buf, sizeof buf, "%02X", unsigned(data[i]));
        out += buf;
        sum = static_cast<uint8_t>(sum + data[i]);
    }
    std::snprintf(buf, sizeof buf, "%02X\r\n", unsigned(static_cast<uint8_t>(-sum)));
    out += buf;
}

} // namespace

Image ParseHex(const std::string& text, const std::string& name) {
    Image image;
    size_t pos = 0;
    int line = 1;
    uint32_t upper = 0;
    // Errors name the HEX line, counted from the newlines the loop has passed.
    auto fail = [&](const char* what) {
        throw CliError(kExitFile, name + ": line " + std::to_string(line) + ": " + what);
    };
    auto byte = [&]() -> uint8_t {
        if (pos + 2 > text.size()) fail("record cut short");
        const int hi = Digit(text[pos]), lo = Digit(text[pos + 1]);
        if (hi < 0 || lo < 0) fail("not a hexadecimal digit in a record");
        pos += 2;
        return static_cast<uint8_t>(hi * 16 + lo);
    };
    while (pos < text.size()) {
        const char c = text[pos++];
        if (c == '\n') ++line;
        // A ';' starts a comment that runs to the end of the line, such as the chip comment
        // FormatHex appends; the newline itself is left for the loop to count.
        if (c == ';') {
            while (pos < text.size() && text[pos] != '\n' && text[pos] != '\r') ++pos;
            continue;
        }
        // Anything else outside a record, line ends and spaces included, is skipped.
        if (c != ':') continue;
        const uint8_t count = byte(), high = byte(), low = byte(), type = byte();
        uint8_t sum = static_cast<uint8_t>(count + high + low + type);
        std::string data;
        for (int i = 0; i < count; ++i) {
            const uint8_t b = byte();
            data += static_cast<char>(b);
            sum = static_cast<uint8_t>(sum + b);
        }
        // The checksum byte added to the sum of all other bytes of the record must give 0 modulo
        // 256.
        if (static_cast<uint8_t>(sum + byte()) != 0) fail("bad checksum");
        // An extended linear address record sets the upper 16 address bits for the data records
        // after it: data 00 01 followed by a record at 0x2000 gives 0x12000.
        if (type == 4 && data.size() >= 2) {
            upper = static_cast<uint32_t>(uint8_t(data[0]) << 8 | uint8_t(data[1]));
            continue;
        }
        // Any record without data other than type 4, the end record among them, stops the parse;
        // later text is not read.
        if (data.empty()) break;
        if (type != 0) continue;
        const uint32_t address = (upper << 16) | static_cast<uint32_t>(high << 8 | low);
        // A later record for the same address overwrites the earlier byte.
        for (size_t i = 0; i < data.size(); ++i) image[address + uint32_t(i)] = uint8_t(data[i]);
    }
    return image;
}

std::string FormatHex(const Image& image, const std::string& chip) {
    std::string out;
    uint32_t upper = 0;
    auto it = image.begin();
    while (it != image.end()) {
        const uint32_t start = it->first;
        uint8_t data[16];
        size_t n = 0;
        // A record holds up to 16 consecutive bytes within one 64 KB segment.
        while (it != image.end() && n < 16 && it->first == start + n && (it->first >> 16) == (start >> 16))
            data[n++] = (it++)->second;
        // An extended address record goes before the first record of each new 64 KB segment;
        // segment 0 needs none, since upper starts at 0.
        if ((start >> 16) != upper) {
            upper = start >> 16;
            const uint8_t u[2] = {uint8_t(upper >> 8), uint8_t(upper)};
            Record(out, 4, 0, u, 2);
        }
        Record(out, 0, uint16_t(start & 0xFFFF), data, n);
    }
    // The end record: type 1 with no data.
    Record(out, 1, 0, nullptr, 0);
    if (!chip.empty()) out += "; " + chip + "\r\n";
    return out;
}

std::string BinaryOf(const Image& image, uint32_t first, uint32_t length, uint8_t fill) {
    std::string out(length, static_cast<char>(fill));
    // lower_bound skips addresses below first, so the unsigned difference never wraps. Example:
    // first 0x10 and length 4 with only 0x11 set give FF, that byte, FF, FF.
    for (auto it = image.lower_bound(first); it != image.end() && it->first - first < length; ++it)
        out[it->first - first] = static_cast<char>(it->second);
    return out;
}

Image ImageOfBinary(const std::string& bytes, uint32_t first) {
    Image image;
    for (size_t i = 0; i < bytes.size(); ++i) image[first + uint32_t(i)] = uint8_t(bytes[i]);
    return image;
}

// length is 64 bits wide, so first + length may reach 2^32.
Image Slice(const Image& image, uint32_t first, uint64_t length) {
    Image out;
    for (auto it = image.lower_bound(first); it != image.end() && it->first - first < length; ++it)
        out.insert(*it);
    return out;
}

std::string ReadWholeFile(const std::string& path) {
    if (path == "-") return std::string(std::istreambuf_iterator<char>(std::cin), {});
    // Binary mode keeps line ends untouched in both HEX and binary files.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw CliError(kExitFile, "Could not open file: " + path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteWholeFile(const std::string& path, const std::string& data) {
    if (path == "-") {
        std::cout.write(data.data(), std::streamsize(data.size()));
        std::cout.flush();
        return;
    }
    // Written beside the target and renamed over it, so an existing file is never left half written.
    const std::string temp = path + ".tyxcli-tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        // Opening, writing and flushing are all checked; on any failure the partial temporary file
        // is removed and the target file is left as it was.
        if (!out || !out.write(data.data(), std::streamsize(data.size())) || !out.flush()) {
            std::remove(temp.c_str());
            throw CliError(kExitFile, "Could not create file: " + path);
        }
    }
    // rename replaces the target in one step because the temporary file is in the same directory.
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        throw CliError(kExitFile, "Could not create file: " + path);
    }
}

} // namespace tyxcli

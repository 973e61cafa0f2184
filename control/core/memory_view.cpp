/*
 * Parses Intel HEX text into a map of 16-bit words and lays two such word images side by side as
 * fixed-width rows for display. ReadHexWords first collects bytes by absolute address, then folds
 * them into words, merging them with whatever the image already holds. BuildMemoryView walks the
 * union of both images' addresses row by row and marks each word the file holds whose read-back
 * value is missing or different. WordText and AddressText format the numbers those rows show.
 */
#include "control/core/memory_view.h"

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

namespace tyx {

namespace {

// Value of one hex digit in either case; -1 for any other character, which the caller reports as a
// bad digit.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Bytes outside printable ASCII 0x20-0x7E show as '.' in the text column.
char Printable(std::uint8_t b) {
    return b >= 0x20 && b < 0x7F ? char(b) : '.';
}

} // namespace

bool ReadHexWords(const std::string& text, WordImage& image, std::string& error) {
    // Bytes are gathered by full byte address first, so a later record overwrites an earlier one
    // at the same address before any word is built.
    std::map<std::uint32_t, std::uint8_t> bytes;
    std::uint32_t base = 0;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // Trailing CR, spaces and tabs are cut so CRLF files parse; blank lines are skipped but
        // still counted for the line number in errors.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        if (line.empty()) continue;
        const auto bad = [&](const std::string& why) {
            error = "Line " + std::to_string(number) + " of the HEX file: " + why;
            return false;
        };
        // A record is ':' plus an even number of hex digits, so its length is odd; 11 characters
        // is the shortest, five bytes for count, address, type and checksum.
        if (line[0] != ':' || line.size() < 11 || line.size() % 2 == 0) return bad("not a HEX record");
        std::vector<std::uint8_t> rec;
        for (std::size_t i = 1; i + 1 < line.size(); i += 2) {
            const int hi = HexDigit(line[i]), lo = HexDigit(line[i + 1]);
            if (hi < 0 || lo < 0) return bad("not a hexadecimal digit");
            rec.push_back(std::uint8_t(hi * 16 + lo));
        }
        // The count byte must match the data: e.g. count 0x02 needs 2 + 5 = 7 bytes.
        if (rec.size() != std::size_t(rec[0]) + 5) return bad("wrong length");
        std::uint8_t sum = 0;
        for (std::uint8_t b : rec) sum = std::uint8_t(sum + b);
        // All bytes, the checksum included, must add to zero modulo 256.
        if (sum != 0) return bad("wrong checksum");
        const std::uint32_t offset = std::uint32_t(rec[1]) << 8 | rec[2];
        switch (rec[3]) {
        case 0:
            // Data goes to the current base plus the record's 16-bit offset.
            for (std::size_t i = 0; i < rec[0]; ++i) bytes[base + offset + std::uint32_t(i)] = rec[4 + i];
            break;
        case 1:
            // End record: setting eofbit makes the next getline fail, so any text after it is
            // ignored.
            in.setstate(std::ios::eofbit);
            break;
        case 2:
            if (rec[0] != 2) return bad("wrong length");
            // Segment base: e.g. data 0x1000 gives 0x10000.
            base = (std::uint32_t(rec[4]) << 8 | rec[5]) << 4;
            break;
        case 4:
            if (rec[0] != 2) return bad("wrong length");
            // Linear base: e.g. data 0x0001 gives 0x10000.
            base = (std::uint32_t(rec[4]) << 8 | rec[5]) << 16;
            break;
        default:
            break; // start addresses do not belong to the image
        }
    }
    for (const auto& [address, byte] : bytes) {
        // Even byte addresses fill the low half of word address/2 and odd ones the high half. A
        // word not yet in the image starts at 0xFFFF, so only byte 0xAB at address 0x1001 gives
        // word 0x0800 = 0xABFF.
        const std::uint32_t word = address / 2;
        auto it = image.find(word);
        std::uint16_t value = it == image.end() ? 0xFFFF : it->second;
        value = address % 2 ? std::uint16_t((value & 0x00FF) | byte << 8)
                            : std::uint16_t((value & 0xFF00) | byte);
        image[word] = value;
    }
    return true;
}

bool ReadHexWordsFile(const std::string& path, WordImage& image, std::string& error) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        error = "Could not open " + path;
        return false;
    }
    std::stringstream ss;
    ss << f.rdbuf();
    return ReadHexWords(ss.str(), image, error);
}

bool MemoryViewRow::AnyDifference() const {
    for (const auto& c : cells)
        if (c.differs) return true;
    return false;
}

MemoryView BuildMemoryView(const WordImage& readBack, const WordImage& fromFile, int wordsPerRow) {
    MemoryView view;
    // A width below one is treated as one.
    if (wordsPerRow < 1) wordsPerRow = 1;
    const std::uint32_t per = std::uint32_t(wordsPerRow);
    std::set<std::uint32_t> rowStarts;
    // Rows start at multiples of the width: with 8 words per row, word 13 falls in the row at 8.
    // The set keeps rows unique and ascending, which also keeps the differences ascending.
    for (const auto& [a, w] : readBack) rowStarts.insert(a - a % per);
    for (const auto& [a, w] : fromFile) rowStarts.insert(a - a % per);
    for (std::uint32_t start : rowStarts) {
        MemoryViewRow row;
        row.address = start;
        for (std::uint32_t a = start; a - start < per; ++a) {
            MemoryViewCell cell;
            if (auto it = readBack.find(a); it != readBack.end()) {
                cell.present = true;
                cell.value = it->second;
            }
            if (auto it = fromFile.find(a); it != fromFile.end()) {
                cell.expectedPresent = true;
                cell.expected = it->second;
                // Only words the file holds can differ; a word found only in the read-back image
                // never does.
                cell.differs = !cell.present || cell.value != cell.expected;
            }
            if (cell.differs) view.differences.push_back(a);
            if (cell.present) {
                // Low byte first, matching the byte order of the file.
                row.ascii += Printable(std::uint8_t(cell.value & 0xFF));
                row.ascii += Printable(std::uint8_t(cell.value >> 8));
            } else {
                row.ascii += "  ";
            }
            row.cells.push_back(cell);
            // Stops the row at the top of the 32-bit address range instead of counting past it.
            if (a == 0xFFFFFFFFu) break;
        }
        view.rows.push_back(std::move(row));
    }
    return view;
}

std::string WordText(std::uint16_t word) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04X", unsigned(word));
    return buf;
}

std::string AddressText(std::uint32_t address) {
    char buf[12];
    // At least four digits; wider addresses print in full.
    std::snprintf(buf, sizeof buf, "%04X", unsigned(address));
    return buf;
}

} // namespace tyx

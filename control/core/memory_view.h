// The memory view of a read-back image: rows of 16-bit words with their address and ASCII text, and the
// words that differ from the file that was loaded into the target.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tyx {

// 16-bit words by word address (the byte address of an Intel HEX file halved; the low byte comes first
// in the file). A word with only one of its bytes in the file has 0xFF in the other.
using WordImage = std::map<std::uint32_t, std::uint16_t>;

// Reads Intel HEX text (data, end, extended segment and extended linear address records). Returns false
// with the reason in error for a record that is malformed or has a wrong checksum.
bool ReadHexWords(const std::string& text, WordImage& image, std::string& error);
bool ReadHexWordsFile(const std::string& path, WordImage& image, std::string& error);

struct MemoryViewCell {
    bool present = false; // the read-back image holds the word
    std::uint16_t value = 0;
    bool differs = false; // the file holds the word and the read-back value is another
    bool expectedPresent = false;
    std::uint16_t expected = 0;
};

struct MemoryViewRow {
    std::uint32_t address = 0; // word address of the first cell
    std::vector<MemoryViewCell> cells;
    // Two characters per word (low byte first); "." for a byte that does not print, " " for an absent word.
    std::string ascii;
    bool AnyDifference() const;
};

struct MemoryView {
    std::vector<MemoryViewRow> rows;
    // Word addresses of the differences, ascending.
    std::vector<std::uint32_t> differences;
};

inline constexpr int kMemoryViewWordsPerRow = 8;

// The rows cover every word of either image (rows without any word are left out). A word differs when
// the file holds it and the read-back image holds another value or none.
MemoryView BuildMemoryView(const WordImage& readBack, const WordImage& fromFile,
                           int wordsPerRow = kMemoryViewWordsPerRow);

// Upper-case hexadecimal of a word (four digits) and of an address (at least four digits).
std::string WordText(std::uint16_t word);
std::string AddressText(std::uint32_t address);

} // namespace tyx

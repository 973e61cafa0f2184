// Program images as tyxcli moves them between files, standard input and output and the library:
// Intel HEX text read into bytes by address and written back, and plain binary images.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace tyxcli {

// Bytes by file address.
using Image = std::map<uint32_t, uint8_t>;

// Reads the data records of HEX text (the same rules as the library's loader); throws CliError
// (exit 5) on a damaged record.
Image ParseHex(const std::string& text, const std::string& name);
// HEX text of the image: 16-byte records, extended linear address records where needed, an end
// record, and the trailing chip comment "; CHIP" when chip is not empty.
std::string FormatHex(const Image& image, const std::string& chip);
// The bytes from first to first + length - 1; gaps are filled with fill.
std::string BinaryOf(const Image& image, uint32_t first, uint32_t length, uint8_t fill);
// A binary image placed at address first.
Image ImageOfBinary(const std::string& bytes, uint32_t first);
// The part of the image in [first, first + length).
Image Slice(const Image& image, uint32_t first, uint64_t length);

std::string ReadWholeFile(const std::string& path); // "-": standard input; throws CliError (exit 5)
void WriteWholeFile(const std::string& path, const std::string& data); // "-": standard output

} // namespace tyxcli

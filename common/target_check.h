// The check before a program file is written to a chip: the chip the file was built for (the COFF
// processor type, or the chip named by a HEX file's comment) against the chip found on the target,
// and the file's image against the chip's memories. Shared by the command-line host and the control
// program; it reads files the way the library loads them, without a unit.
//
// Addresses are file addresses, as the library's loaders see them: HEX record addresses, and COFF
// section addresses doubled on word-addressed chips (12- and 14-bit, dsPIC).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/chip_record.h"

namespace qel {

// A file that cannot be read as a program file; the message names the file and the reason.
class TargetCheckError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ImageRange {
    uint32_t first = 0;
    uint32_t end = 0; // one past the last byte
    friend bool operator==(const ImageRange&, const ImageRange&) = default;
};

struct ProgramFileFacts {
    std::string format;             // "Intel HEX" or "COFF"
    std::string chip;               // the chip the file was built for; empty when it names none
    std::string chipNote;           // why no chip is known, when the file names one the database lacks
    std::vector<ImageRange> ranges; // merged and ascending
    uint64_t dataBytes = 0;
    uint16_t checksum = 0; // 16-bit sum of the data bytes
};

// "COFF" for the extensions the library reads as COFF (.cof, .o, .out), "Intel HEX" for .hex and
// .obj, "" otherwise.
std::string ProgramFileFormat(const std::string& path);

// Reads a program file as the library would load it. Throws TargetCheckError when the file cannot be
// opened, has no loader, is damaged, or holds no data to program.
ProgramFileFacts ReadProgramFileFacts(const std::string& path);

// The chip named by a HEX file's comment lines: the last comment whose text (after ";", trimmed)
// begins with "PIC" or "DSPIC" (any case); its first word. Empty when there is none.
std::string HexTargetName(const std::string& text);

struct ChipMemory {
    std::string name;
    ImageRange range;
};

// The memories of a chip in file addresses: program memory first, then ID locations,
// configuration, data EEPROM, as far as the family has them.
std::vector<ChipMemory> ChipMemories(const ChipRecord& chip, int configWords);

// What of the image does not fit the chip, one message each; empty when everything fits.
// For example "8192 program words in the file; PIC16F628A holds 2048" or
// "data at 0x8000-0x800F lies outside the memories of PIC16F628A".
std::vector<std::string> ImageProblems(const ProgramFileFacts& file, const ChipRecord& chip, int configWords);

// "" when the file names no chip or names the detected one (case ignored); otherwise a message such
// as "firmware.cof was built for PIC18F452; the target is PIC16F877A".
std::string ChipMismatch(const ProgramFileFacts& file, const std::string& fileName,
                         const std::string& detected);

} // namespace qel

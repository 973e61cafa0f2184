// The check of a program file against a target chip, with the built device database and the gputils
// fixtures: what a file holds, which chip it names, and what of it does not fit a chip.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/chip_record.h"
#include "common/target_check.h"

using namespace qel;

namespace {

// QEL_SOURCE_DIR is a compile-time definition, so the fixtures are found whatever the working
// directory is.
const std::string kFixtures = std::string(QEL_SOURCE_DIR) + "/tests/fixtures/coff/";

class TargetCheckTest : public ::testing::Test {
protected:
    // Runs once before any test of the suite. It points the process-wide chip database at the
    // built devices4.dat before any Chip lookup, and it makes a scratch directory per process id
    // that TearDownTestSuite removes again.
    static void SetUpTestSuite() {
        ChipDatabase().SetPath(std::string(QEL_ROOT_DIR) + "/utils/devices4.dat");
        dir_ = std::filesystem::temp_directory_path() / ("qeltest_check_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }
    static std::string Write(const std::string& name, const std::string& text) {
        const std::string path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // Returns the message of a TargetCheckError, or "" when the file reads without error; any
    // other exception type passes through and fails the test.
    static std::string ErrorOf(const std::string& path) {
        try {
            ReadProgramFileFacts(path);
        } catch (const TargetCheckError& e) {
            return e.what();
        }
        return "";
    }
    // On a failed lookup the expectation records the chip's name but execution goes on and returns
    // a default-built record.
    static ChipRecord Chip(const std::string& name) {
        ChipRecord r;
        EXPECT_TRUE(ChipDatabase().FindChipByName(name, r)) << name;
        return r;
    }
    // The configuration word count comes from the database for the same record, so the check sees
    // the chip's real configuration size.
    static std::vector<std::string> Problems(const std::string& path, const std::string& chip) {
        const ChipRecord r = Chip(chip);
        return ImageProblems(ReadProgramFileFacts(path), r, ChipDatabase().ConfigWordCount(r));
    }
    // An image of `words` program words of 0x3FFF from address 0, as HEX text.
    static std::string WordsHex(uint32_t words) {
        std::string text;
        char line[64];
        // Each word is two bytes, so the loop walks 2*words byte addresses, 16 bytes per data
        // record; for 8192 words that is 16384 bytes in 1024 records.
        for (uint32_t a = 0; a < 2 * words; a += 16) {
            // An extended linear address record is written at address 0 and again each time the
            // low 16 bits wrap. Its checksum is the two's complement of 2 (byte count) + 4 (record
            // type) + the two upper address bytes.
            if ((a & 0xFFFF) == 0) {
                std::snprintf(line, sizeof line, ":02000004%04X%02X\n", a >> 16,
                              unsigned(uint8_t(-(2 + 4 + (a >> 24) + ((a >> 16) & 0xFF)))));
                text += line;
            }
            // The running sum starts with the byte count 16 and the two address bytes (the uint8_t
            // cast keeps only the low byte of a); record type 00 adds nothing.
            uint8_t sum = uint8_t(16 + (a >> 8) + a);
            text += ":10";
            std::snprintf(line, sizeof line, "%04X00", a & 0xFFFF);
            text += line;
            for (int i = 0; i < 8; ++i) {
                text += "FF3F";
                // Each word is written low byte first, so 0x3FFF appears as FF then 3F and adds
                // 0xFF + 0x3F to the sum.
                sum = uint8_t(sum + 0xFF + 0x3F);
            }
            // The checksum byte is the negation of the sum modulo 256, so all bytes of the record
            // add up to zero.
            std::snprintf(line, sizeof line, "%02X\n", unsigned(uint8_t(-sum)));
            text += line;
        }
        // The end-of-file record closes the image.
        return text + ":00000001FF\n";
    }
    static std::filesystem::path dir_;
};
// The static member defined outside the class; SetUpTestSuite sets it before any test uses it.
std::filesystem::path TargetCheckTest::dir_;

// One link in three formats: the HEX file and both COFF variants must agree on ranges, byte count
// and checksum, and only the COFF files name a chip.
TEST_F(TargetCheckTest, HexAndBothCoffFormatsOfOneLinkDescribeTheSameImage) {
    const ProgramFileFacts hex = ReadProgramFileFacts(kFixtures + "p16.hex");
    EXPECT_EQ(hex.format, "Intel HEX");
    EXPECT_EQ(hex.chip, ""); // gpasm names no chip in its HEX files
    // Ranges end exclusive: (6-0) + (0x14-8) + (0x4010-0x400E) + (0x4206-0x4200) = 6 + 12 + 2 + 6
    // = 26, the dataBytes expected next.
    EXPECT_EQ(hex.ranges, (std::vector<ImageRange>{{0, 6}, {8, 0x14}, {0x400E, 0x4010}, {0x4200, 0x4206}}));
    EXPECT_EQ(hex.dataBytes, 26u);
    for (const char* coff : {"p16.cof", "p16v2.cof"}) {
        const ProgramFileFacts f = ReadProgramFileFacts(kFixtures + coff);
        EXPECT_EQ(f.format, "COFF");
        EXPECT_EQ(f.chip, "PIC16F877A") << coff;
        EXPECT_EQ(f.ranges, hex.ranges) << coff;
        EXPECT_EQ(f.dataBytes, hex.dataBytes) << coff;
        EXPECT_EQ(f.checksum, hex.checksum) << coff;
    }
    EXPECT_EQ(ReadProgramFileFacts(kFixtures + "p18.cof").chip, "PIC18F452");
    EXPECT_TRUE(Problems(kFixtures + "p16.hex", "PIC16F877A").empty());
    EXPECT_TRUE(Problems(kFixtures + "p18.cof", "PIC18F452").empty());
}

// Each file here must fail with one exact message: no data at all, only an end record, plain text,
// a bad checksum, a truncated record, a .cof file that is not COFF, a missing file, an unknown
// extension and a directory.
TEST_F(TargetCheckTest, FilesThatCannotBeProgrammedSayWhy) {
    struct Case {
        std::string path, error;
    };
    const std::string empty = Write("empty.hex", "");
    const std::string endOnly = Write("end.hex", ":00000001FF\n");
    const std::string text = Write("notes.hex", "These are my notes, not a program.\n");
    const std::string badSum = Write("badsum.hex", ":020000040000FA\n:0400100004280800B9\n");
    const std::string cut = Write("cut.hex", ":0400100004280800\n");
    // The .cof extension sends the file to the COFF reader; the first two bytes "MZ", read little
    // endian, form the 0x5A4D named in the message.
    const std::string notCoff = Write("image.cof", "MZ this is no COFF file");
    const Case cases[] = {
        {empty, empty + " holds no data to program (no data records)"},
        {endOnly, endOnly + " holds no data to program (no data records)"},
        {text, text + " holds no data to program (no data records)"},
        {badSum, badSum + ": line 2: bad checksum"},
        {cut, cut + ": line 1: record cut short"},
        {notCoff,
         "Coff file '" + notCoff +
             "' does not appear to be a valid COFF file: its magic is 0x5A4D (0x1234, 0x1236 or 0x1240 "
             "expected)."},
        {(dir_ / "missing.hex").string(), "Could not open file: " + (dir_ / "missing.hex").string()},
        {Write("image.bin", "xx"), "Unrecognized file format for file: " + (dir_ / "image.bin").string()},
        {dir_.string() + "/", "Could not open file: " + dir_.string() + "/"},
    };
    for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.path), c.error) << c.path;
}

// 8192 words overflow a chip that holds 2048; the message gives both counts.
TEST_F(TargetCheckTest, WhatDoesNotFitTheChip) {
    // 8K words into a 2K-word chip; 2K words fit exactly.
    EXPECT_EQ(Problems(Write("8k.hex", WordsHex(8192)), "PIC16F628A"),
              (std::vector<std::string>{"8192 program words in the file; PIC16F628A holds 2048"}));
    // Exactly the chip's capacity is not a problem, so the limit is inclusive.
    EXPECT_TRUE(Problems(Write("2k.hex", WordsHex(2048)), "PIC16F628A").empty());
    // Data at 0x8000 lies in none of a PIC16's memories; so does EEPROM data past the chip's 128 bytes.
    EXPECT_EQ(Problems(Write("far.hex", ":020000040000FA\n:02800000042852\n:00000001FF\n"), "PIC16F628A"),
              (std::vector<std::string>{"data at 0x8000-0x8001 lies outside the memories of PIC16F628A"}));
    EXPECT_EQ(Problems(Write("ee.hex", ":02430000AA0011\n:00000001FF\n"), "PIC16F628A"),
              (std::vector<std::string>{"data at 0x4300-0x4301 lies outside the memories of PIC16F628A"}));
    // A PIC18 image on a PIC16: its configuration and EEPROM data lie outside; three ranges are named.
    EXPECT_EQ(Problems(kFixtures + "p18.hex", "PIC16F877A"),
              (std::vector<std::string>{"data at 0x300001 lies outside the memories of PIC16F877A",
                                        "data at 0x300003 lies outside the memories of PIC16F877A",
                                        "data at 0x300006 lies outside the memories of PIC16F877A",
                                        "… and 1 more range outside them"}));
}

// The chip comparison ignores case, and a file that names no chip never mismatches.
TEST_F(TargetCheckTest, TheFilesChipAgainstTheTarget) {
    const ProgramFileFacts p18 = ReadProgramFileFacts(kFixtures + "p18.cof");
    EXPECT_EQ(ChipMismatch(p18, "p18.cof", "PIC16F877A"),
              "p18.cof was built for PIC18F452; the target is PIC16F877A");
    EXPECT_EQ(ChipMismatch(p18, "p18.cof", "pic18f452"), "");
    EXPECT_EQ(ChipMismatch(ReadProgramFileFacts(kFixtures + "p16.hex"), "p16.hex", "PIC18F452"),
              ""); // names none

    // The chip a HEX file's comments name: the last comment line that starts with PIC or DSPIC.
    struct Case {
        const char* text;
        const char* chip;
    };
    // In these cases the last matching comment wins, only its first word is taken and upper-cased,
    // and a comment whose first word is not a part name gives "".
    const Case cases[] = {
        {":00000001FF\n; PIC16F877A\n", "PIC16F877A"},
        {"; pic18f452 blink demo\r\n:00000001FF\r\n", "PIC18F452"},
        {"; PIC16F84\n; PIC16F628A\n:00000001FF\n", "PIC16F628A"},
        {";dsPIC30F2010\n", "DSPIC30F2010"},
        {"; built for a PIC16F877A\n:00000001FF\n", ""},
        {":00000001FF\n", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(HexTargetName(c.text), c.chip) << c.text;
    // The chip comment comes after the end record and is still found.
    const ProgramFileFacts named =
        ReadProgramFileFacts(Write("named.hex", ":0400100004280800B8\n:00000001FF\n; PIC16F628A\n"));
    EXPECT_EQ(named.chip, "PIC16F628A");
    // A name the device database does not know leaves chip empty and explains itself in chipNote.
    const ProgramFileFacts unknown =
        ReadProgramFileFacts(Write("unknown.hex", ":0400100004280800B8\n:00000001FF\n; PIC99X999\n"));
    EXPECT_EQ(unknown.chip, "");
    EXPECT_EQ(unknown.chipNote, "the file names PIC99X999, which the device database does not know");
}

} // namespace

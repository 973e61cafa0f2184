// The HEX record reader: record forms, 24-bit mode, comment keys, malformed records and the trailing
// chip-name comment.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "library/files/hex_file.h"

using qel::Bytes;
using qel::memdata;
using qel::THEXLoader;

namespace {

// Reads every record of the text into a list until NextRecord returns false; the end-of-file
// record is itself returned as a block of type 1, so it appears in the list. A reader passed in is
// used so the caller can query its state afterwards; otherwise a local one is used.
std::vector<memdata> ReadAll(std::string_view text, bool packed24, THEXLoader* reader = nullptr) {
    THEXLoader own;
    THEXLoader& r = reader ? *reader : own;
    r.OpenText(text);
    std::vector<memdata> out;
    // The same block is reused for every call; the list keeps copies, so later reads do not change
    // earlier entries.
    memdata block;
    while (r.NextRecord(packed24, block)) out.push_back(block);
    return out;
}

struct RecordCase {
    const char* name;
    const char* text;
    bool packed24;
    std::vector<memdata> expected;
    // Lets gtest print the case name instead of the whole struct when a case fails.
    friend void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }
};

class ReaderRecords : public ::testing::TestWithParam<RecordCase> {};

TEST_P(ReaderRecords, GivesTheBlocks) {
    const auto& c = GetParam();
    EXPECT_EQ(ReadAll(c.text, c.packed24), c.expected);
}

// Each expected block is {address, data, type}. In "data_and_eof" the count 03, address 0030, type
// 00 and data 02 33 7A sum to 0xE2, so the checksum is 0x1E. An extended linear record (type 04)
// yields no block but sets the upper 16 bits: 0x0001 joined with 0xFFF0 gives 0x1FFF0. A segment
// record (type 02) is handed on as a block of its own. In packed mode every fourth byte is dropped
// and the upper part is joined unscaled: 0x01F0 with 0x0010 gives 0x1F00010.
INSTANTIATE_TEST_SUITE_P(
    Forms, ReaderRecords,
    ::testing::Values(
        RecordCase{"data_and_eof",
                   ":0300300002337A1E\r\n:00000001FF\r\n",
                   false,
                   {{0x30, {0x02, 0x33, 0x7A}, 0}, {0, {}, 1}}},
        RecordCase{"lower_case_digits", ":0300300002337a1e\n", false, {{0x30, {0x02, 0x33, 0x7A}, 0}}},
        RecordCase{
            "extended_linear", ":020000040001F9\r\n:02FFF000AABBAA\r\n", false, {{0x1FFF0, {0xAA, 0xBB}, 0}}},
        RecordCase{"second_extended_wins",
                   ":020000040001F9\r\n:020000040030CA\r\n:0100010022DC\r\n",
                   false,
                   {{0x300001, {0x22}, 0}}},
        RecordCase{"extended_segment_handed_on",
                   ":020000021000EC\r\n:0100010022DC\r\n",
                   false,
                   {{0, {0x10, 0x00}, 2}, {1, {0x22}, 0}}},
        RecordCase{"zero_length_data", ":00010000FF\r\n", false, {{0x100, {}, 0}}},
        RecordCase{"no_line_ends_and_noise",
                   "xx:0100010022DC junk:0100020033CA",
                   false,
                   {{1, {0x22}, 0}, {2, {0x33}, 0}}},
        RecordCase{"comments_between_records",
                   "; header :0100010011ED\r\n:0100010022DC\r\n; tail",
                   false,
                   {{1, {0x22}, 0}}},
        RecordCase{"no_eof_record", ":0100010022DC", false, {{1, {0x22}, 0}}},
        RecordCase{"packed_keeps_three_of_four",
                   ":08000000112233004455660093\r\n:00000001FF\r\n",
                   true,
                   {{0, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66}, 0}, {0, {}, 1}}},
        RecordCase{"packed_extended_linear",
                   ":0200000401F009\r\n:0400100001020300E6\r\n",
                   true,
                   {{0x1F00010, {0x01, 0x02, 0x03}, 0}}},
        RecordCase{"packed_zero_length_data", ":0000000000\r\n", true, {{0, {}, 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

struct ErrorCase {
    const char* name;
    const char* text;
    bool packed24;
    const char* message;
    friend void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }
};

class ReaderErrors : public ::testing::TestWithParam<ErrorCase> {};

// Every case must throw ETYXException with the given message; a clean return reaches FAIL, and any
// other exception escapes the handler and fails the test.
TEST_P(ReaderErrors, RaiseAndNeverReadIntoTheNextRecord) {
    const auto& c = GetParam();
    try {
        ReadAll(c.text, c.packed24);
        FAIL() << "no exception";
    } catch (const qel::ETYXException& e) {
        EXPECT_EQ(e.Message(), c.message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Malformed, ReaderErrors,
    ::testing::Values(
        ErrorCase{"bad_checksum", ":0300300002337A1F\r\n", false, "Bad checksum"},
        ErrorCase{"not_a_digit", ":03003000023G7A1E\r\n", false, "Bad record format"},
        ErrorCase{"blank_inside", ":0300300002 337A1E\r\n", false, "Bad record format"},
        // The count promises more bytes than the line holds: the next record's ':' is no digit.
        ErrorCase{"count_too_big", ":04003000023300\r\n:00000001FF\r\n", false, "Bad record format"},
        ErrorCase{"cut_at_end_of_file", ":0300300002337A", false, "Bad record format"},
        ErrorCase{"extended_linear_without_bytes", ":00000004FC\r\n", false, "Bad record format"},
        ErrorCase{"extended_linear_one_byte", ":0100000401FA\r\n", false, "Bad record format"},
        ErrorCase{"packed_count_below_four", ":0300000011223397\r\n", true, "Bad record format"},
        ErrorCase{"packed_count_not_multiple_of_four", ":0600000011223300445555\r\n", true,
                  "Bad record format"},
        ErrorCase{"packed_other_record_type", ":020000021000EC\r\n", true, "Bad record format"},
        ErrorCase{"packed_eof_with_data", ":01000001AA54\r\n", true, "Bad record format"},
        ErrorCase{"packed_extended_odd_count", ":030000040001FFF9\r\n", true, "Bad record format"},
        // The checksum covers only the kept bytes: a dropped fourth byte that is not zero fails.
        ErrorCase{"packed_nonzero_fourth_byte", ":040000001122330195\r\n", true, "Bad checksum"},
        ErrorCase{"switch_code_value_not_hex", "; SWITCH_CODE_START = 0xZZ\r\n", false, "Bad record format"}),
    [](const auto& info) { return std::string(info.param.name); });

// Count 04 and the kept bytes 11 22 33 sum to 0x6A, so the checksum is 0x96; a zero fourth byte
// adds nothing, so a checksum over all bytes agrees. The failing case, with fourth byte 01,
// carries 0x95, which fits all bytes but not the kept ones.
TEST(HexReader, ChecksumOfPackedRecordsCoversOnlyKeptBytes) {
    // The same record whose fourth byte is zero is accepted with a checksum over all bytes.
    EXPECT_EQ(ReadAll(":040000001122330096\r\n", true), (std::vector<memdata>{{0, {0x11, 0x22, 0x33}, 0}}));
}

// Once the records run out, NextRecord returns false without touching the block, and it keeps
// returning false on further calls.
TEST(HexReader, EndOfFileLeavesTheBlockAsItWas) {
    THEXLoader r;
    r.OpenText(":0100010022DC\r\n");
    memdata block;
    ASSERT_TRUE(r.NextRecord(false, block));
    const memdata before = block;
    EXPECT_FALSE(r.NextRecord(false, block));
    EXPECT_EQ(block, before);
    EXPECT_FALSE(r.NextRecord(false, block));
}

struct SwitchCase {
    const char* line;
    uint32_t start;
    uint32_t length;
    friend void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.line; }
};

class SwitchCodes : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(SwitchCodes, AreReadFromCommentLines) {
    const auto& c = GetParam();
    THEXLoader r;
    // The comment line sits between a data record and the end-of-file record, so it is read in the
    // middle of the record stream and not only at its head.
    const std::string text = std::string(":0100010022DC\r\n") + c.line + "\r\n:00000001FF\r\n";
    ReadAll(text, false, &r);
    EXPECT_EQ(r.SwitchCodeStart(), c.start);
    EXPECT_EQ(r.SwitchCodeLength(), c.length);
}

// Only the upper-case key followed by '=' counts; blanks and tabs around it are allowed, and the
// value is hex with or without a 0x or 0X prefix. Any other line is skipped and leaves both values
// at zero.
INSTANTIATE_TEST_SUITE_P(Comments, SwitchCodes,
                         ::testing::Values(SwitchCase{"; SWITCH_CODE_START = 0x1F00", 0x1F00, 0},
                                           SwitchCase{";SWITCH_CODE_START=1F00", 0x1F00, 0},
                                           SwitchCase{"; SWITCH_CODE_LENGTH =\t0X80  ", 0, 0x80},
                                           SwitchCase{"; SWITCH_CODE_START 0x1F00", 0, 0},
                                           SwitchCase{"; switch_code_start = 0x1F00", 0, 0},
                                           SwitchCase{"; version = 0x12", 0, 0}));

// Each key keeps the value from its last line: the second START replaces 0x1F00, while LENGTH, set
// once between them, stays.
TEST(HexReader, SwitchCodeValuesAccumulateAcrossLines) {
    THEXLoader r;
    ReadAll("; SWITCH_CODE_START = 0x1F00\r\n:0100010022DC\r\n; SWITCH_CODE_LENGTH = 0x100\n"
            "; SWITCH_CODE_START = 0x1E00\r\n",
            false, &r);
    EXPECT_EQ(r.SwitchCodeStart(), 0x1E00u);
    EXPECT_EQ(r.SwitchCodeLength(), 0x100u);
}

// The reader is reused: a new text starts with the upper address and the switch codes back at
// zero, so the record at 1 is not moved to 0x300001 and the earlier START value is gone.
TEST(HexReader, ANewFileStartsFromUpperAddressZero) {
    THEXLoader r;
    ReadAll("; SWITCH_CODE_START = 0x1F00\r\n:020000040030CA\r\n", false, &r);
    EXPECT_EQ(r.UpperAddress(), 0x30);
    EXPECT_EQ(ReadAll(":0100010022DC\r\n", false, &r), (std::vector<memdata>{{1, {0x22}, 0}}));
    EXPECT_EQ(r.SwitchCodeStart(), 0u);
}

struct CommentCase {
    const char* name;
    const char* text;
    const char* comment;
    friend void PrintTo(const CommentCase& c, std::ostream* os) { *os << c.name; }
};

class TrailingComments : public ::testing::TestWithParam<CommentCase> {};

TEST_P(TrailingComments, FollowTheLastLine) {
    const auto& c = GetParam();
    std::string comment = "x";
    // The comment starts as "x" so the test shows it is overwritten even when the call returns
    // false; the call must return true exactly when a non-empty name is expected.
    EXPECT_EQ(THEXLoader::TrailingCommentOfText(c.text, comment), *c.comment != 0);
    EXPECT_EQ(comment, c.comment);
}

// The name must be on the last line. One line end after it is allowed, but a blank line after it,
// or a record as the last line, gives "". Every semicolon and the blanks around the name are
// removed, and a line of nothing but semicolons also gives "".
INSTANTIATE_TEST_SUITE_P(
    Rules, TrailingComments,
    ::testing::Values(CommentCase{"written_by_us", ":00000001FF\r\n;PIC16F877A", "PIC16F877A"},
                      CommentCase{"line_end_after_it", ":00000001FF\r\n;PIC18F452\r\n", "PIC18F452"},
                      CommentCase{"lf_only", ":00000001FF\n;PIC18F452\n", "PIC18F452"},
                      CommentCase{"blank_line_after_it", ":00000001FF\r\n;PIC16F877A\r\n\r\n", ""},
                      CommentCase{"every_semicolon_removed", ":00000001FF\r\n  ;; PIC16F88 ; \r\n",
                                  "PIC16F88"},
                      CommentCase{"only_semicolons", ":00000001FF\r\n;;", ""},
                      CommentCase{"last_line_a_record", "; header\r\n:00000001FF\r\n", ""},
                      CommentCase{"empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

class HexReaderFiles : public ::testing::Test {
protected:
    // The directory name holds the process id and the test name so that concurrent runs and
    // separate tests do not share it; remove_all first clears anything left over from an earlier
    // run.
    void SetUp() override {
        dir_ = std::filesystem::path(::testing::TempDir()) /
               ("hexreader_" + std::to_string(::getpid()) + "_" +
                std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string Write(const std::string& name, const std::string& text) {
        const auto p = dir_ / name;
        // Binary mode writes "\r\n" unchanged on every platform.
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }
    std::filesystem::path dir_;
};

// Open reports false for both a missing path and a directory, and TrailingComment then gives ""
// instead of throwing.
TEST_F(HexReaderFiles, OpenRefusesMissingFilesAndDirectories) {
    THEXLoader r;
    EXPECT_FALSE(r.Open((dir_ / "missing.hex").string()));
    EXPECT_FALSE(r.Open(dir_.string()));
    EXPECT_EQ(THEXLoader::TrailingComment((dir_ / "missing.hex").string()), "");
    EXPECT_EQ(THEXLoader::TrailingComment(dir_.string()), "");
}

TEST_F(HexReaderFiles, ReadsAFileLargerThanTheBuffer) {
    // 5000 records of 16 bytes (about 220 KB) cross the reader's buffer several times.
    std::string text;
    std::vector<memdata> expected;
    qel::THEXWriter w;
    for (uint32_t i = 0; i < 5000; ++i) {
        Bytes data(16);
        // The value wraps at 256, so neighbouring records hold different bytes.
        for (size_t k = 0; k < 16; ++k) data[k] = static_cast<uint8_t>(i * 7 + k);
        w.Add({i * 16, data, 0});
        expected.push_back({i * 16, data, 0});
    }
    // From record 4096 on, the addresses pass 0xFFFF, so the writer puts an extended linear record
    // of 0x0001 before them. The reader consumes that record without yielding a block, and the
    // end-of-file record after it takes the address 0x10000 from that upper part.
    expected.push_back({0x10000, {}, 1});
    const std::string file = Write("big.hex", w.Text(";PIC16F877A", false));
    THEXLoader r;
    ASSERT_TRUE(r.Open(file));
    std::vector<memdata> got;
    memdata block;
    while (r.NextRecord(false, block)) got.push_back(block);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_EQ(got, expected);
    EXPECT_EQ(THEXLoader::TrailingComment(file), "PIC16F877A");
    EXPECT_TRUE(THEXLoader::HasTrailingComment(file));
    EXPECT_FALSE(THEXLoader::HasTrailingComment(Write("plain.hex", ":00000001FF\r\n")));
}

TEST_F(HexReaderFiles, AReadErrorNamesTheFile) {
    // Reading this file at offset 0 fails with an I/O error.
    THEXLoader r;
    // Open succeeds because the path can be opened; the failure shows only at the first read
    // inside NextRecord.
    ASSERT_TRUE(r.Open("/proc/self/mem"));
    memdata block;
    try {
        r.NextRecord(false, block);
        FAIL() << "no exception";
    } catch (const qel::EHexFileUnreadable& e) {
        EXPECT_EQ(e.Message(), "Could not read file: /proc/self/mem");
    }
}

} // namespace

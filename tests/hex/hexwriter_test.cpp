// The HEX writer: exact output, extended-address records, splitting, file errors and round trips
// through the reader.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "library/files/hex_file.h"

using qel::Bytes;
using qel::memdata;
using qel::THEXWriter;

namespace {

// Bytes counting up from first; the values wrap after 255, so Ramp(300) starts again from 0 after
// 256 bytes.
Bytes Ramp(size_t n, uint8_t first = 0) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i);
    return b;
}

struct WriterCase {
    const char* name;
    std::vector<memdata> blocks;
    const char* trailer;
    bool leading;
    const char* text;
    friend void PrintTo(const WriterCase& c, std::ostream* os) { *os << c.name; }
};

class WriterOutput : public ::testing::TestWithParam<WriterCase> {};

TEST_P(WriterOutput, IsExact) {
    const auto& c = GetParam();
    THEXWriter w;
    for (const auto& b : c.blocks) w.Add(b);
    EXPECT_EQ(w.Text(c.trailer, c.leading), c.text);
}

// Lines are joined with "\r\n" and none follows the last one; the trailer comes after the
// end-of-file record. An extended linear record is written only when the upper 16 bits change, or
// first of all when leading is set. A block crossing a 64K boundary is cut there: four bytes at
// 0xFFFE become two at 0xFFFE and two at 0x0000 after the 0x0001 record. An empty block writes
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Records, WriterOutput,
    ::testing::Values(
        WriterCase{"nothing", {}, "", false, ":00000001FF"},
        WriterCase{"one_record_upper_case",
                   {{0x30, {0x02, 0x33, 0x7A}, 0}},
                   "",
                   false,
                   ":0300300002337A1E\r\n:00000001FF"},
        WriterCase{"trailer",
                   {{0, {0x05, 0x28}, 0}},
                   ";PIC16F877A",
                   false,
                   ":020000000528D1\r\n:00000001FF\r\n;PIC16F877A"},
        WriterCase{"leading_extended_address",
                   {{0, {0xAB}, 0}},
                   ";PIC18F452",
                   true,
                   ":020000040000FA\r\n:01000000AB54\r\n:00000001FF\r\n;PIC18F452"},
        WriterCase{
            "upper_address_changes",
            {{0x00FFF0, {0x11}, 0}, {0x010000, {0x22}, 0}, {0x010010, {0x33}, 0}, {0x300000, {0x44}, 0}},
            "",
            false,
            ":01FFF00011FF\r\n:020000040001F9\r\n:0100000022DD\r\n:0100100033BC\r\n"
            ":020000040030CA\r\n:0100000044BB\r\n:00000001FF"},
        WriterCase{"block_crossing_64k_is_split",
                   {{0x00FFFE, {0x01, 0x02, 0x03, 0x04}, 0}},
                   "",
                   false,
                   ":02FFFE000102FE\r\n:020000040001F9\r\n:020000000304F7\r\n:00000001FF"},
        WriterCase{"empty_block_left_out",
                   {{0x10, {}, 0}, {0x20, {0x01}, 0}},
                   "",
                   false,
                   ":0100200001DE\r\n:00000001FF"}),
    [](const auto& info) { return std::string(info.param.name); });

// One record holds at most 255 bytes, so 300 bytes become 255 at 0x1000 and the rest in a second
// record.
TEST(HexWriter, SplitsBlocksLongerThan255Bytes) {
    THEXWriter w;
    w.Add({0x1000, Ramp(300), 0});
    const std::string text = w.Text("", false);
    std::istringstream lines(text);
    std::string first, second;
    std::getline(lines, first);
    std::getline(lines, second);
    EXPECT_EQ(first.substr(0, 9), ":FF100000");
    EXPECT_EQ(second.substr(0, 9), ":2D10FF00"); // 45 bytes at 0x10FF

    qel::THEXLoader r;
    r.OpenText(text);
    memdata a, b;
    ASSERT_TRUE(r.NextRecord(false, a));
    ASSERT_TRUE(r.NextRecord(false, b));
    Bytes joined = a.data;
    joined.insert(joined.end(), b.data.begin(), b.data.end());
    // The data of the two records, joined, gives back the block unchanged.
    EXPECT_EQ(joined, Ramp(300));
}

// The fixed seed keeps the blocks the same on every run. Starting at 0xFF00 makes the first blocks
// cross 64K, lengths up to 400 force splits at 255, and gaps of 0, 0x100 or 0x200 make some blocks
// follow others directly.
TEST(HexWriter, RoundTripThroughTheReader) {
    std::mt19937 rng(7);
    std::vector<memdata> blocks;
    uint32_t address = 0xFF00;
    for (int i = 0; i < 200; ++i) {
        Bytes data(1 + rng() % 400);
        for (auto& b : data) b = static_cast<uint8_t>(rng());
        blocks.push_back({address, data, 0});
        address += static_cast<uint32_t>(data.size()) + rng() % 3 * 0x100;
    }
    THEXWriter w;
    for (const auto& b : blocks) w.Add(b);
    qel::THEXLoader r;
    r.OpenText(w.Text(";X", true));

    // Join the records back into runs of consecutive addresses.
    std::vector<memdata> runs;
    memdata rec;
    // Reading stops at the end-of-file record, whose data is empty; no data record before it is
    // empty because every block here holds at least one byte.
    while (r.NextRecord(false, rec) && !rec.data.empty()) {
        if (!runs.empty() && runs.back().address + runs.back().data.size() == rec.address)
            runs.back().data.insert(runs.back().data.end(), rec.data.begin(), rec.data.end());
        else
            runs.push_back(rec);
    }
    // Split records lose the block boundaries, so the expected blocks are merged by the same rule
    // before the comparison.
    std::vector<memdata> expected;
    for (const auto& b : blocks) {
        if (!expected.empty() && expected.back().address + expected.back().data.size() == b.address)
            expected.back().data.insert(expected.back().data.end(), b.data.begin(), b.data.end());
        else
            expected.push_back(b);
    }
    EXPECT_EQ(runs, expected);
}

TEST(HexWriter, WriteFileEmptiesTheListAlsoWhenItFails) {
    const auto dir =
        std::filesystem::path(::testing::TempDir()) / ("hexwriter_files_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "out.hex").string();

    THEXWriter w;
    w.Add({0, {0x05, 0x28}, 0});
    // The old file is longer than the new text, so the check below also shows that the file is
    // truncated and not overwritten in place.
    std::ofstream(file) << "old contents that are longer than the new file";
    // On success WriteFile returns true and empties the list of added blocks.
    EXPECT_TRUE(w.WriteFile(file, ";PIC16F877A", false));
    EXPECT_EQ(w.Count(), 0u);
    std::ifstream in(file, std::ios::binary);
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), ":020000000528D1\r\n:00000001FF\r\n;PIC16F877A");

    w.Add({0, {0x05, 0x28}, 0});
    const std::string bad = (dir / "no_such_dir" / "out.hex").string();
    // A path inside a missing directory cannot be created: WriteFile throws with the path in the
    // message, and the list is emptied all the same.
    try {
        w.WriteFile(bad, "", false);
        FAIL() << "no exception";
    } catch (const qel::ETYXException& e) {
        EXPECT_EQ(e.Message(), "Could not create file: " + bad);
    }
    EXPECT_EQ(w.Count(), 0u);
    std::filesystem::remove_all(dir);
}

} // namespace

// Real peers: HEX files assembled by gpasm load to the image the instructions encode, and what our
// reader and writer hold agrees byte for byte with srec_cat reading the same files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>

#include "library/files/hex_file.h"

using qel::Bytes;
using qel::memdata;

namespace {

using Image = std::map<uint32_t, uint8_t>;

std::string Fixture(const std::string& name) {
    return std::string(QEL_SOURCE_DIR) + "/tests/fixtures/asm/" + name;
}

Image ReadWithOurs(const std::string& file) {
    qel::THEXLoader r;
    EXPECT_TRUE(r.Open(file)) << file;
    Image image;
    memdata block;
    while (r.NextRecord(false, block) && !block.data.empty())
        for (size_t i = 0; i < block.data.size(); ++i)
            image[block.address + static_cast<uint32_t>(i)] = block.data[i];
    return image;
}

std::string Run(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    EXPECT_EQ(::pclose(p), 0) << command;
    return out;
}

// The image as srec_cat reads it: the data ranges srec_info lists, each cut out as binary.
Image ReadWithSrecord(const std::string& file) {
    Image image;
    std::istringstream info(Run("srec_info '" + file + "' -intel"));
    std::string line;
    while (std::getline(info, line)) {
        if (const auto colon = line.find(':'); colon != std::string::npos) line = line.substr(colon + 1);
        std::istringstream fields(line);
        uint32_t lo = 0, hi = 0;
        std::string dash;
        if (!(fields >> std::hex >> lo >> dash >> hi) || dash != "-") continue;
        std::ostringstream cmd;
        cmd << "srec_cat '" << file << "' -intel -crop 0x" << std::hex << lo << " 0x" << hi + 1
            << " -offset -0x" << lo << " -o - -binary";
        const std::string bytes = Run(cmd.str());
        EXPECT_EQ(bytes.size(), hi + 1 - lo) << line;
        for (size_t i = 0; i < bytes.size(); ++i)
            image[lo + static_cast<uint32_t>(i)] = static_cast<uint8_t>(bytes[i]);
    }
    return image;
}

struct Piece {
    uint32_t address;
    Bytes bytes;
};

Image FromPieces(const std::vector<Piece>& pieces) {
    Image image;
    for (const auto& p : pieces)
        for (size_t i = 0; i < p.bytes.size(); ++i) image[p.address + static_cast<uint32_t>(i)] = p.bytes[i];
    return image;
}

struct FixtureCase {
    const char* file;
    std::vector<Piece> expected;
    friend void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.file; }
};

class GpasmFixtures : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(GpasmFixtures, LoadToTheEncodedImageAndAgreeWithSrecord) {
    const auto& c = GetParam();
    const Image ours = ReadWithOurs(Fixture(c.file));
    EXPECT_EQ(ours, FromPieces(c.expected));
    EXPECT_EQ(ours, ReadWithSrecord(Fixture(c.file)));
}

INSTANTIATE_TEST_SUITE_P(
    Chips, GpasmFixtures,
    ::testing::Values(
        // 14-bit: byte address = word address * 2, low byte first.
        FixtureCase{
            "pic16f877a.hex",
            {
                {0x0000, {0x05, 0x28}},                                     // goto start
                {0x0008, {0x09, 0x00, 0x55, 0x30, 0x86, 0x00, 0x85, 0x01}}, // retfie, movlw, movwf, clrf
                {0x0010, {0x05, 0x28}},                                     // goto start
                {0x1000, {0x12, 0x34, 0x34, 0x34, 0xAB, 0x34}},             // retlw table at word 0x800
                {0x4000, {0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04, 0x00}}, // ID locations
                {0x400E, {0x72, 0x3F}},                                     // configuration word 0x3F72
                {0x4200, {0x01, 0x00, 0x02, 0x00, 0x7F, 0x00, 0x41, 0x00, 0x42, 0x00}}, // EEPROM
            }},
        // PIC18: byte addresses, configuration from 0x300000, EEPROM from 0xF00000.
        FixtureCase{"pic18f452.hex",
                    {
                        {0x0000, {0x0D, 0xEF, 0x00, 0xF0}},                         // goto 0x1A
                        {0x0018, {0x11, 0x00, 0x55, 0x0E, 0x81, 0x6E, 0x80, 0x6A}}, // retfie fast, movlw, ...
                        {0x0020, {0xFC, 0xD7}},                                     // bra start
                        {0x1000, {0x12, 0x0C, 0x34, 0x0C, 0xAB, 0x0C}},             // retlw table
                        {0x300001, {0x22, 0x0E, 0x0E}},                             // HS, PWRT on, WDT off
                        {0x300005, {0x01, 0x81}},                                   // CCP2 mux, LVP off
                        {0x300008, {0x0F, 0xC0, 0x0F, 0xE0, 0x0F, 0x40}},           // no protection
                        {0xF00000, {0x01, 0x02, 0x7F}},                             // EEPROM
                    }},
        // Two configuration words.
        FixtureCase{"pic16f88.hex",
                    {{0x0000, {0x00, 0x28}}, {0x400E, {0x6A, 0x3F}}, {0x4010, {0xFC, 0x3F}}}}),
    [](const auto& info) {
        std::string n = info.param.file;
        return n.substr(0, n.find('.'));
    });

TEST(HexPeers, SrecordReadsOurFilesToTheSameBytes) {
    std::mt19937 rng(11);
    auto bytes = [&](size_t n) {
        Bytes b(n);
        for (auto& x : b) x = static_cast<uint8_t>(rng());
        return b;
    };
    // Program, ID, configuration and EEPROM regions of the families, a block longer than one record
    // and one crossing a 64 KiB page.
    const std::vector<Piece> pieces = {
        {0x000000, bytes(16)},  {0x000010, bytes(16)},  {0x001000, bytes(600)},
        {0x00FFF0, bytes(40)},  {0x200000, bytes(8)},   {0x300000, bytes(14)},
        {0xF00000, bytes(256)}, {0x1F00000, bytes(16)}, {0x1F00010, bytes(12)}};
    qel::THEXWriter w;
    for (const auto& p : pieces) w.Add({p.address, p.bytes, 0});
    const auto file = std::filesystem::path(::testing::TempDir()) /
                      ("hexpeers_ours_" + std::to_string(::getpid()) + ".hex");
    w.WriteFile(file.string(), ";PIC18F452", true);

    const Image expected = FromPieces(pieces);
    EXPECT_EQ(ReadWithSrecord(file.string()), expected);
    EXPECT_EQ(ReadWithOurs(file.string()), expected);
    EXPECT_EQ(qel::THEXLoader::TrailingComment(file.string()), "PIC18F452");
    std::filesystem::remove(file);
}

} // namespace

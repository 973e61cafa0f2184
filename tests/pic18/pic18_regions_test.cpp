// Loaded blocks that straddle two memory regions are split at the boundary and each piece is routed
// by its own address; the EEPROM range ends before 0xF00000 + EEPROM size.
#include "pic18fixture.h"

namespace pic18test {
namespace {

TEST_F(Pic18, BlockStraddlingTheJSeriesConfigurationIsSplitAtTheBoundary) {
    // gpasm writes the last 8 program bytes and the first 4 configuration bytes of a J part in one
    // record (tests/fixtures/pic18/p18f45j10.hex, record at 0x7FF0).
    jSeries = true;
    Attach("PIC18F45J10");
    const uint32_t config = chip->Facts().programBytes - 8;
    ASSERT_EQ(config, 0x7FF8u);
    target->ClearImage();
    const Bytes record{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0xA0, 0xF4, 0x04, 0xFF};
    target->AddLoadedData(memdata{config - 8, record, 0}, nullptr);
    ASSERT_EQ(target->ProgramBlocks.size(), 1u);
    EXPECT_EQ(target->ProgramBlocks[0], (qel::StoredMem{0x7FF0, Bytes(record.begin(), record.begin() + 8)}));
    ASSERT_EQ(target->ConfigPieces.size(), 1u);
    EXPECT_EQ(target->ConfigPieces[0], (qel::StoredMem{0x7FF8, Bytes{0xA0, 0xF4, 0x04, 0xFF}}));

    // The whole file: the configuration reaches the configuration bytes, the program bytes below it
    // stay program, and nothing of the old configuration is written over the new one.
    Load("pic18/p18f45j10.hex");
    DownloadSequence(*target);
    EXPECT_EQ(ProblemCount(), 0u) << ResultsText();
    EXPECT_EQ(chip->ProgramByte(0x7FF7), 0x88);
    EXPECT_EQ(chip->Config(0), 0xA0);
    EXPECT_EQ(chip->Config(1), 0xF4);
    EXPECT_EQ(chip->Config(5), 0xF1);
}

TEST_F(Pic18, BlocksAreSplitAtTheConfigurationAndEepromBounds) {
    Attach(kChip); // 14 configuration bytes, 256 EEPROM bytes
    struct Piece {
        char list;
        int32_t address;
        size_t length;
    };
    const struct {
        uint32_t address;
        uint32_t length;
        std::vector<Piece> pieces;
    } cases[] = {
        // Configuration ends at 0x30000E.
        {0x30000C, 4, {{'C', 0x30000C, 2}, {'P', 0x30000E, 2}}},
        // The EEPROM ends before 0xF00100: a byte there is not EEPROM.
        {0xF000FE, 4, {{'E', 0xFE, 2}, {'P', 0xF00100, 2}}},
        {0xF000FF, 1, {{'E', 0xFF, 1}}},
        {0xF00100, 1, {{'P', 0xF00100, 1}}},
        {0x2FFFFE, 4, {{'P', 0x2FFFFE, 2}, {'C', 0x300000, 2}}},
    };
    for (const auto& c : cases) {
        target->ClearImage();
        target->AddLoadedData(memdata{c.address, Bytes(c.length, 0x5A), 0}, nullptr);
        size_t seen = 0;
        for (const auto& p : c.pieces) {
            const qel::StoredMemList& list = p.list == 'P'   ? target->ProgramBlocks
                                             : p.list == 'E' ? target->EepromBlocks
                                                             : target->ConfigPieces;
            bool found = false;
            for (const auto& b : list) found |= b.address == p.address && b.data.size() == p.length;
            EXPECT_TRUE(found) << std::hex << c.address << " piece " << p.address;
            ++seen;
        }
        EXPECT_EQ(target->ProgramBlocks.size() + target->EepromBlocks.size() + target->ConfigPieces.size(),
                  seen)
            << std::hex << c.address;
    }
}

TEST_F(Pic18, FixturesFromGputilsProgramAndVerifyOnTheirChips) {
    // Absolute (with WRTC on, configuration written twice) and relocatable gplink output.
    for (const char* file : {"pic18/p18f4550.hex", "pic18/p18rel.hex"}) {
        Attach("PIC18F4550");
        Load(file);
        DownloadSequence(*target);
        EXPECT_EQ(ProblemCount(), 0u) << file << ResultsText();
        for (const auto& [a, b] : ParseHex(Fixture(file))) {
            if (a < 0x200000) {
                ASSERT_EQ(chip->ProgramByte(a), b) << file << std::hex << a;
            } else if (a >= 0x300000 && a < 0xF00000) {
                EXPECT_EQ(chip->Config(a - 0x300000), b) << file << std::hex << a;
            } else if (a >= 0xF00000) {
                EXPECT_EQ(chip->EepromByte(a - 0xF00000), b) << file << std::hex << a;
            }
        }
        TearDown();
    }
}

} // namespace
} // namespace pic18test

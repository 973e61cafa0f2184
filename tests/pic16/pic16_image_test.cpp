// The image side of the family base and the PIC16 family: block sizes and cutting, loading rules,
// configuration merging, blank images and the algorithm table. No unit unless a rule reads the chip.
#include <gtest/gtest.h>

#include "library/link/library_errors.h"
#include "pic16fixture.h"

namespace {

using namespace pic16test;
using qel::Bytes;
using qel::memdata;
using qel::StoredMem;
using qel::TFPIC;
using qel::TFPIC16;

// The block size is the packet size less 4 bytes, so 64 gives 60 and 10 gives 6; 0 and 9 fall back
// to a 64-byte block.
TEST(Pic16Image, BlockSizeFromThePacketSize) {
    // A size below 10 would give blocks of 0 bytes or fewer: it counts as no answer.
    const struct {
        uint8_t packet;
        uint32_t block;
    } cases[] = {{64, 60}, {0, 64}, {9, 64}, {10, 6}, {11, 6}, {255, 246}, {100, 96}};
    for (const auto& c : cases) EXPECT_EQ(TFPIC::BlockSizeForPacket(c.packet), c.block) << int(c.packet);
}

// Looks a chip up in the shared database; a failed lookup is reported, but the default record is
// still returned and the test carries on.
qel::ChipRecord Record(const std::string& name) {
    qel::ChipRecord record;
    EXPECT_TRUE(Database().FindChipByName(name, record)) << name;
    return record;
}

TEST(Pic16Image, CutBlocksKeepsRegionsApartAndJoinsNeighbours) {
    TFPIC16 t;
    t.SetChipRecord(Record("PIC16F877A"));
    t.ProgramBlocks = {{0, Bytes(10, 1)}, {10, Bytes(10, 2)}, {100, Bytes(4, 3)}};
    t.EepromBlocks = {{0, Bytes(7, 4)}};
    t.CutBlocks(6);
    // The blocks at 0 and 10 touch, so their 20 bytes are re-cut from 0 as 6+6+6+2, and the block
    // at 6 mixes both fills; the 4-byte block at 100 stands apart and stays whole.
    const qel::StoredMemList program = {
        {0, Bytes(6, 1)}, {6, {1, 1, 1, 1, 2, 2}}, {12, Bytes(6, 2)}, {18, {2, 2}}, {100, Bytes(4, 3)}};
    EXPECT_EQ(t.ProgramBlocks, program);
    const qel::StoredMemList eeprom = {{0, Bytes(6, 4)}, {6, {4}}};
    EXPECT_EQ(t.EepromBlocks, eeprom);
    // Once prepared, the image is not cut again.
    t.ConvertAddresses();
    t.CutBlocks(2);
    EXPECT_EQ(t.ProgramBlocks.size(), 5u);
    // The count of five and the address 50 for the block that began at byte 100 show that
    // ConvertAddresses halved the addresses and that CutBlocks(2) changed nothing.
    EXPECT_EQ(t.ProgramBlocks[4].address, 50);
}

// For 1, 2, 28 and 29 the mode-1 index is one past the mode-0 index; 7, 34 and 38 share one index
// in both modes; 0, 3 and 14 have no entry and give -1.
TEST(Pic16Image, AlgorithmTable) {
    const struct {
        uint8_t number;
        int mode0, mode1;
    } cases[] = {{1, 0, 1},    {2, 2, 3},    {7, 10, 10}, {28, 44, 45}, {29, 46, 47},
                 {34, 50, 50}, {38, 54, 54}, {3, -1, -1}, {0, -1, -1},  {14, -1, -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(TFPIC16::AlgorithmIndex(c.number, 0), c.mode0) << int(c.number);
        EXPECT_EQ(TFPIC16::AlgorithmIndex(c.number, 1), c.mode1) << int(c.number);
    }
}

TEST(Pic16Image, AddressesAndEepromFileForm) {
    TFPIC16 t;
    EXPECT_EQ(t.ToDeviceAddress(0x400E), 0x2007u);
    EXPECT_EQ(t.ToFileAddress(0x2007), 0x400Eu);
    EXPECT_EQ(t.ToFileAddress(0x4200), 0x4200u); // EEPROM addresses stay
    // EEPROM offset 3 goes to 0x4200 + 2*3 = 0x4206, and each byte is padded to a word with a zero
    // high byte.
    EXPECT_EQ(t.EepromToFileForm(memdata{3, {0xAB, 0xCD}, 0}), (memdata{0x4206, {0xAB, 0, 0xCD, 0}, 0}));
}

TEST(Pic16Image, LoadedBlocksAreRoutedByAddress) {
    TFPIC16 t;
    t.SetChipRecord(Record("PIC12F675")); // 1024 words, 128 EEPROM bytes
    const struct {
        uint32_t address;
        Bytes data;
        uint8_t kind;
        bool result;
    } blocks[] = {
        {0x0000, {1, 2}, 0, true},                              // program
        {0x4000, {3, 0, 4, 0}, 0, true},                        // ID locations: program memory
        {0x400E, {0x84, 0x3F}, 0, true},                        // configuration
        {0x4200, {0, 0, 0xFF, 0}, 0, true},                     // EEPROM bytes 00 FF at 0 and 1
        {0x4200 + 2 * 126, {7, 0, 8, 0, 9, 0, 10, 0}, 0, true}, // runs past the end: 7 8 kept
        {0x4200 + 2 * 128, {5, 0}, 0, true},                    // past the EEPROM: dropped
        {0x0020, {1, 2}, 4, false},                             // not a data record
    };
    // Of these records, only the one of kind 4 makes AddLoadedData return false; data dropped past
    // the EEPROM still returns true.
    for (const auto& b : blocks)
        EXPECT_EQ(t.AddLoadedData(memdata{b.address, b.data, b.kind}, nullptr), b.result)
            << std::hex << b.address;
    const qel::StoredMemList program = {{0, {1, 2}}, {0x4000, {3, 0, 4, 0}}};
    EXPECT_EQ(t.ProgramBlocks, program);
    const qel::StoredMemList config = {{0x400E, {0x84, 0x3F}}};
    EXPECT_EQ(t.ConfigPieces, config);
    // EEPROM blocks keep only the low byte of each file word, at offset (address - 0x4200) / 2:
    // the run at 0x4200+252 starts at 126, and only 7 and 8 fit below the 128-byte end.
    const qel::StoredMemList eeprom = {{0, {0, 0xFF}}, {126, {7, 8}}};
    EXPECT_EQ(t.EepromBlocks, eeprom);
}

TEST(Pic16Image, SecondConfigurationWordInItsOwnRecordIsConfiguration) {
    TFPIC16 t;
    qel::ChipRecord rec = Record("PIC16F88"); // two configuration words, 0x2007 and 0x2008
    t.SetChipRecord(rec);
    ASSERT_EQ(t.ConfigWordCount(), 2);
    // 0x4010 is the file form of word 0x2008, the second configuration word, so it is
    // configuration; 0x4012 is word 0x2009 and is kept as program data.
    t.AddLoadedData(memdata{0x4010, {0x03, 0x3F}, 0}, nullptr);
    t.AddLoadedData(memdata{0x4012, {0x03, 0x3F}, 0}, nullptr); // past the configuration words
    EXPECT_EQ(t.ConfigPieces, (qel::StoredMemList{{0x4010, {0x03, 0x3F}}}));
    EXPECT_EQ(t.ProgramBlocks, (qel::StoredMemList{{0x4012, {0x03, 0x3F}}}));
}

TEST(Pic16Image, TwelveBitRouting) {
    TFPIC16 t;
    t.SetChipRecord(Record("PIC12F508")); // configuration word 0x3FF
    // For a twelve-bit part, file address 0x1FFE (word 0xFFF) is filed as configuration at 0x7FE,
    // the byte form of the chip's word 0x3FF.
    t.AddLoadedData(memdata{0x1FFE, {0xEA, 0x0F}, 0}, nullptr);
    t.AddLoadedData(memdata{0x0400, {0x0A, 0x00}, 0}, nullptr);
    t.AddLoadedData(memdata{0x1000, {0x01, 0x00}, 0}, nullptr); // beyond 12-bit program space: dropped
    EXPECT_EQ(t.ConfigPieces, (qel::StoredMemList{{0x7FE, {0xEA, 0x0F}}}));
    EXPECT_EQ(t.ProgramBlocks, (qel::StoredMemList{{0x400, {0x0A, 0x00}}}));
}

TEST(Pic16Image, BlankImages) {
    TFPIC16 t;
    t.SetChipRecord(Record("PIC12F675"));
    t.ConfigImage = memdata{0x2007, {1, 2}, 0};
    t.MakeBlankImage();
    EXPECT_EQ(t.ImageName, "Blank");
    // The 1024 words are 2048 bytes, so blocks of 16 start at 0 through 2032, and each word is
    // blank as 0x3FFF stored low byte first.
    ASSERT_EQ(t.ProgramBlocks.size(), 128u); // 2048 bytes in blocks of 16
    EXPECT_EQ(t.ProgramBlocks.back(), (StoredMem{2032,
                                                 {0xFF, 0x3F, 0xFF, 0x3F, 0xFF, 0x3F, 0xFF, 0x3F, 0xFF, 0x3F,
                                                  0xFF, 0x3F, 0xFF, 0x3F, 0xFF, 0x3F}}));
    EXPECT_EQ(t.EepromBlocks.size(), 8u);
    EXPECT_TRUE(t.ConfigImage.data.empty());

    // With BurnMode set to EEPROM only, the blank program gets no blocks at all.
    t.BurnMode = qel::kBurnEeprom;
    t.ConfigImage = memdata{0x2007, {1, 2}, 0};
    t.MakeBlankProgram();
    EXPECT_EQ(t.ImageName, "Blank Program");
    EXPECT_TRUE(t.ProgramBlocks.empty());
    EXPECT_EQ(t.ConfigImage.data.size(), 2u); // configuration not burned: kept

    TFPIC16 baseline;
    baseline.SetChipRecord(Record("PIC12F508"));
    baseline.MakeBlankEeprom();
    EXPECT_EQ(baseline.ImageName, "Blank EEPROM");
    EXPECT_TRUE(baseline.EepromBlocks.empty());
    baseline.MakeBlankProgram();
    // PIC12F508 words are twelve bits wide, so a blank word is 0x0FFF and its high byte is 0x0F.
    EXPECT_EQ(baseline.ProgramBlocks.front().data[1], 0x0F);
}

// ---------------------------------------------------------------------------------------------
// Rules that read the chip

class Pic16Load : public Pic16Sim {};

TEST_F(Pic16Load, ConfigurationPiecesMergeIntoTheChipsWords) {
    Attach("PIC16F88");
    chip->SetWord(0x2007, 0x2F50);
    chip->SetWord(0x2008, 0x3FFD);
    target->AddLoadedData(memdata{0x4010, {0xFC, 0x3F}, 0}, nullptr);
    target->FinishLoad();
    // The first word comes from the chip, the second from the file.
    EXPECT_EQ(target->ConfigImage.address, 0x400Eu);
    // The expected first word is read back from the chip, not taken from the 0x2F50 written above;
    // the file's piece 0x3FFC becomes the second word.
    const uint16_t first = chip->Config(0);
    EXPECT_EQ(target->ConfigImage.data, (Bytes{uint8_t(first & 0xFF), uint8_t(first >> 8), 0xFC, 0x3F}));
    EXPECT_EQ(target->ConfigPieces.size(), 1u);

    target->ClearImage();
    // Four bytes at 0x4010 only have room in the second word, so the image stays 4 bytes, with the
    // piece's first byte at index 2.
    target->AddLoadedData(memdata{0x4010, {0x01, 0x02, 0x03, 0x04}, 0}, nullptr); // runs past the end
    target->FinishLoad();
    EXPECT_EQ(target->ConfigImage.data.size(), 4u);
    EXPECT_EQ(target->ConfigImage.data[2], 0x01);
}

TEST_F(Pic16Load, ConfigurationPieceOutsideTheWordsIsABadFile) {
    Attach("PIC16F877A");
    // PIC16F877A has a single configuration word, at file address 0x400E, so a piece at 0x4010
    // lies outside it.
    target->ConfigPieces.push_back(StoredMem{0x4010, {1, 2}});
    try {
        target->FinishLoad();
        FAIL() << "no exception";
    } catch (const qel::ETYXQELInvalidCheckSum& e) {
        EXPECT_EQ(e.Message(), "Bad HEX file config bits");
    }
}

TEST_F(Pic16Load, FileWithoutConfigurationProgramsTheChipsWordBack) {
    Attach("PIC16F877A");
    chip->SetWord(0x2007, 0x3F3A);
    target->AddLoadedData(memdata{0, {0x01, 0x30}, 0}, nullptr);
    target->FinishLoad();
    EXPECT_EQ(target->ConfigImage.data, (Bytes{0x3A, 0x3F}));
    // EraseMode 2 produces no erase command in the mode cases, and the chip's own word 0x3F3A,
    // taken into ConfigImage by FinishLoad, is programmed back.
    target->EraseMode = 2;
    target->Download({}, 1, 1, true);
    target->ProgramConfig();
    EXPECT_EQ(chip->Config(0), 0x3F3A);
    EXPECT_EQ(ProblemCount(), 0u);
}

} // namespace

// The unit's controller as a target: the rows the bootloader erases, and which loaded blocks each
// unit-chip target keeps.
#include <gtest/gtest.h>

#include "library/device/unit_chip_targets.h"
#include "library/link/library_errors.h"

namespace {

using namespace qel;

// Only address and length matter to the erase plan; the 0xA5 content is never looked at.
StoredMem Block(int32_t address, size_t n) {
    return StoredMem{address, Bytes(n, 0xA5)};
}

TEST(PlanUnitErase, CoversExactlyTheRowsOfEachRun) {
    struct Case {
        const char* what;
        StoredMemList blocks;
        uint32_t unitBytes;
        std::vector<UnitErase> plan;
    };
    // With unitBytes 1 a row is 64 bytes: 0x830 to 0x84F touches rows 0x800 and 0x840, and 300
    // rows split into 255 and 45, the second run at 0x800 + 255 * 64 = 0x47C0; with unitBytes 2 a
    // row is 32 words, so 128 bytes at 0x80 cover 2 rows.
    std::vector<Case> cases = {
        {"one aligned run", {Block(0x800, 64), Block(0x840, 64)}, 1, {{0x800, 2}}},
        {"a block across a row boundary", {Block(0x830, 0x20)}, 1, {{0x800, 2}}},
        {"two runs", {Block(0x800, 64), Block(0x7000, 16)}, 1, {{0x800, 1}, {0x7000, 1}}},
        {"300 rows: 255 and 45 from 0x3FC0 above", {Block(0x800, 300 * 64)}, 1, {{0x800, 255}, {0x47C0, 45}}},
        {"word addresses: 32 words a row", {Block(0x80, 128), Block(0x1000, 2)}, 2, {{0x80, 2}, {0x1000, 1}}},
        {"nothing to erase", {Block(0x800, 0)}, 1, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(PlanUnitErase(c.blocks, c.unitBytes), c.plan) << c.what;
}

TEST(PlanUnitErase, RefusesRowsTheEraseCannotReach) {
    // The first and second blocks start outside 0 to 0xFFFFFF; the third starts inside, but its 64
    // bytes run past 0xFFFFFF.
    EXPECT_THROW(PlanUnitErase({Block(0x1000000, 64)}, 1), ETYXMemoryWriteFailed);
    EXPECT_THROW(PlanUnitErase({Block(-64, 64)}, 1), ETYXMemoryWriteFailed);
    EXPECT_THROW(PlanUnitErase({Block(0xFFFFF0, 64)}, 1), ETYXMemoryWriteFailed); // last row beyond
}

TEST(UnitChipTargets, KeepTheBlocksOfTheirMemory) {
    TFQELTYX pic18;
    pic18.IsPic18Unit = true;
    for (uint32_t a : {0x0u, 0x300000u, 0x200000u, 0xF00000u})
        pic18.AddLoadedData(memdata{a, {1, 2}, 0}, nullptr);
    // Two of the four addresses are kept as program blocks, 0x200000 as the second.
    ASSERT_EQ(pic18.ProgramBlocks.size(), 2u);
    EXPECT_EQ(pic18.ProgramBlocks[1].address, 0x200000);

    TFQELTYX pic16;
    for (uint32_t a : {0x0u, 0x400Eu, 0x41FEu, 0x4200u}) pic16.AddLoadedData(memdata{a, {1, 2}, 0}, nullptr);
    ASSERT_EQ(pic16.ProgramBlocks.size(), 2u);
    EXPECT_EQ(pic16.ProgramBlocks[1].address, 0x41FE);
    // The PIC16 unit halves addresses: 0x41FE becomes 0x20FF.
    EXPECT_EQ(pic16.ToDeviceAddress(0x41FE), 0x20FFu);

    TFMCTARGET target;
    for (uint32_t a : {0x10u, 0x400Eu, 0x4200u, 0x4400u})
        target.AddLoadedData(memdata{a, {1, 0}, 0}, nullptr);
    ASSERT_EQ(target.ProgramBlocks.size(), 2u);
    // Addresses are halved: 0x10 gives 8, 0x4200 goes to EEPROM at 0, 0x4400 gives 0x2200 in
    // program memory, and 0x400E lands in neither list.
    EXPECT_EQ(target.ProgramBlocks[0].address, 0x8);
    EXPECT_EQ(target.ProgramBlocks[1].address, 0x2200); // beyond the EEPROM words: program memory
    ASSERT_EQ(target.EepromBlocks.size(), 1u);
    EXPECT_EQ(target.EepromBlocks[0].address, 0);

    TFMCTYX unit;
    for (uint32_t a : {0x10u, 0x400Eu, 0x4200u, 0x4400u}) unit.AddLoadedData(memdata{a, {1, 0}, 0}, nullptr);
    ASSERT_EQ(unit.ProgramBlocks.size(), 1u);
    ASSERT_EQ(unit.EepromBlocks.size(), 2u);
    // Unlike TFMCTARGET, the unit keeps 0x4200 as EEPROM at its halved address 0x2100.
    EXPECT_EQ(unit.EepromBlocks[0].address, 0x2100);
}

} // namespace

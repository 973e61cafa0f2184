// PIC18 and dsPIC debugging against the simulated unit: breakpoint and RAM breakpoint registers,
// software breakpoints in program rows, the break-mode switch.
#include <gtest/gtest.h>

#include "library/device/dspic_family.h"
#include "pic18fixture.h"
#include "sim/chip_dspic.h"

namespace {

using namespace pic18test;

Bytes Ram(const qelsim::SimUnit& unit, uint32_t address, size_t n) {
    const Bytes& ram = unit.GetState().ram;
    return Bytes(ram.begin() + address, ram.begin() + address + static_cast<long>(n));
}

// Case table: on each run the target is attached afresh, a hardware breakpoint is set at program
// address 0x1234 for the case's unit, and the unit's registers are read back. Program address
// 0x1234 halves to word address 0x091A, stored low byte first as {0x1A, 0x09, x}. For units 2 and
// 3 the third byte is 0x10, which is bit 20 of the 24-bit value. Unit 8 lands in the same
// registers as units 0 and 1.
TEST_F(Pic18, HardwareBreakpointsGoToTheRegistersOfTheirUnit) {
    struct Case {
        uint8_t unit, passCount;
        uint32_t addressRegister;
        Bytes word;
        uint32_t passRegister;
    };
    // Program address 0x1234: word address 0x091A; units 2 and 3 carry the flag bit 20.
    const Case cases[] = {
        {0, 0, 0xFB7, {0x1A, 0x09, 0x00}, 0xFB6}, {1, 5, 0xFB7, {0x1A, 0x09, 0x00}, 0xFB6},
        {2, 7, 0xFB2, {0x1A, 0x09, 0x10}, 0xFB1}, {3, 9, 0xFAE, {0x1A, 0x09, 0x10}, 0xFAD},
        {8, 2, 0xFB7, {0x1A, 0x09, 0x00}, 0xFB6},
    };
    for (const auto& c : cases) {
        // Attaching again per case gives a fresh target and chip, so no breakpoint from an earlier
        // case is still registered.
        Attach(kChip);
        ASSERT_TRUE(target->AddBreakpoint(0x1234, c.unit, c.passCount));
        // A second breakpoint at the same address on the same unit is refused, and the registers
        // keep the first one's values.
        EXPECT_FALSE(target->AddBreakpoint(0x1234, c.unit, c.passCount));
        EXPECT_EQ(Ram(*unit, c.addressRegister, 3), c.word) << int(c.unit);
        EXPECT_EQ(Ram(*unit, c.passRegister, 1), Bytes{c.passCount}) << int(c.unit);
        ASSERT_TRUE(target->RemoveBreakpoint(0x1234, c.unit));
        // Removing the breakpoint zeroes all three address bytes and empties the breakpoint list,
        // so a second removal of the same address must fail.
        EXPECT_EQ(Ram(*unit, c.addressRegister, 3), Bytes(3, 0));
        EXPECT_EQ(target->Breakpoints.Count(), 0u);
        EXPECT_FALSE(target->RemoveBreakpoint(0x1234, c.unit));
    }
}

// The control word is the low byte of the address (0xBC from 0x1ABC) followed by a byte whose low
// nibble is 0xA, from address bits 8 to 11, and whose high nibble depends on the kind: 8, A, D or
// F for kinds 1 to 4. Only the kind 2 and kind 4 cases expect the value 0x5A in a value register.
// Unit 9 uses unit 1's registers.
TEST_F(Pic18, RamBreakpointControlWords) {
    struct Case {
        uint8_t kind, unit;
        uint32_t controlRegister;
        Bytes control;
        uint32_t valueRegister; // 0: no value written
    };
    // RAM address 0x1ABC, value 0x5A.
    const Case cases[] = {
        {1, 1, 0xFB8, {0xBC, 0x8A}, 0},     {2, 1, 0xFB8, {0xBC, 0xAA}, 0xFB7},
        {3, 2, 0xFB3, {0xBC, 0xDA}, 0},     {4, 3, 0xFAF, {0xBC, 0xFA}, 0xFAE},
        {4, 9, 0xFB8, {0xBC, 0xFA}, 0xFB7},
    };
    for (const auto& c : cases) {
        Attach(kChip);
        // Arguments are the RAM address, access kind, unit, pass count 3 and compare value 0x5A.
        ASSERT_TRUE(target->AddRamBreakpoint(0x1ABC, c.kind, c.unit, 3, 0x5A));
        EXPECT_EQ(Ram(*unit, c.controlRegister, 2), c.control) << int(c.kind) << "/" << int(c.unit);
        if (c.valueRegister != 0) {
            EXPECT_EQ(Ram(*unit, c.valueRegister, 1), Bytes{0x5A});
        }
        // RAM breakpoints are removed by unit alone, and removal zeroes both control bytes.
        ASSERT_TRUE(target->RemoveRamBreakpoint(c.unit));
        EXPECT_EQ(Ram(*unit, c.controlRegister, 2), Bytes(2, 0));
    }
    // Other access kinds write only the pass count; software break mode writes nothing.
    Attach(kChip);
    // Kind 7 is outside the cases above and still succeeds, with exactly one 0x61 frame sent.
    EXPECT_TRUE(target->AddRamBreakpoint(0x10, 7, 1, 4, 0));
    EXPECT_EQ(Sent(0x61).size(), 1u);
    // The transcript is cleared after the switch to software break mode, so the check below counts
    // only frames sent in that mode.
    target->AdoptBreakMode(1);
    unit->ClearTranscript();
    EXPECT_TRUE(target->AddRamBreakpoint(0x10, 1, 1, 4, 0));
    EXPECT_TRUE(target->RemoveRamBreakpoint(1));
    EXPECT_TRUE(Sent(0x61).empty());
}

// Each program byte from 0x1000 to 0x107F is set to the low byte of its address, so any byte the
// patch changes or fails to restore shows up by value.
TEST_F(Pic18, SoftwareBreakpointPatchesTheRowAndPutsItBack) {
    Attach(kChip);
    target->PrepareWrite();
    for (uint32_t a = 0x1000; a < 0x1080; ++a) chip->SetProgramByte(a, static_cast<uint8_t>(a));
    target->AdoptBreakMode(1);
    // In software mode, adding a breakpoint writes 0xE0 0x00 over the two bytes at 0x1042 and
    // keeps the original 0x42 0x43 in the entry's saved field, while the neighbours at 0x1041 and
    // 0x1044 are untouched.
    ASSERT_TRUE(target->AddBreakpoint(0x1042, 0, 0));
    EXPECT_EQ(chip->ProgramByte(0x1042), 0xE0);
    EXPECT_EQ(chip->ProgramByte(0x1043), 0x00);
    EXPECT_EQ(chip->ProgramByte(0x1041), 0x41);
    EXPECT_EQ(chip->ProgramByte(0x1044), 0x44);
    EXPECT_EQ(target->Breakpoints.Find(0x1042)->saved, (Bytes{0x42, 0x43}));
    ASSERT_TRUE(target->RemoveBreakpoint(0x1042, 0));
    // After removal, the whole range 0x1040 to 0x107F must hold its original bytes again, not only
    // the two patched ones.
    for (uint32_t a = 0x1040; a < 0x1080; ++a) ASSERT_EQ(chip->ProgramByte(a), static_cast<uint8_t>(a)) << a;
    // The reset into the debugger tells the executive the first breakpoint.
    ASSERT_TRUE(target->AddBreakpoint(0x2002, 0, 0));
    target->ResetIntoDebugger();
    // Program address 0x2002 halves to 0x1001, written low byte first into the same register a
    // unit-0 hardware breakpoint uses.
    EXPECT_EQ(Ram(*unit, 0xFB7, 3), (Bytes{0x01, 0x10, 0x00}));
    EXPECT_EQ(target->LastPC, 1u);
}

// With configuration byte 8 at 0x00 the simulated row reads back zero, so the patch never
// verifies.
TEST_F(Pic18, SoftwareBreakpointThatDoesNotReadBackFailsAfterTenAttempts) {
    Attach(kChip);
    chip->SetConfig(8, 0x00); // code-protected: the row reads 0 and takes no write
    target->PrepareWrite();
    target->AdoptBreakMode(1);
    unit->ClearTranscript();
    EXPECT_FALSE(target->AddBreakpoint(0x100, 0, 0));
    // Exactly ten 0x64 frames are sent, after which the attempt gives up.
    EXPECT_EQ(Sent(0x64).size(), 10u);
    EXPECT_NE(target->Breakpoints.Find(0x100), nullptr); // the entry stays
}

// Maximum breakpoint count for each pair of break mode and hardware breakpoint kind in the chip
// record. Mode 1 reports -1 whatever the kind. Mode 2 with kind 2 reports 1. In mode 0, kinds 0
// and 1 report 1 and kinds 2 and 3 report 3.
TEST_F(Pic18, MaxBreakpointsAndTheBreakModeSwitch) {
    struct Case {
        uint8_t mode, kind;
        int max;
    };
    const Case cases[] = {{1, 0, -1}, {2, 2, 1}, {0, 1, 1}, {0, 2, 3}, {0, 3, 3}, {0, 0, 1}};
    qel::ChipRecord record = Record(kChip);
    for (const auto& c : cases) {
        record.SetHardwareBreakpointKind(c.kind);
        // The changed record is passed to Attach, so each target sees that case's breakpoint kind.
        Attach(kChip, &record);
        target->AdoptBreakMode(c.mode);
        EXPECT_EQ(target->MaxBreakpoints(), c.max) << int(c.mode) << "/" << int(c.kind);
    }
    Attach(kChip);
    ASSERT_TRUE(target->AddBreakpoint(0x40, 0, 0));
    // Switching to mode 0 sends no 0x52 frame. Switching to mode 1 sends one, yet the existing
    // hardware entry keeps its kind on this family.
    target->SetBreakMode(0);
    EXPECT_TRUE(Sent(0x52).empty());
    target->SetBreakMode(1);
    EXPECT_EQ(Sent(0x52).size(), 1u);
    EXPECT_EQ(target->Breakpoints.Entry(0).kind, qel::kHardwareBreakpoint); // not converted
}

// ---------------------------------------------------------------------------------------------

class DspicDebug : public FamilySim {
protected:
    // Every test starts with a connected dsPIC30F2010 model and a target in program mode 0. Words
    // 0 to 95 are then filled with 0x100000 + index, so a patch that leaves the upper byte alone,
    // or a restore that misses a word, can be told apart.
    void SetUp() override {
        chip = qelsim::DspicChip::FromDatabase(Database(), "DSPIC30F2010");
        ASSERT_NE(chip, nullptr);
        Connect(chip);
        target = std::make_unique<qel::Tfdspic>();
        target->SetChipRecord(Record("DSPIC30F2010"));
        target->ProgramMode = 0;
        target->PrepareWrite();
        for (uint32_t i = 0; i < 96; ++i) chip->SetWord(i, 0x100000 + i);
    }
    std::shared_ptr<qelsim::DspicChip> chip;
    std::unique_ptr<qel::Tfdspic> target;
};

// Program-counter addresses halve to word indices: 0x46 gives 0x23 and 0x4A gives 0x25. Each patch
// replaces the low 16 bits with 0x00E0 and keeps the upper byte 0x10, so 0x100023 becomes
// 0x1000E0.
TEST_F(DspicDebug, SoftwareBreakpointsShareTheirRowAndLeaveItAsItWas) {
    target->AdoptBreakMode(1);
    // Program-counter addresses 0x46 and 0x4A: words 0x23 and 0x25, both in the row from 0x40.
    ASSERT_TRUE(target->AddBreakpoint(0x46, 0, 0));
    ASSERT_TRUE(target->AddBreakpoint(0x4A, 0, 0));
    EXPECT_EQ(chip->Word(0x23), 0x1000E0u); // upper byte kept
    EXPECT_EQ(chip->Word(0x25), 0x1000E0u);
    EXPECT_EQ(chip->Word(0x24), 0x100024u);
    // Both breakpoints fall in the row starting at word 0x40, so the target keeps a single shadow
    // entry for that row.
    EXPECT_EQ(target->BreakpointShadow.size(), 1u);
    // Removing one breakpoint restores only its own word. The row's other patch stays in place
    // until its own removal.
    ASSERT_TRUE(target->RemoveBreakpoint(0x46, 0));
    EXPECT_EQ(chip->Word(0x23), 0x100023u);
    EXPECT_EQ(chip->Word(0x25), 0x1000E0u); // the other breakpoint stays
    ASSERT_TRUE(target->RemoveBreakpoint(0x4A, 0));
    // Once both are gone, all 96 words equal their starting values, and a further removal fails
    // because the entry no longer exists.
    for (uint32_t i = 0; i < 96; ++i) ASSERT_EQ(chip->Word(i), 0x100000 + i) << i;
    EXPECT_FALSE(target->RemoveBreakpoint(0x4A, 0));
    // Only program breakpoints: RAM breakpoints fail in an orderly way.
    EXPECT_FALSE(target->AddRamBreakpoint(0x800, 1, 1, 0, 0));
}

// A hardware entry at 0x10 (word 8) leaves memory as it is. Switching to mode 1 turns it into a
// patch, 0x100061, with the original low bytes saved as {0x08, 0x00}. Switching back restores the
// word. Each switch sends one 0x52 frame, two in all.
TEST_F(DspicDebug, BreakModeSwitchConvertsTheBreakpoints) {
    ASSERT_TRUE(target->AddBreakpoint(0x10, 0, 0));
    EXPECT_EQ(chip->Word(8), 0x100008u); // a hardware entry changes nothing
    unit->ClearTranscript();
    target->SetBreakMode(1);
    EXPECT_EQ(chip->Word(8), 0x100061u);
    EXPECT_EQ(target->Breakpoints.Entry(0).saved, (Bytes{0x08, 0x00}));
    target->SetBreakMode(0);
    EXPECT_EQ(chip->Word(8), 0x100008u);
    EXPECT_EQ(Sent(0x52).size(), 2u);
}

} // namespace

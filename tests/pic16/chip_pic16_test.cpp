// The simulated PIC10/12/16 chip on its own: what each erase clears, the write rules of the access
// codes, unimplemented configuration bits, protection and stuck bits.
#include <gtest/gtest.h>

#include "pic16fixture.h"

namespace {

using namespace pic16test;
using qel::Bytes;
using qelsim::Pic16Chip;

std::shared_ptr<Pic16Chip> Make(const char* name) {
    auto chip = Pic16Chip::FromDatabase(Database(), name);
    EXPECT_NE(chip, nullptr) << name;
    return chip;
}

TEST(Pic16ChipModel, FactsFromTheDatabase) {
    auto f675 = Make("PIC12F675")->Facts();
    EXPECT_FALSE(f675.twelveBit);
    EXPECT_EQ(f675.programWords, 1024u);
    EXPECT_EQ(f675.eepromBytes, 128u);
    EXPECT_TRUE(f675.oscCal);
    EXPECT_TRUE(f675.bandgap);
    EXPECT_EQ(f675.configImplemented, (std::vector<uint16_t>{0x31FF}));
    EXPECT_EQ(f675.unimplementedReadsAs, 0); // reserved bits 11-9 read 0

    auto f508 = Make("PIC12F508")->Facts();
    EXPECT_TRUE(f508.twelveBit);
    EXPECT_EQ(f508.configAddresses, (std::vector<uint32_t>{0x3FF}));
    EXPECT_EQ(f508.backupOscCal, 0x204u);

    EXPECT_EQ(Pic16Chip::FromDatabase(Database(), "PIC18F452"), nullptr);
    EXPECT_EQ(Pic16Chip::FromDatabase(Database(), "NOSUCHCHIP"), nullptr);
}

TEST(Pic16ChipModel, FactoryStateAndWhatEachEraseClears) {
    struct Case {
        int kind;
        bool programErased, eepromErased, calibrationErased;
    };
    const Case cases[] = {
        {0, true, false, false}, {1, false, true, false}, {2, true, true, true}, {-1, true, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        auto chip = Make("PIC12F675");
        EXPECT_EQ(chip->Word(0x3FF), Pic16Chip::kFactoryOscCal14);
        EXPECT_EQ(chip->Config(0), 0x21FF); // bandgap 10, every other implemented bit erased
        chip->SetWord(0, 0x0123);
        chip->SetWord(0x2000, 0x0005);
        chip->SetWord(0x2007, 0x0184);
        chip->SetEepromByte(3, 0x42);
        chip->Erase(c.kind);
        EXPECT_EQ(chip->Word(0) == 0x3FFF, c.programErased);
        EXPECT_EQ(chip->EepromByte(3) == 0xFF, c.eepromErased);
        // The calibration word sits in program memory: every program erase takes it.
        EXPECT_EQ(chip->Word(0x3FF) == 0x3FFF, c.programErased);
        // Only a bulk erase takes the ID locations, the configuration and the bandgap bits.
        EXPECT_EQ(chip->Word(0x2000) == 0x3FFF, c.calibrationErased);
        EXPECT_EQ(chip->Config(0) == 0x31FF, c.calibrationErased);
    }
    auto baseline = Make("PIC12F508");
    EXPECT_EQ(baseline->Word(0x204), Pic16Chip::kFactoryOscCal12);
    baseline->Erase(2);
    EXPECT_EQ(baseline->Word(0x204), 0x0FFF);
    EXPECT_EQ(baseline->Word(0x1FF), 0x0FFF);
    EXPECT_EQ(baseline->Erases(), (std::vector<int>{2}));
}

TEST(Pic16ChipModel, WriteRulesOfTheAccessCodes) {
    const struct {
        int code;
        uint16_t program, config;
    } cases[] = {
        {19, 0x1234 & 0x0F0F, 0x3F72 & 0x3F3A}, // "program only": bits can only be cleared
        {18, 0x0F0F, 0x3F72 & 0x3F3A},          // "program erase": words replaced, configuration cleared only
        {-1, 0x1234 & 0x0F0F, 0x3F72 & 0x3F3A}, // none set: as program only
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        auto chip = Make("PIC16F877A");
        chip->SetWord(0x10, 0x1234);
        chip->SetWord(0x2007, 0x3F72);
        chip->SetAccessCode(c.code);
        chip->WriteRom(0x10, Bytes{0x0F, 0x0F});
        chip->WriteRom(0x2007, Bytes{0x3A, 0x3F});
        EXPECT_EQ(chip->Word(0x10), c.program);
        EXPECT_EQ(chip->Config(0), c.config);
        EXPECT_EQ(chip->ReadRom(0x10, 3), (Bytes{uint8_t(c.program & 0xFF), uint8_t(c.program >> 8), 0xFF}));
    }
}

TEST(Pic16ChipModel, UnimplementedBitsDeviceIdAndWordWidth) {
    auto chip = Make("PIC16F877A");
    // Bits 12, 5 and 4 are not implemented and read 1.
    chip->SetAccessCode(18);
    chip->WriteRom(0x2007, Bytes{0x00, 0x00});
    EXPECT_EQ(chip->Config(0), 0x1030);
    EXPECT_EQ(chip->ReadRom(0x2006, 2), (Bytes{0x20, 0x0E})); // device ID 0x0E20
    chip->WriteRom(0x20, Bytes{0xFF, 0xFF});
    EXPECT_EQ(chip->Word(0x20), 0x3FFF);
    EXPECT_EQ(chip->ReadRom(0x3000, 2), (Bytes{0, 0})); // nothing there

    auto baseline = Make("PIC12F508");
    EXPECT_EQ(baseline->Config(0), 0x0FFF);
    EXPECT_EQ(baseline->ReadRom(0x1FF, 2), (Bytes{0x22, 0x0C}));
}

TEST(Pic16ChipModel, ProtectionAndStuckBits) {
    auto chip = Make("PIC16F877A");
    chip->SetWord(0x10, 0x2805);
    chip->SetEepromByte(0, 0x77);
    chip->SetWord(0x2007, 0x1E72); // CP on (bit 13 clear), CPD on (bit 8 clear)
    EXPECT_TRUE(chip->CodeProtected());
    EXPECT_EQ(chip->ReadRom(0x10, 2), (Bytes{0, 0}));
    EXPECT_EQ(chip->ReadRom(0x2007, 2), (Bytes{0x72, 0x1E})); // configuration stays readable
    EXPECT_EQ(chip->ReadEeprom(0, 1), (Bytes{0}));
    chip->SetAccessCode(18);
    chip->WriteRom(0x10, Bytes{0x00, 0x00});
    EXPECT_EQ(chip->Word(0x10), 0x2805); // not written while protected
    chip->Erase(2);
    EXPECT_FALSE(chip->CodeProtected());

    chip->AddStuckBit(0x10, 0, false);
    chip->AddStuckBit(0x10, 13, true);
    EXPECT_EQ(chip->ReadRom(0x10, 2), (Bytes{0xFE, 0x3F}));
    EXPECT_EQ(chip->Word(0x10), 0x3FFF); // the cell itself is fine
    chip->ClearStuckBits();
    EXPECT_EQ(chip->ReadRom(0x10, 2), (Bytes{0xFF, 0x3F}));
}

} // namespace

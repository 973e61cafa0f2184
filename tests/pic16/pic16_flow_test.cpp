// Erase, program, verify and read back PIC10/12/16 chips of the generated device database through the
// simulated unit in-process: what lands in the chip, the commands the modes produce, the calibration
// words, cancelling, verification differences.
#include <gtest/gtest.h>

#include <filesystem>

#include "library/link/library_errors.h"
#include "library/device/verification_results.h"
#include "pic16fixture.h"

namespace {

using namespace pic16test;
using qel::TFPIC16;

struct ChipCase {
    const char* chip;
    const char* fixture;
    uint16_t expectedConfig; // the configuration word the chip must hold afterwards
};

// PIC12F675: the file's word 0x3F84 loses its unimplemented bits 11-9 (reserved mask) and keeps the
// factory bandgap bits 13-12 (10) of the chip.
const ChipCase kChips[] = {
    {"PIC16F877A", "p16f877a.hex", 0x3F72},
    {"PIC12F675", "p12f675.hex", 0x2184},
    {"PIC12F508", "p12f508.hex", 0x0FEA},
};

class Pic16RoundTrip : public Pic16Sim, public ::testing::WithParamInterface<ChipCase> {};

TEST_P(Pic16RoundTrip, DownloadLeavesTheFileInTheChipAndUploadGivesItBack) {
    const ChipCase c = GetParam();
    Attach(c.chip);
    // Something old in the chip that the erase must remove.
    chip->SetWord(1, 0x0123);
    chip->SetWord(2, 0x0000);
    Load(c.fixture);
    DownloadSequence();
    EXPECT_EQ(ProblemCount(), 0u) << ResultsText();
    EXPECT_FALSE(unit->GetState().vppOn);

    // Every word and EEPROM byte of the file is in the chip; all the rest is blank or calibration.
    const HexImage file = SplitHex(ParseHex(Fixture(c.fixture)));
    const auto& facts = chip->Facts();
    const uint32_t configWord = facts.configAddresses[0];
    for (const auto& [address, word] : file.words) {
        if (address == configWord || address == 0xFFF) continue;
        EXPECT_EQ(chip->Word(address), word) << std::hex << address;
    }
    EXPECT_EQ(chip->Config(0), c.expectedConfig);
    for (const auto& [offset, byte] : file.eeprom) EXPECT_EQ(chip->EepromByte(offset), byte) << offset;
    const auto words = chip->ProgramWords();
    for (uint32_t a = 0; a < words.size(); ++a) {
        if (file.words.count(a)) continue;
        const bool calibration = facts.oscCal && a + 1 == words.size();
        const uint16_t expected = calibration ? (facts.twelveBit ? qelsim::Pic16Chip::kFactoryOscCal12
                                                                 : qelsim::Pic16Chip::kFactoryOscCal14)
                                              : chip->WordMask();
        ASSERT_EQ(words[a], expected) << std::hex << a;
    }

    // Upload and save: the file holds exactly what the chip holds.
    const std::string saved =
        (std::filesystem::temp_directory_path() / ("pic16_upload_" + std::string(c.chip) + ".hex")).string();
    target->ImageName = "upload.hex";
    target->Upload({}, 1, true);
    ASSERT_TRUE(target->SaveImageAsHex(saved));
    const HexImage back = SplitHex(ParseHex(saved));
    for (uint32_t a = 0; a < words.size(); ++a) ASSERT_EQ(back.words.at(a), chip->Word(a)) << std::hex << a;
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(back.words.at(facts.idAddress + i), chip->Word(facts.idAddress + i));
    const uint32_t configFileWord = facts.twelveBit ? 0xFFF : 0x2007;
    EXPECT_EQ(back.words.at(configFileWord), c.expectedConfig);
    EXPECT_EQ(back.eeprom.size(), facts.eepromBytes);
    for (const auto& [offset, byte] : back.eeprom) EXPECT_EQ(chip->EepromByte(offset), byte);
    std::ifstream in(saved);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.substr(text.size() - std::string(c.chip).size() - 3), "\r\n;" + std::string(c.chip));
    std::filesystem::remove(saved);

    // The checksum of the upload, computed from the chip itself: program words, ID words, the
    // configuration words.
    uint16_t sum = 0;
    for (uint32_t a = 0; a < words.size(); ++a) sum = static_cast<uint16_t>(sum + chip->Word(a));
    for (uint32_t i = 0; i < 4; ++i) sum = static_cast<uint16_t>(sum + chip->Word(facts.idAddress + i));
    for (size_t i = 0; i < facts.configAddresses.size(); ++i)
        sum = static_cast<uint16_t>(sum + chip->Config(i));
    target->ImageName = "Checksum";
    target->Upload({}, 1, false);
    EXPECT_EQ(target->Checksum(), sum);
}

INSTANTIATE_TEST_SUITE_P(Chips, Pic16RoundTrip, ::testing::ValuesIn(kChips),
                         [](const auto& info) { return std::string(info.param.chip); });

// ---------------------------------------------------------------------------------------------
// Commands the modes produce (PIC16F877A: algorithm 2, access code 19 program only / 18 program erase)

struct ModeCase {
    const char* name;
    uint8_t eraseMode, programMode, burnMode;
    bool erase;
    const char* commands;
};

// The programming of p16f877a.hex in 60-byte blocks: 3 EEPROM writes (5 bytes, twice), 5 program
// blocks, the configuration word.
// The programming of p16f877a.hex in 60-byte blocks: the 5 EEPROM bytes (written before and after
// program memory), 4 program blocks (0x000, 0x004-0x00C, 0x800-0x804, the ID locations), then the
// configuration word with the access code of algorithm index 2 (19).
const ModeCase kModes[] = {
    {"EraseFirst", 0, 1, 7, true, "41:18 43:2 43:0 43:1 41:18 45 42*4 41:18 45 41:19 42"},
    {"EraseFirstProgramOnly", 0, 0, 7, true, "41:19 43:2 43:0 43:1 41:19 45 42*4 41:19 45 41:19 42"},
    {"EraseEachRegion", 1, 1, 7, true, "41:18 43:1 41:18 45 43:0 42*4 43:1 41:18 45 41:19 42"},
    {"EraseNotAsked", 0, 1, 7, false, "41:18*2 45 42*4 41:18 45 41:19 42"},
    {"EraseWhenProtected", 2, 1, 7, true, "41:18*2 45 42*4 41:18 45 41:19 42"},
    {"ProgramMemoryOnly", 0, 1, 1, true, "41:18 43:0 42*4"},
    {"EepromOnly", 0, 1, 2, true, "41:18 43:1 41:18 45 41:18 45"},
    {"ConfigurationOnly", 0, 1, 4, true, "41:18 41:19 42"},
};

class Pic16Modes : public Pic16Sim, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(Pic16Modes, CommandSequence) {
    const ModeCase m = GetParam();
    Attach("PIC16F877A");
    target->EraseMode = m.eraseMode;
    target->ProgramMode = m.programMode;
    target->BurnMode = m.burnMode;
    Load("p16f877a.hex");
    unit->ClearTranscript();
    target->Download({}, 1, 1, m.erase);
    target->ProgramConfig();
    EXPECT_EQ(ChipCommands(), m.commands);
    EXPECT_EQ(ProblemCount(), 0u) << ResultsText();
}

INSTANTIATE_TEST_SUITE_P(Modes, Pic16Modes, ::testing::ValuesIn(kModes),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

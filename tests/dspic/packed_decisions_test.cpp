// dsPIC/PIC24 images: software breakpoints patch rows built from the image by address, RAM
// breakpoints fail cleanly, a saved upload holds exactly the configuration words, staged program
// patches land on the word their address names, and blocks that straddle two regions are split.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "dspic/packed_hex.h"
#include "library/device/dspic_family.h"
#include "pic18/familysim.h"
#include "sim/chip_dspic.h"

namespace {

using namespace familytest;
using qel::Bytes;
using qel::memdata;
using qel::Tfdspic;

class Packed : public FamilySim {
protected:
    void Attach(const std::string& name) {
        chip = qelsim::DspicChip::FromDatabase(Database(), name);
        ASSERT_NE(chip, nullptr);
        Connect(chip);
        target = std::make_unique<Tfdspic>();
        target->SetChipRecord(Record(name));
        target->ProgramMode = 0;
    }

    void Load(const packedhex::Image& image) {
        const std::string path = (std::filesystem::temp_directory_path() / "packed_decisions.hex").string();
        packedhex::Write(image, path);
        target->PrepareWrite();
        std::string error;
        qel::LoadHexImage(*target, path, error);
        ASSERT_EQ(error, "");
        std::filesystem::remove(path);
        unit->ClearTranscript();
    }

    std::shared_ptr<qelsim::DspicChip> chip;
    std::unique_ptr<Tfdspic> target;
};

// Lengths of the data records of a HEX file and the bytes it holds.
std::vector<size_t> RecordLengths(const std::string& path) {
    std::vector<size_t> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (line.size() > 9 && line[0] == ':' && line.substr(7, 2) == "00")
            out.push_back(std::stoul(line.substr(1, 2), nullptr, 16));
    return out;
}

TEST_F(Packed, BreakpointRowIsBuiltFromTheImageByAddressAndKeyedByRowAddress) {
    Attach("DSPIC30F2010");
    packedhex::Image image;
    image.words = {{0x000, 0x040100}, {0x100, 0x111111}, {0x102, 0x222222}, {0x104, 0x333333}};
    Load(image);
    // The chip differs from the image where the image has words, and holds words the image lacks.
    chip->SetWord(0x80, 0x0BAD00);
    chip->SetWord(0x9F, 0x777777);
    target->BreakMode = 1;
    target->Breakpoints.Mode = 1;
    ASSERT_TRUE(target->AddBreakpoint(0x104, 0, 0));
    ASSERT_EQ(target->BreakpointShadow.size(), 1u);
    EXPECT_EQ(target->BreakpointShadow[0].address, 0x100);
    EXPECT_EQ(chip->Word(0x80), 0x111111u); // from the image
    EXPECT_EQ(chip->Word(0x81), 0x222222u);
    EXPECT_EQ(chip->Word(0x82), 0x3300E0u); // the break word, upper byte kept
    EXPECT_EQ(chip->Word(0x9F), 0x777777u); // from the chip
    // A second breakpoint in the row starts from the stored row; one in the next row adds a row.
    ASSERT_TRUE(target->AddBreakpoint(0x13E, 0, 0));
    ASSERT_TRUE(target->AddBreakpoint(0x140, 0, 0));
    ASSERT_EQ(target->BreakpointShadow.size(), 2u);
    EXPECT_EQ(target->BreakpointShadow[1].address, 0x140);
    EXPECT_EQ(chip->Word(0x82), 0x3300E0u);
    EXPECT_EQ(chip->Word(0x9F), 0x7700E0u);
    // Removal puts the saved bytes back.
    ASSERT_TRUE(target->RemoveBreakpoint(0x104, 0));
    EXPECT_EQ(chip->Word(0x82), 0x333333u);
    EXPECT_EQ(chip->Word(0x9F), 0x7700E0u);
}

TEST_F(Packed, BreakpointRowOfAPreparedImageIsFoundByAddress) {
    Attach("DSPIC30F2010");
    packedhex::Image image;
    for (uint32_t pc = 0; pc < 0x200; pc += 2) image.words[pc] = 0x010000 + pc;
    Load(image);
    DownloadSequence(*target); // blocks now at program-counter addresses, cut by the unit's size
    ASSERT_TRUE(target->BlocksPrepared);
    chip->SetWord(0x60, 0x0BAD00); // the image must win over a changed chip word
    target->BreakMode = 1;
    target->Breakpoints.Mode = 1;
    ASSERT_TRUE(target->AddBreakpoint(0xC2, 0, 0));
    EXPECT_EQ(target->BreakpointShadow[0].address, 0xC0);
    EXPECT_EQ(chip->Word(0x60), 0x0100C0u);
    EXPECT_EQ(chip->Word(0x61), 0x0100E0u);
    EXPECT_EQ(chip->Word(0x7F), 0x0100FEu);
}

TEST_F(Packed, RamBreakpointsFailCleanly) {
    Attach("DSPIC30F2010");
    unit->ClearTranscript();
    EXPECT_FALSE(target->AddRamBreakpoint(0x0800, 1, 0, 0, 0));
    EXPECT_FALSE(target->RemoveRamBreakpoint(0));
    EXPECT_TRUE(unit->GetTranscript().HostFrames().empty());
}

TEST_F(Packed, SavedUploadHoldsExactlyTheConfigurationWordsInShortRecords) {
    const struct {
        const char* chip;
        uint32_t words;
    } cases[] = {{"DSPIC30F2010", 7}, {"DSPIC33FJ128GP706", 8}, {"PIC24FJ64GA002", 2}};
    for (const auto& c : cases) {
        Attach(c.chip);
        for (uint32_t i = 0; i < c.words; ++i) chip->SetConfig(i, 0x00A000 + i);
        target->PrepareWrite(); // the routine detection leaves selected
        target->BurnMode = qel::kBurnConfig;
        target->Upload({}, 1, false);
        const std::string path = (std::filesystem::temp_directory_path() / "packed_config.hex").string();
        ASSERT_TRUE(target->SaveImageAsHex(path));
        const auto bytes = ParseHex(path);
        const uint32_t base = c.words == 2 ? 4 * chip->Facts().programWords - 8 : 0x1F00000;
        EXPECT_EQ(bytes.size(), 4 * c.words) << c.chip;
        for (uint32_t i = 0; i < c.words; ++i) {
            EXPECT_EQ(bytes.at(base + 4 * i), i) << c.chip;
            EXPECT_EQ(bytes.at(base + 4 * i + 1), 0xA0) << c.chip;
            EXPECT_EQ(bytes.at(base + 4 * i + 3), 0) << c.chip;
        }
        for (size_t n : RecordLengths(path)) EXPECT_LE(n, 16u) << c.chip;
        std::filesystem::remove(path);
        TearDown();
    }
}

TEST_F(Packed, StagedProgramPatchLandsOnTheWordItsAddressNames) {
    Attach("DSPIC30F2010");
    packedhex::Image image;
    for (uint32_t pc = 0; pc < 0x20; pc += 2) image.words[pc] = 0x101010;
    Load(image);
    const uint8_t patch[] = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    target->StageProgramPatch(0x0C, 6, patch); // words 6 and 7
    DownloadSequence(*target);
    EXPECT_EQ(ProblemCount(), 0u) << ResultsText();
    EXPECT_EQ(chip->Word(5), 0x101010u);
    EXPECT_EQ(chip->Word(6), 0xCCBBAAu);
    EXPECT_EQ(chip->Word(7), 0xFFEEDDu);
    EXPECT_EQ(chip->Word(8), 0x101010u);

    // Outside the image the patch becomes words of its own.
    Load(image);
    target->StageProgramPatch(0x400, 3, patch);
    DownloadSequence(*target);
    EXPECT_EQ(chip->Word(0x200), 0xCCBBAAu);
    EXPECT_EQ(chip->Word(0x201), qelsim::DspicChip::kBlankWord);
}

TEST_F(Packed, BlocksStraddlingRegionsAreSplitOnWholeWords) {
    Attach("PIC24FJ64GA002");
    const uint32_t top = 4 * chip->Facts().programWords; // file bytes
    // One 16-byte record: two program words, then the two configuration words.
    target->ClearImage();
    target->AddLoadedData(memdata{top - 16, Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 0}, nullptr);
    ASSERT_EQ(target->ProgramBlocks.size(), 1u);
    EXPECT_EQ(target->ProgramBlocks[0],
              (qel::StoredMem{static_cast<int32_t>(top - 16), Bytes{1, 2, 3, 4, 5, 6}}));
    ASSERT_EQ(target->ConfigPieces.size(), 1u);
    EXPECT_EQ(target->ConfigPieces[0],
              (qel::StoredMem{static_cast<int32_t>(top - 8), Bytes{7, 8, 9, 10, 11, 12}}));

    TearDown();
    Attach("DSPIC30F2010"); // 7 configuration words from file 0x1F00000
    target->ClearImage();
    target->AddLoadedData(memdata{0x1F00018, Bytes{1, 2, 3, 4, 5, 6}, 0}, nullptr);
    ASSERT_EQ(target->ConfigPieces.size(), 1u);
    EXPECT_EQ(target->ConfigPieces[0], (qel::StoredMem{0x1F00018, Bytes{1, 2, 3}}));
    ASSERT_EQ(target->ProgramBlocks.size(), 1u);
    EXPECT_EQ(target->ProgramBlocks[0], (qel::StoredMem{0x1F0001C, Bytes{4, 5, 6}}));
}

} // namespace

// Code protection of the simulated dsPIC30F, dsPIC33F and PIC24FJ chips against the dsPIC/PIC24 family
// target in-process: while the configuration protects the general segment, program memory reads back
// as zeros and keeps its contents; only a bulk erase clears the protection. The family erases only in
// erase mode 0 (bulk): in erase mode 2 it does not look at the protection, so a download to a protected
// chip ends with the verification report, and the chip is left as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>

#include "dspic/packed_hex.h"
#include "library/device/dspic_family.h"
#include "library/files/file_loaders.h"
#include "pic18/familysim.h"
#include "sim/chip_dspic.h"

namespace {

using namespace familytest;

struct ProtectionCase {
    const char* chip;
    size_t configIndex;      // configuration word with the protection bits (PIC24FJ: 1 = CW1)
    uint32_t protectedValue; // that word with the chip protected
    qelsim::DspicProtection layout;
};

class DspicProtection : public FamilySim, public ::testing::WithParamInterface<ProtectionCase> {
protected:
    void SetUp() override {
        chip = qelsim::DspicChip::FromDatabase(Database(), GetParam().chip);
        ASSERT_NE(chip, nullptr);
        Connect(chip);
        target = std::make_unique<qel::Tfdspic>();
        target->SetChipRecord(Record(GetParam().chip));
        target->ProgramMode = 0;
        target->PrepareWrite(); // the routine detection leaves selected
    }

    // An image of a few program words and, for chips with configuration words at 0xF80000, all of
    // them blank (unprotected); PIC24FJ: its two configuration words blank at the top of program memory.
    packedhex::Image MakeImage(bool protect) const {
        packedhex::Image image;
        image.words = {{0x000000, 0x123456}, {0x000002, 0x0A0B0C}, {0x000100, 0xABCDEF}};
        const ProtectionCase& c = GetParam();
        const uint32_t words = chip->Facts().programWords;
        if (chip->Facts().pic24fj) {
            image.words[2 * words - 4] = 0xFFFFFF;
            image.words[2 * words - 2] = protect ? c.protectedValue : 0xFFFFFF;
        } else {
            for (uint32_t i = 0; i < chip->Facts().configWords; ++i)
                image.words[0xF80000 + 2 * i] = (protect && i == c.configIndex) ? c.protectedValue : 0xFFFFFF;
        }
        return image;
    }

    void Load(const packedhex::Image& image) {
        const std::string path = (std::filesystem::temp_directory_path() / "dspic_protection.hex").string();
        packedhex::Write(image, path);
        target->ClearImage();
        std::string error;
        qel::LoadHexImage(*target, path, error);
        ASSERT_EQ(error, "");
        std::filesystem::remove(path);
        unit->ClearTranscript();
        ClearResults();
    }

    std::shared_ptr<qelsim::DspicChip> chip;
    std::unique_ptr<qel::Tfdspic> target;
};

TEST_P(DspicProtection, ProgramReadsZeroUntilABulkEraseAndEraseModeTwoEndsInTheReport) {
    const ProtectionCase& c = GetParam();
    EXPECT_EQ(chip->Facts().protection, c.layout);
    chip->SetWord(0, 0x654321); // old contents
    chip->SetConfig(c.configIndex, c.protectedValue);
    ASSERT_TRUE(chip->CodeProtected());
    EXPECT_EQ(target->ReadProgram(0, 6).data, (qel::Bytes(6, 0x00)));

    // Erase mode 2: no erase; the writes do not reach the protected memory and the verification
    // reports the words that read back as zeros.
    target->EraseMode = 2;
    Load(MakeImage(false));
    DownloadSequence(*target);
    EXPECT_TRUE(chip->Erases().empty());
    EXPECT_EQ(chip->Word(0), 0x654321u);
    EXPECT_TRUE(chip->CodeProtected());
    ASSERT_GT(ProblemCount(), 0u);
    const std::string report = ResultsText();
    EXPECT_NE(report.find("00000000\t00\t56"), std::string::npos) << report;
    EXPECT_NE(report.find("00000100\t00\tEF"), std::string::npos) << report;

    // Erase mode 0: the bulk erase clears the protection and the download verifies.
    target->EraseMode = 0;
    Load(MakeImage(false));
    DownloadSequence(*target);
    EXPECT_EQ(ProblemCount(), 0u) << ResultsText();
    EXPECT_EQ(chip->Erases(), std::vector<int>{2});
    EXPECT_FALSE(chip->CodeProtected());
    EXPECT_EQ(chip->Word(0), 0x123456u);
    EXPECT_EQ(chip->Word(0x80), 0xABCDEFu);

    // A file that protects the chip: its program is verified before the configuration is written, so
    // the download passes; afterwards the program reads back as zeros and a verification reports it.
    Load(MakeImage(true));
    DownloadSequence(*target);
    EXPECT_EQ(ProblemCount(), 0u) << ResultsText();
    EXPECT_TRUE(chip->CodeProtected());
    EXPECT_EQ(chip->Word(0x80), 0xABCDEFu);
    EXPECT_EQ(target->ReadProgram(0x100, 3).data, (qel::Bytes(3, 0x00)));
    ClearResults();
    target->Verify({}, 1, false, true, 100, 0);
    EXPECT_NE(ResultsText().find("00000100\t00\tEF"), std::string::npos) << ResultsText();
}

INSTANTIATE_TEST_SUITE_P(
    Chips, DspicProtection,
    ::testing::Values(ProtectionCase{"DSPIC30F4013", 5, 0xFFFFFD, qelsim::DspicProtection::kFgsGcp},
                      ProtectionCase{"DSPIC33FJ128GP706", 2, 0xFFFFFB, qelsim::DspicProtection::kFgsGss},
                      ProtectionCase{"PIC24FJ64GA002", 1, 0xFFDFFF, qelsim::DspicProtection::kCw1Gcp}),
    [](const auto& info) { return std::string(info.param.chip); });

TEST(DspicProtectionLayout, ByChipName) {
    using qelsim::DspicProtection;
    using qelsim::DspicProtectionOf;
    EXPECT_EQ(DspicProtectionOf("DSPIC30F2010"), DspicProtection::kFgsGcp);
    EXPECT_EQ(DspicProtectionOf("DSPIC33FJ64GP206"), DspicProtection::kFgsGss);
    EXPECT_EQ(DspicProtectionOf("PIC24HJ128GP506"), DspicProtection::kFgsGss);
    EXPECT_EQ(DspicProtectionOf("PIC24FJ128GA006"), DspicProtection::kCw1Gcp);
    EXPECT_EQ(DspicProtectionOf("PIC24F16KA102"), DspicProtection::kNotModelled);
    EXPECT_EQ(DspicProtectionOf("DSPIC33EP64GP502"), DspicProtection::kNotModelled);
}

// dsPIC/PIC24 records carry no fuse settings, so no chip of the family gets a configuration read mask:
// configuration words read back as written. Chips whose protection layout is not modelled are listed.
TEST(DspicProtectionLayout, EveryChipOfTheDatabaseIsAccountedFor) {
    std::map<qelsim::DspicProtection, std::vector<std::string>> byLayout;
    size_t withFuses = 0;
    Database().ForEachChip(
        [&](const qel::ChipRecord& record) {
            const auto chip = qelsim::DspicChip::FromDatabase(Database(), record.Name());
            byLayout[chip->Facts().protection].push_back(record.Name());
            if (!qel::ChipFuses(record, Database().FuseNames()).empty()) ++withFuses;
            return true;
        },
        qel::FamilyBit(qel::kFamilyDsPic));
    EXPECT_EQ(withFuses, 0u);
    EXPECT_GT(byLayout[qelsim::DspicProtection::kFgsGcp].size(), 10u);
    EXPECT_GT(byLayout[qelsim::DspicProtection::kFgsGss].size(), 10u);
    EXPECT_GT(byLayout[qelsim::DspicProtection::kCw1Gcp].size(), 10u);
    std::cout << "Protection modelled: dsPIC30F " << byLayout[qelsim::DspicProtection::kFgsGcp].size()
              << ", dsPIC33F/PIC24H " << byLayout[qelsim::DspicProtection::kFgsGss].size() << ", PIC24FJ "
              << byLayout[qelsim::DspicProtection::kCw1Gcp].size() << "\nNot modelled ("
              << byLayout[qelsim::DspicProtection::kNotModelled].size() << "):";
    for (const auto& n : byLayout[qelsim::DspicProtection::kNotModelled]) std::cout << ' ' << n;
    std::cout << "\n";
}

} // namespace

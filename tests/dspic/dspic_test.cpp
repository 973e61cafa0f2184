// The dsPIC/PIC24 family target against the simulated dsPIC chip in-process: what a download of a
// 24-bit image leaves in the chip, what an upload gives back in file form, the erase and algorithm
// decisions, the PIC24FJ configuration in program memory, blank images and the debug fuse.
#include <gtest/gtest.h>

#include <filesystem>

#include "library/device/dspic_family.h"
#include "pic18/familysim.h"
#include "sim/chip_dspic.h"

namespace {

using namespace familytest;
using qel::Bytes;
using qel::memdata;
using qel::Tfdspic;

const char* kChip = "DSPIC30F2010";      // algorithm 20, 4096 words, 1024 EEPROM bytes, 7 configuration words
const char* kFJChip = "PIC24FJ128GA006"; // algorithm 39, configuration in the last two program words
const char* kHexFile = "dspic/dspic30f2010.hex";

// Each test calls Attach to get a simulated chip built from the database entry and connected to
// the unit FamilySim provides, plus a fresh Tfdspic target given the matching chip record.
class Dspic : public FamilySim {
protected:
    // Attach replaces both chip and target, so a loop can call it once per case and start clean.
    // The optional record lets a test give the target an altered record while the simulated chip
    // still comes from the name. ProgramMode 0 is the only mode in which SelectAlgorithm sends an
    // access code.
    void Attach(const std::string& name, const qel::ChipRecord* record = nullptr) {
        chip = qelsim::DspicChip::FromDatabase(Database(), name);
        ASSERT_NE(chip, nullptr);
        Connect(chip);
        target = std::make_unique<Tfdspic>();
        target->SetChipRecord(record ? *record : Record(name));
        target->ProgramMode = 0;
    }

    // LoadHexImage reports failure only through the error string, so an empty string is the
    // success condition.
    void Load(const std::string& fixture) {
        std::string error;
        qel::LoadHexImage(*target, Fixture(fixture), error);
        ASSERT_EQ(error, "");
    }

    std::shared_ptr<qelsim::DspicChip> chip;
    std::unique_ptr<Tfdspic> target;
};

// Rebuilds a 24-bit word from three file bytes, low byte first: bytes 56 34 12 give 0x123456. at()
// throws if any of the three is absent, so a missing byte fails the test instead of reading as
// zero.
uint32_t FileWord(const std::map<uint32_t, uint8_t>& bytes, uint32_t fileAddress) {
    return bytes.at(fileAddress) | (bytes.at(fileAddress + 1) << 8) | (bytes.at(fileAddress + 2) << 16);
}

TEST_F(Dspic, DownloadLeavesTheImageInTheChipAndUploadGivesItBackInFileForm) {
    Attach(kChip);
    chip->SetWord(10, 0x000000); // old contents the bulk erase must remove
    target->PrepareWrite();      // the routine detection leaves selected
    Load(kHexFile);
    // Clearing here keeps loading traffic out, so ChipCommands holds only the download.
    unit->ClearTranscript();
    DownloadSequence(*target);
    EXPECT_EQ(ProblemCount(), 0u) << ResultsText();
    const std::string commands = ChipCommands();
    // The download must open with access code 64, which SelectAlgorithm sends for algorithm 20 in
    // program mode 0, followed by erase command 2, the bulk erase.
    EXPECT_EQ(commands.substr(0, 10), "41:64 43:2") << commands;
    EXPECT_EQ(commands.find("43:0"), std::string::npos) << commands; // no region erases on dsPIC
    EXPECT_EQ(commands.find("43:1"), std::string::npos) << commands;

    // Word index to expected value. Every other word, including word 10 that was zeroed before the
    // download, must read blank, which shows the bulk erase reached it.
    const std::map<uint32_t, uint32_t> words = {{0, 0x040100}, {1, 0x000000},    {2, 0x123456},
                                                {3, 0xABCDEF}, {0x80, 0x0A0B0C}, {0x81, 0x112233}};
    // ASSERT stops at the first wrong word, so a bad image reports one index rather than
    // thousands.
    for (uint32_t i = 0; i < chip->Facts().programWords; ++i)
        ASSERT_EQ(chip->Word(i), words.count(i) ? words.at(i) : qelsim::DspicChip::kBlankWord) << i;
    // The file holds EEPROM as 16-bit words, low byte first. Bytes 0 to 3 come from two words, and
    // byte 4 stays erased.
    EXPECT_EQ(chip->EepromByte(0), 0x34);
    EXPECT_EQ(chip->EepromByte(1), 0x12);
    EXPECT_EQ(chip->EepromByte(2), 0xEF);
    EXPECT_EQ(chip->EepromByte(3), 0xBE);
    EXPECT_EQ(chip->EepromByte(4), 0xFF);
    // Configuration words the file gives (word 1 in a record of its own); the rest keeps the chip's.
    const uint32_t config[7] = {0x00C30F, 0x00803F, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0x00C703};
    for (size_t i = 0; i < 7; ++i) EXPECT_EQ(chip->Config(i), config[i]) << i;
    // The download has to leave programming voltage off.
    EXPECT_FALSE(unit->GetState().vppOn);

    // Upload and save: four file bytes a word, program memory, the executive area and configuration.
    chip->SetExecutiveWord(5, 0x5A5A5A);
    const std::string saved = (std::filesystem::temp_directory_path() / "dspic_upload.hex").string();
    target->Upload({}, 1, true);
    ASSERT_TRUE(target->SaveImageAsHex(saved));
    const auto back = ParseHex(saved);
    // In file form, word i sits at file address 4*i as three bytes and a zero pad. Word 2 =
    // 0x123456 is saved as 56 34 12 00 at 8 to 11.
    for (uint32_t i = 0; i < chip->Facts().programWords; ++i) {
        ASSERT_EQ(FileWord(back, 4 * i), chip->Word(i)) << i;
        ASSERT_EQ(back.at(4 * i + 3), 0) << i;
    }
    // The executive area is saved from file 0x1000000, so executive word 5 is at 0x1000014.
    EXPECT_EQ(FileWord(back, 0x1000000 + 4 * 5), 0x5A5A5Au);
    // The file has no byte at 2944 past the executive base, so the saved executive area ends
    // before that word.
    EXPECT_EQ(back.count(0x1000000 + 2944), 0u);
    // Configuration is saved from file 0x1F00000, four bytes per word, and must match what the
    // download left.
    for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(FileWord(back, 0x1F00000 + 4 * i), config[i]) << i;
    std::filesystem::remove(saved);
}

// Erase commands of a whole download for the modes.
struct EraseCase {
    uint8_t eraseMode;
    bool erase;
    uint8_t burnMode;
    // The first payload byte of each 0x43 command, in order and joined: "2" means one bulk erase
    // and "" means none.
    const char* erases;
};

TEST_F(Dspic, OnlyABulkEraseAndOnlyWhenEverythingIsBurned) {
    // Only erase mode 0, with erase requested and burn mode 7, gives a bulk erase. Burn mode 1 or
    // 3, no erase request, or erase mode 1 or 2 each give none.
    const EraseCase cases[] = {
        {0, true, 7, "2"}, {0, true, 1, ""}, {0, true, 3, ""},
        {0, false, 7, ""}, {1, true, 7, ""}, {2, true, 7, ""},
    };
    for (const auto& c : cases) {
        // Attaching again per case gives a blank chip and a new target, so no state or transcript
        // carries over.
        Attach(kChip);
        target->PrepareWrite();
        Load(kHexFile);
        target->EraseMode = c.eraseMode;
        target->BurnMode = c.burnMode;
        unit->ClearTranscript();
        target->Download({}, 1, 1, c.erase);
        std::string erases;
        for (const auto& p : Sent(0x43)) erases += std::to_string(p.at(0));
        EXPECT_EQ(erases, c.erases) << int(c.eraseMode) << c.erase << int(c.burnMode);
        // The program words reach the chip also without an erase.
        EXPECT_EQ(chip->Word(2), 0x123456u);
        EXPECT_EQ(ProblemCount(), 0u) << ResultsText();
    }
}

TEST_F(Dspic, SelectAlgorithmSendsAnAccessCodeOnlyInProgramModeZero) {
    struct Case {
        uint8_t algorithm, programMode;
        int code;
    };
    // In mode 0, algorithms 20, 39 and 40 send codes 64, 65 and 66. A nonzero program mode, or
    // algorithm 3, sends no 0x41 at all.
    const Case cases[] = {{20, 0, 64}, {39, 0, 65}, {40, 0, 66}, {20, 1, -1}, {40, 2, -1}, {3, 0, -1}};
    // A copy, so SetAlgorithm changes only the record handed to the target.
    qel::ChipRecord record = Record(kChip);
    Attach(kChip);
    for (const auto& c : cases) {
        record.SetAlgorithm(c.algorithm);
        target->SetChipRecord(record);
        target->ProgramMode = c.programMode;
        unit->ClearTranscript();
        target->SelectAlgorithm();
        const auto sent = Sent(0x41);
        if (c.code < 0)
            EXPECT_TRUE(sent.empty()) << int(c.algorithm) << "/" << int(c.programMode);
        else
            EXPECT_EQ(sent, std::vector<Bytes>{Bytes{uint8_t(c.code)}}) << int(c.algorithm);
        // Exactly one 0x40 command goes out per call, whatever the case.
        EXPECT_EQ(Sent(0x40).size(), 1u);
    }
}

TEST_F(Dspic, Pic24FJConfigurationIsTheLastTwoProgramWords) {
    Attach(kFJChip);
    target->PrepareWrite();
    const uint32_t words = chip->Facts().programWords;
    target->ClearImage();
    target->ImageName = "fj";
    // As the 24-bit HEX reader delivers them: three bytes a word at file addresses.
    target->AddLoadedData(memdata{0, Bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06}, 0}, nullptr);
    // With four file bytes per word, 4*words-8 is the start of the second-to-last word. That sends
    // the block to ConfigPieces, not ProgramBlocks.
    target->AddLoadedData(memdata{4 * words - 8, Bytes{0x7F, 0x3F, 0x00, 0xEE, 0xF9, 0x00}, 0}, nullptr);
    ASSERT_EQ(target->ConfigPieces.size(), 1u);
    ASSERT_EQ(target->ProgramBlocks.size(), 1u);
    // FinishLoad builds ConfigImage from the pieces and keeps their file address.
    target->FinishLoad();
    EXPECT_EQ(target->ConfigImage.address, 4 * words - 8);
    EXPECT_EQ(target->ConfigImage.data, (Bytes{0x7F, 0x3F, 0x00, 0xEE, 0xF9, 0x00}));
    DownloadSequence(*target);
    EXPECT_EQ(ProblemCount(), 0u) << ResultsText();
    EXPECT_EQ(chip->Word(0), 0x030201u);
    EXPECT_EQ(chip->Word(1), 0x060504u);
    // 7F 3F 00 gives 0x003F7F. The second configuration word is also the last program word, as the
    // next check shows.
    EXPECT_EQ(chip->Config(0), 0x003F7Fu);
    EXPECT_EQ(chip->Config(1), 0x00F9EEu);
    EXPECT_EQ(chip->Word(words - 1), 0x00F9EEu);
}

TEST_F(Dspic, LoadedBlocksAreRoutedByAddress) {
    struct Case {
        uint32_t address;
        char list;
        int32_t stored;
        Bytes storedData;
    };
    const Bytes data{1, 2, 3, 4, 5, 6};
    // 'P', 'E' and 'C' name the program, EEPROM and configuration lists. Seven configuration words
    // cover 0x1F00000 to 0x1F0001B, so 0x1F0001C falls back to program memory. EEPROM keeps the
    // low two bytes of each three-byte group: 1 2 3 4 5 6 becomes 1 2 4 5.
    const Case cases[] = {
        {0x000000, 'P', 0x000000, data},       {0x1F00000, 'C', 0x1F00000, data},
        {0x1F00014, 'C', 0x1F00014, data},     {0x1F0001C, 'P', 0x1F0001C, data},
        {0xFFE000, 'E', 0xF000, {1, 2, 4, 5}}, {0xFFF800, 'E', 0xFC00, {1, 2, 4, 5}},
        {0x1000000, 'P', 0x1000000, data},
    };
    Attach(kChip);
    for (const auto& c : cases) {
        target->ClearImage();
        EXPECT_TRUE(target->AddLoadedData(memdata{c.address, data, 0}, nullptr));
        const qel::StoredMemList& list = c.list == 'P'   ? target->ProgramBlocks
                                         : c.list == 'E' ? target->EepromBlocks
                                                         : target->ConfigPieces;
        // Each block lands in exactly one list, whole.
        ASSERT_EQ(target->ProgramBlocks.size() + target->EepromBlocks.size() + target->ConfigPieces.size(),
                  1u);
        ASSERT_EQ(list.size(), 1u) << std::hex << c.address;
        EXPECT_EQ(list.front().address, c.stored) << std::hex << c.address;
        EXPECT_EQ(list.front().data, c.storedData) << std::hex << c.address;
    }
    // A block whose third memdata field is 2 is refused.
    EXPECT_FALSE(target->AddLoadedData(memdata{0, data, 2}, nullptr));
}

TEST_F(Dspic, AddressConversions) {
    Tfdspic t;
    // Below 0x18000 the file address is the device address doubled (0x17FFE gives 0x2FFFC). From
    // 0x18000 to 0xF7FFFF it is unchanged, and 0xF80000 moves to 0x1F00000.
    const std::pair<uint32_t, uint32_t> toFile[] = {
        {0, 0},
        {0x17FFE, 0x2FFFC},
        {0x18000, 0x18000},
        {0x800000, 0x800000},
        {0xF7FFFF, 0xF7FFFF},
        {0xF80000, 0x1F00000},
    };
    for (const auto& [device, file] : toFile) EXPECT_EQ(t.ToFileAddress(device), file) << std::hex << device;
    EXPECT_EQ(t.ToDeviceAddress(0x1F00000), 0xF80000u);
    // A zero pad goes after every full three-byte group; the trailing single byte 7 gets none.
    EXPECT_EQ(Tfdspic::ToFileForm(Bytes{1, 2, 3, 4, 5, 6, 7}), (Bytes{1, 2, 3, 0, 4, 5, 6, 0, 7}));
}

TEST_F(Dspic, BlankImageHoldsThreeBytesAWordAndVerifiesAgainstABlankChip) {
    Attach(kChip);
    target->BurnMode = 1; // blank images do not look at it
    target->MakeBlankImage();
    EXPECT_EQ(target->ImageName, "Blank");
    size_t program = 0, eeprom = 0;
    for (const auto& b : target->ProgramBlocks) program += b.data.size();
    for (const auto& b : target->EepromBlocks) eeprom += b.data.size();
    // 4096 words at three bytes each is 12288 bytes, with no pad bytes.
    EXPECT_EQ(program, 3u * 4096u);
    EXPECT_EQ(eeprom, 1024u);
    EXPECT_TRUE(target->ConfigImage.data.empty());
    target->BurnMode = 7;
    target->VerifyAll({}, 1, true, false);
    EXPECT_EQ(ProblemCount(), 0u) << ResultsText();
    // Changing only the last word must give exactly one problem, so every word up to 4095 is
    // compared.
    chip->SetWord(4095, 0x00FFFF);
    target->VerifyAll({}, 1, true, false);
    EXPECT_EQ(ProblemCount(), 1u) << ResultsText();
}

TEST_F(Dspic, DebugFuseRulesByChipName) {
    struct Case {
        const char* chip;
        size_t size;
        size_t index;
        uint8_t bit;
    };
    const Case cases[] = {
        {"DSPIC30F2010", 21, 19, 0x80},
        {"DSPIC33FJ06GS101", 24, 21, 0x80},
        {"PIC24FJ128GA006", 6, 1, 0x08},
    };
    for (const auto& c : cases) {
        Tfdspic t;
        t.SetChipRecord(Record(c.chip));
        // An all-zero image of exactly the chip's configuration length, which IsDebugEnabled
        // reports as debug on.
        t.ConfigImage = memdata{0, Bytes(c.size, 0x00), 0};
        EXPECT_TRUE(t.IsDebugEnabled()) << c.chip;
        t.DisableDebug();
        // DisableDebug sets one bit in one byte; here that byte was zero, so it holds exactly that
        // bit afterwards.
        EXPECT_EQ(t.ConfigImage.data[c.index], c.bit) << c.chip;
        EXPECT_FALSE(t.IsDebugEnabled()) << c.chip;
        // Only an image of the chip's exact configuration length is changed.
        t.ConfigImage = memdata{0, Bytes(c.size + 3, 0x00), 0};
        t.DisableDebug();
        EXPECT_EQ(t.ConfigImage.data, Bytes(c.size + 3, 0x00)) << c.chip;
    }
}

TEST_F(Dspic, LongBlocksAreVerifiedAndReadInWholeWords) {
    Attach(kChip);
    // Gives distinct nonzero words, for example i = 1 gives 0x020406; the mask keeps 24 bits.
    for (uint32_t i = 0; i < 64; ++i) chip->SetWord(i, 0x010203 * (i + 1) & 0xFFFFFF);
    // One block of 64 words, as the COFF loader delivers a section (file address 0).
    Bytes data;
    for (uint32_t i = 0; i < 64; ++i)
        for (int k = 0; k < 3; ++k) data.push_back(static_cast<uint8_t>(chip->Word(i) >> (8 * k)));
    target->ClearImage();
    target->ImageName = "section";
    target->AddLoadedData(memdata{0, data, 0}, nullptr);
    target->BurnMode = 1;
    target->VerifyAll({}, 1, true, false);
    EXPECT_EQ(ProblemCount(), 0u) << ResultsText();
    chip->SetWord(40, 0);
    target->VerifyAll({}, 1, true, false);
    // Word 40 held 0x010203 * 41 = 0x29527B. All three of its bytes differ from zero, which
    // matches the three problems expected.
    EXPECT_EQ(ProblemCount(), 3u) << ResultsText();

    // A single read of 20 words from device address 0x10 (word 8).
    Bytes read(60);
    // Device addresses step by two per word, so 0x10 is word 8. 60 bytes are 20 words at three
    // bytes each, without pad bytes.
    target->ReadProgramBytes(0x10, 60, read.data());
    for (uint32_t i = 0; i < 20; ++i) {
        const uint32_t word = read[3 * i] | (read[3 * i + 1] << 8) | (read[3 * i + 2] << 16);
        EXPECT_EQ(word, chip->Word(8 + i)) << i;
    }
}

} // namespace

// The PIC18 family target against the simulated PIC18 chip in-process: what a download leaves in the
// chip, what an upload gives back, the algorithm and erase decisions, the processor-mode warning, the
// two-pass configuration write, the J series and the routing of loaded blocks.
#include <gtest/gtest.h>

#include <filesystem>

#include "pic18fixture.h"
#include "library/device/chip_selector.h"
#include "library/files/file_loaders.h"
#include "library/link/library_errors.h"

namespace {

using namespace pic18test;

// ---------------------------------------------------------------------------------------------

TEST_F(Pic18, DownloadLeavesTheFileInTheChipAndUploadGivesItBack) {
    Attach(kChip);
    // Program byte 0x10 and EEPROM byte 5 are set to 0x00, so the blank comparison below fails if
    // the erase did not run.
    chip->SetProgramByte(0x10, 0x00); // old contents the erase must remove
    chip->SetEepromByte(5, 0x00);
    Load(kHexFile);
    DownloadSequence(*target);
    EXPECT_EQ(ProblemCount(), 0u) << ResultsText();
    // The first 22 characters of the command summary are: two 0x41 frames with access code 40,
    // then erases 2, 0 and 1.
    EXPECT_EQ(ChipCommands().substr(0, 22), "41:40*2 43:2 43:0 43:1");

    // Every file byte is in the chip; the rest of the memories is blank.
    const auto file = ParseHex(Fixture(kHexFile));
    // File bytes are sorted by region. ID bytes are checked at once, while program, EEPROM and
    // configuration bytes are kept for the full-range checks below.
    std::map<uint32_t, uint8_t> program, eeprom, config;
    for (const auto& [a, b] : file) {
        if (a >= 0xF00000)
            eeprom[a - 0xF00000] = b;
        else if (a >= 0x300000)
            config[a - 0x300000] = b;
        else if (a >= 0x200000)
            EXPECT_EQ(chip->IdByte(a - 0x200000), b) << std::hex << a;
        else
            program[a] = b;
    }
    // Every byte over the whole program memory must be either the file's byte or the erased value
    // 0xFF.
    for (uint32_t a = 0; a < chip->Facts().programBytes; ++a)
        ASSERT_EQ(chip->ProgramByte(a), program.count(a) ? program[a] : 0xFF) << std::hex << a;
    for (uint32_t i = 0; i < 256; ++i)
        ASSERT_EQ(chip->EepromByte(i), eeprom.count(i) ? eeprom[i] : 0xFF) << i;
    // Configuration bytes the file does not give keep the chip's (blank) values.
    for (uint32_t i = 0; i < 14; ++i) EXPECT_EQ(chip->Config(i), config.count(i) ? config[i] : 0xFF) << i;
    EXPECT_FALSE(unit->GetState().vppOn);

    // Upload and save: the file holds exactly what the chip holds.
    const std::string saved = (std::filesystem::temp_directory_path() / "pic18_upload.hex").string();
    // Upload, then save to a temporary HEX file. at() throws for an address the saved file lacks,
    // which fails the test, so each region's full range must be present.
    target->Upload({}, 1, true);
    ASSERT_TRUE(target->SaveImageAsHex(saved));
    const auto back = ParseHex(saved);
    for (uint32_t a = 0; a < chip->Facts().programBytes; ++a)
        ASSERT_EQ(back.at(a), chip->ProgramByte(a)) << a;
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(back.at(0x200000 + i), chip->IdByte(i));
    for (uint32_t i = 0; i < 14; ++i) EXPECT_EQ(back.at(0x300000 + i), chip->Config(i));
    for (uint32_t i = 0; i < 256; ++i) EXPECT_EQ(back.at(0xF00000 + i), chip->EepromByte(i));
    std::filesystem::remove(saved);
}

TEST_F(Pic18, ChipSelectorCreatesThePic18TargetWithTheRegisteredHooks) {
    bool asked = false;
    // The first hook is the J-series query, and it reports whether it was called. The chip
    // selected by device ID 0x0420, revision 0x08, must be kChip and must see J series as true
    // through that hook. The registration is cleared at the end so it cannot leak into other
    // tests.
    qel::RegisterPic18Targets(qel::Pic18Hooks{[&asked] {
                                                  asked = true;
                                                  return true;
                                              },
                                              {}});
    qel::TGetPic selector(Database());
    auto* selected = dynamic_cast<TFPIC18*>(selector.SelectByDeviceId(0x0420, 0x08));
    ASSERT_NE(selected, nullptr);
    EXPECT_EQ(selected->ChipName(), kChip);
    EXPECT_TRUE(selected->JSeries());
    EXPECT_TRUE(asked);
    qel::ClearTargetRegistrations();
}

// The access code SetTargetROMAccess sends for an algorithm number and a program mode.
struct AlgorithmCase {
    uint8_t algorithm;
    uint8_t programMode;
    int code; // -1: no SetTargetROMAccess
};

// Each case gives the access code expected in the single 0x41 frame, or -1 for none. For example,
// algorithm 3 gives 40 in program mode 0, 43 in mode 1, and nothing in mode 2. Unknown algorithm
// 99 also sends nothing. Every selection sends exactly one 0x40 frame.
TEST_F(Pic18, SelectAlgorithmSendsTheAccessCodeOfTheAlgorithmTable) {
    const AlgorithmCase cases[] = {
        {3, 0, 40},  {3, 1, 43},  {4, 0, 41},  {5, 1, 45},  {14, 0, 32}, {14, 1, 46},
        {15, 0, 33}, {17, 1, 48}, {22, 0, 36}, {22, 1, -1}, {23, 0, 35}, {30, 0, 37},
        {31, 1, 50}, {33, 0, 39}, {36, 0, 52}, {3, 2, -1},  {99, 0, -1},
    };
    qel::ChipRecord record = Record(kChip);
    Attach(kChip);
    for (const auto& c : cases) {
        // The modified record is set on the target again for every case, so the case's algorithm
        // takes effect.
        record.SetAlgorithm(c.algorithm);
        target->SetChipRecord(record);
        target->ProgramMode = c.programMode;
        unit->ClearTranscript();
        target->SelectAlgorithm();
        const auto sent = Sent(0x41);
        if (c.code < 0) {
            EXPECT_TRUE(sent.empty()) << int(c.algorithm) << "/" << int(c.programMode);
        } else {
            ASSERT_EQ(sent.size(), 1u) << int(c.algorithm);
            EXPECT_EQ(sent[0], Bytes{uint8_t(c.code)}) << int(c.algorithm) << "/" << int(c.programMode);
        }
        EXPECT_EQ(Sent(0x40).size(), 1u); // programming voltage on
    }
    // The J series leaves the programming voltage alone.
    jSeries = true;
    unit->ClearTranscript();
    target->SelectAlgorithm();
    EXPECT_TRUE(Sent(0x40).empty());
}

// Erase commands of Erase for an erase mode, the erase argument and the chip's protection.
struct EraseCase {
    uint8_t eraseMode;
    bool erase;
    bool protectedChip;
    const char* commands;
};

// Erase mode 0 bulk-erases regions 2, 0 and 1 only when erase is true. Mode 1 sends no erase here.
// Mode 2 erases only a chip whose protection bytes are set.
TEST_F(Pic18, EraseFollowsTheEraseModeAndTheProtectionWord) {
    const EraseCase cases[] = {
        {0, true, false, "43:2 43:0 43:1"}, {0, false, false, ""}, {1, true, false, ""}, {2, true, false, ""},
        {2, true, true, "43:2 43:0 43:1"},  {2, false, true, ""},
    };
    for (const auto& c : cases) {
        Attach(kChip);
        // Configuration bytes 8 and 9 are set so the protection read below finds protected blocks
        // and EEPROM.
        if (c.protectedChip) {
            chip->SetConfig(8, 0x00); // CONFIG5L: every block protected
            chip->SetConfig(9, 0x40); // CONFIG5H: EEPROM protected
        }
        target->EraseMode = c.eraseMode;
        unit->ClearTranscript();
        target->Erase(c.erase);
        std::string erases;
        for (const auto& p : Sent(0x43))
            erases += (erases.empty() ? "43:" : " 43:") + std::to_string(p.at(0));
        EXPECT_EQ(erases, c.commands) << int(c.eraseMode) << c.erase << c.protectedChip;
        // The protection word is read between two algorithm selections.
        ASSERT_EQ(Sent(0x44).size(), 1u);
        EXPECT_EQ(Sent(0x44)[0], (Bytes{0x08, 0x00, 0x30, 2}));
        EXPECT_EQ(Sent(0x41).size(), 2u);
    }
}

TEST_F(Pic18, EraseModeOneErasesEachRegionJustBeforeWritingIt) {
    Attach(kChip);
    chip->SetProgramByte(0x10, 0x00);
    target->EraseMode = 1;
    Load(kHexFile);
    DownloadSequence(*target);
    EXPECT_EQ(ProblemCount(), 0u) << ResultsText();
    // Each pass erases its region first: EEPROM, program memory, EEPROM again; never a bulk erase.
    const std::string c = ChipCommands();
    // Erase mode 1 puts each region's erase right before its writes, and the summary never
    // contains the bulk erase 43:2.
    EXPECT_NE(c.find("43:1 41:40 45"), std::string::npos) << c;
    EXPECT_NE(c.find("43:0 42"), std::string::npos) << c;
    EXPECT_EQ(c.find("43:2"), std::string::npos) << c;
}

// The processor-mode step for CONFIG3L's mode bits and the host's answer.
struct ModeCase {
    uint8_t modeBits;
    uint8_t answer;
    const char* warning; // nullptr: no warning
    bool programCleared;
    bool cancelled;
};

// Configuration byte 4 is set to 0x80 plus the mode bits. Mode bits 2 warn of microprocessor mode
// and mode bits 1 of boot-block mode, while 0 and 3 give no warning. When the answer is 0 after
// the microprocessor-mode warning, the program blocks are cleared. Answer 1 to that warning
// cancels. Every case that does not cancel first writes 0x83 to 0x300004.
TEST_F(Pic18, ProcessorModeWarningGoesToTheHookAndSwitchesToMicrocontrollerMode) {
    const ModeCase cases[] = {
        {2, 0, qel::kMicroprocessorModeText, true, false},
        {1, 0, qel::kBootBlockModeText, false, false},
        {3, 0, nullptr, false, false},
        {0, 1, nullptr, false, false},
        {2, 1, qel::kMicroprocessorModeText, false, true},
    };
    qel::ChipRecord record = Record(kChip);
    record.SetHasProcessorMode(true);
    for (const auto& c : cases) {
        Attach(kChip, &record);
        warnings.clear();
        warningAnswer = c.answer;
        // One program block is added so that clearing it can be observed.
        target->ProgramBlocks.push_back({0, Bytes{1, 2}});
        target->ConfigImage = memdata{0x300000, Bytes(14, 0xFF), 0};
        target->ConfigImage.data[4] = static_cast<uint8_t>(0x80 | c.modeBits);
        unit->ClearTranscript();
        if (c.cancelled) {
            // On cancel, Erase throws "Canceled by the user" before any 0x42 write or 0x43 erase
            // is sent.
            try {
                target->Erase(true);
                ADD_FAILURE() << "no cancel";
            } catch (const qel::ETYXException& e) {
                EXPECT_EQ(e.Message(), "Canceled by the user");
            }
            EXPECT_TRUE(Sent(0x42).empty());
            EXPECT_TRUE(Sent(0x43).empty());
        } else {
            target->Erase(true);
            ASSERT_FALSE(Sent(0x42).empty());
            EXPECT_EQ(Sent(0x42)[0], (Bytes{0x04, 0x00, 0x30, 0x83}));
            // The bulk erase that follows the mode write leaves configuration byte 4 at 0xFF
            // again.
            EXPECT_EQ(chip->Config(4), 0xFF); // the bulk erase after it
        }
        if (c.warning)
            EXPECT_EQ(warnings, std::vector<std::string>{std::string("TYX Warning: ") + c.warning});
        else
            EXPECT_TRUE(warnings.empty());
        EXPECT_EQ(target->ProgramBlocks.empty(), c.programCleared) << int(c.modeBits);
    }
    // J series: no processor-mode step and no protection read.
    Attach(kChip, &record);
    warnings.clear();
    // In J-series mode, mode bits of 2 in every configuration byte produce no warning, no mode
    // write and no protection read.
    jSeries = true;
    target->ConfigImage = memdata{0x300000, Bytes(14, 0x82), 0};
    target->Erase(true);
    EXPECT_TRUE(warnings.empty());
    EXPECT_TRUE(Sent(0x42).empty());
    EXPECT_TRUE(Sent(0x44).empty());
}

TEST_F(Pic18, ConfigurationWriteProtectionReachesTheChipOnlyInTheSecondWrite) {
    Attach(kChip);
    Load(kHexFile);
    // Byte 11 at 0xDF sets WRTC, which write-protects the configuration.
    target->ConfigImage.data[11] = 0xDF; // WRTC: configuration write-protected
    DownloadSequence(*target);
    EXPECT_EQ(ProblemCount(), 0u) << ResultsText();
    EXPECT_EQ(chip->Config(11), 0xDF);
    EXPECT_EQ(chip->RefusedConfigWrites(), 0);
    EXPECT_EQ(target->ConfigImage.data[11], 0xDF);
    std::vector<Bytes> configWrites;
    for (const auto& p : Sent(0x42))
        if (p.size() > 3 && p[2] == 0x30 && p[1] == 0 && p[0] == 0) configWrites.push_back(p);
    ASSERT_EQ(configWrites.size(), 2u);
    // The first write carries 0xFF in byte 11 so the other bytes still go in, and only the second
    // write sets the protection. The chip therefore refuses none of them, and the image keeps
    // 0xDF.
    EXPECT_EQ(configWrites[0][3 + 11], 0xFF);
    EXPECT_EQ(configWrites[1][3 + 11], 0xDF);
    // A protected chip refuses any later configuration write: a second download cannot change it.
    target->ConfigImage.data[0] = 0x00;
    // Once the chip is protected, any further configuration write is refused, and the refusal
    // shows up as a verification problem.
    target->ProgramConfig();
    EXPECT_GT(chip->RefusedConfigWrites(), 0);
    EXPECT_GT(ProblemCount(), 0u);
}

// For algorithms 14 and 15, configuration byte 1 is written twice: first with its low nibble
// forced to F (0x26 becomes 0x2F), then with the file's value 0x26.
TEST_F(Pic18, OscillatorByteOfAlgorithms14And15IsWrittenSafeFirst) {
    qel::ChipRecord record = Record(kChip);
    for (uint8_t algorithm : {uint8_t{14}, uint8_t{15}}) {
        record.SetAlgorithm(algorithm);
        Attach(kChip, &record);
        target->ConfigImage = memdata{0x300000, Bytes(14, 0xFF), 0};
        target->ConfigImage.data[1] = 0x26; // low nibble 6
        target->PrepareWrite();
        unit->ClearTranscript();
        target->ProgramConfig();
        const auto writes = Sent(0x42);
        ASSERT_EQ(writes.size(), 2u);
        EXPECT_EQ(writes[0][3 + 1], 0x2F);
        EXPECT_EQ(writes[1][3 + 1], 0x26);
        EXPECT_EQ(chip->Config(1), 0x26);
        EXPECT_EQ(ProblemCount(), 0u) << ResultsText();
    }
}

TEST_F(Pic18, JSeriesKeepsItsConfigurationInTheLastProgramBytes) {
    jSeries = true;
    Attach(kJChip);
    const uint32_t end = chip->Facts().programBytes;
    // On a J part the configuration address is the last eight program bytes, 0x7FF8 for a
    // 0x8000-byte part.
    ASSERT_EQ(target->ConfigAddress(), end - 8);
    target->ClearImage();
    target->AddLoadedData(memdata{0, Bytes{0x12, 0x34, 0x56, 0x78}, 0}, nullptr);
    target->AddLoadedData(memdata{end - 8, Bytes{0xE1, 0xF7, 0xC7, 0xFF}, 0}, nullptr);
    // Here 0x300000 is routed to program memory, which is why two program blocks remain next to
    // the one configuration piece.
    target->AddLoadedData(memdata{0x300000, Bytes{0x01, 0x02}, 0}, nullptr); // not configuration here
    target->ImageName = "j.hex";
    target->PrepareWrite();
    target->FinishLoad();
    ASSERT_EQ(target->ConfigPieces.size(), 1u);
    EXPECT_EQ(target->ProgramBlocks.size(), 2u);
    EXPECT_EQ(target->ConfigImage.address, end - 8);
    // Two bytes a configuration word of the chip record (3 words for this chip).
    EXPECT_EQ(target->ConfigImage.data, (Bytes{0xE1, 0xF7, 0xC7, 0xFF, 0xFF, 0xFF}));
    target->BurnMode = 5; // program memory and configuration
    target->ProgramBlocks.pop_back();
    DownloadSequence(*target);
    EXPECT_EQ(ProblemCount(), 0u) << ResultsText();
    EXPECT_EQ(chip->ProgramByte(3), 0x78);
    EXPECT_EQ(chip->Config(0), 0xE1);
    EXPECT_EQ(chip->Config(2), 0xC7);
    // J routine, no protection word read, no processor-mode step, no programming voltage request.
    EXPECT_EQ(chip->AccessCode(), qelsim::Pic18Chip::kJSeriesCode);
    // No 0x44 frame carries the protection read's payload, and no 0x40 programming-voltage frame
    // is sent.
    for (const auto& p : Sent(0x44)) EXPECT_NE(p, (Bytes{0x08, 0x00, 0x30, 2}));
    EXPECT_TRUE(Sent(0x40).empty());
}

// Where AddLoadedData puts a block (list, stored address, stored length).
struct RouteCase {
    uint32_t address;
    size_t length;
    char list; // P program, E EEPROM, C configuration, - none
    int32_t stored;
    size_t storedLength;
};

// Table for kChip, which has 14 configuration bytes and 256 EEPROM bytes. 0x300000 to 0x30000D
// goes to configuration. EEPROM blocks are stored at their offset from 0xF00000, so 0xF000FE is
// stored as 0xFE. 0x30000E and anything from 0xF00100 up stay program blocks at their own address.
TEST_F(Pic18, LoadedBlocksAreRoutedByAddress) {
    const RouteCase cases[] = {
        {0x000000, 16, 'P', 0x000000, 16}, {0x200000, 8, 'P', 0x200000, 8}, {0x300000, 2, 'C', 0x300000, 2},
        {0x30000D, 1, 'C', 0x30000D, 1},   {0x30000E, 2, 'P', 0x30000E, 2}, {0xF00000, 4, 'E', 0, 4},
        {0xF000FE, 2, 'E', 0xFE, 2},       {0xF00100, 2, 'P', 0xF00100, 2}, {0xF00101, 2, 'P', 0xF00101, 2},
    };
    Attach(kChip);
    for (const auto& c : cases) {
        target->ClearImage();
        EXPECT_TRUE(target->AddLoadedData(memdata{c.address, Bytes(c.length, 0x5A), 0}, nullptr));
        const qel::StoredMemList* list = c.list == 'P'   ? &target->ProgramBlocks
                                         : c.list == 'E' ? &target->EepromBlocks
                                         : c.list == 'C' ? &target->ConfigPieces
                                                         : nullptr;
        const size_t total =
            target->ProgramBlocks.size() + target->EepromBlocks.size() + target->ConfigPieces.size();
        if (!list) {
            EXPECT_EQ(total, 0u) << std::hex << c.address;
            continue;
        }
        // Each case yields exactly one block in one list, so none of these blocks is split.
        ASSERT_EQ(total, 1u) << std::hex << c.address;
        ASSERT_EQ(list->size(), 1u) << std::hex << c.address;
        EXPECT_EQ(list->front().address, c.stored) << std::hex << c.address;
        EXPECT_EQ(list->front().data.size(), c.storedLength) << std::hex << c.address;
    }
    // A memdata whose third field is 1 is refused and stored nowhere.
    EXPECT_FALSE(target->AddLoadedData(memdata{0, Bytes{1}, 1}, nullptr));
}

// The write frames are the address low byte first, then the data. The block at 0x101 of length 2
// is padded to start at 0x100 and to an even length of 4: FF A1 A2 FF. The 3-byte block at 0x200
// gets one trailing 0xFF.
TEST_F(Pic18, ProgramBlocksStartOnEvenAddressesAndHaveEvenLengths) {
    Attach(kChip);
    target->BurnMode = 1;
    target->ClearImage();
    target->ImageName = "odd";
    target->AddLoadedData(memdata{0x101, Bytes{0xA1, 0xA2}, 0}, nullptr);
    target->AddLoadedData(memdata{0x200, Bytes{0xB1, 0xB2, 0xB3}, 0}, nullptr);
    target->Download({}, 1, 1, true);
    EXPECT_EQ(ProblemCount(), 0u) << ResultsText();
    std::vector<Bytes> writes;
    for (const auto& p : Sent(0x42)) writes.push_back(p);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0], (Bytes{0x00, 0x01, 0x00, 0xFF, 0xA1, 0xA2, 0xFF}));
    EXPECT_EQ(writes[1], (Bytes{0x00, 0x02, 0x00, 0xB1, 0xB2, 0xB3, 0xFF}));
    EXPECT_EQ(chip->ProgramByte(0x101), 0xA1);
    EXPECT_EQ(chip->ProgramByte(0x202), 0xB3);
}

TEST_F(Pic18, DebugFuseRules) {
    struct Case {
        bool j;
        size_t size;
        uint8_t byte6;
        bool enabled;
        uint8_t byte0After, byte6After;
    };
    // Without the J-series flag, 14 configuration bytes with bit 7 of byte 6 clear read as debug
    // enabled, and DisableDebug sets byte 6 to 0xFF. With 13 bytes, debug reads as disabled, yet
    // byte 6 is still set. In J-series mode, disabling sets bit 7 of byte 0 and leaves byte 6
    // alone.
    const Case cases[] = {
        {false, 14, 0x7F, true, 0x00, 0xFF},
        {false, 14, 0x80, false, 0x00, 0x80},
        {false, 13, 0x7F, false, 0x00, 0xFF},
        {true, 14, 0x7F, true, 0x80, 0x7F},
    };
    Attach(kChip);
    for (const auto& c : cases) {
        jSeries = c.j;
        target->ConfigImage = memdata{0x300000, Bytes(c.size, 0x00), 0};
        target->ConfigImage.data[6] = c.byte6;
        EXPECT_EQ(target->IsDebugEnabled(), c.enabled) << c.size << " " << int(c.byte6);
        target->DisableDebug();
        EXPECT_EQ(target->ConfigImage.data[0], c.byte0After);
        EXPECT_EQ(target->ConfigImage.data[6], c.byte6After);
    }
    // Without the configuration region nothing changes.
    jSeries = false;
    // With burn mode 3, DisableDebug leaves configuration byte 6 unchanged.
    target->BurnMode = 3;
    target->ConfigImage.data.assign(14, 0);
    target->DisableDebug();
    EXPECT_EQ(target->ConfigImage.data[6], 0);
}

TEST_F(Pic18, BlankImagesCoverTheWholeChip) {
    Attach(kChip);
    target->MakeBlankImage();
    EXPECT_EQ(target->ImageName, "Blank");
    size_t program = 0, eeprom = 0;
    for (const auto& b : target->ProgramBlocks) program += b.data.size();
    for (const auto& b : target->EepromBlocks) eeprom += b.data.size();
    // The blank image holds 32768 program bytes and 256 EEPROM bytes and has no configuration. The
    // single byte changed at 0x7FFF must give exactly one problem.
    EXPECT_EQ(program, 2u * 16384u);
    EXPECT_EQ(eeprom, 256u);
    EXPECT_TRUE(target->ConfigImage.data.empty());
    // A blank chip verifies against it.
    target->VerifyAll({}, 1, true, false);
    EXPECT_EQ(ProblemCount(), 0u) << ResultsText();
    chip->SetProgramByte(0x7FFF, 0x00);
    target->VerifyAll({}, 1, true, false);
    EXPECT_EQ(ProblemCount(), 1u) << ResultsText();
}

TEST_F(Pic18, CoffAndHexOfOneProgramLeaveTheSameChip) {
    const std::string hex = Fixture("coff/p18.hex");
    const auto want = ParseHex(hex);
    // The HEX file and the COFF file are each loaded with their own loader into a fresh attach,
    // and both must leave the bytes the HEX file lists.
    for (const std::string& file : {hex, Fixture("coff/p18.cof")}) {
        SCOPED_TRACE(file);
        Attach(kChip);
        target->PrepareWrite();
        std::string error;
        if (file.ends_with(".cof"))
            qel::TCoffFileLoader(file).Load(*target, error);
        else
            qel::THexFileLoader(file).Load(*target, error);
        ASSERT_EQ(error, "");
        DownloadSequence(*target);
        EXPECT_EQ(ProblemCount(), 0u) << ResultsText();
        ASSERT_GT(want.size(), 0u);
        for (const auto& [a, b] : want) {
            if (a >= 0xF00000)
                EXPECT_EQ(chip->EepromByte(a - 0xF00000), b) << std::hex << a;
            else if (a >= 0x300000)
                EXPECT_EQ(chip->Config(a - 0x300000), b) << std::hex << a;
            else
                EXPECT_EQ(chip->ProgramByte(a), b) << std::hex << a;
        }
    }
}

TEST_F(Pic18, StagedPatchesReachTheChipAtTheirByteAddresses) {
    Attach(kChip);
    Load(kHexFile);
    const uint8_t program[] = {0x99, 0x88, 0x77, 0x66};
    const uint8_t eeprom[] = {0x42};
    // The program patch covers 0x1003 to 0x1006, overwriting the file block's tail and reaching
    // one byte past it, while 0x1007 stays erased. The EEPROM patch at 0x80 is written even though
    // no file block covers it, and the file's EEPROM byte 0 is kept.
    target->StageProgramPatch(0x1003, 4, program); // in the block 0x1000..0x1005 and one byte past it
    target->StageEepromPatch(0x80, 1, eeprom);     // beyond the EEPROM blocks of the file
    DownloadSequence(*target);
    EXPECT_EQ(ProblemCount(), 0u) << ResultsText();
    EXPECT_EQ(chip->ProgramByte(0x1002), 0x34); // the file's byte before the patch
    EXPECT_EQ(chip->ProgramByte(0x1003), 0x99);
    EXPECT_EQ(chip->ProgramByte(0x1005), 0x77);
    EXPECT_EQ(chip->ProgramByte(0x1006), 0x66);
    EXPECT_EQ(chip->ProgramByte(0x1007), 0xFF);
    EXPECT_EQ(chip->EepromByte(0x80), 0x42);
    EXPECT_EQ(chip->EepromByte(0x00), 0x01);
}

} // namespace

// How the flows behave on the simulated chip: code protection and erasing, writes without an erase,
// stuck bits, cancelling, progress, calibration words, patches and short answers.
#include <gtest/gtest.h>

#include <algorithm>

#include "library/link/library_errors.h"
#include "library/device/verification_results.h"
#include "pic16fixture.h"

namespace {

using namespace pic16test;
using qel::Bytes;
using qel::memdata;

class Pic16Behaviour : public Pic16Sim {};

// EraseMode 2 erases only a code-protected chip (family 1: bits 13-12 both 0; family 0: bit 3 = 0).
TEST_F(Pic16Behaviour, EraseModeTwoErasesOnlyProtectedChips) {
    const struct {
        const char* chip;
        uint16_t config;
        bool erased;
    } cases[] = {
        {"PIC16F877", 0x3F72, false},
        {"PIC16F877", 0x0F42, true}, // CP_ALL
        {"PIC12F508", 0x0FEA, false},
        {"PIC12F508", 0x0FE2, true}, // CP on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.chip) + " " + std::to_string(c.config));
        Attach(c.chip);
        chip->SetWord(chip->Facts().configAddresses[0], c.config);
        target->EraseMode = 2;
        target->AddLoadedData(memdata{0, {0x01, 0x00}, 0}, nullptr);
        target->Download({}, 1, 1, true);
        EXPECT_EQ(!chip->Erases().empty(), c.erased);
        EXPECT_EQ(chip->Erases().empty() ? -1 : chip->Erases().front(), c.erased ? 2 : -1);
    }
}

// A "program only" access code can only clear bits: writing over old contents without an erase shows
// as differences; a "program erase" code replaces the words.
TEST_F(Pic16Behaviour, MissingEraseShowsAsVerifyDifferences) {
    for (uint8_t programMode : {0, 1}) {
        SCOPED_TRACE(int(programMode));
        Attach("PIC16F877A");
        chip->SetWord(0, 0x0000);
        chip->SetWord(1, 0x2A2A);
        target->EraseMode = 2;
        target->ProgramMode = programMode;
        target->AddLoadedData(memdata{0, {0x05, 0x28, 0xFF, 0x3F}, 0}, nullptr);
        target->FinishLoad();
        target->Download({}, 1, 1, true);
        const auto& words = qel::Results().Problems(qel::kProblemProgramWord);
        if (programMode == 0) {
            ASSERT_EQ(words.size(), 2u);
            EXPECT_EQ(words[0], (qel::TRecordedProblem{0, 0x2805, 0x0000, qel::kProblemProgramWord}));
            EXPECT_EQ(words[1], (qel::TRecordedProblem{1, 0x3FFF, 0x2A2A, qel::kProblemProgramWord}));
        } else {
            EXPECT_TRUE(words.empty());
            EXPECT_EQ(chip->Word(0), 0x2805);
        }
    }
}

TEST_F(Pic16Behaviour, StuckBitIsAMismatchNotASuccess) {
    Attach("PIC16F877A");
    chip->AddStuckBit(0x0803, 3, false); // RETLW 'X' in the table of p16f877a.hex: 0x3458 reads 0x3450
    Load("p16f877a.hex");
    DownloadSequence();
    const auto& words = qel::Results().Problems(qel::kProblemProgramWord);
    ASSERT_EQ(words.size(), 1u) << ResultsText();
    EXPECT_EQ(words[0], (qel::TRecordedProblem{0x0803, 0x3458, 0x3450, qel::kProblemProgramWord}));
    EXPECT_FALSE(ResultsText().empty());

    // A stuck configuration bit: every byte of the configuration word is recorded, the low one differs.
    ClearResults();
    chip->ClearStuckBits();
    chip->AddStuckBit(0x2007, 1, false);
    target->ProgramConfig();
    const auto& config = qel::Results().Problems(qel::kProblemConfigByte);
    ASSERT_EQ(config.size(), 2u);
    EXPECT_EQ(config[0], (qel::TRecordedProblem{0x2007, 0x72, 0x70, qel::kProblemConfigByte}));
    EXPECT_EQ(config[1].expected, config[1].read);
}

// Cancelling: while writing, a memory-write failure after programming voltage off; while reading back,
// a memory-read failure after voltage off; while verifying, a quiet stop.
TEST_F(Pic16Behaviour, CancellingInEachPhase) {
    const auto isWrite = [](const qel::ETYXException& e) {
        return dynamic_cast<const qel::ETYXMemoryWriteFailed*>(&e) != nullptr;
    };
    const auto isRead = [](const qel::ETYXException& e) {
        return dynamic_cast<const qel::ETYXMemoryReadFailed*>(&e) != nullptr;
    };
    struct Case {
        const char* phase;
        const char* stopPrefix;
        int stopAt;
        std::function<bool(const qel::ETYXException&)> expected; // null: no exception
    };
    const Case cases[] = {
        {"eeprom pass", "Write Data: ", 1, isWrite}, {"program pass", "Write Data: ", 3, isWrite},
        {"verify", "Verify Data: ", 2, nullptr},     {"upload", "Read Data: ", 5, isRead},
        {"single write", "Writing", 1, isWrite},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phase);
        Attach("PIC16F877A");
        Load("p16f877a.hex");
        unit->ClearTranscript();
        Progress progress;
        progress.stopAt = c.stopAt;
        progress.stopPrefix = c.stopPrefix;
        try {
            const std::string phase = c.phase;
            if (phase == "upload") {
                target->Upload(progress.Callback(), 1, true);
            } else if (phase == "single write") {
                const uint8_t bytes[] = {1, 2};
                target->WriteProgramBytes(progress.Callback(), "Writing", bytes, 2, 0x10);
            } else {
                target->Download(progress.Callback(), 1, 1, true);
            }
            EXPECT_FALSE(c.expected) << "no exception";
            // The verify stopped at the piece where it was asked to: fewer reads than blocks.
            if (phase == "verify") {
                const auto codes = unit->GetTranscript().HostCodes();
                EXPECT_EQ(std::count(codes.begin(), codes.end(), 0x44), 2); // the erase check and 1 piece
            }
        } catch (const qel::ETYXException& e) {
            ASSERT_TRUE(c.expected) << e.Message();
            EXPECT_TRUE(c.expected(e)) << e.Message();
            EXPECT_EQ(e.Message(), "Canceled by the user");
            EXPECT_FALSE(unit->GetState().vppOn);
            const auto codes = unit->GetTranscript().HostCodes();
            EXPECT_EQ(codes.back(), 0x47);
        }
    }
}

TEST_F(Pic16Behaviour, CancelNotAllowedRunsToTheEnd) {
    Attach("PIC16F877A");
    Load("p16f877a.hex");
    Progress progress;
    progress.stopAt = 1;
    progress.stopPrefix = "Write Data: ";
    target->Download(progress.Callback(), 0, 0, true);
    EXPECT_EQ(ProblemCount(), 0u);
}

TEST_F(Pic16Behaviour, ProgressStaysWithinItsRangesAcrossBothEepromPasses) {
    Attach("PIC16F877A");
    Load("p16f877a.hex");
    Progress progress;
    target->Program(progress.Callback(), 1, true, 98, 51, 50, 0, 1);
    ASSERT_FALSE(progress.positions.empty());
    std::vector<int32_t> writing, verifying;
    for (size_t i = 0; i < progress.texts.size(); ++i) {
        if (progress.texts[i] == "Write Data: p16f877a.hex")
            writing.push_back(progress.positions[i]);
        else if (progress.texts[i] == "Verify Data: p16f877a.hex")
            verifying.push_back(progress.positions[i]);
        else
            ADD_FAILURE() << progress.texts[i];
    }
    ASSERT_FALSE(writing.empty());
    ASSERT_FALSE(verifying.empty());
    EXPECT_TRUE(std::is_sorted(writing.begin(), writing.end()));
    EXPECT_TRUE(std::is_sorted(verifying.begin(), verifying.end()));
    EXPECT_GE(writing.front(), 0);
    EXPECT_EQ(writing.back(), 50);
    EXPECT_EQ(verifying.front(), 51);
    EXPECT_EQ(verifying.back(), 98);
}

// ---------------------------------------------------------------------------------------------
// Calibration words

struct CalibrationPath {
    const char* name;
    int kind;          // 0..2: erase of that kind; 3: download
    uint8_t eraseMode; // download
    uint8_t burnMode;
};

const CalibrationPath kPaths[] = {
    {"DownloadEraseFirst", 3, 0, 7},
    {"DownloadEraseEachRegion", 3, 1, 7},
    {"DownloadNoErase", 3, 2, 7},
    {"DownloadEepromOnly", 3, 0, 2},
    {"DownloadConfigOnly", 3, 0, 4},
    {"DownloadProgramOnly", 3, 0, 1},
    {"EraseProgram", 0, 0, 7},
    {"EraseEeprom", 1, 0, 7},
    {"EraseChip", 2, 0, 7},
    {"EraseChipBurningEeprom", 2, 0, 2},
    {"EraseChipBurningConfig", 2, 0, 4},
};

class Pic16Calibration : public Pic16Sim,
                         public ::testing::WithParamInterface<std::tuple<const char*, CalibrationPath>> {};

TEST_P(Pic16Calibration, FactoryCalibrationSurvives) {
    const auto [chipName, path] = GetParam();
    Attach(chipName);
    const auto facts = chip->Facts();
    const uint32_t last = facts.programWords - 1;
    const uint16_t osccal = chip->Word(last);
    const uint16_t bandgap = chip->Config(0) & 0x3000;
    target->BurnMode = path.burnMode;
    if (path.kind == 3) {
        target->EraseMode = path.eraseMode;
        Load(facts.twelveBit ? "p12f508.hex" : "p12f675.hex");
        DownloadSequence();
    } else {
        EraseSequence(path.kind);
    }
    EXPECT_EQ(chip->Word(last), osccal);
    if (facts.backupOscCal != 0) {
        EXPECT_EQ(chip->Word(facts.backupOscCal), osccal);
    }
    if (facts.bandgap) {
        EXPECT_EQ(chip->Config(0) & 0x3000, bandgap);
    }
    EXPECT_FALSE(unit->GetState().vppOn);
}

INSTANTIATE_TEST_SUITE_P(Paths, Pic16Calibration,
                         ::testing::Combine(::testing::Values("PIC12F675", "PIC12F508"),
                                            ::testing::ValuesIn(kPaths)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
                         });

TEST_F(Pic16Behaviour, CalibrationWordStillInPlaceIsNotWritten) {
    Attach("PIC12F675");
    target->SaveCalibration();
    EXPECT_EQ(static_cast<uint16_t>(target->SavedCalibration), qelsim::Pic16Chip::kFactoryOscCal14);
    unit->ClearTranscript();
    target->RestoreCalibration();
    EXPECT_EQ(ChipCommands(), "41:23"); // the read prepares the unit, nothing is written
}

// ---------------------------------------------------------------------------------------------
// Patches, short answers, read-back configuration

TEST_F(Pic16Behaviour, PatchesSpanBlocksAndRunPastTheImage) {
    Attach("PIC16F877A");
    // 40 words from 0 in blocks of 60 bytes (30 words): a patch at word 28 covers words 28..33, crossing
    // into the second block; one at word 38 runs 4 words past the end of the image.
    Bytes program(80);
    for (size_t i = 0; i < program.size(); i += 2) program[i] = static_cast<uint8_t>(i / 2);
    target->AddLoadedData(memdata{0, program, 0}, nullptr);
    for (uint8_t i = 0; i < 20; ++i) target->EepromBlocks.push_back({i, {uint8_t(0x80 + i)}});
    target->FinishLoad();
    const uint8_t first[] = {0xA0, 0x00, 0xA1, 0x00, 0xA2, 0x00, 0xA3, 0x00, 0xA4, 0x00, 0xA5, 0x00};
    const uint8_t second[] = {0xB0, 0x00, 0xB1, 0x00, 0xB2, 0x00, 0xB3, 0x00, 0xB4, 0x00, 0xB5, 0x00};
    const uint8_t eeprom[] = {0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5};
    target->StageProgramPatch(28, sizeof first, first);
    target->Download({}, 1, 1, true);
    EXPECT_TRUE(target->PendingProgramPatch.data.empty());
    for (uint32_t w = 0; w < 40; ++w)
        EXPECT_EQ(chip->Word(w), (w >= 28 && w < 34) ? 0xA0 + (w - 28) : w) << w;

    target->StageProgramPatch(38, sizeof second, second);
    target->StageEepromPatch(17, sizeof eeprom, eeprom); // two bytes beyond the image
    target->Download({}, 1, 1, true);
    EXPECT_EQ(ProblemCount(), 0u);
    for (uint32_t w = 38; w < 44; ++w) EXPECT_EQ(chip->Word(w), 0xB0 + (w - 38)) << w;
    for (uint32_t i = 0; i < 23; ++i)
        EXPECT_EQ(chip->EepromByte(i), i >= 17 ? 0xC0 + (i - 17) : 0x80 + i) << i;
}

TEST_F(Pic16Behaviour, ShortEepromAnswerIsAReadErrorNotALoop) {
    Attach("PIC16F877A");
    unit->AddFault({qelsim::FaultKind::ShortAnswer, 0x46, -1});
    uint8_t buffer[8] = {};
    EXPECT_THROW(target->ReadEepromBytes(0, 8, buffer), qel::ETYXMemoryReadFailed);
    EXPECT_THROW(target->Upload({}, 1, true), qel::ETYXMemoryReadFailed);
}

TEST_F(Pic16Behaviour, ReadBackConfigurationVerifiesAtItsAddress) {
    Attach("PIC16F877A");
    Load("p16f877a.hex");
    DownloadSequence();
    target->Upload({}, 1, true);
    EXPECT_EQ(target->ConfigImage.address, 0x2007u);
    target->VerifyAll({}, 1, true, true);
    EXPECT_EQ(ProblemCount(), 0u) << ResultsText();
    // Verifying a long block (a COFF section) reads it back in transfer blocks.
    unit->ClearTranscript();
    target->ClearImage();
    Bytes blank(2 * 200);
    for (size_t i = 0; i < blank.size(); i += 2) blank[i] = 0xFF, blank[i + 1] = 0x3F;
    target->AddLoadedData(memdata{2 * 0x100, blank, 0}, nullptr);
    target->VerifyAll({}, 1, true, false);
    EXPECT_EQ(ProblemCount(), 0u);
    for (const auto& frame : unit->GetTranscript().HostFrames()) {
        if (frame.code == 0x44) {
            EXPECT_LE(frame.payload[3], 60);
        }
    }
}

// The MCP250XX: program data 16 words up, no erase by Program, configuration checked on its low three
// bits only (a 14-bit chip stands in for it under that name).
TEST_F(Pic16Behaviour, Mcp250xxRules) {
    Attach("PIC16F877A");
    qel::ChipRecord record = target->Record();
    record.SetName("MCP250XX");
    target->SetChipRecord(record);
    uint32_t address = 0x10;
    target->AdjustLoadAddress(address);
    EXPECT_EQ(address, 0x30u);
    address = 0x400E;
    target->AdjustLoadAddress(address);
    EXPECT_EQ(address, 0x400Eu);

    target->AddLoadedData(memdata{0x20, {0x01, 0x30, 0x02, 0x30}, 0}, nullptr);
    target->ConfigImage = memdata{0x400E, {0x72, 0x3F}, 0};
    chip->AddStuckBit(0x2007, 3, true); // reads 0x3F7A: differs above bit 2 only
    target->Download({}, 1, 1, true);
    target->ProgramConfig();
    EXPECT_TRUE(chip->Erases().empty());
    EXPECT_EQ(chip->Word(0x10), 0x3001);
    EXPECT_EQ(ProblemCount(), 0u) << ResultsText();

    // The upload reads from word 16 and files the data 32 bytes lower.
    target->Upload({}, 1, false);
    ASSERT_FALSE(target->ProgramBlocks.empty());
    EXPECT_EQ(target->ProgramBlocks.front().address, 0);
    EXPECT_EQ(target->ProgramBlocks.front().data[0], 0x01);
}

// Transfer blocks: 60 bytes with a 64-byte packet, 64 when the unit does not answer the query.
TEST_F(Pic16Behaviour, TransferBlocksFollowThePacketSize) {
    for (bool answers : {true, false}) {
        SCOPED_TRACE(answers);
        Attach("PIC16F877A");
        if (!answers) unit->AddFault({qelsim::FaultKind::AnswerFF, 0x1B, -1});
        target->AddLoadedData(memdata{0, Bytes(200, 0x00), 0}, nullptr);
        target->Download({}, 1, 1, true);
        size_t longest = 0;
        for (const auto& frame : unit->GetTranscript().HostFrames())
            if (frame.code == 0x42) longest = std::max(longest, frame.payload.size() - 3);
        EXPECT_EQ(longest, answers ? 60u : 64u);
        EXPECT_EQ(ProblemCount(), 0u);
    }
}

TEST_F(Pic16Behaviour, UnknownAlgorithmSendsNoAccessCode) {
    Attach("PIC16F877A");
    qel::ChipRecord record = target->Record();
    record.SetAlgorithm(3); // no routine for it
    target->SetChipRecord(record);
    unit->ClearTranscript();
    target->SelectAlgorithm();
    const auto codes = unit->GetTranscript().HostCodes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 0x41), 0);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 0x40), 1);
}

} // namespace

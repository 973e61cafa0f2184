// Verification results: what the families record, the report format, and accumulation until the
// report is fetched.
#include <gtest/gtest.h>

#include <filesystem>

#include "coff/testchips.h"
#include "library/device/verification_results.h"
#include "library/device/virtual_chip.h"

using namespace qel;
using namespace qeltest;

namespace {

class TestTarget : public TVirtualChip {
public:
    // Any test chip is loaded as this target's chip record. VerifiesAfterProgram returning true
    // lets the recording helpers treat it as a target that verifies.
    explicit TestTarget(const TestChip& chip) { SetChipRecord(TestChipRecord(chip)); }
    bool VerifiesAfterProgram() override { return true; }
};

memdata Block(uint32_t address, Bytes data) {
    return memdata{address, std::move(data), 0};
}

class VerificationTest : public ::testing::Test {
protected:
    // The chip files are installed once for the whole suite and removed after it. Results() is
    // shared, so it is cleared around every test so that no test sees another's problems.
    static void SetUpTestSuite() { dir_ = InstallTestChips(); }
    static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }
    void SetUp() override { Results().ClearResults(); }
    void TearDown() override { Results().ClearResults(); }
    static std::string dir_;
};
std::string VerificationTest::dir_;

TEST_F(VerificationTest, Pic16ReportWithProgramEepromAndConfiguration) {
    TestTarget pic16(kPic16F877A);
    // Program words at word address 4: the second differs in its low byte; a word at 0x10 only in
    // its high byte.
    RecordWordMismatches(pic16, Block(0x0004, {0x12, 0x30, 0x86, 0x00}),
                         Block(0x0004, {0x12, 0x30, 0x86, 0x01}), kVerifyProgram);
    RecordWordMismatches(pic16, Block(0x0010, {0x08, 0x00}), Block(0x0010, {0x08, 0x10}), kVerifyProgram);
    RecordWordMismatches(pic16, Block(0x0000, {0x01, 0x02, 0x03}), Block(0x0000, {0x01, 0xFF, 0x03}),
                         kVerifyEeprom);
    // Configuration word 0x3F7A expected, 0x3F7B read: both bytes are recorded, equal or not.
    RecordWordMismatches(pic16, Block(0x2007, {0x7A, 0x3F}), Block(0x2007, {0x7B, 0x3F}), kVerifyConfig);

    EXPECT_TRUE(Results().HasProgramProblems());
    EXPECT_TRUE(Results().HasEepromProblems());
    // Each line reads address, read value, expected value. For example, bytes 86 01 at word 5 form
    // 0x0186 against 0x0086. EEPROM is compared byte by byte, and configuration bytes use byte
    // addresses 2007 and 2008. Blank lines separate the program, EEPROM and configuration
    // sections. The two fuse-name lines differ only in HS, just as 0x3F7B and 0x3F7A differ only
    // in bit 0.
    EXPECT_EQ(Results().ResultsText(), "0005\t0186\t0086\t\r\n"
                                       "0010\t1008\t0008\t\r\n"
                                       "\r\n"
                                       "0001\tFF\t02\t\r\n"
                                       "\r\n"
                                       "00002007\t7B\t7A\t\r\n"
                                       "00002008\t3F\t3F\t\r\n"
                                       "WDT_OFF\tLVP_OFF\tNODEBUG\r\n"
                                       "HS\tWDT_OFF\tLVP_OFF\tNODEBUG\r\n");
}

TEST_F(VerificationTest, ResultsAccumulateUntilCleared) {
    TestTarget pic18(kPic18F452);
    RecordByteMismatches(pic18, Block(0x100, {1, 2}), Block(0x100, {1, 3}), kVerifyProgram);
    RecordByteMismatches(pic18, Block(0x200, {4}), Block(0x200, {5}), kVerifyProgram);
    // PIC18 program bytes get 8-digit addresses: 0x100 + 1 gives 00000101. The two trailing blank
    // lines are the empty EEPROM and configuration sections.
    EXPECT_EQ(Results().ResultsText(), "00000101\t03\t02\t\r\n"
                                       "00000200\t05\t04\t\r\n"
                                       "\r\n"
                                       "\r\n");
    EXPECT_FALSE(Results().HasEepromProblems());
    Results().ClearResults();
    // Once cleared, the text is empty, not an empty set of section separators.
    EXPECT_EQ(Results().ResultsText(), "");
    EXPECT_FALSE(Results().HasProgramProblems());

    // Equal blocks record nothing outside the configuration.
    RecordByteMismatches(pic18, Block(0, {1, 2}), Block(0, {1, 2}), kVerifyProgram);
    RecordWordMismatches(pic18, Block(0, {1, 2}), Block(0, {1, 2}), kVerifyEeprom);
    EXPECT_EQ(Results().ResultsText(), "");
}

TEST_F(VerificationTest, ConfigurationWordsAndTheirFuseLines) {
    struct Case {
        const char* what;
        TestChip chip;
        Bytes expected, read;
        std::string report;
    };
    // The report begins with two blank lines for the empty program and EEPROM sections. In the
    // packed case each 3-byte word is listed byte by byte and then followed by its two fuse lines.
    // For example, 0x000002 read against 0x000001 expected gives an empty line and FRC, and
    // 0x000000 against 0x800000 gives WDTDIS and WDTEN.
    const Case cases[] = {
        {"a configuration that matches still reports its words",
         kPic16F877A,
         {0x7A, 0x3F},
         {0x7A, 0x3F},
         "\r\n\r\n00002007\t7A\t7A\t\r\n00002008\t3F\t3F\t\r\nHS\tWDT_OFF\tLVP_OFF\tNODEBUG\r\n"
         "HS\tWDT_OFF\tLVP_OFF\tNODEBUG\r\n"},
        {"word 2 has no fuses: empty name lines; an odd last byte is left out",
         kPic16F877A,
         {0x7A, 0x3F, 0xFF, 0x3F, 0x01},
         {0x7A, 0x3F, 0xFF, 0x3F, 0x02},
         "\r\n\r\n00002007\t7A\t7A\t\r\n00002008\t3F\t3F\t\r\nHS\tWDT_OFF\tLVP_OFF\tNODEBUG\r\n"
         "HS\tWDT_OFF\tLVP_OFF\tNODEBUG\r\n00002009\tFF\tFF\t\r\n0000200A\t3F\t3F\t\r\n\r\n\r\n"},
        {"packed targets form each word from its own three bytes",
         kDsPic30F2010,
         {0x01, 0x00, 0x00, 0x80, 0x00, 0x00},
         {0x02, 0x00, 0x00, 0x00, 0x00, 0x00},
         "\r\n\r\n00002007\t02\t01\t\r\n00002008\t00\t00\t\r\n00002009\t00\t00\t\r\n\r\nFRC\r\n"
         "0000200A\t00\t80\t\r\n0000200B\t00\t00\t\r\n0000200C\t00\t00\t\r\nWDTDIS\r\nWDTEN\r\n"},
    };
    for (const Case& c : cases) {
        Results().ClearResults();
        TestTarget target(c.chip);
        RecordByteMismatches(target, Block(0x2007, c.expected), Block(0x2007, c.read), kVerifyConfig);
        EXPECT_EQ(Results().ResultsText(), c.report) << c.what;
        EXPECT_FALSE(Results().HasProgramProblems()) << c.what;
    }
}

TEST_F(VerificationTest, LineFormatPerKindAndUnknownKindsIgnored) {
    TVerificationResults r;
    // The fourth argument is printed before the second, and the address width follows the kind: 4
    // digits for EEPROM bytes and program words, 8 for program bytes.
    r.AddProblem(0x1234, 0xAB, kProblemEepromByte, 0xCD);
    r.AddProblem(0x12345678, 0x0F, kProblemProgramByte, 0xF0);
    r.AddProblem(0xABC, 0x3FFF, kProblemProgramWord, 0x0123);
    r.AddProblem(0, 1, 4, 2); // no such kind
    // Program problems come first whatever the order they were added in. Kind 4 produces no line.
    // The last blank line closes the empty configuration section.
    EXPECT_EQ(r.ResultsText(), "12345678\tF0\t0F\t\r\n"
                               "0ABC\t0123\t3FFF\t\r\n"
                               "\r\n"
                               "1234\tCD\tAB\t\r\n"
                               "\r\n");
    EXPECT_EQ(r.Problems(kProblemEepromByte).size(), 1u);
}

} // namespace

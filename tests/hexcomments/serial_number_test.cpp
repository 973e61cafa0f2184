// The serial-number step of a download: value, prompt, source advance, the staged bytes and the burn
// log.
#include "control/core/burn_log.h"
#include "control/core/serial_numbers.h"
#include "hexcomments/hexcomment_fixture.h"

using namespace hextest;
using tyx::THexCommentInfo;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Records every question, then replays the queued answers in order; when they run out it gives no
// answer, as an unattended run would.
class ScriptedPrompt : public tyx::IBurnCodePrompt {
public:
    struct Question {
        std::string label, proposal;
        bool numberRequired;
    };
    std::vector<Question> questions;
    std::deque<std::optional<std::string>> answers;
    std::optional<std::string> Ask(const std::string& label, const std::string& proposal,
                                   bool number) override {
        questions.push_back({label, proposal, number});
        if (answers.empty()) return std::nullopt;
        auto a = answers.front();
        answers.pop_front();
        return a;
    }
};

// burner is declared after target and prompt, and messages lives in the base class, so all three
// exist before burner takes references to them.
class SerialNumbers : public ScratchDir {
protected:
    FakeTarget target;
    ScriptedPrompt prompt;
    tyx::TSerialNumberBurner burner{target, messages, prompt};
};

// An info with only the range and format set, for building bytes without loading a file.
THexCommentInfo Range(std::uint32_t start, std::uint32_t end, bool binary) {
    THexCommentInfo info;
    info.StartAddress = start;
    info.EndAddress = end;
    info.AsNumber = binary;
    return info;
}

TEST(SerialBytes, BinaryAndStringInWordAndByteMemory) {
    // PIC18 program memory and PIC16 EEPROM take one byte per location; PIC16 program memory does
    // not, as these three checks show.
    EXPECT_TRUE(tyx::IsByteMemory("PIC18F452", false));
    EXPECT_TRUE(tyx::IsByteMemory("PIC16F877A", true));
    EXPECT_FALSE(tyx::IsByteMemory("PIC16F877A", false));
    // PIC16 program memory: one literal-return word per byte of the value, low byte first.
    EXPECT_EQ(tyx::BuildSerialBytes(Range(0x2100, 0x2103, true), false, "41"),
              (Bytes{0x29, 0x34, 0x00, 0x34, 0x00, 0x34, 0x00, 0x34}));
    // 16909060 is 0x01020304: its four bytes go low first into four literal-return words, and the
    // two spare words of the six-word range are zero.
    EXPECT_EQ(tyx::BuildSerialBytes(Range(0, 5, true), false, "16909060"),
              (Bytes{4, 0x34, 3, 0x34, 2, 0x34, 1, 0x34, 0, 0, 0, 0}));
    // In byte memory the value's bytes are stored plainly, low first, and spare locations are
    // zero: 258 = 0x0102 gives 2, 1, then four zeros.
    EXPECT_EQ(tyx::BuildSerialBytes(Range(0, 1, true), true, "65535"), (Bytes{0xFF, 0xFF}));
    EXPECT_EQ(tyx::BuildSerialBytes(Range(0, 5, true), true, "258"), (Bytes{2, 1, 0, 0, 0, 0}));
    // A string in word memory starts at the first word and pads with zero characters; in byte
    // memory it is right-aligned and padded with '0' digits.
    EXPECT_EQ(tyx::BuildSerialBytes(Range(0x2100, 0x2103, false), false, "7"),
              (Bytes{'7', 0x34, 0, 0x34, 0, 0x34, 0, 0x34}));
    EXPECT_EQ(tyx::BuildSerialBytes(Range(0, 3, false), true, "7"), (Bytes{'0', '0', '0', '7'}));
    EXPECT_EQ(tyx::BuildSerialBytes(Range(0, 3, false), true, "ABCD"), (Bytes{'A', 'B', 'C', 'D'}));
}

TEST_F(SerialNumbers, SuccessiveDownloadsStageSuccessiveNumbersAndLogEach) {
    std::string counter = Write("count.txt", "41\n");
    std::string hex = Write("p.hex", ";BURNTIME 0x2100,0x2103 BINARY NEXTFILE=count.txt LOG=burn.log\n" +
                                         std::string(kRecords));
    tyx::TBurnLog log;
    // Each StageSerialNumber reloads the HEX file and reads the counter anew, so the three calls
    // get 41, 42 and 43.
    for (int part = 0; part < 3; ++part) {
        ASSERT_TRUE(burner.StageSerialNumber(hex)) << ui.Texts();
        ASSERT_TRUE(burner.Staged());
        EXPECT_EQ(burner.Staged()->value, std::to_string(41 + part));
        EXPECT_TRUE(tyx::LogBurnedNumber(log, *burner.Staged()));
    }
    // One ROM patch per part, all at 0x2100, each carrying that part's number.
    ASSERT_EQ(target.patches.size(), 3u);
    for (int part = 0; part < 3; ++part) {
        EXPECT_FALSE(target.patches[part].eeprom);
        EXPECT_EQ(target.patches[part].address, 0x2100u);
        EXPECT_EQ(target.patches[part].bytes,
                  (Bytes{std::uint8_t(41 + part), 0x34, 0, 0x34, 0, 0x34, 0, 0x34}));
    }
    // The counter ends one past the last number staged.
    EXPECT_EQ(Read(counter), "44\n");
    std::string logText = Read((dir / "burn.log").string());
    // The relative LOG name is resolved in the HEX file's directory, and each line carries the HEX
    // path as given.
    for (const char* v : {"\tID value: 41\n", "\tID value: 42\n", "\tID value: 43\n"})
        EXPECT_NE(logText.find(std::string("\t") + hex + v), std::string::npos) << logText;
    // A counter source without PROMPT asks nothing.
    EXPECT_TRUE(prompt.questions.empty());
    EXPECT_TRUE(ui.boxes.empty()) << ui.Texts();
}

TEST_F(SerialNumbers, EepromRangeIsStagedAsEepromBytes) {
    target.name = "PIC16F877A";
    std::string hex =
        Write("e.hex", ";BURNTIME 0x10,0x13 STRING EEPROM NEXT=\"12\"\n" + std::string(kRecords));
    ASSERT_TRUE(burner.StageSerialNumber(hex));
    ASSERT_EQ(target.patches.size(), 1u);
    EXPECT_TRUE(target.patches[0].eeprom);
    EXPECT_EQ(target.patches[0].address, 0x10u);
    // STRING into four EEPROM bytes: 12 is right-aligned as 0012.
    EXPECT_EQ(target.patches[0].bytes, (Bytes{'0', '0', '1', '2'}));
    // The quoted NEXT value in the HEX file is moved on as well.
    EXPECT_NE(Read(hex).find("NEXT=\"13\""), std::string::npos);
}

TEST_F(SerialNumbers, ANumberThatCannotBeStagedStopsTheDownloadWithoutALogLine) {
    std::string counter = Write("count.txt", "41\n");
    std::string hex =
        Write("p.hex", ";BURNTIME 0,3 BINARY NEXTFILE=count.txt LOG=burn.log\n" + std::string(kRecords));
    // Only the patch fails; by then the counter has already been advanced.
    target.modifyOk = false;
    EXPECT_FALSE(burner.StageSerialNumber(hex));
    EXPECT_FALSE(burner.Staged());
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].caption, "TYX Error");
    EXPECT_EQ(ui.boxes[0].text, "Address out of range");
    // The number is used up (never issued twice) and the log records no part that was not burned.
    EXPECT_EQ(Read(counter), "42\n");
    // No log file is created for the part that was not patched.
    EXPECT_FALSE(fs::exists(dir / "burn.log"));
}

TEST_F(SerialNumbers, ASourceThatCannotBeAdvancedStopsBeforeStaging) {
    std::string counter = Write("count.txt", "99\n");
    std::string hex =
        Write("p.hex", ";BURNTIME 0,3 BINARY NEXTFILE=count.txt LOG=burn.log\n" + std::string(kRecords));
    {
        // The counter cannot be rewritten, so staging fails before any patch is made: advancing
        // comes before writing to the target.
        FileSizeLimit limit(1);
        EXPECT_FALSE(burner.StageSerialNumber(hex));
    }
    EXPECT_TRUE(target.patches.empty());
    EXPECT_FALSE(burner.Staged());
    EXPECT_EQ(Read(counter), "99\n");
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].caption, "TYX Error");
    // Starts-with test: the box text begins with the counter's path.
    EXPECT_EQ(ui.boxes[0].text.rfind("Could not update the file " + counter, 0), 0u) << ui.boxes[0].text;
}

// A file whose name does not end in .hex passes through even with a directive, and a HEX file
// without one stages nothing; both calls return true.
TEST_F(SerialNumbers, FilesWithoutHexNameOrDirectiveGoOnUntouched) {
    EXPECT_TRUE(burner.StageSerialNumber(Write("p.obj", ";BURNTIME 0,3 BINARY NEXT=\"1\"\n")));
    EXPECT_TRUE(burner.StageSerialNumber(Write("plain.hex", kRecords)));
    EXPECT_TRUE(target.patches.empty());
    EXPECT_FALSE(burner.Staged());
}

TEST_F(SerialNumbers, MissingOrOversizedValuesAreAskedFor) {
    std::string list = Write("list.txt", "");
    // Two locations hold up to 65535 and the empty list gives no value, so the user is asked.
    std::string hex = Write("l.hex", ";BURNTIME 0,1 BINARY LISTFILE=list.txt\n" + std::string(kRecords));
    // 70000 is too big for 16 bits and is refused with a box before asking again; 300 = 0x12C is
    // then stored as 0x2C and 0x01 in two literal-return words.
    prompt.answers = {std::string("70000"), std::string("300")};
    ASSERT_TRUE(burner.StageSerialNumber(hex));
    ASSERT_EQ(prompt.questions.size(), 2u);
    EXPECT_EQ(prompt.questions[0].label, "There is a missing or invalid ID code. Please provide one.");
    EXPECT_TRUE(prompt.questions[0].numberRequired);
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, "The ID code is too big for the memory location");
    EXPECT_EQ(ui.boxes[0].caption, "TYX Error");
    EXPECT_EQ(burner.Staged()->value, "300");
    EXPECT_EQ(target.patches.at(0).bytes, (Bytes{0x2C, 0x34, 0x01, 0x34}));

    // A number too big for its range and no prompt text.
    prompt.questions.clear();
    // 65536 is one past what two locations hold; it is offered as the proposal, and the typed 5 is
    // staged and moves the counter to 6.
    Write("count.txt", "65536\n");
    hex = Write("c.hex", ";BURNTIME 0,1 BINARY NEXTFILE=count.txt\n" + std::string(kRecords));
    prompt.answers = {std::string("5")};
    ASSERT_TRUE(burner.StageSerialNumber(hex));
    EXPECT_EQ(prompt.questions.at(0).label, "There is a problem with the ID please enter a new one");
    EXPECT_EQ(prompt.questions.at(0).proposal, "65536");
    EXPECT_EQ(Read((dir / "count.txt").string()), "6\n");

    // A STRING list takes any text; a PROMPT asks every time, with its own text.
    prompt.questions.clear();
    hex = Write("s.hex",
                ";BURNTIME 0,7 STRING LISTFILE=list.txt PROMPT=\"Scan the label\"\n" + std::string(kRecords));
    // The list is written after the HEX file and read at staging time; with a PROMPT, its first
    // entry LBL-9 is only the proposal.
    Write("list.txt", "LBL-9\n");
    prompt.answers = {std::string("X-1")};
    ASSERT_TRUE(burner.StageSerialNumber(hex));
    EXPECT_EQ(prompt.questions.at(0).label, "Scan the label");
    EXPECT_EQ(prompt.questions.at(0).proposal, "LBL-9");
    // STRING format, so the answer need not be a number.
    EXPECT_FALSE(prompt.questions.at(0).numberRequired);
    EXPECT_EQ(burner.Staged()->value, "X-1");

    // No answer (an unattended run): stop, and the source is not moved on.
    Write("count.txt", "");
    prompt.answers.clear();
    // This HEX file holds only the directive; with no answer staging fails and the empty counter
    // stays as it was.
    EXPECT_FALSE(burner.StageSerialNumber(Write("c.hex", ";BURNTIME 0,1 BINARY NEXTFILE=count.txt\n")));
    EXPECT_EQ(Read((dir / "count.txt").string()), "");
}

TEST_F(SerialNumbers, PromptAcceptsOnlyDecimalNumbersWhereRequired) {
    EXPECT_TRUE(tyx::AcceptBurnCode("123", true, messages));
    EXPECT_TRUE(tyx::AcceptBurnCode("", false, messages));
    EXPECT_TRUE(ui.boxes.empty());
    // Empty or non-decimal input is refused when a number is required, each refusal showing its
    // own box.
    EXPECT_FALSE(tyx::AcceptBurnCode("", true, messages));
    EXPECT_FALSE(tyx::AcceptBurnCode("12x", true, messages));
    ASSERT_EQ(ui.boxes.size(), 2u);
    EXPECT_EQ(ui.boxes[0].text, "Please enter a decimal number");
    EXPECT_EQ(ui.boxes[0].caption, "Invalid number");
}

TEST_F(SerialNumbers, UndetectedTargetOffersDiagnosticsAndStops) {
    std::string hex = Write("p.hex", ";BURNTIME 0,3 BINARY NEXT=\"5\"\n" + std::string(kRecords));
    target.nameOk = false;
    // Answering Yes runs the diagnostics once, counted by ui.diagnostics, and staging still fails.
    ui.answers = {tyx::Answer::Yes};
    EXPECT_FALSE(burner.StageSerialNumber(hex));
    ASSERT_EQ(ui.boxes.size(), 1u);
    // The FakeTarget default error text brings the diagnostics offer; the other text below is
    // shown as an error.
    EXPECT_EQ(ui.boxes[0].text,
              "Target could not be detected. Would you like to run the hardware diagnostics");
    EXPECT_EQ(ui.boxes[0].caption, "TYX Warning");
    EXPECT_EQ(ui.diagnostics, 1);
    // Any other failure is shown, not swallowed.
    target.nameError = "No answer from the unit";
    ui.boxes.clear();
    // The target is asked before the source is advanced, so NEXT stays at 5.
    EXPECT_FALSE(burner.StageSerialNumber(hex));
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, "No answer from the unit");
    EXPECT_NE(Read(hex).find("NEXT=\"5\""), std::string::npos); // nothing used up
}

TEST_F(SerialNumbers, BurnLogLineFormat) {
    // A fixed time, so FormatEntry gives the same text when rebuilt for the comparison below.
    const std::time_t when = 1700000000;
    std::string line = tyx::TBurnLog::FormatEntry(when, "rel/p.hex", "41");
    size_t tab1 = line.find('\t'), tab2 = line.find('\t', tab1 + 1);
    ASSERT_NE(tab2, std::string::npos);
    EXPECT_EQ(line.find('\t', tab2 + 1), std::string::npos); // exactly three fields
    EXPECT_FALSE(line.substr(0, tab1).empty());
    // A relative HEX path is made absolute against the current directory.
    EXPECT_EQ(line.substr(tab1 + 1, tab2 - tab1 - 1), (fs::current_path() / "rel/p.hex").string());
    EXPECT_EQ(line.substr(tab2 + 1), "ID value: 41");

    tyx::TBurnLog log;
    // With no file name set, AddEntry fails.
    EXPECT_FALSE(log.AddEntry("1", "a.hex")); // no file named
    log.SetFileName((dir / "b.log").string());
    // Entries are appended one per line, in call order.
    ASSERT_TRUE(log.AddEntry("1", "/x/a.hex", when));
    ASSERT_TRUE(log.AddEntry("2", "/x/a.hex", when));
    EXPECT_EQ(Read((dir / "b.log").string()), tyx::TBurnLog::FormatEntry(when, "/x/a.hex", "1") + "\n" +
                                                  tyx::TBurnLog::FormatEntry(when, "/x/a.hex", "2") + "\n");
    log.SetFileName((dir / "no/such/dir.log").string());
    // A path whose directories do not exist makes AddEntry fail.
    EXPECT_FALSE(log.AddEntry("3", "/x/a.hex"));
}

} // namespace

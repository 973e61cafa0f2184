// The decisions of a download before programming: undetectable chips and the voltage warnings.
#include "control/core/download_checks.h"
#include "control/core/target_state.h"
#include "hexcomments/hexcomment_fixture.h"

using namespace hextest;

namespace {

// Stands in for the dialog: it records the lines of each dialog shown, reports the disable flag
// the test sets, and answers from the queue, saying Yes once the queue is empty.
class ScriptedVoltageWindow : public tyx::IVoltageWarningWindow {
public:
    std::vector<std::vector<std::string>> shown;
    std::deque<bool> answers;
    bool disable = false;
    bool Show(const std::vector<std::string>& lines, bool& d) override {
        shown.push_back(lines);
        d = disable;
        bool a = answers.empty() ? true : answers.front();
        if (!answers.empty()) answers.pop_front();
        return a;
    }
};

// Every name in the first list is undetectable except DSPIC30F4011. PIC16F84A is not undetectable
// although PIC16F84 is, so a longer name with the same start does not count; the empty name does
// not count either.
TEST(DownloadChecks, UndetectableChips) {
    for (const char* name : {"PIC16F84", "PIC10F222", "PIC16C74", "PIC12CE518", "DSPIC30F4011"})
        EXPECT_EQ(tyx::IsUndetectableChip(name), std::string(name) != "DSPIC30F4011") << name;
    for (const char* name : {"PIC16F877A", "PIC18F452", "PIC16F84A", "MCP250XX", ""})
        EXPECT_FALSE(tyx::IsUndetectableChip(name)) << name;
    EXPECT_TRUE(tyx::IsTyxN9Port("usb: qel tyx-n9 #2"));
    EXPECT_EQ(
        tyx::TargetMismatchQuestion("PIC16F877A", "PIC16F876A"),
        "The detected target name: PIC16F877A does not match the code's target: PIC16F876A. Do you want "
        "to continue anyway?");
}

class Voltage : public ScratchDir {
protected:
    FakeTarget target;
    ScriptedVoltageWindow window;
    tyx::TTargetState state;
    // Runs the check for a unit flag and chip name against the state, target and window shared by
    // the fixture.
    bool Check(bool n9, const std::string& name = "PIC16F877A") {
        return tyx::CheckVoltage({n9, name}, state, target, window, messages);
    }
    // Joins the second line of each dialog, with "|" after each one; at throws if a dialog has
    // fewer than two lines.
    std::string FirstLines() const {
        std::string s;
        for (const auto& lines : window.shown) s += lines.at(1) + "|";
        return s;
    }
};

// With the option off, or for the J part, no dialog appears and the supply is not read. On n9 with
// revision 0x22 or 2 the supply is never read: normal mode shows the erase dialog, and fast mode
// adds the fast dialog once that is answered Yes. Revision 3, or an unreadable revision, reads the
// supply once and shows nothing at 5.0 V or 4.0 V. Another unit shows nothing in normal mode; in
// fast mode at 3.3 V it reads once and shows the low erase dialog, then the fast one after a Yes.
// Any No makes the result false.
TEST_F(Voltage, Decisions) {
    struct Case {
        const char* what;
        bool warningOption, n9, normal, revisionOk;
        std::uint8_t revision;
        double vdd;
        std::deque<bool> answers;
        const char* name;
        bool result;
        const char* dialogs; // second line of each dialog shown
        int vddReads;
    };
    const std::string erase = "Code protect fuses can only be erased using bulk erase command.|";
    const std::string eraseLow = "Code protect fuses can only be erased at using bulk erase command.|";
    const std::string fast = "The current program mode is set to fast.|";
    const Case cases[] = {
        {"option off", false, true, false, true, 1, 3.0, {}, "PIC16F877A", true, "", 0},
        {"J part", true, true, false, true, 1, 3.0, {}, "PIC18F67J60", true, "", 0},
        {"old N9, normal, yes", true, true, true, true, 0x22, 3.0, {true}, "PIC16F877A", true, "E", 0},
        {"old N9, normal, no", true, true, true, true, 0x22, 3.0, {false}, "PIC16F877A", false, "E", 0},
        {"old N9, fast, yes then no",
         true,
         true,
         false,
         true,
         2,
         3.0,
         {true, false},
         "PIC16F877A",
         false,
         "EF",
         0},
        {"new N9, fast, 5 V", true, true, false, true, 3, 5.0, {}, "PIC16F877A", true, "", 1},
        {"N9 revision unreadable", true, true, false, false, 0, 4.0, {}, "PIC16F877A", true, "", 1},
        {"other unit, normal", true, false, true, true, 1, 3.0, {}, "PIC16F877A", true, "", 0},
        {"fast, 3.3 V, yes yes", true, false, false, true, 1, 3.3, {true, true}, "PIC16F877A", true, "LF", 1},
        {"fast, 3.3 V, no", true, false, false, true, 1, 3.3, {false}, "PIC16F877A", false, "L", 1},
        {"fast, 3.3 V, yes no",
         true,
         false,
         false,
         true,
         1,
         3.3,
         {true, false},
         "PIC16F877A",
         false,
         "LF",
         1},
    };
    // The state, target and window persist across cases, so every field a case depends on is set
    // again here, and vddReads is zeroed so that each case counts only its own reads.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        state.SetLowVoltageWarning(c.warningOption);
        state.SetNormalProgramMode(c.normal);
        target.revisionOk = c.revisionOk;
        target.revision = c.revision;
        target.vdd = c.vdd;
        target.vddReads = 0;
        window.shown.clear();
        window.answers = c.answers;
        EXPECT_EQ(Check(c.n9, c.name), c.result);
        std::string expected;
        // Expands the letters: E for the erase dialog, L for the low-voltage erase dialog, any
        // other letter for the fast-mode dialog.
        for (const char* d = c.dialogs; *d; ++d) expected += *d == 'E' ? erase : *d == 'L' ? eraseLow : fast;
        EXPECT_EQ(FirstLines(), expected);
        EXPECT_EQ(target.vddReads, c.vddReads);
    }
}

// The supply of 3.256 V is printed with two decimals, as 3.26, in the third line of the fast-mode
// dialog.
TEST_F(Voltage, LowSupplyTextsDisableBoxAndReadFailure) {
    state.SetLowVoltageWarning(true);
    state.SetNormalProgramMode(false);
    target.vdd = 3.256;
    window.answers = {true, true};
    EXPECT_TRUE(Check(false));
    ASSERT_EQ(window.shown.size(), 2u);
    EXPECT_EQ(window.shown[1], tyx::VoltageWarningLines(tyx::VoltageWarning::LowVddFastMode, 3.256));
    EXPECT_EQ(window.shown[1][2], "Fast mode only works with 5V devices. The current voltage level is: 3.26");
    EXPECT_EQ(window.shown[1].back(), "Do you want to continue anyway?");

    // "Disable this warning" turns the option off: the second dialog is then not shown.
    window.shown.clear();
    // When disable is reported after the first dialog, the option is turned off, so the fast-mode
    // dialog is skipped and the check still passes.
    window.disable = true;
    window.answers = {true};
    EXPECT_TRUE(Check(false));
    EXPECT_EQ(window.shown.size(), 1u);
    EXPECT_FALSE(state.LowVoltageWarning());

    // Answering No to the confirmation returns false, and the box carries the Warning caption.
    ui.answers = {tyx::Answer::No};
    EXPECT_FALSE(tyx::ConfirmDisableVoltageWarnings(messages));
    EXPECT_EQ(ui.boxes.at(0).caption, "TYX Warning");

    state.SetLowVoltageWarning(true);
    // When the supply cannot be read, the check shows a single error box and returns false.
    target.vddOk = false;
    ui.boxes.clear();
    EXPECT_FALSE(Check(false));
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].caption, "TYX Error");
    EXPECT_EQ(ui.boxes[0].text, "Could not read the supply");
}

} // namespace

// The main window's download from start to end with a fake library and scripted windows: the order of
// its steps, every way it stops, cancelling, the closing message and the burn log.
#include <algorithm>

#include "common/ini_file.h"
#include "control/core/connection.h"
#include "control/core/control_paths.h"
#include "control/core/download_flow.h"
#include "control/core/main_logic.h"
#include "control/core/target_state.h"
#include "control/fake_view.h"
#include "hexcomments/hexcomment_fixture.h"

using namespace hextest;
using tyx::Answer;

namespace {

// The download's windows: voltage answers, typed codes and reports, all recorded.
class ScriptedWindows : public tyx::IDownloadWindows {
public:
    std::vector<std::string> log;
    std::deque<bool> voltageAnswers;
    std::deque<std::optional<std::string>> codes;
    bool Show(const std::vector<std::string>& lines, bool& disable) override {
        log.push_back("voltage " + lines[1]);
        disable = false;
        bool a = voltageAnswers.empty() || voltageAnswers.front();
        if (!voltageAnswers.empty()) voltageAnswers.pop_front();
        return a;
    }
    std::optional<std::string> Ask(const std::string& label, const std::string&, bool) override {
        log.push_back("ask " + label);
        if (codes.empty()) return std::nullopt;
        auto c = codes.front();
        codes.pop_front();
        return c;
    }
    void ShowVerificationReport(const std::string& results) override { log.push_back("report " + results); }
};

class DownloadFlow : public ScratchDir {
protected:
    void SetUp() override {
        ScratchDir::SetUp();
        fs::create_directories(dir / "home");
        paths = std::make_unique<tyx::ControlPaths>(fs::path(QEL_ROOT_DIR) / "tyx", (dir / "home").string());
        connection = std::make_unique<tyx::TConnectionLogic>(lib, messages, *paths, state);
        connection->SetView(&view);
        connection->FillPortList();
        main = std::make_unique<tyx::TMainLogic>(lib, messages, *paths, state, *connection);
        main->SetDownloadWindows(&windows);
        state.AddListener(main.get());
        main->Created();
        ASSERT_TRUE(main->ConnectAndShow(true)) << ui.Texts();
        state.SetDownloadCompleteMessage(true);
        lib.calls.clear();
        lib.eraseModeCalls.clear();
        ui.boxes.clear();
    }
    void TearDown() override {
        state.RemoveListener(main.get());
        ScratchDir::TearDown();
    }
    // A HEX file with a counter-file serial number at 0x700..0x701 logged next to it.
    std::string SerialHex(const std::string& extra = "") {
        Write("serial.txt", "41\n");
        return Write("p.hex", ";PIC16F877A\r\n;$\r\n;BURNTIME 0x700,0x701 BINARY NEXTFILE=serial.txt "
                              "LOG=burned.log\r\n" +
                                  extra + "\r\n" + kRecords);
    }
    // Calls of the library other than the mode settings made along the way.
    std::vector<std::string> Calls() const { return lib.calls; }
    std::string Log() { return fs::exists(dir / "burned.log") ? Read((dir / "burned.log").string()) : ""; }
    bool Shown(const std::string& text) const {
        return std::any_of(ui.boxes.begin(), ui.boxes.end(), [&](const auto& b) { return b.text == text; });
    }

    tyxtest::FakeDebugger lib;
    tyx::TTargetState state;
    tyxtest::FakeConnectionView view;
    ScriptedWindows windows;
    std::unique_ptr<tyx::ControlPaths> paths;
    std::unique_ptr<tyx::TConnectionLogic> connection;
    std::unique_ptr<tyx::TMainLogic> main;
};

TEST_F(DownloadFlow, StepsRunInOrderAndTheNumberIsLoggedAfterTheDownload) {
    state.SetModes(false, tyx::kEraseBulk); // Fast: the supply is measured
    state.SetLowVoltageWarning(true);
    const std::string hex = SerialHex(";BURNMODE=PROGRAM,DATA,CONFIG");
    ASSERT_TRUE(main->DownloadFile(hex)) << ui.Texts();
    EXPECT_EQ(Calls(),
              (std::vector<std::string>{"GetTargetName", "SetBurnMode 7", "GetTargetName", "ModifyRom 1792 4",
                                        "ReadVdd", "Download " + hex, "Results"}));
    EXPECT_EQ(lib.eraseModeCalls.size(), 2u); // the modes before the download and after a clean verify
    EXPECT_EQ(Read((dir / "serial.txt").string()), "42\n");
    EXPECT_NE(Log().find(hex + "\tID value: 41\n"), std::string::npos) << Log();
    EXPECT_EQ(main->PanelText(tyx::Panel::Status), "PIC16F877A");
    EXPECT_EQ(main->Mru().Item(0), hex);
    ASSERT_FALSE(ui.boxes.empty());
    EXPECT_EQ(ui.boxes.back().text, "Download completed. 100% success.");
    EXPECT_EQ(ui.progress, (std::vector<int>{50, -1})); // shown during the download, closed after it
    EXPECT_FALSE(main->Busy());

    // The recently used list and then F9, which repeats the last file chosen: the next numbers.
    main->MruChosen(hex);
    main->DownloadLastClicked();
    EXPECT_EQ(lib.downloads, (std::vector<std::string>{hex, hex, hex}));
    EXPECT_NE(Log().find("\tID value: 43\n"), std::string::npos) << Log();
    EXPECT_EQ(Read((dir / "serial.txt").string()), "44\n");
}

// Every stop: no download (or no success), no log line, the reason shown, the controls back.
TEST_F(DownloadFlow, EachRefusalStopsTheDownload) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string shown;   // a box text that must appear ("" none required)
        bool downloads;      // whether the library's download ran
        std::string counter; // the counter file afterwards
    };
    const Case cases[] = {
        {"target not found", [this] { lib.targetOk = false; },
         "Target could not be detected. Would you like to run the hardware diagnostics", false, "41\n"},
        {"other chip, answered No", [this] { lib.targetName = "PIC18F452"; },
         "The detected target name: PIC18F452 does not match the code's target: PIC16F877A. Do you want to "
         "continue anyway?",
         false, "41\n"},
        {"burn mode refused", [this] { lib.burnModeOk = false; }, "Burn mode not supported", false, "41\n"},
        {"number cannot be staged", [this] { lib.modifyOk = false; }, "Address out of range", false, "42\n"},
        {"low supply, answered No",
         [this] {
             state.SetModes(false, tyx::kEraseBulk);
             state.SetLowVoltageWarning(true);
             lib.vdd = 3.3;
             windows.voltageAnswers = {false};
         },
         "", false, "42\n"},
        {"download fails", [this] { lib.downloadOk = false; }, "Could not open file ", true, "42\n"},
        {"cancelled", [this] { ui.cancelProgress = true; }, "Download cancelled", true, "42\n"},
        {"verification errors", [this] { lib.results = "Program memory\r\n0x0700 0x34E8 0x3FFF\r\n"; }, "",
         true, "42\n"},
        {"results unreadable", [this] { lib.resultsOk = false; }, "Could not read the verification results",
         true, "42\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lib = tyxtest::FakeDebugger{};
        lib.SelectDebuggerLibrary(0);
        lib.calls.clear();
        ui.boxes.clear();
        ui.cancelProgress = false;
        state.SetModes(true, tyx::kEraseBulk);
        state.SetLowVoltageWarning(false);
        fs::remove(dir / "burned.log");
        const std::string hex = SerialHex();
        c.arrange();
        EXPECT_FALSE(main->DownloadFile(hex));
        EXPECT_EQ(lib.downloads.size(), c.downloads ? 1u : 0u) << ui.Texts();
        if (!c.shown.empty()) {
            EXPECT_TRUE(std::any_of(ui.boxes.begin(), ui.boxes.end(), [&](const auto& b) {
                return b.text.rfind(c.shown, 0) == 0;
            })) << ui.Texts();
        }
        EXPECT_FALSE(Shown("Download completed. 100% success."));
        EXPECT_EQ(Read((dir / "serial.txt").string()), c.counter);
        EXPECT_EQ(Log(), "");
        EXPECT_FALSE(main->Busy());
    }
    // A refused burn mode is kept as the target's message.
    lib.burnModeOk = false;
    main->DownloadFile(SerialHex());
    EXPECT_EQ(state.StatusMessage(), "Burn mode not supported");
}

TEST_F(DownloadFlow, VerificationErrorsAndUnreadableResults) {
    const std::string hex = Write("p.hex", std::string(";PIC16F877A\r\n\r\n") + kRecords);
    lib.results = "Program memory\r\n0x0010 0x3FFF 0x2805\r\n";
    EXPECT_FALSE(main->DownloadFile(hex));
    EXPECT_EQ(windows.log, std::vector<std::string>{"report " + lib.results});
    EXPECT_FALSE(Shown("Download completed. 100% success."));

    lib.results.clear();
    lib.resultsOk = false;
    EXPECT_FALSE(main->DownloadFile(hex));
    EXPECT_EQ(ui.boxes.back().text, "Could not read the verification results");
    EXPECT_EQ(ui.boxes.back().caption, "TYX Error");
}

TEST_F(DownloadFlow, FileCommentsMessageAndSettings) {
    // The message is shown before the download and the settings block switches the erase mode.
    const std::string hex =
        Write("m.hex", std::string(";Board rev B\r\n;$\r\n;ERASEMODE=NO\r\n\r\n") + kRecords);
    state.SetModes(true, tyx::kEraseBulk);
    ASSERT_TRUE(main->DownloadFile(hex)) << ui.Texts();
    ASSERT_GE(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, "Board rev B");
    EXPECT_EQ(lib.eraseModeCalls.front(), (std::pair<int, bool>{tyx::kEraseNone, true}));

    // An ".obj" file is read for its settings but gets no serial number.
    Write("serial.txt", "41\n");
    const std::string obj = Write("p.obj", ";PIC16F877A\r\n;$\r\n;BURNTIME 0x700,0x701 BINARY "
                                           "NEXTFILE=serial.txt\r\n;ERASEMODE=LIMITED\r\n\r\n" +
                                               std::string(kRecords));
    lib.calls.clear();
    ASSERT_TRUE(main->DownloadFile(obj)) << ui.Texts();
    EXPECT_EQ(std::count_if(lib.calls.begin(), lib.calls.end(),
                            [](const std::string& c) { return c.rfind("Modify", 0) == 0; }),
              0);
    EXPECT_EQ(state.EraseMode(), tyx::kEraseWhenNeeded);
    EXPECT_EQ(Read((dir / "serial.txt").string()), "41\n");

    // A file that cannot be opened stops with its name, as an error (kept in "error.txt").
    ui.boxes.clear();
    EXPECT_FALSE(main->DownloadFile((dir / "missing.hex").string()));
    ASSERT_EQ(ui.boxes.size(), 1u) << ui.Texts();
    EXPECT_EQ(ui.boxes[0].text, "Could not open the file " + (dir / "missing.hex").string());
    EXPECT_EQ(ui.boxes[0].caption, "TYX Error");
}

TEST_F(DownloadFlow, UndetectableChipsAreAssignedByTheUser) {
    // No: the download goes on without asking the unit.
    const std::string f84 = Write("f84.hex", std::string(";$\r\n\r\n;PIC16F84\r\n") + kRecords);
    ui.answers = {Answer::No};
    EXPECT_TRUE(main->DownloadFile(f84)) << ui.Texts();
    EXPECT_EQ(ui.boxes[0].text,
              "The code's target cannot be automatically detected. Would you like to assign the device?");
    EXPECT_EQ(std::count(lib.calls.begin(), lib.calls.end(), "GetTargetName"), 0);
    EXPECT_EQ(lib.downloads.size(), 1u);

    // Yes: the device database's record is forced.
    lib.calls.clear();
    ui.answers = {Answer::Yes};
    EXPECT_TRUE(main->DownloadFile(f84));
    EXPECT_EQ(lib.calls[0], "ForceChip PIC16F84");
    EXPECT_EQ(main->Info().TargetName, "PIC16F84");

    // A name the database does not hold.
    const std::string c99 = Write("c99.hex", std::string(";$\r\n\r\n;PIC16C99X\r\n") + kRecords);
    ui.boxes.clear();
    ui.answers = {Answer::Yes};
    EXPECT_TRUE(main->DownloadFile(c99));
    EXPECT_EQ(ui.boxes.at(1).text, "Code's target not valid");
}

// Without the windows (an unattended run): the voltage warning is a Yes/No box, and a code that would
// have to be typed stops the download with the prompt's text as an error.
TEST_F(DownloadFlow, WithoutWindowsTheQuestionsAreMessageBoxes) {
    main->SetDownloadWindows(nullptr);
    state.SetModes(false, tyx::kEraseBulk);
    state.SetLowVoltageWarning(true);
    lib.vdd = 3.3;
    const std::string plain = Write("plain.hex", std::string(";$\r\n\r\n") + kRecords);
    ui.answers = {Answer::Yes, Answer::Yes};
    EXPECT_TRUE(main->DownloadFile(plain)) << ui.Texts();
    ASSERT_GE(ui.boxes.size(), 2u);
    EXPECT_EQ(ui.boxes[0].caption, "TYX Warning");
    EXPECT_EQ(ui.boxes[0].text.rfind("**WARNING**\nCode protect fuses", 0), 0u) << ui.boxes[0].text;
    EXPECT_NE(ui.boxes[1].text.find("The current voltage level is: 3.30"), std::string::npos);

    Write("list.txt", "");
    const std::string listed = Write("l.hex", ";$\r\n\r\n;BURNTIME 0x700,0x703 STRING LISTFILE=list.txt\r\n" +
                                                  std::string(kRecords));
    ui.boxes.clear();
    lib.downloads.clear();
    EXPECT_FALSE(main->DownloadFile(listed));
    EXPECT_TRUE(lib.downloads.empty());
    ASSERT_FALSE(ui.boxes.empty());
    EXPECT_EQ(ui.boxes.back().text, "There is a missing or invalid ID code. Please provide one.");
    EXPECT_EQ(ui.boxes.back().caption, "TYX Error");
}

} // namespace

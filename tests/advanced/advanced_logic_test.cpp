// The advanced window's operations over fake library calls and a scripted UI.
#include <gtest/gtest.h>

#include <deque>
#include <map>

#include "control/core/advanced_logic.h"
#include "control/core/messages.h"
#include "advanced/qt_app.h"
#include "control/fake_debugger.h"
#include "advanced/advanced_fixture.h"

using namespace tyx;
using tyxtest::FakeAdvanced;
using tyxtest::WindowFixture;

namespace {

// The logic is declared last on purpose. Its initializer calls Hooks(), whose lambdas capture this
// and write into events, verificationShown, fuseWords and fuseLines, and it takes lib and messages
// by name. All of these must already be constructed when the logic is.
struct Fixture {
    FakeAdvanced lib;
    tyxtest::ScriptedUi ui;
    // Messages go to the scripted UI, so each dialog the logic shows is recorded in ui.boxes and
    // can be checked with its kind, caption and text.
    TMessages messages{ui};
    std::vector<std::string> events;
    std::vector<std::string> verificationShown;
    std::string fuseWords;
    std::vector<std::string> fuseLines;
    TAdvancedLogic logic{lib, messages, Hooks()};

    // The hooks turn each window-side effect into an entry in events. Tests can then compare the
    // exact order of disabling, progress, finishing and re-enabling against one list.
    TAdvancedLogic::Hooks Hooks() {
        TAdvancedLogic::Hooks h;
        h.disableAll = [this] { events.push_back("disable"); };
        h.enableAll = [this] { events.push_back("enable"); };
        // The progress hook records only the position and returns true every time.
        h.progress = [this](int pos, bool, const std::string&) {
            events.push_back("progress " + std::to_string(pos));
            return true;
        };
        h.finishProgress = [this] { events.push_back("finish"); };
        h.showVerification = [this](const std::string& r) { verificationShown.push_back(r); };
        h.showFuses = [this](const std::string& w, const std::vector<std::string>& f) {
            fuseWords = w;
            fuseLines = f;
        };
        return h;
    }
};

} // namespace

// ParseHexField trims spaces and accepts at most six hex digits, so " 2a " gives 0x2A and "FFFFFF"
// is the largest accepted value. An empty, blank or seven-digit field fails with the bare message.
// A field with a bad character fails with the trimmed text in upper case added, so " 12g4 "
// reports "12G4" and "0x12" reports "0X12".
TEST(AdvancedTexts, HexFields) {
    EXPECT_EQ(ParseHexField(" 2a "), 0x2Au);
    EXPECT_EQ(ParseHexField("FFFFFF"), 0xFFFFFFu);
    struct Case {
        const char* text;
        const char* message;
    };
    for (Case c : {Case{"", "Invalid hex conversion"}, Case{"   ", "Invalid hex conversion"},
                   Case{"1234567", "Invalid hex conversion"}, Case{" 12g4 ", "Invalid hex conversion 12G4"},
                   Case{"0x12", "Invalid hex conversion 0X12"}}) {
        try {
            ParseHexField(c.text);
            ADD_FAILURE() << c.text;
        } catch (const HexConversionError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // Hex4 pads to four digits but never truncates, so 0x12345 keeps all five.
    EXPECT_EQ(Hex4(0xA), "000A");
    EXPECT_EQ(Hex4(0x12345), "12345");
}

TEST(AdvancedTexts, ConfigurationWordsAndDeviceIds) {
    // The tab-separated bytes are joined in pairs with the second byte first: "01" and "02" become
    // "0201". With the flag set, byte 03 is skipped and 04 and 05 form "0504". A lone trailing
    // byte, such as 05 in the third case, is dropped.
    EXPECT_EQ(ConfigurationWords("01\t02\t03\t04\t05\t06", false), "0201 0403 0605 ");
    EXPECT_EQ(ConfigurationWords("01\t02\t03\t04\t05\t06", true), "0201 0504 ");
    EXPECT_EQ(ConfigurationWords("01\t02\t03\t04\t05", false), "0201 0403 ");
    // A trailing tab yields an empty last field instead of being ignored.
    EXPECT_EQ(TabFields("A\tB\t"), (std::vector<std::string>{"A", "B", ""}));
    // Each family gets a line even when its key is missing from the reply: here PIC18 is absent
    // and its value is empty. The lines are joined with "\n\r".
    EXPECT_EQ(DeviceIdSummary("PIC16=0F06\r\nDSPIC=00C0"),
              "Pic16 Device ID: 0F06\n\rPic18 Device ID: \n\rDSPIC Device ID: 00C0");
}

// A successful read walks through disable, one progress step at 50, finish and enable, and puts
// the saved path into the status. When the fake fails the upload, its message becomes the status
// and is shown in a "special" box captioned "TYX Error", and enable is still the last event.
TEST(AdvancedLogic, ReadToHexFileReportsAndAlwaysReEnables) {
    Fixture f;
    EXPECT_TRUE(f.logic.ReadToHexFile("/tmp/out.hex"));
    EXPECT_EQ(f.logic.Status(), "Target device memory was saved at: /tmp/out.hex");
    EXPECT_EQ(f.events, (std::vector<std::string>{"disable", "progress 50", "finish", "enable"}));
    f.lib.failures["upload /tmp/out.hex"] = "Could not read the target";
    f.events.clear();
    EXPECT_FALSE(f.logic.ReadToHexFile("/tmp/out.hex"));
    EXPECT_EQ(f.logic.Status(), "Could not read the target");
    EXPECT_EQ(f.ui.boxes.back().kind, "special");
    EXPECT_EQ(f.ui.boxes.back().caption, "TYX Error");
    EXPECT_EQ(f.events.back(), "enable");
}

// The device-ID read sends "id 22" and shows the three-family summary in a box captioned "TYX".
// Checksum and configuration take the fake's canned replies: the configuration words go to
// showFuses together with the fuse names.
TEST(AdvancedLogic, DeviceIdChecksumConfigurationAndErases) {
    Fixture f;
    EXPECT_TRUE(f.logic.ReadDeviceId());
    EXPECT_EQ(f.lib.calls.back(), "id 22");
    EXPECT_EQ(f.ui.boxes.back().caption, "TYX");
    EXPECT_EQ(f.ui.boxes.back().text,
              "Pic16 Device ID: 0F06\n\rPic18 Device ID: FFFF\n\rDSPIC Device ID: FFFF");
    EXPECT_TRUE(f.logic.Checksum());
    EXPECT_EQ(f.logic.Status(), "Checksum = 03A7");
    EXPECT_TRUE(f.logic.ReadConfiguration(false));
    EXPECT_EQ(f.logic.Status(), "Configuration fuses read");
    EXPECT_EQ(f.fuseWords, "3F3A ");
    EXPECT_EQ(f.fuseLines, (std::vector<std::string>{"HS", "NOWDT"}));
    struct Case {
        int kind;
        const char* text;
    };
    // Erase kinds 2, 0 and 1 each set their own status text. All three run on one fixture, so each
    // status replaces the one before.
    for (Case c :
         {Case{2, "Chip erase complete"}, Case{0, "Program Memory Erased"}, Case{1, "Data EEPROM erased"}}) {
        EXPECT_TRUE(f.logic.Erase(c.kind));
        EXPECT_EQ(f.logic.Status(), c.text);
    }
    // A failed checksum puts the library's message into the status instead of a checksum.
    f.lib.failures["checksum"] = "No target";
    EXPECT_FALSE(f.logic.Checksum());
    EXPECT_EQ(f.logic.Status(), "No target");
}

// Against the fake's default report, a blank check counts as 100% verified, and no verification
// window is shown. A report line with differing words makes it fail and calls showVerification
// exactly once.
TEST(AdvancedLogic, BlankChecksAndFileVerification) {
    Fixture f;
    EXPECT_TRUE(f.logic.BlankCheck(2));
    EXPECT_EQ(f.logic.Status(), "Verification 100% complete");
    EXPECT_TRUE(f.verificationShown.empty());
    f.lib.report = "0000\t2805\t3FFF\t\r\n\r\n\r\n";
    f.events.clear();
    EXPECT_FALSE(f.logic.BlankCheck(1));
    EXPECT_EQ(f.logic.Status(), "There were verification errors");
    EXPECT_EQ(f.verificationShown.size(), 1u);
    // The results are fetched after the window is usable again.
    EXPECT_EQ(f.events, (std::vector<std::string>{"disable", "finish", "enable"}));
    // When the verify call itself fails, its message becomes the status and no "results" call
    // follows it.
    f.lib.failures["verify /x.hex"] = "Cannot open /x.hex";
    EXPECT_FALSE(f.logic.VerifyAgainstFile("/x.hex"));
    EXPECT_EQ(f.logic.Status(), "Cannot open /x.hex");
    EXPECT_EQ(f.lib.calls.back(), "verify /x.hex"); // no results fetched after a failed verify
}

// The third argument true is the normal mode: the word is written, then read back from the same
// address, and the address is formatted with Hex4, so "10" becomes 0010.
TEST(AdvancedLogic, WriteOneWord) {
    Fixture f;
    // A field that is not hex is shown as a message before anything is disabled or written.
    EXPECT_FALSE(f.logic.WriteOneWord("1234567", "1", true));
    EXPECT_FALSE(f.logic.WriteOneWord("10", "zz", true));
    EXPECT_TRUE(f.lib.calls.empty());
    EXPECT_TRUE(f.events.empty());
    ASSERT_EQ(f.ui.boxes.size(), 2u);
    EXPECT_EQ(f.ui.boxes[0].text, "Invalid hex conversion");
    EXPECT_EQ(f.ui.boxes[1].text, "Invalid hex conversion ZZ");

    EXPECT_TRUE(f.logic.WriteOneWord("10", "2805", true));
    EXPECT_EQ(f.logic.Status(), "2805 was written to address 0010");
    EXPECT_EQ(f.lib.calls, (std::vector<std::string>{"write 0010=2805", "read 0010"}));

    // Fast mode: a blank word is written without a question; a programmed one asks first.
    f.lib.calls.clear();
    // In fast mode the word is read first. Address 0011 is still blank, so it is written without a
    // dialog and the box count stays at two.
    EXPECT_TRUE(f.logic.WriteOneWord("11", "1", false));
    EXPECT_EQ(f.lib.calls.front(), "read 0011");
    EXPECT_EQ(f.ui.boxes.size(), 2u);
    f.lib.calls.clear();
    // Address 0010 now holds 2805, so fast mode asks with a "TYX Warning" box. The scripted
    // default answer refuses, and only the read happens. Queuing a Yes answer lets the next write
    // go ahead.
    EXPECT_FALSE(f.logic.WriteOneWord("10", "1", false)); // answered No
    EXPECT_EQ(f.ui.boxes.back().caption, "TYX Warning");
    EXPECT_EQ(f.lib.calls, std::vector<std::string>{"read 0010"});
    f.ui.answers = {Answer::Yes};
    EXPECT_TRUE(f.logic.WriteOneWord("10", "3", false));

    // A value above FFFF, or a word that does not read back, is a mismatch.
    EXPECT_FALSE(f.logic.WriteOneWord("20", "12345", true));
    EXPECT_EQ(f.logic.Status(), "2345 was written to address 0020");
    EXPECT_EQ(f.ui.boxes.back().caption, "TYX Error");
    f.lib.writeStoresLowByteOnly = true;
    EXPECT_FALSE(f.logic.WriteOneWord("21", "1234", true));
    EXPECT_EQ(f.logic.Status(), "0034 was written to address 0021");
}

// Calibrating with true sends "calibrate 1" and reports the opcode and final clock both in the
// status and in a box. When the target name cannot be read, a warning box asks the user. The
// queued Yes opens the diagnostics once, and nothing is called after "name".
TEST(AdvancedLogic, CalibrationAndAMissingTarget) {
    Fixture f;
    EXPECT_TRUE(f.logic.Calibrate(true));
    EXPECT_EQ(f.logic.Status(), "Calibration value found:final clock:4.000 opcode3448");
    EXPECT_EQ(f.ui.boxes.back().text, "Opcode: 3448\n\rFinal Speed: 4.000");
    EXPECT_EQ(f.lib.calls.back(), "calibrate 1");
    f.lib.failures["name"] = "Could not detect target";
    f.ui.answers = {Answer::Yes};
    EXPECT_FALSE(f.logic.Calibrate(false));
    EXPECT_EQ(f.ui.boxes.back().caption, "TYX Warning");
    EXPECT_EQ(f.ui.diagnostics, 1);
    EXPECT_EQ(f.logic.Status(), "Could not detect target");
    EXPECT_EQ(f.lib.calls.back(), "name");
}

// The data-EEPROM read sets burn mode 2, uploads, then sets burn mode 7. Traced, the calls are:
// "upload /a.hex" for the target read, then "burn 2", "upload /d.hex", "burn 7". If setting mode 2
// fails, nothing else is called.
TEST(AdvancedLogic, UnattendedReads) {
    Fixture f;
    EXPECT_TRUE(f.logic.ReadTargetToFile("/a.hex"));
    EXPECT_TRUE(f.logic.ReadDataEepromToFile("/d.hex"));
    EXPECT_EQ(f.lib.calls, (std::vector<std::string>{"upload /a.hex", "burn 2", "upload /d.hex", "burn 7"}));
    // A failed read still puts the burn mode back to all memories.
    f.lib.calls.clear();
    f.lib.failures["upload /d.hex"] = "Read failed";
    EXPECT_FALSE(f.logic.ReadDataEepromToFile("/d.hex"));
    EXPECT_EQ(f.lib.calls.back(), "burn 7");
    f.lib.failures["burn 2"] = "Busy";
    f.lib.calls.clear();
    EXPECT_FALSE(f.logic.ReadDataEepromToFile("/d.hex"));
    EXPECT_EQ(f.lib.calls, std::vector<std::string>{"burn 2"});
}

// Redetect first sends "force " with an empty name and then reports what the library detects.
TEST(AdvancedLogic, Redetect) {
    Fixture f;
    EXPECT_TRUE(f.logic.Redetect());
    EXPECT_EQ(f.logic.Status(), "PIC16F877A detected.");
    EXPECT_EQ(f.logic.CurrentDevice(), "PIC16F877A");
    EXPECT_EQ(f.lib.calls.front(), "force ");
}

// ---- the window, driven by object name ----

#include <QAction>
#include <QMenu>
#include <QTableWidget>
#include <QTimer>

#include "control/gui/verification_windows.h"
#include "signals/fake_service_library.h"

#include "common/ini_file.h"

// Before Prepare, the labels, the default radio and check boxes, and the three combo entries are
// already in place, but "cal1button" is disabled. Prepare runs a detection, writes its result and
// enables calibration. The oscillator frame button stays disabled and the window is not busy.
TEST(AdvancedWindow, ControlsByNameAndTheFirstEnable) {
    WindowFixture f;
    EXPECT_EQ(f.window->windowTitle(), "TYX Advanced");
    struct Case {
        const char* name;
        const char* text;
    };
    for (Case c : {Case{"rhexbutton", "To Hexfile"}, Case{"rdeviceidbutton", "Device ID"},
                   Case{"rconfigurationbutton", "Configuration"}, Case{"rchecksumbutton", "Checksum"},
                   Case{"whexbutton", "From Hex/Coff file"}, Case{"cal1button", "Calibrate tyx chip"},
                   Case{"wonewordbutton", "One Word"}, Case{"cal2button", "Calibrate nontyx chip"},
                   Case{"eraseverifyframe", "Erase/Verify Options"}, Case{"assignbutton", "Assign"},
                   Case{"redetectbutton", "Redetect"}, Case{"okbutton", "Ok"}})
        EXPECT_EQ(f.Get(c.name)->text(), c.text) << c.name;
    EXPECT_FALSE(f.Get("cal1button")->isEnabled());
    EXPECT_TRUE(f.Get<QRadioButton>("pmNormal")->isChecked());
    for (const char* n : {"burn_program", "burn_data", "burn_config"})
        EXPECT_TRUE(f.Get<QCheckBox>(n)->isChecked());
    EXPECT_EQ(f.Get<QComboBox>("devicecombo")->count(), 3);
    f.window->Prepare();
    EXPECT_EQ(f.Result(), "PIC16F877A detected.");
    EXPECT_TRUE(f.Get("cal1button")->isEnabled());
    EXPECT_FALSE(f.Get("pic16oscframe")->isEnabled());
    EXPECT_FALSE(f.window->Busy());
}

// The chooser is asked with true and the caption "Save from Target", and the fixture answers with
// /tmp/read.hex. After reset the chooser gives nothing, so the second click reads nothing.
TEST(AdvancedWindow, ReadWriteAndTheEraseVerifyFrame) {
    WindowFixture f;
    f.window->Prepare();
    f.Get("rhexbutton")->click();
    EXPECT_EQ(f.chooserCalls.back(), std::make_pair(true, std::string("Save from Target")));
    EXPECT_EQ(f.Result(), "Target device memory was saved at: /tmp/read.hex");
    EXPECT_EQ(f.state.StatusMessage(), "Target device memory was saved at: /tmp/read.hex");
    f.chosen.reset();
    f.calls.calls.clear();
    f.Get("rhexbutton")->click(); // cancelled: nothing read
    EXPECT_TRUE(f.calls.calls.empty());
    f.Get("rchecksumbutton")->click();
    EXPECT_EQ(f.Result(), "Checksum = 03A7");

    const int width = f.window->width();
    f.Get("eraseverifyframe")->click();
    EXPECT_TRUE(f.window->FrameOpen());
    EXPECT_EQ(f.window->width(), width + kFramePanelWidth);
    EXPECT_TRUE(f.Get("eraseverifyframe")->font().bold());
    // The erase/verify frame's program-memory blank check ends by fetching "results", and the
    // chip-erase button reports through the same result box.
    f.Get("vprogmembut")->click();
    EXPECT_EQ(f.calls.calls.back(), "results");
    EXPECT_EQ(f.Result(), "Verification 100% complete");
    f.Get("chiperasebut")->click();
    EXPECT_EQ(f.Result(), "Chip erase complete");
    f.Get("eraseverifyframe")->click();
    EXPECT_FALSE(f.window->FrameOpen());
    EXPECT_EQ(f.window->width(), width);

    // The write-one window goes through the logic's hex parsing, so a bad value shows the same
    // upper-cased message. After a write, its button is enabled again.
    TWriteOne& one = f.window->WriteOneWindow();
    one.addressbox->setText("10");
    one.valuebox->setText("12g");
    one.writeButton->click();
    EXPECT_EQ(f.ui.boxes.back().text, "Invalid hex conversion 12G");
    one.valuebox->setText("2805");
    one.writeButton->click();
    EXPECT_EQ(f.Result(), "2805 was written to address 0010");
    EXPECT_TRUE(one.writeButton->isEnabled());
}

TEST(AdvancedWindow, ModesBurnFlagsAndAssign) {
    WindowFixture f;
    f.window->Prepare();
    EXPECT_TRUE(f.Get<QRadioButton>("emBulkErase")->isChecked());
    f.lib.eraseModeCalls.clear();
    // "emnoerase" sends erase mode 2 to the library and stores it in the state. When the library
    // refuses the next change, the radio buttons go back to the stored mode instead of staying on
    // the clicked one.
    f.Get<QRadioButton>("emnoerase")->click();
    ASSERT_EQ(f.lib.eraseModeCalls.size(), 1u);
    EXPECT_EQ(f.lib.eraseModeCalls[0].first, 2);
    EXPECT_EQ(f.state.EraseMode(), 2);
    EXPECT_EQ(f.Result(), "Erase mode is changed to no erase");
    // A refused change puts the radio buttons back.
    f.lib.eraseModeAnswers = {false};
    f.Get<QRadioButton>("emBulkErase")->click();
    EXPECT_TRUE(f.Get<QRadioButton>("emnoerase")->isChecked());
    EXPECT_EQ(f.state.EraseMode(), 2);

    // Burn flags 7 with "burn_data" unchecked gives 7 without the value 2, that is 5. The new
    // flags are stored and sent as "burn 5".
    f.state.SetBurnFlags(7);
    f.Get<QCheckBox>("burn_data")->click();
    EXPECT_EQ(f.state.BurnFlags(), 5);
    EXPECT_EQ(f.calls.calls.back(), "burn 5");
    EXPECT_EQ(f.Result(), "Burn mode changed ");

    // Assign sends the name in upper case, keeps the typed spelling as the current device and
    // turns the combo's text red. A name the fake does not know sends nothing, shows a message and
    // puts the last assigned name back in the combo.
    auto* combo = f.Get<QComboBox>("devicecombo");
    combo->setEditText("pic18f4550");
    f.Get("assignbutton")->click();
    EXPECT_EQ(f.calls.calls.back(), "force PIC18F4550");
    EXPECT_EQ(f.window->Logic().CurrentDevice(), "pic18f4550");
    EXPECT_EQ(combo->palette().color(QPalette::Text), QColor(Qt::red));
    combo->setEditText("NOPE");
    f.calls.calls.clear();
    f.Get("assignbutton")->click();
    EXPECT_TRUE(f.calls.calls.empty());
    EXPECT_EQ(f.ui.boxes.back().text, "Please enter a valid device");
    EXPECT_EQ(combo->currentText(), "pic18f4550");

    // MCP250XX restricts the window.
    combo->setEditText("mcp250xx");
    f.Get("assignbutton")->click();
    EXPECT_FALSE(f.Get<QGroupBox>("erasemodes")->isEnabled());
    EXPECT_FALSE(f.Get<QGroupBox>("othergroup")->isEnabled());
    EXPECT_TRUE(f.Get("rhexbutton")->isEnabled());

    // Redetecting MCP250XX also sets the fast mode without erasing; the combo's font turns black.
    f.calls.targetName = "MCP250XX";
    f.Get("redetectbutton")->click();
    EXPECT_EQ(f.Result(), "MCP250XX detected.");
    EXPECT_FALSE(f.state.NormalProgramMode());
    EXPECT_EQ(f.state.EraseMode(), 2);
    EXPECT_TRUE(f.Get<QRadioButton>("pmFast")->isChecked());
    EXPECT_FALSE(f.Get<QGroupBox>("programmodes")->isEnabled());
    EXPECT_NE(combo->palette().color(QPalette::Text), QColor(Qt::red));

    // Hiding gives detection back to the library.
    f.window->show();
    f.window->hide();
    EXPECT_EQ(f.calls.calls.back(), "force ");
}

// Each menu action is found by object name. The lambda records a failure for a missing one but
// returns it anyway, so the test goes on to report the rest.
TEST(AdvancedWindow, OptionsMenuFollowsTheTargetState) {
    WindowFixture f;
    f.state.AddListener(f.window.get());
    auto* menu = f.window->findChild<QMenu*>("optionsmenu");
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->title(), "Options");
    auto action = [&](const char* name) {
        auto* a = f.window->findChild<QAction*>(name);
        EXPECT_NE(a, nullptr) << name;
        return a;
    };
    EXPECT_EQ(action("cpufusewarning")->text(), "Warn about CPU mode fuses");
    EXPECT_EQ(action("lowvoltagewarning")->text(), "Warn about potential problems with 3.3V programming");
    EXPECT_EQ(action("downloadcompletemessage")->text(), "Show download complete message");
    EXPECT_EQ(f.window->findChild<QMenu*>("updatefirmwaresettings")->title(), "Update Firmware Settings");

    // Each item toggles its option in the state; the check marks follow the state.
    struct Option {
        const char* action;
        bool (TTargetState::*get)() const;
    };
    for (Option o : {Option{"cpufusewarning", &TTargetState::ShowWarnings},
                     Option{"lowvoltagewarning", &TTargetState::LowVoltageWarning},
                     Option{"downloadcompletemessage", &TTargetState::DownloadCompleteMessage}}) {
        const bool before = (f.state.*o.get)();
        action(o.action)->trigger();
        EXPECT_NE((f.state.*o.get)(), before) << o.action;
        EXPECT_EQ(action(o.action)->isChecked(), !before) << o.action;
        action(o.action)->trigger();
        EXPECT_EQ((f.state.*o.get)(), before) << o.action;
        EXPECT_EQ(action(o.action)->isChecked(), before) << o.action;
    }
    // A change made directly on the state reaches the check mark through the listener.
    f.state.SetLowVoltageWarning(true); // from elsewhere
    EXPECT_TRUE(action("lowvoltagewarning")->isChecked());

    const char* update[] = {"updateuserselect", "updateqelfirmware", "updatemicrochipfirmware",
                            "updateother"};
    // The four update actions act as one exclusive group keyed by UpdateIndex: triggering the
    // third sets index 2. Triggering it again leaves it checked, and setting index 3 on the state
    // moves the check to the last action.
    action("updatemicrochipfirmware")->trigger();
    EXPECT_EQ(f.state.UpdateIndex(), 2);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(action(update[i])->isChecked(), i == 2) << update[i];
    action("updatemicrochipfirmware")->trigger(); // choosing it again keeps it the one checked
    EXPECT_TRUE(action("updatemicrochipfirmware")->isChecked());
    f.state.SetUpdateIndex(3);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(action(update[i])->isChecked(), i == 3) << update[i];
}

TEST(AdvancedWindow, ListenerLoadsAndSavesTheAdvancedSettings) {
    WindowFixture f;
    f.state.AddListener(f.window.get());
    // The process id in the file name keeps concurrent test runs from sharing one settings file.
    const auto iniPath = std::filesystem::temp_directory_path() / ("tyxadvini_" + std::to_string(::getpid()));
    std::ofstream(iniPath, std::ios::binary)
        << "[ProgramSettings]\r\nProgramMode=pmProgramOnly\r\n[EraseSettings]\r\nEraseMode=deNoErase\r\n"
           "[TYX Settings]\r\nUpdate Index=3\r\n[Burn Settings]\r\nBurn Mode=bdata\r\n"
           "[TYX-SERIAL]\r\nCPU_FUSE_WARNING=false\r\nLOW_VOLTAGE_WARNING=TRUE\r\n"
           "Download Complete Message=True\r\n";
    {
        // Fast without erasing is refused: its fall-back (Fast, bulk erase) is sent and stored.
        qel::TIniFile ini(iniPath.string());
        // Answers are used in call order. The first pair, erase mode 2, is refused. The fall-back
        // pair, mode 0, is accepted, so the state ends in fast mode with erase mode 0, and both
        // radio buttons and menu actions follow the loaded values.
        f.lib.eraseModeAnswers = {false, true};
        f.state.LoadAll(ini, "TYX-SERIAL");
        EXPECT_EQ(f.lib.eraseModeCalls, (std::vector<std::pair<int, bool>>{{2, false}, {0, false}}));
        EXPECT_FALSE(f.state.NormalProgramMode());
        EXPECT_EQ(f.state.EraseMode(), 0);
        EXPECT_TRUE(f.Get<QRadioButton>("pmFast")->isChecked());
        EXPECT_TRUE(f.Get<QRadioButton>("emBulkErase")->isChecked());
        EXPECT_FALSE(f.state.ShowWarnings());
        EXPECT_TRUE(f.state.LowVoltageWarning());
        EXPECT_TRUE(f.state.DownloadCompleteMessage());
        EXPECT_EQ(f.state.UpdateIndex(), 3);
        // "Burn Mode=bdata" loads as burn flags 2.
        EXPECT_EQ(f.state.BurnFlags(), 2);
        EXPECT_TRUE(f.window->findChild<QAction*>("updateother")->isChecked());
        EXPECT_TRUE(f.window->findChild<QAction*>("lowvoltagewarning")->isChecked());

        // Both pairs refused: the error dialog, the stored modes unchanged.
        f.lib.eraseModeAnswers = {false, false};
        // With both answers false, neither pair is accepted, the "Mode not supported" box appears
        // and erase mode stays at the 0 loaded before.
        f.state.LoadAll(ini, "TYX-SERIAL");
        EXPECT_EQ(f.ui.boxes.back().text, "Mode not supported");
        EXPECT_EQ(f.state.EraseMode(), 0);
    }
    const auto saved = std::filesystem::temp_directory_path() / ("tyxadvsave_" + std::to_string(::getpid()));
    std::filesystem::remove(saved);
    {
        qel::TIniFile ini(saved.string());
        // Saving writes erase mode 0 as "deAlwaysErase" and booleans as "True" and "False",
        // whatever case the loaded file used.
        f.state.SaveAll(ini, "TYX-USB");
        EXPECT_EQ(ini.ReadString("ProgramSettings", "ProgramMode", ""), "pmProgramOnly");
        EXPECT_EQ(ini.ReadString("EraseSettings", "EraseMode", ""), "deAlwaysErase");
        EXPECT_EQ(ini.ReadString("Burn Settings", "Burn Mode", ""), "bdata");
        EXPECT_EQ(ini.ReadString("TYX-USB", "LOW_VOLTAGE_WARNING", ""), "True");
        EXPECT_EQ(ini.ReadString("TYX-USB", "CPU_FUSE_WARNING", ""), "False");
        EXPECT_EQ(ini.ReadString("TYX Settings", "Update Index", ""), "3");
    }
    // With MCP250XX assigned the modes are the chip's and are not saved.
    std::filesystem::remove(saved);
    // Once MCP250XX is assigned, saving leaves out the program and erase modes, while the other
    // options, such as the download message, are still written.
    f.Get<QComboBox>("devicecombo")->setEditText("MCP250XX");
    f.Get("assignbutton")->click();
    {
        qel::TIniFile ini(saved.string());
        f.state.SaveAll(ini, "TYX-USB");
        EXPECT_EQ(ini.ReadString("ProgramSettings", "ProgramMode", "none"), "none");
        EXPECT_EQ(ini.ReadString("EraseSettings", "EraseMode", "none"), "none");
        EXPECT_EQ(ini.ReadString("TYX-USB", "Download Complete Message", ""), "True");
    }
    std::filesystem::remove(saved);
    std::filesystem::remove(iniPath);
}

// While the window is hidden, a running change is not copied to the radio buttons. Once shown,
// both directions follow the state, and no library call is made for it. A status message set on
// the state appears in the result box.
TEST(AdvancedWindow, RunningAndStatusTextFollowTheState) {
    WindowFixture f;
    f.state.AddListener(f.window.get());
    f.state.SetRunning(true); // hidden: the radio buttons are left alone
    EXPECT_FALSE(f.Get<QRadioButton>("runbutton")->isChecked());
    f.window->show();
    f.state.SetRunning(false);
    EXPECT_TRUE(f.Get<QRadioButton>("haltbutton")->isChecked());
    f.lib.calls.clear();
    f.state.SetRunning(true);
    EXPECT_TRUE(f.Get<QRadioButton>("runbutton")->isChecked());
    EXPECT_TRUE(f.lib.calls.empty()); // following the state is not the user's choice: no DBG_RUN
    f.state.SetStatusMessage("Target halted elsewhere");
    EXPECT_EQ(f.Result(), "Target halted elsewhere");
    f.window->hide();
}

TEST(AdvancedWindow, VerifyAgainstFileOffersTheMemoryViewOfTheReadBack) {
    WindowFixture f;
    f.window->Prepare();
    // The file holds words 0..2; the target reads word 1 back as 1235.
    const auto dir = std::filesystem::temp_directory_path() / ("tyxadvmv_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "program.hex").string();
    // The file and the read-back differ only in the word at address 1, so the checksum byte at the
    // end of each first record differs as well.
    std::ofstream(file) << ":0600000005283412FF3F49\r\n:00000001FF\r\n";
    f.calls.uploadContent = ":0600000005283512FF3F48\r\n:00000001FF\r\n";
    f.calls.report = "0001\t1235\t1234\t\r\n";
    f.chosen = file;
    f.Get("eraseverifyframe")->click();

    // The nested zero-delay timers run inside the modal loops that the verify click opens. The
    // first finds the verification display, notes its memory-view button and clicks it. The inner
    // timer then runs inside the memory view's own loop, reads cell (0,2) and closes it. Closing
    // the display queues a third timer that closes whichever modal dialog comes up next.
    QString seen, cell, background, statusAfter;
    bool buttonShown = false;
    QTimer::singleShot(0, [&] {
        QWidget* d = QApplication::activeModalWidget();
        if (!d) return;
        seen = d->objectName();
        auto* button = d->findChild<QPushButton*>("memoryviewbutton");
        buttonShown = button && button->isVisible();
        QTimer::singleShot(0, [&] {
            QWidget* mv = QApplication::activeModalWidget();
            if (!mv) return;
            seen += "," + mv->objectName();
            if (auto* t = mv->findChild<QTableWidget*>("memorytable")) {
                cell = t->item(0, 2)->text();
                background = t->item(0, 2)->background().color().name();
            }
            mv->close();
        });
        if (button) button->click();
        d->close();
        QTimer::singleShot(0, [] {
            if (QWidget* advice = QApplication::activeModalWidget()) advice->close();
        });
    });
    f.Get("verifyfilebut")->click();
    EXPECT_EQ(seen, "TVerificationDisplay,TMemoryView");
    EXPECT_TRUE(buttonShown);
    EXPECT_EQ(cell, "1235");
    // The mismatched word is shown as the read-back value 1235 on a red background.
    EXPECT_EQ(background, QColor(200, 0, 0).name());
    EXPECT_EQ(f.Result(), "There were verification errors");
    // The read-back went through the upload into a file of its own, which is gone again.
    std::string upload;
    // The last "upload " call names the temporary file the read-back went to. The test requires
    // that file to have been deleted.
    for (const auto& c : f.calls.calls)
        if (c.rfind("upload ", 0) == 0) upload = c.substr(7);
    ASSERT_FALSE(upload.empty());
    EXPECT_FALSE(std::filesystem::exists(upload));
    // Once the results are closed the button is gone: a blank check has no file to compare with.
    EXPECT_TRUE(VerificationDisplay().findChild<QPushButton*>("memoryviewbutton")->isHidden());
    std::filesystem::remove_all(dir);
}

// Pictures for the documentation, taken only when TYX_SCREENSHOT_DIR names a directory (run under
// xvfb-run for real fonts).
TEST(AdvancedWindow, Screenshot) {
    // The screenshot test is skipped unless the environment names a directory. It sets the default
    // modes and all three burn flags before Prepare, so the picture shows the usual state with the
    // PIC16 frame open.
    const char* dir = ::getenv("TYX_SCREENSHOT_DIR");
    if (!dir) GTEST_SKIP() << "TYX_SCREENSHOT_DIR is not set";
    WindowFixture f;
    tyxtest::FakeServiceLibrary service;
    f.window->SetServiceLibrary(&service, {});
    f.state.SetModes(true, kEraseBulk); // as the settings file gives them by default
    f.state.SetBurnFlags(kBurnProgram | kBurnData | kBurnConfig);
    f.window->Prepare();
    f.window->ShowFrame(FramePanel::Pic16);
    f.window->show();
    QApplication::processEvents();
    EXPECT_TRUE(f.window->grab().save(QString(dir) + "/advanced-window.png"));
    f.window->hide();
}

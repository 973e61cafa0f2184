// The firmware update flow over a fake library, a scripted message box service and scripted windows,
// with firmware images and real tar archives in a scratch firmware directory.
#include "control/core/firmware_update.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>

#include "common/ini_file.h"
#include "control/core/control_paths.h"
#include "control/core/firmware_archive.h"
#include "control/core/firmware_finder.h"
#include "control/core/main_logic.h"
#include "control/core/messages.h"
#include "control/fake_debugger.h"
#include "control/fake_view.h"
#include "tests/firmwareui/firmware_fixture.h"

namespace tyx {
namespace {

namespace fs = std::filesystem;
using test::FirmwareHex;
using test::ReadAll;
using test::ScratchDir;
using test::WriteTar;
using tyxtest::ScriptedUi;

std::string Image(const std::string& types, const std::string& targets, const std::string& major,
                  const std::string& minor, const std::string& message = "") {
    return FirmwareHex({{"FIRMWARE_MAJOR", major},
                        {"FIRMWARE_MINOR", minor},
                        {"FIRMWARE_TYPES", types},
                        {"TARGET_TYPES", targets}},
                       message);
}

class UnitLibrary : public tyxtest::FakeDebugger {
public:
    bool revisionOk = true;
    bool updateOk = true;
    bool loseUnitOnUpdate = false;
    std::vector<std::string> updatedFiles, updatedContents;

    bool ReadRevision(std::uint8_t& r, std::string& error) override {
        if (!revisionOk) {
            error = "No revision";
            return false;
        }
        return FakeDebugger::ReadRevision(r, error);
    }
    bool UpdateFirmware(const std::string& file, const ProgressFn& progress, std::string& error) override {
        updatedFiles.push_back(file);
        updatedContents.push_back(ReadAll(file));
        if (progress) progress(40, false, "Updating");
        if (loseUnitOnUpdate) connectOk = false;
        if (!updateOk) error = "Firmware verify failed at 0x0100";
        return updateOk;
    }
};

class ScriptedWindows : public IFirmwareWindows {
public:
    std::function<bool(TFirmwareSelection&)> onSelection = [](TFirmwareSelection&) { return true; };
    int selections = 0;
    std::deque<std::optional<std::string>> browseAnswers;
    int browses = 0;
    std::deque<std::optional<int>> memberAnswers;
    std::vector<std::vector<std::string>> memberLists;
    std::optional<int> modelAnswer;
    int models = 0;
    bool splitShowAgain = false;
    int splits = 0;
    std::vector<std::string> reports;

    bool ShowSelectionDialog(TFirmwareSelection& s) override {
        ++selections;
        return onSelection(s);
    }
    std::optional<std::string> BrowseFirmwareFile(const std::string&) override {
        ++browses;
        if (browseAnswers.empty()) return std::nullopt;
        auto a = browseAnswers.front();
        browseAnswers.pop_front();
        return a;
    }
    std::optional<int> SelectArchiveMember(const std::vector<std::string>& descriptions) override {
        memberLists.push_back(descriptions);
        if (memberAnswers.empty()) return std::nullopt;
        auto a = memberAnswers.front();
        memberAnswers.pop_front();
        return a;
    }
    std::optional<int> SelectUnitModel() override {
        ++models;
        return modelAnswer;
    }
    bool SplitFirmwareNotice() override {
        ++splits;
        return splitShowAgain;
    }
    void ShowVerificationResults(const std::string& r) override { reports.push_back(r); }
};

class MainView : public IMainView {
public:
    std::map<Control, bool> enabled;
    bool closed = false;
    void SetPanel(Panel, const std::string&) override {}
    void SetTargetMessage(const std::string&) override {}
    void SetRunCaption(const std::string&) override {}
    void SetControlEnabled(Control c, bool e) override { enabled[c] = e; }
    void SetTargetTypeItem(int) override {}
    void ApplyAppearance(const std::string&, bool, int, int) override {}
    void SetWindowPosition(int, int) override {}
    void WindowPosition(int& l, int& t) const override { l = 0, t = 0; }
    void CloseWindow() override { closed = true; }
};

// An installation in the development layout, a connected QEL unit of revision 0x60 with 2.xx
// firmware, and the firmware directory.
struct UpdateFixture {
    ScratchDir root, firmware, temporary;
    ControlPaths paths = MakePaths();
    UnitLibrary lib;
    ScriptedUi ui;
    TMessages messages{ui};
    TTargetState state;
    tyxtest::FakeConnectionView connectionView;
    TConnectionLogic connection{lib, messages, paths, state};
    MainView view;
    TMainLogic main{lib, messages, paths, state, connection};
    TFWArchiveAccess archives{temporary.Path()};
    TFirmwareFinder finder{firmware.Path(), archives};
    ScriptedWindows windows;
    TFirmwareUpdate update{
        lib, messages, main, state, finder, archives, windows, paths.SettingsFilePath(), root.Path()};

    ControlPaths MakePaths() {
        root.Write("development.qel", "");
        fs::create_directories(root.Path() + "dll");
        fs::create_directories(root.Path() + "utils");
        fs::create_directories(root.Path() + "truv");
        fs::create_directories(root.Path() + "tyx");
        fs::create_directories(root.Path() + "home");
        root.Write("dll/libqeltyx.so", "");
        root.Write("utils/devices4.dat", "db");
        return ControlPaths(root.Path() + "tyx-program", root.Path() + "home");
    }
    UpdateFixture(const std::string& firmwareText = "QEL 2.45", int revision = 0x60) {
        lib.options = {"Baud Rate;I;;115200;", "Processor;SR;;PIC16F877A;",
                       "TYX F/W;SR;;" + firmwareText + ";"};
        lib.revision = std::uint8_t(revision);
        connection.SetView(&connectionView);
        connection.FillPortList();
        main.SetView(&view);
        state.AddListener(&main);
        main.Created();
        main.SetFirmwareHooks([this] { return update.UpdateFirmwareAutomatically(); },
                              [this] { update.StartupChecks(false); });
    }
    bool Connect() {
        const bool ok = main.ConnectAndShow(true);
        main.EnableControls(false);
        return ok;
    }
    // An archive update.fw: an older and a newer image for the unit, an image for other units,
    // "ver.txt" and a member that is no firmware.
    std::string Archive() {
        const std::string fw = firmware.Path() + "update.fw";
        WriteTar(fw, {{"old.hex", Image("0x60,0xA0", "3", "2", "05")},
                      {"new.hex", Image("0x60,0xA0", "3", "2", "1A")},
                      {"seven.hex", Image("20,40", "3", "2", "30")},
                      {"ver.txt", "2.1A"},
                      {"readme.txt", "x"}});
        return fw;
    }
    bool ControlsEnabled() {
        return view.enabled[Control::Download] && view.enabled[Control::UpdateFirmware];
    }
    std::vector<std::string> Extracted() const {
        std::vector<std::string> files;
        for (const auto& e : fs::directory_iterator(temporary.Path())) files.push_back(e.path().string());
        return files;
    }
};

TEST(UnitModels, ItemsAndRevisions) {
    EXPECT_EQ(UnitModelRevision(0), 0);
    EXPECT_EQ(UnitModelRevision(2), 32);
    EXPECT_EQ(UnitModelRevision(10), 163);
    EXPECT_EQ(UnitModelRevision(11), kRevisionUnknown);
    EXPECT_EQ(UnitModelRevision(-1), 0);
    EXPECT_STREQ(kUnitModelItems[10], "TYX-R9 Rev 3(New 2.xx firmware) ");
}

// Interactive: the newest image of the archive is offered first; after the confirmations the library
// gets the extracted member, the temporary file is gone afterwards and the unit is reconnected.
TEST(FirmwareUpdate, InteractiveUpdateFromAnArchive) {
    UpdateFixture f;
    const std::string fw = f.Archive();
    ASSERT_TRUE(f.Connect());
    std::vector<std::string> offered, latest;
    f.windows.onSelection = [&](TFirmwareSelection& s) {
        offered = s.Descriptions();
        latest = s.LatestDescriptions();
        EXPECT_EQ(s.LatestIndex(), 0);
        EXPECT_EQ(s.Checked(), TFirmwareSelection::Radio::Qel);
        return true;
    };
    f.ui.answers = {Answer::Yes};
    EXPECT_TRUE(f.update.UpdateInteractively());
    EXPECT_EQ(offered, (std::vector<std::string>{"QEL TYXN-9 or TYXR-9 for PIC16, PIC18 targets v02.05",
                                                 "QEL TYXN-9 or TYXR-9 for PIC16, PIC18 targets v02.1A"}));
    EXPECT_EQ(latest, std::vector<std::string>{offered[1]});
    ASSERT_EQ(f.lib.updatedContents.size(), 1u);
    EXPECT_EQ(f.lib.updatedContents[0], Image("0x60,0xA0", "3", "2", "1A"));
    EXPECT_NE(f.ui.Texts().find("Are you sure you want to update your firmware to: " + fw + "?"),
              std::string::npos);
    EXPECT_TRUE(f.Extracted().empty());
    EXPECT_TRUE(f.ControlsEnabled());
    EXPECT_EQ(f.ui.progress.back(), -1);

    // Answering No to the last question updates nothing.
    f.ui.boxes.clear();
    EXPECT_FALSE(f.update.UpdateInteractively());
    EXPECT_EQ(f.lib.updatedFiles.size(), 1u);
    EXPECT_TRUE(f.Extracted().empty());
    EXPECT_TRUE(f.ControlsEnabled());
}

// Decision: "QEL Firmware" is disabled when no image is offered; an empty selection is a cancel.
TEST(FirmwareUpdate, NoImageDisablesQelAndAnEmptySelectionCancels) {
    UpdateFixture f;
    ASSERT_TRUE(f.Connect());
    f.windows.onSelection = [](TFirmwareSelection& s) {
        EXPECT_FALSE(s.RadioEnabled(TFirmwareSelection::Radio::Qel));
        EXPECT_TRUE(s.RadioEnabled(TFirmwareSelection::Radio::Other));
        EXPECT_EQ(s.Checked(), TFirmwareSelection::Radio::Other);
        return true; // "Other" with an empty file edit
    };
    EXPECT_FALSE(f.update.UpdateInteractively());
    EXPECT_EQ(f.windows.selections, 1);
    EXPECT_TRUE(f.lib.updatedFiles.empty());
    EXPECT_TRUE(f.ControlsEnabled());

    // Forcing the QEL choice over an empty list names no image: cancelled as well.
    f.windows.onSelection = [](TFirmwareSelection& s) {
        s.CheckRadio(TFirmwareSelection::Radio::Qel);
        return true;
    };
    EXPECT_FALSE(f.update.UpdateInteractively());
    EXPECT_TRUE(f.lib.updatedFiles.empty());
    EXPECT_EQ(f.ui.boxes.size(), 0u) << f.ui.Texts();
}

// Decision: after a failed update the controls come back once the unit is reconnected, and stay off
// (the main window closes) when it cannot be.
TEST(FirmwareUpdate, FailedUpdateGivesTheControlsBackOnlyAfterReconnecting) {
    UpdateFixture f;
    f.Archive();
    ASSERT_TRUE(f.Connect());
    f.lib.updateOk = false;
    f.lib.results = "0100: wrote 1234 read 0000";
    f.ui.answers = {Answer::Yes};
    EXPECT_FALSE(f.update.UpdateInteractively());
    EXPECT_NE(f.ui.Texts().find("box|TYX Error|Firmware verify failed at 0x0100"), std::string::npos);
    EXPECT_EQ(f.windows.reports, std::vector<std::string>{"0100: wrote 1234 read 0000"});
    EXPECT_TRUE(f.ControlsEnabled());
    EXPECT_FALSE(f.view.closed);

    UpdateFixture g;
    g.Archive();
    ASSERT_TRUE(g.Connect());
    g.lib.updateOk = false;
    g.lib.loseUnitOnUpdate = true;
    g.ui.answers = {Answer::Yes};
    EXPECT_FALSE(g.update.UpdateInteractively());
    EXPECT_FALSE(g.ControlsEnabled());
    EXPECT_TRUE(g.view.closed);
}

// Verification results the library cannot tell end the update with its error in the error window,
// instead of the update's own error; the unit is still reconnected before the controls come back.
TEST(FirmwareUpdate, UnreadableVerificationResultsEndTheUpdate) {
    for (const bool updateOk : {false, true}) {
        SCOPED_TRACE(updateOk ? "update passed" : "update failed");
        UpdateFixture f;
        f.Archive();
        ASSERT_TRUE(f.Connect());
        f.lib.updateOk = updateOk;
        f.lib.resultsOk = false;
        f.lib.results = "0100: wrote 1234 read 0000";
        f.ui.answers = {Answer::Yes};
        EXPECT_FALSE(f.update.UpdateInteractively());
        const std::string texts = f.ui.Texts();
        EXPECT_NE(texts.find("special|TYX Error|No answer\n"), std::string::npos) << texts;
        EXPECT_EQ(texts.find("Firmware verify failed"), std::string::npos) << texts;
        EXPECT_TRUE(f.windows.reports.empty());
        EXPECT_TRUE(f.Extracted().empty());
        EXPECT_EQ(f.ui.progress.back(), -1);
        EXPECT_TRUE(f.ControlsEnabled());
        EXPECT_FALSE(f.view.closed);
    }
}

// Decision: archive errors are caught at the window and shown as a message.
TEST(FirmwareUpdate, ArchiveErrorsAreShownAsMessages) {
    UpdateFixture f;
    ASSERT_TRUE(f.Connect());
    const std::string junk = f.firmware.Write("junk.fw", std::string(3000, 'j'));
    f.windows.onSelection = [&](TFirmwareSelection& s) {
        s.CheckRadio(TFirmwareSelection::Radio::Other);
        s.SetFirmwareEdit(junk);
        return s.AcceptOk();
    };
    EXPECT_FALSE(f.update.UpdateInteractively());
    EXPECT_NE(f.ui.Texts().find("the firmware archive " + junk), std::string::npos) << f.ui.Texts();
    EXPECT_TRUE(f.lib.updatedFiles.empty());
    EXPECT_TRUE(f.ControlsEnabled());

    // The description refresh of the dialog reads "ver.txt" and clears the text for a broken archive.
    TFirmwareSelection& s = f.update.Selection();
    s.SetFirmwareEdit(f.Archive());
    EXPECT_EQ(s.RefreshDescription(), "QEL Firmware 2.1A");
    EXPECT_EQ(s.RefreshDescription(), std::nullopt) << "refreshed only when outdated";
    s.SetFirmwareEdit(junk);
    EXPECT_EQ(s.RefreshDescription(), "");
    EXPECT_TRUE(f.Extracted().empty());
}

// "Other (Advanced)" with an archive offers only the members fitting the unit; cancelling ends.
TEST(FirmwareUpdate, OtherArchiveOffersCompatibleMembers) {
    UpdateFixture f;
    const std::string fw = f.Archive();
    ASSERT_TRUE(f.Connect());
    f.windows.onSelection = [&](TFirmwareSelection& s) {
        s.CheckRadio(TFirmwareSelection::Radio::Other);
        s.SetFirmwareEdit(fw);
        return s.AcceptOk();
    };
    EXPECT_FALSE(f.update.UpdateInteractively());
    ASSERT_EQ(f.windows.memberLists.size(), 1u);
    EXPECT_EQ(f.windows.memberLists[0].size(), 2u);
    EXPECT_TRUE(f.lib.updatedFiles.empty());

    f.windows.memberAnswers = {1};
    f.ui.answers = {Answer::Yes};
    EXPECT_TRUE(f.update.UpdateInteractively());
    EXPECT_EQ(f.lib.updatedContents.at(0), Image("0x60,0xA0", "3", "2", "1A"));

    // "Ok" on "Other" with a missing file is refused in the dialog.
    f.ui.boxes.clear();
    f.update.Selection().SetFirmwareEdit(f.firmware.Path() + "none.hex");
    EXPECT_FALSE(f.update.Selection().AcceptOk());
    EXPECT_EQ(f.ui.Texts(), "box|TYX Error|Please select a valid firmware file.\n");
}

// Presets: "latest" skips the dialog; "browse" opens the file dialog at once; a leading comment of
// the image is shown as a question.
TEST(FirmwareUpdate, PresetChoices) {
    UpdateFixture f;
    f.Archive();
    ASSERT_TRUE(f.Connect());
    f.state.SetUpdateIndex(kUpdateLatestQel);
    f.ui.answers = {Answer::Yes};
    EXPECT_TRUE(f.update.UpdateInteractively());
    EXPECT_EQ(f.windows.selections, 0);
    EXPECT_EQ(f.lib.updatedContents.at(0), Image("0x60,0xA0", "3", "2", "1A"));

    f.state.SetUpdateIndex(kUpdateBrowse);
    const std::string hex = f.firmware.Write("mine.hex", Image("60", "1", "3", "0", "Only for lab units"));
    f.windows.browseAnswers = {hex};
    f.ui.answers = {Answer::Yes, Answer::No};
    EXPECT_FALSE(f.update.UpdateInteractively());
    EXPECT_EQ(f.windows.browses, 1);
    EXPECT_NE(f.ui.Texts().find("box|TYX|Only for lab units\r\rAre you sure you want to continue?"),
              std::string::npos)
        << f.ui.Texts();
    EXPECT_EQ(f.lib.updatedFiles.size(), 1u);
    f.windows.browseAnswers = {std::nullopt};
    EXPECT_FALSE(f.update.UpdateInteractively());
    EXPECT_EQ(f.lib.updatedFiles.size(), 1u);
}

// Revisions: without 2.xx firmware 0x61 is treated as 0x60; with it as 0x61. An unreadable revision
// asks for the unit model; "Other" keeps 255 and Cancel ends.
TEST(FirmwareUpdate, RevisionOfTheUnit) {
    for (const auto& [text, expectOffered] :
         {std::pair<std::string, size_t>{"QEL 1.45", 2}, {"QEL 2.45", 0}}) {
        UpdateFixture f(text, 0x61);
        f.Archive();
        ASSERT_TRUE(f.Connect());
        size_t offered = 99;
        f.windows.onSelection = [&](TFirmwareSelection& s) {
            offered = s.Descriptions().size();
            return false;
        };
        EXPECT_FALSE(f.update.UpdateInteractively());
        EXPECT_EQ(offered, expectOffered) << text;
    }
    UpdateFixture f;
    f.Archive();
    ASSERT_TRUE(f.Connect());
    f.lib.revisionOk = false;
    EXPECT_FALSE(f.update.UpdateInteractively());
    EXPECT_EQ(f.windows.models, 1);
    EXPECT_EQ(f.windows.selections, 0);
    f.windows.modelAnswer = 11; // Other: the revision stays unknown, no keyed image fits it
    size_t offered = 99;
    f.windows.onSelection = [&](TFirmwareSelection& s) {
        offered = s.Descriptions().size();
        return false;
    };
    EXPECT_FALSE(f.update.UpdateInteractively());
    EXPECT_EQ(offered, 0u);
    f.windows.modelAnswer = 4; // TYX-N9 (old firmware): 96
    EXPECT_FALSE(f.update.UpdateInteractively());
    EXPECT_EQ(offered, 2u);
}

// Decision: the unattended "+F" never opens a dialog; a "browse" preset takes the default choice (the
// newest image). The exit code follows the update.
TEST(FirmwareUpdate, UnattendedUpdateAndExitCode) {
    UpdateFixture f;
    f.Archive();
    f.state.SetUpdateIndex(kUpdateBrowse);
    EXPECT_EQ(f.main.Start(ParseCommandLine({"+F"})), kExitSuccess);
    EXPECT_EQ(f.windows.browses + f.windows.selections + f.windows.models, 0);
    EXPECT_EQ(f.lib.updatedContents.at(0), Image("0x60,0xA0", "3", "2", "1A"));
    EXPECT_NE(std::find(f.ui.display.begin(), f.ui.display.end(), "TYX: Updated firmware"),
              f.ui.display.end());
    EXPECT_EQ(f.ui.Texts(), "") << "no question in an unattended run";

    UpdateFixture g;
    g.Archive();
    g.lib.updateOk = false;
    EXPECT_EQ(g.main.Start(ParseCommandLine({"+F"})), kExitFailed);
    EXPECT_NE(g.ui.Texts().find("Firmware verify failed"), std::string::npos);

    UpdateFixture none; // nothing to offer
    EXPECT_EQ(none.main.Start(ParseCommandLine({"+F"})), kExitFailed);
    EXPECT_TRUE(none.lib.updatedFiles.empty());

    // A unit with Microchip firmware: the interactive update takes it for revision 0 and offers the
    // images for that; the unattended one keeps the revision unknown and finds nothing.
    UpdateFixture mc("MC 1.00", 0);
    mc.firmware.Write("qeltyx.hex", FirmwareHex({{"FIRMWARE_MAJOR", "2"}, {"FIRMWARE_MINOR", "10"}}));
    EXPECT_EQ(mc.main.Start(ParseCommandLine({"+F"})), kExitFailed);
    EXPECT_TRUE(mc.lib.updatedFiles.empty());
    size_t offered = 0;
    mc.windows.onSelection = [&](TFirmwareSelection& s) {
        offered = s.Descriptions().size();
        return false;
    };
    EXPECT_FALSE(mc.update.UpdateInteractively());
    EXPECT_EQ(offered, 1u);
}

// The dialog's file edit lives in the unit section as "other firmware file": loaded with the other
// settings at connection and stored with them when an update starts, so the update's reconnection
// loads it back unchanged. A unit with Microchip firmware never loaded them: nothing is stored then.
TEST(FirmwareUpdate, OtherFirmwareFileIsKeptInTheUnitSection) {
    UpdateFixture f;
    qel::TIniFile(f.paths.SettingsFilePath()).WriteString("TYX-SERIAL", "other firmware file", "/lab/old.fw");
    ASSERT_TRUE(f.Connect());
    ASSERT_EQ(UnitSection(f.main.Info().PortName), "TYX-SERIAL");
    TFirmwareSelection& s = f.update.Selection();
    EXPECT_EQ(s.FirmwareEdit(), "/lab/old.fw");
    s.SetFirmwareEdit("/lab/new.hex");
    std::string shown;
    f.windows.onSelection = [&](TFirmwareSelection& sel) {
        shown = sel.FirmwareEdit();
        return false;
    };
    EXPECT_FALSE(f.update.UpdateInteractively());
    EXPECT_EQ(shown, "/lab/new.hex");
    const qel::TIniFile ini(f.paths.SettingsFilePath());
    EXPECT_EQ(ini.ReadString("TYX-SERIAL", "other firmware file", ""), "/lab/new.hex");
    EXPECT_TRUE(ini.ValueExists("TYX-SERIAL", "Target Message Visible")) << "every observer stores";

    UpdateFixture mc("MC 1.00", 0);
    ASSERT_TRUE(mc.Connect());
    ASSERT_EQ(mc.main.Info().FirmwareKind, kFirmwareMicrochip);
    mc.update.Selection().SetFirmwareEdit("/lab/new.hex");
    mc.windows.onSelection = [](TFirmwareSelection&) { return false; };
    EXPECT_FALSE(mc.update.UpdateInteractively());
    EXPECT_EQ(mc.windows.selections, 1);
    const qel::TIniFile untouched(mc.paths.SettingsFilePath());
    EXPECT_FALSE(untouched.ValueExists("TYX-SERIAL", "other firmware file"));
    EXPECT_FALSE(untouched.ValueExists("TYX-SERIAL", "Target Message Visible"));
}

// The maker's firmware: offered for revisions below 32 when the settings name a folder holding
// "MPL876.HEX" (in any case); choosing it asks the MPLAB question and updates with that file.
TEST(FirmwareUpdate, MicrochipFirmwareFromTheNamedFolder) {
    struct Case {
        const char* what;
        int revision;
        bool setKey;
        const char* fileName; // "" : the folder holds no firmware
        bool offered;
    };
    for (const Case& c :
         {Case{"named folder", 0, true, "MPL876.HEX", true},
          Case{"lower-case name", 0, true, "mpl876.hex", true},
          Case{"revision 32", 0x20, true, "MPL876.HEX", false},
          Case{"no setting", 0, false, "MPL876.HEX", false}, Case{"folder without it", 0, true, "", false}}) {
        SCOPED_TRACE(c.what);
        UpdateFixture f("QEL 1.45", c.revision);
        ScratchDir mplab;
        const std::string file = *c.fileName ? mplab.Write(c.fileName, FirmwareHex({})) : "";
        if (c.setKey)
            qel::TIniFile(f.paths.SettingsFilePath())
                .WriteString("TYX Paths", "MPLAB Firmware Folder", mplab.Path());
        ASSERT_TRUE(f.Connect());
        bool offered = false;
        f.windows.onSelection = [&](TFirmwareSelection& s) {
            offered = s.RadioEnabled(TFirmwareSelection::Radio::Microchip);
            if (offered) s.CheckRadio(TFirmwareSelection::Radio::Microchip);
            return offered;
        };
        f.ui.answers = {Answer::Yes, Answer::Yes};
        EXPECT_EQ(f.update.UpdateInteractively(), c.offered) << f.ui.Texts();
        EXPECT_EQ(offered, c.offered);
        if (!c.offered) {
            EXPECT_TRUE(f.lib.updatedFiles.empty());
            continue;
        }
        EXPECT_EQ(f.lib.updatedFiles, std::vector<std::string>{file});
        ASSERT_GE(f.ui.boxes.size(), 2u);
        EXPECT_EQ(f.ui.boxes[0].text.rfind("You are about to download MPLAB firmware.", 0), 0u)
            << f.ui.Texts();
        EXPECT_EQ(f.ui.boxes[1].text, "Are you sure you want to update your firmware to: " + file + "?");
    }
}

// Start-up: the split-firmware notice (not for revisions 96 and 160, not once switched off) and the
// hint that a newer firmware exists.
TEST(FirmwareUpdate, StartupChecks) {
    UpdateFixture f("QEL 2.05", 0x20);
    f.firmware.Write("seven.hex", Image("20,40", "3", "2", "30"));
    ASSERT_TRUE(f.Connect());
    f.update.StartupChecks(false);
    EXPECT_EQ(f.windows.splits, 1);
    EXPECT_NE(f.ui.Texts().find("box|TYX|The connected TYX has an older version of the firmware. It is "
                                "recomended that you update."),
              std::string::npos);
    EXPECT_EQ(qel::TIniFile(f.paths.SettingsFilePath()).ReadString("Global Warnings", "SplitFW", ""),
              "False");
    f.ui.boxes.clear();
    f.update.StartupChecks(true);
    EXPECT_EQ(f.windows.splits, 1) << "switched off";
    EXPECT_EQ(f.ui.boxes.size(), 0u) << "no hint while a command-line action is pending";

    UpdateFixture nine("QEL 2.45", 0x60);
    nine.firmware.Write("n.hex", Image("60", "3", "2", "45"));
    ASSERT_TRUE(nine.Connect());
    nine.update.StartupChecks(false);
    EXPECT_EQ(nine.windows.splits, 0);
    EXPECT_EQ(nine.ui.boxes.size(), 0u) << "the unit runs the newest image";

    // Without the unit's revision there is no hint, although the masked 255 (0xE0) has a newer image.
    UpdateFixture unknown("QEL 1.05", 0x20);
    unknown.firmware.Write("e0.hex", Image("E0", "3", "2", "30"));
    ASSERT_TRUE(unknown.Connect());
    unknown.lib.revisionOk = false;
    unknown.update.StartupChecks(false);
    EXPECT_EQ(unknown.ui.Texts().find("older version"), std::string::npos) << unknown.ui.Texts();
}

} // namespace
} // namespace tyx

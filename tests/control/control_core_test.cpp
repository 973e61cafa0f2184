// The control program's rules, tested without a display: paths, command line, recently used files,
// target state and modes, message functions, the connection dialog's logic and the main window's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/ini_file.h"
#include "control/core/command_line.h"
#include "control/core/connection.h"
#include "control/core/control_paths.h"
#include "control/core/main_logic.h"
#include "control/core/messages.h"
#include "control/core/mru_list.h"
#include "control/core/target_state.h"
#include "control/core/warning_callback.h"
#include "control/fake_debugger.h"
#include "control/fake_view.h"

namespace fs = std::filesystem;
using namespace tyx;
using namespace tyxtest;

namespace {

// Each instance makes a new directory named from the process id and a counter and removes it
// afterwards; the error_code overload keeps the destructor from throwing.
struct TempDir {
    TempDir() {
        path = fs::temp_directory_path() /
               ("tyxcore_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        fs::create_directories(path);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    // Creates any missing parent directories, so one relative path builds a whole tree; returns
    // the full path of the file.
    std::string Write(const std::string& rel, const std::string& content) const {
        fs::create_directories((path / rel).parent_path());
        std::ofstream(path / rel, std::ios::binary) << content;
        return (path / rel).string();
    }
    static std::string Read(const fs::path& p) {
        std::ifstream f(p, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    fs::path path;
    static inline int counter = 0;
};

// An installation: root/dll, root/utils/devices4.dat, the development marker, root/tyx.
struct Install : TempDir {
    // The files exist but are empty or hold placeholder text; the tests below need only their
    // presence. development.qel switches on the development directory layout tested below.
    Install() {
        Write("dll/libqeltyx.so", "");
        Write("utils/devices4.dat", "db");
        Write("development.qel", "");
        fs::create_directories(path / "truv");
        fs::create_directories(path / "tyx");
        home = path / "home";
        fs::create_directories(home);
    }
    // The program path lies directly in the install root, so RootDirectory is that root with a
    // trailing slash. The home directory is passed separately so the user's mav.ini can be placed
    // in it.
    ControlPaths Paths() const { return ControlPaths(path / "tyx-program", home.string()); }
    fs::path home;
};

// Records each notification as a short string, so a test compares both order and count with one
// vector.
class Listener : public ITargetStateListener {
public:
    std::vector<std::string> log;
    void RunningChanged(bool r) override { log.push_back(r ? "running" : "stopped"); }
    void MessageChanged(const std::string& t) override { log.push_back("message " + t); }
    void LoadSettings(qel::TIniFile&, const std::string& s) override { log.push_back("load " + s); }
    void SaveSettings(qel::TIniFile&, const std::string& s) override { log.push_back("save " + s); }
    void WarningsChanged() override { log.push_back("warnings"); }
    void ModesChanged() override { log.push_back("modes"); }
    void AppearanceChanged() override { log.push_back("appearance"); }
    void TargetTypeChanged() override { log.push_back("type"); }
};

} // namespace

// ---- paths ----

TEST(ControlPaths, InstallationDirectoriesAndSettingsFile) {
    Install in;
    ControlPaths p = in.Paths();
    EXPECT_EQ(p.RootDirectory(), in.path.string() + "/");
    EXPECT_EQ(p.TruvDirectory(), in.path.string() + "/truv/");
    // No user mav.ini: the one in the Truv directory.
    EXPECT_EQ(p.SettingsFilePath(), in.path.string() + "/truv/mav.ini");
    EXPECT_EQ(p.ErrorFilePath(), in.path.string() + "/tyx/error.txt");
    EXPECT_EQ(p.DebuggerLibraryPath("qeltyx"), in.path.string() + "/dll/libqeltyx.so");
    // The development layout's debuggers directory, name kept in its case.
    fs::create_directories(in.path / "debuggers" / "Vormaxu");
    // A directory under debuggers/ takes precedence over dll/ for that name, and the library file
    // name keeps the given case.
    EXPECT_EQ(in.Paths().DebuggerLibraryPath("Vormaxu"),
              in.path.string() + "/debuggers/Vormaxu/libVormaxu.so");

    // The user's own file wins unless its userini is false.
    in.Write("home/mav.ini", "[mavform]\r\nuserini=1\r\n");
    EXPECT_EQ(in.Paths().SettingsFilePath(), (in.home / "mav.ini").string());
    in.Write("home/mav.ini", "[mavform]\r\nuserini=0\r\n");
    EXPECT_EQ(in.Paths().SettingsFilePath(), in.path.string() + "/truv/mav.ini");

    // Without the marker the sub-directories are ignored.
    fs::remove(in.path / "development.qel");
    ControlPaths plain = in.Paths();
    EXPECT_EQ(plain.TruvDirectory(), in.path.string() + "/");
    EXPECT_EQ(plain.DebuggerLibraryPath("Vormaxu"), in.path.string() + "/dll/libVormaxu.so");
}

// ---- command line ----

TEST(CommandLine, SwitchesAndTheirFiles) {
    // Reports that the root holds nothing, so no argument is taken for an absolute path.
    auto none = [](const std::string&) { return false; };
    // -T takes the rest of its argument as the file, the next argument becomes the target type in
    // upper case, and + switches match regardless of case.
    CommandLine cl = ParseCommandLine({"-Tblink.hex", "j18", "+debuglog", "+S", "+L", "+NODEBUGLOAD"}, none);
    EXPECT_EQ(cl.fileOperation, CommandLine::FileOperation::Download);
    EXPECT_EQ(cl.file, "blink.hex");
    ASSERT_TRUE(cl.targetType);
    EXPECT_EQ(*cl.targetType, "J18"); // the following argument, upper case
    EXPECT_TRUE(cl.debugLog && cl.serial && cl.errorFileMode);
    EXPECT_FALSE(cl.usb || cl.troubleshooter || cl.firmwareUpdate);
    ASSERT_EQ(cl.unknown.size(), 1u); // "j18" is examined on its own too
    EXPECT_EQ(cl.unknown[0], "j18");

    EXPECT_EQ(ParseCommandLine({"/raout.hex"}, none).fileOperation, CommandLine::FileOperation::ReadAll);
    EXPECT_EQ(ParseCommandLine({"/RDee.hex"}, none).file, "ee.hex");
    EXPECT_EQ(ParseCommandLine({"\\Tx.hex"}, none).file, "x.hex");
    EXPECT_FALSE(ParseCommandLine({"-T"}, none).targetType);
    // "-T" alone has no file, so no operation is set.
    EXPECT_EQ(ParseCommandLine({"-T"}, none).fileOperation, CommandLine::FileOperation::None); // too short
    EXPECT_FALSE(ParseCommandLine({"-Tx.hex"}, none).targetType); // a single argument has no target type
    // The digits after SERIALCHECK give the port; with no digits the port is 0.
    EXPECT_EQ(ParseCommandLine({"+SERIALCHECK12"}, none).serialCheckPort, 12);
    EXPECT_EQ(ParseCommandLine({"+serialcheckx"}, none).serialCheckPort, 0);
    EXPECT_TRUE(ParseCommandLine({"+U", "+T", "+F"}, none).usb);
}

// An argument whose first path part exists in the root directory is a path, not a switch; without
// this check "/Tools/blink.hex" would read as the T switch.
TEST(CommandLine, AbsoluteLinuxPathsAreNotSwitches) {
    auto rootHas = [](const std::string& name) { return name == "home" || name == "tmp" || name == "Tools"; };
    for (const char* path : {"/home/user/blink.hex", "/tmp/RA.hex", "/Tools/blink.hex"}) {
        CommandLine cl = ParseCommandLine({path}, rootHas);
        EXPECT_EQ(cl.fileOperation, CommandLine::FileOperation::None) << path;
        ASSERT_EQ(cl.unknown.size(), 1u) << path;
    }
    // A switch with an absolute path after it.
    CommandLine t = ParseCommandLine({"/T/home/user/blink.hex"}, rootHas);
    EXPECT_EQ(t.fileOperation, CommandLine::FileOperation::Download);
    EXPECT_EQ(t.file, "/home/user/blink.hex");
    CommandLine ra = ParseCommandLine({"/RA/tmp/out.hex"}, rootHas);
    EXPECT_EQ(ra.fileOperation, CommandLine::FileOperation::ReadAll);
    EXPECT_EQ(ra.file, "/tmp/out.hex");
    // The real root directory: /tmp exists on every Linux system.
    EXPECT_EQ(ParseCommandLine({"/tmp/blink.hex"}).fileOperation, CommandLine::FileOperation::None);
}

// ---- recently used files ----

TEST(MruList, AddKeepsFiveMostRecentFirst) {
    // The list keeps at most five entries, newest first. Adding a name that differs only in case
    // moves that entry to the top under the new spelling.
    TMRUList mru;
    for (const char* f : {"a.hex", "b.hex", "c.hex", "d.hex", "e.hex"}) mru.Add(f);
    mru.Add("B.HEX"); // the same file without regard to case: one entry, at the top
    EXPECT_EQ(mru.Count(), 5);
    EXPECT_EQ(mru.Item(0), "B.HEX");
    mru.Add("f.hex"); // a sixth pushes out the oldest
    EXPECT_EQ(mru.Count(), 5);
    EXPECT_EQ(mru.Item(0), "f.hex");
    // Trace: after a..e the order is e,d,c,b,a; "B.HEX" gives B,e,d,c,a; "f.hex" gives f,B,e,d,c
    // and drops a.
    EXPECT_EQ(mru.Item(4), "c.hex"); // "a.hex", the oldest, went
}

// Count decides how many entries exist, even when fewer Item keys are present. Saving rewrites
// only this section, drops the unknown key and leaves the other sections as they were.
TEST(MruList, LoadAndSave) {
    TempDir d;
    const std::string head = "; IDE\r\n[Other]\r\nk=v\r\n";
    std::string p =
        d.Write("mav.ini", head + "[TYXMRU]\r\nCount=3\r\nItem0=x.hex\r\nItem1=y.hex\r\nStray=1\r\n");
    TMRUList mru;
    qel::TIniFile ini(p);
    mru.Load(ini, "TYXMRU");
    ASSERT_EQ(mru.Count(), 3);
    EXPECT_EQ(mru.Item(2), ""); // more items named than exist: empty entries
    mru.Save(ini, "TYXMRU");
    EXPECT_EQ(TempDir::Read(p), head + "[TYXMRU]\r\nCount=3\r\nItem0=x.hex\r\nItem1=y.hex\r\nItem2=\r\n");

    struct Case {
        const char* count;
        int expected;
    } cases[] = {{"", 1}, {"abc", 1}, {"-2", 1}, {"99", 5}, {"99999999999", 5}, {"0", 0}};
    for (const Case& c : cases) {
        TMRUList keep;
        keep.Add("kept.hex");
        std::string q = d.Write("m.ini", std::string("[TYXMRU]\nCount=") + c.count + "\n");
        keep.Load(qel::TIniFile(q), "TYXMRU");
        EXPECT_EQ(keep.Count(), c.expected) << "Count=" << c.count;
    }
}

// ---- target state and modes ----

TEST(TargetState, ListenersAreToldOnlyOnChangeWhereSaid) {
    // Adding a listener reports the current running state at once. Repeated identical values are
    // not reported, while erase mode and target type report on every call.
    TTargetState s;
    Listener l;
    s.AddListener(&l);
    EXPECT_EQ(l.log, std::vector<std::string>{"stopped"}); // told the current state at once
    s.SetRunning(false);
    s.SetRunning(true);
    s.SetStatusMessage("x");
    s.SetStatusMessage("x");
    s.SetTargetMessagePosition(0, 0);
    s.SetTargetMessagePosition(1, 0);
    s.SetEraseMode(0); // modes: every time
    s.SetTargetType(0);
    EXPECT_EQ(l.log,
              (std::vector<std::string>{"stopped", "running", "message x", "appearance", "modes", "type"}));
}

// Each case refuses the first mode request. ApplyTargetModes then tries once with adjusted modes;
// if that is refused too the modes stay and one error box is shown, and either way exactly two
// requests reach the library.
TEST(TargetState, ApplyTargetModesFallsBackOnce) {
    struct Case {
        bool normal;
        std::uint8_t erase;
        bool secondOk;
        bool expectNormal;
        std::uint8_t expectErase;
        int errorDialogs;
    } cases[] = {
        {false, kEraseNone, true, false, kEraseBulk, 0},            // Fast + no erase -> bulk
        {true, kEraseNone, true, false, kEraseBulk, 0},             // Normal + no erase -> Fast + bulk
        {true, kEraseWhenNeeded, true, false, kEraseWhenNeeded, 0}, // program mode switched
        {false, kEraseBulk, false, false, kEraseBulk, 1},           // refused twice: unchanged, error dialog
    };
    for (const Case& c : cases) {
        FakeDebugger lib;
        lib.SelectDebuggerLibrary(0);
        ScriptedUi ui;
        TMessages m(ui);
        TTargetState s;
        s.SetModes(c.normal, c.erase);
        lib.eraseModeAnswers = {false, c.secondOk};
        ApplyTargetModes(s, lib, m);
        EXPECT_EQ(s.NormalProgramMode(), c.expectNormal);
        EXPECT_EQ(s.EraseMode(), c.expectErase);
        EXPECT_EQ(int(ui.boxes.size()), c.errorDialogs);
        EXPECT_EQ(lib.eraseModeCalls.size(), 2u);
    }
}

// Loading adds bits from "Burn Mode" to those already set, reads boolean keys without regard to
// case, and treats an unknown erase mode as none.
TEST(TargetState, ModeAndOptionKeys) {
    TempDir d;
    std::string p =
        d.Write("mav.ini", "[Burn Settings]\r\nBurn Mode=bdata\r\n[TYX-SERIAL]\r\nCPU_FUSE_WARNING=false\r\n"
                           "Download Complete Message=TRUE\r\n[EraseSettings]\r\nEraseMode=garbage\r\n");
    TTargetState s;
    s.SetBurnFlags(kBurnProgram);
    qel::TIniFile ini(p);
    LoadModeSettings(s, ini, "TYX-SERIAL");
    EXPECT_EQ(s.BurnFlags(), 3); // loading adds bits, never clears one
    EXPECT_FALSE(s.ShowWarnings());
    EXPECT_TRUE(s.LowVoltageWarning());
    EXPECT_TRUE(s.DownloadCompleteMessage());
    EXPECT_EQ(s.EraseMode(), kEraseNone);
    EXPECT_TRUE(s.NormalProgramMode());
    // Passing false skips the mode keys, so "garbage" stays in the file while the burn flags are
    // written out.
    SaveModeSettings(s, ini, "TYX-SERIAL", false); // MCP250XX: modes not written
    EXPECT_EQ(qel::TIniFile(p).ReadString("EraseSettings", "EraseMode", ""), "garbage");
    EXPECT_EQ(qel::TIniFile(p).ReadString("Burn Settings", "Burn Mode", ""), "bprogrambdata");
    // A COM name gives the serial section, a USB device name the USB section.
    EXPECT_EQ(UnitSection("COM3"), "TYX-SERIAL");
    EXPECT_EQ(UnitSection("QEL TYX-N9"), "TYX-USB");
}

// ---- message functions ----

TEST(Messages, ButtonSetsAndErrorFileMode) {
    // Only the listed combinations map to other kinds; Cancel alone gives a plain OK box.
    EXPECT_EQ(BoxKindFor(kOk | kCancel), BoxKind::OkCancel);
    EXPECT_EQ(BoxKindFor(kOk), BoxKind::Ok);
    EXPECT_EQ(BoxKindFor(kYes | kNo | kCancel), BoxKind::YesNoCancel);
    EXPECT_EQ(BoxKindFor(kYes | kNo), BoxKind::YesNo);
    EXPECT_EQ(BoxKindFor(kCancel), BoxKind::Ok);

    TempDir d;
    ScriptedUi ui;
    TMessages m(ui);
    // In error-file mode, OK boxes captioned "TYX Error" are appended to the file instead of
    // shown; a different caption or buttons other than OK still show a box, hence two boxes.
    m.SetErrorFileMode(true, (d.path / "error.txt").string());
    ASSERT_TRUE(m.CreateErrorFile());
    EXPECT_EQ(m.ShowTyxMessage("first", "TYX Error", kOk), Answer::Ok);
    m.ShowSpecialMessage("TYX Error", "second");
    m.ShowTyxMessage("shown", "TYX", kOk);              // other caption: shown
    m.ShowTyxMessage("asked", "TYX Error", kYes | kNo); // not an OK box: shown
    EXPECT_EQ(TempDir::Read(d.path / "error.txt"), "first\nsecond\n");
    EXPECT_EQ(ui.boxes.size(), 2u);

    ScriptedUi ui2;
    TMessages m2(ui2);
    // Answering the special message with true starts the full diagnostic once.
    ui2.specialAnswers = {true};
    m2.ShowSpecialMessage("TYX Error", "Could not detect target");
    EXPECT_EQ(ui2.diagnostics, 1); // "Run the full diagnostic"
}

// ---- connection ----

TEST(Connection, FirmwareKindFromTheLibrarysTexts) {
    // Each text is checked against three functions. When no rule matches, FirmwareKindOf returns
    // the second argument, 9 here, unchanged.
    struct Case {
        const char* text;
        std::uint8_t kind;
        bool keldo, series2;
    } cases[] = {
        {"QEL 2.0A", kFirmwareQel, false, true},
        {"QEL 1.7C", kFirmwareQel, false, false},
        {"QEL KELDO 2.1", kFirmwareQel, true, false},
        {"MC 01.02.03", kFirmwareMicrochip, false, false},
        {"Unknown", kFirmwareReload, false, false},
        {"Unknownnew", kFirmwareReload, false, false},
        {"Unknown2", 9, false, false}, // none of the rules: unchanged
        {"", 9, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FirmwareKindOf(c.text, 9), c.kind) << c.text;
        EXPECT_EQ(IsKeldoFirmware(c.text), c.keldo) << c.text;
        EXPECT_EQ(IsSeries2Firmware(c.text), c.series2) << c.text;
    }
    // The option name matches without regard to case, and the value is the fourth ';'-separated
    // field.
    EXPECT_EQ(OptionValue({"baud rate;I;;250000;x", "TYX F/W;SR;;QEL 2.0A;"}, "Baud Rate"), "250000");
    // Section names are upper-cased and spaces become underscores.
    EXPECT_EQ(LibrarySection("TYX-Serial"), "TYX-SERIAL");
    EXPECT_EQ(LibrarySection("My lib"), "MY_LIB");
}

namespace {
// Members are built in declaration order, so logic is constructed after the library, messages,
// paths and state it uses; the constructor attaches the view and fills the port list once.
struct ConnectionFixture {
    Install in;
    ControlPaths paths = in.Paths();
    FakeDebugger lib;
    ScriptedUi ui;
    TMessages messages{ui};
    TTargetState state;
    FakeConnectionView view;
    TConnectionLogic logic{lib, messages, paths, state};
    ConnectionFixture() {
        logic.SetView(&view);
        logic.FillPortList();
    }
    std::string Settings() const { return TempDir::Read(paths.SettingsFilePath()); }
};
} // namespace

TEST(Connection, PortListAndPortChangeRule) {
    ConnectionFixture f;
    // Two USB devices with one name: the second gets a "-1" suffix, and the fake's COM ports
    // follow the USB entries.
    f.lib.usbDevices = {"QEL TYX-N", "QEL TYX-N"};
    f.logic.FillPortList();
    EXPECT_EQ(f.view.items, (std::vector<std::string>{"QEL TYX-N", "QEL TYX-N-1", "COM1", "COM3"}));
    EXPECT_TRUE(f.view.connectEnabled);
    f.logic.PortChanged(); // USB entry
    EXPECT_FALSE(f.view.baudSelectable);
    EXPECT_EQ(f.view.baud, "250000");
    // Index 3 is COM3 in the list above. A COM port resets the speed to 115200, whatever was
    // typed.
    f.view.SelectPort(3);
    f.view.baud = "9600";
    f.logic.PortChanged(); // a COM port always goes back to 115200
    EXPECT_TRUE(f.view.baudSelectable);
    EXPECT_EQ(f.view.baud, "115200");
    f.lib.usbDevices.clear();
    f.lib.freePorts.clear();
    f.logic.FillPortList();
    // With no devices and no free ports, connecting is disabled.
    EXPECT_FALSE(f.view.connectEnabled);
}

// A successful automatic connection shows no dialog. It rewrites the port in upper case and the
// baud rate actually used, and keeps every other line.
TEST(Connection, AutomaticConnectionFromTheSettings) {
    ConnectionFixture f;
    f.in.Write(
        "truv/mav.ini",
        "; keep\r\n[TYX-SERIAL]\r\nPORT=com3\r\nBAUD_RATE=19200\r\n[TYX-R-DEBUGGER]\r\nTYX-KIND=0\r\n");
    Tconnectioninfo info = f.logic.Connect(true);
    EXPECT_TRUE(info.Connected);
    EXPECT_EQ(info.PortName, "COM3");
    EXPECT_EQ(info.BaudRate, 115200);
    EXPECT_EQ(info.FirmwareKind, kFirmwareQel);
    EXPECT_TRUE(info.FirmwareSeries2);
    EXPECT_EQ(info.TargetName, "PIC16F877A");
    EXPECT_EQ(info.TargetFamilies, 0x16);
    EXPECT_EQ(f.view.executions, 0); // no dialog
    EXPECT_EQ(
        f.Settings(),
        "; keep\r\n[TYX-SERIAL]\r\nPORT=COM3\r\nBAUD_RATE=115200\r\n[TYX-R-DEBUGGER]\r\nTYX-KIND=0\r\n");
}

TEST(Connection, FailedAutomaticConnectionShowsTheDialog) {
    ConnectionFixture f;
    f.lib.connectOk = false;
    // Runs while the dialog is open and plays the user: the first click fails with the fake's
    // message and leaves the controls enabled, the second succeeds.
    f.view.onExecute = [&] {
        // The user picks COM3 and tries: the first attempt fails, the second works.
        f.view.SelectPort(1);
        f.logic.ConnectClicked();
        EXPECT_EQ(f.ui.boxes.back().text, "Could not connect: Could not open COM1");
        EXPECT_EQ(f.ui.boxes.back().caption, "Connection");
        EXPECT_TRUE(f.view.controlsEnabled);
        f.lib.connectOk = true;
        f.logic.ConnectClicked();
    };
    Tconnectioninfo info = f.logic.Connect(true);
    EXPECT_TRUE(info.Connected);
    EXPECT_EQ(info.PortName, "COM3");
    EXPECT_EQ(f.view.executions, 1);
}

TEST(Connection, DialogRules) {
    { // Invalid baud rate
        ConnectionFixture f;
        f.view.baud = "fast";
        f.logic.ConnectClicked();
        EXPECT_EQ(f.ui.boxes.back().text, "Invalid Baud Rate");
        EXPECT_TRUE(f.view.controlsEnabled);
    }
    { // USB entry selects the USB library; TYX-KIND follows the chosen port
        ConnectionFixture f;
        f.lib.usbDevices = {"QEL TYX-N"};
        f.logic.FillPortList();
        f.view.SelectPort(0);
        f.view.baud = "250000";
        // Library 0 is current before the click; choosing a USB entry switches to library 1 and
        // records TYX-KIND 1 and the device as the USB port.
        f.lib.SelectDebuggerLibrary(0);
        f.logic.ConnectClicked();
        EXPECT_EQ(f.lib.current, 1);
        qel::TIniFile ini(f.paths.SettingsFilePath());
        EXPECT_EQ(ini.ReadInteger("TYX-R-DEBUGGER", "TYX-KIND", -1), 1);
        EXPECT_EQ(ini.ReadString("TYX-USB", "PORT", ""), "QEL TYX-N");
        EXPECT_TRUE(f.view.accepted);
    }
    { // A Keldo unit is refused; the dialog stays open
        ConnectionFixture f;
        // Options index 2 carries the firmware text, so this makes the unit a Keldo.
        f.lib.options[2] = "TYX F/W;SR;;QEL KELDO 2.1;";
        f.logic.ConnectClicked();
        EXPECT_EQ(f.ui.boxes.back().text, "TYX software will not connect to Keldo unit Choose a tyx unit");
        EXPECT_FALSE(f.view.accepted);
    }
    { // Library cannot be selected
        ConnectionFixture f;
        // Slot 0 not loaded means the library cannot be selected.
        f.lib.loaded[0] = false;
        f.logic.ConnectClicked();
        EXPECT_EQ(f.ui.boxes.back().text,
                  "Cannot find debuggers. There is a problem with the software installed. "
                  "Please reinstall the software.");
    }
    { // Firmware to reload: 19200, no families; supported targets failing twice: 22 and 7
        ConnectionFixture f;
        // An "Unknown" firmware text marks the firmware for reloading, and the connection drops to
        // 19200 with no target families.
        f.lib.options = {"Baud Rate;I;;115200;", "Processor;SR;;;", "TYX F/W;SR;;Unknown;"};
        f.in.Write("truv/mav.ini", "[TYX-SERIAL]\r\nPORT=COM1\r\n");
        Tconnectioninfo info = f.logic.Connect(true);
        EXPECT_EQ(info.FirmwareKind, kFirmwareReload);
        EXPECT_EQ(info.BaudRate, 19200);
        EXPECT_EQ(info.TargetFamilies, 0);
    }
    {
        ConnectionFixture f;
        // Two failed family queries still end with 22 families.
        f.lib.supportedFailures = 2;
        EXPECT_EQ(f.logic.Connect(true).TargetFamilies, 22);
    }
}

// ---- main window logic ----

namespace {
// Keeps only what the tests check; WindowPosition always reports 10,20, which Closing later saves
// as Left.
class FakeMainView : public IMainView {
public:
    std::map<Control, bool> enabled;
    std::string message, runCaption = "Run Program";
    int typeItem = 0;
    bool closed = false;
    void SetPanel(Panel, const std::string&) override {}
    void SetTargetMessage(const std::string& t) override { message = t; }
    void SetRunCaption(const std::string& c) override { runCaption = c; }
    void SetControlEnabled(Control c, bool e) override { enabled[c] = e; }
    void SetTargetTypeItem(int i) override { typeItem = i; }
    void ApplyAppearance(const std::string&, bool, int, int) override {}
    void SetWindowPosition(int, int) override {}
    void WindowPosition(int& l, int& t) const override { l = 10, t = 20; }
    void CloseWindow() override { closed = true; }
};

// main listens to the state like a window would, and Created runs before any test step.
struct MainFixture : ConnectionFixture {
    FakeMainView mainView;
    TMainLogic main{lib, messages, paths, state, logic};
    MainFixture() {
        main.SetView(&mainView);
        state.AddListener(&main);
        main.Created();
    }
};
} // namespace

TEST(MainLogic, ConnectAndShowFillsThePanels) {
    MainFixture f;
    // %T in the settings text becomes the unit's family list written as "PIC16,PIC18 and DSPIC".
    f.in.Write("truv/mav.ini", "[TYX-SERIAL]\r\nTarget Message Text=Targets: %T!\r\n");
    ASSERT_TRUE(f.main.ConnectAndShow(true));
    EXPECT_EQ(f.main.PanelText(Panel::Status), "PIC16F877A");
    EXPECT_EQ(f.main.PanelText(Panel::TYXType), "QEL 2.0A Rev #5 for PIC16 PIC18 DSPIC");
    EXPECT_EQ(f.main.PanelText(Panel::COMM), "COM1 - 115200");
    EXPECT_EQ(f.mainView.message, "Targets: PIC16,PIC18 and DSPIC!");
    f.main.EnableControls(true);
    EXPECT_TRUE(f.mainView.enabled[Control::RunProgram]);
    EXPECT_FALSE(f.mainView.enabled[Control::Picture]);

    // Only dsPIC: the supported text keeps its value, the unit description names DSPIC.
    MainFixture g;
    // With only the DSPIC family the description names DSPIC alone, and the message keeps the text
    // set before connecting.
    g.lib.families = 0x10;
    g.main.SetTargetsSupported("PIC16");
    g.main.ConnectAndShow(true);
    EXPECT_EQ(g.main.PanelText(Panel::TYXType), "QEL 2.0A Rev #5 for DSPIC");
    EXPECT_EQ(g.mainView.message, "Targets Supported: PIC16"); // the previous families text stays
}

TEST(MainLogic, EnableControlsByFirmwareKind) {
    MainFixture f;
    // With this firmware Download is enabled and Test Target is not; no command is left running
    // afterwards.
    f.lib.options[2] = "TYX F/W;SR;;MC 01.00;";
    f.main.ConnectAndShow(true);
    f.main.EnableControls(true);
    EXPECT_TRUE(f.mainView.enabled[Control::Download]);
    EXPECT_FALSE(f.mainView.enabled[Control::TestTarget]);
    EXPECT_FALSE(f.main.Busy());

    MainFixture g;
    // A unit whose firmware needs reloading allows only the firmware update, shows the reload box
    // and sets the status panel.
    g.lib.options[2] = "TYX F/W;SR;;Unknown;";
    g.main.ConnectAndShow(true);
    g.main.EnableControls(true);
    EXPECT_TRUE(g.mainView.enabled[Control::UpdateFirmware]);
    EXPECT_FALSE(g.mainView.enabled[Control::Download]);
    EXPECT_EQ(
        g.ui.boxes.back().text,
        "Current QEL firmware needs reloading. Use Update TYX F/W button to reload the latest firmware");
    EXPECT_EQ(g.main.PanelText(Panel::Status), "Reload firmware");
}

TEST(MainLogic, ButtonHandlers) {
    MainFixture f;
    f.main.ConnectAndShow(true);
    f.main.TestTyxClicked();
    EXPECT_EQ(f.ui.boxes.back().text, "TYX test passed");
    f.main.TestTargetClicked();
    EXPECT_EQ(f.ui.boxes.back().text, "Target test passed");

    // A failed target test with Yes answered starts the diagnostic and marks the target Not
    // Detected.
    f.lib.targetOk = false;
    f.ui.answers = {Answer::Yes};
    f.main.TestTargetClicked();
    EXPECT_EQ(f.ui.boxes.back().caption, "TYX Warning");
    EXPECT_EQ(f.ui.diagnostics, 1);
    EXPECT_EQ(f.main.PanelText(Panel::Status), "Not Detected");

    // Check Comm passes -1 to test the current connection and joins the test results with CRLF.
    f.main.CheckCommClicked();
    EXPECT_EQ(f.lib.commPorts.back(), -1);
    EXPECT_EQ(f.ui.boxes.back().text, "Port test passed\r\nReset test passed");
    // A device name with a "-N" suffix gives N and one without a suffix gives 0; "com3" is not
    // taken for a COM port.
    EXPECT_EQ(CheckCommPort("QEL TYX-N-3"), 3);
    EXPECT_EQ(CheckCommPort("QEL TYX-N"), 0);
    EXPECT_EQ(CheckCommPort("com3"), 3); // "COM" compared as typed: taken for a device entry

    // Each click toggles the run state and the caption follows it.
    EXPECT_TRUE(f.main.RunProgramClicked());
    EXPECT_EQ(f.mainView.runCaption, "Stop Program");
    EXPECT_TRUE(f.main.RunProgramClicked());
    EXPECT_EQ(f.mainView.runCaption, "Run Program");

    f.state.SetModes(true, kEraseWhenNeeded);
    // Choosing the J series forces Fast mode with bulk erase; choosing type 0 leaves the modes as
    // set.
    f.main.TargetTypeChosen(1); // J series: Fast and bulk
    EXPECT_EQ(f.state.TargetType(), 1);
    EXPECT_FALSE(f.state.NormalProgramMode());
    EXPECT_EQ(f.state.EraseMode(), kEraseBulk);
    f.state.SetModes(true, kEraseWhenNeeded);
    f.main.TargetTypeChosen(0); // normal: modes alone
    EXPECT_TRUE(f.state.NormalProgramMode());
    // When the library refuses the J chip setting, the type and the view's selection go back to 0.
    f.lib.jchipOk = false;
    f.main.TargetTypeChosen(1);
    EXPECT_EQ(f.state.TargetType(), 0);
    EXPECT_EQ(f.mainView.typeItem, 0);
}

TEST(MainLogic, DownloadDialogAndRecentFiles) {
    MainFixture f;
    const std::string a = f.in.Write("w/a.hex", ":00000001FF\r\n"),
                      b = f.in.Write("w/b.hex", ":00000001FF\r\n");
    const std::string w = (f.in.path / "w").string() + "/";
    f.main.ConnectAndShow(true);
    // No file is chosen, so nothing is downloaded and no previous choice exists.
    f.main.DownloadClicked(); // cancelled, nothing chosen before
    EXPECT_EQ(f.main.LastDownloadFile(), "");
    EXPECT_TRUE(f.lib.downloads.empty());
    f.ui.openAnswers = {a};
    f.main.DownloadClicked();
    EXPECT_EQ(f.main.LastDownloadFile(), a);
    f.main.DownloadClicked(); // cancelled again: the previous choice stays
    EXPECT_EQ(f.main.LastDownloadFile(), a);
    // Reuses the last file, so a is downloaded twice in all.
    f.main.DownloadLastClicked();
    EXPECT_EQ(f.lib.downloads, (std::vector<std::string>{a, a}));
    // The '&' in the chosen menu text is dropped, and the choice becomes both the last file and
    // the newest list entry.
    f.main.MruChosen(w + "&b.hex");
    EXPECT_EQ(f.main.LastDownloadFile(), b);
    EXPECT_EQ(f.main.Mru().Item(0), b);
    // Closing writes the list and the last path.
    f.main.Closing();
    qel::TIniFile ini(f.paths.SettingsFilePath());
    EXPECT_EQ(ini.ReadString("TYXMRU", "Item1", ""), a);
    EXPECT_EQ(ini.ReadString("TYX Paths", "Last Path", ""), w);
    EXPECT_EQ(ini.ReadString("TYX-SERIAL", "Left", ""), "10");
    EXPECT_EQ(f.lib.calls.back(), "Disconnect");
}

TEST(MainLogic, UnattendedRunsAndExitCodes) {
    { // -T: download then run; success
        MainFixture f;
        const std::string a = f.in.Write("w/a.hex", ":00000001FF\r\n");
        f.messages.SetErrorFileMode(true, f.paths.ErrorFilePath());
        // -T downloads, then runs. The following "J" makes the J chip call, and the error file
        // exists even when nothing went wrong.
        CommandLine cl = ParseCommandLine({"-T" + a, "J"});
        EXPECT_EQ(f.main.Start(cl), kExitSuccess);
        EXPECT_EQ(f.lib.downloads, std::vector<std::string>{a});
        EXPECT_TRUE(f.state.Running());
        EXPECT_NE(std::find(f.lib.calls.begin(), f.lib.calls.end(), "Set18FJChip 1"), f.lib.calls.end());
        EXPECT_TRUE(fs::exists(f.paths.ErrorFilePath()));
    }
    { // -T: the download fails -> 1, its text in error.txt
        MainFixture f;
        const std::string a = f.in.Write("w/a.hex", ":00000001FF\r\n");
        f.messages.SetErrorFileMode(true, f.paths.ErrorFilePath());
        f.lib.downloadOk = false;
        EXPECT_EQ(f.main.Start(ParseCommandLine({"-T" + a})), kExitFailed);
        // In error-file mode the download failure's text goes to error.txt instead of a box.
        EXPECT_EQ(TempDir::Read(f.paths.ErrorFilePath()), "Could not open file " + a + "\n");
    }
    { // -T: the run step fails -> 1
        MainFixture f;
        f.lib.runOk = false;
        EXPECT_EQ(f.main.Start(ParseCommandLine({"-T" + f.in.Write("w/a.hex", ":00000001FF\r\n")})),
                  kExitFailed);
        EXPECT_EQ(f.lib.downloads.size(), 1u);
    }
    { // no connection -> 1
        MainFixture f;
        f.lib.connectOk = false;
        // Without a connection Start fails before any file is opened.
        EXPECT_EQ(f.main.Start(ParseCommandLine({"-T/w/a.hex"})), kExitFailed);
        EXPECT_EQ(f.ui.boxes.back().text, "Could not connect");
    }
    { // +SERIALCHECK
        MainFixture f;
        // The port number from the switch is passed to the comm test, and its result decides the
        // exit code.
        EXPECT_EQ(f.main.Start(ParseCommandLine({"+SERIALCHECK3"})), kExitSuccess);
        EXPECT_EQ(f.lib.commPorts, std::vector<int>{3});
        f.lib.commOk = false;
        EXPECT_EQ(f.main.Start(ParseCommandLine({"+SERIALCHECK3"})), kExitFailed);
    }
    { // +F is not available in this version: failure
        MainFixture f;
        EXPECT_EQ(f.main.Start(ParseCommandLine({"+F"})), kExitFailed);
    }
    { // interactive
        MainFixture f;
        // With no switches Start hands control to the window loop.
        EXPECT_EQ(f.main.Start(CommandLine{}), kRunWindowLoop);
    }
}

TEST(MainLogic, DisplaySettingsRoundTrip) {
    MainFixture f;
    f.in.Write("tyx/spbu.bmp", "BM");
    const std::string other = "[IDE]\r\nx=1\r\n";
    // BMP names a missing file, so the background falls back to tyx/spbu.bmp; keys that are absent
    // take their defaults, 114 for Y.
    f.in.Write("truv/mav.ini", other + "[TYX-SERIAL]\r\nBMP=/nonexistent.bmp\r\nTarget Message X=5\r\n"
                                       "[TargetSettings]\r\nTargetType=ttJseries\r\n");
    f.lib.SelectDebuggerLibrary(0);
    qel::TIniFile ini(f.paths.SettingsFilePath());
    f.state.LoadAll(ini, "TYX-SERIAL");
    EXPECT_EQ(f.state.BackgroundBitmap(), f.paths.TyxDirectory() + "spbu.bmp");
    EXPECT_EQ(f.state.TargetMessageX(), 5);
    EXPECT_EQ(f.state.TargetMessageY(), 114);
    EXPECT_TRUE(f.state.TargetMessageVisible());
    EXPECT_EQ(f.state.TargetMessageText(), "Targets Supported: %t");
    // The stored type name ttJseries reads as 1 and is written back as the same name; the other
    // section stays at the top of the file.
    EXPECT_EQ(f.state.TargetType(), 1);
    f.state.SaveAll(ini, "TYX-SERIAL");
    const std::string saved = TempDir::Read(f.paths.SettingsFilePath());
    EXPECT_EQ(saved.substr(0, other.size()), other);
    EXPECT_NE(saved.find("TargetType=ttJseries"), std::string::npos);
}

// ---- the library's warnings ----

TEST(WarningCallback, AsksOnlyWhileWarningsAreShown) {
    ScriptedUi ui;
    TTargetState s;
    SetWarningTarget(&ui, &s);
    // Both texts are length-prefixed byte strings: the first byte is the count of characters that
    // follow.
    const std::uint8_t message[] = {4, 'f', 'u', 's', 'e'}, caption[] = {3, 'T', 'Y', 'X'};
    // While warnings are off the callback returns 0 without asking, which lets the library
    // continue; 1 tells it to stop.
    EXPECT_EQ(WarningCallback(message, caption), 0); // warnings off: the library goes on
    EXPECT_TRUE(ui.boxes.empty());
    s.SetShowWarnings(true);
    ui.warningContinue = false; // "Stop" (or the title bar)
    EXPECT_EQ(WarningCallback(message, caption), 1);
    EXPECT_EQ(ui.boxes.back().text, "fuse");
    EXPECT_EQ(ui.boxes.back().caption, "TYX");
    ui.warningContinue = true;
    // Continuing with "Show Warnings" unchecked turns warnings off in the state, so the next
    // warning passes without a box.
    ui.warningShowAfter = false; // "Continue" with "Show Warnings" unchecked
    EXPECT_EQ(WarningCallback(message, caption), 0);
    EXPECT_FALSE(s.ShowWarnings());
    EXPECT_EQ(WarningCallback(message, caption), 0); // later warnings pass silently
    EXPECT_EQ(ui.boxes.size(), 2u);
    // Clears the callback's target so later tests cannot reach this test's destroyed objects.
    SetWarningTarget(nullptr, nullptr);
}

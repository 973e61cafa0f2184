// End to end: the control program over the built serial library, loaded by path, against the simulated
// unit on a pseudo-terminal (ports directory and HOME in a temporary folder). The windows run in this
// process for the buttons; the real tyx runs as a child process for the unattended download.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QPushButton>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "control/core/control_paths.h"
#include "control/core/library_binding.h"
#include "control/fake_debugger.h"
#include "control/gui/session.h"
#include "sim/chip_pic16.h"
#include "sim/chipmodels.h"
#include "support/simport.h"

namespace fs = std::filesystem;
using namespace tyx;
using tyxtest::ScriptedUi;

namespace {

QApplication& App() {
    static int argc = 1;
    static char name[] = "test_control_e2e";
    static char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static QApplication app(argc, argv);
    app.setProperty("tyxNoDialogs", true); // a failed connection never waits on the dialog
    return app;
}

std::string Read(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Lines the control program has no business with; they must survive every run byte for byte.
const std::string kForeign =
    "; written by the IDE\r\n[mavform]\r\nuserini=1\r\n[IDE Paths]\r\nlast=C:\\pic\\a b.asm\r\n\r\n";

// A simulated PIC16F877A unit on COM7 and a HOME holding mav.ini that names it.
struct Unit {
    explicit Unit(qelsim::Scenario scenario = {}) {
        sim = std::make_unique<qeltest::SimPort>(scenario);
        std::string error;
        auto model =
            qelsim::CreateChipModel("PIC16F877A", std::string(QEL_ROOT_DIR) + "/utils/devices4.dat", error);
        EXPECT_TRUE(model) << error;
        chip = std::dynamic_pointer_cast<qelsim::Pic16Chip>(model);
        sim->unit->SetTargetMemory(model);
        home = sim->dir / "home";
        fs::create_directories(home);
        std::ofstream(home / "mav.ini", std::ios::binary)
            << kForeign
            << "[TYX-SERIAL]\r\nPORT=COM7\r\nBAUD_RATE=115200\r\n[TYX-R-DEBUGGER]\r\nTYX-KIND=0\r\n";
    }
    std::string Settings() const { return (home / "mav.ini").string(); }
    std::unique_ptr<qeltest::SimPort> sim;
    std::shared_ptr<qelsim::Pic16Chip> chip;
    fs::path home;
};

struct RunResult {
    int code = -1;
    std::string err;
};

pid_t SpawnTyx(const Unit& u, const std::vector<std::string>& args, const fs::path& errFile) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> all{TYX_EXE, "--no-dialogs"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = {"HOME=" + u.home.string(),
                                    "TYX_PORTS_DIR=" + (u.sim->dir / "ports").string(),
                                    "QT_QPA_PLATFORM=offscreen", "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, TYX_EXE, &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

RunResult RunTyx(const Unit& u, const std::vector<std::string>& args) {
    const fs::path errFile = u.sim->dir / "tyx.stderr";
    RunResult r;
    const pid_t pid = SpawnTyx(u, args, errFile);
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.code = WEXITSTATUS(status);
    r.err = Read(errFile);
    return r;
}

} // namespace

TEST(ControlEndToEnd, ConnectAndTheTestButtons) {
    App();
    Unit u;
    ScriptedUi ui;
    TMessages messages(ui);
    ControlPaths paths(fs::path(QEL_ROOT_DIR) / "tyx", u.home.string());
    ASSERT_EQ(paths.SettingsFilePath(), u.Settings());
    TLibraryBinding lib({paths.DebuggerLibraryPath("qeltyx"), paths.DebuggerLibraryPath("qeltyxu"),
                         paths.DebuggerLibraryPath("Vormaxu")},
                        messages, nullptr);
    ASSERT_TRUE(lib.LoadDebuggerLibraries());
    TTargetState::Instance().Reset();
    {
        TSession session(lib, messages, paths, CommandLine{});
        ASSERT_EQ(session.logic.Start(CommandLine{}), kRunWindowLoop) << ui.Texts();
        const Tconnectioninfo& info = session.logic.Info();
        EXPECT_TRUE(info.Connected);
        EXPECT_EQ(info.PortName, "COM7");
        EXPECT_EQ(info.FirmwareKind, kFirmwareQel);
        EXPECT_EQ(info.FirmwareText.rfind("QEL ", 0), 0u) << info.FirmwareText;
        EXPECT_EQ(session.logic.PanelText(Panel::COMM), "COM7 - 115200");

        auto click = [&](const char* name) {
            auto* b = session.window.findChild<QPushButton*>(name);
            ASSERT_NE(b, nullptr) << name;
            ASSERT_TRUE(b->isEnabled()) << name;
            b->click();
        };
        ui.boxes.clear();
        click("testtyx");
        click("testtarget");
        click("checkcomm");
        ASSERT_EQ(ui.boxes.size(), 3u) << ui.Texts();
        EXPECT_EQ(ui.boxes[0].text, "TYX test passed");
        EXPECT_EQ(ui.boxes[1].text, "Target test passed");
        EXPECT_EQ(session.logic.PanelText(Panel::Status), "PIC16F877A");
        EXPECT_EQ(ui.boxes[2].kind, "plain") << ui.Texts();
        EXPECT_FALSE(ui.boxes[2].text.empty());
        session.logic.Closing();
    }
    lib.UnloadDebuggerLibraries();
    const std::string after = Read(u.Settings());
    EXPECT_EQ(after.substr(0, kForeign.size()), kForeign);
}

TEST(ControlEndToEnd, UnattendedDownloadAndItsExitCode) {
    Unit u;
    RunResult ok = RunTyx(u, {"-T" + std::string(EXAMPLE_HEX)});
    EXPECT_EQ(ok.code, 0) << ok.err;
    EXPECT_EQ(u.chip->Word(0), 0x2805); // the example's first instruction
    EXPECT_EQ(Read(u.Settings()).substr(0, kForeign.size()), kForeign);

    RunResult bad = RunTyx(u, {"-T" + (u.sim->dir / "missing.hex").string(), "+L"});
    EXPECT_EQ(bad.code, 1) << bad.err;
    const std::string errors = Read(fs::path(QEL_ROOT_DIR) / "error.txt");
    EXPECT_NE(errors.find("missing.hex"), std::string::npos) << errors;
}

TEST(ControlEndToEnd, NoUnitMeansExitCodeOne) {
    qelsim::Scenario silent;
    silent.kind = qelsim::UnitKind::Silent;
    Unit u(silent);
    RunResult r = RunTyx(u, {"-T" + std::string(EXAMPLE_HEX)});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find("Could not connect"), std::string::npos) << r.err;
}

TEST(ControlEndToEnd, SecondStartBringsTheFirstToTheFront) {
    Unit u;
    const pid_t first = SpawnTyx(u, {}, u.sim->dir / "first.stderr");
    ASSERT_GT(first, 0);
    // The first start connects and opens its window; wait until it listens.
    RunResult second;
    for (int i = 0; i < 100; ++i) {
        usleep(100 * 1000);
        int status = 0;
        ASSERT_EQ(waitpid(first, &status, WNOHANG), 0) << Read(u.sim->dir / "first.stderr");
        if (Read(u.sim->dir / "first.stderr").find("listening") != std::string::npos) break;
    }
    second = RunTyx(u, {});
    EXPECT_EQ(second.code, 0) << second.err;
    EXPECT_NE(second.err.find("brought the running tyx to the front"), std::string::npos) << second.err;
    int status = 0;
    EXPECT_EQ(waitpid(first, &status, WNOHANG), 0); // the first one runs on
    kill(first, SIGTERM);
    waitpid(first, &status, 0);
}

TEST(ControlEndToEnd, NoLibraryMeansExitCodeOne) {
    Unit u;
    // A copy of the program in an installation whose library directory is empty.
    const fs::path root = u.sim->dir / "install";
    fs::create_directories(root / "dll");
    fs::copy_file(TYX_EXE, root / "tyx");
    const fs::path errFile = u.sim->dir / "nolib.stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string exe = (root / "tyx").string(), flag = "--no-dialogs";
    char* argv[] = {exe.data(), flag.data(), nullptr};
    std::string home = "HOME=" + u.home.string(), qpa = "QT_QPA_PLATFORM=offscreen";
    char* envp[] = {home.data(), qpa.data(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(
        Read(errFile).find("Error loading: QELTYX library. There is a problem with the software installed. "
                           "Please reinstall the software. "),
        std::string::npos)
        << Read(errFile);
}

// The real tyx programs successive serial numbers from a counter file into successive chips and logs
// each; a number that cannot be used is still taken from the counter and never logged.
TEST(ControlEndToEnd, SerialNumbersInSuccessiveChips) {
    char tmpl[] = "/tmp/tyx_serial.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const fs::path work = tmpl;
    std::ofstream(work / "serial.txt", std::ios::binary) << "1000\n";
    auto hexWith = [&](const std::string& name, const std::string& range) {
        std::ofstream(work / name, std::ios::binary) << ";Serial-numbered blink\r\n;$\r\n;BURNTIME " << range
                                                     << " BINARY NEXTFILE=serial.txt LOG=burned.log\r\n"
                                                     << Read(EXAMPLE_HEX);
        return (work / name).string();
    };
    const std::string hex = hexWith("blink.hex", "0x700,0x703");
    for (unsigned part = 0; part < 2; ++part) {
        SCOPED_TRACE(part);
        Unit u;
        RunResult r = RunTyx(u, {"-T" + hex});
        ASSERT_EQ(r.code, 0) << r.err;
        const unsigned value = 1000 + part;
        EXPECT_EQ(u.chip->Word(0x700), 0x3400 | (value & 0xFF));
        EXPECT_EQ(u.chip->Word(0x701), 0x3400 | (value >> 8));
        EXPECT_EQ(u.chip->Word(0x702), 0x3400);
        EXPECT_EQ(u.chip->Word(0), 0x2805); // the image itself
    }
    // Beyond the chip's program memory: the part does not verify, the number is used up and not logged.
    {
        Unit u;
        RunResult r = RunTyx(u, {"-T" + hexWith("outside.hex", "0x2100,0x2103")});
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_NE(r.err.find("TYX Error: 2100"), std::string::npos) << r.err; // the results, as text
    }
    EXPECT_EQ(Read(work / "serial.txt"), "1003\n");
    const std::string log = Read(work / "burned.log");
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
    EXPECT_NE(log.find("\t" + hex + "\tID value: 1000\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\t" + hex + "\tID value: 1001\n"), std::string::npos) << log;
    fs::remove_all(work);
}

// "+T": the troubleshooter of the real program with its three tests pressed in turn against the unit
// on COM7, each test's results saved to a file of its own; the program ends when the window closes.
TEST(ControlEndToEnd, TroubleshooterRunAndItsResultFiles) {
    Unit u;
    const fs::path out = u.sim->dir / "results";
    fs::create_directories(out);
    std::ofstream(out / "port.txt") << "an older result\n";
    const std::string script = "PortNumber=7;Port;SaveResults=" + (out / "port.txt").string() +
                               ";Reset;SaveResults=" + (out / "reset.txt").string() +
                               ";BaudRate;SaveResults=" + (out / "baud.txt").string();
    u.sim->unit->ClearTranscript();
    RunResult r = RunTyx(u, {"+T", "--script", script});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Read(out / "port.txt"), "Port test finished sucessfully\n");
    EXPECT_EQ(Read(out / "reset.txt"), "Reset test finished sucessfully\n");
    EXPECT_EQ(Read(out / "baud.txt"), "Baud rate test finished sucessfully\n");
    // Only the three result files: nothing of the temporary files they were written through is left.
    int files = 0;
    for (const auto& e : fs::directory_iterator(out)) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 3);
    // The unit was asked for each of the five line speeds.
    const std::string summary = u.sim->unit->GetTranscript().Summary(false, true);
    size_t speedCommands = 0;
    for (size_t at = summary.find("H:11"); at != std::string::npos; at = summary.find("H:11", at + 1))
        ++speedCommands;
    EXPECT_GE(speedCommands, 5u) << summary;

    // A step naming no control of the window: reported, and the exit code says so.
    RunResult bad = RunTyx(u, {"+T", "--script", "Nothing"});
    EXPECT_EQ(bad.code, 1) << bad.err;
    EXPECT_NE(bad.err.find("script: no control \"Nothing\""), std::string::npos) << bad.err;
}

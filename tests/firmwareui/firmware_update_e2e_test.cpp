// The firmware update of the simulated unit through the built serial library, from a firmware
// archive in the firmware directory of an installation made for the test: interactive through the
// main window's button with scripted answers, and the real tyx started with "+F" with its exit code.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QApplication>
#include <QPushButton>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "common/ini_file.h"
#include "control/core/control_paths.h"
#include "control/core/firmware_archive.h"
#include "control/core/library_binding.h"
#include "control/fake_debugger.h"
#include "control/gui/session.h"
#include "support/simport.h"
#include "tests/firmwareui/firmware_fixture.h"

namespace tyx {
namespace {

namespace fs = std::filesystem;

QApplication& App() {
    static int argc = 1;
    static char name[] = "test_firmwareui_e2e";
    static char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static QApplication app(argc, argv);
    app.setProperty("tyxNoDialogs", true);
    return app;
}

std::string Record(std::uint16_t address, std::uint8_t type, const std::vector<std::uint8_t>& data) {
    std::uint8_t sum = std::uint8_t(data.size() + (address >> 8) + (address & 0xFF) + type);
    char buf[16];
    std::snprintf(buf, sizeof buf, ":%02X%04X%02X", unsigned(data.size()), unsigned(address), unsigned(type));
    std::string line = buf;
    for (std::uint8_t b : data) {
        std::snprintf(buf, sizeof buf, "%02X", unsigned(b));
        line += buf;
        sum = std::uint8_t(sum + b);
    }
    std::snprintf(buf, sizeof buf, "%02X\n", unsigned(std::uint8_t(-sum)));
    return line + buf;
}

// A PIC18 firmware image for the unit: header keys, 0x100 bytes from 0x0800 and a configuration word.
std::string FirmwareImage(std::uint8_t seed, const std::string& minor) {
    std::string text = ";$\n;FIRMWARE_MAJOR=0x02\n;FIRMWARE_MINOR=" + minor +
                       "\n;FIRMWARE_TYPES=0x20,0x40\n;TARGET_TYPES=3\n";
    for (std::uint16_t a = 0; a < 0x100; a += 16) {
        std::vector<std::uint8_t> row;
        for (int i = 0; i < 16; ++i) row.push_back(std::uint8_t(seed + a + i));
        text += Record(std::uint16_t(0x0800 + a), 0, row);
    }
    text += Record(0, 4, {0x00, 0x30}) + Record(0, 0, {0x22, 0x0E}) + Record(0, 4, {0, 0});
    return text + ":00000001FF\n; PIC18F452\n";
}

// The simulated unit on COM7, and an installation laid out as the build's root (the firmware
// directory) with its libraries and device database, a copy of tyx and the archive update.fw with an
// older and a newer image for the unit.
struct UpdateRun {
    qeltest::SimPort sim{qelsim::Scenario{}};
    fs::path home = sim.dir / "home";
    fs::path root = sim.dir / "install";
    explicit UpdateRun(const std::string& settings = "") {
        fs::create_directories(home);
        fs::create_directories(root);
        fs::create_directory_symlink(fs::path(QEL_ROOT_DIR) / "dll", root / "dll");
        fs::create_directory_symlink(fs::path(QEL_ROOT_DIR) / "utils", root / "utils");
        std::ofstream(root / "development.qel"); // as the build's root: utils/ holds the device database
        std::ofstream(home / "mav.ini", std::ios::binary)
            << "[TYX-SERIAL]\r\nPORT=COM7\r\nBAUD_RATE=115200\r\n[TYX-R-DEBUGGER]\r\nTYX-KIND=0\r\n"
            << settings;
        test::WriteTar(Archive(), {{"old.hex", FirmwareImage(0x10, "0x05")},
                                   {"new.hex", FirmwareImage(0x40, "0x30")},
                                   {"ver.txt", "2.30"}});
    }
    std::string Archive() const { return (root / "update.fw").string(); }
    std::string Settings() const { return (home / "mav.ini").string(); }
    std::uint8_t RomAt(std::uint32_t address) const { return sim.unit->GetState().unitRom.at(address); }
    bool RomWritten() const { return sim.unit->GetState().unitRom.count(0x0800) != 0; }

    // Runs the program of the installation with the switches; its exit code (-1: did not end).
    int RunTyx(const std::vector<std::string>& args, std::string& err) const {
        const fs::path exe = root / "tyx", errFile = sim.dir / "tyx.stderr";
        if (!fs::exists(exe)) fs::copy_file(TYX_EXE, exe);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<std::string> all{exe.string(), "--no-dialogs"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env = {
            "HOME=" + home.string(), "TYX_PORTS_DIR=" + (sim.dir / "ports").string(),
            "TMPDIR=" + sim.dir.string(), "QT_QPA_PLATFORM=offscreen", "PATH=/usr/bin:/bin"};
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_t pid = -1;
        int code = -1, status = 0;
        if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0 &&
            waitpid(pid, &status, 0) == pid && WIFEXITED(status))
            code = WEXITSTATUS(status);
        posix_spawn_file_actions_destroy(&actions);
        err = test::ReadAll(errFile.string());
        return code;
    }
    // Files the program left in the temporary directory it was given.
    std::vector<std::string> Leftovers() const {
        std::vector<std::string> files;
        for (const auto& e : fs::directory_iterator(sim.dir))
            if (e.path().filename().string().rfind("tyx", 0) == 0 && e.path().filename() != "tyx.stderr")
                files.push_back(e.path().string());
        return files;
    }
};

// The session of the control program as tyx builds it, over the installation of the run: pressing
// "Update TYX Firmware" offers the archive's newest image and, after the scripted confirmation, writes
// it into the unit and reconnects. The dialog's file edit is stored in the unit section on the way.
TEST(FirmwareUpdateEndToEnd, InteractiveThroughTheMainWindow) {
    App();
    UpdateRun run;
    tyxtest::ScriptedUi ui;
    TMessages messages(ui);
    ControlPaths paths(run.root / "tyx", run.home.string());
    ASSERT_EQ(paths.SettingsFilePath(), run.Settings());
    TLibraryBinding lib({paths.DebuggerLibraryPath("qeltyx"), paths.DebuggerLibraryPath("qeltyxu"),
                         paths.DebuggerLibraryPath("Vormaxu")},
                        messages, nullptr);
    ASSERT_TRUE(lib.LoadDebuggerLibraries());
    TTargetState::Instance().Reset();
    {
        TSession session(lib, messages, paths, CommandLine{});
        ASSERT_EQ(session.logic.Start(CommandLine{}), kRunWindowLoop) << ui.Texts();
        EXPECT_NE(ui.Texts().find("The connected TYX has an older version of the firmware."),
                  std::string::npos)
            << ui.Texts();
        session.firmwareUpdate.Selection().SetFirmwareEdit("/srv/firmware/lab.fw");
        ui.boxes.clear();
        ui.answers = {Answer::Yes};
        auto* button = session.window.findChild<QPushButton*>("updatefirmware");
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isEnabled());
        button->click();
        EXPECT_EQ(ui.Texts(),
                  "box|TYX|Are you sure you want to update your firmware to: " + run.Archive() + "?\n");
        EXPECT_TRUE(session.logic.Info().Connected);
        EXPECT_TRUE(button->isEnabled());
        EXPECT_EQ(qel::TIniFile(run.Settings()).ReadString("TYX-SERIAL", "other firmware file", ""),
                  "/srv/firmware/lab.fw");
        session.logic.Closing();
    }
    TMainLogic::FinishLibraries(lib, messages, CommandLine{});
    EXPECT_EQ(run.RomAt(0x0800), 0x40);
    EXPECT_EQ(run.RomAt(0x08FF), std::uint8_t(0x40 + 0xFF));
}

// Decision: the real program started with "+F" updates without a dialog or a question, also when the
// stored choice would open the file dialog, and ends with exit code 0; with nothing for the unit it
// writes nothing and ends with 1.
TEST(FirmwareUpdateEndToEnd, UnattendedWithItsExitCode) {
    UpdateRun run("[TYX Settings]\r\nUpdate Index=3\r\n");
    std::string err;
    EXPECT_EQ(run.RunTyx({"+F"}, err), 0) << err;
    EXPECT_EQ(run.RomAt(0x0800), 0x40) << err;
    EXPECT_EQ(run.RomAt(0x08FF), std::uint8_t(0x40 + 0xFF));
    EXPECT_EQ(err.find("Update Firmware:"), std::string::npos) << "no selection dialog: " << err;
    EXPECT_TRUE(run.Leftovers().empty());

    UpdateRun empty;
    test::WriteTar(empty.Archive(), {{"ver.txt", "none"}});
    EXPECT_EQ(empty.RunTyx({"+F"}, err), 1) << err;
    EXPECT_FALSE(empty.RomWritten());
}

} // namespace
} // namespace tyx

// The firmware update of the simulated unit through the built serial library, from a firmware
// archive: interactive with scripted answers, and unattended ("+F") with its exit code.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "control/core/control_paths.h"
#include "control/core/firmware_archive.h"
#include "control/core/firmware_finder.h"
#include "control/core/firmware_update.h"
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

struct UpdateRun {
    qeltest::SimPort sim{qelsim::Scenario{}};
    fs::path home = sim.dir / "home";
    test::ScratchDir firmware, temporary;
    tyxtest::ScriptedUi ui;
    TMessages messages{ui};
    UpdateRun() {
        fs::create_directories(home);
        std::ofstream(home / "mav.ini", std::ios::binary)
            << "[TYX-SERIAL]\r\nPORT=COM7\r\nBAUD_RATE=115200\r\n[TYX-R-DEBUGGER]\r\nTYX-KIND=0\r\n";
        test::WriteTar(firmware.Path() + "update.fw", {{"old.hex", FirmwareImage(0x10, "0x05")},
                                                       {"new.hex", FirmwareImage(0x40, "0x30")},
                                                       {"ver.txt", "2.30"}});
    }
    std::uint8_t RomAt(std::uint32_t address) const { return sim.unit->GetState().unitRom.at(address); }
};

// Runs a session of the control program on the unit with a flow over the test's firmware directory.
template <typename Fn> void WithSession(UpdateRun& run, Fn&& body) {
    App();
    ControlPaths paths(fs::path(QEL_ROOT_DIR) / "tyx", run.home.string());
    TLibraryBinding lib({paths.DebuggerLibraryPath("qeltyx"), paths.DebuggerLibraryPath("qeltyxu"),
                         paths.DebuggerLibraryPath("Vormaxu")},
                        run.messages, nullptr);
    ASSERT_TRUE(lib.LoadDebuggerLibraries());
    TTargetState::Instance().Reset();
    TSession session(lib, run.messages, paths, CommandLine{});
    TFWArchiveAccess archives(run.temporary.Path());
    TFirmwareFinder finder(run.firmware.Path(), archives);
    QtFirmwareWindows windows(run.messages, nullptr);
    TFirmwareUpdate update(lib, run.messages, session.logic, TTargetState::Instance(), finder, archives,
                           windows, paths.SettingsFilePath(), run.firmware.Path());
    session.logic.SetFirmwareHooks([&] { return update.UpdateFirmwareAutomatically(); }, [] {});
    body(session, update);
    TMainLogic::FinishLibraries(lib, run.messages, CommandLine{});
}

TEST(FirmwareUpdateEndToEnd, InteractiveFromAnArchive) {
    UpdateRun run;
    WithSession(run, [&](TSession& session, TFirmwareUpdate& update) {
        ASSERT_EQ(session.logic.Start(CommandLine{}), kRunWindowLoop) << run.ui.Texts();
        run.ui.answers = {Answer::Yes};
        EXPECT_TRUE(update.UpdateInteractively()) << run.ui.Texts();
        EXPECT_NE(run.ui.Texts().find("Are you sure you want to update your firmware to: " +
                                      run.firmware.Path() + "update.fw?"),
                  std::string::npos)
            << run.ui.Texts();
        EXPECT_TRUE(session.logic.Info().Connected);
        EXPECT_TRUE(fs::is_empty(run.temporary.Path()));
    });
    // The newest image of the archive is in the unit.
    EXPECT_EQ(run.RomAt(0x0800), 0x40);
    EXPECT_EQ(run.RomAt(0x08FF), std::uint8_t(0x40 + 0xFF));
}

TEST(FirmwareUpdateEndToEnd, UnattendedWithItsExitCode) {
    UpdateRun run;
    WithSession(run, [&](TSession& session, TFirmwareUpdate&) {
        EXPECT_EQ(session.logic.Start(ParseCommandLine({"+F"})), kExitSuccess) << run.ui.Texts();
    });
    EXPECT_EQ(run.RomAt(0x0800), 0x40);

    UpdateRun empty; // an archive with nothing for this unit: nothing is written, exit code 1
    test::WriteTar(empty.firmware.Path() + "update.fw", {{"ver.txt", "none"}});
    WithSession(empty, [&](TSession& session, TFirmwareUpdate&) {
        EXPECT_EQ(session.logic.Start(ParseCommandLine({"+F"})), kExitFailed);
    });
    EXPECT_EQ(empty.sim.unit->GetState().unitRom.count(0x0800), 0u);
}

} // namespace
} // namespace tyx

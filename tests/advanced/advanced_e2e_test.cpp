// End to end: the advanced window's operations and the diagnostics wizard over the built serial library,
// loaded by path, against the simulated unit on a pseudo-terminal.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "control/core/advanced_logic.h"
#include "control/core/control_paths.h"
#include "control/core/diagnostics_wizard.h"
#include "control/core/library_binding.h"
#include "control/core/target_state.h"
#include "control/core/verification_report.h"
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
    static char name[] = "test_advanced_e2e";
    static char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static QApplication app(argc, argv);
    app.setProperty("tyxNoDialogs", true);
    return app;
}

std::string Read(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::string DatabasePath() {
    return std::string(QEL_ROOT_DIR) + "/utils/devices4.dat";
}

// A simulated unit on COM7 with the chip named (none: no target), connected through a session.
struct Connected {
    explicit Connected(const std::string& chipName) {
        App();
        sim = std::make_unique<qeltest::SimPort>(qelsim::Scenario{});
        if (!chipName.empty()) {
            std::string error;
            auto model = qelsim::CreateChipModel(chipName, DatabasePath(), error);
            EXPECT_TRUE(model) << error;
            chip = std::dynamic_pointer_cast<qelsim::Pic16Chip>(model);
            sim->unit->SetTargetMemory(model);
        } else {
            sim->unit->SetTargetMemory(nullptr);
        }
        home = sim->dir / "home";
        fs::create_directories(home);
        std::ofstream(home / "mav.ini", std::ios::binary)
            << "[TYX-SERIAL]\r\nPORT=COM7\r\nBAUD_RATE=115200\r\n[TYX-R-DEBUGGER]\r\nTYX-KIND=0\r\n";
        paths = std::make_unique<ControlPaths>(fs::path(QEL_ROOT_DIR) / "tyx", home.string());
        lib = std::make_unique<TLibraryBinding>(
            std::array<std::string, kLibrarySlots>{paths->DebuggerLibraryPath("qeltyx"),
                                                   paths->DebuggerLibraryPath("qeltyxu"),
                                                   paths->DebuggerLibraryPath("Vormaxu")},
            messages, nullptr);
        EXPECT_TRUE(lib->LoadDebuggerLibraries());
        TTargetState::Instance().Reset();
        session = std::make_unique<TSession>(*lib, messages, *paths, CommandLine{});
        started = session->logic.Start(CommandLine{}) == kRunWindowLoop;
        ui.boxes.clear();
    }
    ~Connected() {
        session->logic.Closing();
        session.reset();
        lib->UnloadDebuggerLibraries();
    }
    std::unique_ptr<qeltest::SimPort> sim;
    std::shared_ptr<qelsim::Pic16Chip> chip;
    fs::path home;
    ScriptedUi ui;
    TMessages messages{ui};
    std::unique_ptr<ControlPaths> paths;
    std::unique_ptr<TLibraryBinding> lib;
    std::unique_ptr<TSession> session;
    bool started = false;
};

} // namespace

TEST(AdvancedEndToEnd, ReadToHexBlankChecksAndOneWord) {
    Connected c("PIC16F877A");
    ASSERT_TRUE(c.started) << c.ui.Texts();
    TLibraryAdvanced calls(*c.lib);
    std::vector<std::string> shown;
    TAdvancedLogic::Hooks hooks;
    hooks.showVerification = [&](const std::string& r) { shown.push_back(r); };
    TAdvancedLogic logic(calls, c.messages, hooks);

    ASSERT_TRUE(logic.Redetect()) << logic.Status() << c.ui.Texts();
    EXPECT_EQ(logic.Status(), "PIC16F877A detected.");

    // A programmed word: the program memory is not blank, and the report names it.
    c.chip->SetWord(0x10, 0x2805);
    EXPECT_FALSE(logic.BlankCheck(2)) << c.ui.Texts();
    EXPECT_EQ(logic.Status(), "There were verification errors");
    ASSERT_EQ(shown.size(), 1u);
    VerificationReport report = ParseVerificationReport(shown[0]);
    ASSERT_FALSE(report.program.empty()) << shown[0];
    EXPECT_EQ(report.program[0].address, "0010");
    EXPECT_TRUE(logic.BlankCheck(3)) << logic.Status(); // the data EEPROM is blank

    const fs::path out = c.sim->dir / "read.hex";
    ASSERT_TRUE(logic.ReadToHexFile(out.string())) << logic.Status();
    EXPECT_EQ(logic.Status(), "Target device memory was saved at: " + out.string());
    const std::string hex = Read(out);
    EXPECT_NE(hex.find(":00000001FF"), std::string::npos) << hex.substr(0, 200);

    ASSERT_TRUE(logic.WriteOneWord("20", "1234", true)) << logic.Status() << c.ui.Texts();
    EXPECT_EQ(logic.Status(), "1234 was written to address 0020");
    EXPECT_EQ(c.chip->Word(0x20), 0x1234);

    ASSERT_TRUE(logic.Erase(2)) << logic.Status();
    EXPECT_TRUE(logic.BlankCheck(1)) << logic.Status();
    EXPECT_EQ(logic.Status(), "Verification 100% complete");

    const fs::path data = c.sim->dir / "data.hex";
    EXPECT_TRUE(logic.ReadDataEepromToFile(data.string())) << c.ui.Texts();
    EXPECT_TRUE(fs::exists(data));
}

TEST(DiagnosticsEndToEnd, VddAndAWrongChip) {
    qel::DeviceDatabase db(DatabasePath());
    {
        Connected c("PIC16F877A");
        ASSERT_TRUE(c.started) << c.ui.Texts();
        TLibraryDiagnostics calls(*c.lib);
        DiagnosticsState state;
        TDiagnosticsWizard w(calls, c.ui, state);
        w.ReadVdd();
        EXPECT_EQ(w.View().vddLabel, "Target Vdd = 5.00") << c.ui.Texts();
        w.ChipChosen("PIC16F877A", db);
        w.ReadDeviceId();
        ASSERT_FALSE(w.View().deviceIdMemo.empty());
        EXPECT_EQ(w.View().deviceIdMemo[0],
                  "The device ID read match the device ID for the selected target chip.")
            << w.View().singleLabel << c.ui.Texts();
        w.ChipChosen("PIC16F628A", db); // a wrong chip of the same family
        w.ReadDeviceId();
        EXPECT_EQ(w.View().deviceIdMemo.at(0).rfind("The device ID read does not match", 0), 0u)
            << w.View().singleLabel;
    }
}

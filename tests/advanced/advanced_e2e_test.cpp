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
#include "control/core/memory_view.h"
#include "control/core/target_state.h"
#include "control/core/verification_report.h"
#include "control/fake_debugger.h"
#include "control/gui/session.h"
#include "sim/chip_pic16.h"
#include "sim/chipmodels.h"
#include "sim/debugmodel.h"
#include "support/simport.h"

namespace fs = std::filesystem;
using namespace tyx;
using tyxtest::ScriptedUi;

namespace {

// The QApplication is created once per process, and argc stays static because Qt keeps a reference
// to it. setenv with overwrite 0 keeps a platform already chosen in the environment. The property
// is set on every call and asks the application to show no dialogs.
QApplication& App() {
    static int argc = 1;
    static char name[] = "test_advanced_e2e";
    static char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static QApplication app(argc, argv);
    app.setProperty("tyxNoDialogs", true);
    return app;
}

// Reads the whole file as raw bytes; a missing file gives an empty string.
std::string Read(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::string DatabasePath() {
    return std::string(QEL_ROOT_DIR) + "/utils/devices4.dat";
}

// A simulated unit on COM7 with the chip named (none: an empty socket), connected through a session.
// database: the device database the unit's chip model is made from.
struct Connected {
    // Builds the unit before the session so the library finds it on COM7 when Start runs. The
    // mav.ini written here points the serial settings at COM7 at 115200 with CRLF line ends. The
    // target state singleton is reset so a previous test's chip does not leak in. started is true
    // only when Start asks for the window loop, and the message boxes shown during start are
    // cleared so each test sees only its own.
    explicit Connected(const std::string& chipName, const std::string& database = DatabasePath()) {
        App();
        sim = std::make_unique<qeltest::SimPort>(qelsim::Scenario{});
        if (!chipName.empty()) {
            std::string error;
            auto model = qelsim::CreateChipModel(chipName, database, error);
            EXPECT_TRUE(model) << error;
            memory = model;
            // chip stays null for models that are not Pic16Chip; tests that touch chip words use
            // PIC16 parts.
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
    // The session is closed and destroyed before the libraries are unloaded, since it calls into
    // them.
    ~Connected() {
        session->logic.Closing();
        session.reset();
        lib->UnloadDebuggerLibraries();
    }
    std::unique_ptr<qeltest::SimPort> sim;
    std::shared_ptr<qelsim::TargetMemory> memory;
    std::shared_ptr<qelsim::Pic16Chip> chip;
    fs::path home;
    // ui must be declared before messages, which is built from it; members are constructed in
    // declaration order.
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
    // The read-back file must contain the Intel HEX end-of-file record.
    EXPECT_NE(hex.find(":00000001FF"), std::string::npos) << hex.substr(0, 200);

    // Address and value are hex text, so "20" writes address 0x20, which the status shows as
    // "0020".
    ASSERT_TRUE(logic.WriteOneWord("20", "1234", true)) << logic.Status() << c.ui.Texts();
    EXPECT_EQ(logic.Status(), "1234 was written to address 0020");
    EXPECT_EQ(c.chip->Word(0x20), 0x1234);

    // After erasing with kind 2, the blank check of region 1 passes, which takes in both the word
    // at 0x10 and the one just written at 0x20.
    ASSERT_TRUE(logic.Erase(2)) << logic.Status();
    EXPECT_TRUE(logic.BlankCheck(1)) << logic.Status();
    EXPECT_EQ(logic.Status(), "Verification 100% complete");

    const fs::path data = c.sim->dir / "data.hex";
    EXPECT_TRUE(logic.ReadDataEepromToFile(data.string())) << c.ui.Texts();
    EXPECT_TRUE(fs::exists(data));
}

// The database is opened outside the block so it outlives the Connected unit torn down at the
// block's end.
TEST(DiagnosticsEndToEnd, VddAndAWrongChip) {
    qel::DeviceDatabase db(DatabasePath());
    {
        Connected c("PIC16F877A");
        ASSERT_TRUE(c.started) << c.ui.Texts();
        TLibraryDiagnostics calls(*c.lib);
        DiagnosticsState state;
        TDiagnosticsWizard w(calls, c.ui, state);
        w.ReadVdd();
        // 5.00 is the supply of the default Scenario the unit was built with.
        EXPECT_EQ(w.View().vddLabel, "Target Vdd = 5.00") << c.ui.Texts();
        w.ChipChosen("PIC16F877A", db);
        w.ReadDeviceId();
        ASSERT_FALSE(w.View().deviceIdMemo.empty());
        EXPECT_EQ(w.View().deviceIdMemo[0],
                  "The device ID read match the device ID for the selected target chip.")
            << w.View().singleLabel << c.ui.Texts();
        // The ID read stays the same while the chosen chip changes, so only the comparison result
        // differs.
        w.ChipChosen("PIC16F628A", db); // a wrong chip of the same family
        w.ReadDeviceId();
        // rfind with position 0 is a starts-with test.
        EXPECT_EQ(w.View().deviceIdMemo.at(0).rfind("The device ID read does not match", 0), 0u)
            << w.View().singleLabel;
    }
}

namespace {

// Builds one Intel HEX data record whose checksum is the two's complement of the byte sum of
// count, address and data; record type 00 adds nothing. For address 0 and the eight bytes 83 16 05
// 28 41 34 00 00 the sum is 8+0x83+0x16+0x05+0x28+0x41+0x34 = 323, 0x43 in a byte, so the checksum
// is 0xBD.
std::string HexLine(std::uint16_t byteAddress, const std::vector<std::uint8_t>& bytes) {
    std::uint8_t sum = std::uint8_t(bytes.size() + (byteAddress >> 8) + byteAddress);
    char buf[16];
    std::snprintf(buf, sizeof buf, ":%02X%04X00", unsigned(bytes.size()), unsigned(byteAddress));
    std::string line = buf;
    for (auto b : bytes) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        line += buf;
        sum = std::uint8_t(sum + b);
    }
    std::snprintf(buf, sizeof buf, "%02X\r\n", unsigned(std::uint8_t(-sum)));
    return line + buf;
}

} // namespace

// A chip programmed from a file: every blank check finds it programmed, the read-back HEX file holds
// the file's words, and after one word changes on the chip the file verification and the memory view
// both name that word.
TEST(AdvancedEndToEnd, ProgrammedChipBlankChecksReadBackAndTheMemoryView) {
    Connected c("PIC16F877A");
    ASSERT_TRUE(c.started) << c.ui.Texts();
    TLibraryAdvanced calls(*c.lib);
    std::vector<std::string> shown;
    TAdvancedLogic::Hooks hooks;
    hooks.showVerification = [&](const std::string& r) { shown.push_back(r); };
    TAdvancedLogic logic(calls, c.messages, hooks);
    ASSERT_TRUE(logic.Redetect()) << logic.Status();

    // Four program words and two data EEPROM bytes (at 0x2100, byte address 0x4200).
    const fs::path file = c.sim->dir / "program.hex";
    // Bytes pair little-endian into words: 83 16 gives 0x1683 and 05 28 gives 0x2805 (checked
    // below), then 0x3441 and 0x0000. Byte address 0x4200 halves to word 0x2100, so 0x5A lands at
    // 0x2100 and 0xA5 at 0x2101.
    std::ofstream(file, std::ios::binary) << HexLine(0, {0x83, 0x16, 0x05, 0x28, 0x41, 0x34, 0x00, 0x00})
                                          << HexLine(0x4200, {0x5A, 0x00, 0xA5, 0x00}) << ":00000001FF\r\n";
    std::string error;
    ASSERT_TRUE(c.lib->DownloadToTarget(file.string(), nullptr, error)) << error;
    ASSERT_EQ(c.chip->Word(1), 0x2805);

    struct Blank {
        int region;
        bool programErrors, dataErrors;
    };
    // Region 1 covers both memories, region 2 only program memory and region 3 only data EEPROM;
    // each row says which part of the report must have errors.
    for (Blank b : {Blank{1, true, true}, Blank{2, true, false}, Blank{3, false, true}}) {
        shown.clear();
        EXPECT_FALSE(logic.BlankCheck(b.region)) << b.region;
        EXPECT_EQ(logic.Status(), "There were verification errors") << b.region;
        ASSERT_EQ(shown.size(), 1u) << b.region;
        const VerificationReport report = ParseVerificationReport(shown[0]);
        EXPECT_EQ(!report.program.empty(), b.programErrors) << b.region << "\n" << shown[0];
        EXPECT_EQ(!report.data.empty(), b.dataErrors) << b.region << "\n" << shown[0];
        if (b.programErrors) {
            // All four program words differ from blank, the last one too, since 0x0000 is not
            // 0x3FFF.
            ASSERT_EQ(report.program.size(), 4u) << shown[0];
            EXPECT_EQ(report.program[0].address, "0000");
        }
    }

    WordImage fromFile, readBack;
    ASSERT_TRUE(ReadHexWordsFile(file.string(), fromFile, error)) << error;
    const fs::path back = c.sim->dir / "back.hex";
    ASSERT_TRUE(logic.ReadToHexFile(back.string())) << logic.Status();
    ASSERT_TRUE(ReadHexWordsFile(back.string(), readBack, error)) << error;
    EXPECT_EQ(readBack.at(1), 0x2805);
    EXPECT_EQ(readBack.at(0x2101), 0x00A5);
    // No difference means the file round-trips through the chip and back unchanged.
    EXPECT_TRUE(BuildMemoryView(readBack, fromFile).differences.empty());

    // Word 2 was 0x3441; 0x3400 clears its low bits, so the verification and the memory view both
    // name address 2 alone.
    c.chip->SetWord(2, 0x3400); // a programmed word lost bits
    shown.clear();
    EXPECT_FALSE(logic.VerifyAgainstFile(file.string()));
    EXPECT_EQ(logic.Status(), "There were verification errors");
    ASSERT_EQ(shown.size(), 1u);
    const VerificationReport report = ParseVerificationReport(shown[0]);
    ASSERT_EQ(report.program.size(), 1u) << shown[0];
    EXPECT_EQ(report.program[0].address, "0002");
    readBack.clear();
    ASSERT_TRUE(logic.ReadToHexFile(back.string())) << logic.Status();
    ASSERT_TRUE(ReadHexWordsFile(back.string(), readBack, error)) << error;
    EXPECT_EQ(BuildMemoryView(readBack, fromFile).differences, (std::vector<std::uint32_t>{2}));
}

// Calibration needs the chip's debug-information record: the library runs on the database built for the
// debugging exports.
TEST(AdvancedEndToEnd, CalibrationOfAPic12F675) {
    // The constructor points the library at the debug-exports root; the destructor sets the
    // variable back to the usual root, and it runs even when an ASSERT leaves the test early.
    struct HostExe { // the library's installation root for this test only, also when it fails
        HostExe() { ::setenv("QELTYX_HOST_EXE", DEBUG_EXPORTS_ROOT "/tyx", 1); }
        ~HostExe() { ::setenv("QELTYX_HOST_EXE", QEL_ROOT_DIR "/tyx", 1); }
    } hostExe;
    {
        Connected c("PIC12F675", DEBUG_EXPORTS_ROOT "/utils/devices4.dat");
        ASSERT_TRUE(c.started) << c.ui.Texts();
        auto model = std::dynamic_pointer_cast<qelsim::DebugModel>(c.memory);
        ASSERT_TRUE(model);
        // 3.9 MHz is 2.5 % below 4 MHz, so the calibration has to move the clock to reach the
        // 4.000 the test expects.
        model->SetNominalMHz(3.9); // 2.5 % slow at the middle value
        TLibraryAdvanced calls(*c.lib);
        TAdvancedLogic logic(calls, c.messages);
        // Both calibration modes must find the same opcode and store it little-endian in the word
        // at address 1023.
        for (bool tyxChip : {true, false}) {
            c.ui.boxes.clear();
            ASSERT_TRUE(logic.Calibrate(tyxChip)) << logic.Status() << c.ui.Texts();
            EXPECT_EQ(logic.Status(), "Calibration value found:final clock:4.000 opcode348C");
            ASSERT_FALSE(c.ui.boxes.empty());
            EXPECT_EQ(c.ui.boxes.back().text, "Opcode: 348C\n\rFinal Speed: 4.000");
            const qel::Bytes word = c.memory->ReadRom(1023, 2);
            EXPECT_EQ(word[0] | word[1] << 8, 0x348C);
        }
    }
}

// An empty socket: "Redetect" offers the diagnostics, and the wizard's device-ID read of a PIC18 finds no
// valid ID.
TEST(DiagnosticsEndToEnd, AMissingTarget) {
    qel::DeviceDatabase db(DatabasePath());
    Connected c("");
    ASSERT_TRUE(c.started) << c.ui.Texts();
    TLibraryAdvanced calls(*c.lib);
    TAdvancedLogic logic(calls, c.messages);
    // The scripted Yes answers the offer of diagnostics, which is then counted in ui.diagnostics.
    c.ui.answers = {Answer::Yes};
    EXPECT_FALSE(logic.Redetect());
    EXPECT_EQ(logic.Status(), "Could not detect target chip");
    ASSERT_FALSE(c.ui.boxes.empty());
    EXPECT_EQ(c.ui.boxes.back().text,
              "Target could not be detected. Would you like to run the hardware diagnostics");
    EXPECT_EQ(c.ui.boxes.back().caption, "TYX Warning");
    EXPECT_EQ(c.ui.diagnostics, 1);

    // The empty socket reads all ones at the width of each family's ID read: 14 bits for a PIC16.
    const struct {
        const char* chip;
        const char* read;
    } cases[] = {{"PIC18F452", "PIC18=FFFF"}, {"PIC16F877A", "PIC16=3FFF"}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.chip);
        TLibraryDiagnostics wizardCalls(*c.lib);
        DiagnosticsState state;
        TDiagnosticsWizard w(wizardCalls, c.ui, state);
        w.ChipChosen(k.chip, db);
        ASSERT_TRUE(w.View().readEnabled);
        c.ui.boxes.clear();
        w.ReadDeviceId();
        // The label begins with the family and the all-ones value at that family's width.
        EXPECT_EQ(w.View().singleLabel.rfind(k.read, 0), 0u) << w.View().singleLabel;
        ASSERT_FALSE(w.View().deviceIdMemo.empty()) << c.ui.Texts();
        EXPECT_EQ(w.View().deviceIdMemo[0], "The device ID read is not a valid device id for the selected "
                                            "target chip.Make sure the target is "
                                            "present and is properly connected to the tyx jack.")
            << w.View().singleLabel << c.ui.Texts();
    }
}

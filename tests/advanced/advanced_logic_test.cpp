// The advanced window's operations over fake library calls and a scripted UI.
#include <gtest/gtest.h>

#include <deque>
#include <map>

#include "control/core/advanced_logic.h"
#include "control/core/messages.h"
#include "advanced/qt_app.h"
#include "control/fake_debugger.h"

using namespace tyx;

namespace {

struct FakeAdvanced : IAdvancedCalls {
    std::map<std::string, std::string> failures; // call name -> error text
    std::vector<std::string> calls;
    std::map<std::uint32_t, std::uint16_t> rom;
    std::string targetName = "PIC16F877A";
    std::string deviceIdText = "PIC16=0F06\r\nPIC18=FFFF\r\nDSPIC=FFFF";
    std::string raw = "3A\t3F\t", fuses = "HS\tNOWDT";
    std::string report;
    bool writeStoresLowByteOnly = false;

    bool Call(const std::string& name, std::string& error) {
        calls.push_back(name);
        if (auto f = failures.find(name); f != failures.end()) {
            error = f->second;
            return false;
        }
        return true;
    }
    bool ForceChip(const std::string& n, std::string& e) override { return Call("force " + n, e); }
    bool GetTargetName(std::string& n, std::string& e) override {
        if (!Call("name", e)) return false;
        n = targetName;
        return true;
    }
    bool GetDeviceId(std::uint8_t f, std::string& t, std::string& e) override {
        if (!Call("id " + std::to_string(f), e)) return false;
        t = deviceIdText;
        return true;
    }
    bool UploadFromTarget(const std::string& file, const ProgressFn& p, std::string& e) override {
        if (p) p(50, true, "Reading");
        return Call("upload " + file, e);
    }
    bool ReadConfiguration(std::string& r, std::string& f, std::string& e) override {
        if (!Call("config", e)) return false;
        r = raw;
        f = fuses;
        return true;
    }
    bool CalcChecksum(std::uint16_t& sum, const ProgressFn&, std::string& e) override {
        sum = 0x3A7;
        return Call("checksum", e);
    }
    bool CalibrateTarget(bool tyx, std::uint16_t& op, double& clock, std::string& e) override {
        op = 0x3448;
        clock = 4.0004;
        return Call(tyx ? "calibrate 1" : "calibrate 0", e);
    }
    bool ReadWord(std::uint32_t a, std::uint16_t& w, std::string& e) override {
        if (!Call("read " + Hex4(a), e)) return false;
        w = rom.count(a) ? rom[a] : 0x3FFF;
        return true;
    }
    bool WriteWord(std::uint32_t a, std::uint16_t w, std::string& e) override {
        if (!Call("write " + Hex4(a) + "=" + Hex4(w), e)) return false;
        rom[a] = writeStoresLowByteOnly ? std::uint16_t(w & 0xFF) : w;
        return true;
    }
    bool SetBurnMode(std::uint8_t f, std::string& e) override { return Call("burn " + std::to_string(f), e); }
    bool EraseChip(int k, std::string& e) override { return Call("erase " + std::to_string(k), e); }
    bool VerifyBlank(int r, const ProgressFn&, std::string& e) override {
        return Call("blank " + std::to_string(r), e);
    }
    bool VerifyHexFile(const std::string& f, const ProgressFn&, std::string& e) override {
        return Call("verify " + f, e);
    }
    bool VerificationResults(std::string& t, std::string& e) override {
        if (!Call("results", e)) return false;
        t = report;
        report.clear();
        return true;
    }
};

struct Fixture {
    FakeAdvanced lib;
    tyxtest::ScriptedUi ui;
    TMessages messages{ui};
    std::vector<std::string> events;
    std::vector<std::string> verificationShown;
    std::string fuseWords;
    std::vector<std::string> fuseLines;
    TAdvancedLogic logic{lib, messages, Hooks()};

    TAdvancedLogic::Hooks Hooks() {
        TAdvancedLogic::Hooks h;
        h.disableAll = [this] { events.push_back("disable"); };
        h.enableAll = [this] { events.push_back("enable"); };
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
    EXPECT_EQ(Hex4(0xA), "000A");
    EXPECT_EQ(Hex4(0x12345), "12345");
}

TEST(AdvancedTexts, ConfigurationWordsAndDeviceIds) {
    EXPECT_EQ(ConfigurationWords("01\t02\t03\t04\t05\t06", false), "0201 0403 0605 ");
    EXPECT_EQ(ConfigurationWords("01\t02\t03\t04\t05\t06", true), "0201 0504 ");
    EXPECT_EQ(ConfigurationWords("01\t02\t03\t04\t05", false), "0201 0403 ");
    EXPECT_EQ(TabFields("A\tB\t"), (std::vector<std::string>{"A", "B", ""}));
    EXPECT_EQ(DeviceIdSummary("PIC16=0F06\r\nDSPIC=00C0"),
              "Pic16 Device ID: 0F06\n\rPic18 Device ID: \n\rDSPIC Device ID: 00C0");
}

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
    for (Case c :
         {Case{2, "Chip erase complete"}, Case{0, "Program Memory Erased"}, Case{1, "Data EEPROM erased"}}) {
        EXPECT_TRUE(f.logic.Erase(c.kind));
        EXPECT_EQ(f.logic.Status(), c.text);
    }
    f.lib.failures["checksum"] = "No target";
    EXPECT_FALSE(f.logic.Checksum());
    EXPECT_EQ(f.logic.Status(), "No target");
}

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
    f.lib.failures["verify /x.hex"] = "Cannot open /x.hex";
    EXPECT_FALSE(f.logic.VerifyAgainstFile("/x.hex"));
    EXPECT_EQ(f.logic.Status(), "Cannot open /x.hex");
    EXPECT_EQ(f.lib.calls.back(), "verify /x.hex"); // no results fetched after a failed verify
}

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
    EXPECT_TRUE(f.logic.WriteOneWord("11", "1", false));
    EXPECT_EQ(f.lib.calls.front(), "read 0011");
    EXPECT_EQ(f.ui.boxes.size(), 2u);
    f.lib.calls.clear();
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

TEST(AdvancedLogic, Redetect) {
    Fixture f;
    EXPECT_TRUE(f.logic.Redetect());
    EXPECT_EQ(f.logic.Status(), "PIC16F877A detected.");
    EXPECT_EQ(f.logic.CurrentDevice(), "PIC16F877A");
    EXPECT_EQ(f.lib.calls.front(), "force ");
}

// ---- the window, driven by object name ----

#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <filesystem>
#include <fstream>

#include "control/core/target_state.h"
#include "control/gui/advanced_window.h"

namespace {

QApplication& App() {
    return tyxtest::AdvancedApp();
}

std::filesystem::path SmallDatabase() {
    auto p = std::filesystem::temp_directory_path() / ("tyxadvwin_" + std::to_string(::getpid()) + ".dat");
    std::ofstream out(p, std::ios::binary);
    qel::DeviceRecord header;
    out.write(reinterpret_cast<const char*>(header.RawBytes().data()), qel::kChipRecordSize);
    for (const char* name : {"PIC16F877A", "PIC18F4550", "MCP250XX"}) {
        qel::ChipRecord c;
        c.SetName(name);
        c.SetKind(qel::kChipRecordKind);
        c.SetFamily(1);
        out.write(reinterpret_cast<const char*>(c.RawBytes().data()), qel::kChipRecordSize);
    }
    return p;
}

struct WindowFixture {
    FakeAdvanced calls;
    tyxtest::FakeDebugger lib;
    tyxtest::ScriptedUi ui;
    TMessages messages{ui};
    TTargetState& state = TTargetState::Instance();
    qel::DeviceDatabase db{SmallDatabase()};
    std::unique_ptr<TAdvancedCtrl> window;
    std::vector<std::pair<bool, std::string>> chooserCalls;
    std::optional<std::string> chosen = "/tmp/read.hex";

    WindowFixture() {
        App();
        state.Reset();
        state.ClearListeners();
        lib.bound = true;
        window = std::make_unique<TAdvancedCtrl>(calls, lib, messages, state, db);
        window->SetFileChooser([this](bool save, const std::string& title) {
            chooserCalls.push_back({save, title});
            return chosen;
        });
    }
    ~WindowFixture() { std::filesystem::remove(db.Path()); }
    template <class T = QPushButton> T* Get(const char* name) {
        T* w = window->findChild<T*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QString Result() { return Get<QPlainTextEdit>("opResult")->toPlainText(); }
};

} // namespace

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
    f.Get("vprogmembut")->click();
    EXPECT_EQ(f.calls.calls.back(), "results");
    EXPECT_EQ(f.Result(), "Verification 100% complete");
    f.Get("chiperasebut")->click();
    EXPECT_EQ(f.Result(), "Chip erase complete");
    f.Get("eraseverifyframe")->click();
    EXPECT_FALSE(f.window->FrameOpen());
    EXPECT_EQ(f.window->width(), width);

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

    f.state.SetBurnFlags(7);
    f.Get<QCheckBox>("burn_data")->click();
    EXPECT_EQ(f.state.BurnFlags(), 5);
    EXPECT_EQ(f.calls.calls.back(), "burn 5");
    EXPECT_EQ(f.Result(), "Burn mode changed ");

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

// Pictures for the documentation, taken only when TYX_SCREENSHOT_DIR names a directory (run under
// xvfb-run for real fonts).
TEST(AdvancedWindow, Screenshot) {
    const char* dir = ::getenv("TYX_SCREENSHOT_DIR");
    if (!dir) GTEST_SKIP() << "TYX_SCREENSHOT_DIR is not set";
    WindowFixture f;
    f.window->Prepare();
    f.window->ToggleEraseVerifyFrame();
    f.window->show();
    QApplication::processEvents();
    EXPECT_TRUE(f.window->grab().save(QString(dir) + "/advanced-window.png"));
    f.window->hide();
}

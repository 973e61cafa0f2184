// The diagnostics wizard and the chip selection window, driven by object name over fake library calls
// and a small device database.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <deque>
#include <filesystem>
#include <fstream>

#include "advanced/qt_app.h"
#include "control/fake_debugger.h"
#include "control/gui/diagnostics_windows.h"

namespace fs = std::filesystem;
using namespace tyx;

namespace {

// Every fixture goes through the shared application accessor, so a QApplication exists before any
// widget is built.
QApplication& App() {
    return tyxtest::AdvancedApp();
}

// A missing child is recorded as a test failure with its name, and nullptr is still returned to
// the caller.
template <class T> T* Find(QWidget* w, const char* name) {
    T* c = w->findChild<T*>(name);
    EXPECT_NE(c, nullptr) << name;
    return c;
}

// Each record is marked with the chip record kind, so the database treats it as a chip.
qel::ChipRecord Chip(const std::string& name, uint8_t family, uint16_t id, uint16_t mask) {
    qel::ChipRecord c;
    c.SetName(name);
    c.SetKind(qel::kChipRecordKind);
    c.SetFamily(family);
    c.SetDeviceId(id);
    c.SetDeviceIdMask(mask);
    return c;
}

// A database file: the header record, then the chips.
fs::path WriteDatabase(const std::vector<qel::ChipRecord>& chips) {
    // The process id together with a static counter gives each database file its own name within a
    // run. The default header record is written first, then each chip as exactly kChipRecordSize
    // raw bytes.
    static int n = 0;
    fs::path p = fs::temp_directory_path() /
                 ("tyxadv_" + std::to_string(::getpid()) + "_" + std::to_string(n++) + ".dat");
    std::ofstream out(p, std::ios::binary);
    qel::DeviceRecord header;
    out.write(reinterpret_cast<const char*>(header.RawBytes().data()), qel::kChipRecordSize);
    for (const auto& c : chips)
        out.write(reinterpret_cast<const char*>(c.RawBytes().data()), qel::kChipRecordSize);
    return p;
}

// The fake logs every call by name and fills the error text only when its flag is false.
struct FakeCalls : IDiagnosticsCalls {
    double vdd = 5.0;
    bool vddOk = true, vppOk = true, jOk = true;
    // The front answer is removed only while more than one is queued, so the last answer repeats
    // for every later read. An empty queue always answers "Device ID=0F06 Rev=1".
    std::deque<std::pair<bool, std::string>> ids; // answers of GetDeviceId; the last repeats
    std::vector<std::string> calls;
    std::function<void()> onIdRead;

    bool ReadVdd(double& v, std::string& e) override {
        calls.push_back("vdd");
        v = vdd;
        if (!vddOk) e = "No VDD reading";
        return vddOk;
    }
    bool SetProgrammingVoltage(bool on, std::string& e) override {
        calls.push_back(on ? "vpp on" : "vpp off");
        if (!vppOk) e = "VPP failed";
        return vppOk;
    }
    bool Set18FJChip(bool j, std::string& e) override {
        calls.push_back(j ? "j" : "not j");
        if (!jOk) e = "J failed";
        return jOk;
    }
    bool GetDeviceId(uint8_t family, std::string& text, std::string& e) override {
        calls.push_back("id " + std::to_string(family));
        auto a = ids.empty() ? std::make_pair(true, std::string("Device ID=0F06 Rev=1")) : ids.front();
        if (ids.size() > 1) ids.pop_front();
        // onIdRead runs after the call is logged and before the answer is returned. This lets the
        // close test act in the middle of a signal loop read.
        if (onIdRead) onIdRead();
        if (a.first)
            text = a.second;
        else
            e = a.second;
        return a.first;
    }
};

struct Fixture {
    FakeCalls calls;
    tyxtest::ScriptedUi ui;
    DiagnosticsState state;
    qel::DeviceDatabase db;
    std::vector<std::string> opened;

    // The six chips cover a PIC16 with a masked ID, a PIC18, a J-series PIC18, a chip with ID and
    // mask 0, a name that the selection window leaves out, and a dsPIC.
    Fixture() {
        App();
        db.SetPath(WriteDatabase({Chip("PIC16F877A", qel::kFamily14Bit, 0x0F06, 0xFFE0),
                                  Chip("PIC18F4550", qel::kFamilyPic18, 0x1200, 0xFFE0),
                                  Chip("PIC18F45J10", qel::kFamilyPic18, 0x1C00, 0xFFE0),
                                  Chip("PIC16C54", qel::kFamily12Bit, 0, 0),
                                  Chip("0BADNAME", qel::kFamily14Bit, 1, 1),
                                  Chip("dsPIC30F4013", qel::kFamilyDsPic, 0x00C0, 0xFFFF)}));
    }
    // The chip selector is reset to empty so that a selector installed by one test cannot answer
    // in another.
    ~Fixture() {
        fs::remove(db.Path());
        SetChipSelector({});
    }
    // The open callback records each picture path, so the test can check which picture the signal
    // page asked to open.
    TDiagnosticsWizard Wizard() {
        return TDiagnosticsWizard(calls, ui, state, "/pics/TYXSignals.bmp",
                                  [this](const std::string& p) { opened.push_back(p); });
    }
};

} // namespace

// The pages run from 0 to 5. Back on page 0 and Next on page 5 both leave the page as it is. The
// scope memo is filled only on reaching page 5.
TEST(DiagnosticsWizard, NavigationAndVddTexts) {
    Fixture f;
    TDiagnosticsWizard w = f.Wizard();
    EXPECT_EQ(w.View().page, 0);
    EXPECT_EQ(w.View().vddMemo, std::vector<std::string>{"Click on the button to read target VDD"});
    w.Back();
    EXPECT_EQ(w.View().page, 0);
    for (int i = 0; i < 4; ++i) w.Next();
    EXPECT_TRUE(w.View().scopeMemo.empty());
    w.Next();
    EXPECT_EQ(w.View().page, 5);
    ASSERT_EQ(w.View().scopeMemo.size(), 3u);
    w.Next();
    EXPECT_EQ(w.View().page, 5);

    struct Case {
        double volts;
        const char* label;
        const char* first;
    };
    // The Vdd limit is 2.00: 2.0 counts as good and 1.99 as too low. The label rounds to two
    // places, so 4.987 reads 4.99.
    for (Case c : {Case{2.0, "Target Vdd = 2.00", "Target vdd is good."},
                   Case{1.99, "Target Vdd = 1.99",
                        "Target Vdd is too low, please verify with a DMM/oscilliscope "
                        "that this is the power voltage supplied to the target PIC.  "},
                   Case{4.987, "Target Vdd = 4.99", "Target vdd is good."}}) {
        f.calls.vdd = c.volts;
        w.ReadVdd();
        EXPECT_EQ(w.View().vddLabel, c.label);
        EXPECT_EQ(w.View().vddMemo.at(0), c.first);
    }
    // A failed reading leaves the last label in place and shows the library's message in an error
    // box.
    f.calls.vddOk = false;
    w.ReadVdd();
    EXPECT_EQ(w.View().vddLabel, "Target Vdd = 4.99"); // kept
    ASSERT_EQ(f.ui.boxes.size(), 1u);
    EXPECT_EQ(f.ui.boxes[0].caption, "TYX Error");
    EXPECT_EQ(f.ui.boxes[0].text, "No VDD reading");
}

// "Read" is disabled until a chip has been chosen; the chip window closed without "OK" (empty name)
// keeps the previous chip, as does a name the database does not hold.
TEST(DiagnosticsWizard, ReadNeedsAChosenChipAndAnUnchosenWindowKeepsThePreviousOne) {
    Fixture f;
    TDiagnosticsWizard w = f.Wizard();
    EXPECT_FALSE(w.View().readEnabled);
    w.ReadDeviceId();
    EXPECT_TRUE(f.calls.calls.empty());
    w.ChipChosen("", f.db);
    EXPECT_FALSE(w.View().readEnabled);
    EXPECT_FALSE(f.state.chipChosen);

    // The expected ID and mask are formatted as four hex digits with a 0x prefix, and the chip's
    // ID family is stored in the shared state as 1.
    w.ChipChosen("PIC16F877A", f.db);
    EXPECT_TRUE(w.View().readEnabled);
    EXPECT_EQ(w.View().expectedDeviceId, "Expected value: Device ID = 0x0F06 Mask = 0xFFE0");
    EXPECT_EQ(f.state.idFamily, 1);
    w.ChipChosen("", f.db);
    w.ChipChosen("NOSUCHCHIP", f.db);
    EXPECT_EQ(f.state.chip.Name(), "PIC16F877A");
    EXPECT_TRUE(w.View().readEnabled);

    // A later wizard starts with the chip chosen before.
    TDiagnosticsWizard later = f.Wizard();
    EXPECT_TRUE(later.View().readEnabled);
    EXPECT_EQ(later.View().expectedDeviceId, "Expected value: Device ID = 0x0F06 Mask = 0xFFE0");

    // A chip whose record has ID 0 and mask 0 disables Read and says it has no device ID. The
    // stored ID family stays at 1 from the previous chip.
    w.ChipChosen("PIC16C54", f.db);
    EXPECT_FALSE(w.View().readEnabled);
    EXPECT_EQ(w.View().deviceIdMemo, std::vector<std::string>{"This chip has no device id."});
    EXPECT_EQ(f.state.idFamily, 1);
}

TEST(DiagnosticsWizard, DeviceIdVerdicts) {
    struct Case {
        const char* chip;
        const char* read;
        const char* verdictStart;
        uint8_t familyByte;
    };
    // Reads are compared under the chip's mask. With mask FFE0, 0F1F and 0F06 both give 0F00 and
    // match, while 0F20 gives 0F20 and does not. 3FFF counts as not valid for the PIC16 but only
    // as a mismatch for the PIC18, and FFFF counts as not valid for the PIC18 and the dsPIC.
    for (Case c : {Case{"PIC16F877A", "Device ID=0F06", "The device ID read match", 0x02},
                   Case{"PIC16F877A", "Device ID=0F1F", "The device ID read match", 0x02},
                   Case{"PIC16F877A", "Device ID=0F20", "The device ID read does not match", 0x02},
                   Case{"PIC16F877A", "Device ID=3FFF", "The device ID read is not a valid", 0x02},
                   Case{"PIC18F4550", "Device ID=3FFF", "The device ID read does not match", 0x04},
                   Case{"PIC18F4550", "Device ID=FFFF", "The device ID read is not a valid", 0x04},
                   Case{"dsPIC30F4013", "Device ID=FFFF", "The device ID read is not a valid", 0x10}}) {
        // Each case builds a fresh fixture, so no chip or queued answer carries over from the case
        // before.
        Fixture f;
        TDiagnosticsWizard w = f.Wizard();
        w.ChipChosen(c.chip, f.db);
        f.calls.ids = {{true, c.read}};
        w.ReadDeviceId();
        EXPECT_EQ(w.View().singleLabel, c.read);
        ASSERT_FALSE(w.View().deviceIdMemo.empty());
        EXPECT_EQ(w.View().deviceIdMemo[0].rfind(c.verdictStart, 0), 0u) << c.chip << " " << c.read;
        // Each family sends its own byte with the read: 0x02, 0x04 or 0x10 for these three chips.
        EXPECT_EQ(f.calls.calls.back(), "id " + std::to_string(c.familyByte));
    }
}

// A device-ID text whose value is not four hexadecimal digits is shown as a message.
TEST(DiagnosticsWizard, UnreadableDeviceIdIsAMessage) {
    // A value that is not four hex digits, text with no "=", and text whose value is too short all
    // give one error box. The device-ID memo stays at its prompt.
    for (const char* text : {"Device ID=0G12", "no equals sign", "ID=12"}) {
        Fixture f;
        TDiagnosticsWizard w = f.Wizard();
        w.ChipChosen("PIC16F877A", f.db);
        f.calls.ids = {{true, text}};
        w.ReadDeviceId();
        ASSERT_EQ(f.ui.boxes.size(), 1u) << text;
        EXPECT_EQ(f.ui.boxes[0].caption, "TYX Error");
        EXPECT_NE(f.ui.boxes[0].text.find("could not be understood"), std::string::npos);
        EXPECT_EQ(w.View().deviceIdMemo,
                  std::vector<std::string>{"Click on the read button to read the device id."});
    }
}

TEST(DiagnosticsWizard, JSeriesChipsAndTheVppToggle) {
    Fixture f;
    TDiagnosticsWizard w = f.Wizard();
    // Each toggle switches the caption even when the call fails. The failed "vpp off" still brings
    // back the start caption and shows "VPP failed".
    w.ToggleVpp();
    EXPECT_EQ(w.View().vppCaption, "Stop");
    EXPECT_EQ(w.View().vppMemo.at(1), "Use a DMM/oscilloscope to measure the voltage on this pin.");
    f.calls.vppOk = false;
    w.ToggleVpp();
    EXPECT_EQ(w.View().vppCaption, "Click to generate VPP on the MCLR pin"); // new caption kept
    EXPECT_EQ(f.ui.boxes.at(0).text, "VPP failed");
    EXPECT_EQ(f.calls.calls, (std::vector<std::string>{"vpp on", "vpp off"}));

    // A J-series chip disables the Vpp toggle. Each device-ID read first sends "j" and then reads
    // with family 4. When "j" fails, the read is not attempted.
    w.ChipChosen("PIC18F45J10", f.db);
    EXPECT_FALSE(w.View().vppEnabled);
    EXPECT_EQ(w.View().vppMemo,
              std::vector<std::string>{"The J series chips use a different program entry method."});
    f.calls.calls.clear();
    f.calls.ids = {{true, "Device ID=1C00"}};
    w.ReadDeviceId();
    EXPECT_EQ(f.calls.calls, (std::vector<std::string>{"j", "id 4"}));
    f.calls.jOk = false;
    f.calls.calls.clear();
    w.ReadDeviceId();
    EXPECT_EQ(f.calls.calls, std::vector<std::string>{"j"});
    // Choosing a chip that is not J series enables the Vpp toggle again.
    w.ChipChosen("PIC18F4550", f.db);
    EXPECT_TRUE(w.View().vppEnabled);
}

// Starting the signals opens the picture once. Each SignalStep makes one read, and a failed read
// shows its message without stopping the loop. After the stop, further steps read nothing, so the
// count stays at 2.
TEST(DiagnosticsWizard, SignalLoopReadsUntilStopped) {
    Fixture f;
    TDiagnosticsWizard w = f.Wizard();
    w.ToggleSignals();
    EXPECT_EQ(f.opened, std::vector<std::string>{"/pics/TYXSignals.bmp"});
    EXPECT_TRUE(w.SignalsRunning());
    EXPECT_EQ(w.View().signalCaption, "Stop");
    f.calls.ids = {{false, "Target not responding"}, {true, "Device ID=0F06"}};
    w.SignalStep();
    w.SignalStep();
    EXPECT_EQ(w.SignalReads(), 2);
    EXPECT_EQ(f.ui.boxes.size(), 1u); // the failed read was shown and the loop went on
    w.ToggleSignals();
    EXPECT_FALSE(w.SignalsRunning());
    EXPECT_EQ(w.View().signalCaption, "Click to generate signals on clock and data pins");
    EXPECT_EQ(w.View().scopeMemo.at(2), "If the signals look good check MLCR and vdd lines for noise.");
    w.SignalStep();
    EXPECT_EQ(w.SignalReads(), 2);
}

// The programming flag depends on the byte at offset 134: the values listed first turn it on, and
// their neighbours in the second list leave it off. Setting offsets 135, 136, 137, 139 and 1217
// turns on debugging, the header, 3V and beta support, and clears the tools-beta and no-device-ID
// flags that the plain record had.
TEST(ChipSupport, RecordBytes) {
    qel::ChipRecord c = Chip("PIC16F877A", 1, 0x0F06, 0xFFE0);
    ChipSupport s = ChipSupportOf(c);
    EXPECT_FALSE(s.programming);
    EXPECT_TRUE(s.toolsBeta);
    for (int alg : {1, 12, 14, 17, 20, 24, 41}) {
        c.SetU8(134, uint8_t(alg));
        EXPECT_TRUE(ChipSupportOf(c).programming) << alg;
    }
    for (int alg : {0, 13, 18, 19, 21, 23, 42}) {
        c.SetU8(134, uint8_t(alg));
        EXPECT_FALSE(ChipSupportOf(c).programming) << alg;
    }
    c.SetU8(135, 3);
    c.SetU8(136, 1);
    c.SetU8(137, 1);
    c.SetU8(139, 1);
    c.SetU8(1217, 1);
    s = ChipSupportOf(c);
    EXPECT_TRUE(s.debugging && s.tyxHeader && s.threeVolt && s.betaSupport);
    EXPECT_FALSE(s.toolsBeta || s.noDeviceId);
    // CompilerFor gives an empty name for 8 and a non-empty one for 7.
    EXPECT_TRUE(CompilerFor(8).empty());
    EXPECT_FALSE(CompilerFor(7).empty());
}

// ---- windows ----

TEST(ChipSelectionWindow, ListsFamiliesSelectsTheDefaultAndIsReadOnly) {
    // The window starts on PIC16F877A. Changing the target updates the display-only check boxes at
    // once: PIC16C54 shows "NoDevice". These check boxes ignore the mouse, and the tools list
    // takes no focus and cannot be edited.
    Fixture f;
    Tfmavselpart window(f.db, kSupportCheckFamilies);
    EXPECT_EQ(window.windowTitle(), "Select Target Chip");
    auto* target = Find<QComboBox>(&window, "target");
    ASSERT_EQ(target->count(), 5); // "0BADNAME" sorts before "@" and is left out
    EXPECT_EQ(target->currentText(), "PIC16F877A");
    EXPECT_TRUE(Find<QCheckBox>(&window, "TYXBeta")->isChecked());
    EXPECT_FALSE(Find<QCheckBox>(&window, "NoDevice")->isChecked());
    target->setCurrentText("PIC16C54");
    EXPECT_TRUE(Find<QCheckBox>(&window, "NoDevice")->isChecked());
    auto* tools = Find<QListWidget>(&window, "ToolsCheckBx");
    EXPECT_EQ(tools->count(), 2);
    EXPECT_EQ(tools->focusPolicy(), Qt::NoFocus);
    EXPECT_FALSE(tools->item(0)->flags() & Qt::ItemIsEditable);
    for (const char* name : {"BetaSupport", "TYXHeader", "_3vProgramming", "NoDevice", "TYXBeta"})
        EXPECT_TRUE(Find<QCheckBox>(&window, name)->testAttribute(Qt::WA_TransparentForMouseEvents)) << name;
    EXPECT_TRUE(Find<QLineEdit>(&window, "Compiler")->isReadOnly());
    EXPECT_EQ(window.Choice(), ""); // not closed with OK
    // The zero-delay timer clicks OK inside exec's modal loop. Choice then returns the target
    // chosen above, where closing without OK would have left it empty.
    QTimer::singleShot(0, [&] { Find<QPushButton>(&window, "Button1")->click(); });
    window.exec();
    EXPECT_EQ(window.Choice(), "PIC16C54");
}

// The Next buttons are clicked in page order, each one moving one tab forward, and the Back
// buttons are clicked in the reverse order back to page 0.
TEST(WizardWindow, ControlsByNameSupportCheckAndDeviceIdRead) {
    Fixture f;
    Tftargeterror wizard(f.calls, f.ui, f.state, f.db, "/pics/TYXSignals.bmp");
    EXPECT_EQ(wizard.windowTitle(), "QEL TYX Diagnostics");
    auto* book = Find<QTabWidget>(&wizard, "testsnotebook");
    ASSERT_EQ(book->count(), 6);
    EXPECT_EQ(book->tabText(4), "Device ID Check");
    for (const char* name : {"back4", "NEXT", "NEXT1", "next3", "next2"}) {
        int before = book->currentIndex();
        Find<QPushButton>(&wizard, name)->click();
        EXPECT_EQ(book->currentIndex(), before + 1) << name;
    }
    for (const char* name : {"back3", "back1", "back2", "BACK", "BACK5"})
        Find<QPushButton>(&wizard, name)->click();
    EXPECT_EQ(book->currentIndex(), 0);

    Find<QPushButton>(&wizard, "vddbut")->click();
    EXPECT_EQ(Find<QLabel>(&wizard, "VDD")->text(), "Target Vdd = 5.00");

    auto* read = Find<QPushButton>(&wizard, "singlebut");
    EXPECT_FALSE(read->isEnabled());
    // The installed selector stands in for the chip window and checks that the family filter is
    // kSupportCheckFamilies. An empty answer keeps Read disabled and leaves a four-line support
    // memo.
    SetChipSelector([](const qel::DeviceDatabase&, uint8_t families) {
        EXPECT_EQ(families, kSupportCheckFamilies);
        return std::string(); // closed without OK
    });
    Find<QPushButton>(&wizard, "supporbutton")->click();
    EXPECT_FALSE(read->isEnabled());
    EXPECT_EQ(Find<QPlainTextEdit>(&wizard, "supportmemo")->toPlainText().count('\n'), 3);
    // Once a selector returns PIC16F877A, Read is enabled and shows the expected ID. The default
    // fake answer matches that ID, so the memo reports a match.
    SetChipSelector([](const qel::DeviceDatabase&, uint8_t) { return std::string("PIC16F877A"); });
    Find<QPushButton>(&wizard, "supporbutton")->click();
    EXPECT_TRUE(read->isEnabled());
    EXPECT_EQ(Find<QLabel>(&wizard, "expdevid")->text(), "Expected value: Device ID = 0x0F06 Mask = 0xFFE0");
    read->click();
    EXPECT_EQ(Find<QLabel>(&wizard, "singlelbl")->text(), "Device ID=0F06 Rev=1");
    EXPECT_EQ(Find<QPlainTextEdit>(&wizard, "deviceidmemo")->toPlainText(),
              "The device ID read match the device ID for the selected target chip.");
    Find<QPushButton>(&wizard, "vppbutton")->click();
    EXPECT_EQ(Find<QPushButton>(&wizard, "vppbutton")->text(), "Stop");
}

// Closing the wizard stops its signal loop first: no device-ID read happens after the close.
TEST(WizardWindow, ClosingStopsTheSignalLoop) {
    // The read hook closes the wizard on the third signal read and notes how many calls there had
    // been. The 2000 ms timer only ends exec if the loop never stops on its own.
    Fixture f;
    auto owned = std::make_unique<Tftargeterror>(f.calls, f.ui, f.state, f.db, "/pics/TYXSignals.bmp");
    Tftargeterror* wizard = owned.get();
    int readsAtClose = -1;
    f.calls.onIdRead = [&] {
        if (wizard->Logic().SignalReads() == 3) {
            wizard->close();
            readsAtClose = int(f.calls.calls.size());
        }
    };
    QTimer::singleShot(0, [&] { Find<QPushButton>(wizard, "scopebut")->click(); });
    QTimer::singleShot(2000, [] { // a safety net: the test never hangs
        if (QWidget* w = QApplication::activeModalWidget()) w->close();
    });
    wizard->exec();
    // Pending events are processed after exec returns, so a read that was still queued would show
    // up in the call count, which must stay at 3.
    for (int i = 0; i < 20; ++i) QApplication::processEvents();
    EXPECT_EQ(readsAtClose, 3);
    EXPECT_EQ(int(f.calls.calls.size()), 3);
    EXPECT_FALSE(wizard->Logic().SignalsRunning());
}

TEST(WizardWindow, Screenshot) {
    const char* dir = ::getenv("TYX_SCREENSHOT_DIR");
    if (!dir) GTEST_SKIP() << "TYX_SCREENSHOT_DIR is not set";
    Fixture f;
    Tftargeterror wizard(f.calls, f.ui, f.state, f.db, "");
    // The chip is chosen directly on the logic, and the wizard is moved to the device-ID page and
    // read once before the picture is taken.
    wizard.Logic().ChipChosen("PIC16F877A", f.db);
    for (int i = 0; i < 4; ++i)
        Find<QPushButton>(&wizard, i == 0 ? "back4" : i == 1 ? "NEXT" : i == 2 ? "NEXT1" : "next3")->click();
    Find<QPushButton>(&wizard, "singlebut")->click();
    wizard.show();
    QApplication::processEvents();
    EXPECT_TRUE(wizard.grab().save(QString(dir) + "/diagnostics-wizard.png"));
    wizard.hide();
}

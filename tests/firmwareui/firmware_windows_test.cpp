// The firmware windows on the offscreen platform: control names, the Update Firmware dialog driven by
// its controls, the unit model dialog's refusal and the split-firmware notice's close rule.
#include "control/gui/firmware_windows.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include "control/core/firmware_archive.h"
#include "control/core/firmware_finder.h"
#include "control/core/messages.h"
#include "control/fake_debugger.h"
#include "tests/firmwareui/firmware_fixture.h"

namespace tyx {
namespace {

// Returns the one application every test shares, creating it on the first call. argc and argv are
// static because QApplication keeps referring to them for its lifetime. The setenv call passes 0
// for overwrite, so a QT_QPA_PLATFORM already set in the environment still wins over offscreen.
QApplication& App() {
    static int argc = 1;
    static char name[] = "test_firmwareui_qt";
    static char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Never destroyed: windows kept for reuse and Qt's lazily made globals would outlive a static
    // application object at exit.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// findChild searches all descendants by object name and type. A missing child only records a
// non-fatal failure that names it, so the test goes on and the caller gets the null pointer.
template <typename W> W* Find(QWidget& parent, const char* name) {
    W* w = parent.findChild<W*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
}

// Scripted browse and member choices for the selection; the dialogs under test are the Qt ones.
class ScriptedDialogs : public IFirmwareSelectionDialogs {
public:
    // BrowseFirmwareFile returns this value unchanged; it stays empty until a test scripts a path.
    std::optional<std::string> browse;
    // Reports the selection dialog as confirmed without showing anything.
    bool ShowSelectionDialog(TFirmwareSelection&) override { return true; }
    std::optional<std::string> BrowseFirmwareFile(const std::string&) override { return browse; }
    // Every archive prompt resolves to the first member.
    std::optional<int> SelectArchiveMember(const std::vector<std::string>&) override { return 0; }
};

// Members are built in declaration order. The archives and the finder use the scratch folder, the
// messages write into the scripted ui, and the selection takes the four objects before it. Tests
// read recorded boxes through ui and script browsing through dialogs.
struct WindowsFixture {
    WindowsFixture() { App(); }
    test::ScratchDir dir;
    TFWArchiveAccess archives{dir.Path()};
    TFirmwareFinder finder{dir.Path(), archives};
    tyxtest::ScriptedUi ui;
    TMessages messages{ui};
    ScriptedDialogs dialogs;
    TFirmwareSelection selection{finder, archives, messages, dialogs};
};

TEST(FirmwareWindows, ControlNamesAndTexts) {
    WindowsFixture f;
    Tfirmwareselectionwnd update;
    EXPECT_EQ(update.windowTitle(), "Update Firmware");
    for (const char* name : {"GroupBox1", "RadioGroup1"}) Find<QGroupBox>(update, name);
    for (const char* name : {"Label2", "Label3", "Label4", "Label5"}) Find<QLabel>(update, name);
    for (const char* name : {"RadioButton1", "RadioButton2", "RadioButton3"})
        Find<QRadioButton>(update, name);
    for (const char* name : {"FirmwareButton", "Button2", "Button3"}) Find<QPushButton>(update, name);
    Find<QComboBox>(update, "ComboBox1");
    Find<QLineEdit>(update, "FirmwareEdit");
    Find<QWidget>(update, "otherPanel");
    EXPECT_EQ(Find<QRadioButton>(update, "RadioButton2")->text(),
              "Microchip MPLAB firmware (only TYX-R and TYX1)");
    EXPECT_EQ(update.findChild<QTimer*>("Timer1")->interval(), 3000);

    Tarchivesel archive;
    EXPECT_EQ(archive.windowTitle(), "Firmware Selection");
    EXPECT_EQ(Find<QLabel>(archive, "Label1")->text(), "Firmware Type");
    Find<QPushButton>(archive, "Button1");
    Find<QPushButton>(archive, "Button2");

    // The model dialog and the notice take the messages object because their refusals are reported
    // as message boxes.
    Ttyxselection model(f.messages);
    EXPECT_EQ(model.windowTitle(), "TYX Selection");
    EXPECT_EQ(Find<QRadioButton>(model, "RadioGroup1Item6")->text(), "TYX-N9 Rev 1(New 2.xx firmware)");

    Tsplitfwwnd split(f.messages);
    EXPECT_EQ(split.windowTitle(), "Firmware Message");
    EXPECT_TRUE(Find<QCheckBox>(split, "CheckBox1")->isChecked());
    EXPECT_EQ(split.findChild<QTimer*>("Timer1")->interval(), 8000);
}

// The dialog mirrors the selection and writes clicks back: a latest item unchecks the three buttons,
// "QEL Firmware" enables the list, "Other" the panel; "Ok" on a missing file is refused.
TEST(FirmwareWindows, UpdateDialogDrivenByItsControls) {
    WindowsFixture f;
    const std::string a =
        f.dir.Write("a.hex", test::FirmwareHex({{"FIRMWARE_TYPES", "60"}, {"TARGET_TYPES", "1"}}));
    const std::string b =
        f.dir.Write("b.hex", test::FirmwareHex({{"FIRMWARE_TYPES", "60"}, {"TARGET_TYPES", "2"}}));
    // The third list {1} marks b (index 1) as the latest image. That is why RadioGroup1Item0 reads
    // "B" and b is the selected file after loading.
    f.selection.FillFirmwareLists({a, b}, {"A", "B"}, {1});
    EXPECT_EQ(
        f.selection.ChooseFirmware(kAllowQel | kAllowOther, 0x60, false, true, kUpdateAsk, f.dir.Path()),
        kChoiceQel);
    Tfirmwareselectionwnd w;
    // The window reads its whole state from the selection; the checks below show the latest item
    // and "QEL Firmware" both checked right after loading.
    w.Load(f.selection);
    auto* latest = Find<QRadioButton>(w, "RadioGroup1Item0");
    auto* qel = Find<QRadioButton>(w, "RadioButton1");
    auto* microchip = Find<QRadioButton>(w, "RadioButton2");
    auto* other = Find<QRadioButton>(w, "RadioButton3");
    auto* combo = Find<QComboBox>(w, "ComboBox1");
    EXPECT_EQ(latest->text(), "B");
    EXPECT_TRUE(latest->isChecked());
    EXPECT_TRUE(qel->isChecked());
    // Only kAllowQel and kAllowOther were passed to ChooseFirmware, so the Microchip choice stays
    // disabled.
    EXPECT_FALSE(microchip->isEnabled());
    EXPECT_EQ(combo->count(), 2);
    EXPECT_EQ(f.selection.SelectedFile(), b);

    // Latest items and the three buttons exclude each other across groups. Each click unchecks the
    // other side and switches the combo box with "QEL Firmware".
    latest->click();
    EXPECT_FALSE(qel->isChecked());
    EXPECT_FALSE(combo->isEnabled());
    qel->click();
    EXPECT_TRUE(combo->isEnabled());
    EXPECT_FALSE(latest->isChecked());
    // Changing the combo box writes back at once: index 0 makes a the selected file.
    combo->setCurrentIndex(0);
    EXPECT_EQ(f.selection.SelectedFile(), a);

    other->click();
    EXPECT_TRUE(Find<QWidget>(w, "otherPanel")->isEnabled());
    EXPECT_FALSE(combo->isEnabled());
    f.dialogs.browse = a;
    // The button goes through the scripted BrowseFirmwareFile, so the edit receives the scripted
    // path a.
    Find<QPushButton>(w, "FirmwareButton")->click();
    EXPECT_EQ(Find<QLineEdit>(w, "FirmwareEdit")->text().toStdString(), a);
    // The description label is refreshed by an explicit call, not by the edit change.
    w.RefreshDescription();
    EXPECT_EQ(Find<QLabel>(w, "Label4")->text(), "QEL TYXN-9 for PIC16 targets v00.00");
    Find<QLineEdit>(w, "FirmwareEdit")->setText("");
    // The window's edit is empty and the selection's edit points at a file that does not exist. Ok
    // must then show the error box and leave the dialog unaccepted.
    f.selection.SetFirmwareEdit(f.dir.Path() + "missing.hex");
    w.OkClicked();
    EXPECT_EQ(f.ui.Texts(), "box|TYX Error|Please select a valid firmware file.\n");
    EXPECT_NE(w.result(), QDialog::Accepted);
}

// Decision: with no image offered "QEL Firmware" is disabled in the window too.
TEST(FirmwareWindows, QelChoiceDisabledWithoutImages) {
    WindowsFixture f;
    f.selection.FillFirmwareLists({}, {}, {});
    EXPECT_EQ(f.selection.ChooseFirmware(kAllowQel | kAllowOther, 0x60, true, true, kUpdateAsk, f.dir.Path()),
              kChoiceOther);
    Tfirmwareselectionwnd w;
    w.Load(f.selection);
    EXPECT_FALSE(Find<QRadioButton>(w, "RadioButton1")->isEnabled());
    EXPECT_TRUE(Find<QRadioButton>(w, "RadioButton3")->isChecked());
    // isVisibleTo answers for a window that was never shown: the group would stay hidden when w
    // appears.
    EXPECT_FALSE(Find<QGroupBox>(w, "RadioGroup1")->isVisibleTo(&w));
}

TEST(FirmwareWindows, UnitModelNeedsASelection) {
    WindowsFixture f;
    Ttyxselection model(f.messages);
    // Choose runs the dialog modally. The zero-delay timer fires inside that modal loop, which
    // lets the lambda click buttons while the dialog is open.
    QTimer::singleShot(0, &model, [&] {
        Find<QPushButton>(model, "Button1")->click(); // nothing selected: refused, stays open
        EXPECT_TRUE(model.isVisible());
        Find<QRadioButton>(model, "RadioGroup1Item2")->click();
        Find<QPushButton>(model, "Button1")->click();
    });
    EXPECT_EQ(model.Choose(), 2);
    // RadioGroup1Item2 maps to choice 2 and revision 32.
    EXPECT_EQ(model.SelectedRevision(), 32);
    EXPECT_EQ(f.ui.Texts(), "box|TYX|Either select an TYX type or click Cancel\n");
    // Button2 cancels, so Choose yields no model and no further box.
    QTimer::singleShot(0, &model, [&] { Find<QPushButton>(model, "Button2")->click(); });
    EXPECT_EQ(model.Choose(), std::nullopt);
}

// The notice refuses one close while its timer runs; clicking the check box stops the timer.
TEST(FirmwareWindows, SplitNoticeRefusesTheFirstEarlyClose) {
    WindowsFixture f;
    Tsplitfwwnd split(f.messages);
    // The first close during the eight-second timer is refused with a box. The second click closes
    // the notice even though the timer is still running.
    QTimer::singleShot(0, &split, [&] {
        EXPECT_TRUE(split.TimerActive());
        Find<QPushButton>(split, "Button1")->click();
        EXPECT_TRUE(split.isVisible());
        Find<QPushButton>(split, "Button1")->click();
    });
    // The notice returns true here, while CheckBox1 is still checked, and false after the check
    // box is clicked, as the second run shows.
    EXPECT_TRUE(split.ShowNotice());
    EXPECT_EQ(
        f.ui.Texts(),
        "box|TYX|This is an important message. Please read it entirely, or deselect the option that shows "
        "this message on start up.\n");

    // Cleared so the second run's assertion sees only boxes from that run.
    f.ui.boxes.clear();
    QTimer::singleShot(0, &split, [&] {
        Find<QCheckBox>(split, "CheckBox1")->click();
        Find<QPushButton>(split, "Button1")->click();
    });
    EXPECT_FALSE(split.ShowNotice());
    EXPECT_TRUE(f.ui.boxes.empty());
}

// The firmware file dialog starts in the given folder with the name "*.fw"; a name typed without
// extension means the ".fw" file of that name.
TEST(FirmwareWindows, FirmwareFileDialogDefaultsToArchives) {
    WindowsFixture f;
    const std::string archive = f.dir.Write("update.fw", "archive");
    QtFirmwareWindows windows(f.messages, nullptr);
    // Without a context object the callback still runs inside the file dialog's modal loop.
    // activeModalWidget is then that dialog, provided it is Qt's own widget dialog and not a
    // native one.
    QTimer::singleShot(0, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        auto* d = qobject_cast<QFileDialog*>(modal);
        if (!d) {
            ADD_FAILURE() << "no file dialog";
            // Any other modal widget is closed so the blocking call returns and the test can
            // finish.
            if (modal) modal->close();
            return;
        }
        EXPECT_EQ(d->objectName(), "OpenDialog1");
        EXPECT_EQ(d->windowTitle(), "Update TYX Firmware");
        EXPECT_EQ(d->nameFilters(), QStringList({"Firmware Files (*.fw)", "Intel HEX files (*.hex)"}));
        EXPECT_EQ(d->defaultSuffix(), "fw");
        // absolutePath has no trailing slash, whereas the scratch path ends with one, so "/" is
        // appended before comparing.
        EXPECT_EQ(d->directory().absolutePath() + "/", QString::fromStdString(f.dir.Path()));
        auto* name = d->findChild<QLineEdit*>("fileNameEdit");
        if (!name) {
            ADD_FAILURE() << "no file name edit";
            d->reject();
            return;
        }
        EXPECT_EQ(name->text(), "*.fw");
        // With default suffix "fw", the typed "update" resolves to update.fw, the file written at
        // the start of this test.
        name->setText("update");
        static_cast<QDialog*>(d)->accept(); // the "Open" button
    });
    EXPECT_EQ(windows.BrowseFirmwareFile(f.dir.Path()), archive);

    QTimer::singleShot(0, [] {
        // Closing the dialog counts as cancelling, so no path comes back.
        if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    });
    EXPECT_EQ(windows.BrowseFirmwareFile(f.dir.Path()), std::nullopt);
}

// A failed update's report opens the verification results window; a report with nothing for its pages
// is shown as text.
TEST(FirmwareWindows, VerificationReportOfAFailedUpdate) {
    WindowsFixture f;
    QtFirmwareWindows windows(f.messages, nullptr);
    QString shown;
    QTimer::singleShot(0, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            shown = modal->windowTitle();
            modal->close();
        }
    });
    // One tab-separated result line opens a modal results window. The timer records its title and
    // closes it, and no message box is expected.
    windows.ShowVerificationResults("0100\t1234\t0000\t\r\n");
    EXPECT_FALSE(shown.isEmpty());
    EXPECT_TRUE(f.ui.boxes.empty()) << f.ui.Texts();

    // A report made only of empty lines falls back to a "special" box that carries the raw text.
    windows.ShowVerificationResults("\r\n\r\n");
    EXPECT_EQ(f.ui.Texts(), "special|TYX Error|\r\n\r\n\n");
}

} // namespace
} // namespace tyx

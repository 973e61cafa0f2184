// The windows on the offscreen platform, over a fake library and a scripted UI: every control is found
// by its object name, and the main window, the connection dialog and the configuration window are
// driven through their controls.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <filesystem>
#include <fstream>

#include "control/core/control_paths.h"
#include "control/fake_debugger.h"
#include "control/gui/configure_window.h"
#include "control/gui/qt_ui_service.h"
#include "control/gui/session.h"

namespace fs = std::filesystem;
using namespace tyx;
using namespace tyxtest;

namespace {

// Builds the single QApplication shared by every test in this binary on the first call and returns
// it on later calls. argc and argv are static because QApplication keeps references to them for
// its whole lifetime. setenv with overwrite 0 keeps a platform already chosen in the environment,
// and it must run before the application is constructed.
QApplication& App() {
    static int argc = 1;
    static char name[] = "test_control_qt";
    static char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static QApplication app(argc, argv);
    app.setProperty("tyxNoDialogs", true); // a failed connection never waits on the dialog
    return app;
}

// Per-test fixture: a private temporary tree holding the settings file, the paths built on it, the
// fake library, the scripted UI and the session wired to all of them. Declaration order matters:
// ui exists before messages{ui}, and lib, messages and paths exist before the session that takes
// them.
struct Gui {
    fs::path root;
    std::unique_ptr<ControlPaths> paths;
    FakeDebugger lib;
    ScriptedUi ui;
    TMessages messages{ui};
    std::unique_ptr<TSession> session;

    // The default settings name a serial port COM3 with CRLF line ends, which the automatic
    // connection in MainWindowAfterAnAutomaticConnection picks up.
    explicit Gui(const std::string& settings = "[TYX-SERIAL]\r\nPORT=COM3\r\n") {
        App();
        // The static counter gives each fixture in the process its own directory, for example
        // tyxqt_1234_0 and then tyxqt_1234_1, so tests never share files.
        static int n = 0;
        root =
            fs::temp_directory_path() / ("tyxqt_" + std::to_string(::getpid()) + "_" + std::to_string(n++));
        fs::create_directories(root / "dll");
        fs::create_directories(root / "utils");
        std::ofstream(root / "utils" / "devices4.dat") << "db";
        // Binary mode writes the settings' \r\n exactly as given, with no newline translation.
        std::ofstream(root / "mav.ini", std::ios::binary) << settings;
        paths = std::make_unique<ControlPaths>(root / "tyx", (root / "nohome").string());
        // The target state is a process-wide singleton, so it is reset before every session to
        // keep one test's settings out of the next.
        TTargetState::Instance().Reset();
        session = std::make_unique<TSession>(lib, messages, *paths, CommandLine{});
    }
    // The session is destroyed first, while its files still exist, and only then is the tree
    // removed. The error_code overload keeps a failed removal from throwing in a destructor.
    ~Gui() {
        session.reset();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // Looks in the main window and then in the connection dialog. A missing control records a
    // non-fatal failure naming it and returns nullptr.
    template <class W> W* Find(const char* name) {
        W* w = session->window.findChild<W*>(name);
        if (!w) w = session->dialog.findChild<W*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // Text of a status-bar label found by its object name.
    QString Panel(const char* name) { return Find<QLabel>(name)->text(); }
};

} // namespace

// Checks that the main window and the connection dialog build every control under its object name,
// along with a few texts and shortcuts.
TEST(ControlWindows, EveryControlHasItsName) {
    Gui g;
    for (const char* name : {"downloadtotarget", "testtarget", "runprogram", "updatefirmware", "testtyx",
                             "configureport", "checkcomm", "helpbutton", "advanced"})
        EXPECT_NE(g.Find<QPushButton>(name), nullptr);
    g.Find<QToolButton>("mrubutton");
    g.Find<QGroupBox>("targettype");
    EXPECT_EQ(g.Find<QRadioButton>("normalpic")->text(), "Normal PIC");
    EXPECT_EQ(g.Find<QRadioButton>("jseriespic")->text(), "JSeries PIC");
    g.Find<QStatusBar>("statusbar");
    for (const char* panel :
         {"statuspanel", "programmodepanel", "erasemodepanel", "tyxtypepanel", "commpanel"})
        g.Find<QLabel>(panel);
    g.Find<QLabel>("targetmessage");
    for (const char* action : {"downloadaction", "runaction", "helpaction", "testtargetaction",
                               "downloadlastaction", "productiontestaction"})
        g.Find<QAction>(action);
    EXPECT_EQ(g.Find<QAction>("downloadaction")->shortcut(), QKeySequence(Qt::Key_F7));
    EXPECT_EQ(g.Find<QAction>("productiontestaction")->shortcut(),
              QKeySequence(Qt::SHIFT | Qt::ALT | Qt::Key_Backspace));
    EXPECT_TRUE(g.session->window.windowTitle().startsWith("TYX Control Program   V"));
    // The connection dialog.
    EXPECT_EQ(g.session->dialog.windowTitle(), "Start Connection");
    g.Find<QComboBox>("portcombo");
    QComboBox* baud = g.Find<QComboBox>("baudcombo");
    // The baud list of the connection dialog holds five rates.
    EXPECT_EQ(baud->count(), 5);
    EXPECT_EQ(g.Find<QPushButton>("connectbutton")->text(), "Connect");
    EXPECT_EQ(g.Find<QPushButton>("abortbutton")->text(), "Abort");
}

// With the fake's defaults, Start connects without the dialog and asks for the window loop.
TEST(ControlWindows, MainWindowAfterAnAutomaticConnection) {
    Gui g;
    ASSERT_EQ(g.session->logic.Start(CommandLine{}), kRunWindowLoop);
    g.session->window.show();
    // The status panel shows the chip name that the fake's TestTarget or GetTargetName returns.
    EXPECT_EQ(g.Panel("statuspanel"), "PIC16F877A");
    EXPECT_EQ(g.Panel("commpanel"), "COM3 - 115200");
    EXPECT_EQ(g.Panel("programmodepanel"), "Normal"); // the settings' defaults
    EXPECT_EQ(g.Panel("erasemodepanel"), "Bulk");
    // The text includes the fake's "TYX F/W" option value and its revision of 5.
    EXPECT_EQ(g.Panel("tyxtypepanel"), "QEL 2.0A Rev #5 for PIC16 PIC18 DSPIC");
    EXPECT_EQ(g.Find<QLabel>("targetmessage")->text(), "Targets Supported: PIC16,PIC18 and DSPIC");
    EXPECT_TRUE(g.Find<QPushButton>("testtyx")->isEnabled());

    g.Find<QPushButton>("testtyx")->click();
    EXPECT_EQ(g.ui.boxes.back().text, "TYX test passed");
    g.Find<QPushButton>("testtarget")->click();
    EXPECT_EQ(g.ui.boxes.back().text, "Target test passed");
    g.Find<QPushButton>("checkcomm")->click();
    // "Check comm" calls TestComm with port -1, which the fake records in commPorts.
    EXPECT_EQ(g.lib.commPorts.back(), -1);
    g.Find<QPushButton>("runprogram")->click();
    // While the target runs, the run button becomes the stop button.
    EXPECT_EQ(g.Find<QPushButton>("runprogram")->text(), "Stop Program");
    // Selecting J-series parts switches the program mode to Fast and leaves the erase mode as it
    // was.
    g.Find<QRadioButton>("jseriespic")->click();
    EXPECT_EQ(g.Panel("programmodepanel"), "Fast");
    EXPECT_EQ(g.Panel("erasemodepanel"), "Bulk");

    // F7 while an operation runs does nothing; the production test key still works.
    g.session->logic.DisableControls();
    EXPECT_FALSE(g.Find<QPushButton>("testtyx")->isEnabled());
    EXPECT_TRUE(g.Find<QPushButton>("helpbutton")->isEnabled());
    // Counts the boxes so far, so that the production test key can be shown to add exactly one.
    const size_t before = g.ui.boxes.size();
    const std::string hex = (g.root / "a.hex").string();
    std::ofstream(hex) << ":00000001FF\r\n";
    // Queues the file the open dialog answers with. If the disabled F7 were not ignored, the fake
    // would record a download of it.
    g.ui.openAnswers = {hex};
    g.Find<QAction>("downloadaction")->trigger();
    EXPECT_TRUE(g.lib.downloads.empty());
    g.Find<QAction>("productiontestaction")->trigger();
    EXPECT_EQ(g.ui.boxes.size(), before + 1);
    // Closing is refused while busy.
    EXPECT_FALSE(g.session->window.close());
    // After EnableControls(true) the same action downloads the queued file, and closing is allowed
    // again.
    g.session->logic.EnableControls(true);
    g.Find<QAction>("downloadaction")->trigger();
    EXPECT_EQ(g.lib.downloads, std::vector<std::string>{hex});
    EXPECT_TRUE(g.session->window.close());
}

// Drives the connection dialog through its port and baud combo boxes and its "Connect" button.
TEST(ControlWindows, ConnectionDialogDrivenByItsControls) {
    Gui g;
    g.lib.usbDevices = {"QEL TYX-N"};
    g.session->dialog.show(); // shown: refills the list
    QComboBox* port = g.Find<QComboBox>("portcombo");
    QComboBox* baud = g.Find<QComboBox>("baudcombo");
    // Three entries: the USB device first, then serial ports, with COM3 at index 2.
    ASSERT_EQ(port->count(), 3);
    EXPECT_EQ(port->itemText(0), "QEL TYX-N");
    EXPECT_FALSE(baud->isEnabled()); // USB: free text 250000, disabled
    EXPECT_EQ(baud->currentText(), "250000");
    port->setCurrentIndex(2); // COM3
    EXPECT_TRUE(baud->isEnabled());
    EXPECT_EQ(baud->currentText(), "115200");
    // Picks a baud rate other than the default before connecting.
    baud->setCurrentIndex(1);
    g.Find<QPushButton>("connectbutton")->click();
    EXPECT_EQ(g.session->dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(g.session->connection.Result().Connected);
    EXPECT_EQ(g.session->connection.Result().PortName, "COM3");
    // Library index 0, the fake's "TYX-Serial", is the one bound, not the USB library.
    EXPECT_EQ(g.lib.current, 0);
}

// Apply writes the edits into the target state, Cancel puts back the values from before the window
// opened, and OK accepts.
TEST(ControlWindows, ConfigurationWindowApplyOkCancel) {
    Gui g;
    TTargetState& s = TTargetState::Instance();
    s.SetTargetMessageText("Old %t");
    s.SetTargetMessageVisible(true);
    const std::string image = (g.root / "pic.bmp").string();
    std::ofstream(image) << "BM";
    std::vector<std::string> messages;
    {
        Timageconfigure c(s, &g.session->window);
        // Captures the window's plain messages instead of showing them.
        c.plainMessage = [&](const std::string& t) { messages.push_back(t); };
        // A path to a file that does not exist makes Apply report it and stop.
        c.findChild<QLineEdit*>("bmpedit")->setText("/nonexistent.bmp");
        c.findChild<QPushButton*>("applybutton")->click();
        EXPECT_EQ(messages.back(), "/nonexistent.bmp is not a valid file");
        c.findChild<QLineEdit*>("bmpedit")->setText(QString::fromStdString(image));
        c.findChild<QLineEdit*>("textedit")->setText("New %t");
        c.findChild<QSpinBox*>("xedit")->setValue(11);
        c.findChild<QPushButton*>("applybutton")->click();
        EXPECT_EQ(s.TargetMessageText(), "New %t");
        EXPECT_EQ(s.TargetMessageX(), 11);
        // Clearing "visible" disables the message text field.
        c.findChild<QCheckBox*>("visiblecheck")->setChecked(false);
        EXPECT_FALSE(c.findChild<QLineEdit*>("textedit")->isEnabled());
        c.findChild<QPushButton*>("cancelbutton")->click(); // undoes the Apply
        EXPECT_EQ(s.TargetMessageText(), "Old %t");
        // The X position returns to its earlier value of 0, not the 11 applied above.
        EXPECT_EQ(s.TargetMessageX(), 0);
    }
    {
        // A fresh window, so the earlier Cancel has no effect here. OK applies the bitmap path and
        // accepts.
        Timageconfigure c(s, &g.session->window);
        c.findChild<QLineEdit*>("bmpedit")->setText(QString::fromStdString(image));
        c.findChild<QPushButton*>("okbutton")->click();
        EXPECT_EQ(c.result(), QDialog::Accepted);
        EXPECT_EQ(s.BackgroundBitmap(), image);
    }
}

namespace {
// Runs `act` on the modal dialog once it is open.
void OnModal(std::function<void(QWidget*)> act) {
    // A zero-delay timer fires only once an event loop runs, which here is the modal dialog's own
    // loop. A failed ASSERT returns only from the lambda.
    QTimer::singleShot(0, [act] {
        QWidget* w = QApplication::activeModalWidget();
        ASSERT_NE(w, nullptr);
        act(w);
    });
}
} // namespace

// Drives the real Qt warning and special-message dialogs, whose confirmations go through a
// scripted message service.
TEST(ControlWindows, WarningAndSpecialMessageDialogs) {
    App();
    ScriptedUi scripted;
    TMessages questions(scripted);
    // The Qt service sends its own questions, such as the confirmation when "Show Warnings" is
    // unchecked, through the scripted messages.
    QtUiService ui;
    ui.SetMessages(&questions);

    // Unchecking "Show Warnings" asks first; No checks the box again; "Stop" makes the library stop.
    scripted.answers = {Answer::No};
    OnModal([](QWidget* d) {
        EXPECT_EQ(d->windowTitle(), "Fuse warning");
        auto* check = d->findChild<QCheckBox*>("showwarnings");
        ASSERT_TRUE(check && check->isChecked());
        check->setChecked(false);
        // The scripted No puts the check back at once, so the box still reads checked.
        EXPECT_TRUE(check->isChecked());
        d->findChild<QPushButton*>("stopbutton")->click();
    });
    bool show = true;
    // "Stop" makes WarningDialog return false, and show stays true because the uncheck was
    // refused. The single recorded box is the confirmation question.
    EXPECT_FALSE(ui.WarningDialog("The code protection fuse is set", "Fuse warning", show));
    EXPECT_TRUE(show);
    ASSERT_EQ(scripted.boxes.size(), 1u);
    EXPECT_EQ(scripted.boxes[0].caption, "TYX Warning");

    // Yes: unchecked stays; "Continue".
    scripted.answers = {Answer::Yes};
    OnModal([](QWidget* d) {
        d->findChild<QCheckBox*>("showwarnings")->setChecked(false);
        d->findChild<QPushButton*>("continuebutton")->click();
    });
    // With Yes the uncheck holds, so "Continue" returns true and show comes back false.
    EXPECT_TRUE(ui.WarningDialog("text", "caption", show));
    EXPECT_FALSE(show);

    // The special message returns true when its diagnostic button is pressed and false for OK.
    OnModal([](QWidget* d) {
        EXPECT_EQ(d->findChild<QLabel*>("messagelabel")->text(), "Could not detect target");
        d->findChild<QPushButton*>("diagnosticbutton")->click();
    });
    EXPECT_TRUE(ui.SpecialMessage("TYX Error", "Could not detect target"));
    OnModal([](QWidget* d) { d->findChild<QPushButton*>("okbutton")->click(); });
    EXPECT_FALSE(ui.SpecialMessage("TYX Error", "Could not detect target"));
}

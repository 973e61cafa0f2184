// The download's windows on the offscreen platform, found by their object names: the progress window
// and its "Cancel", the voltage warning dialog with its check box, and the burn code prompt.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <functional>

#include "control/core/download_checks.h"
#include "control/core/messages.h"
#include "control/core/target_state.h"
#include "control/fake_debugger.h"
#include "control/gui/download_windows.h"

using namespace tyx;
using tyxtest::ScriptedUi;

namespace {

QApplication& App() {
    static int argc = 1;
    static char name[] = "test_download_windows";
    static char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Never destroyed: windows kept for reuse and Qt's lazily made globals would outlive a static
    // application object at exit.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

template <class T> T* Find(QWidget* w, const char* name) {
    T* c = w ? w->findChild<T*>(name) : nullptr;
    EXPECT_NE(c, nullptr) << name;
    return c;
}

// Runs steps on the modal window once it is open, one event-loop turn apart (waiting a little for a
// window that is still to come).
void OnModal(std::vector<std::function<void(QWidget*)>> steps, int tries = 0) {
    QTimer::singleShot(tries ? 10 : 0, [steps = std::move(steps), tries]() mutable {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || !w->isVisible()) {
            if (tries < 300) OnModal(std::move(steps), tries + 1);
            return;
        }
        auto step = steps.front();
        steps.erase(steps.begin());
        step(w);
        if (!steps.empty()) OnModal(std::move(steps));
    });
}

} // namespace

TEST(DownloadWindows, ProgressWindowFollowsTheLibraryAndCancels) {
    App();
    QWidget main;
    Tprogressview view(&main);
    EXPECT_FALSE(view.isVisible());
    EXPECT_TRUE(view.Step(30, false, "Programming"));
    EXPECT_TRUE(view.isVisible());
    EXPECT_TRUE(view.Active());
    EXPECT_EQ(view.windowTitle(), "Programming");
    EXPECT_EQ(Find<QLabel>(&view, "percentlabel")->text(), "30");
    EXPECT_EQ(Find<QProgressBar>(&view, "progressbar")->value(), 30);
    EXPECT_FALSE(Find<QPushButton>(&view, "cancelbutton")->isEnabled());
    EXPECT_TRUE(view.windowFlags() & Qt::WindowStaysOnTopHint);

    // The user cannot close it while the operation runs.
    view.close();
    EXPECT_TRUE(view.isVisible());

    EXPECT_TRUE(view.Step(60, true, "Verifying"));
    Find<QPushButton>(&view, "cancelbutton")->click();
    EXPECT_FALSE(view.Step(70, true, "Verifying")); // the next call reports it
    EXPECT_FALSE(view.isVisible());
    EXPECT_FALSE(view.Active());

    // A new operation starts afresh.
    EXPECT_TRUE(view.Step(5, true, "Reading"));
    EXPECT_FALSE(view.Cancelled());
    EXPECT_EQ(Find<QProgressBar>(&view, "progressbar")->value(), 5);
    view.Finish();
    EXPECT_FALSE(view.isVisible());
}

TEST(DownloadWindows, VoltageWarningAsksBeforeDisabling) {
    App();
    ScriptedUi ui;
    TMessages messages(ui);
    QtDownloadWindows windows(messages, nullptr);
    TTargetState state;
    state.SetLowVoltageWarning(true);

    // Checking the box asks; No clears it again, Yes keeps it; the answer Yes goes on.
    ui.answers = {Answer::No, Answer::Yes};
    std::string lines, title;
    bool checkedAfterNo = true;
    OnModal({[&](QWidget* w) {
                 title = w->windowTitle().toStdString();
                 lines = Find<QLabel>(w, "warninglines")->text().toStdString();
                 Find<QCheckBox>(w, "disablewarning")->setChecked(true);
                 checkedAfterNo = Find<QCheckBox>(w, "disablewarning")->isChecked();
             },
             [](QWidget* w) { Find<QCheckBox>(w, "disablewarning")->setChecked(true); },
             [](QWidget* w) { Find<QPushButton>(w, "yesbutton")->click(); }});
    EXPECT_TRUE(AskVoltageWarning(VoltageWarning::LowVddFastMode, 3.3, state, windows));
    EXPECT_EQ(title, "TYX Warning");
    EXPECT_NE(lines.find("The current voltage level is: 3.30"), std::string::npos) << lines;
    EXPECT_FALSE(checkedAfterNo);
    ASSERT_EQ(ui.boxes.size(), 2u);
    EXPECT_EQ(ui.boxes[0].caption, "TYX Warning");
    EXPECT_FALSE(state.LowVoltageWarning()); // disabled by the box

    // Shown again with the box cleared; "No" stops.
    state.SetLowVoltageWarning(true);
    bool clear = false;
    OnModal({[&](QWidget* w) {
        clear = !Find<QCheckBox>(w, "disablewarning")->isChecked();
        Find<QPushButton>(w, "nobutton")->click();
    }});
    EXPECT_FALSE(AskVoltageWarning(VoltageWarning::BulkEraseN9, 0, state, windows));
    EXPECT_TRUE(clear);
    EXPECT_TRUE(state.LowVoltageWarning());
}

TEST(DownloadWindows, BurnCodePromptTakesOnlyANumberWhereOneIsRequired) {
    App();
    ScriptedUi ui;
    TMessages messages(ui);
    QtDownloadWindows windows(messages, nullptr);

    std::string title, label, proposal;
    OnModal({[&](QWidget* w) {
                 title = w->windowTitle().toStdString();
                 label = Find<QLabel>(w, "burnlabel")->text().toStdString();
                 proposal = Find<QLineEdit>(w, "burnedit")->text().toStdString();
                 Find<QLineEdit>(w, "burnedit")->setText("12a");
                 Find<QPushButton>(w, "okbutton")->click(); // refused: stays open
             },
             [](QWidget* w) { w->close(); }, // no way out but "Ok"
             [](QWidget* w) {
                 Find<QLineEdit>(w, "burnedit")->setText("1200");
                 Find<QPushButton>(w, "okbutton")->click();
             }});
    EXPECT_EQ(windows.Ask("Serial number of the board", "41", true), std::optional<std::string>("1200"));
    EXPECT_EQ(title, "Download to Taget Prompt");
    EXPECT_EQ(label, "Serial number of the board");
    EXPECT_EQ(proposal, "41");
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, "Please enter a decimal number");
    EXPECT_EQ(ui.boxes[0].caption, "Invalid number");

    // Any text where no number is required.
    OnModal({[](QWidget* w) {
        Find<QLineEdit>(w, "burnedit")->setText("SN-7");
        Find<QPushButton>(w, "okbutton")->click();
    }});
    EXPECT_EQ(windows.Ask("There is a missing or invalid ID code. Please provide one.", "", false),
              std::optional<std::string>("SN-7"));
}

TEST(DownloadWindows, VerificationErrorsOpenTheResultsWindow) {
    App();
    ScriptedUi ui;
    TMessages messages(ui);
    QtDownloadWindows windows(messages, nullptr);
    std::vector<std::string> seen;
    auto record = [&seen](QWidget* w) {
        seen.push_back(w->objectName().toStdString());
        w->close();
    };
    OnModal({record, record});
    windows.ShowVerificationReport(
        "\r\n\r\n00002007\t3A\t3B\t\r\n00002008\t3F\t3F\t\r\nHS\tWDT\r\nXT\tWDT\r\n");
    EXPECT_EQ(seen, (std::vector<std::string>{"TVerificationDisplay", "Tveriform"}));
}

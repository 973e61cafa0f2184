// The target interface frames in the advanced window's side panel, over fake service calls: opening,
// swapping and closing them, their buttons reporting through the window, and a signal thread holding
// the window busy.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFrame>
#include <QRegularExpression>
#include <chrono>
#include <thread>

#include "advanced/advanced_fixture.h"
#include "control/gui/interface_frame.h"
#include "signals/fake_service_library.h"

using namespace tyx;
using tyxtest::WindowFixture;

namespace {

// Each frame test starts from a window that already holds a fake service library, listens to the
// target state and is shown. Without these, the frame buttons stay disabled, as the first test
// shows. State changes would not reach the radio buttons or the result box, and the frame panel
// could not be seen.
struct FramesFixture : WindowFixture {
    tyxtest::FakeServiceLibrary service;
    FramesFixture() {
        // A zero call delay on the fake lets every service call in these tests return at once.
        service.callDelayUs = 0;
        // The window must be a listener before any frame button is clicked. The Vdd and Vss checks
        // read the run and halt radio buttons, and those follow the state only through this
        // registration.
        state.AddListener(window.get());
        // The second argument is a callback that supplies a port name. Here it always answers
        // "COM1".
        window->SetServiceLibrary(&service, [] { return std::string("COM1"); });
        window->Prepare();
        window->show();
    }
    ~FramesFixture() { window->hide(); }
    // The button of the open frame kind is drawn in a bold font, so the tests read the font to
    // tell which kind is current.
    bool Bold(const char* name) { return Get(name)->font().bold(); }
};

} // namespace

// Without a service library the frame buttons are disabled and ShowFrame opens nothing. Attaching
// one, even with an empty port callback, enables the three interface buttons. The oscillator frame
// button stays disabled.
TEST(AdvancedFrames, InterfaceButtonsNeedTheServiceCalls) {
    WindowFixture f;
    f.window->Prepare();
    EXPECT_FALSE(f.Get("pic16frame")->isEnabled());
    f.window->ShowFrame(FramePanel::Pic18);
    EXPECT_FALSE(f.window->FrameOpen());
    tyxtest::FakeServiceLibrary service;
    f.window->SetServiceLibrary(&service, {});
    for (const char* name : {"pic16frame", "pic18frame", "dspicframe"})
        EXPECT_TRUE(f.Get(name)->isEnabled()) << name;
    EXPECT_FALSE(f.Get("pic16oscframe")->isEnabled());
}

TEST(AdvancedFrames, OpenSwapAndCloseInTheSidePanel) {
    FramesFixture f;
    // The width is taken before anything opens, so each check can require exactly one
    // kFramePanelWidth of growth, never two.
    const int width = f.window->width();
    f.Get("pic16frame")->click();
    ASSERT_NE(f.window->InterfaceFrame(), nullptr);
    EXPECT_EQ(f.window->InterfaceFrame()->objectName(), "Pic16Interface");
    EXPECT_EQ(f.window->width(), width + kFramePanelWidth);
    EXPECT_TRUE(f.Bold("pic16frame"));
    EXPECT_TRUE(f.Get<QWidget>("framepanel")->isVisible());

    // Another kind swaps the frame without widening again.
    struct Step {
        const char* button;
        FramePanel kind;
        const char* frame;
    };
    // The steps go through all four kinds and end back at Pic16, so every swap direction away from
    // and back to the erase/verify frame is covered.
    for (Step s : {Step{"pic18frame", FramePanel::Pic18, "Pic18Interface"},
                   Step{"dspicframe", FramePanel::DsPic, "dsPicInterface"},
                   Step{"eraseverifyframe", FramePanel::EraseVerify, "Tdelframe"},
                   Step{"pic16frame", FramePanel::Pic16, "Pic16Interface"}}) {
        f.Get(s.button)->click();
        EXPECT_EQ(f.window->OpenFrameKind(), s.kind) << s.button;
        EXPECT_NE(f.window->findChild<QWidget*>(s.frame), nullptr) << s.frame;
        // Interface frames have object names ending in "Interface", and the erase/verify frame
        // does not. A count of exactly one shows the previous interface frame is no longer a child
        // of the window after a swap, and a count of zero shows none is left while the
        // erase/verify frame is open.
        EXPECT_EQ(f.window->findChildren<QFrame*>(QRegularExpression("Interface$")).size(),
                  s.kind == FramePanel::EraseVerify ? 0 : 1)
            << s.button;
        EXPECT_EQ(f.window->width(), width + kFramePanelWidth) << s.button;
        for (const char* b : {"pic16frame", "pic18frame", "dspicframe", "eraseverifyframe"})
            EXPECT_EQ(f.Bold(b), std::string(b) == s.button) << s.button << " " << b;
    }
    // Clicking the button of the kind already open closes the panel, and the window shrinks back
    // to its first width.
    f.Get("pic16frame")->click();
    EXPECT_FALSE(f.window->FrameOpen());
    EXPECT_EQ(f.window->width(), width);
    EXPECT_FALSE(f.Bold("pic16frame"));
    EXPECT_FALSE(f.Get<QWidget>("framepanel")->isVisible());
}

TEST(AdvancedFrames, FrameButtonsReportThroughTheWindowAndTheState) {
    FramesFixture f;
    f.Get("pic18frame")->click();
    TInterfaceFrame* frame = f.window->InterfaceFrame();
    ASSERT_NE(frame, nullptr);
    // Vdd marks the state as running, and through the listener the window checks its run radio
    // button and shows the frame's report. Vss then reaches the halt button and the state's status
    // message.
    frame->findChild<QPushButton*>("Vdd")->click();
    EXPECT_TRUE(f.state.Running());
    EXPECT_TRUE(f.Get<QRadioButton>("runbutton")->isChecked());
    EXPECT_EQ(f.Result(), "There should now be Vdd on MCLR.");
    frame->findChild<QPushButton*>("Vss")->click();
    EXPECT_TRUE(f.Get<QRadioButton>("haltbutton")->isChecked());
    EXPECT_EQ(f.state.StatusMessage(), "There should now be Vss on MCLR.");

    // The fake returns this text for the next device-ID call. The window shows only the PIC18
    // value, 1240, because the open frame is the PIC18 one.
    f.service.deviceIdTexts = {"PIC16=3FFF\r\nPIC18=1240\r\nDSPIC=FFFF"};
    frame->findChild<QPushButton*>("SingleShot")->click();
    EXPECT_EQ(f.ui.boxes.back().text, "Device ID: 1240");
    EXPECT_EQ(f.Result(), "Device ID: 1240");
    // Once the single-shot read has finished, the window is no longer busy and its read buttons
    // are enabled again.
    EXPECT_FALSE(f.window->Busy());
    EXPECT_TRUE(f.Get("rhexbutton")->isEnabled());
}

TEST(AdvancedFrames, ASignalThreadKeepsTheWindowBusyUntilStopped) {
    FramesFixture f;
    f.Get("pic16frame")->click();
    TInterfaceFrame* frame = f.window->InterfaceFrame();
    ASSERT_NE(frame, nullptr);
    // A short stop delay keeps the stop click at the end of this test from waiting long for the
    // signal thread.
    frame->SetStopDelay(10);
    auto* squareWave = frame->findChild<QPushButton*>("SquareWave");
    squareWave->click();
    ASSERT_TRUE(frame->SquareWaveRunning());
    EXPECT_TRUE(f.window->Busy());
    // While the thread runs, the window's own buttons and the other frame buttons are disabled,
    // and so is the frame's Vpp button. The square-wave button stays enabled because a second
    // click on it is the only way to stop the thread.
    for (const char* name : {"rhexbutton", "okbutton", "pic16frame", "eraseverifyframe"})
        EXPECT_FALSE(f.Get(name)->isEnabled()) << name;
    EXPECT_FALSE(frame->findChild<QPushButton*>("Vpp")->isEnabled());
    EXPECT_TRUE(squareWave->isEnabled());
    // The report reaches the result box.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!f.Result().startsWith("Now generating a 13v square wave on MCLR.") &&
           std::chrono::steady_clock::now() < deadline) {
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(f.Result().startsWith("Now generating a 13v square wave on MCLR."))
        << f.Result().toStdString();
    f.window->close(); // refused while the thread runs, and so is Escape
    f.window->reject();
    EXPECT_TRUE(f.window->isVisible());

    // The second click stops the thread. After that the busy flag clears and every control
    // disabled above is usable again.
    squareWave->click();
    EXPECT_FALSE(frame->SquareWaveRunning());
    EXPECT_FALSE(f.window->Busy());
    for (const char* name : {"rhexbutton", "okbutton", "pic16frame"})
        EXPECT_TRUE(f.Get(name)->isEnabled()) << name;
    EXPECT_TRUE(frame->findChild<QPushButton*>("Vpp")->isEnabled());
}

// The signal threads and the interface frames on the offscreen platform with a fake library: reports
// arrive as queued calls on the user-interface thread, stopping joins the worker without deadlock,
// and the idle hook pumps events only on the user-interface thread.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include "control/gui/dspic_interface_frame.h"
#include "control/gui/idle_hook.h"
#include "control/gui/pic16_interface_frame.h"
#include "control/gui/pic18_interface_frame.h"
#include "control/gui/signal_threads.h"
#include "fake_service_library.h"
#include "tests/control/fake_debugger.h"

using namespace tyx;
using tyxtest::FakeServiceLibrary;
using tyxtest::ScriptedUi;

namespace {

struct Host : IFrameHost {
    std::vector<std::string> reports;
    std::vector<Qt::HANDLE> reportThreads;
    int enabled = 0, disabled = 0;
    bool busy = false, running = false;
    std::string status;
    void DisableAll() override { ++disabled; }
    void EnableAll() override { ++enabled; }
    void StatusMessage(const std::string& t) override { status = t; }
    void SetRunning(bool r) override { running = r; }
    void ReportStatus(const std::string& r) override {
        reports.push_back(r);
        reportThreads.push_back(QThread::currentThreadId());
    }
    void SetBusy(bool b) override { busy = b; }
    std::string PortText() const override { return "COM1"; }
};

void PumpUntil(const std::function<bool()>& done, int timeoutMs = 20000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

} // namespace

TEST(SignalThreads, ReportsArriveOnTheGuiThreadAndStopJoins) {
    FakeServiceLibrary lib;
    lib.deviceIdTexts = {"PIC16=0F81\r\n"};
    ScriptedUi ui;
    TMessages messages(ui);
    Host host;
    QObject receiver;
    std::vector<std::string> reports;
    std::vector<Qt::HANDLE> threads;
    TSqWaveTYX thread(
        lib, &receiver,
        [&](const std::string& r) {
            reports.push_back(r);
            threads.push_back(QThread::currentThreadId());
        },
        1, &messages);
    PumpUntil([&] { return lib.deviceIdReads > 10 && reports.size() > 5; });
    thread.Stop(0);
    EXPECT_TRUE(thread.Finished());
    QCoreApplication::processEvents();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().rfind("Device ID: 00000F81 Correct count: ", 0), 0u) << reports.back();
    for (auto t : threads) EXPECT_EQ(t, QThread::currentThreadId());
    EXPECT_TRUE(ui.boxes.empty());
}

// The worker never waits for the GUI thread: with the GUI thread blocked (not pumping) the worker
// goes on reading, and a stop from the blocked thread joins it.
TEST(SignalThreads, WorkerDoesNotWaitForTheGuiThread) {
    FakeServiceLibrary lib;
    lib.deviceIdTexts = {"PIC16=0F81\r\n"};
    QObject receiver;
    int reports = 0;
    TSqWaveTYX thread(
        lib, &receiver, [&](const std::string&) { ++reports; }, 1, nullptr);
    while (lib.deviceIdReads < 50) QThread::msleep(1); // no events are processed meanwhile
    thread.Stop(0);
    EXPECT_EQ(reports, 0);
    QCoreApplication::processEvents();
    EXPECT_GT(reports, 50);
}

TEST(SignalThreads, FailureShowsTheErrorDialogOnTheGuiThread) {
    FakeServiceLibrary lib;
    lib.failVoltageAt = 0;
    ScriptedUi ui;
    TMessages messages(ui);
    QObject receiver;
    std::vector<std::string> reports;
    TSqWaveMCLR thread(
        lib, &receiver, [&](const std::string& r) { reports.push_back(r); }, &messages);
    PumpUntil([&] { return thread.Finished() && reports.size() == 2; });
    EXPECT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].caption + "|" + ui.boxes[0].text, "TYX Error|Vpp failed");
    EXPECT_EQ(reports.back(), "Vpp failed");
    thread.Stop(0); // a thread that ended by itself is still stopped (joined) by its owner
}

TEST(SignalThreads, HundredStartStopCyclesOfBothThreads) {
    FakeServiceLibrary lib;
    lib.deviceIdTexts = {"DSPIC=4000\r\n"};
    ScriptedUi ui;
    TMessages messages(ui);
    Host host;
    TdsPicI frame(lib, messages, host);
    frame.SetStopDelay(0);
    auto* square = frame.findChild<QPushButton*>("SquareWave");
    auto* run = frame.findChild<QPushButton*>("RunB6B7");
    ASSERT_TRUE(square && run);
    EXPECT_EQ(run->text(), "Square Wave");
    for (int i = 0; i < 100; ++i) {
        QPushButton* b = i % 2 ? run : square;
        b->click();
        ASSERT_TRUE(i % 2 ? frame.ReadsRunning() : frame.SquareWaveRunning());
        EXPECT_TRUE(host.busy);
        EXPECT_FALSE(frame.findChild<QPushButton*>("Vpp")->isEnabled());
        EXPECT_TRUE(b->isEnabled());
        if (i % 10 == 0) QThread::msleep(2); // now and then stop in the middle of a library call
        QCoreApplication::processEvents();
        b->click();
        ASSERT_FALSE(frame.ReadsRunning() || frame.SquareWaveRunning());
        EXPECT_FALSE(host.busy);
    }
    EXPECT_EQ(host.disabled, 100);
    EXPECT_EQ(host.enabled, 100);
    QCoreApplication::processEvents();
    EXPECT_FALSE(lib.vppOn); // every square wave ended with Vpp off
    EXPECT_TRUE(frame.findChild<QPushButton*>("Vpp")->isEnabled());
    for (auto t : host.reportThreads) EXPECT_EQ(t, QThread::currentThreadId());
}

TEST(SignalThreads, StoppingWaitsTheStopDelay) {
    FakeServiceLibrary lib;
    ScriptedUi ui;
    TMessages messages(ui);
    Host host;
    TPic16I frame(lib, messages, host);
    frame.SetStopDelay(50);
    auto* square = frame.findChild<QPushButton*>("SquareWave");
    square->click();
    QElapsedTimer t;
    t.start();
    square->click();
    EXPECT_GE(t.elapsed(), 50);
    EXPECT_FALSE(frame.SquareWaveRunning());
}

TEST(InterfaceFrames, ControlsAndCaptions) {
    FakeServiceLibrary lib;
    ScriptedUi ui;
    TMessages messages(ui);
    Host host;
    TPic16I pic16(lib, messages, host);
    TPic18I pic18(lib, messages, host);
    TdsPicI dspic(lib, messages, host);
    EXPECT_EQ(pic16.objectName(), "Pic16Interface");
    EXPECT_EQ(pic18.objectName(), "Pic18Interface");
    EXPECT_EQ(dspic.objectName(), "dsPicInterface");
    for (const char* name :
         {"MCLR", "B6B7", "VddGroup", "Vpp", "Vdd", "Vss", "SquareWave", "RunB6B7", "SingleShot", "ReadVdd"})
        EXPECT_NE(pic18.findChild<QWidget*>(name), nullptr) << name;
    EXPECT_EQ(pic16.findChild<QPushButton*>("RunB6B7")->text(), "Continuous");
    pic16.findChild<QPushButton*>("Vdd")->click();
    EXPECT_TRUE(host.running);
    EXPECT_EQ(host.status, "There should now be Vdd on MCLR.");
    pic16.findChild<QPushButton*>("Vpp")->click();
    EXPECT_FALSE(host.running);
}

// The library's idle hook lets the windows paint only when it is called on the GUI thread.
TEST(IdleHook, PumpsEventsOnlyOnTheGuiThread) {
    QObject target;
    int delivered = 0;
    QMetaObject::invokeMethod(
        &target, [&] { ++delivered; }, Qt::QueuedConnection);
    std::thread worker([] { PumpEventsOnGuiThread(); });
    worker.join();
    EXPECT_EQ(delivered, 0);
    PumpEventsOnGuiThread();
    EXPECT_EQ(delivered, 1);
}

#if defined(__SANITIZE_THREAD__)
// Qt is not built with ThreadSanitizer: the reports that come from inside Qt (see the file).
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_options() {
    return "suppressions=" QEL_SOURCE_DIR "/tests/signals/tsan_qt.supp";
}
#endif

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

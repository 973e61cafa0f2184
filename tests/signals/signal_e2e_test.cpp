// End to end: the production test, the troubleshooter and an interface frame's continuous device-ID
// reads over the built serial library, loaded by path, against the simulated unit (and its production
// fixture) on pseudo-terminals.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QThread>
#include <filesystem>
#include <fstream>
#include <memory>

#include "control/core/library_binding.h"
#include "control/core/production_test.h"
#include "control/core/service_library.h"
#include "control/gui/pic16_interface_frame.h"
#include "sim/chipmodels.h"
#include "sim/fixture_tyx.h"
#include "support/simport.h"
#include "support/usbsim.h"
#include "tests/control/fake_debugger.h"

namespace fs = std::filesystem;
using namespace tyx;
using tyxtest::ScriptedUi;

namespace {

QApplication& App() {
    static int argc = 1;
    static char name[] = "test_signal_e2e";
    static char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static QApplication app(argc, argv);
    return app;
}

// A library bound the way the control program binds it (the serial build unless told otherwise),
// connected to the unit on COM7.
struct Connected {
    explicit Connected(qeltest::SimPort& sim, int slot = kSerialLibrary)
        : messages(ui),
          lib({QEL_ROOT_DIR "/dll/libqeltyx.so", QEL_ROOT_DIR "/dll/libqeltyxu.so", ""}, messages, nullptr),
          service(lib) {
        EXPECT_TRUE(lib.LoadDebuggerLibraries());
        EXPECT_TRUE(lib.SelectDebuggerLibrary(slot));
        std::string error;
        EXPECT_TRUE(lib.EstablishCommunication1(sim.settings(), error)) << error;
    }
    ~Connected() {
        std::string error;
        lib.Disconnect(error);
        lib.UnloadDebuggerLibraries();
    }
    ScriptedUi ui;
    TMessages messages;
    TLibraryBinding lib;
    TServiceLibrary service;
};

struct View : IProductionView {
    int number = 0;
    std::string type;
    std::vector<std::string> results;
    int RevisionNumber() const override { return number; }
    void SetRevisionNumber(int n) override { number = n; }
    void SetUnitType(const std::string& t) override { type = t; }
    void SetResults(const std::vector<std::string>& l) override { results = l; }
    void SetControlsEnabled(bool) override {}
};

struct TroubleView : ITroubleshooterView {
    std::vector<std::string> lines;
    int PortNumber() const override { return 7; }
    std::vector<std::string> Lines() const override { return lines; }
    void ClearLines() override { lines.clear(); }
    void AddLine(const std::string& l) override { lines.push_back(l); }
    void SetControlsEnabled(bool) override {}
    void SetResultsRed(bool) override {}
    void ProcessMessages() override {}
    void Wait(int ms) override { QThread::msleep(static_cast<unsigned long>(std::min(ms, 10))); }
};

} // namespace

TEST(ServiceWindowsEndToEnd, ProductionTestOnTheFixture) {
    qelsim::Scenario s;
    s.productionWiring = true;
    s.revision = 0x62;
    qeltest::SimPort sim(s);
    // The fixture on COM9, named in Mav.ini beside the host program.
    fs::create_directories(sim.dir / "host");
    ::setenv("QELTYX_HOST_EXE", (sim.dir / "host" / "tyx").c_str(), 1);
    std::ofstream(sim.dir / "host" / "Mav.ini") << "[Production Tests]\r\nPort=9\r\n";
    auto fixture = std::make_unique<qelsim::TyxFixture>(sim.unit);
    fixture->Open("COM9", (sim.dir / "ports").string());
    fixture->Start();
    {
        Connected c(sim);
        View view;
        TProductionTest test(c.service, c.messages, view);
        test.GetClicked();
        EXPECT_EQ(view.number, 2);
        EXPECT_EQ(view.type, "TYXN-9");
        view.number = 5;
        test.SetClicked();
        EXPECT_EQ(view.results, std::vector<std::string>{"Revision number set"});
        test.GetClicked();
        EXPECT_EQ(view.number, 5);
        // Tests 1 (reset) and 2 (firmware version) pass; a pseudo-terminal carries no RTS line, so
        // test 3 fails and the sequence stops there with that one line.
        test.TestClicked("COM7");
        EXPECT_EQ(view.results, std::vector<std::string>{"(Test #3) B4 did not reflect RTS when set low"});
        EXPECT_TRUE(c.ui.boxes.empty()) << c.ui.Texts();
    }
    fixture.reset();
    ::setenv("QELTYX_HOST_EXE", QEL_ROOT_DIR "/tyx", 1);
}

// Through the USB build and the simulated D2XX library the unit's RTS and CTS lines reach the
// fixture wiring, so the whole sequence runs; a TYX-N unit is tested with its whole revision byte.
TEST(ServiceWindowsEndToEnd, ProductionTestPassesThroughTheUsbBuild) {
    qelsim::Scenario s;
    s.productionWiring = true;
    s.revision = 0x62;
    qeltest::SimPort sim(s);
    sim.unit->ModifyState([](qelsim::UnitState& st) { st.analog1 = 120; }); // the fixture's second input
    qeltest::UseSimulatedD2xx();
    sim.WriteSettings("TYX-USB", qeltest::SimulatedUsbPort(7), 115200);
    fs::create_directories(sim.dir / "host");
    ::setenv("QELTYX_HOST_EXE", (sim.dir / "host" / "tyx").c_str(), 1);
    std::ofstream(sim.dir / "host" / "Mav.ini") << "[Production Tests]\r\nPort=9\r\n";
    auto fixture = std::make_unique<qelsim::TyxFixture>(sim.unit);
    fixture->Open("COM9", (sim.dir / "ports").string());
    fixture->Start();
    {
        Connected c(sim, kUsbLibrary);
        View view;
        TProductionTest test(c.service, c.messages, view);
        test.TestClicked(qeltest::SimulatedUsbPort(7));
        EXPECT_TRUE(c.ui.boxes.empty()) << c.ui.Texts();
        EXPECT_EQ(view.results, (std::vector<std::string>{"All tests passed", "Firmware Version: 2.0A",
                                                          "Current: 58mA", "Vdd: 191", "Vpp: 120"}));
        // The class of 0x62 is that of its unit type: the fixture was sent 0x60 at each of its steps.
        EXPECT_EQ(fixture->Received(), (qel::Bytes{0x60, 0x60, 0x60, 0x60, 'C'}));
        // Without the wiring the lines are not looped back: test 3 stops the sequence.
        s.productionWiring = false;
        sim.unit->SetScenario(s);
        test.TestClicked(qeltest::SimulatedUsbPort(7));
        EXPECT_EQ(view.results, std::vector<std::string>{"(Test #3) B4 did not reflect RTS when set low"});
    }
    fixture.reset();
    ::setenv("QELTYX_HOST_EXE", QEL_ROOT_DIR "/tyx", 1);
}

TEST(ServiceWindowsEndToEnd, TroubleshooterTestsAndResultFile) {
    qeltest::SimPort sim(qelsim::Scenario{});
    sim.WriteSettings("TYX-SERIAL", "COM7", 19200);
    Connected c(sim);
    TroubleView view;
    TTroubleshooter t(c.service, view);
    t.Shown();
    EXPECT_EQ(view.lines, std::vector<std::string>{"Troubleshooter initialized"});
    t.PortClicked();
    EXPECT_EQ(view.lines, std::vector<std::string>{"Port test finished sucessfully"});
    t.ResetClicked();
    EXPECT_EQ(view.lines, std::vector<std::string>{"Reset test finished sucessfully"});
    t.BaudRateClicked();
    EXPECT_EQ(view.lines, std::vector<std::string>{"Baud rate test finished sucessfully"});
    std::string error;
    const fs::path file = sim.dir / "results.txt";
    ASSERT_TRUE(SaveResultLines(file.string(), view.lines, error)) << error;
    t.Hidden();
    EXPECT_EQ(view.lines, std::vector<std::string>{"Troubleshooter closed"});
    // The library has its connection back.
    EXPECT_TRUE(c.lib.TestTyx(error)) << error;
}

TEST(ServiceWindowsEndToEnd, ContinuousDeviceIdReadsOnAWorkerThread) {
    App();
    qeltest::SimPort sim(qelsim::Scenario{});
    std::string error;
    auto model =
        qelsim::CreateChipModel("PIC16F877A", std::string(QEL_ROOT_DIR) + "/utils/devices4.dat", error);
    ASSERT_TRUE(model) << error;
    sim.unit->SetTargetMemory(model);
    Connected c(sim);
    struct Host : IFrameHost {
        std::vector<std::string> reports;
        void DisableAll() override {}
        void EnableAll() override {}
        void StatusMessage(const std::string&) override {}
        void SetRunning(bool) override {}
        void ReportStatus(const std::string& r) override { reports.push_back(r); }
        void SetBusy(bool) override {}
        std::string PortText() const override { return "COM7"; }
    } host;
    TPic16I frame(c.service, c.messages, host);
    frame.SetStopDelay(0);
    auto* run = frame.findChild<QPushButton*>("RunB6B7");
    run->click();
    // Three reads find the ID, then the counting reads (each read takes the library about a second).
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 30000 &&
           (host.reports.empty() || host.reports.back().find("Correct count: 1 ") == std::string::npos)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    run->click();
    QCoreApplication::processEvents();
    ASSERT_FALSE(host.reports.empty());
    EXPECT_EQ(host.reports.back().rfind("Device ID: 00000E2", 0), 0u) << host.reports.back();
    EXPECT_NE(host.reports.back().find("Percentage correct: 100.00"), std::string::npos)
        << host.reports.back();
    EXPECT_TRUE(c.ui.boxes.empty()) << c.ui.Texts();
}

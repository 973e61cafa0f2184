// Establishing communication through the built serial library against the simulated unit on a
// pseudo-terminal, the way a host does it.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/libraryhost.h"
#include "support/simport.h"

using namespace qeltest;

namespace {

// Binds each export once from the loaded library; decltype of the declared function makes every
// pointer's type match the library's declaration.
struct Api {
    explicit Api(LibraryHost& h)
        : establish(QEL_BIND(h, DBG_ESTABLISH_COMMUNICATION)),
          establish1(QEL_BIND(h, DBG_ESTABLISH_COMMUNICATION1)),
          disconnect(QEL_BIND(h, DBG_DISCONNECT)),
          testTyx(QEL_BIND(h, DBG_TEST_TYX)),
          testTyx1(QEL_BIND(h, DBG_TEST_TYX1)),
          reset(QEL_BIND(h, DBG_TYX_RESET)),
          portAvailable(QEL_BIND(h, DBG_IS_PORT_AVALIBLE)),
          options(QEL_BIND(h, DBG_GET_OPTIONS)),
          lock(QEL_BIND(h, DBG_LOCK)) {}
    decltype(&DBG_ESTABLISH_COMMUNICATION) establish;
    decltype(&DBG_ESTABLISH_COMMUNICATION1) establish1;
    decltype(&DBG_DISCONNECT) disconnect;
    decltype(&DBG_TEST_TYX) testTyx;
    decltype(&DBG_TEST_TYX1) testTyx1;
    decltype(&DBG_TYX_RESET) reset;
    decltype(&DBG_IS_PORT_AVALIBLE) portAvailable;
    decltype(&DBG_GET_OPTIONS) options;
    decltype(&DBG_LOCK) lock;
};

// Eight zeroed 256-byte slots receive the option texts. count starts at -1 so a call that never
// sets it shows up, and the loop stops at 8 even if the library reports more.
std::vector<std::string> Options(Api& api, int32_t& count, uint8_t& ok) {
    uint8_t slots[8][256] = {};
    count = -1;
    ok = api.options(slots, &count);
    std::vector<std::string> out;
    for (int i = 0; i < count && i < 8; ++i) out.push_back(Str(slots[i]));
    return out;
}

// Compared byte for byte with the library's message, spelling and trailing blank included.
const char* const kBadResponse1 =
    "Bad response from tyx. Try reseting the tyx by a power recycle and retry the operation. If the operation "
    "fails after several attempts the bootloader might be damaged. Contact QEL for reprogramming the unit ";

// Every test builds its unit from this scenario: only the kind differs, and keldoStartMs is always
// 100.
qelsim::Scenario Quick(qelsim::UnitKind kind) {
    qelsim::Scenario s;
    s.kind = kind;
    s.keldoStartMs = 100;
    return s;
}

} // namespace

// The settings name COM7 at 250000. Connecting must reset the unit, ask for the version and change
// speed at 19200, and send everything after that at the configured rate.
TEST(Connection, TyxUnitConnectsAtTheConfiguredSpeed) {
    SimPort sim(Quick(qelsim::UnitKind::Tyx));
    sim.WriteSettings("TYX-SERIAL", "COM7", 250000);
    LibraryHost host;
    Api api(host);
    ErrorBuffer err;
    ASSERT_EQ(api.establish1(Text(sim.settings()).get(), err.bytes, 255), 1) << err.str();
    EXPECT_EQ(sim.unit->Baud(), 250000);

    // Reset, greeting, firmware version and baud change at 19200, then traffic at the configured speed.
    std::string summary = sim.unit->GetTranscript().Summary(true);
    // Positions in the transcript summary; the order checks below compare these offsets.
    size_t reset = summary.find("reset"), version = summary.find("H:10@19200"),
           baud = summary.find("H:11@19200 U:91@19200"), fast = summary.find("@250000");
    EXPECT_NE(reset, std::string::npos) << summary;
    EXPECT_LT(reset, version) << summary;
    EXPECT_LT(version, baud) << summary;
    ASSERT_NE(baud, std::string::npos) << summary;
    EXPECT_LT(baud, fast) << summary;
    // 21 is the length of "H:11@19200 U:91@19200" (10 + 1 + 10), so the search starts just past
    // the speed change and any later 19200 traffic fails the test.
    EXPECT_EQ(summary.find("@19200", baud + 21), std::string::npos) << summary;  // nothing slow afterwards

    int32_t count = 0;
    uint8_t ok = 0;
    auto opts = Options(api, count, ok);
    ASSERT_EQ(ok, 1);
    // Six options come back; the first four are checked exactly, and the port entry shows "Com7"
    // although the settings wrote "COM7".
    ASSERT_EQ(count, 6);
    EXPECT_EQ(opts[0], "TYX F/W;SR;;QEL 2.0A;The version of the firmware in the TYX unit");
    EXPECT_EQ(opts[1], "Processor;SR;;;The target microcontroller part number");
    EXPECT_NE(opts[2].find(";Com7;PC Serial communications port to be used for the TYX"), std::string::npos)
        << opts[2];
    EXPECT_EQ(opts[3], "Baud Rate;I;;250000;Speed for the serial communications from the PC to the TYX");

    EXPECT_EQ(api.testTyx(err.bytes, 255), 1) << err.str();
    ErrorBuffer fw;
    EXPECT_EQ(api.testTyx1(fw.bytes, 255, err.bytes, 255), 1) << err.str();
    EXPECT_EQ(fw.str(), "QEL 2.0A");
    // The port held by this library still counts as available.
    EXPECT_EQ(api.portAvailable(7), 1);

    // A second disconnect also returns 1, so disconnecting is harmless when nothing is connected;
    // afterwards unit commands fail with the no-connection text.
    EXPECT_EQ(api.disconnect(err.bytes, 255), 1);
    EXPECT_EQ(api.disconnect(err.bytes, 255), 1);
    EXPECT_EQ(api.testTyx(err.bytes, 255), 0);
    EXPECT_EQ(err.str(), "No communication has been established");
    // DBG_LOCK gives 1 while an export is running (see the idle-hook test) and 0 here, once every
    // call has returned.
    EXPECT_EQ(api.lock(), 0);
}

// Each greeting profile maps to a result, the firmware text in the options, and any message left
// in the error buffer; a reload message still comes with result 1.
TEST(Connection, GreetingProfilesGiveTheUnitStateAndMessages) {
    struct Case {
        qelsim::UnitKind kind;
        uint8_t result;
        std::string firmwareOption;  // "" when the options call fails
        std::string message;
    };
    const std::string reload =
        "The QEL firmware needs to be reloaded, Use the update F/W button the utility to update to the "
        "lateste firmware";
    const Case cases[] = {
        {qelsim::UnitKind::KeldoBoot, 1, "QEL KELDO 2.0A", ""},
        {qelsim::UnitKind::TyxBoot, 1, "QEL 2.0A", ""},
        {qelsim::UnitKind::NoFirmware, 1, "", reload},
        {qelsim::UnitKind::TyxBootFail, 1, "", reload},
        // A Keldo running its firmware greets with its version report 0xA1 directly.
        {qelsim::UnitKind::Keldo, 1, "", ""},
        // A greeting that is not one of the known announcements is a bad response.
        {qelsim::UnitKind::Stray, 0, "", kBadResponse1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qelsim::UnitKindName(c.kind));
        SimPort sim(Quick(c.kind));
        LibraryHost host;
        Api api(host);
        ErrorBuffer err;
        EXPECT_EQ(api.establish1(Text(sim.settings()).get(), err.bytes, 255), c.result) << err.str();
        EXPECT_EQ(err.str(), c.message);
        // The firmware option is checked only for profiles that expect one.
        if (!c.firmwareOption.empty()) {
            int32_t count = 0;
            uint8_t ok = 0;
            auto opts = Options(api, count, ok);
            ASSERT_EQ(ok, 1);
            EXPECT_EQ(opts[0], "TYX F/W;SR;;" + c.firmwareOption + ";The version of the firmware in the TYX unit");
        }
    }
}

// A Keldo greets with its version report, so no version request is sent; the unit is still
// connected at the configured speed.
TEST(Connection, KeldoGreetingDirectlyWithItsVersionReport) {
    SimPort sim(Quick(qelsim::UnitKind::Keldo));
    sim.WriteSettings("TYX-SERIAL", "COM7", 250000);
    LibraryHost host;
    Api api(host);
    ErrorBuffer err;
    ASSERT_EQ(api.establish1(Text(sim.settings()).get(), err.bytes, 255), 1) << err.str();
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(sim.unit->Baud(), 250000);
    // Without the bootloader's announcement no firmware version is asked for: the first command after
    // the greeting is the line-speed change.
    const std::string summary = sim.unit->GetTranscript().Summary(true);
    const size_t greeting = summary.find("U:A1@19200");
    ASSERT_NE(greeting, std::string::npos) << summary;
    // Both searches start at the greeting, and equal offsets mean the first host command after it
    // is the speed change.
    EXPECT_EQ(summary.find("H:", greeting), summary.find("H:11@19200", greeting)) << summary;
    EXPECT_EQ(summary.find("H:10"), std::string::npos) << summary;

    // The unit stays usable as a Keldo: its test reports the Keldo firmware.
    ErrorBuffer fw;
    EXPECT_EQ(api.testTyx1(fw.bytes, 255, err.bytes, 255), 1) << err.str();
    EXPECT_EQ(fw.str(), "QEL KELDO 2.0A");
}

// The reload state connects with result 1, but unit commands are then refused with their own
// message.
TEST(Connection, ReloadStateRefusesUnitOperations) {
    SimPort sim(Quick(qelsim::UnitKind::TyxBootFail));
    LibraryHost host;
    Api api(host);
    ErrorBuffer err;
    ASSERT_EQ(api.establish(Text(sim.settings()).get(), err.bytes, 255), 1);
    EXPECT_EQ(api.testTyx(err.bytes, 255), 0);
    EXPECT_EQ(err.str(), "Current TYX type does not support this operation");
}

// A speed the unit has no code for fails before any port traffic and leaves no connection, so a
// later unit command reports none.
TEST(Connection, BadSettingsAndMissingPorts) {
    SimPort sim(Quick(qelsim::UnitKind::Tyx));
    LibraryHost host;
    Api api(host);
    ErrorBuffer err;

    // A speed the unit has no code for: refused before anything is sent, no connection left.
    sim.WriteSettings("TYX-SERIAL", "COM7", 14400);
    EXPECT_EQ(api.establish(Text(sim.settings()).get(), err.bytes, 255), 0);
    EXPECT_EQ(err.str(), "Invalid baud rate 14400");
    EXPECT_EQ(api.testTyx(err.bytes, 255), 0);
    EXPECT_EQ(err.str(), "No communication has been established");

    // A port that does not exist.
    sim.WriteSettings("TYX-SERIAL", "COM45", 115200);
    EXPECT_EQ(api.establish(Text(sim.settings()).get(), err.bytes, 255), 0);
    EXPECT_EQ(err.str(), "COMM port does not exist");
    // A port number past the listing and a negative one both count as unavailable.
    EXPECT_EQ(api.portAvailable(45), 0);
    EXPECT_EQ(api.portAvailable(-3), 0);
}

TEST(Connection, PortHeldByAnotherProgramIsReportedAsInUse) {
    SimPort sim(Quick(qelsim::UnitKind::Tyx));
    LibraryHost host;
    Api api(host);
    ErrorBuffer err;
    // Another program holds the port through its lock.
    const int other = ::open((sim.dir / "ports" / "COM7").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(other, 0);
    // An exclusive non-blocking flock on a separate descriptor is what the library must detect;
    // once it is closed the port is available and connecting succeeds.
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(api.establish(Text(sim.settings()).get(), err.bytes, 255), 0);
    EXPECT_EQ(err.str(), "COMM port is in use by another program");
    EXPECT_EQ(api.portAvailable(7), 0);
    ::close(other);
    EXPECT_EQ(api.portAvailable(7), 1);
    EXPECT_EQ(api.establish(Text(sim.settings()).get(), err.bytes, 255), 1) << err.str();
}

// A unit that never answers makes establish fail with the no-response text.
TEST(Connection, SilentUnitIsReportedAsNotResponding) {
    SimPort sim(Quick(qelsim::UnitKind::Silent));
    LibraryHost host;
    Api api(host);
    ErrorBuffer err;
    EXPECT_EQ(api.establish(Text(sim.settings()).get(), err.bytes, 255), 0);
    EXPECT_EQ(err.str(), "No response from tyx, check connection and power to tyxN");
}

// Options still succeed with no connection: every COM name points at a device that does not exist,
// and the answers fall back to Com1 and Processor Unknown.
TEST(Connection, OptionsWithoutPortsAndAfterTheUnitStopsAnswering) {
    LibraryHost host;
    Api api(host);
    // Every COM name of the listing points at a device that does not exist.
    SimPort sim(Quick(qelsim::UnitKind::Silent), 99);
    // Dangling symlinks COM1 to COM9: the names are listed, but none of them opens.
    for (int n = 1; n <= 9; ++n)
        std::filesystem::create_symlink("/nonexistent/tty" + std::to_string(n),
                                        sim.dir / "ports" / ("COM" + std::to_string(n)));
    int32_t count = 0;
    uint8_t ok = 0;
    auto opts = Options(api, count, ok);
    ASSERT_EQ(ok, 1);
    ASSERT_EQ(count, 6);
    EXPECT_EQ(opts[1], "Processor;SR;;Unknown;The target microcontroller part number");
    EXPECT_EQ(opts[2], "Port;L;;Com1;PC Serial communications port to be used for the TYX");
    EXPECT_EQ(opts[4], "CPU Fuse Warning;B;;True;Warns when the CCP2MX is set to Microprocessor mode");
    EXPECT_EQ(opts[5],
              "Low Voltage Warning;B;;True;Warns when the current settings are not compatible with 3V programming");
}

// After a good connection the unit goes silent and drops every request, so the options call fails,
// reports a count of 0, and leaves no export marked busy.
TEST(Connection, UnitThatStopsAnsweringFailsTheOptions) {
    SimPort sim(Quick(qelsim::UnitKind::Tyx));
    LibraryHost host;
    Api api(host);
    ErrorBuffer err;
    ASSERT_EQ(api.establish1(Text(sim.settings()).get(), err.bytes, 255), 1) << err.str();
    qelsim::Scenario silent = Quick(qelsim::UnitKind::Silent);
    sim.unit->SetScenario(silent);
    sim.unit->AddFault({qelsim::FaultKind::DropRequest, qelsim::kAnyCode, -1});
    int32_t count = 0;
    // ok starts at 1 so the 0 checked below must come from the call.
    uint8_t ok = 1;
    Options(api, count, ok);
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(api.lock(), 0);
}

namespace {
// The hook is a plain function pointer with no context argument, so it reaches the host and
// records its findings through these globals.
LibraryHost* g_host = nullptr;
std::string g_reentrantError;
uint8_t g_reentrantResult = 9;
uint8_t g_lockInHook = 0;
bool g_hookRan = false;

// Runs once only: the hook may be called many times during one command. An export called from
// inside it meets the busy flag, and DBG_LOCK reports 1 there.
void ReentrantHook() {
    if (g_hookRan) return;
    g_hookRan = true;
    ErrorBuffer err;
    g_reentrantResult = QEL_BIND(*g_host, DBG_SET_WARNING_CALLBACK)(nullptr, err.bytes, 255);
    g_reentrantError = err.str();
    g_lockInHook = QEL_BIND(*g_host, DBG_LOCK)();
}
} // namespace

// The hook runs during DBG_TEST_TYX; the nested DBG_SET_WARNING_CALLBACK is refused with a message
// naming the running command.
TEST(Connection, IdleHookCallingAnExportMeetsTheBusyFlag) {
    SimPort sim(Quick(qelsim::UnitKind::Tyx));
    LibraryHost host;
    Api api(host);
    ErrorBuffer err;
    ASSERT_EQ(api.establish1(Text(sim.settings()).get(), err.bytes, 255), 1) << err.str();
    g_host = &host;
    QEL_BIND(host, QELTYX_SET_IDLE_HOOK)(ReentrantHook);
    EXPECT_EQ(api.testTyx(err.bytes, 255), 1) << err.str();
    // The hook is removed before the checks, so later calls do not reach it.
    QEL_BIND(host, QELTYX_SET_IDLE_HOOK)(nullptr);
    EXPECT_TRUE(g_hookRan);
    EXPECT_EQ(g_reentrantResult, 0);
    EXPECT_EQ(g_reentrantError, "Cannot perform command, the TYX is still executing the last command: DBG_TEST_TYX");
    EXPECT_EQ(g_lockInHook, 1);
    EXPECT_EQ(api.lock(), 0);
}

// With a connection, port -1 passes all four tests, and the connection is still usable afterwards.
TEST(CommunicationTest, AllTestsPassOnAWorkingUnitAndTheLibraryKeepsAConnection) {
    SimPort sim(Quick(qelsim::UnitKind::Tyx));
    LibraryHost host;
    Api api(host);
    ErrorBuffer err;
    ASSERT_EQ(api.establish1(Text(sim.settings()).get(), err.bytes, 255), 1) << err.str();
    auto testComm = QEL_BIND(host, DBG_TEST_COMM);
    ErrorBuffer report;
    ASSERT_EQ(testComm(-1, report.bytes, 255), 1) << report.str();
    EXPECT_EQ(report.str(),
              "Port result: ok\r\nReset result: ok\r\nPacket result: ok\r\nBaud result: ok for all rates");
    // The port of the last port test stays as the connection; the unit is brought back by CheckUnit.
    EXPECT_EQ(api.testTyx(err.bytes, 255), 1) << err.str();
    EXPECT_EQ(api.lock(), 0);
}

TEST(CommunicationTest, ReportsEachFailingTest) {
    struct Case {
        qelsim::UnitKind kind;
        int port;
        std::string report;
    };
    const Case cases[] = {
        // No connection and port -1: every test names the port.
        {qelsim::UnitKind::Tyx, -1,
         "Port result: Port number: -1 is not avalible\r\nReset result: Invalid com port number: -1\r\n"
         "Packet result: Invalid com port number: -1\r\nBaud result: Invalid com port number: -1"},
        // A port that opens but where nothing answers.
        {qelsim::UnitKind::Silent, 7,
         "Port result: ok\r\nReset result: No response from the device.\r\n"
         "Packet result: No Acknowledgment\r\nBaud result: COMM test failed: No response from the device."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        SimPort sim(Quick(c.kind));
        LibraryHost host;
        ErrorBuffer report;
        // The call returns 1 even when tests fail; the outcome of each test is only in the report
        // text.
        EXPECT_EQ(QEL_BIND(host, DBG_TEST_COMM)(c.port, report.bytes, 255), 1);
        EXPECT_EQ(report.str(), c.report);
    }
}

// Through the built libraries, loaded by path as a host loads them: the export set of both builds,
// the communication troubleshooter's low-level sequence against the simulated unit on a
// pseudo-terminal, and the launcher of the control program.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "support/libraryhost.h"
#include "sim/fixture_keldo.h"
#include "sim/fixture_tyx.h"
#include "support/simport.h"

using namespace qeltest;
namespace fs = std::filesystem;

namespace {

std::set<std::string> ExportedNames(const std::string& library) {
    std::set<std::string> names;
    FILE* p = ::popen(("nm -D --defined-only '" + library + "' 2>/dev/null").c_str(), "r");
    if (!p) return names;
    char line[512];
    while (fgets(line, sizeof line, p)) {
        std::istringstream in(line);
        std::string word, last;
        while (in >> word) last = word;
        if (last.rfind("DBG_", 0) == 0 || last.rfind("QELTYX_", 0) == 0) names.insert(last);
    }
    ::pclose(p);
    return names;
}

std::set<std::string> HeaderNames() {
    std::ifstream in(QEL_DBG_HEADER);
    std::set<std::string> names;
    const std::regex decl(R"(QELTYX_API\b[^;(]*\b((DBG|QELTYX)_[A-Z0-9_]+)\s*\()");
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_search(line, m, decl)) names.insert(m[1]);
    }
    return names;
}

// The library's interface: 73 names the control program binds, 12 it leaves unbound, and the USB
// device list it looks up at each use.
const std::set<std::string> kInterface = {
    "DBG_NAME", "DBG_DLL_VERSION", "DBG_GET_OPTIONS", "DBG_ESTABLISH_COMMUNICATION",
    "DBG_ESTABLISH_COMMUNICATION1", "DBG_DOWNLOAD_TO_TARGET", "DBG_DOWNLOAD_TO_TARGET1", "DBG_RESET",
    "DBG_UPDATE_FIRMWARE", "DBG_TEST_TARGET", "DBG_TEST_TYX", "DBG_TEST_TYX1", "DBG_TEST_PRODUCTION",
    "DBG_IS_PORT_AVALIBLE", "DBG_TEST_COMM", "DBG_READ_REVISION", "DBG_WRITE_REVISION", "DBG_HALT", "DBG_RUN",
    "DBG_MCLR_VDD", "DBG_GET_TARGET_NAME", "DBG_SET_TARGET_OUTPUT", "DBG_SEND_TARGET_INPUT", "DBG_GO",
    "DBG_STOP", "DBG_STEP", "DBG_SET_BREAK1", "DBG_CLEAR_BREAK1", "DBG_READ_RAM", "DBG_VALID_RAM",
    "DBG_READ_ROM", "DBG_READ_EEPROM", "DBG_WRITE_RAM", "DBG_WRITE_ROM", "DBG_WRITE_EEPROM", "DBG_READ_STACK",
    "DBG_LAUNCH_CONFIGURATION", "DBG_STARTLOG", "DBG_FINISHLOG", "DBG_SET_DIRECTORY", "DBG_FORCE_CHIP",
    "DBG_ERASE_CHIP", "DBG_UPLOAD_FROM_TARGET", "DBG_VERIFY_HEX_FILE", "DBG_GET_VERIFICATION_RESULTS",
    "DBG_SET_PROGRAMMING_VOLTAGE", "DBG_VERIFY_BLANK", "DBG_READ_CONFIGURATION", "DBG_GET_DEVICE_ID",
    "DBG_READ_VDD", "DBG_CALC_CHECKSUM", "DBG_SET_BREAK_MODE", "DBG_SET_ERASE_MODE", "DBG_DISCONNECT",
    "DBG_SEND_LL_COMMAND", "DBG_SET_WARNING_CALLBACK", "DBG_GET_CLOCK_SPEED", "DBG_GET_SUPPORTED_TARGETS",
    "DBG_CALIBRATE_TARGET", "DBG_MODIFY_ROM", "DBG_MODIFY_EEPROM", "DBG_KELDO_SET_TARGET",
    "DBG_KELDO_DEACTIVATE", "DBG_KELDO_BUTTON_PRESSED", "DBG_KELDO_SET_STATUS", "DBG_SET_BURN_MODE",
    "DBG_KELDO_PRODUCTION", "DBG_TYXN_CHECK", "DBG_KELDO_CHECK", "DBG_KELDO_BUTTON_CONTROL",
    "DBG_KELDO_PRODUCTION_TEST", "DBG_SET18FJCHIP", "DBG_SET_TARGET_ERROR_CALLBACK",
    // not bound by the control program
    "DBG_CLEAR_RAM_BREAK", "DBG_SET_RAM_BREAK", "DBG_START_BOOTLOADER", "DBG_READ_HSTACK", "DBG_WRITE_HSTACK",
    "DBG_LOCK", "DBG_TYX_RESET", "DBG_CLEAR_BREAK", "DBG_SET_BREAK", "DBG_STEP2", "DBG_GO2", "DBG_GO1",
    "DBG_GET_DEVICE_INFO"};

// The platform's extensions, each documented in the header.
const std::set<std::string> kExtensions = {"QELTYX_SET_IDLE_HOOK"};

std::string Join(const std::set<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += " " + n;
    return out;
}

std::set<std::string> Minus(const std::set<std::string>& a, const std::set<std::string>& b) {
    std::set<std::string> out;
    for (const auto& n : a)
        if (!b.count(n)) out.insert(n);
    return out;
}

} // namespace

// Both builds export exactly what the public header declares: no export missing, none extra.
TEST(Exports, BothBuildsExportExactlyTheHeaderNames) {
    const std::set<std::string> header = HeaderNames();
    ASSERT_FALSE(header.empty());
    for (bool usb : {false, true}) {
        const std::set<std::string> exported = ExportedNames(LibraryPath(usb));
        ASSERT_FALSE(exported.empty()) << LibraryPath(usb);
        EXPECT_TRUE(exported == header) << LibraryPath(usb) << "\n  missing:" << Join(Minus(header, exported))
                                        << "\n  extra:" << Join(Minus(exported, header));
    }
}

// The header declares the 86 functions of the library's interface and the platform's extensions.
TEST(Exports, HeaderDeclaresThe86InterfaceFunctions) {
    ASSERT_EQ(kInterface.size(), 86u);
    std::set<std::string> expected = kInterface;
    expected.insert(kExtensions.begin(), kExtensions.end());
    const std::set<std::string> header = HeaderNames();
    EXPECT_TRUE(header == expected) << "missing:" << Join(Minus(expected, header))
                                    << "\n  extra:" << Join(Minus(header, expected));
}

namespace {

struct LowLevelApi {
    explicit LowLevelApi(LibraryHost& h)
        : establish(QEL_BIND(h, DBG_ESTABLISH_COMMUNICATION1)), send(QEL_BIND(h, DBG_SEND_LL_COMMAND)),
          testTyx(QEL_BIND(h, DBG_TEST_TYX)), launch(QEL_BIND(h, DBG_LAUNCH_CONFIGURATION)),
          idleHook(QEL_BIND(h, QELTYX_SET_IDLE_HOOK)), lock(QEL_BIND(h, DBG_LOCK)) {}
    decltype(&DBG_ESTABLISH_COMMUNICATION1) establish;
    decltype(&DBG_SEND_LL_COMMAND) send;
    decltype(&DBG_TEST_TYX) testTyx;
    decltype(&DBG_LAUNCH_CONFIGURATION) launch;
    decltype(&QELTYX_SET_IDLE_HOOK) idleHook;
    decltype(&DBG_LOCK) lock;

    // One operation: result, reply and error.
    struct Result {
        bool ok;
        std::string reply, error;
    };
    Result Send(int32_t op, const std::string& command = "") {
        ErrorBuffer reply, error;
        bool ok = send(op, Text(command).get(), reply.bytes, 255, error.bytes, 255) == 1;
        return {ok, reply.str(), error.str()};
    }
};

} // namespace

// The troubleshooter's sequence: park the library's connection, open the port itself (settings lines
// ending in LF CR), reset the unit, send the firmware-version request, read the unit's answer and
// acknowledge it, close, and give the library its connection back.
TEST(LowLevelCommands, TroubleshooterSequence) {
    SimPort sim(qelsim::Scenario{});
    sim.WriteSettings("TYX-SERIAL", "COM7", 19200);
    LibraryHost host;
    LowLevelApi api(host);
    ErrorBuffer err;
    ASSERT_EQ(api.establish(Text(sim.settings()).get(), err.bytes, 255), 1) << err.str();

    auto r = api.Send(0);
    ASSERT_TRUE(r.ok) << r.error;
    // The port is free for the host's own use now.
    r = api.Send(2, "Port=7\n\rBaud=19200\n\r");
    ASSERT_TRUE(r.ok) << r.error;
    r = api.Send(4);
    ASSERT_TRUE(r.ok) << r.error;
    r = api.Send(5, "\x10");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.reply, "\x06");
    r = api.Send(7, "TimeOut=500\n\r");
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.reply.size(), 7u);
    EXPECT_EQ(r.reply.substr(0, 4), std::string("\x04\x04\x90\x02", 4));
    r = api.Send(3);
    ASSERT_TRUE(r.ok) << r.error;
    r = api.Send(1);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(api.testTyx(err.bytes, 255), 1) << err.str();

    const std::string summary = sim.unit->GetTranscript().Summary(false, true);
    // After the establish (ending with the line-speed change): the reset, the request acknowledged by
    // the unit, and its answer acknowledged by operation 7.
    const size_t established = summary.find("H:11 u+ U:91 h+");
    ASSERT_NE(established, std::string::npos) << summary;
    EXPECT_NE(summary.find("reset boot U:90 h+ H:10 u+ U:90 h+", established), std::string::npos) << summary;
}

namespace {

int idleCalls = 0, idleWhileBusy = 0;
decltype(&DBG_LOCK) lockFn = nullptr;
// The host's idle work while the control program runs: the library is busy meanwhile.
void CountIdle() {
    ++idleCalls;
    if (lockFn && lockFn()) ++idleWhileBusy;
}

// A directory with a stand-in control program that records its working directory and whether the
// the environment reached it.
struct LaunchDir {
    explicit LaunchDir(const fs::path& d, bool withProgram) : dir(d) {
        fs::create_directories(dir);
        if (withProgram) {
            std::ofstream(dir / "tyx") << "#!/bin/sh\n"
                                          "pwd > \"$TYX_STUB_OUT\"\n"
                                          "exit 3\n";
            ::chmod((dir / "tyx").c_str(), 0755);
        }
        ::setenv("TYX_STUB_OUT", (dir / "ran.txt").c_str(), 1);
    }
    std::string Ran() const {
        std::ifstream in(dir / "ran.txt");
        std::string line;
        std::getline(in, line);
        return line;
    }
    fs::path dir;
};

} // namespace

TEST(Launcher, RunsTheProgramAndReadsItsSavedConnection) {
    SimPort sim(qelsim::Scenario{});
    sim.WriteSettings("TYX-SERIAL", "COM7", 19200);
    LibraryHost host;
    LowLevelApi api(host);
    ErrorBuffer err;
    LaunchDir launch(sim.dir / "tyxdir", true);
    idleCalls = idleWhileBusy = 0;
    lockFn = api.lock;
    api.idleHook(CountIdle);

    // Without a connection and without tyxr.ini: the defaults.
    LaunchSettings settings{-1, -1};
    ASSERT_EQ(api.launch(Text(launch.dir.string()).get(), &settings, err.bytes, 255), 1) << err.str();
    EXPECT_EQ(settings.port, 1);
    EXPECT_EQ(settings.baud, 19200);
    EXPECT_EQ(fs::path(launch.Ran()), fs::path(QEL_ROOT_DIR)); // the host program's directory
    EXPECT_GT(idleCalls, 0);
    EXPECT_EQ(idleWhileBusy, idleCalls);

    // With a connection: its port is closed while the program runs and works again afterwards.
    ASSERT_EQ(api.establish(Text(sim.settings()).get(), err.bytes, 255), 1) << err.str();
    std::ofstream(launch.dir / "tyxr.ini") << "[Connection]\r\nPort=5\r\nBaud=57600\r\n";
    fs::remove(launch.dir / "ran.txt");
    sim.unit->ClearTranscript();
    ASSERT_EQ(api.launch(Text(launch.dir.string()).get(), &settings, err.bytes, 255), 1) << err.str();
    EXPECT_EQ(settings.port, 5);
    EXPECT_EQ(settings.baud, 57600);
    EXPECT_FALSE(launch.Ran().empty());
    EXPECT_NE(sim.unit->GetTranscript().Summary().find("reset"), std::string::npos);
    EXPECT_EQ(api.lock(), 0); // the busy flag is free again
    EXPECT_EQ(api.testTyx(err.bytes, 255), 1) << err.str();
    api.idleHook(nullptr);
}

// A program that does not start: the message, and the connection's port is opened again all the same.
TEST(Launcher, AMissingProgramFailsAndTheConnectionStaysUsable) {
    SimPort sim(qelsim::Scenario{});
    sim.WriteSettings("TYX-SERIAL", "COM7", 19200);
    LibraryHost host;
    LowLevelApi api(host);
    ErrorBuffer err;
    ASSERT_EQ(api.establish(Text(sim.settings()).get(), err.bytes, 255), 1) << err.str();
    LaunchDir launch(sim.dir / "empty", false);
    LaunchSettings settings{-1, -1};
    EXPECT_EQ(api.launch(Text(launch.dir.string()).get(), &settings, err.bytes, 255), 0);
    EXPECT_EQ(err.str(), "Could not run " + launch.dir.string() + "/tyx: Could not start the program");
    EXPECT_EQ(settings.port, -1);
    EXPECT_EQ(api.lock(), 0);
    EXPECT_EQ(api.testTyx(err.bytes, 255), 1) << err.str();
}

// The USB build parses an open's settings and opens nothing.
TEST(LowLevelCommands, UsbBuildOpenOnlyParses) {
    LibraryHost host(true);
    LowLevelApi api(host);
    auto r = api.Send(0x82, "Port=3\r\nBaud=57600");
    EXPECT_TRUE(r.ok) << r.error;
    r = api.Send(2, "Port=3");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "'' is not a valid integer value");
    r = api.Send(4);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Cannot reset: the port was not opened");
}

namespace {

// The unit on one pty, its fixture on another, MAV.INI beside a host program of the test's own.
struct Bench {
    explicit Bench(qelsim::Scenario s, bool keldo) : sim(s) {
        fs::create_directories(sim.dir / "host");
        ::setenv("QELTYX_HOST_EXE", (sim.dir / "host" / "ide").c_str(), 1);
        std::ofstream(sim.dir / "host" / "Mav.ini")
            << "[" << (keldo ? "KELDO Production Tests" : "Production Tests") << "]\r\nPort=9\r\n";
        if (keldo)
            fixture = std::make_unique<qelsim::KeldoFixture>(sim.unit);
        else
            fixture = std::make_unique<qelsim::TyxFixture>(sim.unit);
        fixture->Open("COM9", (sim.dir / "ports").string());
        fixture->Start();
        sim.WriteSettings("TYX-SERIAL", "COM7", 115200);
    }
    ~Bench() {
        fixture.reset();
        ::setenv("QELTYX_HOST_EXE", QEL_ROOT_DIR "/tyx", 1);
    }
    SimPort sim;
    std::unique_ptr<qelsim::FixtureServer> fixture;
};

} // namespace

TEST(ProductionThroughTheLibrary, FixtureAndSupplyCurrentTests) {
    qelsim::Scenario s;
    s.productionWiring = true;
    Bench bench(s, false);
    LibraryHost host;
    auto establish = QEL_BIND(host, DBG_ESTABLISH_COMMUNICATION1);
    auto test = QEL_BIND(host, DBG_TEST_PRODUCTION);
    ErrorBuffer err, version;
    ASSERT_EQ(establish(Text(bench.sim.settings()).get(), err.bytes, 255), 1) << err.str();
    uint8_t current = 0, an0 = 0, an1 = 0;
    EXPECT_EQ(test(5, 0x60, version.bytes, 255, &current, &an0, &an1, err.bytes, 255), 1) << err.str();
    EXPECT_EQ(an0, 191);
    EXPECT_EQ(bench.fixture->Received(), (qel::Bytes{0x60, 0x60, 0x60, 0x60}));
    EXPECT_EQ(test(6, 0x60, version.bytes, 255, &current, &an0, &an1, err.bytes, 255), 1) << err.str();
    EXPECT_EQ(test(8, 0x60, version.bytes, 255, &current, &an0, &an1, err.bytes, 255), 1) << err.str();
    EXPECT_EQ(current, 58);
    static_cast<qelsim::TyxFixture&>(*bench.fixture).SetCurrentReading("230\r\n");
    EXPECT_EQ(test(8, 0x60, version.bytes, 255, &current, &an0, &an1, err.bytes, 255), 0);
    EXPECT_EQ(err.str(), "The current(C=230 251 ma) is not in range");
    EXPECT_EQ(test(2, 0x60, version.bytes, 255, &current, &an0, &an1, err.bytes, 255), 1) << err.str();
    EXPECT_EQ(version.str(), "2.0A");
}

TEST(ProductionThroughTheLibrary, KeldoSocketTest) {
    qelsim::Scenario s;
    s.kind = qelsim::UnitKind::KeldoBoot;  // a Keldo announces itself from its bootloader
    s.keldoStartMs = 100;
    s.revision = 3;  // hardware revision 3: groups A to Q
    Bench bench(s, true);
    LibraryHost host;
    auto establish = QEL_BIND(host, DBG_ESTABLISH_COMMUNICATION1);
    auto socketTest = QEL_BIND(host, DBG_KELDO_PRODUCTION_TEST);
    ErrorBuffer err;
    ASSERT_EQ(establish(Text(bench.sim.settings()).get(), err.bytes, 255), 1) << err.str();
    EXPECT_EQ(socketTest(err.bytes, 255), 1) << err.str();
    auto& keldo = static_cast<qelsim::KeldoFixture&>(*bench.fixture);
    EXPECT_EQ(keldo.TestedGroups(), "ABCDEFGHIJKLMNOPQ");
    keldo.SetBrokenPin('B', "03");
    EXPECT_EQ(socketTest(err.bytes, 255), 0);
    EXPECT_EQ(
        err.str(),
        "expected TB00 received TB03\n\rpin 03 in group B failed \n\rthe pin response is PIN 03 SHORTED");
}

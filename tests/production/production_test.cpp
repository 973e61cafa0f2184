// The production exports in-process against the simulated unit (virtual time), with the simulated
// fixtures on pseudo-terminals of their own: revision, the eight factory tests, the Keldo commands and
// the Keldo's socket test.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "include/qeltyx/dbg.h"
#include "library/interface/application_info.h"
#include "library/interface/library_state.h"
#include "library/interface/production_exports.h"
#include "library/link/link_layer.h"
#include "library/transport/serial_port.h"
#include "production/hybridclock.h"
#include "sim/fixture_keldo.h"
#include "sim/fixture_tyx.h"
#include "sim/inprocesstransport.h"

using namespace qel;
namespace fs = std::filesystem;

namespace {

// Reads a length-prefixed buffer: the first byte is the count and the characters follow. For
// example, {3,'a','b','c'} gives "abc". The callers zero their buffers, so an export that writes
// nothing yields "".
std::string Str(const uint8_t* t) {
    return std::string(reinterpret_cast<const char*>(t + 1), t[0]);
}

// The same number goes into MAV.INI and into the name of the port the fixture opens ("COM12"), so
// the library and the fixture meet on one pseudo-terminal.
constexpr int kFixtureCom = 12;

// A connected unit in-process, a host directory of its own with MAV.INI, a ports directory.
class Production : public ::testing::Test {
protected:
    void SetUp() override {
        clock.OnAdvance = nullptr;
        // The pid and this counter together give each test a fresh directory, even when several
        // tests run in one process.
        static int counter = 0;
        dir = fs::temp_directory_path() /
              ("qelprod_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        fs::create_directories(dir / "ports");
        // Ports that do not open: COM1 (the Keldo fixture's default) and COM99.
        for (const char* name : {"COM1", "COM99"}) fs::create_symlink(dir / "nowhere", dir / "ports" / name);
        ::setenv("TYX_PORTS_DIR", (dir / "ports").c_str(), 1);
        ::setenv("QELTYX_HOST_EXE", (dir / "host").c_str(), 1);
        // Application info, library state and the bootloader revision are all process-wide. They
        // are cleared here so that nothing from an earlier test, such as the Keldo socket test's
        // revision 3 or 4, carries over.
        TApplicationInfo::Release();
        Lib().Reset();
        QelLink().BootloaderHardwareRevision = 0;
    }
    // The device is detached and the library reset (which drops the connection holding the unit)
    // before the fixtures are destroyed. The directory is removed with an error_code, so a failed
    // cleanup does not throw from TearDown.
    void TearDown() override {
        QelLink().SetDevice(nullptr);
        Lib().Reset();
        tyxFixture.reset();
        keldoFixture.reset();
        TApplicationInfo::Release();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // Installs a new simulated unit as the library's connection; calling it again replaces the
    // previous unit. Virtual time then runs 100 ms, and the input and transcript are emptied, so
    // tests see only the traffic they cause.
    void Connect(qelsim::Scenario s, uint8_t state = kUnitTyx) {
        unit = std::make_shared<qelsim::SimUnit>(s);
        auto port = std::make_unique<qelsim::InProcessTransport>(unit);
        port->SetActive(true);
        Lib().Connection = std::move(port);
        Lib().UnitState = state;
        clock.Advance(100);
        Lib().Connection->PurgeInput();
        unit->ClearTranscript();
    }
    // Production wiring on and revision 0x60 are the defaults the passing tests rely on.
    void ConnectTyx(bool wiring = true, uint8_t revision = 0x60) {
        qelsim::Scenario s;
        s.productionWiring = wiring;
        s.revision = revision;
        Connect(s);
    }
    void ConnectKeldo() {
        qelsim::Scenario s;
        s.kind = qelsim::UnitKind::Keldo;
        Connect(s, kUnitKeldo);
    }
    // Writes "[section]\r\nPort=N\r\n". For example, ("MAV.INI", "Production Tests", 12) gives a
    // Production Tests section with Port=12. The TYX and Keldo fixtures use different file-name
    // cases and different sections.
    void WriteMavIni(const std::string& name, const std::string& section, int port) {
        std::ofstream(dir / name) << "[" << section << "]\r\nPort=" << port << "\r\n";
    }
    // MAV.INI is written before the fixture opens, so the export's next run finds COM12 in the
    // ports directory.
    void StartTyxFixture() {
        WriteMavIni("MAV.INI", "Production Tests", kFixtureCom);
        tyxFixture = std::make_unique<qelsim::TyxFixture>(unit);
        tyxFixture->Open("COM" + std::to_string(kFixtureCom), (dir / "ports").string());
        tyxFixture->Start();
    }
    void StartKeldoFixture() {
        WriteMavIni("mav.ini", "KELDO Production Tests", kFixtureCom);
        keldoFixture = std::make_unique<qelsim::KeldoFixture>(unit);
        keldoFixture->Open("COM" + std::to_string(kFixtureCom), (dir / "ports").string());
        keldoFixture->Start();
    }

    // ok is true only when the export returned 1. analog0 and analog1 start as the caller's values
    // because they are passed as in/out pointers.
    struct Result {
        bool ok;
        std::string error, version;
        uint8_t current, analog0, analog1;
    };
    // Each buffer is 256 bytes, but 255 is passed as its capacity.
    Result Test(uint8_t test, uint8_t revision = 0x60, uint8_t analog0 = 0, uint8_t analog1 = 0) {
        uint8_t version[256] = {}, err[256] = {};
        Result r{false, "", "", 0, analog0, analog1};
        r.ok = DBG_TEST_PRODUCTION(test, revision, version, 255, &r.current, &r.analog0, &r.analog1, err,
                                   255) == 1;
        r.error = Str(err);
        r.version = Str(version);
        return r;
    }
    // Joins the codes the host sent, in hex and separated by spaces. For example, codes 0x10 and
    // 0x23 give "10 23".
    std::string HostCodes() {
        std::string out;
        for (uint8_t c : unit->GetTranscript().HostCodes()) out += (out.empty() ? "" : " ") + Hex(c);
        return out;
    }
    // The high nibble picks the first digit and the low nibble the second. For example, 0x1C gives
    // "1C".
    static std::string Hex(uint8_t c) {
        const char* d = "0123456789ABCDEF";
        return {d[c >> 4], d[c & 15]};
    }

    qeltest::HybridClock clock;
    // Declared after clock, so the clock exists before it is installed and outlives the scope that
    // installs it.
    ScopedClock scoped{clock};
    fs::path dir;
    std::shared_ptr<qelsim::SimUnit> unit;
    std::unique_ptr<qelsim::TyxFixture> tyxFixture;
    std::unique_ptr<qelsim::KeldoFixture> keldoFixture;
};

} // namespace

// Each case gives a revision, how many fixture steps its class has, and the byte sent for it. 0x67
// sends 0x60 and 0xB3 sends 0xA0, while 0x41 and 0x00 have no steps, so their sent byte is not
// checked.
TEST(FixtureTable, ClassesAndTheMaskedRevision) {
    struct Case {
        uint8_t revision;
        size_t steps;
        uint8_t sent;
    };
    for (Case c : {Case{0x60, 4, 0x60}, Case{0xA0, 4, 0xA0}, Case{0x64, 5, 0x64}, Case{0x65, 5, 0x65},
                   Case{0x67, 4, 0x60}, Case{0xB3, 4, 0xA0}, Case{0x41, 0, 0x41}, Case{0x00, 0, 0x00}}) {
        FixtureClass cls = FixtureClassFor(c.revision);
        EXPECT_EQ(cls.steps.size(), c.steps) << int(c.revision);
        if (c.steps) {
            EXPECT_EQ(cls.sent, c.sent) << int(c.revision);
        }
    }
    EXPECT_STREQ(FixtureClassFor(0x64).steps[1].answer, "*HHUH");
    // The current falls as the fixture's reading rises: 230 gives 251, 250 gives 58 and 0 gives
    // 2475.
    EXPECT_EQ(SupplyCurrentOf(230), 251);
    EXPECT_EQ(SupplyCurrentOf(250), 58);
    EXPECT_EQ(SupplyCurrentOf(0), 2475);
}

TEST_F(Production, RevisionIsReadAndWrittenWithOneRecovery) {
    ConnectTyx(true, 0x42);
    uint8_t rev = 0, err[256] = {};
    ASSERT_EQ(DBG_READ_REVISION(&rev, err, 255), 1) << Str(err);
    EXPECT_EQ(rev, 0x42);

    // A lost write is sent again after a reset.
    unit->AddFault({qelsim::FaultKind::DropRequest, 0x17, 1});
    unit->ClearTranscript();
    ASSERT_EQ(DBG_WRITE_REVISION(0x65, err, 255), 1) << Str(err);
    EXPECT_EQ(unit->GetState().unitEeprom[0], 0x65);
    EXPECT_NE(unit->GetTranscript().Summary().find("reset"), std::string::npos);

    // A unit that answers the read with nothing: 255 and true.
    unit->AddFault({qelsim::FaultKind::NoAnswer, 0x18, -1});
    ASSERT_EQ(DBG_READ_REVISION(&rev, err, 255), 1) << Str(err);
    EXPECT_EQ(rev, 255);

    // A unit that never answers: the message after the recovery.
    unit->ClearFaults();
    // With every request dropped, both exports fail and prefix their message with what they were
    // doing.
    unit->AddFault({qelsim::FaultKind::DropRequest, qelsim::kAnyCode, -1});
    EXPECT_EQ(DBG_WRITE_REVISION(1, err, 255), 0);
    EXPECT_EQ(Str(err).rfind("Could not write the revision number: ", 0), 0u) << Str(err);
    EXPECT_EQ(DBG_READ_REVISION(&rev, err, 255), 0);
    EXPECT_EQ(Str(err).rfind("Could not read the revision number: ", 0), 0u) << Str(err);

    // Writing needs a TYX; a unit that needs its firmware reloaded may still be read.
    Lib().UnitState = kUnitReloadOld;
    EXPECT_EQ(DBG_WRITE_REVISION(1, err, 255), 0);
    EXPECT_EQ(Str(err), "Current TYX type does not support this operation");
}

TEST_F(Production, ResetFirmwareAndUnsupportedTests) {
    ConnectTyx();
    EXPECT_TRUE(Test(1).ok);
    Result r = Test(2);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.version, "2.0A");
    // 0, 9 and 255 lie outside the test numbers 1 to 8 used in this file, and each is refused with
    // the same message.
    for (uint8_t t : {0, 9, 255}) {
        r = Test(t);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, "This test is not supported in this DLL");
    }
    // A silent unit never completes the reset, so test 1 fails.
    unit->SetScenario([] {
        qelsim::Scenario s;
        s.kind = qelsim::UnitKind::Silent;
        return s;
    }());
    r = Test(1);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "The device did not reset correctly");
}

TEST_F(Production, RtsAndCtsThroughThePinModel) {
    ConnectTyx(true);
    Result r = Test(3);
    EXPECT_TRUE(r.ok) << r.error;
    r = Test(4);
    EXPECT_TRUE(r.ok) << r.error;

    // Without the wiring B4 stays as written and CTS as it is.
    ConnectTyx(false);
    r = Test(3);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "B4 did not reflect RTS when set low");
    r = Test(4);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "CTS did not reflect B5 when set to low");
    // A fresh default scenario with CTS false fails test 4 in its other half, the one that sets B5
    // high.
    qelsim::Scenario s;
    s.cts = false;
    Connect(s);
    r = Test(4);
    EXPECT_EQ(r.error, "CTS did not reflect B5 when set to high");
}

TEST_F(Production, AnalogueInputRanges) {
    ConnectTyx();
    struct Case {
        uint8_t test, value;
        const char* error;
    };
    // Each case sits on one side of a boundary: test 6 accepts 164 but not 163, and test 7 accepts
    // 90 but not 89. Each value goes in as both analog0 and analog1.
    for (Case c : {Case{6, 164, ""}, Case{6, 163, "Analog input 0 (163) was not in range"}, Case{7, 90, ""},
                   Case{7, 89, "Analog input 1 (89) was not in range"}}) {
        Result r = Test(c.test, 0x60, c.value, c.value);
        EXPECT_EQ(r.ok, *c.error == 0) << int(c.value);
        EXPECT_EQ(r.error, c.error);
    }
}

TEST_F(Production, FixtureTestPassesForEveryBoardClass) {
    ConnectTyx();
    // analog1 is set on the unit so the test can check that the export passes the unit's reading
    // back.
    unit->ModifyState([](qelsim::UnitState& st) { st.analog1 = 123; });
    StartTyxFixture();
    for (uint8_t revision : {0x60, 0x64, 0x65, 0xA0}) {
        Result r = Test(5, revision);
        EXPECT_TRUE(r.ok) << int(revision) << " " << r.error;
        EXPECT_EQ(r.analog0, 191); // 5 V
        EXPECT_EQ(r.analog1, 123);
    }
    EXPECT_FALSE(unit->GetState().vppOn);
    // One byte goes to the fixture per step of each board class: four for 0x60, five each for 0x64
    // and 0x65, and four for 0xA0, 18 in all, matching the step counts of FixtureClassFor.
    EXPECT_EQ(tyxFixture->Received(), (Bytes{0x60, 0x60, 0x60, 0x60, 0x64, 0x64, 0x64, 0x64, 0x64, 0x65, 0x65,
                                             0x65, 0x65, 0x65, 0xA0, 0xA0, 0xA0, 0xA0}));
    EXPECT_EQ(tyxFixture->Garbled(), 0u);
}

TEST_F(Production, FixtureTestTellsTheMaskedRevision) {
    ConnectTyx();
    StartTyxFixture();
    // 0x67 has four steps and sends 0x60 for each, as in the fixture table.
    Result r = Test(5, 0x67);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(tyxFixture->Received(), (Bytes{0x60, 0x60, 0x60, 0x60}));
}

TEST_F(Production, FixtureTestFailures) {
    ConnectTyx();
    StartTyxFixture();
    // A wrong pin answer fails on step #0, and the message quotes both the answer and the expected
    // one.
    tyxFixture->SetPinAnswer("*ULUL");
    Result r = Test(5);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "The test fixture provided an incorrect response: *ULUL for test #0 the response "
                       "should have been *UUUP");
    EXPECT_TRUE(PortExists(kFixtureCom)); // released

    tyxFixture->SetPinAnswer(std::nullopt);
    // A silent fixture is reported as a short answer for the same step.
    tyxFixture->SetSilent(true);
    r = Test(5);
    EXPECT_EQ(r.error,
              "The test fixture did not provide enough data for test #0 the response should have been *UUUP");
    EXPECT_TRUE(PortExists(kFixtureCom));

    // A revision that has no step table is no pass.
    r = Test(5, 0x41);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "The test fixture has no test steps for revision 65");

    // A fixture port that does not open.
    WriteMavIni("MAV.INI", "Production Tests", 99);
    r = Test(5);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error.rfind("Could not set up COMM port: ", 0), 0u) << r.error;
    EXPECT_EQ(r.error.substr(r.error.size() - 24), ". Try modifying MAV.INI.") << r.error;

    // A unit that does not answer: the programming voltage cannot be set.
    unit->AddFault({qelsim::FaultKind::DropRequest, 0x40, -1});
    WriteMavIni("MAV.INI", "Production Tests", kFixtureCom);
    r = Test(5);
    EXPECT_EQ(r.error.rfind("Could not set the programming voltage: ", 0), 0u) << r.error;
}

TEST_F(Production, SupplyCurrent) {
    ConnectTyx();
    StartTyxFixture();
    struct Case {
        const char* reading;
        bool ok;
        uint8_t current;
        const char* error;
    };
    // "207" gives 474 mA, and only its low byte, 474 & 0xFF = 218, fits in current. "300" is
    // rejected as a reading, and "x1" and an empty line are not numbers.
    for (Case c : {Case{"250\r\n", true, 58, ""},
                   Case{"230\r\n", false, 251, "The current(C=230 251 ma) is not in range"},
                   Case{"207\r\n", true, 474 & 0xFF, ""},
                   Case{"x1\r\n", false, 0, "The test fixture gave an invalid current reading: x1\r\n"},
                   Case{"300\r\n", false, 0, "The test fixture gave an invalid current reading: 300\r\n"},
                   Case{"\r\n", false, 0, "The test fixture gave an invalid current reading: \r\n"}}) {
        tyxFixture->SetCurrentReading(c.reading);
        Result r = Test(8);
        // This case checks only the failure and the truncated current, not the message.
        if (std::string(c.reading) == "207\r\n") {
            EXPECT_FALSE(r.ok); // 474 mA
            EXPECT_EQ(r.current, c.current);
            continue;
        }
        EXPECT_EQ(r.ok, c.ok) << c.reading;
        EXPECT_EQ(r.error, c.error);
        // A current of 0 in the table means the case does not check current.
        if (c.current) {
            EXPECT_EQ(r.current, c.current);
        }
        EXPECT_TRUE(PortExists(kFixtureCom));
    }
    tyxFixture->SetSilent(true);
    Result r = Test(8);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "The test fixture did not respond to command \"C\"");
    EXPECT_TRUE(PortExists(kFixtureCom));
}

TEST_F(Production, KeldoCommandsOnTheWire) {
    ConnectKeldo();
    uint8_t err[256] = {};
    // 'c' and 500 give Vpp 3, pinout 2 and supply 500; 5 and 330 give Vpp 4 and pinout 5; 'D' and
    // 330 give Vpp 4 and pinout 3.
    ASSERT_EQ(DBG_KELDO_SET_TARGET('c', 500, err, 255), 1) << Str(err);
    EXPECT_EQ(unit->GetState().keldoVpp, 3);
    EXPECT_EQ(unit->GetState().keldoPinout, 2);
    EXPECT_EQ(unit->GetState().keldoSupply, 500);
    ASSERT_EQ(DBG_KELDO_SET_TARGET(5, 330, err, 255), 1) << Str(err);
    EXPECT_EQ(unit->GetState().keldoVpp, 4);
    EXPECT_EQ(unit->GetState().keldoPinout, 5);
    ASSERT_EQ(DBG_KELDO_SET_TARGET('D', 330, err, 255), 1) << Str(err);
    EXPECT_EQ(unit->GetState().keldoVpp, 4);
    EXPECT_EQ(unit->GetState().keldoPinout, 3);
    auto frames = unit->GetTranscript().HostFrames();
    ASSERT_GE(frames.size(), 2u);
    // The last frame carries pinout 3, then 330 (0x014A) low byte first as 0x4A, 0x01.
    EXPECT_EQ(frames.back().code, 0x20);
    EXPECT_EQ(frames.back().payload, (Bytes{3, 0x4A, 0x01}));

    unit->ClearTranscript();
    ASSERT_EQ(DBG_KELDO_SET_STATUS(0x05, err, 255), 1) << Str(err);
    ASSERT_EQ(DBG_KELDO_DEACTIVATE(0x02, err, 255), 1) << Str(err);
    ASSERT_EQ(DBG_KELDO_BUTTON_CONTROL(0, err, 255), 1) << Str(err);
    ASSERT_EQ(DBG_KELDO_PRODUCTION(err, 255), 1) << Str(err);
    EXPECT_EQ(HostCodes(), "10 23 10 21 10 25 10 41 1C"); // each after the unit check
    const qelsim::UnitState st = unit->GetState();
    EXPECT_EQ(st.keldoStatus, 0x05);
    EXPECT_EQ(st.keldoDeactivate, 0x02);
    EXPECT_FALSE(st.keldoButtonEnabled);
    // The production export toggles the clock line once on the unit.
    EXPECT_EQ(st.keldoClkToggles, 1u);

    // A failing command carries its prefix.
    unit->AddFault({qelsim::FaultKind::DropRequest, 0x23, -1});
    EXPECT_EQ(DBG_KELDO_SET_STATUS(1, err, 255), 0);
    EXPECT_EQ(Str(err).rfind("Could not set led status: ", 0), 0u) << Str(err);

    // The Keldo exports need a Keldo.
    Lib().UnitState = kUnitTyx;
    EXPECT_EQ(DBG_KELDO_PRODUCTION(err, 255), 0);
    EXPECT_EQ(Str(err), "Current TYX type does not support this operation");
}

TEST_F(Production, KeldoButtonIsPolled) {
    ConnectKeldo();
    uint8_t pressed = 9, err[256] = {};
    ASSERT_EQ(DBG_KELDO_BUTTON_PRESSED(&pressed, err, 255), 1) << Str(err);
    EXPECT_EQ(pressed, 0);
    // The press is scheduled just after the current virtual time, so the next poll sees it.
    unit->PressButton(0, (clock.NowMs() + 1) * 1000);
    ASSERT_EQ(DBG_KELDO_BUTTON_PRESSED(&pressed, err, 255), 1) << Str(err);
    EXPECT_EQ(pressed, 1);
    EXPECT_TRUE(unit->GetTranscript().HostCodes().empty()); // no unit check, no command
    // The button query does not touch the busy flag.
    Lib().Busy = true;
    EXPECT_EQ(DBG_KELDO_BUTTON_PRESSED(&pressed, err, 255), 1);
    EXPECT_TRUE(Lib().Busy.load());
    Lib().Busy = false;
}

TEST_F(Production, KeldoSocketTestCoversTheGroupsOfTheHardwareRevision) {
    ConnectKeldo();
    StartKeldoFixture();
    uint8_t err[256] = {};
    QelLink().BootloaderHardwareRevision = 3;
    // Revision 3 tests groups A to Q (17 groups), and revision 4 tests A to R (18). TestedGroups
    // accumulates across runs, so the second string holds both runs.
    ASSERT_EQ(DBG_KELDO_PRODUCTION_TEST(err, 255), 1) << Str(err);
    EXPECT_EQ(keldoFixture->TestedGroups(), "ABCDEFGHIJKLMNOPQ");
    QelLink().BootloaderHardwareRevision = 4;
    ASSERT_EQ(DBG_KELDO_PRODUCTION_TEST(err, 255), 1) << Str(err);
    EXPECT_EQ(keldoFixture->TestedGroups(), "ABCDEFGHIJKLMNOPQABCDEFGHIJKLMNOPQR");
    EXPECT_TRUE(PortExists(kFixtureCom));
}

TEST_F(Production, KeldoSocketTestFailures) {
    ConnectKeldo();
    StartKeldoFixture();
    uint8_t err[256] = {};
    // A broken pin in group C stops the test after C, so only A, B and C were tested.
    keldoFixture->SetBrokenPin('C', "12");
    EXPECT_EQ(DBG_KELDO_PRODUCTION_TEST(err, 255), 0);
    EXPECT_EQ(
        Str(err),
        "expected TC00 received TC12\n\rpin 12 in group C failed \n\rthe pin response is PIN 12 SHORTED");
    EXPECT_EQ(keldoFixture->TestedGroups(), "ABC");
    EXPECT_TRUE(PortExists(kFixtureCom));

    keldoFixture->SetBrokenPin('C', "");
    // The fixture echoes 'X' instead of 'E', and the message shows what came back. A silent
    // fixture shows nothing after "got".
    keldoFixture->SetWrongEcho('X');
    EXPECT_EQ(DBG_KELDO_PRODUCTION_TEST(err, 255), 0);
    EXPECT_EQ(Str(err), "Keldo Test Fixture didnot echo properly, expected an E gotX");
    keldoFixture->SetSilent(true);
    EXPECT_EQ(DBG_KELDO_PRODUCTION_TEST(err, 255), 0);
    EXPECT_EQ(Str(err), "Keldo Test Fixture didnot echo properly, expected an E got");
    EXPECT_TRUE(PortExists(kFixtureCom));

    // The fixture's port comes from MAV.INI; the TYX test's section is not the Keldo's.
    fs::remove(dir / "mav.ini");
    WriteMavIni("Mav.Ini", "Production Tests", kFixtureCom);
    EXPECT_EQ(DBG_KELDO_PRODUCTION_TEST(err, 255), 0);
    EXPECT_EQ(Str(err).rfind("Could not set up COMM port: ", 0), 0u) << Str(err); // default COM1
}

// The unit command set against the simulated unit in-process: what each command leaves behind in
// the unit, and the unit's fault knobs seen through the commands.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "common/clock.h"
#include "library/link/library_errors.h"
#include "library/link/keldo_commands.h"
#include "library/link/command_set.h"
#include "library/link/link_layer.h"
#include "sim/inprocesstransport.h"
#include "sim/simunit.h"

namespace {

using namespace qel;
using qelsim::Fault;
using qelsim::FaultKind;

// Runs the command set against a simulated unit through an in-process transport. Each test calls
// Start before sending any command.
class CommandsSimTest : public ::testing::Test {
protected:
    // The link is reset and the greeting is read after the port is active, and the transcript is
    // cleared last, so a test's transcript holds only its own traffic.
    void Start(qelsim::Scenario s = {}) {
        unit_ = std::make_shared<qelsim::SimUnit>(s);
        port_ = std::make_unique<qelsim::InProcessTransport>(unit_);
        link_.SetDevice(port_.get());
        port_->SetActive(true);
        link_.ResetLink();
        Delay(500);
        greeting_ = link_.AwaitGreeting();
        unit_->ClearTranscript();
    }

    // The code of each host frame recorded since the transcript was last cleared, in order.
    std::vector<uint8_t> HostCodes() const { return unit_->GetTranscript().HostCodes(); }

    // The clock and its scope are declared first, so the clock is in place before the unit,
    // transport and link are built and stays until after they are destroyed.
    VirtualClock clock_;
    ScopedClock scoped_{clock_};
    std::shared_ptr<qelsim::SimUnit> unit_;
    std::unique_ptr<qelsim::InProcessTransport> port_;
    TQelLink link_;
    uint8_t greeting_ = 0;
};

// Each query shows the scenario value it reads back. After the speed change every later frame in
// the transcript carries 115200.
TEST_F(CommandsSimTest, UnitQueriesAndLineSpeed) {
    qelsim::Scenario s;
    s.revision = 0x65;
    s.families = 3;
    s.maxPacket = 96;
    s.vdd = 3.3;
    Start(s);
    // The default unit kind greets with 0x90, while the KeldoBoot scenarios below expect 0xA1.
    ASSERT_EQ(greeting_, 0x90);
    EXPECT_EQ(ReportFirmwareVersion(link_), "2.0A");
    ChangeBaudRate(link_, 115200, 1000);
    EXPECT_EQ(port_->BaudRate(), 115200);
    EXPECT_EQ(GetSupportedTargetFamily(link_), 3);
    EXPECT_EQ(GetMaxPacketSize(link_), 96);
    EXPECT_EQ(HardwareRevision(link_), 0x65);
    // The tolerance is one analogue step of 0.026195 V.
    EXPECT_NEAR(TargetVdd(link_), 3.3, 0.026195);
    EXPECT_TRUE(TargetIsLowVoltage(link_));
    EXPECT_NO_THROW(TestRS232Link(link_, 3000));
    // The speed change request 0x11 is still answered at 19200, and only then does the line
    // switch. TargetVdd and TargetIsLowVoltage each send their own 0x15.
    EXPECT_EQ(unit_->GetTranscript().Summary(true),
              "H:10@19200 U:90@19200 H:11@19200 U:91@19200 speed@115200 H:1A@115200 U:E5@115200 "
              "H:1B@115200 U:E7@115200 H:18@115200 U:E3@115200 H:15@115200 U:95@115200 "
              "H:15@115200 U:95@115200 H:12@115200 U:92@115200");
}

TEST_F(CommandsSimTest, ProgrammingRoundTrip) {
    Start();
    // Revision 0x10 with measuring enabled reads the supply first; at 5 V this selects the 5 V
    // mode, which is why vpp3V is false below.
    SelectProgrammingVoltage(link_, 0x10, true); // 5 V target: 5 V mode
    SetTargetROMAccess(link_, 34);
    EraseRegions(link_, kRegionProgram | kRegionEEPROM | kRegionConfig, false);
    WriteTargetROM(link_, {0x000100, {1, 2, 3, 4}, 0});
    WriteTargetEEPROM(link_, {0x0010, {0xA5, 0x5A}, 0});
    EXPECT_EQ(ReadTargetROM(link_, 0x000100, 4), (memdata{0x100, {1, 2, 3, 4}, 0}));
    EXPECT_EQ(ReadTargetEEPROM(link_, 0x0010, 2), (memdata{0x10, {0xA5, 0x5A}, 0}));
    const qelsim::UnitState st = unit_->GetState();
    EXPECT_TRUE(st.vppOn);
    EXPECT_FALSE(st.vpp3V);
    // Algorithm index 34 reaches the unit as access code 64, the same mapping that
    // rom_access_high_code checks.
    EXPECT_EQ(st.accessCode, 64);
    // With all three regions and keep false, the erases arrive as kind 2, then 0, then 1.
    unit_->WithPlainMemory([](qelsim::PlainMemory& m) { EXPECT_EQ(m.erases, (std::vector<int>{2, 0, 1})); });
    HoldReset(link_);
    EXPECT_TRUE(unit_->GetState().resetHeld);
    ReleaseReset(link_);
    EXPECT_FALSE(unit_->GetState().resetHeld);
    ProgrammingVoltageOff(link_);
    EXPECT_FALSE(unit_->GetState().vppOn);
}

TEST_F(CommandsSimTest, UnitEepromAndSignals) {
    Start();
    WriteUnitEEPROM(link_, 0x10, {7, 8, 9});
    EXPECT_EQ(ReadUnitEEPROM(link_, 0x10, 3), (memdata{0x10, {7, 8, 9}, 0}));
    // The first three bytes end up as port directions and the last three as port data: portDir[1]
    // gets the second byte and portData[2] the sixth.
    const Bytes answer = SetSignalStates(link_, {0xFF, 0xDF, 0x99, 0x00, 0xFF, 0x40});
    ASSERT_EQ(answer.size(), 5u);
    const qelsim::UnitState st = unit_->GetState();
    EXPECT_EQ(st.portDir[1], 0xDF);
    EXPECT_EQ(st.portData[2], 0x40);
}

TEST_F(CommandsSimTest, KeldoCommandsReachTheUnit) {
    qelsim::Scenario s;
    s.kind = qelsim::UnitKind::KeldoBoot;
    s.vdd = 5.0;
    Start(s);
    ASSERT_EQ(greeting_, 0xA1);
    KeldoSetPinout(link_, 3, 500);
    KeldoSelectVpp(link_, 2);
    KeldoSetStatus(link_, 0x11);
    KeldoButtonControl(link_, 0);
    KeldoConfigurePinout(link_);
    KeldoToggleClockData(link_);
    KeldoDeactivate(link_, 1);
    EXPECT_EQ(KeldoReadTargetVdd(link_, 0), 500);
    const qelsim::UnitState st = unit_->GetState();
    EXPECT_EQ(st.keldoPinout, 3);
    EXPECT_EQ(st.keldoSupply, 500);
    EXPECT_EQ(st.keldoVpp, 2);
    EXPECT_EQ(st.keldoStatus, 0x11);
    EXPECT_FALSE(st.keldoButtonEnabled);
    EXPECT_TRUE(st.keldoPinoutConfigured);
    // A single KeldoToggleClockData call counts as exactly one toggle.
    EXPECT_EQ(st.keldoClkToggles, 1u);
    EXPECT_EQ(st.keldoDeactivate, 1);
}

// Before each row the faults are cleared and one fault is added for the first answer to any code.
// A short answer is reported with the same address-mismatch text as a wrong echo.
TEST_F(CommandsSimTest, FaultsSeenThroughTheCommands) {
    Start();
    const std::string mismatch = "Could not read target ROM: The returned address was not the one requested";
    struct Row {
        FaultKind fault;
        std::function<void(TQelLink&)> call;
        std::string message;
    };
    const std::vector<Row> rows = {
        {FaultKind::WrongEcho, [](TQelLink& l) { ReadTargetROM(l, 0x200, 4); }, mismatch},
        {FaultKind::ShortAnswer, [](TQelLink& l) { ReadTargetROM(l, 0x200, 4); }, mismatch},
        {FaultKind::WrongEcho, [](TQelLink& l) { ReadTargetEEPROM(l, 0x20, 1); },
         "Could not read target data EEPROM: The returned address was not the one requested"},
    };
    for (const Row& r : rows) {
        unit_->ClearFaults();
        unit_->AddFault(Fault{r.fault, qelsim::kAnyCode, 1});
        try {
            r.call(link_);
            // Reaching this line means the command accepted the bad answer.
            ADD_FAILURE() << "no exception for " << r.message;
        } catch (const ETYXException& e) {
            EXPECT_EQ(e.Message(), r.message);
        }
    }
}

TEST_F(CommandsSimTest, RefusalAndRepeats) {
    Start();
    // With -1 every answer to 0x1B is a refusal, and GetMaxPacketSize returns 0 rather than
    // throwing.
    unit_->AddFault(Fault{FaultKind::AnswerFF, 0x1B, -1});
    EXPECT_EQ(GetMaxPacketSize(link_), 0);
    unit_->ClearFaults();

    // A silent first attempt: the write goes out again and lands once more, harmlessly.
    unit_->ClearTranscript();
    unit_->AddFault(Fault{FaultKind::NoAnswer, 0x42, 1});
    WriteTargetROM(link_, {0x40, {0x12, 0x34}, 0});
    EXPECT_EQ(HostCodes(), (std::vector<uint8_t>{0x42, 0x42}));
    // Reading back proves the repeated write left the intended bytes.
    EXPECT_EQ(ReadTargetROM(link_, 0x40, 2).data, (Bytes{0x12, 0x34}));

    // The access code fails once (three refusals) and is run once more.
    unit_->ClearTranscript();
    // Three refusals use up one run's attempts, so the fourth 0x41 is the second run, and it
    // succeeds.
    unit_->AddFault(Fault{FaultKind::AnswerFF, 0x41, 3});
    SetTargetROMAccess(link_, 2);
    EXPECT_EQ(HostCodes(), (std::vector<uint8_t>(4, 0x41)));
    // Index 2 arrives as access code 19.
    EXPECT_EQ(unit_->GetState().accessCode, 19);
}

TEST_F(CommandsSimTest, KeldoButtonInsteadOfAnswer) {
    qelsim::Scenario s;
    s.kind = qelsim::UnitKind::KeldoBoot;
    Start(s);
    // The unit sends a button press with value 0 ahead of the answer, so the command goes out a
    // second time and its status still lands.
    Fault f{FaultKind::ButtonFirst, 0x23, 1};
    f.value = 0;
    unit_->AddFault(f);
    KeldoSetStatus(link_, 0x05);
    EXPECT_EQ(HostCodes(), (std::vector<uint8_t>{0x23, 0x23}));
    EXPECT_EQ(unit_->GetState().keldoStatus, 0x05);
}

} // namespace

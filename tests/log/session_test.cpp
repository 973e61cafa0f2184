// A scripted session through the real link layer and command set against the simulated unit, in
// virtual time: its log must match the expected file byte for byte. Set QEL_UPDATE_GOLDEN=1 to write
// the expected file anew after a deliberate change (and review the difference).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "common/clock.h"
#include "library/link/communication_log.h"
#include "library/link/command_set.h"
#include "library/link/link_layer.h"
#include "sim/inprocesstransport.h"
#include "sim/simunit.h"

using namespace qel;
namespace fs = std::filesystem;
using qelsim::Fault;
using qelsim::FaultKind;

namespace {

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

const fs::path kGolden = fs::path(QEL_SOURCE_DIR) / "tests/log/golden/session.txt";

} // namespace

TEST(LogSession, ScriptedSessionGivesTheExpectedLog) {
    VirtualClock clock;
    ScopedClock scoped(clock);
    char tmpl[] = "/tmp/qel_logsession_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl;
    const fs::path file = dir / "tyxrlog.txt";

    int dates = 0;
    TDebugLog::Instance().SetDateSource(
        [&dates] { return ++dates == 1 ? "12/12/2026 10:00:00" : "12/12/2026 10:00:09"; });

    qelsim::Scenario scenario; // a TYX unit with firmware 2.0A
    scenario.bootMs = 20;
    scenario.answerDelayMs = 0;
    auto unit = std::make_shared<qelsim::SimUnit>(scenario);
    qelsim::InProcessTransport port(unit);
    TQelLink link;
    link.SetDevice(&port);

    StartLog(file.string());

    // Connect: reset the unit, take its greeting, ask for the firmware and go to full speed.
    port.SetActive(true);
    link.ResetLink();
    Delay(500);
    ASSERT_EQ(link.AwaitGreeting(), 0x90);
    EXPECT_EQ(ReportFirmwareVersion(link), "2.0A");
    ChangeBaudRate(link, 250000, 1000);
    EXPECT_EQ(GetSupportedTargetFamily(link), 7);

    // Detect: programming voltage on, a PIC16 access, the device ID, voltage off.
    ProgrammingVoltageOn(link, false);
    SetTargetROMAccess(link, 0); // "PIC16 program only"
    ReadTargetROM(link, 0x2006, 2);
    ProgrammingVoltageOff(link);

    // A small download: bulk erase, two blocks (the unit refuses the first once), one EEPROM block,
    // a verify whose answer arrives damaged once; a signal-state request the unit leaves unanswered
    // once.
    ProgrammingVoltageOn(link, false);
    SetTargetROMAccess(link, 0); // "PIC16 program only"
    EraseTarget(link, kEraseBulk);
    unit->AddFault(Fault{FaultKind::NakRequest, 0x42, 1});
    WriteTargetROM(link, memdata{0x0000, {0x8A, 0x01, 0x00, 0x28}});
    WriteTargetROM(link, memdata{0x0004, {0xFF, 0x3F, 0xFF, 0x3F}});
    WriteTargetEEPROM(link, memdata{0x0000, {0x12, 0x34}});
    unit->AddFault(Fault{FaultKind::BadChecksum, 0x44, 1});
    EXPECT_EQ(ReadTargetROM(link, 0x0000, 4).data, (Bytes{0x8A, 0x01, 0x00, 0x28}));
    unit->AddFault(Fault{FaultKind::NoAnswer, 0x15, 1});
    ReportSignalStates(link);
    ProgrammingVoltageOff(link);

    // A debug run: the target prints "Hi", asks for an input byte and is halted.
    ContinueTarget(link, 0x0000, 1);
    unit->SendUserStream({0x08, 'H', 0x08, 'i', 0x08, 0x01}, (CurrentClock().NowMs() + 5) * 1000);
    for (int messages = 0; messages < 3;) {
        QELPacket p;
        uint8_t first = 0;
        if (link.ReceiveMessage(p, first, 0)) {
            ++messages;
            if (p.Data == Bytes{0x01}) link.SendUserStreamByte('x');
        } else {
            CurrentClock().SleepMs(1);
        }
    }
    HaltTarget(link);

    FinishLog();
    TDebugLog::Instance().SetDateSource({});

    const std::string actual = ReadFile(file);
    if (const char* update = getenv("QEL_UPDATE_GOLDEN"); update && *update == '1') {
        std::ofstream(kGolden, std::ios::binary) << actual;
    }
    const std::string expected = ReadFile(kGolden);
    EXPECT_EQ(actual, expected);
    if (actual != expected) {
        std::ofstream(fs::path(QEL_BUILD_DIR) / "session_actual.txt", std::ios::binary) << actual;
    }
    fs::remove_all(dir);
}

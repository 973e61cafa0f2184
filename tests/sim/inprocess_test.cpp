// The in-process transport: the host's view of a simulated unit, in virtual time.
#include <gtest/gtest.h>

#include <stdexcept>

#include "common/clock.h"
#include "sim/inprocesstransport.h"
#include "sim/simline.h"

using namespace qelsim;
using simtest::Bytes;
using simtest::HostFrame;

namespace {

// The seven bytes the unit sends after each boot, compared whole and never taken apart here.
const Bytes kTyxHello = {0x04, 0x04, 0x90, 0x02, 0x0A, 0x00, 0x9C};

// Members are built in declaration order, so the virtual clock exists before ScopedClock takes it,
// and the port and unit, declared last, are destroyed before the clock and its scope.
struct InProcess : ::testing::Test {
    qel::VirtualClock clock;
    qel::ScopedClock scoped{clock};
    std::shared_ptr<SimUnit> unit = std::make_shared<SimUnit>();
    InProcessTransport port{unit};

    // Reads only bytes already due at the current virtual time; it never advances the clock, so an
    // answer scheduled for later stays queued.
    Bytes ReadAll() {
        Bytes b;
        while (port.Available(1)) b.push_back(port.ReadByte());
        return b;
    }
};

} // namespace

TEST_F(InProcess, OpeningStartsTheUnitAndItsGreetingBecomesDue) {
    EXPECT_FALSE(port.Active());
    port.SetActive(true);
    EXPECT_TRUE(unit->Dtr());
    EXPECT_EQ(port.Available(1), 0u);
    // Nothing is due until virtual time moves; after 20 ms all seven greeting bytes are.
    clock.Advance(20);
    EXPECT_EQ(port.Available(7), 7u);
    // PeekByte counts from one: position 3 is the third greeting byte, 0x90.
    EXPECT_EQ(port.PeekByte(3), 0x90);
    EXPECT_EQ(port.Available(1), 7u) << "peeking takes nothing";
    EXPECT_EQ(ReadAll(), kTyxHello);
}

TEST_F(InProcess, ResetByDtrAndByReopening) {
    port.SetActive(true);
    clock.Advance(50);
    port.SetDTR(false);
    EXPECT_FALSE(unit->Dtr());
    // Drops what the unit sent before DTR went low, so only the greeting after the new boot is
    // read.
    port.PurgeInput();
    port.SetDTR(true);
    clock.Advance(50);
    EXPECT_EQ(ReadAll(), kTyxHello);
    port.SetActive(false);
    EXPECT_FALSE(unit->Dtr());
    port.SetActive(true);
    clock.Advance(50);
    EXPECT_EQ(ReadAll(), kTyxHello);
    // The transcript shows both resets, by DTR and by closing, each followed by a fresh boot.
    EXPECT_EQ(unit->GetTranscript().Summary(), "boot U:90 reset boot U:90 reset boot U:90");
}

TEST_F(InProcess, ExchangeAndSpeedChange) {
    port.SetActive(true);
    clock.Advance(50);
    port.PurgeInput();
    port.WriteString({0x06});
    port.WriteString(HostFrame(0x11, {0x07}));
    EXPECT_EQ(ReadAll(), (Bytes{0x06, 0x04, 0x02, 0x91, 0x07, 0x94}));
    port.WriteByte(0x06);
    // The 0x06 acknowledges the answer to 0x11; the host then moves to 250000, and a request at
    // that speed is answered.
    port.SetBaudRate(250000);
    EXPECT_EQ(port.BaudRate(), 250000);
    port.WriteString(HostFrame(0x10));
    EXPECT_EQ(ReadAll(), simtest::Cat({0x06}, kTyxHello));
    // The host at the wrong speed hears nothing.
    port.WriteString({0x06});
    // Back at 19200 while the unit stays at 250000, even a full second of virtual time brings no
    // bytes.
    port.SetBaudRate(19200);
    port.WriteString(HostFrame(0x10));
    clock.Advance(1000);
    EXPECT_EQ(ReadAll(), Bytes{});
}

TEST_F(InProcess, AnswersComeAtTheirTime) {
    Scenario s;
    s.answerDelayMs = 300;
    unit->SetScenario(s);
    port.SetActive(true);
    clock.Advance(20);
    port.PurgeInput();
    port.WriteString({0x06});
    port.WriteString(HostFrame(0x10));
    // The acknowledgement comes at once; the frame waits the scenario's answerDelayMs.
    EXPECT_EQ(ReadAll(), Bytes{0x06});
    // At 299 ms the frame is one millisecond short; the next millisecond makes all of it due
    // together.
    clock.Advance(299);
    EXPECT_EQ(port.Available(1), 0u);
    clock.Advance(1);
    EXPECT_EQ(ReadAll(), kTyxHello);
}

TEST_F(InProcess, ClosedPortAndEmptyBuffer) {
    // While closed, control and read calls throw, but WriteString drops its bytes without error.
    EXPECT_THROW(port.SetDTR(true), std::runtime_error);
    EXPECT_THROW(port.CTS(), std::runtime_error);
    EXPECT_THROW(port.WriteByte(0x10), std::runtime_error);
    port.WriteString(HostFrame(0x10)); // silently nothing
    EXPECT_THROW(port.ReadByte(), std::runtime_error);
    EXPECT_THROW(port.PeekByte(1), std::runtime_error);
    port.SetBaudRate(57600); // kept for the next open
    port.SetActive(true);
    EXPECT_EQ(port.BaudRate(), 57600);
    EXPECT_TRUE(port.CTS());
    port.SetRTS(true);
    // RTS set on the open port shows on the unit, and the transcript holds no frame from the write
    // made while closed.
    EXPECT_TRUE(unit->Rts());
    EXPECT_TRUE(unit->GetTranscript().HostFrames().empty());
}

// The link layer against the simulated unit (in-process, virtual time): every fault the unit can
// make at this level, the greetings of every unit kind and the recovery of CheckUnit.
#include <gtest/gtest.h>

#include <memory>

#include "common/clock.h"
#include "library/link/library_errors.h"
#include "library/link/command_set.h"
#include "library/link/link_layer.h"
#include "sim/inprocesstransport.h"
#include "sim/simunit.h"

namespace {

using qel::Bytes;
using qel::QELPacket;
using qelsim::Fault;
using qelsim::FaultKind;
using qelsim::UnitKind;

// Builds each request through the library's own BuildPacket, so the simulated unit sees exactly
// what the link would frame; for example, code 0x10 with no payload becomes Data {0x01, 0x10}.
QELPacket Packet(uint8_t code, const Bytes& payload = {}) {
    QELPacket p;
    qel::BuildPacket(p, code, payload);
    return p;
}

// Returns only the code and drops the payload. Any exception from ParsePacket reaches the test
// unchanged.
uint8_t CodeOf(const QELPacket& p) {
    uint8_t code = 0;
    Bytes payload;
    qel::ParsePacket(p, code, payload);
    return code;
}

// clock_ is declared before scoped_, so it is built first and can be handed to scoped_. The NowMs
// checks below show that the link's waits and time-outs advance this virtual clock.
class SimLink : public ::testing::Test {
protected:
    SimLink() : scoped_(clock_) {}

    // Connects to a unit of the scenario and waits until it has greeted (the greeting is taken).
    void Connect(qelsim::Scenario s = {}) {
        // Each call builds a fresh unit and transport, so CheckUnitQuietOutcomes can reconnect
        // once per case. link_ is reused and pointed at the new device.
        unit_ = std::make_shared<qelsim::SimUnit>(s);
        port_ = std::make_unique<qelsim::InProcessTransport>(unit_);
        port_->SetActive(true);
        link_.SetDevice(port_.get());
        // CheckUnit writes its firmware text through this pointer, for example "Unknown" or
        // "Unknownnew".
        link_.FirmwareText = &firmware_;
    }
    void ConnectAndGreet(qelsim::Scenario s = {}) {
        Connect(s);
        link_.ResetLink();
        qel::Delay(500);
        ASSERT_EQ(link_.AwaitGreeting(), 0x90);
        // Clearing after the greeting keeps the reset and greeting out of later summaries, so each
        // test compares only its own traffic.
        unit_->ClearTranscript();
    }
    // In the resulting strings, H and U mark host and unit frames. A + or - after u or h is an
    // acknowledgement or refusal from that side, and "!" marks a damaged frame, as the NAK and
    // checksum tests show.
    std::string Summary() { return unit_->GetTranscript().Summary(false, true); }

    qel::VirtualClock clock_;
    qel::ScopedClock scoped_;
    std::shared_ptr<qelsim::SimUnit> unit_;
    std::unique_ptr<qelsim::InProcessTransport> port_;
    qel::TQelLink link_;
    std::string firmware_ = "2.0A";
};

struct GreetingCase {
    const char* name;
    UnitKind kind;
    std::string outcome; // "90", "A1" or the exception text
    bool tyxSeen, keldoSeen;
};

class SimGreeting : public SimLink, public ::testing::WithParamInterface<GreetingCase> {};

// The revision set here is checked against BootloaderHardwareRevision only when a bootloader
// announcement was seen.
TEST_P(SimGreeting, AfterReset) {
    const GreetingCase& c = GetParam();
    qelsim::Scenario s;
    s.kind = c.kind;
    s.revision = 0x21;
    s.keldoStartMs = 40000; // well inside the Keldo bootloader's 50 s
    s.tyxStartMs = 6000;    // inside the TYX bootloader's 7 s
    Connect(s);
    link_.ResetLink();
    qel::Delay(500);
    std::string outcome;
    try {
        // Hex2 turns the greeting code into text such as "90", so success and failure both compare
        // as one string.
        outcome = qel::Hex2(link_.AwaitGreeting());
    } catch (const qel::ETYXException& e) {
        outcome = e.what();
    }
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(link_.TyxBootloaderSeen, c.tyxSeen);
    EXPECT_EQ(link_.KeldoBootloaderSeen, c.keldoSeen);
    if (c.tyxSeen || c.keldoSeen) {
        EXPECT_EQ(link_.BootloaderHardwareRevision, 0x21);
    }
}

const std::string kReload = "The QEL firmware needs reloading";

INSTANTIATE_TEST_SUITE_P(
    Link, SimGreeting,
    ::testing::Values(GreetingCase{"tyx", UnitKind::Tyx, "90", false, false},
                      GreetingCase{"tyxboot", UnitKind::TyxBoot, "90", true, false},
                      GreetingCase{"tyxbootfail", UnitKind::TyxBootFail, kReload, true, false},
                      GreetingCase{"keldoboot", UnitKind::KeldoBoot, "A1", false, true},
                      GreetingCase{"nofirmware", UnitKind::NoFirmware, kReload, false, false},
                      GreetingCase{"stray", UnitKind::Stray, "Bad response from the device.", false, false},
                      GreetingCase{"silent", UnitKind::Silent, "No response from the device.", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimLink, SlowBootloaderStartFails) {
    qelsim::Scenario s;
    s.kind = UnitKind::TyxBoot;
    // 7500 ms is past the 7000 ms wait, so AwaitGreeting throws NewFirmwareNeedsReloading, yet
    // TyxBootloaderSeen is still set because the announcement did arrive.
    s.tyxStartMs = 7500; // longer than the 7 s the host waits
    Connect(s);
    link_.ResetLink();
    qel::Delay(500);
    EXPECT_THROW(link_.AwaitGreeting(), qel::ETYXQELNewFirmwareNeedsReloading);
    EXPECT_TRUE(link_.TyxBootloaderSeen);
}

TEST_F(SimLink, NakIsAnsweredWithTheSameFrame) {
    ConnectAndGreet();
    // The third field is a count. Here it is 2, so the unit refuses twice and then accepts, giving
    // two "u-" and one "u+" for the same frame. A count of -1, as in the next fault, never runs
    // out.
    unit_->AddFault(Fault{FaultKind::NakRequest, 0x10, 2});
    QELPacket r = link_.Transact(Packet(0x10), 0x90, 1000);
    EXPECT_EQ(CodeOf(r), 0x90);
    EXPECT_EQ(Summary(), "H:10 u- H:10 u- H:10 u+ U:90 h+");

    // A unit that never stops asking gets the frame until a second has passed.
    unit_->ClearTranscript();
    unit_->AddFault(Fault{FaultKind::NakRequest, 0x15, -1});
    const uint64_t t0 = clock_.NowMs();
    try {
        link_.Transact(Packet(0x15), 0x95, 1000);
        ADD_FAILURE();
    } catch (const qel::ETYXQELNoAck& e) {
        EXPECT_STREQ(e.what(), "Did not ack message 15");
    }
    // The link keeps resending for at least its 1000 ms time-out. More than ten frames, all with
    // code 0x15, show that the same frame is repeated each time.
    EXPECT_GE(clock_.NowMs() - t0, 1000u);
    const auto frames = unit_->GetTranscript().HostFrames();
    EXPECT_GT(frames.size(), 10u);
    for (const auto& f : frames) EXPECT_EQ(f.code, 0x15);
}

TEST_F(SimLink, MissingAckNamesThePowerOrTheCommand) {
    ConnectAndGreet();
    // kAnyCode with a count of -1 drops every request. The error text then depends on the request
    // code: 0x10 asks to check the power, while 0x4A names its code.
    unit_->AddFault(Fault{FaultKind::DropRequest, qelsim::kAnyCode, -1});
    const std::pair<uint8_t, const char*> cases[] = {{0x10, "Check TYX power"},
                                                     {0x4A, "Did not ack message 4A"}};
    for (auto [code, text] : cases) {
        try {
            link_.Transact(Packet(code), 0x90, 1000);
            ADD_FAILURE() << text;
        } catch (const qel::ETYXQELNoAck& e) {
            EXPECT_STREQ(e.what(), text);
        }
    }
}

TEST_F(SimLink, UnitFrameDuringTheAckWait) {
    ConnectAndGreet();
    // The unit sends an A0 frame in place of the acknowledgement. The host acknowledges it (h+)
    // and sends 0x10 again, which is then accepted.
    unit_->AddFault(Fault{FaultKind::FrameFirst, 0x10, 1, 0, 0xA0, {0x00}});
    QELPacket r = link_.Transact(Packet(0x10), 0x90, 1000);
    EXPECT_EQ(CodeOf(r), 0x90);
    EXPECT_EQ(Summary(), "H:10 U:A0 h+ H:10 u+ U:90 h+");
}

TEST_F(SimLink, TwoDamagedAnswersThenAGoodOne) {
    ConnectAndGreet();
    // Each damaged answer is refused (h-) and sent again by the unit. The host does not repeat its
    // request, so only one H:10 appears.
    unit_->AddFault(Fault{FaultKind::BadChecksum, 0x10, 2});
    QELPacket r = link_.Transact(Packet(0x10), 0x90, 1000);
    EXPECT_EQ(CodeOf(r), 0x90);
    EXPECT_EQ(Summary(), "H:10 u+ U:90! h- U:90! h- U:90 h+");
}

TEST_F(SimLink, StrayBytesBeforeTheAnswer) {
    ConnectAndGreet();
    // The stray bytes 0x41 0x42 come ahead of the answer.
    unit_->AddFault(Fault{FaultKind::StrayFirst, 0x10, 1, 0, 0, {0x41, 0x42}});
    QELPacket r = link_.Transact(Packet(0x10), 0x90, 1000);
    EXPECT_EQ(CodeOf(r), 0x90);
    // The stray first byte spoils that answer; the request goes out once more.
    EXPECT_EQ(unit_->GetTranscript().HostCodes(), (std::vector<uint8_t>{0x10, 0x10}));
}

TEST_F(SimLink, TransactRetriesAMissingOrLateAnswer) {
    ConnectAndGreet();
    // A late answer arrives while the host waits for the acknowledgement of its second request:
    // the host takes it as a frame of the unit, acknowledges it and sends the request a third time.
    const std::pair<Fault, size_t> cases[] = {{Fault{FaultKind::NoAnswer, 0x10, 1}, 2},
                                              {Fault{FaultKind::Delay, 0x10, 1, 1500}, 3}};
    // A one-off NoAnswer gives 2 requests. A 1500 ms delay, which is past the 1000 ms answer
    // time-out, gives 3.
    for (const auto& [fault, requests] : cases) {
        unit_->ClearTranscript();
        unit_->AddFault(fault);
        QELPacket r = link_.Transact(Packet(0x10), 0x90, 1000);
        EXPECT_EQ(CodeOf(r), 0x90);
        EXPECT_EQ(unit_->GetTranscript().HostCodes(), std::vector<uint8_t>(requests, 0x10));
    }
}

TEST_F(SimLink, UnitResetInMidOperation) {
    ConnectAndGreet();
    // The unit acknowledges, resets and greets: the greeting is the wrong answer, the next attempt
    // gets the right one.
    unit_->AddFault(Fault{FaultKind::ResetUnit, 0x15, 1});
    QELPacket r = link_.Transact(Packet(0x15), 0x95, 1000);
    EXPECT_EQ(CodeOf(r), 0x95);
    // Summary() with its default arguments shows the reset and boot events too, which the helper's
    // compact form is not used for here.
    EXPECT_EQ(unit_->GetTranscript().Summary(), "H:15 reset boot U:90 H:15 U:95");
}

TEST_F(SimLink, TransactFailuresAfterThreeAttempts) {
    struct Case {
        Fault fault;
        std::string error;
    } cases[] = {
        {Fault{FaultKind::NoAnswer, 0x10, -1}, "No response from the TYX"},
        {Fault{FaultKind::AnswerFF, 0x10, -1}, "Unit in wrong mode or command not supported"},
        {Fault{FaultKind::OtherCode, 0x10, -1, 0, 0x4A}, "An unexpected response 4A, Need 90"},
        {Fault{FaultKind::ButtonFirst, 0x10, -1, 0, 0x00}, "An unexpected response A0, Need 90"},
        {Fault{FaultKind::StrayFirst, 0x10, -1, 0, 0, {0x41}}, "No response from the TYX Data in buffer: 41"},
    };
    ConnectAndGreet();
    for (const Case& c : cases) {
        // Faults with a count of -1 never run out, so without ClearFaults the previous case's
        // fault would still act on the next one.
        unit_->ClearFaults();
        unit_->ClearTranscript();
        unit_->AddFault(c.fault);
        std::string error;
        try {
            link_.Transact(Packet(0x10), 0x90, 1000);
        } catch (const qel::ETYXException& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error);
        // Every persistent fault uses up all three attempts of Transact before its error is
        // thrown.
        EXPECT_EQ(unit_->GetTranscript().HostCodes().size(), 3u) << c.error;
    }
}

TEST_F(SimLink, UserStreamAndButton) {
    ConnectAndGreet();
    // The unit's times are given as the clock's milliseconds times 1000. In the stream, 0x08
    // precedes each user byte, and the pair 0x02, 0x41 arrives as Data {0x02, 0x41}.
    unit_->SendUserStream({0x08, 0x02, 0x08, 0x41}, clock_.NowMs() * 1000);
    QELPacket p;
    uint8_t first = 0;
    ASSERT_TRUE(link_.ReceiveMessage(p, first, 100));
    EXPECT_EQ(first, 0x08);
    EXPECT_EQ(p.Data, (Bytes{0x02, 0x41}));

    // SendUserStreamByte writes 0x08 followed by the byte, which the transcript shows as "U:s
    // H:s".
    link_.SendUserStreamByte('k');
    EXPECT_EQ(Summary(), "U:s H:s");

    // A button frame with status 0x00 makes PollButton return 1 once. The second poll finds
    // nothing and returns 0.
    unit_->PressButton(0x00, clock_.NowMs() * 1000);
    EXPECT_EQ(link_.PollButton(), 1);
    EXPECT_EQ(link_.PollButton(), 0);
}

TEST_F(SimLink, CheckUnitBringsAResetUnitBackToItsSpeed) {
    ConnectAndGreet();
    qel::ChangeBaudRate(link_, 250000, 1000);
    ASSERT_EQ(unit_->Baud(), 250000);
    // A power dip: the unit is back at 19200 and the host's frames at 250000 get lost.
    unit_->ResetNow(clock_.NowMs() * 1000);
    qel::Delay(100);
    link_.CheckUnit();
    EXPECT_EQ(port_->BaudRate(), 250000);
    EXPECT_EQ(unit_->Baud(), 250000);
    EXPECT_EQ(firmware_, "2.0A");
    QELPacket r = link_.Transact(Packet(0x10), 0x90, 1000);
    EXPECT_EQ(CodeOf(r), 0x90);
}

TEST_F(SimLink, CheckUnitQuietOutcomes) {
    const std::pair<UnitKind, const char*> cases[] = {{UnitKind::NoFirmware, "Unknown"},
                                                      {UnitKind::TyxBootFail, "Unknownnew"}};
    qelsim::Scenario s;
    for (auto [kind, text] : cases) {
        s.kind = kind;
        Connect(s);
        // firmware_ is reset before each case so the text checked is the one written by that
        // case's CheckUnit.
        firmware_ = "2.0A";
        EXPECT_NO_THROW(link_.CheckUnit());
        EXPECT_EQ(firmware_, text);
    }
    s.kind = UnitKind::Silent;
    Connect(s);
    // A unit that stays silent after the reset is the one outcome CheckUnit passes on as
    // ETYXQELNoRsp.
    EXPECT_THROW(link_.CheckUnit(), qel::ETYXQELNoRsp);
}

} // namespace

// The unit's side of the link, checked against hand-written byte sequences.
#include <gtest/gtest.h>

#include "sim/simunit.h"
#include "sim/simline.h"

using namespace qelsim;
using simtest::Bytes;
using simtest::Cat;
using simtest::HostFrame;
using simtest::Line;

namespace {

// Greeting frames as the firmware sends them; the last byte is the XOR of length, code and
// payload, e.g. 04^90^02^0A^00 = 9C.
const Bytes kTyxHello = {0x04, 0x04, 0x90, 0x02, 0x0A, 0x00, 0x9C};   // 90 02 0A 00
const Bytes kKeldoHello = {0x04, 0x04, 0xA1, 0x02, 0x0A, 0x00, 0xAD}; // A1 02 0A 00
// Single-byte acknowledgements, sent outside frames in both directions: the unit puts 06 before
// its answer, and the host sends them bare.
const Bytes kAck = {0x06};
const Bytes kNak = {0x05};

// Builds a scenario that differs from the default only in its unit kind.
Scenario Of(UnitKind k) {
    Scenario s;
    s.kind = k;
    return s;
}

} // namespace

// Each row pairs a scenario with the exact bytes it must send after DTR goes high; an empty
// greeting marks a unit that must also stay quiet when asked.
TEST(Greeting, EachKindAnnouncesItselfAfterBoot) {
    Scenario rev35 = Of(UnitKind::TyxBoot);
    rev35.revision = 0x35;
    Scenario v31 = Of(UnitKind::Tyx);
    // Parsing the firmware text changes the greeting's payload and, with it, the checksum, as the
    // 3.1F row shows.
    ASSERT_TRUE(ParseFirmwareText("3.1F", v31));
    struct Row {
        const char* name;
        Scenario s;
        Bytes hello;
    } rows[] = {
        {"tyx", Of(UnitKind::Tyx), kTyxHello},
        {"tyx 3.1F", v31, {0x04, 0x04, 0x90, 0x03, 0x1F, 0x00, 0x88}},
        {"tyx-boot", Of(UnitKind::TyxBoot), {0x04, 0x04, 0xE4, 0x01, 0x00, 0x20, 0xC1}},
        {"tyx-boot rev 35", rev35, {0x04, 0x04, 0xE4, 0x01, 0x00, 0x35, 0xD4}},
        {"tyx-boot-fail", Of(UnitKind::TyxBootFail), {0x04, 0x04, 0xE4, 0x01, 0x00, 0x20, 0xC1}},
        {"keldo", Of(UnitKind::Keldo), kKeldoHello},
        {"keldo-boot", Of(UnitKind::KeldoBoot), {0x04, 0x04, 0xE1, 0x01, 0x00, 0x20, 0xC4}},
        {"nofirmware", Of(UnitKind::NoFirmware), {0x04, 0x01, 0xB1, 0xB0}},
        {"stray", Of(UnitKind::Stray), {0x41, 0x54, 0x0D, 0x0A}},
        {"silent", Of(UnitKind::Silent), {}},
        {"microchip", Of(UnitKind::Microchip), {}},
    };
    // Each row gets a fresh Line, so each starts from the same clock with DTR low.
    for (auto& r : rows) {
        SCOPED_TRACE(r.name);
        Line line(r.s);
        // The Line starts with DTR low, and Wait only moves the clock, so this checks that the
        // unit sends nothing before power-up.
        EXPECT_EQ(line.Wait(1000), Bytes{}) << "nothing while DTR is low";
        // PowerUp(19) followed by Wait(1) places the greeting exactly at the 20 ms boot time: one
        // millisecond earlier yields nothing, and the next millisecond yields the whole frame.
        EXPECT_EQ(line.PowerUp(19), Bytes{}) << "greets only after booting (20 ms)";
        EXPECT_EQ(line.Wait(1), r.hello);
        // A silent unit ignores requests as well.
        if (r.hello.empty()) {
            EXPECT_EQ(line.Ask(HostFrame(0x10), 1000), Bytes{});
        }
    }
}

// Each bootloader answers an unknown command with an empty FF frame (checksum 01^FF = FE),
// acknowledges B0, and delivers the firmware greeting exactly startMs after that request.
TEST(Greeting, BootloaderStartsTheFirmwareOnB0) {
    struct Row {
        UnitKind kind;
        uint32_t startMs;
        Bytes version;
    } rows[] = {
        {UnitKind::TyxBoot, 200, kTyxHello},
        {UnitKind::KeldoBoot, 3000, kKeldoHello},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(UnitKindName(r.kind));
        Line line(Of(r.kind));
        line.PowerUp();
        // The bootloader knows no firmware commands.
        EXPECT_EQ(line.Ask(HostFrame(0x10)), Cat(kAck, {0x04, 0x01, 0xFF, 0xFE}));
        // Waiting startMs - 1 ms shows only the ack; the next millisecond brings the greeting,
        // which pins the start delay to the millisecond.
        EXPECT_EQ(line.Ask(HostFrame(0xB0), r.startMs - 1), kAck);
        EXPECT_EQ(line.Wait(1), r.version);
        // The greeting is acknowledged as a host would, so the following exchange starts with
        // nothing pending.
        line.Send(kAck);
        // Now the firmware runs.
        EXPECT_EQ(line.Ask(HostFrame(0x10)), Cat(kAck, r.version));
    }
}

// With the default bootFailAnswer, a B0 request is acknowledged and nothing follows for a minute;
// setting bootFailAnswer to B1 makes the unit answer with the same frame the nofirmware kind
// greets with.
TEST(Greeting, FailedFirmwareStart) {
    Scenario silent = Of(UnitKind::TyxBootFail);
    Scenario other = silent;
    other.bootFailAnswer = 0xB1;
    Line quiet(silent), answering(other);
    quiet.PowerUp();
    answering.PowerUp();
    EXPECT_EQ(quiet.Ask(HostFrame(0xB0), 60000), kAck);
    EXPECT_EQ(answering.Ask(HostFrame(0xB0), 1000), Cat(kAck, {0x04, 0x01, 0xB1, 0xB0}));
    // Still in the bootloader: a reset announces it again.
    quiet.unit->SetDtr(false, quiet.nowUs);
    EXPECT_EQ(quiet.PowerUp(), (Bytes{0x04, 0x04, 0xE4, 0x01, 0x00, 0x20, 0xC1}));
}

// 04 01 10 11 is a valid request (01^10 = 11); changing only the checksum to 12 earns a NAK, and a
// frame with start byte 03 is handled like one with 04.
TEST(Link, AcknowledgesAndAnswers) {
    Line line;
    line.PowerUp();
    line.Send(kAck);
    EXPECT_EQ(line.Ask({0x04, 0x01, 0x10, 0x11}), Cat(kAck, kTyxHello));
    line.Send(kAck);
    // A damaged frame gets a negative acknowledgement and nothing else.
    EXPECT_EQ(line.Ask({0x04, 0x01, 0x10, 0x12}), kNak);
    // The alternative start byte is accepted too.
    EXPECT_EQ(line.Ask({0x03, 0x01, 0x10, 0x11}), Cat(kAck, kTyxHello));
    // The summary lists transcript entries in order; the damaged request appears as H:10! followed
    // by the unit's u-, with no U:90 recorded for it.
    EXPECT_EQ(line.T().Summary(false, true), "boot U:90 h+ H:10 u+ U:90 h+ H:10! u- H:10 u+ U:90");
}

// Each NAK makes the unit send its last unacknowledged frame again, without a new ack byte in
// front; once the host acknowledges, a NAK has nothing left to repeat.
TEST(Link, ResendsItsFrameOnNakUntilAcknowledged) {
    Line line;
    line.PowerUp();
    line.Send(kAck);
    EXPECT_EQ(line.Ask(HostFrame(0x10)), Cat(kAck, kTyxHello));
    EXPECT_EQ(line.Ask(kNak), kTyxHello);
    EXPECT_EQ(line.Ask(kNak), kTyxHello);
    EXPECT_EQ(line.Ask(kAck), Bytes{});
    EXPECT_EQ(line.Ask(kNak), Bytes{}) << "nothing pending after the acknowledgement";
}

// After the 10 ms of Ask plus 1000 ms more without an acknowledgement, the unit no longer holds
// the frame, so a NAK gets no resend.
TEST(Link, StopsWaitingForAnAcknowledgementAfterASecond) {
    Line line;
    line.PowerUp();
    line.Send(kAck);
    EXPECT_EQ(line.Ask(HostFrame(0x10)), Cat(kAck, kTyxHello));
    line.Wait(1000);
    EXPECT_EQ(line.Ask(kNak), Bytes{});
}

// 04 03 18 announces a length of 3 but brings only the code; after 500 ms of silence the partial
// frame is discarded, so the next complete request is parsed from its own start byte.
TEST(Link, DropsAnIncompleteFrameAfterSilence) {
    Line line;
    line.PowerUp();
    line.Send(kAck);
    EXPECT_EQ(line.Ask({0x04, 0x03, 0x18}, 500), Bytes{});
    EXPECT_EQ(line.Ask(HostFrame(0x10)), Cat(kAck, kTyxHello));
}

// Bytes after 08 are not framed requests: the unit answers nothing, and the transcript records a
// user-stream entry from the host.
TEST(Link, ControlBytesUserStreamAndButton) {
    Line line;
    line.PowerUp();
    line.Send(kAck);
    EXPECT_EQ(line.Ask({0x08, 0x41, 0x02, 0x55}), Bytes{});
    // SendUserStream puts bytes on the wire verbatim, without framing, and they arrive within a
    // millisecond.
    line.unit->SendUserStream({0x08, 0x02, 0x08, 0x41}, line.nowUs);
    EXPECT_EQ(line.Wait(1), (Bytes{0x08, 0x02, 0x08, 0x41}));
    // The press is scheduled 5 ms ahead: after 4 ms nothing arrives, after 5 ms the frame A0 01
    // arrives (checksum 02^A0^01 = A3), and a NAK repeats it like any unit frame.
    line.unit->PressButton(0x01, line.nowUs + 5000);
    EXPECT_EQ(line.Wait(4), Bytes{});
    EXPECT_EQ(line.Wait(1), (Bytes{0x04, 0x02, 0xA0, 0x01, 0xA3}));
    EXPECT_EQ(line.Ask(kNak), (Bytes{0x04, 0x02, 0xA0, 0x01, 0xA3}));
    line.Send(kAck);
    auto t = line.T();
    EXPECT_EQ(t.Summary(false, true), "boot U:90 h+ H:s stop stray U:s U:A0 h- U:A0 h+");
    // Select filters the kept entries by kind and direction; exactly one user-stream entry came
    // from the host, and it carries only 41.
    auto stream = t.Select(qelsim::Kind::UserStream, Dir::HostToUnit);
    ASSERT_EQ(stream.size(), 1u);
    EXPECT_EQ(stream[0].payload, Bytes{0x41});
}

// The speed request is acknowledged and answered at 19200; the unit moves to the new speed only
// when the host acknowledges that answer, and from then on it hears only frames sent at its own
// speed.
TEST(Speed, AnsweredAtTheOldSpeedThenSwitched) {
    Line line;
    line.PowerUp();
    line.Send(kAck);
    // 11 07: 250000 bit/s.
    EXPECT_EQ(line.Ask({0x04, 0x02, 0x11, 0x07, 0x14}), (Bytes{0x06, 0x04, 0x02, 0x91, 0x07, 0x94}));
    EXPECT_EQ(line.unit->Baud(), 19200) << "switches only when the answer was taken";
    line.Send(kAck);
    EXPECT_EQ(line.unit->Baud(), 250000);
    // A host still at 19200 is not heard.
    EXPECT_EQ(line.Ask(HostFrame(0x10)), Bytes{});
    line.hostBaud = 250000;
    EXPECT_EQ(line.Ask(HostFrame(0x10)), Cat(kAck, kTyxHello));
    // Bytes the unit sends while the host listens at another speed are lost.
    line.Send(kAck);
    line.Send(HostFrame(0x10));
    line.hostBaud = 19200;
    EXPECT_EQ(line.Wait(10), Bytes{});
    line.hostBaud = 250000;
    // A speed without a code is refused and changes nothing.
    EXPECT_EQ(line.Ask(HostFrame(0x11, {0x04})), Cat(kAck, {0x04, 0x01, 0xFF, 0xFE}));
    EXPECT_EQ(line.unit->Baud(), 250000);
    // A reset brings the unit back to 19200.
    line.unit->SetDtr(false, line.nowUs);
    line.hostBaud = 19200;
    EXPECT_EQ(line.PowerUp(), kTyxHello);
    // Summary(true) adds the speed at which each entry crossed the line.
    EXPECT_EQ(line.T().Summary(true),
              "boot U:90@19200 H:11@19200 U:91@19200 speed@250000 lost H:10@250000 U:90@250000 "
              "H:10@250000 U:90@250000 lost H:11@250000 U:FF@250000 reset boot U:90@19200");
}

// Covers each code that has a speed; code 04, which has none, is refused as
// AnsweredAtTheOldSpeedThenSwitched shows.
TEST(Speed, EveryCodeOfTheBaudCommand) {
    struct Row {
        uint8_t code;
        int32_t baud;
    } rows[] = {{0, 9600}, {1, 19200}, {2, 38400}, {3, 57600}, {6, 115200}, {7, 250000}};
    for (auto& r : rows) {
        SCOPED_TRACE(r.baud);
        Line line;
        line.PowerUp();
        line.Send(kAck);
        // The answer's checksum is the XOR of its length 02, code 91 and the echoed code, e.g.
        // code 3: 02^91^03 = 90.
        const uint8_t sum = uint8_t(0x02 ^ 0x91 ^ r.code);
        EXPECT_EQ(line.Ask(HostFrame(0x11, {r.code})), (Bytes{0x06, 0x04, 0x02, 0x91, r.code, sum}));
        line.Send(kAck);
        // The speed changes only after the host acknowledges the answer, as in
        // AnsweredAtTheOldSpeedThenSwitched.
        EXPECT_EQ(line.unit->Baud(), r.baud);
    }
}

// Each row adds one fault, then plays steps, each a send followed by a wait and compared with all
// bytes received meanwhile. As the rows show, the third Fault field is how often it strikes: with
// 2, two NAKs come and then the normal answer; -1 keeps it in force for every request with its
// code. The Delay row's empty send only lets one more millisecond pass, so the answer lands
// exactly 500 ms after the request.
TEST(Faults, EachKindAsSeenOnTheWire) {
    const Bytes ver = Cat(kAck, kTyxHello);
    const Bytes ask = HostFrame(0x10);
    struct Step {
        Bytes send;
        uint32_t waitMs;
        Bytes expect;
    };
    struct Row {
        const char* name;
        Fault fault;
        std::vector<Step> steps;
    } rows[] = {
        {"nak twice", {FaultKind::NakRequest, 0x10, 2}, {{ask, 10, kNak}, {ask, 10, kNak}, {ask, 10, ver}}},
        {"no ack", {FaultKind::DropRequest, 0x10, 1}, {{ask, 2000, {}}, {ask, 10, ver}}},
        {"no answer", {FaultKind::NoAnswer, 0x10, 1}, {{ask, 5000, kAck}, {ask, 10, ver}}},
        {"bad checksum twice",
         {FaultKind::BadChecksum, 0x10, 2},
         {{ask, 10, {0x06, 0x04, 0x04, 0x90, 0x02, 0x0A, 0x00, 0xC6}},
          {kNak, 10, {0x04, 0x04, 0x90, 0x02, 0x0A, 0x00, 0xC6}},
          {kNak, 10, kTyxHello},
          {kAck, 10, {}}}},
        {"stray first",
         {FaultKind::StrayFirst, 0x10, 1, 0, 0, {0x41}},
         {{ask, 10, Cat({0x06, 0x41}, kTyxHello)}}},
        {"delay", {FaultKind::Delay, 0x10, 1, 500}, {{ask, 499, kAck}, {{}, 1, kTyxHello}}},
        {"own frame instead of ack",
         {FaultKind::FrameFirst, 0x10, 1, 0, 0xA0, {0x00}},
         {{ask, 10, {0x04, 0x02, 0xA0, 0x00, 0xA2}}, {kAck, 10, {}}, {ask, 10, ver}}},
        {"answer FF",
         {FaultKind::AnswerFF, 0x10, 1},
         {{ask, 10, {0x06, 0x04, 0x01, 0xFF, 0xFE}}, {ask, 10, ver}}},
        {"other code",
         {FaultKind::OtherCode, 0x10, 1, 0, 0x92},
         {{ask, 10, {0x06, 0x04, 0x04, 0x92, 0x02, 0x0A, 0x00, 0x9E}}}},
        {"one byte short",
         {FaultKind::ShortAnswer, 0x10, 1},
         {{ask, 10, {0x06, 0x04, 0x03, 0x90, 0x02, 0x0A, 0x9B}}}},
        {"wrong echo",
         {FaultKind::WrongEcho, 0x18, 1},
         {{HostFrame(0x18, {0x00, 0x01}), 10, {0x06, 0x04, 0x03, 0xE3, 0x01, 0x20, 0xC1}},
          {HostFrame(0x18, {0x00, 0x01}), 10, {0x06, 0x04, 0x03, 0xE3, 0x00, 0x20, 0xC0}}}},
        {"button first",
         {FaultKind::ButtonFirst, 0x10, 1, 0, 0x01},
         {{ask, 10, {0x06, 0x04, 0x02, 0xA0, 0x01, 0xA3}}}},
        {"button before",
         {FaultKind::ButtonBefore, 0x10, 1, 0, 0x01},
         {{ask, 10, {0x06, 0x04, 0x02, 0xA0, 0x01, 0xA3}}, {kAck, 10, kTyxHello}, {kAck, 10, {}}}},
        {"other command untouched", {FaultKind::NakRequest, 0x1A, -1}, {{ask, 10, ver}, {ask, 10, ver}}},
        {"every time",
         {FaultKind::AnswerFF, kAnyCode, -1},
         {{ask, 10, {0x06, 0x04, 0x01, 0xFF, 0xFE}}, {ask, 10, {0x06, 0x04, 0x01, 0xFF, 0xFE}}}},
    };
    // A fresh Line for each row, with the greeting acknowledged before the fault is added, so no
    // row inherits a pending frame or a fault from the previous one.
    for (auto& r : rows) {
        SCOPED_TRACE(r.name);
        Line line;
        line.PowerUp();
        line.Send(kAck);
        line.unit->AddFault(r.fault);
        int i = 0;
        for (auto& s : r.steps) {
            // The step index in the trace shows which exchange of a row failed.
            SCOPED_TRACE(i++);
            EXPECT_EQ(line.Ask(s.send, s.waitMs), s.expect);
        }
    }
}

// kGreeting as the fault's code aims the bad checksum at the greeting itself; the NAK then brings
// it back intact, because the fault strikes only once.
TEST(Faults, DamagedGreeting) {
    Line line;
    line.unit->AddFault({FaultKind::BadChecksum, kGreeting, 1});
    EXPECT_EQ(line.PowerUp(), (Bytes{0x04, 0x04, 0x90, 0x02, 0x0A, 0x00, 0xC6}));
    EXPECT_EQ(line.Ask(kNak), kTyxHello);
}

// The ResetUnit fault on 1A lets the ack out at the current speed and then restarts the unit at
// 19200; the new greeting is marked lost because the host still listens at 250000.
TEST(Faults, ResetInMidOperation) {
    Line line;
    line.PowerUp();
    line.Send(kAck);
    line.Ask(HostFrame(0x11, {0x07}));
    line.Send(kAck);
    line.hostBaud = 250000;
    line.unit->AddFault({FaultKind::ResetUnit, 0x1A, 1});
    // The acknowledgement still goes out at 250000, the greeting after the reset at 19200.
    EXPECT_EQ(line.Ask(HostFrame(0x1A), 100), kAck);
    EXPECT_EQ(line.unit->Baud(), 19200);
    EXPECT_EQ(line.T().Summary(true),
              "boot U:90@19200 H:11@19200 U:91@19200 speed@250000 H:1A@250000 reset boot U:90@19200 lost");
}

// HostCodes lists the codes of host frames in order; RawBytes holds every byte of one direction,
// acks included, in the order they crossed the line.
TEST(Transcript, CodesRawBytesAndDump) {
    Line line;
    line.PowerUp();
    line.Send(kAck);
    line.Ask(HostFrame(0x10));
    line.Send(kAck);
    line.Ask(HostFrame(0x1A));
    line.Send(kAck);
    auto t = line.T();
    EXPECT_EQ(t.HostCodes(), (std::vector<uint8_t>{0x10, 0x1A}));
    EXPECT_EQ(t.RawBytes(Dir::HostToUnit),
              Cat(Cat({0x06, 0x04, 0x01, 0x10, 0x11, 0x06}, {0x04, 0x01, 0x1A, 0x1B}), kAck));
    EXPECT_EQ(t.RawBytes(Dir::UnitToHost),
              Cat(Cat(kTyxHello, Cat(kAck, kTyxHello)), {0x06, 0x04, 0x02, 0xE5, 0x07, 0xE0}));
    // Three unit frames: the greeting, the answer to 10 and the answer to 1A, whose payload is 07.
    ASSERT_EQ(t.UnitFrames().size(), 3u);
    EXPECT_EQ(t.UnitFrames()[2].payload, Bytes{0x07});
    // The dump text carries direction, entry kind, code and speed; the whole dump is printed if
    // the check fails.
    EXPECT_NE(t.Dump().find("H>U frame  10 @19200"), std::string::npos) << t.Dump();
    line.unit->ClearTranscript();
    EXPECT_TRUE(line.T().entries.empty());
}

// With wireTime set, bytes are delivered one by one as their transmission time ends, instead of
// all at once.
TEST(WireTime, BytesTakeTheirTimeAtTheLineSpeed) {
    Scenario s;
    s.wireTime = true;
    Line line(s);
    const uint64_t t0 = line.nowUs;
    line.unit->SetDtr(true, t0);
    // 10 bits a byte at 19200 bit/s: 520 us; the greeting (7 bytes) ends 3640 us after booting.
    EXPECT_EQ(line.unit->NextDueUs(), t0 + 20000 + 520);
    // One microsecond before the last byte ends, six bytes have arrived; TakeDue returns only
    // bytes whose end time has passed.
    EXPECT_EQ(line.unit->TakeDue(t0 + 20000 + 3639, 19200).size(), 6u);
    EXPECT_EQ(line.unit->TakeDue(t0 + 20000 + 3640, 19200).size(), 1u);
    // A 4-byte request arrives after 2080 us; the ack follows it.
    line.nowUs = t0 + 30000;
    line.Send(kAck);
    line.nowUs += 1000;
    line.Send(HostFrame(0x10));
    // The ack's due time counts from the host's send time: the request's 4 * 520 us on the wire,
    // then one more byte time for the ack itself.
    EXPECT_EQ(line.unit->NextDueUs(), line.nowUs + 2080 + 520);
}

// Two faults on the same code combine: the stray bytes follow the ack, and NoAnswer suppresses the
// answer for the whole 2 s.
TEST(Faults, StrayBytesWithoutAnAnswer) {
    Line line;
    line.PowerUp();
    line.Send(kAck);
    line.unit->AddFault({FaultKind::StrayFirst, 0x10, 1, 0, 0, {0x41, 0x42}});
    line.unit->AddFault({FaultKind::NoAnswer, 0x10, 1});
    EXPECT_EQ(line.Ask(HostFrame(0x10), 2000), (Bytes{0x06, 0x41, 0x42}));
}

// The listener is called for each new entry even though KeepTranscript(false) leaves both the
// entries and the raw bytes empty.
TEST(Transcript, ListenerSeesEntriesThatAreNotKept) {
    Line line;
    std::vector<std::string> seen;
    line.unit->SetEntryListener([&](const Entry& e) { seen.push_back(e.Describe()); });
    line.unit->KeepTranscript(false);
    line.PowerUp();
    line.Send(kAck);
    line.Ask(HostFrame(0x10));
    EXPECT_TRUE(line.T().entries.empty());
    EXPECT_TRUE(line.T().raw.empty());
    ASSERT_EQ(seen.size(), 6u); // boot, greeting, ack, request, ack, answer
    // Index 3 is the host's request, described the same way as the Dump lines.
    EXPECT_NE(seen[3].find("H>U frame  10"), std::string::npos);
}

// After 3000 rounds of random input, this checks that the unit still boots into its bootloader and
// starts the firmware on B0 once its faults are cleared and it is reset.
TEST(Robustness, RandomLineNoiseLeavesAWorkingUnit) {
    // Deterministic noise: random bytes (frames among them), speeds, pauses, resets and faults.
    Scenario s;
    s.kind = UnitKind::TyxBoot;
    Line line(s);
    line.PowerUp();
    uint32_t x = 12345;
    // A linear congruential generator with a fixed seed, so each run replays the same noise;
    // shifting out the low 8 bits drops their short period before the modulo.
    auto next = [&x](uint32_t n) {
        x = x * 1103515245u + 12345u;
        return (x >> 8) % n;
    };
    const int32_t speeds[] = {19200, 250000, 9600};
    for (int i = 0; i < 3000; ++i) {
        Bytes b;
        // One round in four sends a well-formed frame with a random code and 0 to 5 payload bytes;
        // the other rounds send 0 to 7 raw bytes.
        if (next(4) == 0) {
            Bytes payload(next(6));
            for (auto& v : payload) v = uint8_t(next(256));
            b = HostFrame(uint8_t(next(256)), payload);
        } else {
            for (uint32_t n = next(8); n > 0; --n) b.push_back(uint8_t(next(256)));
        }
        // Occasional host speed changes, DTR toggles to either level, and one-shot faults of kinds
        // 0 to 13 on any code.
        if (next(20) == 0) line.hostBaud = speeds[next(3)];
        if (next(200) == 0) line.unit->SetDtr(next(2) == 0, line.nowUs);
        if (next(100) == 0)
            line.unit->AddFault({FaultKind(next(14)), kAnyCode, 1, next(50), uint8_t(next(256))});
        line.Send(b);
        line.Wait(next(30));
    }
    // ClearFaults drops faults still waiting to strike, so the final check sees a unit without
    // faults.
    line.unit->ClearFaults();
    line.unit->SetDtr(false, line.nowUs);
    line.hostBaud = 19200;
    EXPECT_EQ(line.PowerUp(), (Bytes{0x04, 0x04, 0xE4, 0x01, 0x00, 0x20, 0xC1}));
    // 300 ms covers the 200 ms firmware start of TyxBoot shown in BootloaderStartsTheFirmwareOnB0.
    EXPECT_EQ(line.Ask(HostFrame(0xB0), 300), Cat(kAck, kTyxHello));
}

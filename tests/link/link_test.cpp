// The QEL link layer against a scripted line in virtual time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/clock.h"
#include "library/link/library_errors.h"
#include "library/link/link_layer.h"
#include "link/fakeline.h"

namespace {

using qel::Bytes;
using qel::QELPacket;
using qeltest::FakeLine;
using ::testing::HasSubstr;

// Returns what() of an exception of type E, or "<no exception>" when f returns normally.
// Exceptions of any other type propagate to the test.
template <class E, class F> std::string MessageOf(F&& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    return "<no exception>";
}

class LinkTest : public ::testing::Test {
protected:
    // clock_ is declared before scoped_, so it is built first. link_ is attached to line_ here so
    // every test starts with the same wiring.
    LinkTest() : scoped_(clock_) { link_.SetDevice(&line_); }

    // The unit acknowledges every frame of the host and answers a frame with code `code` by the
    // frames that `answer` returns (after delayMs).
    void AnswerEachFrame(std::function<Bytes(uint8_t code)> answer, uint64_t delayMs = 2) {
        // answer and delayMs are copied into the lambda so it outlives this call. Only writes of
        // at least three bytes that begin with 0x04 are treated as frames. The acknowledgement
        // 0x06 is due at once, so it is queued ahead of the answer due delayMs later.
        line_.onWrite = [answer, delayMs](FakeLine& l, const Bytes& b) {
            if (b.size() >= 3 && b[0] == 0x04) {
                l.Send({0x06});
                l.Send(answer(b[2]), delayMs);
            }
        };
    }
    uint64_t Now() { return clock_.NowMs(); }

    qel::VirtualClock clock_;
    qel::ScopedClock scoped_;
    FakeLine line_;
    qel::TQelLink link_;
};

QELPacket Packet(uint8_t code, const Bytes& payload = {}) {
    QELPacket p;
    qel::BuildPacket(p, code, payload);
    return p;
}

// ---- packets and codes ----

TEST(Packets, BuildParseAndChecksum) {
    // Data holds L followed by the code. The checksum is the XOR of Data: 0x01 ^ 0x10 = 0x11.
    QELPacket p = Packet(0x10);
    EXPECT_EQ(p.Data, (Bytes{0x01, 0x10}));
    EXPECT_EQ(p.Checksum, 0x11);

    // 254 payload bytes plus the code give L = 255, the largest value a length byte can hold, so
    // Data is 1 + 255 = 256 bytes.
    QELPacket big = Packet(0x42, Bytes(254, 0xAA));
    EXPECT_EQ(big.Data.size(), 256u);
    EXPECT_EQ(big.Data[0], 255);
    uint8_t code = 0;
    Bytes payload;
    qel::ParsePacket(big, code, payload);
    EXPECT_EQ(code, 0x42);
    EXPECT_EQ(payload, Bytes(254, 0xAA));

    // A frame with L = 0 parses as code 0 with no payload; a length beyond the data is cut.
    QELPacket empty{{0x00}, 0x00};
    qel::ParsePacket(empty, code, payload);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(payload.empty());
    // L claims 9 bytes but only the code and one payload byte follow, so the payload is cut to
    // {0x01}.
    QELPacket lying{{0x09, 0x90, 0x01}, 0};
    qel::ParsePacket(lying, code, payload);
    EXPECT_EQ(payload, Bytes{0x01});

    // An empty packet checksums to 0, yet parsing it still throws ETYXQELInvalidCheckSum even
    // though its Checksum field is also 0.
    EXPECT_EQ(qel::PacketChecksum(QELPacket{}), 0);
    EXPECT_THROW(qel::ParsePacket(QELPacket{}, code, payload), qel::ETYXQELInvalidCheckSum);
}

TEST(Packets, BaudCodes) {
    // The round trip holds only for these six speeds. Codes 4 and 5 map to no speed (0), and an
    // unlisted speed such as 14400 maps to code 255.
    const std::pair<int32_t, uint8_t> table[] = {{9600, 0},  {19200, 1},  {38400, 2},
                                                 {57600, 3}, {115200, 6}, {250000, 7}};
    for (auto [baud, code] : table) {
        EXPECT_EQ(qel::BaudToCode(baud), code) << baud;
        EXPECT_EQ(qel::CodeToBaud(code), baud) << int(code);
    }
    EXPECT_EQ(qel::BaudToCode(14400), 255);
    EXPECT_EQ(qel::CodeToBaud(4), 0);
    EXPECT_EQ(qel::CodeToBaud(5), 0);
    EXPECT_EQ(qel::CodeToBaud(255), 0);
}

// ---- waiting ----

int g_idleCalls = 0;
// A free function with a global counter, so it can be passed to SetIdleHook with nothing captured.
void CountIdle() {
    ++g_idleCalls;
}

TEST_F(LinkTest, WaitsCallTheIdleHookAndTakeTheirTime) {
    g_idleCalls = 0;
    qel::SetIdleHook(CountIdle);
    const uint64_t t0 = Now();
    qel::Delay(250);
    EXPECT_GE(Now() - t0, 250u);
    // A 250 ms delay calls the hook at least 250 times, so at least once per virtual millisecond.
    EXPECT_GE(g_idleCalls, 250);

    g_idleCalls = 0;
    const uint64_t t1 = Now();
    // With nothing due, ReadBytes still waits out the full 40 ms and returns empty.
    EXPECT_TRUE(link_.ReadBytes(3, 40).empty());
    EXPECT_GE(Now() - t1, 40u);
    EXPECT_GT(g_idleCalls, 1);
    // Removes the hook so later waits stop counting into g_idleCalls.
    qel::SetIdleHook(nullptr);

    // Bytes that arrive in time are taken, and only as many as asked for.
    line_.Send({1, 2, 3, 4}, 10);
    // The bytes become due at 10 ms, inside the 40 ms time-out. Only three are taken, so the
    // fourth stays queued.
    EXPECT_EQ(link_.ReadBytes(3, 40), (Bytes{1, 2, 3}));
    EXPECT_EQ(link_.ReceivedBytes(), (Bytes{1, 2, 3}));
    EXPECT_EQ(line_.Pending(), 1u);
    // A zero time-out still looks once.
    EXPECT_EQ(link_.ReadBytes(1, 0), Bytes{4});
}

// ---- sending ----

TEST_F(LinkTest, SendWritesTheFrameAndReturnsOnAck) {
    // Every write is acknowledged 5 ms later, so SendPacket returns after a single frame.
    line_.onWrite = [](FakeLine& l, const Bytes&) { l.Send({0x06}, 5); };
    link_.SendPacket(Packet(0x10));
    EXPECT_EQ(line_.written, (Bytes{0x04, 0x01, 0x10, 0x11}));
}

TEST_F(LinkTest, NakIsAnsweredWithTheSameFrameUntilTheTimeout) {
    // Every frame is refused 1 ms after it is written, so the link keeps sending it until the 1000
    // ms time-out ends.
    line_.onWrite = [](FakeLine& l, const Bytes&) { l.Send({0x05}, 1); };
    const uint64_t t0 = Now();
    EXPECT_EQ(MessageOf<qel::ETYXQELNoAck>([&] {
                  link_.SendPacket(Packet(0x4A, {1, 2}));
              }),
              "Did not ack message 4A");
    EXPECT_GE(Now() - t0, 1000u);
    // The give-up happens within 100 ms of the time-out.
    EXPECT_LT(Now() - t0, 1100u);
    // The checksum is the XOR over L, code and payload: 0x03 ^ 0x4A ^ 0x01 ^ 0x02 = 0x4A.
    const Bytes frame{0x04, 0x03, 0x4A, 0x01, 0x02, 0x4A};
    // The written length must be a whole number of frames, so no frame was cut short or altered.
    ASSERT_EQ(line_.written.size() % frame.size(), 0u);
    const size_t sends = line_.written.size() / frame.size();
    EXPECT_GT(sends, 100u);
    for (size_t i = 0; i < sends; ++i) {
        EXPECT_TRUE(std::equal(frame.begin(), frame.end(), line_.written.begin() + i * frame.size()));
    }
}

TEST_F(LinkTest, NoAckMessages) {
    // Silence: the firmware-version request asks to check the power; others name their code.
    EXPECT_EQ(MessageOf<qel::ETYXQELNoAck>([&] { link_.SendPacket(Packet(0x10)); }), "Check TYX power");
    // 0x10 + 0x0A is 0x1A. With a 50 ms wait, its text names the code, unlike the 0x10 request.
    EXPECT_EQ(MessageOf<qel::ETYXQELNoAck>([&] { link_.SendPacketWait(Packet(0x10 + 0x0A), 50); }),
              "Did not ack message 1A");
    // Bytes that mean nothing are ignored until the time is up.
    line_.onWrite = [](FakeLine& l, const Bytes&) {
        // Fifty 0x41 bytes arrive one every 20 ms, spanning about a second. None is an
        // acknowledgement or a refusal, so the send still fails with NoAck.
        for (int i = 0; i < 50; ++i) l.Send({0x41}, i * 20);
    };
    EXPECT_THROW(link_.SendPacket(Packet(0x44)), qel::ETYXQELNoAck);
}

TEST_F(LinkTest, UnitFrameDuringTheAckWaitIsAcknowledgedAndOursSentAgain) {
    int frames = 0;
    line_.onWrite = [&](FakeLine& l, const Bytes& b) {
        if (b[0] != 0x04) return;
        // The first frame is answered by a unit frame 3 ms later. Later frames are acknowledged
        // after 1 ms.
        if (++frames == 1) {
            l.Send(FakeLine::Frame(0xA0, {0x00}), 3);
        } else {
            l.Send({0x06}, 1);
        }
    };
    link_.SendPacket(Packet(0x10));
    const Bytes frame{0x04, 0x01, 0x10, 0x11};
    Bytes expected = frame;
    expected.push_back(0x06);
    // The expected wire is our frame, 0x06 for the unit's frame, then our frame sent again.
    expected.insert(expected.end(), frame.begin(), frame.end());
    EXPECT_EQ(line_.written, expected);

    // A damaged frame of the unit is not acknowledged; the wait goes on.
    line_.written.clear();
    frames = 0;
    line_.onWrite = [&](FakeLine& l, const Bytes& b) {
        if (b[0] != 0x04) return;
        Bytes bad = FakeLine::Frame(0xA0, {0x00});
        // Flipping every bit of the checksum spoils the frame. The link writes nothing for it and
        // takes the acknowledgement due at 10 ms.
        bad.back() ^= 0xFF;
        l.Send(bad, 3);
        l.Send({0x06}, 10);
    };
    link_.SendPacket(Packet(0x10));
    EXPECT_EQ(line_.written, frame);
}

// ---- receiving ----

TEST_F(LinkTest, ReceivesFramesOfBothStartBytesAndTheOneByteReply) {
    struct Case {
        Bytes wire;
        Bytes data;
        bool ackExpected;
    } cases[] = {
        {FakeLine::Frame(0x90, {2, 0x0A}), {0x03, 0x90, 2, 0x0A}, true},
        {FakeLine::Frame(0x91, {1}, 0x03), {0x02, 0x91, 1}, true},
        {{0x04, 0x00, 0x00}, {0x00}, true},
        {{0x07}, {0x01, 0x07}, false},
    };
    for (const Case& c : cases) {
        line_.written.clear();
        line_.Send(c.wire, 7);
        QELPacket p;
        ASSERT_TRUE(link_.ReceivePacket(p, 1000)) << qel::HexBytes(c.wire);
        EXPECT_EQ(p.Data, c.data);
        // Checksum holds the value recomputed from Data, whichever wire form the packet came in.
        EXPECT_EQ(p.Checksum, qel::PacketChecksum(p));
        EXPECT_EQ(line_.written, c.ackExpected ? Bytes{0x06} : Bytes{});
    }
}

TEST_F(LinkTest, TwoDamagedFramesThenAGoodOne) {
    Bytes bad = FakeLine::Frame(0x90, {2, 0x0A});
    bad.back() ^= 1;
    int naks = 0;
    line_.onWrite = [&](FakeLine& l, const Bytes& b) {
        // ++naks runs only when the write is a 0x05, because && stops early. The first refusal
        // therefore gets another bad frame and the second gets a good one, giving 05 05 06 on the
        // wire.
        if (b == Bytes{0x05} && ++naks == 1) l.Send(bad, 5);
        if (b == Bytes{0x05} && naks == 2) l.Send(FakeLine::Frame(0x90, {2, 0x0A}), 5);
    };
    line_.Send(bad, 1);
    QELPacket p;
    EXPECT_TRUE(link_.ReceivePacket(p, 1000));
    EXPECT_EQ(line_.written, (Bytes{0x05, 0x05, 0x06}));
    EXPECT_EQ(p.Data, (Bytes{0x03, 0x90, 2, 0x0A}));
}

TEST_F(LinkTest, TenDamagedFramesGiveUp) {
    Bytes bad = FakeLine::Frame(0x90);
    bad.back() ^= 1;
    line_.onWrite = [&](FakeLine& l, const Bytes& b) {
        // Every refusal is met by another damaged frame. The link stops after ten 0x05 and returns
        // false.
        if (b == Bytes{0x05}) l.Send(bad, 5);
    };
    line_.Send(bad, 1);
    QELPacket p;
    EXPECT_FALSE(link_.ReceivePacket(p, 1000));
    EXPECT_EQ(line_.written, Bytes(10, 0x05));
}

TEST_F(LinkTest, IncompleteFrameIsRejected) {
    // L = 5 promises more bytes than arrive. After the 200 ms time-out the link refuses once and
    // leaves p.Data empty.
    line_.Send({0x04, 0x05, 0x90}, 1); // the rest never comes
    QELPacket p;
    EXPECT_FALSE(link_.ReceivePacket(p, 200));
    EXPECT_EQ(line_.written, Bytes{0x05});
    EXPECT_TRUE(p.Data.empty());
}

TEST_F(LinkTest, StrayFirstByteIsHandedBackWithoutNak) {
    // 0x41 is not a start byte, so the link sends no refusal and hands all three bytes back in
    // p.Data.
    line_.Send({0x41, 0x54, 0x0D}, 2);
    QELPacket p;
    EXPECT_FALSE(link_.ReceivePacket(p, 1000));
    EXPECT_EQ(p.Data, (Bytes{0x41, 0x54, 0x0D}));
    EXPECT_TRUE(line_.written.empty());

    // Silence leaves the packet empty, after the time-out.
    const uint64_t t0 = Now();
    EXPECT_FALSE(link_.ReceivePacket(p, 300));
    EXPECT_TRUE(p.Data.empty());
    EXPECT_GE(Now() - t0, 300u);
}

TEST_F(LinkTest, ReceiveExpectOutcomes) {
    struct Case {
        Bytes wire;
        std::string error; // "" = success
    } cases[] = {
        {FakeLine::Frame(0x91, {1}), ""},
        {FakeLine::Frame(0xFF), "Unit in wrong mode or command not supported"},
        {FakeLine::Frame(0x4A), "An unexpected response 4A, Need 91"},
        {{}, "No response from the TYX"},
    };
    for (const Case& c : cases) {
        // An empty wire queues nothing, which gives the no-response case. 0xFF gets its own text
        // rather than the unexpected-response text.
        line_.Send(c.wire, 3);
        QELPacket p;
        std::string error;
        try {
            link_.ReceiveExpect(0x91, 500, p);
        } catch (const qel::ETYXException& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error);
    }
    line_.Send(FakeLine::Frame(0x4A), 3);
    QELPacket p;
    // For ReceiveExpectEither, the message lists both accepted codes.
    EXPECT_EQ(MessageOf<qel::ETYXQELDifferentCommand>([&] { link_.ReceiveExpectEither(0x90, 0xA1, 500, p); }),
              "An unexpected response 4A, Need 90 or A1");
    line_.Send(FakeLine::Frame(0xA1, {1, 2}), 3);
    link_.ReceiveExpectEither(0x90, 0xA1, 500, p);
    EXPECT_EQ(p.Data[1], 0xA1);
}

TEST_F(LinkTest, NoResponseTextShowsReceivedAndBufferedBytes) {
    // The unit starts a frame and never finishes it; more bytes are waiting in the buffer.
    line_.Send({0x04, 0x09}, 1);
    // These bytes are due only at 600 ms, after the 100 ms wait, so the message shows just the
    // received 04 09.
    line_.Send({0xAB, 0xCD}, 600);
    QELPacket p;
    std::string m = MessageOf<qel::ETYXQELNoRsp>([&] { link_.ReceiveExpect(0x90, 100, p); });
    EXPECT_EQ(m, "No response from the TYX Data in buffer: 04 09");
    EXPECT_TRUE(link_.ReceivedBytes().empty());

    // Bytes still in the buffer are shown after the received ones, 201 at most, then "...".
    clock_.Advance(1000);
    line_.PurgeInput();
    line_.Send({0xAB, 0xCD});
    // ReadBytes keeps AB CD as received bytes, which NoRspMessage shows ahead of the buffered
    // ones.
    ASSERT_EQ(link_.ReadBytes(2, 10).size(), 2u);
    line_.Send(Bytes(300, 0x5A));
    std::string shown = "AB CD ";
    for (int i = 0; i < 201; ++i) shown += "5A ";
    EXPECT_EQ(link_.NoRspMessage("No response from the TYX"),
              "No response from the TYX Data in buffer: " + shown + "...");
    // Showing 201 of the 300 buffered bytes consumes them and leaves 300 - 201 = 99.
    EXPECT_EQ(line_.Pending(), 99u);
    // Nothing anywhere: the message alone.
    line_.PurgeInput();
    EXPECT_EQ(link_.NoRspMessage("No response from the TYX"), "No response from the TYX");
}

// ---- Transact ----

TEST_F(LinkTest, TransactRetriesAfterNoResponse) {
    int requests = 0;
    line_.onWrite = [&](FakeLine& l, const Bytes& b) {
        if (b[0] != 0x04) return;
        l.Send({0x06});
        // Both requests are acknowledged, but only the second is answered. Transact retries after
        // the missing answer and returns Data {0x02, 0x91, 0x07}.
        if (++requests == 2) l.Send(FakeLine::Frame(0x91, {0x07}), 5);
    };
    QELPacket r = link_.Transact(Packet(0x11, {0x07}), 0x91, 1000);
    EXPECT_EQ(requests, 2);
    EXPECT_EQ(r.Data, (Bytes{0x02, 0x91, 0x07}));
}

TEST_F(LinkTest, TransactOutcomesAfterThreeAttempts) {
    struct Case {
        Bytes answer;
        std::string error;
    } cases[] = {
        {FakeLine::Frame(0xA0, {0x00}), "An unexpected response A0, Need 91"},
        {FakeLine::Frame(0xFF), "Unit in wrong mode or command not supported"},
        {{}, "No response from the TYX"},
        {{0x41, 0x42}, "No response from the TYX Data in buffer: 41"},
    };
    for (const Case& c : cases) {
        int requests = 0;
        // The lambda holds c and requests by reference, so it is rebuilt for each case to count
        // that case's requests.
        line_.onWrite = [&](FakeLine& l, const Bytes& b) {
            if (b[0] != 0x04) return;
            ++requests;
            l.Send({0x06});
            l.Send(c.answer, 2);
        };
        std::string error;
        try {
            // The 100 ms answer time-out keeps three attempts short.
            link_.Transact(Packet(0x11, {0x07}), 0x91, 100);
        } catch (const qel::ETYXException& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(requests, 3) << c.error;
    }
}

TEST_F(LinkTest, TransactLetsAMissingAckThroughAtOnce) {
    int requests = 0;
    // The bool adds 1 for each frame written. No acknowledgement ever comes, so Transact throws
    // after the first request without retrying.
    line_.onWrite = [&](FakeLine&, const Bytes& b) { requests += b[0] == 0x04; };
    EXPECT_EQ(MessageOf<qel::ETYXQELNoAck>([&] { link_.Transact(Packet(0x44), 0xC4, 1000); }),
              "Did not ack message 44");
    EXPECT_EQ(requests, 1);
}

// ---- user stream and button ----

TEST_F(LinkTest, UserStreamMessages) {
    struct Case {
        Bytes wire;
        bool result;
        Bytes data;
    } cases[] = {
        {{0x08, 0x01}, true, {0x01}},    {{0x08, 0x03}, true, {0x03}},
        {{0x08, 0x41}, true, {0x41}},    {{0x08, 0x02, 0x08, 0x41}, true, {0x02, 0x41}},
        {{0x08, 0x02, 0x09}, false, {}}, {{0x08}, false, {}},
    };
    for (const Case& c : cases) {
        // Purging drops bytes a failed case left due, so they cannot run into the next case.
        line_.PurgeInput();
        line_.Send(c.wire, 0);
        QELPacket p;
        uint8_t first = 0;
        EXPECT_EQ(link_.ReceiveMessage(p, first, 20), c.result) << qel::HexBytes(c.wire);
        // first is set to 0x08 even when the stream message is incomplete.
        EXPECT_EQ(first, 0x08);
        if (c.result) {
            EXPECT_EQ(p.Data, c.data) << qel::HexBytes(c.wire);
        }
    }
    // Anything else is received as a packet.
    line_.Send(FakeLine::Frame(0xD0, {0, 1, 2, 3}), 4);
    QELPacket p;
    uint8_t first = 0;
    EXPECT_TRUE(link_.ReceiveMessage(p, first, 100));
    // Any other first byte is read as a packet, and first holds its start byte.
    EXPECT_EQ(first, 0x04);
    EXPECT_EQ(p.Data[1], 0xD0);
    // A zero time-out is one look.
    const uint64_t t0 = Now();
    EXPECT_FALSE(link_.ReceiveMessage(p, first, 0));
    // A zero time-out takes one look and returns within 1 ms of virtual time.
    EXPECT_LE(Now() - t0, 1u);

    line_.written.clear();
    link_.SendUserStreamByte(0x5A);
    EXPECT_EQ(line_.written, (Bytes{0x08, 0x5A}));
}

TEST_F(LinkTest, PollButton) {
    line_.Send(FakeLine::Frame(0xA0, {0x00}), 1);
    // A0 with status 0x00 counts as a press. Status 0x01, another code, or a missing status byte
    // all give 0.
    EXPECT_EQ(link_.PollButton(), 1);
    line_.Send(FakeLine::Frame(0xA0, {0x01}), 1);
    EXPECT_EQ(link_.PollButton(), 0);
    line_.Send(FakeLine::Frame(0x90, {0x00}), 1);
    EXPECT_EQ(link_.PollButton(), 0);
    line_.Send(FakeLine::Frame(0xA0), 1); // no status byte
    EXPECT_EQ(link_.PollButton(), 0);
    const uint64_t t0 = Now();
    EXPECT_EQ(link_.PollButton(), 0);
    // With nothing arriving, PollButton waits between 3 and 9 ms.
    EXPECT_GE(Now() - t0, 3u);
    EXPECT_LT(Now() - t0, 10u);
}

// ---- reset and greeting ----

TEST_F(LinkTest, ResetLinkSequence) {
    // Starting at 250000 makes the reset's switch to 19200 show up as an event.
    line_.SetBaudRate(250000);
    line_.events.clear();
    uint64_t lowAt = 0, highAt = 0;
    line_.onDtr = [&](FakeLine&, bool on) { (on ? highAt : lowAt) = Now(); };
    const uint64_t t0 = Now();
    link_.ResetLink();
    EXPECT_EQ(line_.events, "baud:19200 purge-out purge-in close open dtr:0 purge-in dtr:1 ");
    // DTR goes low at least 100 ms after the start and stays low at least 100 ms before going
    // high.
    EXPECT_GE(lowAt - t0, 100u);
    EXPECT_GE(highAt - lowAt, 100u);
}

struct GreetingCase {
    const char* name;
    Bytes greeting;                 // what the unit sends first
    std::function<Bytes()> onStart; // answer to 0xB0 (after its ack); nullptr: no ack at all
    uint64_t startDelayMs;
    std::string outcome; // "90", "A1" or the exception text
    bool tyxSeen, keldoSeen;
};

class GreetingTest : public LinkTest, public ::testing::WithParamInterface<GreetingCase> {};

TEST_P(GreetingTest, Outcome) {
    const GreetingCase& c = GetParam();
    // Only a frame with code 0xB0 is answered, and only when onStart is set. It is acknowledged at
    // once and answered after startDelayMs, so a null onStart leaves 0xB0 unacknowledged.
    line_.onWrite = [&](FakeLine& l, const Bytes& b) {
        if (b.size() >= 3 && b[0] == 0x04 && b[2] == 0xB0 && c.onStart) {
            l.Send({0x06});
            l.Send(c.onStart(), c.startDelayMs);
        }
    };
    // The greeting arrives 20 ms after AwaitGreeting starts waiting.
    line_.Send(c.greeting, 20);
    std::string outcome;
    try {
        outcome = qel::Hex2(link_.AwaitGreeting());
    } catch (const qel::ETYXException& e) {
        outcome = e.what();
    }
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(link_.TyxBootloaderSeen, c.tyxSeen);
    EXPECT_EQ(link_.KeldoBootloaderSeen, c.keldoSeen);
    if (c.tyxSeen || c.keldoSeen) {
        // Both announcement frames below carry 0x23 as their last payload byte.
        EXPECT_EQ(link_.BootloaderHardwareRevision, 0x23);
    }
}

const Bytes kTyxBoot = FakeLine::Frame(0xE4, {1, 0, 0x23});
const Bytes kKeldoBoot = FakeLine::Frame(0xE1, {1, 0, 0x23});
const std::string kReload = "The QEL firmware needs reloading";

// The delays bracket the waits: 6500 ms passes and 7100 ms fails against 7000 ms, while 45000 ms
// passes and 50500 ms fails against 50000 ms.
INSTANTIATE_TEST_SUITE_P(
    Link, GreetingTest,
    ::testing::Values(
        GreetingCase{"tyx", FakeLine::Frame(0x90, {2, 0x0A}), nullptr, 0, "90", false, false},
        GreetingCase{"tyxboot", kTyxBoot,
                     [] {
                         return FakeLine::Frame(0x90, {2, 0x0A});
                     },
                     6500, "90", true, false},
        GreetingCase{"tyxboot_late", kTyxBoot,
                     [] {
                         return FakeLine::Frame(0x90, {2, 0x0A});
                     },
                     7100, kReload, true, false},
        GreetingCase{"tyxboot_wrong", kTyxBoot, [] { return FakeLine::Frame(0xB1); }, 10, kReload, true,
                     false},
        GreetingCase{"tyxboot_noack", kTyxBoot, nullptr, 0, kReload, true, false},
        GreetingCase{"keldoboot", kKeldoBoot,
                     [] {
                         return FakeLine::Frame(0xA1, {1, 2});
                     },
                     45000, "A1", false, true},
        GreetingCase{"keldoboot_late", kKeldoBoot,
                     [] {
                         return FakeLine::Frame(0xA1, {1, 2});
                     },
                     50500, kReload, false, true},
        // A Keldo running its firmware greets with its version report directly.
        GreetingCase{"keldo", FakeLine::Frame(0xA1, {1, 2}), nullptr, 0, "A1", false,
                     false},
        GreetingCase{"nofirmware", FakeLine::Frame(0xB1), nullptr, 0, kReload, false, false},
        GreetingCase{"silence", {}, nullptr, 0, "No response from the device.", false, false},
        GreetingCase{"stray", {0x41, 0x54}, nullptr, 0, "Bad response from the device.", false, false},
        GreetingCase{
            "broken", {0x04, 0x03, 0x90}, nullptr, 0, "Bad response from the device.", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinkTest, GreetingExceptionClasses) {
    // No onWrite is set, so the TYX announcement's 0xB0 request gets no acknowledgement. The third
    // call then meets silence.
    line_.Send(FakeLine::Frame(0xB1), 1);
    EXPECT_THROW(link_.AwaitGreeting(), qel::ETYXQELFirmwareNeedsReloading);
    line_.Send(kTyxBoot, 1);
    EXPECT_THROW(link_.AwaitGreeting(), qel::ETYXQELNewFirmwareNeedsReloading);
    EXPECT_THROW(link_.AwaitGreeting(), qel::ETYXQELNoRsp);
    line_.Send({0x55}, 1);
    EXPECT_THROW(link_.AwaitGreeting(), qel::ETYXQELBadRsp);
}

TEST_F(LinkTest, BootloaderAnnouncements) {
    struct Case {
        bool keldo;
        Bytes wire;
        std::string outcome;
    } cases[] = {
        {true, kKeldoBoot, "E1"},
        {true, kTyxBoot, "Bad response from the Keldo."},
        {true, {}, "No response from the Keldo."},
        {true, {0x33}, "Bad response from the Keldo."},
        {false, kTyxBoot, "E4"},
        {false, kKeldoBoot, "Bad response from the TYX."},
        {false, {}, "No response from the TYX."},
        {false, {0x33}, "Bad response from the TYX."},
    };
    for (const Case& c : cases) {
        line_.Send(c.wire, 5);
        std::string outcome;
        try {
            // Each wait returns its own announcement code, E1 or E4. The other unit's announcement
            // counts as a bad response.
            outcome = qel::Hex2(c.keldo ? link_.AwaitKeldoBootloader() : link_.AwaitTyxBootloader());
        } catch (const qel::ETYXException& e) {
            outcome = e.what();
        }
        EXPECT_EQ(outcome, c.outcome);
    }
    // An announcement does not set the bootloader flags; only the greeting does.
    EXPECT_FALSE(link_.TyxBootloaderSeen);
    EXPECT_FALSE(link_.KeldoBootloaderSeen);
}

// ---- CheckUnit ----

class CheckUnitTest : public LinkTest {
protected:
    // CheckUnit writes its firmware text into firmware_.
    CheckUnitTest() { link_.FirmwareText = &firmware_; }
    std::string firmware_ = "2.0A";
};

TEST_F(CheckUnitTest, AnsweringUnitIsLeftAlone) {
    line_.SetBaudRate(115200);
    line_.events.clear();
    AnswerEachFrame([](uint8_t) { return FakeLine::Frame(0x90, {2, 0x0A}); });
    link_.CheckUnit();
    // A unit that answers is neither reset nor switched to another speed, so no events are logged.
    EXPECT_EQ(line_.events, "");
    EXPECT_EQ(firmware_, "2.0A");
}

TEST_F(CheckUnitTest, UnexpectedAnswerMakesTheVersionUnknown) {
    AnswerEachFrame([](uint8_t) { return FakeLine::Frame(0x4A); });
    link_.CheckUnit();
    // An unexpected answer sets the version text to "Unknown" without a reset.
    EXPECT_EQ(firmware_, "Unknown");
    EXPECT_EQ(line_.events, "");
}

TEST_F(CheckUnitTest, SilentUnitIsResetAndBroughtBackToItsSpeed) {
    line_.SetBaudRate(115200);
    bool awake = false;
    std::vector<int32_t> frameSpeeds;
    // The unit stays silent until DTR goes high, then greets 30 ms later.
    line_.onDtr = [&](FakeLine& l, bool on) {
        if (on && !awake) {
            awake = true;
            l.Send(FakeLine::Frame(0x90, {2, 0x0A}), 30);
        }
    };
    line_.onWrite = [&](FakeLine& l, const Bytes& b) {
        // Only frames written after the unit wakes are counted. A 0x11 frame is answered with 0x91
        // carrying its first payload byte.
        if (!awake || b[0] != 0x04) return;
        frameSpeeds.push_back(l.BaudRate());
        l.Send({0x06});
        if (b[2] == 0x11) l.Send(FakeLine::Frame(0x91, {b[3]}), 2);
    };
    link_.CheckUnit();
    EXPECT_EQ(line_.BaudRate(), 115200);
    // The only frame after wake-up goes out at 19200, and the port ends back at 115200.
    EXPECT_EQ(frameSpeeds, std::vector<int32_t>{19200}); // the speed change went out at 19200
    EXPECT_EQ(firmware_, "2.0A");
}

TEST_F(CheckUnitTest, QuietOutcomesAfterTheReset) {
    struct Case {
        Bytes greeting;
        std::string firmware;
    } cases[] = {{FakeLine::Frame(0xB1), "Unknown"}, {kTyxBoot, "Unknownnew"}};
    for (const Case& c : cases) {
        firmware_ = "2.0A";
        line_.onDtr = [&](FakeLine& l, bool on) {
            // B1 after the reset gives "Unknown". The TYX announcement, whose 0xB0 request goes
            // unacknowledged, gives "Unknownnew".
            if (on) l.Send(c.greeting, 30);
        };
        EXPECT_NO_THROW(link_.CheckUnit());
        EXPECT_EQ(firmware_, c.firmware);
    }
    // Any other outcome of the greeting goes to the caller.
    line_.onDtr = nullptr;
    // With no DTR handler and no onWrite, the unit stays silent and CheckUnit throws.
    EXPECT_THROW(link_.CheckUnit(), qel::ETYXQELNoRsp);
}

} // namespace

// The low-level command processor through DBG_SEND_LL_COMMAND, in-process against the simulated unit
// and in virtual time: settings lines, parking and restoring the connection, raw packets and reads.
#include <gtest/gtest.h>

#include "common/clock.h"
#include "include/qeltyx/dbg.h"
#include "library/interface/library_state.h"
#include "library/link/library_errors.h"
#include "library/link/link_layer.h"
#include "library/link/ll_processor.h"
#include "sim/inprocesstransport.h"

using namespace qel;

namespace {

std::string Str(const uint8_t* t) {
    return std::string(reinterpret_cast<const char*>(t + 1), t[0]);
}

struct Text {
    explicit Text(const std::string& s) {
        bytes[0] = uint8_t(s.size());
        s.copy(reinterpret_cast<char*>(bytes + 1), s.size());
    }
    uint8_t bytes[256] = {};
};

class LowLevel : public ::testing::Test {
protected:
    void SetUp() override {
        clock.OnAdvance = nullptr;
        Lib().Reset();
        qelsim::Scenario s;
        s.ackWaitMs = 60000; // the unit does not repeat its frames while a test reads them raw
        unit = std::make_shared<qelsim::SimUnit>(s);
        auto port = std::make_unique<qelsim::InProcessTransport>(unit);
        port->SetActive(true);
        connection = port.get();
        Lib().Connection = std::move(port);
        Lib().UnitState = kUnitTyx;
        clock.Advance(100);
        Lib().Connection->PurgeInput();
        unit->ClearTranscript();
    }
    void TearDown() override {
        QelLink().SetDevice(nullptr);
        Lib().Reset();
    }

    // Runs one operation; reply and error start as "?" so that an untouched buffer shows.
    uint8_t Send(int32_t op, const std::string& command = "") {
        reply[0] = error[0] = 1;
        reply[1] = error[1] = '?';
        Text text(command);
        return DBG_SEND_LL_COMMAND(op, text.bytes, reply, 255, error, 255);
    }

    VirtualClock clock;
    ScopedClock scoped{clock};
    std::shared_ptr<qelsim::SimUnit> unit;
    TCommDevice* connection = nullptr;
    uint8_t reply[256] = {}, error[256] = {};
};

} // namespace

TEST(SettingsLines, AnyLineEndAndEmptyLinesAreSkipped) {
    for (const char* text :
         {"Port=3\r\nBaud=57600", "Port=3\nBaud=57600\n", "Port=3\rBaud=57600\r", "Port=3\n\rBaud=57600\n\r",
          "\r\n\r\nPort=3\r\n\r\n\nBaud=57600\r\n", "port=3\n\rBAUD=57600\n\rPort=9"}) {
        auto v = TLLProcessor::ParseSettingsLines(text);
        EXPECT_EQ(v["port"], "3") << text;
        EXPECT_EQ(v["baud"], "57600") << text;
        EXPECT_EQ(v.size(), 2u) << text;
    }
}

TEST(SettingsLines, NumbersAreDecimalIntegers) {
    EXPECT_EQ(TLLProcessor::ToInteger("57600"), 57600);
    EXPECT_EQ(TLLProcessor::ToInteger("-5"), -5);
    for (const char* bad : {"", "12a", "0x10", " 3", "99999999999"}) {
        try {
            TLLProcessor::ToInteger(bad);
            ADD_FAILURE() << bad;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), std::string("'") + bad + "' is not a valid integer value");
        }
    }
}

TEST_F(LowLevel, UnknownCodesLeaveTheBuffersAlone) {
    for (int32_t op : {11, 0x7F, 0x8B}) {
        EXPECT_EQ(Send(op), 0);
        EXPECT_EQ(Str(reply), "?");
        EXPECT_EQ(Str(error), "?");
    }
    // Only the low seven bits count: 0x82 is an open whose settings are checked.
    EXPECT_EQ(Send(0x82, "Port=x\r\nBaud=19200"), 0);
    EXPECT_EQ(Str(error), "'x' is not a valid integer value");
    EXPECT_EQ(Send(0x82, "Baud=19200"), 0);
    EXPECT_EQ(Str(error), "'' is not a valid integer value");
}

TEST_F(LowLevel, ParkClosesTheConnectionAndRestoreReopensTheSameObject) {
    ASSERT_EQ(Send(0), 1) << Str(error);
    EXPECT_EQ(Lib().Connection, nullptr);
    EXPECT_FALSE(connection->Active());
    EXPECT_TRUE(Lib().LowLevel->HasParked());
    // The library has no connection meanwhile.
    uint8_t err[256] = {};
    EXPECT_EQ(DBG_TEST_TYX(err, 255), 0);
    EXPECT_EQ(Str(err), "No communication has been established");

    ASSERT_EQ(Send(1), 1) << Str(error);
    ASSERT_EQ(Lib().Connection.get(), connection);
    EXPECT_TRUE(connection->Active());
    EXPECT_FALSE(Lib().LowLevel->HasParked());
    EXPECT_EQ(DBG_TEST_TYX(err, 255), 1) << Str(err);
}

// One owner for every port object: a second park keeps the first parked port, and a restore with
// nothing parked leaves no connection (never a second owner of the library's port).
TEST_F(LowLevel, ParkingTwiceKeepsTheLibrarysPort) {
    ASSERT_EQ(Send(0), 1);
    auto other = std::make_unique<qelsim::InProcessTransport>(std::make_shared<qelsim::SimUnit>());
    other->SetActive(true);
    auto* otherPtr = other.get();
    Lib().Connection = std::move(other);
    ASSERT_EQ(Send(0), 1);
    EXPECT_EQ(Lib().Connection, nullptr);
    ASSERT_EQ(Send(1), 1);
    EXPECT_EQ(Lib().Connection.get(), connection);
    EXPECT_NE(Lib().Connection.get(), otherPtr);
    ASSERT_EQ(Send(1), 1);
    EXPECT_EQ(Lib().Connection, nullptr);
}

TEST_F(LowLevel, OperationsWithoutAPortFailWithAMessage) {
    ASSERT_EQ(Send(3), 1) << Str(error); // close: the connection is gone
    EXPECT_EQ(Lib().Connection, nullptr);
    const std::pair<int32_t, const char*> cases[] = {
        {3, "Cannot close: the port was not opened"},       {4, "Cannot reset: the port was not opened"},
        {5, "Cannot send: the port was not opened"},        {6, "Cannot send: the port was not opened"},
        {7, "Cannot receive: the port was not opened"},     {8, "Cannot receive: the port was not opened"},
        {9, "Cannot acknowledge: the port was not opened"}, {10, "Cannot purge: the port was not opened"}};
    for (auto [op, message] : cases) {
        EXPECT_EQ(Send(op, "\x10"), 0) << op;
        EXPECT_EQ(Str(error), message) << op;
    }
}

TEST_F(LowLevel, RawPacketsGoOutWithoutWaitingForTheAcknowledgement) {
    EXPECT_EQ(Send(5, ""), 0);
    EXPECT_EQ(Str(error), "Internal error");
    EXPECT_EQ(Send(6, ""), 0);
    EXPECT_EQ(Str(error), "Internal error");

    // One character: code only; the frame is 04 01 code checksum.
    ASSERT_EQ(Send(6, "\x10"), 1) << Str(error);
    EXPECT_EQ(Str(reply), "?");
    clock.Advance(50);
    auto raw = unit->GetTranscript().RawBytes(qelsim::Dir::HostToUnit);
    ASSERT_EQ(raw.size(), 4u);
    EXPECT_EQ(raw[0], 0x04);
    EXPECT_EQ(raw[1], 0x01);
    EXPECT_EQ(raw[2], 0x10);

    // Operation 5 reads the unit's acknowledgement as a one-character reply.
    ASSERT_EQ(Send(10), 1);
    unit->ClearTranscript();
    ASSERT_EQ(Send(5, std::string("\x18\x00\x01", 3)), 1) << Str(error);
    EXPECT_EQ(Str(reply), "\x06");
    EXPECT_EQ(unit->GetTranscript().Summary(), "H:18 U:E3"); // the answer stays unread
}

TEST_F(LowLevel, ReceiveStopsAtAGapOrAtMaxCharsAndOnlyOperation7Acknowledges) {
    // The unit's answer frame to 0x10: 04, length, 0x90, three version bytes, checksum.
    ASSERT_EQ(Send(5, "\x10"), 1);
    ASSERT_EQ(Str(reply), "\x06");
    unit->ClearTranscript();
    ASSERT_EQ(Send(8, "MaxChars=4"), 1) << Str(error);
    EXPECT_EQ(Str(reply).size(), 4u);
    EXPECT_EQ(Str(reply).substr(0, 3), std::string("\x04\x04\x90", 3));
    ASSERT_EQ(Send(8), 1);
    EXPECT_EQ(Str(reply).size(), 3u); // the rest, up to the gap
    clock.Advance(2000);
    EXPECT_TRUE(unit->GetTranscript().RawBytes(qelsim::Dir::HostToUnit).empty());

    ASSERT_EQ(Send(5, "\x10"), 1);
    unit->ClearTranscript();
    ASSERT_EQ(Send(7, "TimeOut=200\n\rMaxChars=0"), 1) << Str(error);
    EXPECT_EQ(Str(reply).size(), 7u);
    EXPECT_EQ(unit->GetTranscript().RawBytes(qelsim::Dir::HostToUnit), Bytes{0x06});
    ASSERT_EQ(Send(9), 1);
    EXPECT_EQ(unit->GetTranscript().RawBytes(qelsim::Dir::HostToUnit), (Bytes{0x06, 0x06}));
}

TEST_F(LowLevel, ResetWaitsForTheGreeting) {
    ASSERT_EQ(Send(4), 1) << Str(error);
    EXPECT_NE(unit->GetTranscript().Summary().find("reset boot U:90"), std::string::npos)
        << unit->GetTranscript().Summary();
    unit->SetScenario([] {
        qelsim::Scenario s;
        s.kind = qelsim::UnitKind::Silent;
        return s;
    }());
    EXPECT_EQ(Send(4), 0);
    EXPECT_NE(Str(error), "?");
}

namespace {

// A port whose close fails (a driver that refuses to let go).
class StuckPort : public qelsim::InProcessTransport {
public:
    using InProcessTransport::InProcessTransport;
    void SetActive(bool active) override {
        if (!active && refuseClose) throw std::runtime_error("Could not close the COM port");
        InProcessTransport::SetActive(active);
    }
    bool refuseClose = true;
};

} // namespace

// A failed close while parking reports the message and leaves the object parked only: the library
// has no connection, and restoring gives the same object back, owned once.
TEST_F(LowLevel, AFailedCloseLeavesThePortParkedOnce) {
    auto stuck = std::make_unique<StuckPort>(unit);
    stuck->refuseClose = false;
    stuck->SetActive(true);
    stuck->refuseClose = true;
    StuckPort* raw = stuck.get();
    QelLink().SetDevice(nullptr);
    Lib().Connection = std::move(stuck);
    EXPECT_EQ(Send(0), 0);
    EXPECT_EQ(Str(error), "Could not close the COM port");
    EXPECT_EQ(Lib().Connection, nullptr);
    EXPECT_TRUE(Lib().LowLevel->HasParked());
    ASSERT_EQ(Send(1), 1) << Str(error);
    EXPECT_EQ(Lib().Connection.get(), raw);
    EXPECT_FALSE(Lib().LowLevel->HasParked());
    raw->refuseClose = false;
}

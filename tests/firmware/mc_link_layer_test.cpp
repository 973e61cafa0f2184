// The Microchip-firmware protocol against the simulated unit in-process (virtual time): the wire form
// of commands and answers, the command sequences, and every failure text.
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <functional>
#include <memory>

#include "common/clock.h"
#include "library/link/library_errors.h"
#include "library/link/link_layer.h"
#include "library/link/mc_commands.h"
#include "library/link/mc_link_layer.h"
#include "sim/inprocesstransport.h"
#include "sim/simunit.h"

namespace {

using namespace qel;

class McLinkTest : public ::testing::Test {
protected:
    // Each call builds a fresh simulated unit, so a loop can restart it with another version word;
    // the transcript is cleared after the reset, so Lines and HostBytes hold only what the test
    // itself sends.
    void Start(qelsim::UnitKind kind = qelsim::UnitKind::Microchip, uint16_t version = 0x0205) {
        qelsim::Scenario s;
        s.kind = kind;
        s.mcVersion = version;
        unit_ = std::make_shared<qelsim::SimUnit>(s);
        port_ = std::make_unique<qelsim::InProcessTransport>(unit_);
        link_.SetDevice(port_.get());
        port_->SetActive(true);
        link_.ResetLink();
        Delay(100);
        unit_->ClearTranscript();
    }
    // The exchanges the unit saw: "H:6300", "U:6300", "U", "u".
    std::vector<std::string> Lines() const {
        std::vector<std::string> out;
        for (auto& e : unit_->GetTranscript().entries)
            if (e.kind == qelsim::Kind::Note && e.text.rfind("mc ", 0) == 0) out.push_back(e.text.substr(3));
        return out;
    }
    std::string HostBytes() const {
        // Every raw byte from host to unit, CR included, as one string.
        const Bytes b = unit_->GetTranscript().RawBytes(qelsim::Dir::HostToUnit);
        return std::string(b.begin(), b.end());
    }

    VirtualClock clock_;
    // clock_ is declared before scoped_ because members are built in declaration order and scoped_
    // takes clock_.
    ScopedClock scoped_{clock_};
    std::shared_ptr<qelsim::SimUnit> unit_;
    std::unique_ptr<qelsim::InProcessTransport> port_;
    TQelLink link_;
    // mc_ wraps link_, and commands_ wraps mc_ and at_, so all three must follow link_ in
    // declaration order; at_ holds the addresses at which the next writes continue.
    TMcLink mc_{link_};
    McWriteAddresses at_;
    TMcCommands commands_{mc_, at_};
};

TEST_F(McLinkTest, CommandsAnswersAndVersionText) {
    struct Case {
        uint16_t word;
        const char* text;
    } cases[] = {{0x0285, "2.05"}, {0x1203, "12.03"}, {0x02A5, "2.25"}};
    for (const auto& c : cases) {
        Start(qelsim::UnitKind::Microchip, c.word);
        mc_.SyncMcBaudRate(19200);
        mc_.McInitialize(kMcStartTimeout);
        EXPECT_EQ(mc_.McFirmwareVersion(kMcStartTimeout), c.text);
        // Upper-case digits, CR; "$" after every complete answer.
        EXPECT_EQ(HostBytes(), "U$6300\r$$7F00\r$");
        char answer[8];
        std::snprintf(answer, sizeof answer, "U:%04X", c.word);
        // Sync gives "U" and "u", McInitialize sends 6300 and gets its echo, and McFirmwareVersion
        // sends 7F00 and is answered with the version word.
        EXPECT_EQ(Lines(), (std::vector<std::string>{"U", "u", "H:6300", "U:6300", "H:7F00", answer}));
    }
}

TEST_F(McLinkTest, TargetWritesContinueOrRestartByAddress) {
    Start();
    mc_.SyncMcBaudRate(19200);
    commands_.StartTargetReload(0x0000);
    commands_.WriteTargetProgram(memdata{0x0000, Bytes(16, 0x01), 0});
    commands_.WriteTargetProgram(memdata{0x0008, {0x34, 0x12}, 0});
    // 16 bytes from 0 fill words 0 to 7, the write at 8 continues straight on, and its one word
    // leaves Target at 9, the next word.
    EXPECT_EQ(at_.Target, 9u);
    unit_->ClearTranscript();
    commands_.WriteTargetProgram(memdata{0x0100, {0x00, 0x30}, 0});
    // 0x100 is not the expected 9, so the reload is finished (7001) and started again (7005)
    // before the word {0x00, 0x30} goes out low byte first as 3000.
    EXPECT_EQ(Lines(), (std::vector<std::string>{"H:7001", "U:7001", "H:7005", "U:7005", "H:7020", "U:0000",
                                                 "H:7000", "U:0000", "H:7005", "U:7005", "H:2100", "U:2100",
                                                 "H:B000", "U:3000"}));
    unit_->ClearTranscript();
    commands_.StartTargetDataWrite(0);
    commands_.WriteTargetData(memdata{0, {0x5A, 0x00}, 0});
    // The data byte 0x5A sits in the low half of the answer 3F5A, as the 3F01 for byte 1 does in
    // the failure case below.
    EXPECT_EQ(Lines().back(), "U:3F5A");
    EXPECT_EQ(Lines()[Lines().size() - 2], "H:805A");
}

// Answers only "U" to "U" (a line that echoes).
class EchoLine : public TCommDevice {
public:
    bool Active() const override { return true; }
    void SetActive(bool) override {}
    // The argument is ignored; whatever is queued counts as available at once.
    uint32_t Available(uint32_t) override { return uint32_t(rx_.size()); }
    uint8_t ReadByte() override {
        const uint8_t b = rx_.front();
        rx_.pop_front();
        return b;
    }
    // n counts from 1: PeekByte(1) is the next byte ReadByte would return.
    uint8_t PeekByte(uint32_t n) override { return rx_[n - 1]; }
    void WriteByte(uint8_t b) override { rx_.push_back(b); }
    void WriteString(const Bytes& bytes) override {
        for (uint8_t b : bytes) WriteByte(b);
    }
    void SetBaudRate(int32_t baud) override { baud_ = baud; }
    int32_t BaudRate() const override { return baud_; }
    void SetDTR(bool) override {}
    void SetRTS(bool) override {}
    bool CTS() override { return true; }
    void PurgeInput() override { rx_.clear(); }
    void PurgeOutput() override {}
    std::string DeviceName() const override { return "echo"; }

private:
    std::deque<uint8_t> rx_;
    int32_t baud_ = 115200;
};

TEST_F(McLinkTest, SynchronisationFailures) {
    Start(qelsim::UnitKind::Silent);
    port_->SetBaudRate(57600);
    try {
        mc_.SyncMcBaudRate(19200);
        FAIL();
    } catch (const ETYXnoresponse& e) {
        EXPECT_STREQ(e.what(), "No response");
    }
    // The failed sync leaves the port at the rate it had before, after only five "U" bytes went
    // out.
    EXPECT_EQ(port_->BaudRate(), 57600);
    EXPECT_EQ(HostBytes(), "UUUUU");

    EchoLine echo;
    TQelLink link;
    link.SetDevice(&echo);
    TMcLink mc(link);
    try {
        mc.SyncMcBaudRate(19200);
        FAIL();
    } catch (const ETYXCannotChangeBaudRate& e) {
        EXPECT_STREQ(e.what(), "Cannot change the baud rate of MC");
    }
    EXPECT_EQ(echo.BaudRate(), 115200);
}

TEST_F(McLinkTest, FailureTextsAndPrefixes) {
    Start();
    mc_.SyncMcBaudRate(19200);
    // Another answer than the echo.
    mc_.SendMcCommand(0x7F00);
    try {
        mc_.ExpectMcEcho(0x7F00, kMcTimeout);
        FAIL();
    } catch (const ETYXMCBadCommand& e) {
        EXPECT_STREQ(e.what(), "The response 0205 did not match 7F00");
    }

    // A unit that no longer answers: every operation names itself and the command.
    unit_->SetScenario([] {
        qelsim::Scenario s;
        s.kind = qelsim::UnitKind::Silent;
        return s;
    }());
    // The clock gives milliseconds and the reset takes them times 1000; at_ is cleared so the
    // write commands below start from no known address.
    unit_->ResetNow(clock_.NowMs() * 1000);
    at_ = {};
    struct Case {
        std::function<void()> run;
        const char* text;
    } cases[] = {
        {[&] { mc_.McInitialize(kMcStartTimeout); },
         "Could not initialize TYX: The TYX did not respond to a MC command 6300"},
        {[&] { mc_.McFirmwareVersion(kMcStartTimeout); },
         "Could not get the firmware version: The TYX did not respond to a MC command 7F00"},
        {[&] { commands_.StartTargetReload(0x10); },
         "Cannot start target reload: The TYX did not respond to a MC command 7005"},
        {[&] { commands_.FinishTargetReload(); },
         "Cannot finish target reload: The TYX did not respond to a MC command 7001"},
        {[&] {
             // The expected text nests the finish-reload failure inside the write failure, so this
             // write reaches FinishTargetReload before it writes.
             commands_.WriteTargetProgram(memdata{0x10, {1, 2}, 0});
         },
         "Cannot write to target program memory: Cannot finish target reload: The TYX did not respond to a "
         "MC "
         "command 7001"},
        {[&] { commands_.StartTargetDataWrite(0); },
         "Could not start writting to target data memory: The TYX did not respond to a MC command 7000"},
        {[&] { commands_.FinishTargetDataWrite(); },
         "Could not finish the write to target data memory: The TYX did not respond to a MC command 7001"},
        {[&] {
             commands_.WriteTargetData(memdata{0, {1, 0}, 0});
         },
         "Could not write target data: The TYX did not respond to a MC command 3F01"},
        {[&] { commands_.StartTyxMemoryWrite(0x20); },
         "Could not start writting to TYX memory: The TYX did not respond to a MC command 4020"},
        {[&] { commands_.FinishTyxMemoryWrite(); },
         "Could not finish writting to TYX memory: The TYX did not respond to a MC command 6308"},
        {[&] {
             commands_.WriteTyxMemory(memdata{0, {1, 0}, 0});
         },
         "Could not write to TYX memory: The TYX did not respond to a MC command 0001"},
    };
    for (const auto& c : cases) {
        try {
            c.run();
            // ADD_FAILURE rather than FAIL lets the loop go on to the remaining cases.
            ADD_FAILURE() << c.text;
        } catch (const ETYXException& e) {
            // Message() gives the whole text, the operation's prefix followed by the failed
            // command.
            EXPECT_EQ(e.Message(), c.text);
        }
    }
    // The check of the unit never fails, whatever answers.
    EXPECT_NO_THROW(mc_.CheckMcUnit());
}

} // namespace

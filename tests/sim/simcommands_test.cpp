// The unit's command set: each request and its answer as bytes, and the state behind them.
#include <gtest/gtest.h>

#include "sim/simline.h"
#include "sim/simunit.h"

using namespace qelsim;
using simtest::Bytes;
using simtest::HostFrame;
using simtest::Line;

namespace {

// The test's own reading of what the unit sent: 06, then a frame 04 L code payload checksum, or the
// one-byte reply 07. Returns "07", "none" or "cc: payload" and checks the checksum.
std::string Answer(const Bytes& got) {
    // Anything not starting with the acknowledgement 06 is reported with the bytes as received, so
    // a failed expectation shows them.
    if (got.empty() || got[0] != 0x06) return "no ack: " + qel::HexBytes(got, false);
    if (got.size() == 1) return "none";
    if (got.size() == 2 && got[1] == 0x07) return "07";
    // The size must be L + 4 (06, 04, L and checksum around L bytes of code and payload); for 06
    // 04 02 E5 07 E0, L = 2 gives six bytes.
    if (got.size() < 4 || got[1] != 0x04 || got.size() != size_t(got[2]) + 4)
        return "bad frame: " + qel::HexBytes(got, false);
    uint8_t x = 0;
    // The checksum is the XOR of L through the last payload byte: 02 ^ E5 ^ 07 = E0.
    for (size_t i = 2; i + 1 < got.size(); ++i) x ^= got[i];
    if (x != got.back()) return "bad checksum: " + qel::HexBytes(got, false);
    // The code is followed by a colon even when the payload is empty, which is how refusals render
    // as FF: with no bytes.
    std::string s = qel::Hex2(got[3]) + ":";
    for (size_t i = 4; i + 1 < got.size(); ++i) s += " " + qel::Hex2(got[i]);
    return s;
}

// One request and the answer expected, written the way Answer renders it.
struct Step {
    uint8_t code;
    Bytes payload;
    std::string answer;
};

// Each answer is acknowledged with 06 before the next request, as the unit expects after every
// frame; SCOPED_TRACE tags a failure with the step's code and payload.
void RunSteps(Line& line, const std::vector<Step>& steps) {
    for (auto& s : steps) {
        SCOPED_TRACE(qel::Hex2(s.code) + " " + qel::HexBytes(s.payload, false));
        EXPECT_EQ(Answer(line.Ask(HostFrame(s.code, s.payload))), s.answer);
        line.Send({0x06});
    }
}

// 64 bytes of i * 5 kept to eight bits: i = 51 gives FF and i = 52 wraps to 04, so every value is
// known and order matters.
Bytes LinkPattern() {
    Bytes b;
    for (int i = 0; i < 64; ++i) b.push_back(uint8_t(i * 5));
    return b;
}

// Each byte carries a leading space so the result can be appended straight after a rendered prefix
// such as "92: 00".
std::string Hex(const Bytes& b) {
    std::string s;
    for (auto v : b) s += " " + qel::Hex2(v);
    return s;
}

} // namespace

TEST(Commands, UnitAndLink) {
    Line line;
    line.PowerUp();
    // Acknowledges the greeting sent on power-up so the first request is answered.
    line.Send({0x06});
    Bytes bad = LinkPattern();
    // Flips the lowest bit of byte 10 (32 to 33); the answer's first byte goes from 00 to 01,
    // echoing the altered bytes.
    bad[10] ^= 1;
    RunSteps(line, {
                       {0x10, {}, "90: 02 0A 00"},
                       {0x12, LinkPattern(), "92: 00" + Hex(LinkPattern())},
                       {0x12, bad, "92: 01" + Hex(bad)},
                       // 5.0 V / 0.026195 = 190.9 -> BF
                       {0x15, {}, "95: 00 00 00 BF 00"},
                       {0x14, {0xFF, 0x00, 0x0F, 0x01, 0x02, 0x03}, "95: 01 02 03 BF 00"},
                       {0x14, {0xFF}, "FF:"},
                       {0x18, {0x00, 0x02}, "E3: 00 20 FF"},
                       {0x17, {0x05, 0xAA, 0xBB}, "07"},
                       {0x18, {0x05, 0x02}, "E3: 05 AA BB"},
                       {0x1A, {}, "E5: 07"},
                       {0x1B, {}, "E7: 40"},
                       {0x16, {}, "FF:"},
                       {0x7F, {}, "FF:"},
                       {0x31, {}, "B1:"},
                   });
    // The state ties back to the steps: the 0F third payload byte of 0x14 is in portDir[2], and
    // the AA written by 0x17 at 05 is in unitEeprom[5].
    auto st = line.unit->GetState();
    EXPECT_EQ(st.portDir[2], 0x0F);
    EXPECT_EQ(st.unitEeprom[5], 0xAA);
    EXPECT_TRUE(st.reloading);
}

TEST(Commands, TargetProgrammingReachesTheMemory) {
    Line line;
    line.PowerUp();
    line.Send({0x06});
    RunSteps(line, {
                       {0x40, {0x01}, "07"},
                       {0x41, {0x12}, "07"},
                       {0x42, {0x00, 0x10, 0x00, 0x11, 0x22, 0x33}, "07"},
                       {0x44, {0x00, 0x10, 0x00, 0x04}, "C4: 00 10 00 11 22 33 3F"}, // 14-bit words
                       {0x45, {0x10, 0x00, 0xAB}, "07"},
                       {0x46, {0x10, 0x00, 0x02}, "E2: 10 00 AB FF"},
                   });
    // After the first batch Vpp is on at 3 V and the access code is the 12 sent by 0x41.
    auto st = line.unit->GetState();
    EXPECT_TRUE(st.vppOn);
    EXPECT_TRUE(st.vpp3V);
    EXPECT_EQ(st.accessCode, 0x12);
    // After 0x43 with 01, 0x46 at 1000 reads FF while 0x44 still reads 11; 0x43 with 00 then makes
    // 0x44 read FF too.
    RunSteps(line, {
                       {0x43, {0x01}, "07"},
                       {0x46, {0x10, 0x00, 0x01}, "E2: 10 00 FF"},
                       {0x44, {0x00, 0x10, 0x00, 0x01}, "C4: 00 10 00 11"},
                       {0x43, {0x00}, "07"},
                       {0x44, {0x00, 0x10, 0x00, 0x01}, "C4: 00 10 00 FF"},
                       {0x43, {0x02}, "07"},
                       {0x40, {0x00}, "07"},
                       {0x50, {}, "D0: 00 00 00 00"},
                       {0x51, {}, "D0: 01 00 00 00"},
                       {0x47, {}, "07"},
                   });
    st = line.unit->GetState();
    EXPECT_FALSE(st.vppOn);
    EXPECT_FALSE(st.vpp3V);
    EXPECT_FALSE(st.resetHeld);
    // The erases are recorded in the order sent by the three 0x43 requests: 01, 00, 02.
    line.unit->WithPlainMemory([](PlainMemory& m) { EXPECT_EQ(m.erases, (std::vector<int>{1, 0, 2})); });
}

// With no chip the data line floats high: every read is all ones at the width of the routine in force.
TEST(Commands, EmptySocketReadsAllOnesAtTheWidthOfTheRoutine) {
    Line line;
    line.PowerUp();
    line.Send({0x06});
    // Empty words read as all ones masked to the width: 14 bits give FF 3F per word, 12 bits FF
    // 0F, bytes FF, dsPIC FF for every byte.
    RunSteps(line, {
                       {0x41, {17}, "07"}, // PIC16: 14-bit words
                       {0x44, {0x06, 0x20, 0x00, 0x04}, "C4: 06 20 00 FF 3F FF 3F"},
                       {0x41, {11}, "07"}, // PIC12F508: 12-bit words
                       {0x44, {0xFF, 0x03, 0x00, 0x02}, "C4: FF 03 00 FF 0F"},
                       {0x41, {40}, "07"}, // PIC18: bytes
                       {0x44, {0xFE, 0xFF, 0x3F, 0x02}, "C4: FE FF 3F FF FF"},
                       {0x41, {64}, "07"}, // dsPIC: 24-bit words, three bytes each
                       {0x44, {0x00, 0x00, 0xFF, 0x03}, "C4: 00 00 FF FF FF FF"},
                       {0x46, {0x00, 0x00, 0x02}, "E2: 00 00 FF FF"},
                       // What the unit wrote reads back through the same width.
                       {0x41, {17}, "07"},
                       {0x42, {0x00, 0x01, 0x00, 0xFF, 0xFF}, "07"},
                       {0x44, {0x00, 0x01, 0x00, 0x02}, "C4: 00 01 00 FF 3F"},
                   });
}

TEST(Commands, Debugger) {
    Line line;
    line.PowerUp();
    line.Send({0x06});
    // An answer of none is the acknowledgement alone; 0x53 later returns the 34 12 sent with 0x54.
    RunSteps(line, {
                       {0x52, {}, "D0: 00 00 00 00"},
                       {0x55, {}, "D0: 00 01 00 00"},
                       {0x54, {0x34, 0x12, 0x00, 0x00}, "none"},
                       {0x56, {}, "D0: 01 FF FF FF"},
                       {0x53, {}, "D0: 00 34 12 00"},
                       {0x61, {0x20, 0x00, 0x5A, 0x5B}, "07"},
                       {0x60, {0x20, 0x00, 0x02}, "E0: 20 00 5A 5B"},
                       {0x69, {0x20, 0x00, 0x02}, "E0: 20 00 5A 5B"},
                       {0x63, {0x04, 0x00, 0x99}, "07"},
                       {0x62, {0x04, 0x00, 0x01}, "E2: 04 00 99"},
                       {0x64, {0x00, 0x02, 0x00, 0x01, 0x02}, "07"},
                       {0x65, {0x00, 0x02, 0x00, 0x02}, "C4: 00 02 00 01 02"},
                       {0x66, {}, "97: 40 00"},
                       {0x68, {0x02, 0x00, 0x77, 0x88}, "07"},
                       {0x67, {0x02, 0x00, 0x02}, "E6: 02 00 02 77 88"},
                   });
    // The host's stop byte halts a running target.
    RunSteps(line, {{0x54, {0x00, 0x00, 0x00, 0x00}, "none"}});
    // 0x54 leaves the target running; the single byte 02 with no frame around it halts it.
    EXPECT_TRUE(line.unit->GetState().targetRunning);
    line.Send({0x02});
    EXPECT_FALSE(line.unit->GetState().targetRunning);
}

TEST(Commands, Keldo) {
    Scenario s;
    s.kind = UnitKind::Keldo;
    s.vdd = 3.3;
    Line line(s);
    line.PowerUp();
    line.Send({0x06});
    // Multi-byte values are little-endian: 0x20's F4 01 is 0x01F4 = 500, and 0x24's 4A 01 is
    // 0x014A, a hundred times the scenario's 3.3.
    RunSteps(line, {
                       {0x10, {}, "A1: 02 0A 00"},
                       {0x20, {0x03, 0xF4, 0x01}, "07"},
                       {0x21, {0x02}, "07"},
                       {0x22, {0x01}, "07"},
                       {0x23, {0x05}, "07"},
                       {0x24, {0x00}, "A2: 4A 01"}, // 330
                       {0x26, {}, "07"},
                       {0x1C, {}, "07"},
                       {0x25, {0x00}, "07"},
                   });
    auto st = line.unit->GetState();
    EXPECT_EQ(st.keldoPinout, 3);
    EXPECT_EQ(st.keldoSupply, 500);
    EXPECT_EQ(st.keldoDeactivate, 2);
    EXPECT_EQ(st.keldoVpp, 1);
    EXPECT_EQ(st.keldoStatus, 5);
    EXPECT_TRUE(st.keldoPinoutConfigured);
    EXPECT_EQ(st.keldoClkToggles, 1u);
    // The start button is disabled now: pressing it sends nothing.
    line.unit->PressButton(1, line.nowUs);
    EXPECT_EQ(line.Wait(10), Bytes{});
    RunSteps(line, {{0x25, {0x01}, "07"}});
    line.unit->PressButton(0, line.nowUs);
    // With 0x25 with 01 the press sends an unsolicited frame, without the 06 prefix; its checksum
    // is 02 ^ A0 ^ 00 = A2.
    EXPECT_EQ(line.Wait(10), (Bytes{0x04, 0x02, 0xA0, 0x00, 0xA2}));

    // A TYX does not know the Keldo's commands.
    Line tyx;
    tyx.PowerUp();
    tyx.Send({0x06});
    // A plain TYX refuses each Keldo request with FF and an empty payload.
    RunSteps(tyx, {{0x20, {0x03, 0xF4, 0x01}, "FF:"}, {0x24, {0x00}, "FF:"}, {0x1C, {}, "FF:"}});
}

TEST(Commands, BootloaderKeepsTheUnitFirmwareMemory) {
    Scenario s;
    s.kind = UnitKind::TyxBoot;
    Line line(s);
    line.PowerUp();
    line.Send({0x06});
    // Writes by 0x32 read back through 0x34 with unwritten bytes as FF, 0x3A leaves the first byte
    // FF, and the target read 0x44 is refused.
    RunSteps(line, {
                       {0x32, {0x00, 0x01, 0x00, 0xAA, 0xBB}, "07"},
                       {0x34, {0x00, 0x01, 0x00, 0x03}, "38: 00 01 00 AA BB FF"},
                       {0x3A, {0x00, 0x01, 0x00, 0x01}, "07"},
                       {0x34, {0x00, 0x01, 0x00, 0x01}, "38: 00 01 00 FF"},
                       {0x33, {}, "07"},
                       {0x44, {0x00, 0x00, 0x00, 0x01}, "FF:"},
                   });
}

TEST(Commands, AnswersFitOneFrame) {
    Line line;
    line.PowerUp();
    line.Send({0x06});
    // Asks for 0xFF bytes, which with the code and three echo bytes would need L = 259.
    auto got = line.Ask(HostFrame(0x44, {0x00, 0x00, 0x00, 0xFF}));
    ASSERT_GE(got.size(), 3u);
    // got[2] is the length byte, so the answer is held to what one byte of length can count.
    EXPECT_EQ(got[2], 0xFF) << "L = 255: code, 3 echo bytes, 251 data bytes";
}

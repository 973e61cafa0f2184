// Decoding of the byte groups that cross the link into the log's text.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "library/link/communication_log.h"

using namespace qel;

namespace {

// A frame as the wire carries it: start byte, L, code, payload, checksum (or the given one).
Bytes Frame(uint8_t code, const Bytes& payload = {}, int checksum = -1, uint8_t start = 0x04) {
    // Builds the bytes exactly as the decoder expects to find them on the link. L is the payload
    // size plus one for the code byte. For example, Frame(0x11, {7}) gives 04 02 11 07 followed by
    // the checksum 02^11^07 = 0x14.
    Bytes b{start, uint8_t(payload.size() + 1), code};
    b.insert(b.end(), payload.begin(), payload.end());
    // The checksum XORs every byte after the start byte: L, the code and the payload. A frame that
    // starts with 0x03 therefore gets the same checksum as one that starts with 0x04. For
    // Frame(0x10) this gives 01^10 = 0x11, which matches the literal firmware request case below.
    uint8_t x = 0;
    for (size_t i = 1; i < b.size(); ++i) x ^= b[i];
    // A negative checksum means "use the computed one". Any other value is written as given, which
    // is how the bad-checksum cases put 0x00 there.
    b.push_back(checksum < 0 ? x : uint8_t(checksum));
    return b;
}

// Formats bytes the way the log prints them: two lowercase hex digits and a blank for each byte.
// The result always ends in a blank, and empty input gives an empty string. For example, {0x0a,
// 0xff} gives "0a ff ".
std::string Hex(const Bytes& b) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    // Appends the high digit, the low digit and a separating blank in one step through a brace
    // list of chars.
    for (uint8_t v : b) s += {d[v >> 4], d[v & 15], ' '};
    return s;
}

// One row of the code tables. A listed code is expected to decode to text, then a newline only
// when ownLine is set, then a tab.
struct Name {
    const char* text;
    bool ownLine; // the name ends its own line
};

// The commands the PC sends, by code.
const std::map<int, Name> kSentNames = {
    {0x10, {"Report firmware version ", false}},
    {0x11, {"Change baud rate ", false}},
    {0x12, {"Test RS232 Link ", false}},
    {0x14, {"Set signal states ", false}},
    {0x15, {"Report signal states ", false}},
    {0x16, {"Test Target ", false}},
    {0x17, {"Write to the TYX data EEPROM ", false}},
    {0x18, {"Read from the TYX data EEPROM ", false}},
    {0x19, {"gets hardware revision from bootloader", true}},
    {0x1A, {"gets supported target family", true}},
    {0x1B, {"gets maximum supported packet size", true}},
    {0x1C, {"toggle clk and data pins", true}},
    {0x20, {"Set keldo pinout and vdd ", true}},
    {0x21, {"Keldo deactivate ", true}},
    {0x22, {"Set keldo vpp ", true}},
    {0x23, {"Keldo Set Status ", true}},
    {0x24, {"Keldo read target vdd ", true}},
    {0x25, {"Keldo Button Control ", true}},
    {0x26, {"configure the set pinout(vp,clk,data,vdd to 5)", true}},
    {0x31, {"Start firmware reload ", false}},
    {0x32, {"Write to TYX ROM ", false}},
    {0x33, {"Firmware reload is finished ", true}},
    {0x34, {"Read from the TYX ROM ", false}},
    {0x3A, {"Erase TYX ROM ", true}},
    {0x40, {"Turn on progamming voltage ", true}},
    {0x41, {"Set target ROM access ", false}},
    {0x42, {"Write to the target ROM ", false}},
    {0x43, {"Erase the target ", false}},
    {0x44, {"Read from the target ROM ", false}},
    {0x45, {"Write to the target data EEPROM ", false}},
    {0x46, {"Read from the target data EEPROM ", false}},
    {0x47, {"Turn off programming voltage ", false}},
    {0x50, {"Hold the target in reset ", false}},
    {0x51, {"Release the target from reset ", false}},
    {0x52, {"Reset the target into the debugger ", false}},
    {0x53, {"Halt the target ", false}},
    {0x54, {"Continue ", false}},
    {0x55, {"Single step the target", false}},
    {0x56, {"Check the debugger ", false}},
    {0x60, {"Debugger read RAM 8 ", false}},
    {0x61, {"Debugger write RAM ", false}},
    {0x62, {"Debugger read target data EEPROM ", false}},
    {0x63, {"Debugger write target data EEPROM ", false}},
    {0x64, {"Debugger writes to target ROM", false}},
    {0x65, {"Debugger reads from target ROM", false}},
    {0x66, {"Debugger reads target speed", false}},
    {0x67, {"Debugger reads target stack", false}},
    {0x68, {"Debugger writes target stack", false}},
    {0x69, {"Debugger read RAM 16", false}},
    {0xB0, {"Start firmware", true}},
    {0xB2, {"Set target ", false}},
};

// The responses the unit sends, by code.
const std::map<int, Name> kReceivedNames = {
    {0x38, {"TYX read TYX ROM ", false}},
    {0x90, {"Report TYX firmware version ", false}},
    {0x91, {"Change baud rate ", false}},
    {0x92, {"Test RS232 link ", false}},
    {0x95, {"Signal States ", false}},
    {0x96, {"", false}},
    {0x97, {"TYX reads target speed ", true}},
    {0xA0, {"KELDO button pressed ", false}},
    {0xA1, {"Report KELDO firmware version ", false}},
    {0xA2, {"KELDO reads target VDD ", false}},
    {0xB1, {"Firmware needs reloading ", false}},
    {0xC4, {"TYX read target ROM ", false}},
    {0xD0, {"Target status ", false}},
    {0xE0, {"TYX reads target RAM ", false}},
    {0xE1, {"KELDO bootloader hardware version ", true}},
    {0xE2, {"TYX reads target data EEPROM ", false}},
    {0xE3, {"TYX EEPROM data ", false}},
    {0xE4, {"TYX Bootloader hardware revision ", false}},
    {0xE5, {"TYX reads supported target family", true}},
    {0xE6, {"TYX reads stack ", false}},
    {0xE7, {"TYX reads maximum supported packet size ", true}},
    {0xFF, {"The TYX unit is in the wrong mode ", false}},
};

// Access codes 0 to 53 and 64 to 66. Every other value from 0 to 255, including the gap 54 to 63,
// is expected to decode as "Unknown access".
const std::map<int, std::string> kAccessNames = {
    {0, "PIC1216cxxx program only"},
    {1, "PIC16c50x program only"},
    {2, "PIC16c66x program only"},
    {3, "PIC10F200/4 program only"},
    {4, "PIC16F81x erase program"},
    {5, "PIC16F54 program only"},
    {6, "PIC16F57/9 program only"},
    {7, "PIC16F202/6 program only"},
    {8, "PIC16F913/4 program only"},
    {9, "PIC16F916/7 program only"},
    {10, "PIC16F716 program only"},
    {11, "PIC12F508 program only"},
    {12, "PIC12F509 program only"},
    {13, "PIC12F609 program only"},
    {14, "PIC12F616 program only"},
    {15, "PIC16F913/4 program erase"},
    {16, "PIC16 program erase"},
    {17, "PIC16 program only"},
    {18, "PIC16A program erase"},
    {19, "PIC16A program only"},
    {20, "PIC16F7X program only"},
    {21, "PIC16F62x program erase"},
    {22, "PIC16F62x program only"},
    {23, "PIC12Fxxx program only"},
    {24, "PIC16F83/84 program erase"},
    {25, "PIC16F84A program erase"},
    {26, "PIC16F84A program only"},
    {27, "PIC16F81x program only"},
    {28, "PIC16F62xA program only"},
    {29, "PIC1216Fxxx program only"},
    {30, "PIC16F916/7 program erase"},
    {31, "MCP program only"},
    {32, "PIC185xx5 program only"},
    {33, "PIC18x680 program only"},
    {34, "PIC18F2_4xx8_64 program only"},
    {35, "PIC18CX01 program only"},
    {36, "PIC18Cxx2xx8 program only"},
    {37, "PIC18F2_4xx32_64 program only"},
    {38, "PIC18F2_4xx64_64 program only"},
    {39, "PIC18FX4X0 program only"},
    {40, "PIC18Fxx2xx8 program only"},
    {41, "PIC18Fxx20 program only"},
    {42, "PIC18F0xx program only"},
    {43, "PIC18Fxx2xx8 program erase"},
    {44, "PIC18Fxx20 program erase"},
    {45, "PIC18F0xx program erase"},
    {46, "PIC18x5x5 program erase"},
    {47, "PIC18x6xx program erase"},
    {48, "PIC18F2_4xx8_64 program erase"},
    {49, "PIC18F2_4xx32_64 program erase"},
    {50, "PIC18F2_4xx64_64 program erase"},
    {51, "PIC18F2_4xx16_64 program only"},
    {52, "PIC18FxxJxx program only"},
    {53, "PIC18F2_4xx16_64 program erase"},
    {64, "DSPIC program only"},
    {65, "PIC24F program only"},
    {66, "DSPIC33F/PIC24H program only"},
};

} // namespace

// Every code in both directions: a listed code shows its name, any other the defined unknown form.
TEST(LogDecode, EveryCodeHasItsNameOrTheUnknownForm) {
    // Runs all 256 codes in each direction, each in a frame with an empty payload. The expected
    // text is therefore the bare name: decoding a frame with no payload bytes must add no field
    // lines.
    for (bool sent : {true, false}) {
        const auto& names = sent ? kSentNames : kReceivedNames;
        for (int code = 0; code < 256; ++code) {
            Bytes f = Frame(uint8_t(code));
            std::string expected;
            // Codes missing from the table for this direction take the unknown branch. A code
            // listed in only one table, such as 0x38, is unknown when decoded in the other
            // direction.
            if (auto it = names.find(code); it != names.end()) {
                expected = std::string(it->second.text) + (it->second.ownLine ? "\n" : "") + "\t";
            } else {
                // The unknown form prints the whole frame, start byte and checksum included, in
                // both directions. For example, sent code 0x13 gives "Unknown Response 04 01 13 12
                // \n\t", because 01^13 = 0x12.
                expected = "Unknown Response " + Hex(f) + "\n\t";
            }
            // The message names the direction and the code, so a failure among the 512 checks can
            // be found.
            EXPECT_EQ(DecodeLogBytes(sent, f), expected) << (sent ? "sent " : "received ") << code;
        }
    }
}

// Every access code, through the two commands that carry one.
TEST(LogDecode, EveryAccessCodeHasItsNameOrUnknownAccess) {
    // Checks the access name three ways: AccessName directly, and inside the two sent commands
    // that carry an access byte. Both must show the same text for the same code.
    for (int code = 0; code < 256; ++code) {
        auto it = kAccessNames.find(code);
        std::string name = it != kAccessNames.end() ? it->second : "Unknown access";
        EXPECT_EQ(AccessName(unsigned(code)), name) << code;
        // Command 0x41 carries only the access byte. Its name is listed without ownLine, yet the
        // field part starts with its own newline, so the name still ends its line here.
        EXPECT_EQ(DecodeLogBytes(true, Frame(0x41, {uint8_t(code)})),
                  "Set target ROM access \n" + name + "\t")
            << code;
        // In 0xB2 the first payload byte selects the chip kind, and 1 prints as PIC18. The second
        // byte is the access code and the third is printed in decimal, so 200 shows as "200" and
        // not as hex.
        EXPECT_EQ(DecodeLogBytes(true, Frame(0xB2, {1, uint8_t(code), 200})),
                  "Set target \nPIC18\n" + name + "\n200\t")
            << code;
    }
}

// One row of the table below. The label also becomes the test's parameter name, the direction
// picks the sent or received table, and the text must match the decoder's output character for
// character.
struct DecodeCase {
    const char* what;
    bool sent;
    Bytes bytes;
    std::string text;
};

// Holds no state of its own; each case comes only from GetParam.
class LogDecodeFields : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(LogDecodeFields, DecodesExactly) {
    const DecodeCase& c = GetParam();
    // Compares the whole decoded string, so the blanks, tabs and newlines of the expected text all
    // count.
    EXPECT_EQ(DecodeLogBytes(c.sent, c.bytes), c.text) << c.what;
}

// 64 bytes with value i*5 cut to eight bits. From i = 52 on the values wrap: 52*5 = 260 gives
// 0x04, and the last byte, 63*5 = 315, gives 0x3b.
const Bytes kTestBytes = [] {
    Bytes b;
    for (int i = 0; i < 64; ++i) b.push_back(uint8_t(i * 5));
    return b;
}();

// Takes the first vector by value and appends the second to it. Concat({0}, kTestBytes) makes the
// 65-byte link test answer, whose leading 0 decodes as "Data is good".
Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The rows fix details the code tables cannot. Baud codes map to rates (7 gives 250000, 6 gives
// 115200, 4 gives 0). A wrong payload size drops the field lines. Address fields print one, two or
// three bytes with the high byte first. A bad checksum appends "*** BAD CS ***" and the frame's
// bytes after the decoded text. Lone bytes 05, 06, 07 and 08 decode as control replies or
// user-stream data instead of framed commands, and 07 is spelled differently in each direction.
INSTANTIATE_TEST_SUITE_P(
    Fields, LogDecodeFields,
    ::testing::Values(
        DecodeCase{"firmware request", true, {0x04, 0x01, 0x10, 0x11}, "Report firmware version \t"},
        DecodeCase{"baud rate, break", true, Frame(0x11, {7}), "Change baud rate \n\tBaud rate: 250000\t"},
        DecodeCase{"baud code without rate", true, Frame(0x11, {4}), "Change baud rate \n\tBaud rate: 0\t"},
        DecodeCase{"break left out when the size differs", true, Frame(0x11, {7, 7}), "Change baud rate \t"},
        DecodeCase{"link test bytes", true, Frame(0x12, kTestBytes),
                   "Test RS232 Link \n" + Hex(kTestBytes) + "\t"},
        DecodeCase{"signal states", true, Frame(0x14, {1, 2, 3, 4, 5, 0xAB}),
                   "Set signal states \n\tPort A Tris: 01\n\tPort B Tris: 02\n\tPort C Tris: 03\n"
                   "\tPort A Data: 04\n\tPort B Data: 05\n\tPort C Data: ab\t"},
        DecodeCase{"same line, A1 and data", true, Frame(0x17, {0x10, 0xAA, 0x55}),
                   "Write to the TYX data EEPROM \tAddress: 10\n\tData:\n\taa 55 \t"},
        DecodeCase{"A1 and count", true, Frame(0x18, {0x20, 8}),
                   "Read from the TYX data EEPROM \n\tAddress: 20\n\tCount: 08\t"},
        DecodeCase{"own line with an empty line", true, Frame(0x20, {3, 0xF4, 0x01}),
                   "Set keldo pinout and vdd \n\n\tPinout: 03\n\tlsb vdd: f4\n\tlsb vdd: 01\t"},
        DecodeCase{"own line, fields left out", true, Frame(0x20, {3}), "Set keldo pinout and vdd \n\t"},
        DecodeCase{"button enabled", true, Frame(0x25, {1}), "Keldo Button Control \n\nstatus:enabled\t"},
        DecodeCase{"button, other value", true, Frame(0x25, {9}),
                   "Keldo Button Control \n\nUnknown value 09\t"},
        DecodeCase{"unit ROM write, A3 and data", true, Frame(0x32, {0x00, 0x08, 0x01, 0x12, 0x34}),
                   "Write to TYX ROM \tAddress: 010800\n\tData:\n\t12 34 \t"},
        DecodeCase{"unit ROM write with a two-byte address only", true, Frame(0x32, {0x00, 0x08}),
                   "Write to TYX ROM \tAddress: 390800\n\tData:\n\t\t"},
        DecodeCase{"unit ROM erase", true, Frame(0x3A, {0x00, 0x10, 0x00, 4}),
                   "Erase TYX ROM \n\n\tAddress: 001000\n\tCount: 04\t"},
        DecodeCase{"3 V mode", true, Frame(0x40, {1}),
                   "Turn on progamming voltage \ntyxr-3v running at 3 volts\t"},
        DecodeCase{"bulk erase", true, Frame(0x43, {2}), "Erase the target \nBulk erase\t"},
        DecodeCase{"unknown erase", true, Frame(0x43, {3}), "Erase the target \nUnknown erase type\t"},
        DecodeCase{"target ROM read", true, Frame(0x44, {0x00, 0x20, 0x00, 64}),
                   "Read from the target ROM \n\tAddress: 002000\n\tCount: 40\t"},
        DecodeCase{"target EEPROM write, A2", true, Frame(0x45, {0x00, 0x21, 0x99}),
                   "Write to the target data EEPROM \tAddress: 2100\n\tData:\n\t99 \t"},
        DecodeCase{"continue", true, Frame(0x54, {0x34, 0x12, 0x00, 1}),
                   "Continue \n\tAddress: 001234\n\tUserstream: 01\t"},
        DecodeCase{"stack read has no blank after Count:", true, Frame(0x67, {0x10, 0x00, 4}),
                   "Debugger reads target stack\tAddress: 0010\n\tCount:04\t"},
        DecodeCase{"unknown chip kind", true, Frame(0xB2, {5, 17, 2}),
                   "Set target \nUnknown chip type\nPIC16 program only\n2\t"},
        DecodeCase{"firmware version", false, Frame(0x90, {2, 0x0A, 0}),
                   "Report TYX firmware version \n\tMajor version number: 02\n\tMinor version number: 0a\t"},
        DecodeCase{"start byte 03 from the unit", false, Frame(0x91, {6}, -1, 0x03),
                   "Change baud rate \n\tBaud rate: 115200\t"},
        DecodeCase{"link test answer", false, Frame(0x92, Concat({0}, kTestBytes)),
                   "Test RS232 link \n\tData is good\n\t" + Hex(kTestBytes) + "\t"},
        DecodeCase{"signal states answer", false, Frame(0x95, {1, 2, 3, 0x80, 0xFF}),
                   "Signal States \n\tPort A: 01\n\tPort B: 02\n\tPort C: 03\n\tAI   0: 80\n\tAI   1: ff\t"},
        DecodeCase{"speed, break always", false, Frame(0x97, {0x34, 0x12}),
                   "TYX reads target speed \n\tSpeed: 12 34\t"},
        DecodeCase{"speed, short", false, Frame(0x97, {0x34}), "TYX reads target speed \n\t"},
        DecodeCase{"button press", false, Frame(0xA0, {1}), "KELDO button pressed \n\tstatus: 01\n\t\t"},
        DecodeCase{"target vdd", false, Frame(0xA2, {0xF4, 0x01}),
                   "KELDO reads target VDD \n\thvdd,lvdd: 01f4\n\t\t"},
        DecodeCase{"target ROM answer", false, Frame(0xC4, {0x00, 0x20, 0x00, 0xFF, 0x3F}),
                   "TYX read target ROM \n\tAddress: 002000\n\tData:\n\tff 3f \t"},
        DecodeCase{"target status", false, Frame(0xD0, {1, 0x56, 0x34, 0x12}),
                   "Target status \n\tTarget running\n\tCurrent PC: 123456\t"},
        DecodeCase{"RAM answer, same line", false, Frame(0xE0, {0x20, 0x00, 1, 2}),
                   "TYX reads target RAM \tAddress: 0020\n\tData:\n\t01 02 \t"},
        DecodeCase{"Keldo bootloader", false, Frame(0xE1, {1, 2, 3}),
                   "KELDO bootloader hardware version \n\n\tMajor version: 01\n\tMinor version number: 02\n"
                   "\tHardware revision: 03\t"},
        DecodeCase{"TYX bootloader", false, Frame(0xE4, {1, 2, 3}),
                   "TYX Bootloader hardware revision \n\tMajor version: 01\n\tMinor version number: 02\n"
                   "\tHardware revision: 03\t"},
        DecodeCase{"unit EEPROM data", false, Frame(0xE3, {0x05, 0x77}),
                   "TYX EEPROM data \n\tAddress: 05\n\tData:\n\t77 \t"},
        DecodeCase{"families", false, Frame(0xE5, {7}),
                   "TYX reads supported target family\n\tPIC16,PIC18 and DSPIC\t"},
        DecodeCase{"unknown family", false, Frame(0xE5, {4}),
                   "TYX reads supported target family\n\tunknown target family\t"},
        DecodeCase{"packet size", false, Frame(0xE7, {0x40}),
                   "TYX reads maximum supported packet size \n\tPacket Size: 40\t"},
        DecodeCase{"bad checksum", false, Frame(0x90, {2, 0x0A, 0}, 0x00),
                   "Report TYX firmware version \n\tMajor version number: 02\n\tMinor version number: 0a\t"
                   "*** BAD CS *** \n\n\t\t\t\t\t04 04 90 02 0a 00 00 "},
        DecodeCase{"unknown response with a bad checksum",
                   false,
                   {0x04, 0x01, 0x77, 0x00},
                   "Unknown Response 04 01 77 00 \n\t*** BAD CS *** \n\n\t\t\t\t\t04 01 77 00 "},
        DecodeCase{"frame too short", true, {0x04, 0x01}, "Packet length is too short "},
        DecodeCase{"NAK", true, {0x05}, "Packet not accepted "},
        DecodeCase{"ACK", false, {0x06}, "Packet accepted "},
        DecodeCase{"one-byte reply received", false, {0x07}, "Acknowledgement "},
        DecodeCase{"one-byte reply sent", true, {0x07}, "Acknowledgment "},
        DecodeCase{
            "control byte with more bytes behind it", false, {0x06, 0x41, 0x42}, "Packet accepted 06 41 42 "},
        DecodeCase{"request data", false, {0x08, 0x01}, "User Stream \n\tRequest data 08 01 \n"},
        DecodeCase{"push data", false, {0x08, 0x02, 0x08, 0x41}, "User Stream \n\tPush data 08 02 08 41 \n"},
        DecodeCase{"pop data", false, {0x08, 0x03}, "User Stream \n\tPop data 08 03 \n"},
        DecodeCase{"display data", false, {0x08, 0x48}, "User Stream \n\tDisplay data 08 48 \n"},
        DecodeCase{"user stream sent", true, {0x08, 0x41}, "User Stream "},
        DecodeCase{"user stream too short", false, {0x08}, "Packet length is too short "},
        DecodeCase{"unknown data sent", true, {0x02}, "Unknown data: 02 \n"},
        DecodeCase{"unknown data received", false, {0x41, 0x00}, "\n\tUnknown data: 41 00 \n"}),
    [](const auto& info) {
        // Parameter names may hold only letters, digits and underscores, so every other character
        // of the label becomes '_'. For example, "baud rate, break" becomes "baud_rate__break".
        // Labels must stay distinct after this mapping, because the parameter names within one
        // instantiation must be unique.
        std::string n = info.param.what;
        for (char& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

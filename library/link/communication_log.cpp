// The decoded communication log.
#include "library/link/communication_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <iterator>

#include "common/clock.h"
#include "library/link/library_errors.h"
#include "library/link/link_layer.h"

namespace qel {

namespace {

const char kHexLower[] = "0123456789abcdef";

// "%.2x"
void Hex(std::string& out, uint8_t v) {
    // The high nibble comes first, so 0x3A is written as "3a".
    out += kHexLower[v >> 4];
    out += kHexLower[v & 15];
}

// Every byte as "%.2x ".
void HexList(std::string& out, const uint8_t* b, size_t n) {
    // Every byte gets a trailing space, the last one included: bytes 01 FF give "01 ff ".
    for (size_t i = 0; i < n; ++i) {
        Hex(out, b[i]);
        out += ' ';
    }
}

// The fields of a decoded frame: each on a line of its own.
class Fields {
public:
    // A frame is laid out as control byte, one more byte, the code at index 2, the payload, and a
    // checksum as the last byte. Out-of-range payload reads give 0, so a short frame decodes as
    // zeros and never reads past n_.
    Fields(std::string& out, const uint8_t* frame, size_t total) : out_(out), b_(frame), n_(total) {}

    // Payload byte k, counted from 1 (the byte after the code).
    uint8_t P(size_t k) const { return 2 + k < n_ ? b_[2 + k] : 0; }
    // The payload is everything between the code and the checksum: an 8-byte frame has 4 payload
    // bytes, and frames under 4 bytes have none.
    size_t PayloadSize() const { return n_ >= 4 ? n_ - 4 : 0; }

    // Starts the next field and returns the text to append it to.
    std::string& Line() {
        // The first field adds no line break, so it continues whatever line the entry name left
        // open; every later field starts a line of its own.
        if (started_) out_ += '\n';
        started_ = true;
        return out_;
    }
    void Line(const char* text) { Line() += text; }
    void Byte(const char* label, uint8_t v) {
        Line() += label;
        Hex(out_, v);
    }
    // Printed most significant byte first: payload bytes 45 23 01 show as "Address: 012345".
    void Address3() {
        Line() += "\tAddress: ";
        Hex(out_, P(3));
        Hex(out_, P(2));
        Hex(out_, P(1));
    }
    void Address2() {
        Line() += "\tAddress: ";
        Hex(out_, P(2));
        Hex(out_, P(1));
    }
    void Address1() { Byte("\tAddress: ", P(1)); }
    // A line "\tData:", then a tab and the payload bytes after the first skip ones.
    void Data(size_t skip) {
        Line("\tData:");
        Line() += '\t';
        if (PayloadSize() > skip) HexList(out_, b_ + 3 + skip, PayloadSize() - skip);
    }
    void Count(size_t k) { Byte("\tCount: ", P(k)); }
    void Versions() {
        Byte("\tMajor version: ", P(1));
        Byte("\tMinor version number: ", P(2));
        Byte("\tHardware revision: ", P(3));
    }
    // A choice of texts by value; a value without a text is shown as "Unknown value %.2x".
    void Choice(uint8_t v, std::initializer_list<const char*> texts, const char* lead = "") {
        // The lead text goes in front of the unknown-value text only. For example, the target
        // status passes "\t" so that an unknown state stays indented like the known ones.
        if (v < texts.size()) {
            Line(texts.begin()[v]);
        } else {
            Line() += lead;
            out_ += "Unknown value ";
            Hex(out_, v);
        }
    }

private:
    std::string& out_;
    const uint8_t* b_;
    size_t n_;
    bool started_ = false;
};

// Decides where the entry name ends its line relative to the decoded fields.
enum class Lead : uint8_t {
    Plain,   // the name alone; fields (if any) follow on its line
    Break,   // a line end after the name when the fields are decoded
    OwnLine, // the name always ends its line
};

// How the frame length n must compare with CodeEntry::total before the fields are decoded.
enum class Size : uint8_t { Any, Equal, AtLeast };

using FieldFn = void (*)(Fields&);

// total is the whole frame length, control byte and checksum included. For example, 0x11 has total
// 5: three leading bytes, one payload byte and the checksum.
struct CodeEntry {
    const char* name; // nullptr: code not listed
    Lead lead;
    Size size;
    uint8_t total;
    FieldFn fields;
};

void BaudField(Fields& f) {
    // The payload byte is a rate code; it is turned into a number by CodeToBaud and printed in
    // decimal.
    f.Line() += "\tBaud rate: " + std::to_string(CodeToBaud(f.P(1)));
}

void Versions2(Fields& f) {
    f.Byte("\tMajor version number: ", f.P(1));
    f.Byte("\tMinor version number: ", f.P(2));
}

struct SentTable {
    // Zero-initialised, so every code not set below has a null name and is shown as "Unknown
    // Response" with its bytes.
    CodeEntry e[256] = {};
    SentTable() {
        using L = Lead;
        using S = Size;
        e[0x10] = {"Report firmware version ", L::Plain, S::Any, 0, nullptr};
        e[0x11] = {"Change baud rate ", L::Break, S::Equal, 5, BaudField};
        // 68 = 3 leading bytes + 64 test bytes + checksum. All 64 bytes go on one line.
        e[0x12] = {"Test RS232 Link ", L::Break, S::Equal, 68, [](Fields& f) {
                       std::string& line = f.Line();
                       for (size_t k = 1; k <= 64; ++k) {
                           Hex(line, f.P(k));
                           line += ' ';
                       }
                   }};
        e[0x14] = {"Set signal states ", L::Break, S::Equal, 10, [](Fields& f) {
                       f.Byte("\tPort A Tris: ", f.P(1));
                       f.Byte("\tPort B Tris: ", f.P(2));
                       f.Byte("\tPort C Tris: ", f.P(3));
                       f.Byte("\tPort A Data: ", f.P(4));
                       f.Byte("\tPort B Data: ", f.P(5));
                       f.Byte("\tPort C Data: ", f.P(6));
                   }};
        e[0x15] = {"Report signal states ", L::Plain, S::Any, 0, nullptr};
        e[0x16] = {"Test Target ", L::Plain, S::Any, 0, nullptr};
        e[0x17] = {"Write to the TYX data EEPROM ", L::Plain, S::AtLeast, 5, [](Fields& f) {
                       f.Address1();
                       f.Data(1);
                   }};
        e[0x18] = {"Read from the TYX data EEPROM ", L::Break, S::Equal, 6, [](Fields& f) {
                       f.Address1();
                       f.Count(2);
                   }};
        e[0x19] = {"gets hardware revision from bootloader", L::OwnLine, S::Any, 0, nullptr};
        e[0x1A] = {"gets supported target family", L::OwnLine, S::Any, 0, nullptr};
        e[0x1B] = {"gets maximum supported packet size", L::OwnLine, S::Any, 0, nullptr};
        e[0x1C] = {"toggle clk and data pins", L::OwnLine, S::Any, 0, nullptr};
        e[0x20] = {"Set keldo pinout and vdd ", L::OwnLine, S::Equal, 7, [](Fields& f) {
                       // The name has already ended its line, so this empty first field makes the
                       // next field start one line further down, leaving a blank line between the
                       // name and the values.
                       f.Line("");
                       f.Byte("\tPinout: ", f.P(1));
                       f.Byte("\tlsb vdd: ", f.P(2));
                       f.Byte("\tlsb vdd: ", f.P(3));
                   }};
        e[0x21] = {"Keldo deactivate ", L::OwnLine, S::Equal, 5, [](Fields& f) {
                       f.Line("");
                       f.Byte("\tstatus: ", f.P(1));
                   }};
        e[0x22] = {"Set keldo vpp ", L::OwnLine, S::Equal, 5, [](Fields& f) {
                       f.Line("");
                       f.Byte("\tvpp: ", f.P(1));
                   }};
        e[0x23] = {"Keldo Set Status ", L::OwnLine, S::Equal, 5, [](Fields& f) {
                       f.Line("");
                       f.Byte("\tstatus: ", f.P(1));
                   }};
        e[0x24] = {"Keldo read target vdd ", L::OwnLine, S::Equal, 5, [](Fields& f) {
                       f.Line("");
                       f.Byte("\tsource: ", f.P(1));
                   }};
        e[0x25] = {"Keldo Button Control ", L::OwnLine, S::Equal, 5, [](Fields& f) {
                       f.Line("");
                       f.Choice(f.P(1), {"status:disabled", "status:enabled"});
                   }};
        e[0x26] = {"configure the set pinout(vp,clk,data,vdd to 5)", L::OwnLine, S::Any, 0, nullptr};
        e[0x31] = {"Start firmware reload ", L::Plain, S::Any, 0, nullptr};
        e[0x32] = {"Write to TYX ROM ", L::Plain, S::AtLeast, 6, [](Fields& f) {
                       f.Address3();
                       f.Data(3);
                   }};
        e[0x33] = {"Firmware reload is finished ", L::OwnLine, S::Any, 0, nullptr};
        e[0x34] = {"Read from the TYX ROM ", L::Break, S::Equal, 8, [](Fields& f) {
                       f.Address3();
                       f.Count(4);
                   }};
        e[0x3A] = {"Erase TYX ROM ", L::OwnLine, S::Equal, 8, [](Fields& f) {
                       f.Line("");
                       f.Address3();
                       f.Count(4);
                   }};
        e[0x40] = {"Turn on progamming voltage ", L::OwnLine, S::Equal, 5, [](Fields& f) {
                       // Payload byte 1 picks the text: 0 is the 5 V mode and 1 is the 3 V mode.
                       // Any other value prints "Unknown value xx". There is no blank line here,
                       // because no empty first field comes before it.
                       f.Choice(f.P(1), {"std tyx-r running at 5 volts", "tyxr-3v running at 3 volts"});
                   }};
        e[0x41] = {"Set target ROM access ", L::Break, S::Equal, 5,
                   [](Fields& f) { f.Line(AccessName(f.P(1))); }};
        e[0x42] = {"Write to the target ROM ", L::Plain, S::AtLeast, 7, [](Fields& f) {
                       f.Address3();
                       f.Data(3);
                   }};
        e[0x43] = {"Erase the target ", L::Break, S::Equal, 5, [](Fields& f) {
                       static const char* const kinds[] = {"Program space", "EEPROM data", "Bulk erase"};
                       // The indices follow kEraseProgram, kEraseEEPROM and kEraseBulk.
                       f.Line(f.P(1) < 3 ? kinds[f.P(1)] : "Unknown erase type");
                   }};
        e[0x44] = {"Read from the target ROM ", L::Break, S::Equal, 8, [](Fields& f) {
                       f.Address3();
                       f.Count(4);
                   }};
        e[0x45] = {"Write to the target data EEPROM ", L::Plain, S::AtLeast, 6, [](Fields& f) {
                       f.Address2();
                       f.Data(2);
                   }};
        e[0x46] = {"Read from the target data EEPROM ", L::Break, S::Equal, 7, [](Fields& f) {
                       f.Address2();
                       f.Count(3);
                   }};
        e[0x47] = {"Turn off programming voltage ", L::Plain, S::Any, 0, nullptr};
        e[0x50] = {"Hold the target in reset ", L::Plain, S::Any, 0, nullptr};
        e[0x51] = {"Release the target from reset ", L::Plain, S::Any, 0, nullptr};
        e[0x52] = {"Reset the target into the debugger ", L::Plain, S::Any, 0, nullptr};
        e[0x53] = {"Halt the target ", L::Plain, S::Any, 0, nullptr};
        e[0x54] = {"Continue ", L::Break, S::Equal, 8, [](Fields& f) {
                       f.Address3();
                       f.Byte("\tUserstream: ", f.P(4));
                   }};
        e[0x55] = {"Single step the target", L::Plain, S::Any, 0, nullptr};
        e[0x56] = {"Check the debugger ", L::Plain, S::Any, 0, nullptr};
        e[0x60] = {"Debugger read RAM 8 ", L::Break, S::Equal, 7, [](Fields& f) {
                       f.Address2();
                       f.Count(3);
                   }};
        e[0x61] = {"Debugger write RAM ", L::Plain, S::AtLeast, 6, [](Fields& f) {
                       f.Address2();
                       f.Data(2);
                   }};
        e[0x62] = {"Debugger read target data EEPROM ", L::Break, S::Equal, 7, [](Fields& f) {
                       f.Address2();
                       f.Count(3);
                   }};
        e[0x63] = {"Debugger write target data EEPROM ", L::Plain, S::AtLeast, 6, [](Fields& f) {
                       f.Address2();
                       f.Data(2);
                   }};
        e[0x64] = {"Debugger writes to target ROM", L::Plain, S::AtLeast, 7, [](Fields& f) {
                       f.Address3();
                       f.Data(3);
                   }};
        // Plain with decoded fields: the first field continues straight after the name on the same
        // line.
        e[0x65] = {"Debugger reads from target ROM", L::Plain, S::Equal, 8, [](Fields& f) {
                       f.Address3();
                       f.Count(4);
                   }};
        e[0x66] = {"Debugger reads target speed", L::Plain, S::Any, 0, nullptr};
        e[0x67] = {"Debugger reads target stack", L::Plain, S::Equal, 7, [](Fields& f) {
                       f.Address2();
                       f.Byte("\tCount:", f.P(3));
                   }};
        e[0x68] = {"Debugger writes target stack", L::Plain, S::AtLeast, 6, [](Fields& f) {
                       f.Address2();
                       f.Data(2);
                   }};
        e[0x69] = {"Debugger read RAM 16", L::Break, S::Equal, 7, [](Fields& f) {
                       f.Address2();
                       f.Count(3);
                   }};
        e[0xB0] = {"Start firmware", L::OwnLine, S::Any, 0, nullptr};
        // Payload byte 1 is the chip type, byte 2 an access code named by AccessName, and byte 3
        // is printed in decimal.
        e[0xB2] = {"Set target ", L::Break, S::Equal, 7, [](Fields& f) {
                       static const char* const kinds[] = {"PIC16", "PIC18", "DSPIC"};
                       f.Line(f.P(1) < 3 ? kinds[f.P(1)] : "Unknown chip type");
                       f.Line(AccessName(f.P(2)));
                       f.Line() += std::to_string(f.P(3));
                   }};
    }
};

// The same layout as SentTable, keyed by the code of frames that arrive from the unit.
struct ReceivedTable {
    CodeEntry e[256] = {};
    ReceivedTable() {
        using L = Lead;
        using S = Size;
        e[0x38] = {"TYX read TYX ROM ", L::Break, S::AtLeast, 7, [](Fields& f) {
                       f.Address3();
                       f.Data(3);
                   }};
        e[0x90] = {"Report TYX firmware version ", L::Break, S::Equal, 7, Versions2};
        e[0x91] = {"Change baud rate ", L::Break, S::Equal, 5, BaudField};
        // 69 = 3 leading bytes + status byte + 64 echoed bytes + checksum. The echoed bytes are
        // payload bytes 2..65.
        e[0x92] = {"Test RS232 link ", L::Break, S::Equal, 69, [](Fields& f) {
                       f.Choice(f.P(1), {"\tData is good", "\tData is bad"}, "\t");
                       std::string& line = f.Line();
                       line += '\t';
                       for (size_t k = 2; k <= 65; ++k) {
                           Hex(line, f.P(k));
                           line += ' ';
                       }
                   }};
        e[0x95] = {"Signal States ", L::Break, S::Equal, 9, [](Fields& f) {
                       f.Byte("\tPort A: ", f.P(1));
                       f.Byte("\tPort B: ", f.P(2));
                       f.Byte("\tPort C: ", f.P(3));
                       f.Byte("\tAI   0: ", f.P(4));
                       f.Byte("\tAI   1: ", f.P(5));
                   }};
        // Listed with an empty name so that this code is not reported as "Unknown Response". Only
        // the tab and the checksum check follow.
        e[0x96] = {"", L::Plain, S::Any, 0, nullptr};
        // The high byte is shown first: payload 34 12 prints as "Speed: 12 34".
        e[0x97] = {"TYX reads target speed ", L::OwnLine, S::Equal, 6, [](Fields& f) {
                       std::string& line = f.Line();
                       line += "\tSpeed: ";
                       Hex(line, f.P(2));
                       line += ' ';
                       Hex(line, f.P(1));
                   }};
        // The final Line("\t") leaves one more line holding only a tab after the status.
        e[0xA0] = {"KELDO button pressed ", L::Break, S::Equal, 5, [](Fields& f) {
                       f.Byte("\tstatus: ", f.P(1));
                       f.Line("\t");
                   }};
        e[0xA1] = {"Report KELDO firmware version ", L::Break, S::Equal, 7, Versions2};
        e[0xA2] = {"KELDO reads target VDD ", L::Break, S::Equal, 6, [](Fields& f) {
                       std::string& line = f.Line();
                       line += "\thvdd,lvdd: ";
                       Hex(line, f.P(2));
                       Hex(line, f.P(1));
                       f.Line("\t");
                   }};
        e[0xB1] = {"Firmware needs reloading ", L::Plain, S::Any, 0, nullptr};
        e[0xC4] = {"TYX read target ROM ", L::Break, S::AtLeast, 7, [](Fields& f) {
                       f.Address3();
                       f.Data(3);
                   }};
        // Payload byte 1 is the run state. Bytes 2..4 are the program counter, printed most
        // significant first, so 56 34 12 shows as "Current PC: 123456".
        e[0xD0] = {"Target status ", L::Break, S::Equal, 8, [](Fields& f) {
                       f.Choice(f.P(1), {"\tTarget halted", "\tTarget running"}, "\t");
                       std::string& line = f.Line();
                       line += "\tCurrent PC: ";
                       Hex(line, f.P(4));
                       Hex(line, f.P(3));
                       Hex(line, f.P(2));
                   }};
        e[0xE0] = {"TYX reads target RAM ", L::Plain, S::AtLeast, 6, [](Fields& f) {
                       f.Address2();
                       f.Data(2);
                   }};
        e[0xE1] = {"KELDO bootloader hardware version ", L::OwnLine, S::Equal, 7, [](Fields& f) {
                       f.Line("");
                       f.Versions();
                   }};
        e[0xE2] = {"TYX reads target data EEPROM ", L::Break, S::AtLeast, 6, [](Fields& f) {
                       f.Address2();
                       f.Data(2);
                   }};
        e[0xE3] = {"TYX EEPROM data ", L::Break, S::AtLeast, 5, [](Fields& f) {
                       f.Address1();
                       f.Data(1);
                   }};
        e[0xE4] = {"TYX Bootloader hardware revision ", L::Break, S::Equal, 7,
                   [](Fields& f) { f.Versions(); }};
        // The family and size answers are decoded only when they carry their byte.
        e[0xE5] = {"TYX reads supported target family", L::OwnLine, S::AtLeast, 5, [](Fields& f) {
                       // Only the values 1, 2, 3 and 7 have names. Another bit combination, such
                       // as 4 alone or 5, is shown as "unknown target family".
                       switch (f.P(1)) {
                       case 1:
                           f.Line("\tPIC16");
                           break;
                       case 2:
                           f.Line("\tPIC18");
                           break;
                       case 3:
                           f.Line("\tPIC16 and PIC18");
                           break;
                       case 7:
                           f.Line("\tPIC16,PIC18 and DSPIC");
                           break;
                       default:
                           f.Line("\tunknown target family");
                           break;
                       }
                   }};
        e[0xE6] = {"TYX reads stack ", L::Break, S::AtLeast, 6, [](Fields& f) {
                       f.Address2();
                       f.Data(2);
                   }};
        e[0xE7] = {"TYX reads maximum supported packet size ", L::OwnLine, S::AtLeast, 5,
                   [](Fields& f) { f.Byte("\tPacket Size: ", f.P(1)); }};
        e[0xFF] = {"The TYX unit is in the wrong mode ", L::Plain, S::Any, 0, nullptr};
    }
};

// Both tables are built once, on the first call, and are shared afterwards. The direction picks
// the table, because one code can mean different things sent and received.
const CodeEntry& Lookup(bool sent, uint8_t code) {
    static const SentTable sentTable;
    static const ReceivedTable receivedTable;
    return sent ? sentTable.e[code] : receivedTable.e[code];
}

void DecodeFrame(std::string& out, bool sent, const uint8_t* b, size_t n) {
    // The code sits at index 2, so at least three bytes are needed before any table lookup.
    if (n <= 2) {
        out += "Packet length is too short ";
        return;
    }
    const CodeEntry& entry = Lookup(sent, b[2]);
    if (!entry.name) {
        out += "Unknown Response ";
        HexList(out, b, n);
        out += '\n';
    } else {
        out += entry.name;
        // Fields are decoded only when the length matches the entry. For example, a sent 0x11
        // frame of exactly 5 bytes shows its baud rate, while one of 6 bytes shows the name alone.
        bool decode = entry.fields && ((entry.size == Size::Any && n >= 4) ||
                                       (entry.size == Size::Equal && n == entry.total) ||
                                       (entry.size == Size::AtLeast && n >= entry.total));
        // Break entries end the name's line only when fields follow; without fields, the tab and
        // any checksum text stay on the name's line.
        if (entry.lead == Lead::OwnLine || (entry.lead == Lead::Break && decode)) out += '\n';
        if (decode) {
            Fields fields(out, b, n);
            entry.fields(fields);
        }
    }
    out += '\t';
    // The checksum is the XOR of bytes 1 through n-2, leaving out the control byte. For example,
    // frame 03 01 10 11 passes because 01 ^ 10 = 11. The check runs for unknown codes too, and a
    // mismatch dumps the whole frame after the marker.
    uint8_t x = 0;
    for (size_t i = 1; i + 1 < n; ++i) x ^= b[i];
    if (x != b[n - 1]) {
        out += "*** BAD CS *** \n\n\t\t\t\t\t";
        HexList(out, b, n);
    }
}

void DecodeUserStream(std::string& out, bool sent, const uint8_t* b, size_t n) {
    // Needs at least the control byte and the kind byte at index 1.
    if (n < 2) {
        out += "Packet length is too short ";
        return;
    }
    out += "User Stream ";
    // Sent user-stream groups get only the label. Received ones get the kind from byte 1 (1
    // request, 2 push, 3 pop, anything else display) and then all their bytes.
    if (sent) return;
    switch (b[1]) {
    case 1:
        out += "\n\tRequest data ";
        break;
    case 2:
        out += "\n\tPush data ";
        break;
    case 3:
        out += "\n\tPop data ";
        break;
    default:
        out += "\n\tDisplay data ";
        break;
    }
    HexList(out, b, n);
    out += '\n';
}

} // namespace

// Codes from 0 up to the end of kNames index kNames directly. 64, 65 and 66 map to the three dsPIC
// names. Anything else, such as 60 or 70, gives "Unknown access".
const char* AccessName(unsigned code) {
    static const char* const kNames[] = {
        "PIC1216cxxx program only",
        "PIC16c50x program only",
        "PIC16c66x program only",
        "PIC10F200/4 program only",
        "PIC16F81x erase program",
        "PIC16F54 program only",
        "PIC16F57/9 program only",
        "PIC16F202/6 program only",
        "PIC16F913/4 program only",
        "PIC16F916/7 program only",
        "PIC16F716 program only",
        "PIC12F508 program only",
        "PIC12F509 program only",
        "PIC12F609 program only",
        "PIC12F616 program only",
        "PIC16F913/4 program erase",
        "PIC16 program erase",
        "PIC16 program only",
        "PIC16A program erase",
        "PIC16A program only",
        "PIC16F7X program only",
        "PIC16F62x program erase",
        "PIC16F62x program only",
        "PIC12Fxxx program only",
        "PIC16F83/84 program erase",
        "PIC16F84A program erase",
        "PIC16F84A program only",
        "PIC16F81x program only",
        "PIC16F62xA program only",
        "PIC1216Fxxx program only",
        "PIC16F916/7 program erase",
        "MCP program only",
        "PIC185xx5 program only",
        "PIC18x680 program only",
        "PIC18F2_4xx8_64 program only",
        "PIC18CX01 program only",
        "PIC18Cxx2xx8 program only",
        "PIC18F2_4xx32_64 program only",
        "PIC18F2_4xx64_64 program only",
        "PIC18FX4X0 program only",
        "PIC18Fxx2xx8 program only",
        "PIC18Fxx20 program only",
        "PIC18F0xx program only",
        "PIC18Fxx2xx8 program erase",
        "PIC18Fxx20 program erase",
        "PIC18F0xx program erase",
        "PIC18x5x5 program erase",
        "PIC18x6xx program erase",
        "PIC18F2_4xx8_64 program erase",
        "PIC18F2_4xx32_64 program erase",
        "PIC18F2_4xx64_64 program erase",
        "PIC18F2_4xx16_64 program only",
        "PIC18FxxJxx program only",
        "PIC18F2_4xx16_64 program erase",
    };
    static const char* const kDsPicNames[] = {"DSPIC program only", "PIC24F program only",
                                              "DSPIC33F/PIC24H program only"};
    if (code < std::size(kNames)) return kNames[code];
    if (code >= 64 && code < 64 + std::size(kDsPicNames)) return kDsPicNames[code - 64];
    return "Unknown access";
}

// b[0] is the control byte of the group. 0x03 and 0x04 start a framed packet, 0x05 to 0x07 are
// one-byte replies, and 0x08 starts a user stream. The acknowledgement is spelt differently for
// each direction.
void DecodeLogBytes(std::string& out, bool sent, const uint8_t* b, size_t n) {
    if (n == 0) return;
    switch (b[0]) {
    case 0x03:
    case 0x04:
        DecodeFrame(out, sent, b, n);
        return;
    case 0x05:
        out += "Packet not accepted ";
        break;
    case 0x06:
        out += "Packet accepted ";
        break;
    case 0x07:
        out += sent ? "Acknowledgment " : "Acknowledgement ";
        break;
    case 0x08:
        DecodeUserStream(out, sent, b, n);
        return;
    default:
        // Unknown received data starts on a fresh indented line; unknown sent data stays on the
        // entry's line.
        out += sent ? "Unknown data: " : "\n\tUnknown data: ";
        HexList(out, b, n);
        out += '\n';
        return;
    }
    // A control byte followed by more bytes in the same group: keep them all visible.
    if (n > 1) HexList(out, b, n);
}

// ---------------------------------------------------------------------------------------------

TDebugLog& TDebugLog::Instance() {
    // Created on first use and destroyed when the program or library is unloaded. Every free
    // function below goes through this one object.
    static TDebugLog log;
    return log;
}

TDebugLog::~TDebugLog() {
    // Errors from the last write or the close are dropped here, because a destructor must not
    // throw.
    FinishQuietly();
}

std::string TDebugLog::DateText() const {
    // A set dateSource_ replaces the local date and time, which are otherwise formatted by the
    // locale ("%x %X"). strftime returns 0 when the text does not fit, which gives an empty
    // string.
    if (dateSource_) return dateSource_();
    std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    char text[128];
    size_t len = std::strftime(text, sizeof text, "%x %X", &local);
    return std::string(text, len);
}

void TDebugLog::Start(const std::string& path) {
    // An open log is closed first, and any error it had is discarded. O_TRUNC then empties an
    // existing file of the same name.
    FinishQuietly();
    pendingError_.clear();
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        throw ETYXException(std::string("Cannot create the communication log file (") + std::strerror(errno) +
                            "): " + path);
    }
    fd_ = fd;
    active_ = true;
    startMs_ = CurrentClock().NowMs();
    lastWriteMs_ = startMs_;
    buffer_.clear();
    // Leaves room above kFlushThreshold for the entry that crosses it.
    buffer_.reserve(kFlushThreshold + 4096);
    buffer_ += "******QELTYX.DLL communication log file******\nLog created: ";
    buffer_ += DateText();
    buffer_ += "\n\n\n";
    // The header is written at once. If that write fails, WriteOut has already made the log
    // inactive, and Start reports the kept error instead of returning.
    WriteOut();
    if (!active_) {
        std::string error = pendingError_;
        pendingError_.clear();
        throw ETYXException(error);
    }
}

// Writes the footer and closes the file. A close error is kept only when no write error is already
// pending.
void TDebugLog::Finish() {
    if (active_) {
        buffer_ += "\n\nLog finished: ";
        buffer_ += DateText();
        buffer_ += "\n***************End of log********************\n";
        WriteOut();
        if (fd_ >= 0 && ::close(fd_) != 0 && pendingError_.empty()) {
            pendingError_ =
                std::string("The communication log could not be written (") + std::strerror(errno) + ")";
        }
        fd_ = -1;
        active_ = false;
        buffer_.clear();
    }
    // Also runs when the log is no longer active. A write failure that stopped the log mid-run is
    // reported by the next Finish; the error is then cleared, so a second call is silent.
    if (!pendingError_.empty()) {
        std::string error = pendingError_;
        pendingError_.clear();
        throw ETYXException(error);
    }
}

void TDebugLog::FinishQuietly() noexcept {
    try {
        Finish();
    } catch (...) {
    }
}

void TDebugLog::Flush() noexcept {
    // Does nothing when no log is open or nothing is buffered. A write failure stops the log and
    // leaves its error for Finish.
    if (active_ && !buffer_.empty()) WriteOut();
}

// Writes the buffer to the file. On an error the log stops and the error is kept for FinishLog.
void TDebugLog::WriteOut() {
    // Loops until every byte is written, continuing after partial writes and retrying after EINTR.
    // A zero return counts as EIO. The buffer is cleared even after a failure, so text that was
    // not written is lost.
    const char* p = buffer_.data();
    size_t left = buffer_.size();
    while (left > 0) {
        ssize_t done = ::write(fd_, p, left);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) {
            pendingError_ = std::string("The communication log could not be written (") +
                            std::strerror(done < 0 ? errno : EIO) + ")";
            ::close(fd_);
            fd_ = -1;
            active_ = false;
            break;
        }
        p += done;
        left -= size_t(done);
    }
    buffer_.clear();
}

void TDebugLog::TimePrefix() {
    // lastWriteMs_ changes only here and in Start. A flush triggered by the size threshold does
    // not restart the interval.
    const uint64_t now = CurrentClock().NowMs();
    // Entries of a long export (a debug run, a large download) do not wait for its end. (WriteOut
    // itself must not read the clock: it also runs when the library is unloaded.)
    if (now - lastWriteMs_ >= kFlushIntervalMs) {
        if (!buffer_.empty()) WriteOut();
        lastWriteMs_ = now;
    }
    // Time since Start as minutes:seconds:milliseconds, with the minutes wrapping at 60. For
    // example, 125432 ms gives "02:05:432:".
    uint64_t ms = now - startMs_;
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u:%03u:\t", unsigned(ms / 60000 % 60), unsigned(ms / 1000 % 60),
                  unsigned(ms % 1000));
    buffer_ += text;
}

void TDebugLog::Entry(bool sent, const uint8_t* b, size_t n) {
    // Each group becomes one entry: time, direction, decoded text and a line end. The buffer goes
    // to the file once it reaches kFlushThreshold.
    TimePrefix();
    buffer_ += sent ? "Device: PC\t" : "Device: TYX\t";
    DecodeLogBytes(buffer_, sent, b, n);
    buffer_ += '\n';
    if (buffer_.size() >= kFlushThreshold) WriteOut();
}

void TDebugLog::Note(const std::string& text) {
    // Notes are dropped while no log is open or when the text is empty, so callers need not check
    // LogActive first.
    if (!active_ || text.empty()) return;
    TimePrefix();
    buffer_ += text;
    buffer_ += '\n';
    if (buffer_.size() >= kFlushThreshold) WriteOut();
}

// ---------------------------------------------------------------------------------------------

void LogSent(const Bytes& bytes) {
    // These free functions all forward to the single TDebugLog instance, so callers never hold a
    // reference to it.
    TDebugLog::Instance().Sent(bytes);
}
void LogReceived(const Bytes& bytes) {
    TDebugLog::Instance().Received(bytes);
}
void LogNote(const std::string& text) {
    TDebugLog::Instance().Note(text);
}

void StartLog(const std::string& path) {
    TDebugLog::Instance().Start(path);
}
void FinishLog() {
    TDebugLog::Instance().Finish();
}
void FlushLog() {
    TDebugLog::Instance().Flush();
}
bool LogActive() {
    return TDebugLog::Instance().Active();
}

} // namespace qel

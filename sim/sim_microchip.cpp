// A unit that runs Microchip's own in-circuit-debugger firmware, as that firmware sees its line:
// commands "$" + four hexadecimal digits + CR, answers of two bytes (high byte first), "U" answered
// with "u" at whatever speed it came (the firmware finds the line speed from it). Behind it the target
// chip (program words and data EEPROM) and the unit's own program memory (PIC16 words), into which
// the QEL bootloader can be written; after that the unit starts as a TYX bootloader without firmware.
#include <cstdio>

#include "sim/simunit_impl.h"

namespace qelsim {

namespace {

constexpr uint16_t kInitialize = 0x6300;
constexpr uint16_t kVersion = 0x7F00;
constexpr uint16_t kTargetProgram = 0x7005;
constexpr uint16_t kTargetPrepare = 0x7020;
constexpr uint16_t kTargetMode = 0x7000;
constexpr uint16_t kTargetFinish = 0x7001;
constexpr uint16_t kTargetData = 0x7006;
constexpr uint16_t kUnlock1 = 0x6356;
constexpr uint16_t kUnlock2 = 0x6365;
constexpr uint16_t kUnitFinish = 0x6308;

std::string Word4(uint16_t w) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", w);
    return text;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

} // namespace

void SimUnit::Impl::McHearByte(uint8_t b, uint64_t t, int32_t hostBaud) {
    if (!mcInCommand && b == 'U') {
        SetBaud(hostBaud, t);
        Entry in;
        in.dir = Dir::HostToUnit;
        in.text = "mc U";
        in.baud = hostBaud;
        in.timeUs = t;
        Record(in);
        Entry outEntry;
        outEntry.dir = Dir::UnitToHost;
        outEntry.text = "mc u";
        outEntry.baud = baud;
        outEntry.timeUs = t;
        Record(outEntry);
        Emit({'u'}, t);
        return;
    }
    if (hostBaud != baud) {
        Entry e;
        e.dir = Dir::HostToUnit;
        e.kind = Kind::Lost;
        e.payload = {b};
        e.baud = hostBaud;
        e.timeUs = t;
        Record(std::move(e));
        return;
    }
    if (b == '$') {
        // A new command, or the host's acknowledgement of an answer.
        mcInCommand = true;
        mcLine.clear();
        return;
    }
    if (!mcInCommand) return;
    if (b != '\r') {
        mcLine.push_back(char(b));
        if (mcLine.size() > 4) mcInCommand = false;
        return;
    }
    mcInCommand = false;
    if (mcLine.size() != 4) return;
    uint16_t w = 0;
    for (char c : mcLine) {
        const int d = HexDigit(c);
        if (d < 0) return;
        w = uint16_t(w << 4 | d);
    }
    Entry e;
    e.dir = Dir::HostToUnit;
    e.text = "mc H:" + Word4(w);
    e.baud = hostBaud;
    e.timeUs = t;
    Record(std::move(e));
    McCommand(w, t);
}

void SimUnit::Impl::McAnswer(uint16_t w, uint64_t t) {
    Entry e;
    e.dir = Dir::UnitToHost;
    e.text = "mc U:" + Word4(w);
    e.baud = baud;
    e.timeUs = t;
    Record(std::move(e));
    Emit({uint8_t(w >> 8), uint8_t(w)}, t + uint64_t(sc.answerDelayMs) * 1000);
}

void SimUnit::Impl::McCommand(uint16_t w, uint64_t t) {
    TargetMemory& mem = *unit.memory_;
    // Writing the unit's own memory: plain program words until the finish command.
    if (mcWrite == McWrite::UnitMemory && w < 0x4000) {
        const uint32_t at = mcUnitAddress * 2;
        st.unitRom[at] = uint8_t(w);
        st.unitRom[at + 1] = uint8_t(w >> 8);
        ++mcUnitAddress;
        ++mcUnitWords;
        McAnswer(w, t);
        return;
    }
    if (w & 0x8000) {
        if (mcWrite == McWrite::TargetProgram) {
            const uint16_t word = w & 0x3FFF;
            mem.WriteRom(mcAddress++, {uint8_t(word), uint8_t(word >> 8)});
            McAnswer(word, t);
        } else if (mcWrite == McWrite::TargetData) {
            const uint8_t byte = uint8_t(w);
            mem.WriteEeprom(mcAddress++, {byte});
            McAnswer(uint16_t(0x3F00 | byte), t);
        } else {
            McAnswer(0x0000, t);
        }
        return;
    }
    switch (w) {
    case kInitialize:
        mcWrite = McWrite::None;
        McAnswer(w, t);
        return;
    case kVersion:
        McAnswer(sc.mcVersion, t);
        return;
    case kTargetProgram:
        mcSelected = McWrite::TargetProgram;
        McAnswer(w, t);
        return;
    case kTargetData:
        mcSelected = McWrite::TargetData;
        McAnswer(w, t);
        return;
    case kTargetPrepare:
        // The firmware's target reload replaces each word it writes.
        mem.SetAccessCode(4);
        McAnswer(0x0000, t);
        return;
    case kTargetMode:
        McAnswer(0x0000, t);
        return;
    case kTargetFinish:
        mcWrite = McWrite::None;
        McAnswer(w, t);
        return;
    case kUnlock1:
        mcUnlock = mcUnlock == 1 ? 2 : 0;
        McAnswer(w, t);
        return;
    case kUnlock2:
        if (mcUnlock == 2) {
            mcWrite = McWrite::UnitMemory;
            mcUnitWords = 0;
        }
        mcUnlock = 0;
        McAnswer(w, t);
        return;
    case kUnitFinish:
        if (mcWrite == McWrite::UnitMemory && mcUnitWords > 0) {
            // The QEL bootloader is in: from the next start the unit announces it, without firmware.
            sc.kind = UnitKind::TyxBootFail;
            sc.bootFailAnswer = ans::NoFirmware;
            sc.unitWordAddresses = true;
            Note("QEL bootloader written", t);
        }
        mcWrite = McWrite::None;
        McAnswer(w, t);
        return;
    default:
        break;
    }
    if ((w & 0xE000) == 0x2000) {
        // Target address for the selected write sequence.
        mcAddress = w & 0x1FFF;
        mcWrite = mcSelected;
        McAnswer(w, t);
        return;
    }
    if ((w & 0xE000) == 0x4000) {
        mcUnitAddress = w & 0x1FFF;
        mcUnlock = 1;
        McAnswer(w, t);
        return;
    }
    McAnswer(0x0000, t);
}

} // namespace qelsim

// PIC18 debugging: the hardware breakpoint and RAM breakpoint registers of the debug executive,
// software breakpoints in program rows, the break-mode switch.
#include <algorithm>
#include <cstdio>
#include <string>

#include "library/device/pic18_family.h"
#include "library/link/library_errors.h"
#include "library/link/communication_log.h"
#include "library/link/command_set.h"
#include "library/link/link_layer.h"

namespace qel {

namespace {

// Software breakpoints rewrite whole rows of this many bytes, aligned down: address 0x1236 uses
// row 0x1200, offset 0x36.
constexpr uint32_t kRowBytes = 64;
// WriteBreakRow writes and reads back up to this many times.
constexpr int kRowAttempts = 10;
constexpr uint8_t kBreakWordLow = 0xE0;
constexpr uint8_t kBreakWordHigh = 0x00;

// Debug registers of the hardware breakpoint units (0 and 1 share the first).
struct BreakUnit {
    uint32_t address;   // 3 bytes: word address of a program breakpoint, low byte first
    uint32_t passCount; // 1 byte
    uint32_t control;   // 2 bytes: RAM breakpoint control word
    uint32_t value;     // 1 byte: RAM breakpoint value
    uint32_t flag;      // ORed into the program address (20 bits) / the control word
};

// Units 2 and 3 have their own registers with the flag set. Every other unit number uses the first
// set without the flag. In each set, the address and value fields name the same register.
BreakUnit UnitRegisters(uint8_t unit) {
    if (unit == 2) return {0xFB2, 0xFB1, 0xFB3, 0xFB2, 0x1};
    if (unit == 3) return {0xFAE, 0xFAD, 0xFAF, 0xFAE, 0x1};
    return {0xFB7, 0xFB6, 0xFB8, 0xFB7, 0x0};
}

std::string Format8Hex(uint32_t v) {
    char text[12];
    std::snprintf(text, sizeof text, "%08X", v);
    return text;
}

// Little-endian, n bytes: Le(0x12345, 3) gives 45 23 01.
Bytes Le(uint32_t v, size_t n) {
    Bytes out;
    for (size_t i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return out;
}

} // namespace

void TFPIC18::ResetIntoDebugger() {
    TDebugCapable::ResetIntoDebugger();
    const size_t n = Breakpoints.Count();
    // After the base reset, unit 0's address register is re-armed with the first entry's word
    // address. This happens when exactly one breakpoint exists, or in mode 1 with any. For
    // example, 0x1234 becomes 0x091A.
    if (n == 1 || (BreakMode == 1 && n >= 1)) {
        const uint32_t word = (Breakpoints.Entry(0).address / 2) & 0xFFFFF;
        WriteRam(memdata{0xFB7, Le(word, 3), 0});
    }
}

int TFPIC18::MaxBreakpoints() {
    // -1 in mode 1; 1 in any mode other than 0 and 1.
    if (BreakMode == 1) return -1;
    if (BreakMode != 0) return 1;
    const uint8_t kind = ChipRecordValid() ? Record().HardwareBreakpointKind() : 0;
    // Kinds 2 and 3 have three breakpoint units; every debuggable PIC18 has at least one.
    return (kind == 2 || kind == 3) ? 3 : 1;
}

bool TFPIC18::WriteBreakRow(uint32_t address, const Bytes& bytes, const char* logText) {
    const uint32_t row = address & ~(kRowBytes - 1);
    const size_t at = address & (kRowBytes - 1);
    TQelLink& link = QelLink();
    Bytes data = DebugReadROM(link, row, kRowBytes).data;
    // A short read is padded with 0xFF so the row always holds 64 bytes before the new bytes are
    // laid over it.
    data.resize(kRowBytes, 0xFF);
    std::copy(bytes.begin(), bytes.end(), data.begin() + static_cast<long>(at));
    for (int attempt = 1; attempt <= kRowAttempts; ++attempt) {
        DebugWriteROM(link, memdata{row, data, 0});
        // Success only when the read-back equals the whole row. The attempt number goes into the
        // log; after ten mismatches the result is false.
        if (DebugReadROM(link, row, kRowBytes).data == data) {
            char text[80];
            std::snprintf(text, sizeof text, "%s%X on %02X attempt", logText, address, attempt);
            LogNote(text);
            return true;
        }
    }
    return false;
}

bool TFPIC18::AddBreakpoint(uint32_t address, uint8_t unit, uint8_t passCount) {
    if (!Breakpoints.AddBreakpointEntry(address)) return false;
    if (BreakMode == 1) {
        TBreakPoint& entry = *Breakpoints.Find(address);
        entry.kind = kSoftwareBreakpoint;
        const uint32_t row = address & ~(kRowBytes - 1);
        const size_t at = address & (kRowBytes - 1);
        Bytes data = DebugReadROM(QelLink(), row, kRowBytes).data;
        data.resize(kRowBytes, 0xFF);
        // The saved bytes come from the chip's current row, so removing the breakpoint later puts
        // back what the flash held.
        entry.saved.assign(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at) + 2);
        return WriteBreakRow(address, Bytes{kBreakWordLow, kBreakWordHigh}, "added breakpoint at ");
    }
    // Units above 3 become 1, which shares unit 0's registers.
    if (unit > 3) unit = 1;
    const BreakUnit r = UnitRegisters(unit);
    // Byte address / 2, kept to 20 bits, with bit 20 set for units 2 and 3. For example, unit 2 at
    // 0x1234 writes 1A 09 10.
    const uint32_t word = ((address / 2) & 0xFFFFF) | (r.flag ? 0x100000 : 0);
    try {
        WriteRam(memdata{r.address, Le(word, 3), 0});
        if (passCount != 0) WriteRam(memdata{r.passCount, Bytes{passCount}, 0});
    } catch (const ETYXException&) {
        return false;
    }
    return true;
}

bool TFPIC18::RemoveBreakpoint(uint32_t address, uint8_t unit) {
    TBreakPoint* entry = Breakpoints.Find(address);
    if (!entry) return false;
    // Software entries rewrite their row with the saved bytes; an entry without two saved bytes
    // skips the write. Hardware entries get a zero address and a zero pass count. The entry leaves
    // the list only after the chip accepted the change.
    if (entry->kind == kSoftwareBreakpoint) {
        if (entry->saved.size() == 2 && !WriteBreakRow(address, entry->saved, "removed breakpoint at "))
            return false;
    } else {
        if (unit > 3) unit = 1;
        const BreakUnit r = UnitRegisters(unit);
        try {
            WriteRam(memdata{r.address, Bytes(3, 0), 0});
            WriteRam(memdata{r.passCount, Bytes{0}, 0});
        } catch (const ETYXException&) {
            return false;
        }
    }
    return Breakpoints.RemoveBreakpointEntry(address);
}

bool TFPIC18::AddRamBreakpoint(uint32_t address, uint8_t accessKind, uint8_t unit, uint8_t passCount,
                               uint8_t value) {
    // Outside mode 0, RAM breakpoints report success without touching the chip.
    if (BreakMode != 0) return true;
    if (unit > 3 || unit == 0) unit = 1;
    const BreakUnit r = UnitRegisters(unit);
    try {
        // The pass count is written first, so an unknown access kind can still have changed it
        // before returning true.
        if (passCount != 0) WriteRam(memdata{r.passCount, Bytes{passCount}, 0});
        uint16_t control;
        // The top bits of the control word select the access kind. Kinds 1 and 2 keep 12 address
        // bits, while 3 and 4 take the whole address. For example, kind 2 at 0x123 on unit 2
        // writes 0xB123 (bytes 23 B1).
        switch (accessKind) {
        case 1:
            control = static_cast<uint16_t>((address & 0xFFF) | 0x8000);
            break;
        case 2:
            control = static_cast<uint16_t>((address & 0xFFF) | 0xA000);
            break;
        case 3:
            control = static_cast<uint16_t>(address | 0xC000);
            break;
        case 4:
            control = static_cast<uint16_t>(address | 0xE000);
            break;
        default:
            return true;
        }
        if (r.flag) control |= 0x1000;
        WriteRam(memdata{r.control, Le(control, 2), 0});
        // Only kinds 2 and 4 use the value register.
        if (accessKind == 2 || accessKind == 4) WriteRam(memdata{r.value, Bytes{value}, 0});
    } catch (const ETYXException&) {
        return false;
    }
    return true;
}

bool TFPIC18::RemoveRamBreakpoint(uint8_t unit) {
    if (BreakMode != 0) return true;
    if (unit > 3 || unit == 0) unit = 1;
    const BreakUnit r = UnitRegisters(unit);
    try {
        WriteRam(memdata{r.passCount, Bytes{0}, 0});
        WriteRam(memdata{r.control, Bytes{0, 0}, 0});
        WriteRam(memdata{r.value, Bytes{0}, 0});
    } catch (const ETYXException&) {
        return false;
    }
    return true;
}

void TFPIC18::SetBreakMode(uint8_t mode) {
    if (mode == BreakMode) return;
    // The first row that cannot be restored throws, and BreakMode stays unchanged; entries before
    // it are already converted. Entering mode 1 patches nothing, so only breakpoints added while
    // in mode 1 patch rows.
    if (BreakMode == 1) {
        // Leaving software breakpoints: their program words go back into flash; the entries become
        // hardware entries (only those that hold saved bytes had patched anything).
        for (size_t i = 0; i < Breakpoints.Count(); ++i) {
            TBreakPoint& entry = Breakpoints.Entry(i);
            if (entry.kind == kSoftwareBreakpoint && entry.saved.size() == 2 &&
                !WriteBreakRow(entry.address, entry.saved, "removed breakpoint at "))
                throw ETYXException("Could not remove breakpoint address: " + Format8Hex(entry.address));
            entry.kind = kHardwareBreakpoint;
            entry.saved.clear();
        }
    }
    BreakMode = mode;
    Breakpoints.Mode = mode;
    // The link-level reset is called here, not this class's ResetIntoDebugger override.
    qel::ResetIntoDebugger(QelLink());
}

} // namespace qel

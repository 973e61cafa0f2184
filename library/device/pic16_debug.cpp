// PIC16 debugging: software breakpoints and the break-mode switch.
#include <algorithm>

#include "library/device/pic16_family.h"
#include "library/link/command_set.h"
#include "library/link/link_layer.h"

namespace qel {

uint32_t TFPIC16::BreakpointGranularity() const {
    const uint8_t algorithm = ChipRecordValid() ? Record().Algorithm() : 0;
    return (algorithm == 2 || algorithm == 11 || algorithm == 12) ? 4 : 1;
}

// Reads the aligned group of words holding the address, saves the word at the address and writes the
// group back with the break word in its place.
void TFPIC16::PatchBreakWord(TBreakPoint& entry) {
    const uint32_t g = BreakpointGranularity();
    const uint32_t aligned = g * (entry.address / g);
    const size_t at = 2 * size_t(entry.address - aligned);
    memdata words = DebugReadROM(QelLink(), aligned, uint8_t(2 * g));
    if (words.data.size() < at + 2) words.data.resize(at + 2, 0);
    entry.kind = kSoftwareBreakpoint;
    entry.saved.assign(words.data.begin() + long(at), words.data.begin() + long(at + 2));
    words.data[at] = kPic16BreakWordLow;
    words.data[at + 1] = kPic16BreakWordHigh;
    DebugWriteROM(QelLink(), {aligned, words.data, 0});
}

// The same group with the saved word put back (its neighbours as the chip holds them now).
void TFPIC16::RestoreBreakWord(const TBreakPoint& entry) {
    if (entry.saved.size() != 2) return;
    const uint32_t g = BreakpointGranularity();
    const uint32_t aligned = g * (entry.address / g);
    const size_t at = 2 * size_t(entry.address - aligned);
    Bytes words = entry.saved;
    if (g > 1) {
        words = DebugReadROM(QelLink(), aligned, uint8_t(2 * g)).data;
        if (words.size() < at + 2) words.resize(at + 2, 0);
        std::copy(entry.saved.begin(), entry.saved.end(), words.begin() + long(at));
    }
    DebugWriteROM(QelLink(), {aligned, words, 0});
}

bool TFPIC16::AddBreakpoint(uint32_t address, uint8_t unit, uint8_t passCount) {
    (void)unit;
    (void)passCount;
    if (!Breakpoints.AddBreakpointEntry(address)) return false;
    if (BreakMode == 1) PatchBreakWord(*Breakpoints.Find(address));
    return true;
}

bool TFPIC16::RemoveBreakpoint(uint32_t address, uint8_t unit) {
    (void)unit;
    TBreakPoint* entry = Breakpoints.Find(address);
    if (!entry) return false;
    if (entry->kind == kSoftwareBreakpoint) RestoreBreakWord(*entry);
    return Breakpoints.RemoveBreakpointEntry(address);
}

void TFPIC16::SetBreakMode(uint8_t mode) {
    if (mode == BreakMode) return;
    BreakMode = mode;
    Breakpoints.Mode = mode;
    for (size_t i = 0; i < Breakpoints.Count(); ++i) {
        TBreakPoint& entry = Breakpoints.Entry(i);
        if (mode == 0) {
            if (entry.kind == kSoftwareBreakpoint) RestoreBreakWord(entry);
            entry.kind = kHardwareBreakpoint;
            entry.saved.clear();
        } else if (mode == 1) {
            PatchBreakWord(entry);
        }
    }
    qel::ResetIntoDebugger(QelLink());
}

} // namespace qel

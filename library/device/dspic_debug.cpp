// dsPIC debugging: software breakpoints in program rows and the break-mode switch.
#include <algorithm>
#include <vector>

#include "library/device/dspic_family.h"
#include "library/link/command_set.h"
#include "library/link/link_layer.h"

namespace qel {

namespace {

constexpr uint32_t kRowUnits = 64;                // program-counter units a row
constexpr uint32_t kRowBytes = kRowUnits / 2 * 3; // 32 words, three bytes each
// The two bytes that a software breakpoint writes over a word's low and middle bytes in its row.
constexpr uint8_t kBreakWordLow = 0xE0;
constexpr uint8_t kBreakWordHigh = 0x00;

// Byte offset of the word at a program-counter address within its row.
size_t RowOffset(uint32_t address) {
    // Two program-counter units a word, three bytes a word: address 0x1236 gives 0x1236 % 64 = 54,
    // 54 / 2 = 27, 27 * 3 = 81.
    return (address % kRowUnits) / 2 * 3;
}

} // namespace

StoredMem& Tfdspic::ShadowRow(uint32_t address) {
    // Rows are cached in BreakpointShadow by their first address, so every breakpoint in one row
    // patches the same copy and a later write keeps the earlier patches.
    const uint32_t row = address - address % kRowUnits;
    for (auto& stored : BreakpointShadow)
        if (stored.address == static_cast<int32_t>(row)) return stored;
    // The row as the image has it, found by address (program-counter units once the image is
    // prepared, file addresses before); bytes the image does not hold come from the chip.
    Bytes data(kRowBytes, 0);
    std::vector<bool> have(kRowBytes, false);
    for (const auto& block : ProgramBlocks) {
        const uint32_t start =
            BlocksPrepared ? static_cast<uint32_t>(block.address) : static_cast<uint32_t>(block.address) / 2;
        for (size_t k = 0; k < block.data.size(); ++k) {
            // Each three data bytes are one word, two program-counter units past the previous one;
            // bytes outside this row are skipped.
            const uint32_t pc = start + static_cast<uint32_t>(k / 3) * 2;
            if (pc < row || pc >= row + kRowUnits) continue;
            const size_t at = RowOffset(pc) + k % 3;
            data[at] = block.data[k];
            have[at] = true;
        }
    }
    if (std::find(have.begin(), have.end(), false) != have.end()) {
        Bytes chip = DebugReadROM(QelLink(), row, kRowBytes).data;
        // A short chip reply is padded with 0xFF, so every byte the image lacks still gets a
        // value.
        chip.resize(kRowBytes, 0xFF);
        for (size_t i = 0; i < kRowBytes; ++i)
            if (!have[i]) data[i] = chip[i];
    }
    BreakpointShadow.push_back(StoredMem{static_cast<int32_t>(row), std::move(data)});
    return BreakpointShadow.back();
}

bool Tfdspic::AddBreakpoint(uint32_t address, uint8_t unit, uint8_t passCount) {
    (void)unit;
    (void)passCount;
    // A duplicate address returns false without touching the chip; in any break mode but 1 only
    // the list entry is made.
    if (!Breakpoints.AddBreakpointEntry(address)) return false;
    if (BreakMode != 1) return true;
    TBreakPoint& entry = *Breakpoints.Find(address);
    StoredMem& row = ShadowRow(address);
    const size_t at = RowOffset(address);
    entry.kind = kSoftwareBreakpoint;
    // The two bytes at the word's offset are kept in the entry so that RemoveBreakpoint can put
    // them back.
    entry.saved.assign(row.data.begin() + static_cast<long>(at),
                       row.data.begin() + static_cast<long>(at) + 2);
    row.data[at] = kBreakWordLow;
    row.data[at + 1] = kBreakWordHigh;
    TQelLink& link = QelLink();
    // The whole 96-byte row is written from the shadow, not only the two patched bytes.
    DebugWriteROM(link, row.ToMemData());
    DebugReadROM(link, static_cast<uint32_t>(row.address), kRowBytes);
    return true;
}

bool Tfdspic::RemoveBreakpoint(uint32_t address, uint8_t unit) {
    (void)unit;
    TBreakPoint* entry = Breakpoints.Find(address);
    if (!entry) return false;
    // Only a software entry with exactly two saved bytes is restored; the shadow row gets them
    // back and is rewritten whole, so other breakpoints in that row stay patched.
    if (entry->kind == kSoftwareBreakpoint && entry->saved.size() == 2) {
        StoredMem& row = ShadowRow(address);
        const size_t at = RowOffset(address);
        std::copy(entry->saved.begin(), entry->saved.end(), row.data.begin() + static_cast<long>(at));
        DebugWriteROM(QelLink(), row.ToMemData());
    }
    return Breakpoints.RemoveBreakpointEntry(address);
}

void Tfdspic::SetBreakMode(uint8_t mode) {
    // An unchanged mode returns here, with no chip writes and no reset.
    if (mode == BreakMode) return;
    BreakMode = mode;
    Breakpoints.Mode = mode;
    TQelLink& link = QelLink();
    for (size_t i = 0; i < Breakpoints.Count(); ++i) {
        TBreakPoint& entry = Breakpoints.Entry(i);
        // Mode 0 writes each entry's saved bytes back at its own address and makes it hardware;
        // mode 1 reads two bytes from the chip at the address before writing the patch bytes;
        // other modes leave the entries as they are but still clear the shadow and reset.
        if (mode == 0) {
            if (entry.kind == kSoftwareBreakpoint && !entry.saved.empty())
                DebugWriteROM(link, memdata{entry.address, entry.saved, 0});
            entry.kind = kHardwareBreakpoint;
            entry.saved.clear();
        } else if (mode == 1) {
            entry.kind = kSoftwareBreakpoint;
            entry.saved = DebugReadROM(link, entry.address, 2).data;
            DebugWriteROM(link, memdata{entry.address, Bytes{kPic16BreakWordLow, kPic16BreakWordHigh}, 0});
        }
    }
    // Rows patched before the switch no longer match the chip.
    BreakpointShadow.clear();
    qel::ResetIntoDebugger(link);
}

} // namespace qel

/*
 * Routes loaded HEX blocks into program and EEPROM lists and downloads them for the unit's own
 * firmware and for targets driven through the Microchip-firmware commands. TFQELTYX cuts the image
 * into unit rows and converts addresses. When a bootloader was seen, it plans row erases up front,
 * writes each row and verifies by reading back. TFMCTYX moves the switch-code blocks last, writes
 * through the Microchip command set, then sends a finishing string over the raw device. TFMCTARGET
 * keeps the base Program flow and only replaces the begin, write and end hooks, tracking in
 * programOpen_ whether a program reload is still open.
 */
#include "library/device/unit_chip_targets.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "common/clock.h"
#include "library/device/chip_selector.h"
#include "library/device/verification_results.h"
#include "library/files/hex_file.h"
#include "library/link/command_set.h"
#include "library/link/library_errors.h"
#include "library/link/link_layer.h"
#include "library/link/mc_commands.h"
#include "library/transport/comm_device.h"

namespace qel {

namespace {

// Blocks at exactly this configuration address are dropped when loading, as is the PIC16 one
// below.
constexpr uint32_t kPic18ConfigAddress = 0x300000;
// Loaded blocks at or above this limit are dropped, as with the PIC16 limit below.
constexpr uint32_t kPic18ProgramLimit = 0xF00000;
constexpr uint32_t kPic16ConfigAddress = 0x400E;
constexpr uint32_t kPic16ProgramLimit = 0x4200;
// Word address of the configuration word; the file's byte address 0x400E halves to it and is
// skipped.
constexpr uint32_t kMcConfigWord = 0x2007;
constexpr uint32_t kMcEepromWord = 0x2100;
constexpr uint32_t kMcEepromEnd = 0x21FF;
// Highest unit address that an erase run may still start a row at.
constexpr uint32_t kLargestRowAddress = 0xFFFFFF;

// Progress denominators come from this sum of data bytes.
uint64_t TotalBytes(const StoredMemList& blocks) {
    uint64_t n = 0;
    for (const auto& b : blocks) n += b.data.size();
    return n;
}

bool BootloaderProtocol(const TQelLink& link) {
    return link.TyxBootloaderSeen || link.KeldoBootloaderSeen;
}

[[noreturn]] void Cancel() {
    throw ETYXMemoryWriteFailed(kCanceledByUser);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Erase rows of the bootloader

std::vector<UnitErase> PlanUnitErase(const StoredMemList& blocks, uint32_t unitBytes) {
    // Address units per row; 2-byte units halve the row's byte count.
    const uint32_t rowUnits = kUnitRowBytes / unitBytes;
    std::set<uint64_t> rows;
    for (const auto& block : blocks) {
        if (block.data.empty()) continue;
        if (block.address < 0)
            throw ETYXMemoryWriteFailed(
                "The firmware image cannot be erased in whole rows: a block lies below address 0");
        const uint64_t first = static_cast<uint64_t>(block.address) * unitBytes;
        const uint64_t last = first + block.data.size() - 1;
        // Marks every row touched from the block's first to last byte; the set merges rows shared
        // by neighbouring blocks and keeps them ordered. With 64-byte rows, bytes 100..139 touch
        // rows 1 and 2.
        for (uint64_t row = first / kUnitRowBytes; row <= last / kUnitRowBytes; ++row) rows.insert(row);
    }
    std::vector<UnitErase> plan;
    auto it = rows.begin();
    // Groups runs of consecutive rows into single erases, starting a new erase at a gap or when a
    // run reaches kMaxRowsPerErase.
    while (it != rows.end()) {
        const uint64_t start = *it;
        uint64_t count = 0;
        while (it != rows.end() && *it == start + count && count < kMaxRowsPerErase) {
            ++count;
            ++it;
        }
        const uint64_t address = start * rowUnits;
        // Checks the start address of the run's last row, in address units, against the reachable
        // limit.
        if (address + (count - 1) * rowUnits > kLargestRowAddress) {
            char text[120];
            std::snprintf(text, sizeof text,
                          "The firmware image cannot be erased in whole rows: row at %llX is out of reach",
                          static_cast<unsigned long long>(address));
            throw ETYXMemoryWriteFailed(text);
        }
        plan.emplace_back(static_cast<uint32_t>(address), static_cast<uint8_t>(count));
    }
    return plan;
}

// ---------------------------------------------------------------------------------------------
// TFQELTYX

bool TFQELTYX::AddLoadedData(const memdata& block, THEXLoader* /*reader*/) {
    // Addresses are kept as loaded, and every block reports success.
    const uint32_t config = IsPic18Unit ? kPic18ConfigAddress : kPic16ConfigAddress;
    const uint32_t limit = IsPic18Unit ? kPic18ProgramLimit : kPic16ProgramLimit;
    if (block.address != config && block.address < limit) ProgramBlocks.push_back(StoredMem::From(block));
    return true;
}

memdata TFQELTYX::ReadProgram(uint32_t address, uint32_t count) {
    // The request length is one byte, so anything past 255 bytes is not asked for.
    return ReadUnitROM(QelLink(), address, static_cast<uint8_t>(std::min<uint32_t>(count, 255)));
}

bool TFQELTYX::VerifyProgramBlock(const memdata& block, memdata& read) {
    read = ReadProgram(block.address, static_cast<uint32_t>(block.data.size()));
    // Vector equality also fails on a shorter reply, which Program then reports as a short read.
    return read.data == block.data;
}

void TFQELTYX::RecordMismatches(const memdata& expected, const memdata& read, uint8_t region) {
    // PIC18 units compare byte by byte, the others word by word.
    if (IsPic18Unit)
        RecordByteMismatches(*this, expected, read, region);
    else
        RecordWordMismatches(*this, expected, read, region);
}

// Erase and the position ranges are ignored; progress runs 0..100 over program plus EEPROM bytes.
void TFQELTYX::Program(const ProgressCallback& callback, uint8_t cancelAllowed, bool /*erase*/,
                       int /*verifyEnd*/, int /*verifyStart*/, int /*programEnd*/, int /*programStart*/,
                       uint8_t verifyCancelAllowed) {
    TQelLink& link = QelLink();
    // Cuts to row size before converting, so each written block fits one row.
    CutBlocks(kUnitRowBytes);
    ConvertAddresses();
    const uint64_t total = TotalBytes(ProgramBlocks) + TotalBytes(EepromBlocks);
    // With no program blocks nothing touches the unit and no progress is reported, even when
    // EEPROM blocks exist.
    if (ProgramBlocks.empty()) return;
    uint64_t done = 0;
    auto percent = [&] {
        return total == 0 ? 0.0 : static_cast<double>(done) * 100.0 / static_cast<double>(total);
    };

    if (Cancelled(callback, 0, cancelAllowed, kUpdateFirmwareText)) Cancel();
    const bool bootloader = BootloaderProtocol(link);
    // The erase plan is made before anything changes in the unit, so a refused image leaves it as it was.
    const std::vector<UnitErase> erases =
        bootloader ? PlanUnitErase(ProgramBlocks, IsPic18Unit ? 1 : 2) : std::vector<UnitErase>{};
    // Without a bootloader the reload is started except on unit kinds 2 and 5.
    if (!bootloader && UnitKind != 2 && UnitKind != 5) StartFirmwareReload(link, 1000);
    // All planned erases go out before the first write.
    for (const auto& [address, rows] : erases) EraseUnitROM(link, address, rows);

    for (const auto& block : ProgramBlocks) {
        WriteUnitROM(link, block.ToMemData());
        done += block.data.size();
        if (Cancelled(callback, percent(), cancelAllowed, kUpdateFirmwareText)) Cancel();
    }
    // Kind 2 skips the start above but still finishes here; kind 5 does neither.
    if (!bootloader && UnitKind != 5) FinishFirmwareReload(link);
    // Only bootloader downloads are read back.
    if (!bootloader) return;

    done = 0;
    const std::string text = kVerifyFirmwareText + ImageName;
    for (const auto& block : ProgramBlocks) {
        const memdata expected = block.ToMemData();
        memdata read;
        if (!VerifyProgramBlock(expected, read)) {
            // A short reply aborts the verify, while equal-length differences are recorded and the
            // loop goes on.
            if (read.data.size() != expected.data.size()) throw ETYXMemoryVerifyFailed(kShortReadText);
            RecordMismatches(expected, read, kVerifyProgram);
        }
        done += block.data.size();
        // A cancel during verify returns quietly instead of throwing.
        if (Cancelled(callback, percent(), verifyCancelAllowed, text)) return;
    }
}

// ---------------------------------------------------------------------------------------------
// TFMCTYX

bool TFMCTYX::AddLoadedData(const memdata& block, THEXLoader* reader) {
    // The switch-code range is taken only from a HEX reader; calls without one keep the previous
    // range.
    if (reader) {
        SwitchCodeStart = reader->SwitchCodeStart();
        SwitchCodeLength = reader->SwitchCodeLength();
    }
    // Halves the file byte address to a word address, e.g. 0x4200 becomes 0x2100, the first EEPROM
    // word.
    const uint32_t word = block.address / 2;
    if (word == kMcConfigWord) return true;
    StoredMem stored{static_cast<int32_t>(word), block.data};
    // Every word from 0x2100 up goes to EEPROM with its full word address.
    if (word >= kMcEepromWord)
        EepromBlocks.push_back(std::move(stored));
    else
        ProgramBlocks.push_back(std::move(stored));
    return true;
}

void TFMCTYX::Program(const ProgressCallback& callback, uint8_t cancelAllowed, bool /*erase*/,
                      int /*verifyEnd*/, int /*verifyStart*/, int programEnd, int programStart,
                      uint8_t /*verifyCancelAllowed*/) {
    PrepareProgram();
    // Without switch code the image is only prepared and nothing is written.
    if (SwitchCodeLength == 0) return;
    // The switch code goes last, so the unit keeps running the old code until everything else is in.
    const uint64_t first = SwitchCodeStart, last = uint64_t{SwitchCodeStart} + SwitchCodeLength;
    // Keeps the relative order and moves last each block whose start lies in [start, start +
    // length], end included. With start 0x100 and length 0x20, a block at 0x120 moves too.
    std::stable_partition(ProgramBlocks.begin(), ProgramBlocks.end(), [&](const StoredMem& b) {
        const uint64_t a = static_cast<uint32_t>(b.address);
        return !(a >= first && a <= last);
    });
    ConvertAddresses();
    const uint64_t total = TotalBytes(ProgramBlocks) + TotalBytes(EepromBlocks);
    // Positions per byte: 0..100 over 4000 bytes gives 0.025, so after 2000 bytes the position is
    // 50.
    const double step =
        total == 0 ? 0.0 : static_cast<double>(programEnd - programStart) / static_cast<double>(total);
    uint64_t written = 0;

    TQelLink& link = QelLink();
    TMcLink mc(link);
    TMcCommands commands(mc, McAddresses());
    if (!ProgramBlocks.empty()) {
        // Only this first cancel calls EndProgramming before throwing; cancels between blocks
        // throw at once.
        if (Cancelled(callback, programStart, cancelAllowed, kUpdateFirmwareText)) {
            EndProgramming();
            Cancel();
        }
        // Writing starts at the first block after the partition, which is a non-switch block
        // whenever one exists.
        commands.StartTyxMemoryWrite(static_cast<uint32_t>(ProgramBlocks.front().address));
        for (const auto& block : ProgramBlocks) {
            commands.WriteTyxMemory(block.ToMemData());
            written += block.data.size();
            if (Cancelled(callback, programStart + std::round(static_cast<double>(written) * step),
                          cancelAllowed, kUpdateFirmwareText))
                Cancel();
        }
    }
    Delay(1000);
    // The closing text goes straight to the transport with RTS raised, between two fixed delays.
    if (TCommDevice* device = link.Device()) {
        device->SetRTS(true);
        const std::string finish = "$6308\r";
        device->WriteString(Bytes(finish.begin(), finish.end()));
    }
    Delay(1000);
}

// ---------------------------------------------------------------------------------------------
// TFMCTARGET

namespace {
// Runs fn with the Microchip-firmware commands over the library's connection.
template <class F> void WithMc(F&& fn) {
    // Each call builds a fresh link wrapper and command set, so no command state carries over
    // between calls.
    TMcLink mc(QelLink());
    TMcCommands commands(mc, McAddresses());
    fn(commands);
}
} // namespace

bool TFMCTARGET::AddLoadedData(const memdata& block, THEXLoader* /*reader*/) {
    const uint32_t word = block.address / 2;
    if (word == kMcConfigWord) return true;
    // Only words 0x2100..0x21FF are EEPROM, stored by their low byte (0x2105 becomes 5); higher
    // words go to program memory.
    if (word >= kMcEepromWord && word <= kMcEepromEnd)
        EepromBlocks.push_back(StoredMem{static_cast<int32_t>(word & 0xFF), block.data});
    else
        ProgramBlocks.push_back(StoredMem{static_cast<int32_t>(word), block.data});
    return true;
}

void TFMCTARGET::Program(const ProgressCallback& callback, uint8_t cancelAllowed, bool erase, int verifyEnd,
                         int verifyStart, int programEnd, int programStart, uint8_t verifyCancelAllowed) {
    // Clears the flag left by an earlier flow so it cannot trigger an extra finish.
    programOpen_ = false;
    TFPIC::Program(callback, cancelAllowed, erase, verifyEnd, verifyStart, programEnd, programStart,
                   verifyCancelAllowed);
    // Finishes a reload that the base flow's last program pass left open.
    CloseProgramPass();
}

void TFMCTARGET::CloseProgramPass() {
    // Guarded by the flag, the finish is sent at most once per open reload.
    if (!programOpen_) return;
    programOpen_ = false;
    WithMc([](TMcCommands& c) { c.FinishTargetReload(); });
}

void TFMCTARGET::BeginProgramWrite(uint32_t address, bool /*erase*/) {
    WithMc([&](TMcCommands& c) { c.StartTargetReload(address); });
    programOpen_ = true;
}

void TFMCTARGET::WriteProgramBlock(const memdata& block) {
    WithMc([&](TMcCommands& c) { c.WriteTargetProgram(block); });
    programOpen_ = true;
}

void TFMCTARGET::WriteEepromBlock(const memdata& block) {
    WithMc([&](TMcCommands& c) { c.WriteTargetData(block); });
}

// Clears the flag and finishes unconditionally, so a following CloseProgramPass sends nothing.
void TFMCTARGET::EndConfigWrite() {
    programOpen_ = false;
    WithMc([](TMcCommands& c) { c.FinishTargetReload(); });
}

void TFMCTARGET::EndEepromWrite() {
    WithMc([](TMcCommands& c) { c.FinishTargetDataWrite(); });
}

void TFMCTARGET::BeginEepromWrite(uint32_t address, bool /*erase*/) {
    // The base flow runs EEPROM passes before and after the program pass, so an open program
    // reload is closed first.
    CloseProgramPass();
    WithMc([&](TMcCommands& c) { c.StartTargetDataWrite(address); });
}

// ---------------------------------------------------------------------------------------------

void RegisterUnitChipTargets() {
    // Only these two factories are registered here; TFMCTARGET is not.
    RegisterUnitChip(UnitChipClass::Microchip, [] { return std::make_unique<TFMCTYX>(); });
    RegisterUnitChip(UnitChipClass::Qel, [] { return std::make_unique<TFQELTYX>(); });
}

} // namespace qel

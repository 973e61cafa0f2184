/*
 * Implements the debugger side of a debug-capable target: taking the debug-information record and
 * RAM map on selection, writing and verifying the executive, and running the target until it
 * halts. It also reads and writes RAM, EEPROM and program memory through the link's debug
 * commands. Running rests on Poll, which separates status packets from user-stream traffic
 * (printed characters, input requests and call-stack pushes and pops). RunUntilHalt first waits
 * for a status, then falls back to asking the executive every 100 ms. LastPC, RunningFlag and
 * StoppedOnBreakpoint are shared by running, stepping and RAM reads, since special RAM cells read
 * as LastPC's low byte.
 */
#include "library/device/debug_target.h"

#include <algorithm>

#include "common/clock.h"
#include "library/device/ram_read_groups.h"
#include "library/link/library_errors.h"
#include "library/link/command_set.h"
#include "library/transport/comm_device.h"

namespace qel {

// Always throws; this class offers no calibration.
void TDebugCapable::Calibrate(uint16_t& calibrationWord, double& frequencyMHz) {
    (void)calibrationWord;
    (void)frequencyMHz;
    throw ETYXException(kCannotCalibrateText);
}

// ---------------------------------------------------------------------------------------------
// Selection hand-over and the debug-information record

namespace {

// Bytes of the executive in the record for a family: PIC18 counts bytes, dsPIC 24-bit words in 4
// address units (3 bytes each), the others 2-byte words.
size_t ExecutiveBytes(uint8_t family, uint32_t length) {
    if (family == kFamilyPic18) return length;
    // For example, a dsPIC length of 8 address units gives 6 bytes, and a 14-bit length of 8 words
    // gives 16 bytes.
    if (family == kFamilyDsPic) return size_t(length / 4) * 3;
    return size_t(length) * 2;
}

// RAM and EEPROM transfers are split into pieces of at most this many bytes.
constexpr uint32_t kWritePiece = 16;

} // namespace

void TDebugCapable::SetTargetOutput(qel_target_output_cb callback) {
    targetOutput_ = callback;
    // The callback is wrapped so that every byte UserStream outputs reaches it; a null callback
    // removes the output.
    if (callback)
        UserStream.SetOutput([callback](uint8_t c) { callback(c); });
    else
        UserStream.SetOutput({});
}

void TDebugCapable::SetBreakMode(uint8_t mode) {
    BreakMode = mode;
    Breakpoints.Mode = mode;
}

void TDebugCapable::AdoptBreakMode(uint8_t mode) {
    BreakMode = mode;
    Breakpoints.Mode = mode;
}

void TDebugCapable::SetInfoRecord(const DebugInfoRecord& record) {
    // Before a chip record is set, the chip is treated as 14-bit.
    const uint8_t family = ChipRecordValid() ? Record().Family() : uint8_t(kFamily14Bit);
    const size_t bytes = ExecutiveBytes(family, record.U16(debuginfo::kExecutiveLength));
    // For example, a 14-bit length of 100 words needs 200 bytes from kExecutiveCode. If those end
    // past kKeyOffset, the record is not stored and the RAM map is emptied.
    if (debuginfo::kExecutiveCode + bytes > DebugInfoRecord::kKeyOffset) {
        // The executive would run past the record: no debugger support for this chip.
        RamMap.Clear();
        return;
    }
    // The base record is stored first; the RAM map is then parsed from the same record.
    TVirtualChip::SetInfoRecord(record);
    RamMap.LoadFromInfoRecord(record);
}

uint32_t TDebugCapable::ExecutiveAddress() const {
    return InfoRecord().U32(debuginfo::kExecutiveAddress);
}

uint32_t TDebugCapable::NoBreakpointRunAddress() const {
    const uint8_t family = ChipRecordValid() ? Record().Family() : uint8_t(kFamily14Bit);
    // dsPIC runs at the executive address limited to 24 bits; families other than dsPIC and PIC18
    // use the full value.
    if (family == kFamilyDsPic) return ExecutiveAddress() & 0xFFFFFF;
    if (family == kFamilyPic18) return (2 * Record().ProgramWords()) & 0xFFFFFF; // never reached
    return ExecutiveAddress();
}

// ---------------------------------------------------------------------------------------------
// The executive in the target

void TDebugCapable::DownloadDebugger(const ProgressCallback& callback, uint8_t cancelAllowed, int verifyEnd,
                                     int verifyStart, int progressEnd, int progressStart,
                                     uint8_t verifyCancelAllowed) {
    // The chip must have both debug support and a valid chip record; either missing throws before
    // anything is written.
    if (!HasDebugSupport() || !ChipRecordValid()) throw ETYXException(kNoDebugSupportText);
    const ChipRecord chip = Record();
    const DebugInfoRecord& info = InfoRecord();
    const uint8_t family = chip.Family();
    const uint32_t recordAddress = info.U32(debuginfo::kExecutiveAddress);
    const size_t bytes = ExecutiveBytes(family, info.U16(debuginfo::kExecutiveLength));

    StoredMem executive;
    // Record addresses become file byte addresses: PIC18 addresses are already bytes, while dsPIC
    // and the word-addressed families are doubled.
    if (family == kFamilyPic18)
        executive.address = int32_t(recordAddress & 0xFFFFFF);
    else if (family == kFamilyDsPic)
        executive.address = int32_t((recordAddress & 0xFFFFFF) * 2);
    else
        executive.address = int32_t(recordAddress * 2);
    const auto code = info.RawBytes().begin() + long(debuginfo::kExecutiveCode);
    executive.data.assign(code, code + long(bytes));

    DebuggerBlocks.clear();
    DebuggerBlocks.push_back(std::move(executive));
    // Worked example: executive word address 0x0F80 gives the bytes 0x80 and (0x0F | 0x28) = 0x2F,
    // placed at file byte 0x4008.
    if (family == kFamily14Bit) {
        // GOTO the executive at the debug vector (word 0x2004).
        DebuggerBlocks.push_back(
            {0x4008, {uint8_t(recordAddress & 0xFF), uint8_t(((recordAddress / 256) & 0x0F) | 0x28)}});
    } else if (family == kFamilyPic18 && chip.Name().find('J') == std::string::npos) {
        const uint32_t a = recordAddress & 0xFFFFFF;
        // For a = 0x7F00 this gives a first word of 0xEF80 (low byte a/2 & 0xFF = 0x80) and a
        // second word of 0xF000 | 0x3F = 0xF03F. Both are stored low byte first at file byte
        // 0x200028, and only for names without 'J'.
        const uint16_t second = uint16_t(0xF000 | ((a / 512) & 0x0FFF));
        DebuggerBlocks.push_back(
            {0x200028, {uint8_t((a / 2) & 0xFF), 0xEF, uint8_t(second & 0xFF), uint8_t(second >> 8)}});
    }
    // ImageName also forms the verify progress text.
    ImageName = "Debugger";

    // Transfer blocks in file byte addresses, then device addresses.
    const uint32_t size = BlockSize();
    // Blocks are cut into BlockSize pieces while addresses are still file bytes, so the offsets
    // add correctly, and only then converted. For example, 40 bytes with a size of 16 become
    // pieces of 16, 16 and 8.
    StoredMemList cut;
    for (const StoredMem& block : DebuggerBlocks) {
        for (size_t offset = 0; offset < block.data.size(); offset += size) {
            const size_t n = std::min<size_t>(size, block.data.size() - offset);
            cut.push_back({int32_t(block.address + int32_t(offset)),
                           Bytes(block.data.begin() + long(offset), block.data.begin() + long(offset + n))});
        }
    }
    for (StoredMem& block : cut) block.address = int32_t(ToDeviceAddress(uint32_t(block.address)));
    DebuggerBlocks = std::move(cut);

    uint64_t total = 0, written = 0;
    for (const StoredMem& block : DebuggerBlocks) total += block.data.size();
    for (const StoredMem& block : DebuggerBlocks) {
        // Reported before each block, moving linearly by bytes already written. For example, 25 of
        // 100 bytes written on a range of 0..200 gives 50.
        const int32_t position =
            int32_t(progressStart +
                    (total == 0 ? 0 : int64_t(written) * (progressEnd - progressStart) / int64_t(total)));
        if (callback && !callback(position, cancelAllowed, kDownloadingDebuggerText)) {
            // EndProgramming runs before the throw when the caller cancels.
            EndProgramming();
            throw ETYXMemoryWriteFailed(kCanceledByUser);
        }
        WriteProgramBlock(block.ToMemData());
        written += block.data.size();
    }
    // Verification reads back the same cut device-address blocks.
    VerifyDebugger(callback, verifyCancelAllowed, verifyEnd, verifyStart);
}

void TDebugCapable::VerifyDebugger(const ProgressCallback& callback, uint8_t cancelAllowed, int verifyEnd,
                                   int verifyStart) {
    const std::string text = kVerifyDataText + ImageName;
    uint64_t total = 0, done = 0;
    for (const StoredMem& block : DebuggerBlocks) total += block.data.size();
    // Scales bytes done onto the verify range; with no bytes it stays at verifyStart.
    const double factor = total == 0 ? 0.0 : double(verifyEnd - verifyStart) / double(total);
    // A cancel here returns quietly, unlike a cancel during the download, which throws.
    if (Cancelled(callback, verifyStart, cancelAllowed, text)) return;
    for (const StoredMem& block : DebuggerBlocks) {
        memdata read;
        const memdata expected = block.ToMemData();
        if (!VerifyProgramBlock(expected, read)) {
            // A read of a different length throws; a read of equal length records each mismatching
            // byte instead.
            if (read.data.size() != expected.data.size()) throw ETYXMemoryVerifyFailed(kShortReadText);
            RecordMismatches(expected, read, 1);
        }
        done += block.data.size();
        if (Cancelled(callback, verifyStart + double(done) * factor, cancelAllowed, text)) return;
    }
}

void TDebugCapable::ResetIntoDebugger() {
    qel::ResetIntoDebugger(QelLink());
    LastPC = 1;
}

// ---------------------------------------------------------------------------------------------
// Running

void TDebugCapable::WaitForInput() {
    TCommDevice* device = QelLink().Device();
    // Without a device, the wait gets handle -1 and acts as a plain pause.
    CurrentClock().WaitReadable(device ? device->WaitHandle() : -1, 1);
}

bool TDebugCapable::StatusPc(const QELPacket& packet, uint32_t& pc) {
    uint8_t code = 0;
    Bytes payload;
    try {
        ParsePacket(packet, code, payload);
    } catch (const ETYXException&) {
        // A malformed packet counts as "no status" rather than propagating the exception.
        return false;
    }
    // A status is code 0xD0 with at least 4 payload bytes. The PC is the 24 bits in bytes 1..3,
    // low byte first; for example, 00 34 12 00 gives 0x1234.
    if (code != 0xD0 || payload.size() < 4) return false;
    pc = uint32_t(payload[1]) | uint32_t(payload[2]) << 8 | uint32_t(payload[3]) << 16;
    return true;
}

bool TDebugCapable::Poll(QELPacket& packet) {
    TQelLink& link = QelLink();
    uint8_t first = 0;
    // True only for a packet that is not user-stream, which is left in packet for the caller.
    // User-stream traffic is handled here and reported as false.
    if (!link.ReceiveMessage(packet, first, 0)) return false;
    if (first != kUserStream) return true;
    if (packet.Data.empty()) return false;
    switch (packet.Data[0]) {
    case 2: // call-stack push
        if (packet.Data.size() > 1) CallStack.Put(packet.Data[1]);
        break;
    case 3: // call-stack pop; nothing to pop is no error
        if (CallStack.Count() > 0) CallStack.Take();
        break;
    case 1: // the target waits for an input byte
        // Loops until the caller supplies a byte or stops the run; after a stop, no byte is sent.
        while (RunningFlag && UserStream.Count() == 0) {
            CallIdleHook();
            // The caller types through the idle hook; the line is not read meanwhile, so this is a
            // plain pause (a wait on the line would return at once while bytes stay unread).
            if (UserStream.Count() == 0 && RunningFlag) CurrentClock().WaitReadable(-1, 1);
        }
        if (UserStream.Count() > 0 && RunningFlag) link.SendUserStreamByte(UserStream.Take());
        break;
    default: // a character the target program printed
        UserStream.Put(packet.Data[0]);
        break;
    }
    return false;
}

bool TDebugCapable::AwaitStatus(uint32_t timeoutMs, uint32_t& pc) {
    // The timeout is measured on CurrentClock, so one fixed deadline covers every poll of the
    // loop.
    const uint64_t deadline = CurrentClock().NowMs() + timeoutMs;
    for (;;) {
        QELPacket packet;
        if (Poll(packet) && StatusPc(packet, pc)) return true;
        if (CurrentClock().NowMs() >= deadline) return false;
        CallIdleHook();
        WaitForInput();
    }
}

bool TDebugCapable::RunUntilHalt(uint32_t& pc, uint8_t useUserStream) {
    TQelLink& link = QelLink();
    try {
        const uint32_t noBreakpoint = NoBreakpointRunAddress();
        // In hardware mode with a breakpoint, the run goes to the first entry's address. Software
        // mode, or an empty list, uses the no-breakpoint address.
        const uint32_t address =
            (Breakpoints.Count() > 0 && BreakMode != 1) ? Breakpoints.Entry(0).address : noBreakpoint;
        RunningFlag = true;
        if (StoppedOnBreakpoint && BreakMode == 1) StepAndRecord(); // off the patched instruction
        ContinueTarget(link, address, useUserStream);

        uint32_t status = 0;
        bool haveStatus = false;
        // A status is awaited, for up to 1000, only for a run without the user stream to the
        // no-breakpoint address.
        if (useUserStream == 0 && address == noBreakpoint) haveStatus = AwaitStatus(1000, status);

        // Until the target reports a halt, says it keeps running, or the caller stops the run.
        do {
            CallIdleHook();
            if (!haveStatus) {
                QELPacket packet;
                haveStatus = Poll(packet) && StatusPc(packet, status);
            }
            if (haveStatus) {
                // kTargetRunning means the executive answered while the target keeps going; any
                // other value is the halt PC.
                if (status != kTargetRunning) {
                    LastPC = pc = status;
                    StoppedOnBreakpoint = BreakMode == 1;
                    RunningFlag = false;
                    return true;
                }
                break; // it keeps running: ask it from now on
            }
            if (RunningFlag) WaitForInput();
        } while (RunningFlag);

        // Ask the executive every 100 ms; interrupt the target when the caller stops the run.
        for (;;) {
            // On a stop: discard stale input, send the stop byte, pause, then halt. The halt PC is
            // returned through pc, with false as the result.
            if (!RunningFlag) {
                if (TCommDevice* device = link.Device()) {
                    device->PurgeInput();
                    device->WriteByte(kStopTarget);
                }
                Delay(100);
                // With the user stream on, pending packets are consumed for up to 1000 first; the
                // status value found is ignored.
                if (useUserStream != 0) AwaitStatus(1000, status);
                LastPC = pc = HaltTarget(link);
                return false;
            }
            QELPacket packet;
            Poll(packet);
            const uint32_t checked = CheckDebugger(link);
            // Any value other than kTargetRunning is a halt, handled like a halt status in the
            // first loop.
            if (checked != kTargetRunning) {
                LastPC = pc = checked;
                StoppedOnBreakpoint = BreakMode == 1;
                RunningFlag = false;
                return true;
            }
            Delay(100);
        }
    } catch (...) {
        // RunningFlag is cleared on any exception before it is rethrown.
        RunningFlag = false;
        throw;
    }
}

int TDebugCapable::MaxBreakpoints() {
    // -1 in software mode, 1 in hardware mode 0, and 0 for any other mode.
    if (BreakMode == 1) return -1;
    return BreakMode == 0 ? 1 : 0;
}

bool TDebugCapable::AddBreakpoint(uint32_t address, uint8_t unit, uint8_t passCount) {
    (void)unit;
    (void)passCount;
    return Breakpoints.AddBreakpointEntry(address);
}

bool TDebugCapable::RemoveBreakpoint(uint32_t address, uint8_t unit) {
    (void)unit;
    TBreakPoint* entry = Breakpoints.Find(address);
    if (!entry) return false;
    // A software entry with saved bytes gets them written back to program memory before it is
    // dropped; a hardware entry is only removed from the list.
    if (entry->kind == kSoftwareBreakpoint && !entry->saved.empty())
        DebugWriteROM(QelLink(), {entry->address, entry->saved, 0});
    return Breakpoints.RemoveBreakpointEntry(address);
}

bool TDebugCapable::AddRamBreakpoint(uint32_t address, uint8_t accessKind, uint8_t unit, uint8_t passCount,
                                     uint8_t value) {
    (void)address;
    (void)accessKind;
    (void)unit;
    (void)passCount;
    (void)value;
    // RAM breakpoints are not supported: always false.
    return false;
}

bool TDebugCapable::RemoveRamBreakpoint(uint8_t unit) {
    (void)unit;
    return false;
}

// ---------------------------------------------------------------------------------------------
// Memories, registers, clock

double TDebugCapable::MeasureClockMHz() {
    TQelLink& link = QelLink();
    // With either bootloader flag the fixed formula is used; otherwise byte 0 of the unit EEPROM
    // feeds the formula, and an empty read throws.
    if (link.KeldoBootloaderSeen || link.TyxBootloaderSeen) return TargetClockMHzFixed(DebugReadSpeed(link));
    const memdata revision = ReadUnitEEPROM(link, 0, 1);
    if (revision.data.empty()) throw ETYXException("Internal Error");
    return TargetClockMHz(revision.data[0], DebugReadSpeed(link));
}

void TDebugCapable::ReadRam(uint32_t address, uint32_t count, uint8_t* buffer) {
    if (count == 0) return;
    // Cells that are never read stay 0.
    std::fill_n(buffer, count, uint8_t{0});
    TOptimizeAliases reads;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t real = 0;
        // Each visible address that has an alias adds a one-byte read of its real cell; Optimize
        // then groups these reads.
        if (RamMap.VisibleToReal(address + i, real)) reads.AddRead(real, 1);
    }
    if (reads.Count() > 0) {
        TQelLink& link = QelLink();
        const uint32_t packet = GetMaxPacketSize(link);
        // A unit without an answer, or one too small for the formula, gets the default chunk.
        const uint32_t chunk = packet < 8 ? 64 : (packet - packet % 4) - 4;
        reads.Optimize(5, chunk);
        // dsPIC chips use the 16-bit RAM read; every other chip uses the 8-bit read.
        const bool wide = ChipRecordValid() && Record().Family() == kFamilyDsPic;
        for (const TMemoryGroup& g : reads.Groups()) {
            const memdata got = wide ? DebugReadRAM16(link, g.start, uint8_t(g.length))
                                     : DebugReadRAM8(link, g.start, uint8_t(g.length));
            for (size_t j = 0; j < got.data.size(); ++j) {
                const uint32_t real = g.start + uint32_t(j);
                uint32_t visible = 0;
                // Every alias whose real range holds the cell is visited, so one real byte fills
                // each of its mirrors inside the requested window. The returned index is where the
                // next search starts.
                for (int k = RamMap.RealToVisible(real, 0, visible); k >= 0;
                     k = RamMap.RealToVisible(real, k, visible)) {
                    if (visible >= address && visible - address < count)
                        buffer[visible - address] = got.data[j];
                }
            }
        }
    }
    // Unimplemented and special cells are overwritten last, so they take precedence over any
    // alias. The unimplemented check comes first.
    for (uint32_t i = 0; i < count; ++i) {
        if (RamMap.IsUnimplemented(address + i))
            buffer[i] = 0;
        else if (RamMap.IsSpecial(address + i))
            buffer[i] = uint8_t(LastPC & 0xFF);
    }
}

void TDebugCapable::RamValidityMap(uint32_t start, uint32_t count, uint8_t* buffer) const {
    for (uint32_t x = start; x < start + count; ++x) {
        uint32_t real = 0;
        buffer[x] =
            !RamMap.IsUnimplemented(x) && (RamMap.IsSpecial(x) || RamMap.VisibleToReal(x, real)) ? 1 : 0;
    }
}

void TDebugCapable::WriteRam(const memdata& block) {
    // For example, 40 bytes are sent as 16, 16 and 8 at address, address + 16 and address + 32.
    for (size_t offset = 0; offset < block.data.size(); offset += kWritePiece) {
        const size_t n = std::min<size_t>(kWritePiece, block.data.size() - offset);
        DebugWriteRAM(QelLink(),
                      {block.address + uint32_t(offset),
                       Bytes(block.data.begin() + long(offset), block.data.begin() + long(offset + n)), 0});
    }
}

memdata TDebugCapable::ReadEepromDebug(uint32_t address, uint32_t count) {
    memdata out{address, {}, 0};
    // The pieces are appended in order; if the unit returns fewer bytes for a piece, the result is
    // shorter than count.
    for (uint32_t offset = 0; offset < count; offset += kWritePiece) {
        const uint32_t n = std::min(kWritePiece, count - offset);
        const memdata piece = DebugReadEEPROM(QelLink(), address + offset, uint8_t(n));
        out.data.insert(out.data.end(), piece.data.begin(), piece.data.end());
    }
    return out;
}

void TDebugCapable::WriteEepromDebug(const memdata& block) {
    for (size_t offset = 0; offset < block.data.size(); offset += kWritePiece) {
        const size_t n = std::min<size_t>(kWritePiece, block.data.size() - offset);
        DebugWriteEEPROM(
            QelLink(), {block.address + uint32_t(offset),
                        Bytes(block.data.begin() + long(offset), block.data.begin() + long(offset + n)), 0});
    }
}

void TDebugCapable::WriteRomDebug(const memdata& block) {
    DebugWriteROM(QelLink(), block);
}

Bytes TDebugCapable::ReadStopRegister() {
    const uint32_t reg = InfoRecord().U16(debuginfo::kStopRegister);
    // Packed-word targets read 2 bytes with the 16-bit read; other targets read 1 byte.
    if (PackedWords) return DebugReadRAM16(QelLink(), reg, 2).data;
    return DebugReadRAM8(QelLink(), reg, 1).data;
}

uint32_t TDebugCapable::StepAndRecord() {
    // Stepping updates LastPC, which the special RAM cells read from.
    LastPC = StepTarget(QelLink());
    return LastPC;
}

Bytes TDebugCapable::ReadCallStack() const {
    Bytes out;
    // Copies the items by index and leaves the stack unchanged.
    for (size_t i = 0; i < CallStack.Count(); ++i) out.push_back(CallStack.Item(i));
    return out;
}

void TDebugCapable::PrepareCalibrationConfig() {
    // The order matters: prepare, erase, then set the config image that the erase would otherwise
    // follow.
    PrepareProgram();
    Erase(true);
    SetCalibrationConfig();
}

void TDebugCapable::SetCalibrationConfig() {
    // A fixed two-byte config image at file address 0x400E.
    ConfigImage = memdata{0x400E, {0x84, 0x31}, 0};
}

} // namespace qel

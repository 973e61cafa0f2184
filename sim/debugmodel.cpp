/*
 * Simulates a target's debug executive for the unit: DebugFacts pulls the executive's code,
 * vector, break word and RAM map from the device database, and DebugModel answers debugger
 * commands and runs a scripted trace against them. The model sits between the unit and the chip's
 * memory, so program writes pass through NoteVectorLocked and reads get the stored vector
 * overlaid. PresentLocked checks that state, so the executive and its vector must be written
 * before DebugReset or ReleaseReset finds the executive present. Command, Advance, StopByte and
 * InputByte each first play trace events due by their time under mu_. ImplWire turns the model's
 * status and stream output into the unit's frames and records.
 */
#include "sim/debugmodel.h"

#include <algorithm>
#include <cmath>

#include "common/chip_record.h"
#include "sim/chip_pic16.h"
#include "sim/simunit_impl.h"

namespace qelsim {

namespace {

// Where the debug-information record keeps what the executive needs.
constexpr size_t kExecutiveAddressAt = 60;
constexpr size_t kExecutiveLengthAt = 64;
constexpr size_t kStopRegisterAt = 274;
// Items are counted from 1, so the first item is read at offset 276 and the last at 460.
constexpr size_t kRamMapAt = 272; // item i (1..47) at 272 + 4 i
constexpr int kRamMapItems = 47;
constexpr size_t kExecutiveCodeAt = 766;
// Executive code is copied only when it ends at or before this offset.
constexpr size_t kRecordKeyAt = 3834;

// Sent as the program counter in every status that reports the target running or with no executive
// answering.
constexpr uint32_t kNotStopped = 0xFFFFFF;
// Read answers echo the request's address bytes first: a RAM read keeps at most 252 data bytes and
// a stack read 251.
constexpr size_t kMaxPayload = 254;

// Little-endian from the first two bytes; every caller has checked the payload size first, e.g.
// {0x34, 0x12} gives 0x1234.
uint32_t Addr16(const qel::Bytes& p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}
// A third byte on top: {0x00, 0x10, 0x20} gives 0x201000.
uint32_t Addr24(const qel::Bytes& p) {
    return Addr16(p) | uint32_t(p[2]) << 16;
}

// Running flag, then the program counter low byte first; bits above 24 are dropped.
// ImplWire::SendStatus sends the same layout.
DebugAnswer Status(bool running, uint32_t pc) {
    DebugAnswer a;
    a.type = DebugAnswer::Type::Frame;
    a.code = ans::TargetStatus;
    a.payload = {uint8_t(running ? 1 : 0), uint8_t(pc), uint8_t(pc >> 8), uint8_t(pc >> 16)};
    return a;
}
DebugAnswer Frame(uint8_t code, qel::Bytes payload) {
    DebugAnswer a;
    a.type = DebugAnswer::Type::Frame;
    a.code = code;
    a.payload = std::move(payload);
    return a;
}
// DebugCommand turns this into the unit's one-byte reply.
DebugAnswer Done() {
    DebugAnswer a;
    a.type = DebugAnswer::Type::Done;
    return a;
}

// The unit's crystal that the speed count is measured against, by the top bits of its revision.
double UnitBaseMHz(uint8_t revision) {
    // revision >> 5 is 0..7 for any byte, so the index always stays in range.
    static const double base[8] = {3.68, 20, 20, 40, 3.68, 40, 3.68, 3.68};
    return base[revision >> 5];
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Facts

uint16_t DebugFacts::VectorWord() const {
    // A GOTO to the executive: low address byte, then the page bits with the opcode.
    return uint16_t((executiveAddress & 0xFF) | (((executiveAddress >> 8) & 0x0F) | 0x28) << 8);
}

// A stored vector wins, as it does for PIC18; otherwise the GOTO word is sent low byte first. With
// executiveAddress 0x1F00 the word is 0x2F00, giving {0x00, 0x2F}.
qel::Bytes DebugFacts::VectorBytes() const {
    if (!vector.empty()) return vector;
    const uint16_t w = VectorWord();
    return {uint8_t(w), uint8_t(w >> 8)};
}

// Turns a distance in address units into a byte offset within a buffer. For dsPIC the halving
// comes first, so 5 units gives 2 * 3 = 6 bytes; PIC18 is 1:1, and other families give 3 units as
// 6 bytes.
uint64_t DebugFacts::ByteOffset(uint32_t units) const {
    if (family == 3) return units;
    if (family == 6) return uint64_t(units) / 2 * 3;
    return uint64_t(units) * 2;
}

// out is overwritten only after the chip record, a nonzero info key and the info record are all
// found, so a false return leaves it as it was.
bool DebugFacts::FromDatabase(const qel::DeviceDatabase& db, const std::string& chip, DebugFacts& out) {
    qel::ChipRecord rec;
    if (!db.FindChipByName(chip, rec) || rec.DebugInfoKey() == 0) return false;
    qel::DebugInfoRecord info;
    if (!db.FindInfoRecord(rec.DebugInfoKey(), info)) return false;
    out = DebugFacts{};
    out.family = rec.Family();
    out.executiveAddress = info.U32(kExecutiveAddressAt) & 0xFFFFFF;
    out.noBreakAddress = out.executiveAddress;
    const uint32_t length = info.U16(kExecutiveLengthAt);
    // By default the record's length counts two-byte words.
    size_t bytes = size_t(length) * 2;
    if (out.family == 3) {
        // PIC18: a byte count; the vector is a GOTO at 0x200028 (none on J parts); a run without a
        // breakpoint names an address past the program memory.
        bytes = length;
        out.breakWord = {0xE0, 0x00};
        // Twice the word count is a byte address just past program memory, which no trace reaches
        // as a hardware breakpoint.
        out.noBreakAddress = (2 * rec.ProgramWords()) & 0xFFFFFF;
        out.vectorAddress = 0x200028;
        const uint32_t a = out.executiveAddress;
        const uint16_t second = uint16_t(0xF000 | ((a / 512) & 0x0FFF));
        // A two-word GOTO. For executive address 0x1000: a / 2 gives first byte 0x00, and a / 512
        // = 8 gives second word 0xF008, so the bytes are {0x00, 0xEF, 0x08, 0xF0}.
        out.vector = {uint8_t((a / 2) & 0xFF), 0xEF, uint8_t(second), uint8_t(second >> 8)};
        // Any 'J' in the chip name turns the vector check off.
        out.hasVector = rec.Name().find('J') == std::string::npos;
    } else if (out.family == 6) {
        // dsPIC: 24-bit words in 4 address units of the record's count, no vector.
        bytes = size_t(length / 4) * 3;
        out.breakWord = {0xE0, 0x00};
        out.hasVector = false;
    }
    // If the code would run past kRecordKeyAt, executiveCode stays empty and PresentLocked is
    // always false. For dsPIC a length of 400 gives 100 * 3 = 300 bytes.
    if (kExecutiveCodeAt + bytes <= kRecordKeyAt)
        out.executiveCode.assign(info.RawBytes().begin() + long(kExecutiveCodeAt),
                                 info.RawBytes().begin() + long(kExecutiveCodeAt + bytes));
    out.stopRegister = info.U16(kStopRegisterAt);
    out.oscCalRegister = rec.OscCalRegister();
    // All items are stored, including blank ones at address 0xFFFF, which Resolve skips.
    for (int i = 1; i <= kRamMapItems; ++i) {
        const size_t at = kRamMapAt + 4 * size_t(i);
        out.ramMap.push_back({info.U16(at), info.U8(at + 2), info.U8(at + 3)});
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Model

DebugModel::DebugModel(DebugFacts facts, std::shared_ptr<TargetMemory> chip)
    : facts_(std::move(facts)), chip_(std::move(chip)) {
    // chip_ is never null after this; all memory pass-throughs dereference it.
    if (!chip_) chip_ = std::make_shared<PlainMemory>();
    // 0x80 is the value SpeedCount treats as no clock adjustment.
    if (facts_.oscCalRegister != 0) ram_[facts_.oscCalRegister] = 0x80;
}

std::shared_ptr<DebugModel> DebugModel::FromDatabase(const qel::DeviceDatabase& db, const std::string& chip,
                                                     std::shared_ptr<TargetMemory> memory) {
    DebugFacts facts;
    if (!DebugFacts::FromDatabase(db, chip, facts)) return nullptr;
    return std::make_shared<DebugModel>(std::move(facts), std::move(memory));
}

void DebugModel::SetTrace(Trace trace) {
    std::lock_guard<std::mutex> g(mu_);
    trace_ = std::move(trace);
    cursor_ = 0;
}

// The clamp keeps each event at least 1 µs after the one before it.
void DebugModel::SetEventUs(uint64_t us) {
    std::lock_guard<std::mutex> g(mu_);
    eventUs_ = std::max<uint64_t>(us, 1);
}

void DebugModel::SetNominalMHz(double mhz) {
    std::lock_guard<std::mutex> g(mu_);
    facts_.nominalMHz = mhz;
}

bool DebugModel::ExecutivePresent() const {
    std::lock_guard<std::mutex> g(mu_);
    return PresentLocked();
}

bool DebugModel::InDebugger() const {
    std::lock_guard<std::mutex> g(mu_);
    return inDebugger_;
}

bool DebugModel::Running() const {
    std::lock_guard<std::mutex> g(mu_);
    return running_;
}

uint32_t DebugModel::ProgramCounter() const {
    std::lock_guard<std::mutex> g(mu_);
    return pc_;
}

qel::Bytes DebugModel::InputsReceived() const {
    std::lock_guard<std::mutex> g(mu_);
    return inputs_;
}

uint8_t DebugModel::Ram(uint32_t address) const {
    std::lock_guard<std::mutex> g(mu_);
    return ReadRamLocked(address);
}

void DebugModel::SetRam(uint32_t address, uint8_t value) {
    std::lock_guard<std::mutex> g(mu_);
    WriteRamLocked(address, value);
}

// Indices wrap into the 256-byte stack, so 0x105 reads byte 5.
uint8_t DebugModel::StackByte(uint32_t index) const {
    std::lock_guard<std::mutex> g(mu_);
    return stack_[index & 0xFF];
}

void DebugModel::SetStackByte(uint32_t index, uint8_t value) {
    std::lock_guard<std::mutex> g(mu_);
    stack_[index & 0xFF] = value;
}

std::vector<std::pair<uint32_t, uint32_t>> DebugModel::RamReads() const {
    std::lock_guard<std::mutex> g(mu_);
    return ramReads_;
}

// The cell behind a RAM address: unimplemented ranges read 0, special registers read what the
// executive leaves in them, mirrors lead to their source, everything else is its own cell.
DebugModel::Cell DebugModel::Resolve(uint32_t address, int depth) const {
    const auto& map = facts_.ramMap;
    // A half-open range [address, address + parameter); the subtraction runs only after the >=
    // test, so it cannot wrap.
    auto covers = [&](const RamMapItem& m) {
        return address >= m.address && address - m.address < m.parameter;
    };
    // Unimplemented ranges win over special ones, and both win over every other item, whatever the
    // map order.
    for (const RamMapItem& m : map)
        if (m.address != 0xFFFF && m.type == 4 && covers(m)) return {CellKind::Zero, 0};
    for (const RamMapItem& m : map)
        if (m.address != 0xFFFF && m.type == 5 && covers(m)) return {CellKind::Special, 0};
    for (size_t i = 0; i < map.size(); ++i) {
        const RamMapItem& m = map[i];
        if (m.address == 0xFFFF) continue;
        if (m.type == 6) {
            // A type 6 item sends an address to the same offset from the next item's address, e.g.
            // {0x80, 16, 6} followed by an item at 0x20 maps 0x85 to 0x25. A type 6 item in the
            // last slot is ignored.
            if (i + 1 < map.size() && covers(m))
                return {CellKind::Cell, map[i + 1].address + (address - m.address)};
            ++i; // the partner is no item of its own
            continue;
        }
        if (!covers(m)) continue;
        if (m.type == 1) return {CellKind::Cell, address};
        // Mirrors resolve again at the lower address, e.g. type 2 turns 0xA0 into 0x20. After 8
        // levels the address is kept as its own cell.
        if ((m.type == 2 || m.type == 3) && depth < 8)
            return Resolve(address - (m.type == 2 ? 128 : 256), depth + 1);
    }
    // Addresses that no item covers are their own cells.
    return {CellKind::Cell, address};
}

uint8_t DebugModel::ReadRamLocked(uint32_t address) const {
    const Cell c = Resolve(address, 0);
    switch (c.kind) {
    case CellKind::Zero:
        return 0;
    case CellKind::Special:
        // The low byte of the program counter: inside the executive while it answers.
        return uint8_t((facts_.executiveAddress & 0xFF) ^ 0xA5);
    case CellKind::Cell:
        break;
    }
    // The modulo keeps any resolved address inside the 0x1000-byte array, so 0x1005 uses cell
    // 0x005.
    return ram_[c.address % ram_.size()];
}

void DebugModel::WriteRamLocked(uint32_t address, uint8_t value) {
    const Cell c = Resolve(address, 0);
    // Writes to zero and special cells are dropped.
    if (c.kind == CellKind::Cell) ram_[c.address % ram_.size()] = value;
}

bool DebugModel::PresentLocked() const {
    if (facts_.executiveCode.empty()) return false;
    if (facts_.hasVector && (!vector_ || *vector_ != facts_.VectorBytes())) return false;
    // Reads chip_ directly, not this model's ReadRom, which would lock mu_ again while the caller
    // already holds it.
    return chip_->ReadRom(facts_.executiveAddress, uint32_t(facts_.executiveCode.size())) ==
           facts_.executiveCode;
}

bool DebugModel::SoftwareBreakAt(uint32_t pc) const {
    // Compares as many bytes as the break word has, read straight from the chip at the trace's
    // program counter.
    const qel::Bytes word = chip_->ReadRom(pc, uint32_t(facts_.breakWord.size()));
    return word == facts_.breakWord;
}

// The vector is taken only from a write that starts at or before vectorAddress and covers all of
// its bytes; other writes leave the stored vector unchanged. For example, a PIC16 write of 16
// bytes at 0x2000 keeps bytes 8 and 9.
void DebugModel::NoteVectorLocked(uint32_t address, const qel::Bytes& data) {
    if (!facts_.hasVector) return;
    const uint32_t v = facts_.vectorAddress;
    const size_t n = facts_.VectorBytes().size();
    if (v < address) return;
    const uint64_t at = facts_.ByteOffset(v - address);
    if (at + n > data.size()) return;
    qel::Bytes got(data.begin() + long(at), data.begin() + long(at + n));
    // The high byte is cut to 6 bits, so a stored 0xFF2F still matches the expected {0x00, 0x2F}
    // layout.
    if (facts_.family != 3 && n == 2) got[1] &= 0x3F; // 14-bit word
    vector_ = std::move(got);
}

void DebugModel::OverlayVectorLocked(uint32_t address, qel::Bytes& read) const {
    if (!facts_.hasVector || !vector_) return;
    const uint32_t v = facts_.vectorAddress;
    if (v < address) return;
    const uint64_t at = facts_.ByteOffset(v - address);
    // Only the vector bytes that fall inside the read buffer are replaced.
    for (size_t i = 0; i < vector_->size() && at + i < read.size(); ++i) read[at + i] = (*vector_)[i];
}

uint16_t DebugModel::SpeedCount(uint8_t revision, bool bootloaderUnit) const {
    double mhz = facts_.nominalMHz;
    // OSCCAL moves the clock by (value − 128) / 512; for example 0x90 scales it by 1.03125.
    if (facts_.oscCalRegister != 0) mhz *= 1.0 + (double(ram_[facts_.oscCalRegister]) - 128.0) / 512.0;
    // Returning here avoids dividing by a zero or negative clock.
    if (mhz <= 0) return 0;
    const double base = bootloaderUnit ? 40.0 : UnitBaseMHz(revision);
    // 32 × base / clock, rounded and clamped; a 20 MHz base and a 4 MHz target give 160.
    return uint16_t(std::clamp(std::lround(32.0 * base / mhz), 0L, 65535L));
}

void DebugModel::HaltLocked(uint64_t atUs, DebugWire& wire, bool announce) {
    running_ = false;
    // A halt also drops any pending input request, so a later input byte only gets logged.
    waitingInput_ = false;
    if (announce) wire.SendStatus(false, pc_, atUs);
}

void DebugModel::AdvanceLocked(uint64_t nowUs, DebugWire& wire) {
    // Each event is due eventUs after the previous event, not after now. A late call catches up
    // several events, each with its own time stamp: with next = 1000, a step of 1000 and now =
    // 3500, the events at 1000, 2000 and 3000 run.
    while (running_ && !waitingInput_ && nextEventUs_ <= nowUs) {
        const uint64_t at = nextEventUs_;
        if (cursor_ >= trace_.size()) {
            // With the trace used up the target stays running but nothing becomes due again.
            nextEventUs_ = UINT64_MAX; // the program spins where it is
            return;
        }
        const TraceEvent e = trace_[cursor_];
        switch (e.kind) {
        case TraceEvent::Kind::Pc: {
            // The first Pc event after a continue that equals the current program counter is not a
            // hardware break. This lets a run leave the address it stopped at; the software-break
            // test still applies.
            const bool leaving = firstInstruction_ && e.value == pc_;
            firstInstruction_ = false;
            const bool hardware = runAddress_ != facts_.noBreakAddress && e.value == runAddress_ && !leaving;
            // On a halt the cursor stays on this event, so the next step or continue starts from
            // it.
            if (hardware || SoftwareBreakAt(e.value)) {
                pc_ = e.value;
                HaltLocked(at, wire, true);
                return;
            }
            pc_ = e.value;
            ++cursor_;
            break;
        }
        case TraceEvent::Kind::Print:
            // Console events are consumed but not sent unless the continue enabled the console.
            if (userStream_) wire.SendStream({kStreamByte, uint8_t(e.value)}, at);
            ++cursor_;
            break;
        case TraceEvent::Kind::Input:
            // The cursor moves before waiting, so InputByte resumes after this event. Without the
            // console the input is skipped without waiting.
            ++cursor_;
            if (userStream_) {
                wire.SendStream({kStreamByte, 0x01}, at);
                waitingInput_ = true;
                inputAddress_ = e.value;
            }
            break;
        case TraceEvent::Kind::Push:
            if (userStream_) wire.SendStream({kStreamByte, 0x02, kStreamByte, uint8_t(e.value)}, at);
            ++cursor_;
            break;
        case TraceEvent::Kind::Pop:
            if (userStream_) wire.SendStream({kStreamByte, 0x03}, at);
            ++cursor_;
            break;
        case TraceEvent::Kind::SetRam:
            WriteRamLocked(e.value, e.extra);
            ++cursor_;
            break;
        }
        nextEventUs_ = at + eventUs_;
    }
}

// One instruction: leave the current program counter and stop at the next one of the trace (program
// writes on the way happen, console traffic does not).
void DebugModel::StepLocked() {
    // The Pc event at the current counter is skipped so a step leaves it; if the trace runs out,
    // pc_ stays put.
    if (cursor_ < trace_.size() && trace_[cursor_].kind == TraceEvent::Kind::Pc &&
        trace_[cursor_].value == pc_)
        ++cursor_;
    while (cursor_ < trace_.size()) {
        const TraceEvent& e = trace_[cursor_];
        if (e.kind == TraceEvent::Kind::Pc) {
            pc_ = e.value;
            return;
        }
        // Print, input, push and pop events are passed over without being sent.
        if (e.kind == TraceEvent::Kind::SetRam) WriteRamLocked(e.value, e.extra);
        ++cursor_;
    }
}

void DebugModel::Advance(uint64_t nowUs, DebugWire& wire) {
    std::lock_guard<std::mutex> g(mu_);
    AdvanceLocked(nowUs, wire);
}

void DebugModel::StopByte(uint64_t nowUs, DebugWire& wire) {
    std::lock_guard<std::mutex> g(mu_);
    // Events due before the stop byte are still delivered first; the halt is announced only when
    // the console was enabled.
    AdvanceLocked(nowUs, wire);
    if (running_) HaltLocked(nowUs, wire, userStream_);
}

void DebugModel::InputByte(uint8_t b, uint64_t nowUs, DebugWire& wire) {
    std::lock_guard<std::mutex> g(mu_);
    // Every byte is logged, even with no input pending; only a pending request stores it and
    // restarts the run one event period later.
    inputs_.push_back(b);
    if (!waitingInput_) return;
    if (inputAddress_ != 0) WriteRamLocked(inputAddress_, b);
    waitingInput_ = false;
    nextEventUs_ = nowUs + eventUs_;
    AdvanceLocked(nowUs, wire);
}

std::optional<DebugAnswer> DebugModel::Command(uint8_t code, const qel::Bytes& p, uint64_t nowUs,
                                               uint8_t revision, bool bootloaderUnit, DebugWire& wire) {
    std::lock_guard<std::mutex> g(mu_);
    // Catching up first lets each command see the target as of nowUs.
    AdvanceLocked(nowUs, wire);
    switch (code) {
    case cmd::DebugReset:
        running_ = false;
        waitingInput_ = false;
        inDebugger_ = PresentLocked();
        if (!inDebugger_) return Status(true, kNotStopped); // nothing answers from the target
        // Only the program counter, the trace position and the read log are reset; RAM and the
        // stack keep their contents.
        pc_ = 0;
        cursor_ = 0;
        ramReads_.clear();
        return Status(false, pc_);
    case cmd::ReleaseReset:
        // Out of reset the chip runs its program: one holding the executive (the debug executive, or a
        // calibration program built on it) answers the debugger commands from then on. The unit
        // answers the release itself.
        running_ = false;
        waitingInput_ = false;
        inDebugger_ = PresentLocked();
        return std::nullopt;
    case cmd::DebugHalt:
        if (!inDebugger_) return Status(true, kNotStopped);
        if (running_) HaltLocked(nowUs, wire, false);
        return Status(false, pc_);
    case cmd::DebugCheck:
        if (!inDebugger_ || running_) return Status(true, kNotStopped);
        return Status(false, pc_);
    case cmd::DebugStep:
        if (!inDebugger_ || running_) return Status(true, kNotStopped);
        StepLocked();
        return Status(false, pc_);
    case cmd::DebugContinue:
        // A malformed continue gets a None answer, which DebugCommand maps to Reply::None.
        if (!inDebugger_ || p.size() != 4) return DebugAnswer{};
        running_ = true;
        waitingInput_ = false;
        firstInstruction_ = true;
        runAddress_ = Addr24(p);
        // Payload bytes 0..2 hold the run address; byte 3 set to 1 turns the console on.
        userStream_ = p[3] == 1;
        nextEventUs_ = nowUs + eventUs_;
        // Without the console and without a breakpoint the unit tells at once that the target runs.
        if (!userStream_ && runAddress_ == facts_.noBreakAddress) wire.SendStatus(true, kNotStopped, nowUs);
        return DebugAnswer{};
    case cmd::DebugReadRam8:
    case cmd::DebugReadRam16: {
        if (!inDebugger_ || p.size() != 3) return DebugAnswer{};
        // The log keeps the requested count, while the answer holds at most 252 bytes. The 8-bit
        // and 16-bit reads are handled the same way.
        const uint32_t a = Addr16(p), n = std::min<uint32_t>(p[2], kMaxPayload - 2);
        ramReads_.emplace_back(a, p[2]);
        qel::Bytes r = {p[0], p[1]};
        for (uint32_t i = 0; i < n; ++i) r.push_back(ReadRamLocked(a + i));
        return Frame(ans::Ram, r);
    }
    case cmd::DebugWriteRam:
        if (!inDebugger_ || p.size() < 2) return DebugAnswer{};
        // Each byte is written through Resolve on its own, so mirrored and dropped cells behave as
        // they do for target writes.
        for (size_t i = 2; i < p.size(); ++i) WriteRamLocked(Addr16(p) + uint32_t(i - 2), p[i]);
        return Done();
    case cmd::DebugReadStack: {
        if (!inDebugger_ || p.size() != 3) return DebugAnswer{};
        const uint32_t a = Addr16(p), n = std::min<uint32_t>(p[2], kMaxPayload - 3);
        // The echoed count is the capped count n, not the requested one.
        qel::Bytes r = {p[0], p[1], uint8_t(n)};
        for (uint32_t i = 0; i < n; ++i) r.push_back(stack_[(a + i) & 0xFF]);
        return Frame(ans::Stack, r);
    }
    case cmd::DebugWriteStack:
        if (!inDebugger_ || p.size() < 2) return DebugAnswer{};
        for (size_t i = 2; i < p.size(); ++i) stack_[(Addr16(p) + i - 2) & 0xFF] = p[i];
        return Done();
    case cmd::DebugWriteRom: {
        // The executive rewrites program words outright (erase and write), whatever the programming
        // routine in force would do.
        if (p.size() < 3) return DebugAnswer{};
        const uint32_t a = Addr24(p);
        const qel::Bytes data(p.begin() + 3, p.end());
        NoteVectorLocked(a, data);
        if (auto* pic = dynamic_cast<Pic16Chip*>(chip_.get())) {
            // Each byte pair becomes one word at a + i / 2, low byte first; a trailing odd byte is
            // not written.
            for (size_t i = 0; i + 1 < data.size(); i += 2)
                pic->SetWord(a + uint32_t(i / 2), uint16_t(data[i] | data[i + 1] << 8));
        } else {
            chip_->WriteRom(a, data);
        }
        return Done();
    }
    case cmd::DebugSpeed: {
        if (!inDebugger_) return DebugAnswer{};
        const uint16_t count = SpeedCount(revision, bootloaderUnit);
        return Frame(ans::Speed, {uint8_t(count), uint8_t(count >> 8)});
    }
    default:
        return std::nullopt;
    }
}

// ---- memory: the chip's, with the debug vector kept here ----

qel::Bytes DebugModel::ReadRom(uint32_t address, uint32_t count) {
    // The chip read happens outside the lock; only the vector overlay needs mu_.
    qel::Bytes r = chip_->ReadRom(address, count);
    std::lock_guard<std::mutex> g(mu_);
    OverlayVectorLocked(address, r);
    return r;
}

void DebugModel::WriteRom(uint32_t address, const qel::Bytes& data) {
    {
        std::lock_guard<std::mutex> g(mu_);
        // The lock is released before the chip write, so the chip is never called with mu_ held.
        NoteVectorLocked(address, data);
    }
    chip_->WriteRom(address, data);
}

qel::Bytes DebugModel::ReadEeprom(uint32_t address, uint32_t count) {
    return chip_->ReadEeprom(address, count);
}

void DebugModel::WriteEeprom(uint32_t address, const qel::Bytes& data) {
    chip_->WriteEeprom(address, data);
}

void DebugModel::Erase(int kind) {
    {
        std::lock_guard<std::mutex> g(mu_);
        // An erase of kind 2 also forgets the written vector, so PresentLocked fails until the
        // vector is written again.
        if (kind == 2) vector_.reset();
    }
    chip_->Erase(kind);
}

void DebugModel::SetAccessCode(int code) {
    chip_->SetAccessCode(code);
}

// ---------------------------------------------------------------------------------------------
// The unit's side

namespace {

// U is the unit's inside (SimUnit::Impl), named only by its own members.
template <class U> class ImplWire : public DebugWire {
public:
    explicit ImplWire(U& u) : u_(u) {}
    void SendStatus(bool running, uint32_t pc, uint64_t atUs) override {
        u_.SendFrame(ans::TargetStatus,
                     {uint8_t(running ? 1 : 0), uint8_t(pc), uint8_t(pc >> 8), uint8_t(pc >> 16)}, atUs, -2);
    }
    void SendStream(const qel::Bytes& bytes, uint64_t atUs) override {
        Entry e;
        e.dir = Dir::UnitToHost;
        e.kind = Kind::UserStream;
        // The record leaves out the first stream byte, while Emit sends every byte.
        e.payload.assign(bytes.begin() + 1, bytes.end());
        e.baud = u_.baud;
        // The recorded time is never earlier than when the unit's output is next free.
        e.timeUs = std::max(atUs, u_.outFreeUs);
        u_.Record(std::move(e));
        u_.Emit(bytes, atUs);
    }

private:
    U& u_;
};

} // namespace

std::optional<Reply> SimUnit::Impl::DebugCommand(uint8_t code, const qel::Bytes& p, uint64_t t) {
    ImplWire<Impl> wire(*this);
    // Both bootloader unit kinds use the fixed 40 MHz base in SpeedCount.
    const bool boot = sc.kind == UnitKind::TyxBoot || sc.kind == UnitKind::KeldoBoot;
    auto a = debug->Command(code, p, t, sc.revision, boot, wire);
    // nullopt means the code is no debugger command, and the caller handles it elsewhere.
    if (!a) return std::nullopt;
    switch (a->type) {
    case DebugAnswer::Type::None:
        return Reply::None();
    case DebugAnswer::Type::Done:
        return Reply::DoneByte();
    case DebugAnswer::Type::Frame:
        break;
    }
    return Reply::Frame(a->code, std::move(a->payload));
}

void SimUnit::Impl::DebugAdvance(uint64_t t) {
    // The trace only advances while a model is attached and the unit runs in firmware mode.
    if (!debug || !running || mode != Mode::Firmware) return;
    ImplWire<Impl> wire(*this);
    debug->Advance(t, wire);
}

void SimUnit::Impl::DebugStop(uint64_t t) {
    if (!debug) return;
    ImplWire<Impl> wire(*this);
    debug->StopByte(t, wire);
}

void SimUnit::Impl::DebugInput(uint8_t b, uint64_t t) {
    if (!debug) return;
    ImplWire<Impl> wire(*this);
    debug->InputByte(b, t, wire);
}

void SimUnit::SetDebugModel(std::shared_ptr<DebugModel> model) {
    std::lock_guard<std::mutex> g(mu_);
    impl_->debug = model;
    // The model also becomes the unit's memory, so host programming passes through vector
    // tracking. A null model clears only the debug pointer and leaves memory_ as it was.
    if (model) memory_ = std::move(model);
}

} // namespace qelsim

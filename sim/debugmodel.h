// The debug executive in the simulated target, seen from the unit: present only when its code and its
// vector were written into the chip; answers the debugger commands (reset into the debugger, halt,
// step, check, continue, RAM with the bank mirrors of the chip's RAM map, the hardware stack, the
// clock measurement); and runs the target along a scripted trace of program counters and console
// events, halting on the run address (hardware breakpoint), on a software-breakpoint word in program
// memory, or on the host's lone stop byte.
//
// The model wraps the chip's memory (it is itself the unit's TargetMemory) so that it keeps the debug
// vector word, which the chip models do not store, and sees the executive as the host wrote it.
//
//   auto chip = qelsim::Pic16Chip::FromDatabase(db, "PIC16FDEBUG");
//   auto model = qelsim::DebugModel::FromDatabase(db, "PIC16FDEBUG", chip);
//   unit->SetDebugModel(model);
//   model->SetTrace({Pc(0), Pc(1), Print('A'), Pc(2), Pc(3)});
//
// Run timing: every trace event takes eventUs of unit time after the continue command (default 1 ms).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "sim/simunit.h"

namespace qel {
class DeviceDatabase;
}

namespace qelsim {

// One step of a scripted run.
struct TraceEvent {
    enum class Kind : uint8_t {
        Pc,     // the target reaches this program counter (and executes it unless it halts there)
        Print,  // the target prints a character (value)
        Input,  // the target asks for an input byte and waits for it; stored at RAM `value` when nonzero
        Push,   // call-stack tracking: push value
        Pop,    // call-stack tracking: pop
        SetRam, // the program writes RAM: address `value`, byte `extra`
    };
    Kind kind = Kind::Pc;
    uint32_t value = 0;
    uint8_t extra = 0;
};
inline TraceEvent Pc(uint32_t pc) {
    return {TraceEvent::Kind::Pc, pc, 0};
}
inline TraceEvent Print(uint8_t c) {
    return {TraceEvent::Kind::Print, c, 0};
}
inline TraceEvent Input(uint32_t ramAddress = 0) {
    return {TraceEvent::Kind::Input, ramAddress, 0};
}
inline TraceEvent Push(uint8_t v) {
    return {TraceEvent::Kind::Push, v, 0};
}
inline TraceEvent Pop() {
    return {TraceEvent::Kind::Pop, 0, 0};
}
inline TraceEvent SetRam(uint32_t address, uint8_t v) {
    return {TraceEvent::Kind::SetRam, address, v};
}
using Trace = std::vector<TraceEvent>;

// One RAM-map entry as the chip's debug information gives it.
struct RamMapItem {
    uint16_t address = 0;
    uint8_t parameter = 0; // length
    uint8_t type = 0;      // 1 alias, 2 mirror of -128, 3 mirror of -256, 4 unimplemented, 5 special,
                           // 6 read elsewhere (real = the next item's address; that item is used up)
};

struct DebugFacts {
    uint8_t family = 1;            // the chip record's family: 0/1 PIC12/16, 3 PIC18, 6 dsPIC
    uint32_t executiveAddress = 0; // device address of the executive (word, byte or program counter)
    qel::Bytes executiveCode;      // as it sits in program memory (PIC16: two bytes a word, low first;
                                   // PIC18: bytes; dsPIC: three bytes a word)
    uint32_t vectorAddress = 0x2004;
    // The debug vector that jumps to the executive as it must sit at vectorAddress (PIC16: the GOTO
    // word; non-J PIC18: the 4-byte GOTO at 0x200028; dsPIC: none). Empty: VectorWord's two bytes.
    qel::Bytes vector;
    bool hasVector = true;
    // The run address that sets no breakpoint (PIC16 and dsPIC: the executive; PIC18: past the end of
    // program memory).
    uint32_t noBreakAddress = 0;
    qel::Bytes breakWord = {0x61, 0x00}; // the software-breakpoint word
    uint16_t stopRegister = 0;           // RAM address of the register read after a halt
    uint8_t oscCalRegister = 0;          // RAM address of OSCCAL; 0 = the chip has none
    std::vector<RamMapItem> ramMap;
    double nominalMHz = 4.0; // the target clock with OSCCAL at 0x80 (or without OSCCAL)

    // The vector word that jumps to the executive (PIC16).
    uint16_t VectorWord() const;
    // The bytes expected at vectorAddress.
    qel::Bytes VectorBytes() const;
    // Bytes of program memory per address unit step (PIC16 2, PIC18 1, dsPIC 3 per 2 units).
    uint64_t ByteOffset(uint32_t units) const;
    // From the chip record of that name and its debug-information record; false without them.
    static bool FromDatabase(const qel::DeviceDatabase& db, const std::string& chip, DebugFacts& out);
};

// What the model may put on the line; the unit provides it.
class DebugWire {
public:
    virtual ~DebugWire() = default;
    // An unsolicited target-status frame (0xD0): status, program counter (3 bytes).
    virtual void SendStatus(bool running, uint32_t pc, uint64_t atUs) = 0;
    // User-stream bytes (08 ...).
    virtual void SendStream(const qel::Bytes& bytes, uint64_t atUs) = 0;
};

// The answer to a debugger command: a frame (code, payload), the one-byte reply, or nothing at all.
struct DebugAnswer {
    enum class Type { None, Frame, Done } type = Type::None;
    uint8_t code = 0;
    qel::Bytes payload;
};

class DebugModel : public TargetMemory {
public:
    DebugModel(DebugFacts facts, std::shared_ptr<TargetMemory> chip);
    static std::shared_ptr<DebugModel> FromDatabase(const qel::DeviceDatabase& db, const std::string& chip,
                                                    std::shared_ptr<TargetMemory> memory);

    // ---- set-up and inspection (tests) ----
    void SetTrace(Trace trace); // also rewinds to its start
    void SetEventUs(uint64_t us);
    void SetNominalMHz(double mhz);
    bool ExecutivePresent() const;
    bool InDebugger() const;
    bool Running() const;
    uint32_t ProgramCounter() const;
    // The bytes the host sent when the target asked for input, in arrival order.
    qel::Bytes InputsReceived() const;
    uint8_t Ram(uint32_t address) const; // through the chip's mirrors, as the target reads it
    void SetRam(uint32_t address, uint8_t value);
    uint8_t StackByte(uint32_t index) const;
    void SetStackByte(uint32_t index, uint8_t value);
    // Addresses of every RAM read command (start, count) since the last reset into the debugger.
    std::vector<std::pair<uint32_t, uint32_t>> RamReads() const;

    // ---- called by the unit, under its lock ----
    // A firmware command; nullopt when it is no debugger command of this model.
    std::optional<DebugAnswer> Command(uint8_t code, const qel::Bytes& payload, uint64_t nowUs,
                                       uint8_t revision, bool bootloaderUnit, DebugWire& wire);
    void Advance(uint64_t nowUs, DebugWire& wire);
    void StopByte(uint64_t nowUs, DebugWire& wire);
    void InputByte(uint8_t b, uint64_t nowUs, DebugWire& wire);

    // ---- TargetMemory: the chip's memories, plus the debug vector ----
    qel::Bytes ReadRom(uint32_t address, uint32_t count) override;
    void WriteRom(uint32_t address, const qel::Bytes& data) override;
    qel::Bytes ReadEeprom(uint32_t address, uint32_t count) override;
    void WriteEeprom(uint32_t address, const qel::Bytes& data) override;
    void Erase(int kind) override;
    void SetAccessCode(int code) override;

private:
    enum class CellKind { Cell, Zero, Special };
    struct Cell {
        CellKind kind;
        uint32_t address;
    };
    Cell Resolve(uint32_t address, int depth) const;
    uint8_t ReadRamLocked(uint32_t address) const;
    void WriteRamLocked(uint32_t address, uint8_t value);
    bool PresentLocked() const;
    bool SoftwareBreakAt(uint32_t pc) const;
    // Keeps the part of a program write that covers the debug vector.
    void NoteVectorLocked(uint32_t address, const qel::Bytes& data);
    void OverlayVectorLocked(uint32_t address, qel::Bytes& read) const;
    void AdvanceLocked(uint64_t nowUs, DebugWire& wire);
    void HaltLocked(uint64_t atUs, DebugWire& wire, bool announce);
    void StepLocked();
    uint16_t SpeedCount(uint8_t revision, bool bootloaderUnit) const;

    mutable std::mutex mu_;
    DebugFacts facts_;
    std::shared_ptr<TargetMemory> chip_;
    std::optional<qel::Bytes> vector_; // the debug vector as written
    qel::Bytes ram_ = qel::Bytes(0x1000, 0);
    qel::Bytes stack_ = qel::Bytes(256, 0);
    Trace trace_;
    size_t cursor_ = 0;
    uint64_t eventUs_ = 1000;
    bool inDebugger_ = false;
    bool running_ = false;
    bool userStream_ = false;
    bool waitingInput_ = false;
    uint32_t inputAddress_ = 0;
    bool firstInstruction_ = false;
    uint32_t runAddress_ = 0;
    uint64_t nextEventUs_ = 0;
    uint32_t pc_ = 0;
    qel::Bytes inputs_;
    std::vector<std::pair<uint32_t, uint32_t>> ramReads_;
};

} // namespace qelsim

// Inside of SimUnit, shared by its source files. Not for users of the simulator.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/simfacts.h"
#include "sim/simunit.h"

namespace qelsim {

// What a command handler wants the unit to send back.
struct Reply {
    enum class Type { None, Frame, Done } type = Type::None;
    uint8_t code = 0;
    qel::Bytes payload;
    uint32_t delayMs = 0; // extra processing time
    // Runs once the answer has been taken by the host (acknowledged, or the wait for it ended).
    std::function<void(uint64_t)> after;

    static Reply None() { return {}; }
    static Reply DoneByte() {
        Reply r;
        r.type = Type::Done;
        return r;
    }
    static Reply Frame(uint8_t code, qel::Bytes payload = {}) {
        Reply r;
        r.type = Type::Frame;
        r.code = code;
        r.payload = std::move(payload);
        return r;
    }
    static Reply Unknown() { return Frame(ans::Unknown); }
};

struct SimUnit::Impl {
    explicit Impl(SimUnit& u, Scenario s);

    SimUnit& unit;
    Scenario sc;
    UnitState st;
    std::vector<Fault> faults;
    Transcript tr;
    std::vector<Entry> fresh; // entries not yet shown to the listener
    std::function<void(const Entry&)> listener;
    bool keepTranscript = true;

    enum class Mode { Firmware, TyxBootloader, KeldoBootloader, NoFirmware, Stray, Silent, Microchip };
    Mode mode = Mode::Silent;
    bool dtr = false;
    bool running = false; // out of reset
    uint64_t readyUs = 0; // booted: bytes before this are not heard
    int32_t baud = kPowerOnSpeed;
    bool rts = false;
    int32_t lastHostBaud = kPowerOnSpeed;

    struct Out {
        uint64_t due;
        uint8_t value;
        int32_t baud;
    };
    std::deque<Out> out;
    uint64_t outFreeUs = 0; // when the unit's transmitter is free
    uint64_t inFreeUs = 0;  // when the host's last byte has fully arrived

    enum class Rx { Idle, Len, Body, Sum, Stream } rx = Rx::Idle;
    qel::Bytes frame; // L, code, payload
    uint64_t lastRxUs = 0;

    struct Pending {
        qel::Bytes body; // L, code, payload
        int reqCode;     // the host command it answers (for faults)
        uint64_t deadlineUs;
        int sends;
        std::function<void(uint64_t)> after;
    };
    std::optional<Pending> pending;

    // ---- line ----
    uint64_t ByteUs(int32_t b) const { return sc.wireTime && b > 0 ? 10'000'000ull / uint64_t(b) : 0; }
    uint64_t Emit(const qel::Bytes& bytes, uint64_t atUs);
    void Record(Entry e);
    void RecordRaw(const RawByte& b);
    void Note(const std::string& text, uint64_t t);
    void Advance(uint64_t nowUs);
    void HearByte(uint8_t b, uint64_t t, int32_t hostBaud);
    void OnHostFrame(const qel::Bytes& body, uint8_t sum, uint64_t t, int32_t hostBaud);
    void OnHostAck(uint64_t t);
    void OnHostNak(uint64_t t);
    void SendFrame(uint8_t code, const qel::Bytes& payload, uint64_t atUs, int reqCode,
                   std::function<void(uint64_t)> after = {});
    void Transmit(uint64_t atUs); // (re)sends the pending frame
    void SendReply(Reply r, int reqCode, uint64_t t);
    void SendAnswer(Reply r, int reqCode, uint64_t at); // the answer itself, faults applied
    void EnterReset(uint64_t t, const char* why, bool keepSent = false);
    void Boot(uint64_t t);
    void SetBaud(int32_t b, uint64_t t);
    std::optional<Fault> Fire(FaultKind k, int code);

    // ---- commands (simcommands.cpp) ----
    Reply Dispatch(uint8_t code, const qel::Bytes& p, uint64_t t);
    Reply FirmwareCommand(uint8_t code, const qel::Bytes& p, uint64_t t);
    Reply BootloaderCommand(uint8_t code, const qel::Bytes& p, uint64_t t);
    Reply UnitRomCommand(uint8_t code, const qel::Bytes& p, bool wideAddress);
    bool IsKeldo() const { return sc.kind == UnitKind::Keldo || sc.kind == UnitKind::KeldoBoot; }
    qel::Bytes VersionBytes() const { return {sc.fwMajor, sc.fwMinor, sc.fwExtra}; }
    qel::Bytes SignalBytes() const;
    void OnStop(uint64_t t);

    // ---- a unit running Microchip's debugger firmware (sim_microchip.cpp) ----
    enum class McWrite { None, TargetProgram, TargetData, UnitMemory };
    std::string mcLine;        // characters of the command being received after "$"
    bool mcInCommand = false;  // a "$" was heard and the command is not complete yet
    McWrite mcSelected = McWrite::None; // what the next address command opens
    McWrite mcWrite = McWrite::None;    // the write sequence in progress
    uint32_t mcAddress = 0;    // next target word or EEPROM address
    uint32_t mcUnitAddress = 0; // next word address of the unit's own memory
    int mcUnlock = 0;          // steps of the unit-memory unlock heard (address, 0x6356, 0x6365)
    uint32_t mcUnitWords = 0;  // unit-memory words written in this sequence
    bool romWritten = false;   // the bootloader wrote firmware memory since the unit started
    void McHearByte(uint8_t b, uint64_t t, int32_t hostBaud);
    void McCommand(uint16_t w, uint64_t t);
    void McAnswer(uint16_t w, uint64_t t);

    // ---- the debug executive model (debugmodel.cpp) ----
    std::shared_ptr<DebugModel> debug;
    std::optional<Reply> DebugCommand(uint8_t code, const qel::Bytes& p, uint64_t t); // nullopt: not its
    void DebugAdvance(uint64_t t);
    void DebugStop(uint64_t t);
    void DebugInput(uint8_t b, uint64_t t);
};

} // namespace qelsim

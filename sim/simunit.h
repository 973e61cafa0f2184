// The simulated TYX unit: the unit's side of the serial link (frames, acknowledgements, greetings,
// line speed), its command set with the state behind it, and fault injection.
//
// A SimUnit knows no clock of its own: whoever carries bytes to it (InProcessTransport, PtyServer)
// passes the current time in microseconds. Bytes the unit sends become due at a time computed from
// that; the carrier delivers them when they are due. All public operations are thread-safe.
//
//   qelsim::Scenario s;                     // a TYX unit with firmware 2.0A
//   auto unit = std::make_shared<qelsim::SimUnit>(s);
//   qelsim::InProcessTransport port(unit);  // a qel::TCommDevice for the host side
//   ... host talks through `port` ...
//   EXPECT_EQ(unit->GetTranscript().Summary(), "reset boot U:90 H:10 U:90 ...");
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "sim/simtranscript.h"

namespace qelsim {

// What answers on the line.
enum class UnitKind : uint8_t {
    Tyx,         // TYX running its firmware: greets 0x90 + version
    TyxBoot,     // TYX bootloader: announces 0xE4 (major, minor, revision); 0xB0 starts the firmware (0x90)
    TyxBootFail, // as TyxBoot, but starting the firmware fails (see Scenario::bootFailAnswer)
    Keldo,       // Keldo running its firmware: greets 0xA1 + version
    KeldoBoot,   // Keldo bootloader: announces 0xE1; 0xB0 starts the firmware, 0xA1 after keldoStartMs
    NoFirmware,  // a unit without valid firmware: greets 0xB1 and stays in its bootloader
    Stray,       // a responder that is no unit: answers everything with Scenario::strayBytes
    Silent,      // nothing answers
    Microchip,   // a unit running the older Microchip firmware (does not speak the packet protocol)
};

// Parses "tyx", "tyx-boot", "tyx-boot-fail", "keldo", "keldo-boot", "nofirmware", "stray", "silent",
// "microchip".
std::optional<UnitKind> ParseUnitKind(const std::string& name);
const char* UnitKindName(UnitKind k);

// "AT\r\n": what a modem or another device on the port might send.
inline qel::Bytes DefaultStrayBytes() {
    static const uint8_t bytes[] = {0x41, 0x54, 0x0D, 0x0A};
    return qel::Bytes(bytes, bytes + sizeof bytes);
}

struct Scenario {
    UnitKind kind = UnitKind::Tyx;
    // Firmware version reported by 0x90/0xA1 (major, minor, one more byte); "2.0A" is 2, 0x0A.
    uint8_t fwMajor = 2, fwMinor = 0x0A, fwExtra = 0;
    // Bootloader version in the 0xE4/0xE1 announcement.
    uint8_t bootMajor = 1, bootMinor = 0;
    // Hardware revision: byte 0 of the unit's EEPROM and third byte of a bootloader announcement.
    uint8_t revision = 0x20;
    // Supported target families (0x1A): 1 PIC16, 2 PIC18, 3 both, 7 with dsPIC.
    uint8_t families = 7;
    uint8_t maxPacket = 64; // 0x1B
    double vdd = 5.0;       // target supply in volts
    std::string chip;       // target chip by name (kept for the chip models)
    // Time from leaving reset to the greeting.
    uint32_t bootMs = 20;
    // Time the bootloader takes to start the firmware after 0xB0 (TYX / Keldo).
    uint32_t tyxStartMs = 200;
    uint32_t keldoStartMs = 3000;
    // TyxBootFail: the code the failed start answers with; 0 = no answer at all.
    uint8_t bootFailAnswer = 0;
    // Stray kind: the bytes it sends on start and to every frame.
    qel::Bytes strayBytes = DefaultStrayBytes();
    // Time every answer takes (after the acknowledgement).
    uint32_t answerDelayMs = 0;
    // Bytes take their wire time at the line speed (10 bits a byte) in both directions.
    bool wireTime = false;
    // How long the unit waits for the host's acknowledgement of a frame of its own.
    uint32_t ackWaitMs = 1000;
    // Target speed count reported to 0x66.
    uint16_t speedCount = 64;
    // CTS as the host sees it.
    bool cts = true;
    // The unit's own controller is a PIC16: its firmware memory is addressed in words of two bytes
    // (a PIC18 controller: in bytes). UnitState::unitRom is kept by byte address either way.
    bool unitWordAddresses = false;
    // Microchip kind: the version word its firmware reports (high byte major, low byte minor).
    uint16_t mcVersion = 0x0205;
    // The production-test wiring of the unit's serial lines (through inverting line drivers): the
    // host's RTS drives input B4 (RTS off reads as B4 set), and output B5 drives the host's CTS (B5
    // low shows as CTS on). Without it B4 reads as written and CTS is `cts`.
    bool productionWiring = false;
};

// Parses a firmware text "2.0A" (hexadecimal major and minor) into a scenario.
bool ParseFirmwareText(const std::string& text, Scenario& s);

// Faults the unit can be told to make. Each applies to the frames of one command code (or any) and
// fires a number of times.
enum class FaultKind : uint8_t {
    // On receiving the host's frame:
    NakRequest,  // answer with 0x05 although the frame was good (frame dropped)
    DropRequest, // no acknowledgement at all (frame dropped)
    FrameFirst,  // send a frame of our own (code `value`, payload `bytes`) instead of the ack; dropped
    ResetUnit,   // acknowledge, then reset as after a power dip (speed back to 19200, greets again)
    // On answering (the command is carried out):
    NoAnswer,     // acknowledge, send no answer
    Delay,        // answer delayMs later
    StrayFirst,   // send `bytes` before the answer
    AnswerFF,     // answer with code 0xFF and no payload
    OtherCode,    // answer with code `value`, same payload
    WrongEcho,    // the first address byte of the answer is changed
    ShortAnswer,  // the answer's payload lacks its last byte
    ButtonFirst,  // a button packet 0xA0 (payload `value`) goes out in place of the answer
    ButtonBefore, // a button packet 0xA0 (payload `value`) goes out first, the answer once it is taken
    // On sending a frame of the unit (answers, greetings):
    BadChecksum, // the frame goes out with a wrong checksum (every transmission counts)
    // On leaving reset (code kGreeting):
    NoGreeting, // the unit starts but sends no greeting or announcement
    // On answering:
    CorruptLast, // the answer's last payload byte goes out inverted (a bad memory cell)
};

inline constexpr int kAnyCode = -1;
inline constexpr int kGreeting = 0x100; // matches the greeting/announcement frames

struct Fault {
    FaultKind kind;
    int code = kAnyCode; // the host's command code (kGreeting: the unit's greeting)
    int times = 1;       // how often it fires; -1 = every time
    uint32_t delayMs = 0;
    uint8_t value = 0;
    qel::Bytes bytes = {};
};

// The target's memories behind the unit. A plain model here; chip models replace it.
class TargetMemory {
public:
    virtual ~TargetMemory() = default;
    // Program memory, configuration and ID locations, by the address the host sends (24 bits).
    virtual qel::Bytes ReadRom(uint32_t address, uint32_t count) = 0;
    virtual void WriteRom(uint32_t address, const qel::Bytes& data) = 0;
    virtual qel::Bytes ReadEeprom(uint32_t address, uint32_t count) = 0;
    virtual void WriteEeprom(uint32_t address, const qel::Bytes& data) = 0;
    // 0 program space, 1 data EEPROM, 2 bulk, other: the unit's default (program space).
    virtual void Erase(int kind) = 0;
    // The access code (programming routine) the host selected (0x41); chip models answer and apply
    // their write rules by it.
    virtual void SetAccessCode(int code) { (void)code; }
};

// Byte-addressed maps; unwritten bytes read as 0xFF.
class PlainMemory : public TargetMemory {
public:
    qel::Bytes ReadRom(uint32_t address, uint32_t count) override;
    void WriteRom(uint32_t address, const qel::Bytes& data) override;
    qel::Bytes ReadEeprom(uint32_t address, uint32_t count) override;
    void WriteEeprom(uint32_t address, const qel::Bytes& data) override;
    void Erase(int kind) override;

    std::map<uint32_t, uint8_t> rom, eeprom;
    std::vector<int> erases; // every erase kind in order
};

// No chip in the socket: the data line floats high, so every read gives all ones at the width of the
// routine in force. The PIC12/16 routines read words of 14 bits (12 for the baseline routines), two
// bytes a word with the low byte first, so the high byte of each word has only its low 6 (4) bits; the
// PIC18 and dsPIC routines and the data EEPROM read whole bytes. What the unit writes is kept as in
// PlainMemory, for tests to look at, and read back through the same width.
class EmptySocket : public PlainMemory {
public:
    qel::Bytes ReadRom(uint32_t address, uint32_t count) override;
    void SetAccessCode(int code) override { code_ = code; }
    // The bits a program word read by the routine of this access code carries; 0 for the routines
    // that read bytes.
    static uint16_t ProgramWordMask(int code);

private:
    int code_ = -1;
};

// The unit's own state, as its commands leave it. Tests read and set it through SimUnit.
struct UnitState {
    qel::Bytes unitEeprom = qel::Bytes(256, 0xFF); // byte 0 = hardware revision
    std::map<uint32_t, uint8_t> unitRom;           // the unit's firmware memory (reload)
    uint8_t portDir[3] = {0xFF, 0xFF, 0xFF};       // signal directions A, B, C
    uint8_t portData[3] = {0, 0, 0};               // signal data A, B, C
    uint8_t analog1 = 0;                           // second analogue input (raw)
    bool vppOn = false;
    bool vpp3V = false;  // the last programming-voltage-on asked for the 3 V mode
    int accessCode = -1; // access code in force (-1 none)
    bool resetHeld = false;
    bool targetRunning = false; // debugger: the target runs
    uint32_t pc = 0;            // debugger: the target's program counter
    qel::Bytes ram = qel::Bytes(0x10000, 0);
    qel::Bytes stack = qel::Bytes(256, 0);
    bool reloading = false; // firmware reload started
    // Keldo
    uint8_t keldoPinout = 0;
    uint16_t keldoSupply = 0;
    uint8_t keldoVpp = 0;
    uint8_t keldoStatus = 0; // lamps
    uint8_t keldoDeactivate = 0;
    bool keldoButtonEnabled = true;
    bool keldoPinoutConfigured = false;
    uint32_t keldoClkToggles = 0;
    uint8_t keldoVddSource = 0;
};

class SimUnit {
public:
    explicit SimUnit(Scenario s = {});
    ~SimUnit();
    SimUnit(const SimUnit&) = delete;
    SimUnit& operator=(const SimUnit&) = delete;

    // ---- the wire (called by a carrier) ----
    // DTR: low holds the unit in reset; the rising edge starts it (it greets after bootMs).
    void SetDtr(bool high, uint64_t nowUs);
    bool Dtr() const;
    // Bytes the host wrote at its line speed hostBaud.
    void FromHost(const uint8_t* data, size_t n, int32_t hostBaud, uint64_t nowUs);
    void FromHost(const qel::Bytes& b, int32_t hostBaud, uint64_t nowUs) {
        FromHost(b.data(), b.size(), hostBaud, nowUs);
    }
    // The bytes that have arrived at the host by nowUs and that a receiver at hostBaud can read.
    qel::Bytes TakeDue(uint64_t nowUs, int32_t hostBaud);
    // When the next byte becomes due (UINT64_MAX when nothing is queued).
    uint64_t NextDueUs() const;
    // Runs the unit's timers up to nowUs (acknowledgement waits). TakeDue and FromHost do it too.
    void Advance(uint64_t nowUs);

    // ---- scenario and inspection ----
    Scenario GetScenario() const;
    // Values and timings apply at once; the unit kind and its greeting at the next reset.
    void SetScenario(const Scenario& s);
    void AddFault(const Fault& f);
    void ClearFaults();
    // Resets the unit now as a power dip would (it greets again when DTR is high).
    void ResetNow(uint64_t nowUs);
    // A Keldo's start button: an unsolicited 0xA0 packet with the status byte at atUs.
    void PressButton(uint8_t status, uint64_t atUs);
    // User-stream bytes from the target (0x08 ...), sent at atUs.
    void SendUserStream(const qel::Bytes& bytes, uint64_t atUs);
    // The unit's line speed.
    int32_t Baud() const;
    bool Cts() const;
    void SetRts(bool on);
    bool Rts() const;

    Transcript GetTranscript() const;
    void ClearTranscript();
    // Whether entries and raw bytes are kept (default true). A long-running server or a benchmark
    // turns it off; the listener still sees every entry.
    void KeepTranscript(bool keep);
    // Called (outside the unit's lock) with each new entry; for live logging.
    void SetEntryListener(std::function<void(const Entry&)> fn);

    UnitState GetState() const;
    void ModifyState(const std::function<void(UnitState&)>& fn);
    // The target memory (EmptySocket unless replaced; none: an empty socket again).
    void SetTargetMemory(std::shared_ptr<TargetMemory> m);
    // Puts a debug executive model into the target (debugmodel.h): it answers the debugger commands
    // and becomes the target memory (wrapping the memory it was made with).
    void SetDebugModel(std::shared_ptr<class DebugModel> model);
    std::shared_ptr<TargetMemory> Memory() const;
    // Access to a PlainMemory target for tests; nullptr when another model is installed.
    template <class F> void WithPlainMemory(F&& fn) {
        std::lock_guard<std::mutex> g(mu_);
        if (auto* p = dynamic_cast<PlainMemory*>(memory_.get())) fn(*p);
    }

private:
    struct Impl;
    friend struct Impl;
    // Runs fn under the lock, then shows new entries to the listener outside it.
    template <class F> auto Locked(F&& fn);
    mutable std::mutex mu_;
    std::shared_ptr<TargetMemory> memory_;
    std::unique_ptr<Impl> impl_;
};

} // namespace qelsim

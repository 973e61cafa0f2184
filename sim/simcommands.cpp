// The unit's command set: what the firmware (and its bootloader) does with each request.
#include <algorithm>
#include <cmath>

#include "sim/simunit_impl.h"

namespace qelsim {

namespace {

// The largest payload a unit frame can carry.
constexpr size_t kMaxPayload = 254;

// Little-endian: p[0] is the low byte, so {0x34, 0x12} gives 0x1234. Callers check that p has at
// least two bytes.
uint32_t Addr16(const qel::Bytes& p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}
// Adds p[2] as bits 16 to 23, so {0x00, 0x10, 0x02} gives 0x021000. The caller must have checked
// for three bytes.
uint32_t Addr24(const qel::Bytes& p) {
    return Addr16(p) | uint32_t(p[2]) << 16;
}
// Gives an empty vector when `from` is at or past the end, so a write carrying only its address
// header writes nothing.
qel::Bytes Tail(const qel::Bytes& p, size_t from) {
    return from < p.size() ? qel::Bytes(p.begin() + long(from), p.end()) : qel::Bytes{};
}
qel::Bytes Cat(qel::Bytes a, const qel::Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// Keeps only the low 24 bits of pc, lowest byte first; higher bits are dropped.
qel::Bytes Pc3(uint32_t pc) {
    return {uint8_t(pc), uint8_t(pc >> 8), uint8_t(pc >> 16)};
}
// A count that keeps an answer of `header` + count bytes inside one frame.
uint32_t Fit(uint32_t count, size_t header) {
    // With a 3-byte address echo the count is capped at 251, so a request for 255 bytes gets 251.
    return std::min<uint32_t>(count, uint32_t(kMaxPayload - header));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Plain target memory

qel::Bytes PlainMemory::ReadRom(uint32_t address, uint32_t count) {
    // Every byte starts as 0xFF, so never-written addresses read as erased memory.
    qel::Bytes r(count, 0xFF);
    for (uint32_t i = 0; i < count; ++i)
        if (auto it = rom.find(address + i); it != rom.end()) r[i] = it->second;
    return r;
}

// Maps an access code to the width of a program word. The listed codes give 12 bits, every other
// code from 0 to 31 gives 14 bits, and any code outside that range gives 0, which means no
// masking.
uint16_t EmptySocket::ProgramWordMask(int code) {
    switch (code) {
    // The baseline (12-bit) routines.
    case 1:  // PIC16C50x
    case 3:  // PIC10F200/4
    case 5:  // PIC16F54
    case 6:  // PIC16F57/9
    case 7:  // PIC10F202/6
    case 11: // PIC12F508
    case 12: // PIC12F509
        return 0x0FFF;
    default:
        return code >= 0 && code <= 31 ? 0x3FFF : 0;
    }
}

// A nonzero mask clears the bits of each odd (high) byte that lie above the mask. With 0x0FFF an
// unwritten 0xFF high byte reads 0x0F, and with 0x3FFF it reads 0x3F. With mask 0, for example
// access code -1 after a boot, bytes come back as stored.
qel::Bytes EmptySocket::ReadRom(uint32_t address, uint32_t count) {
    qel::Bytes r = PlainMemory::ReadRom(address, count);
    if (const uint16_t mask = ProgramWordMask(code_))
        for (size_t i = 1; i < r.size(); i += 2) r[i] &= uint8_t(mask >> 8);
    return r;
}

// Plain overwrite with no erase needed, unlike the unit's own flash below.
void PlainMemory::WriteRom(uint32_t address, const qel::Bytes& data) {
    for (size_t i = 0; i < data.size(); ++i) rom[address + uint32_t(i)] = data[i];
}

qel::Bytes PlainMemory::ReadEeprom(uint32_t address, uint32_t count) {
    qel::Bytes r(count, 0xFF);
    for (uint32_t i = 0; i < count; ++i)
        if (auto it = eeprom.find(address + i); it != eeprom.end()) r[i] = it->second;
    return r;
}

void PlainMemory::WriteEeprom(uint32_t address, const qel::Bytes& data) {
    for (size_t i = 0; i < data.size(); ++i) eeprom[address + uint32_t(i)] = data[i];
}

// The kind is logged in `erases` before clearing so that tests can check the order of erases. Kind
// 1 clears EEPROM only, kind 2 clears both, and any other kind (including the -1 sent for an empty
// Erase payload) clears ROM only.
void PlainMemory::Erase(int kind) {
    erases.push_back(kind);
    if (kind == 1) {
        eeprom.clear();
    } else if (kind == 2) {
        rom.clear();
        eeprom.clear();
    } else {
        rom.clear();
    }
}

// ---------------------------------------------------------------------------------------------
// Commands

qel::Bytes SimUnit::Impl::SignalBytes() const {
    // The supply voltage is turned into an 8-bit count at 0.026195 V per step: 5.0 V gives 190.88,
    // which rounds to 191. The result is clamped to 0..255 below.
    const long an0 = std::lround(sc.vdd / 0.026195);
    uint8_t portB = st.portData[1];
    // With production wiring and bit 4 of portDir[1] set, bit 4 of the reported port byte follows
    // the host's RTS line: RTS on reads 0, RTS off reads 1.
    if (sc.productionWiring && (st.portDir[1] & 0x10)) portB = uint8_t(rts ? (portB & ~0x10) : (portB | 0x10));
    // Five bytes: the three port data bytes, the AN0 count, then analog1.
    return {st.portData[0], portB, st.portData[2], uint8_t(std::clamp(an0, 0L, 255L)), st.analog1};
}

// The host's lone stop byte halts the target and tells the debug model.
void SimUnit::Impl::OnStop(uint64_t t) {
    st.targetRunning = false;
    DebugStop(t);
}

// Requests in any mode not listed get Reply::None, so SendReply sends nothing back.
Reply SimUnit::Impl::Dispatch(uint8_t code, const qel::Bytes& p, uint64_t t) {
    switch (mode) {
    case Mode::Firmware:
        return FirmwareCommand(code, p, t);
    case Mode::TyxBootloader:
    case Mode::KeldoBootloader:
    case Mode::NoFirmware:
        return BootloaderCommand(code, p, t);
    default:
        return Reply::None();
    }
}

// StartFirmware is handled first. A tyx-boot-fail unit stays in its bootloader until the unit ROM
// has been written since the last boot (Boot clears romWritten). Any other bootloader moves to
// firmware mode and greets with its version.
Reply SimUnit::Impl::BootloaderCommand(uint8_t code, const qel::Bytes& p, uint64_t) {
    if (code == cmd::StartFirmware) {
        if (mode == Mode::TyxBootloader && sc.kind == UnitKind::TyxBootFail && romWritten) {
            // A firmware was written: it starts from now on.
            sc.kind = UnitKind::TyxBoot;
        }
        if (mode == Mode::TyxBootloader && sc.kind == UnitKind::TyxBootFail) {
            // A zero bootFailAnswer means silence; any other value is sent as a frame code with no
            // payload.
            if (sc.bootFailAnswer == 0) return Reply::None();
            Reply r = Reply::Frame(sc.bootFailAnswer);
            r.delayMs = sc.tyxStartMs;
            return r;
        }
        if (mode == Mode::NoFirmware) return Reply::None(); // nothing to start
        const bool keldo = mode == Mode::KeldoBootloader;
        // The mode changes before the answer is sent, so the very next request is handled by
        // FirmwareCommand.
        mode = Mode::Firmware;
        Reply r = Reply::Frame(keldo ? ans::KeldoVersion : ans::TyxVersion, VersionBytes());
        r.delayMs = keldo ? sc.keldoStartMs : sc.tyxStartMs;
        return r;
    }
    switch (code) {
    case cmd::WriteUnitRom:
    case cmd::ReadUnitRom:
    case cmd::EraseUnitRom:
    case cmd::FinishReload:
        // The old bootloader (no announcement) takes 16-bit addresses like the firmware's reload mode.
        return UnitRomCommand(code, p, mode != Mode::NoFirmware);
    default:
        return Reply::Unknown();
    }
}

Reply SimUnit::Impl::UnitRomCommand(uint8_t code, const qel::Bytes& p, bool wideAddress) {
    // The address is 3 bytes wide in the bootloaders and 2 bytes wide in the firmware's reload
    // mode and the old bootloader. Only writes use this width.
    const size_t an = wideAddress ? 3 : 2;
    // Firmware memory is kept by byte address; a PIC16 controller counts its addresses in words.
    const uint32_t unitBytes = sc.unitWordAddresses ? 2 : 1;
    // The bootloaders write flash, which a write can only clear bits of: rows must be erased first.
    const bool flash = mode == Mode::TyxBootloader || mode == Mode::KeldoBootloader;
    switch (code) {
    case cmd::WriteUnitRom: {
        if (p.size() < an) return Reply::Unknown();
        // Word address 0x0100 with word addressing becomes byte address 0x0200.
        const uint32_t a = (an == 3 ? Addr24(p) : Addr16(p)) * unitBytes;
        for (size_t i = an; i < p.size(); ++i) {
            const uint32_t at = a + uint32_t(i - an);
            auto it = st.unitRom.find(at);
            const uint8_t old = it == st.unitRom.end() ? 0xFF : it->second;
            // Flash can only clear bits: an old 0xF0 written with 0x3C becomes 0x30. Unwritten
            // bytes count as 0xFF, so a first write stores the data as given.
            st.unitRom[at] = flash ? uint8_t(old & p[i]) : p[i];
        }
        // StartFirmware reads this to let a tyx-boot-fail unit start.
        romWritten = true;
        return Reply::DoneByte();
    }
    case cmd::ReadUnitRom: {
        if (p.size() < 4) return Reply::Unknown();
        // Reads always take a 24-bit address and a count in p[3], whatever the write width. The
        // answer echoes the three address bytes ahead of at most 251 data bytes.
        const uint32_t a = Addr24(p) * unitBytes, n = Fit(p[3], 3);
        qel::Bytes r = {p[0], p[1], p[2]};
        for (uint32_t i = 0; i < n; ++i) {
            auto it = st.unitRom.find(a + i);
            r.push_back(it == st.unitRom.end() ? 0xFF : it->second);
        }
        return Reply::Frame(ans::UnitRom, r);
    }
    case cmd::EraseUnitRom: {
        if (p.size() < 4) return Reply::Unknown();
        // Whole rows of 64 bytes, from the row that holds the address.
        const uint32_t a = Addr24(p) * unitBytes / 64 * 64, n = uint32_t(p[3]) * 64;
        st.unitRom.erase(st.unitRom.lower_bound(a), st.unitRom.lower_bound(a + n));
        return Reply::DoneByte();
    }
    case cmd::FinishReload: {
        // The reloading flag is cleared in every mode. The unit restarts only from the no-firmware
        // bootloader or after a StartReload in firmware; otherwise it only answers Done.
        const bool wasReloading = st.reloading;
        st.reloading = false;
        Reply r = Reply::DoneByte();
        if (mode == Mode::NoFirmware || (mode == Mode::Firmware && wasReloading)) {
            // The new firmware takes over: the unit restarts by itself and greets with it.
            if (sc.kind == UnitKind::NoFirmware) sc.kind = UnitKind::Tyx;
            // Runs once the Done byte has been emitted. The reset keeps queued bytes so that the
            // Done byte still reaches the host, and the unit boots again only while DTR is high.
            r.after = [this](uint64_t t) {
                EnterReset(t, "firmware reloaded", true);
                if (dtr) Boot(t);
            };
        }
        return r;
    }
    default:
        return Reply::Unknown();
    }
}

Reply SimUnit::Impl::FirmwareCommand(uint8_t code, const qel::Bytes& p, uint64_t t) {
    // A debug model, when one is attached, gets the first chance at each request; an empty result
    // falls through to the plain handling below.
    if (debug)
        if (auto r = DebugCommand(code, p, t)) return std::move(*r);
    TargetMemory& mem = *unit.memory_;
    const bool keldo = IsKeldo();
    switch (code) {
    // ---- unit and link ----
    case cmd::FirmwareVersion:
    case cmd::StartFirmware:
        // In firmware mode StartFirmware just repeats the version answer.
        return Reply::Frame(keldo ? ans::KeldoVersion : ans::TyxVersion, VersionBytes());
    case cmd::BaudRate: {
        if (p.size() != 1) return Reply::Unknown();
        // Codes with no speed, such as 4 or 5, get the Unknown answer.
        const int32_t speed = SpeedOfCode(p[0]);
        if (speed == 0) return Reply::Unknown();
        // The switch in `after` also runs if the acknowledgement times out or the frame is given
        // up after repeated NAKs, because Advance and OnHostNak call `after` too.
        Reply r = Reply::Frame(ans::BaudRate, {p[0]});
        // The answer goes at the old speed; the unit switches once the host has taken it.
        r.after = [this, speed](uint64_t t) { SetBaud(speed, t); };
        return r;
    }
    case cmd::LinkTest: {
        bool ok = p.size() == 64;
        // Byte i must equal i*5 modulo 256, so byte 52 must be 4. The answer is a status byte (0
        // ok, 1 bad) followed by the payload cut or zero-padded to 64 bytes.
        for (size_t i = 0; ok && i < 64; ++i) ok = p[i] == uint8_t(i * 5);
        qel::Bytes echo = p;
        echo.resize(64, 0);
        return Reply::Frame(ans::LinkTest, Cat({uint8_t(ok ? 0 : 1)}, echo));
    }
    case cmd::SetSignals:
        if (p.size() != 6) return Reply::Unknown();
        // The first three payload bytes are the port directions, the last three the port data.
        for (int i = 0; i < 3; ++i) {
            st.portDir[i] = p[size_t(i)];
            st.portData[i] = p[size_t(i) + 3];
        }
        return Reply::Frame(ans::Signals, SignalBytes());
    case cmd::ReportSignals:
        return Reply::Frame(ans::Signals, SignalBytes());
    case cmd::WriteUnitEeprom:
        if (p.empty()) return Reply::Unknown();
        // p[0] is the start address, and addresses wrap within 256: start 0xFE with three bytes
        // writes 0xFE, 0xFF and 0x00. Writing address 0 replaces the revision byte until
        // SetScenario restores it.
        for (size_t i = 1; i < p.size(); ++i) st.unitEeprom[uint8_t(p[0] + i - 1)] = p[i];
        return Reply::DoneByte();
    case cmd::ReadUnitEeprom: {
        if (p.size() != 2) return Reply::Unknown();
        qel::Bytes r = {p[0]};
        // Up to 253 bytes, with the address wrapping within 256.
        const uint32_t n = Fit(p[1], 1);
        for (uint32_t i = 0; i < n; ++i) r.push_back(st.unitEeprom[uint8_t(p[0] + i)]);
        return Reply::Frame(ans::UnitEeprom, r);
    }
    case cmd::Families:
        return Reply::Frame(ans::Families, {sc.families});
    case cmd::MaxPacket:
        return Reply::Frame(ans::MaxPacket, {sc.maxPacket});

    // ---- firmware reload from the running firmware ----
    case cmd::StartReload:
        // FinishReload only restarts the running firmware when this flag was set.
        st.reloading = true;
        return Reply::Frame(ans::NoFirmware);
    case cmd::WriteUnitRom:
    case cmd::ReadUnitRom:
    case cmd::EraseUnitRom:
    case cmd::FinishReload:
        // Firmware reload always uses 2-byte write addresses.
        return UnitRomCommand(code, p, false);

    // ---- target programming ----
    case cmd::VppOn:
        st.vppOn = true;
        // Only a first byte of exactly 1 sets vpp3V; an empty payload clears it.
        st.vpp3V = !p.empty() && p[0] == 1;
        return Reply::DoneByte();
    case cmd::VppOff:
        st.vppOn = false;
        return Reply::DoneByte();
    case cmd::SetAccess:
        if (p.size() != 1) return Reply::Unknown();
        st.accessCode = p[0];
        // Kept in the unit state (Boot sets it back to -1) and passed on to the target memory
        // model.
        mem.SetAccessCode(p[0]);
        return Reply::DoneByte();
    case cmd::WriteRom:
    case cmd::DebugWriteRom:
        if (p.size() < 3) return Reply::Unknown();
        // A 24-bit address, then the data bytes.
        mem.WriteRom(Addr24(p), Tail(p, 3));
        return Reply::DoneByte();
    case cmd::Erase:
        // An empty payload becomes -1, which the plain memory treats as a ROM-only erase.
        mem.Erase(p.empty() ? -1 : p[0]);
        return Reply::DoneByte();
    case cmd::ReadRom:
    case cmd::DebugReadRom:
        if (p.size() != 4) return Reply::Unknown();
        // The answer echoes the three address bytes, then at most 251 bytes.
        return Reply::Frame(ans::TargetRom, Cat({p[0], p[1], p[2]}, mem.ReadRom(Addr24(p), Fit(p[3], 3))));
    case cmd::WriteEeprom:
    case cmd::DebugWriteEeprom:
        if (p.size() < 2) return Reply::Unknown();
        mem.WriteEeprom(Addr16(p), Tail(p, 2));
        return Reply::DoneByte();
    case cmd::ReadEeprom:
    case cmd::DebugReadEeprom:
        if (p.size() != 3) return Reply::Unknown();
        // A 16-bit address echo, then at most 252 bytes.
        return Reply::Frame(ans::TargetEeprom, Cat({p[0], p[1]}, mem.ReadEeprom(Addr16(p), Fit(p[2], 2))));
    case cmd::HoldReset:
        st.resetHeld = true;
        st.targetRunning = false;
        // The status byte is 0 for halted or held and 1 for released, followed by the 3-byte pc.
        return Reply::Frame(ans::TargetStatus, Cat({0}, Pc3(st.pc)));
    case cmd::ReleaseReset:
        st.resetHeld = false;
        return Reply::Frame(ans::TargetStatus, Cat({1}, Pc3(st.pc)));

    // ---- debugger (a plain executive model until the debug model comes) ----
    case cmd::DebugReset:
        st.pc = 0;
        st.targetRunning = false;
        return Reply::Frame(ans::TargetStatus, Cat({0}, Pc3(0)));
    case cmd::DebugHalt:
        st.targetRunning = false;
        return Reply::Frame(ans::TargetStatus, Cat({0}, Pc3(st.pc)));
    case cmd::DebugContinue:
        // An optional 24-bit new pc. No answer is sent; the host learns the state through
        // DebugCheck.
        if (p.size() >= 3) st.pc = Addr24(p);
        st.targetRunning = true;
        return Reply::None();
    case cmd::DebugStep:
        // The pc wraps within 24 bits, so 0xFFFFFF steps to 0.
        st.pc = (st.pc + 1) & 0xFFFFFF;
        return Reply::Frame(ans::TargetStatus, Cat({0}, Pc3(st.pc)));
    case cmd::DebugCheck:
        return Reply::Frame(ans::TargetStatus,
                            st.targetRunning ? qel::Bytes{1, 0xFF, 0xFF, 0xFF} : Cat({0}, Pc3(st.pc)));
    case cmd::DebugReadRam8:
    case cmd::DebugReadRam16: {
        if (p.size() != 3) return Reply::Unknown();
        // Both read widths answer the same way: addresses wrap within 16 bits, at most 252 bytes.
        const uint32_t a = Addr16(p), n = Fit(p[2], 2);
        qel::Bytes r = {p[0], p[1]};
        for (uint32_t i = 0; i < n; ++i) r.push_back(st.ram[(a + i) & 0xFFFF]);
        return Reply::Frame(ans::Ram, r);
    }
    case cmd::DebugWriteRam:
        if (p.size() < 2) return Reply::Unknown();
        // A payload holding only the address writes nothing.
        for (size_t i = 2; i < p.size(); ++i) st.ram[(Addr16(p) + i - 2) & 0xFFFF] = p[i];
        return Reply::DoneByte();
    case cmd::DebugSpeed:
        // Low byte first.
        return Reply::Frame(ans::Speed, {uint8_t(sc.speedCount), uint8_t(sc.speedCount >> 8)});
    case cmd::DebugReadStack: {
        if (p.size() != 3) return Reply::Unknown();
        // The header is the address echo plus a count byte, so at most 251 entries are returned;
        // the stack index wraps within 256.
        const uint32_t a = Addr16(p), n = Fit(p[2], 3);
        qel::Bytes r = {p[0], p[1], uint8_t(n)};
        for (uint32_t i = 0; i < n; ++i) r.push_back(st.stack[(a + i) & 0xFF]);
        return Reply::Frame(ans::Stack, r);
    }
    case cmd::DebugWriteStack:
        if (p.size() < 2) return Reply::Unknown();
        for (size_t i = 2; i < p.size(); ++i) st.stack[(Addr16(p) + i - 2) & 0xFF] = p[i];
        return Reply::DoneByte();

    // ---- Keldo ----
    case cmd::KeldoSetPinout:
        // On a unit that is not Keldo, every Keldo command gets the Unknown answer.
        if (!keldo || p.size() != 3) return Reply::Unknown();
        st.keldoPinout = p[0];
        // The supply value is the little-endian 16-bit number in p[1] and p[2].
        st.keldoSupply = uint16_t(Addr16(Tail(p, 1)));
        return Reply::DoneByte();
    case cmd::KeldoDeactivate:
        if (!keldo || p.size() != 1) return Reply::Unknown();
        st.keldoDeactivate = p[0];
        return Reply::DoneByte();
    case cmd::KeldoSelectVpp:
        if (!keldo || p.size() != 1) return Reply::Unknown();
        st.keldoVpp = p[0];
        return Reply::DoneByte();
    case cmd::KeldoSetStatus:
        if (!keldo || p.size() != 1) return Reply::Unknown();
        st.keldoStatus = p[0];
        return Reply::DoneByte();
    case cmd::KeldoReadVdd: {
        if (!keldo || p.size() != 1) return Reply::Unknown();
        st.keldoVddSource = p[0];
        // In hundredths of a volt: 4.98 V gives 498, sent as {0xF2, 0x01}.
        const long v = std::clamp(std::lround(sc.vdd * 100), 0L, 65535L);
        return Reply::Frame(ans::KeldoVdd, {uint8_t(v), uint8_t(v >> 8)});
    }
    case cmd::KeldoButtonControl:
        if (!keldo || p.size() != 1) return Reply::Unknown();
        st.keldoButtonEnabled = p[0] != 0;
        return Reply::DoneByte();
    case cmd::KeldoConfigurePinout:
        // Takes no payload check; any length is accepted.
        if (!keldo) return Reply::Unknown();
        st.keldoPinoutConfigured = true;
        return Reply::DoneByte();
    case cmd::KeldoToggleClkData:
        if (!keldo) return Reply::Unknown();
        ++st.keldoClkToggles;
        return Reply::DoneByte();

    default:
        return Reply::Unknown();
    }
}

} // namespace qelsim

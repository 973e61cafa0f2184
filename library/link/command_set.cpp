/*
 * Turns each unit command into one request/answer round over the link layer. A payload is built
 * from address bytes, counts and data. Exchange returns the payload of an answer with the expected
 * code, and the function checks its length and address echo before returning bytes or a memdata.
 * Most commands run under WithPrefix with a context text; a few send with SendOnly and receive
 * separately. The derived operations at the end combine these for revision, clock, supply voltage
 * and region erasing. ChangeBaudRate also switches the attached device's speed, so a device must
 * be attached.
 */
#include "library/link/command_set.h"

#include <algorithm>
#include <cstdio>

#include "library/link/library_errors.h"
#include "library/link/command_util.h"
#include "library/link/command_codes.h"
#include "library/link/link_layer.h"
#include "library/transport/comm_device.h"

namespace qel {

namespace {

// Raised for a wrong echo and also for a wrong answer length.
constexpr const char* kAddressMismatch = "The returned address was not the one requested";

// Sends a request with SendPacket only (no retry, no answer awaited here).
void SendOnly(TQelLink& link, uint8_t code, const Bytes& payload = {}) {
    QELPacket request;
    BuildPacket(request, code, payload);
    link.SendPacket(request);
}

// An exchange whose answer is the one-byte reply.
void Command(TQelLink& link, uint8_t code, const Bytes& payload, uint32_t timeoutMs) {
    Exchange(link, code, payload, rsp::Acknowledgement, timeoutMs);
}

// Reads with a 24-bit address whose answer echoes the three address bytes before the data; the echo
// must match and the answer must hold exactly the requested count.
memdata ReadEchoed24(TQelLink& link, uint8_t code, uint32_t address, uint8_t count, uint8_t expected,
                     uint32_t timeoutMs) {
    const Bytes sent = Addr24(address);
    const Bytes answer = Exchange(link, code, Concat({sent, {count}}), expected, timeoutMs);
    // Example: count 16 needs exactly 19 answer bytes, three echoed address bytes then 16 data
    // bytes. A short answer is reported as an address mismatch too.
    if (answer.size() != size_t{count} + 3 || !std::equal(sent.begin(), sent.end(), answer.begin()))
        throw ETYXException(kAddressMismatch);
    return memdata{address, Bytes(answer.begin() + 3, answer.end()), 0};
}

// Reads with a 16-bit address whose answer starts with the two echoed address bytes.
memdata ReadAfter16(TQelLink& link, uint8_t code, uint32_t address, uint8_t count, uint8_t expected,
                    uint32_t timeoutMs, bool checkEcho) {
    const Bytes sent = Addr16(address);
    const Bytes answer = Exchange(link, code, Concat({sent, {count}}), expected, timeoutMs);
    // The target EEPROM read checks the echo. The debugger reads only require the two bytes to be
    // present and skip them.
    if (checkEcho) {
        if (answer.size() < 2 || !std::equal(sent.begin(), sent.end(), answer.begin()))
            throw ETYXException(kAddressMismatch);
    } else {
        RequireLength(answer, 2);
    }
    // Every byte after the two address bytes becomes data; the data length is not compared with
    // count.
    return memdata{address, Bytes(answer.begin() + 2, answer.end()), 0};
}

// The target status answer 0xD0: status byte and a 24-bit program counter.
struct TargetStatus {
    uint8_t status = 0;
    uint32_t pc = 0;
};

// needed is 1 for the reset commands and 4 where the program counter is used. With fewer than 4
// bytes, pc stays 0.
TargetStatus DecodeStatus(const Bytes& answer, size_t needed) {
    RequireLength(answer, needed);
    TargetStatus s;
    s.status = answer.empty() ? 0 : answer[0];
    // Low byte first: status followed by 34 12 00 gives pc 0x001234.
    if (answer.size() >= 4) s.pc = answer[1] | answer[2] << 8 | uint32_t{answer[3]} << 16;
    return s;
}

TargetStatus StatusCommand(TQelLink& link, uint8_t code, size_t needed) {
    return DecodeStatus(Exchange(link, code, {}, rsp::TargetStatus, kStandardTimeout), needed);
}

} // namespace

// ---- Unit and link commands ----

std::string ReportFirmwareVersion(TQelLink& link) {
    return WithPrefix("Cannot get firmware version: ", [&] {
        // Sent without awaiting so that either firmware's version reply can be accepted, with up
        // to 20 s allowed.
        SendOnly(link, cmd::ReportFirmwareVersion);
        QELPacket answer;
        link.ReceiveExpectEither(rsp::TyxFirmwareVersion, rsp::KeldoFirmwareVersion, 20000, answer);
        uint8_t code = 0;
        Bytes payload;
        ParsePacket(answer, code, payload);
        RequireLength(payload, 2);
        char text[16];
        // Example: bytes 0x02, 0x05 give "2.05"; bytes 0x1A, 0x0F give "1A.0F".
        std::snprintf(text, sizeof text, "%X.%.2X", payload[0], payload[1]);
        return std::string(text);
    });
}

void ChangeBaudRate(TQelLink& link, int32_t baud, uint32_t timeoutMs) {
    const uint8_t code = BaudToCode(baud);
    // BaudToCode yields 255 for a rate it has no code for; nothing is sent then.
    if (code == 255) throw ETYXInvalidBaudRate("Invalid baud rate " + std::to_string(baud));
    WithPrefix("Could not change baud rate: ", [&] {
        // The unit confirms at the old speed. The host switches its own device only afterwards,
        // with pauses on both sides, so that the next packet meets the unit at the new speed.
        Exchange(link, cmd::ChangeBaudRate, {code}, rsp::BaudRateChanged, timeoutMs);
        Delay(100);
        link.Device()->SetBaudRate(baud);
        Delay(100);
    });
}

void TestRS232Link(TQelLink& link, uint32_t timeoutMs) {
    Bytes pattern(64);
    // Pattern 0, 5, 10, … 255, then wrapping: index 52 gives 260 mod 256 = 4.
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 5);
    Bytes answer;
    try {
        answer = Exchange(link, cmd::TestRS232Link, pattern, rsp::RS232Test, timeoutMs);
    } catch (const ETYXException& e) {
        // Exchange errors are rethrown as link-test failures that keep the original message.
        throw ETYXQELRS232LinkFailed("RS232 link test failed: " + e.Message());
    }
    const char* reason = nullptr;
    // A good answer is a status byte 0 followed by the 64 pattern bytes, 65 bytes in all.
    if (answer.size() != 65)
        reason = "The data recieved did not have the correct length";
    else if (answer[0] != 0)
        reason = "The TYX reported that it recieved bad data";
    else if (!std::equal(pattern.begin(), pattern.end(), answer.begin() + 1))
        reason = "The data recived did not match the data sent";
    if (reason) throw ETYXQELRS232LinkFailed(std::string("RS232 link failed: ") + reason);
}

Bytes SetSignalStates(TQelLink& link, const std::array<uint8_t, 6>& states) {
    return WithPrefix("Cannot set signal states ", [&] {
        Bytes answer = Exchange(link, cmd::SetSignalStates, Bytes(states.begin(), states.end()),
                                rsp::SignalStates, kStandardTimeout);
        // Exactly five bytes are kept: shorter answers are rejected and longer ones are cut.
        RequireLength(answer, 5);
        answer.resize(5);
        return answer;
    });
}

Bytes ReportSignalStates(TQelLink& link) {
    return WithPrefix("Cannot report signal states: ", [&] {
        Bytes answer = Exchange(link, cmd::ReportSignalStates, {}, rsp::SignalStates, kStandardTimeout);
        RequireLength(answer, 5);
        answer.resize(5);
        return answer;
    });
}

void WriteUnitEEPROM(TQelLink& link, uint8_t address, const Bytes& data) {
    Command(link, cmd::WriteUnitEEPROM, Concat({{address}, data}), 300);
}

memdata ReadUnitEEPROM(TQelLink& link, uint8_t address, uint8_t count) {
    const Bytes answer = Exchange(link, cmd::ReadUnitEEPROM, {address, count}, rsp::UnitEEPROMData, 300);
    // An empty answer yields an empty block at the requested address. Otherwise the first byte,
    // the unit's echo, becomes the block's address without being compared with the request.
    if (answer.empty()) return memdata{address, {}, 0};
    return memdata{answer[0], Bytes(answer.begin() + 1, answer.end()), 0};
}

uint8_t GetSupportedTargetFamily(TQelLink& link) {
    return WithPrefix("Cannot get the supported target family: ", [&] {
        const Bytes answer =
            Exchange(link, cmd::GetSupportedTargetFamily, {}, rsp::SupportedFamily, kStandardTimeout);
        return answer.empty() ? uint8_t{0} : answer[0];
    });
}

uint8_t GetMaxPacketSize(TQelLink& link) {
    try {
        const Bytes answer = Exchange(link, cmd::GetMaxPacketSize, {}, rsp::MaxPacketSize, kStandardTimeout);
        return answer.empty() ? uint8_t{0} : answer[0];
    } catch (const ETYXException&) {
        return 0;
    }
}

// ---- Unit firmware memory ----

void StartFirmwareReload(TQelLink& link, uint32_t timeoutMs) {
    WithPrefix("Cannot start firmware reload: ", [&] {
        // The line is dropped to 19200 before the reload request, so the reload runs at that
        // speed.
        ChangeBaudRate(link, 19200, kStandardTimeout);
        Exchange(link, cmd::StartFirmwareReload, {}, rsp::FirmwareReloadStarted, timeoutMs);
    });
}

void WriteUnitROM(TQelLink& link, const memdata& block) {
    WithPrefix("Cannot write to TYX ROM: ", [&] {
        // After the link has recorded a bootloader, addresses go out as three bytes; otherwise as
        // two.
        Bytes payload = link.TyxBootloaderSeen || link.KeldoBootloaderSeen ? Addr24(block.address)
                                                                           : Addr16(block.address);
        // Only whole byte pairs are sent: 7 data bytes send 6.
        const size_t pairs = block.data.size() / 2 * 2;
        payload.insert(payload.end(), block.data.begin(), block.data.begin() + pairs);
        Command(link, cmd::WriteUnitROM, payload, kStandardTimeout);
    });
}

void FinishFirmwareReload(TQelLink& link) {
    // Only the send carries the prefix. A missing final acknowledgement is tolerated below.
    WithPrefix("Cannot finish firmware reload: ", [&] { SendOnly(link, cmd::FinishFirmwareReload); });
    try {
        QELPacket answer;
        link.ReceiveExpect(rsp::Acknowledgement, kStandardTimeout, answer);
    } catch (const std::exception&) {
        // The unit restarts into its new firmware; its final reply is not required.
    }
}

memdata ReadUnitROM(TQelLink& link, uint32_t address, uint8_t count) {
    const Bytes answer =
        Exchange(link, cmd::ReadUnitROM, Concat({Addr24(address), {count}}), rsp::UnitROMData, 300);
    RequireLength(answer, 3);
    // The block carries the address the unit echoed, not the requested one. The data length is not
    // checked against count.
    const uint32_t echoed = answer[0] | answer[1] << 8 | uint32_t{answer[2]} << 16;
    return memdata{echoed, Bytes(answer.begin() + 3, answer.end()), 0};
}

void EraseUnitROM(TQelLink& link, uint32_t address, uint8_t rows) {
    Command(link, cmd::EraseUnitROM, Concat({Addr24(address), {rows}}), 4000);
}

void StartTyxFirmware(TQelLink& link) {
    // Each firmware kind answers the start request with its own version code, so each variant
    // waits for its own.
    WithPrefix("Cannot start firmware: ",
               [&] { Exchange(link, cmd::StartFirmware, {}, rsp::TyxFirmwareVersion, 3000); });
}

void StartKeldoFirmware(TQelLink& link) {
    WithPrefix("Cannot start firmware: ",
               [&] { Exchange(link, cmd::StartFirmware, {}, rsp::KeldoFirmwareVersion, 3000); });
}

// ---- Target programming ----

void ProgrammingVoltageOn(TQelLink& link, bool threeVoltMode) {
    Command(link, cmd::ProgrammingVoltageOn, {static_cast<uint8_t>(threeVoltMode ? 1 : 0)}, kStandardTimeout);
}

void ProgrammingVoltageOff(TQelLink& link) {
    Command(link, cmd::ProgrammingVoltageOff, {}, kStandardTimeout);
}

void SetTargetROMAccess(TQelLink& link, int algorithmIndex) {
    const int code = AccessCodeForAlgorithm(algorithmIndex);
    // Indexes outside 0..54 are rejected before anything is sent.
    if (code < 0) throw ETYXException("Internal error with programming algorithm.");
    WithPrefix("Could not set target ROM access: ", [&] {
        const Bytes payload{static_cast<uint8_t>(code)};
        try {
            Command(link, cmd::SetTargetROMAccess, payload, 2000);
        } catch (const ETYXException&) {
            // One retry. A second failure leaves the lambda and gets the prefix.
            Command(link, cmd::SetTargetROMAccess, payload, 2000);
        }
    });
}

void WriteTargetROM(TQelLink& link, const memdata& block, uint32_t timeoutMs) {
    WithPrefix("Could not write to target ROM: ", [&] {
        Command(link, cmd::WriteTargetROM, Concat({Addr24(block.address), block.data}), timeoutMs);
    });
}

void EraseTarget(TQelLink& link, uint8_t kind) {
    WithPrefix("Could not erase the target: ", [&] {
        Bytes payload;
        // A kind up to kEraseBulk is sent as the payload; a larger value sends an empty payload.
        if (kind <= kEraseBulk) payload.push_back(kind);
        Command(link, cmd::EraseTarget, payload, 2000);
    });
}

memdata ReadTargetROM(TQelLink& link, uint32_t address, uint8_t count) {
    return WithPrefix("Could not read target ROM: ", [&] {
        return ReadEchoed24(link, cmd::ReadTargetROM, address, count, rsp::TargetROMData, 2000);
    });
}

void WriteTargetEEPROM(TQelLink& link, const memdata& block) {
    WithPrefix("Could not write to target data EEPROM: ", [&] {
        Command(link, cmd::WriteTargetEEPROM, Concat({Addr16(block.address), block.data}), 2000);
    });
}

memdata ReadTargetEEPROM(TQelLink& link, uint32_t address, uint8_t count) {
    return WithPrefix("Could not read target data EEPROM: ", [&] {
        return ReadAfter16(link, cmd::ReadTargetEEPROM, address, count, rsp::EEPROMData, 2000, true);
    });
}

void HoldReset(TQelLink& link) {
    // Hold expects status 0 and release expects status 1. Only the status byte of the answer is
    // required.
    if (StatusCommand(link, cmd::HoldReset, 1).status != 0)
        throw ETYXException("The TYX did not hold the reset");
}

void ReleaseReset(TQelLink& link) {
    if (StatusCommand(link, cmd::ReleaseReset, 1).status != 1)
        throw ETYXException("The TYX did not release the reset");
}

// ---- Debugger commands ----

void ResetIntoDebugger(TQelLink& link) {
    // Sent without awaiting. After 500 ms the status answer must arrive within 2 s.
    SendOnly(link, cmd::ResetIntoDebugger);
    Delay(500);
    QELPacket answer;
    link.ReceiveExpect(rsp::TargetStatus, 2000, answer);
    uint8_t code = 0;
    Bytes payload;
    ParsePacket(answer, code, payload);
    const TargetStatus s = DecodeStatus(payload, 4);
    if (s.status != 0) throw ETYXDebugNotHalted("The target was not halted after reset");
    // The program counter must be 0..2 after reset; pc 3, for example, raises ETYXDebugNotReset.
    if (s.pc > 2) throw ETYXDebugNotReset("The target was not reset");
}

uint32_t HaltTarget(TQelLink& link) {
    const TargetStatus s = StatusCommand(link, cmd::HaltTarget, 4);
    if (s.status != 0) throw ETYXDebugNotHalted("The target was not halted");
    return s.pc;
}

void ContinueTarget(TQelLink& link, uint32_t address, uint8_t userStream) {
    // Any userStream other than 1 goes out as 0.
    SendOnly(link, cmd::ContinueTarget,
             Concat({Addr24(address), {static_cast<uint8_t>(userStream == 1 ? 1 : 0)}}));
}

uint32_t StepTarget(TQelLink& link) {
    return StatusCommand(link, cmd::StepTarget, 4).pc;
}

uint32_t CheckDebugger(TQelLink& link) {
    return StatusCommand(link, cmd::CheckDebugger, 4).pc;
}

memdata DebugReadRAM8(TQelLink& link, uint32_t address, uint8_t count) {
    return ReadAfter16(link, cmd::DebugReadRAM8, address, count, rsp::RAMData, 50000, false);
}

memdata DebugReadRAM16(TQelLink& link, uint32_t address, uint8_t count) {
    // 255 cannot be rounded up within a byte; a read of that size is beyond any packet anyway.
    if (count == 255) throw ETYXException("Invalid RAM read count 255");
    // Odd counts round up: 5 requests 6, 6 stays 6. The returned data can therefore be one byte
    // longer than asked for.
    const uint8_t even = static_cast<uint8_t>((count + 1) & ~1);
    return ReadAfter16(link, cmd::DebugReadRAM16, address, even, rsp::RAMData, 50000, false);
}

void DebugWriteRAM(TQelLink& link, const memdata& block) {
    Command(link, cmd::DebugWriteRAM, Concat({Addr16(block.address), block.data}), kStandardTimeout);
}

memdata DebugReadEEPROM(TQelLink& link, uint32_t address, uint8_t count) {
    return ReadAfter16(link, cmd::DebugReadEEPROM, address, count, rsp::EEPROMData, 3000, false);
}

void DebugWriteEEPROM(TQelLink& link, const memdata& block) {
    const Bytes payload = Concat({Addr16(block.address), block.data});
    // The timeout grows with the payload: 8 data bytes plus 2 address bytes give 10·10 + 5000 =
    // 5100 ms.
    Command(link, cmd::DebugWriteEEPROM, payload, static_cast<uint32_t>(10 * payload.size() + 5000));
}

void DebugWriteROM(TQelLink& link, const memdata& block) {
    WithPrefix("Could not write to target ROM: ", [&] {
        Command(link, cmd::DebugWriteROM, Concat({Addr24(block.address), block.data}), 5000);
    });
}

memdata DebugReadROM(TQelLink& link, uint32_t address, uint8_t count) {
    return WithPrefix("Could not read target ROM: ", [&] {
        return ReadEchoed24(link, cmd::DebugReadROM, address, count, rsp::TargetROMData, 5000);
    });
}

uint16_t DebugReadSpeed(TQelLink& link) {
    return WithPrefix("Cannot determine the target speed: ", [&] {
        const Bytes answer = Exchange(link, cmd::DebugReadSpeed, {}, rsp::TargetSpeed, kStandardTimeout);
        RequireLength(answer, 2);
        return Le16(answer);
    });
}

memdata DebugReadStack(TQelLink& link, uint32_t address, uint8_t count) {
    return WithPrefix("Could not read target ROM: ", [&] {
        const Bytes sent = Concat({Addr16(address), {count}});
        const Bytes answer = Exchange(link, cmd::DebugReadStack, sent, rsp::StackData, 2000);
        // The echo covers all three sent bytes, address and count, and the answer must be exactly
        // count + 3 long.
        if (answer.size() != size_t{count} + 3 || !std::equal(sent.begin(), sent.end(), answer.begin()))
            throw ETYXException(kAddressMismatch);
        return memdata{address, Bytes(answer.begin() + 3, answer.end()), 0};
    });
}

void DebugWriteStack(TQelLink& link, const memdata& block) {
    WithPrefix("Could not write to target ROM: ", [&] {
        Command(link, cmd::DebugWriteStack, Concat({Addr16(block.address), block.data}), kStandardTimeout);
    });
}

// ---- Derived operations ----

uint8_t HardwareRevision(TQelLink& link) {
    // After a bootloader the revision recorded on the link is used. Otherwise it is byte 0 of the
    // unit EEPROM.
    if (link.TyxBootloaderSeen || link.KeldoBootloaderSeen) return link.BootloaderHardwareRevision;
    const memdata m = ReadUnitEEPROM(link, 0, 1);
    if (m.data.empty()) throw ETYXException(kInvalidPacketLength);
    return m.data[0];
}

double TargetClockMHz(uint8_t revision, uint16_t count) {
    static constexpr double kBase[8] = {3.68, 20, 20, 40, 3.68, 40, 3.68, 3.68};
    if (count == 0) throw ETYXException(kInvalidClockText);
    // The top three bits of revision select the base. For example, revision 0x60 selects index 3
    // (base 40), and count 16 gives 32/16·40 = 80.
    return 32.0 / count * kBase[revision >> 5];
}

double TargetClockMHzFixed(uint16_t count) {
    if (count == 0) throw ETYXException(kInvalidClockText);
    // Same formula with base 40: count 64 gives 20.
    return 32.0 / count * 40.0;
}

double TargetVdd(TQelLink& link) {
    // Signal byte 3 scaled: a reading of 191 gives about 5.0 V.
    return ReportSignalStates(link)[3] * 0.026195;
}

bool TargetIsLowVoltage(TQelLink& link) {
    return TargetVdd(link) < 4.0;
}

void SelectProgrammingVoltage(TQelLink& link, uint8_t revision, bool measureSupply) {
    // Three-volt mode applies only when the top bits are 0. It then always applies without
    // measuring; with measuring, only below 4 V.
    const bool threeVolt = (revision >> 5) == 0 && (!measureSupply || TargetIsLowVoltage(link));
    ProgrammingVoltageOn(link, threeVolt);
}

void EraseRegions(TQelLink& link, uint8_t regions, bool keep) {
    constexpr uint8_t all = kRegionProgram | kRegionEEPROM | kRegionConfig;
    // With all three regions set, a bulk erase runs, and keep does not apply to it. The per-region
    // erases follow unless keep is set.
    if ((regions & all) == all) EraseTarget(link, kEraseBulk);
    if (regions & kRegionProgram) EraseProgramUnlessKept(link, keep);
    if (regions & kRegionEEPROM) EraseEEPROMUnlessKept(link, keep);
}

void EraseProgramUnlessKept(TQelLink& link, bool keep) {
    if (!keep) EraseTarget(link, kEraseProgram);
}

void EraseEEPROMUnlessKept(TQelLink& link, bool keep) {
    if (!keep) EraseTarget(link, kEraseEEPROM);
}

} // namespace qel

/*
 * Implements the packet link to the unit over a serial device: building and checking packets,
 * sending a frame until it is acknowledged, receiving and acknowledging frames, matching replies
 * to expected codes, and the reset and greeting sequence that brings the unit into its firmware. A
 * packet's Data holds the length byte, the code and the payload. On the wire a frame is the start
 * byte, that Data, and an XOR checksum. The TQelLink methods share device_ and receivedBytes_,
 * which gathers the bytes read since the last send or receive so that no-response messages can
 * show them. Every wait runs the idle hook, and all traffic goes to the communication log.
 */
#include "library/link/link_layer.h"

#include "common/immortal.h"

#include <algorithm>

#include "common/clock.h"
#include "library/link/library_errors.h"
#include "library/link/communication_log.h"
#include "library/link/command_set.h"
#include "library/transport/comm_device.h"

namespace qel {

namespace {

constexpr uint8_t kCodeFirmwareVersion = 0x10;
constexpr uint8_t kCodeTyxVersion = 0x90;
constexpr uint8_t kCodeKeldoVersion = 0xA1;
constexpr uint8_t kCodeButton = 0xA0;
constexpr uint8_t kCodeBadCommand = 0xFF;
constexpr uint8_t kCodeStartFirmware = 0xB0;
constexpr uint8_t kCodeNoFirmware = 0xB1;
constexpr uint8_t kCodeKeldoBootloader = 0xE1;
constexpr uint8_t kCodeTyxBootloader = 0xE4;

constexpr uint32_t kRingLimit = 201; // bytes shown in a "no response" message at most

// Returns the distance between now and since in either direction. A clock reading earlier than
// since (since=1000, now=990) gives 10 rather than wrapping to a huge unsigned value.
uint64_t Elapsed(uint64_t since) {
    const uint64_t now = CurrentClock().NowMs();
    return now >= since ? now - since : since - now;
}

// XOR of all n bytes, and 0 when n is 0. It makes a packet's checksum. When a received frame is
// checked, the length byte is XORed in separately.
uint8_t Xor(const uint8_t* b, size_t n) {
    uint8_t x = 0;
    for (size_t i = 0; i < n; ++i) x ^= b[i];
    return x;
}

// Returns 0 for a one-byte packet. An empty packet makes ParsePacket throw ETYXQELInvalidCheckSum.
uint8_t CodeOf(const QELPacket& p) {
    uint8_t code = 0;
    Bytes payload;
    ParsePacket(p, code, payload);
    return code;
}

std::string ExpectNote(uint8_t expected, const std::string& got) {
    return "ERROR: Expect " + Hex2(expected) + "  Got " + got;
}

std::string UnexpectedMessage(uint8_t got, uint8_t need) {
    return "An unexpected response " + Hex2(got) + ", Need " + Hex2(need);
}

} // namespace

// ---- packets ----

void BuildPacket(QELPacket& p, uint8_t code, const Bytes& payload) {
    // Example: code 0x24 with payload {0x01} gives Data {0x02, 0x24, 0x01}, because the length
    // counts the code. The Checksum is 0x02^0x24^0x01 = 0x27.
    p.Data.clear();
    p.Data.reserve(payload.size() + 2);
    p.Data.push_back(static_cast<uint8_t>(payload.size() + 1));
    p.Data.push_back(code);
    p.Data.insert(p.Data.end(), payload.begin(), payload.end());
    p.Checksum = PacketChecksum(p);
}

// The checksum covers the length byte, the code and the payload, but not the start byte.
uint8_t PacketChecksum(const QELPacket& p) {
    return Xor(p.Data.data(), p.Data.size());
}

// The payload is length-1 bytes after the code, clipped to what is present. Data {0x05, 0x24,
// 0xAA} announces 4 payload bytes but holds 1, so it gives code 0x24 and payload {0xAA}. A length
// byte of 0 gives an empty payload.
void ParsePacket(const QELPacket& p, uint8_t& code, Bytes& payload) {
    if (p.Data.empty()) throw ETYXQELInvalidCheckSum("Packet code 0.2 has a bad checksum");
    payload.clear();
    if (p.Data.size() < 2) {
        code = 0;
        return;
    }
    code = p.Data[1];
    const size_t length = p.Data[0];
    const size_t available = p.Data.size() - 2;
    const size_t n = std::min(length > 0 ? length - 1 : 0, available);
    payload.assign(p.Data.begin() + 2, p.Data.begin() + 2 + static_cast<std::ptrdiff_t>(n));
}

// Maps each supported rate to the unit's rate code, and any other rate to 255. Codes 4 and 5 have
// no rate in this table.
uint8_t BaudToCode(int32_t baud) {
    switch (baud) {
    case 9600:
        return 0;
    case 19200:
        return 1;
    case 38400:
        return 2;
    case 57600:
        return 3;
    case 115200:
        return 6;
    case 250000:
        return 7;
    default:
        return 255;
    }
}

// The inverse of BaudToCode. A code without a rate gives 0.
int32_t CodeToBaud(uint8_t code) {
    switch (code) {
    case 0:
        return 9600;
    case 1:
        return 19200;
    case 2:
        return 38400;
    case 3:
        return 57600;
    case 6:
        return 115200;
    case 7:
        return 250000;
    default:
        return 0;
    }
}

// Waits in 1 ms sleeps and runs the idle hook on each pass, so a long delay does not starve it.
void Delay(uint32_t ms) {
    const uint64_t start = CurrentClock().NowMs();
    while (Elapsed(start) < ms) {
        CallIdleHook();
        CurrentClock().SleepMs(1);
    }
}

namespace {
// A function-local static, so the storage is created on the first QelLink or ReleaseQelLink call.
Immortal<TQelLink>& LinkStorage() {
    static Immortal<TQelLink> link;
    return link;
}
} // namespace

TQelLink& QelLink() { return LinkStorage().get(); }

void ReleaseQelLink() { LinkStorage().Renew(); }

// ---- byte level ----

bool TQelLink::ReadInto(uint32_t n, uint32_t timeoutMs, Bytes& out) {
    const uint64_t start = CurrentClock().NowMs();
    for (;;) {
        CallIdleHook();
        if (device_->Available(n) >= n) {
            out.clear();
            out.reserve(n);
            for (uint32_t i = 0; i < n; ++i) out.push_back(device_->ReadByte());
            receivedBytes_.insert(receivedBytes_.end(), out.begin(), out.end());
            return true;
        }
        if (Elapsed(start) >= timeoutMs) return false;
        CurrentClock().WaitReadable(device_->WaitHandle(), 1);
    }
}

Bytes TQelLink::ReadBytes(uint32_t n, uint32_t timeoutMs) {
    Bytes out;
    if (!ReadInto(n, timeoutMs, out)) out.clear();
    return out;
}

// Takes only bytes already waiting and never waits for more, stopping at limit.
Bytes TQelLink::TakeBuffered(uint32_t limit) {
    Bytes out;
    while (out.size() < limit && device_->HasData()) out.push_back(device_->ReadByte());
    return out;
}

// ---- sending ----

void TQelLink::SendPacketWait(const QELPacket& p, uint32_t timeoutMs) {
    // Clearing here makes receivedBytes_ hold only what answers this frame. The ACK wait counts
    // timeoutMs from the first write, and each read inside may wait up to timeoutMs on its own.
    receivedBytes_.clear();
    const uint64_t start = CurrentClock().NowMs();
    Bytes frame;
    frame.reserve(p.Data.size() + 2);
    frame.push_back(kStartByte);
    frame.insert(frame.end(), p.Data.begin(), p.Data.end());
    frame.push_back(PacketChecksum(p));
    LogSent(frame);
    device_->WriteString(frame);

    do {
        CallIdleHook();
        // The pause of each pass ends early when the unit's answer arrives.
        CurrentClock().WaitReadable(device_->WaitHandle(), 1);
        Bytes b;
        // A silent read ends the loop at once and falls through to the no-ACK error.
        if (!ReadInto(1, timeoutMs, b)) break;
        LogReceived(b);
        if (b[0] == kAck) return;
        // A NAK asks for our frame again. Any byte other than ACK, NAK or the start byte is
        // ignored.
        if (b[0] == kNak) {
            LogSent(frame);
            device_->WriteString(frame);
        } else if (b[0] == kStartByte) {
            // The unit sends a frame of its own: take it, acknowledge it and send ours again.
            Bytes length, body, checksum;
            // An incomplete or bad-checksum frame from the unit is dropped without a NAK, and the
            // wait for our ACK goes on.
            if (!ReadInto(1, timeoutMs, length) || !ReadInto(length[0], timeoutMs, body) ||
                !ReadInto(1, timeoutMs, checksum)) {
                continue;
            }
            if (static_cast<uint8_t>(length[0] ^ Xor(body.data(), body.size())) != checksum[0]) continue;
            Bytes whole{kStartByte, length[0]};
            whole.insert(whole.end(), body.begin(), body.end());
            whole.push_back(checksum[0]);
            LogReceived(whole);
            device_->WriteString(Bytes{kAck});
            LogSent(Bytes{kAck});
            LogSent(frame);
            device_->WriteString(frame);
        }
    } while (Elapsed(start) < timeoutMs);

    LogNote("ERROR: No ACK ");
    // Data[1] is the request's code. A firmware-version request without an ACK gets the power
    // message instead.
    const uint8_t code = p.Data.size() >= 2 ? p.Data[1] : 0;
    if (code == kCodeFirmwareVersion) throw ETYXQELNoAck("Check TYX power");
    throw ETYXQELNoAck("Did not ack message " + Hex2(code));
}

// ---- receiving ----

bool TQelLink::ReceivePacket(QELPacket& p, uint32_t timeoutMs) {
    // Accepts a frame that begins with either start byte, ACKs it, and fills p with the length
    // byte, body and checksum. Any other first byte returns false with the stray bytes in p.Data.
    // A timeout leaves p.Data empty, which is how AwaitGreeting tells garbage from silence.
    receivedBytes_.clear();
    p.Data.clear();
    p.Checksum = 0;
    // Each damaged frame uses one of the 10 attempts. After the tenth NAK the result is false.
    for (int attempt = 0; attempt < 10; ++attempt) {
        Bytes first;
        if (!ReadInto(1, timeoutMs, first)) return false;
        const uint8_t b = first[0];
        if (b == kStartByte || b == kStartByteAlt) {
            Bytes length, body, checksum;
            if (ReadInto(1, timeoutMs, length) && ReadInto(length[0], timeoutMs, body) &&
                ReadInto(1, timeoutMs, checksum) &&
                static_cast<uint8_t>(length[0] ^ Xor(body.data(), body.size())) == checksum[0]) {
                p.Data = length;
                p.Data.insert(p.Data.end(), body.begin(), body.end());
                p.Checksum = checksum[0];
                Bytes whole{b};
                whole.insert(whole.end(), p.Data.begin(), p.Data.end());
                whole.push_back(p.Checksum);
                LogReceived(whole);
                device_->WriteString(Bytes{kAck});
                LogSent(Bytes{kAck});
                return true;
            }
            // Damaged or incomplete: let the rest arrive, drop it and ask for the frame again.
            Delay(100);
            // UINT32_MAX takes everything that is buffered.
            const Bytes rest = TakeBuffered(UINT32_MAX);
            if (!rest.empty()) LogReceived(rest);
            device_->WriteString(Bytes{kNak});
            LogSent(Bytes{kNak});
            continue;
        }
        if (b == kOneByteReply) {
            LogReceived(first);
            // Builds a length of 1 and code kOneByteReply, so CodeOf on the result gives
            // kOneByteReply.
            p.Data = {0x01, kOneByteReply};
            p.Checksum = PacketChecksum(p);
            return true;
        }
        // No frame at all: hand back what arrived so a caller can tell it from silence.
        Bytes stray = first;
        const Bytes rest = TakeBuffered(UINT32_MAX);
        stray.insert(stray.end(), rest.begin(), rest.end());
        LogReceived(stray);
        p.Data = stray;
        return false;
    }
    return false;
}

// After 100 ms, adds up to kRingLimit (201) waiting bytes to those already recorded and appends
// them in hex. Exactly 201 taken bytes add "..." because more may follow. Clears receivedBytes_.
// When nothing was received, m is returned unchanged.
std::string TQelLink::NoRspMessage(const std::string& m) {
    Delay(100);
    Bytes shown = receivedBytes_;
    bool more = false;
    // Without a device, only the recorded bytes are shown.
    if (device_) {
        const Bytes taken = TakeBuffered(kRingLimit);
        more = taken.size() == kRingLimit;
        shown.insert(shown.end(), taken.begin(), taken.end());
    }
    receivedBytes_.clear();
    std::string text = HexBytes(shown);
    if (more) text += "...";
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text.empty() ? m : m + " Data in buffer: " + text;
}

void TQelLink::ReceiveExpect(uint8_t code, uint32_t timeoutMs, QELPacket& p) {
    if (!ReceivePacket(p, timeoutMs)) throw ETYXQELNoRsp(NoRspMessage("No response from the TYX"));
    const uint8_t got = CodeOf(p);
    // Checked before the mismatch, so a bad-command reply raises ETYXQELBadCommand and not
    // ETYXQELDifferentCommand.
    if (got == kCodeBadCommand) throw ETYXQELBadCommand("Unit in wrong mode or command not supported");
    if (got != code) {
        LogNote(ExpectNote(code, Hex2(got)));
        throw ETYXQELDifferentCommand(UnexpectedMessage(got, code));
    }
}

void TQelLink::ReceiveExpectEither(uint8_t code1, uint8_t code2, uint32_t timeoutMs, QELPacket& p) {
    if (!ReceivePacket(p, timeoutMs)) throw ETYXQELNoRsp(NoRspMessage("No response from the TYX"));
    const uint8_t got = CodeOf(p);
    if (got == kCodeBadCommand) throw ETYXQELBadCommand("Unit in wrong mode or command not supported");
    if (got != code1 && got != code2) {
        LogNote("ERROR: Expect " + Hex2(code1) + " or" + Hex2(code2) + "  Got " + Hex2(got));
        throw ETYXQELDifferentCommand(UnexpectedMessage(got, code1) + " or " + Hex2(code2));
    }
}

// Sends the request and reads a reply up to three times, stopping at the first reply with
// expectedCode. A button press or any other code uses up an attempt. After the loop only the last
// attempt decides the error: no reply gives NoRsp, a bad-command reply gives BadCommand, and
// another code gives DifferentCommand.
QELPacket TQelLink::Transact(const QELPacket& request, uint8_t expectedCode, uint32_t timeoutMs) {
    const QELPacket copy = request;
    QELPacket response;
    bool noResponse = false;
    uint8_t code = kCodeBadCommand;
    for (int attempt = 0; attempt < 3; ++attempt) {
        SendPacket(copy);
        if (!ReceivePacket(response, timeoutMs)) {
            noResponse = true;
            code = kCodeBadCommand;
            LogNote("ERROR: No response");
            continue;
        }
        noResponse = false;
        code = CodeOf(response);
        if (code == expectedCode) break;
        if (code == kCodeButton) {
            LogNote(ExpectNote(expectedCode, "button pressed"));
        } else {
            LogNote(ExpectNote(expectedCode, Hex2(code)));
        }
    }
    if (noResponse) throw ETYXQELNoRsp(NoRspMessage("No response from the TYX"));
    if (code == kCodeBadCommand) throw ETYXQELBadCommand("Unit in wrong mode or command not supported");
    if (code != expectedCode) throw ETYXQELDifferentCommand(UnexpectedMessage(code, expectedCode));
    return response;
}

// Peeks at the first byte without taking it, and anything but kUserStream goes to ReceivePacket as
// a normal frame. A user-stream message is kUserStream then k, which gives p.Data {k}. When k is
// 2, it continues with kUserStream and a value and gives {2, value}. A short or malformed sequence
// returns false, but the bytes taken are still logged.
bool TQelLink::ReceiveMessage(QELPacket& p, uint8_t& first, uint32_t timeoutMs) {
    receivedBytes_.clear();
    const uint64_t start = CurrentClock().NowMs();
    for (;;) {
        CallIdleHook();
        if (device_->Available(1) >= 1) {
            first = device_->PeekByte(1);
            if (first != kUserStream) return ReceivePacket(p, timeoutMs);
            p.Data.clear();
            Bytes taken{device_->ReadByte()};
            bool ok = false;
            Bytes k;
            if (ReadInto(1, timeoutMs, k)) {
                taken.push_back(k[0]);
                if (k[0] != 2) {
                    p.Data = {k[0]};
                    ok = true;
                } else {
                    Bytes mark, value;
                    if (ReadInto(1, timeoutMs, mark)) {
                        taken.push_back(mark[0]);
                        if (mark[0] == kUserStream && ReadInto(1, timeoutMs, value)) {
                            taken.push_back(value[0]);
                            p.Data = {2, value[0]};
                            ok = true;
                        }
                    }
                }
            }
            LogReceived(taken);
            return ok;
        }
        if (Elapsed(start) >= timeoutMs) return false;
        CurrentClock().WaitReadable(device_->WaitHandle(), 1);
    }
}

// Two raw bytes with no framing and no checksum, and no ACK is waited for.
void TQelLink::SendUserStreamByte(uint8_t b) {
    const Bytes message{kUserStream, b};
    LogSent(message);
    device_->WriteString(message);
}

// Waits only 3 ms. A button report returns 1 - payload[0], so 0 gives 1 and 1 gives 0. Silence or
// any other packet gives 0, though a received frame is still ACKed.
uint8_t TQelLink::PollButton() {
    QELPacket p;
    if (!ReceivePacket(p, 3)) return 0;
    uint8_t code = 0;
    Bytes payload;
    ParsePacket(p, code, payload);
    if (code != kCodeButton || payload.empty()) return 0;
    return static_cast<uint8_t>(1 - payload[0]);
}

// ---- reset and greeting ----

void TQelLink::ResetLink() {
    // The greeting is read at 19200 baud. CheckUnit switches back to its saved rate afterwards.
    device_->SetBaudRate(19200);
    device_->PurgeOutput();
    device_->PurgeInput();
    // A device that resets by DTR alone stays open. Otherwise it is deactivated and reactivated,
    // and input that arrives during the DTR-low pulse is purged before DTR goes high.
    if (device_->ResetByDtrPulseOnly()) {
        // USB: the device stays open; DTR low for 100 ms resets the unit.
        Delay(100);
        device_->SetDTR(false);
        Delay(100);
        device_->SetDTR(true);
        return;
    }
    device_->SetActive(false);
    device_->SetActive(true);
    Delay(100);
    device_->SetDTR(false);
    Delay(100);
    device_->PurgeInput();
    device_->SetDTR(true);
}

// The flag is set before anything is sent, so it stays set when starting fails. No ACK, no reply,
// or a reply other than wantedCode all become ETYXQELNewFirmwareNeedsReloading.
uint8_t TQelLink::StartFromBootloader(bool& seenFlag, uint32_t timeoutMs, uint8_t wantedCode) {
    seenFlag = true;
    QELPacket start;
    BuildPacket(start, kCodeStartFirmware);
    try {
        SendPacket(start);
    } catch (const ETYXQELNoAck&) {
        throw ETYXQELNewFirmwareNeedsReloading("The QEL firmware needs reloading");
    }
    QELPacket answer;
    if (!ReceivePacket(answer, timeoutMs) || CodeOf(answer) != wantedCode) {
        throw ETYXQELNewFirmwareNeedsReloading("The QEL firmware needs reloading");
    }
    return wantedCode;
}

// Waits 1 s for the first packet after a reset. Silence gives NoRsp and garbage gives BadRsp. A
// running firmware's version report is returned as it is. A bootloader announcement records
// payload byte 2 as the hardware revision (0 if the payload is shorter) and starts the firmware,
// allowing 7 s for the TYX and 50 s for the Keldo.
uint8_t TQelLink::AwaitGreeting() {
    QELPacket p;
    if (!ReceivePacket(p, 1000)) {
        if (p.Data.empty() && receivedBytes_.empty()) {
            throw ETYXQELNoRsp(NoRspMessage("No response from the device."));
        }
        throw ETYXQELBadRsp("Bad response from the device.");
    }
    uint8_t code = 0;
    Bytes payload;
    ParsePacket(p, code, payload);
    switch (code) {
    case kCodeTyxVersion:
        return kCodeTyxVersion;
    case kCodeKeldoVersion: // a Keldo running its firmware greets with its version report
        return kCodeKeldoVersion;
    case kCodeTyxBootloader:
        BootloaderHardwareRevision = payload.size() > 2 ? payload[2] : 0;
        return StartFromBootloader(TyxBootloaderSeen, 7000, kCodeTyxVersion);
    case kCodeKeldoBootloader:
        BootloaderHardwareRevision = payload.size() > 2 ? payload[2] : 0;
        return StartFromBootloader(KeldoBootloaderSeen, 50000, kCodeKeldoVersion);
    case kCodeNoFirmware:
        throw ETYXQELFirmwareNeedsReloading("The QEL firmware needs reloading");
    default:
        throw ETYXQELBadRsp("Bad response from the TYX.");
    }
}

// Splits silence from garbage as AwaitGreeting does, but accepts only code and names unit in every
// message.
uint8_t TQelLink::AwaitAnnouncement(uint8_t code, const char* unit) {
    QELPacket p;
    if (!ReceivePacket(p, 1000)) {
        if (p.Data.empty() && receivedBytes_.empty()) {
            throw ETYXQELNoRsp(NoRspMessage(std::string("No response from the ") + unit + "."));
        }
        throw ETYXQELBadRsp(std::string("Bad response from the ") + unit + ".");
    }
    if (CodeOf(p) != code) throw ETYXQELBadRsp(std::string("Bad response from the ") + unit + ".");
    return code;
}

uint8_t TQelLink::AwaitKeldoBootloader() {
    return AwaitAnnouncement(kCodeKeldoBootloader, "Keldo");
}

uint8_t TQelLink::AwaitTyxBootloader() {
    return AwaitAnnouncement(kCodeTyxBootloader, "TYX");
}

// First asks for the firmware version at the current rate and allows 200 ms. A report from either
// unit means the link is fine. A well-framed but different reply sets the firmware text to Unknown
// and stops. Any other failure resets the unit, awaits its greeting and restores the saved rate.
// In that second phase only the two reloading errors are caught, and any other error propagates.
void TQelLink::CheckUnit() {
    // Saved before ResetLink switches the device to 19200.
    const int32_t speed = device_->BaudRate();
    try {
        QELPacket request, answer;
        BuildPacket(request, kCodeFirmwareVersion);
        SendPacket(request);
        ReceiveExpectEither(kCodeTyxVersion, kCodeKeldoVersion, 200, answer);
        return;
    } catch (const ETYXQELDifferentCommand&) {
        if (FirmwareText) *FirmwareText = "Unknown";
        return;
    } catch (const std::exception&) {
        // The unit does not answer as it should: reset it and bring it back below.
    }
    try {
        ResetLink();
        AwaitGreeting();
        ChangeBaudRate(*this, speed, 1000);
    } catch (const ETYXQELFirmwareNeedsReloading&) {
        if (FirmwareText) *FirmwareText = "Unknown";
    } catch (const ETYXQELNewFirmwareNeedsReloading&) {
        if (FirmwareText) *FirmwareText = "Unknownnew";
    }
}

} // namespace qel

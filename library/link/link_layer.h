// The QEL link layer: framed, checksummed, acknowledged packets between the PC and the unit, the
// unit reset and greeting, user-stream messages and the Keldo button poll.
#pragma once

#include <cstdint>
#include <string>

#include "common/bytes.h"

namespace qel {

class TCommDevice;

// Control bytes outside frames.
inline constexpr uint8_t kStartByte = 0x04;
inline constexpr uint8_t kStartByteAlt = 0x03;
inline constexpr uint8_t kAck = 0x06;
inline constexpr uint8_t kNak = 0x05;
inline constexpr uint8_t kOneByteReply = 0x07;
inline constexpr uint8_t kUserStream = 0x08;
inline constexpr uint8_t kStopTarget = 0x02;

struct QELPacket {
    Bytes Data;           // L, code, payload, as on the wire between start byte and checksum
    uint8_t Checksum = 0; // the checksum byte
};

// Builds Data := (payload length + 1), code, payload; Checksum := PacketChecksum.
void BuildPacket(QELPacket& p, uint8_t code, const Bytes& payload = {});
uint8_t PacketChecksum(const QELPacket& p);
// Code = second byte of Data, payload = the L - 1 bytes after it. Raises ETYXQELInvalidCheckSum for
// an empty packet.
void ParsePacket(const QELPacket& p, uint8_t& code, Bytes& payload);

// Line speeds and their one-byte codes; 255 / 0 for unsupported values.
uint8_t BaudToCode(int32_t baud);
int32_t CodeToBaud(uint8_t code);

// Waits at least ms milliseconds, calling the idle hook on each pass.
void Delay(uint32_t ms);

// The link layer's state and operations over the current transport. One instance per library
// (QelLink()); tests may make their own.
class TQelLink {
public:
    // The transport in use (owned elsewhere); nullptr when there is no connection.
    void SetDevice(TCommDevice* device) { device_ = device; }
    TCommDevice* Device() const { return device_; }

    // Exactly n bytes, or an empty string when they did not all arrive within timeoutMs.
    Bytes ReadBytes(uint32_t n, uint32_t timeoutMs);
    void SendPacket(const QELPacket& p) { SendPacketWait(p, 1000); }
    // Sends the frame and waits for the unit's acknowledgement (sending it again on 0x05 and after
    // acknowledging a frame of the unit); ETYXQELNoAck when none comes within timeoutMs.
    void SendPacketWait(const QELPacket& p, uint32_t timeoutMs);
    // True for a good frame (acknowledged) or the one-byte reply 0x07. False on silence (p.Data
    // empty), on bytes that are no frame (p.Data holds them) or after ten damaged frames.
    bool ReceivePacket(QELPacket& p, uint32_t timeoutMs);
    void ReceiveExpect(uint8_t code, uint32_t timeoutMs, QELPacket& p);
    void ReceiveExpectEither(uint8_t code1, uint8_t code2, uint32_t timeoutMs, QELPacket& p);
    // Request and answer, up to three attempts; the answer must carry expectedCode.
    QELPacket Transact(const QELPacket& request, uint8_t expectedCode, uint32_t timeoutMs);
    // A packet or a user-stream message (first = 0x08; p.Data = kind, for kind 2 also the value).
    bool ReceiveMessage(QELPacket& p, uint8_t& first, uint32_t timeoutMs);
    void SendUserStreamByte(uint8_t b);
    // 1 when a Keldo button packet (0xA0) with status 0 arrived within 3 ms, else 0.
    uint8_t PollButton();
    // Resets the unit through DTR (19200 bit/s, port closed and opened, DTR low for 100 ms).
    void ResetLink();
    // The unit's greeting after a reset: 0x90 (TYX) or 0xA1 (Keldo, started from its bootloader).
    uint8_t AwaitGreeting();
    uint8_t AwaitKeldoBootloader();
    uint8_t AwaitTyxBootloader();
    // Makes sure the unit answers; resets it and restores the line speed when it does not.
    void CheckUnit();

    // Builds the ETYXQELNoRsp message: m + " Data in buffer: " + the received and still buffered bytes.
    std::string NoRspMessage(const std::string& m);

    const Bytes& ReceivedBytes() const { return receivedBytes_; }
    void ClearReceivedBytes() { receivedBytes_.clear(); }

    bool TyxBootloaderSeen = false;
    bool KeldoBootloaderSeen = false;
    uint8_t BootloaderHardwareRevision = 0;

    // Firmware version text set by CheckUnit on its quiet outcomes ("Unknown", "Unknownnew"); the
    // owner of the library-wide state installs where it goes.
    std::string* FirmwareText = nullptr;

private:
    // Takes exactly n bytes into out (and ReceivedBytes) when they arrive within timeoutMs.
    bool ReadInto(uint32_t n, uint32_t timeoutMs, Bytes& out);
    // Takes what the transport holds, at most limit bytes, without waiting.
    Bytes TakeBuffered(uint32_t limit);
    uint8_t StartFromBootloader(bool& seenFlag, uint32_t timeoutMs, uint8_t wantedCode);
    uint8_t AwaitAnnouncement(uint8_t code, const char* unit);

    TCommDevice* device_ = nullptr;
    Bytes receivedBytes_;
};

// The library's one link instance.
TQelLink& QelLink();
// Frees what the link instance holds and starts it afresh (library unload).
void ReleaseQelLink();

} // namespace qel

// The serial transport: one COM port, reached through the ports directory (ports_directory.h), raw 8N1,
// with a ring of received bytes that the link layer takes one at a time or peeks into.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <string>

#include "library/transport/comm_device.h"

namespace qel {

// Every failure of the serial port. Deliberately outside the ETYXException family.
class TComException : public std::exception {
public:
    explicit TComException(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& Message() const noexcept { return message_; }

private:
    std::string message_;
};

// A port that another program (or another open of this one) holds.
class TComPortInUse : public TComException {
public:
    TComPortInUse() : TComException("COMM port is in use by another program") {}
};

// Received bytes not yet taken: a ring of 4097 bytes, oldest first from ReadPos.
class TReceiveRing {
public:
    static constexpr uint32_t kCapacity = 4097;

    uint32_t Count() const { return count_; }
    uint32_t ReadPos() const { return readPos_; }
    uint32_t Free() const { return kCapacity - count_; }
    // Appends as many of the n bytes as fit; returns how many.
    uint32_t Append(const uint8_t* data, uint32_t n);
    // Takes the oldest byte; the ring must not be empty.
    uint8_t Take();
    // The n-th unread byte (1 = oldest); n must be 1..Count().
    uint8_t Peek(uint32_t n) const;
    void Clear() { count_ = 0; }

private:
    std::array<uint8_t, kCapacity> ring_{};
    uint32_t readPos_ = 0;
    uint32_t count_ = 0;
};

// Which COM port numbers this process holds open (0..99; higher numbers are never marked).
class TPortTracker {
public:
    static constexpr int kSize = 100;
    bool IsInUse(int n) const;
    void MarkOpen(int n);
    void MarkClosed(int n);

private:
    std::array<bool, kSize> inUse_{};
};

// The process-wide tracker.
TPortTracker& PortTracker();

enum class PortAvailability { Free, InUse, Missing };

// Free when port n is held open by this library or its device can be opened (exclusively) right now;
// InUse when another program holds it; Missing otherwise (never Free for an invalid port number).
PortAvailability PortStatus(int n);

// True when PortStatus(n) is Free.
bool PortExists(int n);

// The user-facing name of a port with the device it stands for: "COM8 (/dev/ttyUSB0)" (the name
// alone when it is a device path itself).
std::string PortDisplayName(const std::string& portName);

class TComPort : public TCommDevice {
public:
    TComPort() = default;
    ~TComPort() override;
    TComPort(const TComPort&) = delete;
    TComPort& operator=(const TComPort&) = delete;

    bool Active() const override { return active_; }
    void SetActive(bool active) override;

    const std::string& PortName() const { return portName_; }
    void SetPortName(const std::string& name);
    void SetPortNumber(int n);
    // The decimal number after the first "COM" in PortName; 0 when there is none.
    int PortNumber() const;

    uint32_t Available(uint32_t n) override;
    uint8_t ReadByte() override;
    uint8_t PeekByte(uint32_t n) override;
    void WriteByte(uint8_t b) override;
    void WriteString(const Bytes& bytes) override;

    void SetBaudRate(int32_t baud) override;
    int32_t BaudRate() const override { return baudRate_; }
    void SetDTR(bool on) override;
    bool DTR() const { return dtr_; }
    void SetRTS(bool on) override;
    bool RTS() const { return rts_; }
    bool CTS() override;
    void PurgeInput() override;
    void PurgeOutput() override;

    // Moves what the driver holds into the ring, up to the ring's capacity. Never waits.
    void Fill();
    uint32_t Count() const { return ring_.Count(); }

    int WaitHandle() const override { return fd_; }
    std::string DeviceName() const override { return portName_; }

private:
    void Open();
    void Close();
    void EnsureOpen() const;
    // Sets a modem line; returns false when the device has no modem-control lines.
    bool ChangeModemLine(int bit, bool on, const char* error);
    void WriteAll(const uint8_t* data, size_t n, const std::string& error);

    int fd_ = -1;
    bool active_ = false;
    std::string portName_ = "\\\\.\\COM1";
    bool dtr_ = false;
    bool rts_ = false;
    int32_t baudRate_ = 19200;
    TReceiveRing ring_;
};

} // namespace qel

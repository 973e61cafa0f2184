// The operation set every transport offers to the link layer (serial port, FTDI USB device, the
// simulated unit in-process). The link layer is written against this and does not know which one
// it has.
#pragma once

#include <cstdint>
#include <string>

#include "common/bytes.h"

namespace qel {

class TCommDevice {
public:
    virtual ~TCommDevice() = default;

    virtual bool Active() const = 0;
    // Opens (true) or closes (false) the device. Closing and opening again resets the unit (DTR).
    virtual void SetActive(bool active) = 0;

    // Number of buffered received bytes, trying to get at least n from the device first.
    virtual uint32_t Available(uint32_t n) = 0;
    bool HasData() { return Available(1) != 0; }
    virtual uint8_t ReadByte() = 0;
    // The n-th unread byte (1 = next) without taking it.
    virtual uint8_t PeekByte(uint32_t n) = 0;
    virtual void WriteByte(uint8_t b) = 0;
    virtual void WriteString(const Bytes& bytes) = 0;

    virtual void SetBaudRate(int32_t baud) = 0;
    virtual int32_t BaudRate() const = 0;
    virtual void SetDTR(bool on) = 0;
    virtual void SetRTS(bool on) = 0;
    virtual bool CTS() = 0;
    virtual void PurgeInput() = 0;
    virtual void PurgeOutput() = 0;

    // A file descriptor that becomes readable when bytes arrive, for waits that block in poll()
    // instead of spinning; -1 when the transport has none.
    virtual int WaitHandle() const { return -1; }
    // True when the unit is reset by a DTR pulse alone, the device staying open (USB); false when
    // the reset also closes and reopens the port (serial).
    virtual bool ResetByDtrPulseOnly() const { return false; }
    // A description for messages ("\\.\COM1", the USB device, ...).
    virtual std::string DeviceName() const = 0;
};

} // namespace qel

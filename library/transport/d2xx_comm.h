// TD2Comm: the USB transport. Talks to the unit's FTDI device through the bound D2XX driver library
// (d2xx_library.h) and offers the link layer the same operations as the serial port.
//
// D2XX failures never raise: each is recorded (RecordStatus) and the operation goes on; the link
// layer then reports the missing answer in its own words. Data operations first check the
// connection: a device that was lost is closed, opened again the way it was opened before, and the
// reconnection routine (OnReconnect) brings the unit back; its exception reaches the caller.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/bytes.h"
#include "library/transport/comm_device.h"
#include "library/transport/d2xx_api.h"

namespace qel {

class TD2Comm : public TCommDevice {
public:
    enum OpenModes : uint8_t { kByIndex = 0, kBySerialNumber = 1, kByDescription = 2 };

    // Requires FtdiAvailable(); the caller checks it (the link layer raises EtyxNDriversNotFound).
    TD2Comm();
    ~TD2Comm() override;
    TD2Comm(const TD2Comm&) = delete;
    TD2Comm& operator=(const TD2Comm&) = delete;

    // Run after the device was reopened because the connection was lost.
    std::function<void()> OnReconnect;
    // Where the transport reports events it does not raise ("Connection Lost").
    std::function<void(const std::string&)> OnEvent;

    bool OpenByIndex(int32_t index);
    bool OpenBySerialNumber(const std::string& serial);
    bool OpenByDescription(const std::string& description);
    bool Reopen();
    bool Close();
    void CheckConnection();
    bool StatusOk();
    uint32_t QueueStatus();
    void Fill();
    void ReadInto(uint8_t* destination, uint32_t n);
    void WriteRaw(const uint8_t* bytes, uint32_t count);
    void ReadModemStatus();
    void ApplySettings();

    uint8_t OpenMode() const { return openMode_; }
    int32_t DeviceIndex() const { return deviceIndex_; }
    const std::string& DeviceText() const { return deviceText_; }
    bool DTR() const { return dtr_; }
    bool RTS() const { return rts_; }
    bool DSR() const { return dsr_; }
    // The latency timer value the driver accepted after the last open (0: not set, the driver's
    // default is in force).
    uint8_t LatencyTimer() const { return latencyTimer_; }

    // TCommDevice
    bool Active() const override { return active_; }
    void SetActive(bool active) override;
    uint32_t Available(uint32_t n) override;
    uint8_t ReadByte() override;
    uint8_t PeekByte(uint32_t n) override;
    void WriteByte(uint8_t b) override;
    void WriteString(const Bytes& bytes) override;
    void SetBaudRate(int32_t baud) override;
    int32_t BaudRate() const override { return baudRate_; }
    void SetDTR(bool on) override;
    void SetRTS(bool on) override;
    bool CTS() override;
    void PurgeInput() override;
    void PurgeOutput() override;
    bool ResetByDtrPulseOnly() const override { return true; }
    std::string DeviceName() const override;

private:
    bool Opened(d2xx::FT_STATUS status, d2xx::FT_HANDLE handle);
    // Records a failed status; true when the call succeeded.
    static bool Ok(d2xx::FT_STATUS status);
    void SetDivisor(uint16_t divisor);
    void SetDataCharacteristics(uint8_t wordLength, uint8_t stopBits, uint8_t parity);
    void SetFlowControl(uint16_t mode, uint8_t xon, uint8_t xoff);
    void SetTimeouts(uint32_t readMs, uint32_t writeMs);
    void SetBreak(bool on);
    void SetLowestLatency();

    uint8_t openMode_ = kByIndex;
    int32_t deviceIndex_ = 0;
    std::string deviceText_;
    int32_t baudRate_ = 0;
    d2xx::FT_HANDLE handle_ = nullptr;
    bool active_ = false;
    uint16_t divisor_ = 0;
    uint8_t wordLength_ = 0, stopBits_ = 0, parity_ = 0;
    uint8_t xonChar_ = 0, xoffChar_ = 0;
    uint16_t flowControl_ = 0;
    bool dtr_ = false, rts_ = false;
    uint32_t readTimeout_ = 0, writeTimeout_ = 0;
    bool break_ = false;
    bool cts_ = false, dsr_ = false;
    Bytes receiveBuffer_;
    size_t receiveStart_ = 0; // bytes before this index were taken already
    uint8_t latencyTimer_ = 0;
    bool reconnecting_ = false;
    bool lost_ = false; // the connection was lost and could not be restored yet
};

} // namespace qel

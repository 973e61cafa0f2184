// A qel::TCommDevice that connects the host side directly to a SimUnit in the same process: fast and
// deterministic, for tests and benchmarks. Time comes from qel::CurrentClock(), so with a
// qel::VirtualClock installed the unit's answers become due only as the host's waits advance it.
//
// Line model: opening the port asserts DTR (the unit starts and greets), closing it or SetDTR(false)
// holds the unit in reset. The host's line speed (SetBaudRate) must equal the unit's for bytes to get
// through in either direction; bytes at another speed are lost. RTS is passed on to the unit; CTS is
// the unit's (Scenario::cts).
//
// Failures are std::runtime_error with the texts a serial port uses ("The com port is not open",
// "No data on COM port", "The COM buffer is too small", "Could not output to COM port").
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "library/transport/comm_device.h"
#include "sim/simunit.h"

namespace qelsim {

class InProcessTransport : public qel::TCommDevice {
public:
    explicit InProcessTransport(std::shared_ptr<SimUnit> unit, std::string name = "SIM");
    ~InProcessTransport() override;

    bool Active() const override { return active_; }
    void SetActive(bool active) override;
    uint32_t Available(uint32_t n) override;
    uint8_t ReadByte() override;
    uint8_t PeekByte(uint32_t n) override;
    void WriteByte(uint8_t b) override;
    void WriteString(const qel::Bytes& bytes) override;
    void SetBaudRate(int32_t baud) override;
    int32_t BaudRate() const override { return baud_; }
    void SetDTR(bool on) override;
    void SetRTS(bool on) override;
    bool CTS() override;
    void PurgeInput() override;
    void PurgeOutput() override {}
    std::string DeviceName() const override { return name_; }

    SimUnit& Unit() { return *unit_; }
    bool DtrLevel() const { return dtr_; }
    bool RtsLevel() const { return rts_; }

private:
    static uint64_t NowUs();
    void Pull();
    void RequireOpen() const;

    std::shared_ptr<SimUnit> unit_;
    std::string name_;
    std::deque<uint8_t> rx_;
    bool active_ = false;
    bool dtr_ = false;
    bool rts_ = false;
    int32_t baud_ = 19200;
};

} // namespace qelsim

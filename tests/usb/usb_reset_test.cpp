// The link reset over a USB transport: a DTR pulse of 100 ms with the device kept open.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/clock.h"
#include "library/link/link_layer.h"
#include "library/transport/comm_device.h"

using namespace qel;

namespace {

// Records the transport calls with the (virtual) time they were made at.
class RecordingDevice : public TCommDevice {
public:
    // The usb flag is what ResetByDtrPulseOnly reports, so it chooses between the DTR-pulse reset
    // and the close/open reset.
    explicit RecordingDevice(bool usb) : usb_(usb) {}
    std::vector<std::string> calls;

    // Always active, with nothing to read and writes discarded, so only the control calls of the
    // reset reach calls.
    bool Active() const override { return true; }
    void SetActive(bool active) override { Note(active ? "open" : "close"); }
    uint32_t Available(uint32_t) override { return 0; }
    uint8_t ReadByte() override { return 0; }
    uint8_t PeekByte(uint32_t) override { return 0; }
    void WriteByte(uint8_t) override {}
    void WriteString(const Bytes&) override {}
    void SetBaudRate(int32_t baud) override { Note("speed " + std::to_string(baud)); }
    int32_t BaudRate() const override { return 19200; }
    void SetDTR(bool on) override { Note(on ? "DTR high" : "DTR low"); }
    void SetRTS(bool) override {}
    bool CTS() override { return true; }
    void PurgeInput() override { Note("purge input"); }
    void PurgeOutput() override { Note("purge output"); }
    bool ResetByDtrPulseOnly() const override { return usb_; }
    std::string DeviceName() const override { return "recording"; }

private:
    void Note(const std::string& what) {
        // The stamp is taken from CurrentClock, so under ScopedClock it is the virtual time, which
        // advances only by the reset's own waits.
        calls.push_back(std::to_string(CurrentClock().NowMs()) + " " + what);
    }
    bool usb_;
};

} // namespace

TEST(UsbReset, DtrPulseWithTheDeviceOpen) {
    VirtualClock clock;
    ScopedClock scoped(clock);
    RecordingDevice usb(true);
    TQelLink link;
    link.SetDevice(&usb);
    link.ResetLink();
    // The virtual clock reads 1000 at the start. DTR goes low 100 ms after the purges and returns
    // high 100 ms later, at 1200.
    EXPECT_EQ(usb.calls, (std::vector<std::string>{"1000 speed 19200", "1000 purge output",
                                                   "1000 purge input", "1100 DTR low", "1200 DTR high"}));
    // The serial reset still closes and opens the port.
    RecordingDevice serial(false);
    // The same virtual clock carries on from 1200, so the serial close and open are both stamped
    // 1200.
    link.SetDevice(&serial);
    link.ResetLink();
    ASSERT_GE(serial.calls.size(), 5u);
    EXPECT_EQ(serial.calls[3], "1200 close");
    EXPECT_EQ(serial.calls[4], "1200 open");
}

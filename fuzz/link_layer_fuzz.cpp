// The link layer and the unit's command set against a unit that sends arbitrary bytes: random frames,
// lengths, checksums, control and user-stream bytes, early or late. The host runs what establishing
// communication, detecting the target and a download send. Every step must end, in virtual time
// within the protocol's time-outs, either normally or with an exception that carries a message.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <exception>
#include <utility>

#include "common/clock.h"
#include "library/link/command_set.h"
#include "library/link/link_layer.h"
#include "library/transport/comm_device.h"

namespace {

// Each time the host writes (or raises DTR, which starts the unit), the unit answers with the next
// piece of the input: up to 24 bytes, after a delay of up to about two seconds.
class FuzzedUnit : public qel::TCommDevice {
public:
    explicit FuzzedUnit(FuzzedDataProvider& data) : data_(data) {}

    bool Active() const override { return active_; }
    void SetActive(bool a) override { active_ = a; }
    uint32_t Available(uint32_t) override { return static_cast<uint32_t>(Due()); }
    uint8_t ReadByte() override {
        if (Due() == 0) std::abort(); // the link layer reads only what is there
        const uint8_t b = incoming_.front().second;
        incoming_.pop_front();
        return b;
    }
    uint8_t PeekByte(uint32_t n) override {
        if (n == 0 || Due() < n) std::abort();
        return incoming_[n - 1].second;
    }
    void WriteByte(uint8_t) override { Answer(); }
    void WriteString(const qel::Bytes&) override { Answer(); }
    void SetBaudRate(int32_t baud) override { baud_ = baud; }
    int32_t BaudRate() const override { return baud_; }
    void SetDTR(bool on) override {
        if (on) Answer();
    }
    void SetRTS(bool) override {}
    bool CTS() override { return true; }
    void PurgeInput() override {
        for (size_t n = Due(); n > 0; --n) incoming_.pop_front();
    }
    void PurgeOutput() override {}
    std::string DeviceName() const override { return "fuzzed unit"; }

private:
    void Answer() {
        if (data_.remaining_bytes() == 0) return;
        const uint64_t due = qel::CurrentClock().NowMs() + data_.ConsumeIntegral<uint8_t>() * 8u;
        const size_t n = data_.ConsumeIntegralInRange<size_t>(0, 24);
        for (uint8_t b : data_.ConsumeBytes<uint8_t>(n)) incoming_.push_back({due, b});
    }
    size_t Due() const {
        const uint64_t now = qel::CurrentClock().NowMs();
        size_t n = 0;
        while (n < incoming_.size() && incoming_[n].first <= now) ++n;
        return n;
    }

    FuzzedDataProvider& data_;
    std::deque<std::pair<uint64_t, uint8_t>> incoming_;
    bool active_ = true;
    int32_t baud_ = 19200;
};

// The longest a single step may take in virtual time: the longest time-out (50 s for the Keldo's
// bootloader) and the retries around the longest command wait (20 s), with room to spare.
constexpr uint64_t kStepLimitMs = 10 * 60 * 1000;

template <class Step> void Run(Step&& step) {
    const uint64_t start = qel::CurrentClock().NowMs();
    try {
        step();
    } catch (const std::exception& e) {
        if (e.what() == nullptr || e.what()[0] == '\0') std::abort(); // a failure without a message
    }
    if (qel::CurrentClock().NowMs() - start > kStepLimitMs) std::abort(); // hangs past the time-outs
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    FuzzedDataProvider data(bytes, size);
    qel::VirtualClock clock;
    qel::ScopedClock useClock(clock);
    FuzzedUnit unit(data);
    qel::TQelLink link;
    std::string firmwareText;
    link.FirmwareText = &firmwareText;
    link.SetDevice(&unit);

    // Establishing communication.
    Run([&] {
        link.ResetLink();
        qel::Delay(500);
        link.AwaitGreeting();
    });
    Run([&] { qel::ReportFirmwareVersion(link); });
    Run([&] { qel::ChangeBaudRate(link, 250000, 1000); });
    Run([&] { link.CheckUnit(); });

    // Detecting the target.
    Run([&] { qel::GetSupportedTargetFamily(link); });
    Run([&] { qel::SelectProgrammingVoltage(link, qel::HardwareRevision(link), true); });
    Run([&] {
        qel::SetTargetROMAccess(link, 0);
        qel::ReadTargetROM(link, 0x2006, 2);
    });
    Run([&] {
        qel::SetTargetROMAccess(link, 7);
        qel::ReadTargetROM(link, 0x3FFFFE, 2);
    });
    Run([&] { qel::ProgrammingVoltageOff(link); });

    // A download: erase, write and read back a block of program memory and of EEPROM.
    Run([&] { qel::GetMaxPacketSize(link); });
    Run([&] { qel::ProgrammingVoltageOn(link, false); });
    Run([&] { qel::EraseTarget(link, 2); });
    Run([&] { qel::WriteTargetROM(link, qel::memdata{0, qel::Bytes(16, 0x3F), 0}); });
    Run([&] { qel::ReadTargetROM(link, 0, 16); });
    Run([&] { qel::WriteTargetEEPROM(link, qel::memdata{0, qel::Bytes(8, 0xA5), 0}); });
    Run([&] { qel::ReadTargetEEPROM(link, 0, 8); });
    Run([&] { qel::ProgrammingVoltageOff(link); });

    // Whatever is left arrives as packets or user-stream messages while a debugger would listen.
    Run([&] {
        for (int i = 0; i < 8 && data.remaining_bytes() > 0; ++i) {
            qel::QELPacket p;
            uint8_t first = 0;
            link.ReceiveMessage(p, first, 50);
            link.PollButton();
        }
    });
    return 0;
}

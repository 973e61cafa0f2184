// A scripted stand-in for a transport: bytes written by the link layer go to a responder that the
// test supplies; bytes the "unit" sends are queued with the virtual time at which they arrive.
#pragma once

#include <deque>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>

#include "common/clock.h"
#include "library/link/link_layer.h"
#include "library/transport/comm_device.h"

namespace qeltest {

class FakeLine : public qel::TCommDevice {
public:
    // Called with every group of bytes the host writes.
    std::function<void(FakeLine&, const qel::Bytes&)> onWrite;

    // The unit sends bytes that arrive delayMs from now.
    void Send(const qel::Bytes& bytes, uint64_t delayMs = 0) {
        const uint64_t due = qel::CurrentClock().NowMs() + delayMs;
        auto at = incoming_.end();
        while (at != incoming_.begin() && std::prev(at)->first > due) --at;
        for (uint8_t b : bytes) at = std::next(incoming_.insert(at, {due, b}));
    }
    // A frame from the unit: start byte, L, code, payload, checksum.
    static qel::Bytes Frame(uint8_t code, const qel::Bytes& payload = {}, uint8_t start = 0x04) {
        qel::Bytes f{start, static_cast<uint8_t>(payload.size() + 1), code};
        f.insert(f.end(), payload.begin(), payload.end());
        uint8_t x = 0;
        for (size_t i = 1; i < f.size(); ++i) x ^= f[i];
        f.push_back(x);
        return f;
    }

    qel::Bytes written; // everything the host wrote, in order
    std::string events; // "baud:19200 purge-out purge-in close open dtr:0 dtr:1 ..."

    bool Active() const override { return active_; }
    void SetActive(bool a) override {
        active_ = a;
        events += a ? "open " : "close ";
    }
    uint32_t Available(uint32_t) override { return static_cast<uint32_t>(Due()); }
    uint8_t ReadByte() override {
        if (Due() == 0) throw std::runtime_error("ReadByte with nothing due");
        const uint8_t b = incoming_.front().second;
        incoming_.pop_front();
        return b;
    }
    uint8_t PeekByte(uint32_t n) override {
        if (Due() < n) throw std::runtime_error("PeekByte beyond the due bytes");
        return incoming_[n - 1].second;
    }
    void WriteByte(uint8_t b) override { WriteString({b}); }
    void WriteString(const qel::Bytes& bytes) override {
        written.insert(written.end(), bytes.begin(), bytes.end());
        if (onWrite) onWrite(*this, bytes);
    }
    void SetBaudRate(int32_t baud) override {
        baud_ = baud;
        events += "baud:" + std::to_string(baud) + " ";
    }
    int32_t BaudRate() const override { return baud_; }
    void SetDTR(bool on) override {
        events += on ? "dtr:1 " : "dtr:0 ";
        if (onDtr) onDtr(*this, on);
    }
    void SetRTS(bool) override {}
    bool CTS() override { return true; }
    void PurgeInput() override {
        events += "purge-in ";
        while (Due() > 0) incoming_.pop_front();
    }
    void PurgeOutput() override { events += "purge-out "; }
    std::string DeviceName() const override { return "fake"; }

    std::function<void(FakeLine&, bool)> onDtr;
    size_t Pending() const { return incoming_.size(); }

private:
    size_t Due() const {
        const uint64_t now = qel::CurrentClock().NowMs();
        size_t n = 0;
        while (n < incoming_.size() && incoming_[n].first <= now) ++n;
        return n;
    }

    std::deque<std::pair<uint64_t, uint8_t>> incoming_;
    bool active_ = true;
    int32_t baud_ = 19200;
};

} // namespace qeltest

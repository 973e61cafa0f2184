// A scripted stand-in for the unit at byte level: it takes the PC's frames apart, records each
// request (code and payload), acknowledges it and plays back the next scripted reply. Replies are
// delivered at once; time passes only in the virtual clock the tests install.
#pragma once

#include <deque>
#include <vector>

#include "common/bytes.h"
#include "common/clock.h"
#include "library/transport/comm_device.h"

namespace qeltest {

using qel::Bytes;

struct Reply {
    enum Kind { Frame, OneByte, Silence, NoAck };
    Kind kind = Frame;
    Bytes body; // Frame: code then payload
};

inline Reply Frame(Bytes codeAndPayload) {
    return {Reply::Frame, std::move(codeAndPayload)};
}
inline Reply Done() {
    return {Reply::OneByte, {}};
}
inline Reply Silent() {
    return {Reply::Silence, {}};
}
inline Reply NoAck() {
    return {Reply::NoAck, {}};
}

class ScriptedUnit : public qel::TCommDevice {
public:
    // Replies in order, one per request frame; when the script is used up, the fallback answers.
    void Script(std::vector<Reply> replies) { script_.assign(replies.begin(), replies.end()); }
    void SetFallback(Reply r) { fallback_ = std::move(r); }

    // Code and payload of every frame the PC sent, in order.
    const std::vector<Bytes>& Requests() const { return requests_; }
    // Line speed in force when each request arrived.
    const std::vector<int32_t>& RequestBauds() const { return requestBauds_; }
    // Virtual time of the last SetBaudRate.
    uint64_t BaudChangedAt() const { return baudChangedAt_; }

    bool Active() const override { return true; }
    void SetActive(bool) override {}
    uint32_t Available(uint32_t) override { return static_cast<uint32_t>(rx_.size()); }
    uint8_t ReadByte() override {
        if (rx_.empty()) return 0;
        const uint8_t b = rx_.front();
        rx_.pop_front();
        return b;
    }
    uint8_t PeekByte(uint32_t n) override { return n >= 1 && n <= rx_.size() ? rx_[n - 1] : 0; }
    void WriteString(const Bytes& bytes) override {
        for (uint8_t b : bytes) WriteByte(b);
    }
    void WriteByte(uint8_t b) override;
    void SetBaudRate(int32_t baud) override {
        baud_ = baud;
        baudChangedAt_ = qel::CurrentClock().NowMs();
    }
    int32_t BaudRate() const override { return baud_; }
    void SetDTR(bool) override {}
    void SetRTS(bool) override {}
    bool CTS() override { return false; }
    void PurgeInput() override { rx_.clear(); }
    void PurgeOutput() override {}
    std::string DeviceName() const override { return "scripted unit"; }

    // A frame as the unit sends it: start byte, length, code and payload, checksum.
    static Bytes UnitFrame(const Bytes& codeAndPayload);

private:
    void OnFrame(const Bytes& codeAndPayload);

    std::deque<Reply> script_;
    Reply fallback_{Reply::Silence, {}};
    std::vector<Bytes> requests_;
    std::vector<int32_t> requestBauds_;
    std::deque<uint8_t> rx_;
    Bytes partial_;
    Bytes lastFrame_;
    int32_t baud_ = 19200;
    uint64_t baudChangedAt_ = 0;
};

} // namespace qeltest

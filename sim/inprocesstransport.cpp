/*
 * Implements the serial-device calls directly on a SimUnit. Writes go to FromHost, stamped with
 * the current clock time. Received bytes are pulled from TakeDue into rx_ only when a read finds
 * too few buffered, so bytes become visible only as the clock passes their due time.
 */
#include "sim/inprocesstransport.h"

#include <stdexcept>

#include "common/clock.h"

namespace qelsim {

InProcessTransport::InProcessTransport(std::shared_ptr<SimUnit> unit, std::string name)
    : unit_(std::move(unit)), name_(std::move(name)) {}

InProcessTransport::~InProcessTransport() {
    // A still-open port drops DTR on destruction, leaving the unit in reset.
    if (active_) unit_->SetDtr(false, NowUs());
}

uint64_t InProcessTransport::NowUs() {
    // The clock counts milliseconds, so times passed to the unit are whole milliseconds in
    // microseconds.
    return qel::CurrentClock().NowMs() * 1000;
}

void InProcessTransport::RequireOpen() const {
    if (!active_) throw std::runtime_error("The com port is not open");
}

void InProcessTransport::SetActive(bool active) {
    // Repeating the current state is a no-op, so the unit sees no extra DTR edge.
    if (active == active_) return;
    active_ = active;
    // Opening a serial port raises DTR; closing it drops DTR.
    dtr_ = active;
    unit_->SetDtr(active, NowUs());
}

void InProcessTransport::Pull() {
    if (!active_) return;
    for (uint8_t b : unit_->TakeDue(NowUs(), baud_)) rx_.push_back(b);
}

uint32_t InProcessTransport::Available(uint32_t n) {
    // Pulls only when fewer than n bytes are buffered; Available(0) never pulls.
    if (rx_.size() < n) Pull();
    return uint32_t(rx_.size());
}

uint8_t InProcessTransport::ReadByte() {
    if (rx_.empty()) Pull();
    if (rx_.empty()) throw std::runtime_error("No data on COM port");
    uint8_t b = rx_.front();
    rx_.pop_front();
    return b;
}

uint8_t InProcessTransport::PeekByte(uint32_t n) {
    if (rx_.size() < n) Pull();
    // n counts from 1: PeekByte(1) is the next byte ReadByte returns, and n of 0 always throws.
    if (n == 0 || rx_.size() < n) throw std::runtime_error("The COM buffer is too small");
    return rx_[n - 1];
}

void InProcessTransport::WriteByte(uint8_t b) {
    if (!active_) throw std::runtime_error("Could not output to COM port");
    unit_->FromHost(&b, 1, baud_, NowUs());
}

void InProcessTransport::WriteString(const qel::Bytes& bytes) {
    // Unlike WriteByte, a closed port silently drops the bytes here.
    if (!active_) return;
    unit_->FromHost(bytes, baud_, NowUs());
}

void InProcessTransport::SetBaudRate(int32_t baud) {
    // The purge runs before baud_ changes, so bytes already due at the old speed are taken and
    // discarded.
    if (active_) PurgeInput();
    baud_ = baud;
}

void InProcessTransport::SetDTR(bool on) {
    RequireOpen();
    dtr_ = on;
    unit_->SetDtr(on, NowUs());
}

void InProcessTransport::SetRTS(bool on) {
    RequireOpen();
    rts_ = on;
    unit_->SetRts(on);
}

bool InProcessTransport::CTS() {
    RequireOpen();
    return unit_->Cts();
}

void InProcessTransport::PurgeInput() {
    // Pulling first discards bytes that are already due as well as those buffered.
    Pull();
    rx_.clear();
}

} // namespace qelsim

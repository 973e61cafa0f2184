/*
 * Implements the USB transport on top of the bound D2XX functions returned by Ftdi(). Opening
 * stores how the device was found, and Opened then replays every stored setting and sets the
 * lowest latency. Received bytes are pulled from the driver into receiveBuffer_, and receiveStart_
 * marks how far they have been consumed. Before most data and line operations, CheckConnection
 * asks the driver for status, closes a device that reports a lost-device code, reopens it the same
 * way, and runs OnReconnect. Setters store their value even while the device is closed, so the
 * next open applies it.
 */
#include "library/transport/d2xx_comm.h"

#include <algorithm>
#include <cstring>

#include "library/transport/d2xx_library.h"

namespace qel {

using namespace d2xx;

namespace {

// The unit's line format: 8 data bits, one stop bit, no parity (D2XX codes).
constexpr uint8_t kBits8 = 8, kStopBits1 = 0, kParityNone = 0;
// The lowest latency timer value the D2XX interface takes, in ms.
constexpr uint8_t kLowestLatencyMs = 2;
// One FT_Read takes at most this many bytes.
constexpr uint32_t kTransferSize = 65535;

// Clears a flag when the scope ends, also by an exception.
class FlagScope {
public:
    // The flag is set for exactly the lifetime of this object; CheckConnection uses it to block
    // re-entry.
    explicit FlagScope(bool& flag) : flag_(flag) { flag_ = true; }
    ~FlagScope() { flag_ = false; }

private:
    bool& flag_;
};

} // namespace

// The line format starts as 8 data bits, one stop bit and no parity, so the first ApplySettings
// sends that format; every other setting starts at zero.
TD2Comm::TD2Comm() : wordLength_(kBits8), stopBits_(kStopBits1), parity_(kParityNone) {}

TD2Comm::~TD2Comm() {
    // Close can call into the driver; any exception it raises is swallowed here so that it cannot
    // leave the destructor.
    try {
        Close();
    } catch (...) {
    }
}

// Static, so the failure is recorded in the process-wide binding record rather than in this
// object.
bool TD2Comm::Ok(FT_STATUS status) {
    if (status == FT_OK) return true;
    RecordStatus(status);
    return false;
}

// State is reset before ApplySettings because ApplySettings calls CheckConnection, which may close
// the device again; the result is therefore read from active_ at the end, not from status.
bool TD2Comm::Opened(FT_STATUS status, FT_HANDLE handle) {
    active_ = Ok(status);
    if (!active_) return false;
    handle_ = handle;
    lost_ = false;
    receiveBuffer_.clear();
    receiveStart_ = 0;
    ApplySettings();
    SetLowestLatency();
    return active_;
}

bool TD2Comm::OpenByIndex(int32_t index) {
    // Closing first means a second open never leaks the earlier handle.
    if (active_) Close();
    openMode_ = kByIndex;
    deviceIndex_ = index;
    FT_HANDLE handle = nullptr;
    const FT_STATUS status = Ftdi().Open(index, &handle);
    return Opened(status, handle);
}

bool TD2Comm::OpenBySerialNumber(const std::string& serial) {
    if (active_) Close();
    openMode_ = kBySerialNumber;
    deviceText_ = serial;
    FT_HANDLE handle = nullptr;
    // The driver's OpenEx takes a non-const pointer; deviceText_ is passed because it outlives the
    // call, unlike a temporary.
    const FT_STATUS status =
        Ftdi().OpenEx(const_cast<char*>(deviceText_.c_str()), FT_OPEN_BY_SERIAL_NUMBER, &handle);
    return Opened(status, handle);
}

bool TD2Comm::OpenByDescription(const std::string& description) {
    if (active_) Close();
    openMode_ = kByDescription;
    deviceText_ = description;
    FT_HANDLE handle = nullptr;
    const FT_STATUS status =
        Ftdi().OpenEx(const_cast<char*>(deviceText_.c_str()), FT_OPEN_BY_DESCRIPTION, &handle);
    return Opened(status, handle);
}

bool TD2Comm::Reopen() {
    bool open = false;
    switch (openMode_) {
    case kBySerialNumber:
        // The argument is a copy because OpenBySerialNumber and OpenByDescription assign it back
        // to deviceText_.
        open = OpenBySerialNumber(std::string(deviceText_));
        break;
    case kByDescription:
        open = OpenByDescription(std::string(deviceText_));
        break;
    // Index mode is the default open mode, so a device never opened before is reopened at index 0.
    default:
        open = OpenByIndex(deviceIndex_);
        break;
    }
    if (active_) ApplySettings();
    return open;
}

bool TD2Comm::Close() {
    // lost_ is cleared even when the device is not open. If FT_Close fails, false is returned and
    // the handle and buffer are kept.
    lost_ = false;
    if (!active_) return false;
    if (!Ok(Ftdi().Close(handle_))) return false;
    active_ = false;
    handle_ = nullptr;
    receiveBuffer_.clear();
    receiveStart_ = 0;
    return true;
}

// Activation reopens the device by the method used last, not by any new name.
void TD2Comm::SetActive(bool active) {
    if (active)
        Reopen();
    else
        Close();
}

void TD2Comm::CheckConnection() {
    // The operations of a reconnect in progress do not start another one: a device that stays away
    // would otherwise recurse without end.
    if (reconnecting_) return;
    // A closed device is checked only while a lost connection could not be restored yet.
    if (!active_ && !lost_) return;
    // Statuses 1 to 4 (invalid handle, not found, not opened, IO error) count as a lost device.
    // Higher codes are only recorded, and the device stays open.
    if (active_) {
        DWORD rx = 0, tx = 0, events = 0;
        const FT_STATUS status = Ftdi().GetStatus(handle_, &rx, &tx, &events);
        if (status == FT_OK) return;
        RecordStatus(status);
        if (status > FT_IO_ERROR) return;
        // Close changes nothing if FT_Close fails, so the state is cleared here regardless.
        Close();
        active_ = false;
        handle_ = nullptr;
        receiveBuffer_.clear();
        receiveStart_ = 0;
    }
    // reconnecting_ stays set during Reopen and OnReconnect, whose own transport calls reach
    // CheckConnection and return at once. If OnReconnect throws, the scope still clears the flag.
    FlagScope scope(reconnecting_);
    if (OnEvent) OnEvent("USB connection lost; reopening " + DeviceName());
    Reopen();
    // OnReconnect runs whether or not the reopen succeeded.
    lost_ = !active_;
    if (OnReconnect) OnReconnect();
    // The status is read again because the reconnection routine may itself have lost the device.
    if (!StatusOk()) {
        lost_ = !active_;
        if (OnEvent) OnEvent("Connection Lost");
    }
}

bool TD2Comm::StatusOk() {
    if (!active_) return false;
    DWORD rx = 0, tx = 0, events = 0;
    return Ok(Ftdi().GetStatus(handle_, &rx, &tx, &events));
}

// Returns 0 when the device is closed or the driver query fails, the same value as for an empty
// queue.
uint32_t TD2Comm::QueueStatus() {
    CheckConnection();
    if (!active_) return 0;
    DWORD count = 0;
    if (!Ok(Ftdi().GetQueueStatus(handle_, &count))) return 0;
    return count;
}

void TD2Comm::Fill() {
    CheckConnection();
    if (!active_) return;
    uint32_t queued = QueueStatus();
    if (queued == 0) return;
    CheckConnection();
    if (!active_) return;
    // One read is capped at kTransferSize bytes even if the driver holds more.
    queued = std::min(queued, kTransferSize);
    // Consumed bytes are dropped only once they fill at least half the buffer. Example: with 100
    // bytes buffered and 60 taken, those 60 are erased and receiveStart_ returns to 0.
    if (receiveStart_ > 0 && receiveStart_ >= receiveBuffer_.size() / 2) {
        receiveBuffer_.erase(receiveBuffer_.begin(), receiveBuffer_.begin() + long(receiveStart_));
        receiveStart_ = 0;
    }
    const size_t old = receiveBuffer_.size();
    receiveBuffer_.resize(old + queued);
    DWORD read = 0;
    if (!Ok(Ftdi().Read(handle_, receiveBuffer_.data() + old, queued, &read))) read = 0;
    // The buffer is cut back to what was actually read, so a failed or short read leaves no unread
    // filler bytes.
    receiveBuffer_.resize(old + std::min<DWORD>(read, queued));
}

uint32_t TD2Comm::Available(uint32_t n) {
    // The driver is only asked for more when fewer than n bytes are already buffered; the result
    // can still be below n.
    if (receiveBuffer_.size() - receiveStart_ < n) Fill();
    return static_cast<uint32_t>(receiveBuffer_.size() - receiveStart_);
}

void TD2Comm::ReadInto(uint8_t* destination, uint32_t n) {
    CheckConnection();
    if (!active_) return;
    // Each Fill reads only what the driver had queued at that moment; the second one takes what
    // arrived during the first.
    Fill();
    Fill();
    const size_t take = std::min<size_t>(n, receiveBuffer_.size() - receiveStart_);
    if (take == 0) return; // nothing received (the buffer may not even exist yet)
    std::memcpy(destination, receiveBuffer_.data() + receiveStart_, take);
    receiveStart_ += take;
    // Once everything has been consumed, the buffer is emptied so that it does not keep growing.
    if (receiveStart_ == receiveBuffer_.size()) {
        receiveBuffer_.clear();
        receiveStart_ = 0;
    }
}

// Returns 0 both when the device is closed and when no byte had arrived.
uint8_t TD2Comm::ReadByte() {
    CheckConnection();
    uint8_t b = 0;
    if (active_) ReadInto(&b, 1);
    return b;
}

// Example: with receiveStart_ at 5 and n = 3, the byte at index 7 is returned. n = 0, or fewer
// than n bytes buffered, gives 0.
uint8_t TD2Comm::PeekByte(uint32_t n) {
    if (!active_ || n == 0) return 0;
    Fill();
    if (receiveBuffer_.size() - receiveStart_ < n) return 0;
    return receiveBuffer_[receiveStart_ + n - 1];
}

// The written count is not checked; only a failed status is recorded.
void TD2Comm::WriteRaw(const uint8_t* bytes, uint32_t count) {
    CheckConnection();
    if (!active_ || count == 0) return;
    DWORD written = 0;
    Ok(Ftdi().Write(handle_, bytes, count, &written));
}

void TD2Comm::WriteString(const Bytes& bytes) {
    CheckConnection();
    if (active_) WriteRaw(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

void TD2Comm::WriteByte(uint8_t b) {
    CheckConnection();
    if (active_) WriteString(Bytes{b});
}

// The rate is stored even when the device is closed or the driver refuses it, so the next
// ApplySettings sends it again.
void TD2Comm::SetBaudRate(int32_t baud) {
    CheckConnection();
    if (active_) Ok(Ftdi().SetBaudRate(handle_, static_cast<ULONG>(baud)));
    baudRate_ = baud;
}

void TD2Comm::PurgeOutput() {
    CheckConnection();
    if (active_) Ok(Ftdi().Purge(handle_, FT_PURGE_TX));
}

void TD2Comm::PurgeInput() {
    CheckConnection();
    if (!active_) return;
    Ok(Ftdi().Purge(handle_, FT_PURGE_RX));
    // Bytes already pulled into the local buffer are dropped together with the driver's queue.
    receiveBuffer_.clear();
    receiveStart_ = 0;
}

// While the device is closed, only the level is stored, and ApplySettings drives it on the next
// open. While it is open, an unchanged level sends nothing, and the stored level changes only when
// the driver accepts it.
void TD2Comm::SetDTR(bool on) {
    if (!active_) {
        dtr_ = on;
        return;
    }
    if (on == dtr_) return;
    if (Ok((on ? Ftdi().SetDtr : Ftdi().ClrDtr)(handle_))) dtr_ = on;
}

void TD2Comm::SetRTS(bool on) {
    if (!active_) {
        rts_ = on;
        return;
    }
    if (on == rts_) return;
    if (Ok((on ? Ftdi().SetRts : Ftdi().ClrRts)(handle_))) rts_ = on;
}

// On a closed device or a failed query, the previous CTS and DSR values are kept.
void TD2Comm::ReadModemStatus() {
    CheckConnection();
    if (!active_) return;
    ULONG status = 0;
    if (!Ok(Ftdi().GetModemStatus(handle_, &status))) return;
    cts_ = (status & FT_MODEM_CTS) != 0;
    dsr_ = (status & FT_MODEM_DSR) != 0;
}

bool TD2Comm::CTS() {
    ReadModemStatus();
    return cts_;
}

void TD2Comm::SetDivisor(uint16_t divisor) {
    if (active_) Ok(Ftdi().SetDivisor(handle_, divisor));
    divisor_ = divisor;
}

void TD2Comm::SetDataCharacteristics(uint8_t wordLength, uint8_t stopBits, uint8_t parity) {
    // A setting is kept if the device is closed (so it is applied later) or if the driver accepted
    // it; a rejected setting leaves the previous one.
    if (!active_ || Ok(Ftdi().SetDataCharacteristics(handle_, wordLength, stopBits, parity))) {
        wordLength_ = wordLength;
        stopBits_ = stopBits;
        parity_ = parity;
    }
}

void TD2Comm::SetFlowControl(uint16_t mode, uint8_t xon, uint8_t xoff) {
    if (!active_ || Ok(Ftdi().SetFlowControl(handle_, mode, xon, xoff))) {
        flowControl_ = mode;
        xonChar_ = xon;
        xoffChar_ = xoff;
    }
}

void TD2Comm::SetTimeouts(uint32_t readMs, uint32_t writeMs) {
    if (active_) Ok(Ftdi().SetTimeouts(handle_, readMs, writeMs));
    readTimeout_ = readMs;
    writeTimeout_ = writeMs;
}

// Same rule as the setters above: stored when the device is closed or the driver accepted the
// change.
void TD2Comm::SetBreak(bool on) {
    if (!active_ || Ok((on ? Ftdi().SetBreakOn : Ftdi().SetBreakOff)(handle_))) break_ = on;
}

void TD2Comm::SetLowestLatency() {
    // A value of 0 means the timer was not set. SetLatencyTimer is optional in the binding, so a
    // library without it leaves the driver's default in place.
    latencyTimer_ = 0;
    if (!active_ || !Ftdi().SetLatencyTimer) return;
    if (Ok(Ftdi().SetLatencyTimer(handle_, kLowestLatencyMs))) latencyTimer_ = kLowestLatencyMs;
}

void TD2Comm::ApplySettings() {
    if (!active_) return;
    CheckConnection();
    if (!active_) return;
    // Each setter checks active_ again, so a device lost partway through stops the remaining
    // driver calls.
    SetBreak(break_);
    if (baudRate_ > 0) SetBaudRate(baudRate_); // 0: no speed chosen yet
    // Divisor 0 stands for "follow the baud rate": sending it would replace the speed just set.
    if (divisor_ != 0) SetDivisor(divisor_);
    SetDataCharacteristics(wordLength_, stopBits_, parity_);
    SetFlowControl(flowControl_, xonChar_, xoffChar_);
    // The lines are driven to the stored levels whether or not they changed.
    Ok((dtr_ ? Ftdi().SetDtr : Ftdi().ClrDtr)(handle_));
    Ok((rts_ ? Ftdi().SetRts : Ftdi().ClrRts)(handle_));
    SetTimeouts(readTimeout_, writeTimeout_);
}

// Example: a device opened by serial number "A1" is named USB device #A1.
std::string TD2Comm::DeviceName() const {
    switch (openMode_) {
    case kBySerialNumber:
        return "USB device #" + deviceText_;
    case kByDescription:
        return "USB device \"" + deviceText_ + "\"";
    default:
        return "USB device " + std::to_string(deviceIndex_);
    }
}

} // namespace qel

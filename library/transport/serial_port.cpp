/*
 * Opens a COM port by resolving its name through the ports directory, locking the device with
 * flock, configuring it raw 8N1 and raising DTR, then serves reads from a ring refilled by
 * nonblocking reads of the descriptor. PortTracker records which port numbers this process holds,
 * so PortStatus reports them Free without probing them. Writes loop on the nonblocking descriptor
 * until every byte is taken or the driver stalls. DTR changes fall back to speed changes on
 * devices without modem-control ioctls. Calls that need the descriptor throw TComException while
 * the port is closed, except WriteString, which returns without writing.
 */
#include "library/transport/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "library/transport/low_latency.h"
#include "library/transport/ports_directory.h"
#include "library/transport/serial_line.h"

namespace qel {

namespace {

std::string ComName(int n) {
    // The \\.\COMn spelling, which ComNumberOfName and ResolvePortDevice accept with the prefix
    // stripped.
    return "\\\\.\\COM" + std::to_string(n);
}

enum class OpenResult { Opened, InUse, Failed };

// Opens a device for exclusive read/write use without making it the controlling terminal. Exclusive
// through flock alone: the kernel drops the lock when the process dies, whereas a tty's exclusive
// flag (TIOCEXCL) outlives a killed host on a pseudo-terminal and locks every later user out.
OpenResult OpenExclusive(const std::string& path, int& fd) {
    fd = -1;
    if (path.empty()) return OpenResult::Failed;
    // O_NONBLOCK keeps open and the later reads and writes from blocking; O_NOCTTY stops the port
    // from becoming the process's controlling terminal.
    const int opened = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // Only EBUSY counts as held by someone else; any other errno, such as a missing device or no
    // permission, is Failed.
    if (opened < 0) return errno == EBUSY ? OpenResult::InUse : OpenResult::Failed;
    if (::flock(opened, LOCK_EX | LOCK_NB) != 0) {
        // errno is saved before close can change it; EWOULDBLOCK means another open of the device
        // holds the lock.
        const bool held = errno == EWOULDBLOCK;
        ::close(opened);
        return held ? OpenResult::InUse : OpenResult::Failed;
    }
    fd = opened;
    return OpenResult::Opened;
}

// A device without modem-control lines (a pseudo-terminal) answers these.
bool NoModemLines(int err) {
    return err == ENOTTY || err == EINVAL;
}

} // namespace

// ---- TReceiveRing ----

uint32_t TReceiveRing::Append(const uint8_t* data, uint32_t n) {
    uint32_t put = 0;
    // Each byte goes to (readPos_ + count_) % kCapacity; with readPos_ 4095 and count_ 3 it lands
    // at index 1. Bytes beyond a full ring are dropped and the return value is smaller than n.
    while (put < n && count_ < kCapacity) {
        ring_[(readPos_ + count_) % kCapacity] = data[put++];
        ++count_;
    }
    return put;
}

uint8_t TReceiveRing::Take() {
    // There is no empty check here; ReadByte checks Count first.
    const uint8_t b = ring_[readPos_];
    readPos_ = (readPos_ + 1) % kCapacity;
    --count_;
    return b;
}

uint8_t TReceiveRing::Peek(uint32_t n) const {
    // n is 1-based: Peek(1) is the byte Take returns next, and with readPos_ 4096, Peek(2) reads
    // index 0.
    return ring_[(readPos_ + n - 1) % kCapacity];
}

// ---- TPortTracker ----

bool TPortTracker::IsInUse(int n) const {
    // Numbers outside 0..kSize-1 read as not in use, and MarkOpen and MarkClosed ignore them.
    return n >= 0 && n < kSize && inUse_[n];
}

void TPortTracker::MarkOpen(int n) {
    if (n >= 0 && n < kSize) inUse_[n] = true;
}

void TPortTracker::MarkClosed(int n) {
    if (n >= 0 && n < kSize) inUse_[n] = false;
}

TPortTracker& PortTracker() {
    // A function-local static, created on first use and shared by every port in the process.
    static TPortTracker tracker;
    return tracker;
}

PortAvailability PortStatus(int n) {
    // A port this process holds is answered from the tracker, since a probing open would meet this
    // process's own flock and report InUse.
    if (PortTracker().IsInUse(n)) return PortAvailability::Free;
    if (n < 1 || n > kMaxComNumber) return PortAvailability::Missing;
    int fd = -1;
    // The probe opens and closes the device at once; a directory entry leading nowhere counts as
    // Missing.
    switch (OpenExclusive(ResolvePortDevice(ComName(n)), fd)) {
    case OpenResult::Opened:
        ::close(fd);
        return PortAvailability::Free;
    case OpenResult::InUse:
        return PortAvailability::InUse;
    default:
        return PortAvailability::Missing;
    }
}

bool PortExists(int n) {
    return PortStatus(n) == PortAvailability::Free;
}

std::string PortDisplayName(const std::string& portName) {
    std::string name = portName;
    if (name.rfind("\\\\.\\", 0) == 0) name.erase(0, 4);
    std::string device = ResolvePortDevice(portName);
    // An absolute path resolves to itself and a non-COM name to "", so both show the name alone.
    if (device.empty() || device == name) return name;
    // The device a ports-directory entry leads to, even when it is gone (a dangling link).
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path real = device;
    // Links are followed by hand, at most 16 of them, with relative targets taken against the
    // link's directory, so the last path is known even when the final target is missing.
    for (int hops = 0; hops < 16 && fs::is_symlink(real, ec); ++hops) {
        const fs::path target = fs::read_symlink(real, ec);
        if (ec) break;
        real = target.is_absolute() ? target : real.parent_path() / target;
    }
    // weakly_canonical tidies the part that exists and keeps the rest as written; on error the
    // path from the loop is shown as it is.
    const fs::path clean = fs::weakly_canonical(real, ec);
    device = (ec ? real : clean).string();
    return name + " (" + device + ")";
}

// ---- TComPort ----

TComPort::~TComPort() {
    // Close is called directly rather than SetActive(false), and the tracker entry is cleared by
    // the number in the name.
    if (fd_ >= 0) {
        Close();
        PortTracker().MarkClosed(PortNumber());
    }
}

void TComPort::SetActive(bool active) {
    // Open throws before active_ or the tracker changes, so a failed open leaves both as they
    // were.
    if (active && fd_ < 0) {
        Open();
    } else if (!active && fd_ >= 0) {
        Close();
    }
    active_ = active;
    if (active) {
        PortTracker().MarkOpen(PortNumber());
    } else {
        PortTracker().MarkClosed(PortNumber());
    }
}

void TComPort::Open() {
    int fd = -1;
    switch (OpenExclusive(ResolvePortDevice(portName_), fd)) {
    case OpenResult::Opened:
        break;
    case OpenResult::InUse:
        throw TComPortInUse();
    default:
        throw TComException("Could not open device: " + PortDisplayName(portName_));
    }
    // Until fd_ is set, each failure closes the local descriptor here; fail always throws, so the
    // breaks after its calls are never reached.
    auto fail = [fd](const char* message) {
        ::close(fd);
        throw TComException(message);
    };
    if (!SerialConfigureRaw(fd, baudRate_)) fail("Could not setup COMM device");
    switch (SerialSetImmediateReads(fd)) {
    case 1:
        fail("Could not modify timeouts");
        break;
    case 2:
        fail("Could not set timeouts");
        break;
    default:
        break;
    }
    RequestLowLatency(fd); // a refusal (pty, plain UART) changes nothing
    // fd_ and active_ are set before SetDTR, which goes through EnsureOpen on fd_.
    fd_ = fd;
    active_ = true;
    try {
        SetDTR(true);
    } catch (...) {
        // A failed DTR raise undoes the open and rethrows the original exception.
        Close();
        active_ = false;
        throw;
    }
}

void TComPort::Close() {
    ::close(fd_);
    fd_ = -1;
}

void TComPort::EnsureOpen() const {
    if (fd_ < 0) throw TComException("The com port is not open");
}

void TComPort::SetPortName(const std::string& name) {
    if (name == portName_) return;
    // An open port is closed under the old name and reopened under the new one, so the tracker
    // entry moves with it; if the reopen throws, the port stays closed.
    if (active_) {
        SetActive(false);
        portName_ = name;
        SetActive(true);
    } else {
        portName_ = name;
    }
}

void TComPort::SetPortNumber(int n) {
    if (n < 0) throw TComException("Invalid com port number: " + std::to_string(n));
    // Selecting the open port's own number again does nothing.
    if (active_ && n == PortNumber()) return;
    // An active port is not probed first; a failed reopen in SetPortName throws by itself.
    const PortAvailability availability = active_ ? PortAvailability::Free : PortStatus(n);
    if (availability == PortAvailability::InUse) throw TComPortInUse();
    if (availability == PortAvailability::Free) {
        SetPortName(ComName(n));
        if (active_) {
            SetActive(false);
            SetActive(true);
        }
        return;
    }
    // Missing ends here, which covers n = 0 and numbers above kMaxComNumber.
    throw TComException("Invalid com port number: " + std::to_string(n));
}

int TComPort::PortNumber() const {
    // COM is searched anywhere in the name: "\\.\COM12" gives 12, while "COM" alone or "COM1a"
    // gives 0. At most nine digits keep n within int.
    const size_t at = portName_.find("COM");
    if (at == std::string::npos) return 0;
    const std::string rest = portName_.substr(at + 3);
    if (rest.empty() || rest.size() > 9) return 0;
    int n = 0;
    for (char c : rest) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + (c - '0');
    }
    return n;
}

void TComPort::Fill() {
    EnsureOpen();
    // Each read asks for no more than the ring's free space, so Append never drops bytes here.
    uint8_t buf[TReceiveRing::kCapacity];
    while (ring_.Free() > 0) {
        const ssize_t got = ::read(fd_, buf, ring_.Free());
        // With O_NONBLOCK and VMIN and VTIME at 0, a result of 0 or EAGAIN means the driver holds
        // nothing more; EINTR retries the read.
        if (got <= 0) {
            if (got < 0 && errno == EINTR) continue;
            break;
        }
        ring_.Append(buf, static_cast<uint32_t>(got));
    }
}

uint32_t TComPort::Available(uint32_t n) {
    // Fills only when fewer than n bytes are buffered; the returned count can still be below n.
    if (ring_.Count() < n) Fill();
    return ring_.Count();
}

uint8_t TComPort::ReadByte() {
    if (ring_.Count() == 0) Fill();
    if (ring_.Count() == 0) throw TComException("No data on COM port");
    return ring_.Take();
}

uint8_t TComPort::PeekByte(uint32_t n) {
    if (ring_.Count() < n) Fill();
    // n = 0 is refused even with data buffered, which keeps Peek's 1-based index in range.
    if (n == 0 || ring_.Count() < n) throw TComException("The COM buffer is too small");
    return ring_.Peek(n);
}

void TComPort::WriteAll(const uint8_t* data, size_t n, const std::string& error) {
    // The driver takes everything unless its queue is full; then wait for room, but give up when
    // nothing moves for about five seconds.
    int stalled = 0;
    while (n > 0) {
        const ssize_t put = ::write(fd_, data, n);
        if (put > 0) {
            data += put;
            n -= static_cast<size_t>(put);
            stalled = 0;
            continue;
        }
        if (put < 0 && errno == EINTR) continue;
        // Any error other than EINTR or EAGAIN throws at once.
        if (put < 0 && errno != EAGAIN) throw TComException(error);
        // Each stall waits up to 1 ms in poll, so 5000 stalls in a row take about five seconds;
        // any progress resets the count.
        if (++stalled > 5000) throw TComException(error);
        pollfd p{fd_, POLLOUT, 0};
        ::poll(&p, 1, 1);
    }
}

void TComPort::WriteByte(uint8_t b) {
    if (fd_ < 0) throw TComException("Could not output to COM port");
    WriteAll(&b, 1, "Could not output to COM port");
}

void TComPort::WriteString(const Bytes& bytes) {
    // On a closed port this returns without writing, unlike WriteByte.
    if (fd_ < 0) return;
    WriteAll(bytes.data(), bytes.size(), "Could not output to " + PortDisplayName(portName_));
}

void TComPort::SetBaudRate(int32_t baud) {
    if (fd_ >= 0) {
        // PurgeInput also empties the receive ring, so no buffered byte survives the speed change.
        PurgeOutput();
        PurgeInput();
        if (!SerialSetSpeed(fd_, baud)) throw TComException("Could not change baud rate");
        // The line keeps DTR enabled after a speed change (on a pseudo-terminal the non-zero speed
        // says so by itself).
        int bit = TIOCM_DTR;
        ::ioctl(fd_, TIOCMBIS, &bit);
    }
    // A closed port only stores the rate, which Open applies later through SerialConfigureRaw.
    baudRate_ = baud;
}

bool TComPort::ChangeModemLine(int bit, bool on, const char* error) {
    // TIOCMBIS sets the bits named in bit and TIOCMBIC clears them.
    if (::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit) == 0) return true;
    if (NoModemLines(errno)) return false;
    throw TComException(error);
}

void TComPort::SetDTR(bool on) {
    EnsureOpen();
    // Without modem lines, DTR is emulated through the line speed: restoring baudRate_ raises it
    // and output speed B0 drops it.
    if (!ChangeModemLine(TIOCM_DTR, on, "Error changing DTR")) {
        const bool ok = on ? SerialSetSpeed(fd_, baudRate_) : SerialSetOutputSpeedZero(fd_);
        if (!ok) throw TComException("Error changing DTR");
    }
    dtr_ = on;
}

void TComPort::SetRTS(bool on) {
    EnsureOpen();
    // RTS has no fallback; on a device without modem lines only rts_ changes.
    ChangeModemLine(TIOCM_RTS, on, "Error changing RTS");
    rts_ = on;
}

bool TComPort::CTS() {
    EnsureOpen();
    int status = 0;
    if (::ioctl(fd_, TIOCMGET, &status) != 0) {
        // A device without modem lines reports CTS as low instead of failing.
        if (NoModemLines(errno)) return false;
        throw TComException("Could not get COM port state");
    }
    return (status & TIOCM_CTS) != 0;
}

void TComPort::PurgeInput() {
    // Clearing the ring also discards bytes already moved out of the driver.
    if (fd_ < 0 || ::tcflush(fd_, TCIFLUSH) != 0) throw TComException("Could not purge buffers");
    ring_.Clear();
}

void TComPort::PurgeOutput() {
    if (fd_ < 0 || ::tcflush(fd_, TCOFLUSH) != 0) throw TComException("Could not purge buffers");
}

} // namespace qel

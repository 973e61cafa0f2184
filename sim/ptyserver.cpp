#include "sim/ptyserver.h"

// termios2 from the kernel headers (not <termios.h>, whose struct termios clashes with it).
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "sim/pty_modem_lines.h"

namespace qelsim {

namespace fs = std::filesystem;

namespace {

// How often the slave's settings are looked at when nothing else happens.
constexpr int kSettingsPollMs = 5;

uint64_t NowUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
}

// The speed of a termios2 (0 for B0).
int32_t SpeedOf(const termios2& t) {
    switch (t.c_cflag & CBAUD) {
    case B0:
        return 0;
    case B50:
        return 50;
    case B300:
        return 300;
    case B1200:
        return 1200;
    case B2400:
        return 2400;
    case B4800:
        return 4800;
    case B9600:
        return 9600;
    case B19200:
        return 19200;
    case B38400:
        return 38400;
    case B57600:
        return 57600;
    case B115200:
        return 115200;
    case B230400:
        return 230400;
    case B460800:
        return 460800;
    case BOTHER:
        return int32_t(t.c_ospeed);
    default:
        return -1;
    }
}

} // namespace

PtyServer::PtyServer(std::shared_ptr<SimUnit> unit) : unit_(std::move(unit)) {}

PtyServer::~PtyServer() {
    Stop();
}

std::string PtyServer::DefaultPortsDir() {
    if (const char* d = getenv("TYX_PORTS_DIR"); d && *d) return d;
    const char* home = getenv("HOME");
    return std::string(home ? home : ".") + "/.config/tyx/ports";
}

void PtyServer::MakeRaw() {
    termios2 t{};
    if (ioctl(master_, TCGETS2, &t) != 0) return;
    t.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
    t.c_oflag &= ~tcflag_t(OPOST);
    t.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~tcflag_t(CSIZE | PARENB | CBAUD);
    t.c_cflag |= CS8 | CREAD | CLOCAL | B19200;
    t.c_ispeed = t.c_ospeed = 19200;
    ioctl(master_, TCSETS2, &t);
}

void PtyServer::Open(const std::string& portName, const std::string& portsDir) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) throw std::runtime_error(std::string("posix_openpt: ") + strerror(errno));
    char name[128];
    if (grantpt(master_) != 0 || unlockpt(master_) != 0 || ptsname_r(master_, name, sizeof name) != 0) {
        close(master_);
        master_ = -1;
        throw std::runtime_error(std::string("pty set-up: ") + strerror(errno));
    }
    slavePath_ = name;
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    // Opened and closed once, the slave shows as hung up until the host opens it: until then the
    // unit stays in reset.
    if (int s = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC); s >= 0) close(s);
    MakeRaw();
    ctsSignalled_ = -1;
    SignalCts();
    if (!portName.empty()) {
        fs::path dir = portsDir.empty() ? DefaultPortsDir() : portsDir;
        std::error_code ec;
        fs::create_directories(dir, ec);
        fs::path entry = dir / portName;
        if (fs::is_symlink(fs::symlink_status(entry, ec))) fs::remove(entry, ec);
        fs::create_symlink(slavePath_, entry, ec);
        if (ec) throw std::runtime_error("cannot enter " + entry.string() + ": " + ec.message());
        entryPath_ = entry.string();
    }
}

void PtyServer::SignalCts() {
    const int cts = unit_->Cts() ? 1 : 0;
    if (cts == ctsSignalled_) return;
    winsize w{};
    w.ws_ypixel = kPtyLinesMark;
    w.ws_xpixel = cts ? kPtyCtsBit : 0;
    if (ioctl(master_, TIOCSWINSZ, &w) == 0) ctsSignalled_ = cts;
}

void PtyServer::Start() {
    if (master_ < 0) Open();
    stop_ = false;
    thread_ = std::thread([this] { Serve(stop_); });
}

void PtyServer::Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (!entryPath_.empty()) {
        std::error_code ec;
        // Remove the entry only while it still points at our pty.
        if (fs::read_symlink(entryPath_, ec) == fs::path(slavePath_)) fs::remove(entryPath_, ec);
        entryPath_.clear();
    }
    if (master_ >= 0) {
        close(master_);
        master_ = -1;
    }
}

void PtyServer::Serve(const std::atomic<bool>& stop) {
    while (!stop.load()) {
        // Wake when the host writes or hangs up, when the unit's next byte is due, and at least every
        // few milliseconds to notice a change of the line settings (speed, B0).
        const uint64_t now = NowUs(), due = unit_->NextDueUs();
        int timeoutMs = kSettingsPollMs;
        if (due <= now)
            timeoutMs = 0;
        else if (due - now < uint64_t(kSettingsPollMs) * 1000)
            timeoutMs = int((due - now + 999) / 1000);
        ServeOnce(timeoutMs);
    }
    unit_->SetDtr(false, NowUs());
}

void PtyServer::ServeOnce(int timeoutMs) {
    pollfd p{master_, POLLIN, 0};
    int r = ::poll(&p, 1, timeoutMs);
    const bool hungUp = r > 0 && (p.revents & POLLHUP);
    termios2 t{};
    int32_t hostSpeed = 19200;
    if (ioctl(master_, TCGETS2, &t) == 0) hostSpeed = SpeedOf(t);
    uint64_t now = NowUs();
    if (hungUp && slaveOpen_) {
        slaveOpen_ = false;
    } else if (!hungUp && !slaveOpen_) {
        slaveOpen_ = true;
        ctsSignalled_ = -1; // shown again to the new opener
    }
    unit_->SetDtr(slaveOpen_ && hostSpeed != 0, now);
    if (r > 0 && (p.revents & POLLIN)) {
        uint8_t buf[512];
        ssize_t n = read(master_, buf, sizeof buf);
        if (n > 0) {
            // RTS as the host set it before it wrote these bytes.
            termios2 lines{};
            if (ioctl(master_, TCGETS2, &lines) == 0) unit_->SetRts((lines.c_cflag & kPtyRtsFlag) != 0);
            unit_->FromHost(buf, size_t(n), hostSpeed, now);
        }
    }
    qel::Bytes outBytes = unit_->TakeDue(now, hostSpeed);
    SignalCts(); // before the answer, so the host sees the line as the command left it
    if (slaveOpen_ && !outBytes.empty()) {
        size_t off = 0;
        while (off < outBytes.size()) {
            ssize_t w = write(master_, outBytes.data() + off, outBytes.size() - off);
            if (w <= 0) break; // the host is gone or not reading; the bytes are lost on the line
            off += size_t(w);
        }
    }
    if (hungUp) {
        // A hung-up master polls ready at once; do not spin while nobody has the port open.
        timespec ts{0, 1000000};
        nanosleep(&ts, nullptr);
    }
}

} // namespace qelsim

/*
 * Serves a fixture on a pseudo-terminal. Open creates the pty, makes it raw at 9600 bit/s and can
 * link it into the ports directory; Start runs Serve on a thread until Stop. Serve polls the
 * master and records each read in received_. It hands the read to the derived class's OnBytes and
 * writes back the answer. Bytes read while the host's speed is not kBaud are only counted in
 * garbled_. Stop joins the thread before it closes master_, so Serve never polls a closed
 * descriptor.
 */
#include "sim/fixture_port.h"

#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace qelsim {

namespace fs = std::filesystem;

namespace {

std::string DefaultPortsDir() {
    // $TYX_PORTS_DIR wins when it is set and not empty; otherwise $HOME is used, falling back to
    // the current directory.
    if (const char* d = getenv("TYX_PORTS_DIR"); d && *d) return d;
    const char* home = getenv("HOME");
    return std::string(home ? home : ".") + "/.config/tyx/ports";
}

// The host's output speed as the slave's settings show it (-1 when unknown).
int32_t HostSpeed(int master) {
    termios2 t{};
    if (ioctl(master, TCGETS2, &t) != 0) return -1;
    // For example, B9600, or BOTHER with c_ospeed 9600, gives 9600; B19200 gives -1, so any other
    // named speed counts as garbled.
    switch (t.c_cflag & CBAUD) {
    case B9600:
        return 9600;
    case BOTHER:
        return int32_t(t.c_ospeed);
    default:
        return (t.c_cflag & CBAUD) == B0 ? 0 : -1;
    }
}

} // namespace

FixtureServer::~FixtureServer() {
    Stop();
}

void FixtureServer::Open(const std::string& portName, const std::string& portsDir) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) throw std::runtime_error(std::string("posix_openpt: ") + strerror(errno));
    char name[128];
    if (grantpt(master_) != 0 || unlockpt(master_) != 0 || ptsname_r(master_, name, sizeof name) != 0) {
        close(master_);
        master_ = -1;
        throw std::runtime_error(std::string("pty set-up: ") + strerror(errno));
    }
    slavePath_ = name;
    // Non-blocking, so a read after poll cannot stall the serving thread and keep it from seeing
    // stop_.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    termios2 t{};
    if (ioctl(master_, TCGETS2, &t) == 0) {
        t.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
        t.c_oflag &= ~tcflag_t(OPOST);
        t.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
        // The old CBAUD bits are cleared first; otherwise OR-ing in B9600 would mix with the
        // previous speed.
        t.c_cflag &= ~tcflag_t(CSIZE | PARENB | CBAUD);
        t.c_cflag |= CS8 | CREAD | CLOCAL | B9600;
        t.c_ispeed = t.c_ospeed = 9600;
        ioctl(master_, TCSETS2, &t);
    }
    if (!portName.empty()) {
        const fs::path dir = portsDir.empty() ? DefaultPortsDir() : portsDir;
        std::error_code ec;
        fs::create_directories(dir, ec);
        const fs::path entry = dir / portName;
        // Only an existing symlink is replaced; any other file under that name makes
        // create_symlink fail, and Open throws.
        if (fs::is_symlink(fs::symlink_status(entry, ec))) fs::remove(entry, ec);
        fs::create_symlink(slavePath_, entry, ec);
        if (ec) throw std::runtime_error("cannot enter " + entry.string() + ": " + ec.message());
        entryPath_ = entry.string();
    }
}

void FixtureServer::Start() {
    if (master_ < 0) throw std::runtime_error("the fixture's port is not open");
    // Cleared so that a server opened again after Stop serves again.
    stop_ = false;
    thread_ = std::thread([this] { Serve(); });
}

void FixtureServer::Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (!entryPath_.empty()) {
        std::error_code ec;
        // The entry is removed only while it still points at this pty, so a newer server's link
        // under the same name is left alone.
        if (fs::read_symlink(entryPath_, ec) == fs::path(slavePath_)) fs::remove(entryPath_, ec);
        entryPath_.clear();
    }
    if (master_ >= 0) {
        close(master_);
        master_ = -1;
    }
}

qel::Bytes FixtureServer::Received() const {
    std::lock_guard<std::mutex> g(mu_);
    return received_;
}

size_t FixtureServer::Garbled() const {
    std::lock_guard<std::mutex> g(mu_);
    return garbled_;
}

void FixtureServer::Serve() {
    while (!stop_.load()) {
        pollfd p{master_, POLLIN, 0};
        // The 5 ms timeout bounds how long Stop waits for the loop to notice stop_.
        const int r = ::poll(&p, 1, 5);
        if (r <= 0) continue;
        if (!(p.revents & POLLIN)) {
            // Nobody has the port open (hang-up): do not spin.
            usleep(1000);
            continue;
        }
        uint8_t buf[256];
        const ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0) {
            usleep(1000);
            continue;
        }
        // The speed is checked after the read, so the whole chunk is judged by the speed set at
        // that moment.
        if (HostSpeed(master_) != kBaud) {
            std::lock_guard<std::mutex> g(mu_);
            garbled_ += size_t(n);
            continue;
        }
        const qel::Bytes in(buf, buf + n);
        {
            std::lock_guard<std::mutex> g(mu_);
            received_.insert(received_.end(), in.begin(), in.end());
        }
        const qel::Bytes out = OnBytes(in);
        // While silent, bytes are still recorded and passed to OnBytes, so fixture state keeps
        // changing; only the answer is dropped.
        if (silent_.load() || out.empty()) continue;
        size_t off = 0;
        while (off < out.size()) {
            const ssize_t w = write(master_, out.data() + off, out.size() - off);
            // A failed write drops the rest of the answer, as on a line nobody reads.
            if (w <= 0) break;
            off += size_t(w);
        }
    }
}

} // namespace qelsim

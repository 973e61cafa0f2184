// The simulated unit over a real pseudo-terminal, opened the way a host opens a serial port.
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "sim/ptyserver.h"
#include "sim/simline.h"

using namespace qelsim;
using simtest::Bytes;
using simtest::HostFrame;
namespace fs = std::filesystem;

namespace {

const Bytes kTyxHello = {0x04, 0x04, 0x90, 0x02, 0x0A, 0x00, 0x9C};

uint64_t NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

// The host end: the slave opened raw, as the serial transport does.
struct HostPort {
    int fd = -1;
    explicit HostPort(const std::string& path) {
        fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) SetSpeed(19200);
    }
    ~HostPort() {
        if (fd >= 0) close(fd);
    }
    // Speed 0 is B0, the way DTR low shows on a pty.
    void SetSpeed(uint32_t speed) {
        termios2 t{};
        ASSERT_EQ(ioctl(fd, TCGETS2, &t), 0);
        t.c_iflag = 0;
        t.c_oflag = 0;
        t.c_lflag = 0;
        t.c_cflag = CS8 | CREAD | CLOCAL | (speed ? BOTHER : B0);
        t.c_ispeed = t.c_ospeed = speed;
        ASSERT_EQ(ioctl(fd, TCSETS2, &t), 0);
    }
    void Write(const Bytes& b) { ASSERT_EQ(write(fd, b.data(), b.size()), ssize_t(b.size())); }
    // Reads until n bytes arrived or a generous limit passed (the limit only bounds a failing test).
    Bytes Read(size_t n, uint32_t limitMs = 5000) {
        Bytes got;
        const uint64_t end = NowMs() + limitMs;
        while (got.size() < n && NowMs() < end) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 10) > 0 && (p.revents & POLLIN)) {
                uint8_t buf[256];
                ssize_t r = read(fd, buf, std::min(sizeof buf, n - got.size()));
                if (r > 0) got.insert(got.end(), buf, buf + r);
            }
        }
        return got;
    }
};

// Waits (bounded) until the unit's transcript shows `what` in its summary.
bool WaitForSummary(SimUnit& u, const std::string& what) {
    const uint64_t end = NowMs() + 5000;
    while (NowMs() < end) {
        if (u.GetTranscript().Summary(true).find(what) != std::string::npos) return true;
        timespec ts{0, 2000000};
        nanosleep(&ts, nullptr);
    }
    return false;
}

} // namespace

TEST(Pty, ServesTheUnitAsAPortThroughOpenSpeedAndReset) {
    const fs::path dir = fs::path(::testing::TempDir()) / ("tyxsim-ports-" + std::to_string(getpid()));
    auto unit = std::make_shared<SimUnit>();
    std::string entry;
    {
        PtyServer server(unit);
        server.Open("COM7", dir.string());
        entry = server.EntryPath();
        ASSERT_EQ(fs::read_symlink(entry), fs::path(server.SlavePath()));
        server.Start();

        {
            HostPort host(entry);
            ASSERT_GE(host.fd, 0);
            EXPECT_EQ(host.Read(7), kTyxHello);
            host.Write({0x06});
            host.Write(HostFrame(0x10));
            EXPECT_EQ(host.Read(8), simtest::Cat({0x06}, kTyxHello));
            host.Write({0x06});
            // 250000 bit/s: answered at 19200, then both switch.
            host.Write(HostFrame(0x11, {0x07}));
            EXPECT_EQ(host.Read(6), (Bytes{0x06, 0x04, 0x02, 0x91, 0x07, 0x94}));
            host.Write({0x06});
            ASSERT_TRUE(WaitForSummary(*unit, "speed@250000"));
            host.SetSpeed(250000);
            host.Write(HostFrame(0x1A));
            EXPECT_EQ(host.Read(6), (Bytes{0x06, 0x04, 0x02, 0xE5, 0x07, 0xE0}));
            host.Write({0x06});
            // DTR low (B0) resets the unit; DTR high again starts it at 19200.
            host.SetSpeed(0);
            ASSERT_TRUE(WaitForSummary(*unit, "reset"));
            host.SetSpeed(19200);
            EXPECT_EQ(host.Read(7), kTyxHello);
            host.Write({0x06});
        }
        // The host closes the port (a hang-up) and opens it again: another reset and greeting.
        ASSERT_TRUE(WaitForSummary(*unit, "reset boot U:90@19200 reset"));
        {
            HostPort host(entry);
            ASSERT_GE(host.fd, 0);
            EXPECT_EQ(host.Read(7), kTyxHello);
        }
        auto t = unit->GetTranscript();
        EXPECT_EQ(t.Summary(true).rfind("boot U:90@19200 H:10@19200", 0), 0u)
            << "held in reset until the host opened the port: " << t.Summary(true);
        EXPECT_EQ(t.HostCodes(), (std::vector<uint8_t>{0x10, 0x11, 0x1A}));
        auto frames = t.HostFrames();
        ASSERT_EQ(frames.size(), 3u);
        EXPECT_EQ(frames[1].baud, 19200);
        EXPECT_EQ(frames[2].baud, 250000);
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(entry))) << "the entry goes with the server";
    fs::remove_all(dir);
}

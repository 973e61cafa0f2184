// The serial port on a pseudo-terminal: the test plays the unit on the master side and reads the
// line settings (speed, B0 for DTR low) and hang-ups from there.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "library/transport/serial_port.h"
#include "library/transport/serial_line.h"
#include "transport/portsfixture.h"

namespace {

using qel::Bytes;
using qel::TComPort;

class PtyPort : public qeltest::PortsDirTest {
protected:
    void SetUp() override {
        PortsDirTest::SetUp();
        int slave = -1;
        ASSERT_EQ(::openpty(&master_, &slave, nullptr, nullptr, nullptr), 0);
        const std::string path = ::ttyname(slave);
        ::close(slave); // the port under test is the only user of the slave side
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        Entry(3, path);
        Entry(9, path);
    }
    void TearDown() override {
        ::close(master_);
        PortsDirTest::TearDown();
    }

    uint32_t MasterSpeed() {
        uint32_t out = 1, in = 1;
        EXPECT_TRUE(qel::SerialReadSpeed(master_, out, in));
        return out;
    }
    bool MasterSeesHangUp() {
        pollfd p{master_, POLLIN, 0};
        ::poll(&p, 1, 0);
        return (p.revents & POLLHUP) != 0;
    }
    // What the port wrote, n bytes (waits for them, a few seconds at most).
    Bytes MasterRead(size_t n) {
        Bytes got;
        for (int pass = 0; pass < 3000 && got.size() < n; ++pass) {
            uint8_t buf[256];
            const ssize_t r = ::read(master_, buf, std::min(sizeof buf, n - got.size()));
            if (r > 0) {
                got.insert(got.end(), buf, buf + r);
            } else {
                pollfd p{master_, POLLIN, 0};
                ::poll(&p, 1, 1);
            }
        }
        return got;
    }
    void MasterWrite(const Bytes& b) {
        size_t done = 0;
        for (int pass = 0; pass < 3000 && done < b.size(); ++pass) {
            const ssize_t w = ::write(master_, b.data() + done, b.size() - done);
            if (w > 0) {
                done += size_t(w);
            } else {
                pollfd p{master_, POLLOUT, 0};
                ::poll(&p, 1, 1);
            }
        }
        ASSERT_EQ(done, b.size());
    }
    // Lets the bytes on their way settle into the port's ring (until it holds n or a few seconds).
    void FillUntil(TComPort& port, uint32_t n) {
        for (int pass = 0; pass < 3000 && port.Count() < n; ++pass) {
            port.Fill();
            if (port.Count() < n) {
                pollfd p{port.WaitHandle(), POLLIN, 0};
                ::poll(&p, 1, 1);
            }
        }
    }

    int master_ = -1;
};

TEST_F(PtyPort, OpensAtItsSpeedAndSignalsDtrAsB0) {
    TComPort port;
    port.SetPortNumber(3);
    port.SetActive(true);
    EXPECT_TRUE(port.Active());
    EXPECT_GE(port.WaitHandle(), 0);
    EXPECT_TRUE(port.DTR());
    EXPECT_TRUE(qel::PortTracker().IsInUse(3));
    EXPECT_EQ(MasterSpeed(), 19200u);

    port.SetBaudRate(250000);
    uint32_t out = 0, in = 0;
    ASSERT_TRUE(qel::SerialReadSpeed(master_, out, in));
    EXPECT_EQ(out, 250000u);
    EXPECT_EQ(in, 250000u);

    port.SetDTR(false);
    EXPECT_FALSE(port.DTR());
    EXPECT_EQ(MasterSpeed(), 0u);
    port.SetDTR(true);
    EXPECT_EQ(MasterSpeed(), 250000u);

    // A pseudo-terminal has no modem lines: RTS is only remembered, CTS reads off.
    port.SetRTS(true);
    EXPECT_TRUE(port.RTS());
    EXPECT_FALSE(port.CTS());

    port.SetActive(false);
    EXPECT_FALSE(qel::PortTracker().IsInUse(3));
    // The speed is kept while closed and used at the next open.
    port.SetActive(true);
    EXPECT_EQ(MasterSpeed(), 250000u);
}

TEST_F(PtyPort, BytesBothWays) {
    TComPort port;
    port.SetPortName("\\\\.\\COM3");
    port.SetActive(true);
    port.WriteString({0x04, 0x01, 0x10, 0x11});
    port.WriteByte(0x06);
    EXPECT_EQ(MasterRead(5), (Bytes{0x04, 0x01, 0x10, 0x11, 0x06}));

    MasterWrite({'a', 'b', 'c'});
    FillUntil(port, 3);
    EXPECT_EQ(port.Available(3), 3u);
    EXPECT_EQ(port.PeekByte(1), 'a');
    EXPECT_EQ(port.PeekByte(3), 'c');
    EXPECT_EQ(port.Count(), 3u);
    try {
        port.PeekByte(4);
        ADD_FAILURE();
    } catch (const qel::TComException& e) {
        EXPECT_STREQ(e.what(), "The COM buffer is too small");
    }
    EXPECT_EQ(port.ReadByte(), 'a');
    port.PurgeInput();
    EXPECT_EQ(port.Count(), 0u);
    try {
        port.ReadByte();
        ADD_FAILURE();
    } catch (const qel::TComException& e) {
        EXPECT_STREQ(e.what(), "No data on COM port");
    }
}

TEST_F(PtyPort, FullRingLeavesTheRestWithTheDriver) {
    TComPort port;
    port.SetPortName("\\\\.\\COM3");
    port.SetActive(true);
    Bytes data(5000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 256);
    MasterWrite(data);
    FillUntil(port, 4097);
    EXPECT_EQ(port.Available(5000), 4097u);
    EXPECT_EQ(port.ReadByte(), data[0]);
    FillUntil(port, 4097);
    EXPECT_EQ(port.Count(), 4097u);
    // Everything comes out in arrival order, across the end of the ring.
    Bytes got{data[0]};
    for (int pass = 0; pass < 3000 && got.size() < data.size(); ++pass) {
        FillUntil(port, 1);
        while (port.Count() > 0) got.push_back(port.ReadByte());
    }
    EXPECT_EQ(got, data);
}

TEST_F(PtyPort, CloseAndReopenShowAsHangUp) {
    TComPort port;
    port.SetPortName("\\\\.\\COM3");
    port.SetActive(true);
    EXPECT_FALSE(MasterSeesHangUp());
    port.SetActive(false);
    EXPECT_TRUE(MasterSeesHangUp());
    port.SetActive(true);
    EXPECT_FALSE(MasterSeesHangUp());
}

TEST_F(PtyPort, OnlyOneOpener) {
    TComPort first;
    first.SetPortName("\\\\.\\COM3");
    first.SetActive(true);

    TComPort second;
    second.SetPortName("\\\\.\\COM3");
    try {
        second.SetActive(true);
        ADD_FAILURE();
    } catch (const qel::TComException& e) {
        EXPECT_STREQ(e.what(), "COMM port is in use by another program");
    }
    EXPECT_FALSE(second.Active());
    // The same device under another name is just as busy; held by us, COM3 still exists.
    EXPECT_FALSE(qel::PortExists(9));
    EXPECT_TRUE(qel::PortExists(3));

    first.SetActive(false);
    EXPECT_TRUE(qel::PortExists(9));
    second.SetActive(true);
    EXPECT_TRUE(second.Active());
}

TEST_F(PtyPort, NewNumberReopensAnOpenPort) {
    TComPort port;
    port.SetPortNumber(3);
    port.SetActive(true);
    port.SetPortNumber(3); // same number: nothing happens
    EXPECT_FALSE(MasterSeesHangUp());
    port.SetPortNumber(9);
    EXPECT_TRUE(port.Active());
    EXPECT_EQ(port.PortName(), "\\\\.\\COM9");
    EXPECT_FALSE(qel::PortTracker().IsInUse(3));
    EXPECT_TRUE(qel::PortTracker().IsInUse(9));
    port.WriteByte(0x55);
    EXPECT_EQ(MasterRead(1), Bytes{0x55});
}

} // namespace

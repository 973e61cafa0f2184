// Exclusive use of a port: a lock the kernel drops with its process, never a tty flag that outlives a
// killed host; a port that another program holds is told apart from one that does not exist.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "library/transport/serial_port.h"
#include "transport/portsfixture.h"

namespace {

using qel::PortAvailability;
using qel::TComPort;

// Makes a pseudo-terminal whose slave path is COM3's entry; the master stays open for the whole
// test so the slave device remains usable.
class PortLock : public qeltest::PortsDirTest {
protected:
    void SetUp() override {
        PortsDirTest::SetUp();
        int slave = -1;
        ASSERT_EQ(::openpty(&master_, &slave, nullptr, nullptr, nullptr), 0);
        path_ = ::ttyname(slave);
        ::close(slave);
        Entry(3, path_);
    }
    void TearDown() override {
        ::close(master_);
        PortsDirTest::TearDown();
    }
    // The tty's exclusive flag as another opener sees it.
    int ExclusiveFlag() {
        const int fd = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        EXPECT_GE(fd, 0);
        // Stays -1 when the ioctl fails, so a failure cannot pass for the 0 the tests expect.
        int flag = -1;
        EXPECT_EQ(::ioctl(fd, TIOCGEXCL, &flag), 0);
        ::close(fd);
        return flag;
    }

    int master_ = -1;
    std::string path_;
};

TEST_F(PortLock, OpenPortLeavesTheTtyFlagAlone) {
    TComPort port;
    port.SetPortNumber(3);
    port.SetActive(true);
    EXPECT_EQ(ExclusiveFlag(), 0);
    // No tty exclusive flag is set, and a port this process holds still reads as Free.
    EXPECT_EQ(qel::PortStatus(3), PortAvailability::Free); // held by this library
}

TEST_F(PortLock, KilledHolderReleasesThePort) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // A child process holds COM3 and writes one byte to the pipe once it is open, so the parent
    // checks only after the lock is taken.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Another program holding the port, killed without closing it.
        TComPort port;
        port.SetPortName("\\\\.\\COM3");
        port.SetActive(true);
        const char c = 'x';
        (void)!::write(ready[1], &c, 1);
        // The child never returns into the test runner; it waits until it is killed.
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char c = 0;
    // Blocks until the child's byte arrives; if the child ends first, read returns 0 and the
    // assertion fails.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);

    // Held by another process, the port reads as InUse and not as present, and SetPortNumber
    // throws TComPortInUse rather than the invalid-number error.
    EXPECT_EQ(qel::PortStatus(3), PortAvailability::InUse);
    EXPECT_FALSE(qel::PortExists(3));
    TComPort port;
    try {
        port.SetPortNumber(3);
        ADD_FAILURE() << "a held port was selected";
    } catch (const qel::TComPortInUse& e) {
        EXPECT_STREQ(e.what(), "COMM port is in use by another program");
    }

    ::kill(child, SIGKILL);
    int status = 0;
    // Reaping the child makes sure its descriptors, and with them the lock, are gone before the
    // next checks.
    ASSERT_EQ(::waitpid(child, &status, 0), child);

    // SIGKILL gave the child no chance to close the port, yet it is Free again and opens without
    // leaving the tty flag set.
    EXPECT_EQ(qel::PortStatus(3), PortAvailability::Free);
    port.SetPortNumber(3);
    port.SetActive(true);
    EXPECT_TRUE(port.Active());
    EXPECT_EQ(ExclusiveFlag(), 0);
}

TEST_F(PortLock, MissingAndHeldPortsAreToldApart) {
    Entry(4, dir_ + "/nothing-here");
    // An entry leading nowhere and an out-of-range number both read as Missing.
    EXPECT_EQ(qel::PortStatus(4), PortAvailability::Missing);
    EXPECT_EQ(qel::PortStatus(257), PortAvailability::Missing);
    TComPort port;
    try {
        port.SetPortNumber(4);
        ADD_FAILURE();
    } catch (const qel::TComPortInUse&) {
        ADD_FAILURE() << "a missing port reported as in use";
    } catch (const qel::TComException& e) {
        EXPECT_STREQ(e.what(), "Invalid com port number: 4");
    }

    // Held through a lock of another open (as another program would hold it).
    const int other = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(other, 0);
    // A flock on a second descriptor of the same device is enough for PortStatus and SetActive to
    // treat the port as held.
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(qel::PortStatus(3), PortAvailability::InUse);
    port.SetPortName("\\\\.\\COM3");
    try {
        port.SetActive(true);
        ADD_FAILURE();
    } catch (const qel::TComException& e) {
        EXPECT_STREQ(e.what(), "COMM port is in use by another program");
    }
    ::close(other);
    // Closing that descriptor drops the flock, so the port is Free again.
    EXPECT_EQ(qel::PortStatus(3), PortAvailability::Free);
}

TEST_F(PortLock, MessagesNameThePortAndItsDevice) {
    // A COM name loses its "\\.\" prefix and gains its device path in brackets; a plain device
    // path is shown as it is.
    EXPECT_EQ(qel::PortDisplayName("\\\\.\\COM3"), "COM3 (" + path_ + ")");
    EXPECT_EQ(qel::PortDisplayName("/dev/ttyUSB0"), "/dev/ttyUSB0");
    Entry(8, dir_ + "/gone");
    TComPort port;
    port.SetPortName("\\\\.\\COM8");
    try {
        port.SetActive(true);
        ADD_FAILURE();
    } catch (const qel::TComException& e) {
        // Open errors use the same display form, with the resolved path even though the target
        // does not exist.
        EXPECT_EQ(std::string(e.what()), "Could not open device: COM8 (" + dir_ + "/gone)");
    }
}

} // namespace

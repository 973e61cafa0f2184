// The D2XX binding and the USB transport TD2Comm against the simulated units' D2XX library, whose
// devices here are pseudo-terminals the test holds the other side of.
#include <asm/termbits.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "library/transport/d2xx_comm.h"
#include "library/transport/d2xx_library.h"

using namespace qel;

namespace {

// A pseudo-terminal standing for the unit's side of the converter.
struct Line {
    Line() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) throw std::runtime_error("pty");
        path = ptsname(master);
        slave = open(path.c_str(), O_RDWR | O_NOCTTY); // kept open: the line stays up between opens
        termios2 t{};
        ioctl(slave, TCGETS2, &t);
        t.c_iflag = 0;
        t.c_oflag = 0;
        t.c_lflag = 0;
        ioctl(slave, TCSETS2, &t);
    }
    ~Line() {
        close(master);
        close(slave);
    }
    void Send(const std::string& bytes) const {
        EXPECT_EQ(write(master, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    std::string Take() const {
        std::string out;
        char buf[256];
        for (int i = 0; i < 50 && out.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            fcntl(master, F_SETFL, O_NONBLOCK);
            ssize_t n;
            while ((n = read(master, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
        }
        return out;
    }
    // The speed the host side set (0: B0, DTR low).
    uint32_t Speed() const {
        termios2 t{};
        ioctl(master, TCGETS2, &t);
        return (t.c_cflag & CBAUD) == B0 ? 0 : t.c_ospeed;
    }
    int master = -1, slave = -1;
    std::string path;
};

// Binds a D2XX library over a device file of the given lines (VID, PID, description, serial, port,
// options, tab-separated); unbinds at the end.
class D2xx : public ::testing::Test {
protected:
    void Use(const char* library, const std::vector<std::string>& devices) {
        file_ = std::filesystem::temp_directory_path() / ("qel_d2xx_" + std::to_string(getpid()) + ".txt");
        std::ofstream out(file_);
        for (const std::string& d : devices) out << d << "\n";
        out.close();
        setenv("TYX_D2XX_DEVICES", file_.c_str(), 1);
        bound_ = BindFtdiLibraryAt(library);
    }
    void TearDown() override {
        UnbindFtdiLibrary();
        std::error_code ec;
        std::filesystem::remove(file_, ec);
    }
    // A figure of the simulated device (latency of its open handle, opens).
    long Query(const char* serial, const char* what) {
        void* lib = dlopen(FtdiLibraryPath().c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (!lib) return -2;
        auto query = reinterpret_cast<long (*)(const char*, const char*)>(dlsym(lib, "D2XXSIM_Query"));
        const long value = query ? query(serial, what) : -2;
        dlclose(lib);
        return value;
    }
    static bool WaitFor(TD2Comm& c, uint32_t n) {
        for (int i = 0; i < 200; ++i) {
            if (c.Available(n) >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    bool bound_ = false;
    std::filesystem::path file_;
};

std::string Unit(const std::string& serial, const std::string& port, const std::string& options = "") {
    return "0403\tF9D0\tQEL TYX-N9\t" + serial + "\t" + port + "\t" + options;
}

} // namespace

TEST_F(D2xx, BindingNeedsEveryFunctionButTheVersionAndLatencyCalls) {
    struct Case {
        const char* library;
        bool available;
    };
    for (const Case& c : {Case{"/nonexistent/libftd2xx.so", false}, Case{D2XX_SIM_INCOMPLETE, false},
                          Case{D2XX_SIM_OLD, true}, Case{D2XX_SIM, true}}) {
        SCOPED_TRACE(c.library);
        Use(c.library, {});
        EXPECT_EQ(bound_, c.available);
        EXPECT_EQ(FtdiAvailable(), c.available);
        EXPECT_EQ(Ftdi().Open != nullptr, c.available);
        UnbindFtdiLibrary();
    }
}

TEST_F(D2xx, EepromIsReadInTheLayoutOfTheDriverRelease) {
    for (const char* library : {D2XX_SIM_OLD, D2XX_SIM}) {
        SCOPED_TRACE(library);
        Use(library, {"0403\tF9D2\tQEL KELDO\tK0001\t-"});
        ASSERT_TRUE(FtdiAvailable());
        d2xx::FT_HANDLE h = nullptr;
        ASSERT_EQ(Ftdi().Open(0, &h), d2xx::FT_OK);
        DeviceEepromRecord r;
        ASSERT_EQ(ReadDeviceEeprom(h, r.data), d2xx::FT_OK);
        EXPECT_EQ(r.data.VendorId, 0x0403);
        EXPECT_EQ(r.data.ProductId, 0xF9D2);
        EXPECT_STREQ(r.description, "QEL KELDO");
        EXPECT_STREQ(r.serialNumber, "K0001");
        EXPECT_EQ(r.data.Signature2, 0xFFFFFFFFu); // the caller's header is left as it was
        Ftdi().Close(h);
        UnbindFtdiLibrary();
    }
}

TEST(D2xxStatus, TextsOfTheStatusCodes) {
    const std::pair<unsigned long, const char*> cases[] = {
        {1, "Invalid Handle."},   {2, "Device Not Found."},       {3, "Device Not Opened."},
        {4, "General IO Error."}, {5, "Insufficient Resources."}, {6, "Invalid Parameter."},
        {7, "ERROR CODE 7"},      {17, "ERROR CODE 17"}};
    for (auto& [status, text] : cases) EXPECT_EQ(D2xxStatusText(status), text);
    RecordStatus(5);
    RecordStatus(0); // a success records nothing
    EXPECT_EQ(LastStatus(), 5u);
    EXPECT_EQ(LastStatusText(), "Insufficient Resources.");
}

TEST_F(D2xx, FailedOpenLeavesTheStatusText) {
    Use(D2XX_SIM, {Unit("A1", "-", "open=2"), Unit("A2", "-", "open=17")});
    TD2Comm comm;
    EXPECT_FALSE(comm.OpenByIndex(0));
    EXPECT_EQ(LastStatusText(), "Device Not Found.");
    EXPECT_FALSE(comm.OpenBySerialNumber("A2"));
    EXPECT_EQ(LastStatusText(), "ERROR CODE 17");
    EXPECT_FALSE(comm.Active());
    EXPECT_FALSE(comm.OpenByDescription("no such unit"));
    EXPECT_EQ(LastStatusText(), "Device Not Found.");
}

TEST_F(D2xx, ClosedTransportStoresSettingsAndMovesNoData) {
    Line line;
    Use(D2XX_SIM, {Unit("S1", line.path)});
    TD2Comm comm;
    comm.SetBaudRate(250000);
    EXPECT_EQ(comm.BaudRate(), 250000);
    comm.WriteString({1, 2, 3});
    comm.SetDTR(true);
    EXPECT_EQ(comm.ReadByte(), 0);
    EXPECT_EQ(comm.Available(1), 0u);
    EXPECT_EQ(line.Take(), "");
    EXPECT_FALSE(comm.Close());
    // The next open sends the stored speed and line levels.
    ASSERT_TRUE(comm.OpenBySerialNumber("S1"));
    EXPECT_EQ(line.Speed(), 250000u);
}

TEST_F(D2xx, DataBothWaysWithTheLowestLatencyTimer) {
    Line line;
    Use(D2XX_SIM, {Unit("S1", line.path)});
    TD2Comm comm;
    comm.SetBaudRate(19200);
    ASSERT_TRUE(comm.OpenByIndex(0));
    EXPECT_EQ(comm.LatencyTimer(), 2);
    EXPECT_EQ(Query("S1", "latency"), 2);
    EXPECT_EQ(line.Speed(), 0u); // DTR low after the first open
    comm.SetDTR(true);
    EXPECT_EQ(line.Speed(), 19200u);

    EXPECT_EQ(comm.ReadByte(), 0); // nothing received: 0, no exception
    line.Send("\x42");
    ASSERT_TRUE(WaitFor(comm, 1));
    EXPECT_EQ(comm.PeekByte(1), 0x42);
    EXPECT_EQ(comm.PeekByte(2), 0);
    EXPECT_EQ(comm.ReadByte(), 0x42);
    line.Send("abc");
    ASSERT_TRUE(WaitFor(comm, 3));
    comm.PurgeInput();
    EXPECT_EQ(comm.Available(1), 0u);

    comm.WriteString({'x', 'y'});
    comm.WriteByte('z');
    EXPECT_EQ(line.Take(), "xyz");
    EXPECT_TRUE(comm.Close());
    EXPECT_EQ(comm.BaudRate(), 19200);
}

TEST_F(D2xx, OlderDriverKeepsItsLatencyTimer) {
    Line line;
    Use(D2XX_SIM_OLD, {Unit("S1", line.path)});
    TD2Comm comm;
    ASSERT_TRUE(comm.OpenByIndex(0));
    EXPECT_EQ(comm.LatencyTimer(), 0);
    EXPECT_EQ(Query("S1", "latency"), 16);
}

TEST_F(D2xx, LostDeviceIsReopenedAsBeforeAndTheUnitBroughtBack) {
    Line line;
    Use(D2XX_SIM, {Unit("OTHER", "-"), Unit("S1", line.path, "vanish-after-writes=1")});
    TD2Comm comm;
    int reconnects = 0;
    comm.OnReconnect = [&] {
        ++reconnects;
        comm.SetDTR(true);
        comm.WriteByte('r'); // the routine's own traffic goes to the reopened device
    };
    ASSERT_TRUE(comm.OpenBySerialNumber("S1"));
    comm.SetDTR(true);
    comm.WriteByte('a'); // the device goes away after this write
    EXPECT_EQ(line.Take(), "a");
    comm.WriteByte('b'); // noticed here: closed, reopened by its serial number, the unit brought back
    EXPECT_EQ(reconnects, 1);
    EXPECT_TRUE(comm.Active());
    EXPECT_EQ(comm.DeviceText(), "S1");
    EXPECT_EQ(Query("S1", "opens"), 2);
    EXPECT_EQ(line.Take(), "rb");
}

TEST_F(D2xx, FailedReopenIsTriedAgainByTheNextOperation) {
    Line line;
    Use(D2XX_SIM, {Unit("S1", line.path, "vanish-after-writes=1 away-opens=1")});
    TD2Comm comm;
    int reconnects = 0;
    comm.OnReconnect = [&] {
        ++reconnects;
        if (!comm.Active()) throw std::runtime_error("No response from the device.");
        comm.SetDTR(true);
    };
    ASSERT_TRUE(comm.OpenByIndex(0));
    comm.SetDTR(true);
    comm.WriteByte('a');
    EXPECT_THROW(comm.WriteByte('b'), std::runtime_error); // still away: the reopen fails
    EXPECT_FALSE(comm.Active());
    comm.WriteByte('c'); // back: reopened and brought back, then the byte goes out
    EXPECT_EQ(reconnects, 2);
    EXPECT_TRUE(comm.Active());
    EXPECT_EQ(line.Take(), "ac");
    // A transport closed on purpose is not reopened by an operation.
    EXPECT_TRUE(comm.Close());
    comm.WriteByte('d');
    EXPECT_FALSE(comm.Active());
    EXPECT_EQ(reconnects, 2);
}

TEST_F(D2xx, DeviceThatStaysAwayEndsInTheReconnectionsExceptionWithoutRecursion) {
    Line line;
    Use(D2XX_SIM, {Unit("S1", line.path, "vanish-after-writes=1 away-opens=-1")});
    TD2Comm comm;
    int reconnects = 0;
    comm.OnReconnect = [&] {
        ++reconnects;
        // What CheckUnit does: traffic on the transport, then its failure.
        comm.WriteByte(1);
        comm.Available(1);
        throw std::runtime_error("No response from the device.");
    };
    std::vector<std::string> events;
    comm.OnEvent = [&](const std::string& e) { events.push_back(e); };
    ASSERT_TRUE(comm.OpenByIndex(0));
    comm.WriteByte('a');
    try {
        comm.WriteByte('b');
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "No response from the device.");
    }
    EXPECT_EQ(reconnects, 1);
    EXPECT_FALSE(comm.Active());

    // Without a reconnection routine the loss is reported as an event; the operation goes on.
    comm.OnReconnect = nullptr;
    comm.Available(1);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "Connection Lost");
    EXPECT_EQ(comm.ReadByte(), 0);
}

TEST_F(D2xx, StatusAboveIoErrorDoesNotReconnect) {
    Line line;
    Use(D2XX_SIM, {Unit("S1", line.path, "getstatus=5")});
    TD2Comm comm;
    int reconnects = 0;
    comm.OnReconnect = [&] { ++reconnects; };
    ASSERT_TRUE(comm.OpenByIndex(0));
    comm.WriteByte('a');
    EXPECT_EQ(reconnects, 0);
    EXPECT_TRUE(comm.Active());
    EXPECT_EQ(LastStatusText(), "Insufficient Resources.");
    EXPECT_EQ(Query("S1", "opens"), 1);
}

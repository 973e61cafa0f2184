// Port names, the ports directory and what a closed port does.
#include <gtest/gtest.h>

#include <functional>

#include "library/transport/serial_port.h"
#include "library/transport/ports_directory.h"
#include "transport/portsfixture.h"

namespace {

using qel::TComException;
using qel::TComPort;

// Runs f and returns the text of the TComException it throws, or "<no error>" when it returns
// normally; an exception of any other type leaves this helper and fails the test.
std::string ComErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const TComException& e) {
        return e.what();
    }
    return "<no error>";
}

TEST(PortNames, PortNumberFollowsTheFirstCom) {
    // The expected numbers show that a name gives a number only when "COM" is followed by digits
    // running to the end of the name; no digits, a letter before them or a trailing letter all
    // give 0.
    const std::pair<const char*, int> cases[] = {
        {"\\\\.\\COM1", 1}, {"\\\\.\\COM12", 12}, {"COM3", 3},       {"/tmp/COM5", 5},
        {"/dev/ttyS0", 0},  {"\\\\.\\COMx1", 0},  {"\\\\.\\COM", 0}, {"COM1a", 0},
    };
    for (auto [name, n] : cases) {
        // A fresh port for each case, so no earlier name carries over.
        TComPort port;
        port.SetPortName(name);
        EXPECT_EQ(port.PortNumber(), n) << name;
    }
}

TEST(PortNames, ComNumberOfName) {
    // ComNumberOfName takes 1 to 256 in either letter case, with or without the "\\.\" prefix;
    // 257, 0, a leading zero, a sign, another prefix or a trailing letter give 0.
    const std::pair<const char*, int> cases[] = {
        {"COM1", 1},  {"\\\\.\\COM256", 256}, {"com7", 7}, {"COM257", 0},
        {"COM0", 0},  {"COM01", 0},           {"LPT1", 0}, {"COM", 0},
        {"COM-1", 0}, {"\\\\.\\COM9x", 0},
    };
    for (auto [name, n] : cases) EXPECT_EQ(qel::ComNumberOfName(name), n) << name;
}

// Each test gets its own empty folder as TYX_PORTS_DIR.
class PortsDirectory : public qeltest::PortsDirTest {};

TEST_F(PortsDirectory, EntriesFallbackAndPaths) {
    Entry(4, "/dev/pts/77");
    EXPECT_EQ(qel::PortsDirectory(), dir_);
    // A COM name with an entry resolves to the entry's own path in the folder, not to its link
    // target.
    EXPECT_EQ(qel::ResolvePortDevice("\\\\.\\COM4"), dir_ + "/COM4");
    EXPECT_EQ(qel::ResolvePortDevice("COM4"), dir_ + "/COM4");
    // Without an entry, COMn falls back to /dev/ttyS(n-1): COM1 gives ttyS0, COM256 gives ttyS255.
    EXPECT_EQ(qel::ResolvePortDevice("COM1"), "/dev/ttyS0");
    EXPECT_EQ(qel::ResolvePortDevice("\\\\.\\COM256"), "/dev/ttyS255");
    EXPECT_EQ(qel::ResolvePortDevice("/dev/ttyUSB0"), "/dev/ttyUSB0");
    // An invalid COM number or a bare relative name resolves to the empty string.
    EXPECT_EQ(qel::ResolvePortDevice("COM0"), "");
    EXPECT_EQ(qel::ResolvePortDevice("ttyUSB0"), "");
}

// With TYX_PORTS_DIR unset, the folder is built from HOME plus "/.config/tyx/ports".
TEST_F(PortsDirectory, DefaultsToTheUsersConfigFolder) {
    ::unsetenv("TYX_PORTS_DIR");
    const char* home = std::getenv("HOME");
    // Copied because the pointer from getenv may not stay valid once setenv changes HOME.
    const std::string saved = home ? home : "";
    ::setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(qel::PortsDirectory(), "/home/someone/.config/tyx/ports");
    // Puts HOME back as it was, or removes it, so later tests see the same environment.
    if (home) {
        ::setenv("HOME", saved.c_str(), 1);
    } else {
        ::unsetenv("HOME");
    }
}

TEST(ClosedPort, DefaultsAndWhatNeedsAnOpenPort) {
    // A new port is inactive, named "\\.\COM1", at 19200 baud with DTR off and no wait handle
    // (-1).
    TComPort port;
    EXPECT_FALSE(port.Active());
    EXPECT_EQ(port.PortName(), "\\\\.\\COM1");
    EXPECT_EQ(port.BaudRate(), 19200);
    EXPECT_FALSE(port.DTR());
    EXPECT_EQ(port.WaitHandle(), -1);

    EXPECT_NO_THROW(port.WriteString({1, 2, 3})); // silently nothing
    port.SetBaudRate(250000);                     // only stored
    EXPECT_EQ(port.BaudRate(), 250000);

    // Writing one byte and purging have their own messages; the other operations report that the
    // port is not open.
    const std::pair<std::function<void()>, const char*> cases[] = {
        {[&] { port.WriteByte(1); }, "Could not output to COM port"},
        {[&] { port.SetDTR(true); }, "The com port is not open"},
        {[&] { port.SetRTS(true); }, "The com port is not open"},
        {[&] { port.CTS(); }, "The com port is not open"},
        {[&] { port.Fill(); }, "The com port is not open"},
        {[&] { port.ReadByte(); }, "The com port is not open"},
        {[&] { port.PurgeInput(); }, "Could not purge buffers"},
        {[&] { port.PurgeOutput(); }, "Could not purge buffers"},
    };
    for (const auto& [f, text] : cases) EXPECT_EQ(ComErrorOf(f), text);
}

TEST_F(PortsDirectory, OpenFailures) {
    // Port 6 leads nowhere, so opening fails and the message names both the COM name and the
    // resolved path.
    Entry(6, dir_ + "/nothing-here");
    Entry(8, "/dev/null"); // exists, but is no serial line
    TComPort port;
    port.SetPortName("\\\\.\\COM6");
    EXPECT_EQ(ComErrorOf([&] { port.SetActive(true); }),
              "Could not open device: COM6 (" + dir_ + "/nothing-here)");
    EXPECT_FALSE(port.Active());
    port.SetPortName("\\\\.\\COM8");
    EXPECT_EQ(ComErrorOf([&] { port.SetActive(true); }), "Could not setup COMM device");
    EXPECT_FALSE(port.Active());
    // After either failure the port stays closed and the tracker does not count port 8 as held.
    EXPECT_EQ(port.WaitHandle(), -1);
    EXPECT_FALSE(qel::PortTracker().IsInUse(8));
}

TEST_F(PortsDirectory, SetPortNumberOnAClosedPort) {
    Entry(7, dir_ + "/nothing-here");
    TComPort port;
    // SetPortNumber checks that the port exists first; a failed check leaves the name unchanged.
    EXPECT_EQ(ComErrorOf([&] { port.SetPortNumber(7); }), "Invalid com port number: 7");
    EXPECT_EQ(ComErrorOf([&] { port.SetPortNumber(-2); }), "Invalid com port number: -2");
    EXPECT_EQ(port.PortName(), "\\\\.\\COM1");

    // A port this library holds open counts as present without being opened again.
    Entry(5, dir_ + "/nothing-here");
    qel::PortTracker().MarkOpen(5);
    EXPECT_TRUE(qel::PortExists(5));
    // Selecting a port on a closed TComPort only changes its name; it does not open it.
    port.SetPortNumber(5);
    EXPECT_EQ(port.PortName(), "\\\\.\\COM5");
    EXPECT_FALSE(port.Active());
    // The tracker outlives the test, so the mark is removed before anything else runs.
    qel::PortTracker().MarkClosed(5);

    // With the mark gone, port 7 is missing; 0, -1 and 257 lie outside the valid numbers.
    for (int n : {7, 0, -1, 257}) EXPECT_FALSE(qel::PortExists(n)) << n;
}

} // namespace

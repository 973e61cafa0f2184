// The USB build end to end: libqeltyxu.so loaded by path, talking through the simulated units' D2XX
// library to a simulated unit on a pseudo-terminal.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/libraryhost.h"
#include "support/simport.h"
#include "support/usbsim.h"

using namespace qeltest;

namespace {

// Sim reopens this exact path with RTLD_NOLOAD, so it has to match the library that the USB build
// loads for UseSimulatedD2xx.
const std::string kD2xxSim = QEL_ROOT_DIR "/dll/libd2xx_sim.so";

// The library under test with a device file of the given lines (VID, PID, description, serial, port,
// options; tab-separated).
struct UsbHost {
    // Closing the stream flushes the device lines before UseSimulatedD2xx and the LibraryHost
    // constructor run. With usb false the serial build is hosted over the same device file.
    UsbHost(const std::filesystem::path& dir, const std::vector<std::string>& devices, bool usb = true) {
        const std::string file = (dir / "d2xx_devices.txt").string();
        std::ofstream out(file);
        for (const std::string& d : devices) out << d << "\n";
        out.close();
        UseSimulatedD2xx(file);
        host = std::make_unique<LibraryHost>(usb);
    }
    // Control of the simulated D2XX library the USB build loaded (the same instance).
    template <class F> F Sim(const char* name) {
        // RTLD_NOLOAD yields a handle only if the simulator is already resident, so the function
        // found belongs to the instance the build under test uses. dlclose drops just the extra
        // reference this dlopen took. A missing library or symbol gives nullptr, which callers
        // assert against.
        void* lib = dlopen(kD2xxSim.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (!lib) return nullptr;
        F f = reinterpret_cast<F>(dlsym(lib, name));
        dlclose(lib);
        return f;
    }
    std::unique_ptr<LibraryHost> host;
};

// vidPid is "VVVV:PPPP": substr(0, 4) takes the vendor and substr(5) skips the colon. For example,
// "0403:F9D1" yields "0403\tF9D1\t" followed by the other five fields.
std::string Device(const char* vidPid, const char* description, const std::string& serial,
                   const std::string& port = "-", const std::string& options = "") {
    std::string vp = vidPid;
    return vp.substr(0, 4) + "\t" + vp.substr(5) + "\t" + description + "\t" + serial + "\t" + port + "\t" +
           options;
}

struct Listing {
    bool ok = false;
    std::vector<std::pair<std::string, std::string>> units; // description, serial
    // Driver indexes, kept parallel to units, so a unit's position in the listing can be compared
    // with its index at the driver.
    std::vector<int32_t> indexes;
};

// There is room for 129 entries, and only the first count are copied. count starts at -1, so if
// the call never sets it, the loop adds nothing.
Listing List(LibraryHost& host) {
    std::vector<DeviceInfoEntry> entries(129);
    int32_t count = -1;
    Listing l;
    l.ok = QEL_BIND(host, DBG_GET_DEVICE_INFO)(&count, entries.data()) == 1;
    for (int32_t i = 0; i < count; ++i) {
        l.units.push_back({Str(entries[size_t(i)].description), Str(entries[size_t(i)].serial)});
        l.indexes.push_back(entries[size_t(i)].index);
    }
    return l;
}

class UsbE2e : public ::testing::Test {
protected:
    void SetUp() override {
        qelsim::Scenario s;
        sim = std::make_unique<SimPort>(s);
        // The TYX-N entry built by Units carries this path in its port field.
        port = (sim->dir / "ports" / "COM7").string();
    }
    std::vector<std::string> Units(const std::string& options = "") {
        // The unlisted FT232R comes first, so the QEL unit sits at driver index 1 but at list
        // entry 0. The Establish cases rely on that split.
        return {Device("0403:6001", "FT232R USB UART", "FTOTHER"),
                Device("0403:F9D1", "QEL TYX-N", "TN0042", port, options)};
    }
    // The settings are rewritten before each attempt, so every case establishes with its own port
    // setting. The result is true only when the export returns 1, and the error text is copied out
    // in either case.
    bool Establish(LibraryHost& host, const std::string& portSetting, bool variant1, std::string& error) {
        sim->WriteSettings("TYX-USB", portSetting, 250000);
        ErrorBuffer err;
        auto fn = variant1 ? QEL_BIND(host, DBG_ESTABLISH_COMMUNICATION1)
                           : QEL_BIND(host, DBG_ESTABLISH_COMMUNICATION);
        const bool ok = fn(Text(sim->settings()).get(), err.bytes, 255) == 1;
        error = err.str();
        return ok;
    }
    static void Disconnect(LibraryHost& host) {
        ErrorBuffer err;
        // Each successful case disconnects, so the next establish starts without an open
        // connection.
        EXPECT_EQ(QEL_BIND(host, DBG_DISCONNECT)(err.bytes, 255), 1) << err.str();
    }
    std::unique_ptr<SimPort> sim;
    std::string port;
};

} // namespace

TEST_F(UsbE2e, EstablishByIndexSerialNumberAndDescription) {
    UsbHost usb(sim->dir, Units());
    LibraryHost& host = *usb.host;
    QEL_BIND(host, DBG_SET_DIRECTORY)();
    struct Case {
        const char* port;
        bool variant1;
        bool ok;
        const char* error;
    };
    const Case cases[] = {
        {"QEL TYX-N #TN0042", false, true, nullptr}, // serial number: driver index 1
        {"QEL TYX-N #TN0042", true, true, nullptr},
        {"Unit 1", false, true, nullptr},   // device 1
        {"Unit 0", true, true, nullptr},    // list entry 0, which is device 1
        {"QEL TYX-N", true, true, nullptr}, // description
        {"QEL TYX-N", false, true, nullptr},
        {"QEL TYX-N9", false, false, "Could not open the USB port. Device Not Found."}, // device 9
    };
    // "QEL TYX-N9" ends in 9, and neither device 9 nor a ninth entry exists. The variant-0 case
    // therefore fails with the open message.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.port) + (c.variant1 ? " (1)" : ""));
        std::string error;
        EXPECT_EQ(Establish(host, c.port, c.variant1, error), c.ok) << error;
        if (c.error) {
            EXPECT_EQ(error, c.error);
        }
        if (c.ok) {
            // The buffer holds 16 option strings of 256 bytes each. Finding the firmware text "QEL
            // 2.0A" in any of them shows that the unit actually answered.
            uint8_t options[16][256] = {};
            int32_t count = 0;
            ASSERT_EQ(QEL_BIND(host, DBG_GET_OPTIONS)(options, &count), 1);
            bool firmware = false;
            for (int32_t i = 0; i < count; ++i)
                firmware |= Str(options[i]).find("QEL 2.0A") != std::string::npos;
            EXPECT_TRUE(firmware);
            Disconnect(host);
        }
    }
    // DBG_ESTABLISH_COMMUNICATION1 keeps its listing for DBG_GET_OPTIONS.
    std::string error;
    ASSERT_TRUE(Establish(host, "QEL TYX-N #TN0042", true, error)) << error;
    uint8_t options[16][256] = {};
    int32_t count = 0;
    ASSERT_EQ(QEL_BIND(host, DBG_GET_OPTIONS)(options, &count), 1);
    std::string all;
    for (int32_t i = 0; i < count; ++i) all += Str(options[i]) + "\n";
    // This expects the port line to name the setting as given, "QEL TYX-N #TN0042", in both of its
    // fields.
    EXPECT_NE(all.find("Port;L;QEL TYX-N #TN0042;QEL TYX-N #TN0042;"), std::string::npos) << all;
    Disconnect(host);
}

TEST_F(UsbE2e, ListingAndModelChecksForMixedDeviceSets) {
    struct Case {
        const char* name;
        std::vector<std::string> devices;
        std::vector<std::pair<std::string, std::string>> units;
        std::vector<int32_t> indexes;
        bool tyxn, keldo;
    };
    const std::vector<Case> cases = {
        {"none", {}, {}, {}, true, true},
        {"other vendor first",
         {Device("0403:6001", "FT232R USB UART", "FTOTHER"), Device("0403:F9D0", "QEL TYX-N9", "N9A")},
         {{"QEL TYX-N9", "N9A"}},
         {1},
         true,
         true},
        {"one Keldo", {Device("0403:F9D2", "QEL KELDO", "K1")}, {{"QEL KELDO", "K1"}}, {0}, false, true},
        {"one TYX-N", {Device("0403:F9D1", "QEL TYX-N", "N1")}, {{"QEL TYX-N", "N1"}}, {0}, true, false},
        {"second maker, any description",
         {Device("1C63:4440", "Programmer", "P1")},
         {{"Programmer", "P1"}},
         {0},
         false,
         false},
        {"wrong description, unopenable, unreadable",
         {Device("0403:F9D0", "Something else", "X1"), Device("0403:F9D0", "QEL TYX-N9", "X2", "-", "open=3"),
          Device("0403:F9D0", "QEL TYX-N9", "X3", "-", "eeprom=4")},
         {},
         {},
         true,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UsbHost usb(sim->dir, c.devices);
        const Listing l = List(*usb.host);
        EXPECT_TRUE(l.ok);
        EXPECT_EQ(l.units, c.units);
        EXPECT_EQ(l.indexes, c.indexes);
        EXPECT_EQ(QEL_BIND(*usb.host, DBG_TYXN_CHECK)(), c.tyxn);
        EXPECT_EQ(QEL_BIND(*usb.host, DBG_KELDO_CHECK)(), c.keldo);
    }
    // The serial build lists USB units the same way.
    UsbHost serial(sim->dir, {Device("0403:F9D2", "QEL KELDO", "K1")}, false);
    EXPECT_EQ(List(*serial.host).units,
              (std::vector<std::pair<std::string, std::string>>{{"QEL KELDO", "K1"}}));
}

TEST_F(UsbE2e, MissingDriverLibrary) {
    ::setenv("QELTYX_D2XX_LIBRARY", "/nonexistent/libftd2xx.so", 1);
    LibraryHost host(true);
    std::string error;
    EXPECT_FALSE(Establish(host, "QEL TYX-N9", false, error));
    EXPECT_EQ(error, "Unable to load FT2dxx Drivers");
    EXPECT_FALSE(Establish(host, "QEL TYX-N9", true, error));
    EXPECT_EQ(error, "Unable to load FT2dxx Drivers");
    // count starts at 7 to prove that the export writes 0 on failure. Both checks return 0 here,
    // whereas with an empty but loaded device list they return true.
    int32_t count = 7;
    EXPECT_EQ(QEL_BIND(host, DBG_GET_DEVICE_INFO)(&count, nullptr), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(QEL_BIND(host, DBG_TYXN_CHECK)(), 0);
    EXPECT_EQ(QEL_BIND(host, DBG_KELDO_CHECK)(), 0);
}

TEST_F(UsbE2e, VanishedDeviceReconnectsAndTheCommandCompletes) {
    UsbHost usb(sim->dir, Units());
    std::string error;
    ASSERT_TRUE(Establish(*usb.host, "QEL TYX-N #TN0042", true, error)) << error;
    // The pointer types must match the simulator's exports. The lookup happens after the
    // establish, when the build has loaded the simulator.
    auto vanish = usb.Sim<bool (*)(const char*, long, long)>("D2XXSIM_Vanish");
    auto query = usb.Sim<long (*)(const char*, const char*)>("D2XXSIM_Query");
    ASSERT_TRUE(vanish && query);
    ASSERT_TRUE(vanish("TN0042", 1, 0)); // unplugged after the command's first write, back at once
    ErrorBuffer firmware, err;
    EXPECT_EQ(QEL_BIND(*usb.host, DBG_TEST_TYX1)(firmware.bytes, 255, err.bytes, 255), 1) << err.str();
    EXPECT_EQ(firmware.str(), "QEL 2.0A");
    EXPECT_EQ(query("TN0042", "opens"), 3); // the establish's listing, its open, the reconnection
    EXPECT_EQ(query("TN0042", "latency"), 2);
    Disconnect(*usb.host);
}

TEST_F(UsbE2e, DeviceThatStaysAwayEndsWithTheLinkMessage) {
    UsbHost usb(sim->dir, Units());
    std::string error;
    ASSERT_TRUE(Establish(*usb.host, "QEL TYX-N #TN0042", true, error)) << error;
    auto vanish = usb.Sim<bool (*)(const char*, long, long)>("D2XXSIM_Vanish");
    // The last argument is -1 here against 0 in the reconnect test, so the unit stays away. Only
    // the prefix of the error is checked.
    ASSERT_TRUE(vanish && vanish("TN0042", 1, -1));
    ErrorBuffer err;
    EXPECT_EQ(QEL_BIND(*usb.host, DBG_TEST_TYX)(err.bytes, 255), 0);
    EXPECT_EQ(err.str().rfind("TYX test failed: No ", 0), 0u) << err.str();
    // The library stays usable: the listing no longer has the unit, disconnecting works.
    EXPECT_TRUE(List(*usb.host).units.empty() || List(*usb.host).units.size() == 0);
    Disconnect(*usb.host);
}

// DBG_TEST_COMM in the USB build tests a driver index. The library's connection is closed while the
// tests open the unit themselves and works again afterwards: kept from the last port test when that
// passed, the one from before the diagnostics otherwise.
TEST_F(UsbE2e, CommunicationTestOfADeviceIndexKeepsTheConnectionWorking) {
    UsbHost usb(sim->dir, Units());
    LibraryHost& host = *usb.host;
    std::string error;
    ASSERT_TRUE(Establish(host, "QEL TYX-N #TN0042", false, error)) << error;
    const std::string noDevice = "Could not open the USB port. Device Not Found.";
    struct Case {
        int32_t index;
        std::string report;
    };
    // Index 1 is the QEL unit from Units. Index 5 has no device.
    const Case cases[] = {
        // The unit, at driver index 1: every test passes, all six rates included.
        {1, "Port result: ok\r\nReset result: ok\r\nPacket result: ok\r\nBaud result: ok for all rates"},
        // No device at index 5: the tests go on after the failed open and say why.
        {5, "Port result: " + noDevice +
                "\r\nReset result: No response from the device.\r\n"
                "Packet result: " +
                noDevice +
                "No Acknowledgment\r\n"
                "Baud result: COMM test failed: No response from the device."},
        // -1 is handed on as it is: there is no such index.
        {-1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        ErrorBuffer report;
        EXPECT_EQ(QEL_BIND(host, DBG_TEST_COMM)(c.index, report.bytes, 255), 1) << report.str();
        // For -1 only the start of the report is fixed: the port test must fail to open.
        if (!c.report.empty()) {
            EXPECT_EQ(report.str(), c.report);
        } else {
            EXPECT_EQ(report.str().rfind("Port result: " + noDevice, 0), 0u) << report.str();
        }
        ErrorBuffer err;
        // After every case the library's own connection must still answer the TYX test, whether or
        // not the port tests passed.
        EXPECT_EQ(QEL_BIND(host, DBG_TEST_TYX)(err.bytes, 255), 1) << err.str();
    }
    Disconnect(host);
}

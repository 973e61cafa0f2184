// Communication diagnostics: whether a port opens, whether the unit answers a reset, whether one
// packet exchange works, and at which line speeds the unit keeps working. Each test opens its own
// port object as the connection; the caller parks the library's connection first and restores it
// afterwards. The serial build tests COM port numbers; the USB build tests D2XX device indexes, each
// test opening the unit at that index through a USB transport made by the given factory.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "library/transport/comm_device.h"

namespace qel {

class TQelLink;
class TD2Comm;

class TComDiagnostics {
public:
    using UsbFactory = std::function<std::unique_ptr<TD2Comm>()>;
    // connection: the library's connection slot; link: the link layer that works on it. With a
    // factory the tests run over USB (port: device index), else over serial ports.
    TComDiagnostics(std::unique_ptr<TCommDevice>& connection, TQelLink& link, UsbFactory usb = {});

    // Each returns the error text; empty when the test passed.
    std::string PortTest(int port);
    std::string ResetTest(int port);
    std::string PacketTest(int port);
    std::string BaudRateTest(int port, std::vector<int32_t>& failed);

    // Takes the connection aside (closed, so that the tests can open the same unit) / puts it back
    // (opened again, with CheckUnit).
    void ParkConnection();
    void RestoreConnection();
    // Keeps the connection a passed port test left: the parked object is released.
    void ReleaseParked() { parked_.reset(); }

private:
    // Makes a test port the connection and opens it; returns the error text the test starts with
    // (USB: a device that did not open; the test goes on).
    std::string SetUp(int port, bool baudTest);
    std::string SetUpSerial(int port, bool baudTest);
    std::string SetUpUsb(int port, bool baudTest);
    void Attach();

    std::unique_ptr<TCommDevice>& connection_;
    TQelLink& link_;
    UsbFactory usb_;
    std::unique_ptr<TCommDevice> parked_;
};

} // namespace qel

// Communication diagnostics: whether a port opens, whether the unit answers a reset, whether one
// packet exchange works, and at which line speeds the unit keeps working. Each test opens its own
// port object as the connection; the caller parks the library's connection first and restores it
// afterwards.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "library/transport/comm_device.h"

namespace qel {

class TQelLink;

class TComDiagnostics {
public:
    // connection: the library's connection slot; link: the link layer that works on it.
    TComDiagnostics(std::unique_ptr<TCommDevice>& connection, TQelLink& link);

    // Each returns the error text; empty when the test passed.
    std::string PortTest(int port);
    std::string ResetTest(int port);
    std::string PacketTest(int port);
    std::string BaudRateTest(int port, std::vector<int32_t>& failed);

    // Takes the connection aside (closed) / puts it back (opened, with CheckUnit).
    void ParkConnection();
    void RestoreConnection();
    // Keeps the connection a passed port test left: the parked object is released.
    void ReleaseParked() { parked_.reset(); }

private:
    void SetUp(int port, bool baudTest);
    void Attach();

    std::unique_ptr<TCommDevice>& connection_;
    TQelLink& link_;
    std::unique_ptr<TCommDevice> parked_;
};

} // namespace qel

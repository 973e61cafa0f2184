// The production-test fixtures that sit on a serial port of the PC beside the unit: the TYX unit's
// test fixture and the Keldo's socket fixture. Each is served on a pseudo-terminal of its own, entered
// in the ports directory like the unit, and talks at 9600 bit/s: bytes the host sends at another speed
// are lost (recorded as such), as on a real line.
//
//   auto unit = std::make_shared<qelsim::SimUnit>(scenario);
//   qelsim::TyxFixture fixture(unit);          // wired to the unit's signal pins
//   fixture.Open("COM2", portsDir);
//   fixture.Start();
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "common/bytes.h"

namespace qelsim {

class FixtureServer {
public:
    static constexpr int32_t kBaud = 9600;

    FixtureServer() = default;
    virtual ~FixtureServer();
    FixtureServer(const FixtureServer&) = delete;
    FixtureServer& operator=(const FixtureServer&) = delete;

    // Creates the pty and, when portName is not empty, the ports-directory entry (portsDir empty:
    // the default directory). Throws std::runtime_error on failure.
    void Open(const std::string& portName, const std::string& portsDir = "");
    void Start();
    // Stops serving, removes the entry and closes the pty. Derived classes call it in their
    // destructor (the serving thread calls their answer function).
    void Stop();

    const std::string& SlavePath() const { return slavePath_; }
    // Every byte received at the right speed, in order.
    qel::Bytes Received() const;
    // How many bytes arrived at a wrong speed.
    size_t Garbled() const;
    // No answers at all while set.
    void SetSilent(bool silent) { silent_ = silent; }

protected:
    // The answer to bytes the host sent (called on the serving thread).
    virtual qel::Bytes OnBytes(const qel::Bytes& in) = 0;

private:
    void Serve();

    int master_ = -1;
    std::string slavePath_, entryPath_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> silent_{false};
    mutable std::mutex mu_;
    qel::Bytes received_;
    size_t garbled_ = 0;
};

} // namespace qelsim

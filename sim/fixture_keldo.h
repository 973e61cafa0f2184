// The Keldo's socket fixture. "E" is echoed. "T" and a group letter test the socket's pins of that
// group: "T", the letter, "00" when the Keldo has that group's pinout (group = letter - "A") set up
// with a 5 V supply and configured, else the letter and the number of the first failing pin. "P" and
// a pin number answer 14 characters about that pin.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "sim/fixture_port.h"
#include "sim/simunit.h"

namespace qelsim {

class KeldoFixture : public FixtureServer {
public:
    explicit KeldoFixture(std::shared_ptr<SimUnit> unit) : unit_(std::move(unit)) {}
    ~KeldoFixture() override { Stop(); }

    // A broken pin: the group with this letter fails with pin number pin ("" to clear).
    void SetBrokenPin(char group, const std::string& pin);
    // The groups tested so far, as letters.
    std::string TestedGroups() const;
    // Echoes this character in place of "E" (0: echo properly).
    void SetWrongEcho(char c);

protected:
    qel::Bytes OnBytes(const qel::Bytes& in) override;

private:
    std::shared_ptr<SimUnit> unit_;
    mutable std::mutex mu_;
    std::string pending_, tested_;
    char brokenGroup_ = 0, wrongEcho_ = 0;
    std::string brokenPin_;
};

} // namespace qelsim

// The unit's own production and auxiliary exports: hardware revision, factory tests on the test
// fixture, the Keldo production programmer's commands and its fixture test, the launcher of the
// control program and the low-level command processor. The pieces below are the decisions of those
// exports that tests check on their own.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qel {

// One step of the fixture test: the signal states the unit sets and the fixture's expected answer.
struct FixtureStep {
    std::array<uint8_t, 6> signals;
    const char* answer;
};

// The steps for a unit revision and the byte the fixture is told: the class of that revision, else
// the class of (revision AND 0xE0) with that byte. Empty steps when neither has a class.
struct FixtureClass {
    std::vector<FixtureStep> steps;
    uint8_t sent = 0;
};
FixtureClass FixtureClassFor(uint8_t revision);

// The supply current in mA of the fixture's reading H (0-255): (1 - H/256) * 4.95 / 2 * 1000, rounded.
int SupplyCurrentOf(int reading);

// The settings file of the fixtures: MAV.INI in the host program's directory, its name compared
// without regard to case; the plain name when there is none.
std::string FixtureSettingsPath();

} // namespace qel

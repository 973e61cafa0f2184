// The TYX unit's production-test fixture. Wired to the unit's signal pins, it answers a revision byte
// with five characters ("*" and four line readings) for the pin states it sees: the reading its own
// table gives for that board revision and state, "*XXXX" for a state it does not know. "C" asks for the
// supply-current reading: decimal digits, CR, LF.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "sim/fixture_port.h"
#include "sim/simunit.h"

namespace qelsim {

class TyxFixture : public FixtureServer {
public:
    explicit TyxFixture(std::shared_ptr<SimUnit> unit) : unit_(std::move(unit)) {}
    ~TyxFixture() override { Stop(); }

    // The supply-current reading "C" answers (digits and line end as sent); default "250\r\n".
    void SetCurrentReading(const std::string& text);
    // Answers every revision byte with this text instead of reading the pins (nullopt: off).
    void SetPinAnswer(std::optional<std::string> answer);

protected:
    qel::Bytes OnBytes(const qel::Bytes& in) override;

private:
    std::string PinReading(uint8_t revision) const;

    std::shared_ptr<SimUnit> unit_;
    mutable std::mutex mu_;
    std::string current_ = "250\r\n";
    std::optional<std::string> pinAnswer_;
};

} // namespace qelsim

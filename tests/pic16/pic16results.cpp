// The verification results as the fixture sees them (kept apart from the unit commands, whose erase
// region names share spellings with the verification region names).
#include "library/device/verification_results.h"
#include "pic16fixture.h"

namespace pic16test {

size_t Pic16Sim::ProblemCount() {
    size_t n = 0;
    for (uint8_t k = 0; k < 4; ++k) n += qel::Results().Problems(k).size();
    return n;
}

void Pic16Sim::ClearResults() {
    qel::Results().ClearResults();
}

std::string Pic16Sim::ResultsText() {
    return qel::Results().ResultsText();
}

} // namespace pic16test

// The verification results as the family tests see them.
#include "library/device/verification_results.h"
#include "familysim.h"

namespace familytest {

size_t ProblemCount() {
    size_t n = 0;
    for (uint8_t k = 0; k < 4; ++k) n += qel::Results().Problems(k).size();
    return n;
}

void ClearResults() {
    qel::Results().ClearResults();
}

std::string ResultsText() {
    return qel::Results().ResultsText();
}

} // namespace familytest

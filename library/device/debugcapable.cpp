/*
 * Gives the base calibration, which throws kCannotCalibrateText on every call and leaves both
 * outputs untouched.
 */
#include "library/device/debugcapable.h"

#include "library/interface/tyxexceptions.h"

namespace qel {

void TDebugCapable::Calibrate(uint16_t& calibrationWord, double& frequencyMHz) {
    (void)calibrationWord;
    (void)frequencyMHz;
    throw ETYXException(kCannotCalibrateText);
}

} // namespace qel

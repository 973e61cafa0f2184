// Targets that can be debugged: the class between the family base and the families. It takes the
// selector's target-output callback and break mode and answers the calibration request of chips
// without a calibration routine; the debugging operations themselves are added here as the debug
// executive support grows.
#pragma once

#include <cstdint>

#include "include/qeltyx/dbg.h"
#include "library/device/fpic.h"
#include "library/device/getpic.h"

namespace qel {

inline constexpr const char* kCannotCalibrateText =
    "Cannot calibrate target, the device does not support this functionality.";

class TDebugCapable : public TFPIC, public IDebugTargetSelection {
public:
    TDebugCapable() = default;

    // IDebugTargetSelection
    void SetTargetOutput(qel_target_output_cb callback) override { targetOutput_ = callback; }
    void SetBreakMode(uint8_t mode) override { BreakMode = mode; }

    // Tunes the internal oscillator through the debugger: the calibration word and the last measured
    // frequency in MHz. Base: ETYXException kCannotCalibrateText.
    virtual void Calibrate(uint16_t& calibrationWord, double& frequencyMHz);

    qel_target_output_cb TargetOutput() const { return targetOutput_; }

    uint8_t BreakMode = 0; // 0 hardware breakpoints, 1 software breakpoints
    bool StoppedOnBreakpoint = false;
    uint32_t LastPC = 0;

private:
    qel_target_output_cb targetOutput_ = nullptr;
};

} // namespace qel

// PIC16 oscillator calibration through the debug executive (PIC12F629/675, PIC16F630/676 and any chip
// whose record names a calibration register).
#include "library/device/pic16_family.h"
#include "library/link/library_errors.h"

namespace qel {

namespace {
constexpr double kTargetMHz = 4.0;
constexpr int kHighestValue = 252; // bits 7-2 carry the calibration; the two low bits stay clear
constexpr uint16_t kRetlw = 0x3400;
constexpr uint16_t kBandgapMask = 0x3000;
} // namespace

void TFPIC16::Calibrate(uint16_t& calibrationWord, double& frequencyMHz) {
    const uint32_t reg = ChipRecordValid() ? Record().OscCalRegister() : 0;
    if (reg == 0) throw ETYXException(kCannotCalibrateText);
    double f = MeasureClockMHz();
    uint8_t v = 0;
    ReadRam(reg, 1, &v);
    int lo = 0, hi = v;
    if (f < kTargetMHz) {
        lo = v;
        hi = kHighestValue;
    }
    // A register already beyond the search range with a slow clock leaves nothing to try: fail
    // rather than write a value that was never measured.
    if (lo > hi)
        throw ETYXException("Could not calibrate the target: the oscillator cannot be tuned to 4 MHz");
    int m = lo;
    while (lo <= hi && hi >= 0 && lo <= 255) {
        m = (lo + hi) / 2;
        WriteRam(memdata{reg, Bytes{uint8_t(m)}, 0});
        f = MeasureClockMHz();
        if (f == kTargetMHz) break;
        if (f > kTargetMHz)
            hi = m - 1;
        else
            lo = m + 1;
    }
    calibrationWord = uint16_t((m & 0xFC) | kRetlw);
    SavedCalibration = int16_t(calibrationWord);
    frequencyMHz = f;
}

void TFPIC16::HoldCalibrationBits() {
    heldBandgap_ = -1;
    if (!HasBandgapBits(ChipName())) return;
    heldBandgap_ = ChipConfigWord() & kBandgapMask;
}

void TFPIC16::ApplyHeldCalibrationBits() {
    if (heldBandgap_ < 0 || ConfigImage.data.size() < 2) return;
    const uint16_t image = uint16_t(ConfigImage.data[0] | ConfigImage.data[1] << 8);
    const uint16_t word = uint16_t((image & ~kBandgapMask) | heldBandgap_);
    ConfigImage.data[0] = uint8_t(word & 0xFF);
    ConfigImage.data[1] = uint8_t(word >> 8);
}

} // namespace qel

// Target detection: which chip is on the target board, found by its device ID (or forced by name),
// selected through the chip selector.
#pragma once

#include <cstdint>
#include <string>

namespace qel {

class TVirtualChip;
class TQelLink;

// Family bits at the export boundary.
inline constexpr uint8_t kFamilyBitPic16 = 0x02;
inline constexpr uint8_t kFamilyBitPic18 = 0x04;
inline constexpr uint8_t kFamilyBitDspic = 0x10;

// Detects the target. prepare: the caller goes on to access the chip (programming voltage and access
// method stay set); otherwise the programming voltage is switched off again. Messages go into error;
// the result is null when no chip was found or a unit failure occurred. A device database that is
// selected but cannot be read raises ETYXException naming its path, before anything is sent.
TVirtualChip* DetectTarget(bool prepare, std::string& error);

// The link over the current connection, with the library's firmware text attached.
TQelLink& ConnectionLink();

// Reads a device ID: SetTargetROMAccess(algorithmIndex), then count bytes at address; first byte low.
uint16_t ReadDeviceId(TQelLink& link, int algorithmIndex, uint32_t address, uint8_t count);

// Switches the programming voltage off, ignoring any failure (used on failure paths).
void ProgrammingVoltageOffQuietly(TQelLink& link);

} // namespace qel

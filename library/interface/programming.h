// The download of a program file into the detected target, shared by the download exports.
#pragma once

#include <cstdint>
#include <string>

#include "library/device/target_family.h"

namespace qel {

class TDebugCapable;

// Loads file into the detected target and programs it (with the debug executive when debug is 1 and
// the target can be debugged; debug is set to 1 when the executive was written). Switches the
// programming voltage off at the end, and on failure too. Raises on every failure.
bool DownloadToTarget(const std::string& file, uint8_t& debug, const ProgressCallback& progress, bool erase);

// The message of a download that finds no target: names the missing firmware support when the
// file's processor belongs to a family the unit does not support.
std::string NoTargetDownloadMessage(const std::string& file);

// Writes and verifies the debug executive (progress 99 while writing, 100 while verifying).
void DownloadDebugExecutive(TDebugCapable& target, const ProgressCallback& progress);

// The download through a unit that runs the older Microchip firmware.
bool MicrochipDownload(const std::string& file, uint8_t& debug, const ProgressCallback& progress);

} // namespace qel

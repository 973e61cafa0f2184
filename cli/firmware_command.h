// tyxcli update-firmware: the unit's own firmware replaced from a HEX image.
#pragma once

#include <string>

#include "cli/clihost.h"

namespace tyxcli {

// Runs DBG_UPDATE_FIRMWARE with the image at file (made absolute, so the library finds it whatever
// its working directory) and the progress callback. False with the library's message in err.
bool UpdateUnitFirmware(const Library& lib, const std::string& file, qel_progress_cb progress, Buffer& err);

} // namespace tyxcli

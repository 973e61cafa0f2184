// The library's work with a unit that runs Microchip's own debugger firmware: starting a connection
// to it (the download through it is MicrochipDownload of programming.h).
#pragma once

#include <string>

namespace qel {

// Synchronises the line at 19200 bit/s, initialises the unit and reads its firmware version into the
// firmware text ("MC " + version). On failure error holds "Cannot detect TYX type", "No response from
// tyx, check connection and power to tyxN" or the failure's message; the port stays open.
bool StartMicrochipConnection(std::string& error);

} // namespace qel

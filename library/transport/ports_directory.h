// The ports directory: where the user-facing port names ("COM1" .. "COM256", also written
// "\\.\COM1") lead on this machine. An entry COMn in the directory (usually a symlink to
// /dev/ttyUSB0, a pseudo-terminal, ...) names the device; a name without an entry falls back to
// /dev/ttyS{n-1}.
#pragma once

#include <string>

namespace qel {

inline constexpr int kMaxComNumber = 256;

// $TYX_PORTS_DIR when set and not empty, else ~/.config/tyx/ports.
std::string PortsDirectory();

// The n of "COMn" or "\\.\COMn" (the letters in any case) when n is 1..256; 0 for any other name.
int ComNumberOfName(const std::string& name);

// The device path a port name leads to: the directory entry or /dev/ttyS{n-1} for a COM name, the
// name itself for an absolute path, and "" when the name leads nowhere.
std::string ResolvePortDevice(const std::string& name);

} // namespace qel

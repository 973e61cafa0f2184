// tyxcli's commands for single reads and writes, oscillator calibration and line-oriented debugging.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

#include "cli/clihost.h"

namespace tyxcli {

// The commands of this file with the number of arguments each needs at least.
bool IsDebugCommand(const std::string& command, size_t* minimumArguments = nullptr);
std::string DebugCommandsUsage();

// Runs one of them on a connected library. throughExecutive: the single reads and writes go through
// the debug executive. Failures throw CliError with the library's message.
int RunDebugCommand(const Library& lib, const std::string& command, const std::vector<std::string>& args,
                    bool throughExecutive, std::istream& in, std::ostream& out);

} // namespace tyxcli

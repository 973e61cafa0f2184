// What a tyxcli command works with: the checked options, the loaded library, the unit session and the
// result it reports. A command is a function of this context listed in the dispatch table of
// tyxcli.cpp; commands of their own files declare their functions here.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/cli_output.h"
#include "cli/clihost.h"

namespace tyxcli {

struct Options {
    std::string lib, port, settings, simChip, simKind = "tyx", logFile, chip, range, format;
    int baud = 0;
    bool usb = false, debug = false, force = false, json = false;
    int verbosity = 1;
    int maxReport = 50;
    std::optional<int> eraseMode, programMode, burnMode;
    bool noDirectives = false;           // program: the HEX file's comment block is ignored
    std::optional<std::string> burnCode; // program: the answer to the serial-number prompt
    std::string command;
    std::vector<std::string> args;
};

class Session;

struct CliContext {
    const Options& opt;
    Session* session = nullptr; // null for commands that need no library
    JsonResult& result;
    std::string settingsPath; // the settings file the library reads ("" before it is written)
    std::string chip;         // the target chip, once detected
};

using CommandFn = int (*)(CliContext&);

struct CommandSpec {
    const char* name;
    size_t minArgs, maxArgs;
    bool connects; // the command talks to a unit (tyxcli connects first)
    bool loadsLib; // the command needs the library (false: files and the device database only)
    CommandFn run;
};

// Commands without a unit (file_commands.cpp).
int CmdCheck(CliContext& c);
int CmdChips(CliContext& c);

// Selects the device database of the installation tyxcli belongs to.
void SelectDatabase();

} // namespace tyxcli

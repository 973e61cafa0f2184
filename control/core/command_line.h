// The control program's command line.
//
// Switches (letters compare in upper case):
//   /RA<file>        read the whole target into the file, then end
//   /RD<file>        read the data EEPROM into the file, then end
//   -T<file>         download the file and run it, then end ("/T<file>" and "\T<file>" too)
//   +DEBUGLOG        start and finish the library's communication logs
//   +NODEBUGLOAD     accepted, no effect
//   +S / +U          use the serial / the USB library from the start
//   +T               communication troubleshooter only
//   +L               error-file mode: error boxes go to "error.txt"
//   +F               update the unit's firmware, then end
//   +SERIALCHECK<n>  communication test of COM port n, then end
// The argument after a file switch is also taken as the target type ("J" in it selects J-series chips).
//
// On Linux an absolute path also begins with "/": an argument beginning with "/" is an ordinary path,
// not a switch, when its first component (the text up to the next "/") names an entry of the root
// directory ("/home/user/blink.hex", "/tmp/x.hex"). "-T" works everywhere and is the form to use.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tyx {

struct CommandLine {
    enum class FileOperation { None, Download, ReadAll, ReadData };
    FileOperation fileOperation = FileOperation::None;
    std::string file;
    std::optional<std::string> targetType; // upper case
    bool debugLog = false;
    bool serial = false; // +S
    bool usb = false;    // +U
    bool troubleshooter = false;
    bool errorFileMode = false;
    bool firmwareUpdate = false;
    int serialCheckPort = 0;
    // Arguments the program does not know (reported, otherwise ignored).
    std::vector<std::string> unknown;
};

// rootEntryExists: whether "/" + name exists (the default asks the file system).
CommandLine ParseCommandLine(const std::vector<std::string>& args,
                             const std::function<bool(const std::string&)>& rootEntryExists = {});

} // namespace tyx

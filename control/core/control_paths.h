// Where the control program's files are: the installation directories, the settings file (mav.ini,
// shared with the IDE), the device database and the debugger libraries. Each value is decided once.
#pragma once

#include <filesystem>
#include <string>

#include "common/install_dirs.h"

namespace tyx {

class ControlPaths {
public:
    // programFile: the path of the running program; home: the user's profile directory ($HOME).
    ControlPaths(const std::filesystem::path& programFile, const std::string& home);

    const std::string& RootDirectory() const { return dirs_.RootDirectory(); }
    std::string LibraryDirectory() const { return dirs_.LibraryDirectory(); }
    const std::string& UtilsDirectory() const { return dirs_.UtilsDirectory(); }
    const std::string& TruvDirectory() const { return dirs_.TruvDirectory(); }
    const std::string& TyxDirectory() const { return dirs_.TyxDirectory(); }
    bool DevelopmentLayout() const { return dirs_.DevelopmentLayout(); }
    std::string ProgramDirectory() const { return programDir_; }

    // The user's own "mav.ini" in the profile directory when that file exists and its "userini"
    // (section "mavform", default true) is not false; otherwise "mav.ini" in the Truv directory.
    const std::string& SettingsFilePath() const { return settings_; }
    // A session with its own settings file (the simulated unit of "--sim").
    void OverrideSettingsFile(std::string path) { settings_ = std::move(path); }
    // "devices4.dat" in the utils directory, or "devices4p.dat" there when it is newer.
    std::string DeviceDatabasePath() const { return dirs_.DeviceDatabasePath(); }
    // The file of a debugger library (base name "qeltyx", "qeltyxu" or "Vormaxu"): in the development
    // layout root/debuggers/N/libN.so when that directory exists, otherwise the library directory's
    // libN.so. The name keeps its case.
    std::string DebuggerLibraryPath(const std::string& baseName) const;
    // "error.txt" in the Tyx directory.
    std::string ErrorFilePath() const { return TyxDirectory() + "error.txt"; }
    // The help file "tyx.chm" in the Truv directory (tyx.html beside it is what Linux viewers open).
    std::string HelpFilePath() const;

private:
    qel::InstallDirs dirs_;
    std::string programDir_;
    std::string settings_;
};

} // namespace tyx

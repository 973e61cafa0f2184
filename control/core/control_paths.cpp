/*
 * Works out once, at construction, which mav.ini is the settings file, and turns a library base
 * name or the help file into a path under the install directories. The existence checks use the
 * error_code overloads, so a check that fails counts as false and does not throw.
 */
#include "control/core/control_paths.h"

#include "common/ini_file.h"

namespace fs = std::filesystem;

namespace tyx {

ControlPaths::ControlPaths(const fs::path& programFile, const std::string& home) : dirs_(programFile) {
    programDir_ = programFile.parent_path().string() + "/";
    std::string candidate;
    std::error_code ec;
    if (!home.empty() && fs::is_directory(home, ec)) candidate = (fs::path(home) / "mav.ini").string();
    if (!candidate.empty() && fs::exists(candidate, ec)) {
        qel::TIniFile ini(candidate);
        // A user file whose "userini" reads false is passed over for the Truv directory's mav.ini.
        // A missing key counts as true.
        settings_ = ini.ReadBool("mavform", "userini", true) ? candidate : TruvDirectory() + "mav.ini";
    } else {
        settings_ = TruvDirectory() + "mav.ini";
    }
}

std::string ControlPaths::DebuggerLibraryPath(const std::string& baseName) const {
    std::error_code ec;
    fs::path dev = fs::path(RootDirectory()) / "debuggers" / baseName;
    if (DevelopmentLayout() && fs::is_directory(dev, ec)) return (dev / ("lib" + baseName + ".so")).string();
    return LibraryDirectory() + "lib" + baseName + ".so";
}

std::string ControlPaths::HelpFilePath() const {
    std::error_code ec;
    std::string html = TruvDirectory() + "tyx.html";
    if (fs::exists(html, ec)) return html;
    return TruvDirectory() + "tyx.chm";
}

} // namespace tyx

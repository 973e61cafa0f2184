/*
 * Finds the installation root and its sub-directories from the program file, and picks the device
 * database file by modification time. The constructor sets the root first, then the development
 * flag, and only then the sub-directories, because SubDirectory reads both of them. All directory
 * strings end with '/'.
 */
#include "common/install_dirs.h"

#include "common/chip_record.h"

namespace qel {

namespace fs = std::filesystem;

namespace {
std::string WithSlash(const fs::path& p) {
    std::string s = p.string();
    if (s.empty() || s.back() != '/') s += '/';
    return s;
}

bool IsDirectory(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

bool Exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}
} // namespace

InstallDirs::InstallDirs(const fs::path& programFile) {
    std::error_code ec;
    // When the absolute path cannot be formed, the path is used exactly as given.
    fs::path program = fs::absolute(programFile, ec);
    if (ec) program = programFile;
    const fs::path dir = program.parent_path();
    // Example: for "/opt/q/bin/app" the root is "/opt/q/bin/" when "/opt/q/bin/dll" is a
    // directory, and "/opt/q/" otherwise.
    root_ = IsDirectory(dir / "dll") ? WithSlash(dir) : WithSlash(dir.parent_path());
    development_ = Exists(fs::path(root_) / kDevelopmentMarkerFile);
    utils_ = SubDirectory("utils");
    truv_ = SubDirectory("truv");
    tyx_ = SubDirectory("tyx");
}

std::string InstallDirs::SubDirectory(const char* name) const {
    const fs::path sub = fs::path(root_) / name;
    // The root is used in place of the sub-directory when there is no development marker or no
    // such directory.
    return development_ && IsDirectory(sub) ? WithSlash(sub) : root_;
}

std::string InstallDirs::DeviceDatabasePath() const {
    return ChooseDeviceDatabaseFile(utils_).string();
}

fs::path ChooseDeviceDatabaseFile(const fs::path& directory) {
    const fs::path main = directory / kDeviceDatabaseFile;
    const fs::path variant = directory / kDeviceDatabaseVariantFile;
    std::error_code ec;
    const auto variantTime = fs::last_write_time(variant, ec);
    // When the variant's time cannot be read, the main file is returned even if it does not exist.
    if (ec) return main; // no variant
    const auto mainTime = fs::last_write_time(main, ec);
    // When the main file's time cannot be read, it counts as older, so the variant wins.
    if (ec || mainTime < variantTime) return variant;
    return main;
}

fs::path SelectDeviceDatabase(const fs::path& programFile) {
    const fs::path file = InstallDirs(programFile).DeviceDatabasePath();
    ChipDatabase().SetPath(file);
    return file;
}

} // namespace qel

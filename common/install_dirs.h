// Installation directories and the choice of the device database file.
//
// The root is the directory of the program file when it holds a "dll" sub-directory, otherwise its
// parent. The development marker is the file "development.qel" in the root; only with it are the
// "utils", "truv" and "tyx" sub-directories used, otherwise the root stands for each of them.
// Directory values end with a '/'.
#pragma once

#include <filesystem>
#include <string>

namespace qel {

class InstallDirs {
public:
    // programFile: the full path of the program (the host executable for the library).
    explicit InstallDirs(const std::filesystem::path& programFile);

    const std::string& RootDirectory() const { return root_; }
    bool DevelopmentLayout() const { return development_; }
    std::string LibraryDirectory() const { return root_ + "dll/"; }
    const std::string& UtilsDirectory() const { return utils_; }
    const std::string& TruvDirectory() const { return truv_; }
    const std::string& TyxDirectory() const { return tyx_; }
    // The database file in the utils directory (ChooseDeviceDatabaseFile).
    std::string DeviceDatabasePath() const;

private:
    std::string SubDirectory(const char* name) const;
    std::string root_;
    bool development_ = false;
    std::string utils_, truv_, tyx_;
};

inline constexpr const char* kDeviceDatabaseFile = "devices4.dat";
inline constexpr const char* kDeviceDatabaseVariantFile = "devices4p.dat";
inline constexpr const char* kDevelopmentMarkerFile = "development.qel";

// "devices4p.dat" when it exists in directory and "devices4.dat" there is not at least as new (a
// missing "devices4.dat" counts as older); otherwise "devices4.dat" (whether it exists or not).
std::filesystem::path ChooseDeviceDatabaseFile(const std::filesystem::path& directory);

// Points the library's device database (ChipDatabase()) at the file chosen in the utils directory
// of the installation that programFile belongs to, and returns that path.
std::filesystem::path SelectDeviceDatabase(const std::filesystem::path& programFile);

} // namespace qel

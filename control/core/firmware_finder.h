// Which firmware images exist in the firmware directory (plain Intel HEX files and "*.fw" archives),
// which of them fit a unit, which is the newest, and how each is described to the user. Images carry
// their facts in header comment keys: FIRMWARE_MAJOR, FIRMWARE_MINOR (hexadecimal), FIRMWARE_TYPES
// (the unit hardware revisions served) and TARGET_TYPES (bit 1 PIC16, bit 2 PIC18, bit 4 dsPIC).
// Older images without keys are known by their file names.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tyx {

class TFWArchiveAccess;

// Revision value meaning "not available".
inline constexpr int kRevisionUnknown = 255;
// A target mask accepting every image.
inline constexpr std::uint16_t kAllTargets = 0xFFFF;

// The default firmware file of a revision ("" when there is none). With exact false only the top
// three bits of the revision count.
std::string DefaultFirmwareFile(int revision, bool exact);
// The unit models a comma-separated list of revisions names: "TYXN-9 or TYXR-9".
std::string FirmwareTypesText(const std::string& types);
// "PIC16, PIC18, DSPIC" for the bits 1, 2 and 4 of a target mask.
std::string TargetFamiliesText(std::uint32_t mask);
// The version a firmware text reports ("QEL 2.45" gives " 2.45"): from the fourth character after the
// first "TYX" (from the fourth character when there is none).
std::string CurrentFirmwareVersion(const std::string& firmwareText);

// The maker's MPLAB firmware for the oldest units is the file "MPL876.HEX" of its installation. The
// settings file names the folder holding it (section "TYX Paths", key "MPLAB Firmware Folder").
inline constexpr const char* kMplabFolderSection = "TYX Paths";
inline constexpr const char* kMplabFolderKey = "MPLAB Firmware Folder";
// "MPL876.HEX" (its name in any case) in that folder; "" when the key is unset or the folder holds none.
std::string MplabFirmwareFile(const std::string& settingsFile);

// A version "M.m" with both parts hexadecimal; ordered by major, then minor.
struct FirmwareVersion {
    std::int64_t major = 0, minor = 0;
    static FirmwareVersion Parse(const std::string& text);
    bool IsZero() const { return major == 0 && minor == 0; }
    friend bool operator<(const FirmwareVersion& a, const FirmwareVersion& b) {
        return std::pair(a.major, a.minor) < std::pair(b.major, b.minor);
    }
};

struct TFirmwareInfo {
    bool usable = false;
    std::string version;
    std::string description;
    std::uint16_t targetMask = 0;
    std::string unitTypes;
    bool recognisedByName = false;
};

struct TFirmwareEntry {
    std::string description;
    std::string reference;
    std::int64_t major = 0, minor = 0;
    bool used = false;
    int bit = 0;
};

struct TFirmwareChoiceCheck {
    std::string message;        // empty: the choice is fine
    bool confirmNeeded = false; // true: a question, false with a message: a refusal
};

class TFirmwareFinder {
public:
    // directory: where the firmware images are; archives: extracts archive members on demand;
    // mplabFirmware: the installed Microchip MPLAB firmware file ("" when there is none).
    TFirmwareFinder(std::string directory, TFWArchiveAccess& archives, std::string mplabFirmware = "");

    // Every "*.hex" file of the directory, then every ".HEX" member of every "*.fw" archive there
    // ("dir/archive.fw|member"), each group in name order. Unreadable archives are skipped.
    void ListFirmwareFiles(const std::string& directory, std::vector<std::string>& list) const;
    std::string Describe(const std::string& reference) const;
    TFirmwareInfo GetFirmwareInfo(const std::string& reference) const;
    // The QEL images of the firmware directory.
    std::vector<std::string> QelFirmwareList() const;
    void FindCompatible(int revision, std::uint16_t mask, std::vector<std::string>& list) const;
    std::string LatestCompatible(int revision, std::uint16_t mask) const;
    void LatestPerTargetFamily(int revision, std::vector<std::string>& list) const;
    bool IsCompatible(const std::string& reference, int revision, bool exact, std::uint16_t mask) const;
    bool IsNewerAvailable(int revision, std::uint16_t mask, const std::string& currentVersion) const;
    TFirmwareChoiceCheck CheckFirmwareChoice(int revision, const std::string& file, bool exact,
                                             bool unitHasMicrochipFirmware) const;
    // The installed MPLAB firmware for revisions below 32, else "".
    std::string MplabFirmwarePath(int revision) const;
    void SetMplabFirmware(std::string file) { mplabFirmware_ = std::move(file); }
    // "QEL Firmware " + the text of the archive's member "ver.txt" ("" when it cannot be read).
    std::string ArchiveDescription(const std::string& archive) const;

    const std::string& Directory() const { return directory_; }

private:
    struct Keys {
        bool hasTypes = false;
        std::string major, minor, types, targets;
    };
    Keys ReadKeys(const std::string& reference) const;
    // The name check of images without keys.
    static bool NameFits(const std::string& fileName, int revision, bool exact);

    std::string directory_;
    TFWArchiveAccess& archives_;
    std::string mplabFirmware_;
};

} // namespace tyx

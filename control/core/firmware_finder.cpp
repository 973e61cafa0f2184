/*
 * Finds the firmware images of a directory, reads what each declares about itself, and chooses
 * among them for a unit's hardware revision and target mask. Listing yields plain paths and
 * "archive.fw|member" references, which ReadKeys resolves through TFWArchiveAccess before reading
 * the header comment keys. GetFirmwareInfo and Describe turn those keys, or the file name of a
 * keyless image, into facts that the compatibility and newest-version queries build on. Nothing is
 * cached here: each query lists the directory and rereads every image.
 */
#include "control/core/firmware_finder.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/ini_file.h"
#include "control/core/firmware_archive.h"
#include "control/core/hex_comment_info.h"

namespace tyx {

namespace {

namespace fs = std::filesystem;

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Always returns at least one part: "" gives {""}, and "00,80," gives {"00", "80", ""}.
std::vector<std::string> SplitComma(const std::string& text) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (;;) {
        const auto comma = text.find(',', start);
        parts.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) return parts;
        start = comma + 1;
    }
}

// The text after the first "x" (the whole text without one).
std::string AfterX(const std::string& text) {
    // Strips a "0x" style prefix from version keys: "0x1A" gives "1A", and text with no x is kept.
    const auto x = text.find_first_of("xX");
    return x == std::string::npos ? text : text.substr(x + 1);
}

std::string TwoHexDigits(std::int64_t value) {
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "%02llX", static_cast<unsigned long long>(value < 0 ? 0 : value));
    return buffer;
}

// The file name an image is known by: the member's name for an archive member.
std::string ImageFileName(const std::string& reference) {
    // Only the lower-cased file name counts, so "dir/a.fw|Sub/QELTYX7.HEX" and "/fw/qeltyx7.hex"
    // both give "qeltyx7.hex".
    return Lower(
        fs::path(IsArchiveMember(reference) ? MemberPart(reference) : reference).filename().string());
}

bool ListsRevision(const std::string& types, int revision) {
    for (const std::string& t : SplitComma(types))
        if (ParseHexNumber(t) == revision) return true;
    return false;
}

const char* ModelText(std::int64_t revision) {
    switch (revision) {
    case 0:
    case 128:
        return "TYXR";
    case 2:
    case 3:
    case 4:
        return "KELDO";
    case 32:
        return "TYXR-7";
    case 64:
        return "TYXN";
    case 96:
    case 97:
    case 99:
    case 100:
    case 101:
        return "TYXN-9";
    case 160:
    case 163:
        return "TYXR-9";
    default:
        return nullptr;
    }
}

} // namespace

// Without exact, the revision is reduced with 0xE0: 99 becomes 96 and gives "qeltyx9.hex", while
// an exact 99 gives "". kRevisionUnknown and negative revisions give "" first.
std::string DefaultFirmwareFile(int revision, bool exact) {
    if (revision == kRevisionUnknown || revision < 0) return "";
    const int r = exact ? revision : (revision & 0xE0);
    switch (r) {
    case 0:
    case 128:
        return "qeltyx.hex";
    case 32:
    case 64:
        return "qeltyx7.hex";
    case 96:
    case 160:
        return "qeltyx9.hex";
    default:
        return "";
    }
}

// Unknown revisions are dropped, and a repeated model is kept once in first-seen order: "60,63,A0"
// gives "TYXN-9 or TYXR-9". A list with no known revision gives "".
std::string FirmwareTypesText(const std::string& types) {
    std::vector<std::string> models;
    for (const std::string& t : SplitComma(types)) {
        const char* model = ModelText(ParseHexNumber(t));
        if (model && std::find(models.begin(), models.end(), model) == models.end())
            models.emplace_back(model);
    }
    std::string text;
    for (const std::string& m : models) text += (text.empty() ? "" : " or ") + m;
    return text;
}

std::string TargetFamiliesText(std::uint32_t mask) {
    std::string text;
    const std::pair<std::uint32_t, const char*> names[] = {{1, "PIC16"}, {2, "PIC18"}, {4, "DSPIC"}};
    for (const auto& [bit, name] : names)
        if (mask & bit) text += (text.empty() ? "" : ", ") + std::string(name);
    return text;
}

// Starts four characters after the start of the first "TYX", so "TYX 2.45" gives "2.45". Without
// "TYX" it starts at index 3; text that is too short gives "".
std::string CurrentFirmwareVersion(const std::string& firmwareText) {
    const auto tyx = firmwareText.find("TYX");
    const std::size_t p = tyx == std::string::npos ? 0 : tyx + 1; // counted from 1, 0 when absent
    const std::size_t from = p + 4 - 1;                           // position p + 4, counted from 1
    return from < firmwareText.size() ? firmwareText.substr(from) : "";
}

FirmwareVersion FirmwareVersion::Parse(const std::string& text) {
    const auto dot = text.find('.');
    FirmwareVersion v;
    v.major = ParseHexNumber(text.substr(0, dot));
    v.minor = dot == std::string::npos ? 0 : ParseHexNumber(text.substr(dot + 1));
    return v;
}

TFirmwareFinder::TFirmwareFinder(std::string directory, TFWArchiveAccess& archives, std::string mplabFirmware)
    : directory_(std::move(directory)), archives_(archives), mplabFirmware_(std::move(mplabFirmware)) {
    if (!directory_.empty() && directory_.back() != '/') directory_ += '/';
}

// The error_code overloads make a missing or unreadable directory yield nothing instead of
// throwing. Results are appended: hex files first, then ".HEX" archive members, each group sorted
// in byte order, so upper-case names precede lower-case ones.
void TFirmwareFinder::ListFirmwareFiles(const std::string& directory, std::vector<std::string>& list) const {
    std::error_code ec;
    if (!fs::is_directory(directory, ec)) return;
    std::vector<std::string> hexFiles, archives;
    for (const auto& entry : fs::directory_iterator(directory, ec)) {
        if (!entry.is_regular_file(ec)) continue;
        const std::string name = entry.path().filename().string();
        const std::string ext = Lower(entry.path().extension().string());
        if (ext == ".hex")
            hexFiles.push_back(name);
        else if (ext == ".fw")
            archives.push_back(name);
    }
    std::sort(hexFiles.begin(), hexFiles.end());
    std::sort(archives.begin(), archives.end());
    std::string dir = directory;
    if (!dir.empty() && dir.back() != '/') dir += '/';
    for (const std::string& name : hexFiles) list.push_back(dir + name);
    for (const std::string& name : archives) {
        std::vector<std::string> members;
        try {
            archives_.ListMembers(dir + name, members, true);
        } catch (const FirmwareArchiveError&) {
            continue; // a broken archive offers no images
        }
        for (const std::string& member : members) list.push_back(dir + name + "|" + member);
    }
}

// Resolving an archive member extracts it, and the temporary file stays registered in archives_,
// so later reads reuse it. Any failure to resolve or load gives empty Keys with hasTypes false,
// which callers treat as a keyless image.
TFirmwareFinder::Keys TFirmwareFinder::ReadKeys(const std::string& reference) const {
    Keys keys;
    std::string file;
    try {
        file = archives_.Resolve(reference);
    } catch (const FirmwareArchiveError&) {
        return keys;
    }
    THexCommentInfo info;
    if (!info.Load(file)) return keys;
    const auto value = [&](const char* name) { return info.SettingValue(name).value_or(""); };
    keys.hasTypes = info.SettingValue("FIRMWARE_TYPES").has_value();
    keys.major = value("FIRMWARE_MAJOR");
    keys.minor = value("FIRMWARE_MINOR");
    keys.types = value("FIRMWARE_TYPES");
    keys.targets = value("TARGET_TYPES");
    return keys;
}

namespace {

// ORs the positive parsed entries and keeps the low 16 bits: "1,2" gives 3, while zero and
// negative entries add nothing.
std::uint16_t TargetMask(const std::string& targets) {
    std::int64_t mask = 0;
    for (const std::string& t : SplitComma(targets)) {
        const std::int64_t v = ParseHexNumber(t);
        if (v > 0) mask |= v;
    }
    return static_cast<std::uint16_t>(mask);
}

} // namespace

// Keyed images give, for example, "QEL TYXN-9 or TYXR-9 for PIC16, PIC18 targets v01.2A". A
// keyless image with none of the four known names gives "", which QelFirmwareList treats as not
// QEL.
std::string TFirmwareFinder::Describe(const std::string& reference) const {
    const Keys keys = ReadKeys(reference);
    const std::string version =
        "v" + TwoHexDigits(ParseHexNumber(keys.major)) + "." + TwoHexDigits(ParseHexNumber(keys.minor));
    if (keys.hasTypes)
        return "QEL " + FirmwareTypesText(keys.types) + " for " +
               TargetFamiliesText(TargetMask(keys.targets)) + " targets " + version;
    const std::string name = ImageFileName(reference);
    if (name == "mpl876.hex") return "Microchip MPLAB Firmware";
    if (name == "qeltyx.hex") return "QEL TYXR Firmware " + version;
    if (name == "qeltyx7.hex") return "QEL TYXR-7 or TYXN Firmware " + version;
    if (name == "qeltyx9.hex") return "QEL TYXN-9 Firmware " + version;
    return "";
}

// Keyed images are usable with their own mask and types. Keyless images with a default name are
// usable for PIC16 and PIC18 (mask 3) with the types of the name table. "mpl876.hex" is recognised
// but never usable, and any other image keeps usable false.
TFirmwareInfo TFirmwareFinder::GetFirmwareInfo(const std::string& reference) const {
    TFirmwareInfo info;
    const Keys keys = ReadKeys(reference);
    const std::string version = AfterX(keys.major) + "." + AfterX(keys.minor);
    if (keys.hasTypes) {
        info.usable = true;
        info.targetMask = TargetMask(keys.targets);
        info.unitTypes = keys.types;
        info.description = Describe(reference);
        info.version = version;
        return info;
    }
    const std::string name = ImageFileName(reference);
    const std::pair<const char*, const char*> byName[] = {
        {"qeltyx.hex", "00,80"}, {"qeltyx7.hex", "20,40"}, {"qeltyx9.hex", "60,A0"}};
    for (const auto& [file, types] : byName)
        if (name == file) {
            info.usable = true;
            info.targetMask = 3;
            info.version = version;
            info.unitTypes = types;
            info.recognisedByName = true;
            return info;
        }
    if (name == "mpl876.hex") {
        info.targetMask = 1;
        info.version = "MPL";
        info.unitTypes = "00";
        info.recognisedByName = true;
    }
    return info;
}

std::vector<std::string> TFirmwareFinder::QelFirmwareList() const {
    std::vector<std::string> all, qel;
    ListFirmwareFiles(directory_, all);
    for (const std::string& reference : all)
        if (Describe(reference).rfind("QEL", 0) == 0) qel.push_back(reference);
    return qel;
}

// An image fits when every target bit it declares lies inside mask and its types list revision
// exactly. For example, an image mask of 3 fails against mask 1, since 3 & 1 is 1.
void TFirmwareFinder::FindCompatible(int revision, std::uint16_t mask, std::vector<std::string>& list) const {
    for (const std::string& reference : QelFirmwareList()) {
        const TFirmwareInfo info = GetFirmwareInfo(reference);
        if (!info.usable || (info.targetMask & mask) != info.targetMask) continue;
        if (ListsRevision(info.unitTypes, revision)) list.push_back(reference);
    }
}

// Versions parsing as 0.0 are skipped, and the strict comparison keeps the earlier reference on a
// tie. Gives "" when no image qualifies.
std::string TFirmwareFinder::LatestCompatible(int revision, std::uint16_t mask) const {
    std::vector<std::string> list;
    FindCompatible(revision, mask, list);
    std::string best;
    FirmwareVersion bestVersion;
    for (const std::string& reference : list) {
        const FirmwareVersion v = FirmwareVersion::Parse(GetFirmwareInfo(reference).version);
        if (!v.IsZero() && bestVersion < v) {
            best = reference;
            bestVersion = v;
        }
    }
    return best;
}

// There is one slot per target bit. Each image compatible with revision is stored only in the
// lowest of its bits whose slot is empty or holds an older version. The distinct references of
// used slots are then appended in bit order, skipping any already in list.
void TFirmwareFinder::LatestPerTargetFamily(int revision, std::vector<std::string>& list) const {
    TFirmwareEntry slots[16];
    for (int bit = 0; bit < 16; ++bit) slots[bit].bit = bit;
    std::vector<std::string> compatible;
    FindCompatible(revision, kAllTargets, compatible);
    for (const std::string& reference : compatible) {
        const TFirmwareInfo info = GetFirmwareInfo(reference);
        const FirmwareVersion v = FirmwareVersion::Parse(info.version);
        for (int bit = 0; bit < 16; ++bit) {
            if (!(info.targetMask & (1u << bit))) continue;
            TFirmwareEntry& slot = slots[bit];
            if (!slot.used || FirmwareVersion{slot.major, slot.minor} < v) {
                slot = {info.description, reference, v.major, v.minor, true, bit};
                break;
            }
        }
    }
    for (const TFirmwareEntry& slot : slots)
        if (slot.used && std::find(list.begin(), list.end(), slot.reference) == list.end())
            list.push_back(slot.reference);
}

// With an unknown revision, any of the three default names fits; otherwise only the revision's
// default file does.
bool TFirmwareFinder::NameFits(const std::string& fileName, int revision, bool exact) {
    const std::string name = Lower(fileName);
    if (revision == kRevisionUnknown)
        return name == "qeltyx.hex" || name == "qeltyx7.hex" || name == "qeltyx9.hex";
    return name == DefaultFirmwareFile(revision, exact);
}

// Keyless images are judged by name. For keyed images, the revision is reduced with 0xE0 unless
// exact or unknown, so 99 becomes 96, which FIRMWARE_TYPES must list. The image's target bits must
// also lie inside mask.
bool TFirmwareFinder::IsCompatible(const std::string& reference, int revision, bool exact,
                                   std::uint16_t mask) const {
    const Keys keys = ReadKeys(reference);
    if (!keys.hasTypes) return NameFits(ImageFileName(reference), revision, exact);
    const int r = exact || revision == kRevisionUnknown ? revision : (revision & 0xE0);
    const std::uint16_t targets = TargetMask(keys.targets);
    return ListsRevision(keys.types, r) && (mask & targets) == targets;
}

// Parses the latest compatible image's own keys and compares them with the version parsed from
// currentVersion; with no compatible image the answer is false.
bool TFirmwareFinder::IsNewerAvailable(int revision, std::uint16_t mask,
                                       const std::string& currentVersion) const {
    const std::string latest = LatestCompatible(revision, mask);
    if (latest.empty()) return false;
    const Keys keys = ReadKeys(latest);
    const FirmwareVersion available{ParseHexNumber(keys.major), ParseHexNumber(keys.minor)};
    return FirmwareVersion::Parse(currentVersion) < available;
}

// Checks return early. A unit with Microchip firmware needs a usable image. Images recognised by
// name are checked against the default file of r, and a non-exact "mpl876.hex" replaces that
// message with a question when r is below 32, or else with a refusal. Keyed images only need to
// list r. Example: revision 99, not exact, gives r 96, so "qeltyx7.hex" yields "... use:
// qeltyx9.hex".
TFirmwareChoiceCheck TFirmwareFinder::CheckFirmwareChoice(int revision, const std::string& file, bool exact,
                                                          bool unitHasMicrochipFirmware) const {
    TFirmwareChoiceCheck check;
    const int r = exact ? revision : (revision & 0xE0);
    const TFirmwareInfo info = GetFirmwareInfo(file);
    if (unitHasMicrochipFirmware && !info.usable) {
        check.message = "The connected TYX has Microchip firmware. Please update to QEL firmware";
        return check;
    }
    const std::string name = ImageFileName(file);
    if (info.recognisedByName) {
        if (!NameFits(name, r, exact)) {
            const std::string use = DefaultFirmwareFile(r, exact);
            check.message = use.empty() ? "The hex file chosen is wrong for the TYX revision."
                                        : "The hex file chosen is wrong for the TYX revision, use: " + use;
        }
        if (!exact && name == "mpl876.hex") {
            if (r < 32) {
                check.message =
                    "You are about to download MPLAB firmware. This firmware is for use with MPLAB "
                    "and will not work with the QEL Debugger. *****NOTE: The MPLAB firmware can "
                    "only connect at 19200 or 57600 baud rates.***** Are you sure you want to "
                    "continue?";
                check.confirmNeeded = true;
            } else {
                check.message = "MPLAB firmware is not supported on this TYX.";
            }
        }
        return check;
    }
    if (info.usable && !ListsRevision(info.unitTypes, r))
        check.message = "The hex file chosen is wrong for the TYX revision.";
    return check;
}

// Any exception while reading the settings gives "". The folder is searched ignoring case, and the
// first regular file found that is named "mpl876.hex" is returned; directory iteration order is
// unspecified.
std::string MplabFirmwareFile(const std::string& settingsFile) {
    std::string folder;
    try {
        folder = qel::TIniFile(settingsFile).ReadString(kMplabFolderSection, kMplabFolderKey, "");
    } catch (const std::exception&) {
        return "";
    }
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(folder, ec)) return "";
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec))
        if (Lower(entry.path().filename().string()) == "mpl876.hex" && entry.is_regular_file(ec))
            return entry.path().string();
    return "";
}

std::string TFirmwareFinder::MplabFirmwarePath(int revision) const {
    std::error_code ec;
    // Checked on each call: revisions 32 and above, an unset path, or a file no longer present all
    // give "".
    if (revision >= 32 || mplabFirmware_.empty() || !fs::is_regular_file(mplabFirmware_, ec)) return "";
    return mplabFirmware_;
}

// The "ver.txt" member is extracted, read whole and released on both paths, so no temporary file
// stays registered. If the extracted file cannot be opened, the text is empty and only "QEL
// Firmware " is returned.
std::string TFirmwareFinder::ArchiveDescription(const std::string& archive) const {
    const std::string reference = archive + "|ver.txt";
    std::string text;
    try {
        std::ifstream in(archives_.Resolve(reference), std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), {});
    } catch (const FirmwareArchiveError&) {
        archives_.Release(reference);
        return "";
    }
    archives_.Release(reference);
    return "QEL Firmware " + text;
}

} // namespace tyx

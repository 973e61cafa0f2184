/*
 * Holds the state behind the firmware selection dialog and turns a stored update choice or the
 * user's clicks into one chosen image. The caller first passes the compatible image list to
 * FillFirmwareLists. It then calls ChooseFirmware, which may return straight away for a preset
 * choice or else shows the dialog through IFirmwareSelectionDialogs. The window reads and writes
 * the radio, list and edit fields while the dialog is open. After ChooseFirmware returns,
 * SelectedFile or MemberReference gives the file the choice names. Archive files (".FW") are
 * narrowed to one compatible member, referenced as "archive|member".
 */
#include "control/core/firmware_selection.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <stdexcept>

#include "common/ini_file.h"
#include "control/core/firmware_archive.h"
#include "control/core/firmware_finder.h"
#include "control/core/messages.h"

namespace tyx {

namespace {

std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

std::string UpperExtension(const std::string& file) {
    return Upper(std::filesystem::path(file).extension().string());
}

bool FileExists(const std::string& file) {
    std::error_code ec;
    return !file.empty() && std::filesystem::is_regular_file(file, ec);
}

} // namespace

TFirmwareSelection::TFirmwareSelection(TFirmwareFinder& finder, TFWArchiveAccess& archives,
                                       TMessages& messages, IFirmwareSelectionDialogs& dialogs)
    : finder_(finder), archives_(archives), messages_(messages), dialogs_(dialogs) {}

void TFirmwareSelection::FillFirmwareLists(const std::vector<std::string>& references,
                                           const std::vector<std::string>& descriptions,
                                           const std::vector<int>& latest) {
    // The lists are indexed in parallel, so a length mismatch is a caller error rather than bad
    // input.
    if (references.size() != descriptions.size()) throw std::logic_error("Internal error: In UpdateQELList");
    references_ = references;
    descriptions_ = descriptions;
    latest_.clear();
    // Out-of-range indices into references are dropped silently, so latest_ can be shorter than
    // the latest list passed in.
    for (int index : latest)
        if (index >= 0 && index < int(references.size())) latest_.push_back(index);
}

std::vector<std::string> TFirmwareSelection::LatestDescriptions() const {
    std::vector<std::string> texts;
    for (int index : latest_) texts.push_back(descriptions_[index]);
    return texts;
}

bool TFirmwareSelection::RadioEnabled(Radio r) const {
    switch (r) {
    // An empty list offers no QEL image to choose.
    case Radio::Qel:
        return (enabled_ & kAllowQel) && !descriptions_.empty();
    case Radio::Microchip:
        return enabled_ & kAllowMicrochip;
    case Radio::Other:
        return enabled_ & kAllowOther;
    case Radio::None:
        break;
    }
    return false;
}

// Checking a radio deselects the newest-image list, so ChooseFirmware's final test on
// latestSelected_ cannot override the radio the user picked.
void TFirmwareSelection::CheckRadio(Radio r) {
    checked_ = r;
    latestSelected_ = -1;
}

// The two selections exclude each other: picking a newest image unchecks every radio.
void TFirmwareSelection::SelectLatest(int index) {
    latestSelected_ = index;
    checked_ = Radio::None;
}

int TFirmwareSelection::ChooseFirmware(unsigned choices, int revision, bool silent, bool exact,
                                       int updateIndex, const std::string& programDirectory) {
    presetFile_.clear();
    memberReference_.clear();
    initialDirectory_ = programDirectory;
    enabled_ = choices;

    // The stored update choice is honoured only when QEL images are allowed; otherwise every
    // updateIndex falls through to the dialog path.
    if (choices & kAllowQel) {
        switch (updateIndex) {
        case kUpdateLatestQel:
            // The preset takes the first newest-per-family entry; with no lists, or an empty
            // reference, the dialog is shown instead.
            if (!references_.empty() && !latest_.empty() && !references_[latest_[0]].empty()) {
                presetFile_ = references_[latest_[0]];
                return kChoiceQel;
            }
            break;
        case kUpdateMicrochip:
            if (choices & kAllowMicrochip) return kChoiceMicrochip;
            break;
        case kUpdateBrowse: {
            // An unattended run never waits on a file dialog: it takes the default choice below.
            if (silent) break;
            const std::optional<std::string> file = dialogs_.BrowseFirmwareFile(initialDirectory_);
            if (!file) return kChoiceCancelled;
            // Any name containing ".FW" anywhere, case-insensitively, is treated as an archive and
            // narrowed to a member; every other file is taken as it is.
            if (Upper(*file).find(".FW") == std::string::npos) {
                presetFile_ = *file;
                return kChoiceOther;
            }
            // The mask 0xFFFF passes every target bit to the compatibility test, so only the
            // revision and exactness filter members.
            const std::string member = SelectArchiveMember(*file, revision, exact, 0xFFFF);
            if (member.empty()) return kChoiceCancelled;
            memberReference_ = member;
            checked_ = Radio::Other;
            latestSelected_ = -1;
            return kChoiceOther;
        }
        default:
            break;
        }
    }

    // Defaults before the dialog: the first enabled radio in the order QEL, Microchip, Other, and
    // the first entry of each list. In a silent run these defaults are the answer, so with any
    // newest image present, latestSelected_ 0 yields kChoiceQel.
    checked_ = Radio::None;
    for (Radio r : {Radio::Qel, Radio::Microchip, Radio::Other})
        if (RadioEnabled(r)) {
            checked_ = r;
            break;
        }
    latestSelected_ = latest_.empty() ? -1 : 0;
    comboIndex_ = descriptions_.empty() ? -1 : 0;

    // In a silent run the dialog is skipped and the defaults set above are evaluated directly.
    if (!silent && !dialogs_.ShowSelectionDialog(*this)) return kChoiceCancelled;

    // A selected newest-image entry wins over any radio; CheckRadio resets it to -1 when the user
    // clicks a radio instead.
    if ((RadioEnabled(Radio::Qel) && checked_ == Radio::Qel) || latestSelected_ >= 0) return kChoiceQel;
    if (RadioEnabled(Radio::Microchip) && checked_ == Radio::Microchip) return kChoiceMicrochip;
    if (RadioEnabled(Radio::Other) && checked_ == Radio::Other) {
        // A plain file (e.g. ".HEX") is returned through firmwareEdit_ with no member, so
        // SelectedFile falls back to the edit text.
        if (UpperExtension(firmwareEdit_) != ".FW") {
            memberReference_.clear();
            return kChoiceOther;
        }
        memberReference_ = SelectArchiveMember(firmwareEdit_, revision, exact, 0xFFFF);
        return memberReference_.empty() ? kChoiceCancelled : kChoiceOther;
    }
    return kChoiceCancelled;
}

// Precedence: a preset file, then the selected newest image, then the combo entry under the QEL
// radio, then the member reference or the edit text under Other. Out-of-range indices yield "".
std::string TFirmwareSelection::SelectedFile() const {
    if (!presetFile_.empty()) return presetFile_;
    if (latestSelected_ >= 0 && latestSelected_ < int(latest_.size()))
        return references_[latest_[latestSelected_]];
    if (checked_ == Radio::Qel)
        return comboIndex_ >= 0 && comboIndex_ < int(references_.size()) ? references_[comboIndex_] : "";
    if (checked_ == Radio::Other) return memberReference_.empty() ? firmwareEdit_ : memberReference_;
    return "";
}

std::string TFirmwareSelection::SelectArchiveMember(const std::string& archive, int revision, bool exact,
                                                    unsigned mask) {
    std::vector<std::string> members, references, descriptions;
    try {
        archives_.ListMembers(archive, members, true);
    } catch (const FirmwareArchiveError& e) {
        messages_.ShowTyxMessage(e.what(), kErrorCaption, kOk);
        return "";
    }
    for (const std::string& member : members) {
        // Members are addressed as "archive|member"; incompatible members are left out, so the
        // dialog's indices map one-to-one onto references.
        const std::string reference = archive + "|" + member;
        if (!finder_.IsCompatible(reference, revision, exact, static_cast<std::uint16_t>(mask))) continue;
        references.push_back(reference);
        descriptions.push_back(finder_.Describe(reference));
    }
    const std::optional<int> chosen = dialogs_.SelectArchiveMember(descriptions);
    // A cancelled dialog or an index outside the compatible list both yield "", which callers
    // treat as cancelled.
    if (!chosen || *chosen < 0 || *chosen >= int(references.size())) return "";
    return references[*chosen];
}

void TFirmwareSelection::Browse() {
    if (const std::optional<std::string> file = dialogs_.BrowseFirmwareFile(initialDirectory_))
        firmwareEdit_ = *file;
    // The description is marked outdated even when the file dialog is cancelled, so the next
    // refresh recomputes it.
    descriptionOutdated_ = true;
}

bool TFirmwareSelection::AcceptOk() {
    if (checked_ == Radio::Other && !FileExists(firmwareEdit_)) {
        messages_.ShowTyxMessage("Please select a valid firmware file.", kErrorCaption, kOk);
        return false;
    }
    return true;
}

// nullopt means nothing changed since the last refresh. An empty string clears the description
// when the edit names no existing file or has an extension other than .HEX or .FW.
std::optional<std::string> TFirmwareSelection::RefreshDescription() {
    if (!descriptionOutdated_) return std::nullopt;
    descriptionOutdated_ = false;
    if (!FileExists(firmwareEdit_)) return std::string();
    const std::string ext = UpperExtension(firmwareEdit_);
    if (ext == ".HEX") return finder_.Describe(firmwareEdit_);
    if (ext == ".FW") return finder_.ArchiveDescription(firmwareEdit_);
    return std::string();
}

void TFirmwareSelection::LoadSettings(qel::TIniFile& file, const std::string& section) {
    SetFirmwareEdit(file.ReadString(section, kOtherFirmwareKey, ""));
}

void TFirmwareSelection::SaveSettings(qel::TIniFile& file, const std::string& section) {
    file.WriteString(section, kOtherFirmwareKey, firmwareEdit_);
}

} // namespace tyx

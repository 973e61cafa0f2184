// The decisions of the Update Firmware dialog: the offered images (all compatible ones and the newest
// per target family), which choice is enabled and checked, the preset choices that skip the dialog,
// narrowing an archive to one member, and the file the choice names. The Qt dialog shows this state
// and writes the user's clicks back; tests drive it through a scripted IFirmwareSelectionDialogs.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "control/core/target_state.h"

namespace tyx {

class TFirmwareFinder;
class TFWArchiveAccess;
class TMessages;
class TFirmwareSelection;

// Choices the caller allows (bit set) and the results of ChooseFirmware.
enum : unsigned { kAllowQel = 1, kAllowMicrochip = 2, kAllowOther = 4 };
enum FirmwareChoice : int { kChoiceQel = 0, kChoiceMicrochip = 1, kChoiceOther = 2, kChoiceCancelled = 3 };
// The key of the unit section holding the text of the dialog's file edit.
inline constexpr const char* kOtherFirmwareKey = "other firmware file";
// Stored update choices ("Update Index"): 0 ask, 1 latest QEL image, 2 Microchip firmware, 3 browse.
enum : int { kUpdateAsk = 0, kUpdateLatestQel = 1, kUpdateMicrochip = 2, kUpdateBrowse = 3 };

// The modal windows of the selection: the Qt windows, or a script in tests.
class IFirmwareSelectionDialogs {
public:
    virtual ~IFirmwareSelectionDialogs() = default;
    // Shows the Update Firmware dialog on the selection's state; true when closed with "Ok".
    virtual bool ShowSelectionDialog(TFirmwareSelection& selection) = 0;
    // The file dialog "Update TYX Firmware" (*.fw, *.hex) starting in the directory; nothing when cancelled.
    virtual std::optional<std::string> BrowseFirmwareFile(const std::string& initialDirectory) = 0;
    // The archive member dialog "Firmware Selection" over the descriptions; the chosen index or nothing.
    virtual std::optional<int> SelectArchiveMember(const std::vector<std::string>& descriptions) = 0;
};

// Observes the target state for its share of the settings: the file edit of "Other (Advanced)".
class TFirmwareSelection : public ITargetStateListener {
public:
    enum class Radio { None, Qel, Microchip, Other };

    TFirmwareSelection(TFirmwareFinder& finder, TFWArchiveAccess& archives, TMessages& messages,
                       IFirmwareSelectionDialogs& dialogs);

    // references: every compatible image; descriptions: their texts (same length, else the error
    // "Internal error: In UpdateQELList"); latest: indices into references of the newest per family.
    void FillFirmwareLists(const std::vector<std::string>& references,
                           const std::vector<std::string>& descriptions, const std::vector<int>& latest);
    // choices: kAllow* bits; updateIndex: the stored choice; programDirectory: where browsing starts.
    int ChooseFirmware(unsigned choices, int revision, bool silent, bool exact, int updateIndex,
                       const std::string& programDirectory);
    std::string SelectedFile() const;
    // The member reference of the archive the user picks among its compatible members ("" when
    // cancelled, when none fits or when the archive cannot be read; read errors are shown).
    std::string SelectArchiveMember(const std::string& archive, int revision, bool exact, unsigned mask);

    // ---- the dialog's state (read and written by the window) ----
    const std::vector<std::string>& Descriptions() const { return descriptions_; }
    std::vector<std::string> LatestDescriptions() const;
    bool RadioEnabled(Radio r) const;
    Radio Checked() const { return checked_; }
    int LatestIndex() const { return latestSelected_; }
    int ComboIndex() const { return comboIndex_; }
    const std::string& FirmwareEdit() const { return firmwareEdit_; }
    // The window's clicks.
    void CheckRadio(Radio r);
    void SelectLatest(int index);
    void SelectCombo(int index) { comboIndex_ = index; }
    void SetFirmwareEdit(const std::string& text) {
        firmwareEdit_ = text;
        descriptionOutdated_ = true;
    }
    // "Browse...": the file dialog; a chosen file goes into the edit.
    void Browse();
    // "Ok": false (and the message "Please select a valid firmware file.") when "Other" names no file.
    bool AcceptOk();
    // The 3-second refresh of the description; returns the new text when it was outdated.
    std::optional<std::string> RefreshDescription();
    bool ComboEnabled() const { return checked_ == Radio::Qel; }
    bool OtherPanelEnabled() const { return checked_ == Radio::Other; }
    const std::string& MemberReference() const { return memberReference_; }

    // ITargetStateListener: the file edit is loaded from and saved to the unit section.
    void RunningChanged(bool) override {}
    void MessageChanged(const std::string&) override {}
    void LoadSettings(qel::TIniFile& file, const std::string& section) override;
    void SaveSettings(qel::TIniFile& file, const std::string& section) override;
    void WarningsChanged() override {}
    void ModesChanged() override {}
    void AppearanceChanged() override {}
    void TargetTypeChanged() override {}

private:
    TFirmwareFinder& finder_;
    TFWArchiveAccess& archives_;
    TMessages& messages_;
    IFirmwareSelectionDialogs& dialogs_;

    std::vector<std::string> references_, descriptions_;
    std::vector<int> latest_;
    unsigned enabled_ = 0;
    Radio checked_ = Radio::None;
    int latestSelected_ = -1;
    int comboIndex_ = -1;
    std::string firmwareEdit_;
    std::string presetFile_;
    std::string memberReference_;
    std::string initialDirectory_;
    bool descriptionOutdated_ = true;
};

} // namespace tyx

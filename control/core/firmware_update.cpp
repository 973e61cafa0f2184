/*
 * Runs a whole firmware update against the connected unit. Run works out the unit's revision, from
 * the unit or from the unit model dialog, and builds the compatible image lists from
 * TFirmwareFinder. It lets TFirmwareSelection pick a file, checks that choice, extracts the image
 * from its archive and asks for confirmations. It then hands the image to the debugger library
 * with a progress callback and reconnects afterwards. Every exit before the library call goes
 * through Abandon, which releases archive extractions and re-enables controls. Unattended runs
 * skip the model dialog, the Microchip choice, the final question and the verification report.
 */
#include "control/core/firmware_update.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "common/ini_file.h"
#include "control/core/debugger.h"
#include "control/core/firmware_archive.h"
#include "control/core/firmware_finder.h"
#include "control/core/hex_comment_info.h"
#include "control/core/main_logic.h"
#include "control/core/messages.h"
#include "control/core/target_state.h"

namespace tyx {

const char* const kUnitModelItems[kUnitModelCount] = {
    "Microchip MPLAB TYX1",
    "TYX-R",
    "TYX-R7",
    "TYX-N",
    "TYX-N9(Old 1.xx firmware)",
    "TYX-R9(Old 1.xx firmware)",
    "TYX-N9 Rev 1(New 2.xx firmware)",
    "TYX-N9 Rev 3(New 2.xx firmware)",
    "TYX-N9 Rev 4(New 2.xx firmware)",
    "TYX-N9 Rev 5(New 2.xx firmware)",
    "TYX-R9 Rev 3(New 2.xx firmware) ",
    "Other",
};

int UnitModelRevision(int index) {
    static const int revisions[kUnitModelCount] = {0,  0,  32,  64,  96,  160,
                                                   97, 99, 100, 101, 163, kRevisionUnknown};
    // Indices outside the table give revision 0, the same as the first two items; the "Other" item
    // gives kRevisionUnknown, which Run takes as "keep the revision read from the unit".
    return index >= 0 && index < kUnitModelCount ? revisions[index] : 0;
}

TFirmwareUpdate::TFirmwareUpdate(IDebugger& lib, TMessages& messages, TMainLogic& main, TTargetState& state,
                                 TFirmwareFinder& finder, TFWArchiveAccess& archives,
                                 IFirmwareWindows& windows, std::string settingsFile,
                                 std::string programDirectory)
    : lib_(lib), messages_(messages), main_(main), state_(state), finder_(finder), archives_(archives),
      windows_(windows), selection_(finder, archives, messages, windows),
      settingsFile_(std::move(settingsFile)), programDirectory_(std::move(programDirectory)) {
    // The dialog observes the state first, before the main window and the other windows.
    state_.AddListener(&selection_);
}

TFirmwareUpdate::~TFirmwareUpdate() {
    state_.RemoveListener(&selection_);
}

void TFirmwareUpdate::StoreSettings() {
    // The settings were loaded only with QEL firmware connected; storing the start values of a session
    // that never loaded them would overwrite the user's stored choices.
    const Tconnectioninfo& info = main_.Info();
    if (info.FirmwareKind != kFirmwareQel) return;
    try {
        qel::TIniFile ini(settingsFile_);
        state_.SaveAll(ini, UnitSection(info.PortName));
    } catch (const std::exception&) {
        // A read-only settings file does not stop the update.
    }
}

// A failed library read returns the fallback, and the library's error text is discarded.
int TFirmwareUpdate::ReadRevision(int fallback) {
    std::uint8_t revision = 0;
    std::string error;
    return lib_.ReadRevision(revision, error) ? revision : fallback;
}

// Always returns false, so callers can end Run with "return Abandon();".
bool TFirmwareUpdate::Abandon() {
    archives_.ReleaseAll();
    main_.EnableControls(false);
    return false;
}

// A failed reconnection closes the main window, and the update ends without re-enabling controls.
bool TFirmwareUpdate::Reconnect() {
    if (main_.ConnectAndShow(true)) return true;
    main_.CloseMainWindow();
    return false;
}

bool TFirmwareUpdate::UpdateInteractively() {
    return Run(false);
}

bool TFirmwareUpdate::UpdateFirmwareAutomatically() {
    return Run(true);
}

bool TFirmwareUpdate::Run(bool unattended) {
    int revision = kRevisionUnknown;
    // Unattended runs never offer the Microchip firmware choice.
    unsigned choices = unattended ? (kAllowQel | kAllowOther) : (kAllowQel | kAllowMicrochip | kAllowOther);
    bool modelChosen = false;
    // The settings are saved before the update, so the choices made in this session survive the
    // reconnection and reload.
    StoreSettings();
    finder_.SetMplabFirmware(MplabFirmwareFile(settingsFile_));

    const bool qelConnected = main_.Info().FirmwareKind == kFirmwareQel;
    // With QEL firmware running, the unit is reconnected before its revision is read; a failed
    // reconnect has already closed the main window.
    if (qelConnected) {
        main_.DisableControls();
        if (!Reconnect()) return false;
    }
    main_.ShowPanel(Panel::Status, "Updating firmware");
    const Tconnectioninfo info = main_.Info();
    const bool microchip = info.FirmwareKind == kFirmwareMicrochip;
    const bool exact = info.FirmwareSeries2;
    if (info.FirmwareKind == kFirmwareQel || info.FirmwareKind == kFirmwareReload)
        revision = ReadRevision(kRevisionUnknown);

    // Revisions of 192 and above are not trusted as read. A unit with Microchip firmware treats
    // them as unknown; any other unit asks for its model, and a cancelled model dialog ends the
    // update.
    if (!unattended && revision >= 192) {
        if (microchip) {
            revision = kRevisionUnknown;
        } else {
            const std::optional<int> model = windows_.SelectUnitModel();
            if (!model) return Abandon();
            modelChosen = true;
            if (UnitModelRevision(*model) != kRevisionUnknown) revision = UnitModelRevision(*model);
        }
    }
    // The Microchip choice stays only for revisions below 32 that have an MPLAB firmware file. An
    // unknown revision (255) therefore never keeps it.
    if (!(revision < 32 && !finder_.MplabFirmwarePath(revision).empty()))
        choices &= ~unsigned(kAllowMicrochip);
    // An unattended run keeps an unknown revision also for a unit with Microchip firmware.
    if (!unattended && microchip && revision == kRevisionUnknown) revision = 0;
    // An unknown revision stays unknown: masking it would name a revision no unit has.
    if (!exact && revision != kRevisionUnknown) revision &= 0xE0;

    std::vector<std::string> references, descriptions, latest;
    std::vector<int> latestIndices;
    finder_.FindCompatible(revision, kAllTargets, references);
    for (const std::string& reference : references) descriptions.push_back(finder_.Describe(reference));
    finder_.LatestPerTargetFamily(revision, latest);
    // Newest images that are not in the compatible list are dropped, so each index passed on
    // refers into references.
    for (const std::string& reference : latest) {
        const auto it = std::find(references.begin(), references.end(), reference);
        if (it != references.end()) latestIndices.push_back(int(it - references.begin()));
    }
    selection_.FillFirmwareLists(references, descriptions, latestIndices);

    std::string file;
    // The stored "Update Index" lets a preset choice skip the dialog; unattended runs pass silent
    // as true.
    switch (selection_.ChooseFirmware(choices, revision, unattended, exact, state_.UpdateIndex(),
                                      programDirectory_)) {
    case kChoiceQel:
    case kChoiceOther:
        file = selection_.SelectedFile();
        break;
    case kChoiceMicrochip:
        file = finder_.MplabFirmwarePath(revision);
        break;
    default:
        break;
    }
    // Nothing chosen (cancelled, or a choice naming no image) ends the update.
    if (file.empty()) return Abandon();

    // A second reconnect follows the choice. The revision is then read again unless the user set
    // it through the model dialog; if the read fails, the earlier value is kept.
    if (qelConnected && !Reconnect()) return false;
    if (!modelChosen) revision = ReadRevision(revision);

    const TFirmwareChoiceCheck check =
        finder_.CheckFirmwareChoice(revision, file, exact, !unattended && microchip);
    // A check message either blocks the update outright or, when confirmNeeded is set, lets the
    // user go on by answering Yes.
    if (!check.message.empty()) {
        if (!check.confirmNeeded) {
            messages_.ShowTyxMessage(check.message, kErrorCaption, kOk);
            return Abandon();
        }
        if (messages_.ShowTyxMessage(check.message, kErrorCaption, kYes | kNo) != Answer::Yes)
            return Abandon();
    }

    std::string image;
    try {
        // Resolve turns an "archive|member" reference, or a plain file, into the image file the
        // library flashes; extraction errors are shown and end the update.
        image = archives_.Resolve(file);
    } catch (const FirmwareArchiveError& e) {
        messages_.ShowTyxMessage(e.what(), kErrorCaption, kOk);
        return Abandon();
    }
    THexCommentInfo comments;
    // A HEX file whose comment block carries a message shows it first; any answer other than Yes
    // ends the update.
    if (comments.Load(image) && !comments.Message.empty() &&
        messages_.ShowTyxMessage(comments.Message + "\r\rAre you sure you want to continue?", "TYX",
                                 kYes | kNo) != Answer::Yes)
        return Abandon();

    main_.ShowPanel(Panel::Status, "Updating firmware");
    if (info.FirmwareKind == kFirmwareQel || info.FirmwareKind == kFirmwareReload)
        main_.ShowPanel(Panel::COMM, "19200");
    // Only interactive runs ask this last question, naming the archive the image came from.
    if (!unattended && messages_.ShowTyxMessage("Are you sure you want to update your firmware to: " +
                                                    archives_.ArchiveOfFile(image) + "?",
                                                "TYX", kYes | kNo) != Answer::Yes)
        return Abandon();

    main_.DisableControls();
    IUiService& ui = messages_.Ui();
    const ProgressFn progress = [&ui](int position, bool allowCancel, const std::string& message) {
        return ui.Progress(position, allowCancel, message);
    };
    std::string error;
    // The progress callback forwards each position, cancel flag and message to the UI service.
    const bool ok = lib_.UpdateFirmware(image, progress, error);
    // The results of the update's verification; when the library cannot tell them, its error is the
    // last word on this update.
    bool resultsRead = true;
    // Unattended runs never read the verification results, so resultsRead stays true and only the
    // library's result decides the outcome.
    if (!unattended) {
        std::string report, resultsError;
        resultsRead = lib_.ReadVerificationResults(report, resultsError);
        if (!resultsRead) {
            messages_.ErrorDialog(resultsError);
        } else if (!report.empty()) {
            if (messages_.ErrorFileMode()) {
                messages_.ShowTyxMessage("Verification errors", kErrorCaption, kOk);
                messages_.ShowTyxMessage(report, kErrorCaption, kOk);
            } else {
                windows_.ShowVerificationResults(report);
            }
        }
    }
    archives_.ReleaseAll();
    ui.EndProgress();
    // An unreadable verification already said why the update ends.
    if (!ok && resultsRead) {
        // The failed update's error is shown only when the verification could be read; otherwise
        // the results error was already shown.
        messages_.ShowTyxMessage(error, kErrorCaption, kOk);
        main_.DisableControls();
    }
    // The controls come back only with the unit reconnected, after a failed update too.
    if (!Reconnect()) return false;
    main_.EnableControls(true);
    return ok && resultsRead;
}

void TFirmwareUpdate::ShowSplitFirmwareMessage() {
    // An unreadable revision yields 255 & 0xE0 = 224, which is not one of the two skipped
    // families, so the notice can still appear.
    const int revision = ReadRevision(kRevisionUnknown) & 0xE0;
    if (revision == 96 || revision == 160) return;
    qel::TIniFile ini(settingsFile_);
    // The stored flag is compared case-insensitively and defaults to "True" when missing; the
    // checkbox state from the notice is written back.
    std::string value = ini.ReadString("Global Warnings", "SplitFW", "True");
    std::transform(value.begin(), value.end(), value.begin(),
                   [](unsigned char c) { return std::toupper(c); });
    if (value != "TRUE") return;
    const bool showAgain = windows_.SplitFirmwareNotice();
    ini.WriteString("Global Warnings", "SplitFW", showAgain ? "True" : "False");
}

void TFirmwareUpdate::StartupChecks(bool commandLineActionPending) {
    const Tconnectioninfo& info = main_.Info();
    if (info.FirmwareKind != kFirmwareQel) return;
    ShowSplitFirmwareMessage();
    // Only QEL firmware gets these checks; a Keldo unit or a pending command-line action skips the
    // newer-firmware hint but not the split-firmware notice.
    if (info.KeldoUnit || commandLineActionPending) return;
    // No hint without the unit's revision: a masked 255 would name a revision of its own.
    std::uint8_t raw = 0;
    std::string error;
    if (!lib_.ReadRevision(raw, error)) return;
    int revision = raw;
    if (!info.FirmwareSeries2) revision &= 0xE0;
    if (finder_.IsNewerAvailable(revision, kAllTargets, CurrentFirmwareVersion(info.FirmwareText)))
        messages_.ShowTyxMessage(
            "The connected TYX has an older version of the firmware. It is recomended that you update.",
            "TYX", kOk);
}

} // namespace tyx

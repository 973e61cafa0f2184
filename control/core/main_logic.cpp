/*
 * Turns main-window events and the command line into calls on the debugger library, the connection
 * logic and the shared target state, and turns their results into panel texts, enabled controls
 * and message boxes. Every long operation (download, tests, run/halt, upload) runs inside a
 * BusyScope, so controls are off and busy_ is set for its duration and are enabled again
 * afterwards, also on an early return. The connection info stored by ConnectAndShow decides which
 * controls EnableControls turns on and whether a download asks the unit for the detected chip.
 * Start runs after Created and the windows exist; it either returns an exit code for an unattended
 * run or kRunWindowLoop.
 */
#include "control/core/main_logic.h"

#include <cctype>
#include <filesystem>
#include <fstream>

#include "common/ini_file.h"
#include "control/core/control_paths.h"
#include "control/core/debugger.h"
#include "control/core/download_flow.h"
#include "control/core/hex_comment_info.h"
#include "control/core/messages.h"

namespace fs = std::filesystem;

namespace tyx {

namespace {
// Casts to unsigned char before toupper, because passing a negative char value to toupper is
// undefined behaviour.
std::string Upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}
constexpr const char* kOpenPattern = "*.hex;*.cof;*.o;*.out,*.obj";
// The "%t" is replaced with the families text by SetTargetsSupported, matched case-insensitively.
constexpr const char* kDefaultTargetMessage = "Targets Supported: %t";

// Runs DisableControls now and EnableControls(true) at the end of the scope, also on an exception.
class BusyScope {
public:
    explicit BusyScope(TMainLogic& w) : w_(w) { w_.DisableControls(); }
    ~BusyScope() { w_.EnableControls(true); }

private:
    TMainLogic& w_;
};
} // namespace

// Bits 0x02, 0x04 and 0x10 are tested in a fixed order. For example, 0x06 gives "PIC16 and PIC18",
// 0x14 gives "PIC18", and 0x10 alone gives "".
std::string FamiliesText(std::uint8_t f) {
    const bool p16 = f & 0x02, p18 = f & 0x04, ds = f & 0x10;
    if (p16 && p18 && ds) return "PIC16,PIC18 and DSPIC";
    if (p16 && p18) return "PIC16 and PIC18";
    if (p16) return "PIC16";
    if (p18) return "PIC18";
    return "";
}

// 0x16 is the union of the three family bits. If none is set, the suffix is empty; otherwise each
// set bit appends its name, so 0x12 gives " for PIC16 DSPIC".
std::string FamiliesSuffix(std::uint8_t f) {
    if (!(f & 0x16)) return "";
    std::string s = " for";
    if (f & 0x02) s += " PIC16";
    if (f & 0x04) s += " PIC18";
    if (f & 0x10) s += " DSPIC";
    return s;
}

// The test for "COM" is case-sensitive. Examples: "COM4" gives -1, "ttyUSB3" gives 3, and "ttyS0"
// gives 0 because only digits 1 to 9 count.
int CheckCommPort(const std::string& portText) {
    if (portText.find("COM") != std::string::npos) return -1;
    if (!portText.empty() && portText.back() >= '1' && portText.back() <= '9') return portText.back() - '0';
    return 0;
}

TMainLogic::TMainLogic(IDebugger& lib, TMessages& messages, const ControlPaths& paths, TTargetState& state,
                       TConnectionLogic& connection)
    : lib_(lib), messages_(messages), paths_(paths), state_(state), connection_(connection) {}

// The text is stored even when no view is attached, so PanelText works before SetView and in
// tests.
void TMainLogic::SetPanel(Panel p, const std::string& text) {
    panels_[int(p)] = text;
    if (view_) view_->SetPanel(p, text);
}

// ModesChanged fills the erase and program mode panels from the state that is already loaded.
void TMainLogic::Created() {
    state_.SetRunning(false);
    qel::TIniFile ini(paths_.SettingsFilePath());
    openDirectory_ = ini.ReadString("TYX Paths", "Last Path", paths_.ProgramDirectory());
    mru_.Load(ini, "TYXMRU");
    busy_ = false;
    lastDownloadFile_.clear();
    controlsEnabled_ = true;
    ModesChanged();
}

// The search runs on an upper-cased copy, so "%t" and "%T" both match. The next search starts
// after the inserted text, so a family name is never scanned again. For example, "Targets
// Supported: %t" with "PIC16" becomes "Targets Supported: PIC16". families_ is kept so
// AppearanceChanged can rebuild the message after the text changes.
void TMainLogic::SetTargetsSupported(const std::string& families) {
    std::string text = state_.TargetMessageText();
    for (size_t at = 0; (at = Upper(text).find("%T", at)) != std::string::npos; at += families.size())
        text.replace(at, 2, families);
    families_ = families;
    if (view_) view_->SetTargetMessage(text);
}

// Stores the connection info that EnableControls, DownloadFile and Closing read later. Only a QEL
// unit can return false before the COMM panel is set; the other firmware kinds always fill that
// panel.
bool TMainLogic::ConnectAndShow(bool automatic) {
    info_ = connection_.Connect(automatic);
    const bool connected = info_.Connected;
    if (info_.FirmwareKind == kFirmwareQel) {
        SetPanel(Panel::Status, info_.TargetName.empty() ? "Click Test Target" : info_.TargetName);
        std::uint8_t revision = 0;
        std::string error;
        std::string type = info_.FirmwareText;
        // The revision is read only on a live connection. For example, firmware text "TYX" with
        // revision 3 and families 0x06 gives "TYX Rev #3 for PIC16 PIC18".
        if (connected && lib_.ReadRevision(revision, error)) type += " Rev #" + std::to_string(revision);
        SetPanel(Panel::TYXType, type + FamiliesSuffix(info_.TargetFamilies));
        const std::string families = FamiliesText(info_.TargetFamilies);
        if (!families.empty()) SetTargetsSupported(families);
        if (!connected) return false;
        ApplyModesForTarget(info_.TargetName, state_, lib_, messages_);
    } else if (info_.FirmwareKind == kFirmwareReload) {
        if (view_) view_->SetTargetMessage("");
        SetPanel(Panel::TYXType, "QEL");
        SetPanel(Panel::Status, "Reload firmware");
    } else {
        SetPanel(Panel::TYXType, info_.FirmwareText);
        SetPanel(Panel::Status, "");
    }
    const std::string baud = std::to_string(info_.BaudRate);
    // The port name is upper-cased before the search, so a lower-case "com" port also shows its
    // name; any other name is shown as USB.
    SetPanel(Panel::COMM, Upper(info_.PortName).find("COM") != std::string::npos
                              ? info_.PortName + " - " + baud
                              : "USB - " + baud);
    if (connected) WriteMru();
    return connected;
}

void TMainLogic::WriteMru() {
    try {
        qel::TIniFile ini(paths_.SettingsFilePath());
        mru_.Save(ini, "TYXMRU");
    } catch (const std::exception&) {
        // The list is written again at the next connection and when the window closes.
    }
}

// Only Help and Picture stay enabled while busy.
void TMainLogic::DisableControls() {
    busy_ = true;
    controlsEnabled_ = false;
    if (!view_) return;
    for (int i = 0; i < kControlCount; ++i) {
        const auto c = Control(i);
        view_->SetControlEnabled(c, c == Control::Help || c == Control::Picture);
    }
}

// Enabling depends on the firmware kind of the last connection. Microchip firmware gets four
// controls; QEL firmware gets all except Picture, and Run Program is left off for kMcp250xx. Any
// other kind, including firmware that needs reloading, gets only Update Firmware and Configure
// Port.
void TMainLogic::EnableControls(bool reportReload) {
    if (view_) {
        for (int i = 0; i < kControlCount; ++i) {
            const auto c = Control(i);
            bool on = false;
            switch (info_.FirmwareKind) {
            case kFirmwareMicrochip:
                on = c == Control::ConfigurePort || c == Control::MruArrow || c == Control::UpdateFirmware ||
                     c == Control::Download;
                break;
            case kFirmwareQel:
                on = c != Control::Picture && !(c == Control::RunProgram && info_.TargetName == kMcp250xx);
                break;
            default:
                on = c == Control::UpdateFirmware || c == Control::ConfigurePort;
                break;
            }
            view_->SetControlEnabled(c, on);
        }
    }
    if (info_.FirmwareKind == kFirmwareReload && reportReload)
        messages_.ShowTyxMessage(
            "Current QEL firmware needs reloading. Use Update TYX F/W button to reload the latest firmware",
            kErrorCaption, kOk);
    busy_ = false;
    connection_.PortChanged();
    controlsEnabled_ = true;
}

// When nothing was downloaded yet, the dialog starts from the file pattern instead of a file name.
void TMainLogic::DownloadClicked() {
    std::string fileName = lastDownloadFile_.empty() ? kOpenPattern : lastDownloadFile_;
    const std::optional<std::string> chosen = messages_.Ui().OpenDownloadFile(fileName, openDirectory_);
    // The dialog's file name is kept, except the pattern text when nothing was ever chosen.
    if (chosen || !lastDownloadFile_.empty()) lastDownloadFile_ = fileName;
    if (chosen) {
        lastDownloadFile_ = *chosen;
        DownloadFile(*chosen);
    }
}

void TMainLogic::DownloadLastClicked() {
    if (lastDownloadFile_.empty())
        DownloadClicked();
    else
        DownloadFile(lastDownloadFile_);
}

// Only the first '&' of the caption is removed before the caption is used as the path.
void TMainLogic::MruChosen(const std::string& caption) {
    std::string path = caption;
    if (auto amp = path.find('&'); amp != std::string::npos) path.erase(amp, 1);
    lastDownloadFile_ = path;
    DownloadFile(path);
}

// Processes with hex comments take their chip name from the comments, which may also change state
// settings and show a message. Other files get it from the COFF processor name via the device
// database.
bool TMainLogic::CheckCodeTarget(const std::string& file, bool qelFirmware, std::string& target) {
    std::string code;
    if (!ReadsHexComments(file)) {
        code = CoffProcessorName(file, paths_.DeviceDatabasePath());
    } else {
        // A file that cannot be read is an error of the download (kept in "error.txt" with "+L").
        if (!std::ifstream(file, std::ios::binary)) {
            messages_.ShowTyxMessage("Could not open the file " + file, kErrorCaption, kOk);
            return false;
        }
        THexCommentInfo comments(&messages_);
        if (!comments.Load(file)) return false;
        comments.ApplyFileSettings(state_);
        if (!comments.Message.empty()) messages_.ShowTyxMessage(comments.Message, "TYX", kOk);
        code = comments.TargetName;
    }
    std::string error;
    // For a chip that cannot be detected, the result is always true whatever the user answers.
    // target is set to the code's name only when an assignable chip is found, even if ForceChip
    // then fails.
    if (IsUndetectableChip(code)) {
        if (messages_.ShowTyxMessage(kAssignDeviceQuestion, "TYX", kYes | kNo) == Answer::Yes) {
            const std::optional<std::string> chip = FindAssignableChip(paths_.DeviceDatabasePath(), code);
            if (!chip) {
                messages_.ShowTyxMessage("Code's target not valid", "TYX", kOk);
            } else {
                if (!lib_.ForceChip(*chip, error)) {
                    messages_.ErrorDialog(error);
                    state_.SetStatusMessage(error);
                }
                target = code;
            }
        }
        return true;
    }
    // Without QEL firmware there is no detection, so target stays empty.
    if (!qelFirmware) return true;
    std::string detected;
    if (!lib_.GetTargetName(detected, error)) {
        // In error-file mode the error goes to the error dialog and the diagnostics question is
        // never asked. Other errors in interactive mode are not shown here.
        if (error.find("Could not detect target") != std::string::npos && !messages_.ErrorFileMode()) {
            if (messages_.ShowTyxMessage(
                    "Target could not be detected. Would you like to run the hardware diagnostics",
                    "TYX Warning", kYes | kNo) == Answer::Yes)
                messages_.Ui().RunDiagnostics();
        } else if (messages_.ErrorFileMode()) {
            messages_.ErrorDialog(error);
        }
        return false;
    }
    target = detected;
    // A mismatch is asked about only when both names are known; an empty name on either side
    // passes.
    if (!code.empty() && !detected.empty() && code != detected)
        return messages_.ShowTyxMessage(TargetMismatchQuestion(detected, code), "TYX", kYes | kNo) ==
               Answer::Yes;
    return true;
}

// The steps run in a fixed order: check code against chip, set burn mode, apply modes, record MRU
// and directory, stage the serial number, check voltage, download, then verify. Each failure
// returns false before the next step, which is what Start uses for its exit code.
bool TMainLogic::DownloadFile(const std::string& path) {
    BusyScope scope(*this);
    std::string target, error;
    if (!CheckCodeTarget(path, info_.FirmwareKind == kFirmwareQel, target)) return false;
    if (!lib_.SetBurnMode(state_.BurnFlags(), error)) {
        messages_.ErrorDialog(error);
        state_.SetStatusMessage(error);
        return false;
    }
    info_.TargetName = target;
    ApplyModesForTarget(target, state_, lib_, messages_);
    mru_.Add(path);
    WriteMru();
    // The directory keeps its trailing slash: "/home/u/a.hex" gives "/home/u/".
    if (auto slash = path.find_last_of('/'); slash != std::string::npos)
        openDirectory_ = path.substr(0, slash + 1);

    TMessageDownloadWindows boxes(messages_);
    // Without injected windows, the message-box windows built just above are used. They live only
    // for this call.
    IDownloadWindows& windows = downloadWindows_ ? *downloadWindows_ : boxes;
    TDebuggerDownloadTarget calls(lib_);
    // The number is taken from its source now; a download that fails later has used it up, and the
    // burn log records only parts the download programmed and verified.
    TSerialNumberBurner burner(calls, messages_, windows);
    if (!burner.StageSerialNumber(path)) return false;
    SetPanel(Panel::Status, target);
    if (!CheckVoltage({IsTyxN9Port(connection_.PortText()), target}, state_, calls, windows, messages_))
        return false;

    IUiService& ui = messages_.Ui();
    // The lambda holds ui by reference. It stays valid because it is used only inside this call.
    const ProgressFn progress = [&ui](int position, bool allowCancel, const std::string& message) {
        return ui.Progress(position, allowCancel, message);
    };
    const bool ok = lib_.DownloadToTarget(path, progress, error);
    ui.EndProgress();
    if (!ok) {
        messages_.ShowTyxMessage(error, kErrorCaption, kOk);
        return false;
    }
    // A completed download leaves the target stopped, so the Run Program caption and the next
    // RunProgramClicked both see it as not running.
    state_.SetRunning(false);
    std::string results;
    const bool fetched = lib_.ReadVerificationResults(results, error);
    // Modes are applied again for the target only when the results were fetched and are empty.
    if (fetched && results.empty()) ApplyModesForTarget(target, state_, lib_, messages_);
    const DownloadEnd end =
        ReportDownloadResults(fetched, results, state_, messages_,
                              [&windows](const std::string& r) { windows.ShowVerificationReport(r); });
    if (end != DownloadEnd::Completed) return false;
    // Only a part programmed and verified clean carries its number.
    if (burner.Staged()) LogBurnedNumber(burnLog_, *burner.Staged());
    return true;
}

void TMainLogic::TargetDetected(const std::string& name) {
    info_.TargetName = name;
    SetPanel(Panel::Status, name);
    ApplyModesForTarget(name, state_, lib_, messages_);
}

// TargetDetected updates the stored name, the status panel and the modes only when the test
// passes; any failure leaves "Not Detected" in the panel.
void TMainLogic::TestTargetClicked() {
    BusyScope scope(*this);
    std::string name, error;
    if (lib_.TestTarget(name, error)) {
        TargetDetected(name);
        messages_.PlainMessage("Target test passed");
        return;
    }
    if (error.find("Could not detect target") != std::string::npos && !messages_.ErrorFileMode()) {
        if (messages_.ShowTyxMessage(
                "Target could not be detected. Would you like to run the hardware diagnostics", "TYX Warning",
                kYes | kNo) == Answer::Yes)
            messages_.Ui().RunDiagnostics();
    } else if (messages_.ErrorFileMode()) {
        messages_.ErrorDialog(error);
    }
    SetPanel(Panel::Status, "Not Detected");
}

void TMainLogic::TestTyxClicked() {
    BusyScope scope(*this);
    std::string error;
    if (lib_.TestTyx(error))
        messages_.PlainMessage("TYX test passed");
    else
        messages_.ErrorDialog(error);
}

void TMainLogic::CheckCommClicked() {
    BusyScope scope(*this);
    std::string report;
    // The port text is turned into the device number by CheckCommPort, so a COM port is tested as
    // -1.
    if (lib_.TestComm(CheckCommPort(connection_.PortText()), report))
        messages_.PlainMessage(report);
    else
        messages_.ErrorDialog(report);
}

// Toggles between halt and run using the state's Running flag, and changes the flag only after the
// library call succeeds, so a failed call leaves the caption as it was.
bool TMainLogic::RunProgramClicked() {
    BusyScope scope(*this);
    std::string error;
    if (state_.Running()) {
        if (!lib_.Halt(error)) {
            messages_.ErrorDialog(error);
            return false;
        }
        state_.SetRunning(false);
    } else {
        if (!lib_.Run(error)) {
            messages_.ErrorDialog(error);
            return false;
        }
        state_.SetRunning(true);
    }
    return true;
}

// The unit settings are saved under the section of the current port before reconnecting, so a port
// change does not lose them. Save failures are ignored.
void TMainLogic::ConfigurePortClicked() {
    try {
        qel::TIniFile ini(paths_.SettingsFilePath());
        state_.SaveAll(ini, UnitSection(info_.PortName));
    } catch (const std::exception&) {
    }
    // busy_ is set directly instead of with a BusyScope, so controls are enabled again only when
    // the reconnection succeeds. Otherwise the window is closed.
    busy_ = true;
    if (!ConnectAndShow(false)) {
        busy_ = false;
        if (view_) view_->CloseWindow();
        return;
    }
    EnableControls(true);
}

// Item 1 selects the J series. On failure the view is reset to the state's type, so the combo box
// keeps matching the chip setting.
void TMainLogic::TargetTypeChosen(int item) {
    std::string error;
    if (!lib_.Set18FJChip(item == 1, error)) {
        messages_.ErrorDialog(error);
        if (view_) view_->SetTargetTypeItem(state_.TargetType());
        return;
    }
    state_.SetTargetType(std::uint8_t(item == 1 ? 1 : 0));
    // Choosing the J series also passes false and kEraseBulk to SetModes.
    if (item == 1) state_.SetModes(false, kEraseBulk);
}

void TMainLogic::HelpClicked() {
    messages_.Ui().OpenHelp(paths_.HelpFilePath());
}

bool TMainLogic::ReadTargetToFile(const std::string& file) {
    BusyScope scope(*this);
    std::string error;
    IUiService& ui = messages_.Ui();
    const ProgressFn progress = [&ui](int position, bool allowCancel, const std::string& message) {
        return ui.Progress(position, allowCancel, message);
    };
    const bool ok = lib_.UploadFromTarget(file, progress, error);
    ui.EndProgress();
    if (!ok) {
        messages_.ErrorDialog(error);
        return false;
    }
    return true;
}

// closed_ makes a second call do nothing. busy_ stays set, so CanClose refuses from then on.
void TMainLogic::Closing() {
    if (closed_) return;
    closed_ = true;
    busy_ = true;
    try {
        qel::TIniFile ini(paths_.SettingsFilePath());
        mru_.Save(ini, "TYXMRU");
        std::string dir = openDirectory_;
        // The saved path is the folder of the last download file when one exists, else the current
        // open directory.
        if (auto slash = lastDownloadFile_.find_last_of('/'); slash != std::string::npos)
            dir = lastDownloadFile_.substr(0, slash + 1);
        ini.WriteString("TYX Paths", "Last Path", dir);
        // Unit settings are written only after a QEL connection, under that port's section.
        if (info_.FirmwareKind == kFirmwareQel) state_.SaveAll(ini, UnitSection(info_.PortName));
    } catch (const std::exception& e) {
        messages_.PlainMessage(e.what());
    }
    std::string error;
    // Disconnect is called only when a library is current, and its error is ignored during
    // shutdown.
    if (lib_.HasCurrentLibrary()) lib_.Disconnect(error);
}

void TMainLogic::RunningChanged(bool running) {
    if (view_) view_->SetRunCaption(running ? "Stop Program" : "Run Program");
}

void TMainLogic::ModesChanged() {
    const std::uint8_t e = state_.EraseMode();
    SetPanel(Panel::EraseMode, e == kEraseBulk ? "Bulk" : e == kEraseWhenNeeded ? "When needed" : "No Erase");
    SetPanel(Panel::ProgramMode, state_.NormalProgramMode() ? "Normal" : "Fast");
}

void TMainLogic::AppearanceChanged() {
    if (view_)
        view_->ApplyAppearance(state_.BackgroundBitmap(), state_.TargetMessageVisible(),
                               state_.TargetMessageX(), state_.TargetMessageY());
    SetTargetsSupported(families_);
}

void TMainLogic::TargetTypeChanged() {
    if (view_) view_->SetTargetTypeItem(state_.TargetType() == 1 ? 1 : 0);
}

// A stored bitmap that no longer exists falls back to the default. Window position and message
// position both default to 208, 114.
void TMainLogic::LoadSettings(qel::TIniFile& f, const std::string& s) {
    const std::string defaultBitmap = paths_.TyxDirectory() + "spbu.bmp";
    std::string bitmap = f.ReadString(s, "BMP", defaultBitmap);
    std::error_code ec;
    if (!fs::exists(bitmap, ec)) bitmap = defaultBitmap;
    const int x = f.ReadInteger(s, "Target Message X", 208), y = f.ReadInteger(s, "Target Message Y", 114);
    state_.SetBackgroundBitmap(bitmap);
    state_.SetTargetMessageVisible(f.ReadBool(s, "Target Message Visible", true));
    state_.SetTargetMessagePosition(x, y);
    state_.SetTargetMessageText(f.ReadString(s, "Target Message Text", kDefaultTargetMessage));
    if (view_) view_->SetWindowPosition(f.ReadInteger(s, "Left", 208), f.ReadInteger(s, "Top", 114));
    // The target type is read from its own "TargetSettings" section, not from s. Any value other
    // than the two known names leaves the chip setting and the state unchanged.
    const std::string type = f.ReadString("TargetSettings", "TargetType", "ttNormal");
    if (type == "ttNormal" || type == "ttJseries") {
        const bool j = type == "ttJseries";
        std::string error;
        if (lib_.Set18FJChip(j, error))
            state_.SetTargetType(j ? 1 : 0);
        else
            messages_.ErrorDialog(error);
    }
}

void TMainLogic::SaveSettings(qel::TIniFile& f, const std::string& s) {
    f.WriteString(s, "BMP", state_.BackgroundBitmap());
    f.WriteInteger(s, "Target Message X", state_.TargetMessageX());
    f.WriteInteger(s, "Target Message Y", state_.TargetMessageY());
    f.WriteBool(s, "Target Message Visible", state_.TargetMessageVisible());
    f.WriteString(s, "Target Message Text", state_.TargetMessageText());
    // Without a view, the default position 208, 114 is written.
    int left = 208, top = 114;
    if (view_) view_->WindowPosition(left, top);
    f.WriteInteger(s, "Left", left);
    f.WriteInteger(s, "Top", top);
    f.WriteString("TargetSettings", "TargetType", state_.TargetType() == 1 ? "ttJseries" : "ttNormal");
}

// Returns an exit code or kRunWindowLoop. A serial check port of 1 or more runs only the comm test
// on the serial library, with no connection. Every other path first connects, then runs at most
// one of: firmware update, or target type followed by a file operation.
int TMainLogic::Start(const CommandLine& cl) {
    IUiService& ui = messages_.Ui();
    if (cl.serialCheckPort >= 1) {
        if (!lib_.SelectDebuggerLibrary(kSerialLibrary)) {
            messages_.PlainMessage(
                "Error loading: QELTYX library. There is a problem with the software installed. "
                "Please reinstall the software. ");
            return kExitFailed;
        }
        ui.ShowDisplayMessage("Serial test", "Performing serial communication test");
        std::string report;
        const bool ok = lib_.TestComm(cl.serialCheckPort, report);
        if (!ok) messages_.ErrorDialog(report);
        ui.HideDisplayMessage();
        return ok ? kExitSuccess : kExitFailed;
    }
    if (!ConnectAndShow(true)) {
        messages_.ShowTyxMessage("Could not connect", "TYX", kOk);
        ui.HideDisplayMessage();
        return kExitFailed;
    }
    if (cl.firmwareUpdate) {
        ui.HideDisplayMessage();
        if (!unattendedUpdate_) {
            messages_.ErrorDialog("The firmware update is not available in this version of the program");
            return kExitFailed;
        }
        if (!unattendedUpdate_()) return kExitFailed;
        ui.ShowDisplayMessage("TYX", "Updated firmware");
        ui.Wait(1000);
        ui.HideDisplayMessage();
        return kExitSuccess;
    }
    if (cl.targetType) {
        std::string error;
        // Any 'J' in the target type text selects the J series.
        if (!lib_.Set18FJChip(cl.targetType->find('J') != std::string::npos, error)) {
            messages_.ErrorDialog(error);
            return kExitFailed;
        }
    }
    switch (cl.fileOperation) {
    case CommandLine::FileOperation::None:
        ui.HideDisplayMessage();
        if (startupChecks_) startupChecks_();
        EnableControls(true);
        return kRunWindowLoop;
    case CommandLine::FileOperation::Download: {
        // The unattended operations create the error file first, so errors are reported through it
        // (ErrorFileMode).
        messages_.CreateErrorFile();
        ui.HideDisplayMessage();
        if (!DownloadFile(cl.file)) return kExitFailed;
        // DownloadFile has just cleared Running, so this call starts the program instead of
        // halting it.
        if (!RunProgramClicked()) return kExitFailed;
        if (state_.Running()) {
            ui.ShowDisplayMessage("TYX", "The program should now be running");
            ui.Wait(1000);
            ui.HideDisplayMessage();
        }
        return kExitSuccess;
    }
    case CommandLine::FileOperation::ReadAll:
        messages_.CreateErrorFile();
        ui.HideDisplayMessage();
        if (!ReadTargetToFile(cl.file)) return kExitFailed;
        ui.ShowDisplayMessage("TYX", "The device is read to the supplied file");
        ui.Wait(1000);
        ui.HideDisplayMessage();
        return kExitSuccess;
    case CommandLine::FileOperation::ReadData:
        messages_.CreateErrorFile();
        ui.HideDisplayMessage();
        // Without the advanced window's hook, "/RD" always fails with an error dialog.
        if (readDataEepromToFile) {
            if (!readDataEepromToFile(cl.file)) return kExitFailed;
            ui.ShowDisplayMessage("TYX", "The device is read to the supplied file");
            ui.Wait(1000);
            ui.HideDisplayMessage();
            return kExitSuccess;
        }
        messages_.ErrorDialog(
            "Reading the data EEPROM to a file is not available in this version of the program");
        return kExitFailed;
    }
    return kExitFailed;
}

// Logs are finished before unloading, because finishing needs the library that is still loaded.
// Log errors are only shown.
void TMainLogic::FinishLibraries(IDebugger& lib, TMessages& messages, const CommandLine& cl) {
    if (cl.debugLog) {
        std::string error;
        if (!lib.FinishLibraryLogs(error)) messages.PlainMessage(error);
    }
    messages.Ui().HideDisplayMessage();
    lib.UnloadDebuggerLibraries();
}

} // namespace tyx

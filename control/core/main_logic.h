// The main window's decisions: status panels, enabling of controls, the button and key handlers, the
// display settings, closing, and the program's start-up sequence with its unattended operations.
// The Qt window implements IMainView and forwards its events here.
#pragma once

#include <functional>
#include <string>

#include "control/core/burn_log.h"
#include "control/core/command_line.h"
#include "control/core/connection.h"
#include "control/core/mru_list.h"
#include "control/core/target_state.h"

namespace tyx {

class IDebugger;
class TMessages;
class ControlPaths;
class IDownloadWindows;

enum class Control {
    Download,
    MruArrow,
    TestTarget,
    RunProgram,
    UpdateFirmware,
    TestTyx,
    ConfigurePort,
    CheckComm,
    Help,
    Advanced,
    TargetType,
    Picture,
};
inline constexpr int kControlCount = 12;

enum class Panel { Status = 0, ProgramMode = 1, EraseMode = 2, TYXType = 3, COMM = 4 };

class IMainView {
public:
    virtual ~IMainView() = default;
    virtual void SetPanel(Panel panel, const std::string& text) = 0;
    virtual void SetTargetMessage(const std::string& text) = 0;
    virtual void SetRunCaption(const std::string& caption) = 0;
    virtual void SetControlEnabled(Control control, bool enabled) = 0;
    virtual void SetTargetTypeItem(int item) = 0;
    virtual void ApplyAppearance(const std::string& bitmap, bool visible, int x, int y) = 0;
    virtual void SetWindowPosition(int left, int top) = 0;
    virtual void WindowPosition(int& left, int& top) const = 0;
    virtual void CloseWindow() = 0;
};

// Exit codes of the program.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailed = 1;
// Start-up result asking the caller to run the window loop.
inline constexpr int kRunWindowLoop = -1;

class TMainLogic : public ITargetStateListener {
public:
    TMainLogic(IDebugger& lib, TMessages& messages, const ControlPaths& paths, TTargetState& state,
               TConnectionLogic& connection);
    void SetView(IMainView* view) { view_ = view; }
    // The firmware update of "+F" (true when it succeeded) and the checks after the first connection of
    // an interactive session; both are set by the program when it has them.
    void SetFirmwareHooks(std::function<bool()> unattendedUpdate, std::function<void()> startupChecks) {
        unattendedUpdate_ = std::move(unattendedUpdate);
        startupChecks_ = std::move(startupChecks);
    }
    // The download's voltage warning, burn code prompt and verification report windows; unset, they
    // are message boxes.
    void SetDownloadWindows(IDownloadWindows* windows) { downloadWindows_ = windows; }
    // For the firmware update: a panel's text and closing the window when the unit is lost.
    void ShowPanel(Panel p, const std::string& text) { SetPanel(p, text); }
    void CloseMainWindow() {
        if (view_) view_->CloseWindow();
    }

    // On creation: opening directory, recently used files, flags.
    void Created();
    // Steps 8 and 9 of the start-up after the windows exist: connect, then the unattended operation
    // of the command line. Returns an exit code, or kRunWindowLoop for an interactive session.
    int Start(const CommandLine& cl);
    // At the end of the program: finishes the logs ("+DEBUGLOG") and unloads the libraries.
    static void FinishLibraries(IDebugger& lib, TMessages& messages, const CommandLine& cl);

    bool ConnectAndShow(bool automatic);
    void DisableControls();
    void EnableControls(bool reportReload);

    // Handlers; those returning bool report success for unattended runs.
    void DownloadClicked();     // F7
    void DownloadLastClicked(); // F9
    bool DownloadFile(const std::string& path);
    void MruChosen(const std::string& caption);
    void TestTargetClicked();
    void TestTyxClicked();
    void CheckCommClicked();
    bool RunProgramClicked();
    void ConfigurePortClicked();
    void TargetTypeChosen(int item);
    void HelpClicked();
    bool ReadTargetToFile(const std::string& file);
    // The unattended "/RD" read of the data EEPROM (the advanced window's); unset: not available.
    std::function<bool(const std::string& file)> readDataEepromToFile;
    // Shortcut keys of the action list run only while controls are enabled.
    bool ActionAllowed() const { return controlsEnabled_; }
    // Closing: refused while busy; otherwise saves and disconnects (once).
    bool CanClose() const { return !busy_; }
    void Closing();

    void SetTargetsSupported(const std::string& families);
    const Tconnectioninfo& Info() const { return info_; }
    bool Busy() const { return busy_; }
    const std::string& LastDownloadFile() const { return lastDownloadFile_; }
    const TMRUList& Mru() const { return mru_; }
    const std::string& OpenDirectory() const { return openDirectory_; }
    // Every panel's text, for tests and screenshots.
    const std::string& PanelText(Panel p) const { return panels_[int(p)]; }

    // ITargetStateListener
    void RunningChanged(bool running) override;
    void MessageChanged(const std::string&) override {}
    void LoadSettings(qel::TIniFile& file, const std::string& section) override;
    void SaveSettings(qel::TIniFile& file, const std::string& section) override;
    void WarningsChanged() override {}
    void ModesChanged() override;
    void AppearanceChanged() override;
    void TargetTypeChanged() override;

private:
    void SetPanel(Panel p, const std::string& text);
    void WriteMru();
    void TargetDetected(const std::string& name);
    // Whether the file's code may go to the chip on the target; target: the chip's name, for the
    // later steps of the download.
    bool CheckCodeTarget(const std::string& file, bool qelFirmware, std::string& target);

    IDebugger& lib_;
    TMessages& messages_;
    const ControlPaths& paths_;
    TTargetState& state_;
    TConnectionLogic& connection_;
    IMainView* view_ = nullptr;

    Tconnectioninfo info_;
    bool busy_ = false;
    bool controlsEnabled_ = true;
    bool closed_ = false;
    std::string lastDownloadFile_;
    std::string openDirectory_;
    TMRUList mru_;
    std::string families_;
    std::string panels_[5];
    std::function<bool()> unattendedUpdate_;
    std::function<void()> startupChecks_;
    IDownloadWindows* downloadWindows_ = nullptr;
    TBurnLog burnLog_;
};

// "PIC16,PIC18 and DSPIC" etc. for the families bits, or "" when the combination names none.
std::string FamiliesText(std::uint8_t families);
// " for PIC16 PIC18 DSPIC" style suffix of the unit description.
std::string FamiliesSuffix(std::uint8_t families);
// The device number "Check COMM" tests for a port entry: -1 for a COM port, else the last digit 1-9 or 0.
int CheckCommPort(const std::string& portText);

} // namespace tyx

// The advanced control window "TYX Advanced" with its side panel (the erase/verify frame or one of the
// target interface frames), its "Options" menu, the one-word window and the configuration window. The
// operations themselves are TAdvancedLogic's. The window is a target-state listener: it shows the status
// text, follows the modes, the running flag and the options, and loads and saves the advanced settings.
//
// objectNames of the menu: "optionsmenu" with the actions "cpufusewarning", "lowvoltagewarning",
// "downloadcompletemessage" and the submenu "updatefirmwaresettings" ("updateuserselect",
// "updateqelfirmware", "updatemicrochipfirmware", "updateother").
#pragma once

#include <QDialog>
#include <functional>
#include <optional>
#include <string>

#include "common/chip_record.h"
#include "control/core/advanced_logic.h"
#include "control/core/interface_frame_logic.h"
#include "control/core/target_state.h"

class QAction;
class QComboBox;
class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QWidget;

namespace tyx {

class IDebugger;
class IServiceLibrary;
class TInterfaceFrame;
class TMessages;

class TWriteOne : public QDialog {
    Q_OBJECT
public:
    explicit TWriteOne(QWidget* parent = nullptr);
    QLineEdit *addressbox, *valuebox;
    QPushButton* writeButton;
};

class Tconfigfuses : public QDialog {
    Q_OBJECT
public:
    Tconfigfuses(const std::string& words, const std::vector<std::string>& fuses, QWidget* parent = nullptr);
};

// The erase and verify frame of the side panel.
class Tdelframe : public QWidget {
    Q_OBJECT
public:
    explicit Tdelframe(QWidget* parent = nullptr);
};

// What the side panel can show; each has its button in "Other Options".
enum class FramePanel { Pic16, Pic18, DsPic, EraseVerify };

class TAdvancedCtrl : public QDialog, public ITargetStateListener, public IFrameHost {
    Q_OBJECT
public:
    // Chooses a file: save true for "Save from Target", false for the open dialog with the title given.
    // Returns nothing when cancelled.
    using FileChooser = std::function<std::optional<std::string>(bool save, const std::string& title)>;
    // Downloads a file the way the main window does ("From Hex/Coff file").
    using DownloadFn = std::function<bool(const std::string& file)>;

    TAdvancedCtrl(IAdvancedCalls& calls, IDebugger& lib, TMessages& messages, TTargetState& state,
                  const qel::DeviceDatabase& db, QWidget* parent = nullptr);
    ~TAdvancedCtrl() override;

    void SetFileChooser(FileChooser chooser) { chooser_ = std::move(chooser); }
    void SetDownload(DownloadFn download) { download_ = std::move(download); }
    // The library calls of the interface frames and the port text of the connection dialog; without
    // them the three interface buttons stay disabled.
    void SetServiceLibrary(IServiceLibrary* service, std::function<std::string()> portText);
    TAdvancedLogic& Logic() { return logic_; }
    bool Busy() const { return busy_; }
    bool FrameOpen() const { return frame_ != nullptr; }
    // The kind of the open frame (meaningful only while FrameOpen()).
    FramePanel OpenFrameKind() const { return frameKind_; }
    // The open interface frame, or null.
    TInterfaceFrame* InterfaceFrame() const;
    // The one-word window (created on first use) and the configuration window's last contents.
    TWriteOne& WriteOneWindow();

    void DisableAll() override;
    void EnableAll() override;
    // Runs "Redetect" and sets the radio buttons, burn boxes and option checks from the target state.
    void Prepare();
    // Opens the frame of the kind in the side panel, or closes it when it is the one open.
    void ShowFrame(FramePanel kind);
    void ToggleEraseVerifyFrame() { ShowFrame(FramePanel::EraseVerify); }

    // ITargetStateListener
    void RunningChanged(bool running) override;
    void MessageChanged(const std::string& text) override;
    void LoadSettings(qel::TIniFile& file, const std::string& section) override;
    void SaveSettings(qel::TIniFile& file, const std::string& section) override;
    void WarningsChanged() override;
    void ModesChanged() override;
    void AppearanceChanged() override {}
    void TargetTypeChanged() override {}

    // IFrameHost (DisableAll and EnableAll above)
    void StatusMessage(const std::string& text) override;
    void SetRunning(bool running) override;
    void ReportStatus(const std::string& report) override;
    void SetBusy(bool busy) override { busy_ = busy; }
    std::string PortText() const override { return portText_ ? portText_() : std::string(); }

    // Escape closes the window like "Ok": not while an operation or a signal thread runs.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void Report();
    void Redetect();
    void Assign();
    void ModesFromState();
    void ChangeModes(std::uint8_t eraseMode, bool normal, const char* text);
    void ToggleBurn(std::uint8_t bit);
    std::optional<std::string> Choose(bool save, const std::string& title);
    void CloseFrame(bool narrow);
    void ConnectEraseVerifyFrame();
    void ShowVerification(const std::string& report);

    IAdvancedCalls& calls_;
    IDebugger& lib_;
    TMessages& messages_;
    TTargetState& state_;
    const qel::DeviceDatabase& db_;
    TAdvancedLogic logic_;
    FileChooser chooser_;
    DownloadFn download_;
    IServiceLibrary* service_ = nullptr;
    std::function<std::string()> portText_;
    // The file "Verify Against File" checks against while its results are shown.
    std::string verifyFile_;
    bool busy_ = false, updating_ = false;
    QPlainTextEdit* opResult_;
    QComboBox* devicecombo_;
    QWidget* framepanel_;
    QWidget* frame_ = nullptr;
    FramePanel frameKind_ = FramePanel::EraseVerify;
    QPushButton *eraseverifyframe_, *pic16frame_, *pic18frame_, *dspicframe_;
    QAction *cpuFuseWarning_, *lowVoltageWarning_, *downloadCompleteMessage_;
    QAction* updateIndex_[4];
    QRadioButton *bulk_, *noErase_, *fast_, *normal_, *run_, *halt_;
    QCheckBox *burnProgram_, *burnData_, *burnConfig_;
    TWriteOne* writeOne_ = nullptr;
};

inline constexpr int kFramePanelWidth = 177;

} // namespace tyx

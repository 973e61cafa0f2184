// The advanced control window "TYX Advanced" with its erase/verify frame, the one-word window and the
// configuration window. The operations themselves are TAdvancedLogic's.
#pragma once

#include <QDialog>
#include <functional>
#include <optional>
#include <string>

#include "common/chip_record.h"
#include "control/core/advanced_logic.h"

class QComboBox;
class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QWidget;

namespace tyx {

class IDebugger;
class TMessages;
class TTargetState;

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

class TAdvancedCtrl : public QDialog {
    Q_OBJECT
public:
    // Chooses a file: save true for "Save from Target", false for the open dialog with the title given.
    // Returns nothing when cancelled.
    using FileChooser = std::function<std::optional<std::string>(bool save, const std::string& title)>;
    // Downloads a file the way the main window does ("From Hex/Coff file").
    using DownloadFn = std::function<bool(const std::string& file)>;

    TAdvancedCtrl(IAdvancedCalls& calls, IDebugger& lib, TMessages& messages, TTargetState& state,
                  const qel::DeviceDatabase& db, QWidget* parent = nullptr);

    void SetFileChooser(FileChooser chooser) { chooser_ = std::move(chooser); }
    void SetDownload(DownloadFn download) { download_ = std::move(download); }
    TAdvancedLogic& Logic() { return logic_; }
    bool Busy() const { return busy_; }
    bool FrameOpen() const { return frame_ != nullptr; }
    // The one-word window (created on first use) and the configuration window's last contents.
    TWriteOne& WriteOneWindow();

    void DisableAll();
    void EnableAll();
    // Runs "Redetect" and sets the radio buttons and burn boxes from the target state.
    void Prepare();
    void ToggleEraseVerifyFrame();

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

    IDebugger& lib_;
    TMessages& messages_;
    TTargetState& state_;
    const qel::DeviceDatabase& db_;
    TAdvancedLogic logic_;
    FileChooser chooser_;
    DownloadFn download_;
    bool busy_ = false, updating_ = false;
    QPlainTextEdit* opResult_;
    QComboBox* devicecombo_;
    QWidget* framepanel_;
    Tdelframe* frame_ = nullptr;
    QPushButton* eraseverifyframe_;
    QRadioButton *bulk_, *noErase_, *fast_, *normal_, *run_, *halt_;
    QCheckBox *burnProgram_, *burnData_, *burnConfig_;
    TWriteOne* writeOne_ = nullptr;
};

inline constexpr int kFramePanelWidth = 177;

} // namespace tyx

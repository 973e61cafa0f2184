// The windows of the firmware update: the Update Firmware dialog, the archive member dialog, the unit
// model dialog and the split-firmware notice, and QtFirmwareWindows, which shows them for the flow.
// Every message goes through the message functions (and so through the UI service).
#pragma once

#include <QDialog>
#include <QTimer>

#include "control/core/firmware_update.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace tyx {

class TMessages;

// "Update Firmware": shows a TFirmwareSelection and writes the user's clicks back to it.
class Tfirmwareselectionwnd : public QDialog {
    Q_OBJECT
public:
    explicit Tfirmwareselectionwnd(QWidget* parent = nullptr);
    // Loads the selection's state into the controls; Exec shows the dialog modally.
    void Load(TFirmwareSelection& selection);
    bool Exec(TFirmwareSelection& selection);
    // The 3-second refresh of the description.
    void RefreshDescription();
    // "Ok": closes only when the selection accepts.
    void OkClicked();

private:
    void SyncEnabled();

    TFirmwareSelection* selection_ = nullptr;
    QGroupBox* group_;
    QGroupBox* latestGroup_;
    QButtonGroup* latestButtons_;
    QRadioButton *qel_, *microchip_, *other_;
    QComboBox* combo_;
    QFrame* otherPanel_;
    QLineEdit* edit_;
    QLabel* description_;
    QTimer timer_;
    bool loading_ = false;
};

// "Firmware Selection": one member of an archive.
class Tarchivesel : public QDialog {
    Q_OBJECT
public:
    explicit Tarchivesel(QWidget* parent = nullptr);
    std::optional<int> Choose(const std::vector<std::string>& descriptions);
    QComboBox* Combo() const { return combo_; }

private:
    QComboBox* combo_;
};

// "TYX Selection": the unit model when the revision cannot be read.
class Ttyxselection : public QDialog {
    Q_OBJECT
public:
    explicit Ttyxselection(TMessages& messages, QWidget* parent = nullptr);
    std::optional<int> Choose();
    // "Continue": refused with a message while no model is selected.
    void ContinueClicked();
    int SelectedIndex() const;
    int SelectedRevision() const { return SelectedIndex() < 0 ? 0 : UnitModelRevision(SelectedIndex()); }

private:
    TMessages& messages_;
    QButtonGroup* models_;
};

// "Firmware Message": the split-firmware notice; it refuses one close in its first 8 seconds unless
// its check box was clicked.
class Tsplitfwwnd : public QDialog {
    Q_OBJECT
public:
    explicit Tsplitfwwnd(TMessages& messages, QWidget* parent = nullptr);
    // Shows it modally; returns the state of "Show this message on start up".
    bool ShowNotice();
    bool TimerActive() const { return timer_.isActive(); }
    void done(int result) override;

private:
    TMessages& messages_;
    QCheckBox* check_;
    QTimer timer_;
};

class QtFirmwareWindows : public IFirmwareWindows {
public:
    QtFirmwareWindows(TMessages& messages, QWidget* parent);
    bool ShowSelectionDialog(TFirmwareSelection& selection) override;
    std::optional<std::string> BrowseFirmwareFile(const std::string& initialDirectory) override;
    std::optional<int> SelectArchiveMember(const std::vector<std::string>& descriptions) override;
    std::optional<int> SelectUnitModel() override;
    bool SplitFirmwareNotice() override;
    void ShowVerificationResults(const std::string& report) override;

    Tfirmwareselectionwnd selectionWindow;
    Tarchivesel archiveWindow;
    Ttyxselection modelWindow;
    Tsplitfwwnd splitWindow;

private:
    TMessages& messages_;
    QWidget* parent_;
};

} // namespace tyx

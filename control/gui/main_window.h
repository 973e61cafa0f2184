// The main window Tcontrolwnd. Object names: "downloadtotarget", "mrubutton", "testtarget",
// "runprogram", "updatefirmware", "testtyx", "configureport", "checkcomm", "helpbutton", "advanced",
// "targettype" (group) with "normalpic" and "jseriespic", "picturepanel", "picture", "targetmessage",
// "statusbar" with the panels "statuspanel", "programmodepanel", "erasemodepanel", "tyxtypepanel",
// "commpanel"; the actions "downloadaction" (F7), "runaction" (F2), "helpaction" (F1),
// "testtargetaction" (F5), "downloadlastaction" (F9) and "productiontestaction" (Shift+Alt+Backspace).
#pragma once

#include <QMainWindow>
#include <map>

#include "control/core/main_logic.h"

class QLabel;
class QPushButton;
class QToolButton;
class QRadioButton;
class QGroupBox;

namespace tyx {

class TPicturePanel;

class Tcontrolwnd : public QMainWindow, public IMainView {
    Q_OBJECT
public:
    Tcontrolwnd(TMainLogic& logic, TTargetState& state, QWidget* parent = nullptr);

    void SetPanel(Panel panel, const std::string& text) override;
    void SetTargetMessage(const std::string& text) override;
    void SetRunCaption(const std::string& caption) override;
    void SetControlEnabled(Control control, bool enabled) override;
    void SetTargetTypeItem(int item) override;
    void ApplyAppearance(const std::string& bitmap, bool visible, int x, int y) override;
    void SetWindowPosition(int left, int top) override;
    void WindowPosition(int& left, int& top) const override;
    void CloseWindow() override { close(); }

    // Restores and raises the window (another start of the program asked for it).
    void BringToFront();

signals:
    void updateFirmwareRequested();
    void productionTestRequested();
    // A window this version does not have was asked for.
    void notAvailable(const QString& what);
    void shown();

protected:
    void closeEvent(QCloseEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    void OpenConfigure();
    void ShowMruMenu();

    TMainLogic& logic_;
    TTargetState& state_;
    std::map<Control, QWidget*> controls_;
    QLabel* panels_[5] = {};
    QLabel* targetMessage_ = nullptr;
    TPicturePanel* picture_ = nullptr;
    QPushButton* run_ = nullptr;
    QToolButton* mru_ = nullptr;
    QRadioButton* normal_ = nullptr;
    QRadioButton* jseries_ = nullptr;
    bool settingType_ = false;
};

} // namespace tyx

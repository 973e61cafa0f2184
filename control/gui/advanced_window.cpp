/*
 * Builds the advanced window and wires it to TAdvancedLogic, the library and the shared
 * TTargetState. Most buttons run a logic call and then Report, which copies the logic's status
 * into the state and the result box. The mode and run radio buttons go to the library first and
 * change the state only on success. The listener methods keep the controls in step with the state,
 * with updating_ keeping those programmatic changes from calling the library again. DisableAll and
 * EnableAll bracket each operation and set busy_, which blocks closing. A side panel holds at most
 * one frame at a time.
 */
#include "control/gui/advanced_window.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <unistd.h>

#include "common/ini_file.h"
#include "control/core/debugger.h"
#include "control/core/diagnostics_wizard.h"
#include "control/core/memory_view.h"
#include "control/core/messages.h"
#include "control/core/target_state.h"
#include "control/gui/dspic_interface_frame.h"
#include "control/gui/pic16_interface_frame.h"
#include "control/gui/pic18_interface_frame.h"
#include "control/gui/verification_windows.h"

namespace tyx {

namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// Object names matter: findChild later finds the oscillator, interface and frame buttons by these
// names.
QPushButton* Button(const char* name, const QString& text) {
    auto* b = new QPushButton(text);
    b->setObjectName(name);
    return b;
}

template <class T> T* Named(T* w, const char* name) {
    w->setObjectName(name);
    return w;
}

// Letters are upper-cased through unsigned char, so any case of "mcp250xx" matches.
bool IsMcp(const std::string& device) {
    std::string up = device;
    for (auto& c : up) c = char(std::toupper(static_cast<unsigned char>(c)));
    return up == "MCP250XX";
}

bool ContainsNoCase(const std::string& text, const std::string& part) {
    return QString::fromStdString(text).contains(Q(part), Qt::CaseInsensitive);
}

// These buttons stay disabled: the constructor and every EnableAll disable them again.
const char* const kOscButtons[] = {"pic16oscframe", "pic18oscframe", "dspicoscframe"};
// The pin-level interface frames need the service calls of the library.
const char* const kInterfaceButtons[] = {"pic16frame", "pic18frame", "dspicframe"};
const char* const kNoInterfaceTip =
    "The pin-level interface is not available in this version of the program.";

// The narrow panel has room for one button per line: the rows of the frame's groups become columns.
void StackFrameButtons(QWidget* frame) {
    // Only group boxes laid out in a row are changed. The old layout must be deleted before a new
    // one can be installed on the group. Deleting it leaves its widgets in the group, and the new
    // column takes them in their old order.
    for (auto* group : frame->findChildren<QGroupBox*>()) {
        auto* row = qobject_cast<QHBoxLayout*>(group->layout());
        if (!row) continue;
        QList<QWidget*> widgets;
        for (int i = 0; i < row->count(); ++i)
            if (QWidget* w = row->itemAt(i)->widget()) widgets << w;
        delete row;
        auto* column = new QVBoxLayout(group);
        for (QWidget* w : widgets) column->addWidget(w);
    }
}

} // namespace

// ---- companion windows ----

TWriteOne::TWriteOne(QWidget* parent) : QDialog(parent) {
    setObjectName("TWriteOne");
    setWindowTitle("Write One Word");
    setWindowFlag(Qt::Tool);
    auto* l = new QVBoxLayout(this);
    l->addWidget(new QLabel("Address (Hex)"));
    l->addWidget(addressbox = Named(new QLineEdit, "addressbox"));
    l->addWidget(new QLabel("Value (Hex)"));
    l->addWidget(valuebox = Named(new QLineEdit, "valuebox"));
    l->addWidget(writeButton = Button("writebutton", "Write"));
    // A default button lets Enter in either box start the write.
    writeButton->setDefault(true);
    addressbox->setFocus();
}

Tconfigfuses::Tconfigfuses(const std::string& words, const std::vector<std::string>& fuses, QWidget* parent)
    : QDialog(parent) {
    setObjectName("Tconfigfuses");
    setWindowTitle("Configuration Fuses");
    auto* l = new QVBoxLayout(this);
    l->addWidget(new QLabel("Raw Data (Hex)"));
    auto* raw = Named(new QPlainTextEdit(Q(words)), "Memo1");
    raw->setReadOnly(true);
    l->addWidget(raw);
    l->addWidget(new QLabel("Fuses"));
    QStringList lines;
    for (const auto& f : fuses) lines << Q(f);
    // The fuse names appear one per line; unlike Memo1, this box is not made read-only.
    l->addWidget(Named(new QPlainTextEdit(lines.join('\n')), "Memo2"));
    auto* ok = Button("okbutton", "Ok");
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    l->addWidget(ok);
}

// No button is connected here; ConnectEraseVerifyFrame finds them by these object names, so the
// names must stay in step.
Tdelframe::Tdelframe(QWidget* parent) : QWidget(parent) {
    setObjectName("Tdelframe");
    auto* l = new QVBoxLayout(this);
    auto* erase = Named(new QGroupBox("Erase Options"), "eraseoptions");
    auto* el = new QVBoxLayout(erase);
    el->addWidget(Button("chiperasebut", "Chip Erase"));
    el->addWidget(Button("progerasebut", "Program Memory Erase"));
    el->addWidget(Button("dateeerasebut", "Data EEPROM Erase"));
    l->addWidget(erase);
    auto* verify = Named(new QGroupBox("Verify Options"), "verifyoptions");
    auto* vl = new QVBoxLayout(verify);
    vl->addWidget(Button("vblankbutton", "Chip Blank"));
    vl->addWidget(Button("vprogmembut", "Program Memory Blank"));
    vl->addWidget(Button("vdataeebut", "Data EEPROM Blank"));
    vl->addWidget(Button("verifyfilebut", "Verify Against File"));
    l->addWidget(verify);
    l->addStretch();
}

// ---- the window ----

TAdvancedCtrl::TAdvancedCtrl(IAdvancedCalls& calls, IDebugger& lib, TMessages& messages, TTargetState& state,
                             const qel::DeviceDatabase& db, QWidget* parent)
    : QDialog(parent), calls_(calls), lib_(lib), messages_(messages), state_(state), db_(db),
      logic_(calls, messages, TAdvancedLogic::Hooks{}) {
    setObjectName("TAdvancedCtrl");
    setWindowTitle("TYX Advanced");
    // logic_ starts with empty hooks in the initializer list; the hooks calling this window's
    // members are set here, once the object exists.
    TAdvancedLogic::Hooks hooks;
    hooks.disableAll = [this] { DisableAll(); };
    hooks.enableAll = [this] { EnableAll(); };
    hooks.progress = [&messages](int position, bool allowCancel, const std::string& text) {
        return messages.Ui().Progress(position, allowCancel, text);
    };
    hooks.finishProgress = [&messages] { messages.Ui().EndProgress(); };
    hooks.showVerification = [this](const std::string& report) { ShowVerification(report); };
    hooks.showFuses = [this](const std::string& words, const std::vector<std::string>& fuses) {
        // The fuse window is modal and lives only for this call.
        Tconfigfuses window(words, fuses, this);
        window.exec();
    };
    logic_.SetHooks(std::move(hooks));

    auto* outer = new QHBoxLayout(this);
    auto* menuBar = new QMenuBar(this);
    menuBar->setObjectName("menubar");
    outer->setMenuBar(menuBar);
    QMenu* options = menuBar->addMenu("Options");
    options->setObjectName("optionsmenu");
    auto option = [this, options](const char* name, const char* text) {
        QAction* a = options->addAction(text);
        a->setObjectName(name);
        a->setCheckable(true);
        return a;
    };
    // This item shows and toggles ShowWarnings, the setting WarningCallback checks before asking
    // about a library warning.
    cpuFuseWarning_ = option("cpufusewarning", "Warn about CPU mode fuses");
    lowVoltageWarning_ = option("lowvoltagewarning", "Warn about potential problems with 3.3V programming");
    downloadCompleteMessage_ = option("downloadcompletemessage", "Show download complete message");
    QMenu* update = options->addMenu("Update Firmware Settings");
    update->setObjectName("updatefirmwaresettings");
    const char* const updateNames[] = {"updateuserselect", "updateqelfirmware", "updatemicrochipfirmware",
                                       "updateother"};
    const char* const updateTexts[] = {"User Select", "QEL Firmware", "Microchip Firmware", "Other"};
    // Action i stands for UpdateIndex i, and WarningsChanged checks only the matching action. For
    // example, UpdateIndex 2 checks "Microchip Firmware".
    for (int i = 0; i < 4; ++i) {
        updateIndex_[i] = update->addAction(updateTexts[i]);
        updateIndex_[i]->setObjectName(updateNames[i]);
        updateIndex_[i]->setCheckable(true);
        connect(updateIndex_[i], &QAction::triggered, this, [this, i] {
            state_.SetUpdateIndex(std::uint8_t(i));
            WarningsChanged();
        });
    }
    // The items only change the state; their check marks follow it (WarningsChanged).
    connect(cpuFuseWarning_, &QAction::triggered, this, [this] {
        state_.SetShowWarnings(!state_.ShowWarnings());
        WarningsChanged();
    });
    connect(lowVoltageWarning_, &QAction::triggered, this, [this] {
        state_.SetLowVoltageWarning(!state_.LowVoltageWarning());
        WarningsChanged();
    });
    connect(downloadCompleteMessage_, &QAction::triggered, this, [this] {
        state_.SetDownloadCompleteMessage(!state_.DownloadCompleteMessage());
        WarningsChanged();
    });

    auto* main = new QVBoxLayout;
    // The stretch goes to the main column, so the fixed-width frame panel keeps its width.
    outer->addLayout(main, 1);
    auto* grid = new QGridLayout;
    main->addLayout(grid);

    auto* read = Named(new QGroupBox("Read Device"), "readgroup");
    auto* rl = new QVBoxLayout(read);
    auto* rhex = Button("rhexbutton", "To Hexfile");
    auto* rid = Button("rdeviceidbutton", "Device ID");
    auto* rconf = Button("rconfigurationbutton", "Configuration");
    auto* rsum = Button("rchecksumbutton", "Checksum");
    for (auto* b : {rhex, rid, rconf, rsum}) rl->addWidget(b);
    grid->addWidget(read, 0, 0);

    auto* write = Named(new QGroupBox("Write Device"), "writegroup");
    auto* wl = new QVBoxLayout(write);
    auto* whex = Button("whexbutton", "From Hex/Coff file");
    auto* cal1 = Button("cal1button", "Calibrate tyx chip");
    auto* one = Button("wonewordbutton", "One Word");
    auto* cal2 = Button("cal2button", "Calibrate nontyx chip");
    // The calibration buttons are disabled only until the first EnableAll, which enables every
    // push button.
    cal1->setEnabled(false);
    cal2->setEnabled(false);
    for (auto* b : {whex, cal1, one, cal2}) wl->addWidget(b);
    grid->addWidget(write, 0, 1);

    auto* other = Named(new QGroupBox("Other Options"), "othergroup");
    auto* ol = new QGridLayout(other);
    ol->addWidget(pic16frame_ = Button("pic16frame", "Pic16 Interface"), 0, 0);
    ol->addWidget(pic18frame_ = Button("pic18frame", "Pic18 Interface"), 1, 0);
    ol->addWidget(dspicframe_ = Button("dspicframe", "dsPic Interface"), 2, 0);
    ol->addWidget(eraseverifyframe_ = Button("eraseverifyframe", "Erase/Verify Options"), 3, 0);
    ol->addWidget(Button("pic16oscframe", "Pic16 Osc"), 0, 1);
    ol->addWidget(Button("pic18oscframe", "Pic18 Osc"), 1, 1);
    ol->addWidget(Button("dspicoscframe", "dsPic Osc"), 2, 1);
    grid->addWidget(other, 1, 0, 1, 2);

    auto* device = Named(new QGroupBox("Device"), "devicegroup");
    auto* dl = new QHBoxLayout(device);
    devicecombo_ = Named(new QComboBox, "devicecombo");
    devicecombo_->setEditable(true);
    for (const auto& name : SelectableChipNames(db, 0xFF)) devicecombo_->addItem(Q(name));
    devicecombo_->completer()->setCompletionMode(QCompleter::PopupCompletion);
    // The combo box starts empty; Redetect fills in the detected chip's name.
    devicecombo_->setCurrentIndex(-1);
    dl->addWidget(devicecombo_, 1);
    auto* assign = Button("assignbutton", "Assign");
    auto* redetect = Button("redetectbutton", "Redetect");
    dl->addWidget(assign);
    dl->addWidget(redetect);
    grid->addWidget(device, 2, 0, 1, 2);

    // The lambda stores each new radio button in the member pointer passed by reference.
    auto radioGroup = [&](const char* groupName, const char* title, QRadioButton*& a, const char* an,
                          const char* at, QRadioButton*& b, const char* bn, const char* bt) {
        auto* g = Named(new QGroupBox(title), groupName);
        auto* l = new QVBoxLayout(g);
        l->addWidget(a = Named(new QRadioButton(at), an));
        l->addWidget(b = Named(new QRadioButton(bt), bn));
        return g;
    };
    grid->addWidget(radioGroup("erasemodes", "Erase Modes", bulk_, "emBulkErase", "Bulk erase", noErase_,
                               "emnoerase", "No Erase"),
                    3, 0);
    grid->addWidget(
        radioGroup("programmodes", "Program Modes", fast_, "pmFast", "Fast", normal_, "pmNormal", "Normal"),
        3, 1);
    // No toggled handler is connected yet, so this default choice does not reach the library.
    normal_->setChecked(true);
    grid->addWidget(
        radioGroup("targetstate", "Target State", run_, "runbutton", "Run", halt_, "haltbutton", "Halt"), 4,
        0);
    auto* burn = Named(new QGroupBox("Erase and Burn"), "burngroup");
    auto* bl = new QVBoxLayout(burn);
    bl->addWidget(burnProgram_ = Named(new QCheckBox("Program Memory"), "burn_program"));
    bl->addWidget(burnData_ = Named(new QCheckBox("Data EEPROM"), "burn_data"));
    bl->addWidget(burnConfig_ = Named(new QCheckBox("Config Memory"), "burn_config"));
    // The burn boxes start checked; Prepare later sets them from BurnFlags.
    for (auto* c : {burnProgram_, burnData_, burnConfig_}) c->setChecked(true);
    grid->addWidget(burn, 4, 1);

    // DisableAll skips text boxes, so results stay readable during an operation.
    main->addWidget(opResult_ = Named(new QPlainTextEdit, "opResult"));
    opResult_->setReadOnly(true);
    auto* ok = Button("okbutton", "Ok");
    ok->setDefault(true);
    main->addWidget(ok);

    // The panel stays hidden until ShowFrame; opening a frame makes the window wider by
    // kFramePanelWidth.
    framepanel_ = Named(new QWidget, "framepanel");
    framepanel_->setFixedWidth(kFramePanelWidth);
    // The frames' buttons share the narrow panel.
    framepanel_->setStyleSheet("QPushButton { min-width: 0px; padding: 3px 2px; }");
    (new QVBoxLayout(framepanel_))->setContentsMargins(0, 0, 0, 0);
    framepanel_->hide();
    outer->addWidget(framepanel_);

    // Each wrapped operation is followed by Report, even when it was cancelled or failed, so the
    // result box always shows the logic's latest status.
    auto op = [this](QPushButton* b, std::function<void()> fn) {
        connect(b, &QPushButton::clicked, this, [this, fn] {
            fn();
            Report();
        });
    };
    op(rhex, [this] {
        if (auto file = Choose(true, "Save from Target")) logic_.ReadToHexFile(*file);
    });
    op(rid, [this] { logic_.ReadDeviceId(); });
    op(rconf, [this] {
        // A device counts as dsPIC when the combo text contains "DSPIC" in any case.
        logic_.ReadConfiguration(ContainsNoCase(devicecombo_->currentText().toStdString(), "DSPIC"));
    });
    op(rsum, [this] { logic_.Checksum(); });
    op(cal1, [this] { logic_.Calibrate(true); });
    op(cal2, [this] { logic_.Calibrate(false); });
    op(redetect, [this] { Redetect(); });
    connect(assign, &QPushButton::clicked, this, [this] { Assign(); });
    // The download goes through download_ and not through the logic. Nothing happens when no
    // callback was set or no file was chosen, and the status is changed only when the download
    // succeeds.
    connect(whex, &QPushButton::clicked, this, [this] {
        auto file = Choose(false, "Download To Target");
        if (!file || !download_) return;
        DisableAll();
        const bool ok = download_(*file);
        EnableAll();
        if (ok) {
            opResult_->setPlainText(Q(*file + " was written to the target device"));
            state_.SetStatusMessage(*file + " was written to the target device");
        }
    });
    connect(one, &QPushButton::clicked, this, [this] {
        TWriteOne& w = WriteOneWindow();
        w.exec();
    });
    connect(eraseverifyframe_, &QPushButton::clicked, this, [this] { ShowFrame(FramePanel::EraseVerify); });
    connect(pic16frame_, &QPushButton::clicked, this, [this] { ShowFrame(FramePanel::Pic16); });
    connect(pic18frame_, &QPushButton::clicked, this, [this] { ShowFrame(FramePanel::Pic18); });
    connect(dspicframe_, &QPushButton::clicked, this, [this] { ShowFrame(FramePanel::DsPic); });
    connect(ok, &QPushButton::clicked, this, [this] {
        if (!busy_) accept();
    });

    // toggled fires for the button leaving and for the one entering, so only the "on" call acts.
    // updating_ ignores changes made by ModesFromState, and the comparison with the state skips
    // the library call when nothing changes.
    connect(bulk_, &QRadioButton::toggled, this, [this](bool on) {
        if (on && !updating_ && state_.EraseMode() != kEraseBulk)
            ChangeModes(kEraseBulk, state_.NormalProgramMode(), "Erase mode is changed to bulk erase");
    });
    connect(noErase_, &QRadioButton::toggled, this, [this](bool on) {
        if (on && !updating_ && state_.EraseMode() != kEraseNone)
            ChangeModes(kEraseNone, state_.NormalProgramMode(), "Erase mode is changed to no erase");
    });
    connect(fast_, &QRadioButton::toggled, this, [this](bool on) {
        if (on && !updating_ && state_.NormalProgramMode())
            ChangeModes(state_.EraseMode(), false, "Programming mode changed to programming only");
    });
    connect(normal_, &QRadioButton::toggled, this, [this](bool on) {
        if (on && !updating_ && !state_.NormalProgramMode())
            ChangeModes(state_.EraseMode(), true, "Programming mode changed to erase program");
    });
    // A halt is sent only while the state says running, so choosing Halt twice sends it once.
    connect(halt_, &QRadioButton::toggled, this, [this](bool on) {
        if (!on || updating_ || !state_.Running()) return;
        DisableAll();
        std::string error;
        if (lib_.Halt(error)) {
            state_.SetRunning(false);
            state_.SetStatusMessage("Target halted");
        } else {
            messages_.ErrorDialog(error);
            state_.SetStatusMessage(error);
        }
        opResult_->setPlainText(Q(state_.StatusMessage()));
        EnableAll();
    });
    connect(run_, &QRadioButton::toggled, this, [this](bool on) {
        if (!on || updating_ || state_.Running()) return;
        DisableAll();
        std::string error;
        if (lib_.Run(error)) {
            state_.SetRunning(true);
            state_.SetStatusMessage("The target has been released from reset");
        } else {
            messages_.ErrorDialog(error);
            state_.SetStatusMessage(error);
        }
        opResult_->setPlainText(Q(state_.StatusMessage()));
        EnableAll();
    });
    // The bits passed are those of kBurnProgram, kBurnData and kBurnConfig.
    connect(burnProgram_, &QCheckBox::clicked, this, [this] { ToggleBurn(1); });
    connect(burnData_, &QCheckBox::clicked, this, [this] { ToggleBurn(2); });
    connect(burnConfig_, &QCheckBox::clicked, this, [this] { ToggleBurn(4); });

    for (const char* name : kOscButtons) findChild<QPushButton*>(name)->setEnabled(false);
    // The interface buttons start disabled with an explanatory tip; SetServiceLibrary enables them
    // once a service exists.
    for (const char* name : kInterfaceButtons) {
        auto* b = findChild<QPushButton*>(name);
        b->setEnabled(false);
        b->setToolTip(kNoInterfaceTip);
    }
    WarningsChanged();
    resize(433, 540);
}

TAdvancedCtrl::~TAdvancedCtrl() {
    // The window leaves the listener list so that the state never calls into a destroyed window.
    state_.RemoveListener(this);
    // An interface frame stops its signal threads before the window around it goes.
    delete frame_;
    frame_ = nullptr;
}

void TAdvancedCtrl::SetServiceLibrary(IServiceLibrary* service, std::function<std::string()> portText) {
    service_ = service;
    portText_ = std::move(portText);
    for (const char* name : kInterfaceButtons) {
        auto* b = findChild<QPushButton*>(name);
        b->setToolTip(service_ ? QString() : QString(kNoInterfaceTip));
        // For MCP250XX, during an operation or without a service, the buttons stay disabled; the
        // tip is cleared once a service exists.
        b->setEnabled(service_ && !busy_ && !IsMcp(logic_.CurrentDevice()));
    }
}

TInterfaceFrame* TAdvancedCtrl::InterfaceFrame() const {
    // This is null when no frame is open and for the erase/verify frame, which is a plain QWidget.
    return qobject_cast<TInterfaceFrame*>(frame_);
}

std::optional<std::string> TAdvancedCtrl::Choose(bool save, const std::string& title) {
    // A chooser set on the window replaces the file dialogs.
    if (chooser_) return chooser_(save, title);
    QString file =
        save
            ? QFileDialog::getSaveFileName(this, Q(title), QString(), "Intel HEX files (*.hex)")
            : QFileDialog::getOpenFileName(this, Q(title), QString(),
                                           "COFF or HEX files (*.hex *.cof *.o *.out);;COFF files (*.cof *.o "
                                           "*.out);;Intel HEX files (*.hex);;All Files (*)");
    if (file.isEmpty()) return std::nullopt;
    // A saved name without a suffix gets ".hex": "dump" becomes "dump.hex", while "dump.bin" is
    // kept.
    if (save && QFileInfo(file).suffix().isEmpty()) file += ".hex";
    return file.toStdString();
}

TWriteOne& TAdvancedCtrl::WriteOneWindow() {
    // The window is made once, owned by this dialog, and reused by every "One Word" click.
    if (!writeOne_) {
        writeOne_ = new TWriteOne(this);
        connect(writeOne_->writeButton, &QPushButton::clicked, this, [this] {
            // The button is disabled during the write so that a second click cannot start another
            // write.
            writeOne_->writeButton->setEnabled(false);
            logic_.WriteOneWord(writeOne_->addressbox->text().toStdString(),
                                writeOne_->valuebox->text().toStdString(), state_.NormalProgramMode());
            writeOne_->writeButton->setEnabled(true);
            Report();
        });
    }
    return *writeOne_;
}

void TAdvancedCtrl::Report() {
    state_.SetStatusMessage(logic_.Status());
    opResult_->setPlainText(Q(logic_.Status()));
}

void TAdvancedCtrl::DisableAll() {
    // busy_ is set first, so reject and closeEvent refuse while the controls are disabled.
    busy_ = true;
    // The group boxes of an interface frame stay enabled: a signal thread's button in them must stay
    // usable to stop the thread, and a disabled group box would disable it too.
    const bool groupsInFrame = frame_ && !InterfaceFrame();
    for (auto* w : findChildren<QWidget*>()) {
        if (qobject_cast<QGroupBox*>(w) && !(groupsInFrame && frame_->isAncestorOf(w))) continue;
        if (qobject_cast<QPlainTextEdit*>(w) || w == framepanel_ || w == frame_) continue;
        if (qobject_cast<QPushButton*>(w) || qobject_cast<QRadioButton*>(w) || qobject_cast<QCheckBox*>(w) ||
            qobject_cast<QComboBox*>(w) || qobject_cast<QGroupBox*>(w))
            w->setEnabled(false);
    }
}

void TAdvancedCtrl::EnableAll() {
    const bool mcp = IsMcp(logic_.CurrentDevice());
    // For MCP250XX busy_ is set here too; the end of EnableAll clears it.
    if (mcp) DisableAll();
    for (auto* w : findChildren<QWidget*>()) {
        if (qobject_cast<QPushButton*>(w) || qobject_cast<QRadioButton*>(w) || qobject_cast<QCheckBox*>(w) ||
            qobject_cast<QComboBox*>(w) || qobject_cast<QGroupBox*>(w))
            w->setEnabled(true);
    }
    for (const char* name : kOscButtons) findChild<QPushButton*>(name)->setEnabled(false);
    // Without a service the interface buttons are disabled again after the blanket enable.
    if (!service_)
        for (const char* name : kInterfaceButtons) findChild<QPushButton*>(name)->setEnabled(false);
    // For MCP250XX these four groups are disabled, which also disables every control inside them,
    // including the interface buttons.
    if (mcp)
        for (const char* group : {"erasemodes", "othergroup", "programmodes", "targetstate"})
            findChild<QGroupBox*>(group)->setEnabled(false);
    busy_ = false;
}

void TAdvancedCtrl::Assign() {
    DisableAll();
    const std::string typed = devicecombo_->currentText().toStdString();
    std::string found;
    // The typed text is matched against the database names in any case. The database's spelling is
    // kept in found, and the callback returns false once a match is found.
    db_.ForEachChip(
        [&](const qel::ChipRecord& chip) {
            const std::string name = chip.Name();
            if (QString::compare(Q(name), Q(typed), Qt::CaseInsensitive) == 0 && !typed.empty()) {
                found = name;
                return false;
            }
            return true;
        },
        0xFF);
    // An empty or unknown name shows a message and puts back the name of the current device.
    if (found.empty()) {
        messages_.ShowTyxMessage("Please enter a valid device", "TYX", kOk);
        devicecombo_->setEditText(Q(logic_.CurrentDevice()));
        EnableAll();
        return;
    }
    if (logic_.Assign(found, typed)) {
        // A red name marks an assigned device; Redetect puts back the default palette.
        QPalette p = devicecombo_->palette();
        p.setColor(QPalette::Text, Qt::red);
        devicecombo_->setPalette(p);
    } else {
        devicecombo_->setEditText(Q(logic_.CurrentDevice()));
    }
    Report();
    EnableAll();
}

void TAdvancedCtrl::ModesFromState() {
    // updating_ keeps the toggled handlers from sending these changes to the library.
    updating_ = true;
    (state_.NormalProgramMode() ? normal_ : fast_)->setChecked(true);
    if (state_.EraseMode() == kEraseBulk)
        bulk_->setChecked(true);
    else if (state_.EraseMode() == kEraseNone)
        noErase_->setChecked(true);
    updating_ = false;
}

void TAdvancedCtrl::ChangeModes(std::uint8_t eraseMode, bool normal, const char* text) {
    std::string error;
    if (lib_.SetEraseMode(eraseMode, normal, error)) {
        state_.SetModes(normal, eraseMode);
        state_.SetStatusMessage(text);
    } else {
        // The click has already moved a radio button, so a refused change puts the buttons back
        // from the unchanged state.
        ModesFromState();
        messages_.ErrorDialog(error);
        state_.SetStatusMessage(error);
    }
    opResult_->setPlainText(Q(state_.StatusMessage()));
}

void TAdvancedCtrl::ToggleBurn(std::uint8_t bit) {
    // XOR flips one bit: flags 7 with bit 2 give 5, which turns Data EEPROM off. The flipped flags
    // stay in the state whether or not the library takes them; only the status text differs.
    state_.SetBurnFlags(std::uint8_t(state_.BurnFlags() ^ bit));
    if (logic_.SetBurnMode(state_.BurnFlags()))
        state_.SetStatusMessage(kBurnModeText);
    else
        state_.SetStatusMessage(logic_.Status());
    opResult_->setPlainText(Q(state_.StatusMessage()));
}

// narrow is true only when no other frame follows, so switching frames keeps the window's width.
void TAdvancedCtrl::CloseFrame(bool narrow) {
    if (!frame_) return;
    delete frame_;
    frame_ = nullptr;
    framepanel_->hide();
    // The layout takes the hidden panel out of the minimum width before the window narrows.
    layout()->activate();
    if (narrow) resize(width() - kFramePanelWidth, height());
}

void TAdvancedCtrl::ConnectEraseVerifyFrame() {
    // The connections are made on the new frame's buttons and are deleted with the frame, so they
    // are made again each time an erase/verify frame is opened.
    auto op = [this](const char* name, std::function<void()> fn) {
        connect(frame_->findChild<QPushButton*>(name), &QPushButton::clicked, this, [this, fn] {
            fn();
            Report();
        });
    };
    op("chiperasebut", [this] { logic_.Erase(2); });
    op("progerasebut", [this] { logic_.Erase(0); });
    op("dateeerasebut", [this] { logic_.Erase(1); });
    op("vblankbutton", [this] { logic_.BlankCheck(1); });
    op("vprogmembut", [this] { logic_.BlankCheck(2); });
    op("vdataeebut", [this] { logic_.BlankCheck(3); });
    op("verifyfilebut", [this] {
        // verifyFile_ holds the file only during VerifyAgainstFile, so a verification report shown
        // from that call gets a memory view and any other report does not.
        if (auto file = Choose(false, "Verify Hex file")) {
            verifyFile_ = *file;
            logic_.VerifyAgainstFile(*file);
            verifyFile_.clear();
        }
    });
}

void TAdvancedCtrl::ShowFrame(FramePanel kind) {
    // The interface frames need the service library; without it their buttons do nothing.
    if (kind != FramePanel::EraseVerify && !service_) return;
    const bool wasOpen = frame_ != nullptr;
    bool closedOnly = false;
    if (wasOpen) {
        // Clicking the button of the open frame only closes it and narrows the window. Another
        // button replaces the frame at the same width, and with no frame open the window widens
        // first.
        closedOnly = frameKind_ == kind;
        CloseFrame(closedOnly);
    }
    if (!closedOnly) {
        if (!wasOpen) resize(width() + kFramePanelWidth, height());
        switch (kind) {
        case FramePanel::Pic16:
            frame_ = new TPic16I(*service_, messages_, *this, framepanel_);
            break;
        case FramePanel::Pic18:
            frame_ = new TPic18I(*service_, messages_, *this, framepanel_);
            break;
        case FramePanel::DsPic:
            frame_ = new TdsPicI(*service_, messages_, *this, framepanel_);
            break;
        case FramePanel::EraseVerify:
            frame_ = new Tdelframe(framepanel_);
            break;
        }
        frameKind_ = kind;
        if (kind != FramePanel::EraseVerify) StackFrameButtons(frame_);
        framepanel_->layout()->addWidget(frame_);
        if (kind == FramePanel::EraseVerify) ConnectEraseVerifyFrame();
        frame_->show();
        framepanel_->show();
        // A frame opened during an operation is disabled like the rest of the window.
        if (busy_) DisableAll();
    }
    const std::pair<QPushButton*, FramePanel> buttons[] = {{pic16frame_, FramePanel::Pic16},
                                                           {pic18frame_, FramePanel::Pic18},
                                                           {dspicframe_, FramePanel::DsPic},
                                                           {eraseverifyframe_, FramePanel::EraseVerify}};
    // The button of the open frame is shown in bold; after a close-only click none is.
    for (const auto& [button, k] : buttons) {
        QFont f = button->font();
        f.setBold(frame_ && frameKind_ == k);
        button->setFont(f);
    }
}

void TAdvancedCtrl::ShowVerification(const std::string& report) {
    // The display object is shared, so the source is set just for this report and cleared again
    // afterwards.
    TVerificationDisplay& display = VerificationDisplay(this);
    if (!verifyFile_.empty()) {
        // The memory view reads the target back and compares it with the file just verified.
        const std::string file = verifyFile_;
        display.SetMemoryViewSource(
            [this, file](WordImage& readBack, WordImage& fromFile, std::string& error) {
                // Only HEX files can be compared, because both sides are read with
                // ReadHexWordsFile.
                if (!QString::fromStdString(file).endsWith(".hex", Qt::CaseInsensitive)) {
                    error = "The memory view compares the target with HEX files only.";
                    return false;
                }
                if (!ReadHexWordsFile(file, fromFile, error)) return false;
                // The target is read back into a temporary HEX file named with the process ID, and
                // the file is removed whether or not the read succeeded.
                const std::string readBackFile =
                    QDir::temp().filePath(QString("tyx-readback-%1.hex").arg(::getpid())).toStdString();
                std::string libraryError;
                const bool read = calls_.UploadFromTarget(
                    readBackFile,
                    [this](int position, bool allowCancel, const std::string& text) {
                        return messages_.Ui().Progress(position, allowCancel, text);
                    },
                    libraryError);
                messages_.Ui().EndProgress();
                const bool ok =
                    read ? ReadHexWordsFile(readBackFile, readBack, error) : (error = libraryError, false);
                QFile::remove(QString::fromStdString(readBackFile));
                return ok;
            });
    } else {
        display.SetMemoryViewSource({});
    }
    ShowVerificationResults(report, messages_.Ui(), this);
    display.SetMemoryViewSource({});
}

void TAdvancedCtrl::Redetect() {
    // The target counts as not running before detection.
    state_.SetRunning(false);
    if (logic_.Redetect()) {
        // The detected chip's modes: MCP250XX only programs in the fast mode without erasing.
        if (IsMcp(logic_.CurrentDevice()))
            state_.SetModes(false, kEraseNone);
        else
            ApplyModesForTarget(logic_.CurrentDevice(), state_, lib_, messages_);
        ModesFromState();
        devicecombo_->setEditText(Q(logic_.CurrentDevice()));
        // The default palette removes the red of an assigned device name.
        devicecombo_->setPalette(QPalette());
        if (auto* edit = devicecombo_->lineEdit()) edit->deselect();
    }
    Report();
}

void TAdvancedCtrl::Prepare() {
    // WarningsChanged, then Redetect, whose mode changes are then shown by ModesFromState. The run
    // and burn controls are set under updating_ so that no run or halt call reaches the library.
    // For example, BurnFlags 5 checks Program Memory and Config Memory.
    WarningsChanged();
    Redetect();
    updating_ = true;
    (state_.Running() ? run_ : halt_)->setChecked(true);
    burnProgram_->setChecked(state_.BurnFlags() & 1);
    burnData_->setChecked(state_.BurnFlags() & 2);
    burnConfig_->setChecked(state_.BurnFlags() & 4);
    updating_ = false;
    ModesFromState();
}

void TAdvancedCtrl::RunningChanged(bool running) {
    // Changes while the window is hidden are ignored; Prepare sets the buttons when the window
    // opens.
    if (!isVisible()) return;
    updating_ = true;
    (running ? run_ : halt_)->setChecked(true);
    updating_ = false;
}

void TAdvancedCtrl::MessageChanged(const std::string& text) {
    opResult_->setPlainText(Q(text));
}

void TAdvancedCtrl::LoadSettings(qel::TIniFile& file, const std::string& section) {
    // Settings are loaded through the library, so the stored modes are the ones it accepted.
    LoadModeSettingsThroughLibrary(state_, lib_, messages_, file, section);
}

void TAdvancedCtrl::SaveSettings(qel::TIniFile& file, const std::string& section) {
    // The modes of MCP250XX are forced by the chip and are not the user's to keep.
    SaveModeSettings(state_, file, section, !IsMcp(logic_.CurrentDevice()));
}

void TAdvancedCtrl::WarningsChanged() {
    // The check marks are set from the state, so each menu click shows the state it produced.
    cpuFuseWarning_->setChecked(state_.ShowWarnings());
    lowVoltageWarning_->setChecked(state_.LowVoltageWarning());
    downloadCompleteMessage_->setChecked(state_.DownloadCompleteMessage());
    for (int i = 0; i < 4; ++i) updateIndex_[i]->setChecked(state_.UpdateIndex() == i);
}

void TAdvancedCtrl::ModesChanged() {
    // Only the radio buttons follow; an operation in progress keeps its controls disabled.
    ModesFromState();
}

void TAdvancedCtrl::StatusMessage(const std::string& text) {
    state_.SetStatusMessage(text);
    opResult_->setPlainText(Q(text));
}

void TAdvancedCtrl::SetRunning(bool running) {
    state_.SetRunning(running);
}

void TAdvancedCtrl::ReportStatus(const std::string& report) {
    opResult_->setPlainText(Q(report));
    // repaint draws the text at once, without waiting for the event loop during a long operation.
    opResult_->repaint();
}

void TAdvancedCtrl::reject() {
    // Escape does nothing while an operation runs.
    if (!busy_) QDialog::reject();
}

void TAdvancedCtrl::closeEvent(QCloseEvent* event) {
    // Closing is refused while busy.
    if (busy_) return event->ignore();
    QDialog::closeEvent(event);
}

void TAdvancedCtrl::hideEvent(QHideEvent* event) {
    // Hiding closes the write window, clears the status, gives detection back through the logic
    // and marks the target as not running.
    if (writeOne_) writeOne_->hide();
    state_.SetStatusMessage("");
    logic_.GiveDetectionBack();
    state_.SetRunning(false);
    QDialog::hideEvent(event);
}

} // namespace tyx

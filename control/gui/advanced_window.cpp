#include "control/gui/advanced_window.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCompleter>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "control/core/debugger.h"
#include "control/core/diagnostics_wizard.h"
#include "control/core/messages.h"
#include "control/core/target_state.h"
#include "control/gui/verification_windows.h"

namespace tyx {

namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

QPushButton* Button(const char* name, const QString& text) {
    auto* b = new QPushButton(text);
    b->setObjectName(name);
    return b;
}

template <class T> T* Named(T* w, const char* name) {
    w->setObjectName(name);
    return w;
}

bool IsMcp(const std::string& device) {
    std::string up = device;
    for (auto& c : up) c = char(std::toupper(static_cast<unsigned char>(c)));
    return up == "MCP250XX";
}

bool ContainsNoCase(const std::string& text, const std::string& part) {
    return QString::fromStdString(text).contains(Q(part), Qt::CaseInsensitive);
}

const char* const kOscButtons[] = {"pic16oscframe", "pic18oscframe", "dspicoscframe"};
// The pin-level interface frames are not part of this window yet.
const char* const kInterfaceButtons[] = {"pic16frame", "pic18frame", "dspicframe"};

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
    l->addWidget(Named(new QPlainTextEdit(lines.join('\n')), "Memo2"));
    auto* ok = Button("okbutton", "Ok");
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    l->addWidget(ok);
}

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
    : QDialog(parent), lib_(lib), messages_(messages), state_(state), db_(db),
      logic_(calls, messages, TAdvancedLogic::Hooks{}) {
    setObjectName("TAdvancedCtrl");
    setWindowTitle("TYX Advanced");
    TAdvancedLogic::Hooks hooks;
    hooks.disableAll = [this] { DisableAll(); };
    hooks.enableAll = [this] { EnableAll(); };
    hooks.progress = [&messages](int position, bool allowCancel, const std::string& text) {
        return messages.Ui().Progress(position, allowCancel, text);
    };
    hooks.finishProgress = [&messages] { messages.Ui().EndProgress(); };
    hooks.showVerification = [this](const std::string& report) {
        ShowVerificationResults(report, messages_.Ui(), this);
    };
    hooks.showFuses = [this](const std::string& words, const std::vector<std::string>& fuses) {
        Tconfigfuses window(words, fuses, this);
        window.exec();
    };
    logic_.SetHooks(std::move(hooks));

    auto* outer = new QHBoxLayout(this);
    auto* main = new QVBoxLayout;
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
    cal1->setEnabled(false);
    cal2->setEnabled(false);
    for (auto* b : {whex, cal1, one, cal2}) wl->addWidget(b);
    grid->addWidget(write, 0, 1);

    auto* other = Named(new QGroupBox("Other Options"), "othergroup");
    auto* ol = new QGridLayout(other);
    ol->addWidget(Button("pic16frame", "Pic16 Interface"), 0, 0);
    ol->addWidget(Button("pic18frame", "Pic18 Interface"), 1, 0);
    ol->addWidget(Button("dspicframe", "dsPic Interface"), 2, 0);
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
    devicecombo_->setCurrentIndex(-1);
    dl->addWidget(devicecombo_, 1);
    auto* assign = Button("assignbutton", "Assign");
    auto* redetect = Button("redetectbutton", "Redetect");
    dl->addWidget(assign);
    dl->addWidget(redetect);
    grid->addWidget(device, 2, 0, 1, 2);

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
    normal_->setChecked(true);
    grid->addWidget(
        radioGroup("targetstate", "Target State", run_, "runbutton", "Run", halt_, "haltbutton", "Halt"), 4,
        0);
    auto* burn = Named(new QGroupBox("Erase and Burn"), "burngroup");
    auto* bl = new QVBoxLayout(burn);
    bl->addWidget(burnProgram_ = Named(new QCheckBox("Program Memory"), "burn_program"));
    bl->addWidget(burnData_ = Named(new QCheckBox("Data EEPROM"), "burn_data"));
    bl->addWidget(burnConfig_ = Named(new QCheckBox("Config Memory"), "burn_config"));
    for (auto* c : {burnProgram_, burnData_, burnConfig_}) c->setChecked(true);
    grid->addWidget(burn, 4, 1);

    main->addWidget(opResult_ = Named(new QPlainTextEdit, "opResult"));
    opResult_->setReadOnly(true);
    auto* ok = Button("okbutton", "Ok");
    ok->setDefault(true);
    main->addWidget(ok);

    framepanel_ = Named(new QWidget, "framepanel");
    framepanel_->setFixedWidth(kFramePanelWidth);
    new QVBoxLayout(framepanel_);
    framepanel_->hide();
    outer->addWidget(framepanel_);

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
        logic_.ReadConfiguration(ContainsNoCase(devicecombo_->currentText().toStdString(), "DSPIC"));
    });
    op(rsum, [this] { logic_.Checksum(); });
    op(cal1, [this] { logic_.Calibrate(true); });
    op(cal2, [this] { logic_.Calibrate(false); });
    op(redetect, [this] { Redetect(); });
    connect(assign, &QPushButton::clicked, this, [this] { Assign(); });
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
    connect(eraseverifyframe_, &QPushButton::clicked, this, [this] { ToggleEraseVerifyFrame(); });
    connect(ok, &QPushButton::clicked, this, [this] {
        if (!busy_) accept();
    });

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
    connect(burnProgram_, &QCheckBox::clicked, this, [this] { ToggleBurn(1); });
    connect(burnData_, &QCheckBox::clicked, this, [this] { ToggleBurn(2); });
    connect(burnConfig_, &QCheckBox::clicked, this, [this] { ToggleBurn(4); });

    for (const char* name : kOscButtons) findChild<QPushButton*>(name)->setEnabled(false);
    for (const char* name : kInterfaceButtons) {
        auto* b = findChild<QPushButton*>(name);
        b->setEnabled(false);
        b->setToolTip("The pin-level interface is not available in this version of the program.");
    }
    resize(433, 520);
}

std::optional<std::string> TAdvancedCtrl::Choose(bool save, const std::string& title) {
    if (chooser_) return chooser_(save, title);
    QString file =
        save
            ? QFileDialog::getSaveFileName(this, Q(title), QString(), "Intel HEX files (*.hex)")
            : QFileDialog::getOpenFileName(this, Q(title), QString(),
                                           "COFF or HEX files (*.hex *.cof *.o *.out);;COFF files (*.cof *.o "
                                           "*.out);;Intel HEX files (*.hex);;All Files (*)");
    if (file.isEmpty()) return std::nullopt;
    if (save && QFileInfo(file).suffix().isEmpty()) file += ".hex";
    return file.toStdString();
}

TWriteOne& TAdvancedCtrl::WriteOneWindow() {
    if (!writeOne_) {
        writeOne_ = new TWriteOne(this);
        connect(writeOne_->writeButton, &QPushButton::clicked, this, [this] {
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
    busy_ = true;
    for (auto* w : findChildren<QWidget*>()) {
        if (qobject_cast<QGroupBox*>(w) && !(frame_ && frame_->isAncestorOf(w))) continue;
        if (qobject_cast<QPlainTextEdit*>(w) || w == framepanel_ || w == frame_) continue;
        if (qobject_cast<QPushButton*>(w) || qobject_cast<QRadioButton*>(w) || qobject_cast<QCheckBox*>(w) ||
            qobject_cast<QComboBox*>(w) || qobject_cast<QGroupBox*>(w))
            w->setEnabled(false);
    }
}

void TAdvancedCtrl::EnableAll() {
    const bool mcp = IsMcp(logic_.CurrentDevice());
    if (mcp) DisableAll();
    for (auto* w : findChildren<QWidget*>()) {
        if (qobject_cast<QPushButton*>(w) || qobject_cast<QRadioButton*>(w) || qobject_cast<QCheckBox*>(w) ||
            qobject_cast<QComboBox*>(w) || qobject_cast<QGroupBox*>(w))
            w->setEnabled(true);
    }
    for (const char* name : kOscButtons) findChild<QPushButton*>(name)->setEnabled(false);
    for (const char* name : kInterfaceButtons) findChild<QPushButton*>(name)->setEnabled(false);
    if (mcp)
        for (const char* group : {"erasemodes", "othergroup", "programmodes", "targetstate"})
            findChild<QGroupBox*>(group)->setEnabled(false);
    busy_ = false;
}

void TAdvancedCtrl::Assign() {
    DisableAll();
    const std::string typed = devicecombo_->currentText().toStdString();
    std::string found;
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
    if (found.empty()) {
        messages_.ShowTyxMessage("Please enter a valid device", "TYX", kOk);
        devicecombo_->setEditText(Q(logic_.CurrentDevice()));
        EnableAll();
        return;
    }
    if (logic_.Assign(found, typed)) {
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
        ModesFromState();
        messages_.ErrorDialog(error);
        state_.SetStatusMessage(error);
    }
    opResult_->setPlainText(Q(state_.StatusMessage()));
}

void TAdvancedCtrl::ToggleBurn(std::uint8_t bit) {
    state_.SetBurnFlags(std::uint8_t(state_.BurnFlags() ^ bit));
    if (logic_.SetBurnMode(state_.BurnFlags()))
        state_.SetStatusMessage(kBurnModeText);
    else
        state_.SetStatusMessage(logic_.Status());
    opResult_->setPlainText(Q(state_.StatusMessage()));
}

void TAdvancedCtrl::ToggleEraseVerifyFrame() {
    if (frame_) {
        delete frame_;
        frame_ = nullptr;
        framepanel_->hide();
        resize(width() - kFramePanelWidth, height());
    } else {
        resize(width() + kFramePanelWidth, height());
        frame_ = new Tdelframe(framepanel_);
        framepanel_->layout()->addWidget(frame_);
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
            if (auto file = Choose(false, "Verify Hex file")) logic_.VerifyAgainstFile(*file);
        });
        framepanel_->show();
        if (busy_) DisableAll();
    }
    QFont f = eraseverifyframe_->font();
    f.setBold(frame_ != nullptr);
    eraseverifyframe_->setFont(f);
}

void TAdvancedCtrl::Redetect() {
    state_.SetRunning(false);
    if (logic_.Redetect()) {
        // The detected chip's modes: MCP250XX only programs in the fast mode without erasing.
        if (IsMcp(logic_.CurrentDevice()))
            state_.SetModes(false, kEraseNone);
        else
            ApplyModesForTarget(logic_.CurrentDevice(), state_, lib_, messages_);
        ModesFromState();
        devicecombo_->setEditText(Q(logic_.CurrentDevice()));
        devicecombo_->setPalette(QPalette());
        if (auto* edit = devicecombo_->lineEdit()) edit->deselect();
    }
    Report();
}

void TAdvancedCtrl::Prepare() {
    Redetect();
    updating_ = true;
    (state_.Running() ? run_ : halt_)->setChecked(true);
    burnProgram_->setChecked(state_.BurnFlags() & 1);
    burnData_->setChecked(state_.BurnFlags() & 2);
    burnConfig_->setChecked(state_.BurnFlags() & 4);
    updating_ = false;
    ModesFromState();
}

void TAdvancedCtrl::closeEvent(QCloseEvent* event) {
    if (busy_) return event->ignore();
    QDialog::closeEvent(event);
}

void TAdvancedCtrl::hideEvent(QHideEvent* event) {
    if (writeOne_) writeOne_->hide();
    state_.SetStatusMessage("");
    logic_.GiveDetectionBack();
    state_.SetRunning(false);
    QDialog::hideEvent(event);
}

} // namespace tyx

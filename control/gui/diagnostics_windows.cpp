/*
 * Builds two Qt dialogs. One is a chip picker that shows a chip's support flags from the device
 * database. The other is a six-tab diagnostics wizard whose state lives entirely in
 * TDiagnosticsWizard. Every wizard button calls into that logic and then Refresh copies the
 * logic's WizardView into the widgets, including which tab is current. A tab the user picks goes
 * back to the logic through GoTo. The signal check runs as a zero-interval timer that calls
 * SignalStep once per event loop turn, and it is stopped on close, on done and on destruction.
 * SelectTargetChip shows the picker modally unless a replacement function was set through
 * SetChipSelector.
 */
#include "control/gui/diagnostics_windows.h"

#include <algorithm>

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace tyx {

namespace {

// This decodes as UTF-8, the inverse of the toStdString calls in this file.
QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// An empty vector gives an empty string. There is no trailing newline, so {"a","b"} becomes
// "a\nb".
QString Lines(const std::vector<std::string>& lines) {
    QStringList l;
    for (const auto& s : lines) l << Q(s);
    return l.join('\n');
}

// The box ignores the mouse and takes no focus, so the user cannot toggle it. Only code sets its
// state, through setChecked.
QCheckBox* ReadOnlyCheck(const char* name, const QString& text) {
    auto* box = new QCheckBox(text);
    box->setObjectName(name);
    box->setAttribute(Qt::WA_TransparentForMouseEvents);
    box->setFocusPolicy(Qt::NoFocus);
    return box;
}

QListWidget* ToolList(const char* name) {
    auto* list = new QListWidget;
    list->setObjectName(name);
    for (const char* item : {"TYX", "KELDO"}) {
        auto* i = new QListWidgetItem(item, list);
        // Without ItemIsSelectable, clicks do not select rows. The list is also transparent to the
        // mouse below, so only SetTools changes the marks.
        i->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable); // shown, never changed by the user
        i->setCheckState(Qt::Unchecked);
    }
    list->setFocusPolicy(Qt::NoFocus);
    list->setAttribute(Qt::WA_TransparentForMouseEvents);
    list->setMaximumHeight(48);
    return list;
}

// This gives every item the same state: both tools are marked on or both off.
void SetTools(QListWidget* list, bool on) {
    for (int i = 0; i < list->count(); ++i) list->item(i)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
}

// A function-local static that stays empty until SetChipSelector fills it. While it is empty,
// SelectTargetChip opens the real window.
ChipSelectorFn& Selector() {
    static ChipSelectorFn fn;
    return fn;
}

QPlainTextEdit* Memo(const char* name) {
    auto* m = new QPlainTextEdit;
    m->setObjectName(name);
    m->setReadOnly(true);
    return m;
}

QPushButton* Button(const char* name, const QString& text) {
    auto* b = new QPushButton(text);
    b->setObjectName(name);
    return b;
}

// The header text comes from WizardHeader for the given page index, 0 to 5, one line per element.
QLabel* Header(const char* name, int page) {
    auto* l = new QLabel(Lines(WizardHeader(page)));
    l->setObjectName(name);
    return l;
}

} // namespace

// ---- chip selection ----

Tfmavselpart::Tfmavselpart(const qel::DeviceDatabase& db, std::uint8_t familySet, QWidget* parent)
    : QDialog(parent), db_(db) {
    setObjectName("Tfmavselpart");
    setWindowTitle("Select Target Chip");
    auto* layout = new QVBoxLayout(this);
    target_ = new QComboBox;
    target_->setObjectName("target");
    target_->setEditable(true);
    // The combo lists only the names that SelectableChipNames returns for this family set.
    for (const auto& name : SelectableChipNames(db, familySet)) target_->addItem(Q(name));
    // findText returns -1 when the default chip is not in the list, so the index becomes -1.
    target_->setCurrentIndex(target_->findText(kDefaultSelectedChip));
    // With no matching default, the editable box starts with empty text rather than with a stale
    // entry.
    if (target_->currentIndex() < 0) target_->setEditText("");
    layout->addWidget(target_);
    auto* form = new QFormLayout;
    compiler_ = new QLineEdit;
    compiler_->setObjectName("Compiler");
    compiler_->setReadOnly(true);
    form->addRow("Compiler", compiler_);
    layout->addLayout(form);
    layout->addWidget(betaSupport_ = ReadOnlyCheck("BetaSupport", "Beta Support"));
    auto* tools = new QGroupBox("QEL Tools");
    tools->setObjectName("ToolsGroup");
    auto* tl = new QVBoxLayout(tools);
    tl->addWidget(new QLabel("Programming"));
    tl->addWidget(tools_ = ToolList("ToolsCheckBx"));
    tl->addWidget(new QLabel("Debugging"));
    tl->addWidget(debugging_ = ToolList("Debugging"));
    tl->addWidget(tyxBeta_ = ReadOnlyCheck("TYXBeta", "Beta Support"));
    layout->addWidget(tools);
    layout->addWidget(tyxHeader_ = ReadOnlyCheck("TYXHeader", "TYX Header for debugging"));
    layout->addWidget(threeVolt_ = ReadOnlyCheck("_3vProgramming", "3V Programming"));
    layout->addWidget(noDevice_ = ReadOnlyCheck("NoDevice", "No Device ID (Can Not Auto Detect)"));
    auto* ok = Button("Button1", "OK");
    layout->addWidget(ok);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    // The combo is editable, so typing also emits currentTextChanged, and the flags follow each
    // keystroke.
    connect(target_, &QComboBox::currentTextChanged, this, [this] { ShowChipInfo(); });
    // This first call fills the controls for the initial text, since setting the index above
    // happened before this connection existed.
    ShowChipInfo();
}

// An empty or unknown name falls back to a default ChipRecord, so every flag shows what
// ChipSupportOf reports for an empty record. For example, typing a partial name that is not in the
// database makes the compiler field go blank.
void Tfmavselpart::ShowChipInfo() {
    qel::ChipRecord chip;
    const std::string name = target_->currentText().toStdString();
    if (name.empty() || !db_.FindChipByName(name, chip)) chip = qel::ChipRecord();
    const ChipSupport s = ChipSupportOf(chip);
    // The compiler text is shown only when the typed name is not empty and the record found has a
    // name.
    compiler_->setText(name.empty() || chip.Name().empty() ? QString() : Q(s.compiler));
    betaSupport_->setChecked(s.betaSupport);
    SetTools(tools_, s.programming);
    SetTools(debugging_, s.debugging);
    tyxHeader_->setChecked(s.tyxHeader);
    threeVolt_->setChecked(s.threeVolt);
    noDevice_->setChecked(s.noDeviceId);
    tyxBeta_->setChecked(s.toolsBeta);
}

std::string Tfmavselpart::Choice() const {
    // OK is the only control connected to accept. Closing the window or pressing Escape leaves a
    // rejected result, which gives an empty string.
    return result() == QDialog::Accepted ? target_->currentText().toStdString() : std::string();
}

void SetChipSelector(ChipSelectorFn selector) {
    Selector() = std::move(selector);
}

std::string SelectTargetChip(const qel::DeviceDatabase& db, std::uint8_t familySet, QWidget* parent) {
    // When a replacement selector is set, no window is created and parent is unused.
    if (Selector()) return Selector()(db, familySet);
    Tfmavselpart window(db, familySet, parent);
    // The window lives on the stack, so Choice is read after exec returns and before the window is
    // destroyed.
    window.exec();
    return window.Choice();
}

// ---- the wizard ----

Tftargeterror::Tftargeterror(IDiagnosticsCalls& calls, IUiService& ui, DiagnosticsState& state,
                             const qel::DeviceDatabase& db, std::string pictureFile, QWidget* parent)
    : QDialog(parent),
      logic_(calls, ui, state, std::move(pictureFile),
             [](const std::string& path) { QDesktopServices::openUrl(QUrl::fromLocalFile(Q(path))); }),
      db_(db) {
    setObjectName("Tftargeterror");
    setWindowTitle("QEL TYX Diagnostics");
    auto* layout = new QVBoxLayout(this);
    notebook_ = new QTabWidget;
    notebook_->setObjectName("testsnotebook");
    layout->addWidget(notebook_);

    // Tabs are added in call order, so a tab's index equals the page number given to Header and
    // WizardView::page.
    auto page = [this](const char* tab) {
        auto* w = new QWidget;
        notebook_->addTab(w, tab);
        return new QVBoxLayout(w);
    };
    // A null name leaves out that button. The first page has no Back and the last has no Next. The
    // name strings become object names, while the visible captions are fixed.
    auto nav = [this](QVBoxLayout* l, const char* back, const char* next) {
        auto* row = new QHBoxLayout;
        row->addStretch();
        if (back) {
            auto* b = Button(back, "Back");
            // Each navigation button changes the logic's page first. Refresh then moves the tab to
            // match.
            connect(b, &QPushButton::clicked, this, [this] {
                logic_.Back();
                Refresh();
            });
            row->addWidget(b);
        }
        if (next) {
            auto* n = Button(next, "Next Step");
            connect(n, &QPushButton::clicked, this, [this] {
                logic_.Next();
                Refresh();
            });
            row->addWidget(n);
        }
        l->addLayout(row);
    };

    // 0: recommendations
    auto* p0 = page("Recommendations");
    p0->addWidget(Header("recoheader", 0));
    auto* memo1 = Memo("Memo1");
    memo1->setPlainText(Lines(WiringRules()));
    p0->addWidget(memo1);
    nav(p0, nullptr, "back4");
    // 1: VDD
    auto* p1 = page("VDD Check");
    p1->addWidget(Header("vddheader", 1));
    vdd_ = new QLabel;
    vdd_->setObjectName("VDD");
    p1->addWidget(vdd_);
    p1->addWidget(vddmemo_ = Memo("vddmemo"));
    auto* vddbut = Button("vddbut", "Read VDD");
    connect(vddbut, &QPushButton::clicked, this, [this] {
        logic_.ReadVdd();
        Refresh();
    });
    p1->addWidget(vddbut);
    nav(p1, "BACK5", "NEXT");
    // 2: support
    auto* p2 = page("Support Check");
    p2->addWidget(Header("supportheader", 2));
    auto* supporbutton = Button("supporbutton", "Click to see if the chip is supported");
    connect(supporbutton, &QPushButton::clicked, this, [this] {
        // Refresh runs before the modal selection, so the started state is on screen while the
        // chip window is open.
        logic_.SupportCheckStarted();
        Refresh();
        // A cancelled selection passes an empty name to ChipChosen.
        logic_.ChipChosen(SelectTargetChip(db_, kSupportCheckFamilies, this), db_);
        Refresh();
    });
    p2->addWidget(supporbutton);
    p2->addWidget(supportmemo_ = Memo("supportmemo"));
    nav(p2, "BACK", "NEXT1");
    // 3: VPP
    auto* p3 = page("VPP Check");
    p3->addWidget(Header("vppheader", 3));
    vppbutton_ = Button("vppbutton", kVppStartCaption);
    connect(vppbutton_, &QPushButton::clicked, this, [this] {
        logic_.ToggleVpp();
        Refresh();
    });
    p3->addWidget(vppbutton_);
    p3->addWidget(vppmemo_ = Memo("vppmemo"));
    nav(p3, "back2", "next3");
    // 4: device ID
    auto* p4 = page("Device ID Check");
    p4->addWidget(Header("devidheader", 4));
    auto* group = new QGroupBox("Read Device ID");
    auto* gl = new QHBoxLayout(group);
    singlebut_ = Button("singlebut", "Read");
    connect(singlebut_, &QPushButton::clicked, this, [this] {
        logic_.ReadDeviceId();
        Refresh();
    });
    gl->addWidget(singlebut_);
    auto* labels = new QVBoxLayout;
    singlelbl_ = new QLabel;
    singlelbl_->setObjectName("singlelbl");
    expdevid_ = new QLabel;
    expdevid_->setObjectName("expdevid");
    labels->addWidget(singlelbl_);
    labels->addWidget(expdevid_);
    gl->addLayout(labels, 1);
    p4->addWidget(group);
    p4->addWidget(deviceidmemo_ = Memo("deviceidmemo"));
    nav(p4, "back1", "next2");
    // 5: signals
    auto* p5 = page("Signal Check");
    p5->addWidget(Header("signalheader", 5));
    scopebut_ = Button("scopebut", kSignalStartCaption);
    connect(scopebut_, &QPushButton::clicked, this, [this] {
        logic_.ToggleSignals();
        Refresh();
        // Whether the loop runs is decided by the logic after the toggle, not by the button's
        // caption.
        if (logic_.SignalsRunning())
            signalTimer_->start();
        else
            signalTimer_->stop();
    });
    p5->addWidget(scopebut_);
    p5->addWidget(scopememo_ = Memo("scopememo"));
    nav(p5, "back3", nullptr);

    // The signal loop: one device-ID read per turn of the event loop, so "Stop" and closing the
    // window are seen between reads.
    signalTimer_ = new QTimer(this);
    // Zero interval: the timer fires whenever the event loop has no other work.
    signalTimer_->setInterval(0);
    connect(signalTimer_, &QTimer::timeout, this, [this] { SignalTick(); });
    connect(notebook_, &QTabWidget::currentChanged, this, [this](int index) {
        // Refresh's own setCurrentIndex also emits currentChanged. This guard stops GoTo from
        // being called again for the page the logic is already on.
        if (index != logic_.View().page) logic_.GoTo(index);
    });
    // The first Refresh puts the logic's initial page and texts on screen before the dialog is
    // shown.
    Refresh();
    // Wide enough for all six tabs side by side.
    resize(std::max(620, notebook_->tabBar()->sizeHint().width() + 40), 420);
}

// This covers destruction without done or closeEvent, such as when the stack object in
// ShowDiagnostics goes out of scope.
Tftargeterror::~Tftargeterror() {
    logic_.StopSignals();
}

void Tftargeterror::SignalTick() {
    // When the logic has ended the loop by itself, the timer stops here and no further step runs.
    if (!logic_.SignalsRunning()) return signalTimer_->stop();
    logic_.SignalStep();
}

void Tftargeterror::done(int result) {
    // The signal loop stops before the window goes.
    signalTimer_->stop();
    logic_.StopSignals();
    QDialog::done(result);
}

void Tftargeterror::closeEvent(QCloseEvent* event) {
    signalTimer_->stop();
    logic_.StopSignals();
    QDialog::closeEvent(event);
}

void Tftargeterror::Refresh() {
    const WizardView& v = logic_.View();
    // The index is set only when it differs, so the currentChanged handler's guard sees a match.
    if (notebook_->currentIndex() != v.page) notebook_->setCurrentIndex(v.page);
    vdd_->setText(Q(v.vddLabel));
    // Each memo is replaced as a whole from the view on every refresh.
    vddmemo_->setPlainText(Lines(v.vddMemo));
    supportmemo_->setPlainText(Lines(v.supportMemo));
    vppmemo_->setPlainText(Lines(v.vppMemo));
    deviceidmemo_->setPlainText(Lines(v.deviceIdMemo));
    scopememo_->setPlainText(Lines(v.scopeMemo));
    singlelbl_->setText(Q(v.singleLabel));
    expdevid_->setText(Q(v.expectedDeviceId));
    singlebut_->setEnabled(v.readEnabled);
    vppbutton_->setEnabled(v.vppEnabled);
    vppbutton_->setText(Q(v.vppCaption));
    scopebut_->setText(Q(v.signalCaption));
}

void ShowDiagnostics(IDiagnosticsCalls& calls, IUiService& ui, DiagnosticsState& state,
                     const qel::DeviceDatabase& db, const std::string& pictureFile, QWidget* parent) {
    // The modal wizard is a local object, so its destructor stops the signal loop when this
    // function returns.
    Tftargeterror wizard(calls, ui, state, db, pictureFile, parent);
    wizard.exec();
}

} // namespace tyx

/*
 * Qt dialogs for the firmware update flow, with QtFirmwareWindows owning one of each and routing
 * every flow request to it. When the application property tyxNoDialogs is set, it instead returns
 * a default at once. Tfirmwareselectionwnd is a view over a TFirmwareSelection: each user action
 * calls into the selection, and Load then rebuilds every widget from it. The loading_ flag keeps
 * the rebuild's own combo signals from being sent back. While the window is open, a 3-second timer
 * polls the selection for a new description. The other dialogs each return a choice as an
 * optional, where nullopt means cancelled.
 */
#include "control/gui/firmware_windows.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <QApplication>

#include <iostream>

#include "control/core/messages.h"
#include "control/core/verification_report.h"
#include "control/gui/verification_windows.h"

namespace tyx {

namespace {

// This returns the same pointer with its own type, so a new widget can be named and used in one
// expression.
template <typename W> W* Named(W* widget, const char* name) {
    widget->setObjectName(name);
    return widget;
}

// Every memo made here has the object name "Memo1", bold read-only text, and a minimum of 460 by
// 200 pixels. The red flag only changes the text colour.
QPlainTextEdit* Memo(const QStringList& lines, bool red, QWidget* parent) {
    auto* memo = Named(new QPlainTextEdit(lines.join('\n'), parent), "Memo1");
    memo->setReadOnly(true);
    QFont font = memo->font();
    font.setBold(true);
    memo->setFont(font);
    if (red) memo->setStyleSheet("color: red;");
    memo->setMinimumSize(460, 200);
    return memo;
}

} // namespace

// ---- Update Firmware ----

Tfirmwareselectionwnd::Tfirmwareselectionwnd(QWidget* parent) : QDialog(parent) {
    setObjectName("firmwareselectionwnd");
    setWindowTitle("Update Firmware");
    // Only a close button is offered, and on Windows the dialog cannot be resized.
    setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    auto* layout = new QVBoxLayout(this);
    group_ = Named(new QGroupBox("Firmware Type", this), "GroupBox1");
    auto* inner = new QVBoxLayout(group_);
    latestGroup_ = Named(new QGroupBox("Latest Compatible Versions", group_), "RadioGroup1");
    latestGroup_->setToolTip("A listing of the latest QEL firmware versions");
    // The layout is created without a variable because Load adds the latest-version buttons
    // through latestGroup_->layout().
    new QVBoxLayout(latestGroup_);
    // The group owns no widgets. Load fills it each time with buttons whose ids are indexes into
    // LatestDescriptions.
    latestButtons_ = new QButtonGroup(this);
    inner->addWidget(latestGroup_);
    inner->addWidget(Named(new QLabel("Other Versions", group_), "Label2"));
    qel_ = Named(new QRadioButton("QEL Firmware", group_), "RadioButton1");
    inner->addWidget(qel_);
    combo_ = Named(new QComboBox(group_), "ComboBox1");
    inner->addWidget(combo_);
    other_ = Named(new QRadioButton("Other (Advanced)", group_), "RadioButton3");
    inner->addWidget(other_);
    otherPanel_ = Named(new QFrame(group_), "otherPanel");
    auto* panel = new QVBoxLayout(otherPanel_);
    auto* row = new QHBoxLayout;
    edit_ = Named(new QLineEdit(otherPanel_), "FirmwareEdit");
    auto* browse = Named(new QPushButton("Browse...", otherPanel_), "FirmwareButton");
    row->addWidget(edit_);
    row->addWidget(browse);
    panel->addLayout(row);
    auto* descRow = new QHBoxLayout;
    descRow->addWidget(Named(new QLabel("Description: ", otherPanel_), "Label3"));
    description_ = Named(new QLabel(otherPanel_), "Label4");
    descRow->addWidget(description_, 1);
    panel->addLayout(descRow);
    inner->addWidget(otherPanel_);
    inner->addWidget(
        Named(new QLabel("Microchip firmware requires that MPLAB 5.xx is installed", group_), "Label5"));
    microchip_ =
        Named(new QRadioButton("Microchip MPLAB firmware (only TYX-R and TYX1)", group_), "RadioButton2");
    inner->addWidget(microchip_);
    layout->addWidget(group_);
    auto* buttons = new QHBoxLayout;
    auto* ok = Named(new QPushButton("Ok", this), "Button2");
    ok->setDefault(true);
    auto* cancel = Named(new QPushButton("Cancel", this), "Button3");
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    timer_.setParent(this);
    timer_.setObjectName("Timer1");
    // 3000 ms between polls. The timer runs only inside Exec.
    timer_.setInterval(3000);

    connect(ok, &QPushButton::clicked, this, &Tfirmwareselectionwnd::OkClicked);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(&timer_, &QTimer::timeout, this, &Tfirmwareselectionwnd::RefreshDescription);
    // Browse may change the selection's path, so the edit box is refilled from the selection
    // afterwards.
    connect(browse, &QPushButton::clicked, this, [this] {
        if (!selection_) return;
        selection_->Browse();
        edit_->setText(QString::fromStdString(selection_->FirmwareEdit()));
    });
    // textEdited fires only on user edits, not on setText, so Load's refill does not come back
    // here.
    connect(edit_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (selection_) selection_->SetFirmwareEdit(text.toStdString());
    });
    // clear, addItem and setCurrentIndex inside Load all emit this signal. loading_ keeps those
    // from reaching SelectCombo.
    connect(combo_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (selection_ && !loading_) selection_->SelectCombo(index);
    });
    const std::pair<QRadioButton*, TFirmwareSelection::Radio> radios[] = {
        {qel_, TFirmwareSelection::Radio::Qel},
        {microchip_, TFirmwareSelection::Radio::Microchip},
        {other_, TFirmwareSelection::Radio::Other}};
    for (const auto& [button, radio] : radios)
        connect(button, &QRadioButton::clicked, this, [this, r = radio] {
            if (!selection_) return;
            selection_->CheckRadio(r);
            // Load runs after each radio change so that the lists, the edit box and the enabled
            // states reflect how the selection reacted.
            Load(*selection_);
        });
    connect(latestButtons_, &QButtonGroup::idClicked, this, [this](int id) {
        if (!selection_) return;
        selection_->SelectLatest(id);
        Load(*selection_);
    });
}

void Tfirmwareselectionwnd::Load(TFirmwareSelection& selection) {
    // Only the pointer is kept, so the selection must outlive every later signal handler and timer
    // tick in this window.
    selection_ = &selection;
    loading_ = true;
    // buttons() returns a copy of the list, so removing and deleting while looping does not
    // disturb the iteration.
    for (QAbstractButton* b : latestButtons_->buttons()) {
        latestButtons_->removeButton(b);
        delete b;
    }
    const std::vector<std::string> latest = selection.LatestDescriptions();
    for (size_t i = 0; i < latest.size(); ++i) {
        auto* b = new QRadioButton(QString::fromStdString(latest[i]), latestGroup_);
        b->setObjectName(QString("RadioGroup1Item%1").arg(i));
        latestGroup_->layout()->addWidget(b);
        latestButtons_->addButton(b, int(i));
    }
    // With no latest versions, the whole group is hidden rather than shown empty.
    latestGroup_->setVisible(!latest.empty());
    // A non-exclusive moment lets every button end up unchecked when LatestIndex matches no id,
    // such as -1.
    latestButtons_->setExclusive(false);
    for (QAbstractButton* b : latestButtons_->buttons())
        b->setChecked(latestButtons_->id(b) == selection.LatestIndex());
    latestButtons_->setExclusive(true);

    combo_->clear();
    for (const std::string& d : selection.Descriptions()) combo_->addItem(QString::fromStdString(d));
    // A ComboIndex of -1 leaves the combo with no current item.
    combo_->setCurrentIndex(selection.ComboIndex());
    edit_->setText(QString::fromStdString(selection.FirmwareEdit()));

    // The three buttons share their group with nothing else: unchecking needs a non-exclusive moment.
    for (QRadioButton* b : {qel_, microchip_, other_}) b->setAutoExclusive(false);
    qel_->setChecked(selection.Checked() == TFirmwareSelection::Radio::Qel);
    microchip_->setChecked(selection.Checked() == TFirmwareSelection::Radio::Microchip);
    other_->setChecked(selection.Checked() == TFirmwareSelection::Radio::Other);
    for (QRadioButton* b : {qel_, microchip_, other_}) b->setAutoExclusive(true);
    // The flag is cleared before SyncEnabled so that later user changes to the combo reach the
    // selection again.
    loading_ = false;
    SyncEnabled();
}

void Tfirmwareselectionwnd::SyncEnabled() {
    // This does nothing before the first Load.
    if (!selection_) return;
    qel_->setEnabled(selection_->RadioEnabled(TFirmwareSelection::Radio::Qel));
    microchip_->setEnabled(selection_->RadioEnabled(TFirmwareSelection::Radio::Microchip));
    other_->setEnabled(selection_->RadioEnabled(TFirmwareSelection::Radio::Other));
    combo_->setEnabled(selection_->ComboEnabled());
    otherPanel_->setEnabled(selection_->OtherPanelEnabled());
}

bool Tfirmwareselectionwnd::Exec(TFirmwareSelection& selection) {
    Load(selection);
    // Focus goes to the first latest-version button when at least one exists.
    if (auto* b = latestButtons_->button(0)) b->setFocus();
    // The window is centred using the parent's geometry and its own current size.
    if (parentWidget()) move(parentWidget()->geometry().center() - rect().center());
    timer_.start();
    // Accepted comes only through OkClicked, so true means the selection agreed to the choice.
    const bool ok = exec() == QDialog::Accepted;
    timer_.stop();
    return ok;
}

void Tfirmwareselectionwnd::RefreshDescription() {
    if (!selection_) return;
    // An empty optional leaves the current description on screen.
    if (const std::optional<std::string> text = selection_->RefreshDescription())
        description_->setText(QString::fromStdString(*text));
}

void Tfirmwareselectionwnd::OkClicked() {
    // When AcceptOk refuses, the dialog stays open for another try.
    if (selection_ && selection_->AcceptOk()) accept();
}

// ---- Firmware Selection ----

Tarchivesel::Tarchivesel(QWidget* parent) : QDialog(parent) {
    setObjectName("archivesel");
    setWindowTitle("Firmware Selection");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Named(new QLabel("Firmware Type", this), "Label1"));
    combo_ = Named(new QComboBox(this), "ComboBox1");
    layout->addWidget(combo_);
    auto* row = new QHBoxLayout;
    auto* ok = Named(new QPushButton("Ok", this), "Button1");
    ok->setDefault(true);
    auto* cancel = Named(new QPushButton("Cancel", this), "Button2");
    row->addStretch();
    row->addWidget(ok);
    row->addWidget(cancel);
    layout->addLayout(row);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

std::optional<int> Tarchivesel::Choose(const std::vector<std::string>& descriptions) {
    combo_->clear();
    for (const std::string& d : descriptions) combo_->addItem(QString::fromStdString(d));
    // The first member is preselected. An empty list leaves index -1, which Choose reports as
    // nullopt even after Ok.
    combo_->setCurrentIndex(descriptions.empty() ? -1 : 0);
    if (exec() != QDialog::Accepted || combo_->currentIndex() < 0) return std::nullopt;
    return combo_->currentIndex();
}

// ---- TYX Selection ----

Ttyxselection::Ttyxselection(TMessages& messages, QWidget* parent) : QDialog(parent), messages_(messages) {
    setObjectName("tyxselection");
    setWindowTitle("TYX Selection");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(
        Memo({"'****WARNING!****'", "'***Updating to the wrong firmware will cause your TYX to stop ",
              "working and require service ****", "", "TYX cannot determine the revision of your unit.",
              "Please select your TYX from the list.", "",
              "The TYX-R7 has an TYX-R label and a 20MHZ sticker on the back. ",
              "The TYX-N9 has an TYX-N label and a 40MHZ sticker on the back.", "",
              "'If you are unsure on what TYX you have please contact QEL. See ",
              "the help file for more information."},
             true, this));
    auto* group = Named(new QGroupBox("TYX Types", this), "RadioGroup1");
    auto* groupLayout = new QVBoxLayout(group);
    models_ = new QButtonGroup(this);
    // Button ids equal the indexes into kUnitModelItems, so checkedId is a model index.
    for (int i = 0; i < kUnitModelCount; ++i) {
        auto* b = new QRadioButton(kUnitModelItems[i], group);
        b->setObjectName(QString("RadioGroup1Item%1").arg(i));
        groupLayout->addWidget(b);
        models_->addButton(b, i);
    }
    layout->addWidget(group);
    auto* row = new QHBoxLayout;
    auto* cont = Named(new QPushButton("Continue", this), "Button1");
    auto* cancel = Named(new QPushButton("Cancel", this), "Button2");
    // Cancel is the default button, so pressing Enter cancels rather than continues.
    cancel->setDefault(true);
    row->addStretch();
    row->addWidget(cont);
    row->addWidget(cancel);
    layout->addLayout(row);
    connect(cont, &QPushButton::clicked, this, &Ttyxselection::ContinueClicked);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

int Ttyxselection::SelectedIndex() const {
    return models_->checkedId();
}

void Ttyxselection::ContinueClicked() {
    // checkedId is -1 while no model is picked. The message is shown and the dialog stays open.
    if (SelectedIndex() < 0) {
        messages_.ShowTyxMessage("Either select an TYX type or click Cancel", "TYX", kOk);
        return;
    }
    accept();
}

std::optional<int> Ttyxselection::Choose() {
    // Each call starts with nothing checked, so a choice from an earlier call is never returned by
    // accident. Exclusivity is lifted briefly because an exclusive group does not allow unchecking
    // its last checked button.
    models_->setExclusive(false);
    for (QAbstractButton* b : models_->buttons()) b->setChecked(false);
    models_->setExclusive(true);
    if (exec() != QDialog::Accepted) return std::nullopt;
    return SelectedIndex();
}

// ---- Firmware Message ----

Tsplitfwwnd::Tsplitfwwnd(TMessages& messages, QWidget* parent) : QDialog(parent), messages_(messages) {
    setObjectName("splitfwwnd");
    setWindowTitle("Firmware Message");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Memo(
        {"**Important Message for tyx-r, tyx-r7 and tyx-n users***", "",
         "The TYX-R, TYX-R7, TYX-N now have separate firmware", "for supporting PIC16 and PIC18 targets. ",
         "", "If PIC16 firmware is running, it cannot detect or use PIC18 targets. ",
         "If PIC18 firmware is running, it cannot detect or use PIC16 targets.", "",
         "If the TYX cannot detect your target chip, it may be the current",
         "firmware does not support that device family.", "",
         "To switch between firmware, use the Update Firmware button. ",
         "Select the firmware that supports your target type from", "the Latest Compatible Firmware list."},
        false, this));
    check_ = Named(new QCheckBox("Show this message on start up", this), "CheckBox1");
    check_->setChecked(true);
    layout->addWidget(check_);
    auto* cont = Named(new QPushButton("Continue", this), "Button1");
    layout->addWidget(cont, 0, Qt::AlignRight);
    timer_.setParent(this);
    timer_.setObjectName("Timer1");
    timer_.setInterval(8000);
    // Single shot: 8000 ms after ShowNotice starts, closing is no longer resisted.
    timer_.setSingleShot(true);
    // Continue goes through reject and therefore through done, where the timer check applies.
    connect(cont, &QPushButton::clicked, this, &QDialog::reject);
    // Changing the box stops the timer, so a user who turns the notice off can close at once.
    connect(check_, &QCheckBox::clicked, this, [this] { timer_.stop(); });
}

void Tsplitfwwnd::done(int result) {
    // For example, pressing Continue at 3 s shows the reminder and stops the timer, and the next
    // Continue closes the window. After 8 s, the first Continue closes it directly.
    if (timer_.isActive()) {
        // Refused once: the next attempt closes it.
        timer_.stop();
        messages_.ShowTyxMessage(
            "This is an important message. Please read it entirely, or deselect the option that "
            "shows this message on start up.",
            "TYX", kOk);
        return;
    }
    QDialog::done(result);
}

bool Tsplitfwwnd::ShowNotice() {
    timer_.start();
    exec();
    timer_.stop();
    // The box's state is returned however the window was closed. True means the notice should keep
    // appearing.
    return check_->isChecked();
}

// ---- the windows of the flow ----

QtFirmwareWindows::QtFirmwareWindows(TMessages& messages, QWidget* parent)
    : selectionWindow(parent), archiveWindow(parent), modelWindow(messages, parent),
      splitWindow(messages, parent), messages_(messages), parent_(parent) {}

namespace {
// "--no-dialogs" runs (tests, scripts): every window takes its default and says so on stderr.
bool NoDialogs() {
    // Without an application object this returns false, and the real windows are used.
    return qApp && qApp->property("tyxNoDialogs").toBool();
}
} // namespace

bool QtFirmwareWindows::ShowSelectionDialog(TFirmwareSelection& selection) {
    if (NoDialogs()) {
        // In no-dialogs mode, the selection's current file is taken as the choice and the flow
        // continues as if Ok had been pressed.
        std::cerr << "Update Firmware: " << selection.SelectedFile() << '\n';
        return true;
    }
    return selectionWindow.Exec(selection);
}

std::optional<std::string> QtFirmwareWindows::BrowseFirmwareFile(const std::string& initialDirectory) {
    // No file is picked in no-dialogs mode, just as when the dialog is cancelled.
    if (NoDialogs()) return std::nullopt;
    QFileDialog d(parent_, "Update TYX Firmware", QString::fromStdString(initialDirectory));
    d.setObjectName("OpenDialog1");
    // Only an existing file can be chosen.
    d.setFileMode(QFileDialog::ExistingFile);
    d.setNameFilters({"Firmware Files (*.fw)", "Intel HEX files (*.hex)"});
    d.setDefaultSuffix("fw");
    d.selectFile("*.fw");
    if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) return std::nullopt;
    return d.selectedFiles().first().toStdString();
}

std::optional<int> QtFirmwareWindows::SelectArchiveMember(const std::vector<std::string>& descriptions) {
    // In no-dialogs mode the first member is taken, or nullopt when there is none.
    if (NoDialogs()) return descriptions.empty() ? std::nullopt : std::optional<int>(0);
    return archiveWindow.Choose(descriptions);
}

std::optional<int> QtFirmwareWindows::SelectUnitModel() {
    // No model is chosen in no-dialogs mode, which the flow sees as a cancel.
    if (NoDialogs()) return std::nullopt;
    return modelWindow.Choose();
}

bool QtFirmwareWindows::SplitFirmwareNotice() {
    if (NoDialogs()) {
        std::cerr << "Firmware Message: the TYX-R, TYX-R7, TYX-N now have separate firmware\n";
        // Returning true keeps the notice enabled for the next start.
        return true;
    }
    return splitWindow.ShowNotice();
}

void QtFirmwareWindows::ShowVerificationResults(const std::string& report) {
    // The verification results window; a report it has no page for is shown as text.
    if (!NoDialogs()) {
        TVerificationDisplay& display = VerificationDisplay(parent_);
        // The parsed report fills the window. A false result from Fill falls through to the text
        // message below.
        if (display.Fill(ParseVerificationReport(report))) {
            display.exec();
            return;
        }
    }
    // This also runs in no-dialogs mode, so the report is always shown in some form.
    messages_.ShowSpecialMessage(kErrorCaption, report);
}

} // namespace tyx

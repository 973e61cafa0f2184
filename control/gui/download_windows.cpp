/*
 * Qt windows for the download flow. The first is a progress window that library progress callbacks
 * drive through Step. The others are a voltage warning with a confirmable "disable" box and a burn
 * code prompt that only an acceptable answer can close. QtDownloadWindows implements
 * IDownloadWindows by building a fresh warning or prompt on the stack for each call. It hands
 * verification reports to ShowVerificationResults.
 */
#include "control/gui/download_windows.h"

#include <algorithm>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "control/core/messages.h"
#include "control/core/serial_numbers.h"
#include "control/gui/verification_windows.h"

namespace tyx {

namespace {
QString Q(const std::string& s) {
    // Bytes are decoded with the local 8-bit codec.
    return QString::fromLocal8Bit(s.data(), int(s.size()));
}
// adjustSize comes first so rect() has the final size. A missing or hidden parent leaves the
// window where the system puts it.
void CentreOn(QWidget& w, QWidget* on) {
    w.adjustSize();
    if (on && on->isVisible()) w.move(on->frameGeometry().center() - w.rect().center());
}
} // namespace

Tprogressview::Tprogressview(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint) {
    setObjectName("progressview");
    setWindowModality(Qt::ApplicationModal);
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    auto* caption = new QLabel("Percentage Done:", this);
    caption->setObjectName("percentcaption");
    number_ = new QLabel(this);
    number_->setObjectName("percentlabel");
    row->addWidget(caption);
    row->addWidget(number_);
    row->addStretch();
    layout->addLayout(row);
    bar_ = new QProgressBar(this);
    bar_->setObjectName("progressbar");
    bar_->setRange(0, 100);
    bar_->setTextVisible(false);
    bar_->setMinimumWidth(300);
    layout->addWidget(bar_);
    cancel_ = new QPushButton("Cancel", this);
    cancel_->setObjectName("cancelbutton");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancel_);
    buttons->addStretch();
    layout->addLayout(buttons);
    // The button only records the request. The next Step call reports it and hides the window.
    connect(cancel_, &QPushButton::clicked, this, [this] { cancelled_ = true; });
}

// The first call after construction or Finish starts a session: it resets the flags, centres the
// window, shows it, and processes events once so it is painted before the library continues. For
// example, Step(10) shows the window; after a Cancel click, Step(20) hides it and returns false;
// Step(30) then starts a new session with the flag cleared and returns true.
bool Tprogressview::Step(int percent, bool allowCancel, const QString& caption) {
    cancel_->setEnabled(allowCancel);
    setWindowTitle(caption);
    if (!active_) {
        active_ = true;
        cancelled_ = false;
        number_->clear();
        bar_->setValue(0);
        CentreOn(*this, parentWidget());
        show();
        raise();
        QCoreApplication::processEvents();
    } else if (cancelled_) {
        active_ = false;
        hide();
    }
    number_->setText(QString::number(percent));
    // The label shows the raw number while the bar is clamped. Step(120) shows "120" with a full
    // bar.
    bar_->setValue(std::clamp(percent, 0, 100));
    return !cancelled_;
}

void Tprogressview::Finish() {
    active_ = false;
    hide();
}

void Tprogressview::closeEvent(QCloseEvent* event) {
    // While a session is active, the system close request is ignored, so Cancel is the only way
    // out.
    if (active_)
        event->ignore();
    else
        QDialog::closeEvent(event);
}

void Tprogressview::reject() {
    // Escape calls reject. It is swallowed during a session for the same reason.
    if (!active_) QDialog::reject();
}

Tvoltwarningdlg::Tvoltwarningdlg(TMessages& messages, QWidget* parent) : QDialog(parent) {
    setObjectName("voltwarningdlg");
    setWindowTitle("TYX Warning");
    auto* layout = new QVBoxLayout(this);
    lines_ = new QLabel(this);
    lines_->setObjectName("warninglines");
    layout->addWidget(lines_);
    disable_ = new QCheckBox("Disable this warning", this);
    disable_->setObjectName("disablewarning");
    layout->addWidget(disable_);
    auto* row = new QHBoxLayout;
    auto* yes = new QPushButton("Yes", this);
    yes->setObjectName("yesbutton");
    yes->setDefault(true);
    auto* no = new QPushButton("No", this);
    no->setObjectName("nobutton");
    row->addStretch();
    row->addWidget(yes);
    row->addWidget(no);
    layout->addLayout(row);
    connect(yes, &QPushButton::clicked, this, &QDialog::accept);
    connect(no, &QPushButton::clicked, this, &QDialog::reject);
    // The lambda keeps messages by reference, so the messages object must outlive the dialog.
    connect(disable_, &QCheckBox::toggled, this, [this, &messages](bool on) {
        // When confirmation is refused, the box is unchecked again. That emits toggled(false),
        // which this lambda ignores.
        if (on && !ConfirmDisableVoltageWarnings(messages)) disable_->setChecked(false);
    });
}

void Tvoltwarningdlg::SetLines(const std::vector<std::string>& lines) {
    QStringList text;
    for (const std::string& l : lines) text << Q(l);
    lines_->setText(text.join('\n'));
    // The reset emits no toggled signal, so preparing the dialog never asks for confirmation.
    const QSignalBlocker quiet(disable_);
    disable_->setChecked(false);
}

bool Tvoltwarningdlg::DisableChecked() const {
    return disable_->isChecked();
}

Tburncode::Tburncode(TMessages& messages, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), messages_(messages) {
    setObjectName("burncode");
    setWindowTitle("Download to Taget Prompt");
    auto* layout = new QVBoxLayout(this);
    label_ = new QLabel(this);
    label_->setObjectName("burnlabel");
    label_->setWordWrap(true);
    label_->setMinimumWidth(300);
    layout->addWidget(label_);
    edit_ = new QLineEdit(this);
    edit_->setObjectName("burnedit");
    layout->addWidget(edit_);
    auto* ok = new QPushButton("Ok", this);
    ok->setObjectName("okbutton");
    ok->setDefault(true);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(ok);
    layout->addLayout(row);
    connect(ok, &QPushButton::clicked, this, [this] {
        // numberRequired_ is read at click time, so it reflects the last Prepare call.
        if (AcceptBurnCode(Text(), numberRequired_, messages_)) accept();
    });
}

void Tburncode::Prepare(const std::string& label, const std::string& proposal, bool numberRequired) {
    label_->setText(Q(label));
    edit_->setText(Q(proposal));
    // The proposal is selected, so typing replaces it and Enter keeps it.
    edit_->selectAll();
    edit_->setFocus();
    numberRequired_ = numberRequired;
}

std::string Tburncode::Text() const {
    return edit_->text().toStdString();
}

// Escape and the window's close request both do nothing, so only an accepted "Ok" ends exec.
void Tburncode::reject() {}

bool QtDownloadWindows::Show(const std::vector<std::string>& lines, bool& disable) {
    Tvoltwarningdlg dialog(messages_, parent_);
    dialog.SetLines(lines);
    const bool yes = dialog.exec() == QDialog::Accepted;
    // The box's state is reported whether the answer was Yes or No.
    disable = dialog.DisableChecked();
    return yes;
}

std::optional<std::string> QtDownloadWindows::Ask(const std::string& label, const std::string& proposal,
                                                  bool numberRequired) {
    Tburncode prompt(messages_, parent_);
    prompt.Prepare(label, proposal, numberRequired);
    CentreOn(prompt, parent_);
    // Only an accepted prompt returns text, and that text has already passed AcceptBurnCode.
    if (prompt.exec() != QDialog::Accepted) return std::nullopt;
    return prompt.Text();
}

void QtDownloadWindows::ShowVerificationReport(const std::string& results) {
    ShowVerificationResults(results, messages_.Ui(), parent_);
}

} // namespace tyx

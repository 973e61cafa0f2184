/*
 * Builds the "TYX Serial Tests" dialog and acts as the view that its TTroubleshooter logic drives.
 * The buttons forward to the logic, and the logic calls back through the private view methods to
 * read the port, write result lines, switch the controls and pump events or sleep during a test. A
 * non-spontaneous show starts the logic from the event loop, and a non-spontaneous hide tells it
 * so. Both closing and Escape are refused while the logic reports Busy.
 */
#include "control/gui/troubleshooter_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QThread>
#include <QVBoxLayout>

namespace tyx {

// logic_ gets *this as its view before any widget exists; the widgets that the view methods touch
// are created only in the body below.
Tcommdiagwnd::Tcommdiagwnd(IServiceLibrary& lib, TMessages& messages, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      logic_(lib, *this), messages_(messages) {
    setObjectName("Tcommdiagwnd");
    setWindowTitle("TYX Serial Tests");
    auto* layout = new QVBoxLayout(this);
    auto* portRow = new QHBoxLayout;
    portRow->addWidget(new QLabel("Port Number", this));
    port_ = new QSpinBox(this);
    port_->setObjectName("PortNumber");
    // PortNumber returns the spin value as it is, so the logic only ever sees a port from 1 to 99.
    port_->setRange(1, 99);
    port_->setValue(1);
    portRow->addWidget(port_);
    portRow->addStretch();
    layout->addLayout(portRow);

    auto* tests = new QGroupBox("Tests", this);
    tests->setObjectName("Tests");
    auto* tl = new QHBoxLayout(tests);
    portTest_ = new QPushButton("Port", tests);
    portTest_->setObjectName("Port");
    reset_ = new QPushButton("Reset", tests);
    reset_->setObjectName("Reset");
    baud_ = new QPushButton("Baud Rate", tests);
    baud_->setObjectName("BaudRate");
    tl->addWidget(portTest_);
    tl->addWidget(reset_);
    tl->addWidget(baud_);
    layout->addWidget(tests);

    results_ = new QPlainTextEdit(this);
    results_->setObjectName("Results");
    results_->setReadOnly(true);
    results_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    layout->addWidget(results_, 1);

    save_ = new QPushButton("Save Results", this);
    save_->setObjectName("SaveResults");
    layout->addWidget(save_, 0, Qt::AlignRight);

    connect(portTest_, &QPushButton::clicked, this, [this] { logic_.PortClicked(); });
    connect(reset_, &QPushButton::clicked, this, [this] { logic_.ResetClicked(); });
    connect(baud_, &QPushButton::clicked, this, [this] { logic_.BaudRateClicked(); });
    connect(save_, &QPushButton::clicked, this, &Tcommdiagwnd::SaveResults);
    // Gives nothing when the user cancels or picks no file. SetSaveDialog can replace this
    // function so that a scripted run answers without a modal dialog.
    saveDialog_ = [this]() -> std::optional<std::string> {
        QFileDialog dialog(this, "Save Results", QString(), "Text files (*.txt)");
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix("txt");
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
        return dialog.selectedFiles().front().toStdString();
    };
}

void Tcommdiagwnd::SaveResults() {
    // An empty function counts as a cancel. A failed write shows the error text that
    // SaveResultLines filled in.
    const auto file = saveDialog_ ? saveDialog_() : std::nullopt;
    if (!file) return;
    std::string error;
    if (!SaveResultLines(*file, Lines(), error)) messages_.ErrorDialog(error);
}

void Tcommdiagwnd::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Showing from the program, not from the window system, starts the logic. The call is queued,
    // so Shown runs from the event loop after the show has finished, not inside it.
    if (!event->spontaneous())
        QMetaObject::invokeMethod(
            this, [this] { logic_.Shown(); }, Qt::QueuedConnection);
}

void Tcommdiagwnd::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    // Hides that come from the window system, such as minimising, are not passed to the logic.
    if (!event->spontaneous()) logic_.Hidden();
}

void Tcommdiagwnd::closeEvent(QCloseEvent* event) {
    // Ignoring the event keeps the dialog open while a test runs.
    if (logic_.Busy())
        event->ignore();
    else
        QDialog::closeEvent(event);
}

// Escape reaches reject rather than closeEvent, so it needs its own busy check.
void Tcommdiagwnd::reject() {
    if (!logic_.Busy()) QDialog::reject();
}

int Tcommdiagwnd::PortNumber() const {
    return port_->value();
}

std::vector<std::string> Tcommdiagwnd::Lines() const {
    std::vector<std::string> lines;
    const QString text = results_->toPlainText();
    // Empty text gives no lines rather than one empty line; otherwise "a\nb" gives two lines.
    if (text.isEmpty()) return lines;
    for (const QString& l : text.split('\n')) lines.push_back(l.toStdString());
    return lines;
}

void Tcommdiagwnd::ClearLines() {
    results_->clear();
}

void Tcommdiagwnd::AddLine(const std::string& line) {
    results_->appendPlainText(QString::fromStdString(line));
}

void Tcommdiagwnd::SetControlsEnabled(bool enabled) {
    // The results box is left out, so it stays readable and scrollable while the controls are off.
    for (QWidget* w :
         {static_cast<QWidget*>(port_), static_cast<QWidget*>(portTest_), static_cast<QWidget*>(reset_),
          static_cast<QWidget*>(baud_), static_cast<QWidget*>(save_)})
        w->setEnabled(enabled);
}

void Tcommdiagwnd::SetResultsRed(bool red) {
    // An empty style sheet restores the default colour.
    results_->setStyleSheet(red ? "color: red;" : "");
}

void Tcommdiagwnd::ProcessMessages() {
    // User input is held back, not dropped, so clicks made during a test are not handled until the
    // logic returns; painting and timers still run.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void Tcommdiagwnd::Wait(int milliseconds) {
    // Blocks the user-interface thread, so nothing repaints during the wait.
    QThread::msleep(static_cast<unsigned long>(milliseconds));
}

} // namespace tyx

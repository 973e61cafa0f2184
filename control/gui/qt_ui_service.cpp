/*
 * Implements IUiService with Qt widgets. The modal boxes and dialogs each run their own exec loop
 * and translate the button pressed into the interface's return value. The display-message window
 * and the progress window are instead created on first use and then reused. Dialogs are parented
 * to the window given to SetParentWindow, which is held in a QPointer so that a deleted window
 * reads as null. Strings from the core are decoded in the local 8-bit encoding, and Wait runs a
 * nested event loop so the interface keeps updating while it waits.
 */
#include "control/gui/qt_ui_service.h"

#include <algorithm>

#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "control/core/messages.h"
#include "control/gui/download_windows.h"

namespace tyx {

namespace {
QString Q(const std::string& s) {
    // The explicit length means the whole std::string is converted, including any embedded null
    // bytes.
    return QString::fromLocal8Bit(s.data(), int(s.size()));
}
} // namespace

Tdisplaymessage::Tdisplaymessage(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName("displaymessage");
    auto* layout = new QVBoxLayout(this);
    label_ = new QLabel(this);
    label_->setObjectName("messagelabel");
    label_->setAlignment(Qt::AlignCenter);
    label_->setMinimumWidth(260);
    layout->addWidget(label_);
}

void Tdisplaymessage::Show(const QString& caption, const QString& text) {
    setWindowTitle(caption);
    label_->setText(text);
    // The size is adjusted to the new text before centring, so that rect() gives the right centre.
    adjustSize();
    if (QScreen* s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - rect().center());
    show();
    raise();
    // Processes pending events so the window paints at once, because the caller goes on working
    // without returning to the event loop.
    QCoreApplication::processEvents();
}

QtUiService::QtUiService() = default;
QtUiService::~QtUiService() {
    // display_ is created without a parent, so the service owns it. progress_ has a Qt parent and
    // is only tracked through the QPointer.
    delete display_;
}

Answer QtUiService::MessageBox(const std::string& text, const std::string& caption, BoxKind kind) {
    // Ok is the starting value, so any BoxKind not listed below gets an Ok-only box.
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    switch (kind) {
    case BoxKind::Ok:
        buttons = QMessageBox::Ok;
        break;
    case BoxKind::OkCancel:
        buttons = QMessageBox::Ok | QMessageBox::Cancel;
        break;
    case BoxKind::YesNoCancel:
        buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
        break;
    case BoxKind::YesNo:
        buttons = QMessageBox::Yes | QMessageBox::No;
        break;
    }
    QMessageBox box(QMessageBox::NoIcon, Q(caption), Q(text), buttons, parent_);
    box.setObjectName("tyxmessage");
    switch (box.exec()) {
    case QMessageBox::Ok:
        return Answer::Ok;
    case QMessageBox::Cancel:
        return Answer::Cancel;
    case QMessageBox::No:
        return Answer::No;
    case QMessageBox::Yes:
        return Answer::Yes;
    // Any other result of exec is reported as Answer::Other.
    default:
        return Answer::Other;
    }
}

void QtUiService::PlainMessage(const std::string& text) {
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationDisplayName(), Q(text), QMessageBox::Ok,
                    parent_);
    box.setObjectName("plainmessage");
    box.exec();
}

bool QtUiService::SpecialMessage(const std::string& caption, const std::string& text) {
    QDialog d(parent_);
    d.setObjectName("specialmessage");
    d.setWindowTitle(Q(caption));
    auto* layout = new QVBoxLayout(&d);
    auto* label = new QLabel(Q(text), &d);
    label->setObjectName("messagelabel");
    label->setWordWrap(true);
    label->setMinimumWidth(360);
    layout->addWidget(label);
    auto* buttons = new QHBoxLayout;
    auto* diag = new QPushButton("Run the full diagnostic", &d);
    diag->setObjectName("diagnosticbutton");
    auto* ok = new QPushButton("OK", &d);
    ok->setObjectName("okbutton");
    ok->setDefault(true);
    buttons->addWidget(diag);
    buttons->addStretch();
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    // Only the diagnostic button sets this flag, so OK or closing the dialog returns false.
    bool diagnostic = false;
    QObject::connect(ok, &QPushButton::clicked, &d, &QDialog::accept);
    // The lambda refers to local variables; they outlive it because exec blocks until the dialog
    // closes.
    QObject::connect(diag, &QPushButton::clicked, &d, [&] {
        diagnostic = true;
        d.accept();
    });
    d.exec();
    return diagnostic;
}

bool QtUiService::WarningDialog(const std::string& message, const std::string& caption, bool& showWarnings) {
    QDialog d(parent_);
    d.setObjectName("warningdialog");
    d.setWindowTitle(Q(caption));
    auto* layout = new QVBoxLayout(&d);
    auto* text = new QPlainTextEdit(Q(message), &d);
    text->setObjectName("warningtext");
    text->setReadOnly(true);
    text->setFrameShape(QFrame::NoFrame);
    layout->addWidget(text);
    auto* check = new QCheckBox("Show Warnings", &d);
    check->setObjectName("showwarnings");
    check->setChecked(true);
    layout->addWidget(check);
    auto* row = new QHBoxLayout;
    auto* cont = new QPushButton("Continue", &d);
    cont->setObjectName("continuebutton");
    cont->setDefault(true);
    auto* stop = new QPushButton("Stop", &d);
    stop->setObjectName("stopbutton");
    row->addStretch();
    row->addWidget(cont);
    row->addWidget(stop);
    layout->addLayout(row);
    QObject::connect(cont, &QPushButton::clicked, &d, &QDialog::accept);
    QObject::connect(stop, &QPushButton::clicked, &d, &QDialog::reject);
    // Unchecking asks for confirmation. Answering No checks the box again, which fires
    // toggled(true) and returns at once. Without messages_ the uncheck stands and no question is
    // asked.
    QObject::connect(check, &QCheckBox::toggled, &d, [&](bool on) {
        if (on || !messages_) return;
        if (messages_->ShowTyxMessage(
                "This will disable this warning message. To reenable, use the options menu in "
                "the advanced screen. Are you sure you want to disable warnings?",
                "TYX Warning", kYes | kNo) == Answer::No)
            check->setChecked(true);
    });
    // Only "Continue" accepts the dialog; "Stop" and closing the window both reject it and return
    // false.
    const bool cont_ = d.exec() == QDialog::Accepted;
    // showWarnings is written whichever button ended the dialog, including "Stop".
    showWarnings = check->isChecked();
    return cont_;
}

std::optional<std::string> QtUiService::OpenDownloadFile(std::string& fileName,
                                                         const std::string& initialDirectory) {
    QFileDialog d(parent_, "Download To Target", Q(initialDirectory));
    d.setObjectName("opendialog");
    d.setFileMode(QFileDialog::ExistingFile);
    d.setDefaultSuffix("hex");
    d.setNameFilters({"COFF or HEX files (*.hex *.cof *.o *.out *.obj)", "COFF files (*.cof *.o *.out)",
                      "Intel HEX files (*.hex *.obj)", "All Files (*)"});
    // Preselects the caller's previous file, so fileName acts as both input and output.
    if (!fileName.empty()) d.selectFile(Q(fileName));
    // A cancelled dialog returns nullopt and leaves fileName unchanged.
    if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) return std::nullopt;
    fileName = d.selectedFiles().first().toStdString();
    return fileName;
}

void QtUiService::ShowDisplayMessage(const std::string& caption, const std::string& text) {
    // Created lazily without a parent and kept for later calls, so the same window is reused.
    if (!display_) display_ = new Tdisplaymessage;
    display_->Show(Q(caption), Q(text));
}

void QtUiService::HideDisplayMessage() {
    if (display_) display_->hide();
}

bool QtUiService::Progress(int position, bool allowCancel, const std::string& message) {
    // If the progress window has been deleted, the QPointer reads null and the next call creates a
    // new one.
    if (!progress_) progress_ = new Tprogressview(parent_);
    return progress_->Step(position, allowCancel, Q(message));
}

void QtUiService::EndProgress() {
    if (progress_) progress_->Finish();
}

void QtUiService::Wait(int milliseconds) {
    // The nested loop quits when the single-shot timer fires; for example, Wait(500) returns after
    // about half a second. Events, including user input, are handled during the wait.
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

void QtUiService::OpenHelp(const std::string& path) {
    // When the file does not exist, a message names the path and nothing is opened.
    if (!QFileInfo::exists(Q(path))) {
        PlainMessage("Cannot find the help file " + path);
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(Q(path)));
}

void QtUiService::RunDiagnostics() {
    // Returning a void call is valid in a void function; the fallback message appears only when no
    // runner was set.
    if (diagnostics_) return diagnostics_();
    PlainMessage("The target diagnostics wizard is not available in this version of the program.");
}

} // namespace tyx

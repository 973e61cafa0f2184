/*
 * Builds the Production Test dialog and serves as the IProductionView for the TProductionTest held
 * in logic_. The Get, Set and Test buttons forward to the logic's handlers, and the logic writes
 * the revision, unit type, results and enabled state back through the private view methods. Each
 * time the dialog is shown it is centred on the primary screen and a revision read starts, so the
 * fields match the connected unit. The port text is not stored: a callback fetches it at the
 * moment Test is pressed.
 */
#include "control/gui/production_test_window.h"

#include <QApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QVBoxLayout>

namespace tyx {

TprdTst::TprdTst(IServiceLibrary& lib, TMessages& messages, std::function<std::string()> portText,
                 QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      logic_(lib, messages, *this), portText_(std::move(portText)) {
    setObjectName("TprdTst");
    setWindowTitle("Production Test");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Make sure the TYX is connected to the PC and a test fixture", this));

    auto* revRow = new QHBoxLayout;
    revRow->addWidget(new QLabel("Revision Number", this));
    revision_ = new QSpinBox(this);
    revision_->setObjectName("RevisionNumber");
    // QSpinBox clamps any value set through SetRevisionNumber to this range.
    revision_->setRange(0, 31);
    revRow->addWidget(revision_);
    get_ = new QPushButton("Get", this);
    get_->setObjectName("Get");
    set_ = new QPushButton("Set", this);
    set_->setObjectName("Set");
    revRow->addWidget(get_);
    revRow->addWidget(set_);
    layout->addLayout(revRow);

    auto* typeRow = new QHBoxLayout;
    typeRow->addWidget(new QLabel("Current TYX Type:", this));
    unitType_ = new QLabel(this);
    unitType_->setObjectName("UnitType");
    typeRow->addWidget(unitType_, 1);
    layout->addLayout(typeRow);

    auto* group = new QGroupBox("Test Results", this);
    group->setObjectName("TestResults");
    auto* gl = new QVBoxLayout(group);
    results_ = new QPlainTextEdit(group);
    results_->setObjectName("Results");
    results_->setReadOnly(true);
    gl->addWidget(results_);
    layout->addWidget(group, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    test_ = new QPushButton("Test", this);
    test_->setObjectName("Test");
    test_->setDefault(true);
    done_ = new QPushButton("Done", this);
    done_->setObjectName("Done");
    buttons->addWidget(test_);
    buttons->addWidget(done_);
    layout->addLayout(buttons);

    connect(get_, &QPushButton::clicked, this, [this] { logic_.GetClicked(); });
    connect(set_, &QPushButton::clicked, this, [this] { logic_.SetClicked(); });
    // An empty callback yields an empty port text instead of calling an empty std::function, which
    // would throw std::bad_function_call.
    connect(test_, &QPushButton::clicked, this, [this] { logic_.TestClicked(portText_ ? portText_() : ""); });
    connect(done_, &QPushButton::clicked, this, &QDialog::accept);
}

void TprdTst::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Centring happens after the base showEvent so that rect() has the dialog's size; it is
    // skipped when there is no primary screen.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    // Every show starts a fresh revision read, not just the first.
    logic_.GetClicked();
}

int TprdTst::RevisionNumber() const {
    return revision_->value();
}
void TprdTst::SetRevisionNumber(int n) {
    revision_->setValue(n);
}
void TprdTst::SetUnitType(const std::string& text) {
    unitType_->setText(QString::fromStdString(text));
}
void TprdTst::SetResults(const std::vector<std::string>& lines) {
    QStringList l;
    for (const auto& s : lines) l << QString::fromStdString(s);
    // The whole text is replaced on each call, with the lines joined by newlines.
    results_->setPlainText(l.join('\n'));
    // The long test sequence: let the window show the results as they change.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}
void TprdTst::SetControlsEnabled(bool enabled) {
    // "Done" and the results box are disabled as well, so the dialog cannot be dismissed while the
    // logic has the controls turned off.
    for (QWidget* w :
         {static_cast<QWidget*>(revision_), static_cast<QWidget*>(get_), static_cast<QWidget*>(set_),
          static_cast<QWidget*>(test_), static_cast<QWidget*>(done_), static_cast<QWidget*>(results_)})
        w->setEnabled(enabled);
}

} // namespace tyx

/*
 * Builds the "Configure" dialog that edits the background image path and the target message (text,
 * visibility, X/Y position) held in TTargetState. The constructor snapshots the state's current
 * values into the kept fields and fills the widgets from that snapshot. Apply checks the image
 * path and only then writes all four settings to the state. Ok closes only after a successful
 * Apply. Cancel writes the snapshot back, undoing any earlier Apply, before rejecting. Validation
 * errors go through the replaceable plainMessage callback.
 */
#include "control/gui/configure_window.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace tyx {

Timageconfigure::Timageconfigure(TTargetState& state, QWidget* parent) : QDialog(parent), state_(state) {
    setObjectName("imageconfigure");
    setWindowTitle("Configure");
    auto* layout = new QVBoxLayout(this);
    auto* bmpRow = new QHBoxLayout;
    bmpRow->addWidget(new QLabel("Background Image", this));
    bmp_ = new QLineEdit(this);
    bmp_->setObjectName("bmpedit");
    bmpRow->addWidget(bmp_, 1);
    auto* browse = new QPushButton("Browse...", this);
    browse->setObjectName("browsebutton");
    bmpRow->addWidget(browse);
    layout->addLayout(bmpRow);

    auto* group = new QGroupBox("Targets Supported Message", this);
    group->setObjectName("targetmessagegroup");
    auto* form = new QFormLayout(group);
    text_ = new QLineEdit(group);
    text_->setObjectName("textedit");
    form->addRow("Text", text_);
    form->addRow("", new QLabel("%t - list of targets supported", group));
    visible_ = new QCheckBox("Visible", group);
    visible_->setObjectName("visiblecheck");
    form->addRow("", visible_);
    auto* pos = new QHBoxLayout;
    x_ = new QSpinBox(group);
    x_->setObjectName("xedit");
    y_ = new QSpinBox(group);
    y_->setObjectName("yedit");
    // Both spin boxes accept -10000 to 10000, so the message can be placed at negative offsets as
    // well as positive ones.
    for (QSpinBox* s : {x_, y_}) s->setRange(-10000, 10000);
    pos->addWidget(new QLabel("X", group));
    pos->addWidget(x_);
    pos->addWidget(new QLabel("Y", group));
    pos->addWidget(y_);
    form->addRow("Position", pos);
    layout->addWidget(group);

    auto* buttons = new QHBoxLayout;
    auto* ok = new QPushButton("Ok", this);
    ok->setObjectName("okbutton");
    ok->setDefault(true);
    auto* apply = new QPushButton("Apply", this);
    apply->setObjectName("applybutton");
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setObjectName("cancelbutton");
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(apply);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    // The snapshot is taken once, at construction, so Cancel restores the values as they were when
    // the dialog was built, not as of the last Apply.
    keptBmp_ = state_.BackgroundBitmap();
    keptText_ = state_.TargetMessageText();
    keptVisible_ = state_.TargetMessageVisible();
    keptX_ = state_.TargetMessageX();
    keptY_ = state_.TargetMessageY();
    bmp_->setText(QString::fromStdString(keptBmp_));
    text_->setText(QString::fromStdString(keptText_));
    visible_->setChecked(keptVisible_);
    x_->setValue(keptX_);
    y_->setValue(keptY_);
    auto enable = [this](bool on) {
        text_->setEnabled(on);
        x_->setEnabled(on);
        y_->setEnabled(on);
    };
    // Applied once by hand because the checkbox was filled before the toggled connection below
    // existed; until the user changes the box, the lambda only runs through this call.
    enable(keptVisible_);
    connect(visible_, &QCheckBox::toggled, this, enable);
    connect(browse, &QPushButton::clicked, this, [this] {
        // The dialog starts from the path currently in the edit box.
        QString f = QFileDialog::getOpenFileName(this, "Background Image", bmp_->text(),
                                                 "Pictures (*.bmp *.png *.jpg *.jpeg);;All Files (*)");
        // A cancelled file dialog returns an empty string, which leaves the previous path in
        // place.
        if (!f.isEmpty()) bmp_->setText(f);
    });
    connect(apply, &QPushButton::clicked, this, [this] { Apply(); });
    connect(ok, &QPushButton::clicked, this, [this] { Ok(); });
    connect(cancel, &QPushButton::clicked, this, [this] { Cancel(); });
    // This is the default reporter; callers can replace it after construction, for example to
    // avoid a modal box.
    plainMessage = [this](const std::string& text) {
        QMessageBox::information(this, windowTitle(), QString::fromStdString(text));
    };
}

bool Timageconfigure::Apply() {
    const std::string file = bmp_->text().toStdString();
    // The path must name an existing regular file; on failure nothing is stored, so the state
    // never holds a partial update from this dialog.
    if (!QFileInfo(bmp_->text()).isFile()) {
        plainMessage(file + " is not a valid file");
        return false;
    }
    state_.SetBackgroundBitmap(file);
    state_.SetTargetMessageText(text_->text().toStdString());
    state_.SetTargetMessageVisible(visible_->isChecked());
    state_.SetTargetMessagePosition(x_->value(), y_->value());
    return true;
}

void Timageconfigure::Ok() {
    // When Apply fails, the dialog stays open so the user can correct the path.
    if (Apply()) accept();
}

void Timageconfigure::Cancel() {
    // All four settings are written back even if Apply was never pressed; in that case they
    // receive the same values they already had.
    state_.SetBackgroundBitmap(keptBmp_);
    state_.SetTargetMessageText(keptText_);
    state_.SetTargetMessageVisible(keptVisible_);
    state_.SetTargetMessagePosition(keptX_, keptY_);
    reject();
}

} // namespace tyx

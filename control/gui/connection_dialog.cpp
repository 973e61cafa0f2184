/*
 * Implements the "Start Connection" dialog as a thin view driven by TConnectionLogic. The
 * constructor builds the port and baud combos and the Connect/Abort buttons, registers itself with
 * the logic and asks it to fill the port list. After that, the logic drives the view through
 * setters for port items, selection, the baud box and enabling. The view forwards port changes and
 * Connect clicks back to the logic, while Abort rejects the dialog. Execute runs it modally and
 * reports whether it was accepted.
 */
#include "control/gui/connection_dialog.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace tyx {

namespace {
QString Q(const std::string& s) {
    return QString::fromStdString(s);
}
} // namespace

Tcntdlg::Tcntdlg(TConnectionLogic& logic, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), logic_(logic) {
    setObjectName("cntdlg");
    setWindowTitle("Start Connection");
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel("TYX Connection Settings", this);
    title->setObjectName("titlelabel");
    QFont f = title->font();
    f.setBold(true);
    title->setFont(f);
    layout->addWidget(title);
    auto* form = new QFormLayout;
    port_ = new QComboBox(this);
    port_->setObjectName("portcombo");
    port_->setEditable(false);
    port_->setMinimumWidth(200);
    baud_ = new QComboBox(this);
    baud_->setObjectName("baudcombo");
    for (const std::string& b : kBaudRates) baud_->addItem(Q(b));
    form->addRow("COM port", port_);
    form->addRow("Baud Rate", baud_);
    layout->addLayout(form);
    auto* row = new QHBoxLayout;
    connect_ = new QPushButton("Connect", this);
    connect_->setObjectName("connectbutton");
    connect_->setDefault(true);
    abort_ = new QPushButton("Abort", this);
    abort_->setObjectName("abortbutton");
    row->addStretch();
    row->addWidget(connect_);
    row->addWidget(abort_);
    layout->addLayout(row);
    // The dialog size follows the layout's size hint and cannot be resized by the user.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(port_, &QComboBox::currentIndexChanged, this, [this] {
        // The filling_ flag keeps list rebuilds in SetPortItems from reaching the logic as user
        // port changes.
        if (!filling_) logic_.PortChanged();
    });
    connect(connect_, &QPushButton::clicked, this, [this] { logic_.ConnectClicked(); });
    connect(abort_, &QPushButton::clicked, this, &QDialog::reject);
    // The view is registered before FillPortList, so the logic already has a view while it fills
    // the list.
    logic_.SetView(this);
    logic_.FillPortList();
}

void Tcntdlg::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // The dialog is resized first so that rect() is current, then centred on the primary screen's
    // available area; if there is no primary screen, it stays where it is.
    adjustSize();
    if (QScreen* s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - rect().center());
    // The logic is told the dialog is visible only after sizing and placement are done.
    logic_.Shown();
}

void Tcntdlg::SetPortItems(const std::vector<std::string>& items) {
    // Both clear() and addItem() emit currentIndexChanged, so the flag must be raised before them
    // and lowered only after.
    filling_ = true;
    port_->clear();
    for (const std::string& i : items) port_->addItem(Q(i));
    filling_ = false;
}

std::vector<std::string> Tcntdlg::PortItems() const {
    std::vector<std::string> items;
    for (int i = 0; i < port_->count(); ++i) items.push_back(port_->itemText(i).toStdString());
    return items;
}

void Tcntdlg::SelectPort(int index) {
    // Indexes outside the list, including -1, are ignored and leave the current selection
    // unchanged.
    if (index >= 0 && index < port_->count()) port_->setCurrentIndex(index);
}

std::string Tcntdlg::PortText() const {
    return port_->currentText().toStdString();
}

void Tcntdlg::SetPortText(const std::string& text) {
    const int i = port_->findText(Q(text));
    // Text that is not in the list leaves the selection unchanged.
    if (i >= 0) port_->setCurrentIndex(i);
}

std::string Tcntdlg::BaudText() const {
    return baud_->currentText().toStdString();
}

void Tcntdlg::SetBaudBox(bool selectable, const std::string& text) {
    // A selectable box is a fixed, enabled list of rates; a non-selectable box is editable but
    // disabled, so it can display any text without letting the user change it.
    baud_->setEditable(!selectable);
    if (selectable) {
        const int i = baud_->findText(Q(text));
        if (i >= 0)
            baud_->setCurrentIndex(i);
        else {
            // A rate that is not in the list is written through a briefly editable box.
            baud_->setEditable(true);
            baud_->setEditText(Q(text));
            baud_->setEditable(false);
        }
    } else {
        baud_->setEditText(Q(text));
    }
    baud_->setEnabled(selectable);
}

void Tcntdlg::SetControlsEnabled(bool enabled) {
    for (QWidget* w : {static_cast<QWidget*>(port_), static_cast<QWidget*>(baud_),
                       static_cast<QWidget*>(connect_), static_cast<QWidget*>(abort_)})
        w->setEnabled(enabled);
    // Once the controls return, the logic is asked to react to the current port again, which may
    // change the Connect button's state once more.
    if (enabled) logic_.PortChanged();
}

void Tcntdlg::SetConnectEnabled(bool enabled) {
    connect_->setEnabled(enabled);
}

bool Tcntdlg::Execute() {
    // Unattended (tyx --no-dialogs, tests): the dialog is not shown and counts as closed without
    // connecting.
    if (QCoreApplication::instance() && QCoreApplication::instance()->property("tyxNoDialogs").toBool())
        return false;
    // Only acceptance counts as a connection; Abort, which calls reject, returns false.
    return exec() == QDialog::Accepted;
}

} // namespace tyx

/*
 * Builds the main control window: a picture panel with a target message on top, a three-by-three
 * grid of command buttons beside a Target Type group, and a status bar of five panels. Button
 * clicks and shortcut keys call TMainLogic directly, while Update Firmware, Advanced and the
 * production-test key only emit signals. The logic drives the window back through the setters,
 * which reach widgets through the controls_ map keyed by Control and the panels_ array indexed by
 * Panel. Closing is refused unless the logic allows it.
 */
#include "control/gui/main_window.h"

#include <QAction>
#include <QActionGroup>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "control/gui/configure_window.h"

namespace tyx {

namespace {
QString Q(const std::string& s) {
    return QString::fromStdString(s);
}
} // namespace

// The upper panel: a stretched picture with the target message over it, a pop-up menu
// "&Configure..." and double-click to configure.
class TPicturePanel : public QWidget {
public:
    // The minimum size matches the window's 583-pixel width; the label sits as a transparent child
    // over the picture and is positioned later by ApplyAppearance.
    explicit TPicturePanel(QWidget* parent) : QWidget(parent) {
        setObjectName("picturepanel");
        setMinimumSize(583, 220);
        setContextMenuPolicy(Qt::DefaultContextMenu);
        label = new QLabel(this);
        label->setObjectName("targetmessage");
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignCenter);
        label->setAttribute(Qt::WA_TranslucentBackground);
        label->setStyleSheet("QLabel { background: transparent; color: white; font-weight: bold; }");
        label->resize(260, 60);
    }
    void SetPicture(const QString& file) {
        picture = QPixmap(file);
        update();
    }
    std::function<void()> configure;
    QLabel* label;

protected:
    // A loaded picture is drawn scaled to the whole panel, without keeping its aspect ratio; with
    // no picture, a diagonal blue gradient and the word TYX at three times the font's point size
    // are painted instead.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        if (!picture.isNull()) {
            p.drawPixmap(rect(), picture);
        } else {
            QLinearGradient g(rect().topLeft(), rect().bottomRight());
            g.setColorAt(0, QColor(0x1f, 0x4e, 0x79));
            g.setColorAt(1, QColor(0x9d, 0xc3, 0xe6));
            p.fillRect(rect(), g);
            p.setPen(Qt::white);
            QFont f = font();
            f.setPointSize(f.pointSize() * 3);
            f.setBold(true);
            p.setFont(f);
            p.drawText(rect().adjusted(16, 12, -16, -12), Qt::AlignLeft | Qt::AlignTop, "TYX");
        }
    }
    // menu.exec blocks and returns the chosen action, or null when dismissed, so configure runs
    // only when the single item was picked and a callback is set.
    void contextMenuEvent(QContextMenuEvent* e) override {
        QMenu menu(this);
        menu.setObjectName("picturemenu");
        QAction* a = menu.addAction("&Configure...");
        if (menu.exec(e->globalPos()) == a && configure) configure();
    }
    void mouseDoubleClickEvent(QMouseEvent*) override {
        if (configure) configure();
    }

private:
    QPixmap picture;
};

// Every control the logic may enable or disable is registered in controls_ as it is created,
// including the picture panel, the arrow button and the Target Type group.
Tcontrolwnd::Tcontrolwnd(TMainLogic& logic, TTargetState& state, QWidget* parent)
    : QMainWindow(parent), logic_(logic), state_(state) {
    setObjectName("controlwnd");
    setWindowTitle(QString("TYX Control Program   V") + TYX_VERSION);
    setWindowFlags(Qt::Window | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowContextHelpButtonHint | Qt::WindowCloseButtonHint);
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    picture_ = new TPicturePanel(central);
    picture_->configure = [this] { OpenConfigure(); };
    targetMessage_ = picture_->label;
    layout->addWidget(picture_, 1);
    controls_[Control::Picture] = picture_;

    // Creates a grid button with its object name and records it under its Control key; the
    // connections below look the buttons up through controls_ again.
    auto button = [&](const char* name, const char* caption, Control c) {
        auto* b = new QPushButton(caption, central);
        b->setObjectName(name);
        controls_[c] = b;
        return b;
    };
    auto* grid = new QGridLayout;
    auto* download = button("downloadtotarget", "Download To Target", Control::Download);
    mru_ = new QToolButton(central);
    mru_->setObjectName("mrubutton");
    mru_->setArrowType(Qt::DownArrow);
    controls_[Control::MruArrow] = mru_;
    // Zero spacing places the arrow button flush against Download To Target so the two read as one
    // split button.
    auto* downloadRow = new QHBoxLayout;
    downloadRow->setSpacing(0);
    downloadRow->addWidget(download, 1);
    downloadRow->addWidget(mru_);
    grid->addLayout(downloadRow, 0, 0);
    grid->addWidget(button("testtarget", "Test Target", Control::TestTarget), 0, 1);
    run_ = button("runprogram", "Run Program", Control::RunProgram);
    grid->addWidget(run_, 0, 2);
    grid->addWidget(button("updatefirmware", "Update TYX Firmware", Control::UpdateFirmware), 1, 0);
    grid->addWidget(button("testtyx", "Test TYX", Control::TestTyx), 1, 1);
    grid->addWidget(button("configureport", "Configure Port", Control::ConfigurePort), 1, 2);
    grid->addWidget(button("checkcomm", "Check COMM", Control::CheckComm), 2, 0);
    grid->addWidget(button("helpbutton", "Help", Control::Help), 2, 1);
    grid->addWidget(button("advanced", "Advanced...", Control::Advanced), 2, 2);

    auto* type = new QGroupBox("Target Type", central);
    type->setObjectName("targettype");
    auto* typeLayout = new QVBoxLayout(type);
    normal_ = new QRadioButton("Normal PIC", type);
    normal_->setObjectName("normalpic");
    normal_->setChecked(true);
    jseries_ = new QRadioButton("JSeries PIC", type);
    jseries_->setObjectName("jseriespic");
    typeLayout->addWidget(normal_);
    typeLayout->addWidget(jseries_);
    controls_[Control::TargetType] = type;
    auto* lower = new QHBoxLayout;
    lower->addLayout(grid, 1);
    lower->addWidget(type);
    layout->addLayout(lower);
    setCentralWidget(central);

    auto* bar = new QStatusBar(this);
    bar->setObjectName("statusbar");
    bar->setSizeGripEnabled(false);
    // SetPanel indexes this array with int(panel), so panel values map to these names in this
    // order.
    const char* names[5] = {"statuspanel", "programmodepanel", "erasemodepanel", "tyxtypepanel", "commpanel"};
    const int widths[5] = {120, 70, 75, 250, 100};
    for (int i = 0; i < 5; ++i) {
        panels_[i] = new QLabel(bar);
        panels_[i]->setObjectName(names[i]);
        panels_[i]->setAlignment(Qt::AlignCenter);
        panels_[i]->setMinimumWidth(widths[i]);
        panels_[i]->setFrameShape(QFrame::Panel);
        panels_[i]->setFrameShadow(QFrame::Sunken);
        // Only the fourth panel, tyxtypepanel, gets stretch 1 and absorbs any extra status-bar
        // width; the others keep at least their minimum widths.
        bar->addPermanentWidget(panels_[i], i == 3 ? 1 : 0);
    }
    setStatusBar(bar);
    resize(583, 411);

    connect(download, &QPushButton::clicked, this, [this] { logic_.DownloadClicked(); });
    connect(mru_, &QToolButton::clicked, this, [this] { ShowMruMenu(); });
    connect(qobject_cast<QPushButton*>(controls_[Control::TestTarget]), &QPushButton::clicked, this,
            [this] { logic_.TestTargetClicked(); });
    connect(run_, &QPushButton::clicked, this, [this] { logic_.RunProgramClicked(); });
    connect(qobject_cast<QPushButton*>(controls_[Control::TestTyx]), &QPushButton::clicked, this,
            [this] { logic_.TestTyxClicked(); });
    connect(qobject_cast<QPushButton*>(controls_[Control::ConfigurePort]), &QPushButton::clicked, this,
            [this] { logic_.ConfigurePortClicked(); });
    connect(qobject_cast<QPushButton*>(controls_[Control::CheckComm]), &QPushButton::clicked, this,
            [this] { logic_.CheckCommClicked(); });
    connect(qobject_cast<QPushButton*>(controls_[Control::Help]), &QPushButton::clicked, this,
            [this] { logic_.HelpClicked(); });
    connect(qobject_cast<QPushButton*>(controls_[Control::UpdateFirmware]), &QPushButton::clicked, this,
            [this] { emit updateFirmwareRequested(); });
    connect(qobject_cast<QPushButton*>(controls_[Control::Advanced]), &QPushButton::clicked, this,
            [this] { emit notAvailable("The advanced window"); });
    // toggled fires on both radio buttons when the choice changes; reacting only when on is true
    // sends one TargetTypeChosen per change, and settingType_ keeps SetTargetTypeItem from echoing
    // back to the logic.
    connect(normal_, &QRadioButton::toggled, this, [this](bool on) {
        if (on && !settingType_) logic_.TargetTypeChosen(0);
    });
    connect(jseries_, &QRadioButton::toggled, this, [this](bool on) {
        if (on && !settingType_) logic_.TargetTypeChosen(1);
    });

    // Keys: one action list that runs only while the controls are enabled, and the production test.
    auto action = [&](const char* name, QKeySequence key, std::function<void()> f) {
        auto* a = new QAction(this);
        a->setObjectName(name);
        a->setShortcut(key);
        a->setShortcutContext(Qt::ApplicationShortcut);
        addAction(a);
        // Shortcuts are application-wide, so each handler checks ActionAllowed first and does
        // nothing while the logic forbids actions.
        connect(a, &QAction::triggered, this, [this, f] {
            if (logic_.ActionAllowed()) f();
        });
        return a;
    };
    action("downloadaction", Qt::Key_F7, [this] { logic_.DownloadClicked(); });
    action("runaction", Qt::Key_F2, [this] { logic_.RunProgramClicked(); });
    action("helpaction", Qt::Key_F1, [this] { logic_.HelpClicked(); });
    action("testtargetaction", Qt::Key_F5, [this] { logic_.TestTargetClicked(); });
    action("downloadlastaction", Qt::Key_F9, [this] { logic_.DownloadLastClicked(); });
    // The production-test key bypasses ActionAllowed and only emits productionTestRequested.
    auto* production = new QAction(this);
    production->setObjectName("productiontestaction");
    production->setShortcut(QKeySequence(Qt::SHIFT | Qt::ALT | Qt::Key_Backspace));
    production->setShortcutContext(Qt::ApplicationShortcut);
    addAction(production);
    connect(production, &QAction::triggered, this, &Tcontrolwnd::productionTestRequested);
}

void Tcontrolwnd::SetPanel(Panel panel, const std::string& text) {
    panels_[int(panel)]->setText(Q(text));
}

void Tcontrolwnd::SetTargetMessage(const std::string& text) {
    targetMessage_->setText(Q(text));
}

void Tcontrolwnd::SetRunCaption(const std::string& caption) {
    run_->setText(Q(caption));
}

// A control absent from the map is ignored.
void Tcontrolwnd::SetControlEnabled(Control control, bool enabled) {
    if (auto it = controls_.find(control); it != controls_.end()) it->second->setEnabled(enabled);
}

// Any item other than 1 selects Normal PIC; settingType_ stays set while the radio button toggles,
// so the toggled handlers skip calling the logic.
void Tcontrolwnd::SetTargetTypeItem(int item) {
    settingType_ = true;
    (item == 1 ? jseries_ : normal_)->setChecked(true);
    settingType_ = false;
}

// A bitmap path that does not exist leaves the current picture, or the gradient, in place; x and y
// place the message label within the picture panel.
void Tcontrolwnd::ApplyAppearance(const std::string& bitmap, bool visible, int x, int y) {
    if (QFileInfo::exists(Q(bitmap))) picture_->SetPicture(Q(bitmap));
    targetMessage_->setVisible(visible);
    targetMessage_->move(x, y);
}

void Tcontrolwnd::SetWindowPosition(int left, int top) {
    move(left, top);
}

void Tcontrolwnd::WindowPosition(int& left, int& top) const {
    left = x();
    top = y();
}

// Clears only the minimized bit from the window state before showing, raising and activating, so a
// maximized window stays maximized.
void Tcontrolwnd::BringToFront() {
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

// The logic can veto the close; Closing runs only once the close is certain.
void Tcontrolwnd::closeEvent(QCloseEvent* e) {
    if (!logic_.CanClose()) {
        e->ignore();
        return;
    }
    logic_.Closing();
    e->accept();
}

// shown is emitted after the base handling, each time a show event arrives.
void Tcontrolwnd::showEvent(QShowEvent* e) {
    QMainWindow::showEvent(e);
    emit shown();
}

// Opens the image configuration dialog modally on the shared target state; the picture panel's
// menu item and double-click both lead here.
void Tcontrolwnd::OpenConfigure() {
    Timageconfigure dialog(state_, this);
    dialog.exec();
}

// An empty list shows no menu; otherwise the items are listed in list order under the arrow's
// bottom-left corner, and the chosen action's text is passed back to the logic. Dismissing the
// menu passes nothing.
void Tcontrolwnd::ShowMruMenu() {
    const TMRUList& mru = logic_.Mru();
    if (mru.Count() == 0) return;
    QMenu menu(this);
    menu.setObjectName("mrumenu");
    for (int i = 0; i < mru.Count(); ++i) menu.addAction(Q(mru.Item(i)));
    if (QAction* a = menu.exec(mru_->mapToGlobal(mru_->rect().bottomLeft())))
        logic_.MruChosen(a->text().toStdString());
}

} // namespace tyx

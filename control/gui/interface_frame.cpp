/*
 * Builds a frame of three button groups and wires each click to the frame logic, except Square
 * Wave and the B6,B7 run button, which toggle the frame's two signal threads. Toggle starts a
 * thread with the rest of the window disabled and only the started button left enabled, and a
 * second click on that button stops it and re-enables everything. Exceptions from these two
 * handlers are caught in their slots and shown as error dialogs.
 */
#include "control/gui/interface_frame.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tyx {

namespace {
// Creates a child push button whose object name is set apart from its caption, so it can be looked
// up by name whatever its caption says.
QPushButton* Button(QWidget* parent, const char* caption, const char* name) {
    auto* b = new QPushButton(QString::fromUtf8(caption), parent);
    b->setObjectName(QString::fromUtf8(name));
    return b;
}
} // namespace

TInterfaceFrame::TInterfaceFrame(const FrameKind& kind, IServiceLibrary& lib, TMessages& messages,
                                 IFrameHost& host, QWidget* parent)
    : QFrame(parent), lib_(lib), messages_(messages), host_(host), logic_(kind, lib, messages, host) {
    // The object name is the caption with every space removed, so a caption "Ab Cd" yields "AbCd".
    setObjectName(QString::fromUtf8(kind.caption).remove(' '));
    setWindowTitle(QString::fromUtf8(kind.caption));
    setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(QString::fromUtf8(kind.label), this);
    label->setObjectName("FrameLabel");
    layout->addWidget(label);

    auto* mclr = new QGroupBox("MCLR", this);
    mclr->setObjectName("MCLR");
    auto* ml = new QHBoxLayout(mclr);
    ml->addWidget(vpp_ = Button(mclr, "Vpp", "Vpp"));
    ml->addWidget(vdd_ = Button(mclr, "Vdd", "Vdd"));
    ml->addWidget(vss_ = Button(mclr, "Vss", "Vss"));
    ml->addWidget(squareWave_ = Button(mclr, "Square Wave", "SquareWave"));
    layout->addWidget(mclr);

    auto* b67 = new QGroupBox("B6,B7", this);
    b67->setObjectName("B6B7");
    auto* bl = new QHBoxLayout(b67);
    // The run button's caption comes from the frame kind, unlike the fixed captions of the other
    // buttons.
    bl->addWidget(run_ = Button(b67, kind.runCaption, "RunB6B7"));
    bl->addWidget(singleShot_ = Button(b67, "Single Shot", "SingleShot"));
    layout->addWidget(b67);

    auto* vddGroup = new QGroupBox("Vdd", this);
    vddGroup->setObjectName("VddGroup");
    auto* vl = new QHBoxLayout(vddGroup);
    vl->addWidget(readVdd_ = Button(vddGroup, "Read Vdd", "ReadVdd"));
    layout->addWidget(vddGroup);
    layout->addStretch();

    connect(vpp_, &QPushButton::clicked, this, [this] { logic_.VppClicked(); });
    connect(vdd_, &QPushButton::clicked, this, [this] { logic_.VddClicked(); });
    connect(vss_, &QPushButton::clicked, this, [this] { logic_.VssClicked(); });
    connect(singleShot_, &QPushButton::clicked, this, [this] { logic_.SingleShotClicked(); });
    connect(readVdd_, &QPushButton::clicked, this, [this] { logic_.ReadVddClicked(); });
    // An exception must not leave a slot: starting a thread that cannot be created is reported.
    const auto guarded = [this](void (TInterfaceFrame::*f)()) {
        // Each call returns a new slot bound to one member-function pointer; only exceptions
        // derived from std::exception are turned into dialogs.
        return [this, f] {
            try {
                (this->*f)();
            } catch (const std::exception& e) {
                messages_.ErrorDialog(e.what());
            }
        };
    };
    connect(squareWave_, &QPushButton::clicked, this, guarded(&TInterfaceFrame::SquareWaveClicked));
    connect(run_, &QPushButton::clicked, this, guarded(&TInterfaceFrame::RunB6B7Clicked));
}

// Passes a zero delay to Stop instead of stopDelayMs_, so teardown does not wait the usual
// interval before joining.
TInterfaceFrame::~TInterfaceFrame() {
    // Both workers end before the frame (their report receiver) goes.
    if (mclrThread_) mclrThread_->Stop(0);
    if (tyxThread_) tyxThread_->Stop(0);
}

// Sets every one of the seven frame buttons except the one passed as except; passing nullptr
// changes all of them.
void TInterfaceFrame::SetOwnButtonsEnabled(bool enabled, QPushButton* except) {
    for (QPushButton* b : {vpp_, vdd_, vss_, squareWave_, run_, singleShot_, readVdd_})
        if (b != except) b->setEnabled(enabled);
}

void TInterfaceFrame::Toggle(std::unique_ptr<TSignalThread>& thread, QPushButton* button,
                             const std::function<std::unique_ptr<TSignalThread>()>& create) {
    try {
        // A running thread means this click is the stop: it is stopped with the configured delay,
        // dropped, and then the host and all buttons are released.
        if (thread) {
            thread->Stop(stopDelayMs_);
            thread.reset();
            host_.SetBusy(false);
            SetOwnButtonsEnabled(true, nullptr);
            host_.EnableAll();
        } else {
            // Start path: the host is disabled and marked busy before create() runs, so nothing
            // else can be clicked while the thread starts; the clicked button is enabled
            // explicitly afterwards so the same button can stop the thread.
            host_.DisableAll();
            SetOwnButtonsEnabled(false, button);
            host_.SetBusy(true);
            thread = create();
            button->setEnabled(true);
        }
    } catch (...) {
        // On failure the busy state follows whether a thread still exists: if Stop threw, thread
        // was not reset and stays busy; if create threw, thread is empty and busy is cleared.
        // Controls are re-enabled either way and the exception goes on to the guarded slot.
        host_.SetBusy(bool(thread));
        SetOwnButtonsEnabled(true, nullptr);
        host_.EnableAll();
        throw;
    }
}

void TInterfaceFrame::SquareWaveClicked() {
    // Status text from the thread is forwarded to the host's ReportStatus; the frame and the
    // messages object are passed to the thread as well.
    Toggle(mclrThread_, squareWave_, [this] {
        return std::make_unique<TSqWaveMCLR>(
            lib_, this, [this](const std::string& r) { host_.ReportStatus(r); }, &messages_);
    });
}

void TInterfaceFrame::RunB6B7Clicked() {
    // Same toggle for the B6,B7 thread, whose family is taken from the frame kind's threadFamily.
    Toggle(tyxThread_, run_, [this] {
        return std::make_unique<TSqWaveTYX>(
            lib_, this, [this](const std::string& r) { host_.ReportStatus(r); }, logic_.Kind().threadFamily,
            &messages_);
    });
}

} // namespace tyx

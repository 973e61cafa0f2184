// A target interface frame: groups "MCLR" (Vpp, Vdd, Vss, Square Wave), "B6,B7" (the run button and
// Single Shot) and "Vdd" (Read Vdd), embedded in a window that provides IFrameHost. The frame owns its
// two signal threads; destroying it stops them.
//
// objectNames: the frame "Pic16Interface" / "Pic18Interface" / "dsPicInterface"; groups "MCLR", "B6B7",
// "VddGroup"; buttons "Vpp", "Vdd", "Vss", "SquareWave" (MCLR), "RunB6B7" (B6,B7 run button),
// "SingleShot", "ReadVdd".
#pragma once

#include <memory>

#include <QFrame>

#include "control/core/interface_frame_logic.h"
#include "control/gui/signal_threads.h"

class QPushButton;

namespace tyx {

class TInterfaceFrame : public QFrame {
    Q_OBJECT
public:
    TInterfaceFrame(const FrameKind& kind, IServiceLibrary& lib, TMessages& messages, IFrameHost& host,
                    QWidget* parent = nullptr);
    ~TInterfaceFrame() override;

    TInterfaceFrameLogic& Logic() { return logic_; }
    // The wait before a stopping thread is joined (1000 ms; tests shorten it).
    void SetStopDelay(int ms) { stopDelayMs_ = ms; }
    bool SquareWaveRunning() const { return bool(mclrThread_); }
    bool ReadsRunning() const { return bool(tyxThread_); }
    TSignalThread* MclrThread() const { return mclrThread_.get(); }
    TSignalThread* TyxThread() const { return tyxThread_.get(); }

    void SquareWaveClicked();
    void RunB6B7Clicked();

private:
    void Toggle(std::unique_ptr<TSignalThread>& thread, QPushButton* button,
                const std::function<std::unique_ptr<TSignalThread>()>& create);
    void SetOwnButtonsEnabled(bool enabled, QPushButton* except);

    IServiceLibrary& lib_;
    TMessages& messages_;
    IFrameHost& host_;
    TInterfaceFrameLogic logic_;
    QPushButton *vpp_, *vdd_, *vss_, *squareWave_, *run_, *singleShot_, *readVdd_;
    std::unique_ptr<TSignalThread> mclrThread_, tyxThread_;
    int stopDelayMs_ = 1000;
};

} // namespace tyx

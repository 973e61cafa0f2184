// The two signal threads of the target interface frames: TSqWaveMCLR (13 V square wave on MCLR) and
// TSqWaveTYX (continuous device-ID reads on B6/B7). Each starts when created and runs its loop on a
// worker thread. Reports and error dialogs are handed to the user-interface thread as queued calls on
// the receiver, so the worker never waits for that thread; Stop() on the user-interface thread asks
// the worker to end, waits the stop delay and joins it, which cannot deadlock.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <QObject>
#include <QPointer>

#include "control/core/signal_logic.h"

namespace tyx {

class TMessages;

// The status callback, run on the receiver's (user-interface) thread with the whole report text.
using StatusCallback = std::function<void(const std::string& report)>;

class TSignalThread {
public:
    virtual ~TSignalThread();
    TSignalThread(const TSignalThread&) = delete;
    TSignalThread& operator=(const TSignalThread&) = delete;

    // Asks the loop to end, waits stopDelayMs, then until the worker has left its loop. Idempotent.
    void Stop(int stopDelayMs = 1000);
    bool StopRequested() const { return stop_.Requested(); }
    // True once the worker's loop has returned (also after a failure ended it by itself).
    bool Finished() const { return finished_.load(); }

protected:
    // receiver: the object the reports are delivered to (a report for a deleted receiver is dropped);
    // messages: the error dialog, null for none.
    TSignalThread(QObject* receiver, StatusCallback status, TMessages* messages);
    void Start(std::function<void(TStopRequest&, const SignalSink&)> loop);

private:
    QPointer<QObject> receiver_;
    QPointer<QObject> courier_; // hands the reports to the receiver's thread
    StatusCallback status_;
    TMessages* messages_;
    TStopRequest stop_;
    std::atomic<bool> finished_{false};
    std::thread worker_;
};

class TSqWaveMCLR : public TSignalThread {
public:
    TSqWaveMCLR(IServiceLibrary& lib, QObject* receiver, StatusCallback status, TMessages* messages);
};

class TSqWaveTYX : public TSignalThread {
public:
    TSqWaveTYX(IServiceLibrary& lib, QObject* receiver, StatusCallback status, int familyNumber,
               TMessages* messages);
};

} // namespace tyx

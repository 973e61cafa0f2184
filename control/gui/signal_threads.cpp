#include "control/gui/signal_threads.h"

#include <chrono>

#include <QMetaObject>

#include "control/core/messages.h"

namespace tyx {

TSignalThread::TSignalThread(QObject* receiver, StatusCallback status, TMessages* messages)
    : receiver_(receiver), status_(std::move(status)), messages_(messages) {}

TSignalThread::~TSignalThread() {
    // A thread is normally stopped by its owner; never leave a running worker behind.
    Stop(0);
}

void TSignalThread::Start(std::function<void(TStopRequest&, const SignalSink&)> loop) {
    QObject* receiver = receiver_.data();
    SignalSink sink;
    // Queued calls only: the worker posts and goes on.
    sink.report = [receiver, status = status_](const std::string& report) {
        if (!receiver || !status) return;
        QMetaObject::invokeMethod(
            receiver, [status, report] { status(report); }, Qt::QueuedConnection);
    };
    sink.error = [receiver, messages = messages_](const std::string& text) {
        if (!receiver || !messages) return;
        QMetaObject::invokeMethod(
            receiver, [messages, text] { messages->ErrorDialog(text); }, Qt::QueuedConnection);
    };
    worker_ = std::thread([this, loop = std::move(loop), sink] {
        loop(stop_, sink);
        finished_ = true;
    });
}

void TSignalThread::Stop(int stopDelayMs) {
    if (!worker_.joinable()) return;
    stop_.Request();
    if (stopDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(stopDelayMs));
    worker_.join();
}

TSqWaveMCLR::TSqWaveMCLR(IServiceLibrary& lib, QObject* receiver, StatusCallback status, TMessages* messages)
    : TSignalThread(receiver, std::move(status), messages) {
    Start([&lib](TStopRequest& stop, const SignalSink& sink) { RunSquareWave(lib, stop, sink); });
}

TSqWaveTYX::TSqWaveTYX(IServiceLibrary& lib, QObject* receiver, StatusCallback status, int familyNumber,
                       TMessages* messages)
    : TSignalThread(receiver, std::move(status), messages) {
    Start([&lib, familyNumber](TStopRequest& stop, const SignalSink& sink) {
        RunDeviceIdReads(lib, familyNumber, stop, sink);
    });
}

} // namespace tyx

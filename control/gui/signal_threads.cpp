#include "control/gui/signal_threads.h"

#include <chrono>
#include <deque>
#include <mutex>

#include <QMetaObject>

#include "control/core/messages.h"

namespace tyx {

namespace {

// Carries a worker's reports and error dialogs to the user-interface thread, where it lives as a
// child of the receiver: the worker appends the work to a queue under a lock and posts a queued call,
// and the call runs whatever has arrived, in order. The worker never waits for the other thread, and
// everything the two threads share is under the lock (ThreadSanitizer can see the hand-over, which a
// queued call that carries the work itself hides inside Qt).
class TReportCourier : public QObject {
    Q_OBJECT
public:
    explicit TReportCourier(QObject* receiver) : QObject(receiver) {}
    void Post(std::function<void()> work) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            pending_.push_back(std::move(work));
        }
        QMetaObject::invokeMethod(this, "Deliver", Qt::QueuedConnection);
    }
    // One item at a time, so a dialog that runs its own event loop keeps the order.
    Q_INVOKABLE void Deliver() {
        for (;;) {
            std::function<void()> work;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (pending_.empty()) return;
                work = std::move(pending_.front());
                pending_.pop_front();
            }
            work();
        }
    }

private:
    std::mutex mutex_;
    std::deque<std::function<void()>> pending_;
};

} // namespace

TSignalThread::TSignalThread(QObject* receiver, StatusCallback status, TMessages* messages)
    : receiver_(receiver), status_(std::move(status)), messages_(messages) {}

TSignalThread::~TSignalThread() {
    // A thread is normally stopped by its owner; never leave a running worker behind.
    Stop(0);
    // What the worker posted before it ended is still delivered; then the courier goes.
    if (courier_) courier_->deleteLater();
}

void TSignalThread::Start(std::function<void(TStopRequest&, const SignalSink&)> loop) {
    TReportCourier* courier = receiver_ ? new TReportCourier(receiver_.data()) : nullptr;
    courier_ = courier;
    SignalSink sink;
    // Queued calls only: the worker posts and goes on.
    sink.report = [courier, status = status_](const std::string& report) {
        if (!courier || !status) return;
        courier->Post([status, report] { status(report); });
    };
    sink.error = [courier, messages = messages_](const std::string& text) {
        if (!courier || !messages) return;
        courier->Post([messages, text] { messages->ErrorDialog(text); });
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

#include "signal_threads.moc"

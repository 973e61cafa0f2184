#include "control/gui/event_loop_probe.h"

#include <fstream>

namespace tyx {

TEventLoopProbe::TEventLoopProbe(std::string file, std::function<bool()> counting)
    : file_(std::move(file)), counting_(std::move(counting)) {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(1);
    connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
    timer_.start();
}

void TEventLoopProbe::Tick() {
    const auto now = std::chrono::steady_clock::now();
    const bool counted = counting_ && counting_();
    if (counted && lastCounted_)
        gapsUs_.push_back(std::chrono::duration_cast<std::chrono::microseconds>(now - last_).count());
    last_ = now;
    lastCounted_ = counted;
}

TEventLoopProbe::~TEventLoopProbe() {
    std::ofstream out(file_);
    for (long long g : gapsUs_) out << g << '\n';
}

} // namespace tyx

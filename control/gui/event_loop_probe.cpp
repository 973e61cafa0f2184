/*
 * Measures how often the event loop runs. A 1 ms precise timer ticks, and each tick records the
 * gap since the previous tick, but only when both ticks fell while `counting` held. The gaps and
 * their end times are kept in memory and written to the file when the probe is destroyed.
 */
#include "control/gui/event_loop_probe.h"

#include <fstream>

namespace tyx {

TEventLoopProbe::TEventLoopProbe(std::string file, std::function<bool()> counting)
    : file_(std::move(file)), counting_(std::move(counting)), start_(std::chrono::steady_clock::now()) {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(1);
    connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
    timer_.start();
}

void TEventLoopProbe::Tick() {
    const auto now = std::chrono::steady_clock::now();
    // An empty counting function means no tick is ever counted, so the file stays empty.
    const bool counted = counting_ && counting_();
    // The first counted tick after an uncounted one records nothing, so no gap spans an uncounted
    // stretch.
    if (counted && lastCounted_) {
        using std::chrono::duration_cast;
        using std::chrono::microseconds;
        gapsUs_.push_back(duration_cast<microseconds>(now - last_).count());
        // For example, 2,500,000 microseconds after start becomes 2500 ms, truncated by integer
        // division.
        atMs_.push_back(duration_cast<microseconds>(now - start_).count() / 1000);
    }
    last_ = now;
    lastCounted_ = counted;
}

TEventLoopProbe::~TEventLoopProbe() {
    // The file is replaced, and it is written only here, so nothing is saved if the probe is never
    // destroyed.
    std::ofstream out(file_);
    for (size_t i = 0; i < gapsUs_.size(); ++i) out << gapsUs_[i] << '\t' << atMs_[i] << '\n';
}

} // namespace tyx

// A measuring aid for the window's responsiveness: a 1 ms timer whose ticks show how often the event
// loop ran. Gaps between ticks while `counting` holds are written to a file when the probe ends, one
// per line: the gap in microseconds, a tab, and when it ended in milliseconds since the probe began. The
// program starts one when $TYX_EVENT_LOOP_PROBE names the file.
#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace tyx {

class TEventLoopProbe : public QObject {
public:
    TEventLoopProbe(std::string file, std::function<bool()> counting);
    ~TEventLoopProbe() override;

private:
    void Tick();

    std::string file_;
    std::function<bool()> counting_;
    QTimer timer_;
    std::chrono::steady_clock::time_point last_{};
    bool lastCounted_ = false;
    std::chrono::steady_clock::time_point start_;
    std::vector<long long> gapsUs_;
    std::vector<long long> atMs_;
};

} // namespace tyx

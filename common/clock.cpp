/*
 * Supplies the process-wide time source: CurrentClock returns whatever clock SetClock installed,
 * or a never-destroyed SystemClock when none is set. Every sleep and readable-wait then goes
 * through that clock's virtual methods. VirtualClock moves only through Advance, which reports
 * each new time to OnAdvance.
 */
#include "common/clock.h"

#include "common/immortal.h"

#include <poll.h>
#include <time.h>

#include <atomic>

namespace qel {

void Clock::WaitReadable(int, uint32_t ms) { SleepMs(ms); }

uint64_t SystemClock::NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

void SystemClock::SleepMs(uint32_t ms) {
    timespec ts{time_t(ms / 1000), long(ms % 1000) * 1000000L};
    // nanosleep writes the unslept remainder back into ts, so an interrupted sleep resumes for
    // only the time left.
    while (nanosleep(&ts, &ts) != 0) {
    }
}

void SystemClock::WaitReadable(int fd, uint32_t ms) {
    if (fd < 0) {
        SleepMs(ms);
        return;
    }
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, int(ms));
}

void VirtualClock::Advance(uint64_t ms) {
    now_ += ms;
    if (OnAdvance) OnAdvance(now_);
}

namespace {
SystemClock& TheSystemClock() {
    static Immortal<SystemClock> c;
    return c.get();
}
std::atomic<Clock*> g_clock{nullptr};
std::atomic<IdleHookFn> g_idle{nullptr};
} // namespace

Clock& CurrentClock() {
    Clock* c = g_clock.load(std::memory_order_acquire);
    // A null pointer, the state before any SetClock or after SetClock(nullptr), falls back to the
    // system clock.
    return c ? *c : TheSystemClock();
}

void SetClock(Clock* clock) { g_clock.store(clock, std::memory_order_release); }

void SetIdleHook(IdleHookFn hook) { g_idle.store(hook); }
IdleHookFn GetIdleHook() { return g_idle.load(); }
void CallIdleHook() {
    if (IdleHookFn h = g_idle.load()) h();
}

} // namespace qel

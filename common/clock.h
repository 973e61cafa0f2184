// The one clock every wait, time-out and delay goes through, and the idle hook every waiting loop
// calls. Tests install a virtual clock so that long protocol time-outs pass in no real time.
#pragma once

#include <cstdint>
#include <functional>

namespace qel {

class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic milliseconds; never wraps in practice.
    virtual uint64_t NowMs() = 0;
    // Gives up the CPU for about ms milliseconds (a virtual clock just advances).
    virtual void SleepMs(uint32_t ms) = 0;
    // Waits at most ms milliseconds for input on the file descriptor fd (readable), or just sleeps
    // when fd is negative. Returns early when data arrives. Virtual clocks advance instead.
    virtual void WaitReadable(int fd, uint32_t ms);
};

// Real monotonic time (CLOCK_MONOTONIC).
class SystemClock : public Clock {
public:
    uint64_t NowMs() override;
    void SleepMs(uint32_t ms) override;
    void WaitReadable(int fd, uint32_t ms) override;
};

// Time that moves only when someone sleeps or advances it. Listeners (a simulated unit, say) are told
// when time moves so that they can deliver what became due.
class VirtualClock : public Clock {
public:
    uint64_t NowMs() override { return now_; }
    void SleepMs(uint32_t ms) override { Advance(ms); }
    void WaitReadable(int, uint32_t ms) override { Advance(ms); }
    void Advance(uint64_t ms);
    // Called after every advance with the new time.
    std::function<void(uint64_t)> OnAdvance;

private:
    uint64_t now_ = 1000;
};

// The clock in force (a process-wide SystemClock unless replaced).
Clock& CurrentClock();
// Replaces the clock; nullptr restores the system clock. The caller keeps ownership.
void SetClock(Clock* clock);

// The idle hook: called on each pass of every waiting loop so the host stays responsive.
using IdleHookFn = void (*)();
void SetIdleHook(IdleHookFn hook);
IdleHookFn GetIdleHook();
void CallIdleHook();

// Installs a clock for the lifetime of the object (tests).
class ScopedClock {
public:
    explicit ScopedClock(Clock& c) { SetClock(&c); }
    ~ScopedClock() { SetClock(nullptr); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;
};

} // namespace qel

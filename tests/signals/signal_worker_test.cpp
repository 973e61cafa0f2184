// The signal loops on worker threads without Qt (this test runs under ThreadSanitizer): reports are
// handed over through a queue the worker never waits on, and a stop from the owning thread always
// ends the worker, also in the middle of a library call.
#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <thread>

#include "control/core/signal_logic.h"
#include "fake_service_library.h"

using namespace tyx;
using tyxtest::FakeServiceLibrary;

namespace {

// A stand-in for the queued calls: the worker appends and goes on, the owner takes them later.
struct Mailbox {
    std::mutex mutex;
    std::deque<std::string> items;
    SignalSink Sink() {
        auto post = [this](const std::string& s) {
            std::lock_guard<std::mutex> l(mutex);
            items.push_back(s);
        };
        return {post, [post](const std::string& e) { post("error: " + e); }};
    }
    std::deque<std::string> Take() {
        std::lock_guard<std::mutex> l(mutex);
        return std::exchange(items, {});
    }
};

} // namespace

TEST(SignalWorkers, HundredStartStopCyclesWithoutDeadlock) {
    FakeServiceLibrary lib;
    lib.deviceIdTexts = {"PIC18=1234\r\n"};
    Mailbox mail;
    for (int i = 0; i < 100; ++i) {
        TStopRequest stop;
        std::thread worker([&] {
            if (i % 2)
                RunDeviceIdReads(lib, 2, stop, mail.Sink());
            else
                RunSquareWave(lib, stop, mail.Sink());
        });
        if (i % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        stop.Request();
        worker.join();
        const auto reports = mail.Take();
        ASSERT_FALSE(reports.empty());
        if (i % 2)
            EXPECT_TRUE(reports.back() == "A valid device ID could not be found" ||
                        reports.back().rfind("Device ID: 00001234", 0) == 0)
                << reports.back();
        else
            EXPECT_EQ(reports.back(), "Operation complete");
        EXPECT_FALSE(lib.vppOn);
    }
}

TEST(SignalWorkers, StopDuringTheSecondOfVppEndsWithVppOff) {
    FakeServiceLibrary lib;
    Mailbox mail;
    TStopRequest stop;
    std::thread worker([&] { RunSquareWave(lib, stop, mail.Sink()); });
    while (!lib.vppOn) std::this_thread::yield();
    stop.Request(); // wakes the worker out of its one-second wait
    worker.join();
    EXPECT_FALSE(lib.vppOn);
    EXPECT_EQ(lib.voltageCalls, 2);
    EXPECT_EQ(mail.Take().back(), "Operation complete");
}

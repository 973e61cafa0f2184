// A scripted stand-in for the service calls; safe to call from a worker thread.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include "control/core/service_library.h"

namespace tyxtest {

// Scripted IServiceLibrary for tests. Every call except SetProgrammingVoltage is appended to a
// mutex-guarded log, and public fields set before a run choose the replies and which call fails.
// Device-ID reads and Vpp switching sleep callDelayUs first and count their calls atomically, so a
// loop on a worker thread sees each call take time, and the test thread can poll the counts
// meanwhile. failDeviceIdAt and failVoltageAt are compared with those zero-based counts. Tests
// read the log through Calls(), which copies it under the lock.
class FakeServiceLibrary : public tyx::IServiceLibrary {
public:
    std::mutex mutex;
    std::vector<std::string> calls;        // every call, in order
    // GetDeviceId hands out the front text and pops it only while more than one remains, so the
    // last text repeats for every later read; an empty deque gives an empty ID text.
    std::deque<std::string> deviceIdTexts; // successive DBG_GET_DEVICE_ID texts (last one repeats)
    // Zero-based: 5 makes the sixth read fail with "no target"; -1 never matches.
    int failDeviceIdAt = -1;               // index of the read that fails
    int failVoltageAt = -1;                // index of the SetProgrammingVoltage call that fails
    std::uint8_t revision = 0x62;
    bool revisionFails = false, tyxn = true;
    // 0 matches no test number, so by default every production test passes.
    int failTest = 0; // production test number that fails
    // Incremented before the failure check, so a failing call is still counted.
    std::atomic<int> deviceIdReads{0}, voltageCalls{0};
    std::atomic<bool> vppOn{false};
    int callDelayUs = 200; // a library call takes a moment
    double vdd = 4.987;
    // Low-level replies: operation -> reply; failing operations.
    std::function<bool(int op, const std::string& cmd, std::string& reply, std::string& error)> lowLevel;

    void Log(const std::string& c) {
        std::lock_guard<std::mutex> l(mutex);
        calls.push_back(c);
    }
    // Returns a copy taken under the lock, so the caller may read it while a worker still logs.
    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> l(mutex);
        return calls;
    }

    bool ReadRevision(std::uint8_t& r, std::string& error) override {
        Log("ReadRevision");
        if (revisionFails) return error = "revision failed", false;
        r = revision;
        return true;
    }
    bool WriteRevision(std::uint8_t r, std::string&) override {
        Log("WriteRevision " + std::to_string(r));
        revision = r;
        return true;
    }
    bool TyxnCheck() override {
        Log("TyxnCheck");
        return tyxn;
    }
    bool TestProduction(int test, std::uint8_t r, tyx::ProductionResult& result,
                        std::string& error) override {
        Log("TestProduction " + std::to_string(test) + " " + std::to_string(r));
        if (test == failTest) return error = "fixture fault", false;
        // Test n reports a current of 40 + n, so test 8 gives 48.
        result = {"3.07", std::uint8_t(40 + test), 50, 130};
        return true;
    }
    bool SendLowLevel(int op, const std::string& cmd, std::string& reply, std::string& error) override {
        Log("LL " + std::to_string(op));
        // Without a script every low-level operation succeeds and leaves the reply untouched.
        return lowLevel ? lowLevel(op, cmd, reply, error) : true;
    }
    bool SetProgrammingVoltage(bool on, std::string& error) override {
        std::this_thread::sleep_for(std::chrono::microseconds(callDelayUs));
        const int n = voltageCalls++;
        if (n == failVoltageAt) return error = "Vpp failed", false;
        vppOn = on;
        return true;
    }
    bool MclrVdd(std::string&) override {
        Log("MclrVdd");
        return true;
    }
    bool Halt(std::string&) override {
        Log("Halt");
        return true;
    }
    bool GetDeviceId(std::uint8_t families, std::string& ids, std::string& error) override {
        std::this_thread::sleep_for(std::chrono::microseconds(callDelayUs));
        // Held through the pop, since the deque and the log are both changed here.
        std::lock_guard<std::mutex> l(mutex);
        calls.push_back("GetDeviceId " + std::to_string(families));
        const int n = deviceIdReads++;
        if (n == failDeviceIdAt) return error = "no target", false;
        if (deviceIdTexts.empty()) return ids = "", true;
        ids = deviceIdTexts.front();
        if (deviceIdTexts.size() > 1) deviceIdTexts.pop_front();
        return true;
    }
    bool ReadVdd(double& v, std::string& error) override {
        Log("ReadVdd");
        // A negative vdd makes the read fail; the tests set -1.
        if (vdd < 0) return error = "vdd failed", false;
        v = vdd;
        return true;
    }
};

} // namespace tyxtest

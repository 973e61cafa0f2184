// A host's second thread calls guarded exports while a download runs on the first (the control
// program's signal threads ask for the device ID meanwhile). A refused export touches nothing but the
// busy flag and its own buffers: it returns the busy message naming the running export and leaves the
// communication log alone. Run under ThreadSanitizer by scripts/test.sh --tsan.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "sim/chipmodels.h"
#include "support/libraryhost.h"
#include "support/simport.h"

using namespace qeltest;
namespace fs = std::filesystem;

namespace {

// The first progress call of the download hands over to the second thread and waits for its
// refusals; the download then goes on while the second thread keeps calling.
struct Handover {
    std::mutex m;
    std::condition_variable cv;
    bool downloading = false;
    bool refused = false;
    bool stop = false;    // the download's next progress call asks the second thread to stop
    bool stopped = false; // and waits until it has
    uintmax_t logBefore = 0, logAfter = 0;
    fs::path log;
};
Handover* g_handover = nullptr;

uintmax_t SizeOf(const fs::path& p) {
    std::error_code ec;
    const uintmax_t n = fs::file_size(p, ec);
    return ec ? 0 : n;
}

uint8_t Progress(int32_t, uint8_t, qel_text) {
    Handover& h = *g_handover;
    std::unique_lock<std::mutex> lock(h.m);
    if (h.downloading) {
        // Later calls: the second thread stops while the download still runs.
        h.stop = true;
        h.cv.notify_all();
        h.cv.wait_for(lock, std::chrono::seconds(30), [&] { return h.stopped; });
        return 1;
    }
    h.logBefore = SizeOf(h.log);
    h.downloading = true;
    h.cv.notify_all();
    h.cv.wait_for(lock, std::chrono::seconds(30), [&] { return h.refused; });
    h.logAfter = SizeOf(h.log);
    return 1;
}

} // namespace

TEST(Threads, GuardedExportsFromASecondThreadAreRefusedWithoutTouchingSharedState) {
    SimPort sim(qelsim::Scenario{});
    std::string error;
    auto model =
        qelsim::CreateChipModel("PIC16F877A", std::string(QEL_ROOT_DIR) + "/utils/devices4.dat", error);
    ASSERT_TRUE(model) << error;
    sim.unit->SetTargetMemory(model);
    sim.WriteSettings("TYX-SERIAL", "COM7", 250000);

    // An installation of the test's own, so that the communication log is the test's.
    const fs::path root = sim.dir / "install";
    fs::create_directories(root / "dll");
    fs::create_directories(root / "utils");
    std::ofstream(root / "development.qel") << "";
    fs::copy_file(std::string(QEL_ROOT_DIR) + "/utils/devices4.dat", root / "utils" / "devices4.dat");
    const std::string oldHost = std::getenv("QELTYX_HOST_EXE") ? std::getenv("QELTYX_HOST_EXE") : "";
    ::setenv("QELTYX_HOST_EXE", (root / "tyx").c_str(), 1);

    Handover handover;
    g_handover = &handover;
    {
        LibraryHost host;
        auto establish = QEL_BIND(host, DBG_ESTABLISH_COMMUNICATION);
        auto establish1 = QEL_BIND(host, DBG_ESTABLISH_COMMUNICATION1);
        auto download = QEL_BIND(host, DBG_DOWNLOAD_TO_TARGET);
        auto deviceId = QEL_BIND(host, DBG_GET_DEVICE_ID);
        auto testTarget = QEL_BIND(host, DBG_TEST_TARGET);
        auto startLog = QEL_BIND(host, DBG_STARTLOG);
        auto finishLog = QEL_BIND(host, DBG_FINISHLOG);
        auto lockFlag = QEL_BIND(host, DBG_LOCK);
        QEL_BIND(host, DBG_SET_DIRECTORY)();

        ErrorBuffer err;
        ASSERT_EQ(startLog(err.bytes, 255), 1) << err.str();
        for (const auto& entry : fs::directory_iterator(root))
            if (entry.path().extension() == ".txt") handover.log = entry.path();
        ASSERT_FALSE(handover.log.empty());
        ASSERT_EQ(establish1(Text(sim.settings()).get(), err.bytes, 255), 1) << err.str();

        const std::string busy =
            "Cannot perform command, the TYX is still executing the last command: DBG_DOWNLOAD_TO_TARGET";
        std::atomic<int> refusals{0};
        std::vector<std::string> wrong;
        std::thread second([&] {
            {
                std::unique_lock<std::mutex> lock(handover.m);
                if (!handover.cv.wait_for(lock, std::chrono::seconds(30),
                                          [&] { return handover.downloading; }))
                    return;
            }
            const Text settings(sim.settings());
            auto round = [&] {
                ErrorBuffer e, id, name;
                const uint8_t results[] = {deviceId(2, id.bytes, 255, e.bytes, 255),
                                           testTarget(name.bytes, 255, e.bytes, 255),
                                           establish(settings.get(), e.bytes, 255)};
                for (uint8_t r : results)
                    if (r != 0) wrong.push_back("an export ran beside the download");
                if (e.str() != busy) wrong.push_back(e.str());
                ++refusals;
            };
            round();
            {
                std::lock_guard<std::mutex> lock(handover.m);
                handover.refused = true;
            }
            handover.cv.notify_all();
            // Then beside the running download, without any hand-over, until its next progress call.
            for (;;) {
                {
                    std::lock_guard<std::mutex> lock(handover.m);
                    if (handover.stop) break;
                }
                round();
            }
            {
                std::lock_guard<std::mutex> lock(handover.m);
                handover.stopped = true;
            }
            handover.cv.notify_all();
        });

        uint8_t debug = 0;
        ErrorBuffer downloadError;
        const uint8_t ok = download(Text(std::string(QEL_SOURCE_DIR) + "/tests/fixtures/coff/p16.hex").get(),
                                    &debug, Progress, downloadError.bytes, 255);
        {
            std::lock_guard<std::mutex> lock(handover.m);
            handover.stop = true; // in case the download ended without a further progress call
        }
        second.join();
        EXPECT_EQ(ok, 1) << downloadError.str();
        EXPECT_GE(refusals.load(), 1);
        EXPECT_TRUE(wrong.empty()) << wrong.front();
        // The refusals wrote nothing of the download's buffered log.
        EXPECT_GT(handover.logBefore, 0u);
        EXPECT_EQ(handover.logAfter, handover.logBefore);
        EXPECT_EQ(lockFlag(), 0);
        EXPECT_EQ(finishLog(err.bytes, 255), 1) << err.str();
    }
    g_handover = nullptr;
    if (oldHost.empty())
        ::unsetenv("QELTYX_HOST_EXE");
    else
        ::setenv("QELTYX_HOST_EXE", oldHost.c_str(), 1);
}

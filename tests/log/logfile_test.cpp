// The log file: header, entries with their time, footer, restart, and the failure paths.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/clock.h"
#include "library/link/library_errors.h"
#include "library/link/communication_log.h"

using namespace qel;
namespace fs = std::filesystem;

namespace {

// Reads the file in binary mode so that the expected texts are compared byte for byte, newlines
// included.
std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The header as written by a start that takes the first text from the date source set in SetUp.
const std::string kHeader =
    "******QELTYX.DLL communication log file******\nLog created: 12/12/26 10:00:00\n\n\n";
// The footer takes the second date text, so a test that starts and finishes one log shows 10:00:00
// and then 10:05:00.
const std::string kFooter =
    "\n\nLog finished: 12/12/26 10:05:00\n***************End of log********************\n";

class LogFile : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qel_logtest_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        int n = 0;
        // The lambda owns its own copy of n, so each test's source starts counting afresh: the
        // first call gives the creation date and every later call gives the finish date.
        TDebugLog::Instance().SetDateSource([n]() mutable {
            return ++n == 1 ? std::string("12/12/26 10:00:00") : std::string("12/12/26 10:05:00");
        });
    }
    void TearDown() override {
        // Ends a log that a failed test left running without throwing, and drops the date source
        // so these fixed dates do not reach later tests.
        TDebugLog::Instance().FinishQuietly();
        TDebugLog::Instance().SetDateSource({});
        fs::remove_all(dir_);
    }
    // A date source that numbers its texts, for tests that start more than one log.
    void CountingDates() {
        int n = 0;
        // Gives "date 1", "date 2" and so on, so the order in which starts and finishes ask for
        // dates shows in the files.
        TDebugLog::Instance().SetDateSource([n]() mutable { return "date " + std::to_string(++n); });
    }

    fs::path dir_;
    // Entry times come from this virtual clock, so they only move when a test calls Advance.
    VirtualClock clock_;
    // Declared after clock_, so it is built after the clock and destroyed before it, while the
    // clock still exists.
    ScopedClock scoped_{clock_};
};

} // namespace

TEST_F(LogFile, HeaderEntriesAndFooter) {
    fs::path file = dir_ / "log.txt";
    StartLog(file.string());
    EXPECT_TRUE(LogActive());
    LogSent({0x04, 0x01, 0x10, 0x11});
    clock_.Advance(7);
    LogReceived({0x06});
    // The total is 7 + 3,662,003 = 3,662,010 ms, which is 1 h 1 min 2.010 s; with the hour dropped
    // the entry shows as 01:02:010.
    clock_.Advance(61 * 60 * 1000 + 2003); // hours are not shown
    LogNote("ERROR: No ACK ");
    // Neither an empty frame nor an empty note produces a line, as the expected text shows.
    LogSent({});
    LogNote("");
    FinishLog();
    EXPECT_FALSE(LogActive());
    EXPECT_EQ(ReadFile(file), kHeader +
                                  "00:00:000:\tDevice: PC\tReport firmware version \t\n"
                                  "00:00:007:\tDevice: TYX\tPacket accepted \n"
                                  "01:02:010:\tERROR: No ACK \n" +
                                  kFooter);
}

TEST_F(LogFile, NothingIsWrittenWhileOffAndAfterFinish) {
    fs::path file = dir_ / "log.txt";
    LogSent({0x04, 0x01, 0x10, 0x11}); // before any start: no effect, no file
    FinishLog();                       // finishing a log that is off does nothing
    EXPECT_FALSE(fs::exists(file));
    StartLog(file.string());
    FinishLog();
    LogSent({0x04, 0x01, 0x10, 0x11});
    LogReceived({0x06});
    LogNote("late");
    // After the finish nothing is buffered, so this flush adds nothing to the file.
    FlushLog();
    FinishLog();
    EXPECT_EQ(ReadFile(file), kHeader + kFooter);
}

TEST_F(LogFile, StartWhileRunningFinishesTheOldLogAndReplacesAnOldFile) {
    CountingDates();
    fs::path first = dir_ / "first.txt";
    fs::path second = dir_ / "second.txt";
    { std::ofstream(second) << "old content that must go\n"; }
    StartLog(first.string());
    LogNote("one");
    // The first log is finished here and takes date 2; the second log then takes dates 3 and 4.
    StartLog(second.string());
    LogNote("two");
    FinishLog();
    EXPECT_EQ(ReadFile(first), "******QELTYX.DLL communication log file******\nLog created: date 1\n\n\n"
                               "00:00:000:\tone\n"
                               "\n\nLog finished: date 2\n***************End of log********************\n");
    EXPECT_EQ(ReadFile(second), "******QELTYX.DLL communication log file******\nLog created: date 3\n\n\n"
                                "00:00:000:\ttwo\n"
                                "\n\nLog finished: date 4\n***************End of log********************\n");
}

TEST_F(LogFile, EntriesAreBufferedUntilFlushed) {
    fs::path file = dir_ / "log.txt";
    StartLog(file.string());
    LogSent({0x04, 0x01, 0x10, 0x11});
    EXPECT_EQ(ReadFile(file), kHeader); // the header is written at once, entries wait
    FlushLog();
    EXPECT_EQ(ReadFile(file), kHeader + "00:00:000:\tDevice: PC\tReport firmware version \t\n");
    // In a long export, what waited a second is written with the next entry.
    LogReceived({0x06});
    clock_.Advance(1000);
    LogNote("later");
    EXPECT_EQ(ReadFile(file), kHeader + "00:00:000:\tDevice: PC\tReport firmware version \t\n"
                                        "00:00:000:\tDevice: TYX\tPacket accepted \n");
    // A large amount of traffic is written out without waiting for the flush.
    Bytes frame{0x04, 0x01, 0x10, 0x11};
    // Each frame adds about 50 bytes, so the loop logs about twice the threshold and at least one
    // threshold's worth must reach the file.
    for (size_t total = 0; total < 2 * TDebugLog::kFlushThreshold; total += 50) LogSent(frame);
    EXPECT_GE(fs::file_size(file), TDebugLog::kFlushThreshold);
}

TEST_F(LogFile, UnwritablePlacesAreReportedByStart) {
    struct Case {
        const char* what;
        fs::path path;
    };
    fs::create_directory(dir_ / "ro");
    // With read and execute but no write permission, no file can be created in this directory.
    fs::permissions(dir_ / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    std::vector<Case> cases = {{"missing directory", dir_ / "missing" / "log.txt"},
                               {"disk full", "/dev/full"}};
    // Root ignores permission bits, so the read-only case runs only for other users.
    if (geteuid() != 0) cases.push_back({"read-only directory", dir_ / "ro" / "log.txt"});
    for (const Case& c : cases) {
        try {
            StartLog(c.path.string());
            ADD_FAILURE() << c.what << ": no exception";
        } catch (const ETYXException& e) {
            std::string m = e.what();
            EXPECT_TRUE(m.find("communication log") != std::string::npos) << c.what << ": " << m;
        }
        EXPECT_FALSE(LogActive()) << c.what;
        EXPECT_NO_THROW(FinishLog()) << c.what; // a failed start leaves nothing to report
    }
    fs::permissions(dir_ / "ro", fs::perms::owner_all);
}

// A write error in the middle of the traffic stops the log quietly; the next finish reports it once.
TEST_F(LogFile, WriteErrorStopsTheLogWithoutDisturbingTheTraffic) {
    fs::path file = dir_ / "log.txt";
    StartLog(file.string());
    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the test
    // process.
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // A 1024-byte limit lets the header through but stops the traffic early in the loop.
    small.rlim_cur = 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    Bytes frame{0x04, 0x01, 0x10, 0x11};
    for (size_t total = 0; total < 2 * TDebugLog::kFlushThreshold; total += 50) {
        EXPECT_NO_THROW(LogSent(frame));
    }
    bool stopped = !LogActive();
    // The limit and the handler are restored before any check, so a failing expectation cannot
    // leave them in place.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    EXPECT_TRUE(stopped);
    try {
        FinishLog();
        ADD_FAILURE() << "the write error was not reported";
    } catch (const ETYXException& e) {
        EXPECT_TRUE(std::string(e.what()).find("could not be written") != std::string::npos) << e.what();
    }
    EXPECT_NO_THROW(FinishLog()); // reported once
}

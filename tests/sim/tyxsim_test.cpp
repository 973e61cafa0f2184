// The tyxsim program: serves a scenario on a pty entered in the ports directory until SIGTERM.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sim/simline.h"

// posix_spawn passes this process's environment to the child.
extern char** environ;

namespace fs = std::filesystem;
using simtest::Bytes;

namespace {

// Milliseconds from the monotonic clock, so changes to the wall clock do not stretch or cut the
// deadlines.
uint64_t NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

void Pause() {
    timespec ts{0, 5000000};
    nanosleep(&ts, nullptr);
}

// Puts the program path in front as argv[0]; argv points into args, which lives until posix_spawn
// returns. stdout and stderr go to /dev/null, and the result is -1 if the spawn fails.
pid_t Spawn(std::vector<std::string> args) {
    args.insert(args.begin(), std::string(QEL_ROOT_DIR) + "/tyxsim");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// Waits (bounded) for the child to end; its exit status, or -1.
int Reap(pid_t pid) {
    // Polls without blocking every 5 ms for up to 10 s; a child ended by a signal also yields -1.
    const uint64_t end = NowMs() + 10000;
    int status = 0;
    while (NowMs() < end) {
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        Pause();
    }
    // A child still running is killed and then reaped with a blocking wait, so no zombie is left.
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

} // namespace

TEST(Tyxsim, ServesUntilTerminatedAndRemovesItsEntry) {
    // The pid in the directory name keeps test processes that run at the same time apart.
    const fs::path dir = fs::path(::testing::TempDir()) / ("tyxsim-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path ready = dir / "ready", entry = dir / "ports" / "COM12";
    pid_t pid = Spawn({"--port", "COM12", "--ports-dir", (dir / "ports").string(), "--kind", "keldo",
                       "--firmware", "3.1F", "--ready-file", ready.string(), "--log"});
    ASSERT_GT(pid, 0);
    const uint64_t end = NowMs() + 10000;
    while (!fs::exists(ready) && NowMs() < end) Pause();
    std::string word;
    std::ifstream(ready) >> word;
    EXPECT_EQ(word, "ready");
    ASSERT_TRUE(fs::is_symlink(entry));
    // rfind at position 0 is a prefix test: the entry must point at a pseudo-terminal under
    // /dev/pts/.
    EXPECT_EQ(fs::read_symlink(entry).string().rfind("/dev/pts/", 0), 0u);

    // The unit greets once the port is opened: a Keldo with firmware 3.1F.
    int fd = open(entry.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    Bytes got;
    // Reads without blocking until the 7 greeting bytes have arrived, using the same 10 s deadline
    // as the wait for the ready file.
    while (got.size() < 7 && NowMs() < end) {
        uint8_t buf[16];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) got.insert(got.end(), buf, buf + n);
        Pause();
    }
    close(fd);
    EXPECT_EQ(got, (Bytes{0x04, 0x04, 0xA1, 0x03, 0x1F, 0x00, 0xB9}));

    // SIGTERM must end the program with status 0 and remove the entry; symlink_status also catches
    // a dangling link, which exists would miss.
    kill(pid, SIGTERM);
    EXPECT_EQ(Reap(pid), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(entry)));
    fs::remove_all(dir);
}

// Each bad option, including --port without its value, must make the program exit with status 2.
TEST(Tyxsim, RefusesBadOptions) {
    for (std::vector<std::string> args : {std::vector<std::string>{"--kind", "modem"},
                                          {"--firmware", "two"},
                                          {"--revision", "300"},
                                          {"--vdd", "x"},
                                          {"--bogus"},
                                          {"--port"}}) {
        SCOPED_TRACE(args[0]);
        pid_t pid = Spawn(args);
        ASSERT_GT(pid, 0);
        EXPECT_EQ(Reap(pid), 2);
    }
}

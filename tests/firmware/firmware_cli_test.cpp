// tyxcli update-firmware run as a child process against a simulated unit it starts itself.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

#include "firmware/hexbuilder.h"

namespace {

struct Outcome {
    // Stays -1 when the pipe cannot be opened or the child did not exit normally.
    int code = -1;
    std::string output;
};

Outcome RunCli(const std::string& args) {
    Outcome o;
    // stderr is merged into the captured output, and stdin comes from /dev/null so the CLI cannot
    // wait on input.
    const std::string command = std::string(TYXCLI_EXE) + " " + args + " 2>&1 </dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return o;
    char buf[4096];
    size_t n = 0;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) o.output.append(buf, n);
    const int status = pclose(pipe);
    if (WIFEXITED(status)) o.code = WEXITSTATUS(status);
    return o;
}

// Exit codes checked: 0 for an update, 5 when the file cannot be opened, 2 when the file argument
// is missing.
TEST(FirmwareCli, UpdatesTheUnitAndReportsFailures) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("qeltest_fwcli_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    qeltest::HexImage image;
    image.Fill(0x0800, 0x200, 0x42);
    image.trailer = "; PIC18F452";
    image.Write((dir / "tyx.hex").string());

    // The CLI starts its own simulated unit from these options.
    const std::string sim = "--sim PIC16F877A --sim-kind tyx-boot ";
    Outcome ok = RunCli(sim + "update-firmware " + (dir / "tyx.hex").string());
    EXPECT_EQ(ok.code, 0) << ok.output;
    EXPECT_NE(ok.output.find("Updated the unit's firmware"), std::string::npos) << ok.output;

    Outcome missing = RunCli(sim + "update-firmware " + (dir / "none.hex").string());
    EXPECT_EQ(missing.code, 5) << missing.output;
    EXPECT_NE(missing.output.find("Could not open file"), std::string::npos) << missing.output;

    Outcome usage = RunCli("update-firmware");
    EXPECT_EQ(usage.code, 2) << usage.output;
    std::filesystem::remove_all(dir);
}

} // namespace

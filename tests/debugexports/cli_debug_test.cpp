// tyxcli's debugging session and single-location commands, run as processes from an installation
// root whose device database gives the chips debug-information records (tyxcli, tyxsim and the
// library are copies in that root, so each finds that database as an installed one would).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// The result of one tyxcli run. code stays -1 unless the process exited normally; out and err hold
// what it wrote to standard output and standard error.
struct Outcome {
    int code = -1;
    std::string out, err;
};

// Returns the whole file as a string. A file that cannot be opened yields an empty string.
std::string Slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs tyxcli of the root with the arguments and standard input.
Outcome RunCli(const std::string& args, const std::string& input, const std::string& trace = "") {
    // The counter and the process id together give each call its own scratch directory, so
    // repeated runs in one test never read each other's output files.
    static int counter = 0;
    const fs::path dir = fs::temp_directory_path() /
                         ("qelclidebug_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    fs::create_directories(dir);
    std::ofstream(dir / "in.txt") << input;
    ::unsetenv("QELTYX_HOST_EXE");
    // Environment variables are process-wide and the child inherits them, so a trace set for one
    // run is removed before any later run that passes none.
    if (trace.empty())
        ::unsetenv("TYXSIM_TRACE");
    else
        ::setenv("TYXSIM_TRACE", trace.c_str(), 1);
    // DEBUG_EXPORTS_ROOT is a string literal joined at compile time. The shell works in the
    // scratch directory and sends standard input, output and error to files there.
    const std::string command =
        "cd " + dir.string() + " && " DEBUG_EXPORTS_ROOT "/tyxcli " + args + " < in.txt > out.txt 2> err.txt";
    const int status = std::system(command.c_str());
    Outcome o;
    o.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    o.out = Slurp(dir / "out.txt");
    o.err = Slurp(dir / "err.txt");
    std::error_code ec;
    // Removal errors go to ec and are ignored, so cleanup never throws.
    fs::remove_all(dir, ec);
    return o;
}

} // namespace

TEST(CliDebug, ScriptedSessionHitsTheBreakpointReadsRamAndShowsTheStack) {
    const std::string hex = ":08000000003001300230033032\r\n:00000001FF\r\n";
    const fs::path file = fs::temp_directory_path() / ("qelclidebug_" + std::to_string(::getpid()) + ".hex");
    std::ofstream(file) << hex;
    // The trace drives the simulated program. It passes words 0 to 2, pushes 0x12 and 0x34 and
    // pops one, stores 0x5A at RAM 0x20, then reaches 3, where the breakpoint halts. So "ram 0x20
    // 2" prints 5A 00 and "stack" prints 12. The step then applies the write of 0x42 to RAM 0x7F
    // before reaching 4, which shows as W=42.
    const Outcome o = RunCli("-q --sim PIC16F877A debug " + file.string(),
                             "# a scripted session\n"
                             "break 3\n"
                             "run\n"
                             "ram 0x20 2\n"
                             "stack\n"
                             "step\n"
                             "clear 3\n"
                             "bogus\n"
                             "quit\n",
                             "0 1 2 push:0x12 push:0x34 pop ram:0x20=0x5A 3 ram:0x7f=0x42 4 5");
    fs::remove(file);
    EXPECT_EQ(o.code, 1) << o.err; // one command of the script failed
    EXPECT_EQ(o.out, "ready\n"
                     "breakpoint at 0003\n"
                     "halted at 0003 W=00\n"
                     "0020: 5A 00\n"
                     "stack: 12\n"
                     "at 0004 W=42\n"
                     "breakpoint at 0003 cleared\n")
        << o.err;
    EXPECT_EQ(o.err, "error: unknown debug command 'bogus' (try help)\n");
}

TEST(CliDebug, SingleLocationsAndCalibration) {
    // The count 20 is decimal: twenty bytes print as one row of sixteen from 0000 and one row of
    // four from 0010.
    Outcome o = RunCli("-q --sim PIC16F877A read-eeprom 0 20", "");
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out, "0000: FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF\n"
                     "0010: FF FF FF FF\n");
    o = RunCli("-q --sim PIC16F877A read-rom 0x7FE 3", "");
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out, "07FE: 3FFF 3FFF 3FFF\n");
    o = RunCli("-q --sim PIC16F877A write-rom 0x10 0x1234", "");
    EXPECT_EQ(o.code, 0) << o.err;
    o = RunCli("-q --sim PIC12F675 calibrate executive", "");
    EXPECT_EQ(o.code, 0) << o.err;
    // rfind with position 0 can match only at the start, so this checks that the output begins
    // with the calibration word.
    EXPECT_EQ(o.out.rfind("calibration word 34", 0), 0u) << o.out;
    EXPECT_NE(o.out.find("target clock 4.000000 MHz"), std::string::npos) << o.out;
    o = RunCli("-q --sim PIC16F877A calibrate", "");
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err, "tyxcli: Invalid file format. This format is not supported.\n");
    // This is the only call here without -q, and it is expected to exit with code 2.
    o = RunCli("--sim PIC16F877A read-rom 0", "");
    EXPECT_EQ(o.code, 2);
}

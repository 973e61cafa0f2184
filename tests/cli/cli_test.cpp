// tyxcli run as a child process, the way a script or a production line runs it: its output and exit
// codes, against a simulated unit it starts itself (--sim) or one served by the test on a
// pseudo-terminal (the chip's memory is looked at directly).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "sim/chip_pic16.h"
#include "sim/chipmodels.h"
#include "support/simport.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const std::string kP16Hex = std::string(QEL_SOURCE_DIR) + "/tests/fixtures/coff/p16.hex";
const std::string kBlinkHex = std::string(QEL_SOURCE_DIR) + "/examples/blink877a.hex";

struct Outcome {
    int code = -1;
    std::string out, err;
};

// Runs tyxcli with the arguments and collects both output streams until it ends; with
// errOnTerminal its standard error is a terminal (a pseudo-terminal), as in an interactive shell.
Outcome RunCli(const std::vector<std::string>& args, bool errOnTerminal = false) {
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0) return {};
    if (errOnTerminal) {
        if (openpty(&errPipe[0], &errPipe[1], nullptr, nullptr, nullptr) != 0) return {};
        termios raw{};
        tcgetattr(errPipe[1], &raw);
        cfmakeraw(&raw);
        tcsetattr(errPipe[1], TCSANOW, &raw);
    } else if (pipe(errPipe) != 0) {
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
        posix_spawn_file_actions_addclose(&actions, fd);
    std::vector<std::string> all{TYXCLI_EXE};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, TYXCLI_EXE, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(outPipe[1]);
    close(errPipe[1]);
    Outcome o;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&o.out, &o.err};
    int open = spawned == 0 ? 2 : 0;
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, size_t(n));
            } else { // end of file; a terminal reports EIO once the last writer is gone
                fds[i].fd = -1;
                --open;
            }
        }
    }
    close(outPipe[0]);
    close(errPipe[0]);
    int status = 0;
    if (spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) o.code = WEXITSTATUS(status);
    return o;
}

std::string Describe(const std::vector<std::string>& args, const Outcome& o) {
    std::string s = "tyxcli";
    for (auto& a : args) s += " " + a;
    return s + "\n--- exit " + std::to_string(o.code) + "\n--- stdout:\n" + o.out + "--- stderr:\n" + o.err;
}

// A scratch folder with files the cases need: a .bin file, a HEX file with a bad checksum.
class Scratch {
public:
    Scratch() {
        char tmpl[] = "/tmp/qeltest_cli_XXXXXX";
        dir = mkdtemp(tmpl);
        std::ofstream(dir / "image.bin") << "not an image";
        // blink877a.hex with one record's checksum changed.
        std::ifstream in(kBlinkHex);
        std::ofstream out(dir / "badsum.hex");
        std::string line;
        for (int n = 0; std::getline(in, line); ++n) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (n == 1) line.back() = line.back() == '0' ? '1' : '0';
            out << line << "\n";
        }
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string Path(const std::string& name) const { return (dir / name).string(); }
    fs::path dir;
};

struct CliCase {
    const char* name;
    std::vector<std::string> args; // "@name" stands for the scratch file of that name
    int code;
    const char* out; // expected in stdout (empty: not checked)
    const char* err; // expected in stderr (empty: not checked)
};

void PrintTo(const CliCase& c, std::ostream* os) {
    *os << c.name;
}

class CliExitCodes : public ::testing::TestWithParam<CliCase> {
protected:
    static void SetUpTestSuite() { scratch = new Scratch; }
    static void TearDownTestSuite() {
        delete scratch;
        scratch = nullptr;
    }
    static Scratch* scratch;
};
Scratch* CliExitCodes::scratch = nullptr;

TEST_P(CliExitCodes, OutputAndExitCode) {
    const CliCase& c = GetParam();
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(a.rfind("@", 0) == 0 ? scratch->Path(a.substr(1)) : a);
    const Outcome o = RunCli(args);
    EXPECT_EQ(o.code, c.code) << Describe(args, o);
    EXPECT_NE(o.out.find(c.out), std::string::npos) << Describe(args, o);
    EXPECT_NE(o.err.find(c.err), std::string::npos) << Describe(args, o);
    // A failure says what went wrong, once, on stderr; success prints no error line.
    EXPECT_EQ(o.err.find("tyxcli: ") != std::string::npos, c.code != 0) << Describe(args, o);
}

const std::string kSim = "--sim";
const std::string k877 = "PIC16F877A";
const std::string kNoChip = "PIC99X999";

INSTANTIATE_TEST_SUITE_P(
    Cases, CliExitCodes,
    ::testing::Values(
        // Success paths, each against a freshly started simulated unit with a blank chip.
        CliCase{"Info",
                {kSim, k877, "info"},
                0,
                "Firmware:  QEL 2.0A\nFamilies:  PIC10/12/16 PIC18 dsPIC/PIC24\nTarget:    PIC16F877A\n",
                ""},
        CliCase{"Detect", {kSim, k877, "detect"}, 0, "PIC16F877A\n", ""},
        CliCase{"DetectPic18", {kSim, "PIC18F452", "detect"}, 0, "PIC18F452\n", ""},
        CliCase{"ProgramHex", {kSim, k877, "program", kP16Hex}, 0, "Programmed ", "100%"},
        CliCase{"ProgramExample", {kSim, k877, "-q", "program", kBlinkHex}, 0, "", ""},
        CliCase{"BlankAll", {kSim, k877, "blank"}, 0, "The target is blank", ""},
        CliCase{"BlankEeprom", {kSim, k877, "blank", "eeprom"}, 0, "The target is blank", ""},
        CliCase{"Erase", {kSim, k877, "erase", "program"}, 0, "Erased program", ""},
        CliCase{"Checksum", {kSim, k877, "checksum"}, 0, "", ""},
        CliCase{"ConfigOfBlankChip",
                {kSim, k877, "config"},
                0,
                "Configuration: FF 3F\nFuses:         FOSC_EXTRC WDTE_ON",
                ""},
        CliCase{"Help", {"--help"}, 0, "Exit codes:", ""},
        // 2: the command line is wrong; nothing is started (a simulated unit with an unknown chip would
        // fail to start with exit code 1).
        CliCase{"NoCommand", {}, 2, "", "no command given"},
        CliCase{"UnknownOption", {"--frobnicate", "info"}, 2, "", "unknown option --frobnicate"},
        CliCase{"UnknownCommand", {kSim, kNoChip, "frobnicate"}, 2, "", "unknown command 'frobnicate'"},
        CliCase{"MissingFile", {kSim, kNoChip, "program"}, 2, "", "'program' needs 1 argument(s)"},
        CliCase{"BadNumber", {"--baud", "fast", "info"}, 2, "", "not a number: fast"},
        CliCase{"BadRegion", {kSim, kNoChip, "blank", "code"}, 2, "", "blank takes all, program or eeprom"},
        CliCase{
            "BadEraseMode", {"--erase-mode", "3", "program", "x.hex"}, 2, "", "--erase-mode takes 0, 1 or 2"},
        // 3: nothing answers on the line.
        CliCase{"SilentUnit", {kSim, k877, "--sim-kind", "silent", "info"}, 3, "", "No response from tyx"},
        // 4: the unit answers but no target chip is selected (this chip has no device ID).
        CliCase{"NoTargetDetect", {kSim, "PIC16C84", "detect"}, 4, "", "Could not detect target chip"},
        CliCase{"NoTargetProgram",
                {kSim, "PIC16C84", "program", kBlinkHex},
                4,
                "",
                "Could not detect the target chip"},
        // 5: the file cannot be read, has no loader, is damaged, or cannot be written.
        CliCase{"FileMissing", {kSim, k877, "program", "@missing.hex"}, 5, "", "Could not open file: "},
        CliCase{
            "BinFile", {kSim, k877, "program", "@image.bin"}, 5, "", "Unrecognized file format for file: "},
        CliCase{"BadChecksum", {kSim, k877, "verify", "@badsum.hex"}, 5, "", "Bad file format or checksum"},
        CliCase{"ReadIntoMissingFolder",
                {kSim, k877, "read", "@no/such/folder.hex"},
                5,
                "",
                "Could not create file: "},
        CliCase{"SettingsNotWritable",
                {"--settings", "@no/such/mav.ini", "--port", "COM5", "info"},
                5,
                "",
                "settings file"},
        // 6: a blank chip does not hold the example; the report lists the differences.
        CliCase{"VerifyAgainstBlankChip",
                {kSim, k877, "verify", kBlinkHex},
                6,
                "Verification found differences:\n0000\t3FFF\t2805\t",
                "The target differs from "}),
    [](const ::testing::TestParamInfo<CliCase>& info) { return std::string(info.param.name); });

// One simulated unit for a whole session of tyxcli runs: what one run programs, the next one sees,
// and the chip's memory is checked directly.
class CliSession : public ::testing::Test {
protected:
    void SetUp() override {
        sim = std::make_unique<qeltest::SimPort>(qelsim::Scenario{});
        std::string error;
        auto model = qelsim::CreateChipModel(k877, std::string(QEL_ROOT_DIR) + "/utils/devices4.dat", error);
        ASSERT_TRUE(model) << error;
        chip = std::dynamic_pointer_cast<qelsim::Pic16Chip>(model);
        ASSERT_TRUE(chip);
        sim->unit->SetTargetMemory(model);
    }
    Outcome Run(std::vector<std::string> args, bool errOnTerminal = false) {
        args.insert(args.begin(), {"--settings", sim->settings(), "--port", "COM7", "--baud", "250000"});
        Outcome o = RunCli(args, errOnTerminal);
        last = Describe(args, o);
        return o;
    }
    std::unique_ptr<qeltest::SimPort> sim;
    std::shared_ptr<qelsim::Pic16Chip> chip;
    std::string last;
};

TEST_F(CliSession, ProgramVerifyReadBackEraseAcrossRuns) {
    Outcome o = Run({"program", kBlinkHex});
    ASSERT_EQ(o.code, 0) << last;
    EXPECT_EQ(chip->Word(0), 0x2805);
    EXPECT_EQ(chip->Word(0x15), 0x0008);
    EXPECT_EQ(chip->Config(0), 0x3F72);
    EXPECT_EQ(chip->EepromByte(2), 0x54);
    // Without a terminal the progress is plain lines: one as a step starts, one as it completes.
    EXPECT_NE(o.err.find("100%"), std::string::npos) << last;
    EXPECT_NE(o.err.find("s Write Data: blink877a.hex\n"), std::string::npos) << last;
    EXPECT_NE(o.err.find("s Verify Data: blink877a.hex\n"), std::string::npos) << last;

    o = Run({"verify", kBlinkHex});
    EXPECT_EQ(o.code, 0) << last;
    EXPECT_NE(o.out.find("The target matches"), std::string::npos) << last;

    o = Run({"config"});
    EXPECT_EQ(o.code, 0) << last;
    EXPECT_NE(o.out.find("Configuration: 72 3F\n"), std::string::npos) << last;
    EXPECT_NE(o.out.find("FOSC_HS"), std::string::npos) << last;

    o = Run({"checksum"});
    ASSERT_EQ(o.code, 0) << last;
    const std::string programmedSum = o.out;
    EXPECT_TRUE(std::regex_match(programmedSum, std::regex("[0-9A-F]{4}\n"))) << last;

    // What is read back is a HEX file that verifies against the chip it came from.
    const std::string readBack = (sim->dir / "readback.hex").string();
    o = Run({"read", readBack});
    ASSERT_EQ(o.code, 0) << last;
    o = Run({"verify", readBack});
    EXPECT_EQ(o.code, 0) << last;

    o = Run({"erase", "all"});
    ASSERT_EQ(o.code, 0) << last;
    EXPECT_EQ(chip->Word(0), 0x3FFF);
    EXPECT_EQ(chip->EepromByte(2), 0xFF);
    o = Run({"blank"});
    EXPECT_EQ(o.code, 0) << last;
    o = Run({"checksum"});
    EXPECT_EQ(o.code, 0) << last;
    EXPECT_NE(o.out, programmedSum) << last;

    // The earlier read-back no longer matches: exit 6 with the report.
    o = Run({"verify", readBack});
    EXPECT_EQ(o.code, 6) << last;
    EXPECT_NE(o.err.find("tyxcli: The target differs from " + readBack), std::string::npos) << last;
    EXPECT_NE(o.out.find("0000\t3FFF\t2805\t"), std::string::npos) << last;
}

// On a terminal the progress is one bar redrawn in place, ended by a new line before the result.
TEST_F(CliSession, ProgressBarOnATerminal) {
    Outcome o = Run({"program", kBlinkHex}, true);
    ASSERT_EQ(o.code, 0) << last;
    EXPECT_NE(o.err.find("\r[#"), std::string::npos) << last;
    EXPECT_NE(o.err.find("] 100%"), std::string::npos) << last;
    EXPECT_EQ(o.err.back(), '\n') << last;
    EXPECT_EQ(o.err.find("s Write Data: blink877a.hex\n"), std::string::npos) << last; // no plain lines
}

// Burn mode 2 writes only the data EEPROM, and erase mode 1 erases only the region it writes: program
// memory keeps what it held.
TEST_F(CliSession, ModesReachTheLibrary) {
    chip->SetWord(0x0100, 0x1234);
    Outcome o = Run({"--burn-mode", "2", "--erase-mode", "1", "--program-mode", "0", "program", kBlinkHex});
    ASSERT_EQ(o.code, 0) << last;
    EXPECT_EQ(chip->EepromByte(2), 0x54);
    EXPECT_EQ(chip->Word(0), 0x3FFF);
    EXPECT_EQ(chip->Word(0x0100), 0x1234);

    // A combination the chip refuses is an ordinary failure.
    o = Run({"--erase-mode", "2", "--program-mode", "0", "program", kBlinkHex});
    EXPECT_EQ(o.code, 1) << last;
    EXPECT_NE(o.err.find("This erase mode cannot be used with the programming mode selected"),
              std::string::npos)
        << last;
}

} // namespace

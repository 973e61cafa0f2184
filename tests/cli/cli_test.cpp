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
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <sstream>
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
const std::string kP16V2Cof = std::string(QEL_SOURCE_DIR) + "/tests/fixtures/coff/p16v2.cof";
const std::string kP18Cof = std::string(QEL_SOURCE_DIR) + "/tests/fixtures/coff/p18.cof";

struct Outcome {
    int code = -1;
    std::string out, err;
};

// Runs tyxcli with the arguments and collects both output streams until it ends; with
// errOnTerminal its standard error is a terminal (a pseudo-terminal), as in an interactive shell.
// watch, when given, sees the output so far after every read (and may signal the process).
Outcome RunCli(const std::vector<std::string>& args, bool errOnTerminal = false,
               const std::function<void(const Outcome&, pid_t)>& watch = {}) {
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
        const int ready = poll(fds, 2, 200);
        if (ready < 0) break;
        if (ready == 0) { // quiet for a while
            if (watch) watch(o, pid);
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, size_t(n));
                if (watch) watch(o, pid);
            } else { // end of file; a terminal reports EIO once the last writer is gone
                fds[i].fd = -1;
                --open;
            }
        }
    }
    close(outPipe[0]);
    close(errPipe[0]);
    int status = 0;
    if (spawned == 0 && waitpid(pid, &status, 0) == pid)
        o.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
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
        std::ofstream(dir / "image.txt") << "not an image";
        std::ofstream(dir / "empty.hex");
        std::ofstream(dir / "badsum.cof") << ":020000040000FA\n:00000001FF\n";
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
    // A failure says what went wrong on stderr; success prints no error line (warnings may appear).
    bool errorLine = false;
    std::istringstream lines(o.err);
    for (std::string line; std::getline(lines, line);)
        errorLine |= line.rfind("tyxcli: ", 0) == 0 && line.rfind("tyxcli: warning: ", 0) != 0;
    EXPECT_EQ(errorLine, c.code != 0) << Describe(args, o);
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
        CliCase{"Version", {"--version"}, 0, "tyxcli 1.0\n", ""},
        CliCase{
            "VerboseShowsTheLog", {kSim, k877, "-v", "detect"}, 0, "PIC16F877A\n", "--- communication log\n"},
        CliCase{"BurnModeZero",
                {kSim, k877, "--burn-mode", "0", "program", kBlinkHex},
                0,
                "",
                "tyxcli: warning: --burn-mode 0 selects no memory: nothing will be written to the chip\n"},
        // 2: the command line is wrong; nothing is started (a simulated unit with an unknown chip would
        // fail to start with exit code 1).
        CliCase{"NoCommand", {}, 2, "", "no command given"},
        CliCase{"UnknownOption", {"--frobnicate", "info"}, 2, "", "unknown option --frobnicate"},
        CliCase{"UnknownCommand", {kSim, kNoChip, "frobnicate"}, 2, "", "unknown command 'frobnicate'"},
        CliCase{"MissingFile", {kSim, kNoChip, "program"}, 2, "", "'program' needs 1 argument(s)"},
        CliCase{
            "BadNumber", {"--baud", "fast", "info"}, 2, "", "--baud takes 9600, 19200, 38400, 57600, 115200"},
        CliCase{"BadRegion", {kSim, kNoChip, "blank", "code"}, 2, "", "blank takes all, program or eeprom"},
        CliCase{"BadEraseMode",
                {"--erase-mode", "3", "program", "x.hex"},
                2,
                "",
                "--erase-mode takes a whole number from 0 to 2 (got '3')"},
        CliCase{
            "FractionalBurnMode", {"--burn-mode", "1.5", "info"}, 2, "", "--burn-mode takes a whole number"},
        CliCase{
            "BadPort", {"--port", "COM0", "info"}, 2, "", "--port COMn takes a whole number from 1 to 256"},
        CliCase{"BadRange", {"--range", "0x100:", "read", "x.hex"}, 2, "", "--range takes program, eeprom"},
        CliCase{
            "TooManyArguments", {"verify", "a.hex", "b.hex"}, 2, "", "'verify' takes at most 1 argument(s)"},
        CliCase{"BurnCodeElsewhere",
                {"--burn-code", "7", "verify", "a.hex"},
                2,
                "",
                "--burn-code is an option of 'program'"},
        // --sim with an unknown chip names the known ones near it.
        CliCase{"UnknownSimChip",
                {kSim, "PIC16F8X7", "info"},
                2,
                "",
                "unknown chip PIC16F8X7; known chips: PIC16F8"},
        // 3: nothing answers on the line.
        CliCase{"SilentUnit", {kSim, k877, "--sim-kind", "silent", "info"}, 3, "", "No response from tyx"},
        // 4: the unit answers but no target chip is selected (this chip has no device ID).
        CliCase{"NoTargetDetect", {kSim, "PIC16C84", "detect"}, 4, "", "Could not detect target chip"},
        CliCase{"NoTargetProgram",
                {kSim, "PIC16C84", "program", kBlinkHex},
                4,
                "",
                "Could not detect target chip"},
        CliCase{"OtherChipThanAskedFor",
                {kSim, k877, "--chip", "PIC16F628A", "program", kBlinkHex},
                4,
                "",
                "the target is PIC16F877A, not PIC16F628A (--chip)"},
        // 5: the file cannot be read, has no loader, is damaged, or cannot be written.
        CliCase{"FileMissing", {kSim, k877, "program", "@missing.hex"}, 5, "", "Could not open file: "},
        CliCase{
            "TextFile", {kSim, k877, "program", "@image.txt"}, 5, "", "Unrecognized file format for file: "},
        CliCase{
            "BadChecksum", {kSim, k877, "verify", "@badsum.hex"}, 5, "", "badsum.hex: line 2: bad checksum"},
        CliCase{"NotACoffFile",
                {kSim, k877, "verify", "@badsum.cof"},
                5,
                "",
                "does not appear to be a valid COFF file: its magic is 0x303A (0x1234, 0x1236 or 0x1240 "
                "expected)."},
        CliCase{"BadChecksumProgram",
                {kSim, k877, "program", "@badsum.hex"},
                5,
                "",
                "badsum.hex: line 2: bad checksum"},
        CliCase{"ReadIntoMissingFolder",
                {kSim, k877, "read", "@no/such/folder.hex"},
                5,
                "",
                "Could not create file: "},
        CliCase{"SettingsNotWritable",
                {"--settings", "@no/such/mav.ini", "--port", "COM5", "info"},
                5,
                "",
                "Cannot write the settings file "},
        // Files and chips without a unit.
        CliCase{"CheckNewCoff", {"check", kP16V2Cof}, 0, "Chip:     PIC16F877A\n", ""},
        CliCase{"CheckEmpty", {"check", "@empty.hex"}, 5, "", "empty.hex holds no data to program"},
        CliCase{"Chips", {"chips", "16f62?a"}, 0, "PIC16F628A ", ""},
        CliCase{"NoSuchChips", {"chips", "PIC99*"}, 1, "", "no supported chip matches PIC99*"},
        // Today's gplink writes the newer COFF format.
        CliCase{"ProgramNewCoff", {kSim, k877, "program", kP16V2Cof}, 0, "Programmed ", "2/2 verify 100%"},
        CliCase{"JsonAlone",
                {kSim, k877, "--json", "program", kP16V2Cof},
                0,
                "\"bytes\":26,\"exit_code\":0,",
                ""},
        CliCase{"Json",
                {kSim, k877, "--json", "detect"},
                0,
                "\"chip\":\"PIC16F877A\",\"command\":\"detect\",\"result\":\"ok\",\"exit_code\":0}\n",
                ""},
        CliCase{"JsonError", {kSim, k877, "--json", "verify", kBlinkHex}, 6, "\"difference_count\":", ""},
        // 6: a blank chip does not hold the example; the report lists the differences.
        CliCase{"VerifyAgainstBlankChip",
                {kSim, k877, "verify", kBlinkHex},
                6,
                "Verification found differences:\naddress    read     expected\n0000       3FFF     2805\n",
                "The target differs from "},
        CliCase{"ReportLimit",
                {kSim, k877, "--max-report", "1", "verify", kBlinkHex},
                6,
                "0000       3FFF     2805\n… and ",
                ""}),
    [](const ::testing::TestParamInfo<CliCase>& info) { return std::string(info.param.name); });

// One simulated unit for a whole session of tyxcli runs: what one run programs, the next one sees,
// and the chip's memory is checked directly.
class CliSession : public ::testing::Test {
protected:
    virtual std::string ChipName() const { return k877; }
    virtual qelsim::Scenario MakeScenario() const { return {}; }
    void SetUp() override {
        sim = std::make_unique<qeltest::SimPort>(MakeScenario());
        std::string error;
        auto model =
            qelsim::CreateChipModel(ChipName(), std::string(QEL_ROOT_DIR) + "/utils/devices4.dat", error);
        ASSERT_TRUE(model) << error;
        chip = std::dynamic_pointer_cast<qelsim::Pic16Chip>(model);
        ASSERT_TRUE(chip);
        sim->unit->SetTargetMemory(model);
    }
    Outcome Run(std::vector<std::string> args, bool errOnTerminal = false,
                const std::string& baud = "250000") {
        args.insert(args.begin(), {"--settings", sim->settings(), "--port", "COM7", "--baud", baud});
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
    // Without a terminal the progress is a line every 10 % naming the phase, then a summary.
    EXPECT_NE(o.err.find("1/2 write "), std::string::npos) << last;
    EXPECT_NE(o.err.find("1/2 write 100%"), std::string::npos) << last;
    EXPECT_EQ(o.err.find("Write Data"), std::string::npos) << last;
    EXPECT_NE(o.err.find("2/2 verify 100%"), std::string::npos) << last;
    EXPECT_NE(o.out.find("program — PIC16F877A, COM7 at 250000 bit/s, "), std::string::npos) << last;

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
    EXPECT_NE(o.out.find("\n0000       3FFF     2805\n"), std::string::npos) << last;
}

// On a terminal the progress is one bar redrawn in place, ended by a new line before the result.
TEST_F(CliSession, ProgressBarOnATerminal) {
    Outcome o = Run({"program", kBlinkHex}, true);
    ASSERT_EQ(o.code, 0) << last;
    EXPECT_NE(o.err.find("\r1/2 write [#"), std::string::npos) << last;
    EXPECT_NE(o.err.find("\r2/2 verify [#"), std::string::npos) << last;
    EXPECT_NE(o.err.find("] 100%"), std::string::npos) << last;
    EXPECT_EQ(o.err.back(), '\n') << last;
    EXPECT_EQ(o.err.find("1/2 write  10%"), std::string::npos) << last; // no plain lines
    // The bar fits the terminal (80 columns when the pseudo-terminal has no size).
    for (size_t start = 0, end; (end = o.err.find_first_of("\r\n", start + 1)) != std::string::npos;
         start = end)
        EXPECT_LE(end - start, 80u) << last;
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

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// `words` program words (0x3FFF) from address 0, as HEX text.
std::string WordsHex(uint32_t words) {
    std::string text;
    char line[64];
    for (uint32_t a = 0; a < 2 * words; a += 16) {
        uint8_t sum = uint8_t(16 + (a >> 8) + a);
        std::snprintf(line, sizeof line, ":10%04X00", a & 0xFFFF);
        text += line;
        for (int i = 0; i < 8; ++i) {
            std::snprintf(line, sizeof line, "%02X3F", unsigned(i * 16 + (a / 16) % 16));
            text += line;
            sum = uint8_t(sum + i * 16 + (a / 16) % 16 + 0x3F);
        }
        std::snprintf(line, sizeof line, "%02X\n", unsigned(uint8_t(-sum)));
        text += line;
    }
    return text + ":00000001FF\n";
}

// A 2K-word chip with EEPROM: what tyxcli refuses to write leaves its memories, the files and the
// settings as they were.
class CliRefusals : public CliSession {
protected:
    std::string ChipName() const override { return "PIC16F628A"; }
    struct Snapshot {
        std::vector<uint16_t> words;
        qel::Bytes eeprom;
        uint16_t config;
        bool operator==(const Snapshot&) const = default;
    };
    Snapshot Take() const { return {chip->ProgramWords(), chip->Eeprom(), chip->Config(0)}; }
};

TEST_F(CliRefusals, BadInputStopsBeforeAnythingIsErased) {
    Scratch files;
    const std::map<std::string, std::string> contents = {
        {"empty.hex", ""},
        {"end.hex", ":00000001FF\n"},
        {"notes.hex", "Remember to buy milk.\n"},
        {"big.hex", WordsHex(8192)},
        {"far.hex", ":020000040000FA\n:0400100004280800B8\n:02800000042852\n:00000001FF\n"},
    };
    for (const auto& [name, text] : contents) std::ofstream(files.Path(name), std::ios::binary) << text;
    // A programmed chip to protect.
    chip->SetWord(0, 0x2805);
    chip->SetWord(0x7FF, 0x1234);
    chip->SetEepromByte(5, 0x42);
    ASSERT_EQ(Run({"detect"}).code, 0) << last; // the settings now hold COM7 at 250000
    const Snapshot before = Take();
    const std::string settings = ReadFile(sim->settings());

    struct Case {
        const char* name;
        std::vector<std::string> args;
        int code;
        std::string err;
    };
    const Case cases[] = {
        {"empty file", {"program", files.Path("empty.hex")}, 5, "empty.hex holds no data to program"},
        {"end record only", {"program", files.Path("end.hex")}, 5, "end.hex holds no data to program"},
        {"text named .hex", {"program", files.Path("notes.hex")}, 5, "notes.hex holds no data to program"},
        {"PIC18 file", {"program", kP18Cof}, 5, "p18.cof was built for PIC18F452; the target is PIC16F628A"},
        {"8K words into 2K",
         {"program", files.Path("big.hex")},
         5,
         "8192 program words in the file; PIC16F628A holds 2048; nothing was erased or written"},
        {"data at 0x8000",
         {"program", files.Path("far.hex")},
         5,
         "data at 0x8000-0x8001 lies outside the memories of PIC16F628A"},
        {"another chip",
         {"--chip", "PIC16F877A", "program", kBlinkHex},
         4,
         "the target is PIC16F628A, not PIC16F877A (--chip)"},
        {"--baud 14400",
         {"--baud", "14400", "program", kBlinkHex},
         2,
         "--baud takes 9600, 19200, 38400, 57600, 115200 or 250000 (got '14400'); nothing was saved"},
        {"--port COM999", {"--port", "COM999", "program", kBlinkHex}, 2, "from 1 to 256 (got '999')"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = Run(c.args);
        EXPECT_EQ(o.code, c.code) << last;
        EXPECT_NE(o.err.find(c.err), std::string::npos) << last;
        EXPECT_TRUE(Take() == before) << last;
        EXPECT_EQ(ReadFile(sim->settings()), settings) << last;
        for (const auto& [name, text] : contents) EXPECT_EQ(ReadFile(files.Path(name)), text) << name;
        EXPECT_FALSE(sim->unit->GetState().vppOn);
    }
    // --force programs what fits anyway and says what did not.
    const Outcome o = Run({"--force", "program", files.Path("far.hex")});
    EXPECT_NE(o.err.find("tyxcli: warning: data at 0x8000-0x8001 lies outside the memories of PIC16F628A "
                         "(--force: programming anyway)"),
              std::string::npos)
        << last;
    EXPECT_EQ(chip->Word(8), 0x2804) << last;
}

// Slow enough to be interrupted: 2K words at 19200 bit/s with the wire time of every byte.
class CliInterrupt : public CliRefusals {
protected:
    qelsim::Scenario MakeScenario() const override {
        qelsim::Scenario s;
        s.wireTime = true;
        return s;
    }
    // Programs image at 19200 bit/s and sends SIGINT once the write has begun; sent tells whether it was.
    Outcome ProgramInterruptedWhileWriting(const std::vector<std::string>& args, bool& sent) {
        sent = false;
        return RunCli(args, false, [&](const Outcome& so_far, pid_t pid) {
            if (!sent && so_far.err.find("1/2 write  2") != std::string::npos) {
                kill(pid, SIGINT);
                sent = true;
            }
        });
    }
    std::vector<std::string> ProgramArgs(const std::string& image) const {
        return {"--settings", sim->settings(), "--port", "COM7", "--baud", "19200", "program", image};
    }
};

TEST_F(CliInterrupt, SigintCancelsSwitchesTheVoltageOffAndSaysWhatIsLeft) {
    Scratch files;
    const std::string image = files.Path("full.hex");
    std::ofstream(image) << WordsHex(2048);
    bool sent = false;
    const std::vector<std::string> args = ProgramArgs(image);
    const Outcome o = ProgramInterruptedWhileWriting(args, sent);
    const std::string shown = Describe(args, o);
    ASSERT_TRUE(sent) << shown;
    EXPECT_EQ(o.code, 130) << shown;
    EXPECT_NE(o.err.find("tyxcli: The chip is now partly programmed: program memory "), std::string::npos)
        << shown;
    EXPECT_NE(o.err.find(" % written, configuration not written\n"), std::string::npos) << shown;
    EXPECT_NE(o.err.find("tyxcli: programming stopped by SIGINT"), std::string::npos) << shown;
    EXPECT_FALSE(sim->unit->GetState().vppOn);
    EXPECT_EQ(chip->Config(0), 0x3FFF); // the configuration was not written
    const auto words = chip->ProgramWords();
    EXPECT_EQ(words.front(), 0x3F00);
    EXPECT_EQ(words.back(), 0x3FFF); // not reached
    // The port is free again for the next run.
    EXPECT_EQ(Run({"detect"}).code, 0) << last;
}

// The unit goes away in the middle of programming: exit 3 and what the chip was left with.
TEST_F(CliInterrupt, LostUnitIsExitThree) {
    Scratch files;
    const std::string image = files.Path("full.hex");
    std::ofstream(image) << WordsHex(2048);
    bool gone = false;
    const std::vector<std::string> args = ProgramArgs(image);
    const Outcome o = RunCli(args, false, [&](const Outcome& so_far, pid_t) {
        if (!gone && so_far.err.find("1/2 write  2") != std::string::npos) {
            sim->server.reset();
            gone = true;
        }
    });
    const std::string shown = Describe(args, o);
    ASSERT_TRUE(gone) << shown;
    EXPECT_EQ(o.code, 3) << shown;
    EXPECT_NE(o.err.find("tyxcli: The chip is now partly programmed: program memory "), std::string::npos)
        << shown;
}

TEST_F(CliSession, ReadRangesBinaryAndStandardStreamsAndTheLog) {
    ASSERT_EQ(Run({"program", kBlinkHex}).code, 0) << last;
    const std::string bin = (sim->dir / "eeprom.bin").string();
    Outcome o = Run({"--range", "eeprom", "read", bin});
    ASSERT_EQ(o.code, 0) << last;
    const std::string eeprom = ReadFile(bin);
    ASSERT_EQ(eeprom.size(), 512u); // 256 bytes, each in the low byte of a HEX word
    EXPECT_EQ(uint8_t(eeprom[4]), 0x54);

    // To standard output: HEX with the chip's name at the end; only the data, no messages.
    o = Run({"-q", "--range", "0:4", "read", "-"});
    ASSERT_EQ(o.code, 0) << last;
    EXPECT_EQ(o.out, ":040000000528FF3F91\r\n:00000001FF\r\n; PIC16F877A\r\n") << last;

    // A binary image is programmed at address 0.
    const std::string image = (sim->dir / "two.bin").string();
    std::ofstream(image, std::ios::binary) << std::string("\x06\x28\x09\x00", 4);
    ASSERT_EQ(Run({"program", image}).code, 0) << last;
    EXPECT_EQ(chip->Word(0), 0x2806);
    EXPECT_EQ(chip->Word(1), 0x0009);

    // The ports: each name, the device it maps to, and whether it is free.
    o = Run({"ports"});
    ASSERT_EQ(o.code, 0) << last;
    EXPECT_TRUE(std::regex_search(o.out, std::regex("COM7 +/dev/pts/[0-9]+ +free\n"))) << last;

    // The communication log where --log asks for it.
    const std::string log = (sim->dir / "comm.log").string();
    o = Run({"--log", log, "detect"});
    ASSERT_EQ(o.code, 0) << last;
    EXPECT_FALSE(ReadFile(log).empty());
}

// The HEX comment directives of a file, read by the control program's core: a BURNTIME line with a
// counter file and a burn log next to the HEX file.
class CliDirectives : public CliSession {
protected:
    void SetUp() override {
        CliSession::SetUp();
        std::ofstream(Path("serial.txt"), std::ios::binary) << "1000\n";
    }
    std::string Path(const std::string& name) const { return (sim->dir / name).string(); }
    // blink877a.hex behind the comment lines given.
    std::string WriteHex(const std::string& name, const std::string& comments) const {
        std::ofstream(Path(name), std::ios::binary) << comments << ReadFile(kBlinkHex);
        return Path(name);
    }
};

TEST_F(CliDirectives, SuccessiveRunsBurnSuccessiveNumbersAndLogEach) {
    const std::string hex = WriteHex("serial.hex", ";Serial-numbered blink\r\n;$\r\n"
                                                   ";BURNTIME 0x700,0x703 BINARY NEXTFILE=serial.txt "
                                                   "LOG=burned.log\r\n");
    Outcome o = Run({"program", hex});
    ASSERT_EQ(o.code, 0) << last;
    EXPECT_NE(o.out.find(hex + ": Serial-numbered blink\n"), std::string::npos) << last;
    EXPECT_NE(o.out.find("Serial number 1000, logged in " + Path("burned.log") + "\n"), std::string::npos)
        << last;
    EXPECT_EQ(chip->Word(0x700), 0x34E8); // 1000 = 0x3E8, low byte first, one byte a word
    EXPECT_EQ(chip->Word(0x701), 0x3403);
    EXPECT_EQ(chip->Word(0x702), 0x3400);
    EXPECT_EQ(chip->Word(0), 0x2805); // the image itself

    o = Run({"--json", "program", hex});
    ASSERT_EQ(o.code, 0) << last;
    EXPECT_NE(o.out.find("\"serial_number\":\"1001\""), std::string::npos) << last;
    EXPECT_EQ(chip->Word(0x700), 0x34E9);
    EXPECT_EQ(ReadFile(Path("serial.txt")), "1002\n");
    const std::string log = ReadFile(Path("burned.log"));
    EXPECT_TRUE(std::regex_match(log, std::regex("[^\t\n]+\t" + hex +
                                                 "\tID value: 1000\n"
                                                 "[^\t\n]+\t" +
                                                 hex + "\tID value: 1001\n")))
        << log;

    // --no-directives: the plain image, no number, the counter and the log as they were.
    o = Run({"--no-directives", "program", hex});
    ASSERT_EQ(o.code, 0) << last;
    EXPECT_EQ(o.out.find("Serial number"), std::string::npos) << last;
    EXPECT_EQ(chip->Word(0x700), 0x3FFF);
    EXPECT_EQ(chip->Word(0), 0x2805);
    EXPECT_EQ(ReadFile(Path("serial.txt")), "1002\n");
    EXPECT_EQ(ReadFile(Path("burned.log")), log);

    // The number when the counter has none: --burn-code answers the prompt, and the counter goes on
    // from it.
    std::ofstream(Path("serial.txt"), std::ios::binary) << "\n";
    o = Run({"--burn-code", "2000", "program", hex});
    ASSERT_EQ(o.code, 0) << last;
    EXPECT_EQ(chip->Word(0x700), 0x34D0); // 2000 = 0x7D0
    EXPECT_EQ(chip->Word(0x701), 0x3407);
    EXPECT_EQ(ReadFile(Path("serial.txt")), "2001\n");

    // A burn log that cannot be written after the part got its number fails the run.
    const std::string lost = WriteHex("lost.hex", ";BURNTIME 0x700,0x703 BINARY NEXTFILE=serial.txt "
                                                  "LOG=no/such/folder/burned.log\n");
    o = Run({"program", lost});
    EXPECT_EQ(o.code, 5) << last;
    EXPECT_NE(o.err.find("tyxcli: the part is programmed with serial number 2001, but the burn log " +
                         Path("no/such/folder/burned.log") + " could not be written\n"),
              std::string::npos)
        << last;
    EXPECT_EQ(chip->Word(0x700), 0x34D1);
}

// tyxcli with standard input and output on one terminal: each time `prompt` appears (again), the
// next answer is typed. Returns the exit code and everything shown.
Outcome RunOnTerminal(const std::vector<std::string>& args, const std::string& prompt,
                      std::vector<std::string> answers) {
    std::vector<std::string> all{TYXCLI_EXE};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fd = -1;
    const pid_t pid = forkpty(&fd, nullptr, nullptr, nullptr);
    if (pid == 0) {
        execv(TYXCLI_EXE, argv.data());
        _exit(127);
    }
    Outcome o;
    size_t seen = 0, typed = 0;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 30000) <= 0) break;
        char buf[4096];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break; // a terminal reports EIO once the process has ended
        o.err.append(buf, size_t(n));
        for (size_t at; (at = o.err.find(prompt, seen)) != std::string::npos; seen = at + prompt.size())
            if (typed < answers.size()) {
                const std::string line = answers[typed++] + "\n";
                if (write(fd, line.data(), line.size()) < 0) break;
            }
    }
    close(fd);
    int status = 0;
    if (waitpid(pid, &status, 0) == pid) o.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return o;
}

// At a terminal the prompt asks until it gets a number that fits; the counter goes on from it.
TEST_F(CliDirectives, TerminalPromptAsksUntilTheNumberFits) {
    const std::string hex = WriteHex(
        "prompt.hex", ";BURNTIME 0x700,0x700 BINARY NEXTFILE=serial.txt PROMPT=\"Serial on the label\"\n");
    const std::vector<std::string> args = {"--settings", sim->settings(), "--port", "COM7", "program", hex};
    const Outcome o = RunOnTerminal(args, "Serial on the label [1000]: ", {"twelve", "300", "", "17"});
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_NE(o.err.find("tyxcli: Please enter a decimal number\r\n"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("tyxcli: The ID code is too big for the memory location\r\n"), std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find("Serial number 17\r\n"), std::string::npos) << o.err;
    EXPECT_EQ(chip->Word(0x700), 0x3411);
    EXPECT_EQ(ReadFile(Path("serial.txt")), "18\n");
}

// The settings block chooses what the command line leaves open: data EEPROM only, erasing only what
// is written; --burn-mode given on the command line wins.
TEST_F(CliDirectives, SettingsBlockChoosesTheModes) {
    const std::string hex =
        WriteHex("settings.hex", ";EEPROM only\n;$\n;ERASEMODE=LIMITED\n;BURNMODE=EEPROM\n");
    chip->SetWord(0x100, 0x1234);
    Outcome o = Run({"program", hex});
    ASSERT_EQ(o.code, 0) << last;
    EXPECT_EQ(chip->EepromByte(2), 0x54);
    EXPECT_EQ(chip->Word(0), 0x3FFF);
    EXPECT_EQ(chip->Word(0x100), 0x1234);
    o = Run({"--burn-mode", "7", "program", hex});
    ASSERT_EQ(o.code, 0) << last;
    EXPECT_EQ(chip->Word(0), 0x2805);
}

// A directive that cannot be used, or a number that cannot be had, stops before anything is erased:
// the chip, the counter and the log stay as they were.
TEST_F(CliRefusals, UnusableSerialNumberStopsBeforeAnythingIsErased) {
    Scratch files;
    std::ofstream(files.Path("serial.txt"), std::ios::binary) << "300\n";
    std::ofstream(files.Path("empty.txt"), std::ios::binary);
    std::ofstream(files.Path("burned.log"), std::ios::binary) << "earlier line\n";
    chip->SetWord(0, 0x2805);
    chip->SetEepromByte(5, 0x42);
    ASSERT_EQ(Run({"detect"}).code, 0) << last;
    const Snapshot before = Take();

    struct Case {
        const char* name;
        std::string burntime;             // the directive's line
        std::vector<std::string> options; // before the command
        std::vector<std::string> errors;  // expected on stderr
    };
    const std::string log = " LOG=burned.log";
    const Case cases[] = {
        {"no address range",
         ";BURNTIME 0x700 BINARY NEXTFILE=serial.txt" + log,
         {},
         {"tyxcli: Invalid BURNTIME directive: ;BURNTIME 0x700 BINARY NEXTFILE=serial.txt LOG=burned.log; "
          "nothing was erased or written\n"}},
        {"reversed range",
         ";BURNTIME 0x703,0x700 BINARY NEXTFILE=serial.txt" + log,
         {},
         {"The BURNTIME address range is reversed: "}},
        {"missing counter file",
         ";BURNTIME 0x700,0x703 BINARY NEXTFILE=nothere.txt" + log,
         {},
         {"The file specified does not exist " + files.Path("nothere.txt")}},
        {"empty list, no terminal",
         ";BURNTIME 0x700,0x703 STRING LISTFILE=empty.txt" + log,
         {},
         {"tyxcli: There is a missing or invalid ID code. Please provide one. (no terminal to ask on: give "
          "the number with --burn-code); nothing was erased or written\n"}},
        {"--burn-code too big",
         ";BURNTIME 0x700,0x700 BINARY NEXTFILE=serial.txt" + log,
         {"--burn-code", "256"},
         {"tyxcli: The ID code is too big for the memory location\n",
          "tyxcli: --burn-code 256 was not accepted; nothing was erased or written\n"}},
        {"--burn-code not a number",
         ";BURNTIME 0x700,0x701 BINARY NEXTFILE=serial.txt PROMPT=\"Serial\"" + log,
         {"--burn-code", "12a"},
         {"tyxcli: Please enter a decimal number\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string hex = files.Path("serial.hex");
        std::ofstream(hex, std::ios::binary) << c.burntime << "\n" << ReadFile(kBlinkHex);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"program", hex});
        const Outcome o = Run(args);
        EXPECT_EQ(o.code, 5) << last;
        for (const std::string& e : c.errors) EXPECT_NE(o.err.find(e), std::string::npos) << last;
        EXPECT_TRUE(Take() == before) << last;
        EXPECT_EQ(ReadFile(files.Path("serial.txt")), "300\n");
        EXPECT_EQ(ReadFile(files.Path("burned.log")), "earlier line\n");
        EXPECT_FALSE(sim->unit->GetState().vppOn);
    }
}

// A download that ends early after its number was staged: the number is used up (the counter has
// moved on, so it is never issued twice) and the burn log has no line for it.
TEST_F(CliInterrupt, InterruptedDownloadLogsNoSerialNumber) {
    Scratch files;
    std::ofstream(files.Path("serial.txt"), std::ios::binary) << "7\n";
    const std::string image = files.Path("serial.hex");
    std::ofstream(image) << ";BURNTIME 0x7FE,0x7FF BINARY NEXTFILE=serial.txt LOG=burned.log\n"
                         << WordsHex(1024);
    bool sent = false;
    const std::vector<std::string> args = ProgramArgs(image);
    const Outcome o = ProgramInterruptedWhileWriting(args, sent);
    const std::string shown = Describe(args, o);
    ASSERT_TRUE(sent) << shown;
    EXPECT_EQ(o.code, 130) << shown;
    EXPECT_NE(o.err.find("tyxcli: serial number 7 was not burned; the burn log has no line for it\n"),
              std::string::npos)
        << shown;
    EXPECT_EQ(ReadFile(files.Path("serial.txt")), "8\n");
    EXPECT_FALSE(fs::exists(files.Path("burned.log")));
}

TEST(CliHelp, FitsEightyColumns) {
    const Outcome o = RunCli({"--help"});
    ASSERT_EQ(o.code, 0);
    std::istringstream lines(o.out);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
    for (const char* word :
         {"check FILE", "chips", "--force", "--chip", "--json", "--version", "--max-report", "--range",
          "--format", "--log FILE", "128+N", "--no-directives", "--burn-code TEXT"})
        EXPECT_NE(o.out.find(word), std::string::npos) << word;
}

// --sim removes its temporary directory on every path: success, a chip it does not know, a
// simulated unit that cannot start, and an interruption.
TEST(CliSim, TemporaryDirectoryRemovedOnEveryPath) {
    const fs::path tmp = fs::temp_directory_path() / ("qeltest_cli_tmp_" + std::to_string(getpid()));
    fs::create_directories(tmp);
    setenv("TMPDIR", tmp.c_str(), 1);
    EXPECT_EQ(RunCli({kSim, k877, "detect"}).code, 0);
    EXPECT_EQ(RunCli({kSim, "PIC99X999", "detect"}).code, 2);
    EXPECT_EQ(RunCli({kSim, k877, "--sim-kind", "no-such-kind", "detect"}).code, 1);
    bool sent = false;
    const Outcome o =
        RunCli({kSim, k877, "--sim-kind", "silent", "detect"}, false, [&](const Outcome&, pid_t pid) {
            if (!sent) kill(pid, SIGTERM);
            sent = true;
        });
    (void)o;
    unsetenv("TMPDIR");
    EXPECT_TRUE(fs::is_empty(tmp)) << fs::directory_iterator(tmp)->path();
    fs::remove_all(tmp);
}

} // namespace

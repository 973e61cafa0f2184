// tyxcli: program, verify, read back and inspect PIC targets through the TYX debugger library from a
// shell. It loads libqeltyx.so (serial) or libqeltyxu.so (USB) by path and binds exports by name.
//
// Nothing is erased before the file has been checked against the chip found on the target; a signal
// cancels the running operation through the library's progress callback, and an operation that ends
// early says what state it left the chip in.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_context.h"
#include "cli/clihost.h"
#include "cli/debug_commands.h"
#include "cli/firmware_command.h"
#include "cli/hex_directives.h"
#include "cli/image_file.h"
#include "common/chip_record.h"
#include "common/ini_file.h"
#include "common/target_check.h"
#include "control/core/burn_log.h"
#include "control/core/hex_comment_info.h"
#include "control/core/messages.h"
#include "control/core/serial_numbers.h"

#ifndef TYXCLI_VERSION
// Used when the build defines no version of its own; --version prints it before the library's name
// and version.
#define TYXCLI_VERSION "1.0"
#endif

namespace fs = std::filesystem;
using namespace tyxcli;

namespace {

// Printed by -h and --help. It is written by hand, apart from kCommands and Parse, so a new
// command or option needs its line here as well.
const char* const kUsage = R"(usage: tyxcli [options] COMMAND [arguments]

Commands:
  program FILE        check FILE against the target, erase, program, verify;
                      a HEX file's comment directives choose the modes and
                      burn a serial number (BURNTIME), see the README
  verify FILE         compare the target with FILE
  read FILE           read the target into FILE (--range, --format)
  blank [all|program|eeprom]   check that the target is blank
  erase [all|program|eeprom]   erase the target
  info                the unit, its firmware and the target
  detect              the target chip (-v: its device IDs)
  checksum            checksum of the target's contents
  config              configuration words and the fuses they select
  check FILE          read FILE without a unit: chip, ranges, checksum
  chips [PATTERN]     supported chips (PATTERN: text or wildcards)
  ports               COM names, what they map to, which are free
  update-firmware FILE  replace the unit's own firmware with a HEX image
FILE may be "-" (standard input or output).

Single locations, calibration and debugging:
  read-rom ADDR COUNT    program words as a hex dump (--debug: through
                         the debug executive, as for the three below)
  write-rom ADDR WORD... program words at ADDR
  read-eeprom ADDR COUNT data EEPROM bytes as a hex dump
  write-eeprom ADDR BYTE...  data EEPROM bytes at ADDR
  calibrate [image|executive]  tune the internal oscillator (PIC12F629/675,
                         PIC16F630/676)
  debug FILE             program FILE with the debug executive, then read
                         commands from standard input (break, clear, run,
                         step, halt, ram, stack, reset, quit; 'help')

Options:
  --port COMn         serial port, COM1..COM256 (saved in the settings)
  --baud N            9600, 19200, 38400, 57600, 115200 or 250000 (saved)
  --settings FILE     settings file (default ~/.config/tyx/tyxcli.ini)
  --chip NAME         stop (exit 4) unless the target is NAME
  --force             program even when FILE does not fit the target
  --range R           read: program, eeprom, config or ADDR:LEN
  --format hex|bin    file format (default: by extension, .bin binary)
  --erase-mode N      0 erase all first, 1 erase what is written, 2 none
  --program-mode N    0 fast, 1 normal
  --burn-mode N       1 program memory + 2 data EEPROM + 4 configuration
  --debug             program for debugging (with the debug executive)
  --no-directives     program FILE as plain HEX, ignoring its comments
  --burn-code TEXT    the serial number to burn when FILE asks for one
                      (prompted for only when run at a terminal)
  --max-report N      differences listed by a verification (default 50)
  --json              print one JSON result object per command
  --log FILE          write the communication log to FILE
  --sim CHIP          run against a simulated unit with CHIP
  --sim-kind KIND     kind of simulated unit (default tyx)
  --lib PATH          library to load (default dll/libqeltyx.so)
  --usb               use the USB build (dll/libqeltyxu.so)
  -q, --quiet         print only errors
  -v, --verbose       more detail; the communication log on stderr
  --version           the version of tyxcli and of the library
  -h, --help          this text

Exit codes: 0 success, 1 other failure, 2 usage error, 3 no unit or unit
lost, 4 no target or another target, 5 file error or file does not fit,
6 verification differences, 128+N stopped by signal N (130 for Ctrl-C).
)";

// The only values Parse accepts for --baud; anything else is refused before a setting is written.
const int kSpeeds[] = {9600, 19200, 38400, 57600, 115200, 250000};

// Set from the parsed options in main before any command runs; Say compares against it (0 quiet, 1
// normal, 2 verbose, as -q and -v set it).
int g_verbosity = 1;

// ---- Signals ----

volatile sig_atomic_t g_signal = 0;
// Counts the signals received: OnSignal ends the process at once from the second onwards, and
// g_signal keeps the number of the first.
volatile sig_atomic_t g_signals = 0;
// What a second signal cleans up before it ends the process at once (async-signal-safe calls only).
char g_simDir[PATH_MAX] = {};
// The simulated unit's process while it runs, -1 otherwise; Simulator::Start and Stop keep it
// current so that a second signal can kill the child before tyxcli exits.
volatile pid_t g_simPid = -1;

// Removes the simulation directory from inside a signal handler, where it can neither allocate nor
// list the directory: it unlinks the fixed names placed there (the COM9 entry tyxsim is started
// with, its ready file and the settings file), then removes both directories. path has room for
// g_simDir, which Simulator fills only with paths shorter than PATH_MAX, plus the longest suffix.
void RemoveSimDirNow() {
    if (!g_simDir[0]) return;
    static const char* const kNames[] = {"/ports/COM9", "/ready", "/tyxcli.ini"};
    char path[PATH_MAX + 32];
    for (const char* n : kNames) {
        size_t len = strlen(g_simDir);
        memcpy(path, g_simDir, len);
        strcpy(path + len, n);
        unlink(path);
    }
    size_t len = strlen(g_simDir);
    memcpy(path, g_simDir, len);
    strcpy(path + len, "/ports");
    rmdir(path);
    rmdir(g_simDir);
}

// The first SIGINT, SIGTERM or SIGHUP only records its number: OnProgress then returns 0 so the
// library cancels, and StopIfSignalled ends the command between steps. A second signal writes with
// write(2), kills the simulated unit, removes its directory and leaves through _exit, so no
// destructors or exit handlers run; Ctrl-C twice thus ends with 130.
void OnSignal(int sig) {
    g_signals = g_signals + 1;
    if (g_signals > 1) {
        const char text[] = "\ntyxcli: stopped at once\n";
        ssize_t ignored = write(STDERR_FILENO, text, sizeof text - 1);
        (void)ignored;
        if (g_simPid > 0) kill(g_simPid, SIGKILL);
        RemoveSimDirNow();
        _exit(128 + sig);
    }
    g_signal = sig;
    const char text[] = "\ntyxcli: stopping (a second signal stops at once)\n";
    ssize_t ignored = write(STDERR_FILENO, text, sizeof text - 1);
    (void)ignored;
}

// main installs these only after the command line is parsed, so a usage error ends without them.
void InstallSignalHandlers() {
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

const char* SignalName(int sig) {
    return sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : sig == SIGHUP ? "SIGHUP" : "a signal";
}

// Ends the command when a signal arrived while no operation could be cancelled.
void StopIfSignalled() {
    // The exit code is 128 plus the signal number, 130 for SIGINT (2), as shells report for a
    // process stopped by that signal.
    if (g_signal) throw CliError(128 + g_signal, std::string("stopped by ") + SignalName(g_signal));
}

// ---- Output ----

bool g_json = false; // standard output carries the JSON result alone

// Prints at the given verbosity level or above. A running progress line is finished first, so the
// text starts on its own line; with --json it goes to standard error, keeping standard output for
// the JSON object.
template <class... T> void Say(int level, T&&... parts) {
    if (g_verbosity < level) return;
    Progress().EndLine();
    std::ostream& out = g_json ? std::cerr : std::cout;
    (out << ... << parts) << '\n';
}

// Warnings go to standard error at every verbosity, --quiet included.
template <class... T> void Warn(T&&... parts) {
    Progress().EndLine();
    std::cerr << "tyxcli: warning: ";
    (std::cerr << ... << parts) << '\n';
}

// The directory of the running executable; the default library, tyxsim, the simulated D2XX library
// and the default log location are all found relative to it.
std::string ExeDir() {
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec).parent_path().string();
}

// Progress callback of every long library operation. message is a length-prefixed text whose first
// byte is the length, as Session::Str also reads it; the second parameter is not used.
uint8_t OnProgress(int32_t position, uint8_t, qel_text message) {
    Progress().Update(position, std::string(reinterpret_cast<const char*>(message + 1), message[0]));
    return g_signal ? 0 : 1; // a signal cancels
}

// Chip and port names are compared in upper case.
std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// ---- The simulated unit for --sim: tyxsim on a pseudo-terminal entered in a private ports directory.

// Chips the device database knows whose names share the longest beginning with name.
std::string SimilarChips(const std::string& name) {
    // The names of all chips with a nonzero algorithm, the same set 'tyxcli chips' lists.
    std::vector<std::string> all;
    qel::ChipDatabase().ForEachChip(
        [&](const qel::ChipRecord& c) {
            if (c.Algorithm() != 0) all.push_back(c.Name());
            return true;
        },
        0xFF);
    // Tries the longest shared beginning first, at most nine characters, and stops at the first
    // length any name shares: if no name starts with the nine characters PIC16F87Z but some start
    // with PIC16F87, those are listed. At most 12 names are shown, then the total; an empty result
    // means no name shares even the first character.
    for (size_t len = std::min<size_t>(name.size(), 9); len > 0; --len) {
        std::vector<std::string> near;
        for (const auto& n : all)
            if (n.compare(0, len, name, 0, len) == 0) near.push_back(n);
        if (near.empty()) continue;
        std::string out;
        for (size_t i = 0; i < near.size() && i < 12; ++i) out += (i ? ", " : "") + near[i];
        if (near.size() > 12) out += ", ... (" + std::to_string(near.size()) + " in all)";
        return out;
    }
    return "";
}

// Owns one run of tyxsim for --sim: the constructor checks the chip, creates a private directory
// and starts the process, and the destructor stops it and removes the directory. The directory is
// also published in g_simDir, so a second signal can clean up without destructors.
class Simulator {
public:
    Simulator(const std::string& chip, const std::string& kind) {
        qel::ChipRecord record;
        // The chip is checked against the database before anything is created; an unknown one is a
        // usage error naming the closest known chips.
        if (!qel::ChipDatabase().FindChipByName(Upper(chip), record)) {
            const std::string near = SimilarChips(Upper(chip));
            throw CliError(kExitUsage, "--sim: unknown chip " + chip +
                                           (near.empty() ? "" : "; known chips: " + near) +
                                           " ('tyxcli chips' lists them all)");
        }
        const char* tmp = getenv("TMPDIR");
        // TMPDIR is honoured. mkdtemp fills in the X's in place, which the writable data() of a
        // std::string allows.
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/tyxcli.XXXXXX";
        if (!mkdtemp(tmpl.data()))
            throw CliError(kExitFailure, "Cannot create a temporary directory in " + tmpl);
        dir_ = tmpl;
        // A path that does not fit leaves g_simDir empty, and a second signal then leaves the
        // directory behind.
        if (dir_.string().size() < sizeof g_simDir) std::strcpy(g_simDir, dir_.c_str());
        // A constructor that throws gets no destructor call, so a failure in Start stops the child
        // and removes the directory here before the error goes on.
        try {
            Start(Upper(chip), kind);
        } catch (...) {
            Stop();
            throw;
        }
    }
    ~Simulator() { Stop(); }
    fs::path Dir() const { return dir_; }

private:
    // Starts tyxsim from beside this executable on COM9 in the private ports directory and waits
    // for it to create the ready file: up to 500 rounds of 10 ms, about 5 seconds, checking each
    // round whether the child has died and whether a signal arrived.
    void Start(const std::string& chip, const std::string& kind) {
        fs::create_directories(dir_ / "ports");
        std::string ready = (dir_ / "ready").string();
        std::string exe = ExeDir() + "/tyxsim";
        // Read before fork, so the child can tell whether its parent is still the process that
        // started it.
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            // The simulated unit ends with tyxcli, also when tyxcli is killed; a Ctrl-C on the terminal
            // reaches tyxcli alone (its own process group), which then cancels and ends it.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            // If tyxcli died before PR_SET_PDEATHSIG took effect, the child has already been
            // re-parented and the death signal would never come, so it ends itself.
            if (getppid() != parent) _exit(127);
            setpgid(0, 0);
            // The simulated unit's standard input and output go to /dev/null; standard error stays
            // shared, so its messages still reach the terminal.
            int devnull = open("/dev/null", O_RDWR);
            if (devnull >= 0) {
                dup2(devnull, 0);
                dup2(devnull, 1);
            }
            std::string portsDir = (dir_ / "ports").string();
            execl(exe.c_str(), exe.c_str(), "--port", "COM9", "--ports-dir", portsDir.c_str(), "--chip",
                  chip.c_str(), "--kind", kind.c_str(), "--ready-file", ready.c_str(), (char*)nullptr);
            // Reached only when execl fails; _exit keeps the child from flushing the parent's
            // copied stdio buffers or running its exit handlers.
            _exit(127);
        }
        if (pid_ < 0) throw CliError(kExitFailure, "Cannot start the simulated unit");
        g_simPid = pid_;
        for (int i = 0; i < 500 && !fs::exists(ready); ++i) {
            int status = 0;
            // A child that exited before it was ready has been reaped here, so its pid is dropped
            // and Stop does not signal or wait for it again.
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                g_simPid = -1;
                throw CliError(kExitFailure, "The simulated unit did not start (" + exe + ")");
            }
            StopIfSignalled();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!fs::exists(ready)) throw CliError(kExitFailure, "The simulated unit did not start in time");
        // The library and PortsDir both read TYX_PORTS_DIR, so the simulated COM9 is found instead
        // of the user's ports.
        setenv("TYX_PORTS_DIR", (dir_ / "ports").c_str(), 1);
    }
    // SIGTERM and a blocking wait, then the directory removed with errors ignored. pid_ and
    // g_simPid are reset and g_simDir cleared, so neither a second call nor a later signal acts on
    // a process or directory that is gone.
    void Stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
            pid_ = -1;
            g_simPid = -1;
        }
        std::error_code ec;
        fs::remove_all(dir_, ec);
        g_simDir[0] = 0;
    }

    fs::path dir_;
    pid_t pid_ = -1;
};

} // namespace

// ---- The library session ----

namespace tyxcli {

// Loads the library for one command and holds its connection. The constructor loads it by path and
// starts the communication log when asked, Connect opens the unit, Target detects the chip once,
// and the destructor disconnects and finishes and publishes the log. opt_ is a reference, so the
// Options passed in must outlive the Session.
class Session {
public:
    Session(const Options& o) : opt_(o), lib_(LibraryPath(o)) {
        // When the library exports QELTYX_SET_IDLE_HOOK, it is called with no hook; a library
        // without that export is used as it is.
        if (auto hook = lib_.Fn<void (*)(void (*)(void))>("QELTYX_SET_IDLE_HOOK")) hook(nullptr);
        TYX_FN(lib_, DBG_SET_DIRECTORY)();
        // --log and -v both need the library's log; a log that cannot be started is only a
        // warning.
        logging_ = !opt_.logFile.empty() || opt_.verbosity >= 2;
        if (logging_) {
            Buffer err;
            if (!TYX_FN(lib_, DBG_STARTLOG)(err.bytes, 255)) {
                Warn("no communication log: ", err.str());
                logging_ = false;
            }
        }
    }
    // Runs on every way out of a command, errors included. It disconnects only after a successful
    // Connect and finishes the log before PublishLog reads or copies it; errors are ignored here
    // because a destructor must not throw.
    ~Session() {
        Buffer err;
        if (connected_) TYX_FN(lib_, DBG_DISCONNECT)(err.bytes, 255);
        if (logging_) {
            TYX_FN(lib_, DBG_FINISHLOG)(err.bytes, 255);
            PublishLog();
        }
    }

    // --lib wins over --usb; otherwise the serial or USB build is taken from dll beside the
    // executable.
    static std::string LibraryPath(const Options& o) {
        if (!o.lib.empty()) return o.lib;
        return ExeDir() + (o.usb ? "/dll/libqeltyxu.so" : "/dll/libqeltyx.so");
    }

    Library& Lib() { return lib_; }
    std::string Name() { return Str(TYX_FN(lib_, DBG_NAME)()); }
    std::string Version() { return Str(TYX_FN(lib_, DBG_DLL_VERSION)()); }

    // Connects (without target detection); throws with kExitNoUnit on failure.
    void Connect(const std::string& settings) {
        Buffer err;
        // The library reads port and speed from the settings file WriteSettings prepared. The
        // signal check comes before the result check, so a connection cancelled by a signal ends
        // with 128+N instead of exit 3.
        uint8_t ok = TYX_FN(lib_, DBG_ESTABLISH_COMMUNICATION1)(Text(settings).get(), err.bytes, 255);
        StopIfSignalled();
        if (!ok) throw CliError(kExitNoUnit, err.str().empty() ? "Could not connect to the unit" : err.str());
        connected_ = true;
        // A successful connection can still leave a message, which is shown as a warning.
        if (!err.str().empty()) Warn(err.str());
    }

    // The target chip's name (detected once); throws with kExitNoTarget when none is found, and when
    // --chip names another.
    const std::string& Target();

    // Reads up to eight option slots, each a length-prefixed text of ';'-separated fields; field 0
    // becomes the key and field 3 its value, and slots with fewer than four fields are skipped.
    // For example TYX F/W;a;b;QELX maps TYX F/W to QELX. A failing call gives an empty map, which
    // CmdInfo reports as a unit needing a firmware reload.
    std::map<std::string, std::string> ReadOptions() {
        uint8_t slots[8][256] = {};
        int32_t count = 0;
        std::map<std::string, std::string> out;
        if (!TYX_FN(lib_, DBG_GET_OPTIONS)(slots, &count)) return out;
        for (int i = 0; i < count && i < 8; ++i) {
            std::string s = Str(slots[i]);
            std::vector<std::string> f;
            std::stringstream ss(s);
            std::string part;
            while (std::getline(ss, part, ';')) f.push_back(part);
            if (f.size() >= 4) out[f[0]] = f[3];
        }
        return out;
    }

    // Library texts carry their length in the first byte, so they hold at most 255 characters and
    // need no terminating zero.
    static std::string Str(const uint8_t* t) {
        return std::string(reinterpret_cast<const char*>(t + 1), t[0]);
    }

private:
    // The library writes its log beside the host program; --log moves it where the user asked, -v
    // shows it on standard error.
    void PublishLog() {
        // QELTYX_HOST_EXE, when set, names the host program beside which the library writes;
        // otherwise that is this executable. The file name depends on the build, USB or serial. A
        // missing log is skipped silently, and a failed copy is reported without changing the exit
        // code.
        const char* host = getenv("QELTYX_HOST_EXE");
        const fs::path dir = host && *host ? fs::path(host).parent_path() : fs::path(ExeDir());
        const fs::path log = dir / (opt_.usb ? "tyxNlog.txt" : "tyxrlog.txt");
        std::error_code ec;
        if (!fs::exists(log, ec)) return;
        if (opt_.verbosity >= 2) {
            std::ifstream in(log, std::ios::binary);
            std::cerr << "--- communication log\n" << in.rdbuf() << "--- end of the communication log\n";
        }
        if (!opt_.logFile.empty()) {
            fs::copy_file(log, opt_.logFile, fs::copy_options::overwrite_existing, ec);
            if (ec)
                std::cerr << "tyxcli: Cannot write the log file " << opt_.logFile << ": " << ec.message()
                          << '\n';
        }
    }

    const Options& opt_;
    Library lib_;
    bool connected_ = false;
    bool logging_ = false;
    std::string target_;
};

} // namespace tyxcli

namespace {

// Maps a library message to an exit code by its wording: detection phrases only at the start, file
// and communication phrases anywhere. The groups are tested in order, so a message containing both
// "Cannot write" and "No response" gives 5, not 3. Anything else is 1, which Check may still turn
// into 3.
int ClassifyFailure(const std::string& message) {
    for (const char* s : {"Could not detect", "The TYX cannot detect the target"})
        if (message.rfind(s, 0) == 0) return kExitNoTarget;
    for (const char* s : {"Unrecognized file format", "Could not open file", "Bad file format",
                          "Error loading the COF", "Cannot open", "Cannot write", "Could not create"})
        if (message.find(s) != std::string::npos) return kExitFile;
    for (const char* s : {"No communication", "Communication failed", "No response"})
        if (message.find(s) != std::string::npos) return kExitNoUnit;
    return kExitFailure;
}

// The session whose unit a failure may have lost.
tyxcli::Library* g_unitLibrary = nullptr;

// Turns a failed library call into a CliError. A pending signal comes first, since a cancelled
// call also fails. A message the wording cannot place leads to asking the unit whether it still
// answers; g_unitLibrary is set only from the successful Connect to the end of the command, so no
// probe runs before a connection.
void Check(uint8_t ok, const Buffer& err, const std::string& what) {
    if (ok) return;
    StopIfSignalled();
    // The library may fail without a message; the step's name is used instead, such as "Verify
    // failed".
    std::string m = err.str().empty() ? what + " failed" : err.str();
    int code = ClassifyFailure(m);
    // A failure without a clearer cause: does the unit still answer?
    if (code == kExitFailure && g_unitLibrary) {
        Buffer probe;
        if (!TYX_FN(*g_unitLibrary, DBG_TEST_TYX)(probe.bytes, 255)) {
            code = kExitNoUnit;
            m += "; the unit no longer answers";
        }
    }
    throw CliError(code, m);
}

} // namespace

// Detection runs once per session and the name is cached; the case-insensitive --chip comparison
// runs on every call, so each command that asks for the target enforces it.
const std::string& tyxcli::Session::Target() {
    if (target_.empty()) {
        Buffer name, err;
        Check(TYX_FN(lib_, DBG_GET_TARGET_NAME)(name.bytes, 255, 0, err.bytes, 255), err, "Detection");
        target_ = name.str();
    }
    // The detected name stays cached even when it is refused here.
    if (!opt_.chip.empty() && Upper(opt_.chip) != Upper(target_))
        throw CliError(kExitNoTarget, "the target is " + target_ + ", not " + Upper(opt_.chip) + " (--chip)");
    return target_;
}

namespace {

// Fetches the verification report; when there is one, prints it and fails with exit code 6.
void FailOnMismatches(CliContext& c, const std::string& message) {
    // Asks the library twice: first with no buffer, for the report's length, then with a zeroed
    // buffer one byte longer, so the text ends in a terminating zero. A failing call or a length
    // of 0 or less counts as no differences, and the command goes on as a success. At most
    // maxReport differences are listed, in the JSON result as on the console.
    auto results = TYX_FN(c.session->Lib(), DBG_GET_VERIFICATION_RESULTS);
    int32_t length = 0;
    Buffer err;
    if (!results(nullptr, 0, &length, err.bytes, 255) || length <= 0) return;
    std::vector<char> text(size_t(length) + 1, 0);
    if (!results(text.data(), length, &length, err.bytes, 255)) return;
    const VerificationReport report = ParseReport(text.data());
    c.result.SetDifferences(report, c.opt.maxReport);
    Progress().EndLine();
    std::ostream& out = c.opt.json ? std::cerr : std::cout;
    out << "Verification found differences:\n" << FormatReport(report, c.opt.maxReport);
    throw CliError(kExitMismatch, message);
}

std::string DefaultSettingsPath() {
    // XDG_CONFIG_HOME when set and not empty, else HOME/.config, else /tmp/.config when HOME is
    // unset.
    const char* xdg = getenv("XDG_CONFIG_HOME");
    const char* home = getenv("HOME");
    fs::path base = xdg && *xdg ? fs::path(xdg) : fs::path(home ? home : "/tmp") / ".config";
    return (base / "tyx" / "tyxcli.ini").string();
}

// Writes port and speed (already checked) to the settings file the library reads.
std::string WriteSettings(const Options& o, const Simulator* sim) {
    // --settings wins. Otherwise the simulated unit gets a settings file in its private directory,
    // so a --sim run leaves the user's settings alone, and a real unit uses the default file.
    std::string path = o.settings;
    if (path.empty()) path = sim ? (sim->Dir() / "tyxcli.ini").string() : DefaultSettingsPath();
    const char* section = o.usb ? "TYX-USB" : "TYX-SERIAL";
    // The default location is made when missing; a folder given with --settings must exist.
    const bool writes = o.settings.empty() && (sim || !o.port.empty() || o.baud > 0);
    try {
        if (writes) {
            std::error_code ec;
            const fs::path dir = fs::path(path).parent_path();
            if (!dir.empty() && !fs::exists(dir, ec)) fs::create_directories(dir, ec);
            if (ec) throw std::runtime_error(ec.message());
        }
        qel::TIniFile ini(path);
        // The simulated unit is always COM9, named as the serial or the USB build expects it. A
        // port or speed given on the command line is stored and so becomes the default for later
        // runs.
        if (sim)
            ini.WriteString(section, "PORT", o.usb ? "QEL TYX-N9 #SIMCOM9" : "COM9");
        else if (!o.port.empty())
            ini.WriteString(section, "PORT", o.port);
        // Without --baud the simulated unit gets 250000 bit/s, but only when its settings file
        // holds no speed yet.
        if (o.baud > 0)
            ini.WriteInteger(section, "BAUD_RATE", o.baud);
        else if (sim && !ini.ValueExists(section, "BAUD_RATE"))
            ini.WriteInteger(section, "BAUD_RATE", 250000);
    } catch (const std::exception& e) {
        // Any failure of the INI code, creating the folder included, becomes exit 5 naming the
        // file.
        throw CliError(kExitFile, "Cannot write the settings file " + path + ": " + e.what());
    }
    return path;
}

// o: the command line's options, completed by the file's settings.
void ApplyModes(CliContext& c, const Options& o) {
    // The burn mode is set without detection. Unset erase and program modes default to 0 (erase
    // all first) and 1 (normal). Example: a file that sets only erase mode 1 makes the first call
    // (1, 1); if the chip refuses normal mode with exactly that message, the call is repeated as
    // (1, 0). An explicit --program-mode 1 is never changed.
    Session& s = *c.session;
    Buffer err;
    if (o.burnMode)
        Check(TYX_FN(s.Lib(), DBG_SET_BURN_MODE)(uint8_t(*o.burnMode), err.bytes, 255), err, "Burn mode");
    if (o.eraseMode || o.programMode) {
        // The modes are stored with a selected target: detect first.
        s.Target();
        auto setModes = TYX_FN(s.Lib(), DBG_SET_ERASE_MODE);
        const uint8_t erase = uint8_t(o.eraseMode.value_or(0));
        uint8_t ok = setModes(erase, uint8_t(o.programMode.value_or(1)), err.bytes, 255);
        // Without an explicit program mode, a chip that has only the fast mode gets that one.
        if (!ok && !o.programMode && err.str() == "This program mode is not supported for this chip")
            ok = setModes(erase, 0, err.bytes, 255);
        Check(ok, err, "Erase mode");
    }
}

// Where port and speed come from, for the summary.
std::string Connection(CliContext& c) {
    // Reads port and speed back from the settings file the connection used and records them in the
    // JSON result; any error while reading gives an empty text rather than failing a command that
    // has already succeeded.
    if (!c.opt.simChip.empty()) return "simulated unit";
    try {
        qel::TIniFile ini(c.settingsPath);
        const char* section = c.opt.usb ? "TYX-USB" : "TYX-SERIAL";
        std::string port = ini.ReadString(section, "PORT", "");
        std::string baud = ini.ReadString(section, "BAUD_RATE", "");
        c.result.Set("port", port);
        if (!baud.empty()) c.result.Set("baud", double(std::atoi(baud.c_str())));
        return port + (baud.empty() ? "" : " at " + baud + " bit/s");
    } catch (...) {
        return "";
    }
}

void Summary(CliContext& c, const std::string& what, uint64_t bytes) {
    // The seconds come from the clock Run starts just before connecting. The JSON values are set
    // before the verbosity test, so --quiet --json still reports them; a byte count of 0 is left
    // out.
    const double secs = Progress().Seconds();
    c.result.Set("seconds", secs);
    if (bytes) c.result.Set("bytes", double(bytes));
    if (g_verbosity < 1) return;
    Progress().EndLine();
    char time[32];
    std::snprintf(time, sizeof time, "%.1f s", secs);
    std::ostream& out = c.opt.json ? std::cerr : std::cout;
    const std::string& target = c.chip;
    // Example: program — CHIP, COM3 at 115200 bit/s, 2048 bytes, 3.2 s.
    out << what << " — " << (target.empty() ? "" : target + ", ") << Connection(c)
        << (bytes ? ", " + std::to_string(bytes) + " bytes" : "") << ", " << time << '\n';
}

} // namespace

namespace {

// A private temporary directory, removed with everything in it.
class TempDir {
public:
    const fs::path& Path() {
        // The directory is made on first use, so commands that need no temporary file create none;
        // it is always under /tmp, whatever TMPDIR says.
        if (dir_.empty()) {
            char tmpl[] = "/tmp/tyxcli-files.XXXXXX";
            if (!mkdtemp(tmpl)) throw CliError(kExitFailure, "Cannot create a temporary directory");
            dir_ = tmpl;
        }
        return dir_;
    }
    ~TempDir() {
        // Everything inside is removed with the directory, errors ignored.
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }

private:
    fs::path dir_;
};

bool BinaryFormat(const Options& o, const std::string& file) {
    // --format decides when given; otherwise a .bin extension in any case means binary. Standard
    // input ("-") has no extension and so counts as HEX unless --format bin is given.
    if (!o.format.empty()) return o.format == "bin";
    return Upper(fs::path(file).extension().string()) == ".BIN";
}

std::string DisplayName(const std::string& file) {
    return file == "-" ? "standard input" : file;
}

// The file the library is to read: the file itself, or a HEX file made from standard input or from a
// binary image (placed at address 0).
std::string LibraryInput(const Options& o, const std::string& file, TempDir& temp) {
    // The library takes only file paths. A named HEX or COF file goes through unchanged, which
    // keeps its comment directives readable; standard input is copied to a temporary file (.cof
    // under --format cof), and a binary image becomes a HEX file of 16-byte records from address 0
    // with no chip comment.
    const bool binary = BinaryFormat(o, file);
    if (file != "-" && !binary) return file;
    const std::string data = ReadWholeFile(file);
    if (binary) {
        // An empty binary image would give a HEX file holding only an end record, so it is
        // refused.
        if (data.empty()) throw CliError(kExitFile, DisplayName(file) + " holds no data to program");
        const fs::path hex = temp.Path() / "image.hex";
        WriteWholeFile(hex.string(), FormatHex(ImageOfBinary(data, 0), ""));
        return hex.string();
    }
    const fs::path copy = temp.Path() / (o.format == "cof" ? "stdin.cof" : "stdin.hex");
    WriteWholeFile(copy.string(), data);
    return copy.string();
}

// The check before anything is erased: the file against the chip on the target.
qel::ProgramFileFacts CheckFileAgainstTarget(CliContext& c, const std::string& file,
                                             const std::string& shown) {
    // Order: the file is read, the target detected (which enforces --chip), then the chip the file
    // names and the image's extent are compared with the target. The first problem becomes the
    // error and the others are printed above it; --force turns them all into warnings.
    qel::ProgramFileFacts facts;
    try {
        facts = qel::ReadProgramFileFacts(file);
    } catch (const qel::TargetCheckError& e) {
        std::string m = e.what();
        if (file != shown) // a temporary file stands for what the user gave
            for (size_t at; (at = m.find(file)) != std::string::npos;) m.replace(at, file.size(), shown);
        throw CliError(kExitFile, m);
    }
    if (!facts.chipNote.empty()) Warn(shown, ": ", facts.chipNote);
    c.chip = c.session->Target();
    c.result.Set("chip", c.chip);
    std::vector<std::string> problems;
    const std::string mismatch = qel::ChipMismatch(facts, shown, c.chip);
    if (!mismatch.empty()) problems.push_back(mismatch);
    qel::ChipRecord record;
    // An unknown chip only skips the extent check; the name comparison above still applies.
    if (qel::ChipDatabase().FindChipByName(c.chip, record)) {
        for (const std::string& p :
             qel::ImageProblems(facts, record, qel::ChipDatabase().ConfigWordCount(record)))
            problems.push_back(p);
    } else {
        Warn("the device database does not know ", c.chip, "; the file's extent is not checked");
    }
    if (problems.empty()) return facts;
    if (c.opt.force) {
        for (const std::string& p : problems) Warn(p, " (--force: programming anyway)");
        return facts;
    }
    Progress().EndLine();
    for (size_t i = 1; i < problems.size(); ++i) std::cerr << "tyxcli: " << problems[i] << '\n';
    throw CliError(kExitFile, problems[0] + "; nothing was erased or written (--force programs it anyway)");
}

// What an operation that writes to the chip left behind when it ended early.
std::string PartlyProgrammed(const Options& o) {
    // Builds the message from where the progress view stood when the download ended. Without
    // --burn-mode all three memories count as selected (7). Example: burn mode 6 stopped in the
    // write phase at 40 gives "data EEPROM 40 % written, configuration not written". No phase yet
    // means nothing was written, though an erase may have run.
    const ProgressView& p = Progress();
    const int burn = o.burnMode.value_or(7);
    const std::string memory = (burn & 1) ? "program memory" : (burn & 2) ? "data EEPROM" : "memory";
    const std::string config = (burn & 4) ? ", configuration not written" : "";
    if (p.Phase() == "verify")
        return "The chip is now programmed but not verified: verification stopped at " +
               std::to_string(p.Position()) + " %" + config;
    if (p.Phase().empty()) return "The chip may now be erased: nothing was written yet" + config;
    // A negative position is shown as 0.
    return "The chip is now partly programmed: " + memory + " " + std::to_string(std::max(0, p.Position())) +
           " % written" + config;
}

bool StderrIsTerminal() {
    return isatty(STDERR_FILENO) != 0;
}

void StartProgress(const Options& o, std::vector<std::string> phases) {
    // The progress line is drawn only when standard error is a terminal, and is hidden under
    // --quiet.
    Progress().Start(std::move(phases), StderrIsTerminal(), o.verbosity < 1);
}

// ---- Commands ----

// The texts the core showed while it refused: all but the last as lines of their own, the last as the
// error of the command (exit code: what the last text tells, else `code`).
[[noreturn]] void FailWithTexts(CliUi& ui, int code, const std::string& fallback, const std::string& suffix) {
    // Exit code precedence: a detection message gives 4, then any specific class ClassifyFailure
    // finds, and only then code. Example: texts A and "Could not open file x" print "tyxcli: A"
    // and end with exit 5, "Could not open file x" plus suffix.
    std::vector<std::string> texts = ui.Take();
    const std::string last = texts.empty() ? fallback : texts.back();
    if (!texts.empty()) texts.pop_back();
    Progress().EndLine();
    for (const std::string& t : texts) std::cerr << "tyxcli: " << t << '\n';
    if (last.find("could not be detected") != std::string::npos)
        code = kExitNoTarget;
    else if (const int classified = ClassifyFailure(last); classified != kExitFailure)
        code = classified;
    throw CliError(code, last + suffix);
}

// Appended to errors raised before the download starts, while the chip is still untouched.
const char* const kNothingWritten = "; nothing was erased or written";

// The HEX file's comment block, read by the control program's core: the file's message is printed and
// its settings complete the options the command line leaves open (the command line wins). A
// directive the core refuses stops the run here, before anything is erased (exit 5).
// Returns whether the file asks for a serial number.
bool ReadDirectives(const std::string& file, const std::string& given, CliUi& ui, tyx::TMessages& messages,
                    Options& o) {
    // Texts the core shows while loading go through messages, built on the same CliUi in
    // CmdProgram, where FailWithTexts finds them.
    tyx::THexCommentInfo info(&messages);
    if (!info.Load(file)) FailWithTexts(ui, kExitFile, "Could not open the file " + given, kNothingWritten);
    const tyx::TFileSettings settings = info.FileSettings();
    // Each setting fills only an option the command line left unset; the file's normal-program
    // flag becomes program mode 1 or 0.
    if (!o.eraseMode && settings.eraseMode) o.eraseMode = *settings.eraseMode;
    if (!o.programMode && settings.normalProgramMode) o.programMode = *settings.normalProgramMode ? 1 : 0;
    if (!o.burnMode && settings.burnFlags) o.burnMode = *settings.burnFlags;
    std::istringstream message(info.Message);
    // The file's message is split at carriage returns, each line prefixed with the file's name.
    for (std::string line; std::getline(message, line, '\r');) Say(1, DisplayName(given), ": ", line);
    // Checked after the message is shown, so the user still sees what the file says.
    if (info.HasSerialDirective && given == "-")
        throw CliError(kExitFile, "a BURNTIME directive needs the HEX file itself, not standard input (its "
                                  "number source moves on with each part); --no-directives ignores it");
    return info.HasSerialDirective;
}

// The serial-number step of the core: the next number from the file's source (or --burn-code, or the
// terminal), the source moved on, the number staged with the library for the download to program.
// A number that cannot be had or staged stops the run before anything is erased.
tyx::TStagedSerial StageSerialNumber(CliContext& c, const std::string& file, const Options& o, CliUi& ui,
                                     tyx::TMessages& messages) {
    CliDownloadTarget target(c.session->Lib());
    // The terminal is asked only when both standard input, for the answer, and standard error, for
    // the question, are terminals.
    CliBurnCodePrompt prompt(o.burnCode, messages, ui, isatty(STDIN_FILENO) && isatty(STDERR_FILENO));
    tyx::TSerialNumberBurner burner(target, messages, prompt);
    // Success also needs a staged number; either failure ends the run. The prompt's refusal is
    // added last, so it becomes the error message and the core's earlier texts are printed above
    // it.
    if (!burner.StageSerialNumber(file) || !burner.Staged()) {
        if (!prompt.Refusal().empty()) ui.PlainMessage(prompt.Refusal());
        // Mostly the file's number source gave no usable number: a file error.
        FailWithTexts(ui, kExitFile, "The serial number could not be staged", kNothingWritten);
    }
    // On success the core's texts are shown as warnings.
    for (const std::string& t : ui.Take()) Warn(t);
    if (o.burnCode && !prompt.Asked())
        Warn("--burn-code is not used: the number comes from the file's source");
    return *burner.Staged();
}

// Called on every way out between staging and a successful verification, so a staged number never
// goes without notice.
void NotBurned(const std::optional<tyx::TStagedSerial>& staged) {
    if (staged)
        std::cerr << "tyxcli: serial number " << staged->value
                  << " was not burned; the burn log has no line for it\n";
}

// Every check that can refuse comes before anything is erased: the file is prepared and checked
// against the target, the HEX directives read, the modes set and the serial number staged; only
// then does the download erase, write and verify. After it, verification differences still fail
// the run (exit 6), and a burned number is logged before the summary.
int CmdProgram(CliContext& c) {
    Session& s = *c.session;
    TempDir temp;
    const std::string& given = c.opt.args[0];
    const std::string file = LibraryInput(c.opt, given, temp);
    const qel::ProgramFileFacts facts = CheckFileAgainstTarget(c, file, DisplayName(given));
    // The comment directives of a HEX file (a binary image made into one has none).
    Options o = c.opt;
    CliUi ui;
    tyx::TMessages messages(ui);
    // A copy of the options takes the directives' settings, leaving c.opt as the command line gave
    // it. Directives are read only from HEX text that carries comments, and never under
    // --no-directives.
    const bool directives = !o.noDirectives && !BinaryFormat(o, given) && tyx::CarriesHexComments(file);
    const bool serial = directives && ReadDirectives(file, given, ui, messages, o);
    if (o.burnCode && !serial)
        Warn("--burn-code is not used: ",
             directives ? "the file has no BURNTIME directive" : "the file's directives are not read");
    if (o.burnMode && *o.burnMode == 0)
        Warn("--burn-mode 0 selects no memory: nothing will be written to the chip");
    ApplyModes(c, o);
    StopIfSignalled();
    std::optional<tyx::TStagedSerial> staged;
    if (serial) staged = StageSerialNumber(c, file, o, ui, messages);
    // A signal during staging: the number was taken from its source but not burned, so that is
    // said before stopping.
    if (g_signal) NotBurned(staged);
    StopIfSignalled();
    // debug is passed by address and read again after the call for the message.
    uint8_t debug = o.debug ? 1 : 0;
    Buffer err;
    StartProgress(o, {"write", "verify"});
    uint8_t ok = TYX_FN(s.Lib(), DBG_DOWNLOAD_TO_TARGET1)(Text(file).get(), &debug, OnProgress, err.bytes,
                                                          255, o.eraseMode.value_or(0) == 2 ? 0 : 1);
    Progress().EndLine();
    if (!ok) {
        // Printed before the error, so the user learns what state the chip was left in.
        std::cerr << "tyxcli: " << PartlyProgrammed(o) << '\n';
        NotBurned(staged);
        // A download ended by a signal exits with 128+N, not with the library's cancel message.
        if (g_signal)
            throw CliError(128 + g_signal, std::string("programming stopped by ") + SignalName(g_signal));
        Check(ok, err, "Download");
    }
    try {
        // A download that reports success can still leave differences in the verification report;
        // they fail the run with exit 6.
        FailOnMismatches(c, "The target differs from " + DisplayName(given) + " after programming");
    } catch (const CliError&) {
        NotBurned(staged);
        throw;
    }
    Say(1, "Programmed ", DisplayName(given), debug ? " (with the debug executive)" : "");
    if (staged) {
        c.result.Set("serial_number", staged->value);
        // The part carries its number now: a log line that cannot be written is a failure of the run,
        // so a script never takes an unrecorded number for a recorded one.
        tyx::TBurnLog log;
        // A staged number without a log file is not logged; a log that cannot be written ends the
        // run with exit 5 although the part is programmed.
        if (!staged->logFile.empty() && !tyx::LogBurnedNumber(log, *staged))
            throw CliError(kExitFile, "the part is programmed with serial number " + staged->value +
                                          ", but the burn log " + staged->logFile + " could not be written");
        Say(1, "Serial number ", staged->value,
            staged->logFile.empty() ? "" : ", logged in " + staged->logFile);
    }
    // The size reported is the data byte count of the file checked before erasing.
    Summary(c, "program", facts.dataBytes);
    return kExitOk;
}

int CmdVerify(CliContext& c) {
    Session& s = *c.session;
    TempDir temp;
    const std::string& given = c.opt.args[0];
    const std::string file = LibraryInput(c.opt, given, temp);
    // The file is read first only so that an unreadable file is reported clearly, with exit 5,
    // before the target is detected; its facts are not used.
    try {
        qel::ReadProgramFileFacts(file); // a file that cannot be read says why
    } catch (const qel::TargetCheckError& e) {
        throw CliError(kExitFile, file == given ? e.what() : DisplayName(given) + ": " + e.what());
    }
    c.chip = s.Target();
    c.result.Set("chip", c.chip);
    Buffer err;
    StartProgress(c.opt, {"verify"});
    uint8_t ok = TYX_FN(s.Lib(), DBG_VERIFY_HEX_FILE)(Text(file).get(), OnProgress, err.bytes, 255);
    Progress().EndLine();
    // A successful call may still carry differences, which FailOnMismatches turns into exit 6.
    Check(ok, err, "Verify");
    FailOnMismatches(c, "The target differs from " + DisplayName(given));
    Say(1, "The target matches ", DisplayName(given));
    Summary(c, "verify", 0);
    return kExitOk;
}

int CmdBlank(CliContext& c) {
    const std::string what = c.opt.args.empty() ? "all" : c.opt.args[0];
    // Region numbers for the blank check: 1 all, 2 program memory, 3 data EEPROM; Parse has
    // already limited the argument to these words.
    const int region = what == "all" ? 1 : what == "program" ? 2 : 3;
    c.chip = c.session->Target();
    Buffer err;
    StartProgress(c.opt, {"verify"});
    uint8_t ok = TYX_FN(c.session->Lib(), DBG_VERIFY_BLANK)(uint8_t(region), 1, OnProgress, err.bytes, 255);
    Progress().EndLine();
    Check(ok, err, "Blank check");
    FailOnMismatches(c, "The target is not blank");
    Say(1, "The target is blank");
    Summary(c, "blank check", 0);
    return kExitOk;
}

// The file-address range --range selects on the chip ("" selects everything read).
std::optional<qel::ImageRange> SelectedRange(const Options& o, const std::string& chip) {
    // --range ADDR:LEN was checked by Parse. Numbers are read with base 0, so 0x2100:0x80 and
    // 8448:128 both give [0x2100, 0x2180), and a leading 0 means octal.
    if (o.range.empty()) return std::nullopt;
    const auto colon = o.range.find(':');
    if (colon != std::string::npos) {
        const uint32_t first = uint32_t(std::stoul(o.range.substr(0, colon), nullptr, 0));
        const uint32_t length = uint32_t(std::stoul(o.range.substr(colon + 1), nullptr, 0));
        return qel::ImageRange{first, first + length};
    }
    qel::ChipRecord record;
    if (!qel::ChipDatabase().FindChipByName(chip, record))
        throw CliError(kExitFailure, "the device database does not know " + chip + "; give --range ADDR:LEN");
    // A named range spans every matching memory from the lowest start to the highest end, gaps
    // included: configuration memories [A, B) and [C, D) give [A, D). found.end stays 0 until a
    // memory matches, which marks that none did.
    const auto memories = qel::ChipMemories(record, qel::ChipDatabase().ConfigWordCount(record));
    qel::ImageRange found{0, 0};
    for (const auto& m : memories) {
        const bool wanted = o.range == "program"  ? m.name == "program memory"
                            : o.range == "eeprom" ? m.name == "data EEPROM"
                                                  : m.name.find("configuration") != std::string::npos;
        if (!wanted) continue;
        if (found.end == 0) found = m.range;
        found.first = std::min(found.first, m.range.first);
        found.end = std::max(found.end, m.range.end);
    }
    if (found.end == 0) throw CliError(kExitFailure, chip + " has no " + o.range + " memory");
    return found;
}

int CmdRead(CliContext& c) {
    // The library writes the whole target to a temporary HEX file; that file is parsed, cut to
    // --range and written out as HEX with the chip comment or as a binary image.
    Session& s = *c.session;
    const std::string& out = c.opt.args[0];
    c.chip = s.Target();
    c.result.Set("chip", c.chip);
    TempDir temp;
    const fs::path upload = temp.Path() / "upload.hex";
    Buffer err;
    StartProgress(c.opt, {"read"});
    uint8_t ok =
        TYX_FN(s.Lib(), DBG_UPLOAD_FROM_TARGET)(Text(upload.string()).get(), OnProgress, err.bytes, 255);
    Progress().EndLine();
    // Tested before Check, so a read cancelled by a signal exits with 128+N.
    if (!ok && g_signal)
        throw CliError(128 + g_signal, std::string("reading stopped by ") + SignalName(g_signal));
    Check(ok, err, "Read");
    Image image = ParseHex(ReadWholeFile(upload.string()), "the library's read-back");
    const auto range = SelectedRange(c.opt, c.chip);
    if (range) image = Slice(image, range->first, uint64_t(range->end) - range->first);
    std::string data;
    if (BinaryFormat(c.opt, out)) {
        qel::ImageRange r = range.value_or(qel::ImageRange{0, 0});
        // A binary file without --range covers the chip's program memory as the database lists it
        // first; for an unknown chip it runs from 0 to the highest address read. Gaps read as
        // 0xFF: bytes only at 0 and 5 give six bytes, 1 to 4 being FF.
        if (!range) { // binary without a range: program memory
            qel::ChipRecord record;
            if (qel::ChipDatabase().FindChipByName(c.chip, record))
                r = qel::ChipMemories(record, 1).front().range;
            else if (!image.empty())
                r = {0, image.rbegin()->first + 1};
        }
        data = BinaryOf(image, r.first, r.end - r.first, 0xFF);
    } else {
        data = FormatHex(image, c.chip);
    }
    WriteWholeFile(out, data);
    if (out != "-") Say(1, "Read the target into ", out);
    // The size reported is the number of addresses read, not the length of a binary file with its
    // fill.
    Summary(c, "read", image.size());
    return kExitOk;
}

int CmdErase(CliContext& c) {
    const std::string what = c.opt.args.empty() ? "all" : c.opt.args[0];
    // The erase kinds are numbered unlike the blank check's regions: 0 program memory, 1 data
    // EEPROM, 2 all.
    const int kind = what == "program" ? 0 : what == "eeprom" ? 1 : 2;
    c.chip = c.session->Target();
    Buffer err;
    // No progress callback is passed, so a signal cannot cancel an erase in progress; Check sees
    // it only afterwards.
    const uint8_t ok = TYX_FN(c.session->Lib(), DBG_ERASE_CHIP)(uint8_t(kind), err.bytes, 255);
    // An erase that failed part way may have cleared some memory, which is said before the error.
    if (!ok) std::cerr << "tyxcli: The chip may now be partly erased\n";
    Check(ok, err, "Erase");
    Say(1, "Erased ", what);
    Summary(c, "erase", 0);
    return kExitOk;
}

int CmdChecksum(CliContext& c) {
    c.chip = c.session->Target();
    uint16_t sum = 0;
    Buffer err;
    StartProgress(c.opt, {"read"});
    uint8_t ok = TYX_FN(c.session->Lib(), DBG_CALC_CHECKSUM)(&sum, OnProgress, err.bytes, 255);
    Progress().EndLine();
    Check(ok, err, "Checksum");
    char text[8];
    // Four upper-case hex digits, the same form check prints for a file's checksum, so the two can
    // be compared.
    std::snprintf(text, sizeof text, "%04X", unsigned(sum));
    c.result.Set("checksum", std::string(text));
    (c.opt.json ? std::cerr : std::cout) << text << '\n';
    return kExitOk;
}

int CmdConfig(CliContext& c) {
    c.chip = c.session->Target();
    Buffer config, fuses, err;
    Check(
        TYX_FN(c.session->Lib(), DBG_READ_CONFIGURATION)(config.bytes, 255, fuses.bytes, 255, err.bytes, 255),
        err, "Read configuration");
    std::string cfg = config.str(), f = fuses.str();
    // Tabs become spaces, so each value prints on one line and goes into JSON as plain text.
    std::replace(cfg.begin(), cfg.end(), '\t', ' ');
    std::replace(f.begin(), f.end(), '\t', ' ');
    c.result.Set("configuration", cfg);
    c.result.Set("fuses", f);
    (c.opt.json ? std::cerr : std::cout) << "Configuration: " << cfg << "\nFuses:         " << f << '\n';
    return kExitOk;
}

int CmdInfo(CliContext& c) {
    Session& s = *c.session;
    // info does not require a target: detection is tried directly instead of through Target, and
    // its failure appears on the target line rather than ending the command.
    auto opts = s.ReadOptions();
    std::string fw = opts["TYX F/W"];
    // The firmware text decides the unit kind by its beginning; QEL KELDO must be tested before
    // the shorter QEL. Empty or unknown firmware text gives the last kind.
    std::string kind = fw.rfind("QEL KELDO", 0) == 0 ? "Keldo production programmer"
                       : fw.rfind("QEL", 0) == 0     ? "TYX unit"
                       : fw.rfind("MC", 0) == 0      ? "TYX unit with Microchip firmware"
                                                     : "unit needing a firmware reload";
    uint8_t families = 0, unitFamilies = 0;
    std::string famText;
    Buffer err;
    if (TYX_FN(s.Lib(), DBG_GET_SUPPORTED_TARGETS)(&families, &unitFamilies, err.bytes, 255)) {
        // Each family bit adds a name with a leading space; substr(1) below drops the first space,
        // and no bit set prints none.
        if (families & 0x02) famText += " PIC10/12/16";
        if (families & 0x04) famText += " PIC18";
        if (families & 0x10) famText += " dsPIC/PIC24";
    } else {
        famText = " (unknown: " + err.str() + ")";
    }
    Buffer name, derr;
    uint8_t found = TYX_FN(s.Lib(), DBG_GET_TARGET_NAME)(name.bytes, 255, 0, derr.bytes, 255);
    if (found) c.chip = name.str();
    c.result.Set("firmware", fw);
    c.result.Set("chip", c.chip);
    (c.opt.json ? std::cerr : std::cout)
        << "Library:   " << s.Name() << " (" << s.Lib().Path() << ")\n"
        << "Unit:      " << kind << "\n"
        << "Firmware:  " << fw << "\n"
        << "Families:  " << (famText.empty() ? " none" : famText.substr(1)) << "\n"
        << "Target:    " << (found ? name.str() : "none (" + derr.str() + ")") << "\n";
    return kExitOk;
}

int CmdDetect(CliContext& c) {
    Session& s = *c.session;
    c.chip = s.Target();
    c.result.Set("chip", c.chip);
    std::ostream& out = c.opt.json ? std::cerr : std::cout;
    out << c.chip << '\n';
    // -v adds the device IDs as the library formats them.
    if (g_verbosity >= 2) {
        Buffer ids, err;
        if (TYX_FN(s.Lib(), DBG_GET_DEVICE_ID)(0x16, ids.bytes, 255, err.bytes, 255)) out << ids.str();
    }
    return kExitOk;
}

// The ports directory as the library reads it.
fs::path PortsDir() {
    // TYX_PORTS_DIR, which --sim sets, wins; otherwise the per-user directory under HOME.
    if (const char* env = getenv("TYX_PORTS_DIR"); env && *env) return env;
    const char* home = getenv("HOME");
    return fs::path(home ? home : "/tmp") / ".config" / "tyx" / "ports";
}

int CmdPorts(CliContext& c) {
    Session& s = *c.session;
    auto available = TYX_FN(s.Lib(), DBG_IS_PORT_AVALIBLE);
    std::ostream& out = c.opt.json ? std::cerr : std::cout;
    const fs::path dir = PortsDir();
    int listed = 0;
    // COM1 to COM256: an entry in the ports directory names the device (a link shows its target),
    // and without an entry COMn falls back to /dev/ttyS(n-1), so COM1 is /dev/ttyS0.
    for (int n = 1; n <= 256; ++n) {
        const std::string name = "COM" + std::to_string(n);
        std::error_code ec;
        fs::path device;
        bool entry = false;
        if (fs::is_symlink(dir / name, ec)) {
            device = fs::read_symlink(dir / name, ec);
            entry = true;
        } else if (fs::exists(dir / name, ec)) {
            device = dir / name;
            entry = true;
        } else {
            device = "/dev/ttyS" + std::to_string(n - 1);
        }
        // free is the library's own test. A fallback device that is not free is not listed; an
        // entry always is, as free, as in use or not accessible when its device exists, or as
        // missing.
        const bool free = available(n) != 0;
        if (!entry && !free) continue; // fallback devices that cannot be opened are not shown
        char line[512];
        std::snprintf(line, sizeof line, "%-7s %-32s %s\n", name.c_str(), device.c_str(),
                      free                              ? "free"
                      : entry && fs::exists(device, ec) ? "in use or not accessible"
                                                        : "missing");
        out << line;
        ++listed;
    }
    int32_t count = 0;
    // Room for up to 129 USB units, each with a description and a serial number.
    std::vector<DeviceInfoEntry> devices(129);
    if (TYX_FN(s.Lib(), DBG_GET_DEVICE_INFO)(&count, devices.data()))
        for (int i = 0; i < count && i < 129; ++i)
            out << "USB     " << Session::Str(devices[size_t(i)].description) << " #"
                << Session::Str(devices[size_t(i)].serial) << '\n';
    // Only when neither a port nor a USB unit was listed; the ports directory is named to show
    // where entries were looked for.
    if (!listed && count == 0) Say(1, "no ports or USB units found (ports directory: ", dir.string(), ")");
    return kExitOk;
}

int CmdUpdateFirmware(CliContext& c) {
    // The file is handed over as given, without the "-" handling of the other file commands. After
    // the update, a verification report with differences fails with exit 6.
    const std::string& file = c.opt.args[0];
    Buffer err;
    StartProgress(c.opt, {"update"});
    const bool ok = UpdateUnitFirmware(c.session->Lib(), file, OnProgress, err);
    Progress().EndLine();
    if (!ok && g_signal)
        throw CliError(128 + g_signal, std::string("firmware update stopped by ") + SignalName(g_signal));
    Check(ok, err, "Firmware update");
    FailOnMismatches(c, "The unit's firmware differs from " + file + " after the update");
    Say(1, "Updated the unit's firmware from ", file);
    Summary(c, "update-firmware", 0);
    return kExitOk;
}

int CmdDebugFamily(CliContext& c) {
    // --debug selects the debug executive for the single reads and writes; the debug command reads
    // its commands from standard input.
    return RunDebugCommand(c.session->Lib(), c.opt.command, c.opt.args, c.opt.debug, std::cin,
                           c.opt.json ? std::cerr : std::cout);
}

// ---- Dispatch ----

// One line per command: name, least and most arguments, whether it connects to a unit, whether it
// loads the library, and its function.
const CommandSpec kCommands[] = {
    {"program", 1, 1, true, true, CmdProgram},
    {"verify", 1, 1, true, true, CmdVerify},
    {"read", 1, 1, true, true, CmdRead},
    {"blank", 0, 1, true, true, CmdBlank},
    {"erase", 0, 1, true, true, CmdErase},
    {"info", 0, 0, true, true, CmdInfo},
    {"detect", 0, 0, true, true, CmdDetect},
    {"checksum", 0, 0, true, true, CmdChecksum},
    {"config", 0, 0, true, true, CmdConfig},
    {"ports", 0, 0, false, true, CmdPorts},
    {"check", 1, 1, false, false, CmdCheck},
    {"chips", 0, 1, false, false, CmdChips},
    {"update-firmware", 1, 1, true, true, CmdUpdateFirmware},
    {"read-rom", 2, 2, true, true, CmdDebugFamily},
    {"write-rom", 2, 4096, true, true, CmdDebugFamily},
    {"read-eeprom", 2, 2, true, true, CmdDebugFamily},
    {"write-eeprom", 2, 4096, true, true, CmdDebugFamily},
    {"calibrate", 0, 1, true, true, CmdDebugFamily},
    {"debug", 1, 1, true, true, CmdDebugFamily},
};

// Linear search of kCommands. Parse rejects unknown names, so Run uses the result without a null
// check.
const CommandSpec* FindCommand(const std::string& name) {
    for (const CommandSpec& c : kCommands)
        if (name == c.name) return &c;
    return nullptr;
}

// Runs one parsed command; check and chips need no library and run first, with no session. For
// commands that connect, --sim starts the simulated unit before the session is created and
// connects, so the environment it sets is in place; sim is declared before s, so the session
// disconnects before the simulated unit is stopped.
int Run(const Options& o, JsonResult& result) {
    const CommandSpec* entry = FindCommand(o.command);
    // The device database is selected before every command, those without the library included.
    SelectDatabase();
    CliContext c{o, nullptr, result, "", ""};
    if (!entry->loadsLib) return entry->run(c);
    std::unique_ptr<Simulator> sim;
    // ports loads the library but does not connect, so --sim starts no simulated unit for it.
    if (!o.simChip.empty() && entry->connects) sim = std::make_unique<Simulator>(o.simChip, o.simKind);
    // --usb --sim: the USB library reaches the simulated unit through the simulated units' D2XX library.
    if (sim && o.usb) setenv("QELTYX_D2XX_LIBRARY", (ExeDir() + "/dll/libd2xx_sim.so").c_str(), 1);
    Session s(o);
    c.session = &s;
    if (entry->connects) {
        c.settingsPath = WriteSettings(o, sim.get());
        // Only the clock is started here, for Summary; nothing is drawn.
        Progress().Start({}, false, true); // the clock of the summary
        s.Connect(c.settingsPath);
        // From here on, Check may probe the unit after an unclear failure.
        g_unitLibrary = &s.Lib();
        // --chip is enforced right after connecting, before the command does anything.
        if (!o.chip.empty()) c.chip = s.Target();
    }
    // forget is declared after s, so it clears g_unitLibrary before the session is destroyed, on
    // normal return and on exceptions alike; Check never probes a library that is gone.
    struct Forget {
        ~Forget() { g_unitLibrary = nullptr; }
    } forget;
    const int code = entry->run(c);
    // Commands that detect the target leave it in c.chip for the JSON result.
    if (!c.chip.empty()) result.Set("chip", c.chip);
    return code;
}

// ---- Command line ----

int WholeNumber(const std::string& option, const std::string& v, long low, long high) {
    // Only unsigned digits, at most nine, so stol cannot overflow and signs or spaces are refused;
    // "07" is 7. Example: --erase-mode 3 fails with "takes a whole number from 0 to 2 (got '3')".
    const bool digits = !v.empty() && v.size() <= 9 && std::all_of(v.begin(), v.end(), ::isdigit);
    const long n = digits ? std::stol(v) : -1;
    if (!digits || n < low || n > high)
        throw CliError(kExitUsage, option + " takes a whole number from " + std::to_string(low) + " to " +
                                       std::to_string(high) + " (got '" + v + "')");
    return int(n);
}

Options Parse(int argc, char** argv) {
    // Options and words may be mixed: the first word that is not an option is the command, the
    // rest are its arguments. Options are checked as they come, the command and its arguments
    // after the loop.
    Options o;
    // Takes the next word as the value of option i and moves i past it; a missing value is a usage
    // error.
    auto value = [&](int& i) -> std::string {
        if (i + 1 >= argc) throw CliError(kExitUsage, std::string(argv[i]) + " needs a value");
        return argv[++i];
    };
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Help is printed and the process ends at once, without reading the remaining words.
        if (a == "-h" || a == "--help") {
            std::cout << kUsage;
            std::exit(kExitOk);
        } else if (a == "--version") {
            // --version is kept as a pseudo-command; main prints the versions and runs nothing
            // else.
            o.command = "--version";
        } else if (a == "--lib")
            o.lib = value(i);
        else if (a == "--usb")
            o.usb = true;
        else if (a == "--port") {
            const std::string v = value(i);
            // Case does not matter and leading zeros are dropped: com003 becomes COM3.
            const std::string u = Upper(v);
            if (u.rfind("COM", 0) != 0)
                throw CliError(kExitUsage, "--port takes a name COM1 to COM256 (got '" + v + "')");
            o.port = "COM" + std::to_string(WholeNumber("--port COMn", u.substr(3), 1, 256));
        } else if (a == "--baud") {
            const std::string v = value(i);
            // At most seven digits, so stoi cannot overflow; anything that is not a number becomes
            // 0 and is refused with the list.
            const bool digits = !v.empty() && v.size() < 8 && std::all_of(v.begin(), v.end(), ::isdigit);
            const int n = digits ? std::stoi(v) : 0;
            if (std::find(std::begin(kSpeeds), std::end(kSpeeds), n) == std::end(kSpeeds))
                throw CliError(kExitUsage, "--baud takes 9600, 19200, 38400, 57600, 115200 or 250000 (got '" +
                                               v + "'); nothing was saved");
            o.baud = n;
        } else if (a == "--settings")
            o.settings = value(i);
        else if (a == "--sim")
            o.simChip = value(i);
        else if (a == "--sim-kind")
            o.simKind = value(i);
        else if (a == "--erase-mode")
            o.eraseMode = WholeNumber(a, value(i), 0, 2);
        else if (a == "--program-mode")
            o.programMode = WholeNumber(a, value(i), 0, 1);
        else if (a == "--burn-mode")
            o.burnMode = WholeNumber(a, value(i), 0, 7);
        else if (a == "--max-report")
            o.maxReport = WholeNumber(a, value(i), 0, 1000000);
        else if (a == "--debug")
            o.debug = true;
        else if (a == "--no-directives")
            o.noDirectives = true;
        else if (a == "--burn-code") {
            o.burnCode = value(i);
            // An empty serial number is refused here rather than offered to the core.
            if (o.burnCode->empty()) throw CliError(kExitUsage, "--burn-code needs a serial number");
        } else if (a == "--force")
            o.force = true;
        else if (a == "--json")
            o.json = true;
        else if (a == "--chip")
            o.chip = Upper(value(i));
        else if (a == "--range")
            o.range = value(i);
        else if (a == "--format") {
            o.format = value(i);
            // cof is accepted as well; LibraryInput then names a copy of standard input stdin.cof.
            if (o.format != "hex" && o.format != "bin" && o.format != "cof")
                throw CliError(kExitUsage, "--format takes hex, bin or cof");
        } else if (a == "--log")
            o.logFile = value(i);
        else if (a == "-q" || a == "--quiet")
            o.verbosity = 0;
        else if (a == "-v" || a == "--verbose")
            o.verbosity = 2;
        else if (a.size() > 1 && a[0] == '-')
            throw CliError(kExitUsage, "unknown option " + a);
        else if (o.command.empty())
            o.command = a;
        else
            o.args.push_back(a);
    }
    if (o.command == "--version") return o;
    if (o.command.empty()) throw CliError(kExitUsage, "no command given");
    // The command and its arguments are checked before anything is started, connected or saved.
    const CommandSpec* entry = FindCommand(o.command);
    if (!entry) throw CliError(kExitUsage, "unknown command '" + o.command + "'");
    // The counts come from kCommands; write-rom and write-eeprom take up to 4096 values.
    if (o.args.size() < entry->minArgs)
        throw CliError(kExitUsage,
                       "'" + o.command + "' needs " + std::to_string(entry->minArgs) + " argument(s)");
    if (o.args.size() > entry->maxArgs)
        throw CliError(kExitUsage, "'" + o.command + "' takes at most " + std::to_string(entry->maxArgs) +
                                       " argument(s)");
    // With no argument the command's default applies, so only a given word is checked.
    auto oneOf = [&](std::initializer_list<const char*> words, const std::string& message) {
        if (o.args.empty()) return;
        for (const char* w : words)
            if (o.args[0] == w) return;
        throw CliError(kExitUsage, message);
    };
    // Both options concern only programming; with any other command they are usage errors.
    if ((o.noDirectives || o.burnCode) && o.command != "program")
        throw CliError(kExitUsage, std::string(o.burnCode ? "--burn-code" : "--no-directives") +
                                       " is an option of 'program'");
    if (o.command == "blank") oneOf({"all", "program", "eeprom"}, "blank takes all, program or eeprom");
    if (o.command == "erase") oneOf({"program", "eeprom", "all"}, "erase takes program, eeprom or all");
    // ADDR:LEN must be two whole numbers in a form stoul reads with base 0, with nothing trailing,
    // LEN from 1 to 0x1000000 (16 MiB) and ADDR + LEN at most 2^32. 0x2100:0x80 passes; 0x2100:
    // fails, because stoul throws on the empty length.
    if (!o.range.empty()) {
        const auto colon = o.range.find(':');
        bool ok = o.range == "program" || o.range == "eeprom" || o.range == "config";
        if (colon != std::string::npos) {
            try {
                size_t n1 = 0, n2 = 0;
                const std::string a = o.range.substr(0, colon), b = o.range.substr(colon + 1);
                const unsigned long first = std::stoul(a, &n1, 0), length = std::stoul(b, &n2, 0);
                ok = n1 == a.size() && n2 == b.size() && length > 0 && first <= 0xFFFFFFFFul &&
                     length <= 0x1000000ul && first + length <= 0x100000000ul;
            } catch (...) {
                ok = false;
            }
        }
        if (!ok) throw CliError(kExitUsage, "--range takes program, eeprom, config or ADDR:LEN");
    }
    return o;
}

// The library is loaded to print its name and version but never connected. A library that cannot
// be loaded is reported on standard output, and the exit code is still 0.
int PrintVersion(const Options& o) {
    std::cout << "tyxcli " << TYXCLI_VERSION << '\n';
    try {
        Session s(o);
        std::cout << s.Name() << ' ' << s.Version() << " (" << s.Lib().Path() << ")\n";
    } catch (const CliError& e) {
        std::cout << "library: " << e.what() << '\n';
    }
    return kExitOk;
}

} // namespace

// Parse runs before the signal handlers are installed and before g_verbosity and g_json are set.
// Each error becomes one line on standard error, followed by a hint for usage errors.
int main(int argc, char** argv) {
    JsonResult result;
    Options o;
    int code = kExitOk;
    try {
        o = Parse(argc, argv);
        g_verbosity = o.verbosity;
        g_json = o.json;
        if (o.command == "--version") return PrintVersion(o);
        InstallSignalHandlers();
        code = Run(o, result);
    } catch (const CliError& e) {
        Progress().EndLine();
        std::cerr << "tyxcli: " << e.what() << '\n';
        if (e.exitCode == kExitUsage) std::cerr << "Try 'tyxcli --help'.\n";
        code = e.exitCode;
        result.Set("message", e.what());
    } catch (const std::exception& e) {
        Progress().EndLine();
        std::cerr << "tyxcli: " << e.what() << '\n';
        code = kExitFailure;
        result.Set("message", e.what());
    }
    // With --json the result object is the only thing on standard output, written last with the
    // command, ok or error, and the exit code.
    if (o.json) {
        result.Set("command", o.command);
        result.Set("result", code == kExitOk ? "ok" : "error");
        result.Set("exit_code", double(code));
        std::cout << result.Text() << std::endl;
    }
    return code;
}

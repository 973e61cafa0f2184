// tyxcli: program, verify, read back and inspect PIC targets through the TYX debugger library from a
// shell. It loads libqeltyx.so (serial) or libqeltyxu.so (USB) by path and binds exports by name.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/clihost.h"
#include "cli/debug_commands.h"
#include "cli/firmware_command.h"
#include "common/ini_file.h"

namespace fs = std::filesystem;
using namespace tyxcli;

namespace {

const char* const kUsage = R"(usage: tyxcli [options] COMMAND [arguments]

Commands:
  ports                 COM ports that can be opened, and USB units
  info                  the unit, its firmware, supported families and the target
  detect                the target chip and its device IDs
  program FILE          erase, program and verify a HEX or COFF file
  verify FILE           compare the target with a file
  blank [all|program|eeprom]   check that the target is blank
  read FILE             read the target back into a HEX file
  erase [program|eeprom|all]   erase the target
  checksum              checksum of the target's contents
  config                configuration bytes and the fuse names they set
  update-firmware FILE  replace the unit's own firmware with a HEX image (verified where the unit reads back)

Options:
  --lib PATH            library to load (default: dll/libqeltyx.so beside tyxcli)
  --usb                 use the USB build (dll/libqeltyxu.so)
  --port COMn           serial port (written to the settings file)
  --baud N              line speed (written to the settings file)
  --settings FILE       settings file the library reads (default ~/.config/tyx/tyxcli.ini)
  --sim CHIP            start the simulated unit with CHIP on a pseudo-terminal for this run
  --sim-kind KIND       kind of simulated unit (tyx, keldo-boot, ...; default tyx)
  --erase-mode N        0 erase before writing, 1 erase each region before writing it, 2 no erase
  --program-mode N      0 fast, 1 normal
  --burn-mode N         bit set: 1 program memory, 2 data EEPROM, 4 configuration (default 7)
  --debug               program for debugging (with the debug executive)
  --log                 write the library's communication log
  -q, --quiet           print only errors
  -v, --verbose         print more detail
  -h, --help            this text

Exit codes: 0 success, 1 other failure, 2 usage error, 3 no unit, 4 no target, 5 file error,
6 verification mismatch.
)";

struct Options {
    std::string lib, port, settings, simChip, simKind = "tyx";
    int baud = 0;
    bool usb = false, debug = false, log = false;
    int verbosity = 1;
    std::optional<int> eraseMode, programMode, burnMode;
    std::string command;
    std::vector<std::string> args;
};

int g_verbosity = 1;
bool g_tty = false;
std::chrono::steady_clock::time_point g_start;
std::string g_lastProgressMessage;
bool g_progressLineOpen = false;

void EndProgressLine() {
    if (g_progressLineOpen) {
        std::fputc('\n', stderr);
        g_progressLineOpen = false;
    }
}

template <class... T> void Say(int level, T&&... parts) {
    if (g_verbosity < level) return;
    EndProgressLine();
    (std::cout << ... << parts) << '\n';
}

std::string ExeDir() {
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec).parent_path().string();
}

uint8_t OnProgress(int32_t position, uint8_t, qel_text message) {
    if (g_verbosity < 1) return 1;
    std::string text(reinterpret_cast<const char*>(message + 1), message[0]);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - g_start).count();
    if (position < 0) position = 0;
    if (position > 100) position = 100;
    if (g_tty) {
        const int width = 30;
        int filled = position * width / 100;
        std::fprintf(stderr, "\r[%s%s] %3d%% %6.1fs %-40.40s", std::string(size_t(filled), '#').c_str(),
                     std::string(size_t(width - filled), ' ').c_str(), position, secs, text.c_str());
        std::fflush(stderr);
        g_progressLineOpen = true;
    } else {
        // Plain lines: one when a step starts and one when it completes.
        static std::string completed;
        if (text != g_lastProgressMessage) completed.clear();
        if (text != g_lastProgressMessage || (position == 100 && completed != text)) {
            std::fprintf(stderr, "%3d%% %6.1fs %s\n", position, secs, text.c_str());
            if (position == 100) completed = text;
        }
    }
    g_lastProgressMessage = text;
    return 1;
}

// The simulated unit for --sim: tyxsim on a pseudo-terminal entered in a private ports directory.
class Simulator {
public:
    Simulator(const std::string& chip, const std::string& kind) {
        char tmpl[] = "/tmp/tyxcli.XXXXXX";
        if (!mkdtemp(tmpl)) throw CliError(kExitFailure, "Cannot create a temporary directory");
        dir_ = tmpl;
        fs::create_directories(dir_ / "ports");
        std::string ready = (dir_ / "ready").string();
        std::string exe = ExeDir() + "/tyxsim";
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            // The simulated unit ends with tyxcli, also when tyxcli is killed.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) _exit(127);
            int devnull = open("/dev/null", O_RDWR);
            if (devnull >= 0) {
                dup2(devnull, 0);
                dup2(devnull, 1);
            }
            std::string portsDir = (dir_ / "ports").string();
            execl(exe.c_str(), exe.c_str(), "--port", "COM9", "--ports-dir", portsDir.c_str(), "--chip",
                  chip.c_str(), "--kind", kind.c_str(), "--ready-file", ready.c_str(), (char*)nullptr);
            _exit(127);
        }
        if (pid_ < 0) throw CliError(kExitFailure, "Cannot start the simulated unit");
        for (int i = 0; i < 500 && !fs::exists(ready); ++i) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                throw CliError(kExitFailure, "The simulated unit did not start (" + exe + ")");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!fs::exists(ready)) throw CliError(kExitFailure, "The simulated unit did not start in time");
        setenv("TYX_PORTS_DIR", (dir_ / "ports").c_str(), 1);
    }
    ~Simulator() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path Dir() const { return dir_; }

private:
    fs::path dir_;
    pid_t pid_ = -1;
};

class Session {
public:
    Session(const Options& o) : opt_(o), lib_(LibraryPath(o)) {
        if (auto hook = lib_.Fn<void (*)(void (*)(void))>("QELTYX_SET_IDLE_HOOK")) hook(nullptr);
        TYX_FN(lib_, DBG_SET_DIRECTORY)();
        if (opt_.log) {
            Buffer err;
            if (!TYX_FN(lib_, DBG_STARTLOG)(err.bytes, 255))
                Say(1, "warning: no communication log: ", err.str());
        }
    }
    ~Session() {
        Buffer err;
        if (connected_) TYX_FN(lib_, DBG_DISCONNECT)(err.bytes, 255);
        if (opt_.log) TYX_FN(lib_, DBG_FINISHLOG)(err.bytes, 255);
    }

    static std::string LibraryPath(const Options& o) {
        if (!o.lib.empty()) return o.lib;
        return ExeDir() + (o.usb ? "/dll/libqeltyxu.so" : "/dll/libqeltyx.so");
    }

    Library& Lib() { return lib_; }

    std::string Name() { return Str(TYX_FN(lib_, DBG_NAME)()); }

    // Connects (without target detection); throws with kExitNoUnit on failure.
    void Connect(const std::string& settings) {
        Buffer err;
        g_start = std::chrono::steady_clock::now();
        uint8_t ok = TYX_FN(lib_, DBG_ESTABLISH_COMMUNICATION1)(Text(settings).get(), err.bytes, 255);
        if (!ok) throw CliError(kExitNoUnit, err.str().empty() ? "Could not connect to the unit" : err.str());
        connected_ = true;
        if (!err.str().empty()) Say(1, "warning: ", err.str());
    }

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

    static std::string Str(const uint8_t* t) {
        return std::string(reinterpret_cast<const char*>(t + 1), t[0]);
    }

private:
    const Options& opt_;
    Library lib_;
    bool connected_ = false;
};

int ClassifyFailure(const std::string& message) {
    for (const char* s : {"Could not detect", "The TYX cannot detect the target"})
        if (message.rfind(s, 0) == 0) return kExitNoTarget;
    for (const char* s : {"Unrecognized file format", "Could not open file", "Bad file format",
                          "Error loading the COF", "Cannot open", "Cannot write", "Could not create"})
        if (message.find(s) != std::string::npos) return kExitFile;
    if (message.rfind("No communication", 0) == 0 || message.rfind("Communication failed", 0) == 0)
        return kExitNoUnit;
    return kExitFailure;
}

void Check(uint8_t ok, const Buffer& err, const std::string& what) {
    if (ok) return;
    std::string m = err.str().empty() ? what + " failed" : err.str();
    throw CliError(ClassifyFailure(m), m);
}

// Prints the verification report when there is one and fails with exit code 6 and `message`.
void FailOnMismatches(Session& s, const std::string& message) {
    auto results = TYX_FN(s.Lib(), DBG_GET_VERIFICATION_RESULTS);
    int32_t length = 0;
    Buffer err;
    if (!results(nullptr, 0, &length, err.bytes, 255) || length <= 0) return;
    std::vector<char> report(size_t(length) + 1, 0);
    if (results(report.data(), length, &length, err.bytes, 255)) {
        EndProgressLine();
        std::cout << "Verification found differences:\n" << report.data() << '\n';
    }
    throw CliError(kExitMismatch, message);
}

std::string Settings(const Options& o, const Simulator* sim) {
    std::string path = o.settings;
    if (path.empty()) {
        if (sim) {
            path = (sim->Dir() / "tyxcli.ini").string();
        } else {
            const char* xdg = getenv("XDG_CONFIG_HOME");
            const char* home = getenv("HOME");
            fs::path base = xdg && *xdg ? fs::path(xdg) : fs::path(home ? home : "/tmp") / ".config";
            fs::create_directories(base / "tyx");
            path = (base / "tyx" / "tyxcli.ini").string();
        }
    }
    const char* section = o.usb ? "TYX-USB" : "TYX-SERIAL";
    try {
        qel::TIniFile ini(path);
        if (sim)
            ini.WriteString(section, "PORT", o.usb ? "QEL TYX-N9 #SIMCOM9" : "COM9");
        else if (!o.port.empty())
            ini.WriteString(section, "PORT", o.port);
        if (o.baud > 0)
            ini.WriteInteger(section, "BAUD_RATE", o.baud);
        else if (sim && !ini.ValueExists(section, "BAUD_RATE"))
            ini.WriteInteger(section, "BAUD_RATE", 250000);
    } catch (const std::exception& e) {
        throw CliError(kExitFile, e.what());
    }
    return path;
}

void ApplyModes(Session& s, const Options& o) {
    Buffer err;
    if (o.burnMode)
        Check(TYX_FN(s.Lib(), DBG_SET_BURN_MODE)(uint8_t(*o.burnMode), err.bytes, 255), err, "Burn mode");
    if (o.eraseMode || o.programMode) {
        // The modes are stored with a selected target: detect first.
        Buffer name;
        Check(TYX_FN(s.Lib(), DBG_GET_TARGET_NAME)(name.bytes, 255, 0, err.bytes, 255), err, "Detection");
        auto setModes = TYX_FN(s.Lib(), DBG_SET_ERASE_MODE);
        const uint8_t erase = uint8_t(o.eraseMode.value_or(0));
        uint8_t ok = setModes(erase, uint8_t(o.programMode.value_or(1)), err.bytes, 255);
        // Without an explicit program mode, a chip that has only the fast mode gets that one.
        if (!ok && !o.programMode && err.str() == "This program mode is not supported for this chip")
            ok = setModes(erase, 0, err.bytes, 255);
        Check(ok, err, "Erase mode");
    }
}

int Run(const Options& o) {
    std::unique_ptr<Simulator> sim;
    if (!o.simChip.empty()) sim = std::make_unique<Simulator>(o.simChip, o.simKind);
    // --usb --sim: the USB library reaches the simulated unit through the simulated units' D2XX library.
    if (sim && o.usb) setenv("QELTYX_D2XX_LIBRARY", (ExeDir() + "/dll/libd2xx_sim.so").c_str(), 1);
    Session s(o);
    Buffer err;
    const std::string& cmd = o.command;
    auto need = [&](size_t n) {
        if (o.args.size() < n)
            throw CliError(kExitUsage, "'" + cmd + "' needs " + std::to_string(n) + " argument(s)");
    };

    if (cmd == "ports") {
        auto available = TYX_FN(s.Lib(), DBG_IS_PORT_AVALIBLE);
        int found = 0;
        for (int n = 1; n <= 256; ++n)
            if (available(n)) {
                std::cout << "COM" << n << '\n';
                ++found;
            }
        int32_t count = 0;
        std::vector<DeviceInfoEntry> devices(129);
        if (TYX_FN(s.Lib(), DBG_GET_DEVICE_INFO)(&count, devices.data()))
            for (int i = 0; i < count && i < 129; ++i)
                std::cout << "USB " << Session::Str(devices[size_t(i)].description) << " #"
                          << Session::Str(devices[size_t(i)].serial) << '\n';
        if (!found && count == 0) Say(1, "no ports or USB units found");
        return kExitOk;
    }

    s.Connect(Settings(o, sim.get()));
    if (cmd == "info") {
        auto opts = s.ReadOptions();
        std::string fw = opts["TYX F/W"];
        std::string kind = fw.rfind("QEL KELDO", 0) == 0 ? "Keldo production programmer"
                           : fw.rfind("QEL", 0) == 0     ? "TYX unit"
                           : fw.rfind("MC", 0) == 0      ? "TYX unit with Microchip firmware"
                                                         : "unit needing a firmware reload";
        uint8_t families = 0, unitFamilies = 0;
        std::string famText;
        if (TYX_FN(s.Lib(), DBG_GET_SUPPORTED_TARGETS)(&families, &unitFamilies, err.bytes, 255)) {
            if (families & 0x02) famText += " PIC10/12/16";
            if (families & 0x04) famText += " PIC18";
            if (families & 0x10) famText += " dsPIC/PIC24";
        } else {
            famText = " (unknown: " + err.str() + ")";
        }
        Buffer name, derr;
        uint8_t found = TYX_FN(s.Lib(), DBG_GET_TARGET_NAME)(name.bytes, 255, 0, derr.bytes, 255);
        std::cout << "Library:   " << s.Name() << " (" << s.Lib().Path() << ")\n"
                  << "Unit:      " << kind << "\n"
                  << "Firmware:  " << fw << "\n"
                  << "Families:  " << (famText.empty() ? " none" : famText.substr(1)) << "\n"
                  << "Target:    " << (found ? name.str() : "none (" + derr.str() + ")") << "\n";
        return kExitOk;
    }
    if (cmd == "detect") {
        Buffer name;
        Check(TYX_FN(s.Lib(), DBG_GET_TARGET_NAME)(name.bytes, 255, 0, err.bytes, 255), err, "Detection");
        std::cout << name.str() << '\n';
        if (g_verbosity >= 2) {
            Buffer ids;
            if (TYX_FN(s.Lib(), DBG_GET_DEVICE_ID)(0x16, ids.bytes, 255, err.bytes, 255))
                std::cout << ids.str();
        }
        return kExitOk;
    }
    if (cmd == "update-firmware") {
        g_start = std::chrono::steady_clock::now();
        const uint8_t ok = UpdateUnitFirmware(s.Lib(), o.args[0], OnProgress, err);
        EndProgressLine();
        Check(ok, err, "Firmware update");
        FailOnMismatches(s, "The unit's firmware differs from " + o.args[0] + " after the update");
        Say(1, "Updated the unit's firmware from ", o.args[0]);
        return kExitOk;
    }
    if (cmd == "program") {
        need(1);
        ApplyModes(s, o);
        uint8_t debug = o.debug ? 1 : 0;
        g_start = std::chrono::steady_clock::now();
        uint8_t ok = TYX_FN(s.Lib(), DBG_DOWNLOAD_TO_TARGET1)(
            Text(o.args[0]).get(), &debug, OnProgress, err.bytes, 255, o.eraseMode.value_or(0) == 2 ? 0 : 1);
        EndProgressLine();
        Check(ok, err, "Download");
        FailOnMismatches(s, "The target differs from " + o.args[0] + " after programming");
        Say(1, "Programmed ", o.args[0], debug ? " (with the debug executive)" : "");
        return kExitOk;
    }
    if (cmd == "verify") {
        need(1);
        g_start = std::chrono::steady_clock::now();
        uint8_t ok = TYX_FN(s.Lib(), DBG_VERIFY_HEX_FILE)(Text(o.args[0]).get(), OnProgress, err.bytes, 255);
        EndProgressLine();
        Check(ok, err, "Verify");
        FailOnMismatches(s, "The target differs from " + o.args[0]);
        Say(1, "The target matches ", o.args[0]);
        return kExitOk;
    }
    if (cmd == "blank") {
        std::string what = o.args.empty() ? "all" : o.args[0];
        int region = what == "all" ? 1 : what == "program" ? 2 : what == "eeprom" ? 3 : 0;
        if (!region) throw CliError(kExitUsage, "blank takes all, program or eeprom");
        g_start = std::chrono::steady_clock::now();
        uint8_t ok = TYX_FN(s.Lib(), DBG_VERIFY_BLANK)(region, 1, OnProgress, err.bytes, 255);
        EndProgressLine();
        Check(ok, err, "Blank check");
        FailOnMismatches(s, "The target is not blank");
        Say(1, "The target is blank");
        return kExitOk;
    }
    if (cmd == "read") {
        need(1);
        g_start = std::chrono::steady_clock::now();
        uint8_t ok =
            TYX_FN(s.Lib(), DBG_UPLOAD_FROM_TARGET)(Text(o.args[0]).get(), OnProgress, err.bytes, 255);
        EndProgressLine();
        Check(ok, err, "Read");
        Say(1, "Read the target into ", o.args[0]);
        return kExitOk;
    }
    if (cmd == "erase") {
        std::string what = o.args.empty() ? "all" : o.args[0];
        int kind = what == "program" ? 0 : what == "eeprom" ? 1 : what == "all" ? 2 : -1;
        if (kind < 0) throw CliError(kExitUsage, "erase takes program, eeprom or all");
        Check(TYX_FN(s.Lib(), DBG_ERASE_CHIP)(uint8_t(kind), err.bytes, 255), err, "Erase");
        Say(1, "Erased ", what);
        return kExitOk;
    }
    if (cmd == "checksum") {
        uint16_t sum = 0;
        g_start = std::chrono::steady_clock::now();
        uint8_t ok = TYX_FN(s.Lib(), DBG_CALC_CHECKSUM)(&sum, OnProgress, err.bytes, 255);
        EndProgressLine();
        Check(ok, err, "Checksum");
        char text[8];
        std::snprintf(text, sizeof text, "%04X", unsigned(sum));
        std::cout << text << '\n';
        return kExitOk;
    }
    if (cmd == "config") {
        Buffer config, fuses;
        Check(TYX_FN(s.Lib(), DBG_READ_CONFIGURATION)(config.bytes, 255, fuses.bytes, 255, err.bytes, 255),
              err, "Read configuration");
        std::string c = config.str(), f = fuses.str();
        for (char& ch : c)
            if (ch == '\t') ch = ' ';
        for (char& ch : f)
            if (ch == '\t') ch = ' ';
        std::cout << "Configuration: " << c << "\nFuses:         " << f << '\n';
        return kExitOk;
    }
    if (IsDebugCommand(cmd)) return RunDebugCommand(s.Lib(), cmd, o.args, o.debug, std::cin, std::cout);
    throw CliError(kExitUsage, "unknown command '" + cmd + "'");
}

Options Parse(int argc, char** argv) {
    Options o;
    auto value = [&](int& i) -> std::string {
        if (i + 1 >= argc) throw CliError(kExitUsage, std::string(argv[i]) + " needs a value");
        return argv[++i];
    };
    auto number = [&](int& i) {
        std::string v = value(i);
        char* end = nullptr;
        long n = std::strtol(v.c_str(), &end, 0);
        if (v.empty() || *end) throw CliError(kExitUsage, "not a number: " + v);
        return int(n);
    };
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::cout << kUsage << "\nSingle locations, calibration and debugging:\n" << DebugCommandsUsage();
            std::exit(kExitOk);
        } else if (a == "--lib")
            o.lib = value(i);
        else if (a == "--usb")
            o.usb = true;
        else if (a == "--port")
            o.port = value(i);
        else if (a == "--baud")
            o.baud = number(i);
        else if (a == "--settings")
            o.settings = value(i);
        else if (a == "--sim")
            o.simChip = value(i);
        else if (a == "--sim-kind")
            o.simKind = value(i);
        else if (a == "--erase-mode")
            o.eraseMode = number(i);
        else if (a == "--program-mode")
            o.programMode = number(i);
        else if (a == "--burn-mode")
            o.burnMode = number(i);
        else if (a == "--debug")
            o.debug = true;
        else if (a == "--log")
            o.log = true;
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
    if (o.command.empty()) throw CliError(kExitUsage, "no command given");
    // The command and its arguments are checked before anything is started or connected.
    static const std::map<std::string, size_t> kArgumentCounts = {
        {"ports", 0}, {"info", 0}, {"detect", 0}, {"program", 1},  {"verify", 1},
        {"blank", 0}, {"read", 1}, {"erase", 0},  {"checksum", 0}, {"config", 0}, {"update-firmware", 1}};
    auto known = kArgumentCounts.find(o.command);
    size_t needed = known != kArgumentCounts.end() ? known->second : 0;
    if (known == kArgumentCounts.end() && !IsDebugCommand(o.command, &needed))
        throw CliError(kExitUsage, "unknown command '" + o.command + "'");
    if (o.args.size() < needed)
        throw CliError(kExitUsage, "'" + o.command + "' needs " + std::to_string(needed) + " argument(s)");
    auto oneOf = [&](std::initializer_list<const char*> words, const std::string& message) {
        if (o.args.empty()) return;
        for (const char* w : words)
            if (o.args[0] == w) return;
        throw CliError(kExitUsage, message);
    };
    if (o.command == "blank") oneOf({"all", "program", "eeprom"}, "blank takes all, program or eeprom");
    if (o.command == "erase") oneOf({"program", "eeprom", "all"}, "erase takes program, eeprom or all");
    if (o.eraseMode && (*o.eraseMode < 0 || *o.eraseMode > 2))
        throw CliError(kExitUsage, "--erase-mode takes 0, 1 or 2");
    if (o.programMode && (*o.programMode < 0 || *o.programMode > 1))
        throw CliError(kExitUsage, "--program-mode takes 0 or 1");
    if (o.burnMode && (*o.burnMode < 0 || *o.burnMode > 7))
        throw CliError(kExitUsage, "--burn-mode takes 0 to 7");
    return o;
}

} // namespace

int main(int argc, char** argv) {
    try {
        Options o = Parse(argc, argv);
        g_verbosity = o.verbosity;
        g_tty = isatty(STDERR_FILENO);
        return Run(o);
    } catch (const CliError& e) {
        EndProgressLine();
        std::cerr << "tyxcli: " << e.what() << '\n';
        if (e.exitCode == kExitUsage) std::cerr << "Try 'tyxcli --help'.\n";
        return e.exitCode;
    } catch (const std::exception& e) {
        EndProgressLine();
        std::cerr << "tyxcli: " << e.what() << '\n';
        return kExitFailure;
    }
}

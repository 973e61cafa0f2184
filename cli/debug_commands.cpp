/*
 * Runs the tyxcli commands that work the target through the library's DBG exports: single ROM and
 * EEPROM reads and writes, calibration, and an interactive debugging session read line by line.
 * RunDebugCommand picks the handler by name and detects the target first for every read- and
 * write- command. Each library call returns a flag and fills an error buffer, which Check turns
 * into a CliError whose exit code follows from the message. The session downloads a program with
 * the debug executive, sends target output to the console and lets Ctrl-C stop a run through the
 * library's idle hook.
 */
#include "cli/debug_commands.h"

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>

namespace tyxcli {

namespace {

uint32_t Number(const std::string& text, uint32_t max, const std::string& what) {
    char* end = nullptr;
    errno = 0;
    // Base 0 accepts decimal, 0x hex and octal with a leading 0.
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    // The minus test is needed because strtoull wraps "-1" to a huge value instead of failing;
    // trailing characters, overflow and values above max are rejected too.
    if (text.empty() || *end || errno != 0 || v > max || text[0] == '-')
        throw CliError(kExitUsage, "not a valid " + what + ": " + text);
    return uint32_t(v);
}

std::string Hex(uint32_t v, int digits) {
    char text[16];
    // Zero-padded upper-case hex of at least `digits` characters; wider values are not cut:
    // Hex(0x12345, 4) gives "12345".
    std::snprintf(text, sizeof text, "%0*X", digits, v);
    return text;
}

void Check(uint8_t ok, const Buffer& err, const std::string& what) {
    if (ok) return;
    // The library's own message wins; an empty buffer gives a generic "<what> failed".
    const std::string m = err.str().empty() ? what + " failed" : err.str();
    int code = kExitFailure;
    // The exit code follows the message prefix: "Could not detect" gives 4 (no target), the two
    // communication messages give 3 (no unit), anything else 1.
    if (m.rfind("Could not detect", 0) == 0) code = kExitNoTarget;
    if (m.rfind("No communication", 0) == 0 || m.rfind("Communication failed", 0) == 0) code = kExitNoUnit;
    throw CliError(code, m);
}

// Lines of `perLine` values: "ADDR: v v v ...", the address counting `step` per value.
void Dump(std::ostream& out, uint32_t address, const std::vector<uint32_t>& values, size_t perLine,
          int digits, uint32_t step) {
    for (size_t i = 0; i < values.size(); i += perLine) {
        // The address column is at least four digits, the value columns `digits` wide.
        out << Hex(address + uint32_t(i) * step, 4) << ':';
        for (size_t j = i; j < values.size() && j < i + perLine; ++j) out << ' ' << Hex(values[j], digits);
        out << '\n';
    }
}

// The single reads and writes work on the selected target: detect it first.
void Detect(const Library& lib) {
    Buffer name, err;
    Check(TYX_FN(lib, DBG_GET_TARGET_NAME)(name.bytes, 255, 0, err.bytes, 255), err, "Detection");
    // A successful call that names no chip still counts as no target detected.
    if (name.str().empty()) throw CliError(kExitNoTarget, "Could not detect target chip");
}

int ReadRom(const Library& lib, const std::vector<std::string>& args, bool debug, std::ostream& out) {
    const uint32_t address = Number(args[0], 0xFFFFFF, "address");
    const uint32_t count = Number(args[1], 0x10000, "word count");
    // Two bytes per requested word, up to 0x10000 words.
    std::vector<uint8_t> bytes(size_t(count) * 2, 0);
    Buffer err;
    Check(TYX_FN(lib, DBG_READ_ROM)(debug ? 1 : 0, address, count, bytes.data(), err.bytes, 255), err,
          "Read");
    std::vector<uint32_t> words;
    // Bytes pair up low byte first: 34 12 gives word 1234.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) words.push_back(uint32_t(bytes[i] | bytes[i + 1] << 8));
    // Eight words per line; the address steps by one per value because it counts words.
    Dump(out, address, words, 8, 4, 1);
    return kExitOk;
}

int WriteRom(const Library& lib, const std::vector<std::string>& args, bool debug) {
    const uint32_t address = Number(args[0], 0xFFFFFF, "address");
    std::vector<uint8_t> bytes;
    for (size_t i = 1; i < args.size(); ++i) {
        const uint32_t w = Number(args[i], 0xFFFF, "word");
        // Each word goes out low byte first, the order ReadRom decodes.
        bytes.push_back(uint8_t(w & 0xFF));
        bytes.push_back(uint8_t(w >> 8));
    }
    Buffer err;
    // Through the executive the count is in bytes, otherwise in words.
    const uint32_t count = debug ? uint32_t(bytes.size()) : uint32_t(bytes.size() / 2);
    Check(TYX_FN(lib, DBG_WRITE_ROM)(debug ? 1 : 0, address, count, bytes.data(), err.bytes, 255), err,
          "Write");
    return kExitOk;
}

int ReadEeprom(const Library& lib, const std::vector<std::string>& args, bool debug, std::ostream& out) {
    // Address and count are limited to 0xFFFF so the 16-bit casts below do not truncate them.
    const uint32_t address = Number(args[0], 0xFFFF, "address");
    const uint32_t count = Number(args[1], 0xFFFF, "byte count");
    std::vector<uint8_t> bytes(count, 0);
    Buffer err;
    Check(TYX_FN(lib, DBG_READ_EEPROM)(debug ? 1 : 0, uint16_t(address), uint16_t(count), bytes.data(),
                                       err.bytes, 255),
          err, "Read");
    // Sixteen bytes per line, each as two hex digits.
    Dump(out, address, std::vector<uint32_t>(bytes.begin(), bytes.end()), 16, 2, 1);
    return kExitOk;
}

int WriteEeprom(const Library& lib, const std::vector<std::string>& args, bool debug) {
    const uint32_t address = Number(args[0], 0xFFFF, "address");
    std::vector<uint8_t> bytes;
    // Values above 0xFF are rejected before they are narrowed to a byte.
    for (size_t i = 1; i < args.size(); ++i) bytes.push_back(uint8_t(Number(args[i], 0xFF, "byte")));
    Buffer err;
    Check(TYX_FN(lib, DBG_WRITE_EEPROM)(debug ? 1 : 0, uint16_t(address), uint16_t(bytes.size()),
                                        bytes.data(), err.bytes, 255),
          err, "Write");
    return kExitOk;
}

int Calibrate(const Library& lib, const std::vector<std::string>& args, std::ostream& out) {
    uint8_t noImage = 0;
    // No argument means "image"; "executive" sets noImage to 1.
    if (!args.empty()) {
        if (args[0] == "executive")
            noImage = 1;
        else if (args[0] != "image")
            throw CliError(kExitUsage, "calibrate takes image or executive");
    }
    uint16_t value = 0;
    double mhz = 0;
    Buffer err;
    Check(TYX_FN(lib, DBG_CALIBRATE_TARGET)(&value, &mhz, err.bytes, 255, noImage), err, "Calibration");
    char text[80];
    std::snprintf(text, sizeof text, "calibration word %04X, target clock %.6f MHz", value, mhz);
    out << text << '\n';
    return kExitOk;
}

// ---- the line-oriented debugging session ----

std::ostream* g_console = nullptr;
void TargetOutput(uint8_t c) {
    // Target output is written a character at a time and flushed at once; with no session console
    // it is dropped.
    if (g_console) g_console->put(char(c)).flush();
}

const Library* g_lib = nullptr;
std::atomic<bool> g_interrupt{false};
void OnInterrupt(int) {
    // The handler only sets an atomic flag; the library call is made later in Idle, outside the
    // signal handler.
    g_interrupt = true;
}
// Called by every wait of the library: Ctrl-C stops a run.
void Idle() {
    // exchange clears the flag, so one Ctrl-C sends exactly one DBG_STOP.
    if (g_interrupt.exchange(false) && g_lib) {
        Buffer err;
        TYX_FN(*g_lib, DBG_STOP)(err.bytes, 255);
    }
}

class DebugSession {
public:
    DebugSession(const Library& lib, std::ostream& out) : lib_(lib), out_(out) {}

    void Start(const std::string& file) {
        Buffer err;
        uint8_t debug = 1;
        Check(TYX_FN(lib_, DBG_DOWNLOAD_TO_TARGET)(Text(file).get(), &debug, nullptr, err.bytes, 255), err,
              "Download");
        // debug goes in as 1 and comes back describing the program written; any other value ends
        // the command with a failure.
        if (debug != 1) throw CliError(kExitFailure, "The program was written without the debug executive");
        // The console is set before the callback is registered, so output arriving right after
        // registration has a stream.
        g_console = &out_;
        TYX_FN(lib_, DBG_SET_TARGET_OUTPUT)(&TargetOutput);
        Check(TYX_FN(lib_, DBG_RESET)(err.bytes, 255), err, "Reset");
        out_ << "ready\n";
    }

    // One line; false ends the session.
    bool Line(const std::string& line) {
        std::istringstream words(line);
        std::string cmd;
        // Blank lines and lines starting with # are skipped and the session goes on.
        if (!(words >> cmd) || cmd[0] == '#') return true;
        std::vector<std::string> a;
        for (std::string w; words >> w;) a.push_back(w);
        Buffer err;
        if (cmd == "quit" || cmd == "exit") return false;
        if (cmd == "break" || cmd == "clear") {
            Need(a, 1, cmd + " ADDRESS");
            if (cmd == "clear" && a[0] == "all") {
                // 0xFFFFFFFF asks the library to clear every breakpoint.
                Check(TYX_FN(lib_, DBG_CLEAR_BREAK)(0xFFFFFFFFu, err.bytes, 255), err, "Clear");
                out_ << "breakpoints cleared\n";
                return true;
            }
            const uint32_t address = Number(a[0], 0xFFFFFF, "address");
            if (cmd == "break") {
                Check(TYX_FN(lib_, DBG_SET_BREAK)(address, err.bytes, 255), err, "Break");
                out_ << "breakpoint at " << Hex(address, 4) << '\n';
            } else {
                Check(TYX_FN(lib_, DBG_CLEAR_BREAK)(address, err.bytes, 255), err, "Clear");
                out_ << "breakpoint at " << Hex(address, 4) << " cleared\n";
            }
        } else if (cmd == "mode") {
            Need(a, 1, "mode hardware|software");
            if (a[0] != "hardware" && a[0] != "software")
                throw CliError(kExitUsage, "mode hardware|software");
            // software maps to 1, hardware to 0.
            Check(TYX_FN(lib_, DBG_SET_BREAK_MODE)(a[0] == "software" ? 1 : 0, err.bytes, 255), err, "Mode");
            out_ << a[0] << " breakpoints\n";
        } else if (cmd == "run" || cmd == "go") {
            uint32_t pc = 0;
            uint8_t w = 0, halted = 0;
            // A Ctrl-C pressed while idle is discarded, so it does not stop the new run at once.
            g_interrupt = false;
            const uint8_t ok = TYX_FN(lib_, DBG_GO)(&pc, &w, &halted, err.bytes, 255);
            Check(ok, err, "Run");
            // The halted flag chooses between "halted at" and "stopped at".
            out_ << (halted ? "halted at " : "stopped at ") << Hex(pc, 4) << " W=" << Hex(w, 2) << '\n';
        } else if (cmd == "step") {
            uint32_t pc = 0;
            uint8_t w = 0;
            Check(TYX_FN(lib_, DBG_STEP)(&pc, &w, 0, err.bytes, 255), err, "Step");
            out_ << "at " << Hex(pc, 4) << " W=" << Hex(w, 2) << '\n';
        } else if (cmd == "halt") {
            Check(TYX_FN(lib_, DBG_HALT)(err.bytes, 255), err, "Halt");
            out_ << "target held in reset\n";
        } else if (cmd == "reset") {
            Check(TYX_FN(lib_, DBG_RESET)(err.bytes, 255), err, "Reset");
            out_ << "reset\n";
        } else if (cmd == "ram") {
            Need(a, 1, "ram ADDRESS [COUNT] | ram ADDRESS = BYTE...");
            const uint32_t address = Number(a[0], 0xFFFF, "address");
            if (a.size() >= 2 && a[1] == "=") {
                std::vector<uint8_t> bytes;
                for (size_t i = 2; i < a.size(); ++i) bytes.push_back(uint8_t(Number(a[i], 0xFF, "byte")));
                Check(TYX_FN(lib_, DBG_WRITE_RAM)(uint16_t(address), uint16_t(bytes.size()), bytes.data(),
                                                  err.bytes, 255),
                      err, "RAM write");
                out_ << "written\n";
            } else {
                // Without a count one byte is read.
                const uint32_t count = a.size() >= 2 ? Number(a[1], 0xFFFF, "count") : 1;
                std::vector<uint8_t> bytes(count, 0);
                Check(TYX_FN(lib_, DBG_READ_RAM)(uint16_t(address), uint16_t(count), bytes.data(), err.bytes,
                                                 255),
                      err, "RAM read");
                Dump(out_, address, std::vector<uint32_t>(bytes.begin(), bytes.end()), 16, 2, 1);
            }
        } else if (cmd == "stack") {
            uint16_t count = 0;
            // The first call passes no buffer and only learns the count; the second fills it, and
            // is skipped when the stack is empty.
            Check(TYX_FN(lib_, DBG_READ_STACK)(&count, nullptr, err.bytes, 255), err, "Stack");
            std::vector<uint8_t> bytes(count, 0);
            if (count)
                Check(TYX_FN(lib_, DBG_READ_STACK)(&count, bytes.data(), err.bytes, 255), err, "Stack");
            out_ << "stack:";
            if (bytes.empty()) out_ << " empty";
            for (uint8_t b : bytes) out_ << ' ' << Hex(b, 2);
            out_ << '\n';
        } else if (cmd == "input") {
            const size_t at = line.find("input") + 5;
            // The text is cut from the raw line after "input" and one separator, so inner spaces
            // survive: "input ab c" sends "ab c"; a bare "input" sends nothing.
            std::string text = at < line.size() ? line.substr(at + 1) : "";
            for (char c : text)
                Check(TYX_FN(lib_, DBG_SEND_TARGET_INPUT)(uint8_t(c), err.bytes, 255), err, "Input");
            out_ << "queued " << text.size() << " byte(s)\n";
        } else if (cmd == "help") {
            out_ << "break ADDR, clear ADDR|all, mode hardware|software, run, step, halt, reset, "
                    "ram ADDR [COUNT], ram ADDR = BYTE..., stack, input TEXT, quit\n";
        } else {
            // Thrown errors reach Debug, which reports them and keeps the session running.
            throw CliError(kExitUsage, "unknown debug command '" + cmd + "' (try help)");
        }
        return true;
    }

private:
    static void Need(const std::vector<std::string>& a, size_t n, const std::string& usage) {
        if (a.size() < n) throw CliError(kExitUsage, "usage: " + usage);
    }
    const Library& lib_;
    std::ostream& out_;
};

int Debug(const Library& lib, const std::vector<std::string>& args, std::istream& in, std::ostream& out) {
    g_lib = &lib;
    // Registers Idle as the library's idle hook, so a Ctrl-C is noticed during the library's
    // waits.
    if (auto hook = lib.Fn<void (*)(void (*)(void))>("QELTYX_SET_IDLE_HOOK")) hook(&Idle);
    struct sigaction action {};
    action.sa_handler = &OnInterrupt;
    // From here SIGINT only sets the flag instead of ending tyxcli.
    sigaction(SIGINT, &action, nullptr);
    DebugSession session(lib, out);
    session.Start(args[0]);
    int failures = 0;
    for (std::string line; std::getline(in, line);) {
        try {
            // Reads until end of input or quit; a failing line is reported on standard error after
            // flushing out, keeping the two streams in order.
            if (!session.Line(line)) break;
        } catch (const CliError& e) {
            out.flush();
            std::cerr << "error: " << e.what() << '\n';
            ++failures;
        }
    }
    out.flush();
    // From here TargetOutput writes nothing, since the session's stream is no longer in use.
    g_console = nullptr;
    // One failed line makes the exit code 1 even if every later line succeeded.
    return failures == 0 ? kExitOk : kExitFailure;
}

} // namespace

int RunDebugCommand(const Library& lib, const std::string& command, const std::vector<std::string>& args,
                    bool throughExecutive, std::istream& in, std::ostream& out) {
    // Detection runs for any name with these prefixes, even one that then turns out to be unknown.
    if (command.rfind("read-", 0) == 0 || command.rfind("write-", 0) == 0) Detect(lib);
    if (command == "read-rom") return ReadRom(lib, args, throughExecutive, out);
    if (command == "write-rom") return WriteRom(lib, args, throughExecutive);
    if (command == "read-eeprom") return ReadEeprom(lib, args, throughExecutive, out);
    if (command == "write-eeprom") return WriteEeprom(lib, args, throughExecutive);
    if (command == "calibrate") return Calibrate(lib, args, out);
    if (command == "debug") return Debug(lib, args, in, out);
    throw CliError(kExitUsage, "unknown command '" + command + "'");
}

} // namespace tyxcli

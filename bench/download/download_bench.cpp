// Download throughput as a user feels it: an 8K-word PIC16F877A image (all program memory, all 256
// EEPROM bytes, the configuration word) programmed and verified through the serial library, loaded by
// path as a host loads it, over a pseudo-terminal to a simulated unit that gives every byte its wire
// time at the line speed.
//
// The simulated unit runs in a child process (this program started again with --serve), so that the
// host's CPU time is the host's alone; it keeps every raw byte with its time on the line and tells
// after each download how many bytes went each way and where the line stood idle.
//
// Per line speed it reports the elapsed time of DBG_DOWNLOAD_TO_TARGET1, the lower bound the bytes on
// the wire set (both directions, 10 bits a byte), their ratio, payload bytes per second and the host's
// CPU time (user + system) over the elapsed time. Then where the time went: bytes on the wire, pauses
// of 50 ms or more (fixed delays, such as the settling time target detection waits after switching
// the programming voltage on), the host's turnarounds (from the unit's last byte to the host's next:
// host work, the pseudo-terminal and the simulated unit's delivery) and the rest.
//
// The USB library runs the same download at 250000 bit/s through the simulated units' D2XX library,
// which models the converter's latency timer (16 ms unless the library sets it lower): once with the
// library's latency call accepted, once refused.
//
//   bench_download                                  all rows, wire time on (the table)
//   bench_download --benchmark_filter=nowire        one download with the wire time off
//   bench_download --generate=FILE                  write the image only
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "include/qeltyx/dbg.h"
#include "sim/chipmodels.h"
#include "sim/ptyserver.h"
#include "sim/simunit.h"

namespace fs = std::filesystem;

namespace {

// ---- the image ----

constexpr uint32_t kProgramWords = 8192;
constexpr uint32_t kEepromBytes = 256;
constexpr uint16_t kConfigWord = 0x3F72; // HS oscillator, no watchdog, no protection, no LVP
// What the image sets: program words and the configuration word (two bytes each), EEPROM bytes.
constexpr uint32_t kPayloadBytes = kProgramWords * 2 + kEepromBytes + 2;

void HexRecord(std::ostream& out, uint32_t address, uint8_t type, const std::vector<uint8_t>& data) {
    uint8_t sum = uint8_t(data.size() + (address >> 8) + address + type);
    char head[16];
    std::snprintf(head, sizeof head, ":%02X%04X%02X", unsigned(data.size()), unsigned(address & 0xFFFF),
                  type);
    out << head;
    for (uint8_t b : data) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", b);
        out << hex;
        sum = uint8_t(sum + b);
    }
    char tail[3];
    std::snprintf(tail, sizeof tail, "%02X", uint8_t(0x100 - sum) & 0xFF);
    out << tail << "\n";
}

// INHX32 with byte addresses (two per word, low byte first): program memory, configuration, EEPROM.
void WriteImage(const std::string& path) {
    std::ofstream out(path);
    if (!out) throw std::runtime_error("cannot write " + path);
    std::map<uint32_t, uint8_t> bytes;
    for (uint32_t w = 0; w < kProgramWords; ++w) {
        uint16_t v = uint16_t((w * 0x09E5u + 0x0123u) & 0x3FFF);
        if (v == 0x3FFF) v = 0x2000; // no word left blank
        bytes[w * 2] = uint8_t(v);
        bytes[w * 2 + 1] = uint8_t(v >> 8);
    }
    bytes[0x2007 * 2] = uint8_t(kConfigWord);
    bytes[0x2007 * 2 + 1] = uint8_t(kConfigWord >> 8);
    for (uint32_t e = 0; e < kEepromBytes; ++e) {
        bytes[(0x2100 + e) * 2] = uint8_t(e * 7 + 1);
        bytes[(0x2100 + e) * 2 + 1] = 0;
    }
    HexRecord(out, 0, 4, {0, 0});
    auto it = bytes.begin();
    while (it != bytes.end()) {
        const uint32_t start = it->first;
        std::vector<uint8_t> data;
        while (it != bytes.end() && it->first == start + data.size() && data.size() < 16)
            data.push_back((it++)->second);
        HexRecord(out, start, 0, data);
    }
    HexRecord(out, 0, 1, {});
}

// ---- the simulated unit in a child process ----

std::string SelfExe() {
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec).string();
}

// Wire figures of the traffic since the last "clear".
struct WireStats {
    uint64_t hostBytes = 0, unitBytes = 0, lostBytes = 0, hostFrames = 0;
    uint64_t spanUs = 0;                    // first byte on the line to the last
    uint64_t hostTurnUs = 0, hostTurns = 0; // idle while the host was to speak
    uint64_t unitTurnUs = 0, unitTurns = 0; // idle while the unit was to speak
    uint64_t sameSideUs = 0;                // idle between bytes of one side
    uint64_t pauseUs = 0, pauses = 0;       // idle stretches of 50 ms or more (any side)
    std::string blocks;                     // host frames by code: "code:count×payload"
};

WireStats Measure(const qelsim::Transcript& t, bool wireTime) {
    WireStats s;
    std::vector<qelsim::RawByte> raw;
    for (const auto& b : t.raw) {
        if (b.lost) {
            ++s.lostBytes;
            continue;
        }
        (b.dir == qelsim::Dir::HostToUnit ? s.hostBytes : s.unitBytes)++;
        raw.push_back(b);
    }
    std::stable_sort(raw.begin(), raw.end(), [](auto& a, auto& b) { return a.timeUs < b.timeUs; });
    for (size_t i = 1; i < raw.size(); ++i) {
        // A byte's time is the end of its character on the line.
        const uint64_t byteUs = wireTime && raw[i].baud > 0 ? 10'000'000ull / uint64_t(raw[i].baud) : 0;
        const uint64_t start = raw[i].timeUs > byteUs ? raw[i].timeUs - byteUs : 0;
        if (start <= raw[i - 1].timeUs) continue;
        const uint64_t gap = start - raw[i - 1].timeUs;
        if (gap >= 50'000) {
            s.pauseUs += gap;
            ++s.pauses;
        } else if (raw[i - 1].dir == raw[i].dir) {
            s.sameSideUs += gap;
        } else if (raw[i].dir == qelsim::Dir::HostToUnit) {
            s.hostTurnUs += gap;
            ++s.hostTurns;
        } else {
            s.unitTurnUs += gap;
            ++s.unitTurns;
        }
    }
    if (!raw.empty()) s.spanUs = raw.back().timeUs - raw.front().timeUs;
    std::map<int, std::pair<uint64_t, uint64_t>> byCode; // code -> frames, payload bytes
    for (const auto& f : t.HostFrames()) {
        ++s.hostFrames;
        auto& c = byCode[f.code];
        ++c.first;
        c.second += f.payload.size();
    }
    std::ostringstream b;
    for (auto& [code, c] : byCode) {
        char one[48];
        std::snprintf(one, sizeof one, "%s%02X:%llux%llu", b.tellp() ? " " : "", code,
                      (unsigned long long)c.first, (unsigned long long)(c.second / c.first));
        b << one;
    }
    s.blocks = b.str();
    return s;
}

// --serve PORTS_DIR COM CHIP WIRE: serves until its standard input ends. Commands on standard input:
// "clear" forgets the traffic so far; "stats" answers one line of wire figures.
int Serve(int argc, char** argv) {
    if (argc < 6) return 2;
    qelsim::Scenario sc;
    sc.chip = argv[4];
    sc.wireTime = std::string(argv[5]) == "1";
    auto unit = std::make_shared<qelsim::SimUnit>(sc);
    std::string error;
    auto chip = qelsim::CreateChipModel(sc.chip, std::string(QEL_ROOT_DIR) + "/utils/devices4.dat", error);
    if (!chip) {
        std::cerr << "bench_download: " << error << "\n";
        return 2;
    }
    unit->SetTargetMemory(chip);
    qelsim::PtyServer server(unit);
    server.Open(argv[3], argv[2]);
    server.Start();
    std::cout << "ready" << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "clear") {
            unit->ClearTranscript();
            std::cout << "ok" << std::endl;
        } else if (line == "stats") {
            const WireStats s = Measure(unit->GetTranscript(), sc.wireTime);
            std::cout << s.hostBytes << ' ' << s.unitBytes << ' ' << s.lostBytes << ' ' << s.hostFrames << ' '
                      << s.spanUs << ' ' << s.hostTurnUs << ' ' << s.hostTurns << ' ' << s.unitTurnUs << ' '
                      << s.unitTurns << ' ' << s.sameSideUs << ' ' << s.pauseUs << ' ' << s.pauses << ' '
                      << s.blocks << std::endl;
        }
    }
    server.Stop();
    return 0;
}

class SimChild {
public:
    SimChild(const fs::path& portsDir, const std::string& com, const std::string& chip, bool wireTime) {
        int toChild[2], fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0) throw std::runtime_error("pipe");
        const std::string exe = SelfExe();
        pid_ = fork();
        if (pid_ == 0) {
            dup2(toChild[0], 0);
            dup2(fromChild[1], 1);
            for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) close(fd);
            execl(exe.c_str(), exe.c_str(), "--serve", portsDir.c_str(), com.c_str(), chip.c_str(),
                  wireTime ? "1" : "0", (char*)nullptr);
            _exit(127);
        }
        close(toChild[0]);
        close(fromChild[1]);
        in_ = fdopen(toChild[1], "w");
        out_ = fdopen(fromChild[0], "r");
        if (Ask("") != "ready") throw std::runtime_error("the simulated unit did not start");
    }
    ~SimChild() {
        if (in_) fclose(in_);
        if (out_) fclose(out_);
        int status = 0;
        if (pid_ > 0) waitpid(pid_, &status, 0);
    }
    // Sends a command (none when empty) and returns the answer line.
    std::string Ask(const std::string& command) {
        if (!command.empty()) {
            std::fprintf(in_, "%s\n", command.c_str());
            std::fflush(in_);
        }
        char line[4096];
        if (!std::fgets(line, sizeof line, out_)) return "";
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        return s;
    }
    WireStats Stats() {
        std::istringstream in(Ask("stats"));
        WireStats s;
        in >> s.hostBytes >> s.unitBytes >> s.lostBytes >> s.hostFrames >> s.spanUs >> s.hostTurnUs >>
            s.hostTurns >> s.unitTurnUs >> s.unitTurns >> s.sameSideUs >> s.pauseUs >> s.pauses;
        std::getline(in >> std::ws, s.blocks);
        return s;
    }

private:
    pid_t pid_ = -1;
    FILE* in_ = nullptr;
    FILE* out_ = nullptr;
};

// ---- the host ----

struct Text {
    explicit Text(const std::string& s) {
        bytes[0] = uint8_t(std::min<size_t>(s.size(), 255));
        std::memcpy(bytes + 1, s.data(), bytes[0]);
    }
    uint8_t bytes[256] = {};
};

std::string Str(const uint8_t* t) {
    return std::string(reinterpret_cast<const char*>(t + 1), t[0]);
}

class Host {
public:
    explicit Host(const char* library = "libqeltyx.so") {
        const std::string path = std::string(QEL_ROOT_DIR) + "/dll/" + library;
        handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle_) throw std::runtime_error(std::string("dlopen: ") + dlerror());
        setDirectory = Bind<decltype(&DBG_SET_DIRECTORY)>("DBG_SET_DIRECTORY");
        establish = Bind<decltype(&DBG_ESTABLISH_COMMUNICATION1)>("DBG_ESTABLISH_COMMUNICATION1");
        download = Bind<decltype(&DBG_DOWNLOAD_TO_TARGET1)>("DBG_DOWNLOAD_TO_TARGET1");
        results = Bind<decltype(&DBG_GET_VERIFICATION_RESULTS)>("DBG_GET_VERIFICATION_RESULTS");
        disconnect = Bind<decltype(&DBG_DISCONNECT)>("DBG_DISCONNECT");
        setDirectory();
    }
    ~Host() { dlclose(handle_); }
    template <class F> F Bind(const char* name) {
        void* p = dlsym(handle_, name);
        if (!p) throw std::runtime_error(std::string("missing export ") + name);
        return reinterpret_cast<F>(p);
    }
    decltype(&DBG_SET_DIRECTORY) setDirectory;
    decltype(&DBG_ESTABLISH_COMMUNICATION1) establish;
    decltype(&DBG_DOWNLOAD_TO_TARGET1) download;
    decltype(&DBG_GET_VERIFICATION_RESULTS) results;
    decltype(&DBG_DISCONNECT) disconnect;

private:
    void* handle_ = nullptr;
};

qel_bool Progress(int32_t, uint8_t, qel_text) {
    return 1;
}

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Scratch {
    Scratch() {
        char tmpl[] = "/tmp/qel_downloadbench_XXXXXX";
        if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
        dir = tmpl;
        fs::create_directories(dir / "ports");
        image = (dir / "image877a.hex").string();
        WriteImage(image);
        setenv("TYX_PORTS_DIR", (dir / "ports").c_str(), 1);
        setenv("QELTYX_HOST_EXE", QEL_ROOT_DIR "/tyx", 0);
        // The USB library reaches the simulated unit through the simulated units' D2XX library, which
        // presents the ports directory's COM9 as the unit "QEL TYX-N9 #SIMCOM9".
        setenv("QELTYX_D2XX_LIBRARY", QEL_ROOT_DIR "/dll/libd2xx_sim.so", 1);
        unsetenv("TYX_D2XX_DEVICES");
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path dir;
    std::string image;
};

// Made and dropped in main: the library is unloaded before the process exits, as a host does.
Scratch* g_files = nullptr;
Host* g_library = nullptr;
Host* g_usbLibrary = nullptr;

struct Row {
    std::string lib; // "serial", or "usb" with the converter's latency timer in ms
    int baud = 0;
    bool wire = true;
    double elapsed = 0, cpu = 0;
    WireStats wireStats;
    std::string report;
};
std::vector<Row> g_rows;

// One download per iteration: connect at the line speed, then DBG_DOWNLOAD_TO_TARGET1 timed alone.
// Through the USB library: range(2) 1 = its latency call is refused (the converter keeps 16 ms).
void BM_Download(benchmark::State& state) {
    const int baud = int(state.range(0));
    const bool wire = state.range(1) != 0;
    const bool usb = state.range(2) != 0;
    const bool refuseLatency = state.range(2) == 2;
    Scratch& files = *g_files;
    Host& lib = usb ? *g_usbLibrary : *g_library;
    if (refuseLatency)
        setenv("TYX_D2XX_LATENCY_CALL", "refuse", 1);
    else
        unsetenv("TYX_D2XX_LATENCY_CALL");
    for (auto _ : state) {
        SimChild sim(files.dir / "ports", "COM9", "PIC16F877A", wire);
        const std::string settings = (files.dir / "mav.ini").string();
        if (usb)
            std::ofstream(settings) << "[TYX-USB]\r\nPORT=QEL TYX-N9 #SIMCOM9\r\nBAUD_RATE=" << baud
                                    << "\r\n";
        else
            std::ofstream(settings) << "[TYX-SERIAL]\r\nPORT=COM9\r\nBAUD_RATE=" << baud << "\r\n";
        uint8_t err[256] = {};
        if (!lib.establish(Text(settings).bytes, err, 255)) {
            state.SkipWithError(("connect: " + Str(err)).c_str());
            break;
        }
        sim.Ask("clear");
        uint8_t debug = 0;
        const double cpu0 = CpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        const uint8_t ok = lib.download(Text(files.image).bytes, &debug, Progress, err, 255, 1);
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double cpu = CpuSeconds() - cpu0;
        state.SetIterationTime(elapsed);
        Row row{usb ? (refuseLatency ? "usb 16ms" : "usb 2ms") : "serial",
                baud,
                wire,
                elapsed,
                cpu,
                sim.Stats(),
                ""};
        int32_t length = 0;
        if (lib.results(nullptr, 0, &length, err, 255) && length > 0) {
            std::vector<char> text(size_t(length) + 1, 0);
            lib.results(text.data(), length, &length, err, 255);
            row.report = text.data();
        }
        lib.disconnect(err, 255);
        if (!ok) {
            state.SkipWithError(("download: " + Str(err)).c_str());
            break;
        }
        const double wireBytes = double(row.wireStats.hostBytes + row.wireStats.unitBytes);
        const double bound = wireBytes * 10.0 / baud;
        state.counters["wire_bytes"] = wireBytes;
        state.counters["bound_s"] = bound;
        state.counters["ratio"] = elapsed / bound;
        state.counters["payload_Bps"] = kPayloadBytes / elapsed;
        state.counters["cpu_pct"] = 100.0 * cpu / elapsed;
        g_rows.push_back(std::move(row));
    }
}
BENCHMARK(BM_Download)
    ->ArgNames({"baud", "wire", "usb"})
    ->Args({250000, 1, 0})
    ->Args({115200, 1, 0})
    ->Args({19200, 1, 0})
    ->Args({250000, 1, 1})
    ->Args({250000, 1, 2})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
// Wire time off: host-side cost only (run under callgrind by run.sh).
void BM_DownloadNoWire(benchmark::State& state) {
    BM_Download(state);
}
BENCHMARK(BM_DownloadNoWire)
    ->Name("BM_Download/nowire")
    ->Args({250000, 0, 0})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

void PrintTable() {
    if (g_rows.empty()) return;
    std::printf("\nImage: %u program words, %u EEPROM bytes, configuration word: %u payload bytes\n",
                kProgramWords, kEepromBytes, kPayloadBytes);
    std::printf("\n%-9s %-7s %-4s %9s %9s %9s %9s %7s %11s %6s\n", "library", "bit/s", "wire", "host->B",
                "unit->B", "bound s", "elapsed s", "ratio", "payload B/s", "cpu %");
    for (const Row& r : g_rows) {
        const WireStats& w = r.wireStats;
        const double bound = double(w.hostBytes + w.unitBytes) * 10.0 / r.baud;
        std::printf("%-9s %-7d %-4s %9llu %9llu %9.3f %9.3f %7.2f %11.0f %6.2f\n", r.lib.c_str(), r.baud,
                    r.wire ? "on" : "off", (unsigned long long)w.hostBytes, (unsigned long long)w.unitBytes,
                    bound, r.elapsed, r.elapsed / bound, kPayloadBytes / r.elapsed,
                    100.0 * r.cpu / r.elapsed);
    }
    // Where the elapsed time went: bytes on the wire, fixed delays of the algorithm (idle stretches of
    // 50 ms or more), the host's turnarounds (from the unit's last byte due to the host's next byte on
    // the line: host work, the pseudo-terminal and the simulated unit's delivery), the rest.
    std::printf("\n%-9s %-7s %-4s %9s %14s %22s %9s %14s\n", "library", "bit/s", "wire", "wire ms",
                "fixed delays", "turnarounds", "other ms", "ratio w/o fixed");
    for (const Row& r : g_rows) {
        const WireStats& w = r.wireStats;
        const double wireMs = r.wire ? double(w.hostBytes + w.unitBytes) * 10.0 / r.baud * 1000.0 : 0.0;
        const double elapsedMs = r.elapsed * 1000.0, pauseMs = w.pauseUs / 1000.0,
                     turnMs = w.hostTurnUs / 1000.0;
        const double otherMs = elapsedMs - wireMs - pauseMs - turnMs;
        std::printf("%-9s %-7d %-4s %9.0f %8.0f ms/%-2llu %9.0f ms/%-4llu%5.2f %9.0f %14.2f\n", r.lib.c_str(),
                    r.baud, r.wire ? "on" : "off", r.wire ? wireMs : 0.0, pauseMs,
                    (unsigned long long)w.pauses, turnMs, (unsigned long long)w.hostTurns,
                    w.hostTurns ? turnMs / double(w.hostTurns) : 0.0, otherMs,
                    r.wire ? (elapsedMs - pauseMs) / wireMs : 0.0);
    }
    const WireStats& w = g_rows.front().wireStats;
    std::printf("\nHost frames of one download by code (code:frames x average payload bytes): %s\n",
                w.blocks.c_str());
    std::printf("Lost bytes: %llu\n", (unsigned long long)w.lostBytes);
    for (const Row& r : g_rows)
        if (!r.report.empty())
            std::printf("\nVerification differences at %d bit/s:\n%.2000s\n", r.baud, r.report.c_str());
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--serve") return Serve(argc, argv);
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--generate=", 0) == 0) {
            WriteImage(a.substr(11));
            return 0;
        }
    }
    signal(SIGPIPE, SIG_IGN);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    try {
        Scratch files;
        Host library;
        Host usbLibrary("libqeltyxu.so");
        g_files = &files;
        g_library = &library;
        g_usbLibrary = &usbLibrary;
        benchmark::RunSpecifiedBenchmarks();
        g_files = nullptr;
        g_library = nullptr;
        g_usbLibrary = nullptr;
    } catch (const std::exception& e) {
        std::cerr << "bench_download: " << e.what() << "\n";
        return 1;
    }
    benchmark::Shutdown();
    PrintTable();
    return 0;
}

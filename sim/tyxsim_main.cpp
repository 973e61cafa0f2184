// tyxsim: a simulated TYX unit on a pseudo-terminal, entered in the ports directory as COMn, so that
// the library, the control program and the IDE can be tried without hardware.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "sim/chipmodels.h"
#include "sim/debug_trace_text.h"
#include "sim/debugmodel.h"
#include "sim/fixture_keldo.h"
#include "sim/fixture_tyx.h"
#include "sim/ptyserver.h"
#include "sim/simunit.h"

namespace {

// Set only from the signal handler and polled by PtyServer::Serve, which returns once it turns
// true; an atomic store is one of the few things a handler may do.
std::atomic<bool> g_stop{false};

// Does nothing but raise the stop flag; the shutdown itself happens on the main thread after Serve
// returns.
void OnSignal(int) {
    g_stop = true;
}

// Prints the option summary; called with std::cout for --help (exit 0) and with std::cerr after an
// unknown option (exit 2).
void Usage(std::ostream& o) {
    o << "usage: tyxsim [options]\n"
         "  --port COMn          name in the ports directory (default COM1)\n"
         "  --ports-dir DIR      ports directory (default $TYX_PORTS_DIR, else ~/.config/tyx/ports)\n"
         "  --kind KIND          tyx | tyx-boot | tyx-boot-fail | keldo | keldo-boot | nofirmware |\n"
         "                       stray | silent | microchip (default tyx)\n"
         "  --firmware X.YY      firmware version, hexadecimal (default 2.0A)\n"
         "  --revision N         hardware revision (default 0x20)\n"
         "  --families N         supported target families (default 7)\n"
         "  --max-packet N       maximum packet size (default 64)\n"
         "  --vdd VOLTS          target supply (default 5.0)\n"
         "  --chip NAME          target chip\n"
         "  --answer-delay MS    time every answer takes\n"
         "  --keldo-start MS     time a Keldo bootloader takes to start its firmware (default 3000)\n"
         "  --wire-time          bytes take their time on the line at the line speed\n"
         "  --unit-pic16         the unit's own controller is a PIC16 (firmware memory in words)\n"
         "  --mc-version N       version word of the Microchip firmware (default 0x0205)\n"
         "  --ready-file FILE    write \"ready\" into FILE once serving\n"
         "  --log                print the traffic\n"
         "  --trace TEXT         scripted run of a chip with a debug executive (also $TYXSIM_TRACE):\n"
         "                       program counters and print:C input[:ADDR] push:V pop ram:ADDR=V\n"
         "  --fixture COMn       also serve the production-test fixture (TYX or Keldo, by the unit's kind)\n"
         "                       on a pty of its own as COMn, and wire RTS/CTS as on the test bench\n";
}

// Parses an integer with base 0, so "0x20" gives 32, "32" gives 32 and "040" is octal 32; the
// whole string must be consumed, so "12abc" and "" fail. An out-of-range value is clamped by
// strtol and then rejected by the caller's bounds check.
bool Number(const std::string& s, long& v) {
    char* end = nullptr;
    v = std::strtol(s.c_str(), &end, 0);
    return !s.empty() && end && *end == 0;
}

} // namespace

int main(int argc, char** argv) {
    qelsim::Scenario sc;
    std::string port = "COM1", portsDir, readyFile, fixturePort;
    bool log = false;
    // The environment supplies the trace text first; a later --trace option overwrites it.
    const char* traceEnv = std::getenv("TYXSIM_TRACE");
    std::string traceText = traceEnv ? traceEnv : "";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Consumes the next argument by advancing i, so the loop does not read it again as an
        // option; a missing value ends the process with status 2.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << "tyxsim: " << a << " needs a value\n";
                std::exit(2);
            }
            return argv[++i];
        };
        // Bounds are inclusive: "--revision 255" passes, "--revision 256" exits with status 2
        // after printing the offending text.
        auto number = [&](long lo, long hi) {
            const std::string v = value();
            long n = 0;
            if (!Number(v, n) || n < lo || n > hi) {
                std::cerr << "tyxsim: bad value for " << a << ": " << v << "\n";
                std::exit(2);
            }
            return n;
        };
        if (a == "--port") {
            port = value();
        } else if (a == "--ports-dir") {
            portsDir = value();
        } else if (a == "--kind") {
            const std::string v = value();
            auto k = qelsim::ParseUnitKind(v);
            if (!k) {
                std::cerr << "tyxsim: unknown kind " << v << "\n";
                return 2;
            }
            sc.kind = *k;
        } else if (a == "--firmware") {
            const std::string v = value();
            if (!qelsim::ParseFirmwareText(v, sc)) {
                std::cerr << "tyxsim: bad firmware version " << v << "\n";
                return 2;
            }
        } else if (a == "--revision") {
            sc.revision = uint8_t(number(0, 255));
        } else if (a == "--families") {
            sc.families = uint8_t(number(0, 255));
        } else if (a == "--max-packet") {
            sc.maxPacket = uint8_t(number(0, 255));
        } else if (a == "--vdd") {
            const std::string v = value();
            char* end = nullptr;
            // The whole text must parse as a number within 0..20 volts inclusive; "5V" fails
            // because end stops at the 'V'.
            sc.vdd = std::strtod(v.c_str(), &end);
            if (v.empty() || *end || sc.vdd < 0 || sc.vdd > 20) {
                std::cerr << "tyxsim: bad supply voltage " << v << "\n";
                return 2;
            }
        } else if (a == "--chip") {
            sc.chip = value();
        } else if (a == "--answer-delay") {
            sc.answerDelayMs = uint32_t(number(0, 60000));
        } else if (a == "--keldo-start") {
            sc.keldoStartMs = uint32_t(number(0, 120000));
        } else if (a == "--wire-time") {
            sc.wireTime = true;
        } else if (a == "--unit-pic16") {
            sc.unitWordAddresses = true;
        } else if (a == "--mc-version") {
            sc.mcVersion = uint16_t(number(0, 0xFFFF));
        } else if (a == "--ready-file") {
            readyFile = value();
        } else if (a == "--log") {
            log = true;
        } else if (a == "--trace") {
            traceText = value();
        } else if (a == "--fixture") {
            // A fixture port also switches the unit to the test-bench wiring, so the flag and the
            // second pty always go together.
            fixturePort = value();
            sc.productionWiring = true;
        } else if (a == "--help" || a == "-h") {
            Usage(std::cout);
            return 0;
        } else {
            std::cerr << "tyxsim: unknown option " << a << "\n";
            Usage(std::cerr);
            return 2;
        }
    }

    // The zero-initialised sigaction carries no flags and an empty mask, so only the handler is
    // set.
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // Ignoring SIGPIPE turns a write to a closed peer into an error return instead of terminating
    // the simulator.
    signal(SIGPIPE, SIG_IGN);

    auto unit = std::make_shared<qelsim::SimUnit>(sc);
    unit->KeepTranscript(false); // served for hours: only the live log sees the traffic
    if (!sc.chip.empty()) {
        std::string error;
        auto chip = qelsim::CreateChipModel(sc.chip, qelsim::DefaultDatabaseFile(), error);
        if (!chip) {
            std::cerr << "tyxsim: " << error << "\n";
            return 2;
        }
        unit->SetTargetMemory(chip);
        // The trace is applied only when the chip model is a DebugModel and trace text exists;
        // otherwise any trace text is dropped without a message, as it is when no --chip is given.
        if (auto debug = std::dynamic_pointer_cast<qelsim::DebugModel>(chip); debug && !traceText.empty()) {
            qelsim::Trace trace;
            if (!qelsim::ParseTraceText(traceText, trace, error)) {
                std::cerr << "tyxsim: " << error << "\n";
                return 2;
            }
            debug->SetTrace(std::move(trace));
        }
    }
    // std::endl flushes each line, so a reader of piped output sees the traffic as it happens.
    if (log) unit->SetEntryListener([](const qelsim::Entry& e) { std::cout << e.Describe() << std::endl; });
    qelsim::PtyServer server(unit);
    try {
        // Open failures end the process with status 1, distinct from the status 2 used for bad
        // options.
        server.Open(port, portsDir);
    } catch (const std::exception& e) {
        std::cerr << "tyxsim: " << e.what() << "\n";
        return 1;
    }
    std::cout << "tyxsim: " << qelsim::UnitKindName(sc.kind) << " unit on " << server.SlavePath() << " as "
              << server.EntryPath() << std::endl;
    std::unique_ptr<qelsim::FixtureServer> fixture;
    if (!fixturePort.empty()) {
        // Picks the fixture by the same two kinds that Impl::IsKeldo counts as Keldo; every other
        // kind gets the TYX fixture.
        const bool keldo = sc.kind == qelsim::UnitKind::Keldo || sc.kind == qelsim::UnitKind::KeldoBoot;
        if (keldo)
            fixture = std::make_unique<qelsim::KeldoFixture>(unit);
        else
            fixture = std::make_unique<qelsim::TyxFixture>(unit);
        try {
            // The fixture is opened only after the unit's own pty, and any failure here exits with
            // status 1 before the ready file is written.
            fixture->Open(fixturePort, portsDir);
            fixture->Start();
        } catch (const std::exception& e) {
            std::cerr << "tyxsim: " << e.what() << "\n";
            return 1;
        }
        std::cout << "tyxsim: " << (keldo ? "Keldo" : "TYX") << " fixture on " << fixture->SlavePath()
                  << " as " << fixturePort << std::endl;
    }
    // The ready file is written only after every pty is open, so a script waiting on it can
    // connect at once.
    if (!readyFile.empty()) {
        // Written aside and renamed, so that a script never reads a half-written file.
        const std::string tmp = readyFile + ".tmp";
        std::ofstream(tmp) << "ready\n";
        std::rename(tmp.c_str(), readyFile.c_str());
    }
    // Blocks until a signal sets g_stop.
    server.Serve(g_stop);
    server.Stop();
    // Shuts the fixture down explicitly so it is gone before "stopped" is printed; it holds its
    // own reference to the unit.
    fixture.reset();
    std::cout << "tyxsim: stopped" << std::endl;
    return 0;
}

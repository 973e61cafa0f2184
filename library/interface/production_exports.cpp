// Production, auxiliary and launcher exports.
#include "library/interface/production_exports.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "common/clock.h"
#include "common/ini_file.h"
#include "include/qeltyx/dbg.h"
#include "library/interface/application_info.h"
#include "library/interface/export_frame.h"
#include "library/link/command_set.h"
#include "library/link/keldo_commands.h"
#include "library/link/library_errors.h"
#include "library/link/link_layer.h"
#include "library/link/ll_processor.h"
#include "library/transport/build_variant.h"
#include "library/transport/serial_port.h"

// Declared so that posix_spawn can hand the launched program this process's environment.
extern char** environ;

namespace qel {

namespace {

// Binds the shared link to whatever connection and firmware text exist at this moment, so each
// export talks over the current connection. When Connection is null, the link is left without a
// device.
TQelLink& Link() {
    TQelLink& link = QelLink();
    link.SetDevice(Lib().Connection.get());
    link.FirmwareText = &Lib().UnitFirmwareText;
    return link;
}

// Reading the revision is allowed in every state that has QEL firmware, including both reload
// states. Writing it (DBG_WRITE_REVISION) is allowed only with kUnitTyx.
constexpr uint32_t kStatesRevisionRead =
    StateBit(kUnitTyx) | StateBit(kUnitReloadOld) | StateBit(kUnitKeldo) | StateBit(kUnitReloadNew);

// Built once, on first use. Each entry pairs a revision with its fixture steps, and each step
// holds the signal states to set and the five characters the fixture must answer. Revisions 96 and
// 160 share the same step list.
const std::vector<std::pair<uint8_t, std::vector<FixtureStep>>>& FixtureTable() {
    static const std::vector<std::pair<uint8_t, std::vector<FixtureStep>>> table = [] {
        const std::vector<FixtureStep> first = {{{0x0B, 0x00, 0x99, 0x24, 0x06, 0x02}, "*UUUP"},
                                                {{0x0F, 0x00, 0x91, 0x20, 0x06, 0x20}, "*ULUL"},
                                                {{0x2B, 0x02, 0x88, 0x04, 0x04, 0x00}, "*LULH"},
                                                {{0x2F, 0x02, 0x80, 0x00, 0x04, 0x20}, "*LLLL"}};
        return std::vector<std::pair<uint8_t, std::vector<FixtureStep>>>{
            {96, first},
            {100,
             {{{0x2F, 0x00, 0x81, 0x00, 0x06, 0x0A}, "*LHUP"},
              {{0x2F, 0x00, 0x81, 0x00, 0x06, 0x18}, "*HHUH"},
              {{0x2F, 0x00, 0x81, 0x00, 0x06, 0x00}, "*LLUH"},
              {{0x2F, 0x02, 0x80, 0x00, 0x04, 0x10}, "*HLLH"},
              {{0x2F, 0x02, 0x80, 0x00, 0x04, 0x20}, "*LLLL"}}},
            {101,
             {{{0x2F, 0x02, 0x80, 0x00, 0x04, 0x11}, "*HLHH"},
              {{0x2F, 0x02, 0x80, 0x00, 0x04, 0x0A}, "*LHLP"},
              {{0x2F, 0x02, 0x80, 0x00, 0x04, 0x19}, "*HHHH"},
              {{0x2F, 0x02, 0x80, 0x00, 0x04, 0x08}, "*LHLH"},
              {{0x2F, 0x02, 0x80, 0x00, 0x04, 0x20}, "*LLLL"}}},
            {160, first}};
    }();
    return table;
}

// The cast to unsigned char keeps tolower away from negative char values, which it is not defined
// for.
std::string Lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string AsText(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

// A fixture on a serial port of its own at 9600 bit/s, opened for one export call and released on
// every path out.
class FixturePort {
public:
    // Opens the port of the given settings section; a failure raises the set-up message.
    FixturePort(const char* section, int defaultPort) {
        // Errors from reading the settings, configuring the port or opening it all come out as one
        // set-up message. A throw here means the destructor never runs.
        try {
            TIniFile ini(FixtureSettingsPath());
            // The default port comes from the caller: 2 for the production tests, 1 for the Keldo
            // fixture.
            port_.SetPortNumber(ini.ReadInteger(section, "Port", defaultPort));
            port_.SetBaudRate(9600);
            port_.SetActive(true);
        } catch (const std::exception& e) {
            throw std::runtime_error(std::string("Could not set up COMM port: ") + e.what() +
                                     ". Try modifying MAV.INI.");
        }
        // The fixture gets a link of its own, so the shared QelLink() link stays bound to the
        // unit's connection.
        link_.SetDevice(&port_);
    }
    // Errors while closing are swallowed because a destructor must not throw.
    ~FixturePort() {
        try {
            port_.SetActive(false);
        } catch (...) {
        }
    }
    // Copying is deleted because link_ points at this object's own port_; a copy's link would
    // still point at the original port.
    FixturePort(const FixturePort&) = delete;
    FixturePort& operator=(const FixturePort&) = delete;

    void Write(const std::string& s) { port_.WriteString(Bytes(s.begin(), s.end())); }
    // Exactly n characters within timeoutMs, or "" (the idle hook runs meanwhile).
    std::string Read(uint32_t n, uint32_t timeoutMs) { return AsText(link_.ReadBytes(n, timeoutMs)); }
    // Every character already waiting.
    std::string TakeWaiting() {
        // Takes one byte at a time for as long as the port reports input waiting, with no wait, so
        // it stops at the first gap.
        std::string out;
        while (port_.Available(1) > 0) out.push_back(char(port_.ReadByte()));
        return out;
    }
    // Drops unread input so that leftover characters from one step cannot show up in the next
    // read.
    void Discard() { port_.PurgeInput(); }

private:
    TComPort port_;
    TQelLink link_;
};

// ---- revision ----

// Runs op; when it fails, resets the unit, awaits its greeting and runs op once more (the USB build
// then brings the line back to the speed it had). A failure of the second attempt carries prefix.
template <class Op> void WithOneRecovery(const char* prefix, bool checkFirst, Op&& op) {
    // Connection must exist here because it is dereferenced. The speed is captured before the
    // first attempt so that the USB build can bring it back after a reset.
    TQelLink& link = Link();
    const int32_t speed = Lib().Connection->BaudRate();
    try {
        // With checkFirst set, only a CheckUnit failure leads to the recovery path. A failure of
        // op after a good check is swallowed, so DBG_READ_REVISION sees an empty answer and
        // reports 255.
        if (checkFirst) {
            link.CheckUnit();
            try {
                op();
            } catch (const std::exception&) {
                // A failed read alone leaves the answer empty.
            }
        } else {
            op();
        }
        return;
    } catch (const std::exception&) {
    }
    // Second attempt: reset the unit, wait for its greeting, then run op. Any failure at this
    // stage, including the speed change, is rethrown with the caller's prefix.
    try {
        link.ResetLink();
        link.AwaitGreeting();
        op();
        if (ThisBuild().usb) ChangeBaudRate(link, speed, 500);
    } catch (const std::exception& e) {
        throw std::runtime_error(prefix + std::string(e.what()));
    }
}

// ---- production tests ----

bool Fail(uint8_t* error, int32_t capacity, const std::string& message) {
    // Returns false so that callers can report and leave with a single `return Fail(...)`.
    ToTextBuf(error, capacity, message);
    return false;
}

// Turns the programming voltage on and records analog bytes 3 and 4 of the signal report for tests
// 6 and 7. It then plays every step of the revision's class against the fixture, and finally
// resets the unit before turning the voltage off.
bool FixtureTest(uint8_t revision, uint8_t* analog0, uint8_t* analog1, uint8_t* error, int32_t capacity) {
    TQelLink& link = Link();
    // Example: revision 97 has no entry of its own, 97 & 0xE0 = 96, so the first list is used and
    // 96 is sent. Revision 5 matches nothing and fails with the no-steps message.
    const FixtureClass cls = FixtureClassFor(revision);
    if (cls.steps.empty())
        return Fail(error, capacity,
                    "The test fixture has no test steps for revision " + std::to_string(revision));
    try {
        ProgrammingVoltageOn(link, false);
        SetTargetROMAccess(link, 0);
        Delay(1000);
        const Bytes signals = ReportSignalStates(link);
        // At least five bytes are needed because indexes 3 and 4 are read.
        if (signals.size() < 5) throw std::runtime_error("Short signal-state report");
        if (analog0) *analog0 = signals[3];
        if (analog1) *analog1 = signals[4];
    } catch (const std::exception& e) {
        return Fail(error, capacity, std::string("Could not set the programming voltage: ") + e.what());
    }
    // Using optional lets the port be opened inside the try while it lives through the loop; it
    // closes on every return.
    std::optional<FixturePort> fixture;
    try {
        fixture.emplace("Production Tests", 2);
    } catch (const std::exception& e) {
        return Fail(error, capacity, e.what());
    }
    // The fixture answer timeout is 10 s in the USB build and 1 s in the serial build.
    const uint32_t answerTimeout = ThisBuild().usb ? 10000 : 1000;
    for (size_t i = 0; i < cls.steps.size(); ++i) {
        const FixtureStep& step = cls.steps[i];
        try {
            SetSignalStates(link, step.signals);
        } catch (const std::exception& e) {
            return Fail(error, capacity, e.what());
        }
        Delay(500);
        // The byte sent is the revision that matched in the table, not the revision the caller
        // passed.
        fixture->Write(std::string(1, char(cls.sent)));
        Delay(500);
        // Read returns "" when fewer than five characters arrive, which produces the "did not
        // provide enough data" message. The test number in the message counts from 0.
        const std::string answer = fixture->Read(5, answerTimeout);
        fixture->Discard();
        if (answer != step.answer) {
            std::string m = answer.empty() ? std::string("The test fixture did not provide enough data")
                                           : "The test fixture provided an incorrect response: " + answer;
            m += " for test #" + std::to_string(i) + " the response should have been " + step.answer;
            if (ThisBuild().usb) m += " rev" + std::to_string(cls.sent);
            return Fail(error, capacity, m);
        }
    }
    // The voltage is switched off only after the unit has been reset, greeted and checked. A
    // failure anywhere in that chain is reported as a voltage-off failure.
    try {
        link.ResetLink();
        link.AwaitGreeting();
        link.CheckUnit();
        ProgrammingVoltageOff(link);
    } catch (const std::exception& e) {
        return Fail(error, capacity, std::string("Could not turn off the programming voltage: ") + e.what());
    }
    return true;
}

bool SupplyCurrentTest(uint8_t* current, uint8_t* error, int32_t capacity) {
    std::string received;
    {
        // The block scope closes the fixture port before the reading is parsed.
        std::optional<FixturePort> fixture;
        try {
            fixture.emplace("Production Tests", 2);
        } catch (const std::exception& e) {
            return Fail(error, capacity, e.what());
        }
        fixture->Write("C");
        Delay(50);
        received = fixture->Read(1, 1000);
        // The remaining characters are gathered only once the first one arrived within the 1 s
        // wait.
        if (!received.empty()) received += fixture->TakeWaiting();
    }
    if (received.empty()) return Fail(error, capacity, "The test fixture did not respond to command \"C\"");
    // The last two characters are dropped. What remains must be one to three digits, no more than
    // 255, and it is checked before stoi sees it.
    const std::string digits = received.size() > 2 ? received.substr(0, received.size() - 2) : std::string();
    bool valid = !digits.empty() && digits.size() <= 3;
    for (char c : digits) valid = valid && std::isdigit(static_cast<unsigned char>(c));
    if (!valid || std::stoi(digits) > 255)
        return Fail(error, capacity, "The test fixture gave an invalid current reading: " + received);
    // Example: reading 250 gives (1 − 250/256) × 2475 ≈ 58 mA, which passes. Reading 128 gives
    // 1238 mA, which fails.
    const int mA = SupplyCurrentOf(std::stoi(digits));
    // Only the low eight bits are stored, even for a failing value. Reading 0 gives 2475 mA,
    // stored as 171.
    if (current) *current = uint8_t(mA & 0xFF);
    // With this limit, only readings from 244 (116 mA) to 255 pass; 243 gives 126 mA.
    if (mA <= 120) return true;
    return Fail(error, capacity,
                "The current(C=" + digits + " " + std::to_string(mA) + " ma) is not in range");
}

bool ProductionTest(uint8_t test, uint8_t revision, uint8_t* version, int32_t versionCapacity,
                    uint8_t* current, uint8_t* analog0, uint8_t* analog1, uint8_t* error, int32_t capacity) {
    TLibraryState& lib = Lib();
    TQelLink& link = Link();
    // Test numbers 1 to 8. In tests 3 and 4, link errors and a too-short report from at()
    // propagate to RunFrame rather than being turned into a message here.
    switch (test) {
    case 1:
        try {
            link.ResetLink();
            link.AwaitGreeting();
            link.CheckUnit();
        } catch (...) {
            return Fail(error, capacity, "The device did not reset correctly");
        }
        return true;
    case 2:
        try {
            ToTextBuf(version, versionCapacity, ReportFirmwareVersion(link));
        } catch (const std::exception& e) {
            return Fail(error, capacity, e.what());
        }
        return true;
    case 3:
        // SetRTS(false) must leave bit 0x10 of report byte 1 set, and SetRTS(true) must clear it.
        SetSignalStates(link, {0xFF, 0xDF, 0x99, 0x00, 0xFF, 0x40});
        lib.Connection->SetRTS(false);
        if (!(ReportSignalStates(link).at(1) & 0x10))
            return Fail(error, capacity, "B4 did not reflect RTS when set high");
        lib.Connection->SetRTS(true);
        if (ReportSignalStates(link).at(1) & 0x10)
            return Fail(error, capacity, "B4 did not reflect RTS when set low");
        return true;
    case 4:
        // The two signal settings differ only in byte 4. With 0x00, CTS must read true; with 0xFF,
        // it must read false.
        SetSignalStates(link, {0xFF, 0xDF, 0x99, 0x00, 0x00, 0x40});
        if (!lib.Connection->CTS()) return Fail(error, capacity, "CTS did not reflect B5 when set to high");
        SetSignalStates(link, {0xFF, 0xDF, 0x99, 0x00, 0xFF, 0x40});
        if (lib.Connection->CTS()) return Fail(error, capacity, "CTS did not reflect B5 when set to low");
        return true;
    case 5:
        return FixtureTest(revision, analog0, analog1, error, capacity);
    case 6: {
        // Tests 6 and 7 check the value the caller passes in through the pointer, which test 5
        // fills. A null pointer counts as 0 and fails.
        const uint8_t v = analog0 ? *analog0 : 0;
        if (v >= 164) return true;
        return Fail(error, capacity, "Analog input 0 (" + std::to_string(v) + ") was not in range");
    }
    case 7: {
        const uint8_t v = analog1 ? *analog1 : 0;
        if (v >= 90) return true;
        return Fail(error, capacity, "Analog input 1 (" + std::to_string(v) + ") was not in range");
    }
    case 8:
        return SupplyCurrentTest(current, error, capacity);
    default:
        return Fail(error, capacity, "This test is not supported in this DLL");
    }
}

// ---- Keldo ----

bool KeldoFixtureTest(uint8_t* error, int32_t capacity) {
    // Checks the unit, opens the fixture (KELDO section, default port 1) and expects "E" echoed
    // back. Then, for each pinout group, it expects "T", the group letter and "00"; groups run A
    // to Q, or A to R when the bootloader hardware revision is 4 or above.
    TQelLink& link = Link();
    std::optional<FixturePort> fixture;
    try {
        link.CheckUnit();
        fixture.emplace("KELDO Production Tests", 1);
    } catch (const std::exception& e) {
        // FixturePort's own message already starts with the set-up prefix, while CheckUnit errors
        // are wrapped here, so both read the same way. rfind at 0 works as a starts-with test.
        const std::string m = e.what();
        return Fail(error, capacity,
                    m.rfind("Could not set up COMM port: ", 0) == 0
                        ? m
                        : "Could not set up COMM port: " + m + ". Try modifying MAV.INI.");
    }
    fixture->Write("E");
    const std::string echo = fixture->Read(1, 1000);
    if (echo != "E")
        return Fail(error, capacity, "Keldo Test Fixture didnot echo properly, expected an E got" + echo);
    const int groups = link.BootloaderHardwareRevision >= 4 ? 18 : 17;
    for (int g = 0; g < groups; ++g) {
        const char letter = char('A' + g);
        const std::string expected = std::string("T") + letter + "00";
        try {
            KeldoSetPinout(link, uint8_t(g), 500);
            SetTargetROMAccess(link, 0);
            KeldoConfigurePinout(link);
        } catch (const std::exception& e) {
            return Fail(error, capacity, e.what());
        }
        fixture->Write(std::string("T") + letter);
        Delay(75);
        // Read gives exactly four characters or none, so a non-empty answer always has indexes 1
        // to 3.
        const std::string answer = fixture->Read(4, 100);
        fixture->Discard();
        if (answer == expected) continue;
        // With an empty answer, the pin is "" and "P" is sent alone. The pin answer is still
        // collected even though the empty-answer message does not use it.
        const std::string pin = answer.size() >= 4 ? answer.substr(2, 2) : std::string();
        fixture->Write("P" + pin);
        const std::string pinAnswer = fixture->Read(14, 1000);
        fixture->Discard();
        if (answer.empty())
            return Fail(error, capacity,
                        "didnot receive response, expected " + expected + "received nothing");
        return Fail(error, capacity,
                    "expected " + expected + " received " + answer + "\n\rpin " + pin + " in group " +
                        answer.substr(1, 1) + " failed \n\rthe pin response is " + pinAnswer);
    }
    return true;
}

constexpr FrameRule KeldoFrame(const char* name) {
    // A frame rule that admits the export only when a Keldo unit answered.
    return {name, true, StateBit(kUnitKeldo)};
}

// ---- launcher ----

// Runs the control program in a thread of its own: started with this process's environment, no
// arguments and the host program's directory as working directory, then awaited until it ends.
class TTYXRLauncher {
public:
    explicit TTYXRLauncher(std::string path) : path_(std::move(path)) {}
    // Joining here means the thread never outlives the launcher object, including on an early
    // return from LaunchConfiguration.
    ~TTYXRLauncher() {
        if (thread_.joinable()) thread_.join();
    }
    void Start() {
        thread_ = std::thread([this] { Run(); });
    }
    // done_ is stored after success_ and message_ are written, so once Done() reads true the other
    // thread can read them.
    bool Done() const { return done_.load(); }
    bool Success() const { return success_; }
    const std::string& Message() const { return message_; }

private:
    void Run() {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string cwd = TApplicationInfo::Instance().HostDirectory();
        // The child changes into the host program's directory before the program starts.
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        std::string arg0 = path_;
        // The program gets only its own path as argv[0] and no further arguments.
        char* argv[] = {arg0.data(), nullptr};
        pid_t pid = 0;
        const int rc = posix_spawn(&pid, path_.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc == 0) {
            int status = 0;
            // waitpid is retried when a signal interrupts it. The exit status is not examined, so
            // success_ only says whether the program could be started.
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        } else {
            message_ = "Could not start the program";
            success_ = false;
        }
        done_.store(true);
    }

    std::string path_;
    std::thread thread_;
    std::atomic<bool> done_{false};
    bool success_ = true;
    std::string message_;
};

bool LaunchConfiguration(const std::string& directory, LaunchSettings* settings, uint8_t* error,
                         int32_t capacity) {
    TLibraryState& lib = Lib();
    // The connection's port stays closed for the whole run of the program.
    TCommDevice* port = lib.Connection.get();
    if (port) port->SetActive(false);
    const std::string path = directory + "/tyx";
    TTYXRLauncher launcher(path);
    launcher.Start();
    while (!launcher.Done()) {
        CallIdleHook();
        CurrentClock().WaitReadable(-1, 1);
    }
    // The port comes back whether the program ran or not.
    std::string reopenError;
    // Connection is checked again because the port pointer taken earlier may be null.
    if (lib.Connection) {
        try {
            lib.Connection->SetActive(true);
        } catch (const std::exception& e) {
            reopenError = std::string("Error reopening the port: ") + e.what();
        }
    }
    // A launch failure is reported ahead of a reopen failure, but the reopen is attempted either
    // way.
    if (!launcher.Success())
        return Fail(error, capacity, "Could not run " + path + ": " + launcher.Message());
    if (!reopenError.empty()) return Fail(error, capacity, reopenError);
    TIniFile ini(directory + "/tyxr.ini");
    if (settings) {
        // Settings come from tyxr.ini in the given directory, with defaults of port 1 and 19200
        // baud.
        settings->port = ini.ReadInteger("CONNECTION", "Port", 1);
        settings->baud = ini.ReadInteger("CONNECTION", "Baud", 19200);
    }
    return true;
}

} // namespace

FixtureClass FixtureClassFor(uint8_t revision) {
    const auto& table = FixtureTable();
    // First the exact revision is looked up, then the revision with its low five bits cleared. For
    // example, 170 falls to 160. The returned class carries the revision that matched.
    for (uint8_t wanted : {revision, uint8_t(revision & 0xE0)}) {
        for (const auto& [rev, steps] : table)
            if (rev == wanted) return {steps, wanted};
    }
    return {{}, revision};
}

int SupplyCurrentOf(int reading) {
    // The reading runs from 0 to 255 and maps to 2475 mA down to about 10 mA, rounded to the
    // nearest mA. For example, reading 255 gives 9.67, which rounds to 10.
    return int(std::lround((1.0 - reading / 256.0) * 4.95 / 2.0 * 1000.0));
}

std::string FixtureSettingsPath() {
    namespace fs = std::filesystem;
    const fs::path dir = TApplicationInfo::Instance().HostDirectory();
    std::error_code ec;
    // The host directory is searched for mav.ini ignoring case. If none is found, or the directory
    // cannot be read and ec stops the loop, the path falls back to MAV.INI in the same directory.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (Lower(it->path().filename().string()) == "mav.ini") return it->path().string();
    return (dir / "MAV.INI").string();
}

} // namespace qel

using namespace qel;

extern "C" {

QELTYX_API qel_bool DBG_READ_REVISION(uint8_t* revision, qel_textbuf error, int32_t capacity) {
    return RunFrame({"DBG_READ_REVISION", true, kStatesRevisionRead}, error, capacity, [&] {
        // Reads one byte from unit EEPROM address 0. An answer left empty by a swallowed read
        // failure is reported as 255.
        memdata answer;
        WithOneRecovery("Could not read the revision number: ", true,
                        [&] { answer = ReadUnitEEPROM(Link(), 0, 1); });
        if (revision) *revision = answer.data.empty() ? 255 : answer.data[0];
        return true;
    });
}

QELTYX_API qel_bool DBG_WRITE_REVISION(uint8_t revision, qel_textbuf error, int32_t capacity) {
    return RunFrame({"DBG_WRITE_REVISION", true, StateBit(kUnitTyx)}, error, capacity, [&] {
        // Without checkFirst, a failed write goes straight to the reset-and-retry path.
        WithOneRecovery("Could not write the revision number: ", false,
                        [&] { WriteUnitEEPROM(Link(), 0, Bytes{revision}); });
        return true;
    });
}

QELTYX_API qel_bool DBG_TEST_PRODUCTION(uint8_t test, uint8_t revision, qel_textbuf version,
                                        int32_t versionCapacity, uint8_t* current, uint8_t* analog0,
                                        uint8_t* analog1, qel_textbuf error, int32_t capacity) {
    return RunFrame(StandardFrame("DBG_TEST_PRODUCTION"), error, capacity, [&] {
        return ProductionTest(test, revision, version, versionCapacity, current, analog0, analog1, error,
                              capacity);
    });
}

QELTYX_API qel_bool DBG_KELDO_SET_TARGET(uint8_t socket, uint16_t supply, qel_textbuf error,
                                         int32_t capacity) {
    return RunFrame(KeldoFrame("DBG_KELDO_SET_TARGET"), error, capacity, [&] {
        TQelLink& link = Link();
        link.CheckUnit();
        uint8_t pinout = socket;
        uint8_t vpp = 4;
        // 'A'–'Z' select pinout 0–25 with Vpp 4, and 'a'–'z' select the same pinouts with Vpp 3.
        // Any other byte is used as the pinout itself with Vpp 4. For example, 'c' gives pinout 2
        // with Vpp 3.
        if (socket >= 'A' && socket <= 'Z') {
            pinout = uint8_t(socket - 'A');
        } else if (socket >= 'a' && socket <= 'z') {
            vpp = 3;
            pinout = uint8_t(socket - 'a');
        }
        // Vpp is selected before the pinout is set.
        KeldoSelectVpp(link, vpp);
        KeldoSetPinout(link, pinout, supply);
        return true;
    });
}

QELTYX_API qel_bool DBG_KELDO_DEACTIVATE(uint8_t status, qel_textbuf error, int32_t capacity) {
    return RunFrame(KeldoFrame("DBG_KELDO_DEACTIVATE"), error, capacity, [&] {
        Link().CheckUnit();
        KeldoDeactivate(Link(), status);
        return true;
    });
}

QELTYX_API qel_bool DBG_KELDO_BUTTON_PRESSED(uint8_t* pressed, qel_textbuf error, int32_t capacity) {
    // Unlike the other Keldo exports, this one has no name in its frame and skips CheckUnit; it
    // only polls the button.
    return RunFrame({nullptr, true, StateBit(kUnitKeldo)}, error, capacity, [&] {
        const uint8_t p = Link().PollButton();
        if (pressed) *pressed = p;
        return true;
    });
}

QELTYX_API qel_bool DBG_KELDO_SET_STATUS(uint8_t status, qel_textbuf error, int32_t capacity) {
    return RunFrame(KeldoFrame("DBG_KELDO_SET_STATUS"), error, capacity, [&] {
        Link().CheckUnit();
        KeldoSetStatus(Link(), status);
        return true;
    });
}

QELTYX_API qel_bool DBG_KELDO_PRODUCTION(qel_textbuf error, int32_t capacity) {
    return RunFrame(KeldoFrame("DBG_KELDO_PRODUCTION"), error, capacity, [&] {
        Link().CheckUnit();
        SetTargetROMAccess(Link(), 0);
        KeldoToggleClockData(Link());
        return true;
    });
}

QELTYX_API qel_bool DBG_KELDO_BUTTON_CONTROL(uint8_t enable, qel_textbuf error, int32_t capacity) {
    return RunFrame(KeldoFrame("DBG_KELDO_BUTTON_CONTROL"), error, capacity, [&] {
        Link().CheckUnit();
        KeldoButtonControl(Link(), enable);
        return true;
    });
}

QELTYX_API qel_bool DBG_KELDO_PRODUCTION_TEST(qel_textbuf error, int32_t capacity) {
    return RunFrame(KeldoFrame("DBG_KELDO_PRODUCTION_TEST"), error, capacity,
                    [&] { return KeldoFixtureTest(error, capacity); });
}

QELTYX_API qel_bool DBG_LAUNCH_CONFIGURATION(qel_text directory, LaunchSettings* settings, qel_textbuf error,
                                             int32_t capacity) {
    // The busy flag is held while the connection's port is closed, so no other export works on it.
    return RunFrame({"DBG_LAUNCH_CONFIGURATION", false, kStatesAny}, error, capacity,
                    [&] { return LaunchConfiguration(FromText(directory), settings, error, capacity); });
}

QELTYX_API qel_bool DBG_SEND_LL_COMMAND(int32_t operation, qel_text command, qel_textbuf reply,
                                        int32_t replyCapacity, qel_textbuf error, int32_t capacity) {
    return RunFrame({"DBG_SEND_LL_COMMAND", false, kStatesAny}, error, capacity, [&] {
        TLibraryState& lib = Lib();
        // The processor is made on the first low-level command and kept until Reset. It is given
        // the connection, the shared link and the build kind.
        if (!lib.LowLevel)
            lib.LowLevel = std::make_unique<TLLProcessor>(lib.Connection, QelLink(), ThisBuild().usb);
        std::optional<std::string> replyText, errorText;
        const bool ok = lib.LowLevel->Execute(operation, FromText(command), replyText, errorText);
        // The reply and error buffers are written only when the processor provides text; otherwise
        // they are left untouched.
        if (replyText) ToTextBuf(reply, replyCapacity, *replyText);
        if (errorText) ToTextBuf(error, capacity, *errorText);
        return ok;
    });
}

} // extern "C"

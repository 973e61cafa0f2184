// The interface frames' and service windows' rules without a window: expected-ID scoring and report
// texts, the signal loops, the frame buttons, the production test and the troubleshooter.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "control/core/interface_frame_logic.h"
#include "control/core/production_test.h"
#include "control/core/signal_logic.h"
#include "fake_service_library.h"
#include "tests/control/fake_debugger.h"

using namespace tyx;
using tyxtest::FakeServiceLibrary;
using tyxtest::ScriptedUi;

// The expected scores fit this rule: an invalid read scores 0, a valid one 2 plus 1 when a later
// read equals it; the ID with the highest score wins, the first on a tie, and 0 when all are
// invalid.
TEST(ExpectedDeviceId, ScoresOfThreeReads) {
    struct Case {
        std::array<std::uint32_t, 3> ids;
        std::array<int, 3> scores;
        std::uint32_t expected;
    } cases[] = {
        {{0x1234, 0x1234, 0x5678}, {3, 2, 2}, 0x1234}, {{0x3FFF, 0x5678, 0x5678}, {0, 3, 2}, 0x5678},
        {{0x3FFF, 0x3FFF, 0x3FFF}, {0, 0, 0}, 0},      {{0x1111, 0x2222, 0x3333}, {2, 2, 2}, 0x1111},
        {{0x5678, 0x1234, 0x1234}, {2, 3, 2}, 0x1234}, {{0, 0xFFFF, 0xFFFFFFFF}, {0, 0, 0}, 0},
    };
    for (const auto& c : cases) {
        std::array<int, 3> scores{};
        // The first ID is streamed in hex so a failing case can be told apart.
        EXPECT_EQ(ExpectedDeviceId(c.ids, &scores), c.expected) << std::hex << c.ids[0];
        EXPECT_EQ(scores, c.scores) << std::hex << c.ids[0];
    }
}

TEST(ExpectedDeviceId, IdTextAndReportTexts) {
    std::uint32_t id = 0;
    ASSERT_TRUE(DeviceIdOf("PIC18=1A2B\r\n", id));
    EXPECT_EQ(id, 0x1A2Bu);
    EXPECT_FALSE(DeviceIdOf("nothing\r\n", id));
    ASSERT_TRUE(DeviceIdOf("DSPIC=2G\r\n", id)); // not hexadecimal: -1, an invalid ID
    EXPECT_EQ(id, 0xFFFFFFFFu);
    // Spaces and a 0x prefix are allowed; an empty text gives 0.
    EXPECT_EQ(ParseHexNumberText(" 0x45 "), 0x45);
    EXPECT_EQ(ParseHexNumberText(""), 0);
    // Picks the value of the named line from a multi-line reply.
    EXPECT_EQ(NameValue("PIC16=0F81\r\nPIC18=FFFF\r\n", "PIC18"), "FFFF");

    // Without an expected ID both texts say no valid ID exists.
    IdCounts counts;
    EXPECT_EQ(counts.RunningLine(), "Correct result counting is disabled due to an incorrect device ID");
    EXPECT_EQ(counts.FinalReport(), "A valid device ID could not be found");
    counts.expected = 0x0F81;
    // With an expected ID but no reads the percentage is 0.00 rather than a division by zero.
    EXPECT_EQ(counts.FinalReport(),
              "Device ID: 00000F81 Correct count: 0 Incorrect count: 0 Percentage correct: 0.00");
    counts.Count(0x0F81);
    counts.Count(0x0F81);
    counts.Count(0x3FFF);
    EXPECT_EQ(counts.RunningLine(), "Device ID: 00000F81 Correct count: 2 Incorrect count: 1");
    // Two of three reads correct: 66.67, with two decimals.
    EXPECT_EQ(counts.FinalReport(),
              "Device ID: 00000F81 Correct count: 2 Incorrect count: 1 Percentage correct: 66.67");
    // Family numbers map to the bits 1 << n: 1 gives 0x02, 2 gives 0x04, 4 gives 0x10.
    EXPECT_EQ(FamilyByte(1), 0x02);
    EXPECT_EQ(FamilyByte(2), 0x04);
    EXPECT_EQ(FamilyByte(4), 0x10);
}

namespace {
// Collects the reports and errors a loop sends to its sink.
struct Recorder {
    std::vector<std::string> reports, errors;
    // The lambdas capture this, so the Recorder must outlive the sink it returns.
    SignalSink Sink() {
        return {[this](const std::string& r) { reports.push_back(r); },
                [this](const std::string& e) { errors.push_back(e); }};
    }
};
} // namespace

// The loops run on the test's thread here; the stop is asked from inside the library.
TEST(SignalLoops, DeviceIdReadsCountAgainstTheExpectedId) {
    FakeServiceLibrary lib;
    // The first three reads give 1234, 1234 and 5678, so 1234 is expected; reads 4 to 7 then count
    // two matches and one mismatch, and the text with no ID counts as neither.
    lib.deviceIdTexts = {"PIC18=1234\r\n", "PIC18=1234\r\n", "PIC18=5678\r\n", "PIC18=1234\r\n",
                         "PIC18=9999\r\n", "nothing\r\n",    "PIC18=1234\r\n"};
    TStopRequest stop;
    Recorder rec;
    auto sink = rec.Sink();
    auto report = sink.report;
    // Wraps the reporter so the stop is asked once seven reads have been made.
    sink.report = [&](const std::string& r) {
        report(r);
        if (lib.deviceIdReads == 7) stop.Request();
    };
    RunDeviceIdReads(lib, 2, stop, sink);
    // Family 2 is sent as its byte, 4.
    EXPECT_EQ(lib.Calls().front(), "GetDeviceId 4");
    EXPECT_EQ(rec.reports.front(),
              "Now generating a signal on B6 and B7.\nClick on the same button again to stop\n");
    EXPECT_EQ(rec.reports.back(),
              "Device ID: 00001234 Correct count: 2 Incorrect count: 1 Percentage correct: 66.67");
    EXPECT_EQ(rec.reports[rec.reports.size() - 2],
              "Now generating a signal on B6 and B7.\nClick on the same button again to stop\n"
              "Device ID: 00001234 Correct count: 1 Incorrect count: 1"); // the line is renewed before a read
    EXPECT_TRUE(rec.errors.empty());
}

TEST(SignalLoops, InvalidFirstReadsDisableCountingAndAFailureEndsTheReads) {
    FakeServiceLibrary lib;
    // The one text repeats, so every read gives the same ID, which scores 0.
    lib.deviceIdTexts = {"PIC16=3FFF\r\n"};
    // The sixth read fails.
    lib.failDeviceIdAt = 5;
    TStopRequest stop;
    Recorder rec;
    RunDeviceIdReads(lib, 1, stop, rec.Sink());
    // Three reads to look for the ID and three counting reads, the last of which fails and ends
    // the loop.
    EXPECT_EQ(lib.deviceIdReads, 6);
    // The failure goes to the error channel once and is also reported as a line.
    EXPECT_EQ(rec.errors, std::vector<std::string>{"no target"});
    EXPECT_NE(std::find(rec.reports.begin(), rec.reports.end(),
                        "Now generating a signal on B6 and B7.\nClick on the same button again to stop\n"
                        "Correct result counting is disabled due to an incorrect device ID"),
              rec.reports.end());
    EXPECT_EQ(rec.reports[rec.reports.size() - 2], "no target");
    EXPECT_EQ(rec.reports.back(), "A valid device ID could not be found");

    // A failure among the three first reads: no counting reads at all.
    FakeServiceLibrary lib2;
    // The second of the three first reads fails.
    lib2.failDeviceIdAt = 1;
    TStopRequest stop2;
    Recorder rec2;
    RunDeviceIdReads(lib2, 4, stop2, rec2.Sink());
    // The reads end right at the failure, with no third read and no counting.
    EXPECT_EQ(lib2.deviceIdReads, 2);
    EXPECT_EQ(rec2.reports,
              (std::vector<std::string>{
                  "Now generating a signal on B6 and B7.\nClick on the same button again to stop\n",
                  "no target", "A valid device ID could not be found"}));
}

TEST(SignalLoops, SquareWaveEndsWithVppOffAndReportsFailures) {
    FakeServiceLibrary lib;
    TStopRequest stop;
    Recorder rec;
    auto sink = rec.Sink();
    // Stops after the second report; in the first run the stop is already asked.
    sink.report = [&](const std::string& r) {
        rec.reports.push_back(r);
        if (rec.reports.size() == 2) stop.Request();
    };
    stop.Request(); // asked before the first cycle: nothing is switched
    RunSquareWave(lib, stop, sink);
    // No Vpp switching happens when the stop comes before the first cycle, yet the loop still
    // reports completion.
    EXPECT_EQ(lib.voltageCalls, 0);
    EXPECT_EQ(rec.reports.back(), "Operation complete");

    FakeServiceLibrary lib2;
    lib2.failVoltageAt = 0; // switching Vpp on fails
    TStopRequest stop2;
    Recorder rec2;
    RunSquareWave(lib2, stop2, rec2.Sink());
    EXPECT_EQ(rec2.errors, std::vector<std::string>{"Vpp failed"});
    // After a failure there is no "Operation complete" line.
    EXPECT_EQ(rec2.reports,
              (std::vector<std::string>{
                  "Now generating a 13v square wave on MCLR.\nClick on the same button again to stop",
                  "Vpp failed"}));
}

namespace {
// Records each host call in order; disabled goes up and down so a test can check the disable and
// enable calls balance.
struct FakeHost : IFrameHost {
    std::vector<std::string> log;
    std::string port = "COM1";
    int disabled = 0;
    void DisableAll() override { ++disabled, log.push_back("DisableAll"); }
    void EnableAll() override { --disabled, log.push_back("EnableAll"); }
    void StatusMessage(const std::string& t) override { log.push_back("Status " + t); }
    void SetRunning(bool r) override { log.push_back(r ? "Running" : "Halted"); }
    void ReportStatus(const std::string& r) override { log.push_back("Report " + r); }
    void SetBusy(bool b) override { log.push_back(b ? "Busy" : "NotBusy"); }
    std::string PortText() const override { return port; }
};
} // namespace

TEST(InterfaceFrameLogic, ButtonsSetStatusAndTargetState) {
    FakeServiceLibrary lib;
    ScriptedUi ui;
    TMessages messages(ui);
    FakeHost host;
    TInterfaceFrameLogic frame(kPic18Frame, lib, messages, host);
    frame.VddClicked();
    // Each button disables the frame, sets a status and the target state, then enables it again.
    EXPECT_EQ(host.log, (std::vector<std::string>{"DisableAll", "Status There should now be Vdd on MCLR.",
                                                  "Running", "EnableAll"}));
    host.log.clear();
    frame.VssClicked();
    EXPECT_EQ(host.log[2], "Halted");
    host.log.clear();
    lib.deviceIdTexts = {"PIC18=1A2B\r\n"};
    frame.SingleShotClicked();
    // The status shows the ID text from the reply.
    EXPECT_EQ(host.log[1], "Status Device ID: 1A2B");
    EXPECT_EQ(ui.boxes.back().caption, "TYX");
    EXPECT_EQ(lib.Calls().back(), "GetDeviceId 4");
    frame.ReadVddClicked();
    // 4.987 is shown with two decimals as 4.99.
    EXPECT_EQ(ui.boxes.back().text, "Target Vdd = 4.99");
    // A failure of "Read Vdd": a TYX message captioned "TYX Error" in the PIC18 frame, the error dialog
    // in the others.
    lib.vdd = -1;
    frame.ReadVddClicked();
    // The PIC18 frame shows a plain message box captioned "TYX Error".
    EXPECT_EQ(ui.boxes.back().kind + "|" + ui.boxes.back().caption, "box|TYX Error");
    TInterfaceFrameLogic pic16(kPic16Frame, lib, messages, host);
    pic16.ReadVddClicked();
    // The PIC16 frame shows the error dialog instead.
    EXPECT_EQ(ui.boxes.back().kind + "|" + ui.boxes.back().caption, "special|TYX Error");
    // Every click, failing ones too, re-enables the frame.
    EXPECT_EQ(host.disabled, 0);
}

TEST(InterfaceFrameLogic, ReadVddOnATyxN9NeedsRevisionThree) {
    ScriptedUi ui;
    TMessages messages(ui);
    FakeHost host;
    // The port text names a TYX-N9 unit.
    host.port = "Qel TYX-N9 A1B2";
    // 0x62 refuses to measure, 0x63 measures.
    for (auto [revision, measures] : {std::pair{0x62, false}, {0x63, true}}) {
        FakeServiceLibrary lib;
        lib.revision = std::uint8_t(revision);
        TInterfaceFrameLogic frame(kDsPicFrame, lib, messages, host);
        frame.ReadVddClicked();
        const auto calls = lib.Calls();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "ReadVdd"), measures ? 1 : 0);
        if (!measures) {
            EXPECT_EQ(ui.boxes.back().text, "This revision of N9 cannot read target vdd");
            EXPECT_EQ(host.log[host.log.size() - 2], "Status N9 cannot read target Vdd");
        }
    }
    // An unreadable revision does not keep a TYX-N9 from measuring.
    FakeServiceLibrary lib;
    lib.revisionFails = true;
    // The host port still names a TYX-N9, here with a PIC16 frame.
    TInterfaceFrameLogic frame(kPic16Frame, lib, messages, host);
    frame.ReadVddClicked();
    EXPECT_EQ(ui.boxes.back().text, "Target Vdd = 4.99");
}

// ---- production test ----

namespace {
// Stores what the production test shows; enabled keeps every call so the order can be checked.
struct FakeProductionView : IProductionView {
    int number = 0;
    std::string type;
    std::vector<std::string> results;
    std::vector<bool> enabled;
    int RevisionNumber() const override { return number; }
    void SetRevisionNumber(int n) override { number = n; }
    void SetUnitType(const std::string& t) override { type = t; }
    void SetResults(const std::vector<std::string>& l) override { results = l; }
    void SetControlsEnabled(bool e) override { enabled.push_back(e); }
};
} // namespace

TEST(ProductionTest, GetAndSetKeepTheUnitType) {
    FakeServiceLibrary lib;
    ScriptedUi ui;
    TMessages messages(ui);
    FakeProductionView view;
    TProductionTest test(lib, messages, view);
    test.GetClicked();
    // 0x62 is shown as 2.
    EXPECT_EQ(view.number, 2);
    EXPECT_EQ(view.type, "TYXN-9");
    EXPECT_EQ(view.results, std::vector<std::string>{"Revision number read"});
    view.number = 5;
    test.SetClicked();
    // 5 is written back within the byte's upper part, giving 0x65.
    EXPECT_EQ(lib.revision, 0x65);
    EXPECT_EQ(view.results, std::vector<std::string>{"Revision number set"});
    // The cases step by 0x20; 0xC0 and 0xFF give no known type.
    for (auto [byte, text] : {std::pair{0x00, "TYXR"},
                              {0x20, "TYXR-7"},
                              {0x40, "TYXN"},
                              {0x80, "TYXR-K"},
                              {0xA0, "TYXR-9"},
                              {0xC0, "Unknown TYX type"},
                              {0xFF, "Unknown TYX type"}})
        EXPECT_EQ(UnitTypeText(std::uint8_t(byte)), text);
}

TEST(ProductionTest, PortTextDecidesTheRevisionAndTheUnit) {
    struct Case {
        const char* port;
        const char* box;    // the message shown, "" for none
        // The revision passed is 0x60 for a COM port but the whole 0x62 for a TYX-N9 port.
        int revisionPassed; // -1: the sequence does not run
    } cases[] = {
        {"COM3", "", 0x60},
        {"Qel TYX-N9 123", "", 0x62},
        {"QEL KELDO 1", "unit wrongly enumerated", -1},
        {"QEL TYXR 9", "", -1},
        {"/dev/ttyUSB0", "unit not enumerated", -1},
    };
    for (const auto& c : cases) {
        FakeServiceLibrary lib;
        ScriptedUi ui;
        TMessages messages(ui);
        FakeProductionView view;
        // A temporary is enough: the click runs the whole sequence before it returns.
        TProductionTest(lib, messages, view).TestClicked(c.port);
        const auto calls = lib.Calls();
        // An empty box list counts as the empty text.
        EXPECT_EQ(ui.boxes.empty() ? "" : ui.boxes.back().text, c.box) << c.port;
        if (c.revisionPassed < 0) {
            EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                                    [](const std::string& s) { return s.rfind("TestProduction", 0) == 0; }),
                      0)
                << c.port;
        } else {
            EXPECT_EQ(calls.back(), "TestProduction 8 " + std::to_string(c.revisionPassed)) << c.port;
            EXPECT_EQ(view.results, (std::vector<std::string>{"All tests passed", "Firmware Version: 3.07",
                                                              "Current: 48mA", "Vdd: 50", "Vpp: 130"}));
            // The controls are disabled for the run and enabled after it.
            EXPECT_EQ(view.enabled, (std::vector<bool>{false, true}));
        }
        if (std::string(c.port).find("KELDO") != std::string::npos) {
            // This port text is refused before any library call is made.
            EXPECT_TRUE(calls.empty());
        }
    }
    // A USB unit of the wrong kind.
    FakeServiceLibrary lib;
    // The unit check fails, so a TYX-N port text is rejected.
    lib.tyxn = false;
    ScriptedUi ui;
    TMessages messages(ui);
    FakeProductionView view;
    TProductionTest(lib, messages, view).TestClicked("QEL TYX-N 1");
    // The expected text ends in a space.
    EXPECT_EQ(ui.boxes.back().text, "wrong unit ");
}

TEST(ProductionTest, FirstFailingTestEndsTheSequence) {
    FakeServiceLibrary lib;
    // Test 3 fails, so tests 1 and 2 pass first.
    lib.failTest = 3;
    ScriptedUi ui;
    TMessages messages(ui);
    FakeProductionView view;
    TProductionTest(lib, messages, view).TestClicked("COM1");
    // Only the failing test's line is shown; earlier passes are not listed.
    EXPECT_EQ(view.results, std::vector<std::string>{"(Test #3) fixture fault"});
    EXPECT_EQ(lib.Calls().back(), "TestProduction 3 96");
    // The controls come back after a failure too.
    EXPECT_EQ(view.enabled.back(), true);
}

// ---- troubleshooter ----

namespace {
// Records the enable, colour, pump and wait calls in one log so their order can be checked.
struct FakeTroubleView : ITroubleshooterView {
    std::vector<std::string> lines, log;
    int port = 1;
    int PortNumber() const override { return port; }
    std::vector<std::string> Lines() const override { return lines; }
    void ClearLines() override { lines.clear(); }
    void AddLine(const std::string& l) override { lines.push_back(l); }
    void SetControlsEnabled(bool e) override { log.push_back(e ? "enabled" : "disabled"); }
    void SetResultsRed(bool r) override { log.push_back(r ? "red" : "black"); }
    void ProcessMessages() override { log.push_back("pump"); }
    void Wait(int ms) override { log.push_back("wait " + std::to_string(ms)); }
};
} // namespace

TEST(Troubleshooter, BaudRateTestOperationsInOrder) {
    FakeServiceLibrary lib;
    std::vector<std::string> commands;
    // Logs each operation with its command as hex; the command and read operations get replies the
    // test accepts as success.
    lib.lowLevel = [&](int op, const std::string& cmd, std::string& reply, std::string&) {
        commands.push_back(std::to_string(op) + ":" + HexBytes(cmd));
        if (op == kLlCommand) reply = "\x06";
        if (op == kLlRead) reply = std::string("\x02\x03\x91\x00\x00", 5);
        return true;
    };
    FakeTroubleView view;
    view.port = 7;
    TTroubleshooter t(lib, view);
    t.BaudRateClicked();
    // The open command carries the port description for a rate.
    const auto open = [](int baud) { return "2:" + HexBytes(PortDescription(7, baud)); };
    // Each rate step sends operation 5 on the open port, closes, and reopens at the next rate,
    // ending at 115200 and the final close.
    EXPECT_EQ(commands, (std::vector<std::string>{open(19200), "4:", "5:1100", "7:", open(9600), "5:1101",
                                                  "7:", open(19200), "5:1102", "7:", open(38400), "5:1103",
                                                  "7:", open(57600), "5:1106", "7:", open(115200), "3:"}));
    EXPECT_EQ(view.lines, std::vector<std::string>{"Baud rate test finished sucessfully"});
    // The run ends by showing the results red, pumping events, waiting 500 ms, going back to
    // black, pumping again and enabling the controls.
    EXPECT_EQ(std::vector<std::string>(view.log.end() - 6, view.log.end()),
              (std::vector<std::string>{"red", "pump", "wait 500", "black", "pump", "enabled"}));
    EXPECT_FALSE(t.Busy());
    // The line break in the description is written as \n\r.
    EXPECT_EQ(PortDescription(3, 19200), "Port=3\n\rBaud=19200");
    EXPECT_EQ(BaudCode(250000), 7);
    EXPECT_EQ(BaudCode(4800), 255);
}

TEST(Troubleshooter, FailuresBecomeLinesAndTheTestGoesOn) {
    FakeServiceLibrary lib;
    // Every command gets a reply that is not accepted, reads time out and closing fails.
    lib.lowLevel = [&](int op, const std::string&, std::string& reply, std::string& error) {
        if (op == kLlCommand) {
            reply = "\x15\x01";
            return true;
        }
        if (op == kLlRead) return error = "timeout", false;
        if (op == kLlClose) return error = "close failed", false;
        return true;
    };
    FakeTroubleView view;
    TTroubleshooter t(lib, view);
    t.BaudRateClicked();
    // The test goes on after each failure, so every step adds its own lines and the close failure
    // comes last.
    ASSERT_EQ(view.lines.size(), 11u);
    EXPECT_EQ(view.lines[0], "Baud 9600: No ack for baud rate command: 1501");
    EXPECT_EQ(view.lines[1], "Baud 9600: timeout");
    EXPECT_EQ(view.lines[10], "close failed");

    view.lines.clear();
    t.PortClicked();
    // In the port test only the close fails, so that is its one line.
    EXPECT_EQ(view.lines, std::vector<std::string>{"close failed"});
    t.Shown();
    // Each action clears the lines before writing its own.
    EXPECT_EQ(view.lines, std::vector<std::string>{"Troubleshooter initialized"});
    t.Hidden();
    EXPECT_EQ(view.lines, std::vector<std::string>{"Troubleshooter closed"});
    EXPECT_TRUE(t.Busy()); // stays set after hiding; the program ends after it
}

TEST(Troubleshooter, ResultsAreWrittenThroughATemporaryFileAndRename) {
    namespace fs = std::filesystem;
    // Named by process id so parallel runs do not share a directory.
    const fs::path dir = fs::temp_directory_path() / ("tyx-results-" + std::to_string(getpid()));
    // Removes leftovers of an earlier run with the same id.
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path file = dir / "results.txt";
    { std::ofstream(file) << "old\n"; }
    // A second name of the old file: an in-place write would change it too, a rename leaves it.
    fs::create_hard_link(file, dir / "old-name");
    std::string error;
    ASSERT_TRUE(SaveResultLines(file.string(), {"Baud 9600: timeout", "close failed"}, error)) << error;
    std::stringstream ss;
    ss << std::ifstream(file).rdbuf();
    EXPECT_EQ(ss.str(), "Baud 9600: timeout\nclose failed\n");
    std::stringstream old;
    old << std::ifstream(dir / "old-name").rdbuf();
    EXPECT_EQ(old.str(), "old\n");
    fs::remove(dir / "old-name");
    // Only results.txt remains in the directory.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1); // no temporary left

    // A file that cannot be replaced (a directory of that name) stays as it was, the error names the
    // path, and no temporary file is left.
    fs::create_directories(dir / "taken.txt" / "inner");
    // The directory of that name cannot be replaced by the temporary file.
    EXPECT_FALSE(SaveResultLines((dir / "taken.txt").string(), {"new"}, error));
    EXPECT_NE(error.find((dir / "taken.txt").string()), std::string::npos);
    EXPECT_TRUE(fs::is_directory(dir / "taken.txt" / "inner"));
    // Only results.txt and the directory remain.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
    fs::remove_all(dir);
}

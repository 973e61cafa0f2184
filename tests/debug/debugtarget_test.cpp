// The debug-capable PIC16 target against the simulated unit's debug model: the executive download,
// runs that halt on breakpoints or are stopped from the idle hook, software breakpoints, the target
// program's console, RAM reads through the chip's RAM map, the clock measurement. Virtual time.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/chip_record.h"
#include "library/device/pic16_family.h"
#include "library/device/verification_results.h"
#include "library/link/library_errors.h"
#include "library/link/command_set.h"
#include "library/link/link_layer.h"
#include "sim/chip_pic16.h"
#include "sim/chipmodels.h"
#include "sim/debugmodel.h"
#include "sim/inprocesstransport.h"
#include "sim/simunit.h"

namespace {

using namespace qel;
using qelsim::Pc;

// The download must put these eight words at kExecutive: 8 words × 2 bytes gives the 16 data bytes
// that follow the 3 address bytes in the first write frame.
constexpr uint32_t kExecutive = 0x1F20;
const std::vector<uint16_t> kExecutiveWords = {0x1283, 0x1303, 0x0008, 0x2F21,
                                               0x0000, 0x3400, 0x0064, 0x0009};

// The idle hook is a plain function; tests put their work here.
std::function<void()> g_idle;
// SetIdleHook takes a plain function, so a test's capturing lambda in g_idle is reached through
// this trampoline; an empty g_idle makes each pass do nothing.
void IdleTrampoline() {
    if (g_idle) g_idle();
}

std::vector<char> g_output;
void CollectOutput(uint8_t c) {
    g_output.push_back(char(c));
}

// Each test runs on the virtual clock: scoped_ is declared after clock_, so it is built from an
// already-constructed clock, and Delay(500) costs no real time.
class DebugTargetTest : public ::testing::Test {
protected:
    void SetUp() override {
        db_.SetPath(DEBUG_DB);
        SetIdleHook(&IdleTrampoline);
        g_output.clear();
    }
    // g_idle is cleared before the hook is removed, and the global link is detached before the
    // fixture's port_ is destroyed; the bootloader flags are reset so the next test does not
    // inherit them.
    void TearDown() override {
        g_idle = nullptr;
        SetIdleHook(nullptr);
        QelLink().SetDevice(nullptr);
        QelLink().TyxBootloaderSeen = false;
        QelLink().KeldoBootloaderSeen = false;
    }

    // Connects to a unit whose target is `name`, builds the target object, and (when asked) downloads
    // the executive and resets into it.
    // With chipModels, the unit gets the target memory the way tyxsim attaches chips by name.
    void Start(const std::string& name = "PIC16FDEBUG", bool download = true, qelsim::Scenario s = {},
               bool chipModels = false) {
        QelLink().TyxBootloaderSeen = false; // the link keeps these while the library is loaded
        QelLink().KeldoBootloaderSeen = false;
        // Each call replaces the unit, the model, the transport and the target, so a test can call
        // Start once per case in a loop.
        unit_ = std::make_shared<qelsim::SimUnit>(s);
        // On this path the unit gets memory made by CreateChipModel; the cast checks that it is a
        // DebugModel, and chip_ is not set here.
        if (chipModels) {
            std::string error;
            auto memory = qelsim::CreateChipModel(name, DEBUG_DB, error);
            ASSERT_TRUE(memory) << error;
            model_ = std::dynamic_pointer_cast<qelsim::DebugModel>(memory);
            ASSERT_TRUE(model_);
            unit_->SetTargetMemory(memory);
        } else {
            chip_ = qelsim::Pic16Chip::FromDatabase(db_, name);
            ASSERT_TRUE(chip_);
            model_ = qelsim::DebugModel::FromDatabase(db_, name, chip_);
            ASSERT_TRUE(model_);
            unit_->SetDebugModel(model_);
        }
        port_ = std::make_unique<qelsim::InProcessTransport>(unit_);
        QelLink().SetDevice(port_.get());
        port_->SetActive(true);
        QelLink().ResetLink();
        Delay(500);
        // Unlike the pseudo-terminal test, the greeting value is not checked here.
        QelLink().AwaitGreeting();

        ChipRecord rec;
        ASSERT_TRUE(db_.FindChipByName(name, rec));
        target_ = std::make_unique<TFPIC16>();
        target_->SetChipRecord(rec);
        DebugInfoRecord info;
        ASSERT_TRUE(db_.FindInfoRecord(rec.DebugInfoKey(), info));
        target_->SetInfoRecord(info);
        // With download false, no executive is present, for tests that exercise the download
        // themselves.
        if (download) {
            target_->PrepareProgram();
            target_->DownloadDebugger({}, 0, 100, 0, 100, 0, 0);
            target_->ResetIntoDebugger();
        }
        // Clearing the transcript here means HostFrames and Summary see only what the test itself
        // sends, not the connection and the download.
        unit_->ClearTranscript();
    }

    // Keeps the host-sent frames whose code matches, in the order they were sent.
    std::vector<qelsim::Entry> HostFrames(uint8_t code) const {
        std::vector<qelsim::Entry> out;
        for (const auto& e : unit_->GetTranscript().HostFrames())
            if (e.code == code) out.push_back(e);
        return out;
    }
    std::string Summary() const { return unit_->GetTranscript().Summary(); }

    VirtualClock clock_;
    ScopedClock scoped_{clock_};
    DeviceDatabase db_;
    std::shared_ptr<qelsim::Pic16Chip> chip_;
    std::shared_ptr<qelsim::DebugModel> model_;
    std::shared_ptr<qelsim::SimUnit> unit_;
    std::unique_ptr<qelsim::InProcessTransport> port_;
    std::unique_ptr<TFPIC16> target_;
};

TEST_F(DebugTargetTest, ExecutiveAndVectorLandAtTheirAddresses) {
    Start("PIC16FDEBUG", false);
    EXPECT_FALSE(model_->ExecutivePresent());
    // With no executive in the chip, reset into the debugger throws ETYXDebugNotHalted.
    EXPECT_THROW(target_->ResetIntoDebugger(), ETYXDebugNotHalted);

    std::vector<std::pair<int32_t, std::string>> progress;
    Results().ClearResults();
    target_->PrepareProgram();
    // The progress callback returns true to go on and records each step; the first step is
    // position 0 with "Downloading Debugger", and the last is the verify step.
    target_->DownloadDebugger(
        [&](int32_t position, uint8_t, const std::string& text) {
            progress.emplace_back(position, text);
            return true;
        },
        1, 100, 50, 50, 0, 1);
    for (size_t i = 0; i < kExecutiveWords.size(); ++i)
        EXPECT_EQ(chip_->Word(kExecutive + uint32_t(i)), kExecutiveWords[i]) << i;
    EXPECT_EQ(model_->ReadRom(0x2004, 2), (Bytes{0x20, 0x2F})); // GOTO 0x1F20 at the debug vector
    EXPECT_TRUE(model_->ExecutivePresent());
    EXPECT_FALSE(Results().HasProgramProblems()); // verified: executive and vector read back
    EXPECT_EQ(target_->ImageName, "Debugger");
    ASSERT_GE(progress.size(), 3u);
    EXPECT_EQ(progress[0], (std::pair<int32_t, std::string>{0, "Downloading Debugger"}));
    EXPECT_EQ(progress.back().second, "Verify Data: Debugger");

    // Two frames: the first addresses 0x1F20 low byte first (0x20, 0x1F, 0x00) with 16 bytes of
    // executive; the second carries the two bytes that ReadRom found at 0x2004.
    const auto writes = HostFrames(0x42);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(Bytes(writes[0].payload.begin(), writes[0].payload.begin() + 3), (Bytes{0x20, 0x1F, 0x00}));
    EXPECT_EQ(writes[0].payload.size(), 3u + 16u);
    EXPECT_EQ(writes[1].payload, (Bytes{0x04, 0x20, 0x00, 0x20, 0x2F}));

    // Once downloaded, reset into the debugger succeeds and records pc 1.
    target_->ResetIntoDebugger();
    EXPECT_EQ(target_->LastPC, 1u);
    EXPECT_TRUE(model_->InDebugger());

    // A second download writes the same blocks again, at the same addresses.
    unit_->ClearTranscript();
    // The download runs again without a progress callback.
    target_->DownloadDebugger({}, 0, 100, 0, 100, 0, 0);
    const auto again = HostFrames(0x42);
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0].payload, writes[0].payload);
    EXPECT_EQ(again[1].payload, writes[1].payload);
}

TEST_F(DebugTargetTest, ChipsAttachedByNameCarryTheExecutiveModel) {
    Start("PIC16FDEBUG", false, {}, true);
    EXPECT_THROW(target_->ResetIntoDebugger(), ETYXDebugNotHalted);
    target_->PrepareProgram();
    target_->DownloadDebugger({}, 0, 100, 0, 100, 0, 0);
    target_->ResetIntoDebugger();
    EXPECT_TRUE(model_->InDebugger());
}

// The callback refuses at once, so the download throws ETYXMemoryWriteFailed with the cancel text
// before any 0x42 frame; only the single 0x47 frame goes out.
TEST_F(DebugTargetTest, CancelledDownloadWritesNothing) {
    Start("PIC16FDEBUG", false);
    try {
        target_->DownloadDebugger([](int32_t, uint8_t, const std::string&) { return false; }, 0, 100, 0, 100,
                                  0, 0);
        FAIL() << "no exception";
    } catch (const ETYXMemoryWriteFailed& e) {
        EXPECT_STREQ(e.what(), "Canceled by the user");
    }
    EXPECT_TRUE(HostFrames(0x42).empty());
    EXPECT_EQ(HostFrames(0x47).size(), 1u); // programming voltage off
}

// The record named PIC16FBADEXEC yields no debug support, and the download throws
// kNoDebugSupportText before any write frame.
TEST_F(DebugTargetTest, RecordWithOversizedExecutiveGivesNoDebugSupport) {
    Start("PIC16FBADEXEC", false);
    EXPECT_FALSE(target_->HasDebugSupport());
    try {
        target_->DownloadDebugger({}, 0, 100, 0, 100, 0, 0);
        FAIL() << "no exception";
    } catch (const ETYXException& e) {
        EXPECT_STREQ(e.what(), kNoDebugSupportText);
    }
    EXPECT_TRUE(HostFrames(0x42).empty());
}

TEST_F(DebugTargetTest, RunStopsOnHardwareBreakpoint) {
    Start();
    // The trace reaches 0x105 twice, so each of the two runs below halts there: the second one
    // goes on through 0x106 and comes back.
    model_->SetTrace({Pc(0), Pc(1), Pc(2), Pc(0x105), Pc(0x106), Pc(0x105), Pc(0x107)});
    EXPECT_EQ(target_->MaxBreakpoints(), 1);
    ASSERT_TRUE(target_->AddBreakpoint(0x105, 1, 0));
    EXPECT_FALSE(target_->AddBreakpoint(0x105, 1, 0));
    EXPECT_TRUE(HostFrames(0x64).empty()); // hardware breakpoints touch no memory

    // Hardware breakpoints never set StoppedOnBreakpoint, whichever stream setting the run uses.
    for (uint8_t userStream : {1, 0}) {
        uint32_t pc = 0;
        ASSERT_TRUE(target_->RunUntilHalt(pc, userStream)) << int(userStream);
        EXPECT_EQ(pc, 0x105u);
        EXPECT_EQ(target_->LastPC, 0x105u);
        EXPECT_FALSE(target_->RunningFlag);
        EXPECT_FALSE(target_->StoppedOnBreakpoint);
    }
    // Each continue frame carries 0x105 low byte first (0x05, 0x01, 0x00) followed by the run's
    // userStream value, 1 and then 0.
    const auto continues = HostFrames(0x54);
    ASSERT_EQ(continues.size(), 2u);
    EXPECT_EQ(continues[0].payload, (Bytes{0x05, 0x01, 0x00, 0x01}));
    EXPECT_EQ(continues[1].payload, (Bytes{0x05, 0x01, 0x00, 0x00}));

    // The low byte of the program counter reads as the halt address, in both banks.
    uint8_t ram[0x83] = {};
    target_->ReadRam(0, sizeof ram, ram);
    EXPECT_EQ(ram[0x02], 0x05);
    EXPECT_EQ(ram[0x82], 0x05);
    EXPECT_NE(model_->Ram(0x02), 0x05); // what the unit itself would have answered
}

TEST_F(DebugTargetTest, StopFromTheIdleHookSendsTheStopByteAndHalts) {
    // Each stream setting gets a fresh Start, so the transcript and trace of one case do not carry
    // into the other.
    for (uint8_t userStream : {1, 0}) {
        SCOPED_TRACE(int(userStream));
        Start();
        model_->SetTrace({Pc(0), Pc(1), Pc(2), Pc(3)}); // then it spins at 3
        int passes = 0;
        // The trace ends at 3, where the program stays, so the run ends only when the 50th idle
        // pass calls AbortRun; RunUntilHalt then returns false with pc 3.
        g_idle = [&] {
            if (++passes == 50) target_->AbortRun();
        };
        uint32_t pc = 0;
        EXPECT_FALSE(target_->RunUntilHalt(pc, userStream));
        g_idle = nullptr;
        EXPECT_EQ(pc, 3u);
        EXPECT_EQ(target_->LastPC, 3u);
        EXPECT_FALSE(target_->RunningFlag);
        EXPECT_FALSE(model_->Running());
        const std::string s = Summary();
        const auto stop = s.find("stop");
        ASSERT_NE(stop, std::string::npos) << s;
        // The transcript must contain "stop" followed later by "H:53", and exactly one Stop entry
        // sent from the host.
        EXPECT_NE(s.find("H:53", stop), std::string::npos) << s;
        EXPECT_EQ(unit_->GetTranscript().Select(qelsim::Kind::Stop, qelsim::Dir::HostToUnit).size(), 1u);
    }
}

TEST_F(DebugTargetTest, ConsoleOutputInputAndCallStack) {
    Start();
    target_->SetTargetOutput(&CollectOutput);
    // A and B are queued before the run; the first two Input steps take them into 0x30 and 0x31,
    // and the third waits until the 200th idle pass sends C into 0x32.
    target_->SendTargetInput('A');
    target_->SendTargetInput('B');
    // The call stack is traced: pushes 0x12 and 0x34, three pops emptying it, then a push of 0x56,
    // so only 0x56 is left.
    model_->SetTrace({Pc(0), qelsim::Print('H'), qelsim::Print('i'), qelsim::Input(0x30), qelsim::Input(0x31),
                      qelsim::Input(0x32), qelsim::Push(0x12), qelsim::Push(0x34), qelsim::Pop(),
                      qelsim::Pop(), qelsim::Pop(), qelsim::Push(0x56), qelsim::Print('!'), Pc(1), Pc(2)});
    // The third byte is typed while the target waits for it.
    int passes = 0;
    g_idle = [&] {
        if (++passes == 200) target_->SendTargetInput('C');
    };
    ASSERT_TRUE(target_->AddBreakpoint(2, 1, 0));
    uint32_t pc = 0;
    ASSERT_TRUE(target_->RunUntilHalt(pc, 1));
    EXPECT_EQ(pc, 2u);
    EXPECT_EQ(std::string(g_output.begin(), g_output.end()), "Hi!");
    EXPECT_EQ(model_->InputsReceived(), (Bytes{'A', 'B', 'C'}));
    EXPECT_EQ(model_->Ram(0x30), 'A');
    EXPECT_EQ(model_->Ram(0x32), 'C');
    EXPECT_EQ(target_->ReadCallStack(), (Bytes{0x56})); // the pop of an empty stack is ignored
    // Every queued input byte was taken by the target, so none is left in UserStream.
    EXPECT_EQ(target_->UserStream.Count(), 0u);
}

// Word 6 gets the break word; the command covers the chip's write granularity.
TEST_F(DebugTargetTest, SoftwareBreakpointsPatchAndRestoreTheirWords) {
    // PIC16FDEBUG writes only word 6, which is 2 bytes; PIC16FDEBUG4 writes the four words 4..7
    // that contain word 6, which is 8 bytes.
    struct Case {
        const char* chip;
        uint32_t writeAddress;
        size_t writeBytes;
    } cases[] = {{"PIC16FDEBUG", 6, 2}, {"PIC16FDEBUG4", 4, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip);
        Start(c.chip);
        // Each word gets a value of its own, 0x3000 + w, so a patched or restored word shows at
        // once.
        for (uint32_t w = 0; w < 16; ++w) chip_->SetWord(w, uint16_t(0x3000 + w));
        model_->SetTrace({Pc(0), Pc(1), Pc(6), Pc(7), Pc(8), Pc(9), Pc(6), Pc(10)});

        // Switching to software breakpoints sends one 0x52 frame, and the limit becomes -1.
        target_->SetBreakMode(1);
        EXPECT_EQ(HostFrames(0x52).size(), 1u); // the mode change resets into the debugger
        EXPECT_EQ(target_->MaxBreakpoints(), -1);
        unit_->ClearTranscript();
        ASSERT_TRUE(target_->AddBreakpoint(6, 1, 0));
        ASSERT_TRUE(target_->AddBreakpoint(9, 1, 0));
        EXPECT_FALSE(target_->AddBreakpoint(9, 1, 0));
        for (uint32_t w = 0; w < 16; ++w) {
            // Only words 6 and 9 hold the break word 0x0061; every other word keeps its 0x3000 + w
            // value.
            const uint16_t want = (w == 6 || w == 9) ? 0x0061 : uint16_t(0x3000 + w);
            EXPECT_EQ(chip_->Word(w), want) << w;
        }
        const auto writes = HostFrames(0x64);
        ASSERT_EQ(writes.size(), 2u);
        EXPECT_EQ(writes[0].payload[0], c.writeAddress);
        EXPECT_EQ(writes[0].payload.size(), 3 + c.writeBytes);
        // The first entry keeps word 6's original value, 0x3006, low byte first.
        EXPECT_EQ(target_->Breakpoints.Entry(0).saved, (Bytes{0x06, 0x30}));

        // Runs halt on the patched words; each later run steps off the patched word first. The
        // first run goes without the console, so the halt is found by asking the executive.
        uint32_t pc = 0;
        EXPECT_FALSE(target_->StoppedOnBreakpoint);
        // Trace 0, 1, 6 halts the first run at 6; the second run goes through 7 and 8 to 9; the
        // third returns to 6.
        ASSERT_TRUE(target_->RunUntilHalt(pc, 0));
        EXPECT_EQ(pc, 6u);
        EXPECT_TRUE(target_->StoppedOnBreakpoint);
        unit_->ClearTranscript();
        ASSERT_TRUE(target_->RunUntilHalt(pc, 1));
        EXPECT_EQ(pc, 9u);
        EXPECT_TRUE(target_->StoppedOnBreakpoint);
        // The second run's first host frame is 0x55, the step off the patched word at 6.
        EXPECT_EQ(unit_->GetTranscript().HostCodes().front(), 0x55);
        ASSERT_TRUE(target_->RunUntilHalt(pc, 0));
        EXPECT_EQ(pc, 6u);

        // Removing 6 restores 0x3006, and a second removal of the same address fails; word 9 stays
        // patched until the mode change.
        ASSERT_TRUE(target_->RemoveBreakpoint(6, 1));
        EXPECT_FALSE(target_->RemoveBreakpoint(6, 1));
        EXPECT_EQ(chip_->Word(6), 0x3006);
        EXPECT_EQ(chip_->Word(9), 0x0061);
        // Leaving software mode restores word 9 and turns its entry into a hardware breakpoint, so
        // the limit is back to one.
        target_->SetBreakMode(0); // converts the one left
        EXPECT_EQ(chip_->Word(9), 0x3009);
        for (uint32_t w = 0; w < 16; ++w) EXPECT_EQ(chip_->Word(w), uint16_t(0x3000 + w)) << w;
        ASSERT_EQ(target_->Breakpoints.Count(), 1u);
        EXPECT_EQ(target_->Breakpoints.Entry(0).kind, kHardwareBreakpoint);
        EXPECT_EQ(target_->MaxBreakpoints(), 1);

        // Back to software breakpoints: the entry is patched again.
        target_->SetBreakMode(1);
        EXPECT_EQ(chip_->Word(9), 0x0061);
        target_->SetBreakMode(0);
        EXPECT_EQ(chip_->Word(9), 0x3009);
    }
}

TEST_F(DebugTargetTest, RamReadsAreGroupedAndSpreadOverEveryAlias) {
    struct Case {
        uint8_t maxPacket;
        uint32_t chunk;
    } cases[] = {{36, 32}, {64, 60}, {5, 64}, {0, 64}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.maxPacket));
        qelsim::Scenario s;
        s.maxPacket = c.maxPacket;
        Start("PIC16FDEBUG", true, s);
        // Each cell gets a value derived from its address (a * 7 + 1), so an alias read from the
        // wrong real cell shows up.
        for (uint32_t a = 0; a < 0x200; ++a) model_->SetRam(a, uint8_t(a * 7 + 1));
        // 0x1234 is set as LastPC so that the program counter cells are expected to read its low
        // byte, 0x34.
        target_->LastPC = 0x1234;
        std::vector<uint8_t> ram(0x200, 0xEE);
        target_->ReadRam(0, 0x200, ram.data());

        // The unit read every real location once, in runs bridged over small gaps and cut to the chunk.
        std::vector<std::pair<uint32_t, uint32_t>> expectedReads;
        // The 0xF0 real bytes are read in chunk-sized pieces: with 32, seven reads of 32 and one
        // of 16; with 60, four of 60; with 64, three of 64 and one of 48.
        for (uint32_t a = 0; a < 0xF0; a += c.chunk)
            expectedReads.emplace_back(a, std::min(c.chunk, 0xF0 - a));
        EXPECT_EQ(model_->RamReads(), expectedReads);

        for (uint32_t a = 0; a < 0x200; ++a) {
            uint8_t want;
            if (a == 0x02 || a == 0x82)
                want = 0x34; // the program counter of the last halt
            else if (a == 0x07 || a == 0x87 || a == 0x88 || a == 0x89 || (a >= 0x100 && a < 0x170) ||
                     a >= 0x1A0 || (a >= 0x180 && a < 0x190))
                want = 0; // unimplemented or not in the map
            else
                want = model_->Ram(a); // through the chip's own mirrors
            EXPECT_EQ(ram[a], want) << std::hex << a;
        }
        // Mirrors repeat their real cells: 0x83 shows 0x03, 0x175 shows 0x75, and 0x195 shows
        // 0x25.
        EXPECT_EQ(ram[0x83], ram[0x03]);
        EXPECT_EQ(ram[0x175], ram[0x75]);
        EXPECT_EQ(ram[0x195], ram[0x25]);
    }
}

TEST_F(DebugTargetTest, ValidityMapIsIndexedByAddress) {
    Start();
    std::vector<uint8_t> map(0xA0, 0xEE);
    // The map is indexed by absolute address, so only entries 0x80..0x9F are written, and the
    // first 0x80 keep their 0xEE fill.
    target_->RamValidityMap(0x80, 0x20, map.data());
    for (uint32_t a = 0; a < 0x80; ++a) ASSERT_EQ(map[a], 0xEE) << std::hex << a;
    // Of the 32 entries, only those for 0x87, 0x88 and 0x89 are 0.
    const std::vector<uint8_t> want = {1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 1, 1, 1, 1, 1, 1,
                                       1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(std::vector<uint8_t>(map.begin() + 0x80, map.end()), want);
}

TEST_F(DebugTargetTest, RegistersMemoriesAndStepping) {
    Start();
    // The trace sets RAM 0x7F to 0x42 and then steps to 1, so the step returns 1 and the stop
    // register reads 0x42 through the last 0x60 frame.
    model_->SetTrace({Pc(0), qelsim::SetRam(0x7F, 0x42), Pc(1), Pc(2)});
    EXPECT_EQ(target_->StepAndRecord(), 1u);
    EXPECT_EQ(target_->LastPC, 1u);
    EXPECT_EQ(target_->ReadStopRegister(), (Bytes{0x42}));
    EXPECT_EQ(HostFrames(0x60).back().payload, (Bytes{0x7F, 0x00, 0x01}));

    unit_->ClearTranscript();
    Bytes data(40);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(0x80 + i);
    // 40 bytes go out as three 0x61 frames: the last starts at 0xC0 + 32 = 0xE0 and carries bytes
    // 32..39, that is 0xA0..0xA7, and the first two carry the other 32.
    target_->WriteRam({0xC0, data, 0}); // 0xC0..0xE7: bank-1 registers of their own
    const auto writes = HostFrames(0x61);
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[2].payload, (Bytes{0xE0, 0x00, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7}));
    EXPECT_EQ(model_->Ram(0xE7), 0xA7);

    // The EEPROM takes 40 bytes in three writes and three reads, and 0x10 + 39 = 0x37 ends up
    // holding 0xA7.
    target_->WriteEepromDebug({0x10, data, 0});
    EXPECT_EQ(HostFrames(0x63).size(), 3u);
    const memdata back = target_->ReadEepromDebug(0x10, 40);
    EXPECT_EQ(HostFrames(0x62).size(), 3u);
    EXPECT_EQ(back, (memdata{0x10, data, 0}));
    EXPECT_EQ(chip_->EepromByte(0x37), 0xA7);

    // The bytes 0x34 and 0x12, low byte first, make the program word 0x1234 at 0x40.
    target_->WriteRomDebug({0x40, {0x34, 0x12}, 0});
    EXPECT_EQ(chip_->Word(0x40), 0x1234);

    // The hardware return stack.
    DebugWriteStack(QelLink(), {2, {0x21, 0x43}, 0});
    EXPECT_EQ(model_->StackByte(3), 0x43);
    EXPECT_EQ(DebugReadStack(QelLink(), 1, 3), (memdata{1, {0x00, 0x21, 0x43}, 0}));
}

TEST_F(DebugTargetTest, UnitFailureDuringARunClearsTheRunningFlag) {
    Start();
    // Every continue request (0x54) is dropped, so the run throws ETYXQELNoAck and must still
    // clear RunningFlag.
    unit_->AddFault({qelsim::FaultKind::DropRequest, 0x54, -1});
    uint32_t pc = 0;
    EXPECT_THROW(target_->RunUntilHalt(pc, 1), ETYXQELNoAck);
    EXPECT_FALSE(target_->RunningFlag);
}

TEST_F(DebugTargetTest, ClockFollowsTheUnitRevisionAndOscCal) {
    struct Case {
        qelsim::UnitKind kind;
        uint8_t revision;
        double base;
        uint8_t osccal;
    } cases[] = {
        {qelsim::UnitKind::Tyx, 0x20, 20.0, 0x80},     // revision top bits 1: 20 MHz reference
        {qelsim::UnitKind::Tyx, 0x65, 40.0, 0x80},     // top bits 3: 40 MHz
        {qelsim::UnitKind::Tyx, 0x05, 3.68, 0xC0},     // top bits 0: 3.68 MHz; a faster oscillator
        {qelsim::UnitKind::TyxBoot, 0x05, 40.0, 0x40}, // greeted through its bootloader: 40 MHz
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.revision));
        qelsim::Scenario s;
        s.kind = c.kind;
        s.revision = c.revision;
        Start("PIC16FDEBUG", true, s);
        target_->WriteRam({0x90, {c.osccal}, 0}); // the chip's OSCCAL register
        // Worked case: base 3.68 with OSCCAL 0xC0 gives 4.5 MHz, and round(32 × 3.68 / 4.5) = 26,
        // so the measure is 32 / 26 × 3.68 ≈ 4.53, within 1% of 4.5.
        const double target = 4.0 * (1.0 + (double(c.osccal) - 128.0) / 512.0);
        const double count = std::round(32.0 * c.base / target);
        EXPECT_DOUBLE_EQ(target_->MeasureClockMHz(), 32.0 / count * c.base);
        EXPECT_NEAR(target_->MeasureClockMHz(), target, target * 0.01);
    }
    // A unit whose EEPROM answer carries no byte.
    Start();
    // With the answer to 0x18 cut short, the measurement throws "Internal Error".
    unit_->AddFault({qelsim::FaultKind::ShortAnswer, 0x18, -1});
    try {
        target_->MeasureClockMHz();
        FAIL() << "no exception";
    } catch (const ETYXException& e) {
        EXPECT_STREQ(e.what(), "Internal Error");
    }
}

TEST_F(DebugTargetTest, CalibrationConfiguration) {
    Start();
    target_->PrepareCalibrationConfig();
    // The configuration image starts at 0x400E; ConvertAddresses takes it to 0x2007, half of
    // 0x400E.
    EXPECT_EQ(target_->ConfigImage, (memdata{0x400E, {0x84, 0x31}, 0}));
    EXPECT_FALSE(HostFrames(0x41).empty()); // the programming algorithm was selected
    target_->ConvertAddresses();
    EXPECT_EQ(target_->ConfigImage.address, 0x2007u);
}

} // namespace

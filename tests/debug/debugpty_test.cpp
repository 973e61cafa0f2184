// A debugging session over the whole serial road in real time: serial port and ports directory, the
// simulated unit serving a pseudo-terminal with the debug executive model. Short waits only.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "common/clock.h"
#include "common/chip_record.h"
#include "library/device/pic16_family.h"
#include "library/link/link_layer.h"
#include "library/transport/serial_port.h"
#include "sim/chip_pic16.h"
#include "sim/debugmodel.h"
#include "sim/ptyserver.h"
#include "sim/simunit.h"

namespace {

using namespace qel;

// Each byte the target program prints is appended here through Printed, a plain function that
// SetTargetOutput can take; the string is cleared just before the run that expects "ok".
std::string g_printed;
void Printed(uint8_t c) {
    g_printed.push_back(char(c));
}
// The idle hook takes no argument, so the target is reached through this global: StopAfterAWhile
// calls AbortRun on exactly the 300th idle pass, and while g_target is null it neither counts nor
// aborts.
TDebugCapable* g_target = nullptr;
int g_passes = 0;
void StopAfterAWhile() {
    if (g_target && ++g_passes == 300) g_target->AbortRun();
}

TEST(DebugPty, RunToABreakpointAndStopARunOverAPty) {
    // mkdtemp fills in the XXXXXX in place, so tmpl then names the new directory; TYX_PORTS_DIR
    // points the serial port at it, and the same directory is handed to server.Open.
    char tmpl[] = "/tmp/qeldebugports.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    ::setenv("TYX_PORTS_DIR", dir.c_str(), 1);

    DeviceDatabase db(DEBUG_DB);
    auto chip = qelsim::Pic16Chip::FromDatabase(db, "PIC16FDEBUG");
    auto model = qelsim::DebugModel::FromDatabase(db, "PIC16FDEBUG", chip);
    ASSERT_TRUE(model);
    auto unit = std::make_shared<qelsim::SimUnit>();
    unit->SetDebugModel(model);
    qelsim::PtyServer server(unit);
    // The server publishes "COM13" in that directory; SetPortNumber(13) below is what selects it.
    server.Open("COM13", dir);
    server.Start();
    {
        TComPort port;
        port.SetPortNumber(13);
        port.SetActive(true);
        QelLink().SetDevice(&port);
        QelLink().ResetLink();
        // Delay runs in real time here, so the greeting has time to arrive over the
        // pseudo-terminal.
        Delay(500);
        ASSERT_EQ(QelLink().AwaitGreeting(), 0x90);

        ChipRecord rec;
        ASSERT_TRUE(db.FindChipByName("PIC16FDEBUG", rec));
        DebugInfoRecord info;
        ASSERT_TRUE(db.FindInfoRecord(rec.DebugInfoKey(), info));
        TFPIC16 target;
        target.SetChipRecord(rec);
        target.SetInfoRecord(info);
        target.PrepareProgram();
        target.DownloadDebugger({}, 0, 100, 0, 100, 0, 0);
        target.ResetIntoDebugger();

        g_printed.clear();
        target.SetTargetOutput(&Printed);
        model->SetTrace({qelsim::Pc(0), qelsim::Print('o'), qelsim::Print('k'), qelsim::Pc(1), qelsim::Pc(2),
                         qelsim::Pc(3)});
        // With a breakpoint at 2, the run prints "o" and "k" and then halts at 2.
        ASSERT_TRUE(target.AddBreakpoint(2, 1, 0));
        uint32_t pc = 0;
        EXPECT_TRUE(target.RunUntilHalt(pc, 1));
        EXPECT_EQ(pc, 2u);
        EXPECT_EQ(g_printed, "ok");

        // The program spins at 3 until the host stops it from its message handling.
        ASSERT_TRUE(target.RemoveBreakpoint(2, 1));
        // The trace ends at 3, where the program stays, so only the idle hook's AbortRun ends this
        // run: RunUntilHalt returns false, yet pc reads 3 and the model stops.
        g_target = &target;
        g_passes = 0;
        SetIdleHook(&StopAfterAWhile);
        const bool halted = target.RunUntilHalt(pc, 1);
        SetIdleHook(nullptr);
        g_target = nullptr;
        EXPECT_FALSE(halted);
        EXPECT_EQ(pc, 3u);
        EXPECT_FALSE(model->Running());
        // The port is a local of this block, so the global link is detached from it before it is
        // destroyed.
        QelLink().SetDevice(nullptr);
    }
    server.Stop();
    ::unsetenv("TYX_PORTS_DIR");
    std::filesystem::remove_all(dir);
}

} // namespace

// A PIC12F675 programmed over the whole serial road: link layer, serial port and ports directory, with
// the simulated unit and its chip serving a pseudo-terminal (real time, at 250000 bit/s).
#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "common/chip_record.h"
#include "library/device/pic16_family.h"
#include "library/files/hex_file.h"
#include "library/link/command_set.h"
#include "library/link/link_layer.h"
#include "library/transport/serial_port.h"
#include "sim/chip_pic16.h"
#include "sim/ptyserver.h"
#include "sim/simunit.h"

namespace {

// TYX_PORTS_DIR and the server's Open both name a fresh temporary directory, and port number 13
// matches the server's COM13.
TEST(Pic16Pty, DownloadOverAPseudoTerminal) {
    char tmpl[] = "/tmp/qelpic16.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    ::setenv("TYX_PORTS_DIR", dir.c_str(), 1);

    qel::DeviceDatabase db(std::string(QEL_ROOT_DIR) + "/utils/devices4.dat");
    // The shared chip database is pointed at the same file as db, so the simulated chip and the
    // target's record come from one source.
    qel::ChipDatabase().SetPath(db.Path());
    auto chip = qelsim::Pic16Chip::FromDatabase(db, "PIC12F675");
    ASSERT_NE(chip, nullptr);
    auto unit = std::make_shared<qelsim::SimUnit>(qelsim::Scenario{});
    unit->SetTargetMemory(chip);
    {
        qelsim::PtyServer server(unit);
        server.Open("COM13", dir);
        server.Start();
        qel::TComPort port;
        port.SetPortNumber(13);
        port.SetActive(true);
        qel::TQelLink& link = qel::QelLink();
        link.SetDevice(&port);
        link.ResetLink();
        qel::Delay(500);
        ASSERT_EQ(link.AwaitGreeting(), 0x90);
        qel::ChangeBaudRate(link, 250000, 1000);

        qel::ChipRecord record;
        ASSERT_TRUE(db.FindChipByName("PIC12F675", record));
        qel::TFPIC16 target;
        target.SetChipRecord(record);
        std::string error;
        qel::LoadHexImage(target, std::string(QEL_SOURCE_DIR) + "/tests/fixtures/pic16/p12f675.hex", error);
        ASSERT_EQ(error, "");
        target.ApplyReservedMask();
        // Calibration is saved before the download and restored after it, and the configuration is
        // programmed last, in the same order as the fixture's DownloadSequence.
        target.KeepCalibrationBits();
        target.SaveCalibration();
        target.Download({}, 1, 1, true);
        target.RestoreCalibration();
        target.ProgramConfig();
        target.EndProgramming();
        // The global link is detached before the server stops, because port goes out of scope at
        // the end of the block.
        link.SetDevice(nullptr);
        server.Stop();
    }
    ::unsetenv("TYX_PORTS_DIR");
    std::filesystem::remove_all(dir);

    // goto start at 0, retfie at 4, the code from 5; calibration and bandgap bits kept.
    EXPECT_EQ(chip->Word(0), 0x2805);
    EXPECT_EQ(chip->Word(4), 0x0009);
    // The last program word of the 1024-word chip keeps its factory oscillator calibration.
    EXPECT_EQ(chip->Word(0x3FF), qelsim::Pic16Chip::kFactoryOscCal14);
    EXPECT_EQ(chip->Config(0), 0x2184);
    EXPECT_EQ(chip->EepromByte(2), 0x30);
    EXPECT_FALSE(unit->GetState().vppOn);
}

} // namespace

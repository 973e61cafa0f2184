// The log of a host session through the built serial library against the simulated unit with a
// PIC16F877A on a pseudo-terminal: connect (the unit refuses the speed change once), detect the chip,
// download a small HEX file (the unit refuses the first block once). The traffic runs in real time,
// so entry times and dates are masked; everything else must match the expected file byte for byte.
// Set QEL_UPDATE_GOLDEN=1 to write the expected file anew after a deliberate change.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "sim/chipmodels.h"
#include "support/libraryhost.h"
#include "support/simport.h"

using namespace qeltest;
namespace fs = std::filesystem;

namespace {

const fs::path kGolden = fs::path(QEL_SOURCE_DIR) / "tests/log/golden/host_session.txt";
const std::string kHex = std::string(QEL_SOURCE_DIR) + "/tests/fixtures/asm/pic16f877a.hex";

// The log text with entry times shown as "mm:ss:zzz" and the dates after "Log created: " and
// "Log finished: " as "<date>".
std::string ReadMaskedLog(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    std::string text = s.str();
    const std::string pattern = "00:00:000:\t"; // '0' stands for any digit
    std::string out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        bool time = line.size() >= pattern.size();
        for (size_t i = 0; i < pattern.size() && time; ++i) {
            time =
                pattern[i] == '0' ? isdigit(static_cast<unsigned char>(line[i])) != 0 : line[i] == pattern[i];
        }
        if (time) line.replace(0, pattern.size() - 1, "mm:ss:zzz:");
        for (const std::string& head : {std::string("Log created: "), std::string("Log finished: ")}) {
            if (line.rfind(head, 0) == 0) line = head + "<date>";
        }
        out += line + "\n";
    }
    return out;
}

} // namespace

TEST(LogHostSession, ConnectDetectAndDownloadGiveTheExpectedLog) {
    qelsim::Scenario scenario; // a TYX unit with firmware 2.0A
    SimPort sim(scenario);
    std::string error;
    auto chip =
        qelsim::CreateChipModel("PIC16F877A", std::string(QEL_ROOT_DIR) + "/utils/devices4.dat", error);
    ASSERT_TRUE(chip) << error;
    sim.unit->SetTargetMemory(chip);
    sim.WriteSettings("TYX-SERIAL", "COM7", 250000);
    sim.unit->AddFault({qelsim::FaultKind::NakRequest, 0x11, 1});
    sim.unit->AddFault({qelsim::FaultKind::NakRequest, 0x42, 1});
    // The host program lives in an installation of its own (where its log goes) that shares the built
    // device database.
    ::setenv("QELTYX_HOST_EXE", (sim.dir / "tyx").c_str(), 1);
    fs::create_directory(sim.dir / "dll");
    fs::copy_file(fs::path(QEL_ROOT_DIR) / "development.qel", sim.dir / "development.qel");
    fs::create_directory_symlink(fs::path(QEL_ROOT_DIR) / "utils", sim.dir / "utils");

    {
        LibraryHost host;
        ErrorBuffer err;
        ASSERT_EQ(QEL_BIND(host, DBG_SET_DIRECTORY)(), 1);
        ASSERT_EQ(QEL_BIND(host, DBG_STARTLOG)(err.bytes, 255), 1) << err.str();
        ASSERT_EQ(QEL_BIND(host, DBG_ESTABLISH_COMMUNICATION1)(Text(sim.settings()).get(), err.bytes, 255), 1)
            << err.str();
        ErrorBuffer name;
        ASSERT_EQ(QEL_BIND(host, DBG_GET_TARGET_NAME)(name.bytes, 255, 1, err.bytes, 255), 1) << err.str();
        EXPECT_EQ(name.str(), "PIC16F877A");
        uint8_t debug = 0;
        ASSERT_EQ(QEL_BIND(host, DBG_DOWNLOAD_TO_TARGET)(Text(kHex).get(), &debug, nullptr, err.bytes, 255),
                  1)
            << err.str();
        ASSERT_EQ(QEL_BIND(host, DBG_DISCONNECT)(err.bytes, 255), 1) << err.str();
        ASSERT_EQ(QEL_BIND(host, DBG_FINISHLOG)(err.bytes, 255), 1) << err.str();
    }

    const std::string actual = ReadMaskedLog(sim.dir / "tyxrlog.txt");
    if (const char* update = getenv("QEL_UPDATE_GOLDEN"); update && *update == '1') {
        std::ofstream(kGolden, std::ios::binary) << actual;
    }
    EXPECT_EQ(actual, ReadMaskedLog(kGolden));
}

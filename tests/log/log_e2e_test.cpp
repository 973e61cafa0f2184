// The log of real traffic: a host starts the log, connects through the built serial library to the
// simulated unit on a pseudo-terminal (real time), and finds the decoded exchange in the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <cctype>
#include <sstream>
#include <string>

#include "support/libraryhost.h"
#include "support/simport.h"

using namespace qeltest;
namespace fs = std::filesystem;

namespace {

// The log text with every entry time replaced by "mm:ss:zzz" (the traffic runs in real time).
std::string ReadLogWithoutTimes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    std::string text = s.str();
    const std::string pattern = "00:00:000:\t"; // '0' stands for any digit
    for (size_t at = 0; at + pattern.size() <= text.size(); at = text.find('\n', at) + 1) {
        bool match = true;
        for (size_t i = 0; i < pattern.size() && match; ++i) {
            match = pattern[i] == '0' ? isdigit(static_cast<unsigned char>(text[at + i])) != 0
                                      : text[at + i] == pattern[i];
        }
        if (match) text.replace(at, pattern.size() - 1, "mm:ss:zzz:");
        if (text.find('\n', at) == std::string::npos) break;
    }
    return text;
}

} // namespace

TEST(LogE2E, ConnectionTrafficIsDecodedAndWrittenAtTheEndOfEachExport) {
    qelsim::Scenario scenario; // a TYX unit with firmware 2.0A
    SimPort sim(scenario);
    sim.WriteSettings("TYX-SERIAL", "COM7", 250000);
    // The unit refuses the speed change once: the library sends it again.
    sim.unit->AddFault({qelsim::FaultKind::NakRequest, 0x11, 1});
    ::setenv("QELTYX_HOST_EXE", (sim.dir / "tyx").c_str(), 1);
    const fs::path file = sim.dir / "tyxrlog.txt";

    LibraryHost host;
    ErrorBuffer err;
    ASSERT_EQ(QEL_BIND(host, DBG_STARTLOG)(err.bytes, 255), 1) << err.str();
    ASSERT_EQ(QEL_BIND(host, DBG_ESTABLISH_COMMUNICATION1)(Text(sim.settings()).get(), err.bytes, 255), 1)
        << err.str();

    // Written when the export returned, before the log is finished.
    std::string text = ReadLogWithoutTimes(file);
    const std::string greeting = "mm:ss:zzz:\tDevice: TYX\tReport TYX firmware version \n"
                                 "\tMajor version number: 02\n\tMinor version number: 0a\t\n"
                                 "mm:ss:zzz:\tDevice: PC\tPacket accepted \n";
    const std::string speedChange = "mm:ss:zzz:\tDevice: PC\tChange baud rate \n\tBaud rate: 250000\t\n"
                                    "mm:ss:zzz:\tDevice: TYX\tPacket not accepted \n"
                                    "mm:ss:zzz:\tDevice: PC\tChange baud rate \n\tBaud rate: 250000\t\n"
                                    "mm:ss:zzz:\tDevice: TYX\tPacket accepted \n"
                                    "mm:ss:zzz:\tDevice: TYX\tChange baud rate \n\tBaud rate: 250000\t\n"
                                    "mm:ss:zzz:\tDevice: PC\tPacket accepted \n";
    const std::string versionRequest = "mm:ss:zzz:\tDevice: PC\tReport firmware version \t\n"
                                       "mm:ss:zzz:\tDevice: TYX\tPacket accepted \n";
    EXPECT_EQ(text.rfind("******QELTYX.DLL communication log file******\nLog created: ", 0), 0u) << text;
    const size_t atGreeting = text.find(greeting);
    const size_t atRequest = text.find(versionRequest);
    const size_t atSpeed = text.find(speedChange);
    EXPECT_NE(atGreeting, std::string::npos) << text;
    EXPECT_NE(atRequest, std::string::npos) << text;
    EXPECT_NE(atSpeed, std::string::npos) << text;
    EXPECT_LT(atGreeting, atRequest) << text;
    EXPECT_LT(atRequest, atSpeed) << text;
    EXPECT_EQ(text.find("End of log"), std::string::npos);

    EXPECT_EQ(QEL_BIND(host, DBG_DISCONNECT)(err.bytes, 255), 1) << err.str();
    ASSERT_EQ(QEL_BIND(host, DBG_FINISHLOG)(err.bytes, 255), 1) << err.str();
    text = ReadLogWithoutTimes(file);
    EXPECT_NE(text.find(" \n\n\nLog finished: "), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("\n***************End of log********************\n")) << text;
}

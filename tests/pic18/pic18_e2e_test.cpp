// PIC18 and dsPIC chips programmed through the built serial library against the simulated unit on a
// pseudo-terminal, the way a host does it: detection selects the family target, the download leaves
// the file in the chip, the upload gives it back.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>

#include "sim/chip_dspic.h"
#include "sim/chip_pic18.h"
#include "sim/chipmodels.h"
#include "support/libraryhost.h"
#include "support/simport.h"

using namespace qeltest;

namespace {

// Fixture files are read from the source tree, so the tests depend on the QEL_SOURCE_DIR build
// definition.
const std::string kFixtures = std::string(QEL_SOURCE_DIR) + "/tests/fixtures/";

// Entry points are bound from the loaded library by name with QEL_BIND. Each member is typed as a
// pointer to the matching declaration, so calls are checked against the declared signatures. The
// object depends on the LibraryHost it was built from.
struct Api {
    explicit Api(LibraryHost& h)
        : setDirectory(QEL_BIND(h, DBG_SET_DIRECTORY)), establish1(QEL_BIND(h, DBG_ESTABLISH_COMMUNICATION1)),
          download(QEL_BIND(h, DBG_DOWNLOAD_TO_TARGET)), results(QEL_BIND(h, DBG_GET_VERIFICATION_RESULTS)),
          upload(QEL_BIND(h, DBG_UPLOAD_FROM_TARGET)), targetName(QEL_BIND(h, DBG_GET_TARGET_NAME)),
          jSeries(QEL_BIND(h, DBG_SET18FJCHIP)) {}
    decltype(&DBG_SET_DIRECTORY) setDirectory;
    decltype(&DBG_ESTABLISH_COMMUNICATION1) establish1;
    decltype(&DBG_DOWNLOAD_TO_TARGET) download;
    decltype(&DBG_GET_VERIFICATION_RESULTS) results;
    decltype(&DBG_UPLOAD_FROM_TARGET) upload;
    decltype(&DBG_GET_TARGET_NAME) targetName;
    decltype(&DBG_SET18FJCHIP) jSeries;
};

// Byte address -> byte of a HEX file (types 00, 01, 04).
std::map<uint32_t, uint8_t> ParseHex(const std::string& path) {
    std::map<uint32_t, uint8_t> bytes;
    std::ifstream in(path);
    std::string line;
    uint32_t upper = 0;
    while (std::getline(in, line)) {
        // Records shorter than 11 characters are skipped, which is the length of the shortest
        // record: colon, count, address, type and checksum. The checksum byte is read but never
        // compared.
        if (line.size() < 11 || line[0] != ':') continue;
        auto at = [&](size_t i) {
            return static_cast<uint8_t>(std::stoul(line.substr(1 + 2 * i, 2), nullptr, 16));
        };
        const uint8_t n = at(0), type = at(3);
        const uint32_t address = (at(1) << 8) | at(2);
        // A type 04 record sets the upper 16 address bits for the records after it. For example,
        // 0x0030 places offset 0x0000 at byte address 0x300000.
        if (type == 4) upper = (at(4) << 8) | at(5);
        if (type == 1) break;
        if (type == 0)
            for (uint8_t i = 0; i < n; ++i) bytes[(upper << 16) + address + i] = at(4 + i);
    }
    return bytes;
}

// One HEX data record.
std::string Record(uint16_t address, uint8_t type, const std::vector<uint8_t>& data) {
    // A record is count, address high byte then low byte, type, data, and a checksum that makes
    // the bytes sum to zero modulo 256. For example, Record(0, 0, {0x12, 0x34, 0x56, 0x78}) sums
    // to 0x118, the low byte is 0x18, and the checksum is 0xE8, giving ":0400000012345678E8".
    std::vector<uint8_t> body = {uint8_t(data.size()), uint8_t(address >> 8), uint8_t(address), type};
    body.insert(body.end(), data.begin(), data.end());
    uint8_t sum = 0;
    std::string out = ":";
    // Four bytes hold two hex digits plus the terminating NUL.
    char buf[4];
    for (uint8_t b : body) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        out += buf;
        sum = uint8_t(sum + b);
    }
    std::snprintf(buf, sizeof buf, "%02X", uint8_t(-sum));
    return out + buf + "\r\n";
}

class FamilyE2E : public ::testing::Test {
protected:
    // Order matters: the chip model is plugged into the simulated unit and the port settings are
    // written before the library is loaded, its entry points bound, its directory set, and
    // communication established from the settings text. Establishing must return 1.
    void Start(const std::string& chipName) {
        sim = std::make_unique<SimPort>(qelsim::Scenario{});
        std::string error;
        model = qelsim::CreateChipModel(chipName, std::string(QEL_ROOT_DIR) + "/utils/devices4.dat", error);
        ASSERT_TRUE(model) << error;
        sim->unit->SetTargetMemory(model);
        sim->WriteSettings("TYX-SERIAL", "COM7", 250000);
        host = std::make_unique<LibraryHost>();
        api = std::make_unique<Api>(*host);
        api->setDirectory();
        ASSERT_EQ(api->establish1(Text(sim->settings()).get(), err.bytes, 255), 1) << err.str();
    }

    std::string Name() {
        // The buffer is zeroed and only 255 of its 256 bytes are offered, so the name stays
        // terminated whatever the library writes.
        uint8_t name[256] = {};
        EXPECT_EQ(api->targetName(name, 255, 0, err.bytes, 255), 1) << err.str();
        return Str(name);
    }

    std::string Report() {
        // Two calls: the first, with no buffer, only reports the length; the second fills a buffer
        // of that length. A length of zero or less means there are no results and gives an empty
        // string.
        int32_t length = -1;
        EXPECT_EQ(api->results(nullptr, 0, &length, err.bytes, 255), 1);
        if (length <= 0) return "";
        std::vector<char> buf(static_cast<size_t>(length));
        EXPECT_EQ(api->results(buf.data(), length, &length, err.bytes, 255), 1);
        return std::string(buf.data());
    }

    // A download counts as good only if the call returns 1, the verification report is empty, and
    // the simulated programming voltage is off afterwards.
    void Download(const std::string& file) {
        uint8_t debug = 0;
        ASSERT_EQ(api->download(Text(file).get(), &debug, nullptr, err.bytes, 255), 1) << err.str();
        EXPECT_EQ(Report(), "");
        EXPECT_FALSE(sim->unit->GetState().vppOn);
    }

    std::map<uint32_t, uint8_t> Upload() {
        const std::string out = sim->dir.string() + "/upload.hex";
        EXPECT_EQ(api->upload(Text(out).get(), nullptr, err.bytes, 255), 1) << err.str();
        return ParseHex(out);
    }

    std::unique_ptr<SimPort> sim;
    std::shared_ptr<qelsim::TargetMemory> model;
    std::unique_ptr<LibraryHost> host;
    std::unique_ptr<Api> api;
    ErrorBuffer err;
};

} // namespace

// Each file byte is checked in the region its address selects: program memory below 0x200000, ID
// bytes up to 0x300000, configuration up to 0xF00000, and EEPROM from there on.
TEST_F(FamilyE2E, Pic18DownloadAndUploadThroughTheLibrary) {
    Start("PIC18F452");
    auto chip = std::dynamic_pointer_cast<qelsim::Pic18Chip>(model);
    ASSERT_TRUE(chip);
    const std::string file = kFixtures + "pic18/p18f452.hex";
    Download(file);
    EXPECT_EQ(Name(), "PIC18F452");
    const auto want = ParseHex(file);
    for (const auto& [a, b] : want) {
        if (a < 0x200000)
            ASSERT_EQ(chip->ProgramByte(a), b) << std::hex << a;
        else if (a < 0x300000)
            EXPECT_EQ(chip->IdByte(a - 0x200000), b);
        else if (a < 0xF00000)
            EXPECT_EQ(chip->Config(a - 0x300000), b);
        else
            EXPECT_EQ(chip->EepromByte(a - 0xF00000), b);
    }
    const auto back = Upload();
    for (const auto& [a, b] : want) EXPECT_EQ(back.at(a), b) << std::hex << a;
    // The upload also holds address 0x7FFF, read as the erased value 0xFF.
    EXPECT_EQ(back.at(0x7FFF), 0xFF);
}

TEST_F(FamilyE2E, JSeriesChipIsFoundAndProgrammedOnlyWhenTheCallerSaysSo) {
    Start("PIC18F24J10");
    auto chip = std::dynamic_pointer_cast<qelsim::Pic18Chip>(model);
    ASSERT_TRUE(chip);
    // Record writes only a 16-bit address and the file carries no type 04 record, so the
    // configuration address, the last eight program bytes, must fit in 16 bits.
    const uint16_t config = uint16_t(chip->Facts().programBytes - 8);
    const std::string file = sim->dir.string() + "/j.hex";
    std::ofstream(file) << Record(0, 0, {0x12, 0x34, 0x56, 0x78}) << Record(config, 0, {0xE1, 0xF7, 0xC7})
                        << ":00000001FF\r\n";
    uint8_t debug = 0;
    // Before the caller sets the J-series flag, the download of this file returns 0. After
    // jSeries(1) the same file programs, and the chip ends up in the J-series access routine.
    EXPECT_EQ(api->download(Text(file).get(), &debug, nullptr, err.bytes, 255), 0);
    ASSERT_EQ(api->jSeries(1, err.bytes, 255), 1) << err.str();
    Download(file);
    EXPECT_EQ(chip->ProgramByte(3), 0x78);
    EXPECT_EQ(chip->Config(0), 0xE1);
    EXPECT_EQ(chip->Config(2), 0xC7);
    EXPECT_EQ(chip->AccessCode(), qelsim::Pic18Chip::kJSeriesCode);
}

TEST_F(FamilyE2E, DspicDownloadAndUploadThroughTheLibrary) {
    Start("DSPIC30F2010");
    auto chip = std::dynamic_pointer_cast<qelsim::DspicChip>(model);
    ASSERT_TRUE(chip);
    const std::string file = kFixtures + "dspic/dspic30f2010.hex";
    Download(file);
    EXPECT_EQ(Name(), "DSPIC30F2010");
    EXPECT_EQ(chip->Word(2), 0x123456u);
    EXPECT_EQ(chip->Word(0x81), 0x112233u);
    EXPECT_EQ(chip->EepromByte(3), 0xBE);
    EXPECT_EQ(chip->Config(1), 0x00803Fu);
    // The upload gives the program and configuration words back four bytes a word.
    const auto want = ParseHex(file);
    const auto back = Upload();
    for (const auto& [a, b] : want) {
        // Only bytes below 0xFFE000 or from 0x1F00000 up are compared with the upload. File bytes
        // in between are left out.
        if (a < 0xFFE000 || a >= 0x1F00000) {
            EXPECT_EQ(back.at(a), b) << std::hex << a;
        }
    }
}

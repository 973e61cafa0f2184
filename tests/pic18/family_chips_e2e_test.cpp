// PIC18, PIC18 J, dsPIC30F, dsPIC33F and PIC24FJ chips programmed through the built serial library
// against the simulated unit on a pseudo-terminal: download, verify, upload and checksum leave the
// simulated chip equal to the file, the unit sees the commands each family sends (two configuration
// writes with configuration write protection, only a bulk erase on dsPIC), a changed chip word gives
// the verification report, and the warning callback can stop a processor-mode download.
// PIC18 images are assembled by gputils; dsPIC/PIC24 images come from a small generator.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <map>

#include "dspic/packed_hex.h"
#include "sim/chip_dspic.h"
#include "sim/chip_pic18.h"
#include "sim/chipmodels.h"
#include "support/libraryhost.h"
#include "support/simport.h"

using namespace qeltest;

namespace {

const std::string kFixtures = std::string(QEL_SOURCE_DIR) + "/tests/fixtures/";

struct Api {
    explicit Api(LibraryHost& h)
        : setDirectory(QEL_BIND(h, DBG_SET_DIRECTORY)), establish1(QEL_BIND(h, DBG_ESTABLISH_COMMUNICATION1)),
          download(QEL_BIND(h, DBG_DOWNLOAD_TO_TARGET)), verify(QEL_BIND(h, DBG_VERIFY_HEX_FILE)),
          results(QEL_BIND(h, DBG_GET_VERIFICATION_RESULTS)), upload(QEL_BIND(h, DBG_UPLOAD_FROM_TARGET)),
          checksum(QEL_BIND(h, DBG_CALC_CHECKSUM)), targetName(QEL_BIND(h, DBG_GET_TARGET_NAME)),
          jSeries(QEL_BIND(h, DBG_SET18FJCHIP)), warning(QEL_BIND(h, DBG_SET_WARNING_CALLBACK)) {}
    decltype(&DBG_SET_DIRECTORY) setDirectory;
    decltype(&DBG_ESTABLISH_COMMUNICATION1) establish1;
    decltype(&DBG_DOWNLOAD_TO_TARGET) download;
    decltype(&DBG_VERIFY_HEX_FILE) verify;
    decltype(&DBG_GET_VERIFICATION_RESULTS) results;
    decltype(&DBG_UPLOAD_FROM_TARGET) upload;
    decltype(&DBG_CALC_CHECKSUM) checksum;
    decltype(&DBG_GET_TARGET_NAME) targetName;
    decltype(&DBG_SET18FJCHIP) jSeries;
    decltype(&DBG_SET_WARNING_CALLBACK) warning;
};

std::map<uint32_t, uint8_t> ParseHex(const std::string& path) {
    std::map<uint32_t, uint8_t> bytes;
    std::ifstream in(path);
    std::string line;
    uint32_t upper = 0;
    while (std::getline(in, line)) {
        if (line.size() < 11 || line[0] != ':') continue;
        auto at = [&](size_t i) {
            return static_cast<uint8_t>(std::stoul(line.substr(1 + 2 * i, 2), nullptr, 16));
        };
        const uint8_t n = at(0), type = at(3);
        const uint32_t address = (at(1) << 8) | at(2);
        if (type == 4) upper = (at(4) << 8) | at(5);
        if (type == 1) break;
        if (type == 0)
            for (uint8_t i = 0; i < n; ++i) bytes[(upper << 16) + address + i] = at(4 + i);
    }
    return bytes;
}

// What the warning callback saw and answers.
std::vector<std::string> gWarnings;
uint8_t gWarningAnswer = 0;
uint8_t OnWarning(qel_text message, qel_text caption) {
    gWarnings.push_back(Str(caption) + ": " + Str(message));
    return gWarningAnswer;
}

class ChipsE2E : public ::testing::Test {
protected:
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
        gWarnings.clear();
        gWarningAnswer = 0;
        ASSERT_EQ(api->warning(&OnWarning, err.bytes, 255), 1) << err.str();
        ASSERT_EQ(api->establish1(Text(sim->settings()).get(), err.bytes, 255), 1) << err.str();
    }

    std::string Name() {
        uint8_t name[256] = {};
        EXPECT_EQ(api->targetName(name, 255, 0, err.bytes, 255), 1) << err.str();
        return Str(name);
    }

    std::string Report() {
        int32_t length = -1;
        EXPECT_EQ(api->results(nullptr, 0, &length, err.bytes, 255), 1);
        if (length <= 0) return "";
        std::vector<char> buf(static_cast<size_t>(length));
        EXPECT_EQ(api->results(buf.data(), length, &length, err.bytes, 255), 1);
        return std::string(buf.data());
    }

    void Download(const std::string& file) {
        sim->unit->ClearTranscript();
        uint8_t debug = 0;
        ASSERT_EQ(api->download(Text(file).get(), &debug, nullptr, err.bytes, 255), 1) << err.str();
        EXPECT_EQ(Report(), "");
        EXPECT_FALSE(sim->unit->GetState().vppOn);
    }

    void VerifyClean(const std::string& file) {
        EXPECT_EQ(api->verify(Text(file).get(), nullptr, err.bytes, 255), 1) << err.str();
        EXPECT_EQ(Report(), "");
    }

    // A verification of the file against a chip with one changed word gives the report.
    void VerifyReportsChange(const std::string& file) {
        api->verify(Text(file).get(), nullptr, err.bytes, 255);
        const std::string report = Report();
        EXPECT_NE(report, "") << err.str();
    }

    std::map<uint32_t, uint8_t> Upload() {
        const std::string out = sim->dir.string() + "/upload.hex";
        EXPECT_EQ(api->upload(Text(out).get(), nullptr, err.bytes, 255), 1) << err.str();
        return ParseHex(out);
    }

    uint16_t Checksum() {
        uint16_t sum = 0;
        EXPECT_EQ(api->checksum(&sum, nullptr, err.bytes, 255), 1) << err.str();
        return sum;
    }

    // Host frames with a code, as payloads.
    std::vector<qel::Bytes> Sent(uint8_t code) const {
        std::vector<qel::Bytes> out;
        for (const auto& e : sim->unit->GetTranscript().HostFrames())
            if (e.code == code) out.push_back(e.payload);
        return out;
    }
    int WritesAt(uint32_t address) const {
        int n = 0;
        for (const auto& p : Sent(0x42))
            if (p.size() >= 3 && static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16)) == address) ++n;
        return n;
    }
    std::vector<int> EraseKinds() const {
        std::vector<int> out;
        for (const auto& p : Sent(0x43)) out.push_back(p.empty() ? -1 : p[0]);
        return out;
    }

    std::unique_ptr<SimPort> sim;
    std::shared_ptr<qelsim::TargetMemory> model;
    std::unique_ptr<LibraryHost> host;
    std::unique_ptr<Api> api;
    ErrorBuffer err;
};

// The image checksum of what an upload gives: the little-endian words of every uploaded block,
// which are the whole program memory (with the configuration of J and PIC24FJ parts), the ID
// locations and executive memory, and the configuration once more.
uint16_t WordSum(const std::map<uint32_t, uint8_t>& bytes, uint32_t from, uint32_t to) {
    uint16_t sum = 0;
    for (uint32_t a = from; a + 1 < to; a += 2) {
        const auto lo = bytes.find(a), hi = bytes.find(a + 1);
        sum = static_cast<uint16_t>(sum + (lo == bytes.end() ? 0 : lo->second) +
                                    ((hi == bytes.end() ? 0 : hi->second) << 8));
    }
    return sum;
}

// ---- PIC18 ----

struct Pic18Case {
    const char* chip;
    const char* file;
    bool jSeries;
    bool writeProtectedConfig; // WRTC on: the configuration is written twice
};

class Pic18Chips : public ChipsE2E, public ::testing::WithParamInterface<Pic18Case> {};

TEST_P(Pic18Chips, DownloadVerifyUploadAndChecksumLeaveTheChipEqualToTheFile) {
    const Pic18Case& c = GetParam();
    Start(c.chip);
    auto chip = std::dynamic_pointer_cast<qelsim::Pic18Chip>(model);
    ASSERT_TRUE(chip);
    if (c.jSeries) {
        ASSERT_EQ(api->jSeries(1, err.bytes, 255), 1) << err.str();
    }
    const std::string file = kFixtures + c.file;
    Download(file);
    EXPECT_EQ(Name(), c.chip);
    const uint32_t programBytes = chip->Facts().programBytes;
    const uint32_t jConfig = programBytes - 8;
    const auto want = ParseHex(file);
    for (const auto& [a, b] : want) {
        if (c.jSeries && a >= jConfig && a < programBytes)
            EXPECT_EQ(chip->Config(a - jConfig), b) << std::hex << a;
        else if (a < 0x200000)
            ASSERT_EQ(chip->ProgramByte(a), b) << std::hex << a;
        else if (a < 0x300000)
            EXPECT_EQ(chip->IdByte(a - 0x200000), b) << std::hex << a;
        else if (a < 0xF00000)
            EXPECT_EQ(chip->Config(a - 0x300000), b) << std::hex << a;
        else
            EXPECT_EQ(chip->EepromByte(a - 0xF00000), b) << std::hex << a;
    }
    // The configuration is written once, twice with WRTC on; no CONFIG3L write on chips without a
    // processor-mode byte.
    const uint32_t configAt = c.jSeries ? jConfig : 0x300000;
    EXPECT_EQ(WritesAt(configAt), c.writeProtectedConfig ? 2 : 1);
    EXPECT_EQ(WritesAt(0x300004), 0);
    if (!c.writeProtectedConfig) {
        VerifyClean(file);
        chip->SetProgramByte(2, static_cast<uint8_t>(chip->ProgramByte(2) ^ 0x01));
        VerifyReportsChange(file);
        chip->SetProgramByte(2, static_cast<uint8_t>(chip->ProgramByte(2) ^ 0x01));
    } else {
        VerifyClean(file);
    }

    const auto back = Upload();
    for (const auto& [a, b] : want) ASSERT_EQ(back.at(a), b) << std::hex << a;
    EXPECT_EQ(back.at(0x4000), 0xFF);
    // The checksum counts program memory, ID locations and the configuration (J parts: the
    // configuration lies in program memory and is counted twice).
    uint16_t expected = WordSum(back, 0, programBytes);
    expected = static_cast<uint16_t>(expected + WordSum(back, 0x200000, 0x200008));
    if (!c.jSeries)
        expected = static_cast<uint16_t>(expected + WordSum(back, 0x300000, 0x30000E));
    else
        expected = static_cast<uint16_t>(expected + WordSum(back, jConfig, jConfig + 6));
    EXPECT_EQ(Checksum(), expected);
}

INSTANTIATE_TEST_SUITE_P(Chips, Pic18Chips,
                         ::testing::Values(Pic18Case{"PIC18F452", "pic18/p18f452.hex", false, false},
                                           Pic18Case{"PIC18F4550", "pic18/p18f4550.hex", false, true},
                                           Pic18Case{"PIC18F4550", "pic18/p18rel.hex", false, false},
                                           Pic18Case{"PIC18F45J10", "pic18/p18f45j10.hex", true, false}),
                         [](const auto& info) {
                             std::string name = std::string(info.param.chip) + "_" + info.param.file;
                             for (auto& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// The database's processor-mode chips (PIC18F8310 ... PIC18F8723) have no programming algorithm in
// the public data. This test gives PIC18F8722 the PIC18FXX2 routine in a copy of the database, so that
// the library reaches its processor-mode step.
class ProcessorModeE2E : public ChipsE2E {
protected:
    void SetUp() override {
        root = std::filesystem::temp_directory_path() / ("qeltest_root_" + std::to_string(::getpid()));
        std::filesystem::create_directories(root / "utils");
        std::filesystem::create_directories(root / "dll"); // marks the installation root
        std::ifstream in(std::string(QEL_ROOT_DIR) + "/utils/devices4.dat", std::ios::binary);
        std::vector<char> db((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        bool patched = false;
        for (size_t at = 0; at + 4096 <= db.size(); at += 4096) {
            if (db[at] == 10 && std::string(&db[at + 1], 10) == "PIC18F8722") {
                db[at + 134] = 3;
                patched = true;
            }
        }
        ASSERT_TRUE(patched);
        std::ofstream(root / "utils/devices4.dat", std::ios::binary)
            .write(db.data(), std::streamsize(db.size()));
        std::error_code ec;
        std::filesystem::copy_file(std::string(QEL_ROOT_DIR) + "/development.qel", root / "development.qel",
                                   ec);
        ::setenv("QELTYX_HOST_EXE", (root / "tyx").c_str(), 1);
    }
    void TearDown() override {
        ::setenv("QELTYX_HOST_EXE", QEL_ROOT_DIR "/tyx", 1);
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    std::filesystem::path root;
};

TEST_F(ProcessorModeE2E, WarningCallbackStopsAMicroprocessorModeDownload) {
    Start("PIC18F8722");
    auto chip = std::dynamic_pointer_cast<qelsim::Pic18Chip>(model);
    ASSERT_TRUE(chip);
    chip->SetProgramByte(0, 0x12); // contents the cancelled download must leave alone
    const std::string file = kFixtures + "pic18/p18f8722.hex";
    gWarningAnswer = 1;
    sim->unit->ClearTranscript();
    uint8_t debug = 0;
    EXPECT_EQ(api->download(Text(file).get(), &debug, nullptr, err.bytes, 255), 0);
    EXPECT_EQ(err.str(), "Canceled by the user");
    ASSERT_EQ(gWarnings.size(), 1u);
    EXPECT_EQ(gWarnings[0],
              "TYX Warning: The file being downloaded is for Microprocessor mode. If you continue "
              "it will be switched to Microcontroller mode.");
    // Nothing was erased or written.
    EXPECT_TRUE(Sent(0x42).empty());
    EXPECT_TRUE(Sent(0x43).empty());
    EXPECT_EQ(chip->ProgramByte(0), 0x12);

    // Going on: the 0x83 byte at CONFIG3L first, then the erase; the program image is dropped (its
    // code runs from external memory), and the configuration of the file is written.
    gWarningAnswer = 0;
    gWarnings.clear();
    sim->unit->ClearTranscript();
    EXPECT_EQ(api->download(Text(file).get(), &debug, nullptr, err.bytes, 255), 1) << err.str();
    EXPECT_EQ(gWarnings.size(), 1u);
    ASSERT_FALSE(Sent(0x42).empty());
    EXPECT_EQ(Sent(0x42)[0], (qel::Bytes{0x04, 0x00, 0x30, 0x83}));
    EXPECT_EQ(chip->ProgramByte(0), 0xFF);
    EXPECT_EQ(chip->ProgramByte(2), 0xFF);
    std::printf("PIC18F8722 after a microprocessor-mode download: CONFIG3L 0x%02X, program byte 0 0x%02X\n",
                chip->Config(4), chip->ProgramByte(0));
    EXPECT_EQ(chip->Config(4), 0xF2); // the file's CONFIG3L: microprocessor mode again
}

// ---- dsPIC / PIC24 ----

struct DspicCase {
    const char* chip;
    uint32_t configWords; // 0: PIC24FJ, configuration in the last two program words
    uint32_t debugOff;    // bits of the debug-fuse word that turn the debugger off
    uint32_t debugWord;
    bool jSeries; // dsPIC33F and PIC24FJ parts are found with the J-series search
};

class DspicChips : public ChipsE2E, public ::testing::WithParamInterface<DspicCase> {};

packedhex::Image MakeImage(const DspicCase& c, uint32_t programWords, uint32_t eepromBytes) {
    packedhex::Image image;
    image.words = {{0x000000, 0x040100},
                   {0x000002, 0x000000},
                   {0x000100, 0x123456},
                   {0x000102, 0xABCDEF},
                   {0x000104, 0x0A0B0C}};
    const uint32_t top = 2 * programWords;
    if (c.configWords == 0) {
        // The last two program words below the configuration: one record holds both regions.
        image.words[top - 8] = 0x111111;
        image.words[top - 6] = 0x222222;
        image.words[top - 4] = 0x003F7F | c.debugOff;
        image.words[top - 2] = 0x00F9EE;
    } else {
        image.words[top - 2] = 0x332211;
        for (uint32_t i = 0; i < c.configWords; ++i)
            image.words[0xF80000 + 2 * i] = (i == c.debugWord ? c.debugOff : 0) | (0x00C300 + i);
    }
    if (eepromBytes > 0) {
        const uint32_t base = 0x800000 - eepromBytes;
        image.eeprom[base] = 0x1234;
        image.eeprom[base + 2] = 0xBEEF;
        image.eeprom[0x7FFFFE] = 0x55AA;
    }
    return image;
}

TEST_P(DspicChips, DownloadVerifyUploadAndChecksumLeaveTheChipEqualToTheFile) {
    const DspicCase& c = GetParam();
    Start(c.chip);
    auto chip = std::dynamic_pointer_cast<qelsim::DspicChip>(model);
    ASSERT_TRUE(chip);
    if (c.jSeries) {
        ASSERT_EQ(api->jSeries(1, err.bytes, 255), 1) << err.str();
    }
    const uint32_t words = chip->Facts().programWords;
    const packedhex::Image image = MakeImage(c, words, chip->Facts().eepromBytes);
    const std::string file = sim->dir.string() + "/image.hex";
    packedhex::Write(image, file);
    // The generated file as srec_cat reads it: the same bytes at the same addresses.
    const std::string copy = sim->dir.string() + "/srec.hex";
    const bool srecord =
        std::system(("srec_cat " + file + " -intel -o " + copy + " -intel -obs=16 2>/dev/null").c_str()) == 0;
    EXPECT_TRUE(srecord) << "srec_cat did not read the generated file";
    if (srecord) {
        EXPECT_EQ(ParseHex(copy), image.FileBytes());
    }

    Download(file);
    EXPECT_EQ(Name(), c.chip);
    for (const auto& [pc, w] : image.words) {
        if (pc >= 0xF80000)
            EXPECT_EQ(chip->Config((pc - 0xF80000) / 2), w) << std::hex << pc;
        else
            EXPECT_EQ(chip->Word(pc / 2), w) << std::hex << pc;
    }
    const uint32_t eepromBase = 0x800000 - chip->Facts().eepromBytes;
    for (const auto& [pc, w] : image.eeprom) {
        EXPECT_EQ(chip->EepromByte(pc - eepromBase), w & 0xFF) << std::hex << pc;
        EXPECT_EQ(chip->EepromByte(pc - eepromBase + 1), w >> 8) << std::hex << pc;
    }
    // Only a bulk erase, no region erases, and the configuration written once.
    EXPECT_EQ(EraseKinds(), std::vector<int>{2});

    VerifyClean(file);
    chip->SetWord(0x80, chip->Word(0x80) ^ 0x10);
    VerifyReportsChange(file);
    chip->SetWord(0x80, chip->Word(0x80) ^ 0x10);

    const auto back = Upload();
    for (const auto& [a, b] : image.FileBytes())
        if (a < 2 * eepromBase || a >= 0x1000000) {
            ASSERT_EQ(back.at(a), b) << std::hex << a;
        }
    EXPECT_EQ(back.at(4 * 0x90), 0xFF);
    // Every configuration word in the saved upload, none more.
    const uint32_t configFile = c.configWords ? 0x1F00000 : 4 * words - 8;
    const uint32_t configCount = c.configWords ? c.configWords : 2;
    EXPECT_EQ(back.count(configFile + 4 * configCount - 1), 1u);
    if (c.configWords) {
        EXPECT_EQ(back.count(configFile + 4 * configCount), 0u);
    }

    uint16_t expected = WordSum(back, 0, 4 * words);
    expected = static_cast<uint16_t>(expected + WordSum(back, 0x1000000, 0x1000000 + 2944));
    expected = static_cast<uint16_t>(expected + WordSum(back, configFile, configFile + 4 * configCount));
    EXPECT_EQ(Checksum(), expected);
}

INSTANTIATE_TEST_SUITE_P(Chips, DspicChips,
                         ::testing::Values(DspicCase{"DSPIC30F4013", 7, 0x8000, 6, false},
                                           DspicCase{"DSPIC33FJ128GP706", 8, 0x0080, 7, true},
                                           DspicCase{"PIC24FJ64GA002", 0, 0x0800, 0, true}),
                         [](const auto& info) { return std::string(info.param.chip); });

} // namespace

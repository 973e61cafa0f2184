// Programming operations through the built serial library against the simulated unit with a
// PIC16F877A on a pseudo-terminal, the way a host drives them.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "library/files/hex_file.h"
#include "sim/chip_pic16.h"
#include "sim/chipmodels.h"
#include "support/libraryhost.h"
#include "support/simport.h"
#include "support/usbsim.h"

using namespace qeltest;

// Built twice: for the serial library and (QEL_E2E_USB=1) for the USB library through the simulated
// units' D2XX library.
#ifndef QEL_E2E_USB
#define QEL_E2E_USB 0
#endif

namespace {

// Chooses both how the unit is named in the settings and which library LibraryHost loads, so one
// source file covers both builds.
constexpr bool kUsb = QEL_E2E_USB != 0;

// Settings that name the simulated unit for the build under test.
void WriteBuildSettings(SimPort& sim, int baud) {
    // For USB the D2XX calls are routed to the simulated units before the settings are written,
    // and the device name comes from the simulator's port number. For serial it is "COM" plus that
    // number, e.g. com 5 gives "COM5".
    if (kUsb) {
        UseSimulatedD2xx();
        sim.WriteSettings("TYX-USB", SimulatedUsbPort(sim.com), baud);
    } else {
        sim.WriteSettings("TYX-SERIAL", "COM" + std::to_string(sim.com), baud);
    }
}

// The HEX and COFF fixtures are expected to carry the same program, since the download test checks
// both against the HEX parse.
const std::string kFixtures = std::string(QEL_SOURCE_DIR) + "/tests/fixtures/";
const std::string kHex = kFixtures + "coff/p16.hex";
const std::string kCoff = kFixtures + "coff/p16.cof";

// Binds each library entry point through the host once, and types each member as a pointer to the
// declared function so calls are checked against the library's own signatures.
struct Api {
    explicit Api(LibraryHost& h)
        : setDirectory(QEL_BIND(h, DBG_SET_DIRECTORY)),
          establish1(QEL_BIND(h, DBG_ESTABLISH_COMMUNICATION1)),
          download(QEL_BIND(h, DBG_DOWNLOAD_TO_TARGET)),
          download1(QEL_BIND(h, DBG_DOWNLOAD_TO_TARGET1)),
          erase(QEL_BIND(h, DBG_ERASE_CHIP)),
          verify(QEL_BIND(h, DBG_VERIFY_HEX_FILE)),
          results(QEL_BIND(h, DBG_GET_VERIFICATION_RESULTS)),
          blank(QEL_BIND(h, DBG_VERIFY_BLANK)),
          config(QEL_BIND(h, DBG_READ_CONFIGURATION)),
          upload(QEL_BIND(h, DBG_UPLOAD_FROM_TARGET)),
          checksum(QEL_BIND(h, DBG_CALC_CHECKSUM)),
          eraseMode(QEL_BIND(h, DBG_SET_ERASE_MODE)),
          burnMode(QEL_BIND(h, DBG_SET_BURN_MODE)),
          voltage(QEL_BIND(h, DBG_SET_PROGRAMMING_VOLTAGE)),
          modifyRom(QEL_BIND(h, DBG_MODIFY_ROM)),
          modifyEeprom(QEL_BIND(h, DBG_MODIFY_EEPROM)),
          targetName(QEL_BIND(h, DBG_GET_TARGET_NAME)),
          lock(QEL_BIND(h, DBG_LOCK)) {}
    decltype(&DBG_SET_DIRECTORY) setDirectory;
    decltype(&DBG_ESTABLISH_COMMUNICATION1) establish1;
    decltype(&DBG_DOWNLOAD_TO_TARGET) download;
    decltype(&DBG_DOWNLOAD_TO_TARGET1) download1;
    decltype(&DBG_ERASE_CHIP) erase;
    decltype(&DBG_VERIFY_HEX_FILE) verify;
    decltype(&DBG_GET_VERIFICATION_RESULTS) results;
    decltype(&DBG_VERIFY_BLANK) blank;
    decltype(&DBG_READ_CONFIGURATION) config;
    decltype(&DBG_UPLOAD_FROM_TARGET) upload;
    decltype(&DBG_CALC_CHECKSUM) checksum;
    decltype(&DBG_SET_ERASE_MODE) eraseMode;
    decltype(&DBG_SET_BURN_MODE) burnMode;
    decltype(&DBG_SET_PROGRAMMING_VOLTAGE) voltage;
    decltype(&DBG_MODIFY_ROM) modifyRom;
    decltype(&DBG_MODIFY_EEPROM) modifyEeprom;
    decltype(&DBG_GET_TARGET_NAME) targetName;
    decltype(&DBG_LOCK) lock;
};

// Progress positions and texts seen; a callback that can ask to stop at a chosen text.
std::vector<std::pair<int, std::string>> g_progress;
std::string g_cancelAt;
// Records every call, then returns 1 to go on or 0 to ask for a stop. A stop is asked only when
// the library allows cancelling and the text starts with g_cancelAt (rfind at 0 is a prefix test).
// An empty g_cancelAt never stops. With g_cancelAt "Write Data: ", the message "Write Data:
// p16.hex" returns 0.
uint8_t Progress(int32_t position, uint8_t allowCancel, qel_text message) {
    std::string text = Str(message);
    g_progress.push_back({position, text});
    return !(allowCancel && !g_cancelAt.empty() && text.rfind(g_cancelAt, 0) == 0);
}

// Reads the whole file as raw bytes, so the HEX text can be searched for records as written.
std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The program words, EEPROM bytes and configuration word a HEX file sets for a PIC16.
struct Pic16Image {
    std::map<uint32_t, uint16_t> words;
    std::map<uint32_t, uint8_t> eeprom;
    std::vector<uint16_t> config;
};

// Collects only data records (kind 0) into a byte map keyed by byte address, then folds pairs of
// bytes into PIC16 words. EXPECT_TRUE is used rather than ASSERT_TRUE because ASSERT macros cannot
// return from a function that returns a value.
Pic16Image ParseImage(const std::string& file) {
    Pic16Image img;
    qel::THEXLoader hex;
    EXPECT_TRUE(hex.Open(file));
    qel::memdata block;
    std::map<uint32_t, uint8_t> bytes;
    while (hex.NextRecord(false, block))
        if (block.kind == 0)
            for (size_t i = 0; i < block.data.size(); ++i) bytes[block.address + uint32_t(i)] = block.data[i];
    for (auto& [addr, b] : bytes) {
        // Bytes are grouped by word address, e.g. byte 0x0009 is the high byte of word 4 and byte
        // 0x4200 falls in word 0x2100.
        uint32_t word = addr / 2;
        // Words 0x2100..0x21FF map to EEPROM offsets from 0, and only the even (low) byte of each
        // is kept. Word 0x2007 is the configuration word, and words below 0x2000 are program
        // memory. Every other address is dropped.
        if (word >= 0x2100 && word < 0x2200) {
            if (addr % 2 == 0) img.eeprom[word - 0x2100] = b;
        } else if (word == 0x2007) {
            if (img.config.empty()) img.config.push_back(0);
            // An odd byte address replaces the high half and an even one the low half. A low byte
            // 0x12 followed by a high byte 0x30 gives 0x3012.
            img.config[0] = uint16_t(addr % 2 ? (img.config[0] & 0xFF) | b << 8 : (img.config[0] & 0xFF00) | b);
        } else if (word < 0x2000) {
            uint16_t& w = img.words[word];
            w = uint16_t(addr % 2 ? (w & 0xFF) | b << 8 : (w & 0xFF00) | b);
        }
    }
    return img;
}

class Programming : public ::testing::Test {
protected:
    // Order matters here: the chip model is attached and the settings are written before the
    // library connects with them. The progress globals are cleared because every test shares them.
    void SetUp() override {
        qelsim::Scenario s;
        sim = std::make_unique<SimPort>(s);
        std::string error;
        auto model = qelsim::CreateChipModel("PIC16F877A", std::string(QEL_ROOT_DIR) + "/utils/devices4.dat", error);
        ASSERT_TRUE(model) << error;
        // Keeps a typed pointer for the Word, EepromByte and Config checks while the unit holds
        // the model through its base type.
        chip = std::dynamic_pointer_cast<qelsim::Pic16Chip>(model);
        sim->unit->SetTargetMemory(model);
        WriteBuildSettings(*sim, 250000);
        host = std::make_unique<LibraryHost>(kUsb);
        api = std::make_unique<Api>(*host);
        api->setDirectory();
        ErrorBuffer err;
        ASSERT_EQ(api->establish1(Text(sim->settings()).get(), err.bytes, 255), 1) << err.str();
        g_progress.clear();
        g_cancelAt.clear();
    }

    // Uses the size protocol: a null buffer returns the length including the closing zero, then a
    // buffer of that length is filled. A length of 0 or less gives "". As the stuck-bit test
    // shows, a successful fill empties the report, so each call consumes it.
    std::string Report() {
        int32_t length = -1;
        ErrorBuffer err;
        EXPECT_EQ(api->results(nullptr, 0, &length, err.bytes, 255), 1);
        if (length <= 0) return "";
        std::vector<char> buf(static_cast<size_t>(length));
        EXPECT_EQ(api->results(buf.data(), length, &length, err.bytes, 255), 1);
        return std::string(buf.data());
    }

    // Checks only the addresses the image sets. ASSERT_EQ leaves this helper at the first
    // mismatching word or EEPROM byte.
    void ExpectChipHolds(const Pic16Image& img) {
        for (auto& [addr, w] : img.words) ASSERT_EQ(chip->Word(addr), w) << "word " << addr;
        for (auto& [off, b] : img.eeprom) ASSERT_EQ(chip->EepromByte(off), b) << "EEPROM " << off;
        if (!img.config.empty()) {
            EXPECT_EQ(chip->Config(0), img.config[0]);
        }
    }

    std::unique_ptr<SimPort> sim;
    std::shared_ptr<qelsim::Pic16Chip> chip;
    std::unique_ptr<LibraryHost> host;
    std::unique_ptr<Api> api;
    // One error buffer reused by the tests for calls whose message is only printed on failure.
    ErrorBuffer err;
};

} // namespace

TEST_F(Programming, HexAndCoffDownloadsLeaveTheChipEqualToTheFile) {
    for (const std::string& file : {kHex, kCoff}) {
        SCOPED_TRACE(file);
        uint8_t debug = 0;
        // The debug flag is passed in as 0 and read back, so the library reports a normal
        // download.
        ASSERT_EQ(api->download(Text(file).get(), &debug, Progress, err.bytes, 255), 1) << err.str();
        EXPECT_EQ(debug, 0);
        ExpectChipHolds(ParseImage(kHex));
        EXPECT_EQ(Report(), "");
        EXPECT_FALSE(sim->unit->GetState().vppOn);
        // The bulk erase between files makes the COFF download start from an erased chip rather
        // than from the HEX result.
        ASSERT_EQ(api->erase(2, err.bytes, 255), 1) << err.str();
    }
    // Progress stays within 0..100 and names the image.
    for (auto& [pos, text] : g_progress) {
        EXPECT_GE(pos, 0);
        EXPECT_LE(pos, 100);
    }
    // The first progress text comes from the HEX file because it is first in the loop.
    EXPECT_EQ(g_progress.front().second, "Write Data: p16.hex");
}

TEST_F(Programming, StuckBitIsReportedThroughTheSizeProtocol) {
    ParseImage(kHex);
    chip->AddStuckBit(0x0004, 1, false);  // word 4 is 0x3012: its bit 1 always reads 0
    uint8_t debug = 0;
    // The download still returns 1 when the chip reads back differently; the difference goes to
    // the report only.
    ASSERT_EQ(api->download(Text(kHex).get(), &debug, Progress, err.bytes, 255), 1) << err.str();
    int32_t length = 0;
    ASSERT_EQ(api->results(nullptr, 0, &length, err.bytes, 255), 1);
    // A length above 1 means the report holds more than its closing zero.
    ASSERT_GT(length, 1);
    int32_t again = 0;
    // Asking for the size a second time gives the same length, so a size query does not consume
    // the report.
    ASSERT_EQ(api->results(nullptr, 0, &again, err.bytes, 255), 1);
    EXPECT_EQ(again, length);
    std::vector<char> small(static_cast<size_t>(length - 1));
    EXPECT_EQ(api->results(small.data(), length - 1, &again, err.bytes, 255), 0);  // no room for the zero
    std::vector<char> buf(static_cast<size_t>(length));
    ASSERT_EQ(api->results(buf.data(), length, &again, err.bytes, 255), 1);
    EXPECT_EQ(buf[size_t(length - 1)], 0);
    // Program-word line: word address, word read, expected word, each followed by a tab.
    EXPECT_EQ(std::string(buf.data()).rfind("0004\t3010\t3012\t\r\n", 0), 0u) << buf.data();
    EXPECT_EQ(api->results(nullptr, 0, &again, err.bytes, 255), 1);
    // After the full read the next size query reports 0: the report was consumed.
    EXPECT_EQ(again, 0);

    // Verify against the file finds it again and still returns true.
    ASSERT_EQ(api->verify(Text(kHex).get(), Progress, err.bytes, 255), 1) << err.str();
    EXPECT_NE(Report(), "");
}

TEST_F(Programming, UploadChecksumConfigurationAndBlank) {
    uint8_t debug = 0;
    // A null progress callback is accepted.
    ASSERT_EQ(api->download(Text(kHex).get(), &debug, nullptr, err.bytes, 255), 1) << err.str();

    std::string out = sim->dir.string() + "/upload.hex";
    ASSERT_EQ(api->upload(Text(out).get(), Progress, err.bytes, 255), 1) << err.str();
    Pic16Image read = ParseImage(out), want = ParseImage(kHex);
    // Indexing read.words inserts 0 for a word the upload lacks, so a missing word fails unless
    // the file expects 0.
    for (auto& [addr, w] : want.words) EXPECT_EQ(read.words[addr], w) << addr;
    EXPECT_EQ(read.config, want.config);
    EXPECT_NE(ReadFile(out).find(":00000001FF"), std::string::npos);
    EXPECT_EQ(qel::THEXLoader::TrailingComment(out), "PIC16F877A");

    // Checksum: the 16-bit sum of every program word, the ID words and the configuration word.
    uint16_t sum = 0;
    ASSERT_EQ(api->checksum(&sum, nullptr, err.bytes, 255), 1) << err.str();
    // The sum is taken in 32 bits and truncated, which equals 16-bit wrap-around addition.
    uint32_t expected = 0;
    for (uint16_t w : chip->ProgramWords()) expected += w;
    for (uint32_t id = 0x2000; id < 0x2004; ++id) expected += chip->Word(id);
    expected += chip->Config(0);
    EXPECT_EQ(sum, uint16_t(expected));

    // ErrorBuffer serves here as two plain 255-byte text buffers.
    ErrorBuffer config, fuses;
    ASSERT_EQ(api->config(config.bytes, 255, fuses.bytes, 255, err.bytes, 255), 1) << err.str();
    char want0[16];
    // The configuration text is the low byte, a tab, then the high byte in uppercase hex, e.g.
    // 0x3F3A gives "3A\t3F".
    std::snprintf(want0, sizeof want0, "%02X\t%02X", chip->Config(0) & 0xFF, chip->Config(0) >> 8);
    EXPECT_EQ(config.str(), want0);
    EXPECT_NE(fuses.str().find("FOSC_HS"), std::string::npos) << fuses.str();
    // The fuse text is expected to hold no spaces.
    EXPECT_EQ(fuses.str().find(' '), std::string::npos);

    // Not blank after the download; blank after a bulk erase.
    ASSERT_EQ(api->blank(2, 1, nullptr, err.bytes, 255), 1) << err.str();
    EXPECT_NE(Report(), "");
    ASSERT_EQ(api->erase(2, err.bytes, 255), 1) << err.str();
    ASSERT_EQ(api->blank(1, 1, nullptr, err.bytes, 255), 1) << err.str();
    EXPECT_EQ(Report(), "");
    // An upload to a path that cannot be created fails, names the path in the message and still
    // leaves the voltage off.
    ASSERT_EQ(api->upload(Text("/nonexistent-dir/x.hex").get(), nullptr, err.bytes, 255), 0);
    EXPECT_NE(err.str().find("/nonexistent-dir/x.hex"), std::string::npos) << err.str();
    EXPECT_FALSE(sim->unit->GetState().vppOn);
}

TEST_F(Programming, CancellingEndsWithTheMessageAndTheVoltageOff) {
    // Writing: the download fails. Verifying: the verification stops quietly and the download ends.
    struct Case {
        const char* phase;
        uint8_t result;
        const char* message;
    };
    for (const Case& c : {Case{"Write Data: ", 0, "Canceled by the user"}, Case{"Verify Data: ", 1, ""}}) {
        SCOPED_TRACE(c.phase);
        // Cancelling at "Write Data: " gives 0 with the user message. Cancelling at "Verify Data:
        // " gives 1 with no message.
        g_cancelAt = c.phase;
        uint8_t debug = 0;
        ErrorBuffer error;
        EXPECT_EQ(api->download(Text(kHex).get(), &debug, Progress, error.bytes, 255), c.result);
        EXPECT_EQ(error.str(), c.message);
        EXPECT_FALSE(sim->unit->GetState().vppOn);
        // lock reads 0 after either way the download ended.
        EXPECT_EQ(api->lock(), 0);
    }
}

TEST_F(Programming, ModesAndPatches) {
    // Before any detection the modes are accepted and nothing is stored.
    EXPECT_EQ(api->eraseMode(2, 0, err.bytes, 255), 1);
    ErrorBuffer name;
    ASSERT_EQ(api->targetName(name.bytes, 255, 0, err.bytes, 255), 1) << err.str();
    EXPECT_EQ(api->eraseMode(2, 0, err.bytes, 255), 0);
    EXPECT_EQ(err.str(), "This erase mode cannot be used with the programming mode selected");
    EXPECT_EQ(api->eraseMode(0, 3, err.bytes, 255), 1);
    EXPECT_EQ(api->burnMode(7, err.bytes, 255), 1);

    // A patch of program memory and one of EEPROM land in the next download.
    const uint8_t rom[] = {0x34, 0x12};  // word 0x0100 = 0x1234 (word address)
    const uint8_t ee[] = {0xA5};
    ASSERT_EQ(api->modifyRom(0x100, 2, rom, err.bytes, 255), 1) << err.str();
    ASSERT_EQ(api->modifyEeprom(0x10, 1, ee, err.bytes, 255), 1) << err.str();
    uint8_t debug = 0;
    ASSERT_EQ(api->download(Text(kHex).get(), &debug, nullptr, err.bytes, 255), 1) << err.str();
    EXPECT_EQ(chip->Word(0x0100), 0x1234);
    EXPECT_EQ(chip->EepromByte(0x10), 0xA5);
}

TEST_F(Programming, DownloadErrorsForFilesAndMissingTargets) {
    uint8_t debug = 0;
    std::string bin = sim->dir.string() + "/image.bin";
    // A file with an unknown extension fails, and the message names the full path.
    std::ofstream(bin) << "x";
    EXPECT_EQ(api->download(Text(bin).get(), &debug, nullptr, err.bytes, 255), 0);
    EXPECT_EQ(err.str(), "Unrecognized file format for file: " + bin);
    // A missing HEX file also fails, its message names the file, and the voltage stays off.
    EXPECT_EQ(api->download(Text(sim->dir.string() + "/missing.hex").get(), &debug, nullptr, err.bytes, 255), 0);
    EXPECT_NE(err.str().find("missing.hex"), std::string::npos) << err.str();
    EXPECT_FALSE(sim->unit->GetState().vppOn);
}

TEST(ProgrammingNoTarget, MessageNamesMissingFirmwareSupport) {
    std::string hex = std::string(QEL_BUILD_DIR) + "/tests/programming/named.hex";
    // A minimal HEX image, one data record plus the end record, whose trailing comment names the
    // chip. It is rewritten under the build directory on every run.
    std::ofstream(hex) << ":020000000528D1\r\n:00000001FF\r\n;PIC16F877A";
    for (uint8_t families : {7, 2}) {
        SCOPED_TRACE(int(families));
        qelsim::Scenario s;
        // The scenario's families value picks which message the failed detection gives: the
        // generic one for 7, the firmware one for 2.
        s.families = families;
        SimPort sim(s);  // no chip model: every ID reads as an empty socket
        WriteBuildSettings(sim, 115200);
        LibraryHost host(kUsb);
        Api api(host);
        api.setDirectory();
        ErrorBuffer err;
        ASSERT_EQ(api.establish1(Text(sim.settings()).get(), err.bytes, 255), 1) << err.str();
        uint8_t debug = 0;
        EXPECT_EQ(api.download(Text(hex).get(), &debug, nullptr, err.bytes, 255), 0);
        if (families == 7)
            EXPECT_EQ(err.str(), "Could not detect the target chip");
        else
            EXPECT_EQ(err.str(),
                      "The TYX cannot detect the target.\n\rIt may be that the firmware of the connected TYX does not "
                      "support the \n\rtarget you are trying to program. Make sure you update to firmware that "
                      "supports \n\rPIC16 target chips.");
    }
}

namespace {
// A host whose installation root holds the debug test database, with a chip of it behind the unit.
class DebugDownload : public ::testing::Test {
protected:
    // The host path is pointed at the debug root before the library is loaded, and the chip model
    // comes from that root's device database. Every step after that matches the fixture above.
    void Start(const std::string& chipName) {
        sim = std::make_unique<SimPort>(qelsim::Scenario{});
        ::setenv("QELTYX_HOST_EXE", DEBUG_ROOT "/tyx", 1);
        std::string error;
        model = qelsim::CreateChipModel(chipName, DEBUG_ROOT "/utils/devices4.dat", error);
        ASSERT_TRUE(model) << error;
        sim->unit->SetTargetMemory(model);
        WriteBuildSettings(*sim, 250000);
        host = std::make_unique<LibraryHost>(kUsb);
        api = std::make_unique<Api>(*host);
        api->setDirectory();
        ErrorBuffer err;
        ASSERT_EQ(api->establish1(Text(sim->settings()).get(), err.bytes, 255), 1) << err.str();
        g_progress.clear();
        g_cancelAt.clear();
    }
    // Puts the host path back to the normal root so later tests load the usual database.
    void TearDown() override { ::setenv("QELTYX_HOST_EXE", QEL_ROOT_DIR "/tyx", 1); }

    std::unique_ptr<SimPort> sim;
    std::shared_ptr<qelsim::TargetMemory> model;
    std::unique_ptr<LibraryHost> host;
    std::unique_ptr<Api> api;
};
} // namespace

TEST_F(DebugDownload, WritesTheExecutiveWithItsProgressPositions) {
    Start("PIC16FDEBUGANY");
    uint8_t debug = 1;
    ErrorBuffer err;
    // The debug flag goes in as 1 and must stay 1 for this chip.
    ASSERT_EQ(api->download(Text(kHex).get(), &debug, Progress, err.bytes, 255), 1) << err.str();
    EXPECT_EQ(debug, 1);
    // Programming 0..50, verifying 51..98, the executive 99 (writing) and 100 (verifying).
    int maxWrite = -1, minVerify = 101, maxVerify = -1;
    bool sawExecutive = false;
    for (auto& [pos, text] : g_progress) {
        // Positions 99 and 100 belong to the executive and are left out of the range checks for
        // the image's own write and verify texts.
        if (pos >= 99) {
            sawExecutive = true;
            continue;
        }
        if (text.rfind("Write Data: ", 0) == 0) maxWrite = std::max(maxWrite, pos);
        if (text.rfind("Verify Data: ", 0) == 0) {
            minVerify = std::min(minVerify, pos);
            maxVerify = std::max(maxVerify, pos);
        }
    }
    EXPECT_LE(maxWrite, 50);
    EXPECT_GE(minVerify, 51);
    EXPECT_LE(maxVerify, 98);
    EXPECT_TRUE(sawExecutive);
    // The last progress call is the executive's verify at 100.
    EXPECT_EQ(g_progress.back().first, 100);
    // The executive's first words sit at its address in program memory.
    qel::Bytes exec = model->ReadRom(0x1F20, 4);
    EXPECT_EQ(exec, (qel::Bytes{0x83, 0x12, 0x03, 0x13}));
    EXPECT_FALSE(sim->unit->GetState().vppOn);
}

TEST_F(DebugDownload, ChipWhoseImageLeavesDebuggingOffIsProgrammedNormally) {
    Start("PIC16FDEBUG");
    uint8_t debug = 1;
    ErrorBuffer err;
    ASSERT_EQ(api->download(Text(kHex).get(), &debug, Progress, err.bytes, 255), 1) << err.str();
    // The flag comes back 0 because this chip's image leaves debugging off. The bytes FF 3F at the
    // executive's address show nothing was written there.
    EXPECT_EQ(debug, 0);
    EXPECT_EQ(model->ReadRom(0x1F20, 2), (qel::Bytes{0xFF, 0x3F}));  // no executive written
}

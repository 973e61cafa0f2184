// End to end: the serial-number step over the built serial library, loaded by path, against simulated
// units on a pseudo-terminal. A HEX file with a BURNTIME directive programs successive numbers into
// successive chips, the counter moves on and the burn log records each burned part.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "control/core/burn_log.h"
#include "control/core/download_target.h"
#include "control/core/messages.h"
#include "control/core/serial_numbers.h"
#include "control/fake_debugger.h"
#include "sim/chip_pic16.h"
#include "sim/chipmodels.h"
#include "support/libraryhost.h"
#include "support/simport.h"

namespace fs = std::filesystem;

namespace {

// Whole file as bytes; a file that cannot be opened gives an empty string.
std::string Read(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The download's library calls over the built library's exports, bound by name as a host binds them.
class ExportTarget : public tyx::IDownloadTarget {
public:
    // The three exports are resolved once, when the object is built, so the host must have loaded
    // the library before.
    explicit ExportTarget(qeltest::LibraryHost& h)
        : name_(QEL_BIND(h, DBG_GET_TARGET_NAME)), rom_(QEL_BIND(h, DBG_MODIFY_ROM)),
          eeprom_(QEL_BIND(h, DBG_MODIFY_EEPROM)) {}
    bool GetTargetName(std::string& name, std::string& error) override {
        qeltest::ErrorBuffer n, e;
        // Name and error pass through 255-byte buffers; on failure the error text is copied out
        // and false returned.
        if (!name_(n.bytes, 255, 0, e.bytes, 255)) return (error = e.str()), false;
        name = n.str();
        return true;
    }
    bool ModifyRom(std::uint32_t a, const std::vector<std::uint8_t>& b, std::string& error) override {
        qeltest::ErrorBuffer e;
        // Address and byte count are cast to signed 32-bit values for the export; the bytes are
        // passed by pointer.
        if (!rom_(std::int32_t(a), std::int32_t(b.size()), b.data(), e.bytes, 255))
            return (error = e.str()), false;
        return true;
    }
    bool ModifyEeprom(std::uint16_t a, const std::vector<std::uint8_t>& b, std::string& error) override {
        qeltest::ErrorBuffer e;
        // The EEPROM export takes a 16-bit address and a 16-bit count.
        if (!eeprom_(a, std::uint16_t(b.size()), b.data(), e.bytes, 255)) return (error = e.str()), false;
        return true;
    }
    // Both reads always fail with a fixed text in this test.
    bool ReadRevision(std::uint8_t&, std::string& error) override { return (error = "not used"), false; }
    bool ReadVdd(double&, std::string& error) override { return (error = "not used"), false; }

private:
    decltype(&DBG_GET_TARGET_NAME) name_;
    decltype(&DBG_MODIFY_ROM) rom_;
    decltype(&DBG_MODIFY_EEPROM) eeprom_;
};

// Answers every question with no value, so any prompt during staging makes staging fail.
class NoPrompt : public tyx::IBurnCodePrompt {
public:
    std::optional<std::string> Ask(const std::string&, const std::string&, bool) override {
        return std::nullopt;
    }
};

// One simulated PIC16F877A on COM7.
struct Chip {
    // The chip model comes from the device database under the source root and is set behind the
    // simulated unit; the cast gives word access for the checks.
    Chip() {
        std::string error;
        auto model =
            qelsim::CreateChipModel("PIC16F877A", std::string(QEL_ROOT_DIR) + "/utils/devices4.dat", error);
        EXPECT_TRUE(model) << error;
        chip = std::dynamic_pointer_cast<qelsim::Pic16Chip>(model);
        sim.unit->SetTargetMemory(model);
    }
    // Each Chip owns its simulated port with a default scenario, so every part starts with a fresh
    // unit.
    qeltest::SimPort sim{qelsim::Scenario{}};
    std::shared_ptr<qelsim::Pic16Chip> chip;
};

TEST(SerialNumbersEndToEnd, SuccessiveChipsGetSuccessiveNumbers) {
    char tmpl[] = "/tmp/serial_e2e.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const fs::path work = tmpl;
    // The counter starts at 1000; the relative LOG name is resolved next to the HEX file.
    std::ofstream(work / "serial.txt") << "1000\n";
    // The directive comments are put in front of the example image, which is copied unchanged.
    std::ofstream(work / "blink.hex", std::ios::binary)
        << ";Serial-numbered blink\r\n;$\r\n;BURNTIME 0x700,0x703 BINARY NEXTFILE=serial.txt "
           "LOG=burned.log\r\n"
        << Read(EXAMPLE_HEX);
    const std::string hex = (work / "blink.hex").string();

    tyxtest::ScriptedUi ui;
    tyx::TMessages messages(ui);
    ::setenv("QELTYX_HOST_EXE", QEL_ROOT_DIR "/tyx", 0); // the device database next to the host
    qeltest::LibraryHost host;
    auto connect = QEL_BIND(host, DBG_ESTABLISH_COMMUNICATION1);
    auto download = QEL_BIND(host, DBG_DOWNLOAD_TO_TARGET);
    auto disconnect = QEL_BIND(host, DBG_DISCONNECT);
    // Called once, before any connection is made.
    QEL_BIND(host, DBG_SET_DIRECTORY)();
    ExportTarget target(host);
    NoPrompt prompt;
    tyx::TBurnLog log;

    // Three parts in turn, each with a new chip, connection and burner, but the same HEX file,
    // counter and log.
    for (int part = 0; part < 3; ++part) {
        SCOPED_TRACE(part);
        Chip c;
        qeltest::ErrorBuffer error;
        ASSERT_TRUE(connect(qeltest::Text(c.sim.settings()).get(), error.bytes, 255)) << error.str();
        tyx::TSerialNumberBurner burner(target, messages, prompt);
        // Staging reads and advances the counter and patches the number through the ROM export
        // before the download carries the image to the chip.
        ASSERT_TRUE(burner.StageSerialNumber(hex)) << ui.Texts();
        std::uint8_t debug = 0;
        ASSERT_TRUE(download(qeltest::Text(hex).get(), &debug, nullptr, error.bytes, 255)) << error.str();
        // The log line is written only after a successful download.
        tyx::LogBurnedNumber(log, *burner.Staged());
        // Part 0 gets 1000 = 0x3E8: word 0x700 holds 0x34E8 and word 0x701 holds 0x3403, low byte
        // first, each as a literal-return word; the two upper words carry zero bytes.
        const unsigned value = 1000 + part;
        EXPECT_EQ(c.chip->Word(0x700), 0x3400 | (value & 0xFF));
        EXPECT_EQ(c.chip->Word(0x701), 0x3400 | (value >> 8));
        EXPECT_EQ(c.chip->Word(0x702), 0x3400);
        EXPECT_EQ(c.chip->Word(0x703), 0x3400);
        EXPECT_EQ(c.chip->Word(0), 0x2805); // the image itself
        ASSERT_TRUE(disconnect(error.bytes, 255)) << error.str();
    }
    // A download that fails after its number was staged: the number is used up and not logged.
    {
        Chip c;
        qeltest::ErrorBuffer error;
        ASSERT_TRUE(connect(qeltest::Text(c.sim.settings()).get(), error.bytes, 255)) << error.str();
        tyx::TSerialNumberBurner burner(target, messages, prompt);
        ASSERT_TRUE(burner.StageSerialNumber(hex)) << ui.Texts();
        EXPECT_EQ(burner.Staged()->value, "1003");
        // Disconnecting before the download makes it fail after staging has already moved the
        // counter on.
        ASSERT_TRUE(disconnect(error.bytes, 255)) << error.str();
        std::uint8_t debug = 0;
        EXPECT_FALSE(download(qeltest::Text(hex).get(), &debug, nullptr, error.bytes, 255));
    }
    // 1003 was used up by the failed part, so the counter stands at 1004.
    EXPECT_EQ(Read(work / "serial.txt"), "1004\n");
    const std::string burned = Read(work / "burned.log");
    // Each log line is time, tab, HEX path, tab, ID value, so the search starts at the tab before
    // the path.
    for (const char* v : {"\tID value: 1000\n", "\tID value: 1001\n", "\tID value: 1002\n"})
        EXPECT_NE(burned.find("\t" + hex + v), std::string::npos) << burned;
    // Exactly three lines: the failed part wrote none.
    EXPECT_EQ(std::count(burned.begin(), burned.end(), '\n'), 3);
    EXPECT_TRUE(ui.boxes.empty()) << ui.Texts();
    fs::remove_all(work);
}

} // namespace

// The unit's firmware update and the work with units that run Microchip's debugger firmware, through
// the built serial library against the simulated unit on a pseudo-terminal, the way a host does it.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/chipmodels.h"
#include "sim/chip_pic16.h"
#include "support/libraryhost.h"
#include "support/simport.h"
#include "firmware/hexbuilder.h"

using namespace qeltest;
using qelsim::Fault;
using qelsim::FaultKind;
using qelsim::UnitKind;

namespace {

struct Api {
    explicit Api(LibraryHost& h)
        : establish(QEL_BIND(h, DBG_ESTABLISH_COMMUNICATION)), update(QEL_BIND(h, DBG_UPDATE_FIRMWARE)),
          startBootloader(QEL_BIND(h, DBG_START_BOOTLOADER)),
          results(QEL_BIND(h, DBG_GET_VERIFICATION_RESULTS)), download(QEL_BIND(h, DBG_DOWNLOAD_TO_TARGET)),
          options(QEL_BIND(h, DBG_GET_OPTIONS)) {}
    decltype(&DBG_ESTABLISH_COMMUNICATION) establish;
    decltype(&DBG_UPDATE_FIRMWARE) update;
    decltype(&DBG_START_BOOTLOADER) startBootloader;
    decltype(&DBG_GET_VERIFICATION_RESULTS) results;
    decltype(&DBG_DOWNLOAD_TO_TARGET) download;
    decltype(&DBG_GET_OPTIONS) options;
};

// What the progress callback saw; cancelAt: the call (1-based) that answers false, 0 for none.
struct ProgressLog {
    std::vector<std::string> texts;
    std::vector<int> positions;
    int calls = 0;
    int cancelAt = 0;
};
ProgressLog* g_progress = nullptr;

qel_bool Progress(int32_t position, uint8_t /*allowCancel*/, qel_text message) {
    if (!g_progress) return 1;
    g_progress->texts.push_back(Str(message));
    g_progress->positions.push_back(position);
    ++g_progress->calls;
    return g_progress->cancelAt != 0 && g_progress->calls == g_progress->cancelAt ? 0 : 1;
}

// A unit scenario that starts quickly.
qelsim::Scenario Unit(UnitKind kind, bool wordAddresses = false) {
    qelsim::Scenario s;
    s.kind = kind;
    s.keldoStartMs = 100;
    s.unitWordAddresses = wordAddresses;
    return s;
}

// The firmware memory the unit holds, by byte address.
std::map<uint32_t, uint8_t> UnitRom(const SimPort& sim) {
    return sim.unit->GetState().unitRom;
}

// The bytes of the image the unit must end up with (addresses as the unit keeps them).
std::map<uint32_t, uint8_t> Expected(const HexImage& image, uint32_t dropFrom, uint32_t dropConfig) {
    std::map<uint32_t, uint8_t> out;
    for (auto [a, b] : image.bytes)
        if (a < dropFrom && !(a >= dropConfig && a < dropConfig + 2)) out[a] = b;
    return out;
}

// A PIC18 unit firmware image: contiguous code from 0x0800, the configuration block that is dropped.
HexImage Pic18Firmware(uint32_t bytes, uint8_t seed = 0x11) {
    HexImage image;
    image.Fill(0x0800, bytes, seed);
    image.Put(0x300000, {0x22, 0x0E});
    image.trailer = "; PIC18F452";
    return image;
}

std::vector<qelsim::Entry> HostFrames(const SimPort& sim, uint8_t code) {
    std::vector<qelsim::Entry> out;
    for (auto& e : sim.unit->GetTranscript().HostFrames())
        if (e.code == code) out.push_back(e);
    return out;
}

// The Microchip-protocol exchanges the unit saw ("mc H:6300", "mc U:6300", "mc U", "mc u").
std::vector<std::string> McLines(const SimPort& sim) {
    std::vector<std::string> out;
    for (auto& e : sim.unit->GetTranscript().entries)
        if (e.kind == qelsim::Kind::Note && e.text.rfind("mc ", 0) == 0) out.push_back(e.text.substr(3));
    return out;
}

class FirmwareUpdate : public ::testing::Test {
protected:
    void Start(const qelsim::Scenario& s) {
        sim_ = std::make_unique<SimPort>(s);
        // The host program lives in the test's directory: "booload.hex" is looked for beside it.
        ::setenv("QELTYX_HOST_EXE", (sim_->dir / "tyx").c_str(), 1);
        host_ = std::make_unique<LibraryHost>();
        api_ = std::make_unique<Api>(*host_);
        g_progress = &progress_;
    }
    void TearDown() override {
        g_progress = nullptr;
        api_.reset();
        host_.reset();
        ::setenv("QELTYX_HOST_EXE", QEL_ROOT_DIR "/tyx", 1);
    }
    bool Establish() {
        ErrorBuffer err;
        const bool ok = api_->establish(Text(sim_->settings()).get(), err.bytes, 255);
        establishText_ = err.str();
        return ok;
    }
    std::string File(const std::string& name) const { return (sim_->dir / name).string(); }
    bool Update(const std::string& path) {
        ErrorBuffer err;
        const bool ok = api_->update(Text(path).get(), Progress, err.bytes, 255);
        error_ = err.str();
        return ok;
    }
    std::string FirmwareText() {
        uint8_t slots[8][256] = {};
        int32_t count = 0;
        api_->options(slots, &count);
        return count > 0 ? Str(slots[0]) : std::string();
    }

    std::unique_ptr<SimPort> sim_;
    std::unique_ptr<LibraryHost> host_;
    std::unique_ptr<Api> api_;
    ProgressLog progress_;
    std::string error_, establishText_;
};

} // namespace

TEST_F(FirmwareUpdate, TyxBootloaderErasesWritesAndVerifiesTheImage) {
    Start(Unit(UnitKind::TyxBoot));
    ASSERT_TRUE(Establish()) << establishText_;
    // Old firmware everywhere: flash only clears bits, so every row written must be erased first.
    sim_->unit->ModifyState([](qelsim::UnitState& st) {
        for (uint32_t a = 0x0700; a < 0x1200; ++a) st.unitRom[a] = 0x00;
    });
    const HexImage image = Pic18Firmware(0x300);
    image.Write(File("tyx.hex"));
    sim_->unit->ClearTranscript();

    ASSERT_TRUE(Update(File("tyx.hex"))) << error_;
    auto rom = UnitRom(*sim_);
    for (auto [a, b] : Expected(image, 0xF00000, 0x300000)) ASSERT_EQ(rom[a], b) << std::hex << a;
    EXPECT_EQ(rom[0x0700], 0x00); // rows outside the image stay as they were
    EXPECT_EQ(rom.count(0x300000), 0u);

    const auto erases = HostFrames(*sim_, 0x3A);
    ASSERT_EQ(erases.size(), 1u);
    EXPECT_EQ(erases[0].payload, (qel::Bytes{0x00, 0x08, 0x00, 12})); // 0x300 bytes = 12 rows
    const auto writes = HostFrames(*sim_, 0x32);
    ASSERT_EQ(writes.size(), 12u);
    EXPECT_EQ(writes[1].payload.size(), 3u + 64u); // 3-byte addresses
    EXPECT_EQ(HostFrames(*sim_, 0x34).size(), 12u);
    EXPECT_EQ(HostFrames(*sim_, 0xB0).size(), 1u);
    EXPECT_EQ(progress_.texts.front(), "Update Firmware");
    EXPECT_EQ(progress_.texts.back(), "Verify Firmware: tyx.hex");
    EXPECT_EQ(progress_.positions.back(), 100);
}

// Decision: the erase covers exactly the rows the blocks occupy, one run after another, and a run
// longer than 255 rows is erased in pieces of at most 255.
TEST_F(FirmwareUpdate, KeldoBootloaderErasesEachRunAndSplitsLongRuns) {
    Start(Unit(UnitKind::KeldoBoot));
    ASSERT_TRUE(Establish()) << establishText_;
    sim_->unit->ModifyState([](qelsim::UnitState& st) {
        for (uint32_t a = 0x0800; a < 0x8000; ++a) st.unitRom[a] = 0x00;
    });
    // The bootloader announcement comes only after the second reset: no greeting until a reset more
    // than 1.5 s after the first one of the update.
    auto firstReset = std::make_shared<std::atomic<uint64_t>>(0);
    std::weak_ptr<qelsim::SimUnit> weak = sim_->unit;
    sim_->unit->SetEntryListener([firstReset, weak](const qelsim::Entry& e) {
        if (e.kind != qelsim::Kind::Reset) return;
        uint64_t none = 0;
        if (firstReset->compare_exchange_strong(none, e.timeUs)) return;
        if (e.timeUs > firstReset->load() + 1'500'000)
            if (auto unit = weak.lock()) unit->ClearFaults();
    });
    sim_->unit->AddFault(Fault{FaultKind::NoGreeting, qelsim::kGreeting, -1});
    HexImage image = Pic18Firmware(300 * 64);
    image.Fill(0x7000, 0x20, 0x5A); // a second run, far above the first
    image.Write(File("keldo.hex"));
    sim_->unit->ClearTranscript();

    ASSERT_TRUE(Update(File("keldo.hex"))) << error_;
    auto rom = UnitRom(*sim_);
    for (auto [a, b] : Expected(image, 0xF00000, 0x300000)) ASSERT_EQ(rom[a], b) << std::hex << a;
    const auto erases = HostFrames(*sim_, 0x3A);
    ASSERT_EQ(erases.size(), 3u);
    EXPECT_EQ(erases[0].payload, (qel::Bytes{0x00, 0x08, 0x00, 255}));
    EXPECT_EQ(erases[1].payload, (qel::Bytes{0xC0, 0x47, 0x00, 45})); // 0x0800 + 0x3FC0
    EXPECT_EQ(erases[2].payload, (qel::Bytes{0x00, 0x70, 0x00, 1}));
    const auto notes = sim_->unit->GetTranscript().Select(qelsim::Kind::Note, qelsim::Dir::Event);
    EXPECT_TRUE(
        std::any_of(notes.begin(), notes.end(), [](auto& e) { return e.text == "fault: no greeting"; }));
}

TEST_F(FirmwareUpdate, ReadBackDifferencesGoToTheVerificationResults) {
    Start(Unit(UnitKind::TyxBoot));
    ASSERT_TRUE(Establish()) << establishText_;
    Pic18Firmware(0x100).Write(File("tyx.hex"));
    sim_->unit->AddFault(Fault{FaultKind::CorruptLast, 0x34, 1});
    ASSERT_TRUE(Update(File("tyx.hex"))) << error_;
    std::vector<char> text(4096);
    int32_t length = 0;
    ErrorBuffer err;
    ASSERT_TRUE(api_->results(text.data(), int32_t(text.size()), &length, err.bytes, 255));
    EXPECT_GT(length, 1);
    EXPECT_NE(std::string(text.data()).find("83F"), std::string::npos) << text.data();
}

TEST_F(FirmwareUpdate, ShortReadBackFails) {
    Start(Unit(UnitKind::TyxBoot));
    EXPECT_FALSE(Update(File("tyx.hex")));
    EXPECT_EQ(error_, "No communication has been established");
    ASSERT_TRUE(Establish()) << establishText_;
    Pic18Firmware(0x100).Write(File("tyx.hex"));
    sim_->unit->AddFault(Fault{FaultKind::ShortAnswer, 0x34, 1});
    EXPECT_FALSE(Update(File("tyx.hex")));
    EXPECT_EQ(error_, "The TYX did not return the request amount of data");
}

TEST_F(FirmwareUpdate, CancellingStopsAFirmwareButNotTheBootloaderFile) {
    Start(Unit(UnitKind::TyxBoot));
    ASSERT_TRUE(Establish()) << establishText_;
    Pic18Firmware(0x200).Write(File("tyx.hex"));
    Pic18Firmware(0x200, 0x33).Write(File("BooLoad.hex"));
    progress_.cancelAt = 2;
    EXPECT_FALSE(Update(File("tyx.hex")));
    EXPECT_EQ(error_, "Canceled by the user");

    progress_ = {};
    progress_.cancelAt = 2;
    ASSERT_TRUE(Update(File("BooLoad.hex"))) << error_;
    EXPECT_EQ(UnitRom(*sim_)[0x0800], 0x33);
}

TEST_F(FirmwareUpdate, ReloadPathOfAUnitWithoutBootloader) {
    Start(Unit(UnitKind::Tyx, true));
    ASSERT_TRUE(Establish()) << establishText_;
    HexImage image;
    image.Fill(0x0000, 0x80, 0x40);
    image.Put(0x400E, {0x3A, 0x3F}); // configuration word: dropped
    image.Put(0x4200, {0x01, 0x02}); // above the program memory: dropped
    image.trailer = "; PIC16F877";
    image.Write(File("old.hex"));
    sim_->unit->ClearTranscript();

    ASSERT_TRUE(Update(File("old.hex"))) << error_;
    auto rom = UnitRom(*sim_);
    for (auto [a, b] : Expected(image, 0x4200, 0x400E)) ASSERT_EQ(rom[a], b) << std::hex << a;
    EXPECT_EQ(rom.count(0x400E), 0u);
    const auto codes = sim_->unit->GetTranscript().HostCodes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 0x31), 1);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 0x33), 1);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 0x34), 0); // nothing read back
    const auto writes = HostFrames(*sim_, 0x32);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[1].payload[0], 0x20); // word address 0x20, two address bytes
    EXPECT_EQ(writes[1].payload.size(), 2u + 64u);

    // The unit restarted with the new firmware: a new connection finds it.
    EXPECT_TRUE(Establish()) << establishText_;
}

TEST_F(FirmwareUpdate, UnitNeedingReloadIsWrittenWithoutStartingReload) {
    Start(Unit(UnitKind::NoFirmware, true));
    EXPECT_TRUE(Establish()); // state 2
    HexImage image;
    image.Fill(0x0100, 0x40, 0x21);
    image.Write(File("fw.hex"));
    sim_->unit->ClearTranscript();
    ASSERT_TRUE(Update(File("fw.hex"))) << error_;
    const auto codes = sim_->unit->GetTranscript().HostCodes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 0x31), 0);
    EXPECT_EQ(UnitRom(*sim_)[0x0100], image.bytes.at(0x0100));
    EXPECT_TRUE(Establish()) << establishText_;
    EXPECT_NE(FirmwareText().find("QEL 2.0A"), std::string::npos);
}

// Decision: every establish forgets what an earlier unit's bootloader announced.
TEST_F(FirmwareUpdate, AUnitWithoutBootloaderAfterOneWithIsUpdatedByReload) {
    Start(Unit(UnitKind::TyxBoot));
    ASSERT_TRUE(Establish()) << establishText_;
    sim_->unit->SetScenario(Unit(UnitKind::Tyx));
    ASSERT_TRUE(Establish()) << establishText_;
    HexImage image;
    image.Fill(0x0040, 0x40, 0x77);
    image.Write(File("fw.hex"));
    sim_->unit->ClearTranscript();
    ASSERT_TRUE(Update(File("fw.hex"))) << error_;
    EXPECT_EQ(HostFrames(*sim_, 0x31).size(), 1u);
    EXPECT_EQ(HostFrames(*sim_, 0x3A).size(), 0u);
    ASSERT_EQ(HostFrames(*sim_, 0x32).size(), 1u);
    EXPECT_EQ(HostFrames(*sim_, 0x32)[0].payload.size(), 2u + 64u);
}

TEST_F(FirmwareUpdate, StartBootloaderEntersTheReloadMode) {
    Start(Unit(UnitKind::Tyx));
    ASSERT_TRUE(Establish()) << establishText_;
    ErrorBuffer err;
    ASSERT_TRUE(api_->startBootloader(err.bytes, 255)) << err.str();
    EXPECT_TRUE(sim_->unit->GetState().reloading);
    EXPECT_EQ(sim_->unit->Baud(), 19200);
}

// ---- units that run Microchip's debugger firmware ----

namespace {

// The QEL bootloader for a PIC16 unit controller, with its switch code at the start of memory.
HexImage Bootloader() {
    HexImage image;
    image.leadingComments = {"; SWITCH_CODE_START = 0x0000", "; SWITCH_CODE_LENGTH = 0x0004"};
    image.Put(0x0000, {0x8A, 0x11, 0x0A, 0x12, 0x00, 0x28, 0x00, 0x00});
    image.Fill(0x3C00, 0x100, 0x01); // the bootloader itself at the top of memory
    for (auto& [a, b] : image.bytes)
        if (a & 1) b &= 0x3F; // 14-bit words
    image.Put(0x400E, {0x3A, 0x3F});
    return image;
}

} // namespace

TEST_F(FirmwareUpdate, MicrochipUnitGetsTheBootloaderThenTheFirmware) {
    Start(Unit(UnitKind::Microchip));
    ASSERT_TRUE(Establish()) << establishText_;
    EXPECT_NE(FirmwareText().find("MC 2.05"), std::string::npos) << FirmwareText();
    const HexImage boot = Bootloader();
    boot.Write(File("booload.hex"));
    HexImage firmware;
    firmware.Fill(0x0100, 0x200, 0x3C);
    firmware.trailer = "; PIC16F877";
    firmware.Write(File("tyx16.hex"));

    ASSERT_TRUE(Update(File("tyx16.hex"))) << error_;
    auto rom = UnitRom(*sim_);
    for (auto [a, b] : firmware.bytes) ASSERT_EQ(rom[a], b) << std::hex << a;
    for (auto [a, b] : Expected(boot, 0x4200, 0x400E))
        if (a >= 0x3C00) {
            ASSERT_EQ(rom[a], b) << std::hex << a;
        }
    // The switch code went last.
    const auto mc = McLines(*sim_);
    const auto lastAddress = std::find(mc.rbegin(), mc.rend(), "H:4000");
    ASSERT_NE(lastAddress, mc.rend());
    EXPECT_EQ(std::find(mc.rbegin(), lastAddress, "H:5E00"), lastAddress);
    // Two complete runs of progress: the bootloader, then the firmware with its verification.
    int completeWrites = 0;
    for (size_t i = 0; i < progress_.texts.size(); ++i)
        completeWrites += progress_.texts[i] == "Update Firmware" && progress_.positions[i] == 100;
    EXPECT_EQ(completeWrites, 2);
    EXPECT_EQ(progress_.texts.back(), "Verify Firmware: tyx16.hex");
}

TEST_F(FirmwareUpdate, TheBootloaderFileAloneIsAllThatIsWritten) {
    Start(Unit(UnitKind::Microchip));
    ASSERT_TRUE(Establish()) << establishText_;
    Bootloader().Write(File("booload.hex"));
    progress_.cancelAt = 1; // ignored for the bootloader
    ASSERT_TRUE(Update(File("booload.hex"))) << error_;
    EXPECT_EQ(UnitRom(*sim_)[0x3C00], Bootloader().bytes.at(0x3C00));
    EXPECT_EQ(sim_->unit->GetScenario().kind, UnitKind::TyxBootFail);
    ErrorBuffer err;
    EXPECT_FALSE(api_->startBootloader(err.bytes, 255)); // a TYX unit with QEL firmware only
    EXPECT_EQ(err.str(), "Current TYX type does not support this operation");
}

TEST_F(FirmwareUpdate, DownloadThroughMicrochipFirmwareWritesTheTarget) {
    qelsim::Scenario s = Unit(UnitKind::Microchip);
    Start(s);
    std::string error;
    auto chip = std::dynamic_pointer_cast<qelsim::Pic16Chip>(
        qelsim::CreateChipModel("PIC16F877A", std::string(QEL_ROOT_DIR) + "/utils/devices4.dat", error));
    ASSERT_TRUE(chip) << error;
    sim_->unit->SetTargetMemory(chip);
    ASSERT_TRUE(Establish()) << establishText_;

    HexImage image;
    image.Fill(0x0000, 0x40, 0x05);
    image.Fill(0x0200, 0x20, 0x09);              // a second program run
    image.Put(0x4200, {0x5A, 0x00, 0xA5, 0x00}); // data EEPROM bytes 0 and 1
    image.Put(0x400E, {0x3A, 0x3F});             // configuration: not written through this road
    for (auto& [a, b] : image.bytes)
        if (a < 0x4000 && (a & 1)) b &= 0x3F;
    image.Write(File("target.hex"));
    sim_->unit->ClearTranscript();

    uint8_t debug = 1;
    ErrorBuffer err;
    ASSERT_TRUE(api_->download(Text(File("target.hex")).get(), &debug, Progress, err.bytes, 255))
        << err.str();
    EXPECT_EQ(debug, 0);
    for (auto [a, b] : image.bytes) {
        if (a >= 0x4000) continue;
        const uint16_t word = chip->Word(a / 2);
        ASSERT_EQ(a & 1 ? word >> 8 : word & 0xFF, b) << std::hex << a;
    }
    EXPECT_EQ(chip->EepromByte(0), 0x5A);
    EXPECT_EQ(chip->EepromByte(1), 0xA5);
    // Decision: the program pass is closed before the data EEPROM is written again.
    const auto mc = McLines(*sim_);
    const auto lastWord = std::find(
        mc.rbegin(), mc.rend(), "U:" + [&] {
            char t[8];
            std::snprintf(t, sizeof t, "%04X", chip->Word(0x10F));
            return std::string(t);
        }());
    ASSERT_NE(lastWord, mc.rend());
    const auto afterProgram = lastWord.base();
    ASSERT_NE(afterProgram, mc.end());
    EXPECT_EQ(*afterProgram, "H:7001");
    EXPECT_EQ(progress_.texts.back(), "Write Data: target.hex");
}

TEST_F(FirmwareUpdate, AUnitThatNeverGreetsIsTriedWithMicrochipSynchronisation) {
    Start(Unit(UnitKind::Silent));
    EXPECT_FALSE(Establish());
    EXPECT_EQ(establishText_, "No response from tyx, check connection and power to tyxN");
    const qel::Bytes sent = sim_->unit->GetTranscript().RawBytes(qelsim::Dir::HostToUnit);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), 'U'), 5);
}

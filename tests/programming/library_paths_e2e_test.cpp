// Paths of the exports that users meet but the main flows do not take: files without data for the
// chip, uploads over an existing file, a missing device database, the programming voltage after a
// failure, the connection exports' less common cases and the smaller PIC12 chips. Through the built
// serial library against the simulated unit on a pseudo-terminal.
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <system_error>

#include "common/chip_record.h"
#include "library/files/hex_file.h"
#include "sim/chip_pic16.h"
#include "sim/chipmodels.h"
#include "support/libraryhost.h"
#include "support/simport.h"

using namespace qeltest;
namespace fs = std::filesystem;

namespace {

// Both paths come from build macros, so the tests read fixtures and the device database from the
// source tree.
const std::string kFixtures = std::string(QEL_SOURCE_DIR) + "/tests/fixtures/";
const std::string kDatabase = std::string(QEL_ROOT_DIR) + "/utils/devices4.dat";

// Each member is bound from the loaded library through QEL_BIND. Its type comes from decltype of
// the export's declaration, so the calls are checked against the real signatures.
struct Api {
    explicit Api(LibraryHost& h)
        : setDirectory(QEL_BIND(h, DBG_SET_DIRECTORY)), establish(QEL_BIND(h, DBG_ESTABLISH_COMMUNICATION)),
          establish1(QEL_BIND(h, DBG_ESTABLISH_COMMUNICATION1)),
          download(QEL_BIND(h, DBG_DOWNLOAD_TO_TARGET)), erase(QEL_BIND(h, DBG_ERASE_CHIP)),
          verify(QEL_BIND(h, DBG_VERIFY_HEX_FILE)), results(QEL_BIND(h, DBG_GET_VERIFICATION_RESULTS)),
          upload(QEL_BIND(h, DBG_UPLOAD_FROM_TARGET)), deviceId(QEL_BIND(h, DBG_GET_DEVICE_ID)),
          targetName(QEL_BIND(h, DBG_GET_TARGET_NAME)), testTarget(QEL_BIND(h, DBG_TEST_TARGET)),
          forceChip(QEL_BIND(h, DBG_FORCE_CHIP)), options(QEL_BIND(h, DBG_GET_OPTIONS)),
          reset(QEL_BIND(h, DBG_TYX_RESET)), testTyx(QEL_BIND(h, DBG_TEST_TYX)), lock(QEL_BIND(h, DBG_LOCK)) {
    }
    decltype(&DBG_SET_DIRECTORY) setDirectory;
    decltype(&DBG_ESTABLISH_COMMUNICATION) establish;
    decltype(&DBG_ESTABLISH_COMMUNICATION1) establish1;
    decltype(&DBG_DOWNLOAD_TO_TARGET) download;
    decltype(&DBG_ERASE_CHIP) erase;
    decltype(&DBG_VERIFY_HEX_FILE) verify;
    decltype(&DBG_GET_VERIFICATION_RESULTS) results;
    decltype(&DBG_UPLOAD_FROM_TARGET) upload;
    decltype(&DBG_GET_DEVICE_ID) deviceId;
    decltype(&DBG_GET_TARGET_NAME) targetName;
    decltype(&DBG_TEST_TARGET) testTarget;
    decltype(&DBG_FORCE_CHIP) forceChip;
    decltype(&DBG_GET_OPTIONS) options;
    decltype(&DBG_TYX_RESET) reset;
    decltype(&DBG_TEST_TYX) testTyx;
    decltype(&DBG_LOCK) lock;
};

// Reads the whole file in binary, so CR/LF pairs are compared as written.
std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Program words of a PIC16 HEX file below the configuration area (word address -> word).
std::map<uint32_t, uint16_t> ProgramWordsOf(const std::string& file) {
    qel::THEXLoader hex;
    EXPECT_TRUE(hex.Open(file)) << file;
    qel::memdata block;
    std::map<uint32_t, uint16_t> words;
    // Only records of kind 0 hold program bytes.
    while (hex.NextRecord(false, block)) {
        if (block.kind != 0) continue;
        for (size_t i = 0; i < block.data.size(); ++i) {
            const uint32_t a = block.address + uint32_t(i);
            // Byte address a belongs to word a / 2; words at 0x2000 and above are left out.
            if (a / 2 >= 0x2000) continue;
            uint16_t& w = words[a / 2];
            // The even byte is the low half and the odd byte the high half, and each half keeps
            // the other. For example, bytes 0x05 at 0x10 and 0x28 at 0x11 give word 0x08 = 0x2805.
            w = uint16_t(a % 2 ? (w & 0xFF) | block.data[i] << 8 : (w & 0xFF00) | block.data[i]);
        }
    }
    return words;
}

// An installation root of the test's own (so its device database and log can differ from the build's):
// dll/, the development marker and utils/devices4.dat (a copy of the build's unless told otherwise).
// The library started after it finds the root through the host program's path.
class PrivateRoot {
public:
    // The database is copied with overwrite so a reused directory starts from the build's copy;
    // withDatabase false leaves utils/ empty. The previous QELTYX_HOST_EXE is saved before it is
    // pointed into this root.
    explicit PrivateRoot(const fs::path& dir, bool withDatabase = true) : dir_(dir) {
        fs::create_directories(dir / "dll");
        fs::create_directories(dir / "utils");
        std::ofstream(dir / "development.qel") << "";
        if (withDatabase) fs::copy_file(kDatabase, Database(), fs::copy_options::overwrite_existing);
        if (const char* old = std::getenv("QELTYX_HOST_EXE")) oldHost_ = old;
        ::setenv("QELTYX_HOST_EXE", (dir / "tyx").c_str(), 1);
    }
    // Restores the host path this root replaced, or removes it if it was unset before.
    ~PrivateRoot() {
        if (oldHost_)
            ::setenv("QELTYX_HOST_EXE", oldHost_->c_str(), 1);
        else
            ::unsetenv("QELTYX_HOST_EXE");
    }
    fs::path Database() const { return dir_ / "utils" / "devices4.dat"; }

private:
    fs::path dir_;
    std::optional<std::string> oldHost_;
};

// Builds the chip model from the build's database and puts it behind the unit. The result is null
// when the model is not a PIC16 model.
std::shared_ptr<qelsim::Pic16Chip> AttachChip(SimPort& sim, const std::string& name) {
    std::string error;
    auto model = qelsim::CreateChipModel(name, kDatabase, error);
    EXPECT_TRUE(model) << error;
    sim.unit->SetTargetMemory(model);
    return std::dynamic_pointer_cast<qelsim::Pic16Chip>(model);
}

// A connected library with a chip behind the unit.
class Paths : public ::testing::Test {
public:
    // Order matters: the SimPort and its settings file come first, then a new library and its
    // bound exports. DBG_SET_DIRECTORY is called before the connection is established.
    void Connect(const std::string& chipName = "PIC16F877A") {
        sim = std::make_unique<SimPort>(qelsim::Scenario{});
        chip = AttachChip(*sim, chipName);
        sim->WriteSettings("TYX-SERIAL", "COM7", 250000);
        host = std::make_unique<LibraryHost>();
        api = std::make_unique<Api>(*host);
        api->setDirectory();
        ASSERT_EQ(api->establish1(Text(sim->settings()).get(), err.bytes, 255), 1) << err.str();
    }
    // Tests search this summary for "H:" followed by a two-digit code to see which commands the
    // host sent.
    std::string Commands() { return sim->unit->GetTranscript().Summary(false); }
    std::string Report() {
        int32_t length = -1;
        // The first call passes no buffer and only asks for the report's length. A length of zero
        // or less means there is no report.
        EXPECT_EQ(api->results(nullptr, 0, &length, err.bytes, 255), 1);
        if (length <= 0) return "";
        std::vector<char> buf(static_cast<size_t>(length));
        EXPECT_EQ(api->results(buf.data(), length, &length, err.bytes, 255), 1);
        return std::string(buf.data());
    }
    std::string File(const std::string& name) const { return (sim->dir / name).string(); }

    std::unique_ptr<SimPort> sim;
    std::shared_ptr<qelsim::Pic16Chip> chip;
    std::unique_ptr<LibraryHost> host;
    std::unique_ptr<Api> api;
    ErrorBuffer err;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Files without data for the chip

TEST_F(Paths, FileWithoutDataForTheChipIsRefusedBeforeAnythingIsWritten) {
    Connect();
    const std::string image = kFixtures + "coff/p16.hex";
    uint8_t debug = 0;
    // A good download first puts a known program on the chip, which each bad file must then leave
    // untouched.
    ASSERT_EQ(api->download(Text(image).get(), &debug, nullptr, err.bytes, 255), 1) << err.str();
    const auto programmed = ProgramWordsOf(image);
    ASSERT_FALSE(programmed.empty());

    struct Case {
        const char* name;
        std::string contents;
    };
    // All four files count as no data: empty, an end record alone, plain text, and a data record
    // placed after the end record.
    const Case cases[] = {
        {"empty.hex", ""},
        {"end-only.hex", ":00000001FF\r\n"},
        {"text.hex", "This is a note, not a program.\r\nSecond line\r\n"},
        {"end-then-data.hex", ":00000001FF\r\n:020000000528D1\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = File(c.name);
        // Each file is written in the SimPort's directory so the path in the message can be
        // compared exactly.
        std::ofstream(file, std::ios::binary) << c.contents;
        const std::string want = "The file holds no data for PIC16F877A: " + file;
        sim->unit->ClearTranscript();
        EXPECT_EQ(api->download(Text(file).get(), &debug, nullptr, err.bytes, 255), 0);
        EXPECT_EQ(err.str(), want);
        // Neither erased nor written: the chip keeps its program.
        const std::string commands = Commands();
        // None of the commands 0x43, 0x42 or 0x45 may appear after a refused download.
        EXPECT_EQ(commands.find("H:43"), std::string::npos) << commands;
        EXPECT_EQ(commands.find("H:42"), std::string::npos) << commands;
        EXPECT_EQ(commands.find("H:45"), std::string::npos) << commands;
        for (const auto& [address, word] : programmed) ASSERT_EQ(chip->Word(address), word) << address;
        EXPECT_FALSE(sim->unit->GetState().vppOn);

        // A verification against it is no match either.
        EXPECT_EQ(api->verify(Text(file).get(), nullptr, err.bytes, 255), 0);
        EXPECT_EQ(err.str(), want);
        EXPECT_FALSE(sim->unit->GetState().vppOn);
        // DBG_LOCK must answer 0 after each refusal.
        EXPECT_EQ(api->lock(), 0);
    }
}

// ---------------------------------------------------------------------------------------------
// Uploads over an existing file

TEST_F(Paths, UploadReplacesAFileOnlyWhenComplete) {
    Connect();
    const std::string out = File("kept.hex");
    // Permissions 0640 are set so the test can check later that a complete upload keeps them.
    std::ofstream(out, std::ios::binary) << "the previous image\r\n";
    ::chmod(out.c_str(), 0640);

    // The file-size limit stands for a full disk: the write fails part-way.
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // A limit of 1000 bytes is applied only around this one upload and then restored.
    small.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const uint8_t ok = api->upload(Text(out).get(), nullptr, err.bytes, 255);
    ::setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(err.str().rfind("Could not write file: " + out + ": ", 0), 0u) << err.str();
    EXPECT_EQ(ReadFile(out), "the previous image\r\n");
    EXPECT_FALSE(sim->unit->GetState().vppOn);
    // No temporary file is left behind.
    for (const auto& entry : fs::directory_iterator(sim->dir))
        EXPECT_EQ(entry.path().filename().string().find("kept.hex."), std::string::npos) << entry.path();

    // Complete: replaced, with the old file's permissions; a symbolic link stays a link.
    ASSERT_EQ(api->upload(Text(out).get(), nullptr, err.bytes, 255), 1) << err.str();
    EXPECT_NE(ReadFile(out).find(":00000001FF"), std::string::npos);
    EXPECT_EQ(fs::status(out).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const std::string link = File("link.hex");
    fs::create_symlink(out, link);
    // The target is truncated first, so finding the end record again proves the upload wrote
    // through the link.
    std::ofstream(out, std::ios::binary | std::ios::trunc) << "old";
    ASSERT_EQ(api->upload(Text(link).get(), nullptr, err.bytes, 255), 1) << err.str();
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_NE(ReadFile(out).find(":00000001FF"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// The device database

TEST(PathsDatabase, MissingOrUnreadableDatabaseIsReportedWithItsPath) {
    SimPort sim(qelsim::Scenario{});
    AttachChip(sim, "PIC16F877A");
    // The private root has no database, and the library started after it looks for one there.
    PrivateRoot root(sim.dir / "install", false);
    const std::string path = root.Database().string();
    LibraryHost host;
    Api api(host);
    api.setDirectory();
    ErrorBuffer err;
    const std::string want = "The device database could not be read: " + path;

    // DBG_ESTABLISH_COMMUNICATION connects and says why the target is unknown.
    ASSERT_EQ(api.establish(Text(sim.settings()).get(), err.bytes, 255), 1) << err.str();
    EXPECT_EQ(err.str(), want);

    // name only receives the target name and is not checked.
    ErrorBuffer name;
    EXPECT_EQ(api.testTarget(name.bytes, 255, err.bytes, 255), 0);
    EXPECT_EQ(err.str(), "Could not test target: " + want);
    EXPECT_EQ(api.targetName(name.bytes, 255, 0, err.bytes, 255), 0);
    EXPECT_EQ(err.str(), want);
    uint8_t debug = 0;
    EXPECT_EQ(api.download(Text(kFixtures + "coff/p16.hex").get(), &debug, nullptr, err.bytes, 255), 0);
    EXPECT_EQ(err.str(), want);

    // Unreadable: shorter than one record.
    std::ofstream(path, std::ios::binary) << "not a database";
    EXPECT_EQ(api.targetName(name.bytes, 255, 0, err.bytes, 255), 0);
    EXPECT_EQ(err.str(), want);
    EXPECT_FALSE(sim.unit->GetState().vppOn);
}

// ---------------------------------------------------------------------------------------------
// The programming voltage after a failure while it is on

TEST_F(Paths, VoltageIsOffAfterAFailureWhileItIsOn) {
    Connect();
    const std::string image = kFixtures + "coff/p16.hex";
    uint8_t debug = 0;
    ASSERT_EQ(api->download(Text(image).get(), &debug, nullptr, err.bytes, 255), 1) << err.str();

    // Detection reads the device ID with the voltage on; for the verification and the upload the chip
    // is forced, so that their own reads are the first to fail.
    struct Case {
        const char* what;
        bool forced;
        int code; // the command that fails
        std::function<uint8_t(Paths&)> call;
    };
    // Each case names the command that answers 0xFF. Forcing the chip for verify and upload keeps
    // their detection from reaching code 0x44 first.
    const Case cases[] = {
        {"erase", false, 0x43, [](Paths& t) { return t.api->erase(2, t.err.bytes, 255); }},
        {"detection", false, 0x44,
         [](Paths& t) {
             ErrorBuffer name;
             return t.api->targetName(name.bytes, 255, 1, t.err.bytes, 255);
         }},
        {"device ID", false, 0x44,
         [](Paths& t) {
             ErrorBuffer id;
             return t.api->deviceId(2, id.bytes, 255, t.err.bytes, 255);
         }},
        {"verify", true, 0x44,
         [&](Paths& t) { return t.api->verify(Text(image).get(), nullptr, t.err.bytes, 255); }},
        {"upload", true, 0x44,
         [](Paths& t) { return t.api->upload(Text(t.File("up.hex")).get(), nullptr, t.err.bytes, 255); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty name forces nothing, so the unforced cases detect the chip.
        ASSERT_EQ(api->forceChip(Text(c.forced ? "PIC16F877A" : "").get(), err.bytes, 255), 1) << err.str();
        sim->unit->ClearTranscript();
        sim->unit->AddFault({qelsim::FaultKind::AnswerFF, c.code, -1});
        EXPECT_EQ(c.call(*this), 0);
        EXPECT_NE(err.str(), "");
        sim->unit->ClearFaults();
        const std::string commands = Commands();
        char code[8];
        // Formats the failing code as in the transcript; for example, 0x44 gives "H:44".
        std::snprintf(code, sizeof code, "H:%.2X", unsigned(c.code));
        // Code 0x40 must come first, then the failing command after it, then 0x47 after that, and
        // the voltage must end up off.
        const size_t on = commands.find("H:40"), failed = commands.find(code, on);
        ASSERT_NE(on, std::string::npos) << commands;
        EXPECT_NE(failed, std::string::npos) << commands;
        EXPECT_NE(commands.find("H:47", failed), std::string::npos) << commands;
        EXPECT_FALSE(sim->unit->GetState().vppOn) << commands;
        EXPECT_EQ(api->lock(), 0);
    }
}

// ---------------------------------------------------------------------------------------------
// Connection exports

TEST(PathsConnection, EstablishWithoutTheSuffixDetectsTheTarget) {
    SimPort sim(qelsim::Scenario{});
    AttachChip(sim, "PIC16F877A");
    LibraryHost host;
    Api api(host);
    api.setDirectory();
    ErrorBuffer err;
    ASSERT_EQ(api.establish(Text(sim.settings()).get(), err.bytes, 255), 1) << err.str();
    EXPECT_EQ(err.str(), "");
    uint8_t slots[8][256] = {};
    int32_t count = 0;
    ASSERT_EQ(api.options(slots, &count), 1);
    // Slot 1 of the options holds the detected processor, so the establish export without the
    // suffix detected the target.
    EXPECT_EQ(Str(slots[1]), "Processor;SR;;PIC16F877A;The target microcontroller part number");
    EXPECT_FALSE(sim.unit->GetState().vppOn);
}

TEST(PathsConnection, EstablishMessagesForUnitsThatNeedTheirFirmwareOrAnswerBadly) {
    struct Case {
        qelsim::UnitKind kind;
        uint8_t result;
        std::string message;
    };
    // A unit without firmware still connects (result 1) but gets a message; a stray responder
    // fails (result 0).
    const Case cases[] = {
        // Kind 2: no valid firmware.
        {qelsim::UnitKind::NoFirmware, 1,
         "The QEL firmware needs to be reloaded,Use the update F/W button the utility to update to the "
         "lateste "
         "firmware"},
        // Kind 3: an unrecognised responder.
        {qelsim::UnitKind::Stray, 0,
         "Bad response from tyx. Try reseting the unit by a power recycle and retry the operation. If the "
         "operation fails after several attempts the bootloader might be damaged. Contact QEL for "
         "reprogramming "
         "the unit "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qelsim::UnitKindName(c.kind));
        qelsim::Scenario s;
        s.kind = c.kind;
        SimPort sim(s);
        LibraryHost host;
        Api api(host);
        ErrorBuffer err;
        EXPECT_EQ(api.establish(Text(sim.settings()).get(), err.bytes, 255), c.result);
        EXPECT_EQ(err.str(), c.message);
    }
}

TEST(PathsConnection, TwoDigitPortNumberThroughEstablishAndOptions) {
    // The unit listens on port 12, and the settings name it in mixed case.
    SimPort sim(qelsim::Scenario{}, 12);
    sim.WriteSettings("TYX-SERIAL", "Com12", 115200);
    LibraryHost host;
    Api api(host);
    ErrorBuffer err;
    ASSERT_EQ(api.establish1(Text(sim.settings()).get(), err.bytes, 255), 1) << err.str();
    uint8_t slots[8][256] = {};
    int32_t count = 0;
    ASSERT_EQ(api.options(slots, &count), 1);
    // Slot 2 keeps the name as written, "Com12", two digits and case included.
    EXPECT_NE(Str(slots[2]).find(";Com12;PC Serial communications port"), std::string::npos) << Str(slots[2]);
}

TEST(PathsConnection, TyxResetResetsTheUnitAndItAnswersAgain) {
    SimPort sim(qelsim::Scenario{});
    LibraryHost host;
    Api api(host);
    ErrorBuffer err;
    // Before any connection, the reset is refused.
    EXPECT_EQ(api.reset(err.bytes, 255), 0);
    EXPECT_EQ(err.str(), "No communication has been established");
    ASSERT_EQ(api.establish1(Text(sim.settings()).get(), err.bytes, 255), 1) << err.str();
    sim.unit->ClearTranscript();
    ASSERT_EQ(api.reset(err.bytes, 255), 1) << err.str();
    EXPECT_NE(sim.unit->GetTranscript().Summary(false).find("reset"), std::string::npos);
    // The unit greets again at 19200 bit/s; the next operation brings the line back.
    EXPECT_EQ(api.testTyx(err.bytes, 255), 1) << err.str();
    EXPECT_EQ(api.lock(), 0);
}

TEST(PathsConnection, TestTargetMessagesForAForcedChip) {
    SimPort sim(qelsim::Scenario{});
    AttachChip(sim, "PIC16F877A");
    PrivateRoot root(sim.dir / "install");
    LibraryHost host;
    Api api(host);
    api.setDirectory();
    ErrorBuffer err, name;
    ASSERT_EQ(api.establish1(Text(sim.settings()).get(), err.bytes, 255), 1) << err.str();
    ASSERT_EQ(api.testTarget(name.bytes, 255, err.bytes, 255), 1) << err.str();
    EXPECT_EQ(name.str(), "PIC16F877A");

    // Forced by record number: the chip found is named differently from what was forced.
    const qel::DeviceDatabase db(kDatabase);
    std::string number;
    // Finds the record number of PIC16F877A by trying "##%05zu" names from 1 up. For example, n =
    // 7 gives "##00007".
    for (size_t n = 1; n < db.RecordCount() && number.empty(); ++n) {
        qel::ChipRecord r;
        char byNumber[32];
        std::snprintf(byNumber, sizeof byNumber, "##%05zu", n);
        if (db.FindChipByName(byNumber, r) && r.Name() == "PIC16F877A") number = byNumber;
    }
    ASSERT_FALSE(number.empty());
    ASSERT_EQ(api.forceChip(Text(number).get(), err.bytes, 255), 1) << err.str();
    // The forced record is the same chip, yet forcing by number still gives the mismatch message.
    EXPECT_EQ(api.testTarget(name.bytes, 255, err.bytes, 255), 0);
    EXPECT_EQ(err.str(), "The TYX's advanced options has selected a different chip thanthe one detected. A "
                         "PIC16F877A was detected");

    // Forced by name, then the database no longer holds the chip (it was replaced underneath).
    ASSERT_EQ(api.forceChip(Text("PIC16F877A").get(), err.bytes, 255), 1) << err.str();
    {
        // The first 4096 bytes of the build's database replace the private root's copy, so it no
        // longer holds PIC16F877A.
        std::ifstream in(kDatabase, std::ios::binary);
        std::string first(4096, '\0');
        in.read(first.data(), 4096);
        std::ofstream(root.Database(), std::ios::binary | std::ios::trunc) << first;
    }
    EXPECT_EQ(api.testTarget(name.bytes, 255, err.bytes, 255), 0);
    EXPECT_EQ(err.str(),
              "The currently selected chip does not support TYX programming/debugging. Contact QEL to "
              "add this support.");
}

// ---------------------------------------------------------------------------------------------
// The PIC12 chips through the exports

TEST_F(Paths, Pic12ChipsDownloadVerifyAndUpload) {
    struct Case {
        const char* chip;
        const char* file;
    };
    for (const Case& c : {Case{"PIC12F675", "pic16/p12f675.hex"}, Case{"PIC12F508", "pic16/p12f508.hex"},
                          Case{"PIC16F877A", "pic16/p16f877a.hex"}}) {
        SCOPED_TRACE(c.chip);
        // The previous library goes before Connect replaces the SimPort it was talking to.
        host.reset();
        Connect(c.chip);
        const std::string image = kFixtures + c.file;
        // The last program word is read before the download so it can be compared afterwards.
        const uint16_t calibration = chip->Word(uint32_t(chip->ProgramWords().size() - 1));
        // Baseline chips have no device ID: the user names them.
        if (std::string(c.chip) == "PIC12F508") {
            ASSERT_EQ(api->forceChip(Text(c.chip).get(), err.bytes, 255), 1) << err.str();
        }
        ErrorBuffer name;
        // Passing 0 for the third argument only names the target.
        ASSERT_EQ(api->targetName(name.bytes, 255, 0, err.bytes, 255), 1) << err.str();
        EXPECT_EQ(name.str(), c.chip);
        uint8_t debug = 0;
        ASSERT_EQ(api->download(Text(image).get(), &debug, nullptr, err.bytes, 255), 1) << err.str();
        // Program memory without its last word (the calibration word where the chip has one).
        const uint32_t last = uint32_t(chip->ProgramWords().size() - 1);
        std::map<uint32_t, uint16_t> words;
        for (const auto& [address, word] : ProgramWordsOf(image))
            if (address < last) words[address] = word;
        ASSERT_FALSE(words.empty());
        for (const auto& [address, word] : words) ASSERT_EQ(chip->Word(address), word) << address;
        // A factory calibration word survives the download.
        EXPECT_EQ(chip->Word(last), calibration);
        ASSERT_EQ(api->verify(Text(image).get(), nullptr, err.bytes, 255), 1) << err.str();
        // An empty report means the verification found no differences.
        EXPECT_EQ(Report(), "");
        const std::string out = File("read.hex");
        ASSERT_EQ(api->upload(Text(out).get(), nullptr, err.bytes, 255), 1) << err.str();
        const auto read = ProgramWordsOf(out);
        for (const auto& [address, word] : words) EXPECT_EQ(read.at(address), word) << address;
        // The uploaded file ends with a comment naming the chip.
        EXPECT_EQ(qel::THEXLoader::TrailingComment(out), c.chip);
        EXPECT_FALSE(sim->unit->GetState().vppOn);
    }
}

// ---------------------------------------------------------------------------------------------
// Exceptions of other families inside an export

namespace {
enum class Throw { Nothing, SystemError, BadAlloc };
std::atomic<Throw> g_throw{Throw::Nothing};
void ThrowingIdleHook() {
    // exchange puts Nothing back, so only the first hook call after g_throw is set throws.
    switch (g_throw.exchange(Throw::Nothing)) {
    case Throw::SystemError:
        throw std::system_error(EIO, std::generic_category(), "read");
    case Throw::BadAlloc:
        throw std::bad_alloc();
    default:
        break;
    }
}
} // namespace

TEST(PathsConnection, NonLibraryExceptionsInsideAnExportBecomeItsMessage) {
    SimPort sim(qelsim::Scenario{});
    LibraryHost host;
    Api api(host);
    ErrorBuffer err;
    ASSERT_EQ(api.establish1(Text(sim.settings()).get(), err.bytes, 255), 1) << err.str();
    // Installing the hook makes the library's waits call it, which is how the exception gets
    // inside an export.
    QEL_BIND(host, QELTYX_SET_IDLE_HOOK)(ThrowingIdleHook);
    // The first wait inside the reset raises what a transport or the allocator would.
    const std::pair<Throw, std::string> cases[] = {
        {Throw::SystemError, std::system_error(EIO, std::generic_category(), "read").what()},
        {Throw::BadAlloc, std::bad_alloc().what()},
    };
    for (const auto& [kind, message] : cases) {
        SCOPED_TRACE(message);
        g_throw = kind;
        // Each exception's what() becomes the export's message, and the lock is 0 afterwards.
        EXPECT_EQ(api.reset(err.bytes, 255), 0);
        EXPECT_EQ(err.str(), message);
        EXPECT_EQ(api.lock(), 0);
    }
    // Once the hook is removed, the unit still answers, so the exception left the connection
    // usable.
    QEL_BIND(host, QELTYX_SET_IDLE_HOOK)(nullptr);
    EXPECT_EQ(api.testTyx(err.bytes, 255), 1) << err.str();
}

namespace {
// Throws from the first wait after the unit's reset line went low, rose and went low again: after the
// connection was parked and a test port was opened, while the communication test releases a port or
// resets the unit.
qelsim::SimUnit* g_unit = nullptr;
std::atomic<int> g_phase{0};
void ThrowAfterReopenIdleHook() {
    if (!g_unit) return;
    const bool dtr = g_unit->Dtr();
    // The phase moves 0→1 when DTR is low and 1→2 when it is high. At phase 2, a low DTR throws
    // once and sets phase 3, so no later wait throws.
    int phase = g_phase.load();
    if ((phase == 0 && !dtr) || (phase == 1 && dtr)) g_phase = ++phase;
    if (phase == 2 && !dtr) {
        g_phase = 3;
        throw std::system_error(EIO, std::generic_category(), "read");
    }
}
} // namespace

TEST(PathsConnection, CommunicationTestBringsTheParkedConnectionBackAfterAnException) {
    SimPort sim(qelsim::Scenario{});
    LibraryHost host;
    Api api(host);
    ErrorBuffer err;
    ASSERT_EQ(api.establish1(Text(sim.settings()).get(), err.bytes, 255), 1) << err.str();
    g_unit = sim.unit.get();
    g_phase = 0;
    QEL_BIND(host, QELTYX_SET_IDLE_HOOK)(ThrowAfterReopenIdleHook);
    ErrorBuffer report;
    // The communication test is run with -1 and fails; its report must name the interruption.
    EXPECT_EQ(QEL_BIND(host, DBG_TEST_COMM)(-1, report.bytes, 255), 0);
    QEL_BIND(host, QELTYX_SET_IDLE_HOOK)(nullptr);
    // The hook is removed and the pointer cleared before sim, whose unit it points to, goes out of
    // scope.
    g_unit = nullptr;
    // Phase 3 shows the exception was really thrown.
    EXPECT_EQ(g_phase.load(), 3);
    EXPECT_NE(report.str().find("Interrupted by exception: "), std::string::npos) << report.str();
    // The connection from before the test is back and works.
    EXPECT_EQ(api.lock(), 0);
    EXPECT_EQ(api.testTyx(err.bytes, 255), 1) << err.str();
}

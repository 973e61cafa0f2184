// Images and HEX files: loading a file into a target (routing, modes, errors), and the address stages
// file address -> device address -> file address when the image is saved again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/image/testchip.h"

using imagetest::NamedChip;
using imagetest::TTestChip;
using qel::Bytes;
using qel::memdata;
using qel::StoredMem;
using qel::StoredMemList;

namespace {

// QEL_SOURCE_DIR is a macro joined to std::string here, so it must expand to a string literal
// naming the source tree; fixture files are read from there and never written.
std::string Fixture(const std::string& name) {
    return std::string(QEL_SOURCE_DIR) + "/tests/fixtures/asm/" + name;
}

// Gives each test its own scratch directory, so files written by one test are never seen by
// another.
class ImageFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The directory name joins the process id and the test name, so parallel test processes
        // and different tests never share files; a parameterised test's name contains a slash,
        // which create_directories turns into a nested directory.
        dir_ = std::filesystem::path(::testing::TempDir()) /
               ("imagefiles_" + std::to_string(::getpid()) + "_" +
                std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Clears anything left by an earlier run with the same process id and test name before the
        // test writes its files.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    // Binary mode keeps the "\r\n" line ends exactly as given. The unnamed stream is flushed and
    // closed at the end of the statement, so the file is complete before its path is returned.
    std::string Write(const std::string& name, const std::string& text) {
        std::ofstream(Path(name), std::ios::binary) << text;
        return Path(name);
    }
    // Returns the whole file byte for byte; if the file cannot be opened, no characters are
    // inserted and the result is an empty string.
    static std::string Read(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::filesystem::path dir_;
};

// The stale block at 0x7000 and the stale error text must both be gone afterwards, which shows
// that a successful load empties the image and writes an empty error.
TEST_F(ImageFiles, Pic16FixtureLoadsIntoTheRegionsOfTheImage) {
    TTestChip t;
    t.ProgramBlocks = {{0x7000, {0xEE}}}; // a previous image is replaced
    std::string error = "stale";
    qel::LoadHexImage(t, Fixture("pic16f877a.hex"), error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(t.ProgramBlocks, (StoredMemList{{0x0000, {0x05, 0x28}},
                                              {0x0008, {0x09, 0x00, 0x55, 0x30, 0x86, 0x00, 0x85, 0x01}},
                                              {0x0010, {0x05, 0x28}},
                                              {0x1000, {0x12, 0x34, 0x34, 0x34, 0xAB, 0x34}},
                                              {0x4000, {0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04, 0x00}}}));
    // TTestChip maps file address 0x4200 to EEPROM address (0x4200 - 0x4200) / 2 = 0 and keeps
    // only every other file byte.
    EXPECT_EQ(t.EepromBlocks, (StoredMemList{{0, {0x01, 0x02, 0x7F, 0x41, 0x42}}}));
    // Built by FinishLoad from the pieces at or above 0x400E; no conversion has run, so it keeps
    // the file address 0x400E.
    EXPECT_EQ(t.ConfigImage, (memdata{0x400E, {0x72, 0x3F}, 0}));
    // Only the file name is stored, not the directory part of the fixture path.
    EXPECT_EQ(t.ImageName, "pic16f877a.hex");
    // FinishLoad must run exactly once per successful load, after all blocks have been added.
    EXPECT_EQ(t.finishLoads, 1);
    ASSERT_FALSE(t.readers.empty());
    // Every block reached AddLoadedData together with the reader that produced it.
    for (auto* r : t.readers) EXPECT_NE(r, nullptr);
}

TEST_F(ImageFiles, LoadingAdjustsAddressesAndHandsTheReaderOn) {
    TTestChip t;
    // AdjustLoadAddress adds this offset to each record address before routing, so the record at 0
    // lands at 0x40.
    t.loadOffset = 0x40;
    std::string error;
    qel::LoadHexImage(
        t, Write("sw.hex", "; SWITCH_CODE_START = 0x1F00\r\n:020000000528D1\r\n:00000001FF\r\n"), error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(t.ProgramBlocks, (StoredMemList{{0x40, {0x05, 0x28}}}));
    // TTestChip copies SwitchCodeStart from the reader while a block is being added, so the
    // comment line must already be parsed when the data record after it reaches the target.
    EXPECT_EQ(t.switchCodeStartSeen, 0x1F00u);
}

TEST_F(ImageFiles, PackedWordTargetsLoadInTwentyFourBitMode) {
    TTestChip t;
    t.PackedWords = true;
    std::string error;
    qel::LoadHexImage(t, Write("ds.hex", ":08000000112233004455660093\r\n:00000001FF\r\n"), error);
    EXPECT_EQ(error, "");
    // In 24-bit mode the 8-byte record is treated as two 4-byte words, and the fourth byte of each
    // is dropped, leaving 6 bytes.
    EXPECT_EQ(t.ProgramBlocks, (StoredMemList{{0, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66}}}));

    // The unit's own firmware images are read byte-wise whatever the target.
    qel::LoadHexImage(t, Path("ds.hex"), false, error);
    // This load replaces the blocks of the first one rather than adding to them, and it keeps the
    // pad bytes.
    EXPECT_EQ(t.ProgramBlocks, (StoredMemList{{0, {0x11, 0x22, 0x33, 0x00, 0x44, 0x55, 0x66, 0x00}}}));
}

struct LoadErrorCase {
    const char* name;
    const char* contents; // nullptr: use path as it is
    const char* path;     // relative to the test directory unless absolute
    const char* error;    // "%s" stands for the full path
    bool imageKept;       // a file that cannot be opened leaves the image untouched
    // Lets gtest print only the case name in failure messages, not the raw field contents.
    friend void PrintTo(const LoadErrorCase& c, std::ostream* os) { *os << c.name; }
};

class LoadErrors : public ImageFiles, public ::testing::WithParamInterface<LoadErrorCase> {};

TEST_P(LoadErrors, ReportAndLeaveNothingHalfLoaded) {
    const auto& c = GetParam();
    // The absolute path /proc/self/mem is used as given; every other path is placed in the test's
    // scratch directory.
    const std::string file = c.path[0] == '/' ? std::string(c.path) : Path(c.path);
    // Only cases with contents create a file: "missing" relies on there being no file, and
    // "directory" opens the scratch directory itself.
    if (c.contents) Write(c.path, c.contents);
    TTestChip t;
    // A non-empty image and a known name let the test tell whether the failed load emptied the
    // image or left it alone.
    t.ProgramBlocks = {{0x7000, {0xEE}}};
    t.ImageName = "before";
    std::string error;
    qel::LoadHexImage(t, file, error);
    std::string expected = c.error;
    // Replaces the first "%s" with the full path, so the expected text names the same file the
    // loader was given.
    if (const auto at = expected.find("%s"); at != std::string::npos) expected.replace(at, 2, file);
    EXPECT_EQ(error, expected);
    // When imageKept is false, the block at 0x7000 must be gone as well, even though in
    // bad_checksum a record had already loaded.
    EXPECT_EQ(t.ProgramBlocks.empty(), !c.imageKept);
    EXPECT_EQ(t.ImageName, "before");
    // On every error the image name stays unchanged and FinishLoad never runs.
    EXPECT_EQ(t.finishLoads, 0);
}

// The last argument names each generated test after its case; these names use only letters and
// underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(
    Files, LoadErrors,
    ::testing::Values(
        LoadErrorCase{"missing", nullptr, "missing.hex", "Could not open file: %s", true},
        LoadErrorCase{"directory", nullptr, ".", "Could not open file: %s", true},
        // The first record loads before the second one fails: the image is emptied again.
        LoadErrorCase{"bad_checksum", ":020000000528D1\r\n:020002000528D0\r\n", "bad.hex",
                      "Bad file format or checksum", false},
        LoadErrorCase{"not_hex", ":0200000005G8D1\r\n", "text.hex", "Bad file format or checksum", false},
        LoadErrorCase{"unreadable", nullptr, "/proc/self/mem", "Could not read file: %s", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ImageFiles, SavedPic16ImageHasFileAddressesAndTheChipName) {
    TTestChip t;
    // The chip record supplies the name that is written after the end record as ";PIC16F877A",
    // with no line end after it.
    t.SetChipRecord(NamedChip("PIC16F877A", 1));
    t.ProgramBlocks = {{0x0000, {0x05, 0x28}}};
    t.EepromBlocks = {{0, {0x01, 0x02}}};
    // ToFileAddress doubles it: 0x2007 * 2 = 0x400E, the address of the configuration record in
    // the expected text.
    t.ConfigImage = memdata{0x2007, {0x72, 0x3F}, 0}; // device address, as the configuration read leaves it
    const std::string file = Path("out.hex");
    EXPECT_TRUE(qel::SaveImageAsHex(t, file));
    // The EEPROM block goes through EepromToFileForm: 0 * 2 | 0x4200 = 0x4200, and each byte is
    // followed by a zero, which gives the 4-byte record.
    EXPECT_EQ(Read(file),
              ":020000000528D1\r\n:0442000001000200B7\r\n:02400E00723FFF\r\n:00000001FF\r\n;PIC16F877A");
    // After a successful save, the image takes the saved path as its name.
    EXPECT_EQ(t.ImageName, file);
}

TEST_F(ImageFiles, ImageSurvivesFileDeviceAndFileAddressStages) {
    TTestChip loaded;
    loaded.SetChipRecord(NamedChip("PIC16F877A", 1));
    std::string error;
    qel::LoadHexImage(loaded, Fixture("pic16f877a.hex"), error);
    ASSERT_EQ(error, "");
    // ConvertAddresses halves addresses through ToDeviceAddress, so 0x400E becomes 0x2007 and the
    // program blocks move as well.
    loaded.ConvertAddresses(); // before a transfer: device addresses
    EXPECT_EQ(loaded.ConfigImage.address, 0x2007u);

    // An upload leaves program blocks in file form; the configuration stays at its device address.
    TTestChip uploaded;
    uploaded.SetChipRecord(NamedChip("PIC16F877A", 1));
    // Doubling the program blocks again (for example 0x0800 back to 0x1000) mimics an upload; the
    // configuration is not converted here, because saving converts it itself.
    for (auto b : loaded.ProgramBlocks) {
        b.address = static_cast<int32_t>(uploaded.ToFileAddress(static_cast<uint32_t>(b.address)));
        uploaded.ProgramBlocks.push_back(b);
    }
    // EEPROM addresses are byte indices in both forms; saving turns them into file form through
    // EepromToFileForm.
    uploaded.EepromBlocks = loaded.EepromBlocks;
    uploaded.ConfigImage = loaded.ConfigImage;
    ASSERT_TRUE(qel::SaveImageAsHex(uploaded, Path("back.hex")));

    TTestChip again;
    qel::LoadHexImage(again, Path("back.hex"), error);
    ASSERT_EQ(error, "");
    TTestChip original;
    // The saved image is compared with a fresh load, not with loaded, whose addresses were
    // converted in place.
    qel::LoadHexImage(original, Fixture("pic16f877a.hex"), error);
    EXPECT_EQ(again.ProgramBlocks, original.ProgramBlocks);
    EXPECT_EQ(again.EepromBlocks, original.EepromBlocks);
    EXPECT_EQ(again.ConfigImage, original.ConfigImage);
    // TrailingComment reads back the chip name that saving appended after the end record.
    EXPECT_EQ(qel::THEXLoader::TrailingComment(Path("back.hex")), "PIC16F877A");
}

TEST_F(ImageFiles, BurnModeSelectsTheSavedRegions) {
    const struct {
        uint8_t burnMode;
        size_t records; // data records in the file
    } cases[] = {{0, 0}, {1, 1}, {2, 1}, {4, 1}, {7, 3}};
    for (const auto& c : cases) {
        TTestChip t;
        t.BurnMode = c.burnMode;
        t.ProgramBlocks = {{0x0000, {0x05, 0x28}}};
        t.EepromBlocks = {{0, {0x01}}};
        t.ConfigImage = memdata{0x2007, {0x72, 0x3F}, 0};
        ASSERT_TRUE(qel::SaveImageAsHex(t, Path("m.hex")));
        const std::string text = Read(Path("m.hex"));
        size_t records = 0;
        // Each ':' starts a record. In Intel HEX the two characters at offset 7 are the record
        // type, and "00" marks a data record, so the end record (type 01) is not counted.
        for (size_t at = text.find(':'); at != std::string::npos; at = text.find(':', at + 1))
            if (text.compare(at + 7, 2, "00") == 0) ++records;
        EXPECT_EQ(records, c.records) << "BurnMode " << int(c.burnMode) << "\n" << text;
        EXPECT_TRUE(text.ends_with(":00000001FF\r\n;")) << text; // no chip record: empty chip name
    }
}

TEST_F(ImageFiles, Pic18AndPackedWordImagesStartWithAnExtendedAddressRecord) {
    TTestChip pic18;
    pic18.SetChipRecord(NamedChip("PIC18F452", 3));
    // Even though every byte lies below 64 KiB, the PIC18 file opens with an extended linear
    // address record whose upper address is zero.
    pic18.BurnMode = qel::kBurnProgram;
    pic18.ProgramBlocks = {{0x0000, {0x0D, 0xEF}}};
    ASSERT_TRUE(qel::SaveImageAsHex(pic18, Path("18.hex")));
    EXPECT_EQ(Read(Path("18.hex")), ":020000040000FA\r\n:020000000DEF02\r\n:00000001FF\r\n;PIC18F452");

    // Packed words: the configuration image in file form, four bytes per word, goes out as the first
    // 16 bytes and the following 12 at the file address.
    TTestChip ds;
    ds.SetChipRecord(NamedChip("DSPIC30F2010", 6));
    ds.PackedWords = true;
    ds.BurnMode = qel::kBurnConfig;
    Bytes config(28);
    // The values 1 to 28 make each byte's position visible after the round trip.
    for (size_t i = 0; i < config.size(); ++i) config[i] = static_cast<uint8_t>(i + 1);
    ds.ConfigImage = memdata{0xF80000, config, 0};
    ASSERT_TRUE(qel::SaveImageAsHex(ds, Path("ds.hex")));
    const std::string text = Read(Path("ds.hex"));
    // The upper address 0x01F0 gives 0x01F0 * 0x10000 = 0x1F00000, which matches 0xF80000 doubled
    // by TTestChip's ToFileAddress.
    EXPECT_TRUE(text.starts_with(":020000040000FA\r\n:0200000401F009\r\n:10000000")) << text;
    qel::THEXLoader r;
    ASSERT_TRUE(r.Open(Path("ds.hex")));
    memdata a, b;
    // The reader adds the extended address to each record's offset, so a and b come back with full
    // 32-bit addresses.
    ASSERT_TRUE(r.NextRecord(false, a));
    ASSERT_TRUE(r.NextRecord(false, b));
    EXPECT_EQ(a, (memdata{0x1F00000, Bytes(config.begin(), config.begin() + 16), 0}));
    // 28 bytes are split into a 16-byte record and a 12-byte record at 0x1F00000 + 0x10.
    EXPECT_EQ(b, (memdata{0x1F00010, Bytes(config.begin() + 16, config.end()), 0}));

    // A shorter configuration image writes what there is.
    ds.ConfigImage.data.resize(20);
    // With 20 bytes, the second record holds only the last 4 and is not padded out to 12.
    ASSERT_TRUE(qel::SaveImageAsHex(ds, Path("ds2.hex")));
    ASSERT_TRUE(r.Open(Path("ds2.hex")));
    ASSERT_TRUE(r.NextRecord(false, a));
    ASSERT_TRUE(r.NextRecord(false, b));
    EXPECT_EQ(b, (memdata{0x1F00010, Bytes(config.begin() + 16, config.begin() + 20), 0}));
}

} // namespace

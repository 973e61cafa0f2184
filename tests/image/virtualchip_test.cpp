// The memory image of a target: clearing, the debug-fuse rules and the reserved mask on the
// configuration words (with fuse tables from a device database file), the once-only address
// conversion and loading through a file loader.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "library/files/file_loader_base.h"
#include "tests/image/testchip.h"

using imagetest::NamedChip;
using imagetest::TTestChip;
using qel::Bytes;
using qel::memdata;
using qel::StoredMem;

namespace {

// A device database with a few 14-bit chips and one PIC18, written for each test.
class ImageWithDatabase : public ::testing::Test {
protected:
    // The file name includes the process id, so concurrent test processes never overwrite each
    // other's database; every test in one process rewrites the same file in SetUp.
    void SetUp() override {
        file_ = std::filesystem::path(::testing::TempDir()) /
                ("image_devices4_" + std::to_string(::getpid()) + ".dat");
        qel::DeviceDatabaseWriter w;
        // Builds a named record, attaches its fuse table and adds it to the writer. PIC16F88 is
        // the only chip with an entry (FCMEN) whose last field is 2, and it is the chip reported
        // with two configuration words.
        auto chip = [&](const std::string& name, uint8_t family,
                        const std::vector<qel::DeviceDatabaseWriter::FuseSetting>& fuses) {
            auto r = NamedChip(name, family);
            w.SetFuses(r, fuses);
            w.Add(r);
        };
        chip("PIC16F877A", 1,
             {{0x0003, 0x0002, "HS", 1}, {0x0800, 0x0800, "NODEBUG", 1}, {0x0800, 0, "DEBUG", 1}});
        chip("PIC16F88", 1,
             {{0x3FFF, 0x3F7F, "RESERVED", 1}, {0x0800, 0x0800, "NODEBUG", 1}, {0x0003, 0x0000, "FCMEN", 2}});
        chip("PIC16F84A", 1, {{0x0003, 0x0002, "HS", 1}});
        chip("PIC18F452", 3, {{0x00FF, 0x007F, "RESERVED", 1}, {0x0080, 0x0080, "NODEBUG", 7}});
        w.WriteFile(file_);
        // Points the shared chip database at this file. TearDown resets the path to empty, so
        // tests that do not use this fixture see no database.
        qel::ChipDatabase().SetPath(file_);
    }
    void TearDown() override {
        qel::ChipDatabase().SetPath({});
        std::filesystem::remove(file_);
    }
    // A target with the record of the named chip from the database ("" = no record).
    void Select(TTestChip& t, const std::string& name) {
        // An empty name leaves the target without any chip record; the "no_record" debug case
        // depends on this.
        if (name.empty()) return;
        qel::ChipRecord r;
        // ASSERT inside a void helper returns only from Select, so the calling test keeps running
        // with no chip record; the failure is still reported.
        ASSERT_TRUE(qel::ChipDatabase().FindChipByName(name, r)) << name;
        t.SetChipRecord(r);
    }
    std::filesystem::path file_;
};

// Clearing twice checks that ClearImage on an already empty image gives the same result.
TEST(Image, ClearImageEmptiesTheListsAndKeepsConfigurationPatchesAndCalibration) {
    TTestChip t;
    const StoredMem block{4, {1, 2}};
    for (auto* list : {&t.ProgramBlocks, &t.EepromBlocks, &t.ConfigPieces, &t.StackBlocks, &t.DebuggerBlocks,
                       &t.BreakpointShadow})
        list->push_back(block);
    t.ConfigImage = memdata{0x2007, {0x72, 0x3F}, 0};
    t.PendingProgramPatch = StoredMem{0x10, {9}};
    t.PendingEepromPatch = StoredMem{0x2, {8}};
    t.SavedCalibration = 0x3480;
    // Both flags are set here so the loop can see ClearImage reset them.
    t.BlocksPrepared = t.ConfigAddressConverted = true;

    for (int i = 0; i < 2; ++i) {
        t.ClearImage();
        for (auto* list : {&t.ProgramBlocks, &t.EepromBlocks, &t.ConfigPieces, &t.StackBlocks,
                           &t.DebuggerBlocks, &t.BreakpointShadow})
            EXPECT_TRUE(list->empty());
        EXPECT_FALSE(t.BlocksPrepared);
        EXPECT_FALSE(t.ConfigAddressConverted);
        EXPECT_EQ(t.ConfigImage, (memdata{0x2007, {0x72, 0x3F}, 0}));
        EXPECT_EQ(t.PendingProgramPatch, (StoredMem{0x10, {9}}));
        EXPECT_EQ(t.PendingEepromPatch, (StoredMem{0x2, {8}}));
        EXPECT_EQ(t.SavedCalibration, 0x3480);
    }
}

TEST(Image, DefaultsAndCopies) {
    TTestChip t;
    EXPECT_EQ(t.EraseMode, 0);
    EXPECT_EQ(t.ProgramMode, 1);
    EXPECT_EQ(t.BurnMode, 7);
    EXPECT_EQ(t.ChipName(), "");
    // Without a chip record, the count is 1.
    EXPECT_EQ(t.ConfigWordCount(), 1);
    // The int32 address -1 becomes 0xFFFFFFFF in memdata by unsigned wraparound, and the kind is
    // 0.
    EXPECT_EQ((StoredMem{-1, {1}}).ToMemData(), (memdata{0xFFFFFFFF, {1}, 0}));
    // StoredMem holds no kind, so the kind 4 is dropped.
    EXPECT_EQ(StoredMem::From(memdata{0x20, {1, 2}, 4}), (StoredMem{0x20, {1, 2}}));
}

struct DebugCase {
    const char* name;
    const char* chip;
    Bytes config;
    uint8_t burnMode;
    bool enabled;
    Bytes afterDisable;
    friend void PrintTo(const DebugCase& c, std::ostream* os) { *os << c.name; }
};

class DebugFuse : public ImageWithDatabase, public ::testing::WithParamInterface<DebugCase> {};

TEST_P(DebugFuse, EnabledAndDisabled) {
    const auto& c = GetParam();
    TTestChip t;
    Select(t, c.chip);
    t.BurnMode = c.burnMode;
    t.ConfigImage = memdata{0x2007, c.config, 0};
    EXPECT_EQ(t.IsDebugEnabled(), c.enabled);
    t.DisableDebug();
    EXPECT_EQ(t.ConfigImage.data, c.afterDisable);
    // Neither query nor disabling ever moves the configuration address.
    EXPECT_EQ(t.ConfigImage.address, 0x2007u);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, DebugFuse,
    ::testing::Values(
        DebugCase{"debug_on", "PIC16F877A", {0x72, 0x37}, 7, true, {0x72, 0x3F}},
        DebugCase{"debug_off", "PIC16F877A", {0x72, 0x3F}, 7, false, {0x72, 0x3F}},
        DebugCase{
            "second_word_untouched", "PIC16F88", {0x6A, 0x37, 0xFC, 0x3F}, 7, true, {0x6A, 0x3F, 0xFC, 0x3F}},
        DebugCase{"configuration_not_burned", "PIC16F877A", {0x72, 0x37}, 3, true, {0x72, 0x37}},
        DebugCase{"empty_image", "PIC16F877A", {}, 7, false, {}},
        DebugCase{"one_byte", "PIC16F877A", {0x72}, 7, false, {0x72}},
        DebugCase{"chip_without_nodebug", "PIC16F84A", {0x72, 0x37}, 7, false, {0x72, 0x37}},
        DebugCase{"not_a_14_bit_chip", "PIC18F452", {0x00, 0x00}, 7, false, {0x00, 0x00}},
        DebugCase{"no_record", "", {0x72, 0x37}, 7, false, {0x72, 0x37}}),
    [](const auto& info) { return std::string(info.param.name); });

struct ReservedCase {
    const char* name;
    const char* chip;
    Bytes config;
    Bytes expected;
    friend void PrintTo(const ReservedCase& c, std::ostream* os) { *os << c.name; }
};

class ReservedMask : public ImageWithDatabase, public ::testing::WithParamInterface<ReservedCase> {};

TEST_P(ReservedMask, MasksOnlyTheFirstWord) {
    const auto& c = GetParam();
    TTestChip t;
    Select(t, c.chip);
    t.ConfigImage = memdata{0x2007, c.config, 0};
    t.ApplyReservedMask();
    EXPECT_EQ(t.ConfigImage.data, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ReservedMask,
    ::testing::Values(
        // The second configuration word of a two-word chip stays and is written and verified.
        ReservedCase{"two_words", "PIC16F88", {0xFF, 0x3F, 0xFC, 0x3F}, {0x7F, 0x3F, 0xFC, 0x3F}},
        ReservedCase{"one_word", "PIC16F88", {0xFF, 0xFF}, {0x7F, 0x3F}},
        ReservedCase{"one_byte", "PIC16F88", {0xFF}, {0xFF}},
        ReservedCase{"no_reserved_fuse", "PIC16F877A", {0xFF, 0x3F, 0xFC, 0x3F}, {0xFF, 0x3F, 0xFC, 0x3F}},
        ReservedCase{"not_a_14_bit_chip", "PIC18F452", {0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ImageWithDatabase, ConfigWordCountComesFromTheFuseTable) {
    TTestChip t;
    Select(t, "PIC16F88");
    EXPECT_EQ(t.ConfigWordCount(), 2);
    EXPECT_EQ(t.ChipName(), "PIC16F88");
}

// The second call changes nothing, because the first one set BlocksPrepared and
// ConfigAddressConverted; without that, 0x0800 would be halved again to 0x0400.
TEST(Image, AddressesAreConvertedOncePerLoadedImage) {
    TTestChip t;
    t.ProgramBlocks = {{0x0000, {1, 2}}, {0x1000, {3, 4}}};
    t.ConfigImage = memdata{0x400E, {0x72, 0x3F}, 0};
    t.ConvertAddresses();
    t.ConvertAddresses();
    EXPECT_EQ(t.ProgramBlocks, (qel::StoredMemList{{0x0000, {1, 2}}, {0x0800, {3, 4}}}));
    EXPECT_EQ(t.ConfigImage.address, 0x2007u);
    EXPECT_TRUE(t.BlocksPrepared);
    EXPECT_TRUE(t.ConfigAddressConverted);

    // A new image converts again; a ConfigImage that is already a device address stays.
    t.ClearImage();
    t.ProgramBlocks = {{0x0010, {1, 2}}};
    // ConfigImage is still at 0x2007 after ClearImage; setting the flag by hand stops it from
    // being halved to 0x1003 while the program blocks are converted.
    t.ConfigAddressConverted = true;
    t.ConvertAddresses();
    EXPECT_EQ(t.ProgramBlocks.front().address, 0x0008);
    EXPECT_EQ(t.ConfigImage.address, 0x2007u);
}

class RecordingLoader : public qel::TFileLoaderBase {
public:
    using TFileLoaderBase::TFileLoaderBase;
    // Records which target it was given, names the image after its file and passes on its preset
    // error.
    void Load(qel::TVirtualChip& target, std::string& errorText) override {
        loadedInto = &target;
        target.ImageName = GetFileName();
        errorText = error;
    }
    void GetExtensions(std::vector<std::string>& extensions) const override { extensions.push_back(".TST"); }
    qel::IFileLoaderPtr CreateCopy() const override {
        // The copy is built from the file name only, so loadedInto and error start fresh.
        return std::make_shared<RecordingLoader>(GetFileName());
    }
    qel::TVirtualChip* loadedInto = nullptr;
    std::string error;
};

TEST(Image, LoadFileLetsTheLoaderFillTheImage) {
    TTestChip t;
    t.ImageName = "before";
    std::string error = "stale";
    // A null loader reports an internal error and leaves the image name as it was.
    t.LoadFile(nullptr, error);
    EXPECT_EQ(error, "Internal error in TVirtualChip.LoadFile");
    EXPECT_EQ(t.ImageName, "before");

    RecordingLoader ok("prog.tst");
    t.LoadFile(&ok, error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(ok.loadedInto, &t);
    EXPECT_EQ(t.ImageName, "prog.tst");

    RecordingLoader failing("bad.tst");
    failing.error = "Bad file format or checksum";
    t.LoadFile(&failing, error);
    // LoadFile passes the loader's error text to the caller unchanged.
    EXPECT_EQ(error, "Bad file format or checksum");
}

} // namespace

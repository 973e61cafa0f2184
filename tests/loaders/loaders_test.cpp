// Program file loaders: the choice by extension, the COFF loader's address and byte rules, the
// failures, and COFF and HEX files of the same gputils link filling the same image.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "coff/coffbuilder.h"
#include "coff/testchips.h"
#include "library/device/virtual_chip.h"
#include "library/files/file_loaders.h"

using namespace qel;
using namespace qeltest;

namespace {

const std::string kFixtures = std::string(QEL_SOURCE_DIR) + "/tests/fixtures/coff/";

// Keeps every loaded block as it arrives and counts FinishLoad.
class RecordingTarget : public TVirtualChip {
public:
    bool VerifiesAfterProgram() override { return true; }
    bool AddLoadedData(const memdata& block, THEXLoader*) override {
        blocks.push_back(block);
        ProgramBlocks.push_back(StoredMem::From(block));
        return true;
    }
    void ClearImage() override {
        TVirtualChip::ClearImage();
        blocks.clear();
    }
    void FinishLoad() override { ++finished; }

    // Every loaded byte by its address.
    std::map<uint32_t, uint8_t> Bytes() const {
        std::map<uint32_t, uint8_t> m;
        for (const memdata& b : blocks)
            for (size_t i = 0; i < b.data.size(); ++i) m[b.address + static_cast<uint32_t>(i)] = b.data[i];
        return m;
    }

    std::vector<memdata> blocks;
    int finished = 0;
};

class LoaderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { dir_ = InstallTestChips(); }
    static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }
    static std::string Write(const std::string& name, const qel::Bytes& bytes) {
        WriteFileBytes(dir_ + "/" + name, bytes);
        return dir_ + "/" + name;
    }
    // Loads through the registry, as a target does.
    static std::string Load(RecordingTarget& target, const std::string& fileName) {
        IFileLoaderPtr loader = FileLoaders().FindLoader(fileName);
        EXPECT_TRUE(loader) << fileName;
        std::string error = "not run";
        target.LoadFile(loader.get(), error);
        return error;
    }
    static std::string dir_;
};
std::string LoaderTest::dir_;

TEST_F(LoaderTest, RegistryPicksTheLoaderByExtension) {
    TGetFileLoader& registry = FileLoaders();
    ASSERT_EQ(registry.Count(), 2u);
    struct Case {
        const char* file;
        const char* loader; // "coff", "hex" or nullptr
    };
    const Case cases[] = {
        {"x.HEX", "hex"},         {"x.hex", "hex"},          {"x.obj", "hex"},           {"x.cof", "coff"},
        {"x.o", "coff"},          {"x.out", "coff"},         {"C:\\a.b\\X.Cof", "coff"}, {"x.bin", nullptr},
        {"noextension", nullptr}, {"dir.hex/file", nullptr}, {"x.hex.bak", nullptr},
    };
    for (const Case& c : cases) {
        IFileLoaderPtr loader = registry.FindLoader(c.file);
        if (!c.loader) {
            EXPECT_FALSE(loader) << c.file;
            continue;
        }
        ASSERT_TRUE(loader) << c.file;
        const bool coff = dynamic_cast<TCoffFileLoader*>(loader.get()) != nullptr;
        EXPECT_EQ(coff ? "coff" : "hex", std::string(c.loader)) << c.file;
        EXPECT_EQ(loader->GetFileName(), c.file);
        // The registered instance itself, not a copy.
        EXPECT_EQ(loader, registry.FindLoader(c.file));
    }

    std::vector<std::string> extensions;
    registry.FindLoader("a.cof")->GetExtensions(extensions);
    registry.FindLoader("a.hex")->GetExtensions(extensions);
    EXPECT_EQ(extensions, (std::vector<std::string>{".COF", ".O", ".OUT", ".HEX", ".OBJ"}));

    IFileLoaderPtr original = registry.FindLoader("prog.out");
    IFileLoaderPtr copy = original->CreateCopy();
    EXPECT_NE(copy, original);
    EXPECT_TRUE(dynamic_cast<TCoffFileLoader*>(copy.get()));
    EXPECT_EQ(copy->GetFileName(), "prog.out");
}

// gplink's COFF file and its HEX file of the same link give the same bytes at the same file addresses:
// 14-bit (code at word 4, data EEPROM, configuration), PIC18 (configuration in ROM-data sections) and
// 12-bit (ID locations and configuration in word addresses), and the RAM-data initialisation images
// and tables the linker keeps in program memory (ROM-data sections; the RAM sections stay out).
TEST_F(LoaderTest, CoffAndHexOfTheSameLinkFillTheSameImage) {
    for (const char* name : {"p16", "p18", "p12", "p16data", "p18data"}) {
        RecordingTarget fromCoff, fromHex;
        ASSERT_EQ(Load(fromCoff, kFixtures + name + ".cof"), "") << name;
        ASSERT_EQ(Load(fromHex, kFixtures + name + ".hex"), "") << name;
        EXPECT_FALSE(fromCoff.Bytes().empty());
        EXPECT_EQ(fromCoff.Bytes(), fromHex.Bytes()) << name;
        EXPECT_EQ(fromCoff.ImageName, std::string(name) + ".cof");
        EXPECT_EQ(fromCoff.finished, 1);
    }
    // The same program linked by today's gplink in its default (newer) COFF format.
    RecordingTarget fromNewCoff, fromHex;
    ASSERT_EQ(Load(fromNewCoff, kFixtures + "p16v2.cof"), "");
    ASSERT_EQ(Load(fromHex, kFixtures + "p16.hex"), "");
    EXPECT_EQ(fromNewCoff.Bytes(), fromHex.Bytes());
}

TEST_F(LoaderTest, CoffSectionAddressesAndBytes) {
    // p16.cof: the code section at word 4 arrives at file address 8, kind 0.
    RecordingTarget pic16;
    pic16.ProgramBlocks.push_back({0x100, {1}}); // an older image is cleared first
    ASSERT_EQ(Load(pic16, kFixtures + "p16.cof"), "");
    ASSERT_GE(pic16.blocks.size(), 2u);
    EXPECT_EQ(pic16.blocks[1].address, 0x0008u);
    EXPECT_EQ(pic16.blocks[1].kind, 0);
    EXPECT_EQ(pic16.ProgramBlocks.size(), pic16.blocks.size());

    struct Case {
        const char* what;
        uint32_t procType;
        uint32_t flags;
        std::vector<memdata> blocks;
    };
    const qel::Bytes data = {0x11, 0x22, 0x33, 0x00, 0x44, 0x55, 0x66, 0x00};
    const Case cases[] = {
        {"dsPIC: doubled, every fourth byte dropped",
         kDsPic30F2010.coffType,
         kStypText,
         {{0x200, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66}, 0}}},
        {"PIC18: byte addresses as they are", kPic18F452.coffType, kStypText, {{0x100, data, 0}}},
        {"12-bit: doubled", kPic12F508.coffType, kStypText, {{0x200, data, 0}}},
        {"ROM data", kPic16F877A.coffType, kStypDataRom, {{0x200, data, 0}}},
        {"unknown chip: no doubling", 0x4321, kStypText, {{0x100, data, 0}}},
        {"RAM data only: nothing to load", kPic16F877A.coffType, kStypData, {}},
    };
    for (const Case& c : cases) {
        CoffBuilder b;
        b.procType = c.procType;
        b.sections.push_back({"s", 0x100, 0x100, data, c.flags, false, 0, {}, {}});
        b.sections.push_back({"empty", 0x300, 0x300, {}, kStypText, false, 0, {}, {}});
        RecordingTarget t;
        EXPECT_EQ(Load(t, Write("case.cof", b.Build())), "") << c.what;
        EXPECT_EQ(t.blocks, c.blocks) << c.what;
        EXPECT_EQ(t.ImageName, "case.cof") << c.what;
        EXPECT_EQ(t.finished, 1) << c.what;
    }
}

TEST_F(LoaderTest, FailuresGiveTheLoadersTexts) {
    qel::Bytes truncated;
    {
        std::ifstream f(kFixtures + "p18.cof", std::ios::binary);
        truncated.assign(std::istreambuf_iterator<char>(f), {});
        truncated.resize(truncated.size() / 2);
    }
    struct Case {
        std::string file;
        std::string error;
    };
    const std::string missingCoff = dir_ + "/missing.cof";
    const std::string cut = Write("cut.o", truncated);
    const std::string notCoff = Write("notcoff.o", ToBytes(":00000001FF\r\n"));
    const std::string missingHex = dir_ + "/missing.hex";
    const std::string badHex = dir_ + "/bad.hex";
    WriteFileBytes(badHex, ToBytes(":0400000012308600FF\r\n:00000001FF\r\n"));
    const Case cases[] = {
        {missingCoff, "Error loading the COF file: " + missingCoff},
        {cut, "Error loading the COF file: " + cut},
        {notCoff, "Error loading the COF file: " + notCoff},
        {missingHex, "Could not open file: " + missingHex},
        {badHex, "Bad file format or checksum"},
    };
    for (const Case& c : cases) {
        RecordingTarget t;
        EXPECT_EQ(Load(t, c.file), c.error);
        EXPECT_EQ(t.ImageName, "");
    }
    // The COFF loader finishes the load on failures too.
    RecordingTarget t;
    Load(t, missingCoff);
    EXPECT_EQ(t.finished, 1);
}

} // namespace

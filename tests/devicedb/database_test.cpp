// Lookups over a database file (the fixture built from fixture_chips.txt), the choice between
// devices4.dat and devices4p.dat, and the installation directories.
#include <gtest/gtest.h>

#include <fstream>

#include "common/chip_record.h"
#include "common/install_dirs.h"
#include "support/libraryhost.h"
#include "tools/chiplist.h"

using namespace qel;
namespace fs = std::filesystem;

namespace {

class FixtureDatabase : public ::testing::Test {
protected:
    // Every test here reads the database file built from the fixture chip list.
    DeviceDatabase db{DEVDB_FIXTURE};
};

// Returns "-" when no chip in the given families matches the ID.
std::string NameOfId(const DeviceDatabase& db, uint16_t id, uint8_t families) {
    ChipRecord r;
    return db.FindChipByDeviceId(id, families, r) ? r.Name() : "-";
}

class TempDir {
public:
    // mkdtemp replaces the X's in tmpl with a unique suffix; path_ copies the result, and the
    // destructor removes the directory with its contents.
    TempDir() {
        char tmpl[] = "/tmp/devdb_test_XXXXXX";
        path_ = mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Writes one byte and then sets the modification time, so tests can decide which database file
// counts as newer.
void Touch(const fs::path& p, fs::file_time_type t) {
    std::ofstream(p) << "x";
    fs::last_write_time(p, t);
}

// Builds a database file from chip-list text through the same parser and writer that the chip-list
// tool uses; "inline" is the source name given to the parser.
void WriteDatabase(const fs::path& file, const std::string& chipList) {
    std::istringstream in(chipList);
    DeviceDatabaseWriter w;
    AddChipList(ParseChipList(in, "inline"), w);
    w.WriteFile(file);
}

} // namespace

TEST_F(FixtureDatabase, FindChipByNameIsExactAndCaseSensitive) {
    ChipRecord r;
    ASSERT_TRUE(db.FindChipByName("PIC16FTEST", r));
    EXPECT_EQ(r.DeviceId(), 0x0E20);
    // Bytes outside the decoded fields are read back as stored.
    EXPECT_EQ(r.RawBytes()[1500], 0xDE); // opaque bytes come along
    EXPECT_FALSE(db.FindChipByName("pic16ftest", r));
    EXPECT_FALSE(db.FindChipByName("PIC16FTES", r));
    // Hidden records can still be found by exact name, although the ID search skips them (0x4444
    // below).
    ASSERT_TRUE(db.FindChipByName("@HIDDEN", r)); // hidden records are found by name
    ASSERT_TRUE(db.FindChipByName("DEBUGINFO", r));
    EXPECT_EQ(r.Kind(), 'I');
}

TEST_F(FixtureDatabase, FindChipByNameRecordNumberForms) {
    struct Case {
        const char* name;
        bool found;
        const char* recordName; // nullptr: not checked
    } const cases[] = {
        {"##00003", true, "OVERLAP_SECOND"},
        {"@#00003", true, "OVERLAP_SECOND"},
        {"##00010", true, "OTHERKIND"},
        {"@#00010", false, "OTHERKIND"}, // kind X
        {"@#00009", true, "DEBUGINFO"},
        {"##00000", true, ""}, // the header
        {"##3", true, "OVERLAP_SECOND"},
        {"##00099", false, "@EOF"},
        {"@#00018", false, "@EOF"},
        {"##0003x", false, nullptr},
        {"##", false, nullptr},
        {"#@00003", false, nullptr},
    };
    for (const auto& c : cases) {
        DeviceRecord r;
        EXPECT_EQ(db.FindChipByName(c.name, r), c.found) << c.name;
        if (c.recordName) {
            EXPECT_EQ(r.Name(), c.recordName) << c.name;
        }
    }
    // The file holds records 0 to 17, header included.
    EXPECT_EQ(db.RecordCount(), 18u);
}

TEST_F(FixtureDatabase, SearchByDeviceId) {
    struct Case {
        uint16_t id;
        uint8_t families;
        const char* expected;
    } const cases[] = {
        {0x0E20, FamilyBit(1), "PIC16FTEST"},
        {0x0E3F, FamilyBit(1), "PIC16FTEST"}, // revision bits
        {0x1235, FamilyBit(1), "OVERLAP_FIRST"},
        {0x1245, FamilyBit(1), "OVERLAP_SECOND"},
        {0x5555, kAllFamilies, "-"},
        {0x0000, kAllFamilies, "-"}, // mask 0, ID 0
        {0x4444, kAllFamilies, "-"}, // hidden
        {0x2000, FamilyBit(1), "NOPROG"},
        {0x3000, FamilyBit(1), "-"},
        {0x3000, FamilyBit(7), "ENHANCED7"},
        {0x1080, FamilyBit(3), "PIC18FTEST"},
        {0x1080, FamilyBit(1) | FamilyBit(6), "-"},
        {0x0042, FamilyBit(6), "PIC24FJTEST"},
    };
    for (const auto& c : cases) EXPECT_EQ(NameOfId(db, c.id, c.families), c.expected) << std::hex << c.id;
}

TEST_F(FixtureDatabase, ForEachChipWalksVisibleChipsInFileOrderAndStops) {
    std::vector<std::string> seen;
    // Only chips in families 1 and 7 are visited, in file order; the header, the hidden chip, the
    // info record and the other families are skipped.
    EXPECT_TRUE(db.ForEachChip(
        [&](const ChipRecord& r) {
            seen.push_back(r.Name());
            return true;
        },
        FamilyBit(1) | FamilyBit(7)));
    EXPECT_EQ(seen, (std::vector<std::string>{"PIC16FTEST", "OVERLAP_FIRST", "OVERLAP_SECOND", "MASKZERO",
                                              "IDZERO", "NOPROG", "ENHANCED7", "PIC16FOTHER"}));
    int calls = 0;
    // Returning false from the callback stops the walk and makes ForEachChip return false: the
    // first call returns 1 < 2, the second 2 < 2, so the walk stops after two calls.
    EXPECT_FALSE(db.ForEachChip([&](const ChipRecord&) { return ++calls < 2; }, kAllFamilies));
    EXPECT_EQ(calls, 2);
}

TEST_F(FixtureDatabase, InfoRecordCoffTypeAndFuseQueriesThroughTheFile) {
    DebugInfoRecord info;
    // Info records are found by key; key 4 has no record.
    ASSERT_TRUE(db.FindInfoRecord(3, info));
    EXPECT_EQ(info.Name(), "DEBUGINFO");
    EXPECT_EQ(info.RawBytes()[2004], 0x05);
    EXPECT_FALSE(db.FindInfoRecord(4, info));

    ChipRecord r;
    ASSERT_TRUE(db.FindChipByCoffType(0x4520, r));
    EXPECT_EQ(r.Name(), "PIC18FTEST");
    // The COFF-type search skips hidden chips, like the ID search.
    EXPECT_FALSE(db.FindChipByCoffType(0x4444, r)); // hidden

    ASSERT_TRUE(db.FindChipByName("PIC16FTEST", r));
    // The database's fuse queries give the same results as the free functions used with the file's
    // own name table.
    EXPECT_EQ(db.ConfigWordCount(r), 2);
    EXPECT_EQ(db.ReservedMask(r), std::optional<uint16_t>(0x31FF));
    EXPECT_EQ(db.NoDebugBits(r), std::optional<uint16_t>(0x0800));
    EXPECT_EQ(db.FuseNamesMatching(r, 1, 0x0806), " FOSC_HS WDTE_ON NODEBUG");
    EXPECT_EQ(db.FuseName(1), "FOSC_HS");
    ASSERT_TRUE(db.FindChipByName("PIC18FTEST", r));
    EXPECT_EQ(db.ConfigWordCount(r), 7);
}

TEST(DeviceDatabaseFile, MissingPathOrFileFindsNothing) {
    // An empty path and a missing file behave alike: every lookup fails, the name table is empty,
    // and ForEachChip calls nothing and returns true.
    for (const char* path : {"", "/nonexistent/devices4.dat"}) {
        DeviceDatabase db{fs::path(path)};
        ChipRecord r;
        DebugInfoRecord info;
        EXPECT_FALSE(db.FindChipByName("PIC16FTEST", r));
        EXPECT_FALSE(db.FindChipByName("##00001", r));
        EXPECT_FALSE(db.FindInfoRecord(3, info));
        EXPECT_FALSE(db.FindChipByDeviceId(0x0E20, kAllFamilies, r));
        EXPECT_TRUE(db.ForEachChip([](const ChipRecord&) { return false; }, kAllFamilies));
        EXPECT_EQ(db.FuseNames().Count(), 0u);
    }
}

TEST(DeviceDatabaseFile, AChangedFileIsSeenByTheNextLookup) {
    TempDir dir;
    const fs::path file = dir.path() / "devices4.dat";
    WriteDatabase(file, "chip ONE\nfamily 1\ndevice_id 0x0100 0xFFE0\nalgorithm 1\nend\n");
    DeviceDatabase db(file);
    ChipRecord r;
    EXPECT_EQ(NameOfId(db, 0x0100, kAllFamilies), "ONE");
    WriteDatabase(file, "chip TWO\nfamily 1\ndevice_id 0x0100 0xFFE0\nalgorithm 1\nend\n");
    // The same DeviceDatabase object sees the rewritten file, so lookups read the file's current
    // contents rather than a copy taken at construction.
    EXPECT_EQ(NameOfId(db, 0x0100, kAllFamilies), "TWO");
}

TEST(DeviceDatabaseFile, APartialLastRecordIsNotARecord) {
    TempDir dir;
    const fs::path file = dir.path() / "devices4.dat";
    WriteDatabase(file, "chip ONE\nfamily 1\ndevice_id 0x0100 0xFFE0\nend\nchip TWO\nfamily 1\nend\n");
    // The file is cut to two full records plus 100 bytes, so record 2 (TWO) is partial and not
    // counted; the failed lookup leaves r named "@EOF".
    fs::resize_file(file, 2 * kChipRecordSize + 100);
    DeviceDatabase db(file);
    ChipRecord r;
    EXPECT_EQ(db.RecordCount(), 2u);
    EXPECT_TRUE(db.FindChipByName("ONE", r));
    EXPECT_FALSE(db.FindChipByName("TWO", r));
    EXPECT_FALSE(db.FindChipByName("##00002", r));
    EXPECT_EQ(r.Name(), "@EOF");
}

TEST(DeviceDatabaseFile, ChoiceBetweenMainAndVariantByFileTime) {
    const auto t0 = fs::file_time_type::clock::now() - std::chrono::hours(2);
    const auto t1 = t0 + std::chrono::hours(1);
    struct Case {
        int mainAge; // -1 missing, else 0 older / 1 newer
        int variantAge;
        const char* expected;
    } const cases[] = {
        {0, -1, "devices4.dat"}, {-1, -1, "devices4.dat"}, {-1, 0, "devices4p.dat"},
        {0, 1, "devices4p.dat"}, {1, 0, "devices4.dat"},   {1, 1, "devices4.dat"}, // same time
    };
    for (const auto& c : cases) {
        TempDir dir;
        if (c.mainAge >= 0) Touch(dir.path() / "devices4.dat", c.mainAge ? t1 : t0);
        if (c.variantAge >= 0) Touch(dir.path() / "devices4p.dat", c.variantAge ? t1 : t0);
        EXPECT_EQ(ChooseDeviceDatabaseFile(dir.path()).filename(), c.expected)
            << "main " << c.mainAge << " variant " << c.variantAge;
    }
}

TEST(InstallDirs, RootUtilsAndDevelopmentMarker) {
    TempDir dir;
    const fs::path root = dir.path() / "inst";
    fs::create_directories(root / "dll");
    fs::create_directories(root / "utils");
    fs::create_directories(root / "bin");

    // Program beside "dll": its own directory is the root; no marker: utils is the root.
    InstallDirs plain(root / "tyx");
    // Directories come back as strings with a trailing slash.
    EXPECT_EQ(plain.RootDirectory(), root.string() + "/");
    EXPECT_FALSE(plain.DevelopmentLayout());
    EXPECT_EQ(plain.UtilsDirectory(), root.string() + "/");
    EXPECT_EQ(plain.LibraryDirectory(), root.string() + "/dll/");

    // Program in a directory without "dll": the parent is the root.
    std::ofstream(root / "development.qel") << "";
    InstallDirs dev(root / "bin" / "tyx");
    EXPECT_EQ(dev.RootDirectory(), root.string() + "/");
    EXPECT_TRUE(dev.DevelopmentLayout());
    EXPECT_EQ(dev.UtilsDirectory(), root.string() + "/utils/");
    // Without a truv directory, TruvDirectory falls back to the root.
    EXPECT_EQ(dev.TruvDirectory(), root.string() + "/"); // no truv directory
    EXPECT_EQ(dev.DeviceDatabasePath(), root.string() + "/utils/devices4.dat");

    // The library's database follows the choice, and a newer variant file wins.
    const auto now = fs::file_time_type::clock::now();
    Touch(root / "utils" / "devices4.dat", now - std::chrono::hours(1));
    Touch(root / "utils" / "devices4p.dat", now);
    // ChipDatabase() is library-wide state, so its path is saved here and restored after
    // SelectDeviceDatabase changes it.
    const fs::path saved = ChipDatabase().Path();
    EXPECT_EQ(SelectDeviceDatabase(root / "tyx"), root / "utils" / "devices4p.dat");
    EXPECT_EQ(ChipDatabase().Path(), root / "utils" / "devices4p.dat");
    ChipDatabase().SetPath(saved);
}

TEST(DeviceDatabaseExport, SetDirectoryPointsTheLibraryAtTheBuiltDatabase) {
    // The library's host executable is <root>/tyx (QELTYX_HOST_EXE); the build's root has the
    // development marker and utils/devices4.dat.
    qeltest::LibraryHost host;
    // QEL_BIND gives a callable for the export as loaded by the host, so the check runs through
    // the library's exported entry point.
    auto setDirectory = QEL_BIND(host, DBG_SET_DIRECTORY);
    EXPECT_EQ(setDirectory(), 1);
    EXPECT_EQ(InstallDirs(fs::path(QEL_ROOT_DIR) / "tyx").DeviceDatabasePath(),
              std::string(QEL_ROOT_DIR) + "/utils/devices4.dat");
}

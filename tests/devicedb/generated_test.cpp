// The device database the build generates from data/chips.txt: every record read back and compared
// with the chip list, the limits of the format, unique IDs per family, coverage and known facts.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "common/chip_record.h"
#include "tools/chiplist.h"

using namespace qel;

namespace {

// The chip list and the whole generated file are read once per suite into static storage that
// every test shares, while each test also opens its own DeviceDatabase over the same generated
// file.
class GeneratedDatabase : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        list_ = new std::vector<ChipListEntry>(ReadChipList(DEVDB_CHIP_LIST));
        std::ifstream in(DEVDB_GENERATED, std::ios::binary);
        // The file is read whole in binary mode; if it cannot be opened the string stays empty,
        // Records() gives 0, and the size checks of the first test fail.
        raw_ = new std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // Both static objects are deleted after the last test of the suite, so nothing may use
    // Record() past this point.
    static void TearDownTestSuite() {
        delete list_;
        delete raw_;
    }
    // The record is built from a pointer to byte n * kChipRecordSize of raw_ with no bounds check
    // here, so n must be below Records(); for example n = 2 starts at 2 * kChipRecordSize.
    static ChipRecord Record(size_t n) {
        return ChipRecord(reinterpret_cast<const uint8_t*>(raw_->data()) + n * kChipRecordSize);
    }
    // Integer division drops a trailing partial record; the first test asserts that there is none.
    static size_t Records() { return raw_->size() / kChipRecordSize; }

    static std::vector<ChipListEntry>* list_;
    static std::string* raw_;
    DeviceDatabase db{DEVDB_GENERATED};
};
std::vector<ChipListEntry>* GeneratedDatabase::list_ = nullptr;
std::string* GeneratedDatabase::raw_ = nullptr;

// Joins the source directory with a relative path, so "data/pic-chips.tsv" becomes QEL_SOURCE_DIR
// + "/data/pic-chips.tsv".
std::string SourceFile(const char* rel) {
    return std::string(QEL_SOURCE_DIR) + "/" + rel;
}

} // namespace

TEST_F(GeneratedDatabase, EveryRecordReadsBackAsTheChipListSays) {
    ASSERT_EQ(raw_->size() % kChipRecordSize, 0u);
    // Record 0 is the header holding the fuse name table, and records 1 to N follow the chip list
    // in order, so list entry i is record i + 1.
    ASSERT_EQ(Records(), list_->size() + 1);
    const FuseNameTable names = FuseNameTable::FromHeader(Record(0));
    for (size_t i = 0; i < list_->size(); ++i) {
        const ChipListEntry& e = (*list_)[i];
        const ChipRecord r = Record(i + 1);
        SCOPED_TRACE(e.name);
        EXPECT_EQ(r.Name(), e.name);
        EXPECT_EQ(r.Kind(), 'C');
        EXPECT_EQ(r.Family(), e.family);
        EXPECT_EQ(r.ProgramWords(), e.programWords);
        EXPECT_EQ(r.EepromBytes(), e.eepromBytes);
        EXPECT_EQ(r.ConfigWordAddress(), e.configAddress);
        EXPECT_EQ(r.IdLocationAddress(), e.idLocation);
        EXPECT_EQ(r.DeviceId(), e.deviceId);
        EXPECT_EQ(r.DeviceIdMask(), e.idMask);
        EXPECT_EQ(r.Algorithm(), e.algorithm);
        EXPECT_EQ(r.CoffType(), e.coffType);
        EXPECT_EQ(r.OscCalRegister(), e.osccal);
        EXPECT_EQ(r.HasProcessorMode(), e.processorMode);
        EXPECT_EQ(r.SupportsProgramMode1(), e.programMode1);
        EXPECT_EQ(r.DebugInfoKey(), 0); // no debug-information records in our database
        // Fuses are compared by position with the list's fuses, so the generator must keep the
        // list's order.
        const auto fuses = ChipFuses(r, names);
        ASSERT_EQ(fuses.size(), e.fuses.size());
        for (size_t f = 0; f < fuses.size(); ++f) {
            EXPECT_EQ(names.Name(fuses[f].nameNumber), e.fuses[f].name);
            EXPECT_EQ(fuses[f].wordNumber, e.fuses[f].word);
            EXPECT_EQ(fuses[f].mask, e.fuses[f].mask);
            EXPECT_EQ(fuses[f].value, e.fuses[f].value);
        }
    }
}

TEST_F(GeneratedDatabase, RespectsTheLimitsOfTheFormat) {
    const ChipRecord header = Record(0);
    const FuseNameTable names = FuseNameTable::FromHeader(header);
    // Each name takes its length plus a terminating zero, and one more zero ends the table, hence
    // the start at 1: names "A" and "BC" give 1 + 2 + 3 = 6 bytes, stored as A 0 B C 0 0, and
    // offset 6 - 2 = 4 is the zero ending "BC", the first of the final two.
    size_t tableBytes = 1;
    for (const auto& n : names.Names()) tableBytes += n.size() + 1;
    EXPECT_LE(tableBytes, kFuseNameTableCapacity);
    EXPECT_LE(names.Count(), size_t(kMaxFuseNameNumber));
    EXPECT_EQ(header.RawBytes()[kFuseNameTableOffset + tableBytes - 2], 0); // the final double zero
    for (size_t i = 1; i < Records(); ++i) {
        const ChipRecord r = Record(i);
        // Byte 0 of each chip record is held to kMaxChipNameLength; the header at record 0 is
        // skipped.
        EXPECT_LE(r.RawBytes()[0], kMaxChipNameLength);
        EXPECT_LE(ChipFuses(r, names).size(), kMaxFuseEntries);
    }
}

TEST_F(GeneratedDatabase, NoTwoChipsOfOneFamilyMatchTheSameId) {
    std::map<uint8_t, std::vector<ChipRecord>> byFamily;
    db.ForEachChip(
        [&](const ChipRecord& r) {
            // Only chips whose ID and mask share a set bit are collected; chips with ID & mask
            // equal to 0 can only be found by name and are left out.
            if (r.DeviceId() & r.DeviceIdMask()) byFamily[r.Family()].push_back(r);
            return true;
        },
        kAllFamilies);
    size_t withId = 0;
    for (const auto& [family, chips] : byFamily) {
        withId += chips.size();
        for (size_t a = 0; a < chips.size(); ++a)
            for (size_t b = a + 1; b < chips.size(); ++b) {
                // Two chips clash when their IDs agree on every bit both masks test: with masks
                // 0xFFE0 and 0xFFF0 the common mask is 0xFFE0, and IDs 0x0E20 and 0x0E21 both give
                // 0x0E20, so that pair would fail.
                const uint16_t common = chips[a].DeviceIdMask() & chips[b].DeviceIdMask();
                EXPECT_NE(chips[a].DeviceId() & common, chips[b].DeviceId() & common)
                    << chips[a].Name() << " and " << chips[b].Name();
            }
    }
    EXPECT_GT(withId, 1000u);
}

TEST_F(GeneratedDatabase, CoversTheGputilsChipsAndTheDsPicRowsOfTheTable) {
    std::set<std::string> inDatabase;
    for (size_t i = 1; i < Records(); ++i) inDatabase.insert(Record(i).Name());
    std::ifstream gputils(SourceFile("data/gputils-chips.txt"));
    size_t eightBit = 0;
    for (std::string line; std::getline(gputils, line);)
        if (line.rfind("chip ", 0) == 0) {
            ++eightBit;
            EXPECT_TRUE(inDatabase.count(line.substr(5))) << line;
        }
    std::ifstream table(SourceFile("data/pic-chips.tsv"));
    size_t sixteenBit = 0;
    for (std::string line; std::getline(table, line);) {
        std::istringstream cols(line);
        std::string name, family;
        std::getline(cols, name, '\t');
        std::getline(cols, family, '\t');
        // Only the first two tab-separated columns are read; a row counts when its family column
        // starts with "dspic" or is exactly "pic24".
        if (family.rfind("dspic", 0) == 0 || family == "pic24") {
            ++sixteenBit;
            EXPECT_TRUE(inDatabase.count(name)) << name;
        }
    }
    EXPECT_GT(eightBit, 600u);
    // The exact count means that adding or removing a dsPIC/PIC24 row in the table must be matched
    // here.
    EXPECT_EQ(sixteenBit, 505u);
}

TEST_F(GeneratedDatabase, KnownChips) {
    struct Case {
        const char* name;
        uint16_t id;
        uint8_t family;
        uint8_t algorithm;
        uint16_t coff;
        int configWords;
    } const cases[] = {
        {"PIC16F877A", 0x0E20, 1, 2, 0x877A, 1},  {"PIC16F877", 0x09A0, 1, 1, 0x877F, 1},
        {"PIC12F675", 0x0FC0, 1, 7, 0x2675, 1},   {"PIC16F690", 0x1400, 1, 16, 0x6690, 1},
        {"PIC18F4520", 0x1080, 3, 30, 0x4520, 7}, {"PIC18F1320", 0x07C0, 3, 4, 0xA132, 7},
        {"PIC16F628A", 0x1060, 1, 12, 0x628A, 1}, {"DSPIC30F4013", 0x0141, 6, 20, 0, 7},
        {"PIC24HJ64GP502", 0x0675, 6, 40, 0, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChipRecord r;
        // The lookup is limited to the case's family bit, so the same ID in another family cannot
        // answer it.
        ASSERT_TRUE(db.FindChipByDeviceId(c.id, FamilyBit(c.family), r));
        EXPECT_EQ(r.Name(), c.name);
        EXPECT_EQ(r.Algorithm(), c.algorithm);
        EXPECT_EQ(r.CoffType(), c.coff);
        EXPECT_EQ(db.ConfigWordCount(r), c.configWords);
    }
    ChipRecord r;
    // The calibration chips keep bandgap bits 13-12 through a download.
    ASSERT_TRUE(db.FindChipByName("PIC12F629", r));
    EXPECT_EQ(db.ReservedMask(r), std::optional<uint16_t>(0x31FF));
    EXPECT_EQ(r.OscCalRegister(), 0x90);
    ASSERT_TRUE(db.FindChipByName("PIC16F877A", r));
    EXPECT_EQ(db.NoDebugBits(r), std::optional<uint16_t>(0x0800));
    EXPECT_FALSE(db.ReservedMask(r));
    // A find() result of 0 means the matching names begin with " FOSC_HS", leading space included.
    EXPECT_EQ(db.FuseNamesMatching(r, 1, 0x3F3A).find(" FOSC_HS"), 0u);
    ASSERT_TRUE(db.FindChipByName("PIC18F8722", r));
    EXPECT_TRUE(r.HasProcessorMode());
    ASSERT_TRUE(db.FindChipByName("PIC10F200", r));
    EXPECT_EQ(r.ConfigWordAddress(), 0x1FF);
    // Chips sharing an ID with an earlier chip are found by name only.
    ASSERT_TRUE(db.FindChipByName("PIC18F2439", r));
    EXPECT_EQ(r.DeviceId() & r.DeviceIdMask(), 0);
    // The shared ID still finds the earlier chip, PIC18F242, not PIC18F2439.
    ASSERT_TRUE(db.FindChipByDeviceId(0x0480, FamilyBit(3), r));
    EXPECT_EQ(r.Name(), "PIC18F242");
    // Enhanced 14-bit chips: family 7, never programmable.
    ASSERT_TRUE(db.FindChipByName("PIC16F1939", r));
    EXPECT_EQ(r.Family(), 7);
    EXPECT_EQ(r.Algorithm(), 0);
}

TEST(ChipList, CommittedListMatchesItsInputs) {
    const std::string cmd =
        "python3 " + SourceFile("tools/make_chiplist.py") + " " + SourceFile("data") + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) GTEST_SKIP() << "cannot run python3";
    std::string fresh;
    char buf[65536];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) fresh.append(buf, n);
    // The test is skipped only when the command fails and its output contains "not found"; any
    // other failure falls through to the comparison and fails there.
    if (pclose(p) != 0 && fresh.find("not found") != std::string::npos) GTEST_SKIP() << "no python3";
    std::ifstream in(DEVDB_CHIP_LIST, std::ios::binary);
    const std::string committed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Comparing with == rather than EXPECT_EQ keeps the failure message to the hint below instead
    // of printing both whole files.
    EXPECT_TRUE(fresh == committed)
        << "data/chips.txt is out of date: run tools/make_chiplist.py data > data/chips.txt";
}

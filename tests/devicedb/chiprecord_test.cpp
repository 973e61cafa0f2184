// Chip records, the fuse-name table, the fuse queries and the record writer, in memory.
#include <gtest/gtest.h>

#include "common/chip_record.h"

using namespace qel;

namespace {

// A 14-bit chip with the given fuses, names interned by a writer.
struct FuseFixture {
    // The writer interns fuse names while it fills the chip's fuse slots; names is rebuilt from
    // the writer's header so that the name numbers stored in the chip resolve.
    DeviceDatabaseWriter writer;
    ChipRecord chip;
    FuseNameTable names;
    FuseFixture(uint8_t family, const char* name,
                const std::vector<DeviceDatabaseWriter::FuseSetting>& fuses) {
        chip.SetName(name);
        chip.SetKind('C');
        chip.SetFamily(family);
        // SetFuses runs before FromHeader, because names interned during SetFuses only reach the
        // header at that point.
        writer.SetFuses(chip, fuses);
        names = FuseNameTable::FromHeader(writer.Header());
    }
};

} // namespace

// Each setter writes at a fixed offset, low byte first; for example, SetProgramWords(0x01020304)
// puts 04 03 02 01 into bytes 109 to 112, and SetIdLocationAddress(0x2000) puts 00 20 into bytes
// 1218 and 1219.
TEST(ChipRecord, FieldsSitAtTheirOffsetsLittleEndian) {
    ChipRecord r;
    r.SetCoffType(0xA1B2);
    r.SetProgramWords(0x01020304);
    r.SetEepromUnits(0x0010);
    r.SetConfigWordAddress(0x0FFF);
    r.SetHasProcessorMode(true);
    r.SetDeviceId(0x1234);
    r.SetDeviceIdMask(0xFFE0);
    r.SetAlgorithm(30);
    r.SetDebugInfoKey(7);
    r.SetDebugIgnoresDebugFuse(true);
    r.SetSupportsProgramMode1(true);
    r.SetOscCalRegister(0x90);
    r.SetIdLocationAddress(0x00002000);
    r.SetHardwareBreakpointKind(2);
    struct {
        size_t offset;
        uint8_t value;
    } const bytes[] = {{98, 0xB2},  {99, 0xA1},   {109, 0x04},  {110, 0x03},  {111, 0x02}, {112, 0x01},
                       {115, 0x10}, {116, 0x00},  {117, 0xFF},  {118, 0x0F},  {127, 1},    {130, 0x34},
                       {131, 0x12}, {132, 0xE0},  {133, 0xFF},  {134, 30},    {135, 7},    {137, 1},
                       {139, 1},    {1172, 0x90}, {1218, 0x00}, {1219, 0x20}, {1226, 2}};
    for (const auto& b : bytes) EXPECT_EQ(r.RawBytes()[b.offset], b.value) << "offset " << b.offset;

    // A record built from raw bytes reads back the same fields; an EEPROM size stored as 0x10
    // units reads back as 256 bytes, that is 16 units of 16 bytes.
    ChipRecord copy(r.RawBytes().data());
    EXPECT_EQ(copy.ProgramWords(), 0x01020304u);
    EXPECT_EQ(copy.EepromBytes(), 256u);
    EXPECT_EQ(copy.DeviceIdMask(), 0xFFE0);
    EXPECT_EQ(copy.IdLocationAddress(), 0x2000u);
    EXPECT_TRUE(copy.HasProcessorMode() && copy.DebugIgnoresDebugFuse() && copy.SupportsProgramMode1());
}

TEST(ChipRecord, NameLengthAbove58CountsAs58AndAtSignHides) {
    ChipRecord r;
    // Byte 0 is the name length; a stored length of 200 is read as 58 characters, and SetName
    // rejects anything longer than 58.
    r.RawBytes()[0] = 200;
    for (size_t i = 1; i < 100; ++i) r.RawBytes()[i] = 'A';
    EXPECT_EQ(r.Name(), std::string(58, 'A'));
    r.SetName("@PIC16F84");
    EXPECT_TRUE(r.Hidden());
    r.SetName("PIC16F84");
    EXPECT_FALSE(r.Hidden());
    EXPECT_THROW(r.SetName(std::string(59, 'B')), std::invalid_argument);
}

// Slot n starts at byte 180 + 6 * n, so slot 150 starts at byte 1080. The 10-bit name number 0x2A5
// stores its low byte 0xA5 at offset 4; its top two bits (2) go into bits 6 and 7 of offset 5,
// above word number 5, giving 0x85.
TEST(ChipRecord, FuseEntryPacksTenBitNameNumberAndWordNumber) {
    ChipRecord r;
    r.SetFuseSlot(150, FuseEntry{0x1234, 0x0034, 0x2A5, 5});
    const size_t o = 180 + 6 * 150;
    EXPECT_EQ(r.RawBytes()[o + 4], 0xA5);
    EXPECT_EQ(r.RawBytes()[o + 5], (0x2 << 6) | 5);
    EXPECT_EQ(r.FuseSlot(150), (FuseEntry{0x1234, 0x0034, 0x2A5, 5}));
    // Slot 0 is not a valid slot, and name number 0x400 needs 11 bits, so it is rejected.
    EXPECT_THROW(r.FuseSlot(0), std::out_of_range);
    EXPECT_THROW(r.SetFuseSlot(1, FuseEntry{0, 0, 0x400, 1}), std::invalid_argument);
}

// The name table starts at header byte 60. Names are numbered from 1 and end at a double zero;
// number 0, or any number past the count, gives "".
TEST(FuseNameTable, ReadsNamesUntilDoubleZeroOrRecordEnd) {
    DeviceRecord header;
    const char table[] = "ONE\0TWO\0\0THREE";
    std::copy(table, table + sizeof table, header.RawBytes().begin() + 60);
    FuseNameTable names = FuseNameTable::FromHeader(header);
    ASSERT_EQ(names.Count(), 2u);
    EXPECT_EQ(names.Name(1), "ONE");
    EXPECT_EQ(names.Name(2), "TWO");
    EXPECT_EQ(names.Name(0), "");
    EXPECT_EQ(names.Name(3), "");

    // A table that runs to the last byte of the record without its terminator.
    DeviceRecord full;
    // Name 1 is bytes 60 to 99 and the zero sits at byte 100, so name 2 runs from byte 101 to the
    // end of the 4096-byte record with no terminator: 4096 - 101 characters.
    std::fill(full.RawBytes().begin() + 60, full.RawBytes().end(), 'N');
    full.RawBytes()[100] = 0;
    FuseNameTable cut = FuseNameTable::FromHeader(full);
    ASSERT_EQ(cut.Count(), 2u);
    EXPECT_EQ(cut.Name(2).size(), 4096u - 101u);
}

// Family 6 cases have no fuses, so their counts come from the chip alone; for families 1 and 3,
// the highest word number used by a fuse gives the count, and a chip without fuses counts 1.
TEST(FuseQueries, ConfigWordCount) {
    struct Case {
        uint8_t family;
        const char* name;
        int fuseWord; // 0: no fuses
        int expected;
    } const cases[] = {
        {6, "PIC24HJ64GP502", 0, 8}, {6, "DSPIC33FJ128GP706", 0, 8}, {6, "PIC24FJ64GA002", 0, 2},
        {6, "DSPIC30F4013", 0, 7},   {6, "PIC24F16KA102", 0, 7},     {3, "PIC18F4520", 7, 7},
        {1, "PIC16F877A", 2, 2},     {1, "PIC16F84A", 0, 1},
    };
    for (const auto& c : cases) {
        std::vector<DeviceDatabaseWriter::FuseSetting> fuses;
        // FuseSetting is {mask, value, name, word}; only the second fuse's word varies, so it sets
        // the expected count.
        if (c.fuseWord) fuses = {{1, 1, "A_ON", 1}, {1, 1, "B_ON", uint8_t(c.fuseWord)}};
        FuseFixture f(c.family, c.name, fuses);
        EXPECT_EQ(ConfigWordCount(f.chip, f.names), c.expected) << c.name;
    }
}

TEST(FuseQueries, FuseListEndsAtFirstEmptyName) {
    FuseFixture f(1, "PIC16F877A", {{1, 1, "A_ON", 1}, {1, 1, "B_ON", 3}});
    // First entry with name number 0: an empty list, one configuration word.
    ChipRecord first0 = f.chip;
    // A name number of 0 in the first slot ends the list before any entry, yet the chip still
    // counts one configuration word.
    first0.SetFuseSlot(1, FuseEntry{1, 1, 0, 4});
    EXPECT_TRUE(ChipFuses(first0, f.names).empty());
    EXPECT_EQ(ConfigWordCount(first0, f.names), 1);
    // A name number beyond the table also ends the list.
    ChipRecord beyond = f.chip;
    // Name number 77 lies past the two interned names, so the list stops at slot 2 and keeps only
    // the word-1 entry.
    beyond.SetFuseSlot(2, FuseEntry{1, 1, 77, 5});
    EXPECT_EQ(ChipFuses(beyond, f.names).size(), 1u);
    EXPECT_EQ(ConfigWordCount(beyond, f.names), 1);
}

// For family 1 the last "RESERVED" entry sets the mask (0x31FF, not 0x3FFF) and "NODEBUG" gives
// 0x0800; lowercase "reserved" does not match, and family 3 gives neither value.
TEST(FuseQueries, ReservedMaskAndNoDebugBitsFamily1OnlyLastEntryWins) {
    const std::vector<DeviceDatabaseWriter::FuseSetting> fuses = {{0x3FFF, 0x3FFF, "RESERVED", 0},
                                                                  {0x0800, 0x0800, "NODEBUG", 1},
                                                                  {0x31FF, 0x31FF, "RESERVED", 0},
                                                                  {0x00FF, 0x0F0F, "reserved", 1}};
    FuseFixture f14(1, "PIC12F629", fuses);
    EXPECT_EQ(ReservedMask(f14.chip, f14.names), std::optional<uint16_t>(0x31FF));
    EXPECT_EQ(NoDebugBits(f14.chip, f14.names), std::optional<uint16_t>(0x0800));

    FuseFixture f18(3, "PIC18F4520", fuses);
    EXPECT_FALSE(ReservedMask(f18.chip, f18.names));
    EXPECT_FALSE(NoDebugBits(f18.chip, f18.names));

    FuseFixture none(1, "PIC16F84A", {{0x0F0F, 0x00FF, "reserved", 1}});
    EXPECT_FALSE(ReservedMask(none.chip, none.names)); // names are case-sensitive
}

TEST(FuseQueries, FuseNamesMatchingListsEveryMatchInOrderAndSkipsMaskZero) {
    FuseFixture f(1, "PIC16F877A",
                  {{0x0003, 0x0002, "FOSC_HS", 1},
                   {0x0000, 0x0000, "NOMASK", 1},
                   {0x0004, 0x0004, "WDTE_ON", 1},
                   {0x0800, 0x0800, "NODEBUG", 1},
                   {0x0003, 0x0001, "FOSC_XT", 1},
                   {0x0001, 0x0000, "IESO_OFF", 2}});
    // An entry matches when word bits & mask == value: 0x0806 & 0x0003 = 0x0002 selects FOSC_HS,
    // and 0x0001 & 0x0003 selects FOSC_XT. NOMASK, with mask 0, is never listed, and each match is
    // prefixed by a space.
    EXPECT_EQ(FuseNamesMatching(f.chip, f.names, 1, 0x0806), " FOSC_HS WDTE_ON NODEBUG");
    EXPECT_EQ(FuseNamesMatching(f.chip, f.names, 1, 0x0001), " FOSC_XT");
    EXPECT_EQ(FuseNamesMatching(f.chip, f.names, 2, 0x0000), " IESO_OFF");
    EXPECT_EQ(FuseNamesMatching(f.chip, f.names, 3, 0x0000), "");
}

TEST(DeviceDatabaseWriter, InternsNamesAndEnforcesTheFormatLimits) {
    DeviceDatabaseWriter w;
    // Interned names are numbered from 1, and a repeated name returns its existing number.
    EXPECT_EQ(w.InternFuseName("WDT_ON"), 1);
    EXPECT_EQ(w.InternFuseName("WDT_OFF"), 2);
    EXPECT_EQ(w.InternFuseName("WDT_ON"), 1);
    // The table takes "WDT_ON" plus its zero (7 bytes), "WDT_OFF" plus its zero (8 bytes), and one
    // final zero.
    EXPECT_EQ(w.FuseNameTableBytes(), 1u + 7 + 8);

    // 4036 bytes in all: 4035 bytes of names and separators plus the final zero.
    DeviceDatabaseWriter full;
    // 807 four-digit names at 5 bytes each fill 4035 bytes; with the final zero that is 4036,
    // which is the limit, so interning even "X" throws.
    for (int i = 0; i < 4035 / 5; ++i) {
        char name[12];
        std::snprintf(name, sizeof name, "%04d", i);
        full.InternFuseName(name);
    }
    EXPECT_EQ(full.FuseNameTableBytes(), 4036u);
    EXPECT_THROW(full.InternFuseName("X"), std::length_error);
    FuseNameTable back = FuseNameTable::FromHeader(full.Header());
    EXPECT_EQ(back.Count(), 807u);
    EXPECT_EQ(back.Name(807), "0806");

    ChipRecord chip;
    chip.SetName("BIG");
    // A chip holds at most 150 fuse slots, so 151 settings throw and 150 are accepted and read
    // back in full.
    std::vector<DeviceDatabaseWriter::FuseSetting> many(151, {1, 1, "X_ON", 1});
    EXPECT_THROW(w.SetFuses(chip, many), std::length_error);
    many.pop_back();
    w.SetFuses(chip, many);
    EXPECT_EQ(ChipFuses(chip, FuseNameTable::FromHeader(w.Header())).size(), 150u);
}

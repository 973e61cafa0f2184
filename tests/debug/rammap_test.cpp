// The RAM map built from a debug-information record, read grouping, and the breakpoint list.
#include <gtest/gtest.h>

#include <vector>

#include "library/device/alias_list.h"
#include "library/device/breakpoint_list.h"
#include "library/device/ram_read_groups.h"

namespace {

using namespace qel;

struct MapEntry {
    uint16_t address;
    uint8_t parameter;
    uint8_t type;
};

DebugInfoRecord RecordWith(const std::vector<MapEntry>& entries) {
    DebugInfoRecord r;
    for (int i = 1; i <= kRamMapEntries; ++i) r.SetU16(kRamMapOffset + 4 * size_t(i), 0xFFFF);
    size_t i = 1;
    for (const MapEntry& e : entries) {
        const size_t at = kRamMapOffset + 4 * i++;
        r.SetU16(at, e.address);
        r.SetU8(at + 2, e.parameter);
        r.SetU8(at + 3, e.type);
    }
    return r;
}

// A 14-bit chip: bank 0 real; bank-1 mirrors of INDF, PCL..FSR, PCLATH/INTCON, PORTC and common RAM;
// bank-2 mirror of the common RAM (of a mirror); PCL special; PORTC unimplemented; 0x190.. read at 0x20.
TAliasList ChipMap() {
    TAliasList m;
    m.LoadFromInfoRecord(RecordWith({
        {0x0000, 0x80, kRamMapAlias},
        {0x0080, 0x01, kRamMapMirror128},
        {0x0081, 0x01, kRamMapAlias},
        {0x0082, 0x03, kRamMapMirror128},
        {0x0085, 0x02, kRamMapAlias},
        {0x0087, 0x01, kRamMapMirror128},
        {0x008A, 0x02, kRamMapMirror128},
        {0x008C, 0x64, kRamMapAlias},
        {0x00F0, 0x10, kRamMapMirror128},
        {0x0170, 0x10, kRamMapMirror256},
        {0x1234, 0x00, kRamMapEmpty},
        {0x0007, 0x01, kRamMapUnimplemented},
        {0x0002, 0x01, kRamMapSpecial},
        {0x0190, 0x10, kRamMapAliasElsewhere},
        {0x0020, 0x00, 0x00}, // the partner of the entry before: its address is the real start
    }));
    return m;
}

TEST(RamMap, VisibleAddressesMapToTheirRealCells) {
    const TAliasList m = ChipMap();
    EXPECT_EQ(m.DependencyCount(), 0u);
    struct Case {
        uint32_t visible;
        bool found;
        uint32_t real;
    } cases[] = {
        {0x00, true, 0x00}, {0x7F, true, 0x7F},  {0x80, true, 0x00},  {0x81, true, 0x81},  {0x83, true, 0x03},
        {0x84, true, 0x04}, {0x85, true, 0x85},  {0x87, true, 0x07},  {0x8B, true, 0x0B},  {0xEF, true, 0xEF},
        {0xF5, true, 0x75}, {0x175, true, 0x75}, {0x190, true, 0x20}, {0x19F, true, 0x2F}, {0x88, false, 0},
        {0x100, false, 0},  {0x1A0, false, 0},   {0x1234, false, 0},
    };
    for (const Case& c : cases) {
        uint32_t real = 0xDEAD;
        EXPECT_EQ(m.VisibleToReal(c.visible, real), c.found) << std::hex << c.visible;
        if (c.found) {
            EXPECT_EQ(real, c.real) << std::hex << c.visible;
        }
    }
}

TEST(RamMap, MirrorsInheritUnimplementedAndSpecialRanges) {
    const TAliasList m = ChipMap();
    for (uint32_t a : {0x02u, 0x82u}) EXPECT_TRUE(m.IsSpecial(a)) << std::hex << a;
    for (uint32_t a : {0x07u, 0x87u}) EXPECT_TRUE(m.IsUnimplemented(a)) << std::hex << a;
    for (uint32_t a : {0x03u, 0x83u, 0x102u}) {
        EXPECT_FALSE(m.IsSpecial(a)) << std::hex << a;
        EXPECT_FALSE(m.IsUnimplemented(a)) << std::hex << a;
    }
}

TEST(RamMap, RealToVisibleListsEveryAliasOfACell) {
    const TAliasList m = ChipMap();
    auto all = [&](uint32_t real) {
        std::vector<uint32_t> out;
        uint32_t v = 0;
        for (int k = m.RealToVisible(real, 0, v); k >= 0; k = m.RealToVisible(real, k, v)) out.push_back(v);
        return out;
    };
    EXPECT_EQ(all(0x75), (std::vector<uint32_t>{0x75, 0xF5, 0x175}));
    EXPECT_EQ(all(0x25), (std::vector<uint32_t>{0x25, 0x195}));
    EXPECT_EQ(all(0x03), (std::vector<uint32_t>{0x03, 0x83}));
    EXPECT_EQ(all(0x81), (std::vector<uint32_t>{0x81}));
    EXPECT_TRUE(all(0x300).empty());
}

TEST(RamMap, MirrorIsCutWhereItsSourceEnds) {
    // The source alias 0x20..0x2F is shorter than the mirrored range 0xA8..0xB7 (source 0x28..0x37).
    TAliasList m;
    m.AddAlias(0x20, 0x20, 0x10);
    m.AddAlias(0x30, 0x330, 0x10);
    m.AddDependency(0xA8, 0x28, 0x10);
    m.ResolveDependencies();
    uint32_t real = 0;
    ASSERT_TRUE(m.VisibleToReal(0xAF, real));
    EXPECT_EQ(real, 0x2Fu);
    ASSERT_TRUE(m.VisibleToReal(0xB0, real));
    EXPECT_EQ(real, 0x330u); // not 0x30: past the end of the first source alias
    ASSERT_TRUE(m.VisibleToReal(0xB7, real));
    EXPECT_EQ(real, 0x337u);
}

TEST(RamMap, PartnerlessLastEntryAndEmptyEntriesAddNothing) {
    std::vector<MapEntry> entries(kRamMapEntries, MapEntry{0x0000, 0x10, kRamMapEmpty});
    entries[10] = {0xFFFF, 0x10, kRamMapAlias}; // address 0xFFFF: skipped whatever its type
    entries.back() = {0x0040, 0x10, kRamMapAliasElsewhere};
    TAliasList m;
    m.LoadFromInfoRecord(RecordWith(entries));
    EXPECT_TRUE(m.Aliases().empty());
    EXPECT_TRUE(m.Unimplemented().empty());
    EXPECT_TRUE(m.Special().empty());
}

std::vector<TMemoryGroup> Grouped(const std::vector<std::pair<uint32_t, uint32_t>>& ranges, uint32_t chunk) {
    TOptimizeAliases o;
    for (auto [first, last] : ranges)
        for (uint32_t a = first; a <= last; ++a) o.AddRead(a, 1);
    o.Optimize(5, chunk);
    return o.Groups();
}

TEST(ReadGrouping, BridgesSmallGapsAndCutsToTheChunk) {
    using G = std::vector<TMemoryGroup>;
    // A gap of 5 is read along; a gap of 6 splits.
    EXPECT_EQ(Grouped({{0x20, 0x2F}, {0x35, 0x3F}}, 32), (G{{0x20, 32}}));
    EXPECT_EQ(Grouped({{0x20, 0x2F}, {0x36, 0x3F}}, 32), (G{{0x20, 16}, {0x36, 10}}));
    EXPECT_EQ(Grouped({{0x20, 0x2F}, {0x40, 0x4F}}, 32), (G{{0x20, 16}, {0x40, 16}}));
    // A long run is cut into chunks; a run ends at its last wanted address.
    EXPECT_EQ(Grouped({{0x00, 0x63}, {0x66, 0x66}}, 32), (G{{0x00, 32}, {0x20, 32}, {0x40, 32}, {0x60, 7}}));
    EXPECT_EQ(Grouped({{0x10, 0x10}}, 64), (G{{0x10, 1}}));
    // Reads added twice or out of order make no difference.
    TOptimizeAliases o;
    for (uint32_t a : {0x45u, 0x40u, 0x45u, 0x41u}) o.AddRead(a, 1);
    o.Optimize(5, 64);
    EXPECT_EQ(o.Groups(), (G{{0x40, 6}}));
    TOptimizeAliases none;
    none.Optimize(5, 64);
    EXPECT_EQ(none.Count(), 0u);
}

TEST(BreakpointList, KeepsOneEntryPerAddressInOrder) {
    TBreakPointList l;
    EXPECT_TRUE(l.AddBreakpointEntry(0x30));
    EXPECT_TRUE(l.AddBreakpointEntry(0x10));
    EXPECT_FALSE(l.AddBreakpointEntry(0x30));
    EXPECT_TRUE(l.AddBreakpointEntry(0x20));
    ASSERT_EQ(l.Count(), 3u);
    EXPECT_EQ(l.Entry(0).address, 0x30u);
    EXPECT_EQ(l.Entry(0).kind, kHardwareBreakpoint);
    EXPECT_FALSE(l.RemoveBreakpointEntry(0x40));
    EXPECT_TRUE(l.RemoveBreakpointEntry(0x10));
    ASSERT_EQ(l.Count(), 2u);
    EXPECT_EQ(l.Entry(1).address, 0x20u);
    EXPECT_EQ(l.Find(0x10), nullptr);
    l.ClearBreakpoints();
    EXPECT_EQ(l.Count(), 0u);
}

} // namespace

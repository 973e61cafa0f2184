// The debugger's RAM map of a PIC: which visible data-memory addresses are the same cell as another
// (bank mirrors of special-function registers), which ranges are not implemented (they read as 0) and
// which registers cannot be read while the debug executive runs (the low byte of the program counter,
// shown from the last halt instead). Built from the RAM-map entries of the chip's debug-information
// record.
#pragma once

#include <cstdint>
#include <vector>

#include "common/chip_record.h"

namespace qel {

// A range of visible addresses read at a real location: visible start .. start + length - 1 are read at
// real start + offset. The unimplemented and special lists use only start and length (real = start).
struct TAliasEntry {
    uint32_t start = 0;
    uint32_t real = 0;
    uint32_t length = 0;

    bool ContainsVisible(uint32_t a) const { return a >= start && a - start < length; }
    bool ContainsReal(uint32_t r) const { return r >= real && r - real < length; }
    bool operator==(const TAliasEntry&) const = default;
};

// A visible range that mirrors whatever another visible range is; resolved into the other lists once
// the map is complete.
struct TDependancyEntry {
    uint32_t start = 0;
    uint32_t source = 0;
    uint32_t length = 0;
};

// Kinds of the RAM-map entries of a debug-information record.
enum RamMapEntryType : uint8_t {
    kRamMapEmpty = 0,
    kRamMapAlias = 1,          // visible = real = address, length = parameter
    kRamMapMirror128 = 2,      // address mirrors address - 128
    kRamMapMirror256 = 3,      // address mirrors address - 256
    kRamMapUnimplemented = 4,  // reads as 0
    kRamMapSpecial = 5,        // reads as the low byte of the last program counter
    kRamMapAliasElsewhere = 6, // visible = address, real = the next entry's address (consumed)
};

// Where the RAM map sits in a debug-information record: entry i (1..47) at 272 + 4 i, each an address
// (16 bits), a parameter (8 bits) and a type (8 bits).
inline constexpr size_t kRamMapOffset = 272;
inline constexpr int kRamMapEntries = 47;

class TAliasList {
public:
    void AddAlias(uint32_t visible, uint32_t real, uint32_t length);
    void AddDependency(uint32_t visible, uint32_t source, uint32_t length);
    void AddUnimplemented(uint32_t start, uint32_t length);
    void AddSpecial(uint32_t start, uint32_t length);
    // Turns every dependency into entries of the alias, unimplemented and special lists (a mirror of a
    // mirror works when the source was added first), then drops the dependencies.
    void ResolveDependencies();
    void Clear();

    bool IsUnimplemented(uint32_t address) const;
    bool IsSpecial(uint32_t address) const;
    // The real location of a visible address (the first alias that covers it).
    bool VisibleToReal(uint32_t address, uint32_t& real) const;
    // The next alias from index `from` on whose real range holds `real`: its visible address, and the
    // index to continue from; -1 when there is none.
    int RealToVisible(uint32_t real, int from, uint32_t& visible) const;

    // Rebuilds the map from the 47 RAM-map entries of a debug-information record.
    void LoadFromInfoRecord(const DebugInfoRecord& record);

    const std::vector<TAliasEntry>& Aliases() const { return aliases_; }
    const std::vector<TAliasEntry>& Unimplemented() const { return unimplemented_; }
    const std::vector<TAliasEntry>& Special() const { return special_; }
    size_t DependencyCount() const { return dependencies_.size(); }

private:
    static void ResolveInto(std::vector<TAliasEntry>& list, const TDependancyEntry& d);
    static bool Covers(const std::vector<TAliasEntry>& list, uint32_t address);

    std::vector<TAliasEntry> aliases_;
    std::vector<TDependancyEntry> dependencies_;
    std::vector<TAliasEntry> unimplemented_;
    std::vector<TAliasEntry> special_;
};

} // namespace qel

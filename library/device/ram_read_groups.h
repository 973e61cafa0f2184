// Groups single RAM reads into as few unit commands as possible: addresses close to each other are
// read together with the few bytes between them, and the merged ranges are cut to the size one
// command can carry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qel {

struct TMemoryGroup {
    uint32_t start = 0;
    uint32_t length = 0;
    bool operator==(const TMemoryGroup&) const = default;
};

class TOptimizeAliases {
public:
    // A real range to be read (usually one address).
    void AddRead(uint32_t real, uint32_t length);
    // Replaces the reads by merged groups: runs of wanted addresses that bridge gaps of at most
    // `tolerance` unwanted addresses, each cut into groups of at most `chunk` bytes (chunk 0 counts as 1).
    void Optimize(uint32_t tolerance, uint32_t chunk);
    void Clear() { groups_.clear(); }

    size_t Count() const { return groups_.size(); }
    const TMemoryGroup& Group(size_t i) const { return groups_.at(i); }
    const std::vector<TMemoryGroup>& Groups() const { return groups_; }

private:
    std::vector<TMemoryGroup> groups_;
};

} // namespace qel

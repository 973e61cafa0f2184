/*
 * Merges many small RAM reads into fewer, larger ones. All requested addresses are marked in a
 * bitmap spanning the lowest to the highest address, the marks are walked into runs that bridge
 * short gaps, and each run is cut into chunks. Optimize replaces the reads added by AddRead.
 */
#include "library/device/ram_read_groups.h"

#include <algorithm>

namespace qel {

void TOptimizeAliases::AddRead(uint32_t real, uint32_t length) {
    if (length != 0) groups_.push_back({real, length});
}

void TOptimizeAliases::Optimize(uint32_t tolerance, uint32_t chunk) {
    if (groups_.empty()) return;
    if (chunk == 0) chunk = 1;
    uint64_t low = UINT64_MAX, high = 0; // high: one past the last wanted address
    for (const TMemoryGroup& g : groups_) {
        low = std::min<uint64_t>(low, g.start);
        high = std::max<uint64_t>(high, uint64_t(g.start) + g.length);
    }
    // One flag per address from low to high, so memory use grows with the span between the
    // farthest reads.
    std::vector<bool> wanted(size_t(high - low), false);
    for (const TMemoryGroup& g : groups_) std::fill_n(wanted.begin() + long(g.start - low), g.length, true);

    // Runs of wanted addresses, bridging gaps of at most `tolerance` addresses.
    struct Run {
        uint64_t start, end; // end: one past the last wanted address
    };
    std::vector<Run> runs;
    bool open = false;
    Run run{0, 0};
    uint64_t gap = 0;
    for (size_t i = 0; i < wanted.size(); ++i) {
        const uint64_t a = low + i;
        if (wanted[i]) {
            if (!open) {
                open = true;
                run = {a, a + 1};
            }
            run.end = a + 1;
            gap = 0;
        } else if (open && ++gap > tolerance) {
            runs.push_back(run);
            open = false;
        }
    }
    if (open) runs.push_back(run);

    groups_.clear();
    for (const Run& r : runs) {
        for (uint64_t a = r.start; a < r.end; a += chunk)
            groups_.push_back({uint32_t(a), uint32_t(std::min<uint64_t>(chunk, r.end - a))});
    }
}

} // namespace qel

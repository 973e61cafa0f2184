/*
 * Keeps the breakpoint entries in a vector and searches it linearly by address. Find returns a
 * pointer into that vector, and any later add or remove can invalidate it. AddBreakpointEntry
 * refuses an address already present, so each address appears at most once.
 */
#include "library/device/breakpoint_list.h"

#include <algorithm>

namespace qel {

TBreakPoint* TBreakPointList::Find(uint32_t address) {
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const TBreakPoint& b) { return b.address == address; });
    return it == entries_.end() ? nullptr : &*it;
}

bool TBreakPointList::AddBreakpointEntry(uint32_t address) {
    if (Find(address)) return false;
    entries_.push_back({address, kHardwareBreakpoint, {}});
    return true;
}

bool TBreakPointList::RemoveBreakpointEntry(uint32_t address) {
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const TBreakPoint& b) { return b.address == address; });
    if (it == entries_.end()) return false;
    entries_.erase(it);
    return true;
}

} // namespace qel

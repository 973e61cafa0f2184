// The program breakpoints of a debug-capable target, in the order they were added.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/bytes.h"

namespace qel {

inline constexpr uint8_t kHardwareBreakpoint = 0;
inline constexpr uint8_t kSoftwareBreakpoint = 1;

struct TBreakPoint {
    uint32_t address = 0;
    uint8_t kind = kHardwareBreakpoint;
    Bytes saved; // the program bytes a software breakpoint replaced
};

class TBreakPointList {
public:
    // False when the address is already in the list; otherwise appends a hardware entry.
    bool AddBreakpointEntry(uint32_t address);
    // False when the address is not in the list; otherwise removes its entry.
    bool RemoveBreakpointEntry(uint32_t address);
    void ClearBreakpoints() { entries_.clear(); }

    size_t Count() const { return entries_.size(); }
    TBreakPoint& Entry(size_t i) { return entries_.at(i); }
    const TBreakPoint& Entry(size_t i) const { return entries_.at(i); }
    // The entry of an address, or null.
    TBreakPoint* Find(uint32_t address);

    uint8_t Mode = 0; // mirrors the target's break mode

private:
    std::vector<TBreakPoint> entries_;
};

} // namespace qel

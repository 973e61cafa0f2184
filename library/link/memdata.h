// memdata: one block of memory in transfer between the file loaders, a target's memory image and
// the unit commands. A plain record that every layer from the link layer upwards can use.
#pragma once

#include <cstdint>

#include "common/bytes.h"

namespace qel {

struct memdata {
    uint32_t address = 0; // start address; its unit (byte or word) depends on the stage
    Bytes data;           // the bytes in file/target order
    uint8_t kind = 0;     // HEX record type for blocks from the Intel HEX reader, else 0

    bool operator==(const memdata&) const = default;
};

} // namespace qel

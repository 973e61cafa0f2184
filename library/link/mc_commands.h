// The command sequences of the Microchip-firmware protocol: writing the target chip's program memory
// and data EEPROM, and writing the unit's own program memory. Each puts its own prefix in front of
// the message of a failure that passes through (the exception keeps its class).
#pragma once

#include <cstdint>

#include "library/link/mc_link_layer.h"
#include "library/link/memdata.h"

namespace qel {

class TMcCommands {
public:
    TMcCommands(TMcLink& link, McWriteAddresses& addresses) : link_(link), at_(addresses) {}

    // Target program memory; block data are little-endian words (an odd last byte is ignored).
    void StartTargetReload(uint32_t address);
    void FinishTargetReload();
    void WriteTargetProgram(const memdata& block);
    // Target data EEPROM; one data byte at each even position of the block data.
    void StartTargetDataWrite(uint32_t address);
    void FinishTargetDataWrite();
    void WriteTargetData(const memdata& block);
    // The unit's own program memory (little-endian words).
    void StartTyxMemoryWrite(uint32_t address);
    void FinishTyxMemoryWrite();
    void WriteTyxMemory(const memdata& block);

private:
    TMcLink& link_;
    McWriteAddresses& at_;
};

} // namespace qel

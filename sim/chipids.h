// Device-ID answers of the target chip behind the unit. The unit reads a device ID with the chip's
// programming routine selected (the access code in force): a PIC12/16 ID at word 0x2006, a PIC18 ID
// at 0x3FFFFE, a dsPIC ID at 0xFF0000. A chip answers only under a routine that can talk to it;
// otherwise the read gives 0x3FFF, 0xFFFF or 0x000000 (a dsPIC read of a chip that does not answer
// sees zeros, where an empty socket gives all ones).
#pragma once

#include <cstdint>
#include <algorithm>
#include <array>

#include "sim/simunit.h"

namespace qelsim {

enum class IdFamily : uint8_t { None, Pic16, Pic18, Pic18J, Dspic };

struct ChipIdentity {
    IdFamily family = IdFamily::None;
    uint32_t id = 0; // as read (revision bits included); 24 bits for dsPIC
    // dsPIC: the access codes under which the chip answers (64 normal, 65/66 the J-series search);
    // -1 marks an unused place.
    std::array<int, 3> dspicCodes = {64, -1, -1};
};

// Plain memory plus the device-ID answers of one chip.
class IdentifiedMemory : public PlainMemory {
public:
    explicit IdentifiedMemory(ChipIdentity chip) : chip_(std::move(chip)) {}
    qel::Bytes ReadRom(uint32_t address, uint32_t count) override;
    void SetAccessCode(int code) override { code_ = code; }
    int AccessCode() const { return code_; }

    // Access codes of the unit's ID-reading routines.
    static constexpr int kCodePic16 = 17, kCodePic18 = 40, kCodePic18J = 52;

private:
    ChipIdentity chip_;
    int code_ = -1;
};

} // namespace qelsim

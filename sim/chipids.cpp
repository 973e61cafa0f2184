/*
 * Overlays a chip's device-ID answer on plain ROM reads: a read that starts at an ID address under
 * a matching access code gets its first bytes replaced by the chip's ID or by the value of a chip
 * that does not answer.
 */
#include "sim/chipids.h"

namespace qelsim {

qel::Bytes IdentifiedMemory::ReadRom(uint32_t address, uint32_t count) {
    qel::Bytes r = PlainMemory::ReadRom(address, count);
    uint32_t value = 0;
    unsigned width = 0;
    if (address == 0x2006 && code_ == kCodePic16) {
        value = chip_.family == IdFamily::Pic16 ? chip_.id : 0x3FFF;
        width = 2;
    } else if (address == 0x3FFFFE && (code_ == kCodePic18 || code_ == kCodePic18J)) {
        bool answers = (chip_.family == IdFamily::Pic18 && code_ == kCodePic18) ||
                       (chip_.family == IdFamily::Pic18J && code_ == kCodePic18J);
        value = answers ? chip_.id : 0xFFFF;
        width = 2;
    } else if (address == 0xFF0000 && (code_ == 64 || code_ == 65 || code_ == 66)) {
        value = chip_.family == IdFamily::Dspic && std::count(chip_.dspicCodes.begin(), chip_.dspicCodes.end(), code_) ? chip_.id : 0;
        width = 3;
    }
    // Low byte first: ID 0x1234 at width 2 gives bytes 0x34, 0x12; a shorter read keeps only the
    // bytes it has, and width 0 leaves the read untouched.
    for (unsigned i = 0; i < width && i < r.size(); ++i) r[i] = uint8_t(value >> (8 * i));
    return r;
}

} // namespace qelsim

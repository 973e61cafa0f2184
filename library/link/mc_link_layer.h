// The line protocol of units that still run Microchip's own in-circuit-debugger firmware: commands
// are "$" + four upper-case hexadecimal digits + CR, answers are two raw bytes (high byte first)
// acknowledged with "$", RTS paces the unit's bytes, and "U"/"u" synchronises the line speed.
#pragma once

#include <cstdint>
#include <string>

#include "common/bytes.h"

namespace qel {

class TQelLink;

// Time-outs of the Microchip-firmware exchanges.
inline constexpr uint32_t kMcTimeout = 1000;
inline constexpr uint32_t kMcStartTimeout = 500;

class TMcLink {
public:
    // Works on the transport of link (which must have one) and uses its unit reset.
    explicit TMcLink(TQelLink& link) : link_(link) {}

    // "$" + the word as four upper-case hexadecimal digits + CR, with RTS raised first.
    void SendMcCommand(uint16_t word);
    // Exactly n bytes, RTS lowered while each byte is taken; empty on time-out.
    Bytes ReceiveMcChars(uint32_t n, uint32_t timeoutMs);
    // The two-byte answer to command (high byte first), acknowledged with "$". ETYXMCNoRsp "The TYX
    // did not respond to a MC command XXXX" when it does not come whole.
    uint16_t ReceiveMcWord(uint16_t command, uint32_t timeoutMs);
    // The answer must be expected: ETYXMCNoRsp naming it when none comes, ETYXMCBadCommand "The
    // response XXXX did not match YYYY" for another word.
    void ExpectMcEcho(uint16_t expected, uint32_t timeoutMs);
    // Sets the PC side to baud and sends "U" until the unit answers "u" (five attempts). Restores the
    // old speed and raises ETYXnoresponse "No response" (nothing came back) or
    // ETYXCannotChangeBaudRate "Cannot change the baud rate of MC" (something else came back).
    void SyncMcBaudRate(int32_t baud);
    // 0x6300 and its echo. Prefix "Could not initialize TYX: ".
    void McInitialize(uint32_t timeoutMs);
    // 0x7F00: the version word as "%X.%02X" of the high byte and the low seven bits. Prefix "Could
    // not get the firmware version: ".
    std::string McFirmwareVersion(uint32_t timeoutMs);
    // Makes sure the unit answers 0x6300; otherwise resets and resynchronises it. Never raises.
    void CheckMcUnit();

    TQelLink& QelLink() const { return link_; }

private:
    TQelLink& link_;
};

// The next addresses the unit expects in its open write sequences (library-wide; the sequences stay
// open in the unit between operations).
struct McWriteAddresses {
    uint32_t Target = 0; // target program word address
    uint32_t Data = 0;   // target data EEPROM address
    uint32_t Tyx = 0;    // word address of the unit's own program memory
};
McWriteAddresses& McAddresses();

} // namespace qel

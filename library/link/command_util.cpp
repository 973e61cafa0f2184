/*
 * Builds little-endian address pieces and joined byte strings for command payloads, reads 16-bit
 * values out of answers, and runs one request/answer round trip. Exchange builds the request
 * packet, hands it to the link's Transact with the expected answer code and the time-out, and
 * returns only the parsed answer's payload.
 */
#include "library/link/command_util.h"

#include "library/link/link_layer.h"

namespace qel {

Bytes Addr24(uint32_t a) {
    // Least significant byte first: 0x012345 gives 45 23 01.
    return {static_cast<uint8_t>(a), static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a >> 16)};
}

Bytes Addr16(uint32_t a) {
    return {static_cast<uint8_t>(a), static_cast<uint8_t>(a >> 8)};
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

uint16_t Le16(const Bytes& b, size_t at) {
    const unsigned lo = at < b.size() ? b[at] : 0;
    const unsigned hi = at + 1 < b.size() ? b[at + 1] : 0;
    return static_cast<uint16_t>(lo | hi << 8);
}

Bytes Exchange(TQelLink& link, uint8_t code, const Bytes& payload, uint8_t expected, uint32_t timeoutMs) {
    QELPacket request;
    BuildPacket(request, code, payload);
    const QELPacket answer = link.Transact(request, expected, timeoutMs);
    uint8_t answerCode = 0;
    Bytes answerPayload;
    ParsePacket(answer, answerCode, answerPayload);
    return answerPayload;
}

void RequireLength(const Bytes& payload, size_t n) {
    if (payload.size() < n) throw ETYXException(kInvalidPacketLength);
}

} // namespace qel

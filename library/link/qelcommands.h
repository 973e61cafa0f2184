// The unit's command set: one operation per command of the QEL firmware. Each encodes its arguments,
// runs the exchange through the link layer, checks and decodes the answer, and puts its fixed prefix
// in front of the message of a failure.
#pragma once

#include <cstdint>
#include <string>

#include "common/bytes.h"

namespace qel {

class TQelLink;

inline constexpr uint32_t kStandardTimeout = 1000;

// 0x11: changes the unit's line speed, then the transport's. Raises ETYXInvalidBaudRate
// "Invalid baud rate %d" before sending anything for a rate without a code.
void ChangeBaudRate(TQelLink& link, int32_t baud, uint32_t timeoutMs);

} // namespace qel

// Low latency on USB-serial converters: the kernel driver is asked to pass received bytes on at
// once instead of holding them for the converter's latency timer.
#pragma once

namespace qel {

// Sets ASYNC_LOW_LATENCY on the serial device fd (TIOCGSERIAL / TIOCSSERIAL). A device whose driver
// refuses it (a pseudo-terminal, a plain UART driver) keeps its setting; false then.
bool RequestLowLatency(int fd);

} // namespace qel

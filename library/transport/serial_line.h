// Line settings of a serial device through the kernel's termios2 interface, which takes any speed
// (250000 bit/s included). Kept apart because <asm/termbits.h> cannot share a file with <termios.h>.
#pragma once

#include <cstdint>

namespace qel {

// Raw 8N1 at baud bit/s: no parity, one stop bit, no flow control of any kind, no echo or line
// editing, receiver on, modem control lines ignored, DTR dropped when the last user closes.
bool SerialConfigureRaw(int fd, int32_t baud);

// Reads return at once with whatever the driver holds. 0 on success, 1 when the settings could not
// be read, 2 when they could not be written.
int SerialSetImmediateReads(int fd);

// Input and output speed to baud bit/s.
bool SerialSetSpeed(int fd, int32_t baud);

// Output speed B0: the standard way to drop DTR where the device has no modem-control ioctls.
bool SerialSetOutputSpeedZero(int fd);

// The output and input speed in force (also readable on the master side of a pseudo-terminal).
bool SerialReadSpeed(int fd, uint32_t& outputSpeed, uint32_t& inputSpeed);

} // namespace qel

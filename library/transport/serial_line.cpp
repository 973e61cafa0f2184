/*
 * Each public function reads the current termios2 with TCGETS2, changes only its own fields and
 * writes the whole record back with TCSETS2. PutSpeed marks both directions BOTHER, so the exact
 * bit rate goes in c_ospeed and c_ispeed instead of a Bxxx code.
 */
#include "library/transport/serial_line.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace qel {

namespace {

bool Get(int fd, termios2& t) {
    return ::ioctl(fd, TCGETS2, &t) == 0;
}
bool Set(int fd, const termios2& t) {
    return ::ioctl(fd, TCSETS2, &t) == 0;
}

void PutSpeed(termios2& t, int32_t baud) {
    // Clears the output speed code and, shifted by IBSHIFT, the input speed code, so BOTHER can
    // mark both as free rates.
    t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    t.c_ospeed = static_cast<speed_t>(baud);
    t.c_ispeed = static_cast<speed_t>(baud);
}

} // namespace

bool SerialConfigureRaw(int fd, int32_t baud) {
    if (baud <= 0) return false;
    termios2 t{};
    if (!Get(fd, t)) return false;
    t.c_iflag = IGNBRK;
    t.c_oflag = 0;
    t.c_lflag = 0;
    t.c_cflag = CS8 | CREAD | CLOCAL | HUPCL;
    PutSpeed(t, baud);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    return Set(fd, t);
}

int SerialSetImmediateReads(int fd) {
    termios2 t{};
    if (!Get(fd, t)) return 1;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    return Set(fd, t) ? 0 : 2;
}

bool SerialSetSpeed(int fd, int32_t baud) {
    if (baud <= 0) return false;
    termios2 t{};
    if (!Get(fd, t)) return false;
    PutSpeed(t, baud);
    return Set(fd, t);
}

bool SerialSetOutputSpeedZero(int fd) {
    termios2 t{};
    if (!Get(fd, t)) return false;
    const speed_t input = t.c_ispeed;
    t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    // Only the output code becomes B0; the input keeps its saved rate through BOTHER.
    t.c_cflag |= B0 | (BOTHER << IBSHIFT);
    t.c_ospeed = 0;
    t.c_ispeed = input;
    return Set(fd, t);
}

bool SerialReadSpeed(int fd, uint32_t& outputSpeed, uint32_t& inputSpeed) {
    termios2 t{};
    if (!Get(fd, t)) return false;
    // B0 in the output code reads as speed 0, whatever c_ospeed holds.
    outputSpeed = (t.c_cflag & CBAUD) == B0 ? 0 : t.c_ospeed;
    inputSpeed = t.c_ispeed;
    return true;
}

} // namespace qel

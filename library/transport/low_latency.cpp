/*
 * Sets the serial driver's low-latency flag by read-modify-write, skipping the write when it is
 * already on.
 */
#include "library/transport/low_latency.h"

#include <linux/serial.h>
#include <sys/ioctl.h>

namespace qel {

bool RequestLowLatency(int fd) {
    serial_struct s{};
    if (::ioctl(fd, TIOCGSERIAL, &s) != 0) return false;
    if (s.flags & ASYNC_LOW_LATENCY) return true;
    s.flags |= ASYNC_LOW_LATENCY;
    return ::ioctl(fd, TIOCSSERIAL, &s) == 0;
}

} // namespace qel

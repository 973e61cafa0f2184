// Virtual time for the in-process unit, real waiting for a pseudo-terminal: a wait on a file
// descriptor (a fixture's serial port) blocks for real, for at most a millisecond, then counts the
// full wait in virtual time. The fixtures answer on threads of their own in real time.
#pragma once

#include <poll.h>

#include "common/clock.h"

namespace qeltest {

class HybridClock : public qel::VirtualClock {
public:
    void WaitReadable(int fd, uint32_t ms) override {
        if (fd >= 0) {
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, 1);
        }
        Advance(ms);
    }
};

} // namespace qeltest

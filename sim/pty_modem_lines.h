// How the modem lines of a simulated unit's serial line travel over its pseudo-terminal, which has
// none of its own. The host side (the simulated D2XX library) drives DTR and RTS through the slave's
// settings: DTR low is output speed B0 (its POSIX meaning) and RTS on is the CMSPAR flag, which means
// nothing without parity. The unit's side (PtyServer) drives CTS through the terminal's window size,
// which a serial line does not use: ws_ypixel = kPtyLinesMark says that the unit signals its lines,
// and bit 0 of ws_xpixel is CTS on. Each side only reads what the other one writes.
#pragma once

#include <asm/termbits.h>

namespace qelsim {

constexpr unsigned int kPtyRtsFlag = CMSPAR;
constexpr unsigned short kPtyLinesMark = 0x4C4E;
constexpr unsigned short kPtyCtsBit = 0x0001;

} // namespace qelsim

// The Keldo production programmer's own commands: target socket pinout and supply, programming
// voltage selector, status lamps, start button and supply measurement.
#pragma once

#include <cstdint>

namespace qel {

class TQelLink;

namespace cmd {
inline constexpr uint8_t KeldoToggleClockData = 0x1C;
inline constexpr uint8_t KeldoSetPinout = 0x20;
inline constexpr uint8_t KeldoDeactivate = 0x21;
inline constexpr uint8_t KeldoSelectVpp = 0x22;
inline constexpr uint8_t KeldoSetStatus = 0x23;
inline constexpr uint8_t KeldoReadTargetVdd = 0x24;
inline constexpr uint8_t KeldoButtonControl = 0x25;
inline constexpr uint8_t KeldoConfigurePinout = 0x26;
} // namespace cmd

namespace rsp {
inline constexpr uint8_t KeldoTargetVdd = 0xA2;
} // namespace rsp

void KeldoSetPinout(TQelLink& link, uint8_t pinout, uint16_t supply);
void KeldoDeactivate(TQelLink& link, uint8_t status);
void KeldoSelectVpp(TQelLink& link, uint8_t selector);
void KeldoSetStatus(TQelLink& link, uint8_t status);
// The 16-bit supply reading (hundredths of a volt).
uint16_t KeldoReadTargetVdd(TQelLink& link, uint8_t source);
// enable: 0 disables the start button, 1 enables it.
void KeldoButtonControl(TQelLink& link, uint8_t enable);
void KeldoConfigurePinout(TQelLink& link);
void KeldoToggleClockData(TQelLink& link);

} // namespace qel

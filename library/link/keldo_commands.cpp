/*
 * Sends the Keldo programmer's own commands over the link. Each is one request with a fixed
 * timeout that must be answered by one expected response code. Every exchange runs inside
 * WithPrefix with a command-specific text, so a failure's message tells the caller which step went
 * wrong.
 */
#include "library/link/keldo_commands.h"

#include "library/link/command_util.h"
#include "library/link/command_set.h"

namespace qel {

namespace {

// Used by every command whose only accepted answer is the acknowledgement response.
void KeldoCommand(TQelLink& link, const char* prefix, uint8_t code, const Bytes& payload,
                  uint32_t timeoutMs) {
    WithPrefix(prefix, [&] { Exchange(link, code, payload, rsp::Acknowledgement, timeoutMs); });
}

} // namespace

void KeldoSetPinout(TQelLink& link, uint8_t pinout, uint16_t supply) {
    // The payload is the pinout byte followed by Addr16 of the supply. This command waits 20 s,
    // against 2 s or 200 ms for the others.
    KeldoCommand(link, "Could not set pinout: ", cmd::KeldoSetPinout, Concat({{pinout}, Addr16(supply)}),
                 20000);
}

void KeldoDeactivate(TQelLink& link, uint8_t status) {
    KeldoCommand(link, "Could not deactivate socket: ", cmd::KeldoDeactivate, {status}, 2000);
}

void KeldoSelectVpp(TQelLink& link, uint8_t selector) {
    KeldoCommand(link, "Could not select VPP: ", cmd::KeldoSelectVpp, {selector}, 2000);
}

void KeldoSetStatus(TQelLink& link, uint8_t status) {
    KeldoCommand(link, "Could not set led status: ", cmd::KeldoSetStatus, {status}, 2000);
}

uint16_t KeldoReadTargetVdd(TQelLink& link, uint8_t source) {
    return WithPrefix("Could read  target vdd: ", [&] {
        const Bytes answer = Exchange(link, cmd::KeldoReadTargetVdd, {source}, rsp::KeldoTargetVdd, 200);
        // The reading needs at least the two bytes that Le16 combines into the 16-bit value.
        RequireLength(answer, 2);
        return Le16(answer);
    });
}

void KeldoButtonControl(TQelLink& link, uint8_t enable) {
    KeldoCommand(link, "Could not set led status: ", cmd::KeldoButtonControl, {enable}, 2000);
}

void KeldoConfigurePinout(TQelLink& link) {
    KeldoCommand(link, "Could not configure pinout: ", cmd::KeldoConfigurePinout, {}, 200);
}

void KeldoToggleClockData(TQelLink& link) {
    KeldoCommand(link, "Could not toggle clkdata: ", cmd::KeldoToggleClockData, {}, 200);
}

} // namespace qel

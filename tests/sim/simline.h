// A host-side stand-in for the unit tests: writes hand-made bytes to a SimUnit and collects what it
// sends back, with time under the test's control.
#pragma once

#include <memory>

#include "sim/simunit.h"

namespace simtest {

using qel::Bytes;

// Frame as the host puts it on the wire: 04, L, code, payload, checksum (XOR of L, code, payload).
inline Bytes HostFrame(uint8_t code, Bytes payload = {}) {
    Bytes f;
    f.reserve(payload.size() + 4);
    f.push_back(0x04);
    f.push_back(uint8_t(payload.size() + 1));
    f.push_back(code);
    for (uint8_t b : payload) f.push_back(b);
    uint8_t x = 0;
    for (size_t i = 1; i < f.size(); ++i) x ^= f[i];
    f.push_back(x);
    return f;
}

struct Line {
    std::shared_ptr<qelsim::SimUnit> unit;
    uint64_t nowUs = 5'000'000;
    int32_t hostBaud = 19200;

    explicit Line(qelsim::Scenario s = {}) : unit(std::make_shared<qelsim::SimUnit>(s)) {}
    // DTR high: the unit starts. Returns what it sent within `ms` (its greeting).
    Bytes PowerUp(uint32_t ms = 100) {
        unit->SetDtr(true, nowUs);
        return Wait(ms);
    }
    void Send(const Bytes& b) { unit->FromHost(b, hostBaud, nowUs); }
    // Lets ms pass and returns what arrived meanwhile.
    Bytes Wait(uint32_t ms) {
        nowUs += uint64_t(ms) * 1000;
        return unit->TakeDue(nowUs, hostBaud);
    }
    // Sends and returns what arrived within ms.
    Bytes Ask(const Bytes& b, uint32_t ms = 10) {
        Send(b);
        return Wait(ms);
    }
    qelsim::Transcript T() const { return unit->GetTranscript(); }
};

inline Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace simtest

/*
 * Simulates the unit's end of a serial line. Host bytes from FromHost are timed, checked against
 * the unit's line speed, and fed through HearByte's receive states into OnHostFrame. OnHostFrame
 * acknowledges, applies the scripted faults and dispatches the request; the reply then passes
 * through SendReply, SendAnswer, SendFrame and Transmit into the `out` queue, where TakeDue hands
 * due bytes to the host. At most one frame waits for its acknowledgement, and Advance times it
 * out. SetDtr and ResetNow drive EnterReset and Boot. Every public call holds the mutex, and
 * Locked also delivers new entries to the listener after the lock is released.
 */
#include "sim/simunit.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "sim/debugmodel.h"
#include "sim/simunit_impl.h"

namespace qelsim {

namespace {

// A partly received frame is given up after this much silence on the line.
constexpr uint64_t kInterByteUs = 100'000;
// The unit gives up a frame of its own after so many negative acknowledgements.
constexpr int kMaxSends = 10;

// The checksum is the XOR of the length, code and payload bytes; an empty input gives 0.
uint8_t XorOf(const qel::Bytes& b) {
    uint8_t x = 0;
    for (uint8_t v : b) x ^= v;
    return x;
}

// A fault whose count has reached 0 is spent; a negative count is never decremented, so it never
// runs out. kAnyCode matches real request codes 0..255 but not codes outside that range, such as
// the -2 given to unsolicited frames.
bool Matches(const Fault& f, int code) {
    if (f.times == 0) return false;
    if (f.code == kAnyCode) return code >= 0 && code <= 0xFF;
    return f.code == code;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Scenario helpers

std::optional<UnitKind> ParseUnitKind(const std::string& name) {
    // Names not in this table give nullopt.
    static const std::pair<const char*, UnitKind> kinds[] = {
        {"tyx", UnitKind::Tyx},
        {"tyx-boot", UnitKind::TyxBoot},
        {"tyx-boot-fail", UnitKind::TyxBootFail},
        {"keldo", UnitKind::Keldo},
        {"keldo-boot", UnitKind::KeldoBoot},
        {"nofirmware", UnitKind::NoFirmware},
        {"stray", UnitKind::Stray},
        {"silent", UnitKind::Silent},
        {"microchip", UnitKind::Microchip},
    };
    for (auto& [n, k] : kinds)
        if (name == n) return k;
    return std::nullopt;
}

const char* UnitKindName(UnitKind k) {
    switch (k) {
    case UnitKind::Tyx:
        return "tyx";
    case UnitKind::TyxBoot:
        return "tyx-boot";
    case UnitKind::TyxBootFail:
        return "tyx-boot-fail";
    case UnitKind::Keldo:
        return "keldo";
    case UnitKind::KeldoBoot:
        return "keldo-boot";
    case UnitKind::NoFirmware:
        return "nofirmware";
    case UnitKind::Stray:
        return "stray";
    case UnitKind::Silent:
        return "silent";
    case UnitKind::Microchip:
        return "microchip";
    }
    return "?";
}

bool ParseFirmwareText(const std::string& text, Scenario& s) {
    unsigned major = 0, minor = 0;
    char dot = 0, extra = 0;
    // Both parts are hex, and exactly three conversions must succeed, so trailing text is
    // rejected: "3.0A" gives 3 and 10, while "3.0 x" fails.
    if (std::sscanf(text.c_str(), "%x%c%x%c", &major, &dot, &minor, &extra) != 3 || dot != '.' ||
        major > 0xFF || minor > 0xFF)
        return false;
    s.fwMajor = uint8_t(major);
    s.fwMinor = uint8_t(minor);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Line level

SimUnit::Impl::Impl(SimUnit& u, Scenario s) : unit(u), sc(std::move(s)) {
    // Byte 0 of the unit EEPROM holds the revision; SetScenario keeps it in step.
    st.unitEeprom[0] = sc.revision;
}

// Entries reach the transcript only when it is kept, and reach `fresh` only when a listener is
// set; Locked drains `fresh`.
void SimUnit::Impl::Record(Entry e) {
    if (keepTranscript) tr.entries.push_back(e);
    if (listener) fresh.push_back(std::move(e));
}

void SimUnit::Impl::RecordRaw(const RawByte& b) {
    if (keepTranscript) tr.raw.push_back(b);
}

void SimUnit::Impl::Note(const std::string& text, uint64_t t) {
    Entry e;
    e.kind = Kind::Note;
    e.text = text;
    e.timeUs = t;
    e.baud = baud;
    Record(std::move(e));
}

// Faults are checked in the order they were added, and the first match wins. A positive count
// drops by one, and the returned copy shows the count after that decrement.
std::optional<Fault> SimUnit::Impl::Fire(FaultKind k, int code) {
    for (auto& f : faults) {
        if (f.kind != k || !Matches(f, code)) continue;
        if (f.times > 0) --f.times;
        return f;
    }
    return std::nullopt;
}

uint64_t SimUnit::Impl::Emit(const qel::Bytes& bytes, uint64_t atUs) {
    // Output is serialised behind whatever is already queued. Each byte is due one byte-time after
    // the previous one: three bytes from time T with byte-time d are due at T+d, T+2d and T+3d.
    // The due time of the last byte is returned.
    uint64_t t = std::max(atUs, outFreeUs);
    for (uint8_t b : bytes) {
        t += ByteUs(baud);
        out.push_back({t, b, baud});
    }
    outFreeUs = t;
    return t;
}

void SimUnit::Impl::Advance(uint64_t nowUs) {
    // The pending frame's `after` runs at the deadline time, so an action such as a speed change
    // still happens when the host never acknowledges.
    if (pending && nowUs >= pending->deadlineUs) {
        auto p = std::move(*pending);
        pending.reset();
        Note("no acknowledgement from the host", p.deadlineUs);
        if (p.after) p.after(p.deadlineUs);
    }
    DebugAdvance(nowUs);
}

void SimUnit::Impl::SetBaud(int32_t b, uint64_t t) {
    // An unchanged speed records no entry.
    if (b == baud) return;
    baud = b;
    Entry e;
    e.kind = Kind::Speed;
    e.baud = b;
    e.timeUs = t;
    Record(std::move(e));
}

void SimUnit::Impl::SendFrame(uint8_t code, const qel::Bytes& payload, uint64_t atUs, int reqCode,
                              std::function<void(uint64_t)> after) {
    Pending p;
    p.body.reserve(payload.size() + 2);
    // The body is a length byte (payload size plus one, counting the code), the code, then the
    // payload: code 0x91 with payload {0x07} becomes {0x02, 0x91, 0x07}.
    p.body.push_back(uint8_t(payload.size() + 1));
    p.body.push_back(code);
    p.body.insert(p.body.end(), payload.begin(), payload.end());
    p.reqCode = reqCode;
    p.sends = 0;
    p.deadlineUs = 0;
    p.after = std::move(after);
    // Any frame already waiting is replaced, and its `after` never runs.
    pending = std::move(p);
    Transmit(atUs);
}

void SimUnit::Impl::Transmit(uint64_t atUs) {
    Pending& p = *pending;
    // The checksum fault is checked on each transmission, so a resend after a NAK can go out
    // intact.
    bool bad = Fire(FaultKind::BadChecksum, p.reqCode).has_value();
    qel::Bytes wire;
    wire.reserve(p.body.size() + 2);
    wire.push_back(kFrameStart);
    wire.insert(wire.end(), p.body.begin(), p.body.end());
    wire.push_back(uint8_t(XorOf(p.body) ^ (bad ? 0x5A : 0)));
    Entry e;
    e.dir = Dir::UnitToHost;
    e.kind = Kind::Frame;
    e.code = p.body[1];
    e.payload.assign(p.body.begin() + 2, p.body.end());
    e.baud = baud;
    // Records the time the frame starts on the wire, after any bytes already queued.
    e.timeUs = std::max(atUs, outFreeUs);
    e.damaged = bad;
    Record(std::move(e));
    uint64_t last = Emit(wire, atUs);
    ++p.sends;
    // The acknowledgement wait counts from the last byte of this send.
    p.deadlineUs = last + uint64_t(sc.ackWaitMs) * 1000;
}

void SimUnit::Impl::OnHostAck(uint64_t t) {
    // Acks that arrive with nothing waiting are ignored.
    if (!pending) return;
    auto p = std::move(*pending);
    pending.reset();
    if (p.after) p.after(t);
}

void SimUnit::Impl::OnHostNak(uint64_t t) {
    if (!pending) return;
    // `sends` counts the first transmission, so the frame goes out at most ten times before being
    // given up; its `after` still runs.
    if (pending->sends >= kMaxSends) {
        Note("frame given up after repeated negative acknowledgements", t);
        auto p = std::move(*pending);
        pending.reset();
        if (p.after) p.after(t);
        return;
    }
    Transmit(t);
}

void SimUnit::Impl::HearByte(uint8_t b, uint64_t t, int32_t hostBaud) {
    // The silence timeout applies only while a frame is partly received; stream mode waits without
    // limit.
    if (rx != Rx::Idle && rx != Rx::Stream && t - lastRxUs > kInterByteUs) {
        Note("incomplete frame dropped", t);
        rx = Rx::Idle;
    }
    lastRxUs = t;
    auto simple = [&](Kind k, qel::Bytes payload = {}) {
        Entry e;
        e.dir = Dir::HostToUnit;
        e.kind = k;
        e.payload = std::move(payload);
        e.baud = hostBaud;
        e.timeUs = t;
        Record(std::move(e));
    };
    switch (rx) {
    case Rx::Idle:
        if (b == kFrameStart || b == kFrameStartAlt) {
            rx = Rx::Len;
            frame.clear();
        } else if (b == kAckByte) {
            simple(Kind::Ack);
            OnHostAck(t);
        } else if (b == kNakByte) {
            simple(Kind::Nak);
            OnHostNak(t);
        } else if (b == kStreamByte) {
            rx = Rx::Stream;
        } else if (b == kStopByte) {
            simple(Kind::Stop);
            OnStop(t);
        } else if (!tr.entries.empty() && tr.entries.back().dir == Dir::HostToUnit &&
                   tr.entries.back().kind == Kind::Stray) {
            tr.entries.back().payload.push_back(b);
        } else {
            simple(Kind::Stray, {b});
        }
        break;
    case Rx::Len:
        frame.push_back(b);
        // A length of 0 means no body, so the next byte is taken as the checksum.
        rx = b == 0 ? Rx::Sum : Rx::Body;
        break;
    case Rx::Body:
        frame.push_back(b);
        // The frame buffer holds the length byte plus that many body bytes.
        if (frame.size() == size_t(frame[0]) + 1) rx = Rx::Sum;
        break;
    case Rx::Sum:
        rx = Rx::Idle;
        OnHostFrame(frame, b, t, hostBaud);
        break;
    case Rx::Stream:
        rx = Rx::Idle;
        // Only the one byte after the stream marker is taken; it goes to the debug model.
        simple(Kind::UserStream, {b});
        DebugInput(b, t);
        break;
    }
}

void SimUnit::Impl::OnHostFrame(const qel::Bytes& body, uint8_t sum, uint64_t t, int32_t hostBaud) {
    const bool good = XorOf(body) == sum;
    // Frames shorter than two bytes get code 0.
    const int code = body.size() > 1 ? body[1] : 0;
    Entry e;
    e.dir = Dir::HostToUnit;
    e.kind = Kind::Frame;
    e.code = uint8_t(code);
    if (body.size() > 2) e.payload.assign(body.begin() + 2, body.end());
    e.baud = hostBaud;
    e.timeUs = t;
    e.damaged = !good;
    Record(e);

    // Acks and NAKs are single bytes queued behind any pending output.
    auto control = [&](Kind k, uint8_t byte, uint64_t at) {
        Entry c;
        c.dir = Dir::UnitToHost;
        c.kind = k;
        c.baud = baud;
        c.timeUs = std::max(at, outFreeUs);
        Record(std::move(c));
        Emit({byte}, at);
    };

    // A stray unit answers every frame, good or damaged, with its stray bytes and never
    // acknowledges.
    if (mode == Mode::Stray) {
        Entry s;
        s.dir = Dir::UnitToHost;
        s.kind = Kind::Stray;
        s.payload = sc.strayBytes;
        s.baud = baud;
        s.timeUs = t;
        Record(std::move(s));
        Emit(sc.strayBytes, t);
        return;
    }
    if (!good) {
        control(Kind::Nak, kNakByte, t);
        return;
    }
    // A new request supersedes a frame of ours that still waits for its acknowledgement.
    if (pending) {
        Note("pending frame superseded by a new request", t);
        pending.reset();
    }
    // The request faults are checked in order: NAK, drop, and frame-instead-of-ack all come before
    // the ack is sent, and the first that fires ends the handling.
    if (Fire(FaultKind::NakRequest, code)) {
        control(Kind::Nak, kNakByte, t);
        return;
    }
    if (Fire(FaultKind::DropRequest, code)) {
        Note("fault: request dropped without acknowledgement", t);
        return;
    }
    if (auto f = Fire(FaultKind::FrameFirst, code)) {
        // The substitute frame is sent with code -2, so faults matched by kAnyCode do not apply to
        // it.
        SendFrame(f->value, f->bytes, t, -2);
        return;
    }
    control(Kind::Ack, kAckByte, t);
    // The reset keeps the ack already queued, so the host still receives it.
    if (Fire(FaultKind::ResetUnit, code)) {
        EnterReset(t, "fault: reset in mid-operation", true);
        if (dtr) Boot(t);
        return;
    }
    qel::Bytes payload;
    if (body.size() > 2) payload.assign(body.begin() + 2, body.end());
    SendReply(Dispatch(uint8_t(code), payload, t), code, t);
}

void SimUnit::Impl::SendReply(Reply r, int reqCode, uint64_t t) {
    if (r.type == Reply::Type::None) return;
    // With answerDelayMs 5 and a reply delay of 200, the answer goes out at t + 205000 µs, plus
    // any Delay fault.
    uint64_t delayMs = uint64_t(sc.answerDelayMs) + r.delayMs;
    if (auto f = Fire(FaultKind::Delay, reqCode)) delayMs += f->delayMs;
    const uint64_t at = t + delayMs * 1000;
    // Stray bytes go out also when the answer itself is then lost.
    if (auto f = Fire(FaultKind::StrayFirst, reqCode)) {
        Entry s;
        s.dir = Dir::UnitToHost;
        s.kind = Kind::Stray;
        s.payload = f->bytes;
        s.baud = baud;
        s.timeUs = std::max(at, outFreeUs);
        Record(std::move(s));
        Emit(f->bytes, at);
    }
    // Each fault kind below is consumed as soon as it matches, even when there is no payload for
    // it to change.
    if (Fire(FaultKind::NoAnswer, reqCode)) {
        Note("fault: no answer", t);
        return;
    }
    if (Fire(FaultKind::AnswerFF, reqCode)) {
        r = Reply::Unknown();
    }
    if (auto f = Fire(FaultKind::OtherCode, reqCode)) {
        // Even a Done reply becomes a frame with the fault's code and keeps its payload. Its
        // `after` is dropped, so, for example, a speed switch no longer happens.
        r.type = Reply::Type::Frame;
        r.code = f->value;
        r.after = {};
    }
    if (Fire(FaultKind::WrongEcho, reqCode) && !r.payload.empty()) r.payload[0] ^= 0x01;
    if (Fire(FaultKind::ShortAnswer, reqCode) && !r.payload.empty()) r.payload.pop_back();
    if (Fire(FaultKind::CorruptLast, reqCode) && !r.payload.empty()) r.payload.back() ^= 0xFF;
    if (auto f = Fire(FaultKind::ButtonFirst, reqCode)) {
        // Replaces the answer entirely.
        r = Reply::Frame(ans::Button, {f->value});
    }
    if (auto f = Fire(FaultKind::ButtonBefore, reqCode)) {
        // The answer follows once the host has taken the button packet.
        auto answer = std::make_shared<Reply>(std::move(r));
        SendFrame(ans::Button, {f->value}, at, -2, [this, answer, reqCode](uint64_t t) {
            Reply again = std::move(*answer);
            again.delayMs = 0;
            SendAnswer(std::move(again), reqCode, t);
        });
        return;
    }
    SendAnswer(std::move(r), reqCode, at);
}

void SimUnit::Impl::SendAnswer(Reply r, int reqCode, uint64_t at) {
    // Done is a bare byte that waits for no ack; its `after` runs at the time of that byte.
    if (r.type == Reply::Type::Done) {
        Entry d;
        d.dir = Dir::UnitToHost;
        d.kind = Kind::Done;
        d.code = kDoneByte;
        d.baud = baud;
        d.timeUs = std::max(at, outFreeUs);
        Record(std::move(d));
        uint64_t last = Emit({kDoneByte}, at);
        if (r.after) r.after(last);
        return;
    }
    SendFrame(r.code, r.payload, at, reqCode, std::move(r.after));
}

void SimUnit::Impl::EnterReset(uint64_t t, const char* why, bool keepSent) {
    // Without keepSent, queued output is discarded and the line is free from t. The speed returns
    // to the power-on rate without a separate speed entry.
    running = false;
    // Bytes already on their way stay on the wire when the unit resets by itself.
    if (!keepSent) {
        out.clear();
        outFreeUs = t;
    }
    pending.reset();
    rx = Rx::Idle;
    baud = kPowerOnSpeed;
    Entry e;
    e.kind = Kind::Reset;
    e.baud = baud;
    e.timeUs = t;
    e.text = why;
    Record(std::move(e));
}

void SimUnit::Impl::Boot(uint64_t t) {
    running = true;
    // Host bytes before readyUs are not heard, and the greeting is scheduled for that time.
    readyUs = t + uint64_t(sc.bootMs) * 1000;
    baud = kPowerOnSpeed;
    rx = Rx::Idle;
    pending.reset();
    // Only the session state is cleared; unit ROM, unit EEPROM, RAM, faults and the transcript
    // persist across boots.
    st.vppOn = false;
    st.vpp3V = false;
    st.accessCode = -1;
    st.resetHeld = false;
    st.targetRunning = false;
    st.reloading = false;
    romWritten = false;
    mcInCommand = false;
    mcWrite = McWrite::None;
    Entry e;
    e.kind = Kind::Boot;
    e.baud = baud;
    e.timeUs = t;
    Record(std::move(e));

    const qel::Bytes announce = {sc.bootMajor, sc.bootMinor, sc.revision};
    // The greeting fault is keyed by kGreeting rather than by a request code.
    const bool greets = !Fire(FaultKind::NoGreeting, kGreeting);
    if (!greets) Note("fault: no greeting", t);
    switch (sc.kind) {
    case UnitKind::Tyx:
        mode = Mode::Firmware;
        if (greets) SendFrame(ans::TyxVersion, VersionBytes(), readyUs, kGreeting);
        break;
    case UnitKind::Keldo:
        mode = Mode::Firmware;
        if (greets) SendFrame(ans::KeldoVersion, VersionBytes(), readyUs, kGreeting);
        break;
    case UnitKind::TyxBoot:
    case UnitKind::TyxBootFail:
        mode = Mode::TyxBootloader;
        if (greets) SendFrame(ans::TyxBoot, announce, readyUs, kGreeting);
        break;
    case UnitKind::KeldoBoot:
        mode = Mode::KeldoBootloader;
        if (greets) SendFrame(ans::KeldoBoot, announce, readyUs, kGreeting);
        break;
    case UnitKind::NoFirmware:
        mode = Mode::NoFirmware;
        if (greets) SendFrame(ans::NoFirmware, {}, readyUs, kGreeting);
        break;
    // A stray unit emits its stray bytes when ready instead of greeting.
    case UnitKind::Stray: {
        mode = Mode::Stray;
        Entry s;
        s.dir = Dir::UnitToHost;
        s.kind = Kind::Stray;
        s.payload = sc.strayBytes;
        s.baud = baud;
        s.timeUs = readyUs;
        Record(std::move(s));
        Emit(sc.strayBytes, readyUs);
        break;
    }
    // Silent and Microchip units do not greet; FromHost ignores bytes in silent mode and passes
    // them to McHearByte in Microchip mode.
    case UnitKind::Silent:
        mode = Mode::Silent;
        break;
    case UnitKind::Microchip:
        mode = Mode::Microchip;
        break;
    }
}

// ---------------------------------------------------------------------------------------------
// Public face: lock, work, then tell the listener outside the lock.

template <class F> auto SimUnit::Locked(F&& fn) {
    // Declaration order matters. The teller is built before the lock, so it is destroyed after the
    // lock is released. The collector is built inside the lock, and when destroyed it moves the
    // collected entries out and copies the listener. The listener is therefore called outside the
    // mutex and may call back into SimUnit; this also happens if fn throws.
    std::vector<Entry> fresh;
    std::function<void(const Entry&)> listener;
    struct Teller {
        std::vector<Entry>& fresh;
        std::function<void(const Entry&)>& listener;
        ~Teller() {
            if (listener)
                for (auto& e : fresh) listener(e);
        }
    } teller{fresh, listener};
    std::lock_guard<std::mutex> g(mu_);
    struct Collect {
        Impl& impl;
        std::vector<Entry>& fresh;
        std::function<void(const Entry&)>& listener;
        ~Collect() {
            fresh.swap(impl.fresh);
            listener = impl.listener;
        }
    } collect{*impl_, fresh, listener};
    return fn();
}

SimUnit::SimUnit(Scenario s)
    : memory_(std::make_shared<EmptySocket>()), impl_(std::make_unique<Impl>(*this, std::move(s))) {}

SimUnit::~SimUnit() = default;

void SimUnit::SetDtr(bool high, uint64_t nowUs) {
    Locked([&] {
        // Pending timeouts up to now happen before the DTR change; setting the same level again
        // does nothing.
        impl_->Advance(nowUs);
        if (high == impl_->dtr) return;
        impl_->dtr = high;
        if (high)
            impl_->Boot(nowUs);
        else
            impl_->EnterReset(nowUs, "DTR low");
    });
}

bool SimUnit::Dtr() const {
    std::lock_guard<std::mutex> g(mu_);
    return impl_->dtr;
}

void SimUnit::FromHost(const uint8_t* data, size_t n, int32_t hostBaud, uint64_t nowUs) {
    Locked([&] {
        Impl& u = *impl_;
        u.Advance(nowUs);
        u.lastHostBaud = hostBaud;
        qel::Bytes lost;
        uint64_t lostAt = 0;
        for (size_t i = 0; i < n; ++i) {
            uint64_t t = nowUs;
            // With wire time, each byte arrives one byte-time after the previous arrival, and
            // Advance runs per byte so that ack deadlines fall between bytes. Without it, every
            // byte arrives at nowUs.
            if (u.sc.wireTime) {
                t = std::max(nowUs, u.inFreeUs) + u.ByteUs(hostBaud);
                u.inFreeUs = t;
                u.Advance(t);
            }
            if (u.mode == Impl::Mode::Microchip && u.running && t >= u.readyUs) {
                // Microchip's firmware speaks its own protocol and finds the speed from "U".
                u.RecordRaw({Dir::HostToUnit, data[i], hostBaud, t, false});
                u.McHearByte(data[i], t, hostBaud);
                continue;
            }
            // Bytes are ignored while the unit is in reset, before readyUs, or in silent mode;
            // such bytes are logged raw but not marked lost.
            const bool heard = u.running && t >= u.readyUs && u.mode != Impl::Mode::Silent &&
                               u.mode != Impl::Mode::Microchip;
            // A byte sent at another speed is unreadable: it is logged as lost and never reaches
            // the receiver.
            const bool garbled = hostBaud != u.baud;
            u.RecordRaw({Dir::HostToUnit, data[i], hostBaud, t, heard && garbled});
            if (!heard) continue;
            if (garbled) {
                if (lost.empty()) lostAt = t;
                lost.push_back(data[i]);
                continue;
            }
            u.HearByte(data[i], t, hostBaud);
        }
        // One Lost entry per call, stamped with the time of the first lost byte.
        if (!lost.empty()) {
            Entry e;
            e.dir = Dir::HostToUnit;
            e.kind = Kind::Lost;
            e.payload = std::move(lost);
            e.baud = hostBaud;
            e.timeUs = lostAt;
            u.Record(std::move(e));
        }
    });
}

qel::Bytes SimUnit::TakeDue(uint64_t nowUs, int32_t hostBaud) {
    return Locked([&] {
        Impl& u = *impl_;
        u.Advance(nowUs);
        qel::Bytes got, lost;
        uint64_t lostAt = 0;
        int32_t lostBaud = 0;
        // `out` stays in due order because Emit never starts before outFreeUs, so the loop can
        // stop at the first byte not yet due.
        while (!u.out.empty() && u.out.front().due <= nowUs) {
            const auto o = u.out.front();
            u.out.pop_front();
            const bool garbled = o.baud != hostBaud;
            u.RecordRaw({Dir::UnitToHost, o.value, o.baud, o.due, garbled});
            // Bytes sent at a speed other than the host's are recorded as lost and kept out of the
            // returned bytes.
            if (garbled) {
                if (lost.empty()) {
                    lostAt = o.due;
                    lostBaud = o.baud;
                }
                lost.push_back(o.value);
            } else {
                got.push_back(o.value);
            }
        }
        if (!lost.empty()) {
            Entry e;
            e.dir = Dir::UnitToHost;
            e.kind = Kind::Lost;
            e.payload = std::move(lost);
            e.baud = lostBaud;
            e.timeUs = lostAt;
            u.Record(std::move(e));
        }
        return got;
    });
}

uint64_t SimUnit::NextDueUs() const {
    std::lock_guard<std::mutex> g(mu_);
    // Returns the largest uint64_t value when nothing is queued.
    return impl_->out.empty() ? std::numeric_limits<uint64_t>::max() : impl_->out.front().due;
}

void SimUnit::Advance(uint64_t nowUs) {
    Locked([&] { impl_->Advance(nowUs); });
}

Scenario SimUnit::GetScenario() const {
    std::lock_guard<std::mutex> g(mu_);
    return impl_->sc;
}

void SimUnit::SetScenario(const Scenario& s) {
    std::lock_guard<std::mutex> g(mu_);
    // The new scenario applies from now on; the current mode stays until the next Boot.
    impl_->sc = s;
    impl_->st.unitEeprom[0] = s.revision;
}

void SimUnit::AddFault(const Fault& f) {
    std::lock_guard<std::mutex> g(mu_);
    // Fire checks faults in the order they were added.
    impl_->faults.push_back(f);
}

void SimUnit::ClearFaults() {
    std::lock_guard<std::mutex> g(mu_);
    impl_->faults.clear();
}

void SimUnit::ResetNow(uint64_t nowUs) {
    Locked([&] {
        impl_->Advance(nowUs);
        impl_->EnterReset(nowUs, "power dip");
        // The unit boots again only while DTR is high.
        if (impl_->dtr) impl_->Boot(nowUs);
    });
}

void SimUnit::PressButton(uint8_t status, uint64_t atUs) {
    Locked([&] {
        // The button needs a running unit and an earlier KeldoButtonControl that enabled it. The
        // frame uses code -2 and replaces any frame still waiting for its ack.
        if (!impl_->running || !impl_->st.keldoButtonEnabled) return;
        impl_->SendFrame(ans::Button, {status}, atUs, -2);
    });
}

void SimUnit::SendUserStream(const qel::Bytes& bytes, uint64_t atUs) {
    Locked([&] {
        // Raw bytes with no framing, sent at the unit's current speed, and no ack is awaited.
        if (!impl_->running) return;
        Entry e;
        e.dir = Dir::UnitToHost;
        e.kind = Kind::UserStream;
        e.payload = bytes;
        e.baud = impl_->baud;
        e.timeUs = atUs;
        impl_->Record(std::move(e));
        impl_->Emit(bytes, atUs);
    });
}

int32_t SimUnit::Baud() const {
    std::lock_guard<std::mutex> g(mu_);
    return impl_->baud;
}

bool SimUnit::Cts() const {
    std::lock_guard<std::mutex> g(mu_);
    const UnitState& st = impl_->st;
    // With production wiring and bit 5 of portDir[1] clear, CTS is the inverse of bit 5 of the
    // port data; otherwise the scenario value is used.
    if (impl_->sc.productionWiring && !(st.portDir[1] & 0x20)) return !(st.portData[1] & 0x20);
    return impl_->sc.cts;
}

void SimUnit::SetRts(bool on) {
    std::lock_guard<std::mutex> g(mu_);
    impl_->rts = on;
}

bool SimUnit::Rts() const {
    std::lock_guard<std::mutex> g(mu_);
    return impl_->rts;
}

Transcript SimUnit::GetTranscript() const {
    std::lock_guard<std::mutex> g(mu_);
    // Returns a copy taken under the lock.
    return impl_->tr;
}

void SimUnit::ClearTranscript() {
    std::lock_guard<std::mutex> g(mu_);
    impl_->tr.Clear();
}

void SimUnit::KeepTranscript(bool keep) {
    std::lock_guard<std::mutex> g(mu_);
    impl_->keepTranscript = keep;
}

void SimUnit::SetEntryListener(std::function<void(const Entry&)> fn) {
    std::lock_guard<std::mutex> g(mu_);
    impl_->listener = std::move(fn);
}

UnitState SimUnit::GetState() const {
    std::lock_guard<std::mutex> g(mu_);
    return impl_->st;
}

void SimUnit::ModifyState(const std::function<void(UnitState&)>& fn) {
    std::lock_guard<std::mutex> g(mu_);
    fn(impl_->st);
}

void SimUnit::SetTargetMemory(std::shared_ptr<TargetMemory> m) {
    std::lock_guard<std::mutex> g(mu_);
    // Non-null only when the model is a DebugModel; otherwise FirmwareCommand skips the debug
    // path.
    impl_->debug = std::dynamic_pointer_cast<DebugModel>(m); // a debug executive model answers the debugger
    // No model: an empty socket, as when the unit starts.
    memory_ = m ? std::move(m) : std::make_shared<EmptySocket>();
}

std::shared_ptr<TargetMemory> SimUnit::Memory() const {
    std::lock_guard<std::mutex> g(mu_);
    return memory_;
}

} // namespace qelsim

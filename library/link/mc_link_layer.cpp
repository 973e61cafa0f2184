/*
 * Implements TMcLink's exchanges on whatever transport the QEL link currently holds, fetched for
 * each call through DeviceOf. Commands go out as text with RTS raised. ReceiveMcChars collects the
 * raw answer bytes while toggling RTS around each one, ReceiveMcWord builds the word and
 * acknowledges it, and ExpectMcEcho compares it. Baud synchronisation, initialisation and the
 * version query are built on these. CheckMcUnit combines them with the QEL link's reset to bring
 * back a silent unit.
 */
#include "library/link/mc_link_layer.h"

#include <cstdio>

#include "common/clock.h"
#include "library/link/library_errors.h"
#include "library/link/link_layer.h"
#include "library/transport/comm_device.h"

namespace qel {

namespace {

constexpr uint16_t kMcInitialize = 0x6300;
constexpr uint16_t kMcVersion = 0x7F00;
constexpr uint32_t kSyncAttempts = 5;
constexpr uint32_t kSyncWait = 50;

// A clock reading behind since gives 0 instead of wrapping round.
uint64_t Elapsed(uint64_t since) {
    const uint64_t now = CurrentClock().NowMs();
    return now >= since ? now - since : 0;
}

std::string Word4(uint16_t w) {
    char text[8];
    // Four digits and the terminator fit in the buffer; 0x7005 gives "7005".
    std::snprintf(text, sizeof text, "%04X", w);
    return text;
}

std::string NoResponse(uint16_t command) {
    return "The TYX did not respond to a MC command " + Word4(command);
}

// Runs body; an ETYXException passing through gets prefix in front of its message.
template <class Body> auto Prefixed(const char* prefix, Body&& body) -> decltype(body()) {
    try {
        return body();
    } catch (ETYXException& e) {
        e.PrependMessage(prefix);
        throw;
    }
}

} // namespace

McWriteAddresses& McAddresses() {
    // One record serves the whole library; it is made on the first call.
    static McWriteAddresses addresses;
    return addresses;
}

// When the link has no transport, every exchange fails with ETYXMCNoRsp before touching the line.
static TCommDevice& DeviceOf(TQelLink& link) {
    TCommDevice* device = link.Device();
    if (!device) throw ETYXMCNoRsp("No communication has been established");
    return *device;
}

void TMcLink::SendMcCommand(uint16_t word) {
    TCommDevice& device = DeviceOf(link_);
    device.SetRTS(true);
    // 0x6300 goes out as "$6300\r", six bytes.
    const std::string text = "$" + Word4(word) + "\r";
    device.WriteString(Bytes(text.begin(), text.end()));
}

Bytes TMcLink::ReceiveMcChars(uint32_t n, uint32_t timeoutMs) {
    TCommDevice& device = DeviceOf(link_);
    Bytes text;
    const uint64_t start = CurrentClock().NowMs();
    // The body runs at least once, so a timeout of 0 still takes bytes already buffered.
    do {
        CallIdleHook();
        while (device.HasData()) {
            device.SetRTS(false);
            text.push_back(device.ReadByte());
            device.SetRTS(true);
            // RTS is left low after the last wanted byte, so the unit holds any further ones.
            if (text.size() == n) {
                device.SetRTS(false);
                return text;
            }
        }
        // Block until bytes arrive (at most 1 ms) instead of spinning.
        CurrentClock().WaitReadable(device.WaitHandle(), 1);
    } while (Elapsed(start) < timeoutMs);
    // Bytes taken before the timeout are dropped; the caller sees only an empty result.
    return {};
}

uint16_t TMcLink::ReceiveMcWord(uint16_t command, uint32_t timeoutMs) {
    const Bytes answer = ReceiveMcChars(2, timeoutMs);
    if (answer.size() != 2) throw ETYXMCNoRsp(NoResponse(command));
    // Bytes 0x63, 0x00 give 0x6300.
    const uint16_t word = static_cast<uint16_t>(answer[0] << 8 | answer[1]);
    DeviceOf(link_).WriteByte('$');
    return word;
}

void TMcLink::ExpectMcEcho(uint16_t expected, uint32_t timeoutMs) {
    uint16_t got = 0;
    try {
        got = ReceiveMcWord(expected, timeoutMs);
    } catch (const ETYXException&) {
        throw ETYXMCNoRsp(NoResponse(expected));
    }
    if (got != expected)
        throw ETYXMCBadCommand("The response " + Word4(got) + " did not match " + Word4(expected));
}

void TMcLink::SyncMcBaudRate(int32_t baud) {
    TCommDevice& device = DeviceOf(link_);
    const int32_t previous = device.BaudRate();
    device.SetBaudRate(baud);
    device.SetRTS(true);
    Bytes answer;
    for (uint32_t attempt = 0; attempt < kSyncAttempts; ++attempt) {
        device.WriteString(Bytes{'U'});
        // Each attempt waits 50 ms, so the five attempts take roughly 250 ms when the unit stays
        // silent.
        answer = ReceiveMcChars(1, kSyncWait);
        if (answer == Bytes{'u'}) {
            device.SetRTS(true);
            return;
        }
    }
    device.SetBaudRate(previous);
    // Only the last attempt's answer decides which error is raised.
    if (answer.empty()) throw ETYXnoresponse("No response");
    throw ETYXCannotChangeBaudRate("Cannot change the baud rate of MC");
}

void TMcLink::McInitialize(uint32_t timeoutMs) {
    Prefixed("Could not initialize TYX: ", [&] {
        SendMcCommand(kMcInitialize);
        ExpectMcEcho(kMcInitialize, timeoutMs);
    });
}

std::string TMcLink::McFirmwareVersion(uint32_t timeoutMs) {
    return Prefixed("Could not get the firmware version: ", [&] {
        SendMcCommand(kMcVersion);
        const uint16_t w = ReceiveMcWord(kMcVersion, timeoutMs);
        char text[16];
        // 0x0392 gives "3.12", because the low byte is masked to seven bits.
        std::snprintf(text, sizeof text, "%X.%02X", w >> 8, w & 0x7F);
        return std::string(text);
    });
}

void TMcLink::CheckMcUnit() {
    try {
        SendMcCommand(kMcInitialize);
        ExpectMcEcho(kMcInitialize, kMcStartTimeout);
        return;
    } catch (...) {
        // The unit lost the line: reset it and bring it back below.
    }
    try {
        link_.ResetLink();
        // The line speed is resynchronised at the speed the PC side is already using.
        SyncMcBaudRate(DeviceOf(link_).BaudRate());
        McInitialize(kMcStartTimeout);
        Delay(500);
    } catch (...) {
        // The caller goes on in every case; its own exchanges report what is wrong.
    }
}

} // namespace qel

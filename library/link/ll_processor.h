// The low-level command processor: lets a host take the library's connection aside, open a serial
// port of its own choice, send raw packets, read raw bytes, acknowledge, reset the unit, and give the
// connection back. A tool for testing units and cables; the library itself never uses it.
//
// Operations (code AND 0x7F):
//   0 park       the connection is closed and kept aside; the library has none meanwhile
//   1 restore    the current port is released, the parked one comes back and is opened
//   2 open       settings lines Port=n, Baud=b: opens COMn at b bit/s (a port object is made when
//                there is none)
//   3 close      closes and releases the current port
//   4 reset      resets the unit and waits for its greeting
//   5 send+read  sends a packet (first character the code, the rest its payload), then waits up to
//                1000 ms for one byte, which is the reply
//   6 send       sends a packet, awaits nothing
//   7 receive+ack  settings lines TimeOut=ms (500), MaxChars=n (0: no limit): bytes until a gap of
//                TimeOut or MaxChars bytes, then 0x06
//   8 receive    as 7 without the acknowledgement
//   9 ack        sends 0x06
//  10 purge      drops received input
// Settings lines may end in CR, LF, CR LF or LF CR; empty lines are skipped.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "library/transport/comm_device.h"

namespace qel {

class TQelLink;

class TLLProcessor {
public:
    // connection: the library's connection slot; link: the link layer that works on it; usb: the USB
    // build (nothing is opened or closed by park, restore and open there).
    TLLProcessor(std::unique_ptr<TCommDevice>& connection, TQelLink& link, bool usb);

    // Runs one operation. True on success; on failure the message goes to error and the result is
    // false. Codes above 10 (after masking) give false and leave reply and error untouched.
    bool Execute(int32_t operation, const std::string& command, std::optional<std::string>& reply,
                 std::optional<std::string>& error);

    bool HasParked() const { return parked_ != nullptr; }

    // Name=value pairs of settings lines (names without regard to case; the first one wins).
    static std::map<std::string, std::string> ParseSettingsLines(const std::string& text);
    // A decimal integer value; throws std::invalid_argument with the conversion message otherwise.
    static int32_t ToInteger(const std::string& value);

private:
    void Park();
    void Restore();
    void Open(const std::string& command);
    void Close();
    void Reset();
    std::string SendPacket(const std::string& command, bool readOne);
    std::string Receive(const std::string& command, bool acknowledge);
    TCommDevice& Port(const char* what);
    void Attach();

    std::unique_ptr<TCommDevice>& connection_;
    TQelLink& link_;
    bool usb_;
    std::unique_ptr<TCommDevice> parked_;
};

} // namespace qel

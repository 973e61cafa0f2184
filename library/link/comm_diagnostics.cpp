/*
 * Runs the diagnostics by putting a fresh port object into the library's connection slot, pointing
 * the link layer at it, and driving link and command-set calls over it. SetUp picks the serial or
 * USB path by whether a factory was given. Each test turns the exceptions it catches into the
 * returned error text. ParkConnection has to come before the tests so that the library's own
 * connection is closed and kept aside. RestoreConnection afterwards drops the test port and
 * reopens the kept one.
 */
#include "library/link/comm_diagnostics.h"

#include "library/link/library_errors.h"
#include "library/link/command_set.h"
#include "library/link/link_layer.h"
#include "library/transport/d2xx_comm.h"
#include "library/transport/d2xx_library.h"
#include "library/transport/serial_port.h"

namespace qel {

TComDiagnostics::TComDiagnostics(std::unique_ptr<TCommDevice>& connection, TQelLink& link, UsbFactory usb)
    : connection_(connection), link_(link), usb_(std::move(usb)) {}

void TComDiagnostics::Attach() {
    link_.SetDevice(connection_.get());
}

std::string TComDiagnostics::SetUp(int port, bool baudTest) {
    return usb_ ? SetUpUsb(port, baudTest) : SetUpSerial(port, baudTest);
}

std::string TComDiagnostics::SetUpSerial(int port, bool baudTest) {
    auto com = std::make_unique<TComPort>();
    TComPort& p = *com;
    // Assigning into the slot destroys whatever it held. The reference p stays valid because the
    // slot now owns the object.
    connection_ = std::move(com);
    Attach();
    p.SetPortNumber(port);
    if (baudTest) Delay(100);
    p.SetBaudRate(19200);
    p.SetActive(true);
    Delay(100);
    p.PurgeInput();
    return {};
}

std::string TComDiagnostics::SetUpUsb(int port, bool baudTest) {
    std::unique_ptr<TD2Comm> usb = usb_();
    TD2Comm& d = *usb;
    connection_ = std::move(usb);
    Attach();
    d.Close();
    d.OpenByIndex(port);
    d.SetBaudRate(250000);
    std::string error;
    // A failed USB open is reported as text, not thrown. In the baud-rate test it is left for
    // CheckUnit to detect; the other tests go on with this text as their starting error.
    if (!baudTest && !d.Active()) error = "Could not open the USB port. " + LastStatusText();
    Delay(100);
    d.PurgeInput();
    return error;
}

std::string TComDiagnostics::PortTest(int port) {
    // Only serial ports can be checked for existence beforehand; a USB index is checked by opening
    // it.
    if (!usb_ && !PortExists(port)) return "Port number: " + std::to_string(port) + " is not avalible";
    try {
        return SetUp(port, false);
    } catch (const std::exception& e) {
        return "Could not open com port: " + std::to_string(port) + " " + e.what();
    }
}

std::string TComDiagnostics::ResetTest(int port) {
    std::string error;
    try {
        error = SetUp(port, false);
    } catch (const std::exception& e) {
        return e.what();
    }
    // Only ETYXException is turned into text here. Any other exception from the reset or greeting
    // leaves the method.
    try {
        link_.ResetLink();
        link_.AwaitGreeting();
    } catch (const ETYXException& e) {
        return e.what();
    }
    return error;
}

std::string TComDiagnostics::PacketTest(int port) {
    std::string error;
    try {
        error = SetUp(port, false);
    } catch (const std::exception& e) {
        return e.what();
    }
    // Swallows every error so that a failed resync does not end the test; the exchange that
    // follows then fails and reports it.
    auto resync = [&] {
        try {
            link_.ResetLink();
            link_.AwaitGreeting();
            Delay(1000);
            connection_->PurgeInput();
        } catch (...) {
        }
    };
    try {
        resync();
        QELPacket request;
        BuildPacket(request, 0x10);
        link_.SendPacket(request);
        Delay(1000);
        // Everything the unit sent: the start byte, then the answer to parse.
        Bytes held;
        while (connection_->Available(1) > 0) held.push_back(connection_->ReadByte());
        QELPacket answer;
        // The first byte is skipped. With one byte or none, answer stays empty and code stays 0,
        // which fails the check below.
        if (held.size() > 1) answer.Data.assign(held.begin() + 1, held.end());
        uint8_t code = 0;
        Bytes payload;
        if (!answer.Data.empty()) ParsePacket(answer, code, payload);
        if (code != 0x90 && code != 0xA1) error = "Response code was invalid. ";
        resync();
        link_.SendPacket(request);
        QELPacket reply;
        // The same request goes through the link's own receive. A missing acknowledgement raises
        // ETYXQELNoAck, and its text is appended after any earlier error.
        link_.ReceiveExpectEither(0x90, 0xA1, 200, reply);
    } catch (const ETYXQELNoAck&) {
        error += "No Acknowledgment";
    } catch (const std::exception& e) {
        error += e.what();
    }
    return error;
}

std::string TComDiagnostics::BaudRateTest(int port, std::vector<int32_t>& failed) {
    try {
        SetUp(port, true);
    } catch (const std::exception& e) {
        return e.what();
    }
    try {
        // The unit must answer at the starting speed before any rate is tried; otherwise no rate
        // is recorded.
        link_.CheckUnit();
    } catch (const std::exception& e) {
        return std::string("COMM test failed: ") + e.what();
    }
    std::vector<int32_t> rates{9600, 19200, 38400, 57600, 115200};
    if (usb_) rates.push_back(250000);
    for (int32_t rate : rates) {
        try {
            // ChangeBaudRate switches both the unit and the transport, then the 64-byte echo test
            // checks the new speed.
            ChangeBaudRate(link_, rate, 500);
            TestRS232Link(link_, 500);
        } catch (const ETYXException&) {
            // Bring the unit back the way a connection starts: reset, greeting, 19200 bit/s.
            try {
                link_.ResetLink();
                Delay(500);
                link_.AwaitGreeting();
            } catch (const ETYXException&) {
            }
            // A rate counts as failed whether or not the recovery worked, and the loop goes on
            // with the next rate.
            failed.push_back(rate);
        }
    }
    // The USB transport's own speed for what follows (the unit is where the last rate left it).
    if (usb_) connection_->SetBaudRate(250000);
    // Rate failures are reported only through failed, so the text is empty once CheckUnit passed.
    return {};
}

void TComDiagnostics::ParkConnection() {
    // Moves the connection out, leaving the slot empty, and detaches the link so that nothing uses
    // the closed port.
    parked_ = std::move(connection_);
    link_.SetDevice(nullptr);
    if (parked_) parked_->SetActive(false);
    Delay(100);
}

void TComDiagnostics::RestoreConnection() {
    // The test port is discarded first. With nothing parked (released or never parked), the slot
    // stays empty and the link detached.
    connection_.reset();
    link_.SetDevice(nullptr);
    if (parked_) {
        connection_ = std::move(parked_);
        Attach();
        connection_->SetActive(true);
        // CheckUnit may throw; the reopened connection then stays in the slot and attached.
        link_.CheckUnit();
    }
}

} // namespace qel

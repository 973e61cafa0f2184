/*
 * Carries out the low-level operations on the library's connection slot. The slot is held by
 * reference, so parking, opening and closing change the slot the link layer works from. Execute
 * picks an operation from the low seven bits of its code. Each operation that reads or writes
 * fetches the port through Port, which refuses an empty slot, and then calls Attach so the link
 * layer uses whatever object the slot now holds. Settings text is parsed into lower-cased names,
 * and its values go through ToInteger. A parked port waits in parked_ until Restore hands it back.
 */
#include "library/link/ll_processor.h"

#include <cctype>
#include <stdexcept>

#include "library/link/link_layer.h"
#include "library/transport/serial_port.h"

namespace qel {

namespace {

// Names are stored and looked up lower-cased, so "Port", "PORT" and "port" find the same entry.
std::string Lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Only a missing name gives def; a value that is present but malformed still throws from
// ToInteger.
int32_t IntegerOr(const std::map<std::string, std::string>& values, const char* name, int32_t def) {
    auto it = values.find(Lower(name));
    return it == values.end() ? def : TLLProcessor::ToInteger(it->second);
}

// A missing name converts the empty string, which fails the digit check, so the caller gets
// std::invalid_argument.
int32_t Required(const std::map<std::string, std::string>& values, const char* name) {
    auto it = values.find(Lower(name));
    return TLLProcessor::ToInteger(it == values.end() ? std::string() : it->second);
}

} // namespace

TLLProcessor::TLLProcessor(std::unique_ptr<TCommDevice>& connection, TQelLink& link, bool usb)
    : connection_(connection), link_(link), usb_(usb) {}

std::map<std::string, std::string> TLLProcessor::ParseSettingsLines(const std::string& text) {
    std::map<std::string, std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end;
        // One line end: CR, LF, CR LF or LF CR. Further line ends make empty lines, which are skipped.
        if (pos < text.size()) {
            const char first = text[pos++];
            // In "A=1\r\n\r\nB=2" the first CR LF ends "A=1" and the second pair ends an empty
            // line, which is skipped. "\r\r" leaves the second CR to end an empty line of its own.
            if (pos < text.size() && (text[pos] == '\r' || text[pos] == '\n') && text[pos] != first) ++pos;
        }
        if (line.empty()) continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        // The name keeps any spaces, and so does the value, so "Port= 3" later fails ToInteger.
        // emplace keeps the first of two equal names.
        out.emplace(Lower(line.substr(0, eq)), line.substr(eq + 1));
    }
    return out;
}

int32_t TLLProcessor::ToInteger(const std::string& value) {
    size_t i = 0;
    if (i < value.size() && (value[i] == '-' || value[i] == '+')) ++i;
    // At most ten digits after the sign keeps std::stoll from overflowing; the range check then
    // rejects values such as "4294967295". An empty value or a lone sign fails here.
    bool ok = i < value.size() && value.size() - i <= 10;
    for (size_t j = i; ok && j < value.size(); ++j)
        ok = std::isdigit(static_cast<unsigned char>(value[j])) != 0;
    if (ok) {
        const long long v = std::stoll(value);
        if (v >= INT32_MIN && v <= INT32_MAX) return int32_t(v);
    }
    throw std::invalid_argument("'" + value + "' is not a valid integer value");
}

void TLLProcessor::Attach() {
    // The link layer keeps only a raw pointer, so it must be pointed again after every change to
    // the slot.
    link_.SetDevice(connection_.get());
}

TCommDevice& TLLProcessor::Port(const char* what) {
    if (!connection_) throw std::runtime_error(std::string("Cannot ") + what + ": the port was not opened");
    return *connection_;
}

bool TLLProcessor::Execute(int32_t operation, const std::string& command, std::optional<std::string>& reply,
                           std::optional<std::string>& error) {
    // For example, 0x85 runs operation 5.
    const int32_t code = operation & 0x7F;
    if (code > 10) return false;
    try {
        switch (code) {
        case 0:
            Park();
            break;
        case 1:
            Restore();
            break;
        case 2:
            Open(command);
            break;
        case 3:
            Close();
            break;
        case 4:
            Reset();
            break;
        case 5:
        case 6: {
            // Operation 6 reads nothing, and its empty result is dropped.
            std::string r = SendPacket(command, code == 5);
            if (code == 5) reply = r;
            break;
        }
        case 7:
        case 8:
            reply = Receive(command, code == 7);
            break;
        case 9:
            Port("acknowledge").WriteByte(kAck);
            break;
        case 10:
            Port("purge").PurgeInput();
            break;
        }
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

// The connection goes aside, closed (serial build). A port parked earlier stays parked: the port
// that is the connection now is then closed and released instead of taking its place, so the
// library's own port is never lost. A failed close leaves the object parked all the same (one owner).
void TLLProcessor::Park() {
    std::unique_ptr<TCommDevice> current = std::move(connection_);
    // The slot is now empty, so the link is detached from the moved object.
    Attach();
    if (parked_) {
        if (current && !usb_) current->SetActive(false);
        return;
    }
    parked_ = std::move(current);
    if (parked_ && !usb_) parked_->SetActive(false);
}

void TLLProcessor::Restore() {
    // The link lets go before the old object is destroyed. When nothing was parked, the slot ends
    // empty.
    link_.SetDevice(nullptr);
    connection_.reset();
    connection_ = std::move(parked_);
    Attach();
    if (connection_ && !usb_) connection_->SetActive(true);
}

void TLLProcessor::Open(const std::string& command) {
    const auto values = ParseSettingsLines(command);
    const int32_t port = Required(values, "Port");
    const int32_t baud = Required(values, "Baud");
    // In the USB build the settings are still checked, so bad values raise, but nothing is opened.
    if (usb_) return;
    if (!connection_) {
        connection_ = std::make_unique<TComPort>();
        Attach();
    }
    // A slot that already holds another kind of device is refused rather than replaced.
    auto* com = dynamic_cast<TComPort*>(connection_.get());
    if (!com) throw std::runtime_error("Cannot open: the connection is not a serial port");
    com->SetPortNumber(port);
    com->SetBaudRate(baud);
    com->SetActive(true);
}

void TLLProcessor::Close() {
    TCommDevice& port = Port("close");
    if (!usb_) port.SetActive(false);
    link_.SetDevice(nullptr);
    // The link was detached above, before the object it pointed to is destroyed.
    connection_.reset();
}

void TLLProcessor::Reset() {
    if (!connection_) throw std::runtime_error("Cannot reset: the port was not opened");
    Attach();
    link_.ResetLink();
    // The reset alone is not enough; the operation completes only once the unit's greeting has
    // come.
    link_.AwaitGreeting();
}

std::string TLLProcessor::SendPacket(const std::string& command, bool readOne) {
    if (command.empty()) throw std::runtime_error("Internal error");
    TCommDevice& port = Port("send");
    Attach();
    QELPacket packet;
    // Command "\x10AB" gives code 0x10, payload "AB" and Data 3, 0x10, 'A', 'B'. The frame below
    // is then six bytes: start byte, Data, checksum.
    BuildPacket(packet, uint8_t(command[0]), Bytes(command.begin() + 1, command.end()));
    Bytes frame;
    frame.reserve(packet.Data.size() + 2);
    frame.push_back(kStartByte);
    frame.insert(frame.end(), packet.Data.begin(), packet.Data.end());
    frame.push_back(packet.Checksum);
    port.WriteString(frame);
    if (!readOne) return {};
    // The reply is empty when no byte comes within 1000 ms.
    const Bytes b = link_.ReadBytes(1, 1000);
    return std::string(b.begin(), b.end());
}

std::string TLLProcessor::Receive(const std::string& command, bool acknowledge) {
    const auto values = ParseSettingsLines(command);
    const int32_t timeout = IntegerOr(values, "TimeOut", 500);
    const int32_t maxChars = IntegerOr(values, "MaxChars", 0);
    TCommDevice& port = Port("receive");
    Attach();
    std::string reply;
    for (;;) {
        // A negative TimeOut is treated as 0.
        const Bytes b = link_.ReadBytes(1, uint32_t(timeout < 0 ? 0 : timeout));
        if (!b.empty()) reply.push_back(char(b[0]));
        if (acknowledge) Delay(100);
        // With MaxChars=3 the loop ends after the third byte. A negative MaxChars never matches,
        // so it means no limit. With acknowledgement on, every read, including the final empty
        // one, is followed by 100 ms.
        if (b.empty() || (maxChars != 0 && int32_t(reply.size()) == maxChars)) break;
    }
    // The acknowledgement goes out even when no byte arrived.
    if (acknowledge) port.WriteByte(kAck);
    return reply;
}

} // namespace qel

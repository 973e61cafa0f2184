// A D2XX driver library whose devices are simulated units on pseudo-terminals, for tests, benchmarks
// and `tyxcli --usb --sim`. The USB build of the debugger library loads it like FTDI's own
// ($QELTYX_D2XX_LIBRARY names it).
//
// Devices: the file named by $TYX_D2XX_DEVICES, one device a line, tab-separated:
//     VID  PID  description  serial  port  [options]
// (VID and PID in hex; port a path to the serial device of a simulated unit, "-" for none). Options,
// separated by blanks:
//     open=N                 every open fails with status N
//     eeprom=N               every EEPROM read fails with status N
//     getstatus=N            every FT_GetStatus fails with status N
//     vanish-after-writes=N  the device is unplugged after the N-th write of an open (once)
//     away-opens=K           it stays away for the next K open attempts (default 0; -1 for ever)
//     latency=MS             the latency timer after each open (default 16)
// Without the variable, every entry of the ports directory ($TYX_PORTS_DIR, else
// ~/.config/tyx/ports) is a TYX-N9 unit (0403/F9D0, serial "SIM" + entry name).
//
// The converter's latency timer is modelled: bytes from the unit reach the driver's queue at the next
// expiry of the timer, or at once when 62 of them fill a USB packet. FT_SetLatencyTimer sets it
// (2..255 ms) unless $TYX_D2XX_LATENCY_CALL is "refuse". DTR low is signalled to the unit as output
// speed B0, the line speed as the pseudo-terminal's speed; closing the device holds the unit in reset.
// RTS goes to the unit and CTS comes from it as sim/pty_modem_lines.h describes; a port whose unit
// does not signal its lines shows CTS on.
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "library/transport/d2xx_api.h"
#include "sim/pty_modem_lines.h"

using namespace d2xx;
namespace fs = std::filesystem;

#define D2XX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr size_t kPacketPayload = 62;
constexpr int kDefaultLatencyMs = 16;

uint64_t NowUs() {
    return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

struct Device {
    WORD vid = 0x0403, pid = 0xF9D0;
    std::string description, serial, port;
    FT_STATUS openStatus = FT_OK, eepromStatus = FT_OK, getStatusStatus = FT_OK;
    long vanishAfterWrites = -1; // -1: never
    long awayOpens = 0;          // open attempts the device stays away after vanishing
    int latencyMs = kDefaultLatencyMs;
    bool gone = false;
    bool open = false;
    long opens = 0;
    struct Handle* live = nullptr; // the open handle
};

struct Handle {
    Device* device = nullptr;
    int fd = -1;
    bool dead = false;
    long writes = 0;
    int latencyMs = kDefaultLatencyMs;
    ULONG baud = 9600;
    bool dtr = false, rts = false;
    std::deque<std::pair<uint8_t, uint64_t>> chip; // bytes in the converter with their arrival
    std::vector<uint8_t> queue;                    // bytes the driver holds for FT_Read
    uint64_t lastPacketUs = 0;
};

std::mutex g_mutex;
std::vector<std::unique_ptr<Device>> g_devices;
bool g_loaded = false;

FT_STATUS ParseStatus(const std::string& v) {
    return FT_STATUS(std::strtoul(v.c_str(), nullptr, 0));
}

// What the device list was read from: the device file's name and text, or the ports directory.
std::string DeviceSource() {
    std::string source;
    if (const char* file = std::getenv("TYX_D2XX_DEVICES"); file && *file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return std::string("file:") + file + "\n" + text.str();
    }
    if (const char* p = std::getenv("TYX_PORTS_DIR"); p && *p) return std::string("dir:") + p;
    if (const char* home = std::getenv("HOME")) return std::string("home:") + home;
    return source;
}
std::string g_source;

// Reads the device list once, and again when its source has changed while no device is open (a host
// that loads this library anew may find it still loaded, with the list of an earlier run).
void LoadDevices() {
    const std::string source = DeviceSource();
    if (g_loaded) {
        if (source == g_source) return;
        for (const auto& d : g_devices)
            if (d->open) return;
        g_devices.clear();
    }
    g_loaded = true;
    g_source = source;
    const char* file = std::getenv("TYX_D2XX_DEVICES");
    if (file && *file) {
        std::ifstream in(file);
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty() || line[0] == '#') continue;
            std::vector<std::string> f;
            std::stringstream ss(line);
            std::string field;
            while (std::getline(ss, field, '\t')) f.push_back(field);
            if (f.size() < 5) continue;
            auto d = std::make_unique<Device>();
            d->vid = WORD(std::strtoul(f[0].c_str(), nullptr, 16));
            d->pid = WORD(std::strtoul(f[1].c_str(), nullptr, 16));
            d->description = f[2];
            d->serial = f[3];
            d->port = f[4] == "-" ? std::string() : f[4];
            std::stringstream opts(f.size() > 5 ? f[5] : std::string());
            std::string o;
            while (opts >> o) {
                const size_t eq = o.find('=');
                const std::string key = o.substr(0, eq),
                                  value = eq == std::string::npos ? "" : o.substr(eq + 1);
                if (key == "open") d->openStatus = ParseStatus(value);
                if (key == "eeprom") d->eepromStatus = ParseStatus(value);
                if (key == "getstatus") d->getStatusStatus = ParseStatus(value);
                if (key == "vanish-after-writes") d->vanishAfterWrites = std::atol(value.c_str());
                if (key == "away-opens") d->awayOpens = std::atol(value.c_str());
                if (key == "latency") d->latencyMs = std::atoi(value.c_str());
            }
            g_devices.push_back(std::move(d));
        }
        return;
    }
    fs::path dir;
    if (const char* p = std::getenv("TYX_PORTS_DIR"); p && *p)
        dir = p;
    else if (const char* home = std::getenv("HOME"))
        dir = fs::path(home) / ".config/tyx/ports";
    std::error_code ec;
    std::vector<fs::path> entries;
    for (const auto& e : fs::directory_iterator(dir, ec)) entries.push_back(e.path());
    std::sort(entries.begin(), entries.end());
    for (const fs::path& e : entries) {
        auto d = std::make_unique<Device>();
        d->description = "QEL TYX-N9";
        d->serial = "SIM" + e.filename().string();
        d->port = e.string();
        g_devices.push_back(std::move(d));
    }
}

std::vector<Device*> Present() {
    LoadDevices();
    std::vector<Device*> out;
    for (auto& d : g_devices)
        if (!d->gone) out.push_back(d.get());
    return out;
}

// An open attempt: devices that are away count it, and come back when their time is up.
void CountOpenAttempt() {
    for (auto& d : g_devices) {
        if (!d->gone) continue;
        if (d->awayOpens == 0)
            d->gone = false;
        else if (d->awayOpens > 0)
            --d->awayOpens;
    }
}

bool SetLine(Handle& h) {
    if (h.fd < 0) return true;
    termios2 t{};
    if (ioctl(h.fd, TCGETS2, &t) != 0) return false;
    t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT) | qelsim::kPtyRtsFlag);
    if (h.rts) t.c_cflag |= qelsim::kPtyRtsFlag;
    const speed_t speed = h.dtr ? speed_t(h.baud) : 0;
    if (speed == 0) {
        t.c_cflag |= B0;
        t.c_ospeed = 0;
    } else {
        t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
        t.c_ospeed = t.c_ispeed = speed;
    }
    return ioctl(h.fd, TCSETS2, &t) == 0;
}

// Moves what the unit sent into the converter, and what the converter sent on into the driver's queue.
void Pump(Handle& h) {
    const uint64_t now = NowUs();
    if (h.fd >= 0) {
        uint8_t buf[4096];
        for (;;) {
            const ssize_t n = ::read(h.fd, buf, sizeof buf);
            if (n <= 0) break;
            for (ssize_t i = 0; i < n; ++i) h.chip.emplace_back(buf[i], now);
        }
    }
    while (h.chip.size() >= kPacketPayload) {
        for (size_t i = 0; i < kPacketPayload; ++i) {
            h.queue.push_back(h.chip.front().first);
            h.chip.pop_front();
        }
        h.lastPacketUs = now;
    }
    const uint64_t tick = uint64_t(h.latencyMs) * 1000;
    if (now - h.lastPacketUs < tick) return;
    // The timer expired (once or more) since the last packet: whatever was there at the last expiry
    // went to the host with it.
    const uint64_t expiry = h.lastPacketUs + tick * ((now - h.lastPacketUs) / tick);
    while (!h.chip.empty() && h.chip.front().second <= expiry) {
        h.queue.push_back(h.chip.front().first);
        h.chip.pop_front();
    }
    h.lastPacketUs = expiry;
}

void CloseLine(Handle& h) {
    if (h.fd < 0) return;
    h.dtr = false;
    SetLine(h); // the unit stays in reset while nobody has the device open
    ::close(h.fd);
    h.fd = -1;
}

Handle* Live(FT_HANDLE handle) {
    return static_cast<Handle*>(handle);
}

FT_STATUS OpenDevice(Device* d, FT_HANDLE* out) {
    if (!out) return FT_INVALID_PARAMETER;
    if (d->openStatus != FT_OK) return d->openStatus;
    if (d->open) return FT_DEVICE_NOT_OPENED;
    auto h = std::make_unique<Handle>();
    h->device = d;
    h->latencyMs = d->latencyMs;
    if (!d->port.empty()) {
        h->fd = ::open(d->port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (h->fd < 0) return FT_DEVICE_NOT_FOUND;
        termios2 t{};
        if (ioctl(h->fd, TCGETS2, &t) == 0) {
            t.c_iflag = IGNBRK;
            t.c_oflag = 0;
            t.c_lflag = 0;
            t.c_cflag = CS8 | CREAD | CLOCAL;
            t.c_cc[VMIN] = 0;
            t.c_cc[VTIME] = 0;
            ioctl(h->fd, TCSETS2, &t);
        }
        SetLine(*h); // DTR low until the host drives it
    }
    h->lastPacketUs = NowUs();
    d->open = true;
    ++d->opens;
    d->live = h.get();
    *out = h.release();
    return FT_OK;
}

// Common entry of the calls on an open device.
#define LIVE_HANDLE(handle)                                                                                  \
    std::lock_guard<std::mutex> lock(g_mutex);                                                               \
    Handle* h = Live(handle);                                                                                \
    if (!h) return FT_INVALID_HANDLE;                                                                        \
    if (h->dead) return FT_IO_ERROR;

} // namespace

#ifndef D2XX_SIM_OLD
D2XX_EXPORT FT_STATUS FT_GetLibraryVersion(DWORD* version) {
    if (!version) return FT_INVALID_PARAMETER;
    *version = 0x00030215;
    return FT_OK;
}
#endif

D2XX_EXPORT FT_STATUS FT_ListDevices(void* arg1, void* arg2, DWORD flags) {
    std::lock_guard<std::mutex> lock(g_mutex);
    const std::vector<Device*> present = Present();
    if (flags & FT_LIST_NUMBER_ONLY) {
        if (!arg1) return FT_INVALID_PARAMETER;
        *static_cast<DWORD*>(arg1) = DWORD(present.size());
        return FT_OK;
    }
    if (flags & FT_LIST_BY_INDEX) {
        const size_t index = size_t(reinterpret_cast<uintptr_t>(arg1));
        if (index >= present.size()) return FT_DEVICE_NOT_FOUND;
        if (!arg2) return FT_INVALID_PARAMETER;
        const std::string& text =
            (flags & FT_OPEN_BY_DESCRIPTION) ? present[index]->description : present[index]->serial;
        std::memcpy(arg2, text.c_str(), text.size() + 1);
        return FT_OK;
    }
    return FT_INVALID_PARAMETER;
}

D2XX_EXPORT FT_STATUS FT_Open(int index, FT_HANDLE* handle) {
    std::lock_guard<std::mutex> lock(g_mutex);
    LoadDevices();
    CountOpenAttempt();
    const std::vector<Device*> present = Present();
    if (index < 0 || size_t(index) >= present.size()) return FT_DEVICE_NOT_FOUND;
    return OpenDevice(present[size_t(index)], handle);
}

D2XX_EXPORT FT_STATUS FT_OpenEx(void* arg, DWORD flags, FT_HANDLE* handle) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!arg) return FT_INVALID_PARAMETER;
    LoadDevices();
    CountOpenAttempt();
    const std::string wanted = static_cast<const char*>(arg);
    for (Device* d : Present()) {
        const std::string& text = (flags & FT_OPEN_BY_DESCRIPTION) ? d->description : d->serial;
        if (text == wanted) return OpenDevice(d, handle);
    }
    return FT_DEVICE_NOT_FOUND;
}

D2XX_EXPORT FT_STATUS FT_Close(FT_HANDLE handle) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Handle* h = Live(handle);
    if (!h) return FT_INVALID_HANDLE;
    CloseLine(*h);
    if (!h->dead) {
        h->device->open = false;
        h->device->live = nullptr;
    }
    delete h;
    return FT_OK;
}

D2XX_EXPORT FT_STATUS FT_GetStatus(FT_HANDLE handle, DWORD* rx, DWORD* tx, DWORD* events) {
    LIVE_HANDLE(handle);
    if (h->device->getStatusStatus != FT_OK) return h->device->getStatusStatus;
    Pump(*h);
    if (rx) *rx = DWORD(h->queue.size());
    if (tx) *tx = 0;
    if (events) *events = 0;
    return FT_OK;
}

D2XX_EXPORT FT_STATUS FT_GetQueueStatus(FT_HANDLE handle, DWORD* count) {
    LIVE_HANDLE(handle);
    if (!count) return FT_INVALID_PARAMETER;
    Pump(*h);
    *count = DWORD(h->queue.size());
    return FT_OK;
}

D2XX_EXPORT FT_STATUS FT_Read(FT_HANDLE handle, void* buffer, DWORD count, DWORD* read) {
    LIVE_HANDLE(handle);
    if (!buffer || !read) return FT_INVALID_PARAMETER;
    Pump(*h);
    const size_t n = std::min<size_t>(count, h->queue.size());
    std::memcpy(buffer, h->queue.data(), n);
    h->queue.erase(h->queue.begin(), h->queue.begin() + long(n));
    *read = DWORD(n);
    return FT_OK;
}

D2XX_EXPORT FT_STATUS FT_Write(FT_HANDLE handle, const void* buffer, DWORD count, DWORD* written) {
    LIVE_HANDLE(handle);
    if (!buffer || !written) return FT_INVALID_PARAMETER;
    *written = 0;
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    size_t off = 0;
    while (h->fd >= 0 && off < count) {
        const ssize_t w = ::write(h->fd, p + off, count - off);
        if (w > 0) {
            off += size_t(w);
            continue;
        }
        if (w < 0 && errno != EAGAIN) break;
        pollfd pf{h->fd, POLLOUT, 0};
        ::poll(&pf, 1, 1);
    }
    *written = h->fd >= 0 ? DWORD(off) : count;
    Device* d = h->device;
    if (d->vanishAfterWrites >= 0 && ++h->writes >= d->vanishAfterWrites) {
        // Unplugged: the handle is dead, the unit loses power (reset), the device leaves the list.
        d->vanishAfterWrites = -1;
        d->gone = true;
        d->open = false;
        d->live = nullptr;
        h->dead = true;
        CloseLine(*h);
    }
    return FT_OK;
}

D2XX_EXPORT FT_STATUS FT_Purge(FT_HANDLE handle, ULONG mask) {
    LIVE_HANDLE(handle);
    if (mask & FT_PURGE_RX) {
        Pump(*h);
        h->chip.clear();
        h->queue.clear();
    }
    if ((mask & FT_PURGE_TX) && h->fd >= 0) ioctl(h->fd, TCFLSH, TCOFLUSH);
    return FT_OK;
}

D2XX_EXPORT FT_STATUS FT_SetBaudRate(FT_HANDLE handle, ULONG baud) {
    LIVE_HANDLE(handle);
    if (baud < 183 || baud > 3000000) return FT_INVALID_BAUD_RATE;
    h->baud = baud;
    return SetLine(*h) ? FT_OK : FT_IO_ERROR;
}

D2XX_EXPORT FT_STATUS FT_SetDivisor(FT_HANDLE handle, WORD divisor) {
    LIVE_HANDLE(handle);
    // The converter's clock is 3 MHz; 0 selects it undivided.
    h->baud = divisor == 0 ? 3000000 : 3000000 / divisor;
    return SetLine(*h) ? FT_OK : FT_IO_ERROR;
}

D2XX_EXPORT FT_STATUS FT_SetDataCharacteristics(FT_HANDLE handle, UCHAR wordLength, UCHAR stopBits,
                                                UCHAR parity) {
    LIVE_HANDLE(handle);
    if ((wordLength != 7 && wordLength != 8) || (stopBits != 0 && stopBits != 2) || parity > 4)
        return FT_INVALID_PARAMETER;
    return FT_OK;
}

D2XX_EXPORT FT_STATUS FT_SetFlowControl(FT_HANDLE handle, WORD, UCHAR, UCHAR) {
    LIVE_HANDLE(handle);
    return FT_OK;
}

D2XX_EXPORT FT_STATUS FT_SetTimeouts(FT_HANDLE handle, ULONG, ULONG) {
    LIVE_HANDLE(handle);
    return FT_OK;
}

#ifndef D2XX_SIM_INCOMPLETE
D2XX_EXPORT FT_STATUS FT_SetChars(FT_HANDLE handle, UCHAR, UCHAR, UCHAR, UCHAR) {
    LIVE_HANDLE(handle);
    return FT_OK;
}
#endif

D2XX_EXPORT FT_STATUS FT_SetDtr(FT_HANDLE handle) {
    LIVE_HANDLE(handle);
    h->dtr = true;
    return SetLine(*h) ? FT_OK : FT_IO_ERROR;
}

D2XX_EXPORT FT_STATUS FT_ClrDtr(FT_HANDLE handle) {
    LIVE_HANDLE(handle);
    h->dtr = false;
    return SetLine(*h) ? FT_OK : FT_IO_ERROR;
}

D2XX_EXPORT FT_STATUS FT_SetRts(FT_HANDLE handle) {
    LIVE_HANDLE(handle);
    h->rts = true;
    return SetLine(*h) ? FT_OK : FT_IO_ERROR;
}

D2XX_EXPORT FT_STATUS FT_ClrRts(FT_HANDLE handle) {
    LIVE_HANDLE(handle);
    h->rts = false;
    return SetLine(*h) ? FT_OK : FT_IO_ERROR;
}

D2XX_EXPORT FT_STATUS FT_GetModemStatus(FT_HANDLE handle, ULONG* status) {
    LIVE_HANDLE(handle);
    if (!status) return FT_INVALID_PARAMETER;
    *status = FT_MODEM_CTS | FT_MODEM_DSR; // the unit is powered and ready
    winsize w{};
    if (h->fd >= 0 && ioctl(h->fd, TIOCGWINSZ, &w) == 0 && w.ws_ypixel == qelsim::kPtyLinesMark &&
        !(w.ws_xpixel & qelsim::kPtyCtsBit))
        *status &= ~ULONG(FT_MODEM_CTS);
    return FT_OK;
}

D2XX_EXPORT FT_STATUS FT_SetBreakOn(FT_HANDLE handle) {
    LIVE_HANDLE(handle);
    return FT_OK;
}

D2XX_EXPORT FT_STATUS FT_SetBreakOff(FT_HANDLE handle) {
    LIVE_HANDLE(handle);
    return FT_OK;
}

D2XX_EXPORT FT_STATUS FT_ResetDevice(FT_HANDLE handle) {
    LIVE_HANDLE(handle);
    return FT_OK;
}

D2XX_EXPORT FT_STATUS FT_EE_Program(FT_HANDLE handle, void*) {
    LIVE_HANDLE(handle);
    return FT_NOT_SUPPORTED;
}

D2XX_EXPORT FT_STATUS FT_EE_Read(FT_HANDLE handle, void* data) {
    LIVE_HANDLE(handle);
    if (!data) return FT_INVALID_PARAMETER;
    const Device& d = *h->device;
    if (d.eepromStatus != FT_OK) return d.eepromStatus;
    auto put = [](char* dst, size_t size, const std::string& s) {
        if (!dst) return;
        const size_t n = std::min(s.size(), size - 1);
        std::memcpy(dst, s.data(), n);
        dst[n] = 0;
    };
#ifdef D2XX_SIM_OLD
    auto* r = static_cast<FT_PROGRAM_DATA_OLD*>(data);
#else
    auto* r = static_cast<FT_PROGRAM_DATA*>(data);
    if (r->Signature1 != 0 || r->Signature2 != 0xFFFFFFFF) return FT_INVALID_PARAMETER;
#endif
    r->VendorId = d.vid;
    r->ProductId = d.pid;
    put(r->Manufacturer, 32, "QEL");
    put(r->ManufacturerId, 16, "QE");
    put(r->Description, 64, d.description);
    put(r->SerialNumber, 16, d.serial);
    r->MaxPower = 100;
    r->USBVersion = 0x0200;
    return FT_OK;
}

#ifndef D2XX_SIM_OLD
D2XX_EXPORT FT_STATUS FT_SetLatencyTimer(FT_HANDLE handle, UCHAR ms) {
    LIVE_HANDLE(handle);
    if (const char* v = std::getenv("TYX_D2XX_LATENCY_CALL"); v && std::string(v) == "refuse")
        return FT_NOT_SUPPORTED;
    if (ms < 2) return FT_INVALID_PARAMETER;
    h->latencyMs = ms;
    return FT_OK;
}
#endif

// Test access: a figure of the device with this serial number ("latency" of its open handle, -1
// when closed; "opens"; "present").
D2XX_EXPORT long D2XXSIM_Query(const char* serial, const char* what) {
    std::lock_guard<std::mutex> lock(g_mutex);
    LoadDevices();
    if (!serial || !what) return -1;
    for (auto& d : g_devices) {
        if (d->serial != serial) continue;
        const std::string w = what;
        if (w == "latency") return d->live ? d->live->latencyMs : -1;
        if (w == "opens") return d->opens;
        if (w == "present") return d->gone ? 0 : 1;
    }
    return -1;
}

// Test access: unplugs the device with this serial number after its next `afterWrites` writes, for
// `awayOpens` open attempts (-1: for ever). False when there is no such device.
D2XX_EXPORT bool D2XXSIM_Vanish(const char* serial, long afterWrites, long awayOpens) {
    std::lock_guard<std::mutex> lock(g_mutex);
    LoadDevices();
    for (auto& d : g_devices) {
        if (!serial || d->serial != serial) continue;
        d->vanishAfterWrites = afterWrites + (d->live ? d->live->writes : 0);
        d->awayOpens = awayOpens;
        return true;
    }
    return false;
}

// The D2XX calls the debugger library needs, implemented on libftdi1, for machines without FTDI's
// own driver library. Only the units' identities are listed and opened (0403/F9D0, 0403/F9D1,
// 0403/F9D2 and 1C63/4440), in that order and by bus position within each.
//
// libftdi1 has no receive queue count: FT_GetQueueStatus and FT_Read take what the converter sent
// into a buffer of the handle (one bulk read, which returns at the converter's next packet, at most
// one latency period later). FT_GetStatus reports a device that went away (a failed transfer) as
// FT_IO_ERROR.
#include <libftdi1/ftdi.h>
#include <libusb-1.0/libusb.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "library/transport/d2xx_api.h"

using namespace d2xx;

// Implements the D2XX entry points on libftdi1. Enumerate fills a process-wide list of units (bus,
// address, description, serial). FT_ListDevices, FT_Open and FT_OpenEx pick entries from that
// list, and Open turns an entry into a heap Handle that owns its own ftdi_context. Every exported
// call on an open handle except FT_Close starts with LIVE_HANDLE, which takes the shared g_mutex,
// rejects a null or closed handle and refuses all further work once a failed transfer has marked
// the handle dead. Bytes read from the converter pile up in the handle's buffer through Poll, and
// FT_Read and FT_GetQueueStatus serve them from there.
#define D2XX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Identity {
    int vendor, product;
};
// The order of kUnits is the order of g_list. Enumerate appends each identity's devices in turn,
// so D2XX indices count through every 0403/F9D0 unit before reaching any 0403/F9D1 unit.
constexpr Identity kUnits[] = {{0x0403, 0xF9D0}, {0x0403, 0xF9D1}, {0x0403, 0xF9D2}, {0x1C63, 0x4440}};

// Bus and address let Open reach the same unit again later. The strings stay empty when they could
// not be read.
struct Listed {
    uint8_t bus = 0, address = 0;
    std::string description, serial;
};

// g_mutex serializes every exported call except D2XXFTDI_DecodeEeprom, so the list and all handles
// are only touched under it.
std::mutex g_mutex;
std::vector<Listed> g_list;
// g_listed is set once Enumerate has run, even if that run failed. FT_Open and FT_ListDevices by
// index enumerate only while it is false, so their indices refer to the last list built. The
// number-only query and FT_OpenEx always rebuild the list.
bool g_listed = false;

// Enumerates the units; false when USB cannot be used at all.
bool Enumerate() {
    // The list is cleared and marked listed before ftdi_new is checked, so a failed ftdi_new
    // leaves an empty list that still counts as listed.
    g_list.clear();
    g_listed = true;
    ftdi_context* ctx = ftdi_new();
    if (!ctx) return false;
    bool ok = true;
    for (const Identity& id : kUnits) {
        ftdi_device_list* devices = nullptr;
        const int n = ftdi_usb_find_all(ctx, &devices, id.vendor, id.product);
        // A negative count for one identity stops the scan. Units already found for earlier
        // identities stay in the list, but the result is false.
        if (n < 0) {
            ok = false;
            break;
        }
        for (ftdi_device_list* d = devices; d; d = d->next) {
            Listed l;
            l.bus = libusb_get_bus_number(d->dev);
            l.address = libusb_get_device_address(d->dev);
            char description[128] = {}, serial[64] = {};
            // If the strings cannot be read, the unit is still listed with empty strings and can
            // be opened by index.
            if (ftdi_usb_get_strings(ctx, d->dev, nullptr, 0, description, sizeof description, serial,
                                     sizeof serial) == 0) {
                l.description = description;
                l.serial = serial;
            }
            g_list.push_back(l);
        }
        ftdi_list_free(&devices);
    }
    ftdi_free(ctx);
    return ok;
}

// Per-open state, owned by the caller from Open until FT_Close. bits, stop and parity remember the
// last line settings, because ftdi_set_line_property2, used for break, needs all three again.
struct Handle {
    ftdi_context* ctx = nullptr;
    bool dead = false;
    std::vector<uint8_t> received;
    ftdi_bits_type bits = BITS_8;
    ftdi_stopbits_type stop = STOP_BIT_1;
    ftdi_parity_type parity = NONE;
};

// A failed transfer: the device went away (or the bus failed).
FT_STATUS Failed(Handle& h, int result) {
    // Only these three results mark the handle dead. Any other failure returns FT_IO_ERROR but
    // leaves the handle usable.
    if (result == -666 || result == LIBUSB_ERROR_NO_DEVICE || result == LIBUSB_ERROR_IO) h.dead = true;
    return FT_IO_ERROR;
}

// Takes what the converter sent into the handle's buffer.
FT_STATUS Poll(Handle& h) {
    unsigned char buf[4096];
    // A single ftdi_read_data call of up to 4096 bytes. A zero-byte result appends nothing. Data
    // stays buffered until FT_Read takes it or FT_Purge clears it.
    const int n = ftdi_read_data(h.ctx, buf, sizeof buf);
    if (n < 0) return Failed(h, n);
    h.received.insert(h.received.end(), buf, buf + n);
    return FT_OK;
}

FT_STATUS Open(const Listed& l, FT_HANDLE* out) {
    if (!out) return FT_INVALID_PARAMETER;
    auto* h = new Handle;
    h->ctx = ftdi_new();
    if (!h->ctx) {
        delete h;
        return FT_INSUFFICIENT_RESOURCES;
    }
    // The unit is reopened by the bus position recorded during enumeration. One libftdi result
    // maps to FT_DEVICE_NOT_FOUND, and every other failure maps to FT_DEVICE_NOT_OPENED.
    const int r = ftdi_usb_open_bus_addr(h->ctx, l.bus, l.address);
    if (r < 0) {
        ftdi_free(h->ctx);
        delete h;
        return r == -3 ? FT_DEVICE_NOT_FOUND : FT_DEVICE_NOT_OPENED;
    }
    *out = h;
    return FT_OK;
}

// The macro declares lock and h in the caller's scope, so it must be the first statement and
// appear only once per function. A dead handle answers FT_IO_ERROR to everything until it is
// closed.
#define LIVE_HANDLE(handle)                                                                                  \
    std::lock_guard<std::mutex> lock(g_mutex);                                                               \
    Handle* h = static_cast<Handle*>(handle);                                                                \
    if (!h || !h->ctx) return FT_INVALID_HANDLE;                                                             \
    if (h->dead) return FT_IO_ERROR;

FT_STATUS Result(Handle& h, int r) {
    return r < 0 ? Failed(h, r) : FT_OK;
}

void CopyText(char* dst, size_t size, const char* src) {
    if (!dst) return;
    // At most size-1 characters are copied, then a terminator is added. A 40-character product
    // copied into Description (64) fits whole; copied into Manufacturer (32) it would keep 31
    // characters.
    const size_t n = strnlen(src, size - 1);
    std::memcpy(dst, src, n);
    dst[n] = 0;
}

// The decoded EEPROM of ctx into a D2XX record (current layout).
FT_STATUS DecodeInto(ftdi_context* ctx, FT_PROGRAM_DATA* r) {
    if (ftdi_eeprom_decode(ctx, 0) < 0) return FT_EEPROM_READ_FAILED;
    // v starts at 0 and the getter's result is ignored, so a value that cannot be read decodes as
    // 0.
    auto value = [ctx](ftdi_eeprom_value name) {
        int v = 0;
        ftdi_get_eeprom_value(ctx, name, &v);
        return v;
    };
    r->VendorId = WORD(value(VENDOR_ID));
    r->ProductId = WORD(value(PRODUCT_ID));
    r->MaxPower = WORD(value(MAX_POWER));
    // Flag fields are normalized to 0 or 1. PnP and Rev4 are fixed at 1, and ManufacturerId is
    // always empty.
    r->SelfPowered = WORD(value(SELF_POWERED) ? 1 : 0);
    r->RemoteWakeup = WORD(value(REMOTE_WAKEUP) ? 1 : 0);
    r->PnP = 1;
    r->IsoIn = UCHAR(value(IN_IS_ISOCHRONOUS) ? 1 : 0);
    r->IsoOut = UCHAR(value(OUT_IS_ISOCHRONOUS) ? 1 : 0);
    r->PullDownEnable = UCHAR(value(SUSPEND_PULL_DOWNS) ? 1 : 0);
    r->SerNumEnable = UCHAR(value(USE_SERIAL) ? 1 : 0);
    r->USBVersionEnable = UCHAR(value(USE_USB_VERSION) ? 1 : 0);
    r->USBVersion = WORD(value(USB_VERSION));
    r->Rev4 = 1;
    char manufacturer[128] = {}, product[128] = {}, serial[128] = {};
    if (ftdi_eeprom_get_strings(ctx, manufacturer, sizeof manufacturer, product, sizeof product, serial,
                                sizeof serial) < 0)
        return FT_EEPROM_READ_FAILED;
    CopyText(r->Manufacturer, 32, manufacturer);
    CopyText(r->ManufacturerId, 16, "");
    CopyText(r->Description, 64, product);
    CopyText(r->SerialNumber, 16, serial);
    return FT_OK;
}

bool Signed(const void* data) {
    const auto* r = static_cast<const FT_PROGRAM_DATA*>(data);
    // The caller must pre-fill Signature1 = 0 and Signature2 = 0xFFFFFFFF. FT_EE_Read and
    // D2XXFTDI_DecodeEeprom refuse any record without them before touching it further.
    return r->Signature1 == 0 && r->Signature2 == 0xFFFFFFFF;
}

} // namespace

D2XX_EXPORT FT_STATUS FT_GetLibraryVersion(DWORD* version) {
    if (!version) return FT_INVALID_PARAMETER;
    *version = 0x00030000; // takes the record with the signature header
    return FT_OK;
}

D2XX_EXPORT FT_STATUS FT_ListDevices(void* arg1, void* arg2, DWORD flags) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // With FT_LIST_NUMBER_ONLY, arg1 is a DWORD* that receives the count, which is stored even
    // when enumeration partly failed. With FT_LIST_BY_INDEX, arg1 carries the index itself, cast
    // to a pointer.
    if (flags & FT_LIST_NUMBER_ONLY) {
        if (!arg1) return FT_INVALID_PARAMETER;
        const bool ok = Enumerate();
        *static_cast<DWORD*>(arg1) = DWORD(g_list.size());
        return ok ? FT_OK : FT_IO_ERROR;
    }
    if (flags & FT_LIST_BY_INDEX) {
        if (!g_listed) Enumerate();
        const size_t index = size_t(reinterpret_cast<uintptr_t>(arg1));
        if (index >= g_list.size()) return FT_DEVICE_NOT_FOUND;
        if (!arg2) return FT_INVALID_PARAMETER;
        const std::string& text =
            (flags & FT_OPEN_BY_DESCRIPTION) ? g_list[index].description : g_list[index].serial;
        // arg2 needs 64 bytes. A 10-character serial copies 11 bytes, terminator included. A
        // 70-character one copies 64 bytes, the last of which is a character, so the next line
        // overwrites it with 0.
        std::memcpy(arg2, text.c_str(), std::min<size_t>(text.size(), 63) + 1);
        static_cast<char*>(arg2)[std::min<size_t>(text.size(), 63)] = 0;
        return FT_OK;
    }
    return FT_INVALID_PARAMETER;
}

D2XX_EXPORT FT_STATUS FT_Open(int index, FT_HANDLE* handle) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_listed) Enumerate();
    if (index < 0 || size_t(index) >= g_list.size()) return FT_DEVICE_NOT_FOUND;
    return Open(g_list[size_t(index)], handle);
}

D2XX_EXPORT FT_STATUS FT_OpenEx(void* arg, DWORD flags, FT_HANDLE* handle) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!arg) return FT_INVALID_PARAMETER;
    Enumerate();
    // Matching is exact, against the description when FT_OPEN_BY_DESCRIPTION is set and against
    // the serial otherwise. The first listed match is opened.
    const std::string wanted = static_cast<const char*>(arg);
    for (const Listed& l : g_list)
        if (((flags & FT_OPEN_BY_DESCRIPTION) ? l.description : l.serial) == wanted) return Open(l, handle);
    return FT_DEVICE_NOT_FOUND;
}

D2XX_EXPORT FT_STATUS FT_Close(FT_HANDLE handle) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Handle* h = static_cast<Handle*>(handle);
    if (!h || !h->ctx) return FT_INVALID_HANDLE;
    // A dead handle skips ftdi_usb_close but is still freed. The handle pointer must not be used
    // after this call.
    if (!h->dead) ftdi_usb_close(h->ctx);
    ftdi_free(h->ctx);
    h->ctx = nullptr;
    delete h;
    return FT_OK;
}

D2XX_EXPORT FT_STATUS FT_GetStatus(FT_HANDLE handle, DWORD* rx, DWORD* tx, DWORD* events) {
    LIVE_HANDLE(handle);
    // No poll is made here, so rx counts only bytes already buffered. tx and events are always 0.
    if (rx) *rx = DWORD(h->received.size());
    if (tx) *tx = 0;
    if (events) *events = 0;
    return FT_OK;
}

D2XX_EXPORT FT_STATUS FT_GetQueueStatus(FT_HANDLE handle, DWORD* count) {
    LIVE_HANDLE(handle);
    if (!count) return FT_INVALID_PARAMETER;
    // One poll is made, then the buffer size is reported even if the poll failed. The poll's
    // status is returned.
    const FT_STATUS s = Poll(*h);
    *count = DWORD(h->received.size());
    return s;
}

D2XX_EXPORT FT_STATUS FT_Read(FT_HANDLE handle, void* buffer, DWORD count, DWORD* read) {
    LIVE_HANDLE(handle);
    if (!buffer || !read) return FT_INVALID_PARAMETER;
    // At most one poll is made when the buffer is short, and its status is ignored, so the call
    // can return fewer than count bytes with FT_OK. For example, count 10 with 4 bytes buffered
    // and a poll that brings 3 reads 7. A failure that killed the handle shows up on the next
    // call.
    if (h->received.size() < count) Poll(*h);
    const size_t n = std::min<size_t>(count, h->received.size());
    std::memcpy(buffer, h->received.data(), n);
    h->received.erase(h->received.begin(), h->received.begin() + long(n));
    *read = DWORD(n);
    return FT_OK;
}

D2XX_EXPORT FT_STATUS FT_Write(FT_HANDLE handle, const void* buffer, DWORD count, DWORD* written) {
    LIVE_HANDLE(handle);
    if (!buffer || !written) return FT_INVALID_PARAMETER;
    const int n = ftdi_write_data(h->ctx, static_cast<const unsigned char*>(buffer), int(count));
    *written = n > 0 ? DWORD(n) : 0;
    return n < 0 ? Failed(*h, n) : FT_OK;
}

D2XX_EXPORT FT_STATUS FT_Purge(FT_HANDLE handle, ULONG mask) {
    LIVE_HANDLE(handle);
    if (mask & FT_PURGE_RX) {
        // The local buffer is cleared before the converter's receive flush. If that flush fails,
        // the transmit flush is not tried.
        h->received.clear();
        if (const int r = ftdi_tciflush(h->ctx); r < 0) return Failed(*h, r);
    }
    if (mask & FT_PURGE_TX) return Result(*h, ftdi_tcoflush(h->ctx));
    return FT_OK;
}

D2XX_EXPORT FT_STATUS FT_SetBaudRate(FT_HANDLE handle, ULONG baud) {
    LIVE_HANDLE(handle);
    return ftdi_set_baudrate(h->ctx, int(baud)) < 0 ? FT_INVALID_BAUD_RATE : FT_OK;
}

D2XX_EXPORT FT_STATUS FT_SetDivisor(FT_HANDLE handle, WORD divisor) {
    LIVE_HANDLE(handle);
    // The converter's 3 MHz clock divided (libftdi works with speeds).
    return ftdi_set_baudrate(h->ctx, divisor == 0 ? 3000000 : 3000000 / divisor) < 0 ? FT_INVALID_BAUD_RATE
                                                                                     : FT_OK;
}

D2XX_EXPORT FT_STATUS FT_SetDataCharacteristics(FT_HANDLE handle, UCHAR wordLength, UCHAR stopBits,
                                                UCHAR parity) {
    LIVE_HANDLE(handle);
    // Accepted values are 7 or 8 data bits, stopBits 0 (one) or 2 (two), and parity codes 0 to 4.
    if ((wordLength != 7 && wordLength != 8) || (stopBits != 0 && stopBits != 2) || parity > 4)
        return FT_INVALID_PARAMETER;
    h->bits = wordLength == 7 ? BITS_7 : BITS_8;
    h->stop = stopBits == 2 ? STOP_BIT_2 : STOP_BIT_1;
    h->parity = ftdi_parity_type(parity); // same codes: none, odd, even, mark, space
    return Result(*h, ftdi_set_line_property(h->ctx, h->bits, h->stop, h->parity));
}

D2XX_EXPORT FT_STATUS FT_SetFlowControl(FT_HANDLE handle, WORD mode, UCHAR xon, UCHAR xoff) {
    LIVE_HANDLE(handle);
    // Mode 0x0400 goes to ftdi_setflowctrl_xonxoff with the given characters. Every other mode is
    // passed to ftdi_setflowctrl unchanged.
    if (mode == 0x0400) return Result(*h, ftdi_setflowctrl_xonxoff(h->ctx, xon, xoff));
    return Result(*h, ftdi_setflowctrl(h->ctx, mode)); // the same mode bits as SIO_*_HS
}

D2XX_EXPORT FT_STATUS FT_SetTimeouts(FT_HANDLE handle, ULONG readMs, ULONG writeMs) {
    LIVE_HANDLE(handle);
    // 0 keeps libftdi's own transfer time-outs.
    if (readMs) h->ctx->usb_read_timeout = int(readMs);
    if (writeMs) h->ctx->usb_write_timeout = int(writeMs);
    return FT_OK;
}

D2XX_EXPORT FT_STATUS FT_SetChars(FT_HANDLE handle, UCHAR event, UCHAR eventOn, UCHAR error, UCHAR errorOn) {
    LIVE_HANDLE(handle);
    // The event character is set first. If that fails, the error character is left untouched.
    if (const int r = ftdi_set_event_char(h->ctx, event, eventOn); r < 0) return Failed(*h, r);
    return Result(*h, ftdi_set_error_char(h->ctx, error, errorOn));
}

D2XX_EXPORT FT_STATUS FT_SetDtr(FT_HANDLE handle) {
    LIVE_HANDLE(handle);
    return Result(*h, ftdi_setdtr(h->ctx, 1));
}

D2XX_EXPORT FT_STATUS FT_ClrDtr(FT_HANDLE handle) {
    LIVE_HANDLE(handle);
    return Result(*h, ftdi_setdtr(h->ctx, 0));
}

D2XX_EXPORT FT_STATUS FT_SetRts(FT_HANDLE handle) {
    LIVE_HANDLE(handle);
    return Result(*h, ftdi_setrts(h->ctx, 1));
}

D2XX_EXPORT FT_STATUS FT_ClrRts(FT_HANDLE handle) {
    LIVE_HANDLE(handle);
    return Result(*h, ftdi_setrts(h->ctx, 0));
}

D2XX_EXPORT FT_STATUS FT_GetModemStatus(FT_HANDLE handle, ULONG* status) {
    LIVE_HANDLE(handle);
    if (!status) return FT_INVALID_PARAMETER;
    unsigned short s = 0;
    if (const int r = ftdi_poll_modem_status(h->ctx, &s); r < 0) return Failed(*h, r);
    *status = s & 0xF0; // CTS, DSR, RI, DCD as D2XX places them
    return FT_OK;
}

D2XX_EXPORT FT_STATUS FT_SetBreakOn(FT_HANDLE handle) {
    LIVE_HANDLE(handle);
    // Break is sent with the stored line settings, so framing from FT_SetDataCharacteristics is
    // kept. Before that call, the Handle defaults of 8 data bits, 1 stop bit and no parity are
    // used.
    return Result(*h, ftdi_set_line_property2(h->ctx, h->bits, h->stop, h->parity, BREAK_ON));
}

D2XX_EXPORT FT_STATUS FT_SetBreakOff(FT_HANDLE handle) {
    LIVE_HANDLE(handle);
    return Result(*h, ftdi_set_line_property2(h->ctx, h->bits, h->stop, h->parity, BREAK_OFF));
}

D2XX_EXPORT FT_STATUS FT_ResetDevice(FT_HANDLE handle) {
    LIVE_HANDLE(handle);
    return Result(*h, ftdi_usb_reset(h->ctx));
}

D2XX_EXPORT FT_STATUS FT_SetLatencyTimer(FT_HANDLE handle, UCHAR ms) {
    LIVE_HANDLE(handle);
    // A latency of 0 is rejected here, before reaching libftdi.
    if (ms < 1) return FT_INVALID_PARAMETER;
    return Result(*h, ftdi_set_latency_timer(h->ctx, ms));
}

D2XX_EXPORT FT_STATUS FT_EE_Read(FT_HANDLE handle, void* data) {
    LIVE_HANDLE(handle);
    // The record's signature is checked before any USB traffic. ftdi_read_eeprom fills ctx's
    // buffer, and DecodeInto then reads from it.
    if (!data || !Signed(data)) return FT_INVALID_PARAMETER;
    if (const int r = ftdi_read_eeprom(h->ctx); r < 0) return r == -2 ? FT_IO_ERROR : FT_EEPROM_READ_FAILED;
    return DecodeInto(h->ctx, static_cast<FT_PROGRAM_DATA*>(data));
}

D2XX_EXPORT FT_STATUS FT_EE_Program(FT_HANDLE handle, void*) {
    LIVE_HANDLE(handle);
    return FT_NOT_SUPPORTED; // the units' EEPROM is written by their maker only
}

// Decodes an EEPROM image of a converter of the given libftdi chip type into record, as FT_EE_Read
// does with the EEPROM it reads (tests check the decoding on images they build).
D2XX_EXPORT FT_STATUS D2XXFTDI_DecodeEeprom(const unsigned char* image, int size, int chipType,
                                            void* record) {
    if (!image || size <= 0 || !record || !Signed(record)) return FT_INVALID_PARAMETER;
    ftdi_context* ctx = ftdi_new();
    if (!ctx) return FT_INSUFFICIENT_RESOURCES;
    // chipType is taken as a libftdi ftdi_chip_type value as it stands, without range checking.
    ctx->type = ftdi_chip_type(chipType);
    FT_STATUS status = FT_EEPROM_READ_FAILED;
    // The defaults of the chip type give the EEPROM its size (128 bytes: a 93C46). libftdi1 sets them
    // only for an open device; it does not touch the device for that, so a placeholder stands in for
    // the moment of the call.
    static unsigned char placeholder[1];
    ftdi_set_usbdev(ctx, reinterpret_cast<libusb_device_handle*>(placeholder));
    const int defaults = ftdi_eeprom_initdefaults(ctx, nullptr, nullptr, nullptr);
    ftdi_set_usbdev(ctx, nullptr);
    // status stays FT_EEPROM_READ_FAILED when either the defaults or taking the image fails. The
    // context is freed on every path after it was created.
    if (defaults == 0 && ftdi_set_eeprom_buf(ctx, image, size) == 0) {
        status = DecodeInto(ctx, static_cast<FT_PROGRAM_DATA*>(record));
    }
    ftdi_free(ctx);
    return status;
}

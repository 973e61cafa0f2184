/*
 * Enumerates USB units through the D2XX driver and picks one from a configured setting.
 * ListUsbUnits lists the driver's devices and opens each one to read its EEPROM identity, keeping
 * only those whose vendor, product and description match a unit. UsbSingleDeviceIs checks the
 * product of a sole attached device. CreateUsbConnection builds a TD2Comm whose reconnect handler
 * rebinds the shared link and checks the unit again. UsbIndexForSetting turns a setting text (a
 * plain description, a "#serial" suffix or a trailing digit) into a device index using the listed
 * entries.
 */
#include "library/interface/usb_units.h"

#include <cstring>

#include "library/interface/common_functions.h"
#include "library/link/communication_log.h"
#include "library/link/library_errors.h"
#include "library/link/link_layer.h"
#include "library/transport/d2xx_library.h"

namespace qel {

using namespace d2xx;

namespace {

constexpr WORD kFtdiVendor = 0x0403;
constexpr WORD kProductTyxN9 = 0xF9D0, kProductTyxN = 0xF9D1, kProductKeldo = 0xF9D2;
constexpr WORD kOtherVendor = 0x1C63, kOtherProduct = 0x4440;

// For kFtdiVendor the driver-reported description must match as well; the third identity is
// accepted on vendor and product alone.
bool IsUnitIdentity(WORD vendor, WORD product, const std::string& description) {
    if (vendor == kFtdiVendor && (product == kProductTyxN9 || product == kProductTyxN))
        return description == "QEL TYX-N9" || description == "QEL TYX-N";
    if (vendor == kFtdiVendor && product == kProductKeldo) return description == "QEL KELDO";
    return vendor == kOtherVendor && product == kOtherProduct;
}

// A text the driver wrote into buf (cut at the buffer's end when it is not terminated).
std::string DriverText(const char* buf, size_t size) {
    return std::string(buf, strnlen(buf, size));
}

// FT_ListDevices by index: the serial number or the description of device i.
bool ListText(DWORD i, DWORD what, std::string& out) {
    char buf[256] = {};
    const FT_STATUS status =
        Ftdi().ListDevicesByIndex(reinterpret_cast<void*>(uintptr_t(i)), buf, FT_LIST_BY_INDEX | what);
    // The buffer is zero-filled and the length passed is one less than its size, so the text ends
    // at the buffer's end even when the driver fills it completely.
    out = DriverText(buf, sizeof buf - 1);
    return status == FT_OK;
}

bool DeviceCount(DWORD& count) {
    count = 0;
    return Ftdi().ListDevicesCount(&count, nullptr, FT_LIST_NUMBER_ONLY) == FT_OK;
}

// The EEPROM identity of an open device; zeros when the read fails.
struct Identity {
    WORD vendor = 0, product = 0;
    std::string description;
};
Identity ReadIdentity(FT_HANDLE handle) {
    DeviceEepromRecord record;
    Identity id;
    if (ReadDeviceEeprom(handle, record.data) != FT_OK) return id;
    id.vendor = record.data.VendorId;
    id.product = record.data.ProductId;
    id.description = DriverText(record.description, sizeof record.description);
    return id;
}

int LastDigitOf(const std::string& text) {
    // Returns the last character minus '0', which lies in 0..9 only for a digit. Any other
    // character gives a value outside that range, and an empty text gives 0.
    return text.empty() ? 0 : static_cast<unsigned char>(text.back()) - 48;
}

std::string EntryText(const uint8_t* text) {
    // Entry texts are length-prefixed: the first byte is the length and the characters follow it.
    return std::string(reinterpret_cast<const char*>(text + 1), text[0]);
}

} // namespace

bool ListUsbUnits(int32_t& count, DeviceInfoEntry* devices) {
    count = 0;
    if (!FtdiAvailable()) return false;
    DWORD total = 0;
    // result is overwritten by each entry's list calls, so the returned value reflects the last
    // entry processed, or the count query when no devices exist.
    bool result = DeviceCount(total);
    if (!result) return false;
    const DWORD listed = std::min<DWORD>(total, kMaxUsbEntries);
    std::vector<DeviceInfoEntry> entries(listed);
    for (DWORD i = 0; i < listed; ++i) {
        DeviceInfoEntry& e = entries[i];
        std::memset(&e, 0, sizeof e);
        std::string serial, description;
        result = ListText(i, FT_OPEN_BY_SERIAL_NUMBER, serial);
        ToTextBuf(e.serial, 255, serial);
        if (result) result = ListText(i, FT_OPEN_BY_DESCRIPTION, description);
        ToTextBuf(e.description, 255, result ? description : std::string());
        FT_HANDLE handle = nullptr;
        // A device that cannot be opened, or whose identity does not match, gets an empty
        // description; the second pass then drops it.
        if (Ftdi().Open(int(i), &handle) != FT_OK) {
            e.description[0] = 0;
            continue;
        }
        const Identity id = ReadIdentity(handle);
        Ftdi().Close(handle);
        if (!IsUnitIdentity(id.vendor, id.product, id.description)) e.description[0] = 0;
    }
    for (DWORD i = 0; i < listed; ++i) {
        if (entries[i].description[0] == 0) continue;
        // index keeps the driver's position of each kept unit, while devices is filled without
        // gaps. When devices is given, it must have room for every kept entry.
        entries[i].index = int32_t(i);
        if (devices) std::memcpy(&devices[count], &entries[i], sizeof(DeviceInfoEntry));
        ++count;
    }
    return result;
}

bool UsbSingleDeviceIs(uint16_t product1, uint16_t product2) {
    if (!FtdiAvailable()) return false;
    DWORD total = 0;
    if (!DeviceCount(total)) return false;
    // With zero devices, several devices or one that cannot be opened, the answer is true. Only a
    // single openable device is checked against the two products, and a failed identity read gives
    // vendor 0, so it answers false.
    if (total != 1) return true;
    FT_HANDLE handle = nullptr;
    if (Ftdi().Open(0, &handle) != FT_OK) return true;
    const Identity id = ReadIdentity(handle);
    Ftdi().Close(handle);
    return id.vendor == kFtdiVendor && (id.product == product1 || id.product == product2);
}

std::unique_ptr<TD2Comm> CreateUsbConnection() {
    if (!FtdiAvailable()) throw EtyxNDriversNotFound("Unable to load FT2dxx Drivers");
    auto comm = std::make_unique<TD2Comm>();
    // The handler captures the raw pointer, which stays valid only while the returned object
    // lives.
    comm->OnReconnect = [device = comm.get()] {
        QelLink().SetDevice(device);
        QelLink().CheckUnit();
    };
    comm->OnEvent = [](const std::string& text) { LogNote(text); };
    return comm;
}

int32_t UsbIndexForSetting(const std::string& configured, const DeviceInfoEntry* entries, int32_t count,
                           bool variant1) {
    const size_t hash = configured.find('#');
    auto bySerial = [&](int32_t fallback) {
        const std::string serial = configured.substr(hash + 1);
        for (int32_t i = 0; i < count; ++i)
            if (EntryText(entries[i].serial) == serial) return entries[i].index;
        return fallback;
    };
    const int d = LastDigitOf(configured);
    // A plain description (no "#", no final digit) names the first unit listed with it.
    if (hash == std::string::npos && (d < 0 || d > 9)) {
        for (int32_t i = 0; i < count; ++i)
            if (EntryText(entries[i].description) == configured) return entries[i].index;
    }
    if (variant1) {
        // With a "#", the serial is looked up and falls back to index 0. Otherwise the final digit
        // selects from the listed entries when it is within count: "USB2" with 3 entries gives
        // entries[2].index, and with 2 entries gives 0.
        if (hash != std::string::npos) return bySerial(0);
        return d >= 0 && d <= count - 1 ? entries[d].index : 0;
    }
    // Otherwise the serial match or the final digit is returned as is when it lies in 1..9, and
    // anything else gives the first entry's index (0 when nothing is listed). For example, "USB0"
    // gives d 0 and so entries[0].index.
    const int32_t device = hash != std::string::npos ? bySerial(0) : d;
    if (device >= 1 && device <= 9) return device;
    return count > 0 ? entries[0].index : 0;
}

} // namespace qel

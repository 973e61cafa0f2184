/*
 * Loads the D2XX driver library at run time with dlopen and resolves its functions by name into
 * one process-wide binding record. BindFtdiLibrary tries the candidate paths in order, and Ftdi()
 * hands the resolved function table to the transport. The same record remembers the last failed
 * status and its text for messages. ReadDeviceEeprom reads the driver library's version once and
 * picks the EEPROM record layout that version takes.
 */
#include "library/transport/d2xx_library.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "common/immortal.h"

namespace qel {

using namespace d2xx;

namespace {

// handle is kept while the library stays open even if binding was incomplete; in that case fn
// stays empty and bound is false.
struct D2xxBinding {
    void* handle = nullptr;
    std::string path;
    bool bound = false;
    D2xxFunctions fn;
    DWORD libraryVersion = 0; // 0 until read
    uint32_t lastStatus = 0;
    std::string lastStatusText;
};

// Every call returns the same process-wide record.
D2xxBinding& Binding() {
    static Immortal<D2xxBinding> binding;
    return binding.get();
}

// The folder of this shared library (the install's dll folder).
std::string OwnFolder() {
    // dladdr on a function inside this shared object yields the object's own file path. On failure
    // an empty string is returned, and the caller then uses a bare file name.
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&OwnFolder), &info) == 0 || !info.dli_fname) return {};
    return std::filesystem::path(info.dli_fname).parent_path().string();
}

template <class F> bool Look(void* handle, const char* name, F& out) {
    // A missing symbol leaves the pointer null.
    out = reinterpret_cast<F>(::dlsym(handle, name));
    return out != nullptr;
}

// Binds every function; true when all required ones were found (all are looked up in any case).
bool BindAll(void* h, D2xxFunctions& f) {
    // FT_GetLibraryVersion and FT_SetLatencyTimer are optional: they are looked up but do not
    // affect the result, so callers must check them for null.
    Look(h, "FT_GetLibraryVersion", f.GetLibraryVersion);
    bool ok = true;
    ok &= Look(h, "FT_EE_Read", f.EE_Read);
    ok &= Look(h, "FT_EE_Program", f.EE_Program);
    ok &= Look(h, "FT_SetDivisor", f.SetDivisor);
    ok &= Look(h, "FT_Open", f.Open);
    ok &= Look(h, "FT_Close", f.Close);
    ok &= Look(h, "FT_Read", f.Read);
    ok &= Look(h, "FT_Write", f.Write);
    ok &= Look(h, "FT_SetBaudRate", f.SetBaudRate);
    ok &= Look(h, "FT_SetDataCharacteristics", f.SetDataCharacteristics);
    ok &= Look(h, "FT_SetFlowControl", f.SetFlowControl);
    ok &= Look(h, "FT_ResetDevice", f.ResetDevice);
    ok &= Look(h, "FT_SetDtr", f.SetDtr);
    ok &= Look(h, "FT_ClrDtr", f.ClrDtr);
    ok &= Look(h, "FT_SetRts", f.SetRts);
    ok &= Look(h, "FT_ClrRts", f.ClrRts);
    ok &= Look(h, "FT_GetModemStatus", f.GetModemStatus);
    ok &= Look(h, "FT_SetChars", f.SetChars);
    ok &= Look(h, "FT_Purge", f.Purge);
    ok &= Look(h, "FT_SetTimeouts", f.SetTimeouts);
    ok &= Look(h, "FT_GetQueueStatus", f.GetQueueStatus);
    // The same symbol is stored under two pointer types, one for counting devices and one for
    // listing them by index.
    ok &= Look(h, "FT_ListDevices", f.ListDevicesCount);
    ok &= Look(h, "FT_ListDevices", f.ListDevicesByIndex);
    ok &= Look(h, "FT_OpenEx", f.OpenEx);
    ok &= Look(h, "FT_SetBreakOff", f.SetBreakOff);
    ok &= Look(h, "FT_SetBreakOn", f.SetBreakOn);
    ok &= Look(h, "FT_GetStatus", f.GetStatus);
    Look(h, "FT_SetLatencyTimer", f.SetLatencyTimer);
    return ok;
}

bool TryBind(const std::string& path) {
    D2xxBinding& b = Binding();
    // RTLD_NOW resolves everything at load time, so a library with unresolvable dependencies fails
    // here and not at a later call.
    void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) return false;
    D2xxFunctions f;
    b.handle = h;
    b.path = path;
    b.bound = BindAll(h, f);
    b.fn = b.bound ? f : D2xxFunctions{};
    // Returns true whenever the library opened, even with functions missing. That ends the
    // candidate search in BindFtdiLibrary, whose result is then bound.
    return true;
}

template <class A, class B> void CopyFields(const A& from, B& to) {
    to.VendorId = from.VendorId;
    to.ProductId = from.ProductId;
    to.Manufacturer = from.Manufacturer;
    to.ManufacturerId = from.ManufacturerId;
    to.Description = from.Description;
    to.SerialNumber = from.SerialNumber;
    to.MaxPower = from.MaxPower;
    to.PnP = from.PnP;
    to.SelfPowered = from.SelfPowered;
    to.RemoteWakeup = from.RemoteWakeup;
    to.Rev4 = from.Rev4;
    to.IsoIn = from.IsoIn;
    to.IsoOut = from.IsoOut;
    to.PullDownEnable = from.PullDownEnable;
    to.SerNumEnable = from.SerNumEnable;
    to.USBVersionEnable = from.USBVersionEnable;
    to.USBVersion = from.USBVersion;
}

} // namespace

std::vector<std::string> D2xxLibraryCandidates() {
    // A non-empty QELTYX_D2XX_LIBRARY replaces the whole list. Otherwise the dynamic loader
    // searches for libftd2xx.so, and libd2xx_ftdi.so is then tried from this library's folder.
    if (const char* chosen = std::getenv("QELTYX_D2XX_LIBRARY"); chosen && *chosen) return {chosen};
    std::vector<std::string> out{"libftd2xx.so"};
    std::string own = OwnFolder();
    out.push_back((own.empty() ? std::string() : own + "/") + "libd2xx_ftdi.so");
    return out;
}

bool BindFtdiLibrary() {
    // Any earlier binding is dropped first, so a failed rebind leaves nothing bound.
    UnbindFtdiLibrary();
    for (const std::string& candidate : D2xxLibraryCandidates())
        if (TryBind(candidate)) return Binding().bound;
    return false;
}

bool BindFtdiLibraryAt(const std::string& path) {
    UnbindFtdiLibrary();
    return TryBind(path) && Binding().bound;
}

void UnbindFtdiLibrary() {
    D2xxBinding& b = Binding();
    // The stored failure code stays; only its text and the binding itself are cleared.
    if (b.handle) ::dlclose(b.handle);
    b.handle = nullptr;
    b.path.clear();
    b.bound = false;
    b.fn = D2xxFunctions{};
    b.libraryVersion = 0;
    b.lastStatusText.clear();
    b.lastStatusText.shrink_to_fit();
    b.path.shrink_to_fit();
}

bool FtdiAvailable() {
    return Binding().handle && Binding().bound;
}

const D2xxFunctions& Ftdi() {
    return Binding().fn;
}

const std::string& FtdiLibraryPath() {
    return Binding().path;
}

FT_STATUS ReadDeviceEeprom(FT_HANDLE handle, FT_PROGRAM_DATA& record) {
    D2xxBinding& b = Binding();
    if (!FtdiAvailable()) return FT_DEVICE_NOT_OPENED;
    // The version is asked for once and cached. If the query is missing or fails, it stays 0 and
    // the older layout is used.
    if (b.libraryVersion == 0 && b.fn.GetLibraryVersion) {
        DWORD version = 0;
        if (b.fn.GetLibraryVersion(&version) == FT_OK) b.libraryVersion = version;
    }
    if (b.libraryVersion >= kFirstSignedRecordVersion) return b.fn.EE_Read(handle, &record);
    // Older libraries take the record without a signature header. The fields, including the
    // caller's text-buffer pointers, are copied in so the driver writes into the caller's buffers,
    // and the results are then copied back.
    FT_PROGRAM_DATA_OLD old{};
    CopyFields(record, old);
    const FT_STATUS status = b.fn.EE_Read(handle, &old);
    CopyFields(old, record);
    return status;
}

std::string D2xxStatusText(FT_STATUS status) {
    switch (status) {
    case FT_INVALID_HANDLE:
        return "Invalid Handle.";
    case FT_DEVICE_NOT_FOUND:
        return "Device Not Found.";
    case FT_DEVICE_NOT_OPENED:
        return "Device Not Opened.";
    case FT_IO_ERROR:
        return "General IO Error.";
    case FT_INSUFFICIENT_RESOURCES:
        return "Insufficient Resources.";
    case FT_INVALID_PARAMETER:
        return "Invalid Parameter.";
    default:
        // Codes without a text of their own show their number; for example, 7 gives ERROR CODE 7.
        return "ERROR CODE " + std::to_string(status);
    }
}

void RecordStatus(FT_STATUS status) {
    // Successes are ignored, so the last failure stays readable after later calls succeed.
    if (status == FT_OK) return;
    Binding().lastStatus = static_cast<uint32_t>(status);
    Binding().lastStatusText = D2xxStatusText(status);
}

uint32_t LastStatus() {
    return Binding().lastStatus;
}

const std::string& LastStatusText() {
    return Binding().lastStatusText;
}

DeviceEepromRecord::DeviceEepromRecord() {
    data.Signature1 = 0x00000000;
    data.Signature2 = 0xFFFFFFFF;
    data.Version = 0;
    // The text pointers refer to this record's own buffers, so an EEPROM read fills them in place.
    data.Manufacturer = manufacturer;
    data.ManufacturerId = manufacturerId;
    data.Description = description;
    data.SerialNumber = serialNumber;
}

} // namespace qel

/*
 * Opens one debugger shared library per slot with dlopen, binds the exports of the selected slot
 * into an export table, and wraps each export in a typed method that turns strings and fixed-size
 * text buffers into std::string. The order is LoadDebuggerLibraries, then SelectDebuggerLibrary
 * (which binds), then the typed calls. Until a bind succeeds, every typed call fails with
 * kNoLibraryText. The device list, port check, log and idle-hook helpers look their exports up per
 * slot with dlsym and work without a bind. Progress callbacks pass through a thread-local pointer
 * that is set only for the length of one library call.
 */
#include "control/core/library_binding.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>

#include "control/core/messages.h"
#include "control/core/text_buffers.h"

namespace tyx {

namespace {
// The length given to the library with every text buffer it writes.
constexpr int kCapacity = 255;
// Size of the device-info array handed to DBG_GET_DEVICE_INFO. The count the library returns is
// clamped to it.
constexpr int kMaxUsbDevices = 129;
} // namespace

// The warning callback is only stored here. It is registered with a library when that library's
// exports are bound.
TLibraryBinding::TLibraryBinding(std::array<std::string, kLibrarySlots> slotPaths, TMessages& messages,
                                 WarningCallbackFn warning)
    : paths_(std::move(slotPaths)), messages_(messages), warning_(warning) {}

// Unloading disconnects a bound library before its handle is closed.
TLibraryBinding::~TLibraryBinding() {
    UnloadDebuggerLibraries();
}

// Null when the slot has no handle or dlsym finds no such symbol.
void* TLibraryBinding::Lookup(int slot, const char* name) const {
    void* h = handles_[size_t(slot)];
    return h ? dlsym(h, name) : nullptr;
}

// A slot that already has a handle counts as loaded and is not reopened. The result is true when
// at least one slot ends with a handle. RTLD_NOW resolves all symbols at open, so a library with
// unresolved dependencies fails here rather than at its first call. RTLD_LOCAL keeps one library's
// symbols from resolving another's.
bool TLibraryBinding::LoadDebuggerLibraries() {
    bool any = false;
    for (int i = 0; i < kLibrarySlots; ++i) {
        if (handles_[size_t(i)]) {
            any = true;
            continue;
        }
        // The path keeps its case: Linux file systems tell "Vormaxu" from "vormaxu".
        std::string path = paths_[size_t(i)];
        // Only spaces and tabs are trimmed: "  lib.so\t" becomes "lib.so". A blank path leaves the
        // slot empty.
        auto b = path.find_first_not_of(" \t"), e = path.find_last_not_of(" \t");
        path = b == std::string::npos ? std::string() : path.substr(b, e - b + 1);
        handles_[size_t(i)] = path.empty() ? nullptr : dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        any = any || handles_[size_t(i)];
    }
    return any;
}

// If the bound library refuses to disconnect, the selection is abandoned and the old binding stays
// active. Otherwise the binding is dropped first, so a failed BindExports leaves the object
// unbound.
bool TLibraryBinding::SelectDebuggerLibrary(int index) {
    if (bound_ && Loaded(current_) && table_.DBG_DISCONNECT) {
        TextBuffer err;
        if (!table_.DBG_DISCONNECT(err.data(), kCapacity)) return false;
    }
    if (!Loaded(index)) return false;
    current_ = index;
    bound_ = false;
    return BindExports();
}

// TYX_BOUND_EXPORTS expands TYX_BIND once per export. Resolution stops at the first missing name.
// Because the pointers are collected in a scratch table, table_ only changes when every export
// resolved.
bool TLibraryBinding::BindExports() {
    TExportTable scratch;
    const char* missing = nullptr;
#define TYX_BIND(name, ret, params)                                                                          \
    if (!missing) {                                                                                          \
        scratch.name = reinterpret_cast<Fn_##name>(Lookup(current_, #name));                                 \
        if (!scratch.name) missing = #name;                                                                  \
    }
    TYX_BOUND_EXPORTS(TYX_BIND)
#undef TYX_BIND
    if (missing) {
        messages_.ShowTyxMessage(std::string("Could not load function: ") + missing +
                                     ". Make sure you are running the latest version.",
                                 kErrorCaption, kOk);
        return false;
    }
    // Only now are the calls through table_ enabled.
    table_ = scratch;
    bound_ = true;
    // A failed registration is shown to the user but does not undo the binding.
    if (table_.DBG_SET_WARNING_CALLBACK) {
        TextBuffer err;
        if (!table_.DBG_SET_WARNING_CALLBACK(warning_, err.data(), kCapacity))
            messages_.ShowTyxMessage(err.str(), kErrorCaption, kOk);
    }
    return true;
}

// The disconnect result is ignored because unloading goes ahead regardless.
void TLibraryBinding::UnloadDebuggerLibraries() {
    if (bound_ && Loaded(current_) && table_.DBG_DISCONNECT) {
        TextBuffer err;
        table_.DBG_DISCONNECT(err.data(), kCapacity);
    }
    for (int i = 0; i < kLibrarySlots; ++i) {
        if (handles_[size_t(i)]) {
            // The idle hook is cleared before dlclose, so the library holds no hook pointer once
            // it is unloaded.
            if (auto hook = reinterpret_cast<void (*)(void (*)(void))>(Lookup(i, "QELTYX_SET_IDLE_HOOK")))
                hook(nullptr);
            dlclose(handles_[size_t(i)]);
        }
        handles_[size_t(i)] = nullptr;
    }
    bound_ = false;
    // Resetting the table leaves no function pointer into a closed library.
    table_ = TExportTable{};
}

// Passes the hook to every loaded slot that exports the setter, whatever slot is bound.
void TLibraryBinding::SetIdleHook(void (*hook)(void)) {
    for (int i = 0; i < kLibrarySlots; ++i)
        if (auto set = reinterpret_cast<void (*)(void (*)(void))>(Lookup(i, "QELTYX_SET_IDLE_HOOK")))
            set(hook);
}

// Uses the USB slot directly, without a bind. An empty list means the slot or its export is
// missing, or the call failed.
std::vector<std::string> TLibraryBinding::GetUsbDeviceList() {
    std::vector<std::string> list;
    auto info = reinterpret_cast<Fn_DBG_GET_DEVICE_INFO>(Lookup(kUsbLibrary, "DBG_GET_DEVICE_INFO"));
    if (!info) return list;
    std::vector<DeviceInfoEntry> devices(kMaxUsbDevices);
    // The array is zeroed before the call, so entries the library leaves untouched read as empty
    // text.
    std::memset(devices.data(), 0, devices.size() * sizeof(DeviceInfoEntry));
    i32 count = 0;
    if (!info(&count, devices.data())) return list;
    // The clamp keeps a count returned by the library from indexing past the 129 entries.
    count = std::clamp<i32>(count, 0, kMaxUsbDevices);
    for (i32 i = 0; i < count; ++i) list.push_back(FromText(devices[size_t(i)].description));
    return list;
}

// False when the serial slot is not loaded or lacks the export.
bool TLibraryBinding::IsComPortAvailable(int port) {
    auto fn = reinterpret_cast<Fn_DBG_IS_PORT_AVALIBLE>(Lookup(kSerialLibrary, "DBG_IS_PORT_AVALIBLE"));
    return fn && fn(port);
}

// Calls DBG_STARTLOG in every slot that exports it. Result and error are overwritten per slot, so
// they hold the last such slot's outcome. With no slot exporting it, the result is true and error
// is untouched.
bool TLibraryBinding::StartLibraryLogs(std::string& error) {
    bool result = true;
    for (int i = 0; i < kLibrarySlots; ++i)
        if (auto fn = reinterpret_cast<Fn_DBG_STARTLOG>(Lookup(i, "DBG_STARTLOG"))) {
            TextBuffer err;
            result = fn(err.data(), kCapacity);
            error = err.str();
        }
    return result;
}

// Same per-slot pattern as StartLibraryLogs, for DBG_FINISHLOG.
bool TLibraryBinding::FinishLibraryLogs(std::string& error) {
    bool result = true;
    for (int i = 0; i < kLibrarySlots; ++i)
        if (auto fn = reinterpret_cast<Fn_DBG_FINISHLOG>(Lookup(i, "DBG_FINISHLOG"))) {
            TextBuffer err;
            result = fn(err.data(), kCapacity);
            error = err.str();
        }
    return result;
}

// ---- typed calls ----

#define TYX_REQUIRE_LIBRARY(error)                                                                           \
    if (!bound_) {                                                                                           \
        error = kNoLibraryText;                                                                              \
        return false;                                                                                        \
    }

// Empty while no library is bound.
std::string TLibraryBinding::Name() {
    return bound_ ? FromText(table_.DBG_NAME()) : std::string();
}

// The library writes into 64 rows of 256 bytes, passed as one u8[256] array. With a count of 3,
// the options are read at offsets 0, 256 and 512.
bool TLibraryBinding::GetOptions(std::vector<std::string>& options) {
    options.clear();
    if (!bound_) return false;
    // The library fills at most one slot per option it knows; 64 leaves ample room.
    std::vector<u8> slots(64 * 256, 0);
    i32 count = 0;
    if (!table_.DBG_GET_OPTIONS(reinterpret_cast<u8(*)[256]>(slots.data()), &count)) return false;
    // The clamp keeps a count returned by the library from reading rows past the 64 allocated.
    count = std::clamp<i32>(count, 0, 64);
    for (i32 i = 0; i < count; ++i) options.push_back(FromText(&slots[size_t(i) * 256]));
    return true;
}

// False when unbound, without calling the library.
bool TLibraryBinding::SetDirectory() {
    return bound_ && table_.DBG_SET_DIRECTORY();
}

bool TLibraryBinding::EstablishCommunication1(const std::string& settingsFile, std::string& error) {
    TYX_REQUIRE_LIBRARY(error);
    TextArg file;
    // Set reports its own error, and the library is not called.
    if (!file.Set(settingsFile, error)) return false;
    TextBuffer err;
    bool ok = table_.DBG_ESTABLISH_COMMUNICATION1(file.data(), err.data(), kCapacity);
    if (!ok) error = err.str();
    return ok;
}

// Generates the four methods that pass only a text buffer. Each copies that buffer into error only
// on failure.
#define TYX_SIMPLE_CALL(method, name)                                                                        \
    bool TLibraryBinding::method(std::string& error) {                                                       \
        TYX_REQUIRE_LIBRARY(error);                                                                          \
        TextBuffer err;                                                                                      \
        bool ok = table_.name(err.data(), kCapacity);                                                        \
        if (!ok) error = err.str();                                                                          \
        return ok;                                                                                           \
    }
TYX_SIMPLE_CALL(Disconnect, DBG_DISCONNECT)
TYX_SIMPLE_CALL(TestTyx, DBG_TEST_TYX)
TYX_SIMPLE_CALL(Run, DBG_RUN)
TYX_SIMPLE_CALL(Halt, DBG_HALT)
#undef TYX_SIMPLE_CALL

bool TLibraryBinding::GetSupportedTargets(u8& families, u8& unitFamilies, std::string& error) {
    TYX_REQUIRE_LIBRARY(error);
    TextBuffer err;
    bool ok = table_.DBG_GET_SUPPORTED_TARGETS(&families, &unitFamilies, err.data(), kCapacity);
    if (!ok) error = err.str();
    return ok;
}

bool TLibraryBinding::ReadRevision(u8& revision, std::string& error) {
    TYX_REQUIRE_LIBRARY(error);
    TextBuffer err;
    bool ok = table_.DBG_READ_REVISION(&revision, err.data(), kCapacity);
    if (!ok) error = err.str();
    return ok;
}

bool TLibraryBinding::TestTarget(std::string& name, std::string& error) {
    TYX_REQUIRE_LIBRARY(error);
    TextBuffer n, err;
    bool ok = table_.DBG_TEST_TARGET(n.data(), kCapacity, err.data(), kCapacity);
    name = n.str();
    if (!ok) error = err.str();
    return ok;
}

// report takes either kNoLibraryText or the library's text. After a bound call it holds the
// library's text whether the call succeeded or not.
bool TLibraryBinding::TestComm(int port, std::string& report) {
    TYX_REQUIRE_LIBRARY(report);
    TextBuffer r;
    bool ok = table_.DBG_TEST_COMM(port, r.data(), kCapacity);
    report = r.str();
    return ok;
}

// The C interface takes the flag as 0 or 1.
bool TLibraryBinding::Set18FJChip(bool jSeries, std::string& error) {
    TYX_REQUIRE_LIBRARY(error);
    TextBuffer err;
    bool ok = table_.DBG_SET18FJCHIP(jSeries ? 1 : 0, err.data(), kCapacity);
    if (!ok) error = err.str();
    return ok;
}

bool TLibraryBinding::SetEraseMode(u8 eraseMode, bool normalProgramMode, std::string& error) {
    TYX_REQUIRE_LIBRARY(error);
    TextBuffer err;
    bool ok = table_.DBG_SET_ERASE_MODE(eraseMode, normalProgramMode ? 1 : 0, err.data(), kCapacity);
    if (!ok) error = err.str();
    return ok;
}

namespace {
// The library calls back through a plain function pointer on the caller's thread: the current
// operation's progress function is kept here for the length of the call.
thread_local const ProgressFn* g_progress = nullptr;
// Returns 1 when no progress function is installed or it is empty, so the library continues.
// Otherwise it returns the function's answer as 1 or 0.
qbool ProgressBridge(i32 position, u8 allowCancel, qtext message) {
    if (!g_progress || !*g_progress) return 1;
    return (*g_progress)(position, allowCancel != 0, FromText(message)) ? 1 : 0;
}
// Restoring the saved pointer lets a nested call on the same thread hand back the outer call's
// progress function. It also means the pointer never outlives the caller's ProgressFn.
struct ProgressScope {
    explicit ProgressScope(const ProgressFn& p) : saved(g_progress) { g_progress = &p; }
    ~ProgressScope() { g_progress = saved; }
    const ProgressFn* saved;
};
} // namespace

bool TLibraryBinding::DownloadToTarget(const std::string& file, const ProgressFn& progress,
                                       std::string& error) {
    TYX_REQUIRE_LIBRARY(error);
    TextArg f;
    if (!f.Set(file, error)) return false;
    TextBuffer err;
    // Passed by pointer as the library's signature requires; the value is not read afterwards.
    u8 debug = 0;
    ProgressScope scope(progress);
    bool ok = table_.DBG_DOWNLOAD_TO_TARGET(f.data(), &debug, ProgressBridge, err.data(), kCapacity);
    if (!ok) error = err.str();
    return ok;
}

bool TLibraryBinding::UpdateFirmware(const std::string& file, const ProgressFn& progress,
                                     std::string& error) {
    TYX_REQUIRE_LIBRARY(error);
    TextArg f;
    if (!f.Set(file, error)) return false;
    TextBuffer err;
    ProgressScope scope(progress);
    bool ok = table_.DBG_UPDATE_FIRMWARE(f.data(), ProgressBridge, err.data(), kCapacity);
    if (!ok) error = err.str();
    return ok;
}

// A failure gives an empty text, and its error message is discarded.
std::string TLibraryBinding::VerificationResults() {
    std::string report, error;
    return ReadVerificationResults(report, error) ? report : std::string();
}

// Queries the report in two calls. The first, with a null buffer and size 0, only returns the
// length. The second fills a buffer one byte longer than that length. With a length of 40, a
// 41-byte zero-filled string is passed, so a NUL always follows the text.
bool TLibraryBinding::ReadVerificationResults(std::string& text, std::string& error) {
    TYX_REQUIRE_LIBRARY(error);
    text.clear();
    TextBuffer err;
    i32 length = 0;
    if (!table_.DBG_GET_VERIFICATION_RESULTS(nullptr, 0, &length, err.data(), kCapacity)) {
        error = err.str();
        return false;
    }
    // A zero or negative length means there is no report: success with empty text.
    if (length <= 0) return true;
    std::string report(size_t(length) + 1, '\0');
    if (!table_.DBG_GET_VERIFICATION_RESULTS(report.data(), length, &length, err.data(), kCapacity)) {
        error = err.str();
        return false;
    }
    // Trims the string at the first NUL, so the trailing zero padding is dropped.
    report.resize(std::strlen(report.c_str()));
    text = report;
    return true;
}

bool TLibraryBinding::SetBurnMode(u8 flags, std::string& error) {
    TYX_REQUIRE_LIBRARY(error);
    TextBuffer err;
    bool ok = table_.DBG_SET_BURN_MODE(flags, err.data(), kCapacity);
    if (!ok) error = err.str();
    return ok;
}

bool TLibraryBinding::ForceChip(const std::string& chip, std::string& error) {
    TYX_REQUIRE_LIBRARY(error);
    TextArg c;
    if (!c.Set(chip, error)) return false;
    TextBuffer err;
    bool ok = table_.DBG_FORCE_CHIP(c.data(), err.data(), kCapacity);
    if (!ok) error = err.str();
    return ok;
}

bool TLibraryBinding::GetTargetName(std::string& name, std::string& error) {
    TYX_REQUIRE_LIBRARY(error);
    TextBuffer n, err;
    if (!table_.DBG_GET_TARGET_NAME(n.data(), 255, 0, err.data(), kCapacity)) {
        error = err.str();
        return false;
    }
    name = n.str();
    return true;
}

bool TLibraryBinding::ModifyRom(std::uint32_t address, const std::vector<std::uint8_t>& bytes,
                                std::string& error) {
    TYX_REQUIRE_LIBRARY(error);
    TextBuffer err;
    bool ok = table_.DBG_MODIFY_ROM(i32(address), i32(bytes.size()), bytes.data(), err.data(), kCapacity);
    if (!ok) error = err.str();
    return ok;
}

bool TLibraryBinding::ModifyEeprom(std::uint16_t address, const std::vector<std::uint8_t>& bytes,
                                   std::string& error) {
    TYX_REQUIRE_LIBRARY(error);
    // The library takes the length as 16 bits, so a longer patch is rejected instead of truncated:
    // 70000 bytes gives this error.
    if (bytes.size() > 0xFFFF) {
        error = "The EEPROM patch is longer than 65535 bytes";
        return false;
    }
    TextBuffer err;
    bool ok =
        table_.DBG_MODIFY_EEPROM(address, std::uint16_t(bytes.size()), bytes.data(), err.data(), kCapacity);
    if (!ok) error = err.str();
    return ok;
}

bool TLibraryBinding::ReadVdd(double& volts, std::string& error) {
    TYX_REQUIRE_LIBRARY(error);
    TextBuffer err;
    bool ok = table_.DBG_READ_VDD(0, &volts, err.data(), kCapacity);
    if (!ok) error = err.str();
    return ok;
}

// Follows the same pattern as UpdateFirmware: the progress function is installed only for the
// duration of the library call.
bool TLibraryBinding::UploadFromTarget(const std::string& file, const ProgressFn& progress,
                                       std::string& error) {
    TYX_REQUIRE_LIBRARY(error);
    TextArg f;
    if (!f.Set(file, error)) return false;
    TextBuffer err;
    ProgressScope scope(progress);
    bool ok = table_.DBG_UPLOAD_FROM_TARGET(f.data(), ProgressBridge, err.data(), kCapacity);
    if (!ok) error = err.str();
    return ok;
}

} // namespace tyx

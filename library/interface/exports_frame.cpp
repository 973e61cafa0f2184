// Exports of the library frame.
#include "include/qeltyx/dbg.h"
#include "library/interface/export_frame.h"
#include "common/clock.h"
#include "common/ini_file.h"
#include "library/link/link_layer.h"
#include "library/transport/build_variant.h"

using namespace qel;

namespace {
// Frame for the callback registrations: busy flag taken and released, no connection or state check.
FrameRule RegistrationFrame(const char* name) { return {name, false, kStatesAny}; }
} // namespace

extern "C" {

QELTYX_API qel_text DBG_NAME(void) {
    // The function-local static is built once, on the first call, so every call returns the same
    // pointer, and it stays valid for the life of the process.
    static const StaticText text(ThisBuild().name);
    return text.bytes;
}

QELTYX_API qel_text DBG_DLL_VERSION(void) {
    static const StaticText text("0.01");
    return text.bytes;
}

// Reads the busy flag without going through RunFrame, so a host can poll it while another export
// holds the flag; 1 means busy.
QELTYX_API qel_bool DBG_LOCK(void) { return Lib().Busy.load() ? 1 : 0; }

QELTYX_API qel_bool DBG_SET_WARNING_CALLBACK(qel_warning_cb callback, qel_textbuf error, int32_t capacity) {
    return RunFrame(RegistrationFrame("DBG_SET_WARNING_CALLBACK"), error, capacity, [&] {
        // A new registration replaces any earlier handler.
        Lib().WarningHandler = callback;
        return true;
    });
}

QELTYX_API qel_bool DBG_SET_TARGET_ERROR_CALLBACK(qel_target_error_cb callback, qel_textbuf error,
                                                  int32_t capacity) {
    return RunFrame(RegistrationFrame("DBG_SET_TARGET_ERROR_CALLBACK"), error, capacity, [&] {
        Lib().TargetErrorHandler = callback;
        return true;
    });
}

// Stored directly, outside RunFrame, so this call never takes the busy flag.
QELTYX_API void QELTYX_SET_IDLE_HOOK(void (*hook)(void)) { SetIdleHook(hook); }

} // extern "C"

namespace {

// Writes into row count, using at most 255 bytes of the 256-byte row, then advances count. The
// caller's array must have a row for every option written: up to six here.
void PutOption(uint8_t (*options)[256], int32_t& count, const std::string& text) {
    ToTextBuf(options[count], 255, text);
    ++count;
}

// Each option text follows the layout name;type;choices;value;description. This prefix leaves the
// choices empty, and the firmware text is added as the value.
const char* kFirmwareOption = "TYX F/W;SR;;";
const char* kBaudOptionTail = ";Speed for the serial communications from the PC to the TYX";
const char* kFuseWarningOption = "CPU Fuse Warning;B;;True;Warns when the CCP2MX is set to Microprocessor mode";
const char* kLowVoltageOption =
    "Low Voltage Warning;B;;True;Warns when the current settings are not compatible with 3V programming";

// Binds the shared link to the current connection and firmware text before checking. The device is
// set even when Connection is null. No connection or any exception yields false instead of an
// error.
bool CheckUnitQuietly() {
    try {
        TQelLink& link = QelLink();
        link.SetDevice(Lib().Connection.get());
        link.FirmwareText = &Lib().UnitFirmwareText;
        if (!Lib().Connection) return false;
        link.CheckUnit();
        return true;
    } catch (...) {
        return false;
    }
}

uint8_t SerialOptions(uint8_t (*options)[256], int32_t* count) {
    TLibraryState& lib = Lib();
    *count = 0;
    const uint8_t s = lib.UnitState;
    // A live unit is required only in these four states; in the others the options are listed
    // without checking the link.
    if ((s == kUnitTyx || s == kUnitReloadOld || s == kUnitKeldo || s == kUnitReloadNew) && !CheckUnitQuietly())
        return 0;
    int32_t n = 0;
    PutOption(options, n, kFirmwareOption + lib.UnitFirmwareText + ";The version of the firmware in the TYX unit");
    PutOption(options, n, "Processor;SR;;" + lib.TargetPartText + ";The target microcontroller part number");
    std::string choices;
    // Lists the available ports among COM1 to COM9. After the leading comma is dropped, ports 1
    // and 3 give "Com1,Com3"; with ConfiguredPort 3 the value shown is "Com3".
    for (int port = 1; port <= 9; ++port)
        if (DBG_IS_PORT_AVALIBLE(port)) choices += ",Com" + std::to_string(port);
    if (!choices.empty()) choices.erase(0, 1);
    PutOption(options, n,
              "Port;L;" + choices + ";Com" + std::to_string(lib.ConfiguredPort) +
                  ";PC Serial communications port to be used for the TYX");
    PutOption(options, n, "Baud Rate;I;;" + std::to_string(lib.ConfiguredBaud) + kBaudOptionTail);
    PutOption(options, n, kFuseWarningOption);
    PutOption(options, n, kLowVoltageOption);
    *count = n;
    return 1;
}

// Strips spaces only, not tabs. An empty or all-space string gives an empty result.
std::string Trimmed(const std::string& s) {
    size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Always checks the unit. It rereads PORT and BAUD_RATE from the settings file into the library
// state and pushes the baud rate to the connection, so listing the options has these side effects.
uint8_t UsbOptions(uint8_t (*options)[256], int32_t* count) {
    TLibraryState& lib = Lib();
    if (!CheckUnitQuietly()) return 0;
    int32_t n = 0;
    PutOption(options, n, kFirmwareOption + lib.UnitFirmwareText + ";The version of the firmware in the TYX unit");
    PutOption(options, n, "Processor;SR;;" + lib.TargetPartText + ";The target microcontroller part number");
    TIniFile ini(lib.SettingsFile);
    lib.ConfiguredDevice = ini.ReadString(ThisBuild().settingsSection, "PORT", "QEL TYX-N9").substr(0, 255);
    lib.ConfiguredBaud = ini.ReadInteger(ThisBuild().settingsSection, "BAUD_RATE", 250000);
    const auto& list = lib.UsbDevices;
    size_t index = 0;
    std::string serial;
    bool hasSerial = false;
    // In the "#serial" form the text after the first '#' is matched against each device's serial.
    // With no match the index stays 0, but the value still shows the configured serial.
    if (size_t hash = lib.ConfiguredDevice.find('#'); hash != std::string::npos) {
        hasSerial = true;
        serial = lib.ConfiguredDevice.substr(hash + 1);
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i].serial == serial) {
                index = i;
                break;
            }
    } else if (!lib.ConfiguredDevice.empty()) {
        char last = lib.ConfiguredDevice.back();
        // Otherwise a trailing digit 1 to 9 is used as the index. The default "QEL TYX-N9" gives
        // index 9, which is past the end when fewer than ten devices are listed, so the
        // description comes out empty.
        if (last >= '1' && last <= '9') index = size_t(last - '0');
    }
    if (lib.Connection) lib.Connection->SetBaudRate(lib.ConfiguredBaud);
    std::string description = index < list.size() ? list[index].description : std::string();
    std::string s = hasSerial ? serial : Trimmed(index < list.size() ? list[index].serial : std::string());
    if (!s.empty()) s = "#" + s;
    // Description "TYX" with serial "A1" gives "TYX #A1". With no device and no serial the value
    // is empty and the Port option is left out, so only five options are written.
    std::string value = Trimmed(description + " " + s);
    if (!value.empty()) {
        std::string choices;
        for (size_t i = 0; i < list.size(); ++i)
            choices += (i ? "," : "") + list[i].description + " #" + list[i].serial;
        PutOption(options, n,
                  "Port;L;" + choices + ";" + value + ";PC USB communications device to be used for the TYX");
    }
    PutOption(options, n, "Baud Rate;I;;" + std::to_string(lib.ConfiguredBaud) + kBaudOptionTail);
    PutOption(options, n, kFuseWarningOption);
    PutOption(options, n, kLowVoltageOption);
    *count = n;
    return 1;
}

} // namespace

extern "C" QELTYX_API qel_bool DBG_GET_OPTIONS(uint8_t (*options)[256], int32_t* count) {
    // Runs outside RunFrame, so it takes no busy flag. Null pointers and any exception give 0, and
    // the build variant chooses between the USB and serial listings.
    if (!options || !count) return 0;
    try {
        return ThisBuild().usb ? UsbOptions(options, count) : SerialOptions(options, count);
    } catch (...) {
        return 0;
    }
}

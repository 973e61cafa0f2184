// Establishing communication and identifying the unit: the connection exports.
#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>
#include <vector>
#include <string>

#include "common/clock.h"
#include "common/ini_file.h"
#include "include/qeltyx/dbg.h"
#include "library/interface/export_frame.h"
#include "library/interface/microchip_unit.h"
#include "library/link/library_errors.h"
#include "library/link/comm_diagnostics.h"
#include "library/link/command_set.h"
#include "library/link/link_layer.h"
#include "library/transport/build_variant.h"
#include "library/transport/serial_port.h"
#include "library/interface/usb_units.h"
#include "library/transport/d2xx_library.h"

using namespace qel;

namespace {

constexpr const char* kEstablishName = "DBG_ESTABLISH_COMMUNICATION";

// Exact texts of the establish outcomes, by build and export.
struct EstablishTexts {
    const char* reloadOld;    // state 2
    const char* reloadNew;    // state 5
    const char* badResponse;  // state 3
    const char* noResponse;   // state 0 (USB build only)
};

// Picks one of four tables by build and export. usb0 shares serial0's reloadOld text. The serial
// tables leave noResponse empty because the serial switch sends kUnitMicrochipOrNone to
// StartMicrochipConnection and never reads that text.
const EstablishTexts& TextsFor(bool usb, bool variant1) {
    static const EstablishTexts serial0{
        "The QEL firmware needs to be reloaded,Use the update F/W button the utility to update to the lateste "
        "firmware",
        "The QEL firmware needs to be reloaded, Use the update F/W button the utility to update to the lateste "
        "firmware",
        "Bad response from tyx. Try reseting the unit by a power recycle and retry the operation. If the "
        "operation fails after several attempts the bootloader might be damaged. Contact QEL for reprogramming "
        "the unit ",
        ""};
    static const EstablishTexts serial1{
        "The QEL firmware needs to be reloaded, Use the update F/W button the utility to update to the lateste "
        "firmware",
        "The QEL firmware needs to be reloaded, Use the update F/W button the utility to update to the lateste "
        "firmware",
        "Bad response from tyx. Try reseting the tyx by a power recycle and retry the operation. If the "
        "operation fails after several attempts the bootloader might be damaged. Contact QEL for reprogramming "
        "the unit ",
        ""};
    static const EstablishTexts usb0{
        serial0.reloadOld,
        "The QEL firmware needs to be reloaded, Use the update F/W button the utility to update to the lateste "
        "firmware",
        "Bad response from tyx/keldo. Try reseting the unit by a power recycle and retry the operation. If the "
        "operation fails after several attempts the bootloader might be damaged. Contact QEL for reprogramming "
        "the unit",
        "No response from unit. Try reseting the unit by a power recycle and retry the operation. If the "
        "operation fails after several attempts the bootloader might be damaged. Contact QEL for reprogramming "
        "the unit"};
    static const EstablishTexts usb1{
        "The QEL firmware needs to be reloaded. Use the update F/W button the utility to update to the lateste "
        "firmware",
        "The QEL firmware needs to be reloaded. Use the update F/W button the utility to update to the lateste "
        "firmware",
        "Bad response from tyx/keldo. Try reseting the unit by a power recycle and retry the operation. If the "
        "operation fails after several attempts, the bootloader might be damaged. Contact QEL for reprogramming "
        "the unit ",
        "No response from unit. Try reseting the TYX by a power recycle and retry the operation. If the "
        "operation fails after several attempts, the bootloader might be damaged. Contact QEL for "
        "reprogramming the unit"};
    if (usb) return variant1 ? usb1 : usb0;
    return variant1 ? serial1 : serial0;
}

// The COM port number of a "PORT" value: the whole trailing decimal number ("Com12" -> 12); -1 when
// the value does not end in a digit.
int PortNumberOfSetting(const std::string& value) {
    // The scan walks back from the end while characters are digits. For "Com12", begin stops at
    // index 3, so substr gives "12".
    size_t end = value.size(), begin = end;
    while (begin > 0 && value[begin - 1] >= '0' && value[begin - 1] <= '9') --begin;
    // "Com" has no trailing digit, so begin equals end and the result is -1. More than six digits
    // is also refused, which keeps std::stoi within int range.
    if (begin == end || end - begin > 6) return -1;
    return std::stoi(value.substr(begin));
}

// Each call rebinds the shared link to whatever connection the library holds now. Firmware text
// the link reads then lands in the library state.
TQelLink& Link() {
    TQelLink& link = QelLink();
    link.SetDevice(Lib().Connection.get());
    link.FirmwareText = &Lib().UnitFirmwareText;
    return link;
}

// Resets the unit and classifies what greets: the UnitState value.
uint8_t ClassifyUnit() {
    TQelLink& link = Link();
    // The reset comes first so the greeting that is awaited is the one the unit sends on restart.
    link.ResetLink();
    // A greeting other than the two recognised values still leaves kUnitTyx.
    uint8_t state = kUnitTyx;
    Delay(500);
    try {
        uint8_t greeting = link.AwaitGreeting();
        if (greeting == 0x90) state = kUnitTyx;
        if (greeting == 0xA1) state = kUnitKeldo;
    } catch (const ETYXQELNoRsp&) {
        state = kUnitMicrochipOrNone;
    } catch (const ETYXQELBadRsp&) {
        state = kUnitBadResponse;
    } catch (const ETYXQELFirmwareNeedsReloading&) {
        state = kUnitReloadOld;
    } catch (const ETYXQELNewFirmwareNeedsReloading&) {
        state = kUnitReloadNew;
    }
    return state;
}

// Firmware text, line speed and (optionally) the target for a QEL unit. On failure the connection is
// released and the message returned in error.
bool StartQelConnection(bool detect, std::string& error) {
    TLibraryState& lib = Lib();
    try {
        TQelLink& link = Link();
        // Bytes left over from the greeting are discarded before firmware is queried.
        lib.Connection->PurgeInput();
        lib.JSeriesSelected = false;
        // Firmware text is set only for a TYX unit, or for a KELDO unit whose bootloader was seen;
        // otherwise the previous text stays.
        if (lib.UnitState == kUnitTyx)
            lib.UnitFirmwareText = "QEL " + ReportFirmwareVersion(link);
        else if (lib.UnitState == kUnitKeldo && link.KeldoBootloaderSeen)
            lib.UnitFirmwareText = "QEL KELDO " + ReportFirmwareVersion(link);
        ChangeBaudRate(link, lib.ConfiguredBaud, 1000);
        // Cleared first so that a part found on an earlier connection is not reported for this
        // one.
        lib.TargetPartText.clear();
        // Detection runs only when the caller asks for it, the unit is a TYX and a detection
        // callback is installed.
        if (detect && lib.UnitState == kUnitTyx && lib.DetectTargetOnConnect) {
            std::string message;
            lib.TargetPartText = lib.DetectTargetOnConnect(message);
            // A failed detection still returns true: the connection stands, and only the message
            // reports the missing part.
            if (lib.TargetPartText.empty()) error = message;
        }
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        lib.Connection.reset();
        QelLink().SetDevice(nullptr);
        return false;
    }
}

uint8_t EstablishSerial(const std::string& settingsFile, uint8_t* error, int32_t capacity, bool variant1) {
    TLibraryState& lib = Lib();
    BusyGuard guard(kEstablishName);
    if (!guard.Taken()) return RefuseBusy(error, capacity);
    // Declared after the busy check, so a refused call flushes nothing.
    LogFlushGuard flushAtEnd;
    lib.SettingsFile = settingsFile;
    // What a bootloader announced belongs to the unit that announced it: a unit connected later is
    // judged by its own greeting.
    QelLink().TyxBootloaderSeen = false;
    QelLink().KeldoBootloaderSeen = false;
    std::string message;
    bool result = false;
    try {
        // An existing connection object is reused; otherwise a TComPort is created, which the cast
        // below relies on.
        if (!lib.Connection) lib.Connection = std::make_unique<TComPort>();
        auto* port = static_cast<TComPort*>(lib.Connection.get());

        TIniFile ini(settingsFile);
        const std::string section = ThisBuild().settingsSection;
        // The default "Com1" gives port 1. A value without a number gives -1, and the previous
        // ConfiguredPort stays.
        int portNumber = PortNumberOfSetting(ini.ReadString(section, "PORT", "Com1"));
        lib.ConfiguredBaud = ini.ReadInteger(section, "BAUD_RATE", 115200);
        if (portNumber >= 0) lib.ConfiguredPort = portNumber;

        port->SetActive(false);
        try {
            // A missing number falls into the catch-all below and is reported as "COMM port does
            // not exist".
            if (portNumber < 0) throw TComException("no port number");
            port->SetPortNumber(portNumber);
        } catch (const TComPortInUse& e) {
            ToTextBuf(error, capacity, e.what());
            // These early returns write their own text, and the message written at the end is
            // skipped.
            return 0;
        } catch (...) {
            ToTextBuf(error, capacity, "COMM port does not exist");
            return 0;
        }
        // The port is closed again and given a pause before it is opened on the new number.
        port->SetActive(false);
        Delay(100);
        try {
            port->SetActive(true);
        } catch (const TComException& e) {
            ToTextBuf(error, capacity, e.what());
            return 0;
        } catch (...) {
            ToTextBuf(error, capacity, "Could not open COM port");
            return 0;
        }

        lib.UnitState = ClassifyUnit();
        CurrentClock().SleepMs(1);
        const EstablishTexts& texts = TextsFor(false, variant1);
        // Both reload states count as success but carry a message, so the caller gets a result of
        // 1 together with the warning text.
        switch (lib.UnitState) {
        case kUnitTyx:
        case kUnitKeldo:
            // DBG_ESTABLISH_COMMUNICATION passes true and detects the target;
            // DBG_ESTABLISH_COMMUNICATION1 skips detection.
            result = StartQelConnection(!variant1, message);
            break;
        case kUnitMicrochipOrNone:
            // In the serial build, silence after the reset is treated as a Microchip unit and
            // handed to its own start-up.
            result = StartMicrochipConnection(message);
            break;
        case kUnitReloadOld:
            lib.UnitFirmwareText = "Unknown";
            message = texts.reloadOld;
            result = true;
            break;
        case kUnitReloadNew:
            lib.UnitFirmwareText = "Unknownnew";
            message = texts.reloadNew;
            result = true;
            break;
        default:
            message = texts.badResponse;
            result = false;
            break;
        }
    } catch (const std::exception& e) {
        message = e.what();
        result = false;
    }
    // The buffer is written only when there is a message, so a plain success leaves the caller's
    // error text untouched.
    if (!message.empty()) ToTextBuf(error, capacity, message);
    return result ? 1 : 0;
}

// The USB build: the unit is found in the listing of USB units and opened by its driver index.
uint8_t EstablishUsb(const std::string& settingsFile, uint8_t* error, int32_t capacity, bool variant1) {
    TLibraryState& lib = Lib();
    BusyGuard guard(kEstablishName);
    if (!guard.Taken()) return RefuseBusy(error, capacity);
    LogFlushGuard flushAtEnd;
    QelLink().TyxBootloaderSeen = false;
    QelLink().KeldoBootloaderSeen = false;
    lib.SettingsFile = settingsFile;
    std::string message;
    bool result = false;
    try {
        if (!lib.Connection) {
            try {
                // A failure to create the USB transport ends the export with that failure's own
                // message.
                lib.Connection = CreateUsbConnection();
            } catch (const std::exception& e) {
                ToTextBuf(error, capacity, e.what());
                return 0;
            }
        }
        auto* usb = static_cast<TD2Comm*>(lib.Connection.get());
        TIniFile ini(settingsFile);
        // The device name defaults to "QEL TYX-N9" and is cut to 255 characters before it is
        // stored.
        lib.ConfiguredDevice = ini.ReadString(ThisBuild().settingsSection, "PORT", "QEL TYX-N9").substr(0, 255);
        lib.ConfiguredBaud = ini.ReadInteger(ThisBuild().settingsSection, "BAUD_RATE", 250000);
        // The device is closed so the configured baud rate is set before it is opened by index.
        usb->Close();
        usb->SetBaudRate(lib.ConfiguredBaud);

        // The listing fills at most kMaxUsbEntries entries and sets count to how many it filled.
        std::vector<DeviceInfoEntry> entries(kMaxUsbEntries);
        int32_t count = 0;
        ListUsbUnits(count, entries.data());
        // Only the second export keeps the listing in the library state; the first leaves
        // UsbDevices as it was.
        if (variant1) {
            lib.UsbDevices.clear();
            for (int32_t i = 0; i < count; ++i)
                lib.UsbDevices.push_back({FromText(entries[i].description), FromText(entries[i].serial),
                                          entries[i].index});
        }
        // The variant flag goes to the lookup as well, so the two exports may match the PORT
        // setting differently.
        const int32_t index = UsbIndexForSetting(lib.ConfiguredDevice, entries.data(), count, variant1);
        if (!usb->OpenByIndex(index)) {
            // The driver's last status text is appended so the caller sees why the open failed.
            ToTextBuf(error, capacity, "Could not open the USB port. " + LastStatusText());
            return 0;
        }

        lib.UnitState = ClassifyUnit();
        const EstablishTexts& texts = TextsFor(true, variant1);
        switch (lib.UnitState) {
        case kUnitTyx:
        case kUnitKeldo:
            result = StartQelConnection(!variant1, message);
            break;
        case kUnitReloadOld:
            lib.UnitFirmwareText = "Unknown";
            message = texts.reloadOld;
            result = true;
            break;
        case kUnitReloadNew:
            lib.UnitFirmwareText = "Unknownnew";
            message = texts.reloadNew;
            result = true;
            break;
        // Unlike the serial build, silence after the reset is a failure here, reported with the
        // noResponse text.
        case kUnitMicrochipOrNone:
            message = texts.noResponse;
            result = false;
            break;
        default:
            message = texts.badResponse;
            result = false;
            break;
        }
    } catch (const std::exception& e) {
        message = e.what();
        result = false;
    }
    if (!message.empty()) ToTextBuf(error, capacity, message);
    return result ? 1 : 0;
}

uint8_t Establish(qel_text settingsFile, uint8_t* error, int32_t capacity, bool variant1) {
    try {
        std::string path = FromText(settingsFile);
        // FromText runs inside the try, so a bad settings argument also comes back as false plus
        // its message.
        return ThisBuild().usb ? EstablishUsb(path, error, capacity, variant1) : EstablishSerial(path, error, capacity, variant1);
    } catch (const std::exception& e) {
        ToTextBuf(error, capacity, e.what());
    } catch (...) {
        ToTextBuf(error, capacity, "Unexpected internal error");
    }
    return 0;
}

// The checks of a unit shared by DBG_TEST_TYX and DBG_TEST_TYX1.
bool TestTyx(uint8_t* firmware, int32_t firmwareCapacity, bool reportFirmware, uint8_t* error, int32_t capacity) {
    try {
        TQelLink& link = Link();
        // CheckUnit runs first, so a unit that does not answer fails before any firmware query.
        link.CheckUnit();
        // The version is read in both exports, so a unit that cannot report it fails DBG_TEST_TYX
        // too.
        std::string version = ReportFirmwareVersion(link);
        if (reportFirmware) {
            // The firmware buffer is written only for a TYX or KELDO state; otherwise it is left
            // untouched.
            if (Lib().UnitState == kUnitTyx) ToTextBuf(firmware, firmwareCapacity, "QEL " + version);
            if (Lib().UnitState == kUnitKeldo) ToTextBuf(firmware, firmwareCapacity, "QEL KELDO " + version);
        }
        TestRS232Link(link, 3000);
        return true;
    } catch (const std::exception& e) {
        // The failure is written here with its prefix. The frame sees false, not an exception, and
        // keeps this text.
        ToTextBuf(error, capacity, std::string("TYX test failed: ") + e.what());
        return false;
    }
}

// The exception's class name without the namespace, for the diagnostics report.
std::string ClassName(const std::exception& e) {
    int status = 0;
    // On demangling failure the raw type name is used. std::free accepts the null pointer that
    // this case may return.
    char* name = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
    std::string out = status == 0 && name ? name : typeid(e).name();
    std::free(name);
    // Only the part after the last "::" is kept, so "qel::TComException" becomes "TComException".
    if (size_t colon = out.rfind("::"); colon != std::string::npos) out.erase(0, colon + 2);
    return out;
}

std::string JoinLines(const std::vector<std::string>& lines) {
    std::string out;
    // Lines are separated by CR LF with none at the end, so {"a","b"} becomes "a\r\nb".
    for (size_t i = 0; i < lines.size(); ++i) out += (i ? "\r\n" : "") + lines[i];
    return out;
}

// DBG_TEST_COMM: the four diagnostics with the library's connection parked meanwhile. A passed
// final port test leaves its port as the connection; otherwise the parked one comes back.
bool TestComm(int32_t port, uint8_t* report, int32_t capacity) {
    TLibraryState& lib = Lib();
    TQelLink& link = Link();
    // In the serial build, -1 means the port of the open connection. With no connection, -1 goes
    // to the tests unchanged.
    if (!ThisBuild().usb && port == -1 && lib.Connection)
        port = static_cast<TComPort*>(lib.Connection.get())->PortNumber();
    // The USB build tests device indexes over USB transports made like the library's own.
    TComDiagnostics::UsbFactory usbPorts;
    if (ThisBuild().usb) usbPorts = [] { return CreateUsbConnection(); };
    TComDiagnostics diagnostics(lib.Connection, link, usbPorts);
    // The library's connection is set aside before any test opens its own port.
    diagnostics.ParkConnection();
    std::vector<std::string> lines;
    // After each test the link is detached and the test's port dropped, so the next test starts
    // from no connection.
    auto releaseTestPort = [&] {
        link.SetDevice(nullptr);
        lib.Connection.reset();
        Delay(100);
    };
    auto line = [](const char* name, const std::string& error) {
        // An empty error reads "ok", giving lines such as "Port result: ok".
        return std::string(name) + (error.empty() ? std::string("ok") : error);
    };
    try {
        std::string error = diagnostics.PortTest(port);
        releaseTestPort();
        lines.push_back(line("Port result: ", error));
        error = diagnostics.ResetTest(port);
        releaseTestPort();
        lines.push_back(line("Reset result: ", error));
        error = diagnostics.PacketTest(port);
        releaseTestPort();
        lines.push_back(line("Packet result: ", error));

        std::vector<int32_t> failed;
        error = diagnostics.BaudRateTest(port, failed);
        if (!failed.empty()) {
            // Failed rates follow the baud test's own text; for example, {9600, 19200} adds "Baud
            // rates that failed: 9600 19200".
            error += "Baud rates that failed:";
            for (int32_t rate : failed) error += " " + std::to_string(rate);
        }
        // Leading and trailing spaces and tabs are trimmed. An error made only of blanks counts as
        // empty and yields "ok for all rates".
        size_t b = error.find_first_not_of(" \t"), e = error.find_last_not_of(" \t");
        std::string trimmed = b == std::string::npos ? std::string() : error.substr(b, e - b + 1);
        lines.push_back(trimmed.empty() ? "Baud result: ok for all rates" : "Baud result: " + trimmed);

        // No releaseTestPort follows this last port test, so the port it opened is still in
        // lib.Connection when it passes.
        if (diagnostics.PortTest(port).empty()) {
            diagnostics.ReleaseParked();
        } else {
            link.SetDevice(nullptr);
            lib.Connection.reset();
            diagnostics.RestoreConnection();
        }
        ToTextBuf(report, capacity, JoinLines(lines));
        return true;
    } catch (const std::exception& e) {
        releaseTestPort();
        try {
            diagnostics.RestoreConnection();
        } catch (...) {
        }
        lines.push_back("Interrupted by exception: " + ClassName(e));
        ToTextBuf(report, capacity, JoinLines(lines));
        return false;
    }
}

} // namespace

namespace qel {
// The number in a "PORT" setting (exposed for tests of the settings rules).
int ConfiguredPortOfSetting(const std::string& value) { return PortNumberOfSetting(value); }
} // namespace qel

extern "C" {

// Establishes with target detection, keeps the stored USB listing as it was, and uses the first
// set of outcome texts.
QELTYX_API qel_bool DBG_ESTABLISH_COMMUNICATION(qel_text settingsFile, qel_textbuf error, int32_t capacity) {
    return Establish(settingsFile, error, capacity, false);
}

// Skips target detection, stores the USB listing in the library state, and uses the second set of
// outcome texts.
QELTYX_API qel_bool DBG_ESTABLISH_COMMUNICATION1(qel_text settingsFile, qel_textbuf error, int32_t capacity) {
    return Establish(settingsFile, error, capacity, true);
}

QELTYX_API qel_bool DBG_DISCONNECT(qel_textbuf error, int32_t capacity) {
    // With nothing open the call succeeds at once, without taking the busy flag.
    if (!Lib().Connection) return 1;
    return RunFrame({"DBG_DISCONNECT", false, kStatesAny}, error, capacity, [] {
        TLibraryState& lib = Lib();
        // Checked again once the busy flag is held.
        if (!lib.Connection) return true;
        // The USB build drops DTR and deactivates only an active device. The serial build polls
        // until the port reports itself inactive.
        if (ThisBuild().usb) {
            lib.Connection->SetDTR(false);
            if (lib.Connection->Active()) lib.Connection->SetActive(false);
            CurrentClock().SleepMs(1000);
        } else {
            lib.Connection->SetActive(false);
            while (lib.Connection->Active()) Delay(100);
            Delay(100);
        }
        // The link is detached before the connection is destroyed, so it never holds the freed
        // device.
        QelLink().SetDevice(nullptr);
        lib.Connection.reset();
        return true;
    });
}

// Runs outside the frame: no busy flag, no log flush, and any exception becomes 0.
QELTYX_API qel_bool DBG_IS_PORT_AVALIBLE(int32_t port) {
    try {
        return PortExists(port) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

// The same buffer serves the frame and TestTyx. A failed test leaves its "TYX test failed: " text
// and returns false.
QELTYX_API qel_bool DBG_TEST_TYX(qel_textbuf error, int32_t capacity) {
    return RunFrame(StandardFrame("DBG_TEST_TYX"), error, capacity,
                    [&] { return TestTyx(nullptr, 0, false, error, capacity); });
}

QELTYX_API qel_bool DBG_TEST_TYX1(qel_textbuf firmware, int32_t firmwareCapacity, qel_textbuf error,
                                  int32_t capacity) {
    // Writes the firmware text as well, in the same form that establishing stores.
    return RunFrame(StandardFrame("DBG_TEST_TYX1"), error, capacity,
                    [&] { return TestTyx(firmware, firmwareCapacity, true, error, capacity); });
}

QELTYX_API qel_bool DBG_TEST_COMM(int32_t port, qel_textbuf report, int32_t capacity) {
    // Runs without a connection as well (the connection dialog's "Check COMM").
    return RunFrame({"DBG_TEST_COMM", false, kStatesAny}, report, capacity,
                    [&] { return TestComm(port, report, capacity); });
}

QELTYX_API qel_bool DBG_TYX_RESET(qel_textbuf error, int32_t capacity) {
    // Only the link is reset; UnitState and the firmware text stay as the last establish left
    // them.
    return RunFrame({"DBG_TYX_RESET", true, kStatesAny}, error, capacity, [] {
        Link().ResetLink();
        return true;
    });
}

} // extern "C"

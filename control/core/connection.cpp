/*
 * Connects the program to a debugger unit and reports the result as a Tconnectioninfo. Connect is
 * the entry point: in automatic mode it first tries the library, port and baud rate stored in the
 * settings file, and otherwise runs the modal window (view_->Execute). The window's Connect button
 * runs ConnectClicked, which fills result_ and accepts the window. Both paths then read the unit's
 * options (baud rate, processor, firmware text) into the shared fields and write port, baud rate
 * and library index back to the settings. view_ must be set before Shown, FillPortList,
 * ConnectClicked or Connect run.
 */
#include "control/core/connection.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "common/ini_file.h"
#include "control/core/control_paths.h"
#include "control/core/debugger.h"
#include "control/core/messages.h"
#include "control/core/target_state.h"

namespace tyx {

namespace {
std::string Upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}
bool SameText(const std::string& a, const std::string& b) {
    return Upper(a) == Upper(b);
}
bool StartsWith(const std::string& s, const char* prefix) {
    return s.rfind(prefix, 0) == 0;
}
bool IsComPort(const std::string& port) {
    // Any text containing "COM" anywhere, in any case, counts as a serial port; everything else is
    // treated as USB.
    return Upper(port).find("COM") != std::string::npos;
}

// A whole decimal number, or false.
bool ToInt(const std::string& text, int& value) {
    // At most nine characters keeps std::stoi inside int range ("999999999" fits); a lone "-" is
    // rejected below.
    if (text.empty() || text.size() > 9) return false;
    size_t i = text[0] == '-' ? 1 : 0;
    if (i == text.size()) return false;
    for (size_t k = i; k < text.size(); ++k)
        if (!std::isdigit(static_cast<unsigned char>(text[k]))) return false;
    value = std::stoi(text);
    return true;
}

constexpr const char* kCannotFindDebuggers =
    "Cannot find debuggers. There is a problem with the software installed. Please reinstall the software.";
constexpr const char* kKeldoRefused = "TYX software will not connect to Keldo unit Choose a tyx unit";
} // namespace

// Texts without a known prefix return previous, so an unrecognised firmware text keeps the kind
// found before.
std::uint8_t FirmwareKindOf(const std::string& text, std::uint8_t previous) {
    if (StartsWith(text, "QEL ")) return kFirmwareQel;
    if (StartsWith(text, "MC ")) return kFirmwareMicrochip;
    if (text == "Unknown" || text == "Unknownnew") return kFirmwareReload;
    return previous;
}

bool IsKeldoFirmware(const std::string& text) {
    return StartsWith(text, "QEL KELDO");
}
bool IsSeries2Firmware(const std::string& text) {
    // Only the fifth character is looked at: "QEL 2..." counts as series 2.
    return text.size() >= 5 && text[4] == '2';
}

// Each option is a ';'-separated record; the first one whose field 0 equals name ignoring case
// gives its field 3 ("Baud Rate;a;b;115200" gives "115200"); records with fewer than four fields
// are skipped, and no match gives "".
std::string OptionValue(const std::vector<std::string>& options, const std::string& name) {
    for (const std::string& o : options) {
        std::vector<std::string> fields;
        size_t start = 0;
        for (size_t sep; (sep = o.find(';', start)) != std::string::npos; start = sep + 1)
            fields.push_back(o.substr(start, sep - start));
        fields.push_back(o.substr(start));
        if (fields.size() >= 4 && SameText(fields[0], name)) return fields[3];
    }
    return {};
}

// Only ASCII letters are upper-cased and spaces become underscores: "ab c" gives "AB_C".
std::string LibrarySection(const std::string& libraryName) {
    std::string s = libraryName;
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        if (c == ' ') c = '_';
    }
    return s;
}

TConnectionLogic::TConnectionLogic(IDebugger& lib, TMessages& messages, const ControlPaths& paths,
                                   TTargetState& state)
    : lib_(lib), messages_(messages), paths_(paths), state_(state) {}

std::string TConnectionLogic::PortText() const {
    return view_ ? view_->PortText() : std::string();
}

void TConnectionLogic::FillPortList() {
    std::vector<std::string> items;
    const std::vector<std::string> usb = lib_.GetUsbDeviceList();
    // The first USB device is listed by its name alone, later ones get "-" and their index, so two
    // devices "X" become "X" and "X-1".
    for (size_t i = 0; i < usb.size(); ++i)
        items.push_back(i == 0 ? usb[i] : usb[i] + "-" + std::to_string(i));
    for (int n = 1; n <= 256; ++n)
        if (lib_.IsComPortAvailable(n)) items.push_back("COM" + std::to_string(n));
    view_->SetPortItems(items);
    // Connect is enabled only when at least one USB device or COM port was found.
    view_->SetConnectEnabled(!items.empty());
}

void TConnectionLogic::PortChanged() {
    if (!view_) return;
    if (IsComPort(view_->PortText()))
        view_->SetBaudBox(true, "115200");
    else
        view_->SetBaudBox(false, "250000");
}

void TConnectionLogic::Shown() {
    std::string error;
    // The port list is refilled only when no library is loaded or the current one disconnects; a
    // failed disconnect keeps the old list.
    if (!lib_.HasCurrentLibrary() || lib_.Disconnect(error)) {
        FillPortList();
        view_->SelectPort(0);
    }
    PortChanged();
}

bool TConnectionLogic::WriteConnectionSettings(const std::string& port, int baud) {
    try {
        qel::TIniFile ini(paths_.SettingsFilePath());
        const std::string section = LibrarySection(lib_.Name());
        ini.WriteString(section, "PORT", port);
        ini.WriteInteger(section, "BAUD_RATE", baud);
        // The library index is stored in its low seven bits; Connect reads it back as the library
        // to select.
        ini.WriteInteger("TYX-R-DEBUGGER", "TYX-KIND", lib_.CurrentLibraryIndex() & 0x7F);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void TConnectionLogic::ReadOptions(bool automatic) {
    std::vector<std::string> options;
    lib_.GetOptions(options);
    int baud = 0;
    if (ToInt(OptionValue(options, "Baud Rate"), baud)) baud_ = baud;
    targetName_ = OptionValue(options, "Processor");
    firmwareText_ = OptionValue(options, "TYX F/W");
    firmwareKind_ = FirmwareKindOf(firmwareText_, firmwareKind_);
    keldo_ = IsKeldoFirmware(firmwareText_);
    // "Unknownnew" counts as series 2 only during an automatic connect.
    series2_ = IsSeries2Firmware(firmwareText_) || (automatic && firmwareText_ == "Unknownnew");
}

void TConnectionLogic::ReadSupportedTargets(std::uint8_t& families, std::uint8_t& families2) {
    families = families2 = 0;
    // Only QEL firmware is asked; for other firmware both masks stay 0.
    if (firmwareKind_ != kFirmwareQel) return;
    std::string error;
    if (lib_.GetSupportedTargets(families, families2, error)) return;
    if (lib_.GetSupportedTargets(families, families2, error)) return;
    // The library is asked twice; when both calls fail, these fixed masks are used.
    families = 22;
    families2 = 7;
}

void TConnectionLogic::FillResult() {
    // Starting from a default object keeps every field not set here at its default.
    result_ = Tconnectioninfo{};
    result_.Connected = true;
    result_.TargetName = targetName_;
    result_.PortName = port_;
    result_.BaudRate = baud_;
    result_.FirmwareKind = firmwareKind_;
    result_.FirmwareText = firmwareText_;
    result_.ErrorText = error_;
    result_.TargetFamilies = families_;
    result_.TargetFamilies2 = families2_;
    result_.KeldoUnit = keldo_;
    result_.FirmwareSeries2 = series2_;
}

void TConnectionLogic::ConnectClicked() {
    const std::string text = view_->PortText();
    // Empty port text keeps the previous port_ and selects the serial library.
    const bool usb = !text.empty() && !IsComPort(text);
    if (!text.empty()) port_ = text;
    int baud = 0;
    // The baud rate is checked before anything changes, so a bad value leaves the controls
    // enabled.
    if (!ToInt(view_->BaudText(), baud)) {
        messages_.PlainMessage("Invalid Baud Rate");
        return;
    }
    view_->SetControlsEnabled(false);
    if (!lib_.SelectDebuggerLibrary(usb ? kUsbLibrary : kSerialLibrary)) {
        messages_.PlainMessage(kCannotFindDebuggers);
        view_->SetControlsEnabled(true);
        return;
    }
    // The settings are written before communication is established, and that call is given the
    // same settings file path.
    if (!WriteConnectionSettings(port_, baud)) {
        messages_.ShowTyxMessage("Could not write to the ini file. Make sure " + paths_.SettingsFilePath() +
                                     " is not read-only.",
                                 kErrorCaption, kOk);
        view_->SetControlsEnabled(true);
        return;
    }
    baud_ = baud;
    lib_.SetDirectory();
    error_.clear();
    if (!lib_.EstablishCommunication1(paths_.SettingsFilePath(), error_)) {
        messages_.ShowTyxMessage("Could not connect: " + error_, "Connection", kOk);
        view_->SetControlsEnabled(true);
        return;
    }
    // This runs with targetName_ as it stands before ReadOptions below refreshes it.
    ApplyModesForTarget(targetName_, state_, lib_, messages_);
    view_->SetControlsEnabled(true);
    connected_ = true;
    ReadOptions(false);
    // For a Keldo unit the window stays open: result_ is not filled and Accept is not called.
    if (keldo_) {
        messages_.ShowTyxMessage(kKeldoRefused, "Connection", kOk);
        return;
    }
    ReadSupportedTargets(families_, families2_);
    FillResult();
    // Window settings for the unit's section are loaded only for QEL firmware with the hook set; a
    // failure marks the result not connected but still accepts the window.
    if (firmwareKind_ == kFirmwareQel && loadMainWindowSettings &&
        !loadMainWindowSettings(UnitSection(port_))) {
        messages_.ShowTyxMessage("Could not write to the ini file. Make sure " + paths_.SettingsFilePath() +
                                     " is not read-only.",
                                 kErrorCaption, kOk);
        result_.Connected = false;
    }
    view_->Accept();
}

Tconnectioninfo TConnectionLogic::Connect(bool automatic) {
    connected_ = false;
    bool selected = false;
    // A library given from the start (startLibrary_ >= 0) is selected first; only in automatic
    // mode does a failure fall back to the stored kind.
    if (startLibrary_ >= 0) selected = lib_.SelectDebuggerLibrary(startLibrary_);
    if (automatic) {
        if (!selected) {
            int kind = qel::TIniFile(paths_.SettingsFilePath()).ReadInteger("TYX-R-DEBUGGER", "TYX-KIND", 0);
            // The stored library kind is tried first, then the USB library.
            if (!lib_.SelectDebuggerLibrary(kind) && !lib_.SelectDebuggerLibrary(kUsbLibrary)) {
                messages_.PlainMessage(kCannotFindDebuggers);
                return Tconnectioninfo{};
            }
        }
        std::error_code ec;
        const std::string db = paths_.DeviceDatabasePath();
        // A missing device database is only reported; the connect continues.
        if (!std::filesystem::exists(db, ec))
            messages_.PlainMessage(
                "Can not find " + db +
                ". There is a problem with the software installed. Please reinstall the software.");
        lib_.SetDirectory();
        qel::TIniFile ini(paths_.SettingsFilePath());
        const std::string section = LibrarySection(lib_.Name());
        const std::string port = ini.ReadString(section, "PORT", "COM1");
        const std::vector<std::string> items = view_->PortItems();
        // A stored port that is not in the list falls back to the first item.
        int index = 0;
        for (size_t i = 0; i < items.size(); ++i)
            if (SameText(items[i], port)) {
                index = int(i);
                break;
            }
        view_->SelectPort(index);
        view_->SetBaudBox(true, ini.ReadString(section, "BAUD_RATE", "115200"));
        PortChanged();
        port_ = view_->PortText();
        // When the baud text is not a number, baud_ keeps its previous value.
        ToInt(view_->BaudText(), baud_);
        if (!port_.empty()) {
            error_.clear();
            connected_ = lib_.EstablishCommunication1(paths_.SettingsFilePath(), error_);
        }
    }
    // The window runs for a manual connect or after a failed automatic one; it counts as connected
    // only when it was accepted and result_ says connected.
    if (!automatic || !connected_) {
        connected_ = view_->Execute() && result_.Connected;
        if (connected_) port_ = result_.PortName;
    }
    const std::string portText = view_->PortText();
    // Empty port text after connecting is treated like a failed connect.
    if (connected_ && !portText.empty()) {
        ReadOptions(automatic);
        if (keldo_) {
            messages_.ShowTyxMessage(kKeldoRefused, "Connection", kOk);
            // The window is shown again; if it closes without a connection, an empty result is
            // returned.
            connected_ = view_->Execute() && result_.Connected;
            if (!connected_) return Tconnectioninfo{};
        }
        // Firmware that needs reloading always gets 19200 baud.
        if (firmwareKind_ == kFirmwareReload) baud_ = 19200;
        const bool com = IsComPort(port_);
        view_->SetBaudBox(com, std::to_string(baud_));
        if (com) {
            const std::vector<std::string> items = view_->PortItems();
            for (size_t i = 0; i < items.size(); ++i)
                if (items[i] == port_) view_->SelectPort(int(i));
            view_->SetPortText(port_);
        }
        ReadSupportedTargets(families_, families2_);
        FillResult();
        try {
            qel::TIniFile ini(paths_.SettingsFilePath());
            const std::string section = LibrarySection(lib_.Name());
            ini.WriteString(section, "PORT", port_);
            ini.WriteInteger(section, "BAUD_RATE", baud_);
            ini.WriteInteger("TYX-R-DEBUGGER", "TYX-KIND", lib_.CurrentLibraryIndex() & 0x7F);
            if (firmwareKind_ == kFirmwareQel) state_.LoadAll(ini, UnitSection(port_));
        } catch (const std::exception&) {
            messages_.ShowTyxMessage("Could not write to the ini file. Make sure " +
                                         paths_.SettingsFilePath() + " is not read-only.",
                                     kErrorCaption, kOk);
            // A settings file that cannot be written returns the filled result marked not
            // connected.
            result_.Connected = false;
            return result_;
        }
        return result_;
    }
    // Every failed path ends with an empty result carrying only the last error text.
    Tconnectioninfo none;
    none.ErrorText = error_;
    return none;
}

} // namespace tyx

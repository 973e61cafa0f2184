// The connection to a unit: which library (serial or USB build), which port and line speed, and what
// firmware the unit runs. TConnectionLogic holds the connection dialog's decisions; the dialog window
// implements IConnectionView.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tyx {

class IDebugger;
class TMessages;
class ControlPaths;
class TTargetState;

enum : std::uint8_t { kFirmwareMicrochip = 0, kFirmwareQel = 1, kFirmwareReload = 2 };

struct Tconnectioninfo {
    bool Connected = false;
    std::string TargetName;
    std::string PortName;
    int BaudRate = 0;
    std::uint8_t FirmwareKind = 0;
    std::string FirmwareText;
    std::string ErrorText;
    std::uint8_t TargetFamilies = 0;
    std::uint8_t TargetFamilies2 = 0;
    bool KeldoUnit = false;
    bool FirmwareSeries2 = false;
};

// The firmware kind for the firmware text the library reports: 1 for "QEL ..." (Keldo units
// included), 0 for "MC ...", 2 for exactly "Unknown" or "Unknownnew", otherwise `previous`.
std::uint8_t FirmwareKindOf(const std::string& firmwareText, std::uint8_t previous);
// A Keldo production programmer: the text begins with "QEL KELDO".
bool IsKeldoFirmware(const std::string& firmwareText);
// Series 2 firmware: the fifth character is "2".
bool IsSeries2Firmware(const std::string& firmwareText);
// The value of a named option ("name;kind;choices;value;description"), name compared without case.
std::string OptionValue(const std::vector<std::string>& options, const std::string& name);
// DBG_NAME's text upper-cased with blanks turned into "_".
std::string LibrarySection(const std::string& libraryName);

// The baud-rate items of the dialog.
inline const std::vector<std::string> kBaudRates = {"9600", "19200", "38400", "57600", "115200"};

class IConnectionView {
public:
    virtual ~IConnectionView() = default;
    virtual void SetPortItems(const std::vector<std::string>& items) = 0;
    virtual std::vector<std::string> PortItems() const = 0;
    virtual void SelectPort(int index) = 0;
    virtual std::string PortText() const = 0;
    virtual void SetPortText(const std::string& text) = 0;
    virtual std::string BaudText() const = 0;
    // selectable: a pure list (serial port) or a disabled free-text box (USB) showing `text`.
    virtual void SetBaudBox(bool selectable, const std::string& text) = 0;
    virtual void SetControlsEnabled(bool enabled) = 0;
    virtual void SetConnectEnabled(bool enabled) = 0;
    // Shows the dialog modally; true when it closed with OK (Accept).
    virtual bool Execute() = 0;
    // Closes the running dialog with OK.
    virtual void Accept() = 0;
};

class TConnectionLogic {
public:
    TConnectionLogic(IDebugger& lib, TMessages& messages, const ControlPaths& paths, TTargetState& state);
    void SetView(IConnectionView* view) { view_ = view; }
    // The library the command line asked for: 0 (+S), 1 (+U) or -1.
    void SetStartLibrary(int index) { startLibrary_ = index; }
    // Called by the dialog's "Connect" for the main window's display settings (step after a QEL
    // firmware connection): loads them from the file and section; false when the file cannot be used.
    std::function<bool(const std::string& section)> loadMainWindowSettings;

    Tconnectioninfo Connect(bool automatic);
    // The dialog's handlers.
    void FillPortList();
    void PortChanged(); // the port change rule
    void ConnectClicked();
    void Shown();

    const Tconnectioninfo& Result() const { return result_; }
    std::string PortText() const;

private:
    void ReadOptions(bool automatic);
    void ReadSupportedTargets(std::uint8_t& families, std::uint8_t& families2);
    bool WriteConnectionSettings(const std::string& port, int baud);
    void FillResult();

    IDebugger& lib_;
    TMessages& messages_;
    const ControlPaths& paths_;
    TTargetState& state_;
    IConnectionView* view_ = nullptr;
    int startLibrary_ = -1;

    // State kept between connections.
    std::string port_;
    int baud_ = 0;
    std::string targetName_;
    std::uint8_t firmwareKind_ = 0;
    std::string firmwareText_;
    std::string error_;
    bool keldo_ = false;
    bool series2_ = false;
    bool connected_ = false;
    std::uint8_t families_ = 0, families2_ = 0;
    Tconnectioninfo result_;
};

} // namespace tyx

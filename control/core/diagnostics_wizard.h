// The target diagnostics wizard without its window: the six pages' texts and switches, the checks it
// runs through the library, and the chip support facts the chip selection window shows.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/chip_record.h"
#include "control/core/ui_service.h"

namespace tyx {

class TLibraryBinding;

// The library calls the wizard makes.
class IDiagnosticsCalls {
public:
    virtual ~IDiagnosticsCalls() = default;
    virtual bool ReadVdd(double& volts, std::string& error) = 0;
    virtual bool SetProgrammingVoltage(bool on, std::string& error) = 0;
    virtual bool Set18FJChip(bool jSeries, std::string& error) = 0;
    // familyByte: 0x02 PIC12/16, 0x04 PIC18, 0x10 dsPIC. text: the library's "...=XXXX..." line.
    virtual bool GetDeviceId(std::uint8_t familyByte, std::string& text, std::string& error) = 0;
};

// The same calls through the exports of the current library.
class TLibraryDiagnostics : public IDiagnosticsCalls {
public:
    explicit TLibraryDiagnostics(TLibraryBinding& binding) : binding_(binding) {}
    bool ReadVdd(double& volts, std::string& error) override;
    bool SetProgrammingVoltage(bool on, std::string& error) override;
    bool Set18FJChip(bool jSeries, std::string& error) override;
    bool GetDeviceId(std::uint8_t familyByte, std::string& text, std::string& error) override;

private:
    TLibraryBinding& binding_;
};

// Kept for the whole program run: a later wizard starts with the chip chosen before.
struct DiagnosticsState {
    qel::ChipRecord chip; // all zero until a chip is chosen
    bool chipChosen = false;
    int idFamily = 0; // family byte = 1 << idFamily
    std::uint8_t FamilyByte() const { return std::uint8_t(1u << idFamily); }
};

// What the chip selection window shows for a chip record.
struct ChipSupport {
    std::string compiler;
    bool betaSupport = false, programming = false, debugging = false, tyxHeader = false, threeVolt = false,
         noDeviceId = false, toolsBeta = false;
};
ChipSupport ChipSupportOf(const qel::ChipRecord& chip);
// The compiler edition of a family (0-7), empty for other values.
std::string CompilerFor(std::uint8_t family);
// The names the chip selection window lists: the chips of familySet in file order, leaving out names
// whose first character is "@" or sorts before it.
std::vector<std::string> SelectableChipNames(const qel::DeviceDatabase& db, std::uint8_t familySet);
// The families the support check offers: 12-bit and 14-bit PIC, PIC18, dsPIC.
inline constexpr std::uint8_t kSupportCheckFamilies = 0x4B;
inline constexpr const char* kDefaultSelectedChip = "PIC16F877A";

// Captions of the two toggle buttons.
inline constexpr const char* kVppStartCaption = "Click to generate VPP on the MCLR pin";
inline constexpr const char* kSignalStartCaption = "Click to generate signals on clock and data pins";
inline constexpr const char* kStopCaption = "Stop";

inline constexpr int kWizardPages = 6;

// The state of the wizard's controls.
struct WizardView {
    int page = 0;
    std::string vddLabel;
    std::vector<std::string> vddMemo, supportMemo, vppMemo, deviceIdMemo, scopeMemo;
    std::string singleLabel, expectedDeviceId;
    bool readEnabled = false, vppEnabled = true;
    std::string vppCaption = kVppStartCaption, signalCaption = kSignalStartCaption;
};

// The page headers and the wiring rules.
const std::vector<std::string>& WizardHeader(int page);
const std::vector<std::string>& WiringRules(); // numbered, as on the first page

class TDiagnosticsWizard {
public:
    // Opens a file with the desktop's program (the signal picture).
    using OpenFileFn = std::function<void(const std::string& path)>;

    TDiagnosticsWizard(IDiagnosticsCalls& calls, IUiService& ui, DiagnosticsState& state,
                       std::string pictureFile = {}, OpenFileFn openFile = {});

    const WizardView& View() const { return view_; }
    const DiagnosticsState& State() const { return state_; }

    void Next();
    void Back();
    void GoTo(int page); // by the page tabs
    void ReadVdd();
    // The support check after the chip selection window closed: name is the chosen chip, empty when the
    // window was closed without "OK" (the previous chip is kept then, as it is for a name the database
    // does not hold).
    void SupportCheckStarted();
    void ChipChosen(const std::string& name, const qel::DeviceDatabase& db);
    void ToggleVpp();
    void ReadDeviceId();

    // The signal test: Start opens the picture and arms the loop; the caller then calls SignalStep
    // while SignalsRunning() (each step is one device-ID read) and keeps its window responsive in
    // between. The "Stop" press and closing the wizard call StopSignals.
    void ToggleSignals();
    bool SignalsRunning() const { return running_; }
    void SignalStep();
    void StopSignals();
    int SignalReads() const { return signalReads_; }

private:
    void ShowError(const std::string& text);
    void ApplyChip();
    bool ReadDeviceIdOnce(std::string& text);

    IDiagnosticsCalls& calls_;
    IUiService& ui_;
    DiagnosticsState& state_;
    std::string pictureFile_;
    OpenFileFn openFile_;
    WizardView view_;
    bool running_ = false;
    int signalReads_ = 0;
};

} // namespace tyx

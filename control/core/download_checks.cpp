/*
 * Decides whether a download may go on before the library programs the part: a name test for chips
 * the unit cannot detect, a port-text test for a TYX-N9 unit, the wording of the mismatch question
 * and the lines of four voltage warnings. CheckVoltage drives the voltage side. It reads the
 * unit's revision, then shows up to two warnings through AskVoltageWarning. AskVoltageWarning
 * shows a dialog only while the state's low-voltage-warning option is on, and it rewrites that
 * option from the dialog's check box. So a warning disabled in the first dialog also suppresses
 * the second one in the same check.
 */
#include "control/core/download_checks.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "control/core/download_target.h"
#include "control/core/messages.h"
#include "control/core/target_state.h"

namespace tyx {

namespace {
// The cast to unsigned char keeps bytes above 0x7F from reaching toupper as negative values, which
// is undefined.
std::string Upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}
} // namespace

// The fixed names must match exactly, case included. Otherwise "PIC16C84" gives the rest "16C84",
// which holds 'C', so the result is true. "PIC16F877A" gives "16F877A", so it is false. A
// lower-case "pic16c84" holds no "PIC", so it is false.
bool IsUndetectableChip(const std::string& name) {
    static const char* const kFixed[] = {"PIC16F83",  "PIC16F84",  "PIC10F200", "PIC10F202",
                                         "PIC10F204", "PIC10F206", "PIC16F54",  "PIC16F57",
                                         "PIC16F59",  "PIC12F508", "PIC12F509", "PIC12F510",
                                         "PIC16F505", "PIC16F506", "PIC10F220", "PIC10F222"};
    for (const char* f : kFixed)
        if (name == f) return true;
    size_t pic = name.find("PIC");
    if (pic == std::string::npos) return false;
    // Only the first "PIC" is removed and the text before it is kept, so a 'C' before "PIC" also
    // counts.
    std::string rest = name.substr(0, pic) + name.substr(pic + 3);
    return rest.find('C') != std::string::npos;
}

std::string TargetMismatchQuestion(const std::string& detected, const std::string& codeTarget) {
    return "The detected target name: " + detected + " does not match the code's target: " + codeTarget +
           ". Do you want to continue anyway?";
}

// Upper-casing the port text makes the match case-insensitive, so "qel tyx-n9 on COM3" also
// counts.
bool IsTyxN9Port(const std::string& portText) {
    return Upper(portText).find("QEL TYX-N9") != std::string::npos;
}

// Each case returns a fixed list ending in a blank line and the shared question. Only
// LowVddFastMode uses volts, printed with two decimals: 3.3 becomes "3.30".
std::vector<std::string> VoltageWarningLines(VoltageWarning kind, double volts) {
    const std::string question = "Do you want to continue anyway?";
    switch (kind) {
    case VoltageWarning::BulkEraseN9:
        return {"**WARNING**",
                "Code protect fuses can only be erased using bulk erase command.",
                "Bulk erase command can only operate on targets with 5v VDD  ",
                "There may be problems erasing fuses if target VDD is less than 4.5V",
                "",
                question};
    case VoltageWarning::FastModeN9:
        return {"**WARNING**",
                "The current program mode is set to fast.",
                "Fast mode only works with 5V devices. ",
                "There may be problems programming target devices if target VDD is less than 4.5V",
                "Use the program modes option from the Advanced screen to change the mode to normal",
                "",
                question};
    case VoltageWarning::LowVddErase:
        return {"**WARNING**",
                "Code protect fuses can only be erased at using bulk erase command.",
                "Bulk erase command can only operate on targets with 5v VDD  ",
                "There may be problems erasing fuses if target VDD is less than 4.5V",
                "",
                question};
    case VoltageWarning::LowVddFastMode: {
        char v[32];
        // snprintf cuts the text at the buffer size rather than writing past it.
        std::snprintf(v, sizeof v, "%.2f", volts);
        return {"**WARNING**",
                "The current program mode is set to fast.",
                std::string("Fast mode only works with 5V devices. The current voltage level is: ") + v,
                "There may be problems programming target devices if you don't change it to normal mode.",
                "Use the program modes option from the Advanced screen to change the mode to normal",
                "",
                question};
    }
    }
    // This is reached only for a value outside the four enumerators, and it gives an empty list.
    return {};
}

// Only Answer::Yes confirms; every other answer leaves the warnings enabled.
bool ConfirmDisableVoltageWarnings(TMessages& messages) {
    return messages.ShowTyxMessage(
               "This will disable this voltage warning message. To reenable, use the options "
               "menu in the advanced screen. Are you sure you want to disable voltage "
               "warnings?",
               "TYX Warning", kYes | kNo) == Answer::Yes;
}

bool AskVoltageWarning(VoltageWarning kind, double volts, TTargetState& state,
                       IVoltageWarningWindow& window) {
    // With the option off, no dialog appears and the answer counts as Yes, so a disabled warning
    // never blocks a download.
    if (!state.LowVoltageWarning()) return true;
    bool disable = false;
    const bool yes = window.Show(VoltageWarningLines(kind, volts), disable);
    // The option is written after every dialog shown, whatever the answer. Checking the box and
    // pressing No therefore stops this download and still turns off later warnings.
    state.SetLowVoltageWarning(!disable);
    return yes;
}

bool CheckVoltage(const TVoltageCheck& unit, TTargetState& state, IDownloadTarget& target,
                  IVoltageWarningWindow& window, TMessages& messages) {
    std::uint8_t revision = 0;
    std::string error;
    std::optional<std::uint8_t> rev;
    // The revision is read before the option test, so the unit is queried even when warnings are
    // off. Only the low five bits are kept. A failed read leaves rev empty, which makes oldN9
    // false, and its error text is not used.
    if (target.ReadRevision(revision, error)) rev = revision & 0x1F;
    // Any target name holding 'J' in either case skips every voltage check, e.g. "PIC18F67J60".
    if (!state.LowVoltageWarning() || Upper(unit.targetName).find('J') != std::string::npos) return true;
    // Example: a TYX-N9 reporting 0x22 masks to 2, which is below 3, so the old-unit warnings
    // apply.
    const bool oldN9 = unit.tyxN9 && rev && *rev < 3;
    if (oldN9 && !AskVoltageWarning(VoltageWarning::BulkEraseN9, 0, state, window)) return false;
    // Normal mode ends the check after the erase warning, without reading the supply.
    if (state.NormalProgramMode()) return true;
    // For an old TYX-N9 in fast mode, the fast-mode answer is final and the supply is never read.
    if (oldN9) return AskVoltageWarning(VoltageWarning::FastModeN9, 0, state, window);
    double volts = 0;
    // A failed supply read shows the library's error text and stops the download.
    if (!target.ReadVdd(volts, error)) {
        messages.ErrorDialog(error);
        return false;
    }
    // 4.0 V passes with no warning, while 3.99 V goes on to the low-supply warnings.
    if (volts >= 4.0) return true;
    if (!AskVoltageWarning(VoltageWarning::LowVddErase, volts, state, window)) return false;
    // In normal mode only the erase warning is asked. In fast mode the second warning follows,
    // showing the measured volts.
    if (state.NormalProgramMode()) return true;
    return AskVoltageWarning(VoltageWarning::LowVddFastMode, volts, state, window);
}

} // namespace tyx

// Decisions of a download before the library programs the part: the chips the unit cannot detect,
// the question when the detected chip differs from the code's, and the voltage warnings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tyx {

class IDownloadTarget;
class TMessages;
class TTargetState;

// Chips the unit cannot detect: the fixed list, and any name holding "PIC" that, after its first
// "PIC" is removed, holds an upper-case "C".
bool IsUndetectableChip(const std::string& name);

inline constexpr const char* kAssignDeviceQuestion =
    "The code's target cannot be automatically detected. Would you like to assign the device?";
inline constexpr const char* kDownloadCompleted = "Download completed. 100% success.";
inline constexpr const char* kNoVerificationResults = "Could not read the verification results";
std::string TargetMismatchQuestion(const std::string& detected, const std::string& codeTarget);

// The unit is a TYX-N9 when the connection's port text names one.
bool IsTyxN9Port(const std::string& portText);

// The voltage warnings of a download.
enum class VoltageWarning {
    BulkEraseN9,    // TYX-N9 before revision 3: erasing fuses needs 5 V
    FastModeN9,     // TYX-N9 before revision 3: program mode Fast needs 5 V
    LowVddErase,    // measured supply below 4.0 V: erasing fuses
    LowVddFastMode, // measured supply below 4.0 V and program mode Fast
};
// The lines the voltage warning dialog shows (volts: the measured supply, for LowVddFastMode).
std::vector<std::string> VoltageWarningLines(VoltageWarning kind, double volts = 0);

// The voltage warning dialog ("TYX Warning"): the lines, "Disable this warning", Yes and No.
class IVoltageWarningWindow {
public:
    virtual ~IVoltageWarningWindow() = default;
    // Shows the lines with the check box cleared; returns Yes, and in disable the box's state when
    // the window closed. The window asks ConfirmDisableVoltageWarnings when the box gets checked.
    virtual bool Show(const std::vector<std::string>& lines, bool& disable) = 0;
};

// Checking "Disable this warning" asks first; false clears the box again.
bool ConfirmDisableVoltageWarnings(TMessages& messages);

// The warning dialog's rule: not shown (counts as Yes) when the voltage-warning option is off;
// afterwards the option is the opposite of the check box.
bool AskVoltageWarning(VoltageWarning kind, double volts, TTargetState& state, IVoltageWarningWindow& window);

// Whether the download may go on as far as the unit's voltage limits go. A revision that cannot be
// read skips the two warnings that depend on it.
struct TVoltageCheck {
    bool tyxN9 = false;
    std::string targetName;
};
bool CheckVoltage(const TVoltageCheck& unit, TTargetState& state, IDownloadTarget& target,
                  IVoltageWarningWindow& window, TMessages& messages);

} // namespace tyx

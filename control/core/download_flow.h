// The pieces of a download that the main window's flow wires together: the library calls of the
// serial-number and voltage steps over the debugger interface, the download's own windows (voltage
// warning, burn code prompt, verification report) and the chip a program file was built for.
#pragma once

#include <optional>
#include <string>

#include "control/core/download_checks.h"
#include "control/core/download_target.h"
#include "control/core/serial_numbers.h"

namespace tyx {

class IDebugger;
class TMessages;

// The serial-number and voltage steps' library calls through the control program's debugger.
class TDebuggerDownloadTarget : public IDownloadTarget {
public:
    explicit TDebuggerDownloadTarget(IDebugger& lib) : lib_(lib) {}
    bool GetTargetName(std::string& name, std::string& error) override;
    bool ModifyRom(std::uint32_t address, const std::vector<std::uint8_t>& bytes,
                   std::string& error) override;
    bool ModifyEeprom(std::uint16_t address, const std::vector<std::uint8_t>& bytes,
                      std::string& error) override;
    bool ReadRevision(std::uint8_t& revision, std::string& error) override;
    bool ReadVdd(double& volts, std::string& error) override;

private:
    IDebugger& lib_;
};

// The windows a download may open besides message boxes.
class IDownloadWindows : public IVoltageWarningWindow, public IBurnCodePrompt {
public:
    // The verification results window for a download that verified with errors.
    virtual void ShowVerificationReport(const std::string& results) = 0;
};

// The download's windows as message boxes (unattended runs and hosts without the windows): the
// voltage warning is a Yes/No box ("TYX Warning") whose check box stays clear, no code can be typed
// (the prompt's text is shown as an error and the download stops), and the verification results are
// shown as text ("TYX Error").
class TMessageDownloadWindows : public IDownloadWindows {
public:
    explicit TMessageDownloadWindows(TMessages& messages) : messages_(messages) {}
    bool Show(const std::vector<std::string>& lines, bool& disable) override;
    std::optional<std::string> Ask(const std::string& label, const std::string& proposal,
                                   bool numberRequired) override;
    void ShowVerificationReport(const std::string& results) override;

private:
    TMessages& messages_;
};

// Whether a file is read for its HEX comments (its lower-cased name holds ".hex" or ".obj");
// any other file is read as COFF.
bool ReadsHexComments(const std::string& path);
// The processor a COFF file was built for; empty when the file cannot be read or names no chip the
// device database knows.
std::string CoffProcessorName(const std::string& path, const std::string& databasePath);
// The device database's name for a chip the user assigns: a chip record of any family, not hidden
// (name beginning with "@"), whose name equals name without regard to case.
std::optional<std::string> FindAssignableChip(const std::string& databasePath, const std::string& name);

} // namespace tyx

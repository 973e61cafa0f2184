// tyxcli's side of the HEX comment directives and serial-number burning, which the control program's
// core implements once for both front ends: the library calls of the serial-number step over tyxcli's
// own binding, the messages the core shows (collected to be printed, never waited on) and the burn
// code prompt of a shell (--burn-code, or a question on the terminal).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/clihost.h"
#include "control/core/download_target.h"
#include "control/core/messages.h"
#include "control/core/serial_numbers.h"
#include "control/core/ui_service.h"

namespace tyxcli {

// The serial-number step's library calls through the exports tyxcli bound by name.
class CliDownloadTarget : public tyx::IDownloadTarget {
public:
    explicit CliDownloadTarget(Library& lib) : lib_(lib) {}
    bool GetTargetName(std::string& name, std::string& error) override;
    bool ModifyRom(std::uint32_t address, const std::vector<std::uint8_t>& bytes,
                   std::string& error) override;
    bool ModifyEeprom(std::uint16_t address, const std::vector<std::uint8_t>& bytes,
                      std::string& error) override;
    bool ReadRevision(std::uint8_t& revision, std::string& error) override;
    bool ReadVdd(double& volts, std::string& error) override;

private:
    Library& lib_;
};

// Every box and dialog of the core as a line of text. Nothing blocks: a question is answered No (or
// Cancel), so a run never waits on a window nobody sees.
class CliUi : public tyx::IUiService {
public:
    tyx::Answer MessageBox(const std::string& text, const std::string& caption, tyx::BoxKind kind) override;
    void PlainMessage(const std::string& text) override { texts_.push_back(text); }
    bool SpecialMessage(const std::string& caption, const std::string& text) override;
    bool WarningDialog(const std::string& message, const std::string&, bool&) override;
    std::optional<std::string> OpenDownloadFile(std::string&, const std::string&) override { return {}; }
    void ShowDisplayMessage(const std::string&, const std::string& text) override { texts_.push_back(text); }
    void HideDisplayMessage() override {}
    bool Progress(int, bool, const std::string&) override { return true; }
    void EndProgress() override {}
    void Wait(int) override {}
    void OpenHelp(const std::string&) override {}
    void RunDiagnostics() override {}

    // The texts shown so far, oldest first; Take empties the list.
    std::vector<std::string> Take() { return std::exchange(texts_, {}); }

private:
    std::vector<std::string> texts_;
};

// The burn code prompt of a shell. With --burn-code the given text is the answer (once: an answer the
// core refuses is not given again). Otherwise, when standard input and standard error are a terminal,
// the label is shown on standard error and a line is read (an empty line takes the proposal, and
// is asked again when there is none);
// without a terminal there is nobody to ask and the prompt gives no answer.
class CliBurnCodePrompt : public tyx::IBurnCodePrompt {
public:
    CliBurnCodePrompt(std::optional<std::string> burnCode, tyx::TMessages& messages, CliUi& ui,
                      bool interactive)
        : burnCode_(std::move(burnCode)), messages_(messages), ui_(ui), interactive_(interactive) {}
    std::optional<std::string> Ask(const std::string& label, const std::string& proposal,
                                   bool numberRequired) override;

    // Why no answer was given ("" when every question was answered).
    const std::string& Refusal() const { return refusal_; }
    // Whether the step asked at all (--burn-code is then used).
    bool Asked() const { return asked_; }

private:
    std::optional<std::string> burnCode_;
    tyx::TMessages& messages_;
    CliUi& ui_;
    bool interactive_;
    bool asked_ = false, codeGiven_ = false;
    std::string refusal_;
};

} // namespace tyxcli

/*
 * Adapts tyxcli to the interfaces the control program's core uses for its serial-number step.
 * CliDownloadTarget forwards each target operation to one library export and copies the library's
 * error text out on failure. CliUi records every text the core shows instead of displaying it and
 * answers any question No or Cancel. CliBurnCodePrompt supplies the number, from --burn-code once
 * or from lines typed at the terminal, printing CliUi's pending texts before each question.
 */
#include "cli/hex_directives.h"

#include <iostream>

namespace tyxcli {

bool CliDownloadTarget::GetTargetName(std::string& name, std::string& error) {
    Buffer n, err;
    if (!TYX_FN(lib_, DBG_GET_TARGET_NAME)(n.bytes, 255, 0, err.bytes, 255)) {
        error = err.str();
        return false;
    }
    name = n.str();
    return true;
}

bool CliDownloadTarget::ModifyRom(std::uint32_t address, const std::vector<std::uint8_t>& bytes,
                                  std::string& error) {
    Buffer err;
    if (!TYX_FN(lib_, DBG_MODIFY_ROM)(std::int32_t(address), std::int32_t(bytes.size()), bytes.data(),
                                      err.bytes, 255)) {
        error = err.str();
        return false;
    }
    return true;
}

bool CliDownloadTarget::ModifyEeprom(std::uint16_t address, const std::vector<std::uint8_t>& bytes,
                                     std::string& error) {
    // The export takes the count as 16 bits, so a longer patch would be cut to its low 16 bits; it
    // is refused before the call.
    if (bytes.size() > 0xFFFF) {
        error = "The EEPROM patch is longer than 65535 bytes";
        return false;
    }
    Buffer err;
    if (!TYX_FN(lib_, DBG_MODIFY_EEPROM)(address, std::uint16_t(bytes.size()), bytes.data(), err.bytes,
                                         255)) {
        error = err.str();
        return false;
    }
    return true;
}

bool CliDownloadTarget::ReadRevision(std::uint8_t& revision, std::string& error) {
    Buffer err;
    if (!TYX_FN(lib_, DBG_READ_REVISION)(&revision, err.bytes, 255)) {
        error = err.str();
        return false;
    }
    return true;
}

bool CliDownloadTarget::ReadVdd(double& volts, std::string& error) {
    Buffer err;
    if (!TYX_FN(lib_, DBG_READ_VDD)(0, &volts, err.bytes, 255)) {
        error = err.str();
        return false;
    }
    return true;
}

// The text is kept for tyxcli to print. An Ok box is acknowledged, OkCancel answers Cancel and any
// other kind answers No, so no action the core asks about is taken unattended.
tyx::Answer CliUi::MessageBox(const std::string& text, const std::string&, tyx::BoxKind kind) {
    texts_.push_back(text);
    switch (kind) {
    case tyx::BoxKind::Ok:
        return tyx::Answer::Ok;
    case tyx::BoxKind::OkCancel:
        return tyx::Answer::Cancel;
    default:
        return tyx::Answer::No;
    }
}

bool CliUi::SpecialMessage(const std::string&, const std::string& text) {
    texts_.push_back(text);
    return false;
}

bool CliUi::WarningDialog(const std::string& message, const std::string&, bool&) {
    texts_.push_back(message);
    return false;
}

// asked_ is set on entry, so Asked() is true even when the question is refused. A --burn-code
// value is offered only once: codeGiven_ is set before the check, so after a first question,
// accepted or refused, every later question gets no answer.
std::optional<std::string> CliBurnCodePrompt::Ask(const std::string& label, const std::string& proposal,
                                                  bool numberRequired) {
    asked_ = true;
    if (burnCode_) {
        if (codeGiven_) {
            refusal_ = "--burn-code " + *burnCode_ + " was not accepted";
            return std::nullopt;
        }
        codeGiven_ = true;
        if (!tyx::AcceptBurnCode(*burnCode_, numberRequired, messages_)) {
            refusal_ = "--burn-code " + *burnCode_ + " was not accepted";
            return std::nullopt;
        }
        return burnCode_;
    }
    if (!interactive_) {
        refusal_ = label + " (no terminal to ask on: give the number with --burn-code)";
        return std::nullopt;
    }
    for (;;) {
        // Texts collected by the UI since the last question are printed first, so they appear
        // before the prompt rather than after the run.
        for (const std::string& t : ui_.Take()) std::cerr << "tyxcli: " << t << '\n';
        std::cerr << label << (proposal.empty() ? "" : " [" + proposal + "]") << ": " << std::flush;
        std::string line;
        // End of input, such as Ctrl-D or a closed pipe, ends the questioning with a refusal
        // instead of asking forever.
        if (!std::getline(std::cin, line)) {
            std::cerr << '\n';
            refusal_ = "no serial number was entered";
            return std::nullopt;
        }
        // A line typed with CRLF endings loses its CR, so it is compared as typed.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string answer = line.empty() ? proposal : line;
        if (answer.empty()) continue; // nothing typed and nothing proposed: no number to burn
        if (tyx::AcceptBurnCode(answer, numberRequired, messages_)) return answer;
    }
}

} // namespace tyxcli

/*
 * Puts a serial or ID number into a download image and records it afterwards. StageSerialNumber
 * reads the HEX file's comment directives through THexCommentInfo and asks for a value when the
 * stored one is missing or does not fit, or when a prompt is set. It then advances the number
 * source and patches the bytes from BuildSerialBytes into the target's ROM or EEPROM. The staged
 * value is kept for LogBurnedNumber, which writes it to the directive's log file.
 */
#include "control/core/serial_numbers.h"

#include <algorithm>
#include <cctype>

#include "control/core/burn_log.h"
#include "control/core/download_target.h"
#include "control/core/messages.h"

namespace tyx {

namespace {

std::string Upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// High byte placed beside every serial byte in word memory.
constexpr std::uint8_t kRetlwHigh = 0x34;

} // namespace

bool AcceptBurnCode(const std::string& text, bool numberRequired, TMessages& messages) {
    // Text is accepted when no number is required or when ToInteger parses it.
    if (!numberRequired || ToInteger(text)) return true;
    messages.ShowTyxMessage("Please enter a decimal number", "Invalid number", kOk);
    return false;
}

bool CarriesHexComments(const std::string& file) {
    std::string lower = file;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    // Any path containing '.hex' in any case counts; the check is a substring match, not an
    // extension match.
    return lower.find(".hex") != std::string::npos;
}

bool IsByteMemory(const std::string& targetName, bool toEeprom) {
    // EEPROM and PIC18 targets take one byte per location; other program memory takes two.
    return toEeprom || Upper(targetName).find("PIC18") != std::string::npos;
}

std::vector<std::uint8_t> BuildSerialBytes(const THexCommentInfo& info, bool byteMemory,
                                           const std::string& value) {
    const std::uint32_t n = info.Locations();
    const size_t length = byteMemory ? n : 2 * size_t(n);
    std::vector<std::uint8_t> bytes;
    if (info.AsNumber) {
        bytes.assign(length, 0);
        const std::uint32_t v = std::uint32_t(ToInteger(value).value_or(0));
        // A number is stored low byte first in at most four locations, and the rest stay zero;
        // e.g. 1000 = 0x3E8 in three byte locations gives E8 03 00, and in two word locations
        // gives E8 34 03 34. A non-numeric value stores 0.
        for (std::uint32_t k = 0; k < std::min<std::uint32_t>(n, 4); ++k) {
            const std::uint8_t b = std::uint8_t(v >> (8 * k));
            if (byteMemory) {
                bytes[k] = b;
            } else {
                bytes[2 * k] = b;
                bytes[2 * k + 1] = kRetlwHigh;
            }
        }
    } else if (byteMemory) {
        bytes.assign(length, '0');
        const size_t count = std::min(value.size(), length);
        // Text in byte memory is right-aligned and padded with '0' characters: '42' in four
        // locations gives '0042'; longer text keeps its last characters.
        std::copy(value.end() - std::ptrdiff_t(count), value.end(), bytes.end() - std::ptrdiff_t(count));
    } else {
        bytes.assign(length, '0');
        for (std::uint32_t k = 0; k < n; ++k) {
            // Text in word memory is left-aligned, one character per low byte, and padded with
            // zero bytes.
            bytes[2 * k] = k < value.size() ? std::uint8_t(value[k]) : 0;
            bytes[2 * k + 1] = kRetlwHigh;
        }
    }
    return bytes;
}

bool TSerialNumberBurner::StageSerialNumber(const std::string& file) {
    // Cleared first so a skipped or failed stage leaves nothing for LogBurnedNumber.
    staged_.reset();
    if (!CarriesHexComments(file)) return true;

    THexCommentInfo info(&messages_);
    if (!info.Load(file)) return false;
    if (!info.HasSerialDirective) return true;

    std::string targetName, error;
    if (!target_.GetTargetName(targetName, error)) {
        // Only an undetected target outside error-file mode offers diagnostics; every other error
        // goes to the error dialog, which error-file mode writes to the file.
        if (error.find("Could not detect target") != std::string::npos && !messages_.ErrorFileMode()) {
            if (messages_.ShowTyxMessage("Target could not be detected. Would you like to run the hardware "
                                         "diagnostics",
                                         "TYX Warning", kYes | kNo) == Answer::Yes)
                messages_.Ui().RunDiagnostics();
        } else {
            messages_.ErrorDialog(error);
        }
        return false;
    }
    const bool byteMemory = IsByteMemory(targetName, info.ToEeprom);

    info.ReadCurrentValue();
    std::string value = info.CurrentValue;
    std::string entered;
    // The user is asked unless the current value is non-empty, fits and no prompt is set.
    if (!(info.ValueFits(value) && info.Prompt.empty() && !value.empty())) {
        std::string label =
            value.empty() ? "There is a missing or invalid ID code. Please provide one." : info.Prompt;
        if (!info.ValueFits(value) && label.empty())
            label = "There is a problem with the ID please enter a new one";
        // Only a list-file source with text values accepts non-numeric input.
        const bool numberRequired = !(info.SourceKind == kSourceListFile && !info.AsNumber);
        for (;;) {
            std::optional<std::string> answer = prompt_.Ask(label, value, numberRequired);
            if (!answer) return false;
            // Cancelling returns false; an answer that does not fit is refused and asked for
            // again.
            if (info.ValueFits(*answer)) {
                entered = *answer;
                break;
            }
            messages_.ShowTyxMessage("The ID code is too big for the memory location", kErrorCaption, kOk);
        }
        value = entered;
    }
    // The source moves on before the number is used: a number is never issued twice, even when the
    // download fails later.
    if (!info.Advance(entered, error)) {
        messages_.ShowTyxMessage(error, kErrorCaption, kOk);
        return false;
    }

    const std::vector<std::uint8_t> bytes = BuildSerialBytes(info, byteMemory, value);
    // EEPROM addresses are cut to 16 bits.
    const bool ok = info.ToEeprom ? target_.ModifyEeprom(std::uint16_t(info.StartAddress), bytes, error)
                                  : target_.ModifyRom(info.StartAddress, bytes, error);
    if (!ok) {
        // A part without its number is not programmed.
        messages_.ErrorDialog(error);
        return false;
    }
    staged_ = TStagedSerial{value, file, info.LogFile};
    return true;
}

bool LogBurnedNumber(TBurnLog& log, const TStagedSerial& staged) {
    // Returns false without writing when the directive names no log file.
    if (staged.logFile.empty()) return false;
    log.SetFileName(staged.logFile);
    return log.AddEntry(staged.value, staged.hexFile);
}

} // namespace tyx

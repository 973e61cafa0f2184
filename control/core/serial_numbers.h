// Serial-number burning: the download step that takes the next number from the HEX file's BURNTIME
// directive, asks for one when needed, advances the source and stages the number's bytes with the
// library as a patch of program memory or data EEPROM that the download then programs. The burn log
// entry is written once the download has programmed the part.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "control/core/hex_comment_info.h"

namespace tyx {

class IDownloadTarget;
class TBurnLog;
class TMessages;

// The burn code prompt ("Download to Taget Prompt"): the label, an edit box holding the proposal and
// "Ok". Returns the text entered, or nothing when no answer can be had (an unattended run).
class IBurnCodePrompt {
public:
    virtual ~IBurnCodePrompt() = default;
    virtual std::optional<std::string> Ask(const std::string& label, const std::string& proposal,
                                           bool numberRequired) = 0;
};

// The prompt's "Ok" rule: false (after "Please enter a decimal number", caption "Invalid number")
// when a number is required and the text is empty or not one; the prompt then stays open.
bool AcceptBurnCode(const std::string& text, bool numberRequired, TMessages& messages);

// Whether the serial-number step reads the file's comments: a file whose lower-cased name contains
// ".hex" (other program files carry no directives).
bool CarriesHexComments(const std::string& file);

// Byte memory (one byte per address): data EEPROM, or program memory of PIC18 parts. Otherwise each
// program memory address holds a word of two bytes.
bool IsByteMemory(const std::string& targetName, bool toEeprom);

// The bytes that carry the value over the directive's range. BINARY: the value's bytes, least
// significant first (word memory: each in the literal-return word 0x34xx). STRING: the characters,
// right-aligned over "0" fill in byte memory, one per word (0x34 high byte, 0 past the end) in word
// memory. The value must fit (THexCommentInfo::ValueFits).
std::vector<std::uint8_t> BuildSerialBytes(const THexCommentInfo& info, bool byteMemory,
                                           const std::string& value);

// A number staged for the part being downloaded.
struct TStagedSerial {
    std::string value;
    std::string hexFile;
    std::string logFile; // empty when the directive names no log
};

class TSerialNumberBurner {
public:
    TSerialNumberBurner(IDownloadTarget& target, TMessages& messages, IBurnCodePrompt& prompt)
        : target_(target), messages_(messages), prompt_(prompt) {}

    // The serial-number step of a download of `file`. False stops the download (every cause is
    // reported): the file or its directive is unusable, the target is not found, no value was
    // given, the source could not be advanced or the number could not be staged. True: the download
    // goes on, and Staged() holds the number when one was staged.
    bool StageSerialNumber(const std::string& file);
    const std::optional<TStagedSerial>& Staged() const { return staged_; }

private:
    IDownloadTarget& target_;
    TMessages& messages_;
    IBurnCodePrompt& prompt_;
    std::optional<TStagedSerial> staged_;
};

// After the download programmed the part: the staged number's burn log entry (when the directive
// names a log). A log that cannot be written does not fail the download; the result says whether the
// line was written.
bool LogBurnedNumber(TBurnLog& log, const TStagedSerial& staged);

} // namespace tyx

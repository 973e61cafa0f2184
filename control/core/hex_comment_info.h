// The comment block of an Intel HEX file: the message shown before a download, the settings block
// (name=value lines, also the header keys of firmware images), the code's target chip and the
// BURNTIME serial-number directive with its number source (the file's own NEXT value, a counter
// file or a list file).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tyx {

class TMessages;
class TTargetState;

// Number sources of the serial-number directive.
enum : std::uint8_t { kSourceNext = 0, kSourceNextFile = 1, kSourceListFile = 2 };

// The largest address range a serial number may take (locations).
inline constexpr std::uint32_t kMaxSerialLocations = 256;

// A hexadecimal number as comments write it: the text after the first "x" (the whole text without
// one), trimmed and upper-cased; -1 when any character is not a hexadecimal digit or the value does
// not fit 32 bits; an empty text gives 0.
std::int64_t ParseHexNumber(const std::string& text);
// A decimal integer (optional sign); nothing when the text is not one.
std::optional<std::int64_t> ToInteger(const std::string& text);
// Trims blanks and control characters at both ends.
std::string TrimText(const std::string& text);

// What the settings block asks for: each entry is set only when the block names it with a value it
// knows; anything else is left to the caller's own settings.
struct TFileSettings {
    std::optional<std::uint8_t> eraseMode; // kEraseBulk, kEraseWhenNeeded or kEraseNone
    std::optional<bool> normalProgramMode;
    std::optional<std::uint8_t> burnFlags; // kBurnProgram | kBurnData | kBurnConfig
    std::optional<bool> showWarnings, lowVoltageWarning, downloadCompleteMessage;
};

class THexCommentInfo {
public:
    // messages: where the checks of the directive and file errors are reported (nullptr: silent).
    explicit THexCommentInfo(TMessages* messages = nullptr) : messages_(messages) {}

    // Reads the comments. False when the file cannot be opened or a BURNTIME directive fails its
    // checks (each reported to the messages).
    bool Load(const std::string& file);
    void Reset();

    // Applies the settings block to the target state (erase, program and burn modes, warnings).
    void ApplyFileSettings(TTargetState& state) const;
    // The settings block as values, for a front end without the target state (ApplyFileSettings
    // applies exactly these).
    TFileSettings FileSettings() const;
    // The value of a settings entry (names compared without regard to case), nothing when absent.
    std::optional<std::string> SettingValue(const std::string& name) const;

    // Fills CurrentValue from the source; false when a counter or list file is empty or unreadable.
    bool ReadCurrentValue();
    // Whether a value fits the directive's range.
    bool ValueFits(const std::string& value) const;
    // Moves the source to its next value. entered: the value typed by the user, empty when none.
    // False (error set) when a counter, list or HEX file could not be rewritten: the number would
    // otherwise be issued again.
    bool Advance(const std::string& entered, std::string& error);
    // Number of locations of the range.
    std::uint32_t Locations() const { return EndAddress - StartAddress + 1; }

    std::string FileName;
    std::string TargetName;
    std::string Message;
    std::vector<std::string> Settings;
    std::string DirectiveText;
    std::uint32_t StartAddress = 0, EndAddress = 0;
    bool AsNumber = false;
    bool ToEeprom = false;
    std::string Source;
    std::uint8_t SourceKind = kSourceNext;
    std::string Prompt;
    std::string LogFile;
    bool HasSerialDirective = false;
    std::string CurrentValue;

private:
    enum class Handled { Ok, Failed };
    Handled HandleDirective(const std::string& line, const std::string& remainder, std::string& target);
    bool ParseDirective(const std::string& line);
    bool CheckDirective(const std::string& line);
    std::string Resolve(const std::string& path) const;
    void Report(const std::string& text) const;
    bool AdvanceNext(const std::string& entered, std::string& error);

    TMessages* messages_;
};

} // namespace tyx

/*
 * Parses the leading comment block of a HEX file and acts on it. Load reads an optional message
 * block ended by "$", then a block of NAME=value settings, and scans every comment line for
 * BURNTIME serial number directives and PIC/DSPIC target lines. A BURNTIME directive is split into
 * words by ParseDirective and its source, prompt and log paths are checked by CheckDirective; any
 * failure is reported and resets the directive fields. FileSettings and ApplyFileSettings turn the
 * settings block into target state changes. ReadCurrentValue, ValueFits and Advance then read,
 * check and move on the serial number source after each use.
 */
#include "control/core/hex_comment_info.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>

#include "control/core/messages.h"
#include "control/core/target_state.h"
#include "control/core/text_file.h"

namespace tyx {

namespace fs = std::filesystem;

namespace {

std::string Upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The prefix must be given in upper case; a text shorter than the prefix never matches.
bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
    return Upper(text.substr(0, prefix.size())) == prefix;
}

// The part of a NAME=value word after the first "=", every double quote replaced by a blank, trimmed.
std::string WordValue(const std::string& word) {
    size_t eq = word.find('=');
    std::string v = eq == std::string::npos ? std::string() : word.substr(eq + 1);
    std::replace(v.begin(), v.end(), '"', ' ');
    return TrimText(v);
}

// Splits the directive into words: a word ends at a blank outside double quotes and the blanks after
// it are skipped; the word at index `last` runs to the end of the text.
std::vector<std::string> SplitWords(const std::string& text, size_t last) {
    std::vector<std::string> words;
    size_t pos = 0;
    while (pos < text.size()) {
        // Once `last` words exist, the rest of the text becomes the final word unsplit; with npos
        // the text is split completely.
        if (words.size() == last) {
            words.push_back(text.substr(pos));
            break;
        }
        bool quoted = false;
        size_t start = pos;
        // A double quote toggles quoting, so a blank inside "..." stays in the word; the quotes
        // themselves are kept.
        while (pos < text.size() && (quoted || text[pos] != ' ')) {
            if (text[pos] == '"') quoted = !quoted;
            ++pos;
        }
        words.push_back(text.substr(start, pos - start));
        while (pos < text.size() && text[pos] == ' ') ++pos;
    }
    return words;
}

// Existing paths are compared by filesystem identity, which also matches links and different
// spellings. Otherwise the comparison is lexical on the normalised absolute form.
bool SamePath(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (fs::exists(a, ec) && fs::exists(b, ec)) return fs::equivalent(a, b, ec);
    return fs::absolute(a, ec).lexically_normal() == fs::absolute(b, ec).lexically_normal();
}

} // namespace

// Every character up to and including the blank, control characters among them, counts as blank at
// both ends.
std::string TrimText(const std::string& text) {
    size_t b = 0, e = text.size();
    while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
    return text.substr(b, e - b);
}

// Only the text after the first 'x' or 'X' is read, so "0x1F" and "1F" both give 31. Any non-hex
// character, or a value above 0xFFFFFFFF, gives -1.
std::int64_t ParseHexNumber(const std::string& text) {
    size_t x = text.find_first_of("xX");
    std::string digits = Upper(TrimText(x == std::string::npos ? text : text.substr(x + 1)));
    std::int64_t value = 0;
    for (char c : digits) {
        const char* hex = "0123456789ABCDEF";
        const char* p = std::strchr(hex, c);
        if (c == '\0' || !p) return -1; // strchr finds the terminator
        value = value * 16 + (p - hex);
        if (value > 0xFFFFFFFFLL) return -1;
    }
    return value;
}

// At most 18 digits after an optional sign are accepted, which keeps the result within int64.
// Example: " -42 " gives -42, while "4a" or "" gives nothing.
std::optional<std::int64_t> ToInteger(const std::string& text) {
    std::string t = TrimText(text);
    size_t i = (!t.empty() && (t[0] == '-' || t[0] == '+')) ? 1 : 0;
    if (i == t.size() || t.size() - i > 18) return std::nullopt;
    std::int64_t v = 0;
    for (size_t k = i; k < t.size(); ++k) {
        if (!std::isdigit(static_cast<unsigned char>(t[k]))) return std::nullopt;
        v = v * 10 + (t[k] - '0');
    }
    return t[0] == '-' ? -v : v;
}

void THexCommentInfo::Reset() {
    StartAddress = EndAddress = 0;
    AsNumber = false;
    Source.clear();
    Prompt.clear();
    LogFile.clear();
    HasSerialDirective = false;
    ToEeprom = false;
    DirectiveText.clear();
}

void THexCommentInfo::Report(const std::string& text) const {
    if (messages_) messages_->ShowTyxMessage(text, "TYX", kOk);
}

// An unreadable file is reported and leaves the previous results in place; only after a successful
// read are the fields reset.
bool THexCommentInfo::Load(const std::string& file) {
    std::vector<TTextLine> raw;
    if (!ReadTextLines(file, raw)) {
        Report("Could not open the file " + file);
        return false;
    }
    FileName = file;
    Reset();
    Settings.clear();
    std::vector<std::string> lines;
    // Lines are trimmed first, so a comment marker after leading blanks is still recognised.
    for (const TTextLine& l : raw) lines.push_back(TrimText(l.text));
    auto isComment = [](const std::string& l) { return !l.empty() && l[0] == ';'; };

    std::string message, targetLine;
    size_t i = 0;
    // The message block, ended by a "$" line, a line that is not a comment (consumed) or the end.
    while (i < lines.size()) {
        const std::string& line = lines[i++];
        // The line that ends the message block is consumed, so the settings block starts on the
        // line after it.
        if (!isComment(line)) break;
        const std::string remainder = line.substr(1);
        if (HandleDirective(line, remainder, targetLine) == Handled::Failed) return false;
        // The "$" line itself is not part of the message.
        if (TrimText(remainder) == "$") break;
        message += remainder + "\r";
    }
    // The settings block, with every blank and line break removed from its lines.
    while (i < lines.size()) {
        const std::string& line = lines[i++];
        if (!isComment(line)) break;
        const std::string remainder = line.substr(1);
        if (HandleDirective(line, remainder, targetLine) == Handled::Failed) return false;
        std::string setting;
        for (char c : remainder)
            if (c != ' ' && c != '\t' && c != '\r' && c != '\n') setting += c;
        // Settings lines are stored even when they hold a directive or no "=", and SettingValue
        // skips those without one.
        Settings.push_back(setting);
    }
    // Comment lines after the settings block are only scanned for directives and target lines.
    for (; i < lines.size(); ++i)
        if (isComment(lines[i]) &&
            HandleDirective(lines[i], lines[i].substr(1), targetLine) == Handled::Failed)
            return false;

    // Semicolons left in the text, such as doubled comment markers, are removed from the target
    // and the message.
    targetLine.erase(std::remove(targetLine.begin(), targetLine.end(), ';'), targetLine.end());
    TargetName = TrimText(targetLine);
    message.erase(std::remove(message.begin(), message.end(), ';'), message.end());
    Message = TrimText(message);
    return true;
}

THexCommentInfo::Handled THexCommentInfo::HandleDirective(const std::string& line,
                                                          const std::string& remainder, std::string& target) {
    if (StartsWithNoCase(remainder, "BURNTIME")) {
        // substr(9) skips "BURNTIME" and the character after it, so the directive text starts
        // after ";BURNTIME ".
        DirectiveText = remainder.size() > 9 ? remainder.substr(9) : std::string();
        if (ParseDirective(line) && CheckDirective(line)) {
            HasSerialDirective = true;
            return Handled::Ok;
        }
        // A failed directive clears all directive fields and stops Load, which then returns false.
        Reset();
        return Handled::Failed;
    }
    // The last PIC or DSPIC comment line seen wins as the target name.
    if (StartsWithNoCase(remainder, "PIC") || StartsWithNoCase(remainder, "DSPIC")) target = remainder;
    return Handled::Ok;
}

bool THexCommentInfo::ParseDirective(const std::string& line) {
    const std::string invalid = "Invalid BURNTIME directive: " + line;
    // Words: address range, BINARY/STRING, optional EEPROM, source, then up to two PROMPT=/LOG= words,
    // the last of which runs to the end of the text.
    std::vector<std::string> words = SplitWords(DirectiveText, std::string::npos);
    // The first full split only finds out whether the third word is EEPROM. The second split then
    // makes the word after two optional PROMPT=/LOG= slots run to the text's end. Example without
    // EEPROM: range, kind, source, one option, then the rest.
    const bool eeprom = words.size() > 2 && Upper(words[2]) == "EEPROM";
    words = SplitWords(DirectiveText, eeprom ? 5 : 4);
    size_t w = 0;
    auto next = [&]() -> std::string { return w < words.size() ? words[w++] : std::string(); };

    const std::string range = next();
    size_t comma = range.find(',');
    if (comma == std::string::npos) {
        Report(invalid);
        return false;
    }
    std::int64_t start = ParseHexNumber(range.substr(0, comma));
    std::int64_t end = ParseHexNumber(range.substr(comma + 1));
    if (start < 0 || end < 0) {
        Report(invalid);
        return false;
    }
    const std::string kind = Upper(next());
    if (kind != "BINARY" && kind != "STRING") {
        Report(invalid);
        return false;
    }
    AsNumber = kind == "BINARY";
    std::string source = next();
    ToEeprom = Upper(source) == "EEPROM";
    if (ToEeprom) source = next();
    const std::string sourceName = Upper(source.substr(0, source.find('=')));
    if (source.find('=') == std::string::npos ||
        (sourceName != "NEXT" && sourceName != "NEXTFILE" && sourceName != "LISTFILE")) {
        Report(invalid);
        return false;
    }
    Source = source;
    // A word with no "=" still uses up one of the two option slots. A name other than PROMPT or
    // LOG is ignored.
    for (int k = 0; k < 2 && w < words.size(); ++k) {
        const std::string word = next();
        const std::string name = Upper(word.substr(0, word.find('=')));
        if (word.find('=') == std::string::npos) continue;
        if (name == "PROMPT") Prompt = word.substr(word.find('=') + 1);
        if (name == "LOG") LogFile = word.substr(word.find('=') + 1);
    }
    // The range: in order, within the size a serial number may take, and for data EEPROM within the
    // 16-bit addresses the library takes.
    if (start > end) {
        Report("The BURNTIME address range is reversed: " + line);
        return false;
    }
    // Example: the range 10,1F spans 0x1F - 0x10 + 1 = 16 locations, which must not exceed
    // kMaxSerialLocations.
    if (end - start + 1 > std::int64_t(kMaxSerialLocations)) {
        Report("The BURNTIME address range is too large: " + line);
        return false;
    }
    if (ToEeprom && end > 0xFFFF) {
        Report("The BURNTIME EEPROM address is beyond 16 bits: " + line);
        return false;
    }
    StartAddress = std::uint32_t(start);
    EndAddress = std::uint32_t(end);
    return true;
}

std::string THexCommentInfo::Resolve(const std::string& path) const {
    std::string p = path;
    std::replace(p.begin(), p.end(), '\\', '/');
    fs::path fp(p);
    // A path with a colon, such as one with a drive letter, is kept as given; any other relative
    // path is taken from the HEX file's folder.
    if (fp.is_absolute() || p.find(':') != std::string::npos) return p;
    return (fs::path(FileName).parent_path() / fp).lexically_normal().string();
}

bool THexCommentInfo::CheckDirective(const std::string&) {
    // By now ParseDirective has made sure that Source holds an "=" and names NEXT, NEXTFILE or
    // LISTFILE.
    const std::string name = Upper(Source.substr(0, Source.find('=')));
    const std::string value = WordValue(Source);
    std::error_code ec;
    if (name == "NEXTFILE" || name == "LISTFILE") {
        SourceKind = name == "NEXTFILE" ? kSourceNextFile : kSourceListFile;
        const std::string path = Resolve(value);
        if (value.empty() || !fs::is_regular_file(path, ec)) {
            Report("The file specified does not exist " + path);
            return false;
        }
        // The source file is compared with the HEX file, so a counter or list can never overwrite
        // the image it serves.
        if (SamePath(path, FileName)) {
            Report("The number source must not be the HEX file itself " + path);
            return false;
        }
        Source = path;
    } else {
        SourceKind = kSourceNext;
        // A NEXT value must parse as hex, and Source then keeps the unquoted text for
        // ReadCurrentValue.
        if (ParseHexNumber(value) < 0) {
            Report("The value specified is not valid " + value);
            return false;
        }
        Source = value;
    }
    // The quotes around the prompt are blanked and trimmed; a prompt that was only quotes fails.
    if (!Prompt.empty()) {
        std::string p = Prompt;
        std::replace(p.begin(), p.end(), '"', ' ');
        Prompt = TrimText(p);
        if (Prompt.empty()) {
            Report("The prompt text is not specified ");
            return false;
        }
    }
    if (!LogFile.empty()) {
        std::string l = LogFile;
        std::replace(l.begin(), l.end(), '"', ' ');
        l = TrimText(l);
        if (l.empty()) {
            Report("The log file is not specified ");
            return false;
        }
        LogFile = Resolve(l);
        // The log is only ever appended to: it may not be the HEX file or the number source.
        if (SamePath(LogFile, FileName) || (SourceKind != kSourceNext && SamePath(LogFile, Source))) {
            Report("The log file must not be the HEX file or the number source " + LogFile);
            return false;
        }
    }
    return true;
}

TFileSettings THexCommentInfo::FileSettings() const {
    TFileSettings out;
    // Setting names match case-insensitively, but values must match exactly, e.g. "BULK". An
    // unknown value leaves the field unset. Blanks were already removed, so "PROGRAM, DATA,
    // CONFIG" matches.
    if (auto v = SettingValue("ERASEMODE")) {
        if (*v == "BULK") out.eraseMode = kEraseBulk;
        if (*v == "NO") out.eraseMode = kEraseNone;
        if (*v == "LIMITED") out.eraseMode = kEraseWhenNeeded;
    }
    if (auto v = SettingValue("PROGRAMMODE")) {
        if (*v == "NORMAL") out.normalProgramMode = true;
        if (*v == "FAST") out.normalProgramMode = false;
    }
    if (auto v = SettingValue("BURNMODE")) {
        if (*v == "PROGRAM,DATA,CONFIG") out.burnFlags = kBurnProgram | kBurnData | kBurnConfig;
        if (*v == "NOEEPROM") out.burnFlags = kBurnProgram | kBurnConfig;
        if (*v == "EEPROM") out.burnFlags = kBurnData;
    }
    auto flag = [&](const char* name, std::optional<bool>& field) {
        if (auto v = SettingValue(name)) {
            if (*v == "TRUE") field = true;
            if (*v == "FALSE") field = false;
        }
    };
    flag("CPUWARN", out.showWarnings);
    flag("LOWVOLTWARN", out.lowVoltageWarning);
    flag("SHOWCOMPLETEMESSAGE", out.downloadCompleteMessage);
    return out;
}

// Only the settings the file actually names change the target state; everything else keeps its
// current value.
void THexCommentInfo::ApplyFileSettings(TTargetState& state) const {
    const TFileSettings s = FileSettings();
    if (s.eraseMode) state.SetEraseMode(*s.eraseMode);
    if (s.normalProgramMode) state.SetNormalProgramMode(*s.normalProgramMode);
    if (s.burnFlags) state.SetBurnFlags(*s.burnFlags);
    if (s.showWarnings) state.SetShowWarnings(*s.showWarnings);
    if (s.lowVoltageWarning) state.SetLowVoltageWarning(*s.lowVoltageWarning);
    if (s.downloadCompleteMessage) state.SetDownloadCompleteMessage(*s.downloadCompleteMessage);
}

// The first setting with a matching name wins.
std::optional<std::string> THexCommentInfo::SettingValue(const std::string& name) const {
    const std::string key = Upper(name);
    for (const std::string& s : Settings) {
        size_t eq = s.find('=');
        if (eq != std::string::npos && Upper(s.substr(0, eq)) == key) return s.substr(eq + 1);
    }
    return std::nullopt;
}

// For NEXT the value is the directive's own text. For NEXTFILE and LISTFILE it is the first line
// of the source file, and an empty or unreadable file gives false.
bool THexCommentInfo::ReadCurrentValue() {
    if (!HasSerialDirective) return false;
    if (SourceKind == kSourceNext) {
        CurrentValue = Source;
        return true;
    }
    std::vector<TTextLine> lines;
    if (!ReadTextLines(Source, lines) || lines.empty()) return false;
    CurrentValue = TrimText(lines.front().text);
    return true;
}

bool THexCommentInfo::ValueFits(const std::string& value) const {
    const std::uint32_t n = Locations();
    // A STRING value fits when it has no more characters than there are locations.
    if (!AsNumber) return value.size() <= n;
    std::optional<std::int64_t> v = ToInteger(value);
    if (!v || *v < 0 || *v > 0xFFFFFFFFLL) return false;
    // A BINARY value takes one byte per location. Example: two locations hold at most 2^16 - 1 =
    // 65535, while four or more hold any 32-bit value.
    return n >= 4 || std::uint64_t(*v) < (std::uint64_t(1) << (8 * n));
}

bool THexCommentInfo::Advance(const std::string& entered, std::string& error) {
    if (SourceKind == kSourceNext) return AdvanceNext(entered, error);
    std::vector<TTextLine> lines;
    if (!ReadTextLines(Source, lines)) {
        error = "Could not update the file " + Source;
        return false;
    }
    if (SourceKind == kSourceNextFile) {
        // The counter takes the number after the one used: the typed one when given, else its own.
        std::optional<std::int64_t> used =
            ToInteger(entered.empty() ? (lines.empty() ? "" : lines[0].text) : entered);
        // A number that cannot be read leaves the counter file untouched and still counts as
        // success.
        if (!used) return true;
        if (lines.empty()) lines.push_back({"", "\n"});
        // Example: a counter holding 41 and no typed value becomes 42; a typed 100 writes 101.
        lines[0].text = std::to_string(*used + 1);
    } else {
        // A list file drops its first line, the value just used; an empty list stays as it is.
        if (lines.empty()) return true;
        lines.erase(lines.begin());
    }
    std::string why;
    if (!ReplaceFileContents(Source, JoinTextLines(lines), why)) {
        error = "Could not update the file " + Source + ": " + why;
        return false;
    }
    return true;
}

// The NEXT value written in double quotes in the HEX file's BURNTIME lines is replaced by the next
// number; a value written without quotes is never rewritten.
bool THexCommentInfo::AdvanceNext(const std::string& entered, std::string& error) {
    std::optional<std::int64_t> own = ToInteger(Source);
    // A NEXT value that is not decimal, such as a hex value with letters, is never advanced.
    if (!own) return true;
    std::optional<std::int64_t> used = entered.empty() ? own : ToInteger(entered);
    if (!used) return true;
    const std::string next = std::to_string(*used + 1);
    std::vector<TTextLine> lines;
    if (!ReadTextLines(FileName, lines)) {
        error = "Could not update the file " + FileName;
        return false;
    }
    bool changed = false;
    for (TTextLine& l : lines) {
        const std::string up = Upper(l.text);
        size_t at = up.find("NEXT=\"");
        if (up.find(";BURNTIME") == std::string::npos || at == std::string::npos) continue;
        // quote is the opening quote after NEXT=. rest falls on the character before the next
        // blank, which is normally the closing quote, or on the last character when no blank
        // follows. Example: NEXT="100" PROMPT=x becomes NEXT="101" PROMPT=x. Only the first NEXT="
        // of each BURNTIME line is rewritten.
        const size_t quote = at + 5;
        size_t blank = l.text.find(' ', quote + 1);
        size_t rest = blank == std::string::npos ? l.text.size() - 1 : blank - 1;
        if (rest <= quote) rest = quote + 1;
        l.text = l.text.substr(0, quote + 1) + next + (rest < l.text.size() ? l.text.substr(rest) : "");
        changed = true;
    }
    if (!changed) return true;
    std::string why;
    if (!ReplaceFileContents(FileName, JoinTextLines(lines), why)) {
        error = "Could not update the file " + FileName + ": " + why;
        return false;
    }
    return true;
}

} // namespace tyx

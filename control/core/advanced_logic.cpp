/*
 * Two layers of the advanced operations. TLibraryAdvanced calls the loaded library's table through
 * the binding, passing fixed-capacity text buffers and turning the error text into a string. A
 * progress callback reaches the library through a thread-local pointer and a plain bridge
 * function. TAdvancedLogic runs each operation over IAdvancedCalls: it disables the UI, makes the
 * calls, sets status_ or shows a dialog, and enables the UI again. Free helpers parse hexadecimal
 * fields and format the library's texts.
 */
#include "control/core/advanced_logic.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <sstream>

#include "control/core/library_binding.h"
#include "control/core/messages.h"
#include "control/core/text_buffers.h"

namespace tyx {

namespace {

// The capacity passed to the library with each text buffer.
constexpr std::int32_t kCapacity = 255;

// Points at the callback of the operation now running on this thread; ProgressScope sets it and
// restores it.
thread_local const ProgressFn* g_progress = nullptr;
std::uint8_t ProgressBridge(std::int32_t position, std::uint8_t allowCancel, const std::uint8_t* message) {
    // With no callback, or an empty one, it returns 1, the same as a callback that returns true.
    if (!g_progress || !*g_progress) return 1;
    return (*g_progress)(position, allowCancel != 0, FromText(message)) ? 1 : 0;
}
struct ProgressScope {
    // The previous pointer is restored on exit, so nested scopes work. The callback must outlive
    // the scope.
    explicit ProgressScope(const ProgressFn& p) : saved(g_progress) { g_progress = &p; }
    ~ProgressScope() { g_progress = saved; }
    const ProgressFn* saved;
};

std::string Trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t\r\n");
    // Text made only of blanks gives an empty string.
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

std::string Fixed3(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3f", v);
    return buf;
}

// Runs EnableAll when it goes out of scope, also when an exception passes.
struct EnableOnExit {
    // The function may be empty, in which case nothing runs.
    std::function<void()> fn;
    ~EnableOnExit() {
        if (fn) fn();
    }
};

} // namespace

// ---- library calls ----

#define TYX_ADV_REQUIRE(error)                                                                               \
    if (!binding_.HasCurrentLibrary()) {                                                                     \
        error = kNoLibraryText;                                                                              \
        return false;                                                                                        \
    }
// Declares ok and returns from the enclosing function. It needs a TextBuffer named err and an
// error parameter in scope, and can be used only once per function, as its last statement.
#define TYX_ADV_RESULT(call)                                                                                 \
    bool ok = (call);                                                                                        \
    if (!ok) error = err.str();                                                                              \
    return ok;

bool TLibraryAdvanced::ForceChip(const std::string& name, std::string& error) {
    return binding_.ForceChip(name, error);
}

bool TLibraryAdvanced::GetTargetName(std::string& name, std::string& error) {
    return binding_.GetTargetName(name, error);
}

bool TLibraryAdvanced::GetDeviceId(std::uint8_t families, std::string& text, std::string& error) {
    TYX_ADV_REQUIRE(error);
    TextBuffer id, err;
    // The returned text has lines of the form KEY=VALUE, which DeviceIdSummary reads.
    bool ok = binding_.Table().DBG_GET_DEVICE_ID(families, id.data(), kCapacity, err.data(), kCapacity);
    if (ok)
        text = id.str();
    else
        error = err.str();
    return ok;
}

bool TLibraryAdvanced::UploadFromTarget(const std::string& file, const ProgressFn& progress,
                                        std::string& error) {
    return binding_.UploadFromTarget(file, progress, error);
}

bool TLibraryAdvanced::ReadConfiguration(std::string& raw, std::string& fuses, std::string& error) {
    TYX_ADV_REQUIRE(error);
    TextBuffer r, f, err;
    bool ok = binding_.Table().DBG_READ_CONFIGURATION(r.data(), kCapacity, f.data(), kCapacity, err.data(),
                                                      kCapacity);
    if (ok) {
        raw = r.str();
        fuses = f.str();
    } else {
        error = err.str();
    }
    return ok;
}

bool TLibraryAdvanced::CalcChecksum(std::uint16_t& checksum, const ProgressFn& progress, std::string& error) {
    TYX_ADV_REQUIRE(error);
    TextBuffer err;
    // The scope has to cover the whole library call so that ProgressBridge finds this callback.
    ProgressScope scope(progress);
    TYX_ADV_RESULT(binding_.Table().DBG_CALC_CHECKSUM(&checksum, ProgressBridge, err.data(), kCapacity));
}

bool TLibraryAdvanced::CalibrateTarget(bool tyxChip, std::uint16_t& opcode, double& clock,
                                       std::string& error) {
    TYX_ADV_REQUIRE(error);
    TextBuffer err;
    TYX_ADV_RESULT(
        binding_.Table().DBG_CALIBRATE_TARGET(&opcode, &clock, err.data(), kCapacity, tyxChip ? 1 : 0));
}

bool TLibraryAdvanced::ReadWord(std::uint32_t address, std::uint16_t& word, std::string& error) {
    TYX_ADV_REQUIRE(error);
    TextBuffer err;
    std::uint8_t buffer[2] = {};
    // One word is read into two bytes, low byte first: {0x34,0x12} gives 0x1234.
    bool ok = binding_.Table().DBG_READ_ROM(0, address, 1, buffer, err.data(), kCapacity);
    if (ok)
        word = std::uint16_t(buffer[0] | (buffer[1] << 8));
    else
        error = err.str();
    return ok;
}

bool TLibraryAdvanced::WriteWord(std::uint32_t address, std::uint16_t word, std::string& error) {
    TYX_ADV_REQUIRE(error);
    TextBuffer err;
    // The word goes out low byte first, the same order ReadWord reads.
    const std::uint8_t buffer[2] = {std::uint8_t(word & 0xFF), std::uint8_t(word >> 8)};
    TYX_ADV_RESULT(binding_.Table().DBG_WRITE_ROM(0, address, 1, buffer, err.data(), kCapacity));
}

bool TLibraryAdvanced::SetBurnMode(std::uint8_t flags, std::string& error) {
    return binding_.SetBurnMode(flags, error);
}

bool TLibraryAdvanced::EraseChip(int kind, std::string& error) {
    TYX_ADV_REQUIRE(error);
    TextBuffer err;
    TYX_ADV_RESULT(binding_.Table().DBG_ERASE_CHIP(std::uint8_t(kind), err.data(), kCapacity));
}

bool TLibraryAdvanced::VerifyBlank(int region, const ProgressFn& progress, std::string& error) {
    TYX_ADV_REQUIRE(error);
    TextBuffer err;
    ProgressScope scope(progress);
    TYX_ADV_RESULT(binding_.Table().DBG_VERIFY_BLANK(region, 1, ProgressBridge, err.data(), kCapacity));
}

bool TLibraryAdvanced::VerifyHexFile(const std::string& file, const ProgressFn& progress,
                                     std::string& error) {
    TYX_ADV_REQUIRE(error);
    TextArg f;
    if (!f.Set(file, error)) return false;
    TextBuffer err;
    ProgressScope scope(progress);
    TYX_ADV_RESULT(binding_.Table().DBG_VERIFY_HEX_FILE(f.data(), ProgressBridge, err.data(), kCapacity));
}

bool TLibraryAdvanced::VerificationResults(std::string& text, std::string& error) {
    return binding_.ReadVerificationResults(text, error);
}

// ---- texts ----

std::uint32_t ParseHexField(const std::string& text) {
    // Accepts one to six hexadecimal digits after trimming, so the largest value is 0xFFFFFF.
    // Example: " 2007 " gives 0x2007. Empty text or text longer than six characters throws.
    std::string t = Trim(text);
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    if (t.empty() || t.size() > 6) throw HexConversionError("Invalid hex conversion");
    std::uint32_t value = 0;
    for (char c : t) {
        const char* digits = "0123456789ABCDEF";
        // Only the 16 digit characters are searched, so the terminating zero never matches.
        const char* p = std::char_traits<char>::find(digits, 16, c);
        if (!p) throw HexConversionError("Invalid hex conversion " + t);
        value = value * 16 + std::uint32_t(p - digits);
    }
    return value;
}

std::string Hex4(std::uint32_t value) {
    char buf[16];
    // At least four digits; a larger value prints in full.
    std::snprintf(buf, sizeof buf, "%04X", value);
    return buf;
}

// Always returns at least one field. "a\t\tb" gives {"a","","b"} and empty text gives {""}.
std::vector<std::string> TabFields(const std::string& text) {
    std::vector<std::string> fields;
    size_t start = 0;
    while (true) {
        const size_t tab = text.find('\t', start);
        fields.push_back(text.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    return fields;
}

std::string ConfigurationWords(const std::string& raw, bool dsPicLayout) {
    std::vector<std::string> kept;
    const std::vector<std::string> fields = TabFields(raw);
    // In the dsPIC layout every third field is dropped (indices 2, 5, …).
    for (size_t i = 0; i < fields.size(); ++i)
        if (!(dsPicLayout && (i + 1) % 3 == 0)) kept.push_back(fields[i]);
    std::string out;
    // Each pair is written second field first: {"3F","FF"} gives "FF3F ". A field left without a
    // partner is dropped. In dsPIC layout, {"A","B","C","D","E","F"} gives "BA ED ".
    for (size_t i = 0; i + 1 < kept.size(); i += 2) out += kept[i + 1] + kept[i] + " ";
    return out;
}

std::string DeviceIdSummary(const std::string& text) {
    std::map<std::string, std::string> values;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        line = Trim(line);
        const size_t eq = line.find('=');
        // Only the first value of each key is kept.
        if (eq != std::string::npos && !values.count(line.substr(0, eq)))
            values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    // A key missing from the text shows as an empty value.
    return "Pic16 Device ID: " + values["PIC16"] + "\n\r" + "Pic18 Device ID: " + values["PIC18"] + "\n\r" +
           "DSPIC Device ID: " + values["DSPIC"];
}

// ---- operations ----

TAdvancedLogic::TAdvancedLogic(IAdvancedCalls& calls, TMessages& messages, Hooks hooks)
    : calls_(calls), messages_(messages), hooks_(std::move(hooks)) {}

void TAdvancedLogic::Disable() {
    // Every hook is optional; a missing one is skipped.
    if (hooks_.disableAll) hooks_.disableAll();
}
void TAdvancedLogic::Enable() {
    if (hooks_.enableAll) hooks_.enableAll();
}
void TAdvancedLogic::FinishProgress() {
    if (hooks_.finishProgress) hooks_.finishProgress();
}

// Returns false so that callers can return Fail(error) directly.
bool TAdvancedLogic::Fail(const std::string& error) {
    messages_.ErrorDialog(error);
    status_ = error;
    return false;
}

void TAdvancedLogic::TargetNameFailure(const std::string& error) {
    // Diagnostics are offered only outside error-file mode and only for a detection failure. In
    // error-file mode every error gets a dialog; otherwise the error reaches only status_.
    if (error.find("Could not detect target") != std::string::npos && !messages_.ErrorFileMode()) {
        if (messages_.ShowTyxMessage(
                "Target could not be detected. Would you like to run the hardware diagnostics", "TYX Warning",
                kYes | kNo) == Answer::Yes)
            messages_.Ui().RunDiagnostics();
    } else if (messages_.ErrorFileMode()) {
        messages_.ErrorDialog(error);
    }
    status_ = error;
}

bool TAdvancedLogic::ReadToHexFile(const std::string& path) {
    Disable();
    // Enable runs on every return and exception, after FinishProgress.
    EnableOnExit enable{[this] { Enable(); }};
    std::string error;
    const bool ok = calls_.UploadFromTarget(path, hooks_.progress, error);
    FinishProgress();
    if (!ok) return Fail(error);
    status_ = "Target device memory was saved at: " + path;
    return true;
}

bool TAdvancedLogic::ReadDeviceId() {
    Disable();
    EnableOnExit enable{[this] { Enable(); }};
    std::string text, error;
    // 0x16 is passed as the families argument.
    if (!calls_.GetDeviceId(0x16, text, error)) return Fail(error);
    status_ = DeviceIdSummary(text);
    messages_.ShowTyxMessage(status_, "TYX", kOk);
    return true;
}

bool TAdvancedLogic::ReadConfiguration(bool dsPicLayout) {
    Disable();
    EnableOnExit enable{[this] { Enable(); }};
    std::string raw, fuses, error;
    if (!calls_.ReadConfiguration(raw, fuses, error)) return Fail(error);
    status_ = "Configuration fuses read";
    // The fuse names come as tab-separated fields alongside the words built from the raw text.
    if (hooks_.showFuses) hooks_.showFuses(ConfigurationWords(raw, dsPicLayout), TabFields(fuses));
    return true;
}

bool TAdvancedLogic::Checksum() {
    Disable();
    EnableOnExit enable{[this] { Enable(); }};
    std::uint16_t sum = 0;
    std::string error;
    const bool ok = calls_.CalcChecksum(sum, hooks_.progress, error);
    FinishProgress();
    if (!ok) return Fail(error);
    status_ = "Checksum = " + Hex4(sum);
    messages_.ShowTyxMessage(status_, "TYX", kOk);
    return true;
}

bool TAdvancedLogic::Erase(int kind) {
    Disable();
    EnableOnExit enable{[this] { Enable(); }};
    std::string error;
    if (!calls_.EraseChip(kind, error)) return Fail(error);
    // 2 means whole chip and 0 program memory; any other kind reports data EEPROM.
    status_ = kind == 2 ? "Chip erase complete" : kind == 0 ? "Program Memory Erased" : "Data EEPROM erased";
    return true;
}

// Callers disable the UI without an EnableOnExit, so this method enables it on both paths. The
// results are fetched after the UI is back, and a non-empty report returns false.
bool TAdvancedLogic::VerificationOutcome(bool ok, const std::string& error) {
    if (!ok) {
        Fail(error);
        FinishProgress();
        Enable();
        return false;
    }
    FinishProgress();
    Enable();
    std::string report, fetchError;
    if (!calls_.VerificationResults(report, fetchError)) return Fail(fetchError);
    if (report.empty()) {
        status_ = "Verification 100% complete";
        return true;
    }
    status_ = "There were verification errors";
    if (hooks_.showVerification) hooks_.showVerification(report);
    return false;
}

bool TAdvancedLogic::BlankCheck(int region) {
    Disable();
    std::string error;
    bool ok = false;
    try {
        ok = calls_.VerifyBlank(region, hooks_.progress, error);
    } catch (...) {
        Enable();
        throw;
    }
    return VerificationOutcome(ok, error);
}

bool TAdvancedLogic::VerifyAgainstFile(const std::string& path) {
    Disable();
    std::string error;
    bool ok = false;
    try {
        ok = calls_.VerifyHexFile(path, hooks_.progress, error);
    } catch (...) {
        Enable();
        throw;
    }
    return VerificationOutcome(ok, error);
}

bool TAdvancedLogic::Calibrate(bool tyxChip) {
    Disable();
    EnableOnExit enable{[this] { Enable(); }};
    std::string name, error;
    if (!calls_.GetTargetName(name, error)) {
        TargetNameFailure(error);
        return false;
    }
    std::uint16_t opcode = 0;
    double clock = 0;
    if (!calls_.CalibrateTarget(tyxChip, opcode, clock, error)) return Fail(error);
    status_ = "Calibration value found:final clock:" + Fixed3(clock) + " opcode" + Hex4(opcode);
    messages_.ShowTyxMessage("Opcode: " + Hex4(opcode) + "\n\r" + "Final Speed: " + Fixed3(clock), "TYX",
                             kOk);
    return true;
}

bool TAdvancedLogic::WriteAndCheck(std::uint32_t address, std::uint32_t value) {
    std::string error;
    // Only the low 16 bits are written, then read back and compared with value.
    if (!calls_.WriteWord(address, std::uint16_t(value & 0xFFFF), error)) return Fail(error);
    std::uint16_t back = 0;
    if (!calls_.ReadWord(address, back, error)) return Fail(error);
    if (back != value) {
        // On a mismatch the status shows the word that was read back, not the one requested.
        status_ = Hex4(back) + " was written to address " + Hex4(address);
        messages_.ShowTyxMessage(status_, kErrorCaption, kOk);
        return false;
    }
    status_ = Hex4(value) + " was written to address " + Hex4(address);
    return true;
}

bool TAdvancedLogic::WriteOneWord(const std::string& addressText, const std::string& valueText,
                                  bool normalProgramMode) {
    std::uint32_t address = 0, value = 0;
    try {
        // Both fields are parsed before Disable, so a bad field leaves the UI as it was.
        address = ParseHexField(addressText);
        value = ParseHexField(valueText);
    } catch (const HexConversionError& e) {
        messages_.PlainMessage(e.what());
        return false;
    }
    Disable();
    EnableOnExit enable{[this] { Enable(); }};
    // In normal program mode the word is written without reading it first.
    if (normalProgramMode) return WriteAndCheck(address, value);
    std::uint16_t word = 0;
    std::string error;
    if (!calls_.ReadWord(address, word, error)) return Fail(error);
    // When the read gives 0x3FFF the word is written without asking; any other word asks first.
    if (word == 0x3FFF) return WriteAndCheck(address, value);
    if (messages_.ShowTyxMessage(
            "The address is already programmed, write may not work with this programming "
            "mode,try changing the mode to normal, if supported and try it again.Do you "
            "still want to continue with the write?",
            "TYX Warning", kYes | kNo) == Answer::Yes)
        return WriteAndCheck(address, value);
    return false;
}

bool TAdvancedLogic::Redetect() {
    Disable();
    EnableOnExit enable{[this] { Enable(); }};
    std::string error, name;
    // An empty name is passed to ForceChip before the target name is read.
    if (!calls_.ForceChip("", error)) return Fail(error);
    if (!calls_.GetTargetName(name, error)) {
        TargetNameFailure(error);
        return false;
    }
    currentDevice_ = name;
    status_ = name + " detected.";
    return true;
}

bool TAdvancedLogic::Assign(const std::string& databaseName, const std::string& typed) {
    std::string error;
    if (!calls_.ForceChip(databaseName, error)) return Fail(error);
    // The library is forced with the database name, while currentDevice_ keeps the text as typed.
    currentDevice_ = typed;
    status_ = "The TYX software will now behave as if it detects the " + currentDevice_ +
              ". It will not try to redetect the chip until the redetect button is pressed.";
    return true;
}

void TAdvancedLogic::GiveDetectionBack() {
    std::string error;
    // A failure is shown but status_ stays as it was.
    if (!calls_.ForceChip("", error)) messages_.ErrorDialog(error);
}

bool TAdvancedLogic::SetBurnMode(std::uint8_t flags) {
    std::string error;
    if (!calls_.SetBurnMode(flags, error)) return Fail(error);
    status_ = kBurnModeText;
    return true;
}

bool TAdvancedLogic::ReadTargetToFile(const std::string& path) {
    std::string error;
    // Unlike ReadToHexFile, this neither disables the UI nor sets status_; the dialog comes before
    // FinishProgress.
    const bool ok = calls_.UploadFromTarget(path, hooks_.progress, error);
    if (!ok) messages_.ErrorDialog(error);
    FinishProgress();
    return ok;
}

bool TAdvancedLogic::ReadDataEepromToFile(const std::string& path) {
    std::string error;
    // Burn mode 2 is set for the upload and 7 afterwards. The second call runs even when the
    // upload failed, and its failure returns false whatever the upload did.
    if (!calls_.SetBurnMode(2, error)) {
        messages_.ErrorDialog(error);
        return false;
    }
    const bool ok = calls_.UploadFromTarget(path, hooks_.progress, error);
    if (!ok) messages_.ErrorDialog(error);
    FinishProgress();
    std::string restoreError;
    if (!calls_.SetBurnMode(7, restoreError)) {
        messages_.ErrorDialog(restoreError);
        return false;
    }
    return ok;
}

} // namespace tyx

/*
 * Keeps the shared target state, notifies registered listeners of changes, negotiates the program
 * and erase modes with the library and moves the settings to and from the INI file. Setters store
 * the value and then call Notify. The running, status message and appearance setters skip
 * unchanged values; the warning, mode and target type setters always notify. Modes go to the
 * library through SendModes, which retries once with a fall-back pair, and only a pair the library
 * took is stored. The three warning switches live in the unit section, the other settings in fixed
 * sections.
 */
#include "control/core/target_state.h"

#include <algorithm>
#include <cctype>

#include "common/ini_file.h"
#include "control/core/debugger.h"
#include "control/core/messages.h"

namespace tyx {

TTargetState& TTargetState::Instance() {
    // A function-local static: Instance always returns the same object, built on first use.
    static TTargetState state;
    return state;
}

void TTargetState::AddListener(ITargetStateListener* listener) {
    listeners_.push_back(listener);
    // A new listener hears the current running state at once. The same pointer can be added twice;
    // RemoveListener then drops every copy.
    listener->RunningChanged(running_);
}

void TTargetState::RemoveListener(ITargetStateListener* listener) {
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

void TTargetState::LoadAll(qel::TIniFile& file, const std::string& section) {
    Notify([&](ITargetStateListener* l) { l->LoadSettings(file, section); });
}

void TTargetState::SaveAll(qel::TIniFile& file, const std::string& section) {
    Notify([&](ITargetStateListener* l) { l->SaveSettings(file, section); });
}

void TTargetState::Reset() {
    // The listener list is moved out and put back, so registrations survive while every other
    // field returns to its default; no listener is notified.
    auto keep = std::move(listeners_);
    *this = TTargetState();
    listeners_ = std::move(keep);
}

void TTargetState::SetRunning(bool v) {
    if (v == running_) return;
    running_ = v;
    Notify([&](ITargetStateListener* l) { l->RunningChanged(v); });
}

void TTargetState::SetStatusMessage(const std::string& v) {
    if (v == statusMessage_) return;
    statusMessage_ = v;
    Notify([&](ITargetStateListener* l) { l->MessageChanged(v); });
}

void TTargetState::SetShowWarnings(bool v) {
    showWarnings_ = v;
    Notify([](ITargetStateListener* l) { l->WarningsChanged(); });
}

void TTargetState::SetUpdateIndex(std::uint8_t v) {
    updateIndex_ = v;
    Notify([](ITargetStateListener* l) { l->WarningsChanged(); });
}

void TTargetState::SetNormalProgramMode(bool v) {
    normalProgramMode_ = v;
    Notify([](ITargetStateListener* l) { l->ModesChanged(); });
}

void TTargetState::SetEraseMode(std::uint8_t v) {
    eraseMode_ = v;
    Notify([](ITargetStateListener* l) { l->ModesChanged(); });
}

void TTargetState::SetModes(bool normalProgramMode, std::uint8_t eraseMode) {
    normalProgramMode_ = normalProgramMode;
    eraseMode_ = eraseMode;
    // Both fields change before the single notice, so a listener never sees half a pair.
    Notify([](ITargetStateListener* l) { l->ModesChanged(); });
}

void TTargetState::SetLowVoltageWarning(bool v) {
    lowVoltageWarning_ = v;
    Notify([](ITargetStateListener* l) { l->WarningsChanged(); });
}

void TTargetState::SetDownloadCompleteMessage(bool v) {
    downloadCompleteMessage_ = v;
    Notify([](ITargetStateListener* l) { l->WarningsChanged(); });
}

void TTargetState::SetTargetMessageVisible(bool v) {
    if (v == targetMessageVisible_) return;
    targetMessageVisible_ = v;
    Notify([](ITargetStateListener* l) { l->AppearanceChanged(); });
}

void TTargetState::SetBackgroundBitmap(const std::string& v) {
    if (v == backgroundBitmap_) return;
    backgroundBitmap_ = v;
    Notify([](ITargetStateListener* l) { l->AppearanceChanged(); });
}

void TTargetState::SetTargetMessagePosition(int x, int y) {
    if (x == targetMessageX_ && y == targetMessageY_) return;
    targetMessageX_ = x;
    targetMessageY_ = y;
    Notify([](ITargetStateListener* l) { l->AppearanceChanged(); });
}

void TTargetState::SetTargetMessageText(const std::string& v) {
    if (v == targetMessageText_) return;
    targetMessageText_ = v;
    Notify([](ITargetStateListener* l) { l->AppearanceChanged(); });
}

void TTargetState::SetTargetType(std::uint8_t v) {
    targetType_ = v;
    Notify([](ITargetStateListener* l) { l->TargetTypeChanged(); });
}

namespace {
// The pair tried when the library refuses a pair of modes.
void FallBackModes(bool& normal, std::uint8_t& erase) {
    // Program-only with no erase falls back to bulk erase; normal with no erase falls back to
    // program-only with bulk erase. Any other pair keeps its erase mode and flips the program
    // mode.
    if (erase == kEraseNone && !normal) {
        erase = kEraseBulk;
    } else if (erase == kEraseNone && normal) {
        normal = false;
        erase = kEraseBulk;
    } else {
        normal = !normal;
    }
}

// Sends the modes to the library; when it refuses them, the fall-back pair once more. True with the
// pair the library took; a second refusal is shown and gives false.
bool SendModes(IDebugger& lib, TMessages& messages, bool& normal, std::uint8_t& erase) {
    std::string error;
    if (lib.SetEraseMode(erase, normal, error)) return true;
    FallBackModes(normal, erase);
    // Cleared so the shown text is the second refusal's alone; the first refusal is never shown.
    // On false, normal and erase hold the fall-back pair.
    error.clear();
    if (lib.SetEraseMode(erase, normal, error)) return true;
    messages.ErrorDialog(error);
    return false;
}
} // namespace

void ApplyTargetModes(TTargetState& state, IDebugger& lib, TMessages& messages) {
    bool normal = state.NormalProgramMode();
    std::uint8_t erase = state.EraseMode();
    // The state changes only when the library took the fall-back pair. A first-try acceptance
    // needs no update, and a double refusal keeps the old modes.
    if (SendModes(lib, messages, normal, erase) &&
        (normal != state.NormalProgramMode() || erase != state.EraseMode()))
        state.SetModes(normal, erase);
}

void ApplyModesForTarget(const std::string& targetName, TTargetState& state, IDebugger& lib,
                         TMessages& messages) {
    // This target gets program-only with no erase without the library being asked.
    if (targetName == kMcp250xx)
        state.SetModes(false, kEraseNone);
    else
        ApplyTargetModes(state, lib, messages);
}

namespace {
std::string Lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
bool TrueText(const qel::TIniFile& ini, const std::string& section, const std::string& key, const char* def) {
    // Case-insensitive: "TRUE" and "True" are true, any other text false.
    return Lower(ini.ReadString(section, key, def)) == "true";
}
} // namespace

namespace {
bool ReadNormalProgramMode(const qel::TIniFile& ini) {
    // Only "pmProgramOnly" gives false; a missing key or any other text gives normal program mode.
    return ini.ReadString("ProgramSettings", "ProgramMode", "pmEraseProgram") != "pmProgramOnly";
}
std::uint8_t ReadEraseMode(const qel::TIniFile& ini) {
    const std::string e = ini.ReadString("EraseSettings", "EraseMode", "deAlwaysErase");
    // A missing key gives bulk erase, but "deNoErase" or any unknown text gives no erase.
    return e == "deAlwaysErase" ? kEraseBulk : e == "deLimitedErase" ? kEraseWhenNeeded : kEraseNone;
}
// Declared here so the two loaders above its definition can call it; both blocks are the same
// unnamed namespace.
void LoadOptionSettings(TTargetState& state, const qel::TIniFile& ini, const std::string& unitSection);
} // namespace

void LoadModeSettings(TTargetState& state, const qel::TIniFile& ini, const std::string& unitSection) {
    state.SetModes(ReadNormalProgramMode(ini), ReadEraseMode(ini));
    LoadOptionSettings(state, ini, unitSection);
}

void LoadModeSettingsThroughLibrary(TTargetState& state, IDebugger& lib, TMessages& messages,
                                    const qel::TIniFile& ini, const std::string& unitSection) {
    bool normal = ReadNormalProgramMode(ini);
    std::uint8_t erase = ReadEraseMode(ini);
    // When both pairs are refused, the state keeps its earlier modes, yet the option settings are
    // still loaded.
    if (SendModes(lib, messages, normal, erase)) state.SetModes(normal, erase);
    LoadOptionSettings(state, ini, unitSection);
}

namespace {
void LoadOptionSettings(TTargetState& state, const qel::TIniFile& ini, const std::string& unitSection) {
    // The cast keeps the low byte: 300 is stored as 44.
    state.SetUpdateIndex(std::uint8_t(ini.ReadInteger("TYX Settings", "Update Index", 0)));
    const std::string burn = ini.ReadString("Burn Settings", "Burn Mode", "bprogram,bdata,bconfig");
    std::uint8_t flags = state.BurnFlags();
    // These are substring tests, so order and separators do not matter, and "bprogrambconfig"
    // reads back as two flags. Bits are only set here: one already in the state stays set.
    if (burn.find("bprogram") != std::string::npos) flags |= kBurnProgram;
    if (burn.find("bdata") != std::string::npos) flags |= kBurnData;
    if (burn.find("bconfig") != std::string::npos) flags |= kBurnConfig;
    state.SetBurnFlags(flags);
    state.SetShowWarnings(TrueText(ini, unitSection, "CPU_FUSE_WARNING", "True"));
    state.SetLowVoltageWarning(TrueText(ini, unitSection, "LOW_VOLTAGE_WARNING", "True"));
    state.SetDownloadCompleteMessage(TrueText(ini, unitSection, "Download Complete Message", "False"));
}
} // namespace

void SaveModeSettings(const TTargetState& state, qel::TIniFile& ini, const std::string& unitSection,
                      bool saveModes) {
    // With saveModes false, the mode entries in the file are left as they were.
    if (saveModes) {
        ini.WriteString("ProgramSettings", "ProgramMode",
                        state.NormalProgramMode() ? "pmEraseProgram" : "pmProgramOnly");
        const std::uint8_t e = state.EraseMode();
        ini.WriteString("EraseSettings", "EraseMode",
                        e == kEraseBulk         ? "deAlwaysErase"
                        : e == kEraseWhenNeeded ? "deLimitedErase"
                                                : "deNoErase");
    }
    ini.WriteInteger("TYX Settings", "Update Index", state.UpdateIndex());
    std::string burn;
    if (state.BurnFlags() & kBurnProgram) burn += "bprogram";
    if (state.BurnFlags() & kBurnData) burn += "bdata";
    if (state.BurnFlags() & kBurnConfig) burn += "bconfig";
    // The names are joined without separators. No flags writes an empty value, which loads back as
    // no added flags rather than the default three.
    ini.WriteString("Burn Settings", "Burn Mode", burn);
    ini.WriteString(unitSection, "CPU_FUSE_WARNING", state.ShowWarnings() ? "True" : "False");
    ini.WriteString(unitSection, "LOW_VOLTAGE_WARNING", state.LowVoltageWarning() ? "True" : "False");
    ini.WriteString(unitSection, "Download Complete Message",
                    state.DownloadCompleteMessage() ? "True" : "False");
}

std::string UnitSection(const std::string& portName) {
    // Case-sensitive prefix test: "COM3" gives the serial section, while "com3" or any other name
    // gives the USB one.
    return portName.rfind("COM", 0) == 0 ? "TYX-SERIAL" : "TYX-USB";
}

} // namespace tyx

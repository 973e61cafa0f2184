// The target state every window shares: modes, warning options and the main window's appearance,
// with the listeners that observe it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qel {
class TIniFile;
}

namespace tyx {

class IDebugger;
class TMessages;

class ITargetStateListener {
public:
    virtual ~ITargetStateListener() = default;
    virtual void RunningChanged(bool running) = 0;
    virtual void MessageChanged(const std::string& text) = 0;
    virtual void LoadSettings(qel::TIniFile& file, const std::string& section) = 0;
    virtual void SaveSettings(qel::TIniFile& file, const std::string& section) = 0;
    virtual void WarningsChanged() = 0;
    virtual void ModesChanged() = 0;
    virtual void AppearanceChanged() = 0;
    virtual void TargetTypeChanged() = 0;
};

// Erase modes.
enum : std::uint8_t { kEraseBulk = 0, kEraseWhenNeeded = 1, kEraseNone = 2 };
// BurnFlags bits.
enum : std::uint8_t { kBurnProgram = 1, kBurnData = 2, kBurnConfig = 4 };

class TTargetState {
public:
    static TTargetState& Instance();

    void AddListener(ITargetStateListener* listener);
    void RemoveListener(ITargetStateListener* listener);
    void ClearListeners() { listeners_.clear(); }
    void LoadAll(qel::TIniFile& file, const std::string& section);
    void SaveAll(qel::TIniFile& file, const std::string& section);
    // Back to the starting values (all false, zero or empty), listeners kept.
    void Reset();

    bool Running() const { return running_; }
    void SetRunning(bool v);
    const std::string& StatusMessage() const { return statusMessage_; }
    void SetStatusMessage(const std::string& v);
    bool ShowWarnings() const { return showWarnings_; }
    void SetShowWarnings(bool v);
    std::uint8_t UpdateIndex() const { return updateIndex_; }
    void SetUpdateIndex(std::uint8_t v);
    bool NormalProgramMode() const { return normalProgramMode_; }
    void SetNormalProgramMode(bool v);
    std::uint8_t EraseMode() const { return eraseMode_; }
    void SetEraseMode(std::uint8_t v);
    // Both modes at once with one notification.
    void SetModes(bool normalProgramMode, std::uint8_t eraseMode);
    std::uint8_t BurnFlags() const { return burnFlags_; }
    void SetBurnFlags(std::uint8_t v) { burnFlags_ = v; }
    bool LowVoltageWarning() const { return lowVoltageWarning_; }
    void SetLowVoltageWarning(bool v);
    bool DownloadCompleteMessage() const { return downloadCompleteMessage_; }
    void SetDownloadCompleteMessage(bool v);
    bool TargetMessageVisible() const { return targetMessageVisible_; }
    void SetTargetMessageVisible(bool v);
    const std::string& BackgroundBitmap() const { return backgroundBitmap_; }
    void SetBackgroundBitmap(const std::string& v);
    int TargetMessageX() const { return targetMessageX_; }
    int TargetMessageY() const { return targetMessageY_; }
    void SetTargetMessagePosition(int x, int y);
    const std::string& TargetMessageText() const { return targetMessageText_; }
    void SetTargetMessageText(const std::string& v);
    std::uint8_t TargetType() const { return targetType_; }
    void SetTargetType(std::uint8_t v);

private:
    template <class F> void Notify(F f) {
        for (ITargetStateListener* l : std::vector<ITargetStateListener*>(listeners_)) f(l);
    }
    std::vector<ITargetStateListener*> listeners_;
    bool running_ = false;
    std::string statusMessage_;
    bool showWarnings_ = false;
    std::uint8_t updateIndex_ = 0;
    bool normalProgramMode_ = false;
    std::uint8_t eraseMode_ = 0;
    std::uint8_t burnFlags_ = 0;
    bool lowVoltageWarning_ = false;
    bool downloadCompleteMessage_ = false;
    bool targetMessageVisible_ = false;
    std::string backgroundBitmap_;
    int targetMessageX_ = 0, targetMessageY_ = 0;
    std::string targetMessageText_;
    std::uint8_t targetType_ = 0;
};

// Sends the stored erase and program modes to the library; when it refuses the pair, tries the
// neighbouring pair once and stores it on success, else shows the library's text in the error dialog.
void ApplyTargetModes(TTargetState& state, IDebugger& lib, TMessages& messages);

// The chip that forces program mode Fast and no erase.
inline constexpr const char* kMcp250xx = "MCP250XX";
// The modes for a newly detected target: "MCP250XX" forces Fast and no erase, any other name applies
// the stored modes (ApplyTargetModes).
void ApplyModesForTarget(const std::string& targetName, TTargetState& state, IDebugger& lib,
                         TMessages& messages);

// The mode and option keys of the settings file (sections "ProgramSettings", "EraseSettings",
// "TYX Settings", "Burn Settings" and the unit section's warning options).
void LoadModeSettings(TTargetState& state, const qel::TIniFile& ini, const std::string& unitSection);
// saveModes false: "ProgramMode" and "EraseMode" are not written (the current target is "MCP250XX").
void SaveModeSettings(const TTargetState& state, qel::TIniFile& ini, const std::string& unitSection,
                      bool saveModes);
// The same keys as LoadModeSettings, but the modes go to the library first: the pair read is stored once
// the library takes it; a refused pair is changed as ApplyTargetModes changes it and sent again, and
// stored only when the library takes that one (otherwise the error dialog, the stored modes unchanged).
void LoadModeSettingsThroughLibrary(TTargetState& state, IDebugger& lib, TMessages& messages,
                                    const qel::TIniFile& ini, const std::string& unitSection);

// Loads and saves the mode and option keys with the other listeners' settings. currentTarget names
// the chip whose modes are not saved ("MCP250XX").
class TModeSettingsListener : public ITargetStateListener {
public:
    TModeSettingsListener(TTargetState& state, std::function<std::string()> currentTarget)
        : state_(state), currentTarget_(std::move(currentTarget)) {}
    void RunningChanged(bool) override {}
    void MessageChanged(const std::string&) override {}
    void LoadSettings(qel::TIniFile& file, const std::string& section) override {
        LoadModeSettings(state_, file, section);
    }
    void SaveSettings(qel::TIniFile& file, const std::string& section) override {
        SaveModeSettings(state_, file, section, currentTarget_() != kMcp250xx);
    }
    void WarningsChanged() override {}
    void ModesChanged() override {}
    void AppearanceChanged() override {}
    void TargetTypeChanged() override {}

private:
    TTargetState& state_;
    std::function<std::string()> currentTarget_;
};

// "TYX-SERIAL" when the port name begins with "COM", otherwise "TYX-USB".
std::string UnitSection(const std::string& portName);

} // namespace tyx

// The chip selector: turns a record of the device database into the target object of the chip's
// family, keeps that one current target, and keeps the modes every selected target receives.
//
// The family units (PIC16, PIC18, dsPIC) and the unit-chip units register their constructors here,
// so this layer names no concrete target class.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "common/chip_record.h"
#include "include/qeltyx/dbg.h"

namespace qel {

class TVirtualChip;

// What the selector hands to a debug-capable target. The debug-capable base class implements it;
// the selector finds it with dynamic_cast.
class IDebugTargetSelection {
public:
    virtual ~IDebugTargetSelection() = default;
    // Installs the caller's target-output callback (may be null).
    virtual void SetTargetOutput(qel_target_output_cb callback) = 0;
    // 0 hardware breakpoints, 1 software breakpoints.
    virtual void SetBreakMode(uint8_t mode) = 0;
    // The selector's break mode for a target it has just selected: stored without touching the unit
    // (a new target has no breakpoints to convert).
    virtual void AdoptBreakMode(uint8_t mode) { SetBreakMode(mode); }
};

using TargetFactory = std::function<std::unique_ptr<TVirtualChip>()>;

// Constructor of the target class for a family code (0 and 1: PIC16, 3: PIC18, 6: dsPIC). Families
// other than 0, 1, 3 and 6 never get a target. An empty factory removes the registration.
void RegisterTargetFamily(uint8_t family, TargetFactory factory);

// The unit's own programming chip as a target: the Microchip-firmware unit chip (unit type 0) and
// the QEL unit chip (unit types 1, 2, 4, 5).
enum class UnitChipClass : uint8_t { Microchip = 0, Qel = 1 };
void RegisterUnitChip(UnitChipClass cls, TargetFactory factory);

// Removes every registration (tests).
void ClearTargetRegistrations();

class TGetPic {
public:
    explicit TGetPic(const DeviceDatabase& db = ChipDatabase());
    ~TGetPic();
    TGetPic(const TGetPic&) = delete;
    TGetPic& operator=(const TGetPic&) = delete;

    // The library's one chip selector, created on first use.
    static TGetPic& Instance();
    // Frees it (library unload).
    static void Release();

    // The selected chip's target object, or null.
    TVirtualChip* CurrentTarget() const { return current_.get(); }
    // Searches the chips of familySet for deviceId and selects the first match. Found but without a
    // target class (algorithm 0, family 7, no registration): the current target is forgotten.
    TVirtualChip* SelectByDeviceId(uint16_t deviceId, uint8_t familySet);
    // Searches by name (FindChipByName forms) and selects. Found but without a target class: the
    // current target stays and the result is null.
    TVirtualChip* SelectByName(std::string_view name);
    // The unit chip object for the unit type: 0 Microchip-firmware unit chip; 3 and 6 and above none
    // (a previous object is freed); others the QEL unit chip. An existing object of the right class
    // is reused. Its PackedWords is cleared.
    TVirtualChip* UnitChipTarget(uint8_t unitType);
    // Forgets the current target (frees it).
    void ForgetTarget();

    // The target a record would get: null for algorithm 0 or a family without a registered class.
    std::unique_ptr<TVirtualChip> CreateTarget(const ChipRecord& record) const;

    // Modes: stored and set on the current target at once; handed to every target selected later.
    void SetEraseMode(uint8_t mode);
    void SetProgramMode(uint8_t mode);
    void SetBurnMode(uint8_t mode);
    uint8_t EraseMode() const { return eraseMode_; }
    uint8_t ProgramMode() const { return programMode_; }
    uint8_t BurnMode() const { return burnMode_; }
    // Stores the break mode and applies it to a debug-capable current target. Returns the current
    // target (null when there is none).
    TVirtualChip* SetBreakMode(uint8_t mode);
    uint8_t BreakMode() const { return breakMode_; }
    // The caller's target-output callback, handed to every debug-capable target on selection.
    void SetTargetOutputHandler(qel_target_output_cb callback) { targetOutput_ = callback; }

private:
    TVirtualChip* Select(const ChipRecord& record, bool forgetWithoutTarget);
    void Initialise(TVirtualChip& target, const ChipRecord& record);
    void ApplyModes(TVirtualChip& target, const ChipRecord& record);

    const DeviceDatabase& db_;
    std::unique_ptr<TVirtualChip> current_;
    std::unique_ptr<TVirtualChip> unitChip_;
    int unitChipClass_ = -1;
    uint8_t eraseMode_ = 0;
    uint8_t programMode_ = 1;
    uint8_t burnMode_ = 7;
    uint8_t breakMode_ = 0;
    qel_target_output_cb targetOutput_ = nullptr;
};

} // namespace qel

/*
 * Holds two process-wide registries of target constructors, one keyed by family code and one by
 * unit-chip class, and the selector that uses them. A selection looks the chip up in the database
 * and builds a candidate through the family registry. It then keeps the current target when the
 * chip name matches, or replaces it and initialises the new one. Every selected target gets the
 * debug-information record and the stored erase, program, burn and break modes. The mode setters
 * also push each value into the current target at once.
 */
#include "library/device/chip_selector.h"

#include "common/immortal.h"

#include <map>

#include "library/device/virtual_chip.h"

namespace qel {

namespace {

// A function-local static, so the map exists before the first registration call whatever the
// static initialisation order.
std::map<uint8_t, TargetFactory>& FamilyFactories() {
    static std::map<uint8_t, TargetFactory> m;
    return m;
}

std::map<UnitChipClass, TargetFactory>& UnitChipFactories() {
    static std::map<UnitChipClass, TargetFactory> m;
    return m;
}

// Only these four family codes can produce a target; a factory registered under any other code is
// never called.
bool FamilyHasTargetClass(uint8_t family) {
    return family == kFamily12Bit || family == kFamily14Bit || family == kFamilyPic18 ||
           family == kFamilyDsPic;
}

// Release resets this slot, and Instance refills it on the next use.
std::unique_ptr<TGetPic>& InstanceSlot() {
    static Immortal<std::unique_ptr<TGetPic>> instance;
    return instance.get();
}

} // namespace

void RegisterTargetFamily(uint8_t family, TargetFactory factory) {
    // An empty std::function erases the entry, so CreateTarget then finds no factory and returns
    // null for that family.
    if (factory)
        FamilyFactories()[family] = std::move(factory);
    else
        FamilyFactories().erase(family);
}

void RegisterUnitChip(UnitChipClass cls, TargetFactory factory) {
    if (factory)
        UnitChipFactories()[cls] = std::move(factory);
    else
        UnitChipFactories().erase(cls);
}

void ClearTargetRegistrations() {
    FamilyFactories().clear();
    UnitChipFactories().clear();
}

TGetPic::TGetPic(const DeviceDatabase& db) : db_(db) {}
TGetPic::~TGetPic() = default;

TGetPic& TGetPic::Instance() {
    auto& slot = InstanceSlot();
    // Built lazily, with the constructor's default database.
    if (!slot) slot = std::make_unique<TGetPic>();
    return *slot;
}

void TGetPic::Release() {
    InstanceSlot().reset();
}

std::unique_ptr<TVirtualChip> TGetPic::CreateTarget(const ChipRecord& record) const {
    // Algorithm 0 is rejected before the registry is consulted. A registered factory that returns
    // null also yields null.
    if (record.Algorithm() == 0 || !FamilyHasTargetClass(record.Family())) return nullptr;
    auto it = FamilyFactories().find(record.Family());
    if (it == FamilyFactories().end()) return nullptr;
    return it->second();
}

TVirtualChip* TGetPic::SelectByDeviceId(uint16_t deviceId, uint8_t familySet) {
    ChipRecord record;
    // A failed lookup returns null and leaves the current target untouched; only a found chip with
    // no target class clears it.
    if (!db_.FindChipByDeviceId(deviceId, familySet, record)) return nullptr;
    return Select(record, true);
}

TVirtualChip* TGetPic::SelectByName(std::string_view name) {
    ChipRecord record;
    if (!db_.FindChipByName(name, record)) return nullptr;
    return Select(record, false);
}

TVirtualChip* TGetPic::Select(const ChipRecord& record, bool forgetWithoutTarget) {
    // The candidate is built before the names are compared, so reselecting the same chip still
    // needs a working factory; the spare object is then discarded.
    std::unique_ptr<TVirtualChip> candidate = CreateTarget(record);
    if (!candidate) {
        if (forgetWithoutTarget) current_.reset();
        return nullptr;
    }
    if (current_ && current_->ChipName() == record.Name()) {
        // Same chip: the target and its loaded image stay.
        candidate.reset();
        ApplyModes(*current_, record);
        return current_.get();
    }
    current_ = std::move(candidate);
    // Initialise runs only for a new object, so the output callback is handed over once per
    // target; a reselection refreshes only the info record and the modes.
    Initialise(*current_, record);
    return current_.get();
}

void TGetPic::Initialise(TVirtualChip& target, const ChipRecord& record) {
    target.SetChipRecord(record);
    if (auto* debug = dynamic_cast<IDebugTargetSelection*>(&target)) debug->SetTargetOutput(targetOutput_);
    ApplyModes(target, record);
}

void TGetPic::ApplyModes(TVirtualChip& target, const ChipRecord& record) {
    DebugInfoRecord info;
    // When no info record is found, the target keeps whatever info record it already had.
    if (db_.FindInfoRecord(record.DebugInfoKey(), info)) target.SetInfoRecord(info);
    target.EraseMode = eraseMode_;
    target.ProgramMode = programMode_;
    target.BurnMode = burnMode_;
    const std::string name = record.Name();
    // Chosen by substring of the name: a name containing DSPIC, HJ or FJ sets it, and any other
    // name clears it.
    target.PackedWords = name.find("DSPIC") != std::string::npos || name.find("HJ") != std::string::npos ||
                         name.find("FJ") != std::string::npos;
    if (auto* debug = dynamic_cast<IDebugTargetSelection*>(&target)) debug->AdoptBreakMode(breakMode_);
}

TVirtualChip* TGetPic::UnitChipTarget(uint8_t unitType) {
    // Types 3 and 6 and above free any cached object; type 0 maps to the Microchip class, and 1,
    // 2, 4 and 5 map to the Qel class.
    if (unitType == 3 || unitType >= 6) {
        unitChip_.reset();
        unitChipClass_ = -1;
        return nullptr;
    }
    const UnitChipClass cls = unitType == 0 ? UnitChipClass::Microchip : UnitChipClass::Qel;
    // Rebuilt only when no object exists or the class differs. The class marker is reset first, so
    // a missing or failing factory leaves the slot empty with -1.
    if (!unitChip_ || unitChipClass_ != int(cls)) {
        unitChip_.reset();
        unitChipClass_ = -1;
        auto it = UnitChipFactories().find(cls);
        if (it == UnitChipFactories().end()) return nullptr;
        unitChip_ = it->second();
        if (!unitChip_) return nullptr;
        unitChipClass_ = int(cls);
    }
    // Cleared on every call, including when the cached object is reused.
    unitChip_->PackedWords = false;
    return unitChip_.get();
}

void TGetPic::ForgetTarget() {
    current_.reset();
}

void TGetPic::SetEraseMode(uint8_t mode) {
    eraseMode_ = mode;
    if (current_) current_->EraseMode = mode;
}

void TGetPic::SetProgramMode(uint8_t mode) {
    programMode_ = mode;
    if (current_) current_->ProgramMode = mode;
}

void TGetPic::SetBurnMode(uint8_t mode) {
    burnMode_ = mode;
    if (current_) current_->BurnMode = mode;
}

TVirtualChip* TGetPic::SetBreakMode(uint8_t mode) {
    breakMode_ = mode;
    // A current target that is not debug-capable ignores this; the stored mode still reaches later
    // selections through ApplyModes.
    if (auto* debug = dynamic_cast<IDebugTargetSelection*>(current_.get())) debug->SetBreakMode(mode);
    return current_.get();
}

} // namespace qel

/*
 * Finds the chip that the debugging exports work on. CurrentFamilyTarget first confirms that the
 * unit answers and then reads the detector's current target. The two debug variants also require a
 * chip that is debug-capable and has debug support. Each failure surfaces as a DebugRefusal
 * carrying its final text.
 */
#include "library/interface/debug_support.h"

#include "library/device/chip_selector.h"
#include "library/device/debug_target.h"
#include "library/device/target_family.h"
#include "library/interface/target_detection.h"
#include "library/link/link_layer.h"

namespace qel {

TFPIC& CurrentFamilyTarget() {
    try {
        ConnectionLink().CheckUnit();
    } catch (const std::exception& e) {
        // The link's own message follows the prefix, so the export tells why the unit check
        // failed.
        throw DebugRefusal(std::string("Communication failed ") + e.what());
    }
    auto* target = dynamic_cast<TFPIC*>(TGetPic::Instance().CurrentTarget());
    if (!target) throw DebugRefusal(kNoTargetChip);
    return *target;
}

TDebugCapable& CurrentDebugTarget(const char* noSupport) {
    TFPIC& chip = CurrentFamilyTarget();
    auto* target = dynamic_cast<TDebugCapable*>(&chip);
    // A chip without a usable debug-information record has no executive to talk to.
    if (!target || !target->HasDebugSupport()) throw DebugRefusal(noSupport);
    return *target;
}

TDebugCapable& SelectedDebugTarget(const char* noSupport) {
    // Unlike CurrentDebugTarget, the unit is not asked first; only the stored selection is read.
    TVirtualChip* chip = TGetPic::Instance().CurrentTarget();
    if (!chip) throw DebugRefusal(kNoTargetChip);
    auto* target = dynamic_cast<TDebugCapable*>(chip);
    if (!target || !target->HasDebugSupport()) throw DebugRefusal(noSupport);
    return *target;
}

} // namespace qel

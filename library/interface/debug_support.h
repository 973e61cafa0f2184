// What the debugging and single-access exports share: the steps that find the target they work on,
// and the conversion of a failure into the export's phrase followed by the failure's message.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace qel {

class TDebugCapable;
class TFPIC;

inline constexpr const char* kNoTargetChip = "Could not detect target chip";
inline constexpr const char* kNoDebuggerSupport =
    "There is no support for debugging the current target chip. Contact QEL to add this support";

// A failure whose text is final: the export writes it as it stands.
class DebugRefusal : public std::runtime_error {
public:
    explicit DebugRefusal(const std::string& text) : std::runtime_error(text) {}
};

// Runs work(); any exception becomes a DebugRefusal of prefix + its message.
template <class Work> auto WithPrefix(const std::string& prefix, Work&& work) -> decltype(work()) {
    try {
        return work();
    } catch (const std::exception& e) {
        throw DebugRefusal(prefix + e.what());
    } catch (...) {
        throw DebugRefusal(prefix + "Unexpected internal error");
    }
}

// The unit is asked whether it answers ("Communication failed " + message when not), then the
// target selected by the last detection is taken ("Could not detect target chip" without one).
TFPIC& CurrentFamilyTarget();
// CurrentFamilyTarget, which must be able to debug (noSupport otherwise).
TDebugCapable& CurrentDebugTarget(const char* noSupport = kNoDebuggerSupport);
// The selected debug-capable target without asking the unit (DBG_STOP, console input).
TDebugCapable& SelectedDebugTarget(const char* noSupport);

} // namespace qel

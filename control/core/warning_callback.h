// The callback the program registers with DBG_SET_WARNING_CALLBACK: while warnings are shown (the
// target state's ShowWarnings) the library's warning is asked in the warning dialog, whose "Show
// Warnings" check box becomes the new setting. Returns 1 when the library must stop.
#pragma once

#include <cstdint>

namespace tyx {

class IUiService;
class TTargetState;

// Where the warnings are asked (none: the library goes on without asking).
void SetWarningTarget(IUiService* ui, TTargetState* state);
std::uint8_t WarningCallback(const std::uint8_t* message, const std::uint8_t* caption);

} // namespace tyx

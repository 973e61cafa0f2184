/*
 * Asks about the library's warnings in the warning dialog while the state shows them. It returns 0
 * to let the library continue and 1 to stop it.
 */
#include "control/core/warning_callback.h"

#include "control/core/target_state.h"
#include "control/core/text_buffers.h"
#include "control/core/ui_service.h"

namespace tyx {

namespace {
IUiService* g_ui = nullptr;
TTargetState* g_state = nullptr;
} // namespace

void SetWarningTarget(IUiService* ui, TTargetState* state) {
    g_ui = ui;
    g_state = state;
}

std::uint8_t WarningCallback(const std::uint8_t* message, const std::uint8_t* caption) {
    if (!g_ui || !g_state || !g_state->ShowWarnings()) return 0;
    // The dialog only opens while warnings are shown, so its check box starts checked.
    bool show = true;
    const bool proceed = g_ui->WarningDialog(FromText(message), FromText(caption), show);
    g_state->SetShowWarnings(show);
    return proceed ? 0 : 1;
}

} // namespace tyx

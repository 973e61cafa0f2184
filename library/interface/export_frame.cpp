/*
 * Implements the busy flag. The guard claims it by atomic exchange and publishes its export name,
 * and it releases only a claim it made itself. Message builds the refusal text that names the
 * current holder.
 */
#include "library/interface/export_frame.h"

namespace qel {

BusyGuard::BusyGuard(const char* name) noexcept {
    if (!name) return;
    if (!Lib().Busy.exchange(true)) {
        taken_ = true;
        Lib().BusyCommand.store(name, std::memory_order_release);
    }
}

void BusyGuard::Release() {
    if (taken_) {
        taken_ = false;
        Lib().Busy.store(false);
    }
}

std::string BusyGuard::Message() {
    std::string m = std::string(kBusyMessage) + Lib().BusyCommand.load(std::memory_order_acquire);
    if (m.size() > 255) m.resize(255);
    return m;
}

} // namespace qel

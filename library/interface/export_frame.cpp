#include "library/interface/export_frame.h"

namespace qel {

BusyGuard::BusyGuard(const char* name) {
    if (!name) return;
    if (!Lib().Busy.exchange(true)) {
        taken_ = true;
        Lib().BusyCommand = name;
    }
}

void BusyGuard::Release() {
    if (taken_) {
        taken_ = false;
        Lib().Busy.store(false);
    }
}

std::string BusyGuard::Message() {
    std::string m = std::string(kBusyMessage) + Lib().BusyCommand;
    if (m.size() > 255) m.resize(255);
    return m;
}

} // namespace qel

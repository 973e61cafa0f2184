/*
 * Answers the Keldo socket fixture's commands from a buffer that persists across calls, so a
 * command split over several reads waits until it is whole. Each answer is built under mu_. The
 * setters change what later "T" and "E" answers say, and "T" answers also read the unit's state at
 * the moment the command completes.
 */
#include "sim/fixture_keldo.h"

namespace qelsim {

void KeldoFixture::SetBrokenPin(char group, const std::string& pin) {
    std::lock_guard<std::mutex> g(mu_);
    // A group of 0 means no broken pin, so clearing the pin also clears its group.
    brokenGroup_ = pin.empty() ? 0 : group;
    brokenPin_ = pin;
}

std::string KeldoFixture::TestedGroups() const {
    std::lock_guard<std::mutex> g(mu_);
    return tested_;
}

void KeldoFixture::SetWrongEcho(char c) {
    std::lock_guard<std::mutex> g(mu_);
    wrongEcho_ = c;
}

qel::Bytes KeldoFixture::OnBytes(const qel::Bytes& in) {
    std::lock_guard<std::mutex> g(mu_);
    pending_.append(in.begin(), in.end());
    std::string out;
    for (;;) {
        if (pending_.empty()) break;
        const char c = pending_[0];
        if (c == 'E') {
            out += wrongEcho_ ? wrongEcho_ : 'E';
            pending_.erase(0, 1);
        } else if (c == 'T') {
            // A "T" whose letter has not arrived stays in pending_ for the next call.
            if (pending_.size() < 2) break;
            const char letter = pending_[1];
            pending_.erase(0, 2);
            tested_ += letter;
            const UnitState st = unit_->GetState();
            std::string pin = "00";
            // For example, "TC" answers "TC00" only when keldoPinout is 2, the pinout is
            // configured and keldoSupply is 500; otherwise it answers "TC01".
            if (letter == brokenGroup_)
                pin = brokenPin_;
            else if (st.keldoPinout != uint8_t(letter - 'A') || !st.keldoPinoutConfigured ||
                     st.keldoSupply != 500)
                pin = "01";
            out += std::string("T") + letter + pin;
        } else if (c == 'P') {
            if (pending_.size() < 3) break;
            const std::string pin = pending_.substr(1, 2);
            pending_.erase(0, 3);
            out += "PIN " + pin + " SHORTED"; // 14 characters
        } else {
            pending_.erase(0, 1); // not a fixture command
        }
    }
    return qel::Bytes(out.begin(), out.end());
}

} // namespace qelsim

/*
 * Assembles the bytes the PC writes into frames, checks each one and answers from the script. A
 * good frame goes to OnFrame, which logs it with the current baud and queues the acknowledgement
 * and reply into rx_ for the read methods to drain.
 */
#include "scriptedunit.h"

namespace qeltest {

Bytes ScriptedUnit::UnitFrame(const Bytes& codeAndPayload) {
    Bytes f{0x04, static_cast<uint8_t>(codeAndPayload.size())};
    // The checksum XORs the length byte and every body byte, not the start byte: body {0x10} gives
    // 04 01 10 11.
    uint8_t sum = f[1];
    for (uint8_t b : codeAndPayload) {
        f.push_back(b);
        sum ^= b;
    }
    f.push_back(sum);
    return f;
}

void ScriptedUnit::WriteByte(uint8_t b) {
    if (partial_.empty()) {
        if (b == 0x05) // the PC asks for the last frame again
            rx_.insert(rx_.end(), lastFrame_.begin(), lastFrame_.end());
        if (b == 0x04) partial_.push_back(b);
        return; // acknowledgements and user-stream bytes need no answer here
    }
    partial_.push_back(b);
    // A frame is whole at its length plus three bytes (start, length, checksum), so length 1 needs
    // 4 bytes.
    if (partial_.size() < 2 || partial_.size() < size_t{partial_[1]} + 3) return;
    uint8_t sum = 0;
    for (size_t i = 1; i + 1 < partial_.size(); ++i) sum ^= partial_[i];
    const bool good = sum == partial_.back();
    const Bytes body(partial_.begin() + 2, partial_.end() - 1);
    partial_.clear();
    if (!good) {
        rx_.push_back(0x05);
        return;
    }
    OnFrame(body);
}

void ScriptedUnit::OnFrame(const Bytes& codeAndPayload) {
    requests_.push_back(codeAndPayload);
    requestBauds_.push_back(baud_);
    Reply r = fallback_;
    if (!script_.empty()) {
        r = script_.front();
        script_.pop_front();
    }
    // NoAck queues nothing at all; Silence queues only the 0x06 acknowledgement.
    if (r.kind == Reply::NoAck) return;
    rx_.push_back(0x06);
    switch (r.kind) {
    case Reply::Frame:
        lastFrame_ = UnitFrame(r.body);
        rx_.insert(rx_.end(), lastFrame_.begin(), lastFrame_.end());
        break;
    case Reply::OneByte:
        rx_.push_back(0x07);
        break;
    default:
        break;
    }
}

} // namespace qeltest

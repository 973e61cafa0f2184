// The console channel of a target running under the debugger: bytes the target printed go to an
// output procedure, bytes typed for the target wait in a queue until the target asks for one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "library/link/byte_structures.h"

namespace qel {

class TUserStream : public TByteStructure {
public:
    using OutputProc = std::function<void(uint8_t)>;

    void SetOutput(OutputProc output) { output_ = std::move(output); }
    bool HasOutput() const { return static_cast<bool>(output_); }

    // A byte from the target: handed to the output procedure (dropped when none is set).
    void Put(uint8_t b) override;
    // A byte for the target, delivered after every byte queued before it.
    void QueueInput(uint8_t b) { input_.Put(b); }

    // Take, Clone, Item and Count act on the input queue.
    uint8_t Take() override { return input_.Take(); }
    std::unique_ptr<TByteStructure> Clone() const override { return input_.Clone(); }
    uint8_t Item(size_t i) const override { return input_.Item(i); }
    size_t Count() const override { return input_.Count(); }

private:
    OutputProc output_;
    TByteQueue input_;
};

} // namespace qel

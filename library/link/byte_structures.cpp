/*
 * Supplies Take and Clone for the byte stack and queue. Take always removes the container's last
 * element: for the stack that is the newest byte, for the queue, which inserts at the front, the
 * oldest.
 */
#include "library/link/byte_structures.h"

#include "library/link/library_errors.h"

namespace qel {

uint8_t TByteStack::Take() {
    if (items_.empty()) throw EBSStructEmpty("The TByteStack was empty");
    const uint8_t b = items_.back();
    items_.pop_back();
    return b;
}

std::unique_ptr<TByteStructure> TByteStack::Clone() const {
    auto copy = std::make_unique<TByteStack>();
    for (size_t i = 0; i < Count(); ++i) copy->Put(Item(i));
    return copy;
}

// An empty queue raises before the deque is touched, as the stack does above.
uint8_t TByteQueue::Take() {
    if (items_.empty()) throw EBSStructEmpty("The TByteQueue was empty");
    const uint8_t b = items_.back();
    items_.pop_back();
    return b;
}

std::unique_ptr<TByteStructure> TByteQueue::Clone() const {
    auto copy = std::make_unique<TByteQueue>();
    for (size_t i = 0; i < Count(); ++i) copy->Put(Item(i));
    return copy;
}

} // namespace qel

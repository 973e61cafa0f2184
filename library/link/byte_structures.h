// Small byte containers used by the debugger for the target's call stack and console input.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace qel {

class TByteStructure {
public:
    virtual ~TByteStructure() = default;
    virtual void Put(uint8_t b) = 0;
    // Removes and returns one byte; raises EBSStructEmpty when there is none.
    virtual uint8_t Take() = 0;
    // A new container of the same kind, filled by putting the items in index order.
    virtual std::unique_ptr<TByteStructure> Clone() const = 0;
    // The byte at index i (0-based); i must be below Count().
    virtual uint8_t Item(size_t i) const = 0;
    virtual size_t Count() const = 0;
};

// Last in, first out: Put appends at the end, Take removes the last item.
class TByteStack : public TByteStructure {
public:
    void Put(uint8_t b) override { items_.push_back(b); }
    uint8_t Take() override;
    std::unique_ptr<TByteStructure> Clone() const override;
    uint8_t Item(size_t i) const override { return items_.at(i); }
    size_t Count() const override { return items_.size(); }

private:
    std::vector<uint8_t> items_;
};

// First in, first out: Put inserts at the front (index 0 is the newest byte), Take removes the
// oldest. A clone therefore holds the items in reversed order.
class TByteQueue : public TByteStructure {
public:
    void Put(uint8_t b) override { items_.push_front(b); }
    uint8_t Take() override;
    std::unique_ptr<TByteStructure> Clone() const override;
    uint8_t Item(size_t i) const override { return items_.at(i); }
    size_t Count() const override { return items_.size(); }

private:
    std::deque<uint8_t> items_;
};

} // namespace qel

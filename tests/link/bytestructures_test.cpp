// Byte containers of the debugger and the console channel.
#include <gtest/gtest.h>

#include "library/link/library_errors.h"
#include "library/link/byte_structures.h"
#include "library/link/user_stream.h"

namespace {

using qel::TByteQueue;
using qel::TByteStack;
using qel::TByteStructure;

// Reads each position without removing anything; in a queue, index 0 holds the newest byte.
std::vector<uint8_t> Items(const TByteStructure& s) {
    std::vector<uint8_t> v;
    for (size_t i = 0; i < s.Count(); ++i) v.push_back(s.Item(i));
    return v;
}

// Removal order is shown by taking until Count is zero, so Take is never called on an empty
// structure.
std::vector<uint8_t> Drain(TByteStructure& s) {
    std::vector<uint8_t> v;
    while (s.Count() > 0) v.push_back(s.Take());
    return v;
}

TEST(ByteStructures, StackIsLastInFirstOut) {
    TByteStack s;
    for (uint8_t b : {1, 2, 3}) s.Put(b);
    EXPECT_EQ(Items(s), (std::vector<uint8_t>{1, 2, 3}));
    auto clone = s.Clone();
    EXPECT_EQ(Items(*clone), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(Drain(s), (std::vector<uint8_t>{3, 2, 1}));
    EXPECT_EQ(clone->Count(), 3u); // the clone is independent
}

TEST(ByteStructures, QueueIsFirstInFirstOutAndClonesReversed) {
    TByteQueue q;
    for (uint8_t b : {1, 2, 3}) q.Put(b);
    EXPECT_EQ(Items(q), (std::vector<uint8_t>{3, 2, 1})); // newest at index 0
    auto clone = q.Clone();
    // Cloning a queue reverses its index order, but the clone still yields the bytes in their
    // original order.
    EXPECT_EQ(Items(*clone), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(Drain(q), (std::vector<uint8_t>{1, 2, 3}));
}

TEST(ByteStructures, TakeFromEmpty) {
    TByteStack s;
    TByteQueue q;
    qel::TUserStream u;
    const std::pair<TByteStructure*, const char*> cases[] = {
        {&s, "The TByteStack was empty"}, {&q, "The TByteQueue was empty"}, {&u, "The TByteQueue was empty"}};
    // ADD_FAILURE is reached only if Take does not throw. TUserStream reports the queue's message,
    // and each exception must also derive from EByteStructureException.
    for (auto [c, text] : cases) {
        try {
            c->Take();
            ADD_FAILURE() << text;
        } catch (const qel::EBSStructEmpty& e) {
            EXPECT_STREQ(e.what(), text);
            EXPECT_NE(dynamic_cast<const qel::EByteStructureException*>(&e), nullptr);
        }
    }
}

TEST(UserStream, OutputGoesOutAndInputIsDeliveredInOrder) {
    qel::TUserStream u;
    u.Put('x'); // no output procedure: dropped
    std::string printed;
    // Once an output procedure is set, Put sends each byte straight out, so Count stays 0.
    u.SetOutput([&](uint8_t b) { printed += char(b); });
    u.Put('h');
    u.Put('i');
    EXPECT_EQ(printed, "hi");
    EXPECT_EQ(u.Count(), 0u);

    for (uint8_t b : {'a', 'b', 'c'}) u.QueueInput(b);
    EXPECT_EQ(u.Count(), 3u);
    EXPECT_EQ(u.Item(0), 'c');
    EXPECT_EQ(Items(*u.Clone()), (std::vector<uint8_t>{'a', 'b', 'c'}));
    EXPECT_EQ(Drain(u), (std::vector<uint8_t>{'a', 'b', 'c'}));
    // Queued input is not echoed to the output procedure.
    EXPECT_EQ(printed, "hi");
}

} // namespace

// The receive ring and the port tracker.
#include <gtest/gtest.h>

#include <numeric>

#include "library/transport/serial_port.h"

namespace {

using qel::TReceiveRing;

TEST(ReceiveRing, WrapsAroundInArrivalOrder) {
    TReceiveRing ring;
    std::vector<uint8_t> chunk(3000);
    std::iota(chunk.begin(), chunk.end(), 0);
    EXPECT_EQ(ring.Append(chunk.data(), 3000), 3000u);
    // After 3000 bytes are taken, the read position sits at index 3000.
    for (int i = 0; i < 3000; ++i) ring.Take();
    EXPECT_EQ(ring.ReadPos(), 3000u);
    // The next 3000 bytes run across the end of the ring.
    for (auto& b : chunk) b = static_cast<uint8_t>(b * 7 + 1);
    EXPECT_EQ(ring.Append(chunk.data(), 3000), 3000u);
    EXPECT_EQ(ring.Peek(1), chunk[0]);
    // Peek counts from 1. With a capacity of 4097, index 3000 plus 1097 bytes reaches the end, so
    // chunk[1097] is stored at index 0.
    EXPECT_EQ(ring.Peek(1098), chunk[1097]); // the first byte past the end
    for (int i = 0; i < 3000; ++i) ASSERT_EQ(ring.Take(), chunk[i]) << i;
    // 6000 mod 4097 is 1903, where reading stops after the wrap.
    EXPECT_EQ(ring.ReadPos(), 6000u % TReceiveRing::kCapacity);
    EXPECT_EQ(ring.Count(), 0u);
}

TEST(ReceiveRing, HoldsAtMost4097Bytes) {
    TReceiveRing ring;
    std::vector<uint8_t> data(5000, 0xAB);
    data[4096] = 0xCD;
    // Append returns how many bytes it stored; once the ring is full, the rest are dropped.
    EXPECT_EQ(ring.Append(data.data(), 5000), 4097u);
    EXPECT_EQ(ring.Count(), 4097u);
    EXPECT_EQ(ring.Free(), 0u);
    // The 4097th byte stored, data[4096], is the last one that can be peeked.
    EXPECT_EQ(ring.Peek(4097), 0xCD);
    EXPECT_EQ(ring.Take(), 0xAB);
    // Taking one byte frees exactly one slot, so only one of the two bytes fits.
    EXPECT_EQ(ring.Append(data.data(), 2), 1u);
    EXPECT_EQ(ring.Count(), 4097u);
}

TEST(ReceiveRing, PeekLeavesTheByte) {
    TReceiveRing ring;
    const uint8_t b = 0x42;
    ring.Append(&b, 1);
    EXPECT_EQ(ring.Peek(1), 0x42);
    EXPECT_EQ(ring.Count(), 1u);
    ring.Clear();
    EXPECT_EQ(ring.Count(), 0u);
}

TEST(PortTracker, MarksOnlyNumbersBelow100) {
    qel::TPortTracker t;
    for (int n : {-1, 0, 1, 99, 100, 256}) EXPECT_FALSE(t.IsInUse(n)) << n;
    // Only numbers 0 to 99 are recorded; -1, 100 and 200 are ignored, and port 0 counts even
    // though it is no valid COM number elsewhere.
    for (int n : {-1, 0, 7, 99, 100, 200}) t.MarkOpen(n);
    EXPECT_TRUE(t.IsInUse(0));
    EXPECT_TRUE(t.IsInUse(7));
    EXPECT_TRUE(t.IsInUse(99));
    EXPECT_FALSE(t.IsInUse(100));
    EXPECT_FALSE(t.IsInUse(200));
    EXPECT_FALSE(t.IsInUse(-1));
    t.MarkClosed(7);
    // Closing a number that was never recorded changes nothing.
    t.MarkClosed(100);
    EXPECT_FALSE(t.IsInUse(7));
    EXPECT_TRUE(t.IsInUse(99));
}

} // namespace

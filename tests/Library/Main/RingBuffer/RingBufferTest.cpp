/*
 * Checks a growing byte ring by pushing known bytes through Write and reading them back with
 * ByteRing_Take. Each test initialises its own ring, lets ByteRing_Grow make room before bytes are
 * copied in, and frees the buffer at the end. Fixed cases pin down sizes, positions and a refused
 * growth, while a seeded random run compares the ring with a std::deque.
 */
#include "Main/RingBuffer/RingBuffer.h"

#include "Support/EngineTest.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <deque>
#include <random>
#include <vector>

using namespace Kovra;

namespace {

// The writers' rule: grow, copy from the write position wrapping at the end, advance, add.
int Write(BYTE_RING* ring, const unsigned char* bytes, int n) {
    // Room has to exist before the copy, or the loop would run over unread bytes. Growing can also
    // change the size that the wrap test below relies on.
    if (ByteRing_Grow(ring, n) != 0) return -1;
    for (int i = 0; i < n; ++i) {
        // The wrap waits until another byte has to be stored, so a write that ends exactly at the
        // end leaves the position equal to the size.
        if (ring->writePosition == ring->size) ring->writePosition = 0;
        ring->data[ring->writePosition++] = bytes[i];
    }
    // The count is kept apart from the positions because these are equal both in a drained ring
    // and in a full one that has wrapped.
    ring->held += n;
    return 0;
}

using RingBufferTest = kovra_test::EngineTest;

TEST_F(RingBufferTest, GrowthSizes) {
    BYTE_RING ring;
    ByteRing_Init(&ring);
    EXPECT_EQ(ring.data, nullptr);
    ASSERT_EQ(ByteRing_Grow(&ring, 10), 0);
    EXPECT_EQ(ring.size, 1010);

    std::vector<unsigned char> bytes(1000);
    for (int i = 0; i < 1000; ++i) bytes[i] = static_cast<unsigned char>(i * 7);
    ASSERT_EQ(Write(&ring, bytes.data(), 1000), 0);
    EXPECT_EQ(ring.size, 1010);  // fitted without growing
    ASSERT_EQ(ByteRing_Grow(&ring, 20), 0);
    // The new size comes from the bytes held, not the old size: 1500 + 20 + 1000 = 2520.
    EXPECT_EQ(ring.size, 1000 * 3 / 2 + 20 + 1000);
    EXPECT_EQ(ring.readPosition, 0);
    EXPECT_EQ(ring.writePosition, 1000);
    EXPECT_EQ(std::memcmp(ring.data, bytes.data(), 1000), 0);
    ByteRing_Free(&ring);
    EXPECT_EQ(ring.data, nullptr);
    EXPECT_EQ(ring.size, 0);
}

TEST_F(RingBufferTest, TakePeekAndWrapAtTheEnd) {
    BYTE_RING ring;
    ByteRing_Init(&ring);
    unsigned char out[2000];
    EXPECT_EQ(ByteRing_Take(&ring, out, 1, 0), -1);

    std::vector<unsigned char> bytes(1010);
    for (int i = 0; i < 1010; ++i) bytes[i] = static_cast<unsigned char>(i);
    ASSERT_EQ(Write(&ring, bytes.data(), 10), 0);  // size 1010
    // 10 held plus 1000 new bytes fill the 1010 exactly, which must not trigger growth.
    ASSERT_EQ(Write(&ring, bytes.data() + 10, 1000), 0);
    ASSERT_EQ(ring.size, 1010);
    EXPECT_EQ(ring.writePosition, 1010);

    // Peek twice: the same bytes, nothing consumed.
    unsigned char first[4], second[4];
    ASSERT_EQ(ByteRing_Take(&ring, first, 4, 1), 0);
    ASSERT_EQ(ByteRing_Take(&ring, second, 4, 1), 0);
    EXPECT_EQ(std::memcmp(first, second, 4), 0);
    EXPECT_EQ(std::memcmp(first, bytes.data(), 4), 0);
    EXPECT_EQ(ring.held, 1010);

    // A read to exactly the end leaves the read position at the size.
    ASSERT_EQ(ByteRing_Take(&ring, out, 1010, 0), 0);
    EXPECT_EQ(std::memcmp(out, bytes.data(), 1010), 0);
    EXPECT_EQ(ring.readPosition, 1010);
    EXPECT_EQ(ring.held, 0);
    EXPECT_EQ(ByteRing_Take(&ring, out, 1, 0), -1);

    // The next write and read start at 0.
    ASSERT_EQ(Write(&ring, bytes.data(), 5), 0);
    ASSERT_EQ(ByteRing_Take(&ring, out, 5, 0), 0);
    EXPECT_EQ(std::memcmp(out, bytes.data(), 5), 0);
    EXPECT_EQ(ring.readPosition, 5);
    EXPECT_EQ(ring.readPosition, ring.writePosition);
    ByteRing_Free(&ring);
}

TEST_F(RingBufferTest, RandomisedAgainstDeque) {
    BYTE_RING ring;
    ByteRing_Init(&ring);
    std::deque<unsigned char> model;
    std::mt19937 random(17);
    std::vector<unsigned char> chunk(3000), out(3000), peeked(3000);
    for (int step = 0; step < 5000; ++step) {
        int n = static_cast<int>(random() % 1500);
        // Half the steps write and about a quarter of the takes only peek, so the held bytes tend
        // to pile up and force growth at varying positions.
        if (random() % 2) {
            for (int i = 0; i < n; ++i) chunk[i] = static_cast<unsigned char>(random());
            ASSERT_EQ(Write(&ring, chunk.data(), n), 0);
            model.insert(model.end(), chunk.begin(), chunk.begin() + n);
        } else {
            bool peek = random() % 4 == 0;
            int result = ByteRing_Take(&ring, out.data(), n, peek ? 1 : 0);
            // A take is all or nothing: asking for more than is held fails and leaves the model
            // untouched, while n = 0 succeeds even when empty.
            if (static_cast<size_t>(n) > model.size()) {
                ASSERT_EQ(result, -1);
                continue;
            }
            ASSERT_EQ(result, 0);
            for (int i = 0; i < n; ++i) ASSERT_EQ(out[i], model[i]) << "step " << step;
            if (!peek) model.erase(model.begin(), model.begin() + n);
        }
        ASSERT_EQ(static_cast<size_t>(ring.held), model.size());
        ASSERT_LE(ring.held, ring.size);
    }
    ByteRing_Free(&ring);
}

class RingBufferLogTest : public kovra_test::EngineTest {};

TEST_F(RingBufferLogTest, FailedGrowthKeepsTheHeldBytesAndLogs) {
    BYTE_RING ring;
    ByteRing_Init(&ring);
    const unsigned char bytes[] = {1, 2, 3, 4, 5};
    ASSERT_EQ(Write(&ring, bytes, 5), 0);
    unsigned char* buffer = ring.data;
    // 7 + (INT_MAX - 100) + 1000 is past the int range, and the log line checked below reports the
    // size as 2147483647.
    EXPECT_EQ(ByteRing_Grow(&ring, INT_MAX - 100), -1);
    EXPECT_EQ(ring.data, buffer);
    EXPECT_EQ(ring.held, 5);
    unsigned char out[5];
    ASSERT_EQ(ByteRing_Take(&ring, out, 5, 0), 0);
    EXPECT_EQ(std::memcmp(out, bytes, 5), 0);
    ByteRing_Free(&ring);
    EXPECT_NE(kovra_test::ReadLogFile(dir() / "Log.txt").find(u"(確保しようとしたサイズ 2147483647 byte)\r\n"), std::u16string::npos);
}

}  // namespace

// Circular buffer: room and data tests, wrapping, lengths beyond the ring, failed
// allocation, and a model check over long random sequences.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <random>
#include <vector>

#include "media/circular_buffer.h"

namespace {

// Owns one ring for the length of a test. The size goes into the struct before qxCBinit because
// init takes it from there, and the destructor runs qxCBexit even when an ASSERT leaves the test
// early. Copying is deleted because two copies would hold the same storage pointer and both would
// release it.
struct Ring {
    CircularBuffer cb;
    explicit Ring(int size) {
        cb.size = size;
        qxCBinit(&cb);
    }
    ~Ring() { qxCBexit(&cb); }
    Ring(const Ring&) = delete;
    Ring& operator=(const Ring&) = delete;
};

// Builds n consecutive byte values from start. The cast wraps them at 256, so the 1000-byte source
// used below repeats its pattern, but only at a distance far greater than that case's 7-byte ring.
std::vector<uint8_t> seq(int n, int start = 1) {
    std::vector<uint8_t> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = static_cast<uint8_t>(start + i);
    return v;
}

TEST(CircularBuffer, RoomTestKeepsOneByteFree) {
    Ring r(10);
    ASSERT_NE(r.cb.data, nullptr);
    EXPECT_EQ(qxCBisSpaceAvailable(&r.cb, 9), 1);
    // The room test wants strictly more free bytes than requested, while qxCBgetSpaceAvailable
    // reports the raw count of 10. Ten bytes written from index 0 would bring the write index back
    // to the read index, the same state as an empty ring.
    EXPECT_EQ(qxCBisSpaceAvailable(&r.cb, 10), 0);
    EXPECT_EQ(qxCBgetSpaceAvailable(&r.cb), 10);
    auto nine = seq(9);
    qxCBwrite(&r.cb, nine.data(), 9);
    EXPECT_EQ(qxCBgetSpaceAvailable(&r.cb), 1);
    EXPECT_EQ(qxCBgetUsedData(&r.cb), 9);
    EXPECT_EQ(qxCBisSpaceAvailable(&r.cb, 0), 1);
    EXPECT_EQ(qxCBisSpaceAvailable(&r.cb, 1), 0);
    EXPECT_EQ(qxCBisEnoughData(&r.cb, 9), 1);
    EXPECT_EQ(qxCBisEnoughData(&r.cb, 10), 0);
}

TEST(CircularBuffer, WriteWrapsAtTheEnd) {
    Ring r(10);
    auto seven = seq(7);
    uint8_t sink[7];
    qxCBwrite(&r.cb, seven.data(), 7);
    // Reading back all seven bytes empties the ring but leaves both indexes at 7, so the next
    // write has only three slots before the end.
    qxCBread(&r.cb, sink, 7);
    ASSERT_EQ(r.cb.writeIndex, 7);
    auto six = seq(6, 100);
    qxCBwrite(&r.cb, six.data(), 6);
    const int where[6] = {7, 8, 9, 0, 1, 2};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(r.cb.data[where[i]], 100 + i) << i;
    // (7 + 6) % 10 = 3.
    EXPECT_EQ(r.cb.writeIndex, 3);
    EXPECT_EQ(qxCBgetUsedData(&r.cb), 6);
    uint8_t out[6];
    qxCBread(&r.cb, out, 6);
    EXPECT_EQ(std::memcmp(out, six.data(), 6), 0);
    EXPECT_EQ(r.cb.readIndex, 3);
}

TEST(CircularBuffer, EmptyRingQueries) {
    Ring r(16);
    EXPECT_EQ(qxCBisEnoughData(&r.cb, 0), 1);
    EXPECT_EQ(qxCBisEnoughData(&r.cb, 1), 0);
    EXPECT_EQ(qxCBgetUsedData(&r.cb), 0);
}

TEST(CircularBuffer, ExitOnANeverInitialisedRing) {
    CircularBuffer cb;
    qxCBexit(&cb);
    EXPECT_EQ(cb.data, nullptr);
    EXPECT_EQ(cb.size, 0);
    EXPECT_EQ(cb.lock, nullptr);
    EXPECT_EQ(cb.lockCreated, 0);
    EXPECT_EQ(qxCBgetUsedData(&cb), 0);
    // Even a request for zero bytes is refused here, because zero free bytes are not more than
    // zero requested.
    EXPECT_EQ(qxCBisSpaceAvailable(&cb, 0), 0);
}

TEST(CircularBuffer, FailedAllocationLeavesAnUnusableRing) {
    for (int size : {0, -5}) {
        SCOPED_TRACE(size);
        Ring r(size);
        EXPECT_EQ(r.cb.data, nullptr);
        // Init replaces the rejected size with 0, so -5 can't reach later index arithmetic.
        EXPECT_EQ(r.cb.size, 0);
        EXPECT_EQ(qxCBisSpaceAvailable(&r.cb, 0), 0);
        EXPECT_EQ(qxCBisEnoughData(&r.cb, 1), 0);
        // Careless callers still touch nothing.
        uint8_t buf[4] = {9, 9, 9, 9};
        qxCBwrite(&r.cb, buf, 4);
        qxCBread(&r.cb, buf, 4);
        qxCBpeek(&r.cb, buf, 4);
        qxCBoverwrite(&r.cb, buf, 4);
        EXPECT_EQ(buf[0], 9);
        EXPECT_EQ(r.cb.writeIndex, 0);
        EXPECT_EQ(r.cb.readIndex, 0);
    }
}

TEST(CircularBuffer, LengthsBeyondTheRingStayInsideStorage) {
    // Under AddressSanitizer any byte outside the ring's block would abort here.
    struct Case {
        // start is where both indexes stand before the test, and n is the length handed to each
        // call, which may exceed size or be negative.
        int size, start, n;
    };
    const Case cases[] = {{10, 0, 10}, {10, 3, 25}, {7, 6, 1000}, {1, 0, 3}, {10, 9, -4}, {10, 2, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        Ring r(c.size);
        auto pre = seq(c.start);
        uint8_t sink[16];
        qxCBwrite(&r.cb, pre.data(), c.start);
        qxCBread(&r.cb, sink, c.start);
        // At least one element is allocated, so the buffers are real even when n is zero or
        // negative.
        int len = c.n > 0 ? c.n : 1;
        auto src = seq(len, 50);
        std::vector<uint8_t> dst(static_cast<size_t>(len), 0);
        qxCBwrite(&r.cb, src.data(), c.n);
        // A length of zero or less must move nothing. Otherwise the index advances modulo the
        // size: for {10, 3, 25} it ends at 28 % 10 = 8.
        int expectIndex = c.n > 0 ? (c.start + c.n) % c.size : c.start;
        EXPECT_EQ(r.cb.writeIndex, expectIndex);
        if (c.n >= c.size) {
            // The ring holds the last size bytes written, ending at the write index.
            for (int k = 1; k <= c.size; ++k)
                EXPECT_EQ(r.cb.data[(expectIndex - k + c.size) % c.size], src[static_cast<size_t>(c.n - k)]);
        }
        qxCBpeek(&r.cb, dst.data(), c.n);
        qxCBoverwrite(&r.cb, src.data(), c.n);
        qxCBread(&r.cb, dst.data(), c.n);
        EXPECT_EQ(r.cb.readIndex, expectIndex);
    }
}

TEST(CircularBuffer, PeekAndOverwriteLeaveIndexesAlone) {
    Ring r(8);
    auto five = seq(5, 10);
    qxCBwrite(&r.cb, five.data(), 5);
    uint8_t out[5];
    qxCBpeek(&r.cb, out, 3);
    EXPECT_EQ(out[0], 10);
    EXPECT_EQ(out[2], 12);
    EXPECT_EQ(qxCBgetUsedData(&r.cb), 5);
    const uint8_t patch[2] = {77, 78};
    // Overwriting starts at the read index, so it replaces the oldest unread bytes, 10 and 11, and
    // leaves the other three.
    qxCBoverwrite(&r.cb, patch, 2);
    EXPECT_EQ(r.cb.readIndex, 0);
    EXPECT_EQ(r.cb.writeIndex, 5);
    qxCBread(&r.cb, out, 5);
    const uint8_t want[5] = {77, 78, 12, 13, 14};
    EXPECT_EQ(std::memcmp(out, want, 5), 0);
}

TEST(CircularBuffer, ReinitFreesAndResets) {
    Ring r(8);
    auto four = seq(4);
    qxCBwrite(&r.cb, four.data(), 4);
    r.cb.size = 32;
    qxCBinit(&r.cb);
    EXPECT_EQ(r.cb.size, 32);
    EXPECT_EQ(qxCBgetUsedData(&r.cb), 0);
    // Slot 0 held 1 before the second init, so a zero here shows that the new storage starts
    // cleared.
    EXPECT_EQ(r.cb.data[0], 0);
}

TEST(CircularBuffer, LockIsCreatedOnceAndDeletedAtExit) {
    CbCriticalSection cs;
    CircularBuffer cb;
    cb.size = 64;
    // The lock must be attached before init, which is why this test sets up the struct by hand
    // instead of using Ring, and calls qxCBexit itself.
    cb.lock = &cs;
    qxCBinit(&cb);
    EXPECT_EQ(cb.lockCreated, 1);
    qxCBinit(&cb); // a second init keeps the same lock
    EXPECT_EQ(cb.lockCreated, 1);
    auto two = seq(2);
    qxCBwrite(&cb, two.data(), 2);
    EXPECT_EQ(qxCBgetUsedData(&cb), 2);
    qxCBexit(&cb);
    EXPECT_EQ(cb.lockCreated, 0);
    EXPECT_EQ(cb.size, 0);
}

TEST(CircularBuffer, MatchesAQueueModelOverRandomTraffic) {
    for (int size : {2, 3, 17, 160, 1024}) {
        SCOPED_TRACE(size);
        Ring r(size);
        std::deque<uint8_t> model;
        // Seeding with the size makes each sequence repeatable, so a failure can be replayed.
        std::mt19937 rng(static_cast<unsigned>(size));
        uint8_t next = 0;
        for (int step = 0; step < 20000; ++step) {
            // n runs from 0 to size inclusive, so some requests are for a full ring's worth and
            // must be refused even when it is empty.
            int n = static_cast<int>(rng() % static_cast<unsigned>(size + 1));
            if (rng() & 1) {
                if (!qxCBisSpaceAvailable(&r.cb, n)) {
                    // A refusal is right only if the write would fill the ring completely: with
                    // size 3 and two bytes queued, n = 1 gives 3 >= 3.
                    ASSERT_GE(static_cast<int>(model.size()) + n, size);
                    continue;
                }
                std::vector<uint8_t> src(static_cast<size_t>(n));
                for (auto& b : src) {
                    b = next++;
                    model.push_back(b);
                }
                qxCBwrite(&r.cb, src.data(), n);
            } else {
                if (!qxCBisEnoughData(&r.cb, n)) {
                    ASSERT_LT(static_cast<int>(model.size()), n);
                    continue;
                }
                std::vector<uint8_t> dst(static_cast<size_t>(n));
                qxCBread(&r.cb, dst.data(), n);
                for (auto b : dst) {
                    ASSERT_EQ(b, model.front());
                    model.pop_front();
                }
            }
            ASSERT_EQ(qxCBgetUsedData(&r.cb), static_cast<int>(model.size()));
            ASSERT_EQ(qxCBgetSpaceAvailable(&r.cb), size - static_cast<int>(model.size()));
            // This is the other half of the room check: accepted writes must always leave one byte
            // free.
            ASSERT_LT(static_cast<int>(model.size()), size);
        }
    }
}

} // namespace

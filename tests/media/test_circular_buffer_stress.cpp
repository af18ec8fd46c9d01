// Circular buffer with its lock: one producer and one consumer thread move a
// numbered byte stream through a small ring; the consumer checks every byte.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "media/circular_buffer.h"

namespace {

TEST(CircularBufferStress, ProducerAndConsumerShareAGuardedRing) {
    CbCriticalSection cs;
    CircularBuffer cb;
    cb.size = 331;
    cb.lock = &cs;
    qxCBinit(&cb);
    ASSERT_EQ(cb.lockCreated, 1);

    // Up to two million bytes, or as many as move in 20 s: on a loaded machine each
    // yield may give the processor away for a whole time slice, so the count that moves
    // in a given time varies a hundredfold. What must hold is that every byte arrives in
    // order, through enough turns of the 331-byte ring (at least 600) to meet the races
    // between the two sides; that minimum has 100 s to move.
    constexpr long kTotal = 2'000'000;
    constexpr long kEnough = 200'000;
    const auto start = std::chrono::steady_clock::now();
    const auto soft_end = start + std::chrono::seconds(20);
    const auto deadline = start + std::chrono::seconds(100);
    std::atomic<long> limit{kTotal};  // lowered to what was sent when the soft end passes
    std::atomic<bool> timedOut{false};

    std::thread producer([&] {
        long sent = 0;
        uint8_t chunk[64];
        while (sent < limit) {
            const auto now = std::chrono::steady_clock::now();
            if (now > soft_end && sent >= kEnough) {
                limit = sent;
                return;
            }
            if (now > deadline) {
                timedOut = true;
                return;
            }
            int n = static_cast<int>(1 + (sent * 7) % 63);
            if (sent + n > kTotal) n = static_cast<int>(kTotal - sent);
            if (!qxCBisSpaceAvailable(&cb, n)) {
                std::this_thread::yield();
                continue;
            }
            for (int i = 0; i < n; ++i) chunk[i] = static_cast<uint8_t>((sent + i) % 251);
            qxCBwrite(&cb, chunk, n);
            sent += n;
        }
    });

    long received = 0, errors = 0;
    uint8_t chunk[64];
    while (received < limit && !timedOut) {
        if (std::chrono::steady_clock::now() > deadline + std::chrono::seconds(5)) {
            timedOut = true;
            break;
        }
        int n = static_cast<int>(1 + (received * 5) % 50);
        const long remaining = limit - received;
        if (n > remaining) n = static_cast<int>(remaining);
        if (!qxCBisEnoughData(&cb, n)) {
            std::this_thread::yield();
            continue;
        }
        qxCBread(&cb, chunk, n);
        for (int i = 0; i < n; ++i)
            if (chunk[i] != static_cast<uint8_t>((received + i) % 251)) ++errors;
        received += n;
    }
    producer.join();
    qxCBexit(&cb);
    EXPECT_FALSE(timedOut);
    EXPECT_GE(received, kEnough);
    EXPECT_EQ(received, limit.load());
    EXPECT_EQ(errors, 0);
}

} // namespace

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

    constexpr long kTotal = 2'000'000;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::atomic<bool> timedOut{false};

    std::thread producer([&] {
        long sent = 0;
        uint8_t chunk[64];
        while (sent < kTotal) {
            if (std::chrono::steady_clock::now() > deadline) {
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
    while (received < kTotal && !timedOut) {
        if (std::chrono::steady_clock::now() > deadline) {
            timedOut = true;
            break;
        }
        int n = static_cast<int>(1 + (received * 5) % 50);
        if (received + n > kTotal) n = static_cast<int>(kTotal - received);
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
    EXPECT_EQ(received, kTotal);
    EXPECT_EQ(errors, 0);
}

} // namespace

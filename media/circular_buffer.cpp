/*
 * Stores bytes in a ring of fixed capacity and hands them out in the order written, tracking fill
 * only through two indexes. Writing advances one index and reading the other, while peek and
 * overwrite work from the read index and leave both alone. Apart from init and exit, the public
 * calls hold the optional lock for their whole body and use unlocked helpers inside. Init and exit
 * create and destroy that lock, so no other thread may be using the ring while they run.
 */
#include "media/circular_buffer.h"

#include <cstdlib>
#include <cstring>

namespace {

struct Guard {
    // A ring without a created lock gives a null pointer here, which turns both constructor and
    // destructor into no-ops.
    explicit Guard(CircularBuffer* cb) : lock(cb->lockCreated && cb->lock ? cb->lock : nullptr) {
        if (lock) pthread_mutex_lock(lock);
    }
    ~Guard() {
        if (lock) pthread_mutex_unlock(lock);
    }
    // A copied guard would unlock the same mutex twice.
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    CbCriticalSection* lock;
};

// True when the ring has storage and its index is inside it; every copy checks this
// first so that a damaged or unallocated ring is never dereferenced.
bool usable(const CircularBuffer* cb, int index) {
    return cb->data != nullptr && cb->size > 0 && index >= 0 && index < cb->size;
}

// Equal indexes count as empty, so a completely full ring would read as 0. With size 8, write 2
// and read 6, the difference -4 becomes 4 bytes used.
int used(const CircularBuffer* cb) {
    if (cb->size <= 0) return 0;
    int u = cb->writeIndex - cb->readIndex;
    return u >= 0 ? u : u + cb->size;
}

// Copies n bytes out of the ring from index, wrapping; returns the index after.
int copyOut(const CircularBuffer* cb, int index, uint8_t* dst, int n) {
    if (n <= 0 || dst == nullptr || !usable(cb, index)) return index;
    while (n > 0) {
        int chunk = cb->size - index;
        if (chunk > n) chunk = n;
        std::memcpy(dst, cb->data + index, static_cast<size_t>(chunk));
        dst += chunk;
        n -= chunk;
        index += chunk;
        if (index == cb->size) index = 0;
    }
    return index;
}

int copyIn(CircularBuffer* cb, int index, const uint8_t* src, int n) {
    if (n <= 0 || src == nullptr || !usable(cb, index)) return index;
    // Only the last size bytes can survive a longer write; skipping the rest keeps
    // the result of the byte-by-byte wrap without passing over storage again.
    if (n > cb->size) {
        int skip = n - cb->size;
        src += skip;
        // With size 8, index 3 and n 10, skip is 2 and the copy starts and ends at 5, just where
        // ten single-byte steps from 3 end. The wider type keeps the sum from overflowing.
        index = static_cast<int>((static_cast<long long>(index) + skip) % cb->size);
        n = cb->size;
    }
    while (n > 0) {
        int chunk = cb->size - index;
        if (chunk > n) chunk = n;
        std::memcpy(cb->data + index, src, static_cast<size_t>(chunk));
        src += chunk;
        n -= chunk;
        index += chunk;
        if (index == cb->size) index = 0;
    }
    return index;
}

} // namespace

void qxCBinit(CircularBuffer* cb) {
    if (cb == nullptr) return;
    cb->writeIndex = 0;
    cb->readIndex = 0;
    // Frees the block of an earlier init, so data must be null or come from the C allocator.
    std::free(cb->data);
    cb->data = nullptr;
    if (cb->size > 0) cb->data = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(cb->size), 1));
    if (cb->data == nullptr) cb->size = 0;
    if (cb->lock != nullptr && !cb->lockCreated) {
        if (pthread_mutex_init(cb->lock, nullptr) == 0) cb->lockCreated = 1;
    }
}

void qxCBexit(CircularBuffer* cb) {
    if (cb == nullptr) return;
    if (cb->lockCreated) {
        if (cb->lock != nullptr) pthread_mutex_destroy(cb->lock);
        cb->lockCreated = 0;
    }
    std::free(cb->data);
    cb->data = nullptr;
    cb->size = 0;
    cb->writeIndex = 0;
    cb->readIndex = 0;
}

int qxCBgetSpaceAvailable(CircularBuffer* cb) {
    if (cb == nullptr) return 0;
    Guard g(cb);
    return cb->size > 0 ? cb->size - used(cb) : 0;
}

int qxCBisSpaceAvailable(CircularBuffer* cb, int n) {
    if (cb == nullptr) return 0;
    Guard g(cb);
    // Repeats the sum because calling qxCBgetSpaceAvailable here would lock a non-recursive mutex
    // twice.
    int space = cb->size > 0 ? cb->size - used(cb) : 0;
    return space > n ? 1 : 0;
}

int qxCBgetUsedData(CircularBuffer* cb) {
    if (cb == nullptr) return 0;
    Guard g(cb);
    return used(cb);
}

int qxCBisEnoughData(CircularBuffer* cb, int n) {
    if (cb == nullptr) return 0;
    Guard g(cb);
    return used(cb) >= n ? 1 : 0;
}

void qxCBwrite(CircularBuffer* cb, const uint8_t* src, int n) {
    if (cb == nullptr) return;
    Guard g(cb);
    cb->writeIndex = copyIn(cb, cb->writeIndex, src, n);
}

void qxCBread(CircularBuffer* cb, uint8_t* dst, int n) {
    if (cb == nullptr) return;
    Guard g(cb);
    cb->readIndex = copyOut(cb, cb->readIndex, dst, n);
}

void qxCBpeek(CircularBuffer* cb, uint8_t* dst, int n) {
    if (cb == nullptr) return;
    Guard g(cb);
    // Dropping the returned index makes the next read deliver the same bytes again.
    copyOut(cb, cb->readIndex, dst, n);
}

void qxCBoverwrite(CircularBuffer* cb, const uint8_t* src, int n) {
    if (cb == nullptr) return;
    Guard g(cb);
    copyIn(cb, cb->readIndex, src, n);
}

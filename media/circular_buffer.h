// Byte ring that hands audio between one producer and one consumer thread.
#pragma once

#include <pthread.h>
#include <cstdint>

// The ring's optional lock; its storage belongs to the ring's owner.
using CbCriticalSection = pthread_mutex_t;

struct CircularBuffer {
    uint8_t* data = nullptr;           // storage owned by the ring, null when not allocated
    int size = 0;                      // capacity in bytes, set by the owner before qxCBinit
    int writeIndex = 0;                // next byte to write
    int readIndex = 0;                 // next byte to read
    CbCriticalSection* lock = nullptr; // null: unguarded ring
    int lockCreated = 0;               // 1 once the ring has initialised lock
};

// Allocates a zero-filled block of cb->size bytes (size 0 on failure) and
// initialises the lock when one is given. Not guarded.
void qxCBinit(CircularBuffer* cb);
// Deletes the lock it created, frees the storage, size and indexes 0. Not guarded.
void qxCBexit(CircularBuffer* cb);

int qxCBgetSpaceAvailable(CircularBuffer* cb);
// 1 when the free bytes are strictly more than n (writers keep one byte free).
int qxCBisSpaceAvailable(CircularBuffer* cb, int n);
int qxCBgetUsedData(CircularBuffer* cb);
// 1 when at least n bytes are stored.
int qxCBisEnoughData(CircularBuffer* cb, int n);

// Copy n bytes in or out at the write or read index, wrapping at size. They do not
// test for room or data (callers test first) but never touch bytes outside storage.
void qxCBwrite(CircularBuffer* cb, const uint8_t* src, int n);
void qxCBread(CircularBuffer* cb, uint8_t* dst, int n);
// Like read and write from the read index, without moving any index.
void qxCBpeek(CircularBuffer* cb, uint8_t* dst, int n);
void qxCBoverwrite(CircularBuffer* cb, const uint8_t* src, int n);

// A linear buffer of received coded bytes: the decoder reads from `read` on, new bytes go
// behind `fill`. An append that would not fit behind the fill level first moves the unread
// bytes to the start. Used by one thread at a time.
#pragma once

#include <cstdint>
#include <cstring>

struct LinearBuffer263 {
    uint8_t* base = nullptr;
    int fill = 0;      // bytes written, counted from the base
    int read = 0;      // offset of the next byte the decoder takes
};

// Appends `len` bytes to a buffer of `capacity` bytes: true appended, false when there is no
// buffer, len is negative or the unread bytes and len together exceed the capacity (nothing
// changes then).
inline bool linearAppend(LinearBuffer263& in, int capacity, const uint8_t* data, int len) {
    if (in.base == nullptr || len < 0 || (len > 0 && data == nullptr)) return false;
    const int unread = in.fill - in.read;
    if (len > capacity - unread) return false;
    if (in.read != 0) {
        std::memmove(in.base, in.base + in.read, unread);
        in.read = 0;
        in.fill = unread;
    }
    if (len > 0) std::memcpy(in.base + in.fill, data, len);
    in.fill += len;
    return true;
}

// Received H.263 bytes into the decoder: the input is cut into payloads by its own bytes
// (first byte of each piece: its length), each appended and decoded as the video session
// does, into an output of a capacity the input picks. Nothing may be written past it.
#include <cstdint>
#include <cstring>
#include <vector>

#include "libs/h1/qx_lib_h1.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    static const int kCapacities[4] = {38016, 152064, 18432, 1000};
    const int capacity = kCapacities[data[0] & 3];
    std::vector<uint8_t> out(capacity);
    qxH263decInit();
    size_t at = 1;
    while (at < size) {
        size_t len = data[at++] * 8 + 1;
        if (len > size - at) len = size - at;
        qxH263PutData2buf(data + at, static_cast<int>(len));
        at += len;
        int width = 0, flag = 0;
        for (int i = 0; i < 8 && qxH263decode(&width, out.data(), capacity, &flag) == 1; ++i) {
            if (width * (width * 3 / 4) * 3 / 2 > capacity * 2) __builtin_trap();
        }
    }
    qxH263decExit();
    return 0;
}

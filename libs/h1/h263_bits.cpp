#include "libs/h1/h263_bits.h"

int h263FindStartCode(const uint8_t* data, int size) {
    for (int i = 0; i + 2 < size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && (data[i + 2] & 0xFC) == 0x80) return i;
    }
    return -1;
}

int h263SourceFormat(const uint8_t* data, int size) {
    // PSC (22 bits), TR (8), PTYPE: bit 1 "1", bit 2 "0", split screen, document camera,
    // freeze release, then 3 bits of source format: bits 35-37 counted from 0.
    if (size < 5 || h263FindStartCode(data, 3) != 0) return 0;
    uint64_t bits = 0;
    for (int i = 0; i < 5; ++i) bits = bits << 8 | data[i];
    auto bit = [bits](int n) { return static_cast<int>((bits >> (39 - n)) & 1); };
    if (bit(30) != 1 || bit(31) != 0) return 0;
    int format = bit(35) << 2 | bit(36) << 1 | bit(37);
    return format >= 1 && format <= 5 ? format : 0;
}

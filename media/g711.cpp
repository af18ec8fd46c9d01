#include "media/g711.h"

const int16_t qxG711AlawSegEnd[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
const int16_t qxG711UlawSegEnd[8] = {0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF};

namespace {

constexpr int kUlawBias = 0x84;   // on the 16-bit scale; 33 after the shift by 2
constexpr int kUlawClip = 8159;

// Transcoding tables of G.711, 1-based: entry i is the code (plus one for mu-law to
// A-law) of the other law whose decoded value is nearest to that of code i.
const uint8_t kUlawToAlaw[128] = {
    1,   1,   2,   2,   3,   3,   4,   4,   5,   5,   6,   6,   7,   7,   8,   8,
    9,   10,  11,  12,  13,  14,  15,  16,  17,  18,  19,  20,  21,  22,  23,  24,
    25,  27,  29,  31,  33,  34,  35,  36,  37,  38,  39,  40,  41,  42,  43,  44,
    46,  48,  49,  50,  51,  52,  53,  54,  55,  56,  57,  58,  59,  60,  61,  62,
    64,  65,  66,  67,  68,  69,  70,  71,  72,  73,  74,  75,  76,  77,  78,  79,
    80,  82,  83,  84,  85,  86,  87,  88,  89,  90,  91,  92,  93,  94,  95,  96,
    97,  98,  99,  100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112,
    113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127, 128};

const uint8_t kAlawToUlaw[128] = {
    1,   3,   5,   7,   9,   11,  13,  15,  16,  17,  18,  19,  20,  21,  22,  23,
    24,  25,  26,  27,  28,  29,  30,  31,  32,  32,  33,  33,  34,  34,  35,  35,
    36,  37,  38,  39,  40,  41,  42,  43,  44,  45,  46,  47,  48,  48,  49,  49,
    50,  51,  52,  53,  54,  55,  56,  57,  58,  59,  60,  61,  62,  63,  64,  64,
    65,  66,  67,  68,  69,  70,  71,  72,  73,  74,  75,  76,  77,  78,  79,  80,
    80,  81,  82,  83,  84,  85,  86,  87,  88,  89,  90,  91,  92,  93,  94,  95,
    96,  97,  98,  99,  100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111,
    112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127};

inline int clamp16(int v) {
    return v > 32767 ? 32767 : (v < -32768 ? -32768 : v);
}

// Position of the highest set bit of v (v > 0).
inline int topBit(unsigned v) {
    return 31 - __builtin_clz(v);
}

} // namespace

int qxG711Search(int value, const int16_t ends[8]) {
    for (int i = 0; i < 8; ++i)
        if (value <= ends[i]) return i;
    return 8;
}

uint8_t qxG711LinearToAlaw(int sample) {
    int v = clamp16(sample) >> 3;
    int mask = 0xD5;
    if (v < 0) {
        v = -v - 1;
        mask = 0x55;
    }
    // Same result as qxG711Search over the A-law ends: the segment follows the top bit.
    int seg = topBit(static_cast<unsigned>(v) | 0x1F) - 4;
    if (seg >= 8) return static_cast<uint8_t>(0x7F ^ mask);
    int q = seg < 2 ? (v >> 1) & 0xF : (v >> seg) & 0xF;
    return static_cast<uint8_t>(((seg << 4) | q) ^ mask);
}

int qxG711AlawToLinear(uint8_t code) {
    int a = code ^ 0x55;
    int t = (a & 0x0F) << 4;
    int seg = (a & 0x70) >> 4;
    if (seg == 0)
        t += 8;
    else if (seg == 1)
        t += 0x108;
    else
        t = (t + 0x108) << (seg - 1);
    return (a & 0x80) ? t : -t;
}

uint8_t qxG711LinearToUlaw(int sample) {
    int s = clamp16(sample);
    // The magnitude is taken before the scale-down so that a negative sample and
    // its positive mirror give mirrored codes.
    int mag = s < 0 ? -s : s;
    int mask = s < 0 ? 0x7F : 0xFF;
    mag >>= 2;
    if (mag > kUlawClip) mag = kUlawClip;
    mag += kUlawBias >> 2;
    int seg = topBit(static_cast<unsigned>(mag) | 0x3F) - 5;
    if (seg >= 8) return static_cast<uint8_t>(0x7F ^ mask);
    return static_cast<uint8_t>(((seg << 4) | ((mag >> (seg + 1)) & 0xF)) ^ mask);
}

int qxG711UlawToLinear(uint8_t code) {
    int u = static_cast<uint8_t>(~code);
    int t = (((u & 0x0F) << 3) + kUlawBias) << ((u & 0x70) >> 4);
    return (code & 0x80) ? t - kUlawBias : kUlawBias - t;
}

uint8_t qxG711AlawToUlaw(uint8_t code) {
    return (code & 0x80) ? static_cast<uint8_t>(0xFF ^ kAlawToUlaw[code ^ 0xD5])
                         : static_cast<uint8_t>(0x7F ^ kAlawToUlaw[code ^ 0x55]);
}

uint8_t qxG711UlawToAlaw(uint8_t code) {
    return (code & 0x80) ? static_cast<uint8_t>(0xD5 ^ (kUlawToAlaw[0xFF ^ code] - 1))
                         : static_cast<uint8_t>(0x55 ^ (kUlawToAlaw[0x7F ^ code] - 1));
}

// G.711 A-law and mu-law conversions of 16-bit linear samples, and the direct
// transcodings between the two laws. Pure functions without state.
#pragma once

#include <array>
#include <cstdint>

// Table transcodings between the laws.
uint8_t qxG711AlawToUlaw(uint8_t code);
uint8_t qxG711UlawToAlaw(uint8_t code);

// Index of the first of the 8 segment ends not below value, or 8 when value exceeds all.
int qxG711Search(int value, const int16_t ends[8]);

extern const int16_t qxG711AlawSegEnd[8];
extern const int16_t qxG711UlawSegEnd[8];

namespace g711_detail {
constexpr int kUlawBias = 0x84; // on the 16-bit scale; 33 after the shift by 2
constexpr int kUlawClip = 8159;
inline int clamp16(int v) {
    return v > 32767 ? 32767 : (v < -32768 ? -32768 : v);
}
// Codes by scaled value, computed at compile time from the segment rule:
// kAlawCode[(sample >> 3) + 4096], kUlawCode[magnitude >> 2] (non-negative form).
extern const std::array<uint8_t, 8192> kAlawCode;
extern const std::array<uint8_t, 8193> kUlawCode;
} // namespace g711_detail

// The per-sample conversions are inline: the codec wrappers call them once per sample.

// A-law code of a 16-bit sample (wider values saturate first).
inline uint8_t qxG711LinearToAlaw(int sample) {
    return g711_detail::kAlawCode[(g711_detail::clamp16(sample) >> 3) + 4096];
}

namespace g711_detail {
// The 16-bit sample of an A-law code by the rule; kAlawLinear holds it for every code.
constexpr int alawLinear(uint8_t code) {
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
// The 16-bit sample of a mu-law code by the rule; kUlawLinear holds it for every code.
constexpr int ulawLinear(uint8_t code) {
    int u = static_cast<uint8_t>(~code);
    int t = (((u & 0x0F) << 3) + kUlawBias) << ((u & 0x70) >> 4);
    return (code & 0x80) ? t - kUlawBias : kUlawBias - t;
}
extern const std::array<int16_t, 256> kAlawLinear;
extern const std::array<int16_t, 256> kUlawLinear;
} // namespace g711_detail

// 16-bit sample of an A-law code.
inline int qxG711AlawToLinear(uint8_t code) { return g711_detail::kAlawLinear[code]; }

// mu-law code of a 16-bit sample (wider values saturate first). The magnitude is
// taken before the scale-down, so a negative sample and its positive mirror give
// codes that differ only in the sign bit. Written without a branch on the sign:
// speech changes sign too often for a predicted branch to pay.
inline uint8_t qxG711LinearToUlaw(int sample) {
    int s = g711_detail::clamp16(sample);
    int magnitude = s < 0 ? -s : s;
    return static_cast<uint8_t>(g711_detail::kUlawCode[magnitude >> 2] ^ ((s >> 31) & 0x80));
}

// 16-bit sample of a mu-law code.
inline int qxG711UlawToLinear(uint8_t code) { return g711_detail::kUlawLinear[code]; }

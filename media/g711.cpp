/*
 * Builds the G.711 tables while compiling, so that converting a sample at run time is a look-up.
 * The segment rules here and the decoding rules in the header fill constexpr tables, which
 * static_asserts check at a few points before they become the g711_detail objects that the
 * header's inline functions index. Transcoding between the laws takes a separate path through two
 * fixed tables of 128 magnitudes, with the sign handled outside them. Nothing here changes at run
 * time, so no call order is needed.
 */
#include "media/g711.h"

#include <array>
#include <cstddef>

namespace {

constexpr int searchEnds(int value, const int16_t (&ends)[8]) {
    for (int i = 0; i < 8; ++i)
        if (value <= ends[i]) return i;
    return 8;
}

constexpr int16_t kAlawEnds[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
constexpr int16_t kUlawEnds[8] = {0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF};

// A-law code of a sample already shifted right by 3 (-4096..4095): negative values
// take the ones' complement and the mask 0x55, others the mask 0xD5.
constexpr uint8_t alawCode(int v) {
    int mask = 0xD5;
    if (v < 0) {
        // -4096 becomes 4095, still inside segment 7; plain negation would give 4096, past the
        // last end.
        v = -v - 1;
        mask = 0x55;
    }
    int seg = searchEnds(v, kAlawEnds);
    if (seg >= 8) return static_cast<uint8_t>(0x7F ^ mask);
    // Segments 0 and 1 share a step of 2, hence the same shift by 1; from there the step doubles
    // with each segment. For v = 100, segment 2, q is 25 & 0xF = 9 and the code 0x29 ^ 0xD5 =
    // 0xFC.
    int q = seg < 2 ? (v >> 1) & 0xF : (v >> seg) & 0xF;
    return static_cast<uint8_t>(((seg << 4) | q) ^ mask);
}

// mu-law code (non-negative form, mask 0xFF) of a magnitude shifted right by 2.
constexpr uint8_t ulawCode(int mag) {
    if (mag > g711_detail::kUlawClip) mag = g711_detail::kUlawClip;
    // With the bias of 33 added, the top set bit gives the segment and the four bits below it the
    // step. A mag of 250 becomes 283: segment 3, step 1, code 0x31 ^ 0xFF = 0xCE.
    mag += g711_detail::kUlawBias >> 2;
    int seg = searchEnds(mag, kUlawEnds);
    // Reached only at the clip: 8159 + 33 = 8192 is one past the last end, and takes the same code
    // 0x80 as 8158.
    if (seg >= 8) return static_cast<uint8_t>(0x7F ^ 0xFF);
    return static_cast<uint8_t>(((seg << 4) | ((mag >> (seg + 1)) & 0xF)) ^ 0xFF);
}

template <int N, typename F>
constexpr std::array<uint8_t, N> makeTable(F f, int offset) {
    std::array<uint8_t, N> t{};
    for (int i = 0; i < N; ++i) t[static_cast<std::size_t>(i)] = f(i - offset);
    return t;
}

constexpr auto kAlawTable = makeTable<8192>(alawCode, 4096);
// The extra entry is for -32768, whose magnitude shifted right by 2 is 8192.
constexpr auto kUlawTable = makeTable<8193>(ulawCode, 0);

// Fixed points of the rule, checked while compiling.
static_assert(kAlawTable[4096] == 0xD5 && kAlawTable[0] == 0x2A && kAlawTable[8191] == 0xAA);
static_assert(kUlawTable[0] == 0xFF && kUlawTable[8191] == 0x80 && kUlawTable[8192] == 0x80);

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

} // namespace

// The code tables are built from kAlawEnds and kUlawEnds, so changing these arrays alone would not
// change the encoding.
const int16_t qxG711AlawSegEnd[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
const int16_t qxG711UlawSegEnd[8] = {0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF};

namespace {

template <typename F>
constexpr std::array<int16_t, 256> makeLinear(F f) {
    std::array<int16_t, 256> t{};
    for (int i = 0; i < 256; ++i) t[static_cast<std::size_t>(i)] = static_cast<int16_t>(f(static_cast<uint8_t>(i)));
    return t;
}

constexpr auto kAlawLinearTable = makeLinear(g711_detail::alawLinear);
constexpr auto kUlawLinearTable = makeLinear(g711_detail::ulawLinear);
// A-law has no code for zero: its smallest values are 8 and -8.
static_assert(kAlawLinearTable[0xD5] == 8 && kAlawLinearTable[0x55] == -8 && kAlawLinearTable[0xAA] == 32256 &&
              kAlawLinearTable[0x2A] == -32256);
static_assert(kUlawLinearTable[0xFF] == 0 && kUlawLinearTable[0x80] == 32124 && kUlawLinearTable[0x00] == -32124);

} // namespace

namespace g711_detail {
// Initialised at compile time, so static initialisers in other files can already use these tables.
constinit const std::array<uint8_t, 8192> kAlawCode = kAlawTable;
constinit const std::array<uint8_t, 8193> kUlawCode = kUlawTable;
// Decoding is one look-up per sample: the rule's value of each of the 256 codes.
constinit const std::array<int16_t, 256> kAlawLinear = kAlawLinearTable;
constinit const std::array<int16_t, 256> kUlawLinear = kUlawLinearTable;
} // namespace g711_detail

int qxG711Search(int value, const int16_t ends[8]) {
    for (int i = 0; i < 8; ++i)
        if (value <= ends[i]) return i;
    return 8;
}

// Each mask clears the sign bit and undoes the A-law bit inversion, which keeps the index within
// 0..127. For example, 0xD5 gives index 0, entry 1 and code 0xFE; both codes decode to 8.
uint8_t qxG711AlawToUlaw(uint8_t code) {
    return (code & 0x80) ? static_cast<uint8_t>(0xFF ^ kAlawToUlaw[code ^ 0xD5])
                         : static_cast<uint8_t>(0x7F ^ kAlawToUlaw[code ^ 0x55]);
}

// The entries are one too high, so 1 is taken off before the mask: 0xFF gives index 0, entry 1 and
// code 0xD5. Transcoding back gives 0xFE, so a round trip need not return the same code.
uint8_t qxG711UlawToAlaw(uint8_t code) {
    return (code & 0x80) ? static_cast<uint8_t>(0xD5 ^ (kUlawToAlaw[0xFF ^ code] - 1))
                         : static_cast<uint8_t>(0x55 ^ (kUlawToAlaw[0x7F ^ code] - 1));
}

#include "media/g722.h"

#include <array>
#include <cstddef>
#include <cstring>

// The SSE2 forms below are part of the x86-64 baseline; other targets, or a build with
// DUVRA_G722_PORTABLE defined, use the plain forms, which give the same results.
#if defined(__SSE2__) && !defined(DUVRA_G722_PORTABLE)
#include <emmintrin.h>
#define DUVRA_G722_SSE2 1
#endif

namespace {

// A band difference whose magnitude equals a quantiser level exactly stays in the lower
// interval (the first level not exceeded; silence after a reset codes as 0xFD). ITU-T G.722's
// QUANTL and QUANTH, and spandsp with them, move it to the next interval (silence: 0xFA).
// A build with DUVRA_G722_STANDARD_TIES takes the standard's rule, so a test can show that
// this rule is all that parts the encoder from the reference.
#ifdef DUVRA_G722_STANDARD_TIES
constexpr int kTieUp = 1;
#else
constexpr int kTieUp = 0;
#endif

G722State gEncoder;
G722State gDecoder;

// Quadrature mirror filter, 24 taps (symmetric), scaled by 4 from the standard's;
// kQmfA holds the even taps (applied to the first sample of each pair), kQmfB the odd.
alignas(16) constexpr int16_t kQmfA[12] = {12, -44, 48, 128, -840, 3804, 15504, -3220, 1448, -624, 212, -44};
alignas(16) constexpr int16_t kQmfB[12] = {-44, 212, -624, 1448, -3220, 15504, 3804, -840, 128, 48, -44, 12};

// The same taps interleaved over a history of pairs (first, second, first, ...): the
// lower-band sum adds both halves, the upper-band sum takes the second minus the first.
constexpr std::array<int16_t, 24> interleavedTaps(int firstSign) {
    std::array<int16_t, 24> t{};
    for (std::size_t i = 0; i < 12; ++i) {
        t[2 * i] = static_cast<int16_t>(firstSign * kQmfA[i]);
        t[2 * i + 1] = kQmfB[i];
    }
    return t;
}
alignas(16) constexpr std::array<int16_t, 24> kQmfLow = interleavedTaps(1);
alignas(16) constexpr std::array<int16_t, 24> kQmfHigh = interleavedTaps(-1);

// Lower-band decision levels (scaled by 8) and the codes of positive and negative
// differences for each of the 30 quantiser intervals (index 1..30).
constexpr int kDecision[31] = {0,    280,  576,  880,  1200,  1520,  1864,  2208,  2584,  2960, 3376,
                           3784, 4240, 4696, 5200, 5712,  6288,  6864,  7520,  8184,  8968, 9752,
                           10712, 11664, 12896, 14120, 15840, 17560, 20456, 23352, 32767};
const int kCodePos[31] = {0,  61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47,
                          46, 45, 44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32};
const int kCodeNeg[31] = {0,  63, 62, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19,
                          18, 17, 16, 15, 14, 13, 12, 11, 10, 9,  8,  7,  6,  5,  4};

const int kQm4[16] = {0,     -20456, -12896, -8968, -6288, -4240, -2584, -1200,
                      20456, 12896,  8968,   6288,  4240,  2584,  1200,  0};
const int kQm6[64] = {
    -136,   -136,   -136,   -136,   -24808, -21904, -19008, -16704, -14984, -13512, -12280,
    -11192, -10232, -9360,  -8576,  -7856,  -7192,  -6576,  -6000,  -5456,  -4944,  -4464,
    -4008,  -3576,  -3168,  -2776,  -2400,  -2032,  -1688,  -1360,  -1040,  -728,   24808,
    21904,  19008,  16704,  14984,  13512,  12280,  11192,  10232,  9360,   8576,   7856,
    7192,   6576,   6000,   5456,   4944,   4464,   4008,   3576,   3168,   2776,   2400,
    2032,   1688,   1360,   1040,   728,    432,    136,    -432,   -136};
const int kQm2[4] = {-7408, -1616, 7408, 1616};

// Log scale factor increments, indexed by the 4-bit lower code and the 2-bit upper code.
const int kWl[16] = {-60, 3042, 1198, 538, 334, 172, 58, -30, 3042, 1198, 538, 334, 172, 58, -30, -60};
const int kWh[4] = {798, -214, 798, -214};

constexpr int kLowNbMax = 18432;
constexpr int kHighNbMax = 22528;

// Scale factor table: 2048 * 2^(i/32).
constexpr int kIlb[32] = {2048, 2093, 2139, 2186, 2233, 2282, 2332, 2383, 2435, 2489, 2543,
                          2599, 2656, 2714, 2774, 2834, 2896, 2960, 3025, 3091, 3158, 3228,
                          3298, 3371, 3444, 3520, 3597, 3676, 3756, 3838, 3922, 4008};

// Saturation to 16 bits. The sums it guards leave 16 bits only for loud signals, so one
// compare and a branch the processor predicts does the common case instead of two
// compares and selects.
inline int sat16(int v) {
    if (static_cast<unsigned>(v) + 32768u > 65535u) [[unlikely]]
        return v < 0 ? -32768 : 32767;
    return v;
}

void resetState(G722State& st) {
    st = G722State{};
    st.band[0].det = 32;
    st.band[1].det = 8;
}

// Scale factor from the log scale factor (lower band: shift base 8, upper: 10).
constexpr int scaleFactor(int nb, int base) {
    int wd1 = (nb >> 6) & 31;
    int wd2 = base - (nb >> 11);
    int wd3 = wd2 < 0 ? (kIlb[wd1] << -wd2) : (kIlb[wd1] >> wd2);
    return wd3 << 2;
}

// The scale factor depends only on nb >> 6; these tables hold it for every value
// the clamped log scale factors can take.
template <int N>
constexpr std::array<int, N> scaleTable(int base) {
    std::array<int, N> t{};
    for (int k = 0; k < N; ++k) t[static_cast<std::size_t>(k)] = scaleFactor(k << 6, base);
    return t;
}
constexpr auto kDetLow = scaleTable<(kLowNbMax >> 6) + 1>(8);
constexpr auto kDetHigh = scaleTable<(kHighNbMax >> 6) + 1>(10);
static_assert(kDetLow[0] == 32 && kDetHigh[0] == 8);

inline int updateLogScale(int nb, int inc, int max) {
    int v = ((nb * 127) >> 7) + inc;
    return v < 0 ? 0 : (v > max ? max : v);
}

// Pairs handled per pass: the filter and the band loop each run over a block held on
// the stack, which keeps the band loop free of filter work and lets the filter run as
// a plain convolution over contiguous memory.
constexpr int kBlock = 128;

// Zero section of one band: the six zero coefficients b[1..6] and the six past
// quantised differences d[1..6], the latter kept doubled as the filter uses them.
#ifdef DUVRA_G722_SSE2
struct Zeros {
    // Lanes 0..5 hold b[1..6] and 2 d[1..6]; lanes 6 and 7 carry no meaning and
    // are left out of the sums.
    __m128i b;
    __m128i d2;
};
#else
struct Zeros {
    int b[6];
    int d2[6];
};
#endif

// The pole section of both bands (past reconstructed signals, pole coefficients, past
// partial reconstructed signals) and the predictor's outputs.
#ifdef DUVRA_G722_SSE2
// One 16-bit lane per band, lane 0 the lower band and lane 1 the upper; the other lanes
// carry no meaning. Every value here is one of the standard's 16-bit quantities, so its
// saturating additions are the lanes' own, and the two bands take one instruction a step.
struct Poles {
    __m128i s, sz;   // predictor and zero-section outputs
    __m128i r1, r2;  // past reconstructed signals
    __m128i r1x2;    // the filter's doubled r1, saturated, as the last sample computed it
    __m128i a1, a2;  // pole coefficients
    __m128i p1, p2;  // past partial reconstructed signals
};
#else
struct PoleBand {
    int s, sz;   // predictor and zero-section outputs
    int r1, r2;  // past reconstructed signals
    int r1x2;    // the filter's doubled r1, saturated, as the last sample computed it
    int a1, a2;  // pole coefficients
    int p1, p2;  // past partial reconstructed signals
};
struct Poles {
    PoleBand band[2];  // 0 lower, 1 upper
};
#endif

// Both bands' state in locals for the duration of a call.
struct Coder {
    Poles poles;
    Zeros zl, zh;        // zero sections, lower and upper band
    int nbl, detl;       // lower band: log scale factor, scale factor
    int nbh, deth;       // upper band
};

Zeros loadZeros(const G722Band& g) {
    Zeros z{};
#ifdef DUVRA_G722_SSE2
    z.b = _mm_setr_epi16(static_cast<int16_t>(g.b[1]), static_cast<int16_t>(g.b[2]), static_cast<int16_t>(g.b[3]),
                         static_cast<int16_t>(g.b[4]), static_cast<int16_t>(g.b[5]), static_cast<int16_t>(g.b[6]), 0, 0);
    z.d2 = _mm_setr_epi16(static_cast<int16_t>(2 * g.d[1]), static_cast<int16_t>(2 * g.d[2]),
                          static_cast<int16_t>(2 * g.d[3]), static_cast<int16_t>(2 * g.d[4]),
                          static_cast<int16_t>(2 * g.d[5]), static_cast<int16_t>(2 * g.d[6]), 0, 0);
#else
    for (int i = 0; i < 6; ++i) {
        z.b[i] = g.b[i + 1];
        z.d2[i] = 2 * g.d[i + 1];
    }
#endif
    return z;
}

// The latest difference d[0] is also the newest past one, d[1]: each sample shifts it in.
void storeZeros(G722Band& g, const Zeros& z) {
#ifdef DUVRA_G722_SSE2
    alignas(16) int16_t zb[8], zd[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(zb), z.b);
    _mm_store_si128(reinterpret_cast<__m128i*>(zd), z.d2);
    for (int i = 0; i < 6; ++i) {
        g.b[i + 1] = zb[i];
        g.d[i + 1] = zd[i] / 2;
    }
#else
    for (int i = 0; i < 6; ++i) {
        g.b[i + 1] = z.b[i];
        g.d[i + 1] = z.d2[i] / 2;
    }
#endif
    g.d[0] = g.d[1];
}

#ifdef DUVRA_G722_SSE2
__m128i bandLanes(int low, int high) {
    return _mm_setr_epi16(static_cast<int16_t>(low), static_cast<int16_t>(high), 0, 0, 0, 0, 0, 0);
}
inline int lowLane(__m128i v) {
    return static_cast<int16_t>(_mm_cvtsi128_si32(v));
}
inline int highLane(__m128i v) {
    return static_cast<int16_t>(_mm_extract_epi16(v, 1));
}
#endif

Coder loadCoder(const G722State& st) {
    const G722Band& l = st.band[0];
    const G722Band& h = st.band[1];
    Coder c{};
#ifdef DUVRA_G722_SSE2
    Poles& p = c.poles;
    p.s = bandLanes(l.s, h.s);
    p.sz = bandLanes(l.sz, h.sz);
    p.r1 = bandLanes(l.r[1], h.r[1]);
    p.r2 = bandLanes(l.r[2], h.r[2]);
    p.r1x2 = bandLanes(sat16(l.r[1] + l.r[1]), sat16(h.r[1] + h.r[1]));
    p.a1 = bandLanes(l.a[1], h.a[1]);
    p.a2 = bandLanes(l.a[2], h.a[2]);
    p.p1 = bandLanes(l.p[1], h.p[1]);
    p.p2 = bandLanes(l.p[2], h.p[2]);
#else
    for (int k = 0; k < 2; ++k) {
        const G722Band& g = st.band[k];
        c.poles.band[k] = PoleBand{g.s, g.sz, g.r[1], g.r[2], sat16(g.r[1] + g.r[1]), g.a[1], g.a[2], g.p[1], g.p[2]};
    }
#endif
    c.zl = loadZeros(l);
    c.zh = loadZeros(h);
    c.nbl = l.nb;
    c.detl = l.det;
    c.nbh = h.nb;
    c.deth = h.det;
    return c;
}

void storeCoder(G722State& st, const Coder& c) {
    G722Band& l = st.band[0];
    G722Band& h = st.band[1];
#ifdef DUVRA_G722_SSE2
    const Poles& p = c.poles;
    const auto put = [](__m128i v, int& low, int& high) {
        low = lowLane(v);
        high = highLane(v);
    };
    put(p.s, l.s, h.s);
    put(p.sz, l.sz, h.sz);
    put(p.r1, l.r[1], h.r[1]);
    put(p.r2, l.r[2], h.r[2]);
    put(p.a1, l.a[1], h.a[1]);
    put(p.a2, l.a[2], h.a[2]);
    put(p.p1, l.p[1], h.p[1]);
    put(p.p2, l.p[2], h.p[2]);
#else
    for (int k = 0; k < 2; ++k) {
        const PoleBand& b = c.poles.band[k];
        G722Band& g = st.band[k];
        g.s = b.s;
        g.sz = b.sz;
        g.r[1] = b.r1;
        g.r[2] = b.r2;
        g.a[1] = b.a1;
        g.a[2] = b.a2;
        g.p[1] = b.p1;
        g.p[2] = b.p2;
    }
#endif
    storeZeros(l, c.zl);
    storeZeros(h, c.zh);
    l.nb = c.nbl;
    l.det = c.detl;
    h.nb = c.nbh;
    h.det = c.deth;
}

// The predictor outputs of the two bands.
#ifdef DUVRA_G722_SSE2
inline int predictedLow(const Coder& c) {
    return lowLane(c.poles.s);
}
inline int predictedHigh(const Coder& c) {
    return highLane(c.poles.s);
}
#else
inline int predictedLow(const Coder& c) {
    return c.poles.band[0].s;
}
inline int predictedHigh(const Coder& c) {
    return c.poles.band[1].s;
}
#endif

// Zero-section adaptation of one band with its new difference (block UPZERO: sign-sign
// with leakage 255/256, step 128, none when d is 0), the shift of the differences, and
// the terms of the new zero-section output sum((b[i] * 2 d[i]) >> 15) (FILTEZ).
// No saturation is needed inside: |d| stays below 10240 (largest scale factor 16384
// times the largest quantiser level 20456, over 2^15), so 2 d fits 16 bits, and a
// coefficient within 16 bits leaks to within [-32640, 32639] before its +-128 step.
//
// Then the pole section with the new differences and zero-section outputs (blocks
// RECONS, PARREC, UPPOL2, UPPOL1, DELAYA, FILTEP and PREDIC). Two rewritings of the
// standard's steps keep every value within 16 bits:
// - the second pole coefficient's term -+sat16(4 a1), at most 32767, shifted by 7, is
//   (-+a1) >> 5 once a1 is limited to +-8191;
// - the first coefficient, bounded by 15360 minus the second, never leaves 16 bits
//   (|a1| <= 27648 leaks to at most 27540, plus 192), nor does that bound (3072 to 27648),
//   so neither needs saturating.
#ifdef DUVRA_G722_SSE2
// The 32-bit products of two sets of lanes shifted by 15: their bits 15..30 from the high
// and low halves, exact wherever the result fits 16 bits.
inline __m128i mulShift15(__m128i x, __m128i y) {
    return _mm_or_si128(_mm_slli_epi16(_mm_mulhi_epi16(x, y), 1), _mm_srli_epi16(_mm_mullo_epi16(x, y), 15));
}

// x, negated in the lanes where m is -1 (m 0 or -1 in every lane).
inline __m128i negateWhere(__m128i x, __m128i m) {
    return _mm_sub_epi16(_mm_xor_si128(x, m), m);
}

// Products (b * 2d) >> 15 of one band, one per 16-bit lane (each fits: |2d| < 20480).
inline __m128i zeroTerms(Zeros& z, int d) {
    const __m128i dn = _mm_set1_epi16(static_cast<int16_t>(d + d));
    // -1 in lanes whose past difference has the other sign than d, else 0.
    const __m128i other = _mm_srai_epi16(_mm_xor_si128(z.d2, dn), 15);
    const __m128i step = _mm_andnot_si128(_mm_cmpeq_epi16(dn, _mm_setzero_si128()), _mm_set1_epi16(128));
    // (b * 32640) >> 15 == b + floor(-b / 256) == b + ((b * -256) >> 16).
    const __m128i leaked = _mm_add_epi16(z.b, _mm_mulhi_epi16(z.b, _mm_set1_epi16(-256)));
    z.b = _mm_add_epi16(leaked, negateWhere(step, other));
    z.d2 = _mm_insert_epi16(_mm_slli_si128(z.d2, 2), d + d, 0);
    return mulShift15(z.b, z.d2);
}

// d: the new differences, sz: the new zero-section outputs, each in its band's lane.
inline void adaptPoles(Poles& p, __m128i d, __m128i sz) {
    const __m128i r0 = _mm_adds_epi16(p.s, d);
    const __m128i p0 = _mm_adds_epi16(p.sz, d);
    const __m128i r0x2 = _mm_adds_epi16(r0, r0);
    // -1 in the lanes where p0 has the other sign than p1 (than p2), else 0.
    const __m128i other1 = _mm_srai_epi16(_mm_xor_si128(p0, p.p1), 15);
    const __m128i other2 = _mm_srai_epi16(_mm_xor_si128(p0, p.p2), 15);

    // Second pole coefficient: -a1 limited to +-8191, negated back where the signs differ,
    // shifted by 5; the leak a2 (32512 / 32768) == a2 + floor(-a2 / 128).
    const __m128i minusA1 = _mm_min_epi16(_mm_max_epi16(_mm_sub_epi16(_mm_setzero_si128(), p.a1), _mm_set1_epi16(-8191)),
                                          _mm_set1_epi16(8191));
    __m128i a2 = _mm_add_epi16(_mm_add_epi16(negateWhere(_mm_set1_epi16(128), other2), _mm_srai_epi16(negateWhere(minusA1, other1), 5)),
                               _mm_add_epi16(p.a2, _mm_mulhi_epi16(p.a2, _mm_set1_epi16(-512))));
    a2 = _mm_min_epi16(_mm_max_epi16(a2, _mm_set1_epi16(-12288)), _mm_set1_epi16(12288));

    // First pole coefficient: the leak a1 (32640 / 32768) == a1 + floor(-a1 / 256).
    __m128i a1 = _mm_add_epi16(negateWhere(_mm_set1_epi16(192), other1),
                               _mm_add_epi16(p.a1, _mm_mulhi_epi16(p.a1, _mm_set1_epi16(-256))));
    a1 = _mm_min_epi16(a1, _mm_sub_epi16(_mm_set1_epi16(15360), a2));
    a1 = _mm_max_epi16(a1, _mm_sub_epi16(a2, _mm_set1_epi16(15360)));

    const __m128i sp = _mm_adds_epi16(mulShift15(a1, r0x2), mulShift15(a2, p.r1x2));
    p.r2 = p.r1;
    p.r1 = r0;
    p.r1x2 = r0x2;
    p.p2 = p.p1;
    p.p1 = p0;
    p.a1 = a1;
    p.a2 = a2;
    p.sz = sz;
    p.s = _mm_adds_epi16(sp, sz);
}

inline void adaptBands(Coder& c, int dl, int dh) {
    const __m128i six = _mm_setr_epi16(1, 1, 1, 1, 1, 1, 0, 0);
    const __m128i ml = _mm_madd_epi16(zeroTerms(c.zl, dl), six);
    const __m128i mh = _mm_madd_epi16(zeroTerms(c.zh, dh), six);
    // Both horizontal sums at once, into lanes 0 (lower band) and 1 (upper), saturated.
    __m128i u = _mm_add_epi32(_mm_unpacklo_epi64(ml, mh), _mm_unpackhi_epi64(ml, mh));
    u = _mm_shuffle_epi32(u, _MM_SHUFFLE(3, 1, 2, 0));
    u = _mm_add_epi32(u, _mm_unpackhi_epi64(u, u));
    const __m128i d = _mm_insert_epi16(_mm_cvtsi32_si128(dl), dh, 1);
    adaptPoles(c.poles, d, _mm_packs_epi32(u, u));
}
#else
inline int zeroSum(Zeros& z, int d) {
    const int step = d == 0 ? 0 : 128;
    int sum = 0;
    for (int i = 5; i >= 0; --i) {
        const int bi = ((z.d2[i] ^ d) >= 0 ? step : -step) + ((z.b[i] * 32640) >> 15);
        z.b[i] = bi;
        const int di = i > 0 ? z.d2[i - 1] : d + d;
        z.d2[i] = di;
        sum += (bi * di) >> 15;
    }
    return sum;
}

inline void adaptPoles(PoleBand& b, int d, int szSum) {
    const int r0 = sat16(b.s + d);
    const int p0 = sat16(b.sz + d);
    const int r0x2 = sat16(r0 + r0);
    // Values within 16 bits: equal signs exactly when the exclusive or is not negative.
    const bool sameP1 = (p0 ^ b.p1) >= 0;
    const bool sameP2 = (p0 ^ b.p2) >= 0;

    const int a1c = b.a1 > 8191 ? 8191 : (b.a1 < -8191 ? -8191 : b.a1);
    int a2 = (sameP2 ? 128 : -128) + ((sameP1 ? -a1c : a1c) >> 5) + ((b.a2 * 32512) >> 15);
    if (a2 > 12288) a2 = 12288;
    if (a2 < -12288) a2 = -12288;

    int a1 = (sameP1 ? 192 : -192) + ((b.a1 * 32640) >> 15);
    const int lim = 15360 - a2;
    if (a1 > lim) a1 = lim;
    if (a1 < -lim) a1 = -lim;

    const int sp = sat16(((a1 * r0x2) >> 15) + ((a2 * b.r1x2) >> 15));
    b.r2 = b.r1;
    b.r1 = r0;
    b.r1x2 = r0x2;
    b.p2 = b.p1;
    b.p1 = p0;
    b.a1 = a1;
    b.a2 = a2;
    b.sz = sat16(szSum);
    b.s = sat16(sp + b.sz);
}

inline void adaptBands(Coder& c, int dl, int dh) {
    const int szl = zeroSum(c.zl, dl);
    const int szh = zeroSum(c.zh, dh);
    adaptPoles(c.poles.band[0], dl, szl);
    adaptPoles(c.poles.band[1], dh, szh);
}
#endif

// Lower-band quantiser interval for the magnitude wd: the first of the 30 intervals
// whose decision level, times the scale factor (>> 15), wd does not exceed (with the
// standard's rule: is below).
#ifdef DUVRA_G722_SSE2
// The levels rise with the interval, and so do the scaled levels, so the levels wd
// exceeds are the first ones, and the interval is one more than their count. The SSE2
// form compares wd with levels 1 to 29 all at once instead of leaving a loop at a
// branch that cannot be predicted. Each level is held doubled in an unsigned lane (at
// most 46704): the high half of its product with the scale factor is then the scaled
// level itself, (2 L det) >> 16 == (L det) >> 15, at most 11676.
constexpr std::array<uint16_t, 32> levelLanes() {
    std::array<uint16_t, 32> t{};
    for (std::size_t i = 0; i < 29; ++i) t[i] = static_cast<uint16_t>(2 * kDecision[i + 1]);
    return t;
}
alignas(16) constexpr std::array<uint16_t, 32> kLevels = levelLanes();
// Lanes 29 to 31 lie beyond level 29 and are never exceeded.
alignas(16) constexpr int16_t kLevelsBeyond[8] = {0, 0, 0, 0, 0, 32767, 32767, 32767};

inline int quantiserInterval(int wd, int det) {
    const __m128i* levels = reinterpret_cast<const __m128i*>(kLevels.data());
    const __m128i scale = _mm_set1_epi16(static_cast<int16_t>(det));
    const __m128i w = _mm_set1_epi16(static_cast<int16_t>(wd));
    __m128i exceeded[4];  // -1 in the lanes of the levels wd exceeds
    for (int j = 0; j < 4; ++j) {
        __m128i t = _mm_mulhi_epu16(_mm_load_si128(levels + j), scale);
        // Reaching a level counts as exceeding it under the standard's rule: the levels
        // (t >= 0 here) come one lower, those beyond level 29 stay out of reach.
        if (kTieUp != 0) t = _mm_sub_epi16(t, j == 3 ? _mm_setr_epi16(1, 1, 1, 1, 1, 0, 0, 0) : _mm_set1_epi16(1));
        if (j == 3) t = _mm_or_si128(t, _mm_load_si128(reinterpret_cast<const __m128i*>(kLevelsBeyond)));
        exceeded[j] = _mm_cmpgt_epi16(w, t);
    }
    // One bit per level, level 1 lowest; the count of exceeded levels is the run of ones
    // at the bottom, which ends at the latest at lane 29.
    const unsigned low = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(exceeded[0], exceeded[1])));
    const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(exceeded[2], exceeded[3])));
    return 1 + __builtin_ctz(~(low | high << 16));
}
#else
inline int quantiserInterval(int wd, int det) {
    int i = 1;
    while (i < 30 && wd + kTieUp > ((kDecision[i] * det) >> 15)) ++i;
    return i;
}
#endif

// Transmit filter over a block: h holds 12 + n input pairs, oldest first; writes the
// lower- and upper-band samples of the n newest pairs to x (lower, upper, lower, ...).
// The bands carry 15-bit signals; the shift by 16 rather than 15 takes the 16-bit
// input to that scale so a standard decoder reproduces the input level.
void transmitFilter(const int16_t* h, int16_t* x, int n) {
#ifdef DUVRA_G722_SSE2
    const __m128i* kl = reinterpret_cast<const __m128i*>(kQmfLow.data());
    const __m128i* kh = reinterpret_cast<const __m128i*>(kQmfHigh.data());
    const __m128i kl0 = _mm_load_si128(kl), kl1 = _mm_load_si128(kl + 1), kl2 = _mm_load_si128(kl + 2);
    const __m128i kh0 = _mm_load_si128(kh), kh1 = _mm_load_si128(kh + 1), kh2 = _mm_load_si128(kh + 2);
    for (int k = 0; k < n; ++k) {
        const int16_t* w = h + 2 * k + 2;
        const __m128i w0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w));
        const __m128i w1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 8));
        const __m128i w2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 16));
        const __m128i vl = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(w0, kl0), _mm_madd_epi16(w1, kl1)),
                                         _mm_madd_epi16(w2, kl2));
        const __m128i vh = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(w0, kh0), _mm_madd_epi16(w1, kh1)),
                                         _mm_madd_epi16(w2, kh2));
        __m128i u = _mm_add_epi32(_mm_unpacklo_epi64(vl, vh), _mm_unpackhi_epi64(vl, vh));
        u = _mm_add_epi32(u, _mm_shuffle_epi32(u, _MM_SHUFFLE(2, 3, 0, 1)));
        // Lanes 0 and 1: the lower and upper sums, each within 16 bits after the shift.
        u = _mm_srai_epi32(_mm_shuffle_epi32(u, _MM_SHUFFLE(3, 1, 2, 0)), 16);
        const int32_t both = _mm_cvtsi128_si32(_mm_packs_epi32(u, u));
        std::memcpy(x + 2 * k, &both, sizeof both);
    }
#else
    for (int k = 0; k < n; ++k) {
        const int16_t* w = h + 2 * k + 2;
        int low = 0, high = 0;
        for (int i = 0; i < 24; ++i) {
            low += w[i] * kQmfLow[i];
            high += w[i] * kQmfHigh[i];
        }
        x[2 * k] = static_cast<int16_t>(low >> 16);
        x[2 * k + 1] = static_cast<int16_t>(high >> 16);
    }
#endif
}

// Receive filter over a block: xa and xb hold 12 + n values, oldest first (band sum
// and difference of each pair); writes 2n output samples. The sums are shifted back
// from the 15-bit band scale to 16-bit output and saturated.
void receiveFilter(const int16_t* xa, const int16_t* xb, int16_t* pcm, int n) {
#ifdef DUVRA_G722_SSE2
    const __m128i ka = _mm_load_si128(reinterpret_cast<const __m128i*>(kQmfA));
    const __m128i kb = _mm_load_si128(reinterpret_cast<const __m128i*>(kQmfB));
    const __m128i kt = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(kQmfA + 8)),
                                          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kQmfB + 8)));
    for (int k = 0; k < n; ++k) {
        const int16_t* wa = xa + k + 1;
        const int16_t* wb = xb + k + 1;
        const __m128i va = _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(wa)), ka);
        const __m128i vb = _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(wb)), kb);
        // The last four taps of both filters in one register.
        const __m128i tails = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(wa + 8)),
                                                 _mm_loadl_epi64(reinterpret_cast<const __m128i*>(wb + 8)));
        __m128i u = _mm_add_epi32(_mm_add_epi32(_mm_unpacklo_epi64(va, vb), _mm_unpackhi_epi64(va, vb)),
                                  _mm_madd_epi16(tails, kt));
        u = _mm_add_epi32(u, _mm_shuffle_epi32(u, _MM_SHUFFLE(2, 3, 0, 1)));
        // Lane 0 the second filter's sum (first output sample), lane 1 the first's.
        u = _mm_srai_epi32(_mm_shuffle_epi32(u, _MM_SHUFFLE(3, 1, 0, 2)), 13);
        const int32_t both = _mm_cvtsi128_si32(_mm_packs_epi32(u, u));
        std::memcpy(pcm + 2 * k, &both, sizeof both);
    }
#else
    for (int k = 0; k < n; ++k) {
        int a = 0, b = 0;
        for (int i = 0; i < 12; ++i) {
            a += xa[k + 1 + i] * kQmfA[i];
            b += xb[k + 1 + i] * kQmfB[i];
        }
        pcm[2 * k] = static_cast<int16_t>(sat16(b >> 13));
        pcm[2 * k + 1] = static_cast<int16_t>(sat16(a >> 13));
    }
#endif
}

} // namespace

void qxG722Init() {
    resetState(gEncoder);
    resetState(gDecoder);
}

int qxG722Exit(int value) {
    return value;
}

const G722State* qxG722EncoderState() {
    return &gEncoder;
}

const G722State* qxG722DecoderState() {
    return &gDecoder;
}

void qxG722Encode(const int16_t* pcm, uint8_t* out, int samples) {
    if (pcm == nullptr || out == nullptr || samples <= 0) return;
    // The state lives in locals for the call, so the compiler can keep it in
    // registers instead of reloading it after every store to the caller's buffers.
    G722State& st = gEncoder;
    Coder c = loadCoder(st);
    alignas(16) int16_t h[2 * (12 + kBlock)];
    alignas(16) int16_t x[2 * kBlock];
    for (int i = 0; i < 12; ++i) {
        h[2 * i] = st.xa[i];
        h[2 * i + 1] = st.xb[i];
    }
    const int pairs = samples / 2;
    for (int done = 0; done < pairs;) {
        const int n = pairs - done < kBlock ? pairs - done : kBlock;
        std::memcpy(h + 24, pcm + 2 * done, sizeof(int16_t) * 2 * static_cast<std::size_t>(n));
        transmitFilter(h, x, n);
        uint8_t* o = out + done;
        for (int k = 0; k < n; ++k) {
            // Lower band: 6-bit quantiser, the first decision level not exceeded.
            const int el = sat16(x[2 * k] - predictedLow(c));
            int wd = el >= 0 ? el : -(el + 1);
            const int i = quantiserInterval(wd, c.detl);
            const int ilow = el < 0 ? kCodeNeg[i] : kCodePos[i];
            const int ril = ilow >> 2;
            const int dl = (c.detl * kQm4[ril]) >> 15;
            c.nbl = updateLogScale(c.nbl, kWl[ril], kLowNbMax);
            c.detl = kDetLow[static_cast<std::size_t>(c.nbl >> 6)];

            // Upper band: 2-bit quantiser.
            const int eh = sat16(x[2 * k + 1] - predictedHigh(c));
            wd = eh >= 0 ? eh : -(eh + 1);
            const bool big = wd + kTieUp > ((564 * c.deth) >> 12);
            const int ihigh = eh < 0 ? (big ? 0 : 1) : (big ? 2 : 3);
            const int dh = (c.deth * kQm2[ihigh]) >> 15;
            c.nbh = updateLogScale(c.nbh, kWh[ihigh], kHighNbMax);
            c.deth = kDetHigh[static_cast<std::size_t>(c.nbh >> 6)];

            adaptBands(c, dl, dh);
            o[k] = static_cast<uint8_t>(ilow | (ihigh << 6));
        }
        std::memmove(h, h + 2 * n, sizeof(int16_t) * 24);
        done += n;
    }
    for (int i = 0; i < 12; ++i) {
        st.xa[i] = h[2 * i];
        st.xb[i] = h[2 * i + 1];
    }
    storeCoder(st, c);
}

void qxG722Decode(const uint8_t* in, int16_t* pcm, int samples) {
    if (in == nullptr || pcm == nullptr || samples <= 0) return;
    G722State& st = gDecoder;
    Coder c = loadCoder(st);
    // The band loop writes the sum and difference of each pair behind the filter
    // history; the receive filter then runs over the whole block.
    alignas(16) int16_t xa[12 + kBlock];
    alignas(16) int16_t xb[12 + kBlock];
    std::memcpy(xa, st.xa, sizeof st.xa);
    std::memcpy(xb, st.xb, sizeof st.xb);
    const int pairs = samples / 2;
    for (int done = 0; done < pairs;) {
        const int n = pairs - done < kBlock ? pairs - done : kBlock;
        const uint8_t* codes = in + done;
        for (int k = 0; k < n; ++k) {
            const int ilow = codes[k] & 0x3F;
            const int ihigh = codes[k] >> 6;

            // Lower band: output from the 6-bit code, adaptation from its 4 upper bits.
            int rlow = predictedLow(c) + ((c.detl * kQm6[ilow]) >> 15);
            if (rlow > 16383) rlow = 16383;
            if (rlow < -16384) rlow = -16384;
            const int ril = ilow >> 2;
            const int dl = (c.detl * kQm4[ril]) >> 15;
            c.nbl = updateLogScale(c.nbl, kWl[ril], kLowNbMax);
            c.detl = kDetLow[static_cast<std::size_t>(c.nbl >> 6)];

            const int dh = (c.deth * kQm2[ihigh]) >> 15;
            int rhigh = dh + predictedHigh(c);
            if (rhigh > 16383) rhigh = 16383;
            if (rhigh < -16384) rhigh = -16384;
            c.nbh = updateLogScale(c.nbh, kWh[ihigh], kHighNbMax);
            c.deth = kDetHigh[static_cast<std::size_t>(c.nbh >> 6)];

            adaptBands(c, dl, dh);
            // Both within 16 bits, as the band signals are limited to 15.
            xa[12 + k] = static_cast<int16_t>(rlow + rhigh);
            xb[12 + k] = static_cast<int16_t>(rlow - rhigh);
        }
        receiveFilter(xa, xb, pcm + 2 * done, n);
        std::memmove(xa, xa + n, sizeof st.xa);
        std::memmove(xb, xb + n, sizeof st.xb);
        done += n;
    }
    std::memcpy(st.xa, xa, sizeof st.xa);
    std::memcpy(st.xb, xb, sizeof st.xb);
    storeCoder(st, c);
}

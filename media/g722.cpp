#include "media/g722.h"

#include <array>
#include <cstddef>

namespace {

G722State gEncoder;
G722State gDecoder;

// Quadrature mirror filter, 24 taps (symmetric), scaled by 4 from the standard's;
// kQmfA holds the even taps (applied to the first sample of each pair), kQmfB the odd.
const int16_t kQmfA[12] = {12, -44, 48, 128, -840, 3804, 15504, -3220, 1448, -624, 212, -44};
const int16_t kQmfB[12] = {-44, 212, -624, 1448, -3220, 15504, 3804, -840, 128, 48, -44, 12};

// Lower-band decision levels (scaled by 8) and the codes of positive and negative
// differences for each of the 30 quantiser intervals (index 1..30).
const int kDecision[31] = {0,    280,  576,  880,  1200,  1520,  1864,  2208,  2584,  2960, 3376,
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

inline int sat16(int v) {
    return v > 32767 ? 32767 : (v < -32768 ? -32768 : v);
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

// Shifts a pair into the filter history and returns the two weighted sums.
inline void qmf(G722State& st, int first, int second, int& sumA, int& sumB) {
    int pos = st.pos + 1;
    if (pos == 12) pos = 0;
    st.pos = pos;
    st.xa[pos] = st.xa[pos + 12] = static_cast<int16_t>(first);
    st.xb[pos] = st.xb[pos + 12] = static_cast<int16_t>(second);
    // The newest pair is taken from the registers, not read back from memory.
    const int16_t* wa = st.xa + pos + 1;
    const int16_t* wb = st.xb + pos + 1;
    int a = first * kQmfA[11];
    int b = second * kQmfB[11];
    for (int i = 0; i < 11; ++i) {
        a += wa[i] * kQmfA[i];
        b += wb[i] * kQmfB[i];
    }
    sumA = a;
    sumB = b;
}

// Predictor adaptation of one band with the quantised difference d, and the new
// prediction for the next sample (blocks RECONS, PARREC, UPPOL2, UPPOL1, UPZERO,
// DELAYA, FILTEP, FILTEZ and PREDIC of the standard).
inline void adapt(G722Band& b, int d) {
    const int r0 = sat16(b.s + d);
    const int p0 = sat16(b.sz + d);
    const bool sameP1 = (p0 >> 15) == (b.p[1] >> 15);
    const bool sameP2 = (p0 >> 15) == (b.p[2] >> 15);

    // Second pole coefficient.
    int wd1 = sat16(b.a[1] * 4);
    int wd2 = sameP1 ? -wd1 : wd1;
    if (wd2 > 32767) wd2 = 32767;
    int a2 = (sameP2 ? 128 : -128) + (wd2 >> 7) + ((b.a[2] * 32512) >> 15);
    if (a2 > 12288) a2 = 12288;
    if (a2 < -12288) a2 = -12288;

    // First pole coefficient, bounded by 15360 minus the second.
    int a1 = sat16((sameP1 ? 192 : -192) + ((b.a[1] * 32640) >> 15));
    const int lim = sat16(15360 - a2);
    if (a1 > lim) a1 = lim;
    if (a1 < -lim) a1 = -lim;

    // Zero coefficients (sign-sign with leakage), shifting the differences along,
    // and the zero-section prediction with the new values.
    // No saturation is needed in this loop: |d| stays below 10240 (largest scale factor
    // 16384 times the largest quantiser level 20456, over 2^15), so d + d fits 16 bits,
    // and a zero coefficient within +-32767 leaks to at most 32639 before its +-128 step.
    const int step = d == 0 ? 0 : 128;
    const int sgd = d >> 15;
    int sz = 0;
    for (int i = 6; i > 0; --i) {
        int bi = ((b.d[i] >> 15) == sgd ? step : -step) + ((b.b[i] * 32640) >> 15);
        b.b[i] = bi;
        int di = i > 1 ? b.d[i - 1] : d;
        b.d[i] = di;
        sz += (bi * (di + di)) >> 15;
    }
    b.d[0] = d;

    b.r[2] = b.r[1];
    b.r[1] = r0;
    b.p[2] = b.p[1];
    b.p[1] = p0;
    b.a[1] = a1;
    b.a[2] = a2;

    const int sp = sat16(((a1 * sat16(r0 + r0)) >> 15) + ((a2 * sat16(b.r[2] + b.r[2])) >> 15));
    b.sz = sat16(sz);
    b.s = sat16(sp + b.sz);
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
    // Work on a local copy: the compiler can then keep the state in registers
    // instead of reloading it after every store to the caller's buffers.
    G722State st = gEncoder;
    G722Band& lo = st.band[0];
    G722Band& hi = st.band[1];
    for (int j = 0; j + 1 < samples; j += 2) {
        // Transmit filter: shift in the pair, split into the two bands.
        int sumOdd, sumEven;
        qmf(st, pcm[j], pcm[j + 1], sumOdd, sumEven);
        // The bands carry 15-bit signals; the extra shift takes the 16-bit input to
        // that scale so a standard decoder reproduces the input level.
        int xlow = (sumEven + sumOdd) >> 16;
        int xhigh = (sumEven - sumOdd) >> 16;

        // Lower band: 6-bit quantiser, the first decision level not exceeded.
        int el = sat16(xlow - lo.s);
        int wd = el >= 0 ? el : -(el + 1);
        int i = 1;
        while (i < 30 && wd > ((kDecision[i] * lo.det) >> 15)) ++i;
        int ilow = el < 0 ? kCodeNeg[i] : kCodePos[i];
        int ril = ilow >> 2;
        int dlow = (lo.det * kQm4[ril]) >> 15;
        lo.nb = updateLogScale(lo.nb, kWl[ril], kLowNbMax);
        lo.det = kDetLow[static_cast<std::size_t>(lo.nb >> 6)];
        adapt(lo, dlow);

        // Upper band: 2-bit quantiser.
        int eh = sat16(xhigh - hi.s);
        wd = eh >= 0 ? eh : -(eh + 1);
        int mih = wd > ((564 * hi.det) >> 12) ? 2 : 1;
        int ihigh = eh < 0 ? (mih == 2 ? 0 : 1) : (mih == 2 ? 2 : 3);
        int dhigh = (hi.det * kQm2[ihigh]) >> 15;
        hi.nb = updateLogScale(hi.nb, kWh[ihigh], kHighNbMax);
        hi.det = kDetHigh[static_cast<std::size_t>(hi.nb >> 6)];
        adapt(hi, dhigh);

        out[j >> 1] = static_cast<uint8_t>(ilow | (ihigh << 6));
    }
    gEncoder = st;
}

void qxG722Decode(const uint8_t* in, int16_t* pcm, int samples) {
    if (in == nullptr || pcm == nullptr || samples <= 0) return;
    G722State st = gDecoder;
    G722Band& lo = st.band[0];
    G722Band& hi = st.band[1];
    for (int j = 0; j + 1 < samples; j += 2) {
        int code = in[j >> 1];
        int ilow = code & 0x3F;
        int ihigh = (code >> 6) & 0x03;

        // Lower band: output from the 6-bit code, adaptation from its 4 upper bits.
        int rlow = lo.s + ((lo.det * kQm6[ilow]) >> 15);
        if (rlow > 16383) rlow = 16383;
        if (rlow < -16384) rlow = -16384;
        int ril = ilow >> 2;
        int dlowt = (lo.det * kQm4[ril]) >> 15;
        lo.nb = updateLogScale(lo.nb, kWl[ril], kLowNbMax);
        lo.det = kDetLow[static_cast<std::size_t>(lo.nb >> 6)];
        adapt(lo, dlowt);

        int dhigh = (hi.det * kQm2[ihigh]) >> 15;
        int rhigh = dhigh + hi.s;
        if (rhigh > 16383) rhigh = 16383;
        if (rhigh < -16384) rhigh = -16384;
        hi.nb = updateLogScale(hi.nb, kWh[ihigh], kHighNbMax);
        hi.det = kDetHigh[static_cast<std::size_t>(hi.nb >> 6)];
        adapt(hi, dhigh);

        // Receive filter over the band sum and difference (both within 16 bits,
        // as the band signals are limited to 15).
        int xout2, xout1;
        qmf(st, rlow + rhigh, rlow - rhigh, xout2, xout1);
        // Back from the 15-bit band scale to 16-bit output.
        pcm[j] = static_cast<int16_t>(sat16(xout1 >> 13));
        pcm[j + 1] = static_cast<int16_t>(sat16(xout2 >> 13));
    }
    gDecoder = st;
}

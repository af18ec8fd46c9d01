#include "libs/di/dsp_fft.h"

#include <cmath>
#include <cstring>

namespace {

constexpr int kN = DspFft::kHalf;  // 64 complex points

// Four floats side by side; the compiler keeps them in one vector register.
typedef float V4 __attribute__((vector_size(16)));

inline __attribute__((always_inline)) V4 load(const float* p) {
    V4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline __attribute__((always_inline)) void store(float* p, V4 v) { std::memcpy(p, &v, sizeof v); }
inline __attribute__((always_inline)) V4 splat(float x) { return V4{x, x, x, x}; }
inline __attribute__((always_inline)) V4 reversed(V4 v) { return __builtin_shufflevector(v, v, 3, 2, 1, 0); }

// Four complex numbers, their real and imaginary parts in a vector each.
struct C4 {
    V4 r, i;
};
inline __attribute__((always_inline)) C4 operator+(C4 a, C4 b) { return {a.r + b.r, a.i + b.i}; }
inline __attribute__((always_inline)) C4 operator-(C4 a, C4 b) { return {a.r - b.r, a.i - b.i}; }
inline __attribute__((always_inline)) C4 mul(C4 a, V4 wr, V4 wi) { return {a.r * wr - a.i * wi, a.r * wi + a.i * wr}; }
// a times -i.
inline __attribute__((always_inline)) C4 minus_i(C4 a) { return {a.i, -a.r}; }

// The 4-point DFT of a[0..3] (forward: twiddle -i), in place.
inline __attribute__((always_inline)) void dft4(C4* a0, C4* a1, C4* a2, C4* a3) {
    const C4 s02 = *a0 + *a2, d02 = *a0 - *a2, s13 = *a1 + *a3, d13 = minus_i(*a1 - *a3);
    *a0 = s02 + s13;
    *a2 = s02 - s13;
    *a1 = d02 + d13;
    *a3 = d02 - d13;
}

// Transposes four rows of four floats.
inline __attribute__((always_inline)) void transpose(V4& a, V4& b, V4& c, V4& d) {
    const V4 ab0 = __builtin_shufflevector(a, b, 0, 4, 1, 5), ab1 = __builtin_shufflevector(a, b, 2, 6, 3, 7);
    const V4 cd0 = __builtin_shufflevector(c, d, 0, 4, 1, 5), cd1 = __builtin_shufflevector(c, d, 2, 6, 3, 7);
    a = __builtin_shufflevector(ab0, cd0, 0, 1, 4, 5);
    b = __builtin_shufflevector(ab0, cd0, 2, 3, 6, 7);
    c = __builtin_shufflevector(ab1, cd1, 0, 1, 4, 5);
    d = __builtin_shufflevector(ab1, cd1, 2, 3, 6, 7);
}

// In-place forward FFT of 64 points (re, im), natural order in and out, as 4 x 16:
// with n = 16 n1 + n2 and k = k1 + 4 k2,
//   X[k1 + 4 k2] = sum over n2 of W16^(n2 k2) W64^(n2 k1) (sum over n1 of x[16 n1 + n2] W4^(n1 k1)).
// The 4-point sums run on vectors of four n2, the twiddles W64^(n2 k1) too; after a transpose
// each vector holds the four k1 of one n2, and the 16-point sums over n2 (as 4 x 4 again) run
// on those vectors, so that vector k2 holds X[4 k2 .. 4 k2 + 3]: the natural order. The
// loops are unrolled whole (also where the build does not unroll by itself), so the 32
// vectors of the 16-point step live in registers and on the stack by fixed places.
void fft64(const DspFft* f, float* re, float* im) {
    C4 u[16];  // u[n2]: lane k1
    #pragma GCC unroll 4
    for (int c = 0; c < 4; ++c) {
        C4 a[4];
        #pragma GCC unroll 4
        for (int n1 = 0; n1 < 4; ++n1) a[n1] = {load(re + 16 * n1 + 4 * c), load(im + 16 * n1 + 4 * c)};
        dft4(&a[0], &a[1], &a[2], &a[3]);
        #pragma GCC unroll 4
        for (int k1 = 1; k1 < 4; ++k1)
            a[k1] = mul(a[k1], load(f->twiddle64Re[k1 - 1] + 4 * c), load(f->twiddle64Im[k1 - 1] + 4 * c));
        transpose(a[0].r, a[1].r, a[2].r, a[3].r);
        transpose(a[0].i, a[1].i, a[2].i, a[3].i);
        #pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) u[4 * c + j] = a[j];
    }
    // 16 points over n2 = 4 m1 + m2, to k2 = j1 + 4 j2.
    #pragma GCC unroll 4
    for (int m2 = 0; m2 < 4; ++m2) dft4(&u[m2], &u[4 + m2], &u[8 + m2], &u[12 + m2]);
    // u[4 j1 + m2] now holds the sum for j1; it takes W16^(m2 j1).
    #pragma GCC unroll 4
    for (int j1 = 1; j1 < 4; ++j1)
        #pragma GCC unroll 4
        for (int m2 = 1; m2 < 4; ++m2)
            u[4 * j1 + m2] = mul(u[4 * j1 + m2], splat(f->twiddle16Re[m2 * j1]), splat(f->twiddle16Im[m2 * j1]));
    #pragma GCC unroll 4
    for (int j1 = 0; j1 < 4; ++j1) {
        C4* v = u + 4 * j1;
        dft4(&v[0], &v[1], &v[2], &v[3]);
        #pragma GCC unroll 4
        for (int j2 = 0; j2 < 4; ++j2) {
            const int k2 = j1 + 4 * j2;
            store(re + 4 * k2, v[j2].r);
            store(im + 4 * k2, v[j2].i);
        }
    }
}

}  // namespace

bool dspFftInit(DspFft* f) {
    const double pi = 3.14159265358979323846;
    for (int k1 = 1; k1 < 4; ++k1) {
        for (int n2 = 0; n2 < 16; ++n2) {
            f->twiddle64Re[k1 - 1][n2] = static_cast<float>(std::cos(-2 * pi * n2 * k1 / kN));
            f->twiddle64Im[k1 - 1][n2] = static_cast<float>(std::sin(-2 * pi * n2 * k1 / kN));
        }
    }
    for (int p = 0; p < 10; ++p) {
        f->twiddle16Re[p] = static_cast<float>(std::cos(-2 * pi * p / 16));
        f->twiddle16Im[p] = static_cast<float>(std::sin(-2 * pi * p / 16));
    }
    for (int k = 0; k <= kN; ++k) {
        f->splitRe[k] = static_cast<float>(std::cos(-pi * k / kN));
        f->splitIm[k] = static_cast<float>(std::sin(-pi * k / kN));
    }
    return true;
}

void dspFftExit(DspFft*) {}

void dspFftForward(const DspFft* f, const float* in, DspComplex* out) {
    // z[n] = x[2n] + i x[2n+1]; its transform Z gives the even samples' transform
    // E[k] = (Z[k] + conj Z[64-k]) / 2 and the odd samples' O[k] = (Z[k] - conj Z[64-k]) / 2i,
    // and X[k] = E[k] + e^(-2 pi i k / 128) O[k]. Z[64] is Z[0].
    alignas(16) float re[kN + 4], im[kN + 4];
    for (int n = 0; n < kN; n += 4) {
        const V4 a = load(in + 2 * n), b = load(in + 2 * n + 4);
        store(re + n, __builtin_shufflevector(a, b, 0, 2, 4, 6));
        store(im + n, __builtin_shufflevector(a, b, 1, 3, 5, 7));
    }
    fft64(f, re, im);
    re[kN] = re[0];
    im[kN] = im[0];
    const V4 half = splat(0.5f);
    float* o = &out[0].r;
    for (int k = 0; k < kN; k += 4) {
        const V4 ar = load(re + k), ai = load(im + k);
        // Z[64-k] .. Z[61-k], turned round to go with k .. k+3.
        const V4 br = reversed(load(re + kN - 3 - k)), bi = reversed(load(im + kN - 3 - k));
        const V4 er = half * (ar + br), ei = half * (ai - bi);
        const V4 orr = half * (ai + bi), oi = half * (br - ar);
        const V4 cr = load(f->splitRe + k), ci = load(f->splitIm + k);
        const V4 xr = er + orr * cr - oi * ci, xi = ei + orr * ci + oi * cr;
        store(o + 2 * k, __builtin_shufflevector(xr, xi, 0, 4, 1, 5));
        store(o + 2 * k + 4, __builtin_shufflevector(xr, xi, 2, 6, 3, 7));
    }
    out[0] = {re[0] + im[0], 0.0f};
    out[kN] = {re[0] - im[0], 0.0f};
}

void dspFftInverse(const DspFft* f, const DspComplex* in, float* out) {
    // The inverse of the split: Z[k] = E'[k] + i O'[k] with E' = X[k] + conj X[64-k] and
    // O' = (X[k] - conj X[64-k]) e^(2 pi i k / 128); z = the inverse transform of Z (as the
    // forward one with real and imaginary parts swapped) holds 128 x[2n] + i 128 x[2n+1].
    alignas(16) float re[kN], im[kN];
    const float* x = &in[0].r;
    for (int k = 0; k < kN; k += 4) {
        const V4 a0 = load(x + 2 * k), a1 = load(x + 2 * k + 4);
        const V4 ar = __builtin_shufflevector(a0, a1, 0, 2, 4, 6), ai = __builtin_shufflevector(a0, a1, 1, 3, 5, 7);
        // Bins 64-k-3 .. 64-k, turned round to go with k .. k+3.
        const V4 b0 = load(x + 2 * (kN - 3 - k)), b1 = load(x + 2 * (kN - 3 - k) + 4);
        const V4 br = __builtin_shufflevector(b0, b1, 6, 4, 2, 0), bi = __builtin_shufflevector(b0, b1, 7, 5, 3, 1);
        const V4 sr = ar + br, si = ai - bi;
        const V4 dr = ar - br, di = ai + bi;
        const V4 cr = load(f->splitRe + k), ci = -load(f->splitIm + k);
        const V4 tr = dr * cr - di * ci, ti = dr * ci + di * cr;
        store(re + k, sr - ti);
        store(im + k, si + tr);
    }
    // Bins 0 and 64 by their real parts alone.
    re[0] = in[0].r + in[kN].r;
    im[0] = in[0].r - in[kN].r;
    fft64(f, im, re);
    const V4 scale = splat(1.0f / DSP_FRAME);
    for (int n = 0; n < kN; n += 4) {
        const V4 r = load(re + n) * scale, i = load(im + n) * scale;
        store(out + 2 * n, __builtin_shufflevector(r, i, 0, 4, 1, 5));
        store(out + 2 * n + 4, __builtin_shufflevector(r, i, 2, 6, 3, 7));
    }
}

bool dspRingInit(CircularBuffer* cb, CbCriticalSection* lock, int bytes) {
    cb->size = bytes;
    cb->lock = lock;
    qxCBinit(cb);
    return cb->data != nullptr;
}

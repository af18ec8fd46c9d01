// The steps of the 128-point real FFT as templates over the vector width L: four floats a
// vector (one transform) in dsp_fft.cpp, and eight in dsp_fft_avx.cpp, which is built for
// AVX and runs two transforms side by side, the first in lanes 0-3 and the second in lanes
// 4-7 of every vector. Each transform sees the same operations in the same order in both,
// so the two give the same results bit for bit. The templates have internal linkage, so each
// file keeps its own build of them, made for its own instruction set.
//
// Work arrays hold the 64 complex points (plus room for the point 64 = point 0) in groups of
// four: element e of transform t lies at (e / 4) * L + t * 4 + e % 4.
#pragma once

#include <cstring>

#if defined(__AVX__)
#include <immintrin.h>
#endif

#include "libs/di/dsp_fft.h"

namespace {
namespace dsp_kernel {

#define DSP_INLINE inline __attribute__((always_inline))

constexpr int kN = DspFft::kHalf;  // 64 complex points

template <int L> struct VecOf;
template <> struct VecOf<4> { typedef float type __attribute__((vector_size(16))); };
template <> struct VecOf<8> { typedef float type __attribute__((vector_size(32))); };
template <int L> using Vec = typename VecOf<L>::type;

// Floats of a work array.
template <int L> constexpr int kWork = (kN + 4) * L / 4;

template <int L> DSP_INLINE Vec<L> load(const float* p) {
    Vec<L> v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <int L> DSP_INLINE void store(float* p, Vec<L> v) { std::memcpy(p, &v, sizeof v); }
template <int L> DSP_INLINE Vec<L> splat(float x) {
    if constexpr (L == 4) return Vec<4>{x, x, x, x};
    else return Vec<8>{x, x, x, x, x, x, x, x};
}
// In an AVX build, four floats go into or out of one half of an eight-float vector through the
// instructions made for that (a broadcast load, an insert, an extracting store). Written as
// shuffles, each became a full cross-half permute, which some processors run as eight
// micro-operations, several in every loop of the transforms. Only data moves, so both forms
// give the same values; the shuffles stay for a build without AVX.

// Four values of a table, the same for every transform.
template <int L> DSP_INLINE Vec<L> table(const float* p) {
    if constexpr (L == 4) {
        return load<4>(p);
    } else {
#if defined(__AVX__)
        return (Vec<8>)_mm256_broadcast_ps(reinterpret_cast<const __m128*>(p));
#else
        const Vec<4> v = load<4>(p);
        return __builtin_shufflevector(v, v, 0, 1, 2, 3, 0, 1, 2, 3);
#endif
    }
}
// Four values of each transform's own array, from `at` on.
template <int L> DSP_INLINE Vec<L> gather(const float* const* p, int at) {
    if constexpr (L == 4) {
        return load<4>(p[0] + at);
    } else {
#if defined(__AVX__)
        return (Vec<8>)_mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p[0] + at)), _mm_loadu_ps(p[1] + at), 1);
#else
        return __builtin_shufflevector(load<4>(p[0] + at), load<4>(p[1] + at), 0, 1, 2, 3, 4, 5, 6, 7);
#endif
    }
}
template <int L> DSP_INLINE void scatter(float* const* p, int at, Vec<L> v) {
    if constexpr (L == 4) {
        store<4>(p[0] + at, v);
    } else {
#if defined(__AVX__)
        const __m256 w = (__m256)v;
        _mm_storeu_ps(p[0] + at, _mm256_castps256_ps128(w));
        _mm_storeu_ps(p[1] + at, _mm256_extractf128_ps(w, 1));
#else
        store<4>(p[0] + at, __builtin_shufflevector(v, v, 0, 1, 2, 3));
        store<4>(p[1] + at, __builtin_shufflevector(v, v, 4, 5, 6, 7));
#endif
    }
}

// Shuffles within each group of four.
template <int L> DSP_INLINE Vec<L> reversed(Vec<L> a) {
    if constexpr (L == 4) return __builtin_shufflevector(a, a, 3, 2, 1, 0);
    else return __builtin_shufflevector(a, a, 3, 2, 1, 0, 7, 6, 5, 4);
}
template <int L> DSP_INLINE Vec<L> lowPairs(Vec<L> a, Vec<L> b) {  // a0 b0 a1 b1
    if constexpr (L == 4) return __builtin_shufflevector(a, b, 0, 4, 1, 5);
    else return __builtin_shufflevector(a, b, 0, 8, 1, 9, 4, 12, 5, 13);
}
template <int L> DSP_INLINE Vec<L> highPairs(Vec<L> a, Vec<L> b) {  // a2 b2 a3 b3
    if constexpr (L == 4) return __builtin_shufflevector(a, b, 2, 6, 3, 7);
    else return __builtin_shufflevector(a, b, 2, 10, 3, 11, 6, 14, 7, 15);
}
template <int L> DSP_INLINE Vec<L> lowHalves(Vec<L> a, Vec<L> b) {  // a0 a1 b0 b1
    if constexpr (L == 4) return __builtin_shufflevector(a, b, 0, 1, 4, 5);
    else return __builtin_shufflevector(a, b, 0, 1, 8, 9, 4, 5, 12, 13);
}
template <int L> DSP_INLINE Vec<L> highHalves(Vec<L> a, Vec<L> b) {  // a2 a3 b2 b3
    if constexpr (L == 4) return __builtin_shufflevector(a, b, 2, 3, 6, 7);
    else return __builtin_shufflevector(a, b, 2, 3, 10, 11, 6, 7, 14, 15);
}
template <int L> DSP_INLINE Vec<L> evens(Vec<L> a, Vec<L> b) {  // a0 a2 b0 b2
    if constexpr (L == 4) return __builtin_shufflevector(a, b, 0, 2, 4, 6);
    else return __builtin_shufflevector(a, b, 0, 2, 8, 10, 4, 6, 12, 14);
}
template <int L> DSP_INLINE Vec<L> odds(Vec<L> a, Vec<L> b) {  // a1 a3 b1 b3
    if constexpr (L == 4) return __builtin_shufflevector(a, b, 1, 3, 5, 7);
    else return __builtin_shufflevector(a, b, 1, 3, 9, 11, 5, 7, 13, 15);
}
// Elements 4 g + 1 .. 4 g + 4 of each transform of a work array.
template <int L> DSP_INLINE Vec<L> fromSecond(const float* w, int g) {
    if constexpr (L == 4) {
        return load<4>(w + 4 * g + 1);
    } else {
        const Vec<8> a = load<8>(w + 8 * g), b = load<8>(w + 8 * g + 8);
        return __builtin_shufflevector(a, b, 1, 2, 3, 8, 5, 6, 7, 12);
    }
}

// Transposes four rows of four floats (in each group of four).
template <int L> DSP_INLINE void transpose(Vec<L>& a, Vec<L>& b, Vec<L>& c, Vec<L>& d) {
    const Vec<L> ab0 = lowPairs<L>(a, b), ab1 = highPairs<L>(a, b);
    const Vec<L> cd0 = lowPairs<L>(c, d), cd1 = highPairs<L>(c, d);
    a = lowHalves<L>(ab0, cd0);
    b = highHalves<L>(ab0, cd0);
    c = lowHalves<L>(ab1, cd1);
    d = highHalves<L>(ab1, cd1);
}

// Complex numbers, their real and imaginary parts in a vector each.
template <int L> struct Cx {
    Vec<L> r, i;
};
template <int L> DSP_INLINE Cx<L> operator+(Cx<L> a, Cx<L> b) { return {a.r + b.r, a.i + b.i}; }
template <int L> DSP_INLINE Cx<L> operator-(Cx<L> a, Cx<L> b) { return {a.r - b.r, a.i - b.i}; }
template <int L> DSP_INLINE Cx<L> negated(Cx<L> a) { return {-a.r, -a.i}; }
template <int L> DSP_INLINE Cx<L> mul(Cx<L> a, Vec<L> wr, Vec<L> wi) {
    return {a.r * wr - a.i * wi, a.r * wi + a.i * wr};
}
// a times -i.
template <int L> DSP_INLINE Cx<L> minusI(Cx<L> a) { return {a.i, -a.r}; }

// Which points of a step are in use: all, the first half or the second half. A step whose
// input is one half only takes the other half as zeros without adding them; a step whose
// output is wanted in one half only makes that half alone.
enum Half : int { kAll = 0, kFirst = 1, kSecond = 2 };

// The 4-point DFT of a0..a3 (forward: twiddle -i), in place. In: kFirst when a2 and a3 are
// zero, kSecond when a0 and a1 are. Out: kFirst for a0 and a1 alone, kSecond for a2 and a3.
template <int L, int In, int Out>
DSP_INLINE void dft4(Cx<L>& a0, Cx<L>& a1, Cx<L>& a2, Cx<L>& a3) {
    Cx<L> s02, d02, s13, d13;
    if constexpr (In == kFirst) {
        s02 = a0;
        d02 = a0;
        s13 = a1;
        d13 = minusI<L>(a1);
    } else if constexpr (In == kSecond) {
        s02 = a2;
        d02 = negated<L>(a2);
        s13 = a3;
        d13 = minusI<L>(negated<L>(a3));
    } else {
        s02 = a0 + a2;
        d02 = a0 - a2;
        s13 = a1 + a3;
        d13 = minusI<L>(a1 - a3);
    }
    if constexpr (Out != kSecond) {
        a0 = s02 + s13;
        a1 = d02 + d13;
    }
    if constexpr (Out != kFirst) {
        a2 = s02 - s13;
        a3 = d02 - d13;
    }
}

// In-place forward FFT of 64 points (re, im), natural order in and out, as 4 x 16:
// with n = 16 n1 + n2 and k = k1 + 4 k2,
//   X[k1 + 4 k2] = sum over n2 of W16^(n2 k2) W64^(n2 k1) (sum over n1 of x[16 n1 + n2] W4^(n1 k1)).
// The 4-point sums run on vectors of four n2, the twiddles W64^(n2 k1) too; after a transpose
// each vector holds the four k1 of one n2, and the 16-point sums over n2 (as 4 x 4 again) run
// on those vectors, so that vector k2 holds X[4 k2 .. 4 k2 + 3]: the natural order. The
// loops are unrolled whole (also where the build does not unroll by itself), so the 32
// vectors of the 16-point step live in registers and on the stack by fixed places.
// In: the points that may be non-zero (n1 < 2 or n1 >= 2); Out: the points wanted (k2 < 8 or
// k2 >= 8). Points not wanted are left as they were.
template <int L, int In, int Out>
DSP_INLINE void fft64(const DspFft* f, float* re, float* im) {
    Cx<L> u[16];  // u[n2]: lane k1
    #pragma GCC unroll 4
    for (int c = 0; c < 4; ++c) {
        Cx<L> a[4] = {};
        #pragma GCC unroll 4
        for (int n1 = 0; n1 < 4; ++n1) {
            if ((In == kFirst && n1 >= 2) || (In == kSecond && n1 < 2)) continue;
            a[n1] = {load<L>(re + L * (4 * n1 + c)), load<L>(im + L * (4 * n1 + c))};
        }
        dft4<L, In, kAll>(a[0], a[1], a[2], a[3]);
        #pragma GCC unroll 4
        for (int k1 = 1; k1 < 4; ++k1)
            a[k1] = mul<L>(a[k1], table<L>(f->twiddle64Re[k1 - 1] + 4 * c), table<L>(f->twiddle64Im[k1 - 1] + 4 * c));
        transpose<L>(a[0].r, a[1].r, a[2].r, a[3].r);
        transpose<L>(a[0].i, a[1].i, a[2].i, a[3].i);
        #pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) u[4 * c + j] = a[j];
    }
    // 16 points over n2 = 4 m1 + m2, to k2 = j1 + 4 j2.
    #pragma GCC unroll 4
    for (int m2 = 0; m2 < 4; ++m2) dft4<L, kAll, kAll>(u[m2], u[4 + m2], u[8 + m2], u[12 + m2]);
    // u[4 j1 + m2] now holds the sum for j1; it takes W16^(m2 j1).
    #pragma GCC unroll 4
    for (int j1 = 1; j1 < 4; ++j1)
        #pragma GCC unroll 4
        for (int m2 = 1; m2 < 4; ++m2)
            u[4 * j1 + m2] = mul<L>(u[4 * j1 + m2], splat<L>(f->twiddle16Re[m2 * j1]), splat<L>(f->twiddle16Im[m2 * j1]));
    #pragma GCC unroll 4
    for (int j1 = 0; j1 < 4; ++j1) {
        Cx<L>* v = u + 4 * j1;
        dft4<L, kAll, Out>(v[0], v[1], v[2], v[3]);
        #pragma GCC unroll 4
        for (int j2 = 0; j2 < 4; ++j2) {
            if ((Out == kFirst && j2 >= 2) || (Out == kSecond && j2 < 2)) continue;
            const int k2 = j1 + 4 * j2;
            store<L>(re + L * k2, v[j2].r);
            store<L>(im + L * k2, v[j2].i);
        }
    }
}

// The forward transform's last step, from the complex transform Z in the work arrays to the
// split bins of each transform's spectrum: with E[k] = (Z[k] + conj Z[64-k]) / 2 the even
// samples' transform and O[k] = (Z[k] - conj Z[64-k]) / 2i the odd samples', X[k] = E[k] +
// e^(-2 pi i k / 128) O[k]. Z[64] is Z[0].
template <int L>
DSP_INLINE void splitForward(const DspFft* f, float* re, float* im, float* const* outRe, float* const* outIm) {
    store<L>(re + L * 16, load<L>(re));
    store<L>(im + L * 16, load<L>(im));
    const Vec<L> half = splat<L>(0.5f);
    for (int k = 0; k < kN; k += 4) {
        const Vec<L> ar = load<L>(re + L * (k / 4)), ai = load<L>(im + L * (k / 4));
        // Z[64-k] .. Z[61-k], turned round to go with k .. k+3.
        const Vec<L> br = reversed<L>(fromSecond<L>(re, 15 - k / 4));
        const Vec<L> bi = reversed<L>(fromSecond<L>(im, 15 - k / 4));
        const Vec<L> er = half * (ar + br), ei = half * (ai - bi);
        const Vec<L> orr = half * (ai + bi), oi = half * (br - ar);
        const Vec<L> cr = table<L>(f->splitRe + k), ci = table<L>(f->splitIm + k);
        const Vec<L> xr = er + orr * cr - oi * ci, xi = ei + orr * ci + oi * cr;
        scatter<L>(outRe, k, xr);
        scatter<L>(outIm, k, xi);
    }
    #pragma GCC unroll 2
    for (int t = 0; t < L / 4; ++t) {
        const float z0r = re[4 * t], z0i = im[4 * t];
        outRe[t][0] = z0r + z0i;
        outIm[t][0] = 0.0f;
        outRe[t][kN] = z0r - z0i;
        outIm[t][kN] = 0.0f;
    }
}

// The inverse transform's first step: the inverse of the split, Z[k] = E'[k] + i O'[k] with
// E' = X[k] + conj X[64-k] and O' = (X[k] - conj X[64-k]) e^(2 pi i k / 128). The inverse
// transform of Z (the forward one with real and imaginary parts swapped) then holds
// 128 x[2n] + i 128 x[2n+1]. Bins 0 and 64 count by their real parts alone.
template <int L>
DSP_INLINE void splitInverse(const DspFft* f, const float* const* inRe, const float* const* inIm, float* re,
                             float* im) {
    for (int k = 0; k < kN; k += 4) {
        const Vec<L> ar = gather<L>(inRe, k), ai = gather<L>(inIm, k);
        // Bins 64-k-3 .. 64-k, turned round to go with k .. k+3.
        const Vec<L> br = reversed<L>(gather<L>(inRe, kN - 3 - k)), bi = reversed<L>(gather<L>(inIm, kN - 3 - k));
        const Vec<L> sr = ar + br, si = ai - bi;
        const Vec<L> dr = ar - br, di = ai + bi;
        const Vec<L> cr = table<L>(f->splitRe + k), ci = -table<L>(f->splitIm + k);
        const Vec<L> tr = dr * cr - di * ci, ti = dr * ci + di * cr;
        store<L>(re + L * (k / 4), sr - ti);
        store<L>(im + L * (k / 4), si + tr);
    }
    #pragma GCC unroll 2
    for (int t = 0; t < L / 4; ++t) {
        re[4 * t] = inRe[t][0] + inRe[t][kN];
        im[4 * t] = inRe[t][0] - inRe[t][kN];
    }
}

// Samples 2n and 2n+1 of each frame for n in [from, to), scaled by 1/128, from the inverse
// complex transform in the work arrays, to out[t] from the frame's sample 2 from on.
template <int L>
DSP_INLINE void framesOut(const float* re, const float* im, int from, int to, float* const* out) {
    const Vec<L> scale = splat<L>(1.0f / DSP_FRAME);
    for (int n = from; n < to; n += 4) {
        const Vec<L> r = load<L>(re + L * (n / 4)) * scale, i = load<L>(im + L * (n / 4)) * scale;
        scatter<L>(out, 2 * (n - from), lowPairs<L>(r, i));
        scatter<L>(out, 2 * (n - from) + 4, highPairs<L>(r, i));
    }
}

template <int L>
DSP_INLINE void inverseLate(const DspFft* f, const float* const* inRe, const float* const* inIm, float* const* late) {
    alignas(32) float re[kWork<L>], im[kWork<L>];
    splitInverse<L>(f, inRe, inIm, re, im);
    fft64<L, kAll, kSecond>(f, im, re);
    framesOut<L>(re, im, kN / 2, kN, late);
}

template <int L>
DSP_INLINE void keepEarly(const DspFft* f, float* const* specRe, float* const* specIm) {
    alignas(32) float re[kWork<L>], im[kWork<L>];
    splitInverse<L>(f, specRe, specIm, re, im);
    fft64<L, kAll, kFirst>(f, im, re);
    // The first 64 samples, scaled as the inverse transform gives them, are the even and odd
    // samples of the first 32 points; the last 32 points are the cut samples.
    const Vec<L> scale = splat<L>(1.0f / DSP_FRAME);
    for (int g = 0; g < 8; ++g) {
        store<L>(re + L * g, load<L>(re + L * g) * scale);
        store<L>(im + L * g, load<L>(im + L * g) * scale);
    }
    fft64<L, kFirst, kAll>(f, re, im);
    splitForward<L>(f, re, im, specRe, specIm);
}

}  // namespace dsp_kernel
}  // namespace

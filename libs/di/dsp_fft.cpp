#include "libs/di/dsp_fft.h"

#include <cmath>
#include <cstring>

#include "libs/di/dsp_fft_avx.h"
#include "libs/di/dsp_fft_kernel.h"

namespace {

using namespace dsp_kernel;
using V4 = Vec<4>;

// Samples 2n and 2n+1 of a real frame for n in [from, to) into the work arrays.
DSP_HOT void framesIn(const float* in, int from, int to, float* re, float* im) {
    for (int n = from; n < to; n += 4) {
        const V4 a = load<4>(in + 2 * (n - from)), b = load<4>(in + 2 * (n - from) + 4);
        store<4>(re + n, evens<4>(a, b));
        store<4>(im + n, odds<4>(a, b));
    }
}

}  // namespace

// The section's bounds, which the linker provides.
extern "C" {
extern const char __start_duvra_dsp_hot[] __attribute__((visibility("hidden")));
extern const char __stop_duvra_dsp_hot[] __attribute__((visibility("hidden")));
}

void dspWarm(const void* state, unsigned long bytes) {
    // After the thread has slept, the hop's code and state are mostly out of the caches, and
    // each line the hop then reaches waits for memory on its own. Asked for together here,
    // the lines come in side by side: the code to the second-level cache (the instruction
    // cache fills from there quickly), the state to the first-level data cache, to be written.
    for (const char* p = __start_duvra_dsp_hot; p < __stop_duvra_dsp_hot; p += 64) __builtin_prefetch(p, 0, 2);
    const char* d = static_cast<const char*>(state);
    for (unsigned long at = 0; at < bytes; at += 64) __builtin_prefetch(d + at, 1, 3);
}

bool dspFftHasPairs() {
#if defined(DSP_FFT_WIDE) && (defined(__x86_64__) || defined(__i386__))
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx");
#else
    return false;
#endif
}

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
    f->pairs = dspFftHasPairs();
    return true;
}

void dspFftExit(DspFft*) {}

DSP_HOT void dspFftForwardSplit(const DspFft* f, const float* in, float* outRe, float* outIm) {
    // z[n] = x[2n] + i x[2n+1]; its transform Z gives the frame's bins (splitForward).
    alignas(32) float re[kWork<4>], im[kWork<4>];
    framesIn(in, 0, kN, re, im);
    fft64<4, kAll, kAll>(f, re, im);
    float* const specRe[1] = {outRe};
    float* const specIm[1] = {outIm};
    splitForward<4>(f, re, im, specRe, specIm);
}

DSP_HOT void dspFftForwardLate(const DspFft* f, const float* late, float* outRe, float* outIm) {
    // The first 32 points z[n] are zero.
    alignas(32) float re[kWork<4>], im[kWork<4>];
    framesIn(late, kN / 2, kN, re, im);
    fft64<4, kSecond, kAll>(f, re, im);
    float* const specRe[1] = {outRe};
    float* const specIm[1] = {outIm};
    splitForward<4>(f, re, im, specRe, specIm);
}

DSP_HOT void dspFftInverseSplit(const DspFft* f, const float* inRe, const float* inIm, float* out) {
    alignas(32) float re[kWork<4>], im[kWork<4>];
    const float* const specRe[1] = {inRe};
    const float* const specIm[1] = {inIm};
    splitInverse<4>(f, specRe, specIm, re, im);
    fft64<4, kAll, kAll>(f, im, re);
    float* const frames[1] = {out};
    framesOut<4>(re, im, 0, kN, frames);
}

void dspFftInverseLate(const DspFft* f, const float* inRe, const float* inIm, float* late) {
    const float* const specRe[1] = {inRe};
    const float* const specIm[1] = {inIm};
    float* const frames[1] = {late};
    inverseLate<4>(f, specRe, specIm, frames);
}

DSP_HOT void dspFftInverseLatePair(const DspFft* f, const float* re0, const float* im0, float* late0,
                           const float* re1, const float* im1, float* late1) {
    if (f->pairs && dspFftInverseLatePairWide(f, re0, im0, late0, re1, im1, late1)) return;
    dspFftInverseLate(f, re0, im0, late0);
    dspFftInverseLate(f, re1, im1, late1);
}

void dspFftKeepEarly(const DspFft* f, float* re, float* im) {
    float* const specRe[1] = {re};
    float* const specIm[1] = {im};
    keepEarly<4>(f, specRe, specIm);
}

DSP_HOT void dspFftKeepEarlyPair(const DspFft* f, float* re0, float* im0, float* re1, float* im1) {
    if (f->pairs && dspFftKeepEarlyPairWide(f, re0, im0, re1, im1)) return;
    dspFftKeepEarly(f, re0, im0);
    dspFftKeepEarly(f, re1, im1);
}

void dspFftForward(const DspFft* f, const float* in, DspComplex* out) {
    // As dspFftForwardSplit, the bins written side by side.
    alignas(32) float re[kWork<4>], im[kWork<4>];
    framesIn(in, 0, kN, re, im);
    fft64<4, kAll, kAll>(f, re, im);
    re[kN] = re[0];
    im[kN] = im[0];
    const V4 half = splat<4>(0.5f);
    float* o = &out[0].r;
    for (int k = 0; k < kN; k += 4) {
        const V4 ar = load<4>(re + k), ai = load<4>(im + k);
        const V4 br = reversed<4>(load<4>(re + kN - 3 - k)), bi = reversed<4>(load<4>(im + kN - 3 - k));
        const V4 er = half * (ar + br), ei = half * (ai - bi);
        const V4 orr = half * (ai + bi), oi = half * (br - ar);
        const V4 cr = load<4>(f->splitRe + k), ci = load<4>(f->splitIm + k);
        const V4 xr = er + orr * cr - oi * ci, xi = ei + orr * ci + oi * cr;
        store<4>(o + 2 * k, lowPairs<4>(xr, xi));
        store<4>(o + 2 * k + 4, highPairs<4>(xr, xi));
    }
    out[0] = {re[0] + im[0], 0.0f};
    out[kN] = {re[0] - im[0], 0.0f};
}

void dspFftInverse(const DspFft* f, const DspComplex* in, float* out) {
    // As dspFftInverseSplit, the bins read side by side.
    alignas(32) float re[kWork<4>], im[kWork<4>];
    const float* x = &in[0].r;
    for (int k = 0; k < kN; k += 4) {
        const V4 a0 = load<4>(x + 2 * k), a1 = load<4>(x + 2 * k + 4);
        const V4 ar = evens<4>(a0, a1), ai = odds<4>(a0, a1);
        const V4 b0 = load<4>(x + 2 * (kN - 3 - k)), b1 = load<4>(x + 2 * (kN - 3 - k) + 4);
        const V4 br = reversed<4>(evens<4>(b0, b1)), bi = reversed<4>(odds<4>(b0, b1));
        const V4 sr = ar + br, si = ai - bi;
        const V4 dr = ar - br, di = ai + bi;
        const V4 cr = load<4>(f->splitRe + k), ci = -load<4>(f->splitIm + k);
        const V4 tr = dr * cr - di * ci, ti = dr * ci + di * cr;
        store<4>(re + k, sr - ti);
        store<4>(im + k, si + tr);
    }
    re[0] = in[0].r + in[kN].r;
    im[0] = in[0].r - in[kN].r;
    fft64<4, kAll, kAll>(f, im, re);
    float* const frames[1] = {out};
    framesOut<4>(re, im, 0, kN, frames);
}

DSP_HOT void dspSamplesOut(const float* in, int16_t* out, int n) {
    typedef int32_t I4 __attribute__((vector_size(16)));
    const V4 limit = splat<4>(1073741824.0f);
    const I4 top = {32767, 32767, 32767, 32767}, bottom = {-32768, -32768, -32768, -32768};
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const V4 x = load<4>(in + i);
        const I4 inside = (x < limit) & (x > -limit);
        if ((inside[0] & inside[1] & inside[2] & inside[3]) == 0) {
            for (int j = i; j < i + 4; ++j) out[j] = dspSampleOut(in[j]);
            continue;
        }
        // Toward zero, then one step away from zero where the fraction left is a half or more;
        // the fraction is exact, as in dspRoundHalfAway. A true comparison is -1 in each lane.
        I4 t = __builtin_convertvector(x, I4);
        const V4 fraction = x - __builtin_convertvector(t, V4);
        t -= fraction >= splat<4>(0.5f);
        t += fraction <= splat<4>(-0.5f);
        t = t > top ? top : t;
        t = t < bottom ? bottom : t;
        for (int j = 0; j < 4; ++j) out[i + j] = static_cast<int16_t>(t[j]);
    }
    for (; i < n; ++i) out[i] = dspSampleOut(in[i]);
}

bool dspRingInit(CircularBuffer* cb, CbCriticalSection* lock, int bytes) {
    cb->size = bytes;
    cb->lock = lock;
    qxCBinit(cb);
    return cb->data != nullptr;
}

#include "libs/di/dsp_fft.h"

#include <cmath>
#include <cstring>

namespace {

constexpr int kN = DspFft::kHalf;  // 64 complex points

// Four floats side by side; the compiler keeps them in one vector register.
typedef float V4 __attribute__((vector_size(16)));

V4 load(const float* p) {
    V4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
void store(float* p, V4 v) { std::memcpy(p, &v, sizeof v); }

// Reverses the order of four floats.
V4 reversed(V4 v) { return __builtin_shuffle(v, (__attribute__((vector_size(16))) int){3, 2, 1, 0}); }

// The twiddles of the stage of h butterflies per group (h = 32, 16, 8, 4: one after the other).
int stage_offset(int h) { return kN - 2 * h; }

// In-place forward FFT of 64 points (re, im) taken in bit-reversed order, decimation in
// time: the output is in natural order. The first two stages run as one radix-4 step per
// group of four; the stages of 4, 8, 16 and 32 butterflies per group run four at a time.
void fft64_in_reversed(const DspFft* f, float* re, float* im) {
    for (int b = 0; b < kN; b += 4) {
        float* r = re + b;
        float* i = im + b;
        // Butterflies of 1, then of 2 (twiddles 1 and -i).
        const float a0r = r[0] + r[1], a0i = i[0] + i[1];
        const float a1r = r[0] - r[1], a1i = i[0] - i[1];
        const float a2r = r[2] + r[3], a2i = i[2] + i[3];
        const float tr = i[2] - i[3], ti = r[3] - r[2];
        r[0] = a0r + a2r;
        i[0] = a0i + a2i;
        r[2] = a0r - a2r;
        i[2] = a0i - a2i;
        r[1] = a1r + tr;
        i[1] = a1i + ti;
        r[3] = a1r - tr;
        i[3] = a1i - ti;
    }
    for (int h = 4; h < kN; h *= 2) {
        const float* wr = f->stageRe + stage_offset(h);
        const float* wi = f->stageIm + stage_offset(h);
        for (int b = 0; b < kN; b += 2 * h) {
            for (int j = 0; j < h; j += 4) {
                const V4 ur = load(re + b + j), ui = load(im + b + j);
                const V4 vr = load(re + b + j + h), vi = load(im + b + j + h);
                const V4 cr = load(wr + j), ci = load(wi + j);
                const V4 tr = vr * cr - vi * ci, ti = vr * ci + vi * cr;
                store(re + b + j, ur + tr);
                store(im + b + j, ui + ti);
                store(re + b + j + h, ur - tr);
                store(im + b + j + h, ui - ti);
            }
        }
    }
}

// In-place forward FFT of 64 points (re, im) in natural order, decimation in frequency: the
// output is in bit-reversed order. The stages of 32, 16, 8 and 4 butterflies per group run
// four at a time; the last two stages run as one radix-4 step per group of four.
void fft64_out_reversed(const DspFft* f, float* re, float* im) {
    for (int h = kN / 2; h >= 4; h /= 2) {
        const float* wr = f->stageRe + stage_offset(h);
        const float* wi = f->stageIm + stage_offset(h);
        for (int b = 0; b < kN; b += 2 * h) {
            for (int j = 0; j < h; j += 4) {
                const V4 ur = load(re + b + j), ui = load(im + b + j);
                const V4 tr = load(re + b + j + h), ti = load(im + b + j + h);
                const V4 cr = load(wr + j), ci = load(wi + j);
                const V4 dr = ur - tr, di = ui - ti;
                store(re + b + j, ur + tr);
                store(im + b + j, ui + ti);
                store(re + b + j + h, dr * cr - di * ci);
                store(im + b + j + h, dr * ci + di * cr);
            }
        }
    }
    for (int b = 0; b < kN; b += 4) {
        float* r = re + b;
        float* i = im + b;
        // Butterflies of 2 (twiddles 1 and -i), then of 1.
        const float a0r = r[0] + r[2], a0i = i[0] + i[2];
        const float a2r = r[0] - r[2], a2i = i[0] - i[2];
        const float a1r = r[1] + r[3], a1i = i[1] + i[3];
        const float a3r = i[1] - i[3], a3i = r[3] - r[1];
        r[0] = a0r + a1r;
        i[0] = a0i + a1i;
        r[1] = a0r - a1r;
        i[1] = a0i - a1i;
        r[2] = a2r + a3r;
        i[2] = a2i + a3i;
        r[3] = a2r - a3r;
        i[3] = a2i - a3i;
    }
}

}  // namespace

bool dspFftInit(DspFft* f) {
    const double pi = 3.14159265358979323846;
    for (int h = kN / 2; h >= 4; h /= 2) {
        for (int j = 0; j < h; ++j) {
            f->stageRe[stage_offset(h) + j] = static_cast<float>(std::cos(-pi * j / h));
            f->stageIm[stage_offset(h) + j] = static_cast<float>(std::sin(-pi * j / h));
        }
    }
    for (int k = 0; k <= kN; ++k) {
        f->splitRe[k] = static_cast<float>(std::cos(-pi * k / kN));
        f->splitIm[k] = static_cast<float>(std::sin(-pi * k / kN));
    }
    for (int k = 0; k < kN; ++k) {
        int r = 0;
        for (int bit = 0; bit < 6; ++bit) r |= ((k >> bit) & 1) << (5 - bit);
        f->reversed[k] = static_cast<uint8_t>(r);
    }
    return true;
}

void dspFftExit(DspFft*) {}

void dspFftForward(const DspFft* f, const float* in, DspComplex* out) {
    // z[n] = x[2n] + i x[2n+1]; its transform Z gives the even samples' transform
    // E[k] = (Z[k] + conj Z[64-k]) / 2 and the odd samples' O[k] = (Z[k] - conj Z[64-k]) / 2i,
    // and X[k] = E[k] + e^(-2 pi i k / 128) O[k]. Z[64] is Z[0].
    alignas(16) float re[kN + 4], im[kN + 4];
    const uint8_t* at = f->reversed;
    for (int n = 0; n < kN; ++n) {
        re[at[n]] = in[2 * n];
        im[at[n]] = in[2 * n + 1];
    }
    fft64_in_reversed(f, re, im);
    re[kN] = re[0];
    im[kN] = im[0];
    const V4 half = {0.5f, 0.5f, 0.5f, 0.5f};
    float* o = &out[0].r;
    for (int k = 0; k < kN; k += 4) {
        const V4 ar = load(re + k), ai = load(im + k);
        const V4 br = reversed(load(re + kN - 3 - k)), bi = reversed(load(im + kN - 3 - k));
        const V4 er = half * (ar + br), ei = half * (ai - bi);
        const V4 orr = half * (ai + bi), oi = half * (br - ar);
        const V4 cr = load(f->splitRe + k), ci = load(f->splitIm + k);
        const V4 xr = er + orr * cr - oi * ci, xi = ei + orr * ci + oi * cr;
        typedef int I4 __attribute__((vector_size(16)));
        store(o + 2 * k, __builtin_shuffle(xr, xi, (I4){0, 4, 1, 5}));
        store(o + 2 * k + 4, __builtin_shuffle(xr, xi, (I4){2, 6, 3, 7}));
    }
    out[0] = {re[0] + im[0], 0.0f};
    out[kN] = {re[0] - im[0], 0.0f};
}

void dspFftInverse(const DspFft* f, const DspComplex* in, float* out) {
    // The inverse of the split: Z[k] = E'[k] + i O'[k] with E' = X[k] + conj X[64-k] and
    // O' = (X[k] - conj X[64-k]) e^(2 pi i k / 128); z = the inverse transform of Z (as the
    // forward one with real and imaginary parts swapped) holds 128 x[2n] + i 128 x[2n+1].
    alignas(16) float re[kN], im[kN];
    typedef int I4 __attribute__((vector_size(16)));
    const float* x = &in[0].r;
    for (int k = 0; k < kN; k += 4) {
        const V4 a0 = load(x + 2 * k), a1 = load(x + 2 * k + 4);
        const V4 ar = __builtin_shuffle(a0, a1, (I4){0, 2, 4, 6}), ai = __builtin_shuffle(a0, a1, (I4){1, 3, 5, 7});
        // Bins 64-k-3 .. 64-k, turned round to go with k .. k+3.
        const V4 b0 = load(x + 2 * (kN - 3 - k)), b1 = load(x + 2 * (kN - 3 - k) + 4);
        const V4 br = __builtin_shuffle(b0, b1, (I4){6, 4, 2, 0}), bi = __builtin_shuffle(b0, b1, (I4){7, 5, 3, 1});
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
    fft64_out_reversed(f, im, re);
    const uint8_t* at = f->reversed;
    const float scale = 1.0f / DSP_FRAME;
    for (int n = 0; n < kN; ++n) {
        out[2 * n] = re[at[n]] * scale;
        out[2 * n + 1] = im[at[n]] * scale;
    }
}

bool dspRingInit(CircularBuffer* cb, CbCriticalSection* lock, int bytes) {
    cb->size = bytes;
    cb->lock = lock;
    qxCBinit(cb);
    return cb->data != nullptr;
}

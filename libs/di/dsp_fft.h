// Real FFT of the 128-sample frames of the echo canceller and the noise reducer, and the
// set-up and release of the rings and buffers both keep around it.
//
// The transform is the one of a 64-point complex FFT over the even and odd samples, split
// into the 65 bins of the real frame. The complex FFT runs as 4 x 16 points (and the 16 as
// 4 x 4) on vectors of four values, with the real and imaginary parts apart, so that no step
// runs value by value: each hop of the echo canceller takes 28 of these transforms, so they
// are most of its cost.
//
// Spectra come in two layouts: interleaved (DspComplex, bin by bin) and split (the real parts
// in one array and the imaginary parts in another, DSP_SPLIT floats each), which the bin
// loops of the canceller and the reducer run on four bins a step without shuffling. The
// transforms that know half of a frame to be zero, or need only half of it, leave out the
// steps that would add those zeros or make the unused half: their results are the same as
// those of the whole transforms (at most the sign of a zero differs).
#pragma once

#include <cmath>
#include <cstdint>

#include "media/circular_buffer.h"

inline constexpr int DSP_FRAME = 128;
inline constexpr int DSP_HOP = 64;
inline constexpr int DSP_BINS = DSP_FRAME / 2 + 1;
// Floats of each array of a split spectrum: the 65 bins and room for whole vectors of eight
// beyond them. The transforms neither read nor write bins past 64; callers keep them zero.
inline constexpr int DSP_SPLIT = 72;

struct DspComplex {
    float r;
    float i;
};

// A split spectrum with its arrays side by side.
struct DspSpectrum {
    alignas(32) float re[DSP_SPLIT];
    alignas(32) float im[DSP_SPLIT];
};

// The tables of the transform (twiddle factors).
struct DspFft {
    static constexpr int kHalf = DSP_FRAME / 2;  // points of the complex FFT
    alignas(16) float twiddle64Re[3][16];        // e^(-2 pi i n k / 64), k = 1..3, n = 0..15
    alignas(16) float twiddle64Im[3][16];
    float twiddle16Re[10];                       // e^(-2 pi i p / 16), p = 0..9
    float twiddle16Im[10];
    alignas(16) float splitRe[kHalf + 4];        // e^(-2 pi i k / 128), k = 0..64
    alignas(16) float splitIm[kHalf + 4];
    // The pair transforms run two at once on vectors of eight (set by dspFftInit when the
    // processor has them; clearing it makes them run one after the other, as the same code
    // for one transform).
    bool pairs;
};

// The code that every hop of the canceller and the reducer runs lies in one section of its
// own, so a block that comes after the thread has slept can ask for all of it at once.
#define DSP_HOT __attribute__((section("duvra_dsp_hot")))

// Asks the memory system for the hot code and for a tool's state before its hops run.
void dspWarm(const void* state, unsigned long bytes);

// Fills the tables; true (kept for the callers' set-up checks).
bool dspFftInit(DspFft* f);
void dspFftExit(DspFft* f);
// 128 real samples -> 65 bins: out[k] = sum of in[n] e^(-2 pi i k n / 128); the imaginary
// parts of bins 0 and 64 are 0.
void dspFftForward(const DspFft* f, const float* in, DspComplex* out);
// 65 bins -> 128 real samples, scaled by 1/128 so that inverse(forward(x)) == x. The
// imaginary parts of bins 0 and 64 are not read (those of a real frame's are 0).
void dspFftInverse(const DspFft* f, const DspComplex* in, float* out);

// The same two transforms on split spectra (bins 0..64 of re and im).
void dspFftForwardSplit(const DspFft* f, const float* in, float* re, float* im);
void dspFftInverseSplit(const DspFft* f, const float* re, const float* im, float* out);
// The forward transform of a frame whose first 64 samples are zero and whose last 64 are
// `late`.
void dspFftForwardLate(const DspFft* f, const float* late, float* re, float* im);
// The last 64 samples of the inverse transform.
void dspFftInverseLate(const DspFft* f, const float* re, const float* im, float* late);
// The same for two spectra at once.
void dspFftInverseLatePair(const DspFft* f, const float* re0, const float* im0, float* late0,
                           const float* re1, const float* im1, float* late1);
// In place: the spectrum of the first 64 samples of the spectrum's frame, the last 64 set to
// zero (the inverse transform, the cut and the forward transform, as one).
void dspFftKeepEarly(const DspFft* f, float* re, float* im);
// The same for two spectra at once.
void dspFftKeepEarlyPair(const DspFft* f, float* re0, float* im0, float* re1, float* im1);

// std::lround of a sample without the library call: the fraction the truncation leaves is
// exact, so halves round away from zero as there.
inline long dspRoundHalfAway(float x) {
    if (!(std::fabs(x) < 1e15f)) return std::lround(x);
    long t = static_cast<long>(x);
    const float fraction = x - static_cast<float>(t);
    if (fraction >= 0.5f) ++t;
    else if (fraction <= -0.5f) --t;
    return t;
}

// A sample rounded as dspRoundHalfAway does and kept within the range of int16_t.
inline int16_t dspSampleOut(float x) {
    const long r = dspRoundHalfAway(x);
    return static_cast<int16_t>(r > 32767 ? 32767 : (r < -32768 ? -32768 : r));
}

// out[i] = dspSampleOut(in[i]) for i below n. Four samples a step where all four lie within
// +-2^30 (the usual case), so that the rounding and the bounds run on vectors; a group with a value beyond that, an infinity or a
// NaN goes sample by sample. Either way each sample gets the same value.
void dspSamplesOut(const float* in, int16_t* out, int n);

// Makes a ring of `bytes` guarded by `lock`; false when its storage could not be had.
bool dspRingInit(CircularBuffer* cb, CbCriticalSection* lock, int bytes);

// Frees a processor's two sample buffers and its state with the state's transform, and clears
// the pointers.
template <typename State>
void dspReleaseBuffers(int16_t*& first, int16_t*& second, State*& state) {
    delete[] first;
    delete[] second;
    if (state != nullptr) dspFftExit(&state->fft);
    delete state;
    first = nullptr;
    second = nullptr;
    state = nullptr;
}

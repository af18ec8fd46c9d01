// Real FFT of the 128-sample frames of the echo canceller and the noise reducer, and the
// set-up and release of the rings and buffers both keep around it.
//
// The transform is the one of a 64-point complex FFT over the even and odd samples, split
// into the 65 bins of the real frame. The complex FFT runs as 4 x 16 points (and the 16 as
// 4 x 4) on vectors of four values, with the real and imaginary parts apart, so that no step
// runs value by value: each hop of the echo canceller takes 28 of these transforms, so they
// are most of its cost.
#pragma once

#include <cstdint>

#include "media/circular_buffer.h"

inline constexpr int DSP_FRAME = 128;
inline constexpr int DSP_HOP = 64;
inline constexpr int DSP_BINS = DSP_FRAME / 2 + 1;

struct DspComplex {
    float r;
    float i;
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
};

// Fills the tables; true (kept for the callers' set-up checks).
bool dspFftInit(DspFft* f);
void dspFftExit(DspFft* f);
// 128 real samples -> 65 bins: out[k] = sum of in[n] e^(-2 pi i k n / 128); the imaginary
// parts of bins 0 and 64 are 0.
void dspFftForward(const DspFft* f, const float* in, DspComplex* out);
// 65 bins -> 128 real samples, scaled by 1/128 so that inverse(forward(x)) == x. The
// imaginary parts of bins 0 and 64 are not read (those of a real frame's are 0).
void dspFftInverse(const DspFft* f, const DspComplex* in, float* out);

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

// Real FFT of the 128-sample frames of the echo canceller and the noise reducer (KISS FFT),
// and the set-up and release of the rings and buffers both keep around it.
#pragma once

#include <cstdint>

#include <kiss_fftr.h>

#include "media/circular_buffer.h"

inline constexpr int DSP_FRAME = 128;
inline constexpr int DSP_HOP = 64;
inline constexpr int DSP_BINS = DSP_FRAME / 2 + 1;

struct DspFft {
    kiss_fftr_cfg forward = nullptr;
    kiss_fftr_cfg inverse = nullptr;
};

// False when memory runs out (nothing kept).
bool dspFftInit(DspFft* f);
void dspFftExit(DspFft* f);
// 128 real samples -> 65 bins.
void dspFftForward(const DspFft* f, const float* in, kiss_fft_cpx* out);
// 65 bins -> 128 real samples, scaled by 1/128 so that inverse(forward(x)) == x.
void dspFftInverse(const DspFft* f, const kiss_fft_cpx* in, float* out);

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

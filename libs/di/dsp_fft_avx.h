// The pair transforms on vectors of eight floats (dsp_fft_avx.cpp, built for AVX where the
// compiler targets x86). Each returns false, having done nothing, in a build without them;
// callers run them only when the processor has AVX (dspFftInit sets DspFft::pairs).
#pragma once

#include "libs/di/dsp_fft.h"

// True when the processor can run the pair transforms on vectors of eight.
bool dspFftHasPairs();
bool dspFftKeepEarlyPairWide(const DspFft* f, float* re0, float* im0, float* re1, float* im1);
bool dspFftInverseLatePairWide(const DspFft* f, const float* re0, const float* im0, float* late0,
                               const float* re1, const float* im1, float* late1);

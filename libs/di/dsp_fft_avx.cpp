// The pair transforms of dsp_fft.cpp on vectors of eight floats: two transforms side by side,
// the same steps as one transform on vectors of four. This file alone is built for AVX (see
// CMakeLists.txt), and its code runs only once dspFftInit has found AVX on the processor.
#include "libs/di/dsp_fft_avx.h"

#if defined(__AVX__)

#include "libs/di/dsp_fft_kernel.h"

DSP_HOT bool dspFftKeepEarlyPairWide(const DspFft* f, float* re0, float* im0, float* re1, float* im1) {
    float* const re[2] = {re0, re1};
    float* const im[2] = {im0, im1};
    dsp_kernel::keepEarly<8>(f, re, im);
    return true;
}

DSP_HOT bool dspFftInverseLatePairWide(const DspFft* f, const float* re0, const float* im0, float* late0,
                               const float* re1, const float* im1, float* late1) {
    const float* const re[2] = {re0, re1};
    const float* const im[2] = {im0, im1};
    float* const late[2] = {late0, late1};
    dsp_kernel::inverseLate<8>(f, re, im, late);
    return true;
}

#else

bool dspFftKeepEarlyPairWide(const DspFft*, float*, float*, float*, float*) { return false; }

bool dspFftInverseLatePairWide(const DspFft*, const float*, const float*, float*, const float*,
                               const float*, float*) {
    return false;
}

#endif

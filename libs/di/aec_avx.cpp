// The echo canceller's bin loops (aec_bins.h) on vectors of eight floats. This file is built
// for AVX (see CMakeLists.txt); its code runs only once dspFftInit has found AVX on the
// processor. Each returns false, having done nothing, in a build without AVX.
#include "libs/di/aec_avx.h"

#if defined(__AVX__)

#include "libs/di/aec_bins.h"

DSP_HOT bool aecFilterSumsWide(const DspSpectrum* ring, int newest, int count, const DspSpectrum* b, const DspSpectrum* f,
                       DspSpectrum* yb, DspSpectrum* yf) {
    aec_bins::filterSums<8>(ring, newest, count, b, f, yb, yf);
    return true;
}

DSP_HOT bool aecAdaptWide(DspSpectrum* w, const DspSpectrum* ring, int newest, int count, const float* norm,
                  const DspSpectrum* e) {
    aec_bins::adapt<8>(w, ring, newest, count, norm, *e);
    return true;
}

#else

bool aecFilterSumsWide(const DspSpectrum*, int, int, const DspSpectrum*, const DspSpectrum*, DspSpectrum*,
                       DspSpectrum*) {
    return false;
}

bool aecAdaptWide(DspSpectrum*, const DspSpectrum*, int, int, const float*, const DspSpectrum*) { return false; }

#endif

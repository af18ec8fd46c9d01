// The echo canceller's bin loops on vectors of eight floats (aec_avx.cpp).
#pragma once

#include "libs/di/dsp_fft.h"

bool aecFilterSumsWide(const DspSpectrum* ring, int newest, int count, const DspSpectrum* b, const DspSpectrum* f,
                       DspSpectrum* yb, DspSpectrum* yf);
bool aecAdaptWide(DspSpectrum* w, const DspSpectrum* ring, int newest, int count, const float* norm,
                  const DspSpectrum* e);

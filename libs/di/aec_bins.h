// The echo canceller's loops over the bins of its partitions, as templates over the vector
// width L: vectors of four floats in aec.cpp, of eight in aec_avx.cpp (built for AVX, run
// only where dspFftInit found AVX). Each bin sees the same products and sums in the same
// order at either width, so the two give the same results bit for bit. Internal linkage, as
// the transform's templates (dsp_fft_kernel.h).
#pragma once

#include "libs/di/dsp_fft.h"
#include "libs/di/dsp_fft_kernel.h"

namespace {
namespace aec_bins {

using dsp_kernel::load;
using dsp_kernel::splat;
using dsp_kernel::store;
using dsp_kernel::Vec;

// yb += sum over p of b[p] x[p] and yf += sum over p of f[p] x[p], where x[p] is ring[(newest
// + p) % count]: (w.r x.r - w.i x.i, w.r x.i + w.i x.r) per bin, the partitions in order.
template <int L>
DSP_INLINE void filterSums(const DspSpectrum* ring, int newest, int count, const DspSpectrum* b,
                           const DspSpectrum* f, DspSpectrum* yb, DspSpectrum* yf) {
    for (int p = 0; p < count; ++p) {
        const DspSpectrum& x = ring[(newest + p) % count];
        for (int k = 0; k < DSP_SPLIT; k += L) {
            const Vec<L> xr = load<L>(x.re + k), xi = load<L>(x.im + k);
            const Vec<L> br = load<L>(b[p].re + k), bi = load<L>(b[p].im + k);
            const Vec<L> fr = load<L>(f[p].re + k), fi = load<L>(f[p].im + k);
            store<L>(yb->re + k, load<L>(yb->re + k) + (br * xr - bi * xi));
            store<L>(yb->im + k, load<L>(yb->im + k) + (br * xi + bi * xr));
            store<L>(yf->re + k, load<L>(yf->re + k) + (fr * xr - fi * xi));
            store<L>(yf->im + k, load<L>(yf->im + k) + (fr * xi + fi * xr));
        }
    }
}

// w[p] += n conj(x[p]) e, x[p] as above: (x.r e.r + x.i e.i, x.r e.i - x.i e.r) times n.
template <int L>
DSP_INLINE void adapt(DspSpectrum* w, const DspSpectrum* ring, int newest, int count, const float* norm,
                      const DspSpectrum& e) {
    for (int p = 0; p < count; ++p) {
        const DspSpectrum& x = ring[(newest + p) % count];
        for (int k = 0; k < DSP_SPLIT; k += L) {
            const Vec<L> n = load<L>(norm + k);
            const Vec<L> xr = load<L>(x.re + k), xi = load<L>(x.im + k);
            const Vec<L> er = load<L>(e.re + k), ei = load<L>(e.im + k);
            store<L>(w[p].re + k, load<L>(w[p].re + k) + n * (xr * er + xi * ei));
            store<L>(w[p].im + k, load<L>(w[p].im + k) + n * (xr * ei - xi * er));
        }
    }
}

}  // namespace aec_bins
}  // namespace

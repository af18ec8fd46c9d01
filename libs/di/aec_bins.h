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
// + p) % count]: (w.r x.r - w.i x.i, w.r x.i + w.i x.r) per bin, the partitions in order. The
// bins are the outer loop, so each vector of sums stays in registers over the partitions, and
// the ring is walked as its two runs (from newest to its end, then from its start), so no
// index is wrapped; each bin's sum is taken in the same order.
template <int L>
DSP_INLINE void filterSumsRun(const DspSpectrum* x, const DspSpectrum* b, const DspSpectrum* f, int n, int k,
                              Vec<L>& ybr, Vec<L>& ybi, Vec<L>& yfr, Vec<L>& yfi) {
    for (int p = 0; p < n; ++p) {
        const Vec<L> xr = load<L>(x[p].re + k), xi = load<L>(x[p].im + k);
        const Vec<L> br = load<L>(b[p].re + k), bi = load<L>(b[p].im + k);
        const Vec<L> fr = load<L>(f[p].re + k), fi = load<L>(f[p].im + k);
        ybr = ybr + (br * xr - bi * xi);
        ybi = ybi + (br * xi + bi * xr);
        yfr = yfr + (fr * xr - fi * xi);
        yfi = yfi + (fr * xi + fi * xr);
    }
}

template <int L>
DSP_INLINE void filterSums(const DspSpectrum* ring, int newest, int count, const DspSpectrum* b,
                           const DspSpectrum* f, DspSpectrum* yb, DspSpectrum* yf) {
    const int first = count - newest;  // partitions in ring[newest .. count)
    for (int k = 0; k < DSP_SPLIT; k += L) {
        Vec<L> ybr = load<L>(yb->re + k), ybi = load<L>(yb->im + k);
        Vec<L> yfr = load<L>(yf->re + k), yfi = load<L>(yf->im + k);
        filterSumsRun<L>(ring + newest, b, f, first, k, ybr, ybi, yfr, yfi);
        filterSumsRun<L>(ring, b + first, f + first, newest, k, ybr, ybi, yfr, yfi);
        store<L>(yb->re + k, ybr);
        store<L>(yb->im + k, ybi);
        store<L>(yf->re + k, yfr);
        store<L>(yf->im + k, yfi);
    }
}

// w[p] += n conj(x[p]) e, x[p] as above: (x.r e.r + x.i e.i, x.r e.i - x.i e.r) times n. The
// bins are the outer loop, so n and e are loaded once for all partitions; the ring's two runs
// as above.
template <int L>
DSP_INLINE void adaptRun(DspSpectrum* w, const DspSpectrum* x, int n, int k, Vec<L> step, Vec<L> er, Vec<L> ei) {
    for (int p = 0; p < n; ++p) {
        const Vec<L> xr = load<L>(x[p].re + k), xi = load<L>(x[p].im + k);
        store<L>(w[p].re + k, load<L>(w[p].re + k) + step * (xr * er + xi * ei));
        store<L>(w[p].im + k, load<L>(w[p].im + k) + step * (xr * ei - xi * er));
    }
}

template <int L>
DSP_INLINE void adapt(DspSpectrum* w, const DspSpectrum* ring, int newest, int count, const float* norm,
                      const DspSpectrum& e) {
    const int first = count - newest;
    for (int k = 0; k < DSP_SPLIT; k += L) {
        const Vec<L> n = load<L>(norm + k);
        const Vec<L> er = load<L>(e.re + k), ei = load<L>(e.im + k);
        adaptRun<L>(w, ring + newest, first, k, n, er, ei);
        adaptRun<L>(w + first, ring, newest, k, n, er, ei);
    }
}

}  // namespace aec_bins
}  // namespace

// Echo canceller: a partitioned-block frequency-domain adaptive filter of 12 partitions of
// 64 taps (768 taps, 96 ms at 8 kHz) on frames of 128 samples advancing by 64 (hops).
//
// The pipeline's blocks and the hops meet in three rings (captured MIC, far-end REF,
// processed OUT): each captured block is queued, as many hops run as it takes to have more
// than one block of output, and one block of output goes back in place. The first block
// after init comes back unchanged, so the canceller has one block of latency.
//
// Two filters: a background filter adapts on every hop (normalised step per bin, gradient
// constrained to 64 taps per partition); the foreground filter, whose error is the output,
// takes the background's coefficients when they cancel clearly better, and gives its own
// back when the background has gone astray (double talk). So near-end speech never drives
// the output's filter away from the echo path.
#include <cmath>
#include <cstring>
#include <new>

#include "libs/di/aec_avx.h"
#include "libs/di/aec_bins.h"
#include "libs/di/dsp_fft.h"
#include "libs/di/dsp_fft_kernel.h"
#include "libs/di/qx_lib_di.h"
#include "media/circular_buffer.h"

namespace {

constexpr int kPartitions = 12;
constexpr float kStep = 0.4f;            // background's normalised step
constexpr float kPowerSmooth = 0.15f;    // weight of the newest reference power per bin

// Spectra in the transform's split layout; the bins past 64 stay zero.
using Spectrum = DspSpectrum;

struct EchoCancellerState {
    DspFft fft;
    Spectrum refSpectra[kPartitions];  // a ring of the partitions' spectra: see filterEstimates()
    int newest;                        // the slot of the newest partition
    Spectrum background[kPartitions];  // coefficients
    Spectrum foreground[kPartitions];
    float refFrame[DSP_FRAME];
    alignas(16) float refPower[DSP_SPLIT];
    float backgroundError;    // smoothed error powers of the two filters
    float foregroundError;
    float micPower;
    int rate;
};

struct EchoCanceller {
    CircularBuffer mic, ref, out;
    CbCriticalSection micLock, refLock, outLock;
    int16_t* micHop = nullptr;
    int16_t* refHop = nullptr;
    EchoCancellerState* state = nullptr;
    bool initialised = false;
    bool firstBlock = false;
    bool haveReference = false;
};

EchoCanceller g_aec;

void release() {
    qxCBexit(&g_aec.mic);
    qxCBexit(&g_aec.ref);
    qxCBexit(&g_aec.out);
    dspReleaseBuffers(g_aec.micHop, g_aec.refHop, g_aec.state);
    g_aec.initialised = false;
}

using V4 = dsp_kernel::Vec<4>;
V4 load(const float* p) { return dsp_kernel::load<4>(p); }
void store(float* p, V4 v) { dsp_kernel::store<4>(p, v); }
V4 splat(float x) { return dsp_kernel::splat<4>(x); }

// For both filters: Y = sum over partitions of W[p] X[p], then the last 64 samples of its
// inverse transform. One pass over the far end's spectra serves the two. The spectra stay in
// their slots of the ring and the newest one takes the oldest one's, so a hop moves none of
// them: the far end's spectrum p hops old is refSpectra[(newest + p) % kPartitions].
DSP_HOT void filterEstimates(const EchoCancellerState& s, float* background64, float* foreground64) {
    Spectrum yb = {}, yf = {};
    if (!s.fft.pairs ||
        !aecFilterSumsWide(s.refSpectra, s.newest, kPartitions, s.background, s.foreground, &yb, &yf)) {
        aec_bins::filterSums<4>(s.refSpectra, s.newest, kPartitions, s.background, s.foreground, &yb, &yf);
    }
    dspFftInverseLatePair(&s.fft, yb.re, yb.im, background64, yf.re, yf.im, foreground64);
}

// One hop: 64 new captured and far-end samples in, 64 samples of output.
DSP_HOT void hop(EchoCancellerState& s, const int16_t* mic, const int16_t* ref, int16_t* out) {
    // Reference frame and the newest partition's spectrum.
    std::memmove(s.refFrame, s.refFrame + DSP_HOP, DSP_HOP * sizeof(float));
    for (int i = 0; i < DSP_HOP; ++i) s.refFrame[DSP_HOP + i] = ref[i];
    s.newest = (s.newest + kPartitions - 1) % kPartitions;
    Spectrum& newest = s.refSpectra[s.newest];
    dspFftForwardSplit(&s.fft, s.refFrame, newest.re, newest.im);
    for (int k = 0; k < DSP_SPLIT; k += 4) {
        const V4 xr = load(newest.re + k), xi = load(newest.im + k);
        const V4 power = xr * xr + xi * xi;
        store(s.refPower + k, splat(1 - kPowerSmooth) * load(s.refPower + k) + splat(kPowerSmooth) * power);
    }

    alignas(16) float bgEstimate[DSP_HOP], fgEstimate[DSP_HOP];
    filterEstimates(s, bgEstimate, fgEstimate);
    // The errors and the squares four samples a step; the energies then add the squares in
    // sample order.
    alignas(16) float bgError[DSP_HOP], fgErr[DSP_HOP];
    alignas(16) float bgSquare[DSP_HOP], fgSquare[DSP_HOP], micSquare[DSP_HOP];
    for (int i = 0; i < DSP_HOP; i += 4) {
        const V4 m = {static_cast<float>(mic[i]), static_cast<float>(mic[i + 1]), static_cast<float>(mic[i + 2]),
                      static_cast<float>(mic[i + 3])};
        const V4 b = m - load(bgEstimate + i), f = m - load(fgEstimate + i);
        store(bgError + i, b);
        store(fgErr + i, f);
        store(bgSquare + i, b * b);
        store(fgSquare + i, f * f);
        store(micSquare + i, m * m);
    }
    float bgEnergy = 0, fgEnergy = 0, micEnergy = 0;
    for (int i = 0; i < DSP_HOP; ++i) {
        bgEnergy += bgSquare[i];
        fgEnergy += fgSquare[i];
        micEnergy += micSquare[i];
    }

    // Background adaptation: W[p] += step * conj(X[p]) E / (P + delta), each partition's
    // impulse response kept to its 64 taps. E is the transform of the frame of 64 zeros and
    // the background's error.
    Spectrum e = {};
    dspFftForwardLate(&s.fft, bgError, e.re, e.im);
    float total = 0;
    for (int k = 0; k < DSP_BINS; ++k) total += s.refPower[k];
    const float delta = 1e-3f * total / DSP_BINS + 1e4f;
    alignas(32) float norm[DSP_SPLIT];
    for (int k = 0; k < DSP_SPLIT; k += 4) {
        store(norm + k, splat(kStep) / (splat(kPartitions) * load(s.refPower + k) + splat(delta)));
    }
    if (!s.fft.pairs || !aecAdaptWide(s.background, s.refSpectra, s.newest, kPartitions, norm, &e))
        aec_bins::adapt<4>(s.background, s.refSpectra, s.newest, kPartitions, norm, e);
    for (int p = 0; p < kPartitions; p += 2) {
        Spectrum &w0 = s.background[p], &w1 = s.background[p + 1];
        dspFftKeepEarlyPair(&s.fft, w0.re, w0.im, w1.re, w1.im);
    }

    // Which filter serves the output: smoothed error powers over about 10 hops.
    const float a = 0.1f;
    s.backgroundError = (1 - a) * s.backgroundError + a * bgEnergy;
    s.foregroundError = (1 - a) * s.foregroundError + a * fgEnergy;
    s.micPower = (1 - a) * s.micPower + a * micEnergy;
    if (s.backgroundError < 0.7f * s.foregroundError) {
        std::memcpy(s.foreground, s.background, sizeof s.foreground);
        s.foregroundError = s.backgroundError;
    } else if (s.backgroundError > 4.0f * s.foregroundError &&
               s.backgroundError > s.micPower) {
        // The background does worse than no filter at all and far worse than the
        // foreground: near-end speech pushed it off; start it again from the foreground.
        std::memcpy(s.background, s.foreground, sizeof s.background);
        s.backgroundError = s.foregroundError;
    }

    dspSamplesOut(fgErr, out, DSP_HOP);
}

}  // namespace

QX_EXPORT int qxAECinit(int blockSamples, int rate, int delaySamples, int bufferCount) {
    if (g_aec.initialised) return 1;
    if (blockSamples < 1 || blockSamples > 4096 || bufferCount < 1 || bufferCount > 64 ||
        rate < 1 || delaySamples < 0 || delaySamples > 1024) {
        return 0;
    }
    const int ringBytes = (blockSamples * bufferCount + 8) * 4;
    g_aec.state = new (std::nothrow) EchoCancellerState{};
    // A hop is read whole into micHop, so a block shorter than a hop still gets room for one.
    g_aec.micHop = new (std::nothrow) int16_t[((blockSamples > DSP_HOP ? blockSamples : DSP_HOP) + 16) * 2]();
    g_aec.refHop = new (std::nothrow) int16_t[delaySamples * 64 + 544]();
    bool ok = g_aec.state != nullptr && g_aec.micHop != nullptr && g_aec.refHop != nullptr &&
              dspFftInit(&g_aec.state->fft) && dspRingInit(&g_aec.mic, &g_aec.micLock, ringBytes) &&
              dspRingInit(&g_aec.ref, &g_aec.refLock, ringBytes) &&
              dspRingInit(&g_aec.out, &g_aec.outLock, ringBytes);
    if (!ok) {
        release();
        return 0;
    }
    g_aec.state->rate = rate;
    g_aec.firstBlock = true;
    g_aec.haveReference = false;
    g_aec.initialised = true;
    return 1;
}

QX_EXPORT int qxAECexit() {
    if (!g_aec.initialised) return 0;
    release();
    return 1;
}

QX_EXPORT DSP_HOT int qxAECsaveRefBuf(const int16_t* farEnd, int count) {
    if (farEnd == nullptr || count < 0 || count > (1 << 24)) return 0;
    const int n = count * 2;
    if (!qxCBisSpaceAvailable(&g_aec.ref, n)) return qxCBgetSpaceAvailable(&g_aec.ref);
    qxCBwrite(&g_aec.ref, reinterpret_cast<const uint8_t*>(farEnd), n);
    g_aec.haveReference = true;
    return 0;
}

QX_EXPORT DSP_HOT int qxAECoperate(int16_t* mic, int count) {
    if (!g_aec.initialised || mic == nullptr || count < 1 || count > (1 << 24)) return 0;
    if (!g_aec.haveReference) return 1;  // nothing to cancel yet: the block passes
    const int n = count * 2;
    if (!qxCBisSpaceAvailable(&g_aec.mic, n)) return 0;
    qxCBwrite(&g_aec.mic, reinterpret_cast<const uint8_t*>(mic), n);
    if (g_aec.firstBlock) {
        g_aec.firstBlock = false;
        return 1;
    }
    if (!qxCBisEnoughData(&g_aec.ref, n) || !qxCBisEnoughData(&g_aec.mic, n)) return 0;
    if (!qxCBisEnoughData(&g_aec.out, n)) {
        const int hopBytes = DSP_HOP * 2;
        dspWarm(g_aec.state, sizeof *g_aec.state);
        while (qxCBgetUsedData(&g_aec.out) <= n && qxCBisEnoughData(&g_aec.mic, hopBytes) &&
               qxCBisEnoughData(&g_aec.ref, hopBytes)) {
            qxCBread(&g_aec.mic, reinterpret_cast<uint8_t*>(g_aec.micHop), hopBytes);
            qxCBread(&g_aec.ref, reinterpret_cast<uint8_t*>(g_aec.refHop), hopBytes);
            int16_t out[DSP_HOP];
            hop(*g_aec.state, g_aec.micHop, g_aec.refHop, out);
            qxCBwrite(&g_aec.out, reinterpret_cast<const uint8_t*>(out), hopBytes);
        }
    }
    if (!qxCBisEnoughData(&g_aec.out, n)) return 0;
    qxCBread(&g_aec.out, reinterpret_cast<uint8_t*>(mic), n);
    return 1;
}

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

#include "libs/di/dsp_fft.h"
#include "libs/di/qx_lib_di.h"
#include "media/circular_buffer.h"

namespace {

constexpr int kPartitions = 12;
constexpr float kStep = 0.4f;            // background's normalised step
constexpr float kPowerSmooth = 0.15f;    // weight of the newest reference power per bin

struct Spectra {
    DspComplex bins[kPartitions][DSP_BINS];
};

struct EchoCancellerState {
    DspFft fft;
    Spectra refSpectra;       // newest partition first
    Spectra background;       // coefficients
    Spectra foreground;
    float refFrame[DSP_FRAME];
    float refPower[DSP_BINS];
    float backgroundError;    // smoothed error powers of the two filters
    float foregroundError;
    float micPower;
    int gain;                 // Q14 gain of the output, 16384 = 1.0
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

// Y = sum over partitions of W[p] X[p], then the last 64 samples of its inverse transform.
void filterEstimate(const EchoCancellerState& s, const Spectra& w, float* estimate64) {
    DspComplex y[DSP_BINS] = {};
    for (int p = 0; p < kPartitions; ++p) {
        for (int k = 0; k < DSP_BINS; ++k) {
            const DspComplex& a = w.bins[p][k];
            const DspComplex& x = s.refSpectra.bins[p][k];
            y[k].r += a.r * x.r - a.i * x.i;
            y[k].i += a.r * x.i + a.i * x.r;
        }
    }
    float time[DSP_FRAME];
    dspFftInverse(&s.fft, y, time);
    std::memcpy(estimate64, time + DSP_HOP, DSP_HOP * sizeof(float));
}

// One hop: 64 new captured and far-end samples in, 64 samples of output.
void hop(EchoCancellerState& s, const int16_t* mic, const int16_t* ref, int16_t* out) {
    // Reference frame and the newest partition's spectrum.
    std::memmove(s.refFrame, s.refFrame + DSP_HOP, DSP_HOP * sizeof(float));
    for (int i = 0; i < DSP_HOP; ++i) s.refFrame[DSP_HOP + i] = ref[i];
    std::memmove(&s.refSpectra.bins[1], &s.refSpectra.bins[0],
                 (kPartitions - 1) * sizeof(s.refSpectra.bins[0]));
    dspFftForward(&s.fft, s.refFrame, s.refSpectra.bins[0]);
    for (int k = 0; k < DSP_BINS; ++k) {
        const DspComplex& x = s.refSpectra.bins[0][k];
        float power = x.r * x.r + x.i * x.i;
        s.refPower[k] = (1 - kPowerSmooth) * s.refPower[k] + kPowerSmooth * power;
    }

    float bgEstimate[DSP_HOP], fgEstimate[DSP_HOP];
    filterEstimate(s, s.background, bgEstimate);
    filterEstimate(s, s.foreground, fgEstimate);
    float bgError[DSP_FRAME] = {};
    float fgErr[DSP_HOP];
    float bgEnergy = 0, fgEnergy = 0, micEnergy = 0;
    for (int i = 0; i < DSP_HOP; ++i) {
        bgError[DSP_HOP + i] = mic[i] - bgEstimate[i];
        fgErr[i] = mic[i] - fgEstimate[i];
        bgEnergy += bgError[DSP_HOP + i] * bgError[DSP_HOP + i];
        fgEnergy += fgErr[i] * fgErr[i];
        micEnergy += 1.0f * mic[i] * mic[i];
    }

    // Background adaptation: W[p] += step * conj(X[p]) E / (P + delta), each partition's
    // impulse response kept to its 64 taps.
    DspComplex e[DSP_BINS];
    dspFftForward(&s.fft, bgError, e);
    float total = 0;
    for (int k = 0; k < DSP_BINS; ++k) total += s.refPower[k];
    const float delta = 1e-3f * total / DSP_BINS + 1e4f;
    float norm[DSP_BINS];
    for (int k = 0; k < DSP_BINS; ++k) norm[k] = kStep / (kPartitions * s.refPower[k] + delta);
    for (int p = 0; p < kPartitions; ++p) {
        DspComplex* w = s.background.bins[p];
        const DspComplex* x = s.refSpectra.bins[p];
        for (int k = 0; k < DSP_BINS; ++k) {
            w[k].r += norm[k] * (x[k].r * e[k].r + x[k].i * e[k].i);
            w[k].i += norm[k] * (x[k].r * e[k].i - x[k].i * e[k].r);
        }
        float taps[DSP_FRAME];
        dspFftInverse(&s.fft, w, taps);
        std::memset(taps + DSP_HOP, 0, DSP_HOP * sizeof(float));
        dspFftForward(&s.fft, taps, w);
    }

    // Which filter serves the output: smoothed error powers over about 10 hops.
    const float a = 0.1f;
    s.backgroundError = (1 - a) * s.backgroundError + a * bgEnergy;
    s.foregroundError = (1 - a) * s.foregroundError + a * fgEnergy;
    s.micPower = (1 - a) * s.micPower + a * micEnergy;
    if (s.backgroundError < 0.7f * s.foregroundError) {
        s.foreground = s.background;
        s.foregroundError = s.backgroundError;
    } else if (s.backgroundError > 4.0f * s.foregroundError &&
               s.backgroundError > s.micPower) {
        // The background does worse than no filter at all and far worse than the
        // foreground: near-end speech pushed it off; start it again from the foreground.
        s.background = s.foreground;
        s.backgroundError = s.foregroundError;
    }

    for (int i = 0; i < DSP_HOP; ++i) {
        long v = std::lround(fgErr[i]) * s.gain >> 14;
        out[i] = static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
    }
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
    g_aec.micHop = new (std::nothrow) int16_t[(blockSamples + 16) * 2]();
    g_aec.refHop = new (std::nothrow) int16_t[delaySamples * 64 + 544]();
    bool ok = g_aec.state != nullptr && g_aec.micHop != nullptr && g_aec.refHop != nullptr &&
              dspFftInit(&g_aec.state->fft) && dspRingInit(&g_aec.mic, &g_aec.micLock, ringBytes) &&
              dspRingInit(&g_aec.ref, &g_aec.refLock, ringBytes) &&
              dspRingInit(&g_aec.out, &g_aec.outLock, ringBytes);
    if (!ok) {
        release();
        return 0;
    }
    g_aec.state->gain = 16384;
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

QX_EXPORT int qxAECsaveRefBuf(const int16_t* farEnd, int count) {
    if (farEnd == nullptr || count < 0 || count > (1 << 24)) return 0;
    const int n = count * 2;
    if (!qxCBisSpaceAvailable(&g_aec.ref, n)) return qxCBgetSpaceAvailable(&g_aec.ref);
    qxCBwrite(&g_aec.ref, reinterpret_cast<const uint8_t*>(farEnd), n);
    g_aec.haveReference = true;
    return 0;
}

QX_EXPORT int qxAECoperate(int16_t* mic, int count) {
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

// Noise reducer: a spectral-gain suppressor (decision-directed a-priori SNR and the
// log-spectral amplitude gain after Ephraim and Malah, refined in a second step from the
// frame's own estimate) with a minimum-tracking noise estimate, on frames of 128 samples advancing by
// 64, with the square root of a triangle as analysis and synthesis window (their product
// adds up to 1 across hops).
//
// Blocks and frames meet in two rings (captured PCM, processed OUT) as in the echo
// canceller: the first block after init comes back unchanged, then one block of latency.
// The noise estimate follows the first frames quickly (mode 1), is then handed to the
// minimum tracker (mode 2, one frame) and tracked from there on (mode 3).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "libs/di/dsp_fft.h"
#include "libs/di/dsp_fft_kernel.h"
#include "libs/di/qx_lib_di.h"
#include "media/circular_buffer.h"

namespace {

constexpr float kGainFloor = 0.05f;         // -26 dB
constexpr float kMinBias = 1.2f;           // noise estimate over the smoothed minimum
constexpr int kMinWindow = 150;             // frames over which the minimum is sought (1.2 s)
// The most noise a bin is taken to hold: what white noise at RMS 4,000 (-18 dB of full
// scale) puts in one bin (its power times the sum of the squared window, half the frame). A
// microphone's noise lies far below; a steady sound that fills a bin above this (a held tone
// or vowel at a speaking level) is signal, which the minimum tracker would otherwise follow
// as noise and take down to the gain floor once it had lasted a window.
constexpr float kNoiseCeiling = 4000.0f * 4000.0f * (DSP_FRAME / 2);

struct NoiseReducerState {
    DspFft fft;
    float window[DSP_FRAME];
    float overlap[DSP_HOP];
    // Per bin, with room for whole vectors past bin 64 (those bins never reach the output).
    alignas(16) float smoothedPower[DSP_SPLIT];
    alignas(16) float noise[DSP_SPLIT];
    alignas(16) float minimum[DSP_SPLIT];      // running minimum of the smoothed power
    alignas(16) float minimumNext[DSP_SPLIT];  // minimum of the window being gathered
    alignas(16) float presence[DSP_SPLIT];     // smoothed speech presence 0..1
    alignas(16) float prevClean[DSP_SPLIT];    // power of the previous frame's enhanced spectrum
    float powerSmooth;             // time smoothing of the power for the minimum tracker
    float gainSmooth;              // weight of the previous frame in the a-priori SNR
    int lowBins;                   // bins below this get gain 0
    int windowCount;
};

struct NoiseReducer {
    CircularBuffer pcm, out;
    CbCriticalSection pcmLock, outLock;
    int16_t* frame = nullptr;      // 128 samples used
    int16_t* outBuffer = nullptr;  // 64 samples used
    NoiseReducerState* state = nullptr;
    bool initialised = false;
    bool firstBlock = false;
    bool primed = false;
    int mode = 1;
    int counter = 0;
};

NoiseReducer g_nc;

void release() {
    qxCBexit(&g_nc.pcm);
    qxCBexit(&g_nc.out);
    dspReleaseBuffers(g_nc.frame, g_nc.outBuffer, g_nc.state);
    g_nc.initialised = false;
}

void stateInit(NoiseReducerState& s, int rate) {
    for (int i = 0; i < DSP_HOP; ++i) {
        // Square root of a triangle: t = 256 i + 128 of 16384 at the centre.
        float t = (256.0f * i + 128.0f) / 16384.0f;
        s.window[i] = std::sqrt(t);
        s.window[DSP_FRAME - 1 - i] = s.window[i];
    }
    for (int k = 0; k < DSP_SPLIT; ++k) {
        s.noise[k] = 1;
        s.minimum[k] = s.minimumNext[k] = 1e30f;
    }
    s.powerSmooth = 0.7f;
    s.gainSmooth = 0.98f;
    s.lowBins = std::max(1, DSP_BINS * 200 / rate);
}

// Exponential integral E1 (Abramowitz and Stegun 5.1.53 and 5.1.56).
DSP_HOT float expIntegral(float v) {
    if (v < 1) {
        return -std::log(v) - 0.57721566f +
               v * (0.99999193f + v * (-0.24991055f + v * (0.05519968f + v * (-0.00976004f + v * 0.00107857f))));
    }
    float num = v * v + 2.334733f * v + 0.250621f;
    float den = v * v + 3.330657f * v + 1.681534f;
    return std::exp(-v) / v * num / den;
}

// The bin loops run four bins a step (the bins past 64 included); each bin sees the same
// operations as one bin at a time, and the minimum, maximum and clamp below choose as
// std::min, std::max and std::clamp do, so the results are the same.
using V4 = dsp_kernel::Vec<4>;
V4 load(const float* p) { return dsp_kernel::load<4>(p); }
void store(float* p, V4 v) { dsp_kernel::store<4>(p, v); }
V4 splat(float x) { return dsp_kernel::splat<4>(x); }
V4 minOf(V4 a, V4 b) { return b < a ? b : a; }
V4 maxOf(V4 a, V4 b) { return a < b ? b : a; }
V4 clampOf(V4 v, float lo, float hi) { return minOf(maxOf(v, splat(lo)), splat(hi)); }

// Noise estimate: minimum of the smoothed power over a window, with the power itself
// averaged in where speech is unlikely (speech presence from the ratio to the minimum).
DSP_HOT void noiseUpdate(NoiseReducerState& s, const float* power, int mode) {
    if (mode == 1) {
        for (int k = 0; k < DSP_SPLIT; k += 4)
            store(s.noise + k, load(s.noise + k) / splat(3) + load(power + k) * splat(2) / splat(3));
        return;
    }
    if (mode == 2) {
        // Hand the quick estimate to the tracker.
        for (int k = 0; k < DSP_SPLIT; ++k) {
            s.minimum[k] = s.minimumNext[k] = s.noise[k];
            s.presence[k] = 0;
        }
        s.windowCount = 0;
    }
    for (int k = 0; k < DSP_SPLIT; k += 4) {
        const V4 smoothed = load(s.smoothedPower + k);
        store(s.minimum + k, minOf(load(s.minimum + k), smoothed));
        store(s.minimumNext + k, minOf(load(s.minimumNext + k), smoothed));
    }
    if (++s.windowCount >= kMinWindow) {
        s.windowCount = 0;
        for (int k = 0; k < DSP_SPLIT; k += 4) {
            const V4 smoothed = load(s.smoothedPower + k);
            store(s.minimum + k, minOf(load(s.minimumNext + k), smoothed));
            store(s.minimumNext + k, smoothed);
        }
    }
    for (int k = 0; k < DSP_SPLIT; k += 4) {
        const V4 minimum = load(s.minimum + k);
        const V4 ratio = load(s.smoothedPower + k) / maxOf(minimum, splat(1e-3f));
        const V4 present = ratio > splat(5.0f) ? splat(1.0f) : splat(0.0f);
        const V4 presence = splat(0.8f) * load(s.presence + k) + splat(0.2f) * present;
        store(s.presence + k, presence);
        const V4 alpha = splat(0.95f) + splat(0.05f) * presence;
        const V4 noise = alpha * load(s.noise + k) + (splat(1) - alpha) * load(power + k);
        // Speech leaks into the average; the tracked minimum (times its bias below the
        // mean of noise) bounds it, so the estimate falls back within a window.
        store(s.noise + k, minOf(noise, splat(kMinBias) * minimum));
    }
}

// True when all 128 samples of the frame are zero.
DSP_HOT bool frameSilent(const int16_t* in) {
    int16_t any = 0;
    for (int i = 0; i < DSP_FRAME; ++i) any |= in[i];
    return any == 0;
}

// One frame of 128 samples in, 64 samples of output.
DSP_HOT void frameProcess(NoiseReducerState& s, const int16_t* in, int mode, int16_t* out) {
    // A frame of zeros has a spectrum of zeros: the trackers below still take its zero power,
    // but whatever gain the bins got, they would scale zeros, so neither transform nor the gain
    // is worked out for it.
    const bool silent = frameSilent(in);
    alignas(16) float re[DSP_SPLIT] = {}, im[DSP_SPLIT] = {};
    if (!silent) {
        float x[DSP_FRAME];
        for (int i = 0; i < DSP_FRAME; ++i) x[i] = in[i] * s.window[i];
        dspFftForwardSplit(&s.fft, x, re, im);
    }
    // The power at [1 + k], with the neighbours the smoothing takes at the ends beside it.
    alignas(16) float around[DSP_SPLIT + 4] = {};
    float* power = around + 1;
    for (int k = 0; k < DSP_SPLIT; k += 4) {
        const V4 r = load(re + k), i = load(im + k);
        store(power + k, r * r + i * i);
    }
    around[0] = power[1];
    power[DSP_BINS] = power[DSP_BINS - 2];
    // Power smoothed over time and over three neighbouring bins, for the minimum tracker.
    const V4 keep = splat(s.powerSmooth), take = splat(1 - s.powerSmooth);
    for (int k = 0; k < DSP_SPLIT; k += 4) {
        const V4 local = splat(0.5f) * load(power + k) + splat(0.25f) * load(power + k - 1) +
                         splat(0.25f) * load(power + k + 1);
        store(s.smoothedPower + k, maxOf(keep * load(s.smoothedPower + k) + take * local, splat(1.0f)));
    }
    power[DSP_BINS] = 0;
    noiseUpdate(s, power, mode);
    if (silent) {
        // The enhanced spectrum is zero, so is its inverse transform: the output is what the
        // previous frame left to overlap, and nothing is left for the next.
        std::memset(s.prevClean, 0, sizeof s.prevClean);
        dspSamplesOut(s.overlap, out, DSP_HOP);
        std::memset(s.overlap, 0, sizeof s.overlap);
        return;
    }

    // Decision-directed a-priori SNR and the log-spectral amplitude gain.
    alignas(16) float post[DSP_SPLIT], w[DSP_SPLIT], v[DSP_SPLIT], lsa[DSP_SPLIT] = {};
    const V4 smooth = splat(s.gainSmooth), fresh = splat(1 - s.gainSmooth);
    for (int k = 0; k < DSP_SPLIT; k += 4) {
        const V4 noise = clampOf(load(s.noise + k), 1.0f, kNoiseCeiling);
        const V4 p = load(power + k);
        const V4 postK = p / noise;
        const V4 numerator = smooth * load(s.prevClean + k) + fresh * maxOf(p - noise, splat(0.0f));
        const V4 prio = maxOf(numerator / noise, splat(1e-3f));
        const V4 wK = prio / (splat(1) + prio);
        store(post + k, postK);
        store(w + k, wK);
        store(v + k, maxOf(wK * postK, splat(1e-4f)));
    }
    // Bins below lowBins get gain 0 whatever this gives.
    for (int k = s.lowBins; k < DSP_BINS; ++k) lsa[k] = std::exp(0.5f * std::min(expIntegral(v[k]), 10.0f));
    alignas(16) float gain[DSP_SPLIT];
    for (int k = 0; k < DSP_SPLIT; k += 4) {
        const V4 g = minOf(load(w + k) * load(lsa + k), splat(1.0f));
        // Second step: the a-priori SNR again from this frame's own estimate, which
        // removes the decision-directed estimate's one-frame lag at speech onsets.
        const V4 prio2 = g * g * load(post + k);
        const V4 g2 = prio2 / (splat(1) + prio2);
        store(gain + k, clampOf(g2, kGainFloor, 1.0f));
    }
    for (int k = 0; k < s.lowBins && k < DSP_BINS; ++k) gain[k] = 0.0f;
    for (int k = 0; k < DSP_SPLIT; k += 4) {
        const V4 g = load(gain + k);
        const V4 r = load(re + k) * g, i = load(im + k) * g;
        store(re + k, r);
        store(im + k, i);
        store(s.prevClean + k, r * r + i * i);
    }
    float y[DSP_FRAME];
    dspFftInverseSplit(&s.fft, re, im, y);
    float sum[DSP_HOP];
    for (int i = 0; i < DSP_HOP; ++i) {
        sum[i] = y[i] * s.window[i] + s.overlap[i];
        s.overlap[i] = y[DSP_HOP + i] * s.window[DSP_HOP + i];
    }
    dspSamplesOut(sum, out, DSP_HOP);
}

DSP_HOT void modeUpdate() {
    int c = g_nc.counter;
    g_nc.counter /= 2;
    if (c == 2 || c == 3) {
        g_nc.mode = 2;
    } else if (c < 2) {
        g_nc.mode = 3;
    }
}

}  // namespace

QX_EXPORT int qxNCinit(int rate) {
    if (g_nc.initialised) return 1;
    if (rate < 1000 || rate > 48000) return 0;
    const int bytes = (rate + 16) * 2;
    g_nc.state = new (std::nothrow) NoiseReducerState{};
    g_nc.frame = new (std::nothrow) int16_t[DSP_FRAME]();
    g_nc.outBuffer = new (std::nothrow) int16_t[DSP_HOP]();
    bool ok = g_nc.state != nullptr && g_nc.frame != nullptr && g_nc.outBuffer != nullptr &&
              dspFftInit(&g_nc.state->fft) && dspRingInit(&g_nc.pcm, &g_nc.pcmLock, bytes) &&
              dspRingInit(&g_nc.out, &g_nc.outLock, bytes);
    if (!ok) {
        release();
        return 0;
    }
    stateInit(*g_nc.state, rate);
    g_nc.firstBlock = true;
    g_nc.primed = false;
    g_nc.mode = 1;
    g_nc.counter = 0;
    g_nc.initialised = true;
    return 1;
}

QX_EXPORT int qxNCexit() {
    if (!g_nc.initialised) return 0;
    release();
    return 1;
}

QX_EXPORT DSP_HOT int qxNCoperate(int16_t* pcm, int count) {
    if (!g_nc.initialised || pcm == nullptr || count < 1 || count > (1 << 24)) return 0;
    const int n = count * 2;
    if (!qxCBisSpaceAvailable(&g_nc.pcm, n)) return 0;
    qxCBwrite(&g_nc.pcm, reinterpret_cast<const uint8_t*>(pcm), n);
    if (g_nc.firstBlock) {
        g_nc.firstBlock = false;
        return 1;
    }
    const int hopBytes = DSP_HOP * 2;
    if (!qxCBisEnoughData(&g_nc.out, n)) {
        dspWarm(g_nc.state, sizeof *g_nc.state);
        while (qxCBgetUsedData(&g_nc.out) <= n) {
            if (!g_nc.primed) {
                if (!qxCBisEnoughData(&g_nc.pcm, DSP_FRAME * 2)) break;
                g_nc.primed = true;
                g_nc.counter = 2048;
                qxCBread(&g_nc.pcm, reinterpret_cast<uint8_t*>(g_nc.frame), DSP_FRAME * 2);
                frameProcess(*g_nc.state, g_nc.frame, g_nc.mode, g_nc.outBuffer);
                qxCBwrite(&g_nc.out, reinterpret_cast<const uint8_t*>(g_nc.outBuffer), hopBytes);
            }
            if (!qxCBisEnoughData(&g_nc.pcm, hopBytes)) break;
            modeUpdate();
            std::memmove(g_nc.frame, g_nc.frame + DSP_HOP, hopBytes);
            qxCBread(&g_nc.pcm, reinterpret_cast<uint8_t*>(g_nc.frame + DSP_HOP), hopBytes);
            frameProcess(*g_nc.state, g_nc.frame, g_nc.mode, g_nc.outBuffer);
            qxCBwrite(&g_nc.out, reinterpret_cast<const uint8_t*>(g_nc.outBuffer), hopBytes);
        }
    }
    if (!qxCBisEnoughData(&g_nc.out, n)) return 0;
    qxCBread(&g_nc.out, reinterpret_cast<uint8_t*>(pcm), n);
    return 1;
}

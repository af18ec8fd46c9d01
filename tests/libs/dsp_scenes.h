// Signals for the echo canceller and noise reducer checks: a synthetic room echo, speech
// with white or low-frequency noise, and the measures (ERLE, segmental SNR).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace dsp_scenes {

// Impulse response of a small room at 8 kHz: `bulk` samples of pure delay, then a decaying
// random tail of `tail` samples (about 60 dB down at its end), peak gain `gain`.
inline std::vector<float> roomImpulse(int bulk, int tail, float gain, uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> n(0.0f, 1.0f);
    std::vector<float> h(bulk + tail, 0.0f);
    for (int i = 0; i < tail; ++i) {
        h[bulk + i] = n(rng) * std::exp(-6.9f * i / tail);
    }
    float peak = 0;
    for (float v : h) peak = std::max(peak, std::abs(v));
    for (float& v : h) v *= gain / peak;
    return h;
}

inline std::vector<float> convolve(const std::vector<int16_t>& x, const std::vector<float>& h) {
    std::vector<float> y(x.size(), 0.0f);
    for (size_t i = 0; i < x.size(); ++i) {
        if (x[i] == 0) continue;
        for (size_t k = 0; k < h.size() && i + k < x.size(); ++k) y[i + k] += x[i] * h[k];
    }
    return y;
}

inline std::vector<int16_t> toPcm(const std::vector<float>& x) {
    std::vector<int16_t> y(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        y[i] = static_cast<int16_t>(std::clamp(std::lround(x[i]), -32768L, 32767L));
    }
    return y;
}

inline double power(const float* x, size_t n) {
    double p = 0;
    for (size_t i = 0; i < n; ++i) p += 1.0 * x[i] * x[i];
    return p / std::max<size_t>(n, 1);
}

// Echo return loss enhancement over [from, to): echo power over residual echo power, dB.
inline double erleDb(const std::vector<float>& echo, const std::vector<float>& residual, size_t from,
                     size_t to) {
    return 10 * std::log10(power(&echo[from], to - from) /
                           std::max(power(&residual[from], to - from), 1e-9));
}

// Segmental SNR of `test` against `clean` over 20 ms segments where the clean speech is
// active (within 40 dB of its loudest segment), each segment's SNR kept within -10..35 dB.
inline double segmentalSnrDb(const std::vector<int16_t>& clean, const std::vector<float>& test,
                             size_t from, size_t to) {
    const size_t seg = 160;
    double loudest = 0;
    for (size_t s = from; s + seg <= to; s += seg) {
        double p = 0;
        for (size_t i = s; i < s + seg; ++i) p += 1.0 * clean[i] * clean[i];
        loudest = std::max(loudest, p);
    }
    double sum = 0;
    int count = 0;
    for (size_t s = from; s + seg <= to; s += seg) {
        double signal = 0, noise = 0;
        for (size_t i = s; i < s + seg; ++i) {
            signal += 1.0 * clean[i] * clean[i];
            double d = test[i] - clean[i];
            noise += d * d;
        }
        if (signal < loudest * 1e-4) continue;
        double snr = 10 * std::log10(signal / std::max(noise, 1e-9));
        sum += std::clamp(snr, -10.0, 35.0);
        ++count;
    }
    return count ? sum / count : 0;
}

inline std::vector<float> whiteNoise(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> d(0.0f, 1.0f);
    std::vector<float> x(n);
    for (float& v : x) v = d(rng);
    return x;
}

// Car-like noise: white noise through two one-pole low-pass filters (most power below
// about 300 Hz) with a slow engine hum.
inline std::vector<float> carNoise(size_t n, uint32_t seed) {
    std::vector<float> w = whiteNoise(n, seed);
    std::vector<float> y(n);
    float a = 0, b = 0;
    for (size_t i = 0; i < n; ++i) {
        a = 0.95f * a + 0.05f * w[i];
        b = 0.95f * b + 0.05f * a;
        y[i] = b + 0.02f * std::sin(2 * 3.14159265f * 45 * i / 8000.0f);
    }
    return y;
}

// Scales `noise` so that speech over noise is `snrDb` over the whole signal.
inline std::vector<float> atSnr(const std::vector<int16_t>& speech, std::vector<float> noise,
                                double snrDb) {
    double ps = 0, pn = 0;
    for (size_t i = 0; i < speech.size(); ++i) {
        ps += 1.0 * speech[i] * speech[i];
        pn += 1.0 * noise[i] * noise[i];
    }
    float k = static_cast<float>(std::sqrt(ps / pn / std::pow(10.0, snrDb / 10)));
    for (float& v : noise) v *= k;
    return noise;
}

}  // namespace dsp_scenes

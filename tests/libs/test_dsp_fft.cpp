// The 128-point real FFT of the echo canceller and the noise reducer against the transform
// computed term by term in double precision, on frames of the kinds the two run on.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "libs/di/dsp_fft.h"

namespace {

struct Frame {
    const char* name;
    std::function<float(int)> sample;
};

std::vector<DspComplex> reference(const std::vector<float>& x) {
    std::vector<DspComplex> out(DSP_BINS);
    for (int k = 0; k < DSP_BINS; ++k) {
        double r = 0, i = 0;
        for (int n = 0; n < DSP_FRAME; ++n) {
            const double a = -2 * M_PI * k * n / DSP_FRAME;
            r += x[n] * std::cos(a);
            i += x[n] * std::sin(a);
        }
        out[k] = {static_cast<float>(r), static_cast<float>(i)};
    }
    return out;
}

uint32_t g_seed = 12345;
float noise() {
    g_seed = g_seed * 1664525u + 1013904223u;
    return static_cast<float>(static_cast<int32_t>(g_seed) >> 16);  // -32768 .. 32767
}

class DspFftFrames : public ::testing::TestWithParam<Frame> {};

TEST_P(DspFftFrames, ForwardIsTheTransformAndInverseGivesTheFrameBack) {
    const Frame& f = GetParam();
    std::vector<float> x(DSP_FRAME);
    for (int n = 0; n < DSP_FRAME; ++n) x[n] = f.sample(n);
    DspFft fft;
    ASSERT_TRUE(dspFftInit(&fft));
    std::vector<DspComplex> bins(DSP_BINS);
    dspFftForward(&fft, x.data(), bins.data());
    const std::vector<DspComplex> want = reference(x);
    double peak = 1;
    for (float v : x) peak = std::max(peak, static_cast<double>(std::fabs(v)));
    // Float rounding over seven stages: a few parts in ten million of the frame's whole energy.
    const double tolerance = 1e-5 * peak * DSP_FRAME;
    for (int k = 0; k < DSP_BINS; ++k) {
        EXPECT_NEAR(bins[k].r, want[k].r, tolerance) << f.name << " bin " << k;
        EXPECT_NEAR(bins[k].i, want[k].i, tolerance) << f.name << " bin " << k;
    }
    EXPECT_EQ(bins[0].i, 0.0f);
    EXPECT_EQ(bins[DSP_BINS - 1].i, 0.0f);

    // The inverse reads only the real parts of bins 0 and 64: what stands in their imaginary
    // parts changes nothing.
    bins[0].i = 12345.0f;
    bins[DSP_BINS - 1].i = -999.0f;
    std::vector<float> back(DSP_FRAME);
    dspFftInverse(&fft, bins.data(), back.data());
    for (int n = 0; n < DSP_FRAME; ++n) EXPECT_NEAR(back[n], x[n], 1e-5 * peak) << f.name << " sample " << n;
    dspFftExit(&fft);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, DspFftFrames,
    ::testing::Values(Frame{"silence", [](int) { return 0.0f; }},
                      Frame{"impulse_first", [](int n) { return n == 0 ? 20000.0f : 0.0f; }},
                      Frame{"impulse_odd", [](int n) { return n == 77 ? -15000.0f : 0.0f; }},
                      Frame{"constant", [](int) { return 3000.0f; }},
                      Frame{"nyquist", [](int n) { return n % 2 ? -8000.0f : 8000.0f; }},
                      Frame{"bin_5", [](int n) { return 10000.0f * std::cos(2 * M_PI * 5 * n / DSP_FRAME); }},
                      Frame{"between_bins", [](int n) { return 9000.0f * std::sin(2 * M_PI * 17.3 * n / DSP_FRAME + 0.4); }},
                      Frame{"half_zero", [](int n) { return n < DSP_HOP ? 7000.0f * std::sin(0.37 * n) : 0.0f; }},
                      Frame{"noise", [](int) { return noise(); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Spectra that are not a real frame's (as the echo canceller's filter sums are) come back as
// the real frame whose spectrum they are taken for: bins 1..63 and their mirror images.
TEST(DspFft, InverseOfAnySpectrumIsTheRealFrameOfItsHermitianExtension) {
    DspFft fft;
    ASSERT_TRUE(dspFftInit(&fft));
    std::vector<DspComplex> bins(DSP_BINS);
    for (DspComplex& b : bins) b = {noise() * 64, noise() * 64};
    std::vector<float> got(DSP_FRAME);
    dspFftInverse(&fft, bins.data(), got.data());
    for (int n = 0; n < DSP_FRAME; ++n) {
        double v = bins[0].r + bins[DSP_BINS - 1].r * (n % 2 ? -1 : 1);
        for (int k = 1; k < DSP_BINS - 1; ++k) {
            const double a = 2 * M_PI * k * n / DSP_FRAME;
            v += 2 * (bins[k].r * std::cos(a) - bins[k].i * std::sin(a));
        }
        EXPECT_NEAR(got[n], v / DSP_FRAME, 2e-5 * 32768 * 64) << "sample " << n;
    }
    dspFftExit(&fft);
}

}  // namespace

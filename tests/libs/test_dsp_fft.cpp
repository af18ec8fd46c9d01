// The 128-point real FFT of the echo canceller and the noise reducer against the transform
// computed term by term in double precision, on frames of the kinds the two run on; its split
// layout, half transforms and pair forms against the whole transforms; the echo canceller's
// bin loops on vectors of eight against those on vectors of four.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "libs/di/aec_avx.h"
#include "libs/di/aec_bins.h"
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

namespace {

// The split spectrum of `bins`, its bins past 64 filled with `pad`.
struct Split {
    std::vector<float> re = std::vector<float>(DSP_SPLIT), im = std::vector<float>(DSP_SPLIT);
};
Split toSplit(const std::vector<DspComplex>& bins, float pad) {
    Split s;
    for (int k = 0; k < DSP_SPLIT; ++k) {
        s.re[k] = k < DSP_BINS ? bins[k].r : pad;
        s.im[k] = k < DSP_BINS ? bins[k].i : pad;
    }
    return s;
}

std::vector<DspComplex> randomSpectrum(int scale) {
    std::vector<DspComplex> bins(DSP_BINS);
    for (DspComplex& b : bins) b = {noise() * scale, noise() * scale};
    return bins;
}

// Equal as numbers (a zero's sign aside), and bins past 64 as they were, bit for bit.
void expectSplitEqual(const Split& got, const std::vector<DspComplex>& want, float pad, const char* what) {
    for (int k = 0; k < DSP_BINS; ++k) {
        EXPECT_EQ(got.re[k], want[k].r) << what << " bin " << k;
        EXPECT_EQ(got.im[k], want[k].i) << what << " bin " << k;
    }
    for (int k = DSP_BINS; k < DSP_SPLIT; ++k) {
        EXPECT_EQ(std::memcmp(&got.re[k], &pad, sizeof pad), 0) << what << " past the bins, " << k;
        EXPECT_EQ(std::memcmp(&got.im[k], &pad, sizeof pad), 0) << what << " past the bins, " << k;
    }
}

}  // namespace

// The split layout and the transforms that leave out a zero half or an unused half give
// what the whole transforms in the interleaved layout give, value for value, and neither
// read nor write the bins past 64 (a NaN there would spread into every result).
TEST_P(DspFftFrames, SplitAndHalfTransformsGiveTheWholeTransformsValues) {
    const Frame& f = GetParam();
    std::vector<float> x(DSP_FRAME);
    for (int n = 0; n < DSP_FRAME; ++n) x[n] = f.sample(n);
    DspFft fft;
    ASSERT_TRUE(dspFftInit(&fft));
    const float pad = std::nanf("");

    std::vector<DspComplex> whole(DSP_BINS);
    dspFftForward(&fft, x.data(), whole.data());
    Split split = toSplit(std::vector<DspComplex>(DSP_BINS), pad);
    dspFftForwardSplit(&fft, x.data(), split.re.data(), split.im.data());
    expectSplitEqual(split, whole, pad, f.name);

    // The frame of 64 zeros and the frame's last 64 samples.
    std::vector<float> late(x.begin() + DSP_HOP, x.end()), zeroFirst(DSP_FRAME, 0.0f);
    std::copy(late.begin(), late.end(), zeroFirst.begin() + DSP_HOP);
    dspFftForward(&fft, zeroFirst.data(), whole.data());
    Split lateSplit = toSplit(std::vector<DspComplex>(DSP_BINS), pad);
    dspFftForwardLate(&fft, late.data(), lateSplit.re.data(), lateSplit.im.data());
    expectSplitEqual(lateSplit, whole, pad, f.name);

    // Inverse transforms of a spectrum that is not a real frame's.
    const std::vector<DspComplex> spectrum = randomSpectrum(64);
    const Split in = toSplit(spectrum, pad);
    std::vector<float> wholeFrame(DSP_FRAME), splitFrame(DSP_FRAME), lateFrame(DSP_HOP);
    dspFftInverse(&fft, spectrum.data(), wholeFrame.data());
    dspFftInverseSplit(&fft, in.re.data(), in.im.data(), splitFrame.data());
    dspFftInverseLate(&fft, in.re.data(), in.im.data(), lateFrame.data());
    for (int n = 0; n < DSP_FRAME; ++n) EXPECT_EQ(splitFrame[n], wholeFrame[n]) << f.name << " sample " << n;
    for (int n = 0; n < DSP_HOP; ++n) EXPECT_EQ(lateFrame[n], wholeFrame[DSP_HOP + n]) << f.name << " sample " << n;
    dspFftExit(&fft);
}

// Keeping the first 64 samples of a spectrum's frame is the inverse transform, the last 64
// samples set to zero and the forward transform; the pair forms give each spectrum the same,
// whether they run two at once on vectors of eight or one after the other.
TEST(DspFft, KeepEarlyAndThePairFormsGiveTheWholeTransformsValues) {
    DspFft fft;
    ASSERT_TRUE(dspFftInit(&fft));
    const bool hasPairs = fft.pairs;
    std::printf("pair transforms on vectors of eight: %s\n", hasPairs ? "yes" : "no");
    const float pad = std::nanf("");
    for (int round = 0; round < 8; ++round) {
        std::vector<DspComplex> spectra[2] = {randomSpectrum(64 << round), randomSpectrum(3 + round)};
        std::vector<DspComplex> kept[2];
        std::vector<float> late[2];
        for (int t = 0; t < 2; ++t) {
            std::vector<float> frame(DSP_FRAME);
            dspFftInverse(&fft, spectra[t].data(), frame.data());
            late[t].assign(frame.begin() + DSP_HOP, frame.end());
            std::fill(frame.begin() + DSP_HOP, frame.end(), 0.0f);
            kept[t].resize(DSP_BINS);
            dspFftForward(&fft, frame.data(), kept[t].data());

            Split one = toSplit(spectra[t], pad);
            dspFftKeepEarly(&fft, one.re.data(), one.im.data());
            expectSplitEqual(one, kept[t], pad, "one spectrum");
        }
        for (bool pairs : {true, false}) {
            fft.pairs = pairs && hasPairs;
            Split a = toSplit(spectra[0], pad), b = toSplit(spectra[1], pad);
            dspFftKeepEarlyPair(&fft, a.re.data(), a.im.data(), b.re.data(), b.im.data());
            expectSplitEqual(a, kept[0], pad, pairs ? "first of a pair" : "first of two");
            expectSplitEqual(b, kept[1], pad, pairs ? "second of a pair" : "second of two");

            const Split inA = toSplit(spectra[0], pad), inB = toSplit(spectra[1], pad);
            std::vector<float> lateA(DSP_HOP), lateB(DSP_HOP);
            dspFftInverseLatePair(&fft, inA.re.data(), inA.im.data(), lateA.data(), inB.re.data(), inB.im.data(),
                                  lateB.data());
            EXPECT_EQ(lateA, late[0]) << (pairs ? "pair" : "one after the other");
            EXPECT_EQ(lateB, late[1]) << (pairs ? "pair" : "one after the other");
        }
    }
    dspFftExit(&fft);
}

// The echo canceller's bin loops give the same sums on vectors of eight as on vectors of four,
// and as bin by bin in partition order, bit for bit, over a ring of partitions whose newest
// slot moves.
TEST(DspWide, CancellerBinLoopsGiveTheSameSumsAtBothWidths) {
    DspFft fft;
    ASSERT_TRUE(dspFftInit(&fft));
    if (!fft.pairs) GTEST_SKIP() << "the processor has no AVX: the loops run on vectors of four alone";
    constexpr int kCount = 12;
    auto fill = [](DspSpectrum& s, int scale) {
        for (int k = 0; k < DSP_SPLIT; ++k) {
            s.re[k] = k < DSP_BINS ? noise() * scale : 0.0f;
            s.im[k] = k < DSP_BINS ? noise() * scale : 0.0f;
        }
    };
    std::vector<DspSpectrum> ring(kCount), background(kCount), foreground(kCount);
    for (int p = 0; p < kCount; ++p) {
        fill(ring[p], 3);
        fill(background[p], 1);
        fill(foreground[p], 2);
    }
    DspSpectrum e;
    fill(e, 5);
    alignas(32) float norm[DSP_SPLIT];
    for (int k = 0; k < DSP_SPLIT; ++k) norm[k] = 1.0f / (1.0f + k + std::fabs(noise()));
    for (int newest = 0; newest < kCount; ++newest) {
        DspSpectrum narrowB = {}, narrowF = {}, wideB = {}, wideF = {};
        aec_bins::filterSums<4>(ring.data(), newest, kCount, background.data(), foreground.data(), &narrowB, &narrowF);
        ASSERT_TRUE(aecFilterSumsWide(ring.data(), newest, kCount, background.data(), foreground.data(), &wideB, &wideF));
        EXPECT_EQ(std::memcmp(&narrowB, &wideB, sizeof narrowB), 0) << newest;
        EXPECT_EQ(std::memcmp(&narrowF, &wideF, sizeof narrowF), 0) << newest;

        // Bin by bin, partition p taking the ring's slot (newest + p) % count, the sums in
        // partition order.
        DspSpectrum plainB = {}, plainF = {};
        for (int p = 0; p < kCount; ++p) {
            const DspSpectrum& x = ring[(newest + p) % kCount];
            const DspSpectrum &b = background[p], &f = foreground[p];
            for (int k = 0; k < DSP_SPLIT; ++k) {
                plainB.re[k] = plainB.re[k] + (b.re[k] * x.re[k] - b.im[k] * x.im[k]);
                plainB.im[k] = plainB.im[k] + (b.re[k] * x.im[k] + b.im[k] * x.re[k]);
                plainF.re[k] = plainF.re[k] + (f.re[k] * x.re[k] - f.im[k] * x.im[k]);
                plainF.im[k] = plainF.im[k] + (f.re[k] * x.im[k] + f.im[k] * x.re[k]);
            }
        }
        EXPECT_EQ(std::memcmp(&narrowB, &plainB, sizeof narrowB), 0) << newest;
        EXPECT_EQ(std::memcmp(&narrowF, &plainF, sizeof narrowF), 0) << newest;

        std::vector<DspSpectrum> narrow = background, wide = background, plain = background;
        aec_bins::adapt<4>(narrow.data(), ring.data(), newest, kCount, norm, e);
        ASSERT_TRUE(aecAdaptWide(wide.data(), ring.data(), newest, kCount, norm, &e));
        for (int p = 0; p < kCount; ++p) {
            const DspSpectrum& x = ring[(newest + p) % kCount];
            for (int k = 0; k < DSP_SPLIT; ++k) {
                plain[p].re[k] = plain[p].re[k] + norm[k] * (x.re[k] * e.re[k] + x.im[k] * e.im[k]);
                plain[p].im[k] = plain[p].im[k] + norm[k] * (x.re[k] * e.im[k] - x.im[k] * e.re[k]);
            }
        }
        EXPECT_EQ(std::memcmp(narrow.data(), wide.data(), sizeof(DspSpectrum) * kCount), 0) << newest;
        EXPECT_EQ(std::memcmp(narrow.data(), plain.data(), sizeof(DspSpectrum) * kCount), 0) << newest;
        EXPECT_NE(std::memcmp(narrow.data(), background.data(), sizeof(DspSpectrum) * kCount), 0) << newest;
    }
    dspFftExit(&fft);
}

// The samples the canceller and the reducer give out: each value rounded with halves away from
// zero and held within int16_t, as dspRoundHalfAway and the bounds give it sample by sample,
// whether its group of four goes on vectors or (with a value past 2^30, an infinity or a NaN
// beside it) one by one, and for a count that is not a multiple of four.
TEST(DspSamples, OutGivesEachSampleRoundedAndBoundedAsOneByOne) {
    auto one = [](float x) {
        const long r = dspRoundHalfAway(x);
        return static_cast<int16_t>(r > 32767 ? 32767 : (r < -32768 ? -32768 : r));
    };
    const float inf = INFINITY;
    const std::vector<float> edges = {
        0.0f, -0.0f, 0.49999997f, 0.5f, -0.5f, 1.5f, -1.5f, 2.5f, -2.5f, 0.50000006f, -0.49999997f,
        32766.5f, 32767.0f, 32767.49f, 32767.5f, 32768.0f, -32767.5f, -32768.0f, -32768.5f, -32769.0f,
        8388607.5f, -8388607.5f, 8388608.0f, 16777217.0f, 1073741760.0f, -1073741760.0f,
        1073741824.0f, -1073741824.0f, 3e9f, -3e9f, 1e15f, -1e15f, 1e20f, -1e20f, 1e-30f, -1e-30f,
        123.25f, -123.75f, 1e4f + 0.5f, -1e4f - 0.5f, inf, -inf};
    std::vector<float> in = edges;
    for (int i = 0; i < 4000; ++i) in.push_back(noise() * 1.37f + noise() / 65536.0f);
    for (int i = 0; i < 400; ++i) in.push_back(std::floor(noise()) + 0.5f);  // exact halves
    // Every value at every place of a group, with neighbours of both kinds.
    for (int shift = 0; shift < 4; ++shift) {
        std::vector<float> x(in.begin(), in.end());
        std::rotate(x.begin(), x.begin() + shift, x.end());
        for (int n : {static_cast<int>(x.size()), static_cast<int>(x.size()) - 1, 3, 1}) {
            std::vector<int16_t> got(n, 77);
            dspSamplesOut(x.data(), got.data(), n);
            for (int i = 0; i < n; ++i) ASSERT_EQ(got[i], one(x[i])) << "value " << x[i] << " at " << i;
        }
    }
    // The rounding itself: halves go away from zero (a round to even would give 2 and -2 for
    // 2.5 and -2.5), and the bounds hold past the ends.
    const float probe[8] = {2.5f, -2.5f, 0.5f, -0.5f, 40000.0f, -40000.0f, 3e9f, -3e9f};
    int16_t got[8];
    dspSamplesOut(probe, got, 8);
    const int16_t want[8] = {3, -3, 1, -1, 32767, -32768, 32767, -32768};
    EXPECT_EQ(std::memcmp(got, want, sizeof got), 0);
    // A NaN takes the sample-by-sample way, so its neighbours still come out right.
    const float withNan[4] = {1.5f, NAN, -1.5f, 7.0f};
    int16_t nanOut[4];
    dspSamplesOut(withNan, nanOut, 4);
    EXPECT_EQ(nanOut[0], 2);
    EXPECT_EQ(nanOut[1], one(NAN));
    EXPECT_EQ(nanOut[2], -2);
    EXPECT_EQ(nanOut[3], 7);
}

// The hop's code is gathered in one section, whose bounds the warm-up walks: the section
// holds the transforms and the tools' entries, and a warm-up leaves the state as it was.
extern "C" {
extern const char __start_duvra_dsp_hot[];
extern const char __stop_duvra_dsp_hot[];
}
TEST(DspWarm, TheHotSectionHoldsTheHopsCodeAndTheStateIsLeftAsItWas) {
    const auto inside = [](const void* f) {
        const char* p = reinterpret_cast<const char*>(f);
        return p >= __start_duvra_dsp_hot && p < __stop_duvra_dsp_hot;
    };
    EXPECT_LT(__start_duvra_dsp_hot, __stop_duvra_dsp_hot);
    EXPECT_TRUE(inside(reinterpret_cast<const void*>(&dspFftForwardSplit)));
    EXPECT_TRUE(inside(reinterpret_cast<const void*>(&dspFftKeepEarlyPair)));
    EXPECT_TRUE(inside(reinterpret_cast<const void*>(&dspSamplesOut)));
    EXPECT_FALSE(inside(reinterpret_cast<const void*>(&dspFftInit)));  // set-up stays out
    std::vector<float> state(5000);
    for (size_t i = 0; i < state.size(); ++i) state[i] = static_cast<float>(i) * 0.5f;
    const std::vector<float> copy = state;
    dspWarm(state.data(), state.size() * sizeof(float));
    dspWarm(state.data(), 0);
    EXPECT_EQ(state, copy);
}

// Packet-loss concealment: pitch detection, synthesis with its fade, the
// cross-fade into the next good frame, and silence after 400 concealed samples.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "media/plc.h"

namespace {

constexpr double kAmp = 10000.0;

// A tone whose period is exactly `period` samples.
int16_t tone(long t, int period) {
    return static_cast<int16_t>(std::lround(kAmp * std::sin(2 * M_PI * static_cast<double>(t) / period)));
}

std::vector<int16_t> toneFrame(long start, int n, int period) {
    std::vector<int16_t> f(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) f[static_cast<size_t>(i)] = tone(start + i, period);
    return f;
}

// Feeds `frames` good frames of n samples; returns the time of the next sample.
long feed(PlcState* p, int frames, int n, int period) {
    long t = 0;
    for (int k = 0; k < frames; ++k, t += n) {
        auto f = toneFrame(t, n, period);
        qxPLCput(p, f.data(), n);
    }
    return t;
}

TEST(Plc, LostFrameOfA100SampleToneIsContinuedAndFaded) {
    PlcState p;
    qxPLCinit(&p);
    long t = feed(&p, 10, 80, 100);
    std::vector<int16_t> lost(80, 1234);
    EXPECT_EQ(qxPLCadjust(&p, lost.data(), 80), 80);
    EXPECT_EQ(p.pitch, 100);
    EXPECT_EQ(p.eraseCount, 80);
    // After the 25-sample blend the period repeats with a gain falling from 1.0 by
    // 0.0025 per sample.
    for (int j = 25; j < 80; ++j) {
        double g = 1.0 - (j - 25) * 0.0025;
        EXPECT_NEAR(lost[static_cast<size_t>(j)], tone(t + j, 100) * g, 1.01) << j;
    }
    EXPECT_EQ(p.pitchPos, 80);

    // The next good frame is cross-faded over 25 samples and untouched after that.
    auto good = toneFrame(t + 80, 80, 100);
    auto orig = good;
    qxPLCput(&p, good.data(), 80);
    EXPECT_EQ(p.eraseCount, 0);
    const double a = 1.0 - 80 * 0.0025;
    for (int i = 0; i < 25; ++i) {
        double f = std::max(0.0, (1.0 - 1.0 / 25) * a - i * a / 25);
        double w = (i + 1) / 25.0;
        double want = p.pitchBuffer[(80 + i) % 100] * f + orig[static_cast<size_t>(i)] * w;
        EXPECT_NEAR(good[static_cast<size_t>(i)], want, 0.51) << i;
    }
    for (int i = 25; i < 80; ++i) EXPECT_EQ(good[static_cast<size_t>(i)], orig[static_cast<size_t>(i)]) << i;
}

TEST(Plc, FourHundredConcealedSamplesThenSilence) {
    struct Case {
        int n;
        int silentFromFrame; // first frame (0-based) that must be all zero
    };
    const Case cases[] = {{80, 5}, {160, 3}, {40, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        PlcState p;
        qxPLCinit(&p);
        feed(&p, 8, 80, 73);
        for (int k = 0; k < c.silentFromFrame + 3; ++k) {
            std::vector<int16_t> f(static_cast<size_t>(c.n), 999);
            qxPLCadjust(&p, f.data(), c.n);
            int nonzero = 0;
            for (auto v : f) nonzero += v != 0;
            if (k >= c.silentFromFrame)
                EXPECT_EQ(nonzero, 0) << "frame " << k;
            else
                EXPECT_GT(nonzero, 0) << "frame " << k;
        }
    }
}

TEST(Plc, PitchSearchPrefersTheSmallestLag) {
    struct Case {
        int period, pitch;
    };
    // A 50-sample period matches at 50 and 100; silence matches everywhere.
    const Case cases[] = {{50, 50}, {100, 100}, {47, 47}, {120, 120}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.period);
        PlcState p;
        qxPLCinit(&p);
        feed(&p, 6, 80, c.period);
        int16_t f[80];
        qxPLCadjust(&p, f, 80);
        EXPECT_EQ(p.pitch, c.pitch);
    }
    PlcState p;
    qxPLCinit(&p);
    int16_t f[80] = {};
    qxPLCadjust(&p, f, 80);
    EXPECT_EQ(p.pitch, 40);
    for (auto v : f) EXPECT_EQ(v, 0);
}

TEST(Plc, HistoryKeepsTheNewest280Samples) {
    PlcState p;
    qxPLCinit(&p);
    std::vector<int16_t> big(300);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<int16_t>(i);
    qxPLCput(&p, big.data(), 300);
    EXPECT_EQ(p.historyPos, 0);
    EXPECT_EQ(p.history[0], 20);
    EXPECT_EQ(p.history[279], 299);
    int16_t small[30];
    for (int i = 0; i < 30; ++i) small[i] = static_cast<int16_t>(1000 + i);
    qxPLCput(&p, small, 30);
    EXPECT_EQ(p.historyPos, 30);
    EXPECT_EQ(p.history[29], 1029);
}

TEST(Plc, GoodFrameAfterLongLossFadesInFromSilence) {
    PlcState p;
    qxPLCinit(&p);
    feed(&p, 6, 80, 100);
    for (int k = 0; k < 6; ++k) {
        int16_t f[80];
        qxPLCadjust(&p, f, 80);
    }
    std::vector<int16_t> good(80, 8000);
    qxPLCput(&p, good.data(), 80);
    for (int i = 0; i < 25; ++i) EXPECT_EQ(good[static_cast<size_t>(i)], std::lround(8000.0 * (i + 1) / 25)) << i;
    EXPECT_EQ(good[25], 8000);
}

TEST(Plc, ShortFramesStayInsideTheirBuffers) {
    // Frames shorter than the blend are filled only as far as they go.
    PlcState p;
    qxPLCinit(&p);
    feed(&p, 6, 80, 100);
    for (int n : {1, 5, 24}) {
        std::vector<int16_t> f(static_cast<size_t>(n));
        EXPECT_EQ(qxPLCadjust(&p, f.data(), n), n);
    }
    std::vector<int16_t> g(3, 100);
    EXPECT_EQ(qxPLCput(&p, g.data(), 3), 3);
    EXPECT_EQ(p.eraseCount, 0);
    EXPECT_EQ(qxPLCadjust(&p, nullptr, 80), 80);
    EXPECT_EQ(qxPLCadjust(&p, g.data(), 0), 0);
}

} // namespace

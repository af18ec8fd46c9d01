// Automatic gain control: level clamping, the quiet/voiced decision, slow decay in
// quiet stretches, immediate back-off and block closing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "media/agc.h"

namespace {

// Runs one block of 800 samples that are zero except one sample of `peak`.
int runBlock(AgcState* s, int peak, std::vector<int16_t>* out = nullptr) {
    std::vector<int16_t> block(kAgcBlockSamples, 0);
    block[400] = static_cast<int16_t>(peak);
    int voice = -1;
    qxAGCprocess(s, block.data(), static_cast<int>(block.size()), &voice);
    if (out) *out = block;
    return voice;
}

TEST(Agc, LevelIsClampedToHalfAndFullScale) {
    struct Case {
        float level, as;
    };
    const Case cases[] = {{2.0f, 1.0f}, {1.0f, 1.0f}, {0.3f, 0.5f}, {0.0f, 0.5f}, {-1.0f, 0.5f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        AgcState a, b;
        qxAGCinit(&a, c.level);
        qxAGCinit(&b, c.as);
        EXPECT_EQ(a.target, b.target);
    }
    AgcState s;
    qxAGCinit(&s, 1.0f);
    EXPECT_EQ(s.target, 2147418112);
    EXPECT_EQ(s.gain, 65536);
    EXPECT_EQ(s.peak, 1);
    EXPECT_EQ(s.blockCount, 0);
    EXPECT_EQ(s.quietBlocks, 0);
}

TEST(Agc, PeakOf800IsQuietAnd801Voiced) {
    struct Case {
        int peak, voice;
    };
    const Case cases[] = {{0, 0}, {800, 0}, {-800, 0}, {801, 1}, {-801, 1}, {20000, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.peak);
        AgcState s;
        qxAGCinit(&s, 0.9f);
        EXPECT_EQ(runBlock(&s, c.peak), c.voice);
        EXPECT_EQ(s.blockCount, 0);
        EXPECT_EQ(s.peak, 1);
    }
}

TEST(Agc, TwentiethQuietBlockLowersARaisedGain) {
    AgcState s;
    qxAGCinit(&s, 0.9f);
    ASSERT_EQ(runBlock(&s, 1000), 1);
    int raised = s.gain;
    ASSERT_GT(raised, 65536);
    for (int i = 1; i <= 19; ++i) {
        ASSERT_EQ(runBlock(&s, 0), 0);
        EXPECT_EQ(s.gain, raised) << "after quiet block " << i;
    }
    runBlock(&s, 0);
    EXPECT_EQ(s.gain, static_cast<int>((static_cast<int64_t>(raised) * 62259) >> 16));
    EXPECT_NEAR(s.gain / static_cast<double>(raised), 0.95, 0.001);
}

TEST(Agc, QuietBlocksNeverLowerUnityGain) {
    AgcState s;
    qxAGCinit(&s, 0.9f);
    for (int i = 0; i < 60; ++i) runBlock(&s, 100);
    EXPECT_EQ(s.gain, 65536);
    EXPECT_EQ(s.quietBlocks, 60);
}

TEST(Agc, VoicedBlockMovesGainByTwentiethOrByQuarterAfterLongQuiet) {
    struct Case {
        int quietBefore, divisor;
    };
    const Case cases[] = {{0, 20}, {40, 20}, {41, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quietBefore);
        AgcState s;
        qxAGCinit(&s, 0.9f);
        for (int i = 0; i < c.quietBefore; ++i) runBlock(&s, 10);
        int before = s.gain;
        runBlock(&s, 2000);
        // Towards the gain that brings the peak to the speaking level, a quarter of the target.
        int wanted = static_cast<int>((static_cast<int64_t>((s.target >> 2) / 2000) * 62259) >> 16);
        int want = c.divisor == 4 ? before + ((wanted - before) >> 2) : before + (wanted - before) / 20;
        EXPECT_EQ(s.gain, want);
        EXPECT_EQ(s.quietBlocks, 0);
    }
}

TEST(Agc, LoudSampleBacksOffAtOnceAndNeverPassesTheTarget) {
    AgcState s;
    qxAGCinit(&s, 0.9f);
    for (int i = 0; i < 30; ++i) runBlock(&s, 1000); // gain climbs far above 1
    ASSERT_GT(s.gain, 5 * 65536);
    std::vector<int16_t> block(kAgcBlockSamples);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<int16_t>(i % 2 ? 30000 : -30000);
    int voice = -1;
    qxAGCprocess(&s, block.data(), static_cast<int>(block.size()), &voice);
    int limit = static_cast<int>(0.9 * 32767) + 1;
    for (auto v : block) ASSERT_LE(std::abs(v), limit);
    EXPECT_GT(std::abs(block[0]), limit * 9 / 10); // backed off to 0.95 of the target, not below
    EXPECT_LT(s.gain, 65536);
}

TEST(Agc, BlockClosesEvenWhenItsLastSampleBacksOff) {
    AgcState s;
    qxAGCinit(&s, 0.9f);
    for (int i = 0; i < 30; ++i) runBlock(&s, 1000);
    std::vector<int16_t> block(kAgcBlockSamples + 1, 0);
    block[kAgcBlockSamples - 1] = 30000; // the 800th sample forces a back-off
    int voice = -1;
    qxAGCprocess(&s, block.data(), kAgcBlockSamples, &voice);
    EXPECT_EQ(s.blockCount, kAgcBlockSamples);
    qxAGCprocess(&s, block.data() + kAgcBlockSamples, 1, &voice);
    EXPECT_EQ(s.blockCount, 0);
    EXPECT_EQ(voice, 1);
}

TEST(Agc, NullStateLeavesSamplesAlone) {
    int16_t x[4] = {1, -2, 300, -32768};
    int voice = 5;
    qxAGCprocess(nullptr, x, 4, &voice);
    EXPECT_EQ(x[2], 300);
    EXPECT_EQ(voice, 5);
}

// A steady tone keeps its level when it is already a speaking level, and is not raised towards
// clipping; a quiet one is raised, to the speaking level and no further; ten seconds each.
TEST(Agc, ASteadyToneAtSpeakingLevelKeepsItsLevelAndAQuietOneIsRaisedNoFurther) {
    struct Case {
        double amplitude;   // of a 1 kHz sine at 8 kHz
        double min_db, max_db;  // the output's RMS over the last second against the input's
    };
    const Case cases[] = {
        {8000.0, -0.5, 0.5},    // RMS 5657, -15 dB of full scale: left as it is
        {16384.0, -0.5, 0.5},   // louder: left as it is
        {1000.0, 15.0, 18.5},   // quiet: raised towards a peak of a quarter of 0.9 of full scale
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.amplitude);
        AgcState s;
        qxAGCinit(&s, 0.9f);
        double in_energy = 0, out_energy = 0;
        int peak = 0;
        std::vector<int16_t> block(160);
        for (int n = 0, t = 0; n < 500; ++n) {  // 10 s of 20 ms blocks
            for (auto& v : block) v = static_cast<int16_t>(c.amplitude * std::sin(2 * 3.14159265358979 * 1000 * t++ / 8000));
            std::vector<int16_t> in = block;
            qxAGCprocess(&s, block.data(), static_cast<int>(block.size()), nullptr);
            for (size_t i = 0; i < block.size(); ++i) peak = std::max(peak, std::abs(static_cast<int>(block[i])));
            if (n < 450) continue;
            for (size_t i = 0; i < block.size(); ++i) {
                in_energy += double(in[i]) * in[i];
                out_energy += double(block[i]) * block[i];
            }
        }
        const double db = 10 * std::log10(out_energy / in_energy);
        EXPECT_GE(db, c.min_db);
        EXPECT_LE(db, c.max_db);
        EXPECT_LT(peak, 0.9 * 32767) << "never near clipping";
    }
}

} // namespace

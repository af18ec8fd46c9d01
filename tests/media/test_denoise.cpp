// Noise suppression through the speexdsp preprocessor, and the echo suppressor.
#include <gtest/gtest.h>

#include <speex/speex_preprocess.h>

#include <vector>

#include "media/denoise.h"
#include "media/echo_suppressor.h"
#include "media_test_audio.h"

namespace {

// The noise tests run blocks of 160 samples through a DenoiseState, which each test creates and
// destroys itself, and read its settings back from the speexdsp state through this helper. The
// echo suppressor takes no such handle: qxESinit sets up a state that qxESprocess carries from
// block to block, so the order of calls decides each answer.
int get(DenoiseState& d, int request) {
    // Neither 0 nor 1, so a request that writes nothing fails either expectation.
    int v = -1;
    speex_preprocess_ctl(d.pre, request, &v);
    return v;
}

TEST(Denoise, PreprocessorIsConfiguredForDenoiseAndDereverbOnly) {
    DenoiseState d;
    ASSERT_EQ(qxDenoiseCreate(&d, 160, 8000), 1);
    ASSERT_NE(d.pre, nullptr);
    EXPECT_EQ(d.blockBytes, 320);
    EXPECT_EQ(get(d, SPEEX_PREPROCESS_GET_DENOISE), 1);
    EXPECT_EQ(get(d, SPEEX_PREPROCESS_GET_DEREVERB), 1);
    EXPECT_EQ(get(d, SPEEX_PREPROCESS_GET_AGC), 0);
    EXPECT_EQ(get(d, SPEEX_PREPROCESS_GET_VAD), 0);

    // A second create keeps the existing preprocessor.
    auto* first = d.pre;
    EXPECT_EQ(qxDenoiseCreate(&d, 320, 16000), 1);
    EXPECT_EQ(d.pre, first);
    // Still 160 samples of 2 bytes; the refused 320-sample size would have given 640.
    EXPECT_EQ(d.blockBytes, 320);
    qxDenoiseDestroy(&d);
    EXPECT_EQ(d.pre, nullptr);
}

TEST(Denoise, SteadyNoiseIsReduced) {
    DenoiseState d;
    ASSERT_EQ(qxDenoiseCreate(&d, 160, 8000), 1);
    auto n = media_test::noise(8000 * 4, 3000, 11);
    for (size_t i = 0; i + 160 <= n.size(); i += 160) qxDenoiseProcess(&d, n.data() + i);
    // Processing overwrote n in place, so the same arguments generate the input again for
    // comparison.
    auto ref = media_test::noise(8000 * 4, 3000, 11);
    // Only the last of the four seconds is measured, leaving three for the noise estimate to
    // settle.
    size_t last = 8000;
    double before = media_test::rmsDb(ref.data() + ref.size() - last, last);
    double after = media_test::rmsDb(n.data() + n.size() - last, last);
    EXPECT_LT(after, before - 6.0);
    qxDenoiseDestroy(&d);
}

TEST(Denoise, WithoutPreprocessorNothingHappens) {
    DenoiseState d;
    int16_t block[160];
    for (int i = 0; i < 160; ++i) block[i] = static_cast<int16_t>(i * 10);
    qxDenoiseProcess(&d, block);
    EXPECT_EQ(block[100], 1000);
    EXPECT_EQ(qxDenoiseCreate(&d, 0, 8000), 0);
    EXPECT_EQ(d.pre, nullptr);
    qxDenoiseDestroy(&d); // nothing to destroy
    EXPECT_EQ(d.pre, nullptr);
}

TEST(EchoSuppressor, SuppressesOnceQuietOutlastsTheHold) {
    qxESinit(-1, 8000, 200); // level 330: threshold 21953, hold 1600 samples
    EXPECT_EQ(qxESstate()->threshold, 32767 * 670 / 1000);
    EXPECT_EQ(qxESstate()->holdLength, 1600);
    auto loud = media_test::noise(160, 32767, 3);
    // Full-scale samples of either sign lie far above the threshold of 21953.
    for (auto& v : loud) v = static_cast<int16_t>(v >= 0 ? 32767 : -32768);
    std::vector<int16_t> quiet(160, 0);
    // A loud block reloads the hold; quiet blocks count it down, then suppress.
    EXPECT_EQ(qxESprocess(loud.data(), 160), 0);
    int blocks = 0;
    while (qxESprocess(quiet.data(), 160) == 0 && blocks < 100) ++blocks;
    // 1600 held samples / 160 = 10 blocks answered with 0; the eleventh returns 1 and ends the
    // loop uncounted.
    EXPECT_EQ(blocks, 10);
    EXPECT_EQ(qxESprocess(quiet.data(), 160), 1);
    EXPECT_EQ(qxESprocess(loud.data(), 160), 0);
}

} // namespace

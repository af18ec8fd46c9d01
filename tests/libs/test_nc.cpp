// Noise reducer of the DSP library: the framing between the pipeline's blocks and the
// frames, and the segmental SNR it gains on speech in white and in low-frequency (car-like)
// noise at 5 dB, beside speexdsp's preprocessor on the same signals.
#include <gtest/gtest.h>

#include <speex/speex_preprocess.h>

#include <cstdio>
#include <vector>

#include "libs/di/qx_lib_di.h"
#include "tests/libs/dsp_scenes.h"
#include "tests/media/media_test_audio.h"

namespace {

using namespace dsp_scenes;

class Nc : public ::testing::Test {
protected:
    void TearDown() override { qxNCexit(); }
};

TEST_F(Nc, CallsBeforeInitDoNothing) {
    std::vector<int16_t> block(80, 5);
    EXPECT_EQ(qxNCoperate(block.data(), 80), 0);
    EXPECT_EQ(block, std::vector<int16_t>(80, 5));
    EXPECT_EQ(qxNCexit(), 0);
}

TEST_F(Nc, BlocksOf80FirstPassThenPrimeThenFlow) {
    ASSERT_EQ(qxNCinit(8000), 1);
    EXPECT_EQ(qxNCinit(16000), 1);  // a second init changes nothing
    std::vector<float> noise = whiteNoise(80 * 4, 9);
    std::vector<int16_t> blocks[4];
    for (int b = 0; b < 4; ++b) {
        for (int i = 0; i < 80; ++i) blocks[b].push_back(static_cast<int16_t>(noise[b * 80 + i] * 1000));
    }
    std::vector<int16_t> block = blocks[0];
    EXPECT_EQ(qxNCoperate(block.data(), 80), 1);   // queued, back unchanged
    EXPECT_EQ(block, blocks[0]);
    block = blocks[1];
    EXPECT_EQ(qxNCoperate(block.data(), 80), 0);   // primed; 64 samples out, fewer than 80
    EXPECT_EQ(block, blocks[1]);
    block = blocks[2];
    EXPECT_EQ(qxNCoperate(block.data(), 80), 1);   // processed from here on
    EXPECT_NE(block, blocks[2]);
    block = blocks[3];
    EXPECT_EQ(qxNCoperate(block.data(), 80), 1);
}

TEST_F(Nc, RefusesRatesItCannotHold) {
    EXPECT_EQ(qxNCinit(0), 0);
    EXPECT_EQ(qxNCinit(-8000), 0);
    EXPECT_EQ(qxNCinit(1 << 30), 0);
}

// Runs a reducer over x in blocks of 160; the output aligned with the input by the lag
// that best matches the clean speech (the reducer's latency).
std::vector<float> align(const std::vector<int16_t>& out, const std::vector<int16_t>& clean) {
    int best = 0;
    double bestScore = -1e300;
    for (int lag = 0; lag <= 400; ++lag) {
        double s = 0;
        for (size_t i = 8000; i + lag < out.size() && i < 8000 * 6; ++i) s += 1.0 * clean[i] * out[i + lag];
        if (s > bestScore) {
            bestScore = s;
            best = lag;
        }
    }
    std::vector<float> y(clean.size(), 0.0f);
    for (size_t i = 0; i + best < out.size(); ++i) y[i] = out[i + best];
    return y;
}

std::vector<int16_t> runOurs(const std::vector<int16_t>& x) {
    EXPECT_EQ(qxNCinit(8000), 1);
    std::vector<int16_t> out;
    for (size_t i = 0; i + 160 <= x.size(); i += 160) {
        std::vector<int16_t> block(x.begin() + i, x.begin() + i + 160);
        if (qxNCoperate(block.data(), 160) == 1 && i > 0) out.insert(out.end(), block.begin(), block.end());
    }
    qxNCexit();
    return out;
}

std::vector<int16_t> runSpeex(const std::vector<int16_t>& x) {
    SpeexPreprocessState* st = speex_preprocess_state_init(160, 8000);
    int on = 1, off = 0;
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DENOISE, &on);
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_AGC, &off);
    std::vector<int16_t> out;
    for (size_t i = 0; i + 160 <= x.size(); i += 160) {
        std::vector<int16_t> block(x.begin() + i, x.begin() + i + 160);
        speex_preprocess_run(st, block.data());
        out.insert(out.end(), block.begin(), block.end());
    }
    speex_preprocess_state_destroy(st);
    return out;
}

TEST_F(Nc, GainsSegmentalSnrInWhiteAndCarNoise) {
    std::vector<int16_t> speech = media_test::loadSpeech(8000);
    ASSERT_GE(speech.size(), 8000u * 20) << "test speech missing";
    speech.resize(8000 * 20);
    struct Case {
        const char* name;
        std::vector<float> noise;
    };
    Case cases[] = {{"white", whiteNoise(speech.size(), 21)}, {"car", carNoise(speech.size(), 22)}};
    for (Case& c : cases) {
        std::vector<float> noise = atSnr(speech, c.noise, 5.0);
        std::vector<float> noisy(speech.size());
        for (size_t i = 0; i < speech.size(); ++i) noisy[i] = speech[i] + noise[i];
        std::vector<int16_t> in = toPcm(noisy);
        // Measured after two seconds, once both reducers have their noise estimate.
        const size_t from = 8000 * 2, to = speech.size() - 8000;
        double before = segmentalSnrDb(speech, noisy, from, to);
        double ours = segmentalSnrDb(speech, align(runOurs(in), speech), from, to);
        double speex = segmentalSnrDb(speech, align(runSpeex(in), speech), from, to);
        std::printf("%s noise at 5 dB: segmental SNR in %.1f dB, ours %.1f dB (gain %.1f), speexdsp %.1f dB (gain %.1f)\n",
                    c.name, before, ours, ours - before, speex, speex - before);
        RecordProperty(std::string("segsnr_gain_") + c.name, std::to_string(ours - before));
        EXPECT_GE(ours - before, 6.0) << c.name;
    }
}

}  // namespace

// Noise reducer of the DSP library: the framing between the pipeline's blocks and the
// frames, and the segmental SNR it gains on speech in white and in low-frequency (car-like)
// noise at 5 dB, beside speexdsp's preprocessor on the same signals; a steady sound at a
// speaking level kept at its level, while steady noise and a quiet hum are taken down.
#include <gtest/gtest.h>

#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cmath>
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

// RMS of x[from, to).
double rmsOf(const std::vector<int16_t>& x, size_t from, size_t to) {
    double e = 0;
    for (size_t i = from; i < to; ++i) e += double(x[i]) * x[i];
    return std::sqrt(e / double(to - from));
}

TEST_F(Nc, ASteadySoundAtASpeakingLevelIsNotTakenForNoise) {
    // Ten seconds of each input; its level out over the last five (the noise estimate has
    // followed the minimum for several windows by then) against its level in.
    struct Case {
        const char* name;
        double hz;         // a sine at this frequency, or white noise when 0
        double rms;
        double minDb, maxDb;  // the output's level against the input's
    };
    const Case cases[] = {
        {"1 kHz tone at -15 dB", 1000, 5657, -1.0, 1.0},
        {"400 Hz tone at -15 dB", 400, 5657, -1.0, 1.0},
        {"2.5 kHz tone at -12 dB", 2500, 8000, -1.0, 1.0},
        {"white noise at -21 dB", 0, 3000, -60.0, -10.0},
        {"250 Hz hum at -41 dB", 250, 300, -60.0, -10.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> noise = whiteNoise(8000 * 10, 31);
        std::vector<int16_t> in(noise.size());
        for (size_t i = 0; i < in.size(); ++i) {
            const double v = c.hz > 0 ? c.rms * std::sqrt(2.0) * std::sin(2 * M_PI * c.hz * double(i) / 8000)
                                      : c.rms * noise[i];
            in[i] = static_cast<int16_t>(std::lround(std::clamp(v, -32767.0, 32767.0)));
        }
        const std::vector<int16_t> out = runOurs(in);
        ASSERT_GE(out.size(), 8000u * 9);
        const double db = 20 * std::log10(rmsOf(out, out.size() - 8000 * 5, out.size()) /
                                          rmsOf(in, in.size() - 8000 * 5, in.size()));
        std::printf("%s: %.1f dB\n", c.name, db);
        EXPECT_GE(db, c.minDb);
        EXPECT_LE(db, c.maxDb);
        qxNCexit();
    }
}

TEST_F(Nc, DigitalSilenceAfterASoundKeepsItsTailThenStaysSilent) {
    // A tone at a speaking level between stretches of zeros, the blocks kept as they come back
    // so that the output keeps the input's timing. The frame that holds the tone's end leaves
    // its second half to overlap the next frame, which is all zeros: that half must still come
    // out, so the sound ends no sooner than the reducer's latency (a block of 160, then the hop
    // of 64 a frame waits for the next) after the input's, and zeros follow to the end. The
    // tone ends at several places within a hop.
    constexpr long kLatency = 160 + 64;
    for (int endOffset : {0, 1, 37, 63}) {
        SCOPED_TRACE(endOffset);
        std::vector<int16_t> in(8000 * 3, 0);
        for (size_t i = 4000; i < size_t(16000 + endOffset); ++i)
            in[i] = static_cast<int16_t>(std::lround(8000 * std::sin(2 * M_PI * 1000.0 * double(i) / 8000)));
        ASSERT_EQ(qxNCinit(8000), 1);
        std::vector<int16_t> out;
        for (size_t i = 0; i + 160 <= in.size(); i += 160) {
            std::vector<int16_t> block(in.begin() + i, in.begin() + i + 160);
            qxNCoperate(block.data(), 160);
            out.insert(out.end(), block.begin(), block.end());
        }
        qxNCexit();
        ASSERT_EQ(out.size(), in.size());
        auto lastNonZero = [](const std::vector<int16_t>& x) {
            return long(x.rend() - std::find_if(x.rbegin(), x.rend(), [](int16_t v) { return v != 0; })) - 1;
        };
        const long inLast = lastNonZero(in), outLast = lastNonZero(out);
        std::printf("tone ends at %d in its hop: the output's sound ends %ld samples after the input's\n", endOffset,
                    outLast - inLast);
        // A few samples of the window's rounded-off edge may round to zero.
        EXPECT_GE(outLast - inLast, kLatency - 4);
        EXPECT_LT(outLast - inLast, kLatency + 128);
    }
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

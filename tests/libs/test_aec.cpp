// Echo canceller of the DSP library: the framing between the pipeline's blocks and the
// hops, and the echo it removes from a synthetic room (speech far end, then double talk),
// beside speexdsp's canceller on the same signals.
#include <gtest/gtest.h>

#include <speex/speex_echo.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "libs/di/qx_lib_di.h"
#include "tests/libs/dsp_scenes.h"
#include "tests/media/media_test_audio.h"

namespace {

using namespace dsp_scenes;

class Aec : public ::testing::Test {
protected:
    void TearDown() override { qxAECexit(); }
};

std::vector<int16_t> ramp(int n, int start) {
    std::vector<int16_t> v(n);
    for (int i = 0; i < n; ++i) v[i] = static_cast<int16_t>(start + i);
    return v;
}

TEST_F(Aec, CallsBeforeInitDoNothing) {
    std::vector<int16_t> block = ramp(160, 1), copy = block;
    EXPECT_EQ(qxAECoperate(block.data(), 160), 0);
    EXPECT_EQ(qxAECsaveRefBuf(block.data(), 160), 0);  // no ring: no space
    EXPECT_EQ(block, copy);
    EXPECT_EQ(qxAECexit(), 0);
}

TEST_F(Aec, BlocksPassUntilTheFirstReferenceThenOneBlockOfLatency) {
    ASSERT_EQ(qxAECinit(160, 8000, 0, 4), 1);
    EXPECT_EQ(qxAECinit(80, 8000, 0, 4), 1);  // a second init changes nothing
    // Before any far-end block every block passes unchanged.
    for (int i = 0; i < 3; ++i) {
        std::vector<int16_t> block = ramp(160, i * 160), copy = block;
        EXPECT_EQ(qxAECoperate(block.data(), 160), 1);
        EXPECT_EQ(block, copy);
    }
    // With silence far end the canceller has nothing to remove: what comes out is the
    // captured signal one block late. The first block comes back unchanged and the second
    // call runs three hops, then three and two in turn.
    std::vector<int16_t> silence(160, 0);
    std::vector<int16_t> previous;
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(qxAECsaveRefBuf(silence.data(), 160), 0);
        std::vector<int16_t> block = ramp(160, 1000 + i * 160), copy = block;
        EXPECT_EQ(qxAECoperate(block.data(), 160), 1) << i;
        if (i == 0) {
            EXPECT_EQ(block, copy);
        } else {
            EXPECT_EQ(block, previous) << i;
        }
        previous = copy;
    }
}

TEST_F(Aec, BlocksShorterThanAHopComeBackInOrder) {
    // A hop takes 64 samples from the capture's ring at once, more than two such blocks hold.
    for (int n : {8, 16, 40}) {
        ASSERT_EQ(qxAECinit(n, 8000, 0, 8), 1) << n;
        std::vector<int16_t> silence(n, 0);
        int next = 100, returned = 0;  // the first block's first sample
        for (int i = 0; i < 40; ++i) {
            ASSERT_EQ(qxAECsaveRefBuf(silence.data(), n), 0) << n << " " << i;
            std::vector<int16_t> block = ramp(n, 100 + i * n);
            if (qxAECoperate(block.data(), n) != 1 || i == 0) continue;  // the first comes back as it is
            ++returned;
            // With a silent far end the captured samples come back unchanged and in order,
            // from the first block on.
            for (int k = 0; k < n; ++k) ASSERT_EQ(block[k], next++) << n << " " << i << " " << k;
        }
        EXPECT_GT(returned, 30) << n;
        ASSERT_EQ(qxAECexit(), 1);
    }
}

TEST_F(Aec, FarEndThatDoesNotFitIsDroppedWithTheFreeSpace) {
    ASSERT_EQ(qxAECinit(160, 8000, 0, 2), 1);
    // Ring of (160 * 2 + 8) * 4 = 1312 bytes: 656 samples.
    std::vector<int16_t> big(700, 1);
    EXPECT_EQ(qxAECsaveRefBuf(big.data(), 700), 1312);
    std::vector<int16_t> part(600, 1);
    EXPECT_EQ(qxAECsaveRefBuf(part.data(), 600), 0);
    EXPECT_EQ(qxAECsaveRefBuf(part.data(), 100), 1312 - 1200);
}

TEST_F(Aec, RefusesSizesItCannotHold) {
    EXPECT_EQ(qxAECinit(0, 8000, 0, 4), 0);
    EXPECT_EQ(qxAECinit(160, 8000, -1, 4), 0);
    EXPECT_EQ(qxAECinit(160, 8000, 0, 0), 0);
    EXPECT_EQ(qxAECinit(1 << 20, 8000, 0, 1 << 20), 0);
    EXPECT_EQ(qxAECexit(), 0);
}

// Runs a canceller over far end x and capture d in blocks of 160; returns the output
// aligned with the input.
struct EchoRun {
    std::vector<float> out;
};

EchoRun runOurs(const std::vector<int16_t>& far, const std::vector<int16_t>& mic) {
    const int n = 160;
    EXPECT_EQ(qxAECinit(n, 8000, 0, 4), 1);
    std::vector<float> out(mic.size(), 0.0f);
    for (size_t i = 0; i + n <= mic.size(); i += n) {
        qxAECsaveRefBuf(&far[i], n);
        std::vector<int16_t> block(mic.begin() + i, mic.begin() + i + n);
        EXPECT_EQ(qxAECoperate(block.data(), n), 1);
        // One block of latency: this block is the processed capture of the one before.
        if (i >= static_cast<size_t>(n)) {
            for (int k = 0; k < n; ++k) out[i - n + k] = block[k];
        }
    }
    qxAECexit();
    return {out};
}

EchoRun runSpeex(const std::vector<int16_t>& far, const std::vector<int16_t>& mic) {
    const int n = 160;
    SpeexEchoState* st = speex_echo_state_init(n, 768);
    int rate = 8000;
    speex_echo_ctl(st, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
    std::vector<float> out(mic.size(), 0.0f);
    std::vector<int16_t> block(n);
    for (size_t i = 0; i + n <= mic.size(); i += n) {
        speex_echo_cancellation(st, &mic[i], &far[i], block.data());
        for (int k = 0; k < n; ++k) out[i + k] = block[k];
    }
    speex_echo_state_destroy(st);
    return {out};
}

// webrtc's canceller in 10 ms frames, told the far end comes with no delay. Its output has
// its echo suppressor applied, which also works on the near end in double talk.
EchoRun runWebrtc(const std::vector<int16_t>& far, const std::vector<int16_t>& mic) {
    std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create());
    apm->echo_cancellation()->enable_drift_compensation(false);
    apm->echo_cancellation()->Enable(true);
    std::vector<float> out(mic.size(), 0.0f);
    webrtc::AudioFrame farFrame, micFrame;
    for (webrtc::AudioFrame* f : {&farFrame, &micFrame}) {
        f->sample_rate_hz_ = 8000;
        f->num_channels_ = 1;
        f->samples_per_channel_ = 80;
    }
    for (size_t i = 0; i + 80 <= mic.size(); i += 80) {
        std::memcpy(farFrame.data_, &far[i], 160);
        std::memcpy(micFrame.data_, &mic[i], 160);
        apm->AnalyzeReverseStream(&farFrame);
        apm->set_stream_delay_ms(0);
        apm->ProcessStream(&micFrame);
        for (int k = 0; k < 80; ++k) out[i + k] = micFrame.data_[k];
    }
    return {out};
}

TEST_F(Aec, RemovesRoomEchoOfSpeechAlsoInDoubleTalk) {
    std::vector<int16_t> speech = media_test::loadSpeech(8000);
    ASSERT_GE(speech.size(), 8000u * 40) << "test speech missing";
    const size_t total = 8000 * 20, talk = 8000 * 12;
    std::vector<int16_t> far(speech.begin(), speech.begin() + total);
    // Near end: other speech, 6 dB quieter, from the 12th second on.
    std::vector<int16_t> near(total, 0);
    for (size_t i = talk; i < total; ++i) near[i] = static_cast<int16_t>(speech[8000 * 20 + i] / 2);

    struct Room {
        int bulk, tail;
        const char* name;
    };
    for (Room room : {Room{160, 480, "20 ms + 60 ms"}, Room{40, 200, "5 ms + 25 ms"}}) {
        std::vector<float> echo = convolve(far, roomImpulse(room.bulk, room.tail, 0.5f, 5));
        std::vector<float> mixed(total);
        for (size_t i = 0; i < total; ++i) mixed[i] = echo[i] + near[i];
        std::vector<int16_t> mic = toPcm(mixed);

        auto erle = [&](const EchoRun& r, size_t from, size_t to) {
            std::vector<float> residual(total);
            for (size_t i = 0; i < total; ++i) residual[i] = r.out[i] - near[i];
            return erleDb(echo, residual, from, to);
        };
        EchoRun ours = runOurs(far, mic);
        EchoRun speex = runSpeex(far, mic);
        EchoRun webrtc = runWebrtc(far, mic);
        // After convergence (3 s) on far-end speech alone, and in double talk.
        const size_t end = total - 8000;
        double oursSingle = erle(ours, 8000 * 3, talk), oursDouble = erle(ours, talk + 8000, end);
        double speexSingle = erle(speex, 8000 * 3, talk), speexDouble = erle(speex, talk + 8000, end);
        double webrtcSingle = erle(webrtc, 8000 * 3, talk), webrtcDouble = erle(webrtc, talk + 8000, end);
        std::printf("room %s: ERLE far end only: ours %.1f dB, speexdsp %.1f dB, webrtc %.1f dB; "
                    "double talk: ours %.1f dB, speexdsp %.1f dB, webrtc %.1f dB\n",
                    room.name, oursSingle, speexSingle, webrtcSingle, oursDouble, speexDouble, webrtcDouble);
        RecordProperty(std::string("erle_single_") + std::to_string(room.bulk), std::to_string(oursSingle));
        RecordProperty(std::string("erle_double_") + std::to_string(room.bulk), std::to_string(oursDouble));
        EXPECT_GE(oursSingle, 15.0) << room.name;
        EXPECT_GE(oursDouble, 15.0) << room.name;
    }
}

}  // namespace

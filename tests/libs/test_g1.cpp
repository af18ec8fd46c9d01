// Speech-codec library: frame sizes and byte layouts of G.729 Annex A, AMR-NB and G.723.1,
// checked by libavcodec's own decoders (a second, independent implementation of each
// standard) on test speech, and the front ends' edge cases.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "libs/g1/g729_serial.h"
#include "libs/g1/qx_lib_g1.h"
#include "tests/media/media_test_audio.h"

namespace {

// One of libavcodec's decoders by name, fed one packet at a time.
class AvDecoder {
public:
    explicit AvDecoder(const char* name) {
        const AVCodec* codec = avcodec_find_decoder_by_name(name);
        if (codec == nullptr) return;
        ctx_ = avcodec_alloc_context3(codec);
        ctx_->sample_rate = 8000;
        av_channel_layout_default(&ctx_->ch_layout, 1);
        if (avcodec_open2(ctx_, codec, nullptr) < 0) avcodec_free_context(&ctx_);
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
    }
    ~AvDecoder() {
        avcodec_free_context(&ctx_);
        av_frame_free(&frame_);
        av_packet_free(&packet_);
    }
    bool ok() const { return ctx_ != nullptr; }
    // Decodes one packet, appending its samples; false when the decoder refuses it.
    bool decode(const uint8_t* data, int size, std::vector<int16_t>& out) {
        std::vector<uint8_t> padded(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        std::memcpy(padded.data(), data, size);
        packet_->data = padded.data();
        packet_->size = size;
        int rc = avcodec_send_packet(ctx_, packet_);
        packet_->data = nullptr;
        packet_->size = 0;
        if (rc < 0) return false;
        bool got = false;
        while (avcodec_receive_frame(ctx_, frame_) >= 0) {
            got = true;
            for (int i = 0; i < frame_->nb_samples; ++i) {
                int v;
                if (frame_->format == AV_SAMPLE_FMT_FLT || frame_->format == AV_SAMPLE_FMT_FLTP) {
                    v = static_cast<int>(std::lround(reinterpret_cast<float*>(frame_->data[0])[i] * 32768.0f));
                } else if (frame_->format == AV_SAMPLE_FMT_S16 || frame_->format == AV_SAMPLE_FMT_S16P) {
                    v = reinterpret_cast<int16_t*>(frame_->data[0])[i];
                } else {
                    return false;
                }
                out.push_back(static_cast<int16_t>(std::clamp(v, -32768, 32767)));
            }
            av_frame_unref(frame_);
        }
        return got;
    }

private:
    AVCodecContext* ctx_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
};

// Largest normalised cross-correlation of b against a over lags 0..maxLag (b late).
double bestCorrelation(const std::vector<int16_t>& a, const std::vector<int16_t>& b, int maxLag) {
    double best = -1;
    size_t n = std::min(a.size(), b.size());
    for (int lag = 0; lag <= maxLag; ++lag) {
        double ab = 0, aa = 0, bb = 0;
        for (size_t i = 0; i + lag < n; ++i) {
            ab += 1.0 * a[i] * b[i + lag];
            aa += 1.0 * a[i] * a[i];
            bb += 1.0 * b[i + lag] * b[i + lag];
        }
        if (aa > 0 && bb > 0) best = std::max(best, ab / std::sqrt(aa * bb));
    }
    return best;
}

std::vector<int16_t> speech(size_t maxSamples) {
    std::vector<int16_t> s = media_test::loadSpeech(8000);
    if (s.size() > maxSamples) s.resize(maxSamples);
    return s;
}

// ---- G.729 Annex A ----

TEST(G729A, FramesDecodeInLibavcodecToTheSpeech) {
    std::vector<int16_t> in = speech(8000 * 8);
    ASSERT_GE(in.size(), 8000u * 4) << "test speech missing";
    in.resize(in.size() / 80 * 80);
    ASSERT_EQ(qxLibG729Ainit(), 0);
    AvDecoder av("g729");
    ASSERT_TRUE(av.ok());
    std::vector<int16_t> ours, theirs;
    int speechFrames = 0, silenceFrames = 0;
    for (size_t i = 0; i < in.size(); i += 80) {
        uint8_t frame[10];
        std::memset(frame, 0xEE, sizeof(frame));
        int kind = qxLibG729AencEncode(&in[i], frame);
        ASSERT_TRUE(kind == 0 || kind == 1 || kind == 2) << kind;
        if (kind == 2) {
            ++silenceFrames;
            for (int k = 2; k < 10; ++k) EXPECT_EQ(frame[k], 0xEE);  // 2 bytes only
        }
        if (kind != 1) {
            // Silence frames are not decoded here: the decoder takes speech frames only.
            ours.insert(ours.end(), 80, 0);
            theirs.insert(theirs.end(), 80, 0);
            continue;
        }
        ++speechFrames;
        int16_t pcm[80];
        ASSERT_EQ(qxLibG729AdecDecode(frame, pcm), 0);
        ours.insert(ours.end(), pcm, pcm + 80);
        size_t before = theirs.size();
        ASSERT_TRUE(av.decode(frame, 10, theirs));
        ASSERT_EQ(theirs.size() - before, 80u);
    }
    EXPECT_GT(speechFrames, static_cast<int>(in.size() / 80 / 2));
    // The second decoder hears the same speech as ours and close to the input.
    EXPECT_GT(bestCorrelation(ours, theirs, 0), 0.9);
    EXPECT_GT(bestCorrelation(in, theirs, 40), 0.7);
    EXPECT_EQ(qxLibG729Aexit(), 0);
    (void)silenceFrames;
}

TEST(G729A, SilenceGivesAnnexBFramesOrNothing) {
    ASSERT_EQ(qxLibG729Ainit(), 0);
    std::vector<int16_t> quiet = media_test::noise(8000, 20, 7);
    int counts[4] = {};
    for (size_t i = 0; i + 80 <= quiet.size(); i += 80) {
        uint8_t frame[10];
        int kind = qxLibG729AencEncode(&quiet[i], frame);
        ASSERT_TRUE(kind >= 0 && kind <= 2);
        ++counts[kind];
    }
    EXPECT_GT(counts[2], 0);                  // silence descriptors
    EXPECT_GT(counts[0], counts[1]);          // mostly nothing to send
    EXPECT_EQ(qxLibG729Aexit(), 0);
}

TEST(G729A, SecondInitReplacesTheFirstAndCallsBeforeInitAreRefused) {
    // Leak checking of the test build shows the first objects released.
    ASSERT_EQ(qxLibG729Ainit(), 0);
    ASSERT_EQ(qxLibG729Ainit(), 0);
    EXPECT_EQ(qxLibG729Aexit(), 0);
    EXPECT_EQ(qxLibG729Aexit(), 0);  // twice is harmless
    int16_t pcm[80] = {};
    uint8_t frame[10] = {};
    EXPECT_EQ(qxLibG729AencEncode(pcm, frame), QX_G1_BAD_ARG);
    EXPECT_EQ(qxLibG729AdecDecode(frame, pcm), QX_G1_BAD_ARG);
}

TEST(G729A, SerialFramePacking) {
    struct Case {
        uint16_t sync, size;
        int zeroAt;        // word index set to 0, or -1
        int result;
        int bytes;         // bytes written
    };
    const Case cases[] = {
        {G729_SYNC, 80, -1, 1, 10}, {G729_SYNC, 16, -1, 2, 2},   {G729_SYNC, 0, -1, 0, 0},
        {G729_SYNC, 15, -1, 0, 0},  {0x6B20, 80, -1, 3, 0},      {G729_SYNC, 80, 40, 3, 0},
        {G729_SYNC, 16, 15, 3, 0},  {G729_SYNC, 16, 17, 2, 2},   // only the first `size` words are read
    };
    for (const Case& c : cases) {
        G729SerialFrame f;
        f.words[0] = c.sync;
        f.words[1] = c.size;
        for (int i = 0; i < 80; ++i) f.words[2 + i] = (i % 3 == 0) ? G729_BIT_ONE : G729_BIT_ZERO;
        if (c.zeroAt >= 0) f.words[c.zeroAt] = 0;
        uint8_t out[12];
        std::memset(out, 0xEE, sizeof(out));
        EXPECT_EQ(g729SerialPack(&f, out), c.result) << c.size << " " << c.zeroAt;
        for (int i = 0; i < 12; ++i) {
            if (i < c.bytes) {
                // Most significant bit first; a word other than 0x0081 reads as 0.
                uint8_t want = 0;
                for (int k = 0; k < 8; ++k) want = static_cast<uint8_t>(want << 1 | (f.words[2 + i * 8 + k] == G729_BIT_ONE));
                EXPECT_EQ(out[i], want) << i;
            } else {
                EXPECT_EQ(out[i], 0xEE) << i;
            }
        }
    }
}

// ---- AMR-NB ----

constexpr int kAmrBytes[8] = {12, 13, 15, 17, 19, 20, 26, 31};

TEST(Amr, EveryModeDecodesInLibavcodecToTheSpeech) {
    std::vector<int16_t> in = speech(8000 * 6);
    ASSERT_GE(in.size(), 8000u * 4) << "test speech missing";
    in.resize(in.size() / 160 * 160);
    for (int dtx : {0, 1}) {
        for (int mode = 0; mode < 8; ++mode) {
            SCOPED_TRACE(testing::Message() << "dtx " << dtx << " mode " << mode);
            ASSERT_EQ(qxLibGSMAMRinit(dtx, 1), 0);
            AvDecoder av("amrnb");
            ASSERT_TRUE(av.ok());
            std::vector<int16_t> ours, theirs;
            int speechFrames = 0;
            for (size_t i = 0; i < in.size(); i += 160) {
                uint8_t frame[40];
                std::memset(frame, 0xEE, sizeof(frame));
                int word = dtx;
                ASSERT_EQ(qxLibGSMAMRencEncode(&in[i], frame, mode, &word, 1), 0);
                int size = word == 8 ? 5 : (word == 15 ? 0 : kAmrBytes[mode]);
                if (dtx == 0) {
                    ASSERT_EQ(word, mode);
                }
                ASSERT_TRUE(word == mode || word == 8 || word == 15) << word;
                EXPECT_EQ(frame[size], 0xEE);  // nothing past the frame's bytes
                speechFrames += word == mode;
                // Padding bits of the last byte are zero.
                if (word == mode && size > 0) {
                    static constexpr int kBits[8] = {95, 103, 118, 134, 148, 159, 204, 244};
                    int pad = size * 8 - kBits[mode];
                    EXPECT_EQ(frame[size - 1] & ((1 << pad) - 1), 0);
                }
                int16_t pcm[160];
                int lastMode = -1;
                ASSERT_EQ(qxLibGSMAMRdecDecode(frame, pcm, &lastMode, word), 0);
                if (word != mode) {
                    // libavcodec's decoder has no comfort noise: silence frames are
                    // checked by our decoder only and left out of the comparison.
                    ours.insert(ours.end(), 160, 0);
                    theirs.insert(theirs.end(), 160, 0);
                    continue;
                }
                ours.insert(ours.end(), pcm, pcm + 160);
                // libavcodec reads the frame type from a header byte of the storage
                // format; our bytes follow it unchanged.
                std::vector<uint8_t> stored(1 + size);
                stored[0] = static_cast<uint8_t>(word << 3 | 0x04);
                std::memcpy(stored.data() + 1, frame, size);
                ASSERT_TRUE(av.decode(stored.data(), 1 + size, theirs));
            }
            ASSERT_EQ(theirs.size(), ours.size());
            EXPECT_GT(speechFrames, 0);
            EXPECT_GT(bestCorrelation(in, ours, 40), mode < 2 ? 0.6 : 0.7);
            if (dtx == 0) {
                // With DTX the second decoder, which lacks comfort noise, loses step with
                // the encoder over the silent stretches; it still takes every speech
                // frame above, which is what shows the layout.
                EXPECT_GT(bestCorrelation(ours, theirs, 0), 0.85);
                EXPECT_GT(bestCorrelation(in, theirs, 40), mode < 2 ? 0.6 : 0.7);
            }
        }
    }
}

TEST(Amr, EdgeCasesOfTheFrontEnd) {
    ASSERT_EQ(qxLibGSMAMRinit(0, 1), 0);
    int16_t pcm[160];
    for (int i = 0; i < 160; ++i) pcm[i] = static_cast<int16_t>(3000 * std::sin(i * 0.3));
    uint8_t out[40];
    std::memset(out, 0xEE, sizeof(out));
    int word = 0;
    EXPECT_EQ(qxLibGSMAMRencEncode(pcm, out, 8, &word, 1), QX_G1_BAD_ARG);
    EXPECT_EQ(qxLibGSMAMRencEncode(pcm, out, -1, &word, 1), QX_G1_BAD_ARG);
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(word, 0);

    // Frame type 5 decodes 7.95 kbit/s and reports mode 5; no data keeps the last mode.
    word = 0;
    ASSERT_EQ(qxLibGSMAMRencEncode(pcm, out, 5, &word, 1), 0);
    ASSERT_EQ(word, 5);
    int16_t dec[160];
    int mode = -1;
    ASSERT_EQ(qxLibGSMAMRdecDecode(out, dec, &mode, 5), 0);
    EXPECT_EQ(mode, 5);
    for (int type : {15, 9, 14, -3, 99}) {
        std::fill(dec, dec + 160, 0x5A5A);
        mode = -1;
        ASSERT_EQ(qxLibGSMAMRdecDecode(nullptr, dec, &mode, type), 0) << type;
        EXPECT_EQ(mode, 5) << type;
        EXPECT_EQ(std::count(dec, dec + 160, 0x5A5A), 0) << type;  // 160 samples written
    }
}

TEST(Amr, RefusedInitLeavesTheEncoderToTheFirstEncode) {
    // Run in a fresh state: the library's "last" switch and option start at 0 and 1 only
    // once per process, so this check stands on what came before it in this file only
    // through qxLibGSMAMRinit, which does not touch them.
    ASSERT_EQ(qxLibGSMAMRinit(1, 0), 0);  // DTX on with option 0: refused, not reported
    int16_t pcm[160] = {};
    uint8_t out[40];
    int word = 0;
    EXPECT_EQ(qxLibGSMAMRencEncode(pcm, out, 7, &word, 0), 0);
    EXPECT_EQ(word, 7);  // DTX off: a speech frame even of silence
    // A caller that passes the frame type back as the DTX word asks for DTX 7, which is
    // refused: the encoder runs on as it was.
    EXPECT_EQ(qxLibGSMAMRencEncode(pcm, out, 7, &word, 0), 0);
    EXPECT_EQ(word, 7);
}

TEST(Amr, DtxGivesSilenceDescriptorsAndNoData) {
    ASSERT_EQ(qxLibGSMAMRinit(1, 1), 0);
    std::vector<int16_t> quiet = media_test::noise(160 * 50, 10, 3);
    int sid = 0, none = 0;
    for (int f = 0; f < 50; ++f) {
        uint8_t out[40];
        int word = 1;
        ASSERT_EQ(qxLibGSMAMRencEncode(&quiet[f * 160], out, 7, &word, 1), 0);
        sid += word == 8;
        none += word == 15;
    }
    EXPECT_GT(sid, 0);
    EXPECT_GT(none, sid);
}

TEST(SpeechCodecs, EncodersLeaveTheirInputAlone) {
    std::vector<int16_t> in = media_test::noise(240, 8000, 11);
    const std::vector<int16_t> copy = in;
    uint8_t out[40];
    ASSERT_EQ(qxLibGSMAMRinit(0, 1), 0);
    int word = 0;
    ASSERT_EQ(qxLibGSMAMRencEncode(in.data(), out, 7, &word, 1), 0);
    EXPECT_EQ(in, copy) << "AMR";
    ASSERT_EQ(qxLibG729Ainit(), 0);
    qxLibG729AencEncode(in.data(), out);
    EXPECT_EQ(in, copy) << "G.729";
    qxLibG729Aexit();
    ASSERT_EQ(qxLibiG723init(), 0);
    ASSERT_EQ(qxLibiG723encode(in.data(), out, 0, 1, 0), 0);
    EXPECT_EQ(in, copy) << "G.723.1";
}

TEST(Amr, WideBandIsNotBuilt) {
    int word = 0;
    EXPECT_EQ(qxLibGSMAMRWBinit(0, 1), QX_G1_BAD_ARG);
    EXPECT_EQ(qxLibGSMAMRWBencEncode(nullptr, nullptr, 0, &word, 0), QX_G1_BAD_ARG);
    EXPECT_EQ(qxLibGSMAMRWBdecDecode(nullptr, nullptr, &word, 0), QX_G1_BAD_ARG);
    EXPECT_EQ(qxLibGSMAMRWBexit(), QX_G1_BAD_ARG);
}

// ---- G.723.1 ----

TEST(G7231, SpeechFramesDecodeInLibavcodec) {
    std::vector<int16_t> in = speech(8000 * 6);
    ASSERT_GE(in.size(), 8000u * 4) << "test speech missing";
    in.resize(in.size() / 240 * 240);
    ASSERT_EQ(qxLibiG723init(), 0);
    AvDecoder av("g723_1");
    ASSERT_TRUE(av.ok());
    std::vector<int16_t> ours, theirs;
    for (size_t i = 0; i < in.size(); i += 240) {
        uint8_t frame[32];
        std::memset(frame, 0xEE, sizeof(frame));
        ASSERT_EQ(qxLibiG723encode(&in[i], frame, 0, 0, 0), 0);
        ASSERT_EQ(frame[0] & 3, 0);      // 6.3 kbit/s speech frame
        EXPECT_EQ(frame[24], 0xEE);      // 24 bytes
        int16_t pcm[240];
        ASSERT_EQ(qxLibiG723decode(frame, pcm, 0), 0);
        ours.insert(ours.end(), pcm, pcm + 240);
        ASSERT_TRUE(av.decode(frame, 24, theirs));
    }
    ASSERT_EQ(theirs.size(), ours.size());
    EXPECT_GT(bestCorrelation(ours, theirs, 0), 0.99);
    EXPECT_GT(bestCorrelation(in, theirs, 80), 0.6);
}

TEST(G7231, EdgeCases) {
    ASSERT_EQ(qxLibiG723init(), 0);
    int16_t pcm[240] = {};
    uint8_t frame[24];
    std::memset(frame, 0xEE, sizeof(frame));
    // 5.3 kbit/s cannot be built here: refused, nothing written.
    EXPECT_EQ(qxLibiG723encode(pcm, frame, 1, 0, 0), QX_G1_BAD_ARG);
    EXPECT_EQ(frame[0], 0xEE);
    EXPECT_EQ(qxLibiG723encode(nullptr, frame, 0, 0, 0), QX_G1_BAD_ARG);
    // Untransmitted (1 byte) and silence (4 bytes) frames are taken by their first byte.
    uint8_t untransmitted[1] = {0x03};
    EXPECT_EQ(qxLibiG723decode(untransmitted, pcm, 0), 0);
    uint8_t sid[4] = {0x02, 0x11, 0x22, 0x33};
    EXPECT_EQ(qxLibiG723decode(sid, pcm, 0), 0);
}

}  // namespace

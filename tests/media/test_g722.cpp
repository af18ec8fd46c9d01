// G.722: our decoder against spandsp's on spandsp's streams, the level and quality
// of our own encode-decode, the reset state, and the scale-factor bounds.
#include <gtest/gtest.h>

#include <spandsp.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "media/g722.h"
#include "media_test_audio.h"

namespace {

// Each call creates and frees its own encoder, so the stream starts from the reset state. At 64
// kbit/s two samples make one byte, and the result is cut to the count the library returns.
std::vector<uint8_t> refEncode(const std::vector<int16_t>& pcm) {
    g722_encode_state_t* s = g722_encode_init(nullptr, 64000, 0);
    std::vector<uint8_t> out(pcm.size() / 2);
    int n = g722_encode(s, out.data(), pcm.data(), static_cast<int>(pcm.size()));
    g722_encode_free(s);
    out.resize(static_cast<size_t>(n));
    return out;
}

std::vector<int16_t> refDecode(const std::vector<uint8_t>& bytes) {
    g722_decode_state_t* s = g722_decode_init(nullptr, 64000, 0);
    // Each byte yields two samples, the reverse of the encoder's ratio.
    std::vector<int16_t> out(bytes.size() * 2);
    int n = g722_decode(s, out.data(), bytes.data(), static_cast<int>(bytes.size()));
    g722_decode_free(s);
    out.resize(static_cast<size_t>(n));
    return out;
}

// Our codec in 10 ms packets (160 samples, 80 bytes), as the codec wrapper calls it.
std::vector<uint8_t> ourEncode(const std::vector<int16_t>& pcm) {
    std::vector<uint8_t> out(pcm.size() / 2);
    // The codec state outlives the call, so callers run qxG722Init first for a fresh stream. A
    // tail shorter than 160 samples is not encoded and its bytes stay zero; tests cut their input
    // to whole packets.
    for (size_t i = 0; i + 160 <= pcm.size(); i += 160) qxG722Encode(pcm.data() + i, out.data() + i / 2, 160);
    return out;
}

std::vector<int16_t> ourDecode(const std::vector<uint8_t>& bytes) {
    std::vector<int16_t> out(bytes.size() * 2);
    // The last argument counts samples, not bytes: 80 bytes in, 160 samples out.
    for (size_t i = 0; i + 80 <= bytes.size(); i += 80) qxG722Decode(bytes.data() + i, out.data() + i * 2, 160);
    return out;
}

// SNR of y against x after the best delay of y (0..64 samples), over x after a
// settling time.
double snrDb(const std::vector<int16_t>& x, const std::vector<int16_t>& y, size_t skip) {
    double best = -1e9;
    // The codec's filters delay the output, so a direct comparison would count that shift as
    // noise. Each delay is tried and the highest ratio wins.
    for (size_t d = 0; d <= 64; ++d) {
        double sig = 0, err = 0;
        for (size_t i = skip; i + d < y.size() && i < x.size(); ++i) {
            double e = static_cast<double>(y[i + d]) - x[i];
            sig += static_cast<double>(x[i]) * x[i];
            err += e * e;
        }
        // The small addend keeps the division defined when both signals match exactly.
        best = std::max(best, 10 * std::log10(sig / (err + 1e-9)));
    }
    return best;
}

double levelDb(const std::vector<int16_t>& x, size_t skip) {
    // skip must not exceed the size, since the unsigned subtraction would wrap.
    return media_test::rmsDb(x.data() + skip, x.size() - skip);
}

TEST(G722, ReferenceStreamsDecodeAsTheReferenceDecoderDoes) {
    struct Case {
        const char* name;
        std::vector<int16_t> pcm;
    };
    std::vector<Case> cases;
    cases.push_back({"speech", media_test::loadSpeech(16000)});
    cases.push_back({"1 kHz -6 dBFS", media_test::sine(16000 * 2, 1000, 16000, -6)});
    cases.push_back({"7 kHz -10 dBFS", media_test::sine(16000 * 2, 7000, 16000, -10)});
    cases.push_back({"full-scale noise", media_test::noise(16000 * 4, 32767, 5)});
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GE(c.pcm.size(), 16000u);
        // Rounds down to whole packets, for example 16050 to 16000 samples, so that our decoder
        // covers the full reference stream.
        c.pcm.resize(c.pcm.size() / 160 * 160);
        auto stream = refEncode(c.pcm);
        auto want = refDecode(stream);
        qxG722Init();
        auto got = ourDecode(stream);
        ASSERT_EQ(got.size(), want.size());
        // The reference lets an output beyond 16 bits wrap around; ours saturates.
        // Those samples differ by sign, with ours on the rail; all others are equal.
        size_t diff = 0, wrapped = 0, first = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            if (got[i] == want[i]) continue;
            bool rail = got[i] == 32767 || got[i] == -32768;
            // For example, 33000 wraps to -32536 in the reference but stays at 32767 in ours. A
            // rail sample with the same sign as the reference still counts as a difference.
            if (rail && (got[i] > 0) != (want[i] > 0)) {
                ++wrapped;
                continue;
            }
            if (diff++ == 0) first = i;
        }
        EXPECT_EQ(diff, 0u) << "first at " << first;
        // Wrapped samples distort the reference's own level, so the levels are compared only when
        // there are none.
        if (wrapped == 0) {
            EXPECT_NEAR(levelDb(got, 0), levelDb(want, 0), 0.01);
        }
    }
}

TEST(G722, OwnCodecKeepsLevelAndQuality) {
    struct Case {
        double freq, dbfs, minSnr, levelTol;
    };
    const Case cases[] = {
        {1000, -6, 30, 0.5},  // the decisive case
        {300, -20, 25, 0.5},
        {3000, -12, 25, 0.5},
        {6000, -10, 10, 1.0}, // upper band, 2 bits per sample
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.freq);
        auto pcm = media_test::sine(16000, c.freq, 16000, c.dbfs);
        // One init resets both encoder and decoder, so no case inherits the adaptation of the one
        // before.
        qxG722Init();
        auto stream = ourEncode(pcm);
        auto ours = ourDecode(stream);
        // 100 ms at 16 kHz, left out so that the adaptive step sizes can settle before level and
        // noise are measured.
        const size_t skip = 1600;
        EXPECT_NEAR(levelDb(ours, skip), c.dbfs, c.levelTol);
        EXPECT_GE(snrDb(pcm, ours, skip), c.minSnr);
        // A standard decoder hears our stream at the same level.
        auto ref = refDecode(stream);
        EXPECT_NEAR(levelDb(ref, skip), c.dbfs, c.levelTol);
        EXPECT_GE(snrDb(pcm, ref, skip), c.minSnr);
    }
}

TEST(G722, SpeechThroughOurCodecKeepsItsLevel) {
    auto speech = media_test::loadSpeech(16000);
    ASSERT_GE(speech.size(), 16000u * 60);
    speech.resize(speech.size() / 160 * 160);
    qxG722Init();
    auto ours = ourDecode(ourEncode(speech));
    EXPECT_NEAR(levelDb(ours, 0), levelDb(speech, 0), 0.5);
    EXPECT_GE(snrDb(speech, ours, 0), 15);
}

TEST(G722, SilenceAfterInitEncodesToFdAndKeepsScaleFactors) {
    qxG722Init();
    int16_t zeros[160] = {};
    uint8_t out[80];
    std::memset(out, 0, sizeof(out));
    qxG722Encode(zeros, out, 160);
    // 0xFD holds upper code 3 in its top two bits and lower code 61 in the other six. The log
    // scales are already at their floor of 0 and stay there, which keeps the step sizes at their
    // initial 32 and 8.
    for (int i = 0; i < 80; ++i) EXPECT_EQ(out[i], 0xFD) << i;
    const G722State* s = qxG722EncoderState();
    EXPECT_EQ(s->band[0].det, 32);
    EXPECT_EQ(s->band[1].det, 8);
    EXPECT_EQ(s->band[0].nb, 0);
    EXPECT_EQ(s->band[1].nb, 0);
}

TEST(G722, DecoderDependsOnlyOnItsOwnInput) {
    auto speech = media_test::loadSpeech(16000);
    ASSERT_GE(speech.size(), 16000u * 4);
    std::vector<int16_t> a(speech.begin(), speech.begin() + 16000 * 2);
    auto stream = refEncode(a);

    qxG722Init();
    auto alone = ourDecode(stream);

    // The second pass decodes the same stream from reset, but with an encoder call on other speech
    // before each packet. Equal output shows that encoder and decoder share no state that affects
    // decoding.
    qxG722Init();
    std::vector<int16_t> mixed(stream.size() * 2);
    std::vector<uint8_t> scratch(80);
    for (size_t i = 0; i + 80 <= stream.size(); i += 80) {
        // The encoder input starts two seconds in. The last packet, at i = 15920, ends at sample
        // 64000, exactly the length asserted above.
        qxG722Encode(speech.data() + 16000 * 2 + i * 2, scratch.data(), 160);
        qxG722Decode(stream.data() + i, mixed.data() + i * 2, 160);
    }
    EXPECT_EQ(alone, mixed);
}

TEST(G722, LogScaleFactorsStayInBounds) {
    struct Case {
        const char* name;
        uint8_t code;
        int band, nb;
    };
    // 4-bit lower code 8 raises the lower log scale by 3042 each time; code 61 lowers
    // it by 60; upper code 0 raises the upper one by 798, code 1 lowers it by 214.
    const Case cases[] = {
        {"lower up", 0x20, 0, 18432},
        {"lower down", 0xFD, 0, 0},
        {"upper up", 0x00 | 0x3D, 1, 22528},
        {"upper down", 0x40 | 0x3D, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qxG722Init();
        // Reaching the tops takes at least 7 codes in the lower band (18432 / 3042) and 29 in the
        // upper (22528 / 798), so 400 leave ample room to hit the bound and stay on it.
        std::vector<uint8_t> bytes(400, c.code);
        int16_t pcm[2];
        int maxNb = 0;
        for (uint8_t b : bytes) {
            // One byte, two samples, per call, so that the scale can be checked after each code
            // and a brief overshoot would show in maxNb.
            qxG722Decode(&b, pcm, 2);
            maxNb = std::max(maxNb, qxG722DecoderState()->band[c.band].nb);
            ASSERT_GE(qxG722DecoderState()->band[c.band].nb, 0);
        }
        EXPECT_EQ(qxG722DecoderState()->band[c.band].nb, c.nb);
        EXPECT_LE(maxNb, c.band == 0 ? 18432 : 22528);
    }

    // The encoder on a full-scale square wave reaches the lower bound's top and stays there.
    qxG722Init();
    std::vector<int16_t> square(1600);
    // Four samples low, then four high: a period of 8 samples is 2 kHz at 16 kHz, inside the lower
    // band.
    for (size_t i = 0; i < square.size(); ++i) square[i] = (i / 4) % 2 ? 32767 : -32768;
    int maxNb = 0;
    std::vector<uint8_t> out(800);
    for (size_t i = 0; i < square.size(); i += 2) {
        qxG722Encode(square.data() + i, out.data() + i / 2, 2);
        maxNb = std::max(maxNb, qxG722EncoderState()->band[0].nb);
    }
    // Equality checks both sides: the bound was reached and was never exceeded.
    EXPECT_EQ(maxNb, 18432);
}

TEST(G722, ExitReturnsItsArgument) {
    EXPECT_EQ(qxG722Exit(0), 0);
    EXPECT_EQ(qxG722Exit(7), 7);
}

} // namespace

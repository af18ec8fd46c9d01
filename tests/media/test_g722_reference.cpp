// G.722 encoder against spandsp's (which follows ITU-T G.722) on the same signals, as the
// codec wrapper calls it (10 ms packets after a reset).
//
// The encoders differ in one rule: a band difference whose magnitude equals a quantiser level
// exactly stays in the lower interval in ours and moves to the next in the standard's. Built
// with DUVRA_G722_STANDARD_TIES (the tests named StandardTies.*), the codec takes the
// standard's rule and must then give spandsp's bytes exactly, on every signal: nothing else
// differs, neither the filters and their scaling nor the predictors. Built as shipped, the
// first byte of silence shows the rule (0xFD against 0xFA), later bytes part as the two
// predictors follow different paths, and what a standard decoder makes of the two streams
// must be equally good: on speech the same level and a signal-to-noise ratio against the
// input within a tenth of a dB of the reference encoder's; on tones, noise and squares, where
// the two part into different limit cycles, within 1.2 dB (measured: 300 Hz at -30 dBFS
// 46.3 against 47.3 dB, quiet noise 10.3 against 10.1 dB, the rest within 0.25 dB).
#include <gtest/gtest.h>

#include <spandsp.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "media/g722.h"
#include "media_test_audio.h"

namespace {

std::vector<uint8_t> refEncode(const std::vector<int16_t>& pcm) {
    g722_encode_state_t* s = g722_encode_init(nullptr, 64000, 0);
    std::vector<uint8_t> out(pcm.size() / 2);
    const int n = g722_encode(s, out.data(), pcm.data(), static_cast<int>(pcm.size()));
    g722_encode_free(s);
    out.resize(static_cast<size_t>(std::max(n, 0)));
    return out;
}

std::vector<uint8_t> ourEncode(const std::vector<int16_t>& pcm) {
    qxG722Init();
    std::vector<uint8_t> out(pcm.size() / 2);
    for (size_t i = 0; i + 160 <= pcm.size(); i += 160) qxG722Encode(pcm.data() + i, out.data() + i / 2, 160);
    return out;
}

// A signal, and how far apart the standard decoder's output of our stream and of the
// reference's may lie: signal to noise against the input and level, in dB.
struct Signal {
    const char* name;
    std::vector<int16_t> pcm;
    double snrTol = kOther, levelTol = kOtherLevel;
    static constexpr double kOther = 1.2, kOtherLevel = 0.6;
};

// Whole 10 ms packets of each signal.
std::vector<Signal> signals() {
    std::vector<int16_t> square(16000 * 4);
    for (size_t i = 0; i < square.size(); ++i) square[i] = (i / 4) % 2 ? 32767 : -32768;
    std::vector<int16_t> speech = media_test::loadSpeech(16000);
    // Speech as 14-bit samples (the standard's input) in 16-bit words.
    std::vector<int16_t> speech14 = speech;
    for (int16_t& s : speech14) s = static_cast<int16_t>(s & ~3);
    std::vector<Signal> out;
    out.push_back({"silence", std::vector<int16_t>(16000, 0)});
    out.push_back({"speech", speech, 0.1, 0.01});
    out.push_back({"speech in 14 bits", speech14, 0.1, 0.01});
    out.push_back({"quiet noise", media_test::noise(16000 * 10, 64, 3)});
    out.push_back({"full-scale noise", media_test::noise(16000 * 30, 32767, 9)});
    out.push_back({"full-scale square", square});
    out.push_back({"300 Hz -30 dBFS", media_test::sine(16000 * 4, 300, 16000, -30)});
    out.push_back({"1 kHz -6 dBFS", media_test::sine(16000 * 4, 1000, 16000, -6)});
    out.push_back({"7.9 kHz 0 dBFS", media_test::sine(16000 * 4, 7900, 16000, 0)});
    for (Signal& s : out) s.pcm.resize(s.pcm.size() / 160 * 160);
    return out;
}

#ifdef DUVRA_G722_STANDARD_TIES

TEST(G722Reference, EncodesEverySignalAsTheReferenceDoes) {
    for (const Signal& s : signals()) {
        SCOPED_TRACE(s.name);
        ASSERT_GE(s.pcm.size(), 16000u);
        const std::vector<uint8_t> want = refEncode(s.pcm);
        const std::vector<uint8_t> got = ourEncode(s.pcm);
        ASSERT_EQ(got.size(), want.size());
        const auto diff = std::mismatch(got.begin(), got.end(), want.begin());
        EXPECT_TRUE(diff.first == got.end()) << "first difference at byte " << (diff.first - got.begin()) << " of "
                                             << got.size();
    }
}

#else

std::vector<int16_t> refDecode(const std::vector<uint8_t>& bytes) {
    g722_decode_state_t* s = g722_decode_init(nullptr, 64000, 0);
    std::vector<int16_t> out(bytes.size() * 2);
    const int n = g722_decode(s, out.data(), bytes.data(), static_cast<int>(bytes.size()));
    g722_decode_free(s);
    out.resize(static_cast<size_t>(std::max(n, 0)));
    return out;
}

// Signal to noise of the decoded y against x in dB, at the delay of y (0..64 samples) that
// gives the best figure, over x after its first 0.1 s.
double snrDb(const std::vector<int16_t>& x, const std::vector<int16_t>& y) {
    const size_t skip = 1600;
    double best = -1e9;
    for (size_t d = 0; d <= 64; ++d) {
        double sig = 0, err = 0;
        for (size_t i = skip; i + d < y.size() && i < x.size(); ++i) {
            const double e = static_cast<double>(y[i + d]) - x[i];
            sig += static_cast<double>(x[i]) * x[i];
            err += e * e;
        }
        best = std::max(best, 10 * std::log10(sig / (err + 1e-9)));
    }
    return best;
}

TEST(G722Reference, SilenceShowsTheRuleForEqualMagnitudes) {
    const std::vector<int16_t> zeros(160, 0);
    const std::vector<uint8_t> standard = refEncode(zeros);
    const std::vector<uint8_t> ours = ourEncode(zeros);
    ASSERT_EQ(standard.size(), 80u);
    ASSERT_EQ(ours.size(), 80u);
    // Lower code 58 against 61: the standard moves a magnitude of 0, equal to the first three
    // lower levels at the reset scale factor, three intervals up; the upper code is 3 in both.
    EXPECT_EQ(standard[0], 0xFA);
    EXPECT_EQ(ours[0], 0xFD);
}

TEST(G722Reference, AStandardDecoderHearsOursAsWellAsTheReferenceEncoders) {
    for (const Signal& s : signals()) {
        if (media_test::rms(s.pcm.data(), s.pcm.size()) == 0) continue;
        SCOPED_TRACE(s.name);
        ASSERT_GE(s.pcm.size(), 16000u);
        const std::vector<int16_t> ours = refDecode(ourEncode(s.pcm));
        const std::vector<int16_t> standard = refDecode(refEncode(s.pcm));
        ASSERT_EQ(ours.size(), s.pcm.size());
        ASSERT_EQ(standard.size(), s.pcm.size());
        EXPECT_NEAR(media_test::rmsDb(ours.data() + 1600, ours.size() - 1600),
                    media_test::rmsDb(standard.data() + 1600, standard.size() - 1600), s.levelTol);
        EXPECT_NEAR(snrDb(s.pcm, ours), snrDb(s.pcm, standard), s.snrTol);
    }
}

#endif

} // namespace

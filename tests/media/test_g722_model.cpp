// G.722: the codec against a plain model of it, one pair at a time with shifting
// delay lines, on long streams of random codes, on speech and on hard signals, in
// packet sizes from one byte to several blocks. Output samples, codes and the band
// states must all be equal.
//
// The encoder differs from the standard's reference (and from spandsp, which follows it)
// in one rule only, which the tests below pin down: a band difference whose magnitude equals
// a quantiser level exactly. Our quantisers take the first level the magnitude does not
// exceed (lower band) and the larger code only for a magnitude above the upper band's level,
// so an equal magnitude stays in the lower interval; the standard's QUANTL and QUANTH move
// it up to the next. Silence after a reset shows it at once (a magnitude of 0 equals the
// first three lower-band levels, which are 0 at the reset scale factor): our code 61 (0xFD)
// against the standard's 58 (0xFA). Once one code differs, the two predictors follow
// different paths, so most later bytes differ too; the decoded quality is the same.
#include <gtest/gtest.h>

#include <spandsp.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <random>
#include <vector>

#include "media/g722.h"
#include "media_test_audio.h"

namespace {

// ---- The model ----------------------------------------------------------------------

struct ModelBand {
    int s = 0, sz = 0;
    int r[3] = {}, a[3] = {}, p[3] = {}, d[7] = {}, b[7] = {};
    int nb = 0, det = 0;
};

struct Model {
    int16_t xa[12] = {};  // oldest first
    int16_t xb[12] = {};
    ModelBand band[2];
    Model() {
        band[0].det = 32;
        band[1].det = 8;
    }
};

const int kQmfA[12] = {12, -44, 48, 128, -840, 3804, 15504, -3220, 1448, -624, 212, -44};
const int kQmfB[12] = {-44, 212, -624, 1448, -3220, 15504, 3804, -840, 128, 48, -44, 12};
const int kDecision[31] = {0,    280,  576,  880,  1200,  1520,  1864,  2208,  2584,  2960, 3376,
                           3784, 4240, 4696, 5200, 5712,  6288,  6864,  7520,  8184,  8968, 9752,
                           10712, 11664, 12896, 14120, 15840, 17560, 20456, 23352, 32767};
const int kCodePos[31] = {0,  61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47,
                          46, 45, 44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32};
const int kCodeNeg[31] = {0,  63, 62, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19,
                          18, 17, 16, 15, 14, 13, 12, 11, 10, 9,  8,  7,  6,  5,  4};
const int kQm4[16] = {0,     -20456, -12896, -8968, -6288, -4240, -2584, -1200,
                      20456, 12896,  8968,   6288,  4240,  2584,  1200,  0};
const int kQm6[64] = {
    -136,   -136,   -136,   -136,   -24808, -21904, -19008, -16704, -14984, -13512, -12280,
    -11192, -10232, -9360,  -8576,  -7856,  -7192,  -6576,  -6000,  -5456,  -4944,  -4464,
    -4008,  -3576,  -3168,  -2776,  -2400,  -2032,  -1688,  -1360,  -1040,  -728,   24808,
    21904,  19008,  16704,  14984,  13512,  12280,  11192,  10232,  9360,   8576,   7856,
    7192,   6576,   6000,   5456,   4944,   4464,   4008,   3576,   3168,   2776,   2400,
    2032,   1688,   1360,   1040,   728,    432,    136,    -432,   -136};
const int kQm2[4] = {-7408, -1616, 7408, 1616};
const int kWl[16] = {-60, 3042, 1198, 538, 334, 172, 58, -30, 3042, 1198, 538, 334, 172, 58, -30, -60};
const int kWh[4] = {798, -214, 798, -214};
const int kIlb[32] = {2048, 2093, 2139, 2186, 2233, 2282, 2332, 2383, 2435, 2489, 2543,
                      2599, 2656, 2714, 2774, 2834, 2896, 2960, 3025, 3091, 3158, 3228,
                      3298, 3371, 3444, 3520, 3597, 3676, 3756, 3838, 3922, 4008};

int sat16(int v) {
    return std::clamp(v, -32768, 32767);
}

// Log scale factor update and the scale factor from it (base 8 lower, 10 upper).
void scale(ModelBand& b, int inc, int max, int base) {
    b.nb = std::clamp(((b.nb * 127) >> 7) + inc, 0, max);
    int wd1 = (b.nb >> 6) & 31;
    int wd2 = base - (b.nb >> 11);
    b.det = (wd2 < 0 ? kIlb[wd1] << -wd2 : kIlb[wd1] >> wd2) << 2;
}

void adapt(ModelBand& b, int d) {
    b.d[0] = d;
    b.r[0] = sat16(b.s + d);
    b.p[0] = sat16(b.sz + d);
    int sg0 = b.p[0] >> 15, sg1 = b.p[1] >> 15, sg2 = b.p[2] >> 15;
    int wd1 = sat16(b.a[1] * 4);
    int wd2 = std::min(sg0 == sg1 ? -wd1 : wd1, 32767);
    int a2 = std::clamp((sg0 == sg2 ? 128 : -128) + (wd2 >> 7) + ((b.a[2] * 32512) >> 15), -12288, 12288);
    int a1 = sat16((sg0 == sg1 ? 192 : -192) + ((b.a[1] * 32640) >> 15));
    int lim = sat16(15360 - a2);
    a1 = std::clamp(a1, -lim, lim);
    int step = d == 0 ? 0 : 128;
    int bp[7];
    for (int i = 1; i < 7; ++i)
        bp[i] = sat16(((b.d[i] >> 15) == (d >> 15) ? step : -step) + ((b.b[i] * 32640) >> 15));
    for (int i = 6; i > 0; --i) {
        b.d[i] = b.d[i - 1];
        b.b[i] = bp[i];
    }
    for (int i = 2; i > 0; --i) {
        b.r[i] = b.r[i - 1];
        b.p[i] = b.p[i - 1];
    }
    b.a[1] = a1;
    b.a[2] = a2;
    int sp = sat16(((a1 * sat16(b.r[1] + b.r[1])) >> 15) + ((a2 * sat16(b.r[2] + b.r[2])) >> 15));
    int sz = 0;
    for (int i = 1; i < 7; ++i) sz += (b.b[i] * sat16(b.d[i] + b.d[i])) >> 15;
    b.sz = sat16(sz);
    b.s = sat16(sp + b.sz);
}

// Shifts the pair into the history and returns the two weighted sums.
void qmf(Model& m, int first, int second, int& sumA, int& sumB) {
    std::memmove(m.xa, m.xa + 1, 11 * sizeof(int16_t));
    std::memmove(m.xb, m.xb + 1, 11 * sizeof(int16_t));
    m.xa[11] = static_cast<int16_t>(first);
    m.xb[11] = static_cast<int16_t>(second);
    sumA = sumB = 0;
    for (int i = 0; i < 12; ++i) {
        sumA += m.xa[i] * kQmfA[i];
        sumB += m.xb[i] * kQmfB[i];
    }
}

// How a magnitude equal to a quantiser level is coded: kOwn keeps it in the lower interval
// (the codec's rule), kStandard moves it to the next (ITU-T G.722 QUANTL and QUANTH).
enum class Ties { kOwn, kStandard };

void modelEncode(Model& m, const int16_t* pcm, uint8_t* out, size_t samples, Ties ties = Ties::kOwn) {
    const int up = ties == Ties::kStandard ? 1 : 0;  // an equal magnitude counts as above
    ModelBand& lo = m.band[0];
    ModelBand& hi = m.band[1];
    for (size_t j = 0; j + 1 < samples; j += 2) {
        int sumA, sumB;
        qmf(m, pcm[j], pcm[j + 1], sumA, sumB);
        int xlow = (sumB + sumA) >> 16;
        int xhigh = (sumB - sumA) >> 16;

        int el = sat16(xlow - lo.s);
        int wd = el >= 0 ? el : -(el + 1);
        int i = 1;
        while (i < 30 && wd + up > ((kDecision[i] * lo.det) >> 15)) ++i;
        int ilow = el < 0 ? kCodeNeg[i] : kCodePos[i];
        int dlow = (lo.det * kQm4[ilow >> 2]) >> 15;
        scale(lo, kWl[ilow >> 2], 18432, 8);
        adapt(lo, dlow);

        int eh = sat16(xhigh - hi.s);
        wd = eh >= 0 ? eh : -(eh + 1);
        bool big = wd + up > ((564 * hi.det) >> 12);
        int ihigh = eh < 0 ? (big ? 0 : 1) : (big ? 2 : 3);
        int dhigh = (hi.det * kQm2[ihigh]) >> 15;
        scale(hi, kWh[ihigh], 22528, 10);
        adapt(hi, dhigh);

        out[j / 2] = static_cast<uint8_t>(ilow | (ihigh << 6));
    }
}

void modelDecode(Model& m, const uint8_t* in, int16_t* pcm, size_t samples) {
    ModelBand& lo = m.band[0];
    ModelBand& hi = m.band[1];
    for (size_t j = 0; j + 1 < samples; j += 2) {
        int ilow = in[j / 2] & 0x3F;
        int ihigh = in[j / 2] >> 6;
        int rlow = std::clamp(lo.s + ((lo.det * kQm6[ilow]) >> 15), -16384, 16383);
        int dlow = (lo.det * kQm4[ilow >> 2]) >> 15;
        scale(lo, kWl[ilow >> 2], 18432, 8);
        adapt(lo, dlow);

        int dhigh = (hi.det * kQm2[ihigh]) >> 15;
        int rhigh = std::clamp(dhigh + hi.s, -16384, 16383);
        scale(hi, kWh[ihigh], 22528, 10);
        adapt(hi, dhigh);

        int sumA, sumB;
        qmf(m, rlow + rhigh, rlow - rhigh, sumA, sumB);
        pcm[j] = static_cast<int16_t>(sat16(sumB >> 13));
        pcm[j + 1] = static_cast<int16_t>(sat16(sumA >> 13));
    }
}

// ---- Comparisons ---------------------------------------------------------------------

// The state the codec shows against the model's: every band field the next sample
// depends on, and the filter history.
void expectSameState(const G722State& got, const Model& want) {
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k == 0 ? "lower band" : "upper band");
        const G722Band& g = got.band[k];
        const ModelBand& w = want.band[k];
        EXPECT_EQ(g.s, w.s);
        EXPECT_EQ(g.sz, w.sz);
        EXPECT_EQ(g.nb, w.nb);
        EXPECT_EQ(g.det, w.det);
        for (int i = 1; i < 3; ++i) {
            EXPECT_EQ(g.r[i], w.r[i]) << "r" << i;
            EXPECT_EQ(g.a[i], w.a[i]) << "a" << i;
            EXPECT_EQ(g.p[i], w.p[i]) << "p" << i;
        }
        for (int i = 0; i < 7; ++i) {
            EXPECT_EQ(g.d[i], w.d[i]) << "d" << i;
            if (i > 0) {
                EXPECT_EQ(g.b[i], w.b[i]) << "b" << i;
            }
        }
    }
    EXPECT_TRUE(std::equal(got.xa, got.xa + 12, want.xa));
    EXPECT_TRUE(std::equal(got.xb, got.xb + 12, want.xb));
}

// Packet sizes in bytes, used in turn until the stream ends.
struct Packets {
    const char* name;
    std::vector<size_t> bytes;
};

const Packets kPackets[] = {
    {"10 ms", {80}},
    {"one byte", {1}},
    {"mixed", {1, 7, 80, 127, 128, 129, 3, 300, 2, 64}},
};

template <typename Fn>
void inPackets(size_t total, const Packets& p, Fn fn) {
    size_t at = 0;
    for (size_t k = 0; at < total; ++k) {
        size_t n = std::min(p.bytes[k % p.bytes.size()], total - at);
        fn(at, n);
        at += n;
    }
}

void expectDecodesAsModel(const std::vector<uint8_t>& stream) {
    for (const auto& p : kPackets) {
        SCOPED_TRACE(p.name);
        qxG722Init();
        Model model;
        std::vector<int16_t> got(stream.size() * 2), want(stream.size() * 2);
        inPackets(stream.size(), p, [&](size_t at, size_t n) {
            qxG722Decode(stream.data() + at, got.data() + at * 2, static_cast<int>(n * 2));
            modelDecode(model, stream.data() + at, want.data() + at * 2, n * 2);
        });
        auto diff = std::mismatch(got.begin(), got.end(), want.begin());
        EXPECT_TRUE(diff.first == got.end()) << "first difference at sample " << (diff.first - got.begin());
        expectSameState(*qxG722DecoderState(), model);
    }
}

void expectEncodesAsModel(const std::vector<int16_t>& pcm) {
    ASSERT_EQ(pcm.size() % 2, 0u);
    for (const auto& p : kPackets) {
        SCOPED_TRACE(p.name);
        qxG722Init();
        Model model;
        std::vector<uint8_t> got(pcm.size() / 2), want(pcm.size() / 2);
        inPackets(got.size(), p, [&](size_t at, size_t n) {
            qxG722Encode(pcm.data() + at * 2, got.data() + at, static_cast<int>(n * 2));
            modelEncode(model, pcm.data() + at * 2, want.data() + at, n * 2);
        });
        auto diff = std::mismatch(got.begin(), got.end(), want.begin());
        EXPECT_TRUE(diff.first == got.end()) << "first difference at byte " << (diff.first - got.begin());
        expectSameState(*qxG722EncoderState(), model);
    }
}

std::vector<uint8_t> randomCodes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> out(n);
    for (auto& b : out) b = static_cast<uint8_t>(rng() >> 24);
    return out;
}

std::vector<uint8_t> refEncode(const std::vector<int16_t>& pcm) {
    g722_encode_state_t* s = g722_encode_init(nullptr, 64000, 0);
    std::vector<uint8_t> out(pcm.size() / 2);
    int n = g722_encode(s, out.data(), pcm.data(), static_cast<int>(pcm.size()));
    g722_encode_free(s);
    out.resize(static_cast<size_t>(n));
    return out;
}

std::vector<int16_t> evenSpeech() {
    auto speech = media_test::loadSpeech(16000);
    speech.resize(speech.size() / 2 * 2);
    return speech;
}

TEST(G722Model, DecoderMatchesOnRandomCodes) {
    // Random codes swing the predictors and scale factors between their limits far
    // more than speech does, so every saturation is met many times.
    expectDecodesAsModel(randomCodes(16000 * 60, 722));
}

TEST(G722Model, DecoderMatchesOnCodesThatPinTheScaleFactors) {
    // Long runs of the largest lower and upper differences, alternating in sign, then
    // runs of the smallest: the scale factors sit at both bounds.
    std::vector<uint8_t> codes;
    const uint8_t runs[] = {0x20, 0x1F | 0x00, 0x20 | 0x80, 0xFD, 0x3C | 0x40, 0x04};
    for (int rep = 0; rep < 20; ++rep)
        for (uint8_t c : runs) codes.insert(codes.end(), 400, c);
    expectDecodesAsModel(codes);
}

TEST(G722Model, DecoderMatchesOnSpeech) {
    auto speech = evenSpeech();
    ASSERT_GE(speech.size(), 16000u * 60);
    {
        SCOPED_TRACE("standard encoder's stream");
        expectDecodesAsModel(refEncode(speech));
    }
    {
        SCOPED_TRACE("model encoder's stream");
        Model m;
        std::vector<uint8_t> stream(speech.size() / 2);
        modelEncode(m, speech.data(), stream.data(), speech.size());
        expectDecodesAsModel(stream);
    }
}

// A minute and more of input that changes kind every few seconds without a reset between:
// speech, silence, quiet and full-scale noise, tones from quiet to full scale, a full-scale
// square and steps between the extremes, so the coder meets each kind in the state the
// last one left it in.
std::vector<int16_t> variedMinute() {
    std::vector<int16_t> out;
    auto add = [&out](const std::vector<int16_t>& part) { out.insert(out.end(), part.begin(), part.end()); };
    const std::vector<int16_t> speech = evenSpeech();
    const size_t second = 16000;
    add(std::vector<int16_t>(speech.begin(), speech.begin() + static_cast<std::ptrdiff_t>(std::min(speech.size(), 20 * second))));
    add(std::vector<int16_t>(3 * second, 0));
    add(media_test::noise(4 * second, 64, 11));
    add(media_test::noise(4 * second, 32767, 12));
    add(media_test::sine(3 * second, 300, 16000, -30));
    add(media_test::sine(3 * second, 1000, 16000, -6));
    add(media_test::sine(3 * second, 3400, 16000, 0));
    add(media_test::sine(3 * second, 7900, 16000, 0));
    std::vector<int16_t> square(3 * second), steps(4 * second);
    for (size_t i = 0; i < square.size(); ++i) square[i] = (i / 4) % 2 ? 32767 : -32768;
    for (size_t i = 0; i < steps.size(); ++i) steps[i] = (i / 800) % 3 == 0 ? -32768 : ((i / 800) % 3 == 1 ? 32767 : 0);
    add(square);
    add(steps);
    add(std::vector<int16_t>(2 * second, 0));
    if (speech.size() > 30 * second)
        add(std::vector<int16_t>(speech.end() - static_cast<std::ptrdiff_t>(10 * second), speech.end()));
    add(std::vector<int16_t>(second, -1));
    return out;
}

TEST(G722Model, EncoderAndDecoderMatchOnAMinuteOfVariedInput) {
    const std::vector<int16_t> pcm = variedMinute();
    ASSERT_GE(pcm.size(), 16000u * 60);
    ASSERT_EQ(pcm.size() % 2, 0u);
    expectEncodesAsModel(pcm);
    Model m;
    std::vector<uint8_t> stream(pcm.size() / 2);
    modelEncode(m, pcm.data(), stream.data(), pcm.size());
    expectDecodesAsModel(stream);
}

TEST(G722Model, EncoderMatches) {
    struct Case {
        const char* name;
        std::vector<int16_t> pcm;
    };
    std::vector<int16_t> square(16000 * 4);
    for (size_t i = 0; i < square.size(); ++i) square[i] = (i / 4) % 2 ? 32767 : -32768;
    std::vector<Case> cases;
    cases.push_back({"speech", evenSpeech()});
    cases.push_back({"full-scale noise", media_test::noise(16000 * 30, 32767, 9)});
    cases.push_back({"full-scale square", square});
    cases.push_back({"1 kHz -6 dBFS", media_test::sine(16000 * 4, 1000, 16000, -6)});
    cases.push_back({"7.9 kHz 0 dBFS", media_test::sine(16000 * 4, 7900, 16000, 0)});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GE(c.pcm.size(), 16000u);
        expectEncodesAsModel(c.pcm);
    }
}

// The model with the standard's rule for equal magnitudes codes every signal exactly as
// spandsp's encoder does, while the codec codes it as the model with its own rule: that
// rule is the whole difference. How far the two streams part is measured, not assumed.
TEST(G722Model, EncoderDiffersFromTheStandardOnlyWhereAMagnitudeEqualsALevel) {
    struct Case {
        const char* name;
        std::vector<int16_t> pcm;
    };
    std::vector<int16_t> square(16000 * 4);
    for (size_t i = 0; i < square.size(); ++i) square[i] = (i / 4) % 2 ? 32767 : -32768;
    std::vector<Case> cases;
    cases.push_back({"silence", std::vector<int16_t>(16000, 0)});
    cases.push_back({"speech", evenSpeech()});
    cases.push_back({"full-scale noise", media_test::noise(16000 * 30, 32767, 9)});
    cases.push_back({"quiet noise", media_test::noise(16000 * 10, 64, 3)});
    cases.push_back({"full-scale square", square});
    cases.push_back({"1 kHz -6 dBFS", media_test::sine(16000 * 4, 1000, 16000, -6)});
    cases.push_back({"7.9 kHz 0 dBFS", media_test::sine(16000 * 4, 7900, 16000, 0)});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.pcm.size() % 2, 0u);
        const std::vector<uint8_t> reference = refEncode(c.pcm);
        ASSERT_EQ(reference.size(), c.pcm.size() / 2);
        Model standard;
        std::vector<uint8_t> asStandard(c.pcm.size() / 2);
        modelEncode(standard, c.pcm.data(), asStandard.data(), c.pcm.size(), Ties::kStandard);
        auto diff = std::mismatch(asStandard.begin(), asStandard.end(), reference.begin());
        EXPECT_TRUE(diff.first == asStandard.end())
            << "the standard's rule differs from spandsp at byte " << (diff.first - asStandard.begin());
        qxG722Init();
        std::vector<uint8_t> ours(c.pcm.size() / 2);
        qxG722Encode(c.pcm.data(), ours.data(), static_cast<int>(c.pcm.size()));
        Model own;
        std::vector<uint8_t> asOwn(c.pcm.size() / 2);
        modelEncode(own, c.pcm.data(), asOwn.data(), c.pcm.size(), Ties::kOwn);
        EXPECT_EQ(ours, asOwn);
        // The two rules give different streams from the first equal magnitude on.
        EXPECT_NE(ours, reference);
    }
    // Silence after a reset: the first byte is 0xFD in ours, 0xFA in the standard's.
    const std::vector<int16_t> zeros(160, 0);
    const std::vector<uint8_t> silent = refEncode(zeros);
    ASSERT_EQ(silent.size(), 80u);
    EXPECT_EQ(silent[0], 0xFA);
    qxG722Init();
    uint8_t first[80];
    qxG722Encode(zeros.data(), first, 160);
    EXPECT_EQ(first[0], 0xFD);
}

} // namespace

// GSM 06.10: our codec against libgsm in its WAV49 mode (the same 65-byte pair
// layout), frame packing, and the decoder's handling of odd parameters.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

extern "C" {
#include <gsm.h>
}

#include "media/gsm610.h"
#include "media_test_audio.h"

namespace {

struct RefGsm {
    gsm h;
    RefGsm() : h(gsm_create()) {
        int one = 1;
        gsm_option(h, GSM_OPT_WAV49, &one);
    }
    ~RefGsm() { gsm_destroy(h); }
    RefGsm(const RefGsm&) = delete;
    RefGsm& operator=(const RefGsm&) = delete;
    void encodePair(const int16_t* pcm, uint8_t* out) {
        std::vector<gsm_signal> a(pcm, pcm + 320);
        gsm_encode(h, a.data(), out);
        gsm_encode(h, a.data() + 160, out + 32);
    }
    void decodePair(const uint8_t* in, int16_t* pcm) {
        std::vector<gsm_byte> b(in, in + 65);
        gsm_decode(h, b.data(), pcm);
        gsm_decode(h, b.data() + 33, pcm + 160);
    }
};

struct Signal {
    const char* name;
    std::vector<int16_t> samples;
};

std::vector<Signal> signals() {
    std::vector<Signal> out;
    out.push_back({"speech", media_test::loadSpeech(8000)});
    // A minute of noise in four level bands, and a stretch of full-scale extremes.
    std::vector<int16_t> n;
    const int levels[] = {32767, 8000, 600, 20};
    for (int i = 0; i < 4; ++i) {
        auto part = media_test::noise(8000 * 16, levels[i], 17u + static_cast<uint32_t>(i));
        n.insert(n.end(), part.begin(), part.end());
    }
    for (int i = 0; i < 3200; ++i) n.push_back(static_cast<int16_t>((i / 7) % 2 ? 32767 : -32768));
    out.push_back({"noise", n});
    return out;
}

TEST(Gsm610, PairsMatchReferenceEncoderAndDecoderOnSpeechAndNoise) {
    for (const auto& sig : signals()) {
        SCOPED_TRACE(sig.name);
        ASSERT_GE(sig.samples.size(), 60u * 8000u) << "test audio missing or short";
        RefGsm refEnc, refDec;
        qxGsmInit();
        size_t pairs = sig.samples.size() / 320;
        size_t encMismatch = 0, decMismatch = 0;
        for (size_t k = 0; k < pairs; ++k) {
            const int16_t* pcm = sig.samples.data() + k * 320;
            uint8_t ours[65], ref[65];
            qxGsmEncode(pcm, ours, 1);
            refEnc.encodePair(pcm, ref);
            if (std::memcmp(ours, ref, 65) != 0 && encMismatch++ == 0)
                ADD_FAILURE() << "first encoder difference in pair " << k;

            int16_t outOurs[320], outRef[320];
            EXPECT_EQ(qxGsmDecode(outOurs, ref, 1), 320);
            refDec.decodePair(ref, outRef);
            if (std::memcmp(outOurs, outRef, sizeof(outOurs)) != 0 && decMismatch++ == 0)
                ADD_FAILURE() << "first decoder difference in pair " << k;
        }
        EXPECT_EQ(encMismatch, 0u) << "of " << pairs << " pairs";
        EXPECT_EQ(decMismatch, 0u) << "of " << pairs << " pairs";
    }
}

TEST(Gsm610, DecoderMatchesReferenceOnArbitraryBytes) {
    // Random packets reach every parameter value, including lags outside 40..120.
    RefGsm ref;
    qxGsmInit();
    auto bytes = media_test::noise(65 * 4000, 32767, 99);
    size_t mismatch = 0;
    for (size_t k = 0; k < 4000; ++k) {
        uint8_t pkt[65];
        for (int i = 0; i < 65; ++i) pkt[i] = static_cast<uint8_t>(bytes[k * 65 + i]);
        int16_t a[320], b[320];
        qxGsmDecode(a, pkt, 1);
        ref.decodePair(pkt, b);
        if (std::memcmp(a, b, sizeof(a)) != 0 && mismatch++ == 0) ADD_FAILURE() << "packet " << k;
    }
    EXPECT_EQ(mismatch, 0u);
}

TEST(Gsm610, SingleFrameIsFirstHalfOfPair) {
    auto speech = media_test::loadSpeech(8000);
    ASSERT_GE(speech.size(), 8000u * 10);
    for (size_t start : {size_t{8000}, size_t{40000}, size_t{72000}}) {
        const int16_t* pcm = speech.data() + start;
        uint8_t single[33], pair[65];
        std::memset(single, 0xAA, sizeof(single));
        qxGsmInit();
        qxGsmEncode(pcm, single, 0);
        qxGsmInit();
        qxGsmEncode(pcm, pair, 1);
        EXPECT_EQ(std::memcmp(single, pair, 32), 0);
        EXPECT_EQ(single[32] & 0x0F, pair[32] & 0x0F);
        EXPECT_EQ(single[32] & 0xF0, 0);

        // The single frame decodes to the first half of the pair's samples.
        int16_t a[320], b[320];
        qxGsmInit();
        EXPECT_EQ(qxGsmDecode(a, single, 0), 160);
        qxGsmInit();
        qxGsmDecode(b, pair, 1);
        EXPECT_EQ(std::memcmp(a, b, 160 * sizeof(int16_t)), 0);
    }
}

GsmFrameParams patternParams(int seed) {
    GsmFrameParams p{};
    const int larBits[8] = {6, 6, 5, 5, 4, 4, 3, 3};
    for (int i = 0; i < 8; ++i) p.LARc[i] = static_cast<int16_t>((seed * 7 + i * 11) & ((1 << larBits[i]) - 1));
    for (int k = 0; k < 4; ++k) {
        p.Nc[k] = static_cast<int16_t>(40 + (seed * 13 + k * 29) % 81);
        p.bc[k] = static_cast<int16_t>((seed + k) & 3);
        p.Mc[k] = static_cast<int16_t>((seed * 3 + k) & 3);
        p.xmaxc[k] = static_cast<int16_t>((seed * 5 + k * 17) & 63);
        for (int i = 0; i < 13; ++i) p.xMc[k][i] = static_cast<int16_t>((seed + k * 13 + i * 5) & 7);
    }
    return p;
}

bool sameParams(const GsmFrameParams& a, const GsmFrameParams& b) {
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

TEST(Gsm610, PairLayoutPlacesSecondFrameAtBit260) {
    GsmFrameParams first = patternParams(3);
    GsmFrameParams second = patternParams(8);
    second.LARc[0] = 0x2B; // 101011: low nibble 1011 in byte 32's upper half, then 10
    uint8_t buf[65] = {};
    gsmPack(&first, buf, 0);
    gsmPack(&second, buf, 260);
    EXPECT_EQ(buf[32] >> 4, 0xB);
    EXPECT_EQ(buf[33] & 0x3, 0x2);
    // LARc[0] of the first frame sits in bits 0..5 of byte 0.
    EXPECT_EQ(buf[0] & 0x3F, first.LARc[0]);

    GsmFrameParams a{}, b{};
    gsmUnpack(buf, 0, &a);
    gsmUnpack(buf, 260, &b);
    EXPECT_TRUE(sameParams(a, first));
    EXPECT_TRUE(sameParams(b, second));
}

TEST(Gsm610, FieldPositionsWithinAFrame) {
    // One parameter at a time set to all ones must light exactly its bits.
    struct Field {
        const char* name;
        int first, bits;
        void (*set)(GsmFrameParams&);
    };
    const Field fields[] = {
        {"LARc[0]", 0, 6, [](GsmFrameParams& p) { p.LARc[0] = 63; }},
        {"LARc[2]", 12, 5, [](GsmFrameParams& p) { p.LARc[2] = 31; }},
        {"LARc[7]", 33, 3, [](GsmFrameParams& p) { p.LARc[7] = 7; }},
        {"Nc[0]", 36, 7, [](GsmFrameParams& p) { p.Nc[0] = 127; }},
        {"bc[1]", 36 + 56 + 7, 2, [](GsmFrameParams& p) { p.bc[1] = 3; }},
        {"Mc[2]", 36 + 112 + 9, 2, [](GsmFrameParams& p) { p.Mc[2] = 3; }},
        {"xmaxc[3]", 36 + 168 + 11, 6, [](GsmFrameParams& p) { p.xmaxc[3] = 63; }},
        {"xMc[3][12]", 36 + 168 + 17 + 36, 3, [](GsmFrameParams& p) { p.xMc[3][12] = 7; }},
    };
    for (const auto& f : fields) {
        SCOPED_TRACE(f.name);
        GsmFrameParams p{};
        f.set(p);
        uint8_t buf[33] = {};
        gsmPack(&p, buf, 0);
        for (int bit = 0; bit < 264; ++bit) {
            bool set = (buf[bit / 8] >> (bit % 8)) & 1;
            EXPECT_EQ(set, bit >= f.first && bit < f.first + f.bits) << "bit " << bit;
        }
    }
}

TEST(Gsm610, LagOutsideRangeReusesPreviousLag) {
    GsmFrameParams lead = patternParams(5);
    for (int k = 0; k < 4; ++k) lead.Nc[k] = 57;
    GsmFrameParams next = patternParams(6);
    next.bc[0] = 3; // full long-term gain so the lag matters

    struct Case {
        int nc;
        bool sameAs57;
    };
    const Case cases[] = {{20, true}, {0, true}, {39, true}, {121, true}, {127, true}, {57, true}, {58, false}};
    int16_t want[160];
    {
        GsmDecoderState s;
        gsmDecoderReset(&s);
        int16_t tmp[160];
        gsmDecodeFrame(&s, &lead, tmp);
        GsmFrameParams p = next;
        p.Nc[0] = 57;
        gsmDecodeFrame(&s, &p, want);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nc);
        GsmDecoderState s;
        gsmDecoderReset(&s);
        int16_t tmp[160], got[160];
        gsmDecodeFrame(&s, &lead, tmp);
        GsmFrameParams p = next;
        p.Nc[0] = static_cast<int16_t>(c.nc);
        gsmDecodeFrame(&s, &p, got);
        EXPECT_EQ(std::memcmp(got, want, sizeof(got)) == 0, c.sameAs57);
    }
}

TEST(Gsm610, EncodeDecodeRoundTripKeepsSpeechRecognisable) {
    auto speech = media_test::loadSpeech(8000);
    ASSERT_GE(speech.size(), 8000u * 10);
    qxGsmInit();
    std::vector<int16_t> out(speech.size());
    size_t pairs = speech.size() / 320;
    for (size_t k = 0; k < pairs; ++k) {
        uint8_t buf[65];
        qxGsmEncode(speech.data() + k * 320, buf, 1);
        qxGsmDecode(out.data() + k * 320, buf, 1);
    }
    size_t n = pairs * 320;
    double in = media_test::rmsDb(speech.data(), n);
    double got = media_test::rmsDb(out.data(), n);
    EXPECT_NEAR(got, in, 2.0);
}

} // namespace

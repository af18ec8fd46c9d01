// Binding of the signal-processing libraries, over the libraries built beside the tests.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "media/lib_binding.h"

namespace {

class Binding : public ::testing::Test {
protected:
    void TearDown() override { qxLibUnloadAll(); }
};

// Every call-through, each writing into buffers that start as 0x5A bytes.
struct Buffers {
    std::vector<int16_t> pcm = std::vector<int16_t>(640, 0x5A5A);
    std::vector<uint8_t> bytes = std::vector<uint8_t>(176 * 144 * 3, 0x5A);
    std::vector<uint16_t> rgb = std::vector<uint16_t>(176 * 144, 0x5A5A);
    int word = 0x5A5A;
    int word2 = 0x5A5A;
    bool untouched() const {
        for (int16_t v : pcm) if (v != 0x5A5A) return false;
        for (uint8_t v : bytes) if (v != 0x5A) return false;
        for (uint16_t v : rgb) if (v != 0x5A5A) return false;
        return word == 0x5A5A && word2 == 0x5A5A;
    }
};

std::vector<std::pair<const char*, std::function<int(Buffers&)>>> everyCallThrough() {
    return {
        {"LibiG723init", [](Buffers&) { return qxCallLibiG723init(); }},
        {"LibiG723encode", [](Buffers& b) { return qxCallLibiG723encode(b.pcm.data(), b.bytes.data(), 0, 1, 0); }},
        {"LibiG723decode", [](Buffers& b) { return qxCallLibiG723decode(b.bytes.data(), b.pcm.data(), 0); }},
        {"LibGSMAMRinit", [](Buffers&) { return qxCallLibGSMAMRinit(1, 0); }},
        {"LibGSMAMRencEncode", [](Buffers& b) { return qxCallLibGSMAMRencEncode(b.pcm.data(), b.bytes.data(), 7, &b.word, 0); }},
        {"LibGSMAMRdecDecode", [](Buffers& b) { return qxCallLibGSMAMRdecDecode(b.bytes.data(), b.pcm.data(), &b.word, 7); }},
        {"LibG729Ainit", [](Buffers&) { return qxCallLibG729Ainit(); }},
        {"LibG729Aexit", [](Buffers&) { return qxCallLibG729Aexit(); }},
        {"LibG729AencEncode", [](Buffers& b) { return qxCallLibG729AencEncode(b.pcm.data(), b.bytes.data()); }},
        {"LibG729AdecDecode", [](Buffers& b) { return qxCallLibG729AdecDecode(b.bytes.data(), b.pcm.data()); }},
        {"H263decInit", [](Buffers&) { return qxCallH263decInit(); }},
        {"H263PutData2buf", [](Buffers& b) { return qxCallH263PutData2buf(b.bytes.data(), 100); }},
        {"H263decode", [](Buffers& b) { return qxCallH263decode(&b.word, b.bytes.data(), 1000, &b.word2); }},
        {"H263decExit", [](Buffers&) { return qxCallH263decExit(); }},
        {"H263EncInit", [](Buffers&) { return qxCallH263EncInit(2, 120, 4, 8, 0, 131072); }},
        {"H263EncSetCaps", [](Buffers&) { return qxCallH263EncSetCaps(2, 120, 4, 8, 0, 131072); }},
        {"H263EncEncode", [](Buffers& b) { return qxCallH263EncEncode(b.bytes.data(), b.bytes.data() + 40000, &b.word, &b.word2); }},
        {"H263EncExit", [](Buffers&) { return qxCallH263EncExit(); }},
        {"ConvertRGB24toI420", [](Buffers& b) { return qxCallConvertRGB24toI420(b.bytes.data(), b.bytes.data() + 1000, 16, 16); }},
        {"Convert422toI420", [](Buffers& b) { return qxCallConvert422toI420(b.bytes.data(), b.bytes.data() + 1000, 16, 16, 0); }},
        {"ConvertPlanar420toRGB555", [](Buffers& b) { return qxCallConvertPlanar420toRGB555(b.bytes.data(), b.rgb.data(), 16, 16); }},
        {"GenerateDTMF", [](Buffers& b) { return qxCallGenerateDTMF(b.pcm.data(), 5, 160); }},
        {"DecodeDTMF", [](Buffers&) { return qxCallDecodeDTMF(5); }},
        {"AECinit", [](Buffers&) { return qxCallAECinit(160, 8000, 0, 4); }},
        {"AECsaveRefBuf", [](Buffers& b) { return qxCallAECsaveRefBuf(b.pcm.data(), 160); }},
        {"AECoperate", [](Buffers& b) { return qxCallAECoperate(b.pcm.data(), 160); }},
        {"AECexit", [](Buffers&) { return qxCallAECexit(); }},
        {"NCinit", [](Buffers&) { return qxCallNCinit(8000); }},
        {"NCoperate", [](Buffers& b) { return qxCallNCoperate(b.pcm.data(), 160); }},
        {"NCexit", [](Buffers&) { return qxCallNCexit(); }},
        {"JPEGencode", [](Buffers& b) { return qxCallJPEGencodeRGB24frameToJPEGfile("/nonexistent/x.jpg", b.bytes.data(), 16, 16); }},
        {"JPEGdecode", [](Buffers& b) { return qxCallJPEGdecodeJPEGfileToRGB24frame("/nonexistent/x.jpg", b.bytes.data(), &b.word, &b.word2); }},
    };
}

TEST_F(Binding, EveryCallThroughDoesNothingWhileUnloaded) {
    for (auto& [name, call] : everyCallThrough()) {
        Buffers b;
        EXPECT_EQ(call(b), 0) << name;
        EXPECT_TRUE(b.untouched()) << name;
    }
    // And again after a load and an unload.
    ASSERT_EQ(qxLibLoadAll(), 1);
    ASSERT_EQ(qxLibUnloadAll(), 1);
    EXPECT_EQ(qxLibVariant(), 0);
    EXPECT_EQ(qxLibLoaded(), 0);
    for (auto& [name, call] : everyCallThrough()) {
        Buffers b;
        EXPECT_EQ(call(b), 0) << name;
        EXPECT_TRUE(b.untouched()) << name;
    }
    EXPECT_EQ(qxLibUnloadAll(), 1);  // nothing loaded: still 1
}

TEST_F(Binding, DefaultDeviceLoadsTheWirelessMmxBuildOnce) {
    ASSERT_EQ(qxLibLoadAll(), 1);
    EXPECT_EQ(qxLibVariant(), QX_LIB_VARIANT_WX);
    EXPECT_EQ(qxLibLoaded(), 1);
    EXPECT_EQ(qxLibLoadAll(), 1);
    EXPECT_EQ(qxLibVariant(), QX_LIB_VARIANT_WX);

    // The libraries answer through the call-throughs.
    std::vector<int16_t> tone(160, 0);
    EXPECT_EQ(qxCallGenerateDTMF(tone.data(), 11, 160), 0);
    EXPECT_EQ(tone[0], 32767);  // both generators start at phase 0: the clipped sum
    EXPECT_EQ(qxCallDecodeDTMF(7), 7);
    EXPECT_EQ(qxCallLibG729Ainit(), 0);
    EXPECT_EQ(qxCallLibG729Aexit(), 0);
    EXPECT_EQ(qxCallH263decInit(), 1);
    EXPECT_EQ(qxCallH263decExit(), 1);
}

TEST_F(Binding, ToneLongerThanTheWorkBufferIsMadeInPieces) {
    ASSERT_EQ(qxLibLoadAll(), 1);
    const int n = QX_LIB_WORK_SAMPLES * 2 + 17;
    std::vector<int16_t> long_tone(n, 0);
    EXPECT_EQ(qxCallGenerateDTMF(long_tone.data(), 20, n), 0);
    // 350 + 440 Hz (1433 and 1802 in Q15 of 8 kHz) continue over the seams.
    auto expected = [](int i) {
        auto part = [i](int rel) {
            double turns = static_cast<double>((static_cast<long long>(rel) * i) % 32768) / 32768.0;
            return std::lround(30000 * std::cos(2 * 3.14159265358979323846 * turns));
        };
        long sum = part(1433) + part(1802);
        return static_cast<int16_t>(sum > 32767 ? 32767 : (sum < -32768 ? -32768 : sum));
    };
    for (int seam : {QX_LIB_WORK_SAMPLES, QX_LIB_WORK_SAMPLES * 2, n - 1}) {
        for (int i = seam - 3; i < seam + 3 && i < n; ++i) EXPECT_NEAR(long_tone[i], expected(i), 1) << i;
    }
}

TEST_F(Binding, ProcessorTestNeverPicksTheXScaleBuild) {
    EXPECT_EQ(qxCpuIdGet(), 0x69050000u);
    EXPECT_EQ(qxCpuIsXScale(), 0);
}

}  // namespace

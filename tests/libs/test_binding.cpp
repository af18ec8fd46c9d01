// Binding of the signal-processing libraries, over the libraries built beside the tests.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "libs/di/qx_lib_di.h"
#include "libs/g1/qx_lib_g1.h"
#include "libs/h1/qx_lib_h1.h"
#include "media/lib_binding.h"
#include "os/kernel/library.h"
#include "tests/support/temp_root.h"

namespace {

class Binding : public ::testing::Test {
protected:
    // Also runs when an ASSERT has ended the test body early, so a test that fails halfway does
    // not leave its libraries bound for the next one.
    void TearDown() override {
        qxLibUnloadAll();
        for (const char* name : {"qxLibDIwx.dll", "qxLibG1wx.dll", "qxLibH1wx.dll"}) {
            os::UnregisterFakeLibrary(name);
        }
    }
    // As a member it is destroyed after TearDown, so it still exists while the libraries are being
    // unloaded.
    TempRoot root_;
};

// ---- in-process stand-ins of the three libraries, recording what reaches them ----

int g_probeDI = 0, g_probeH1 = 0, g_rotation = -1;
// The four ints last handed to the G1 probe, copied out because the record belongs to the caller.
int g_g1Info[4];
// The comma operator counts the call and then returns 47; the tests look at the count.
int fakeProbeDI() { return ++g_probeDI, 47; }
int fakeProbeH1() { return ++g_probeH1, 49; }
void fakeProbeG1(int* info) { for (int i = 0; i < 4; ++i) g_g1Info[i] = info[i]; }
// One function serves for many exports of differing signatures. The tests need these names to be
// found, and none uses a codec call-through while they are bound.
int fakeIntNone() { return 5; }
int fakeConvertRGB(const uint8_t*, uint8_t*, int, int) { return 0; }
int fakeTone(int16_t* out, int16_t*, int, int samples) {
    for (int i = 0; i < samples; ++i) out[i] = 1;
    return 0;
}
// Converts nothing and returns nothing: the 1 that the test expects from qxCallConvert422toI420 is
// therefore made by the call-through itself.
void fake422(const uint8_t*, uint8_t*, int, int, int rotation) { g_rotation = rotation; }

// F is deduced as the function's own pointer type, so any signature is accepted. The cast drops
// that type, and the compiler can no longer check that a function fits the export name it is
// given.
template <typename F>
os::FakeExport fx(const char* name, F f) {
    return {name, reinterpret_cast<void*>(f)};
}

// Leaves out the DTMF decoder, the echo canceller, the noise reducer and JPEG. A load still
// succeeds with these four, which is how the tests tell optional exports from required ones.
std::vector<os::FakeExport> fakeDI() {
    return {fx("fnQxLibDI", fakeProbeDI), fx("qxConvertRGB24toI420", fakeConvertRGB),
            fx("qxGenerateDTMF", fakeTone), fx("qxConvert422toI420", fake422)};
}
std::vector<os::FakeExport> fakeG1() {
    std::vector<os::FakeExport> e{fx("fnQxLibG1", fakeProbeG1)};
    for (const char* name : {"qxLibiG723init", "qxLibiG723encode", "qxLibiG723decode", "qxLibGSMAMRinit",
                             "qxLibGSMAMRencEncode", "qxLibGSMAMRdecDecode", "qxLibG729Ainit",
                             "qxLibG729Aexit", "qxLibG729AencEncode", "qxLibG729AdecDecode"}) {
        e.push_back(fx(name, fakeIntNone));
    }
    return e;
}
std::vector<os::FakeExport> fakeH1() {
    std::vector<os::FakeExport> e{fx("fnQxLibH1", fakeProbeH1)};
    for (const char* name : {"qxH263decInit", "qxH263PutData2buf", "qxH263decode", "qxH263decExit",
                             "qxH263EncInit", "qxH263EncSetCaps", "qxH263EncEncode", "qxH263EncExit"}) {
        e.push_back(fx(name, fakeIntNone));
    }
    return e;
}

// Takes the list by value, so dropping the export named by `without` changes this copy alone. Null
// keeps the whole list; a misspelt name would also keep it, without any message.
void registerFake(const char* name, std::vector<os::FakeExport> exports, const char* without = nullptr) {
    std::erase_if(exports, [without](const os::FakeExport& e) {
        // The null test has to come first, because comparing a std::string with a null pointer is
        // undefined.
        return without != nullptr && std::string(e.name) == without;
    });
    os::RegisterFakeLibrary(name, exports.data(), exports.size());
}

// Every call-through, each writing into buffers that start as 0x5A bytes.
struct Buffers {
    std::vector<int16_t> pcm = std::vector<int16_t>(640, 0x5A5A);
    // 176 * 144 * 3 is 76032 bytes. The H.263 encoder entry reads from the start and writes from
    // offset 40000; a 4:2:0 frame of 176 x 144 takes 38016 bytes, so the two areas do not overlap.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(176 * 144 * 3, 0x5A);
    std::vector<uint16_t> rgb = std::vector<uint16_t>(176 * 144, 0x5A5A);
    int word = 0x5A5A;
    int word2 = 0x5A5A;
    // The pattern is not zero, so a call that merely clears its output is noticed as well.
    bool untouched() const {
        for (int16_t v : pcm) if (v != 0x5A5A) return false;
        for (uint8_t v : bytes) if (v != 0x5A) return false;
        for (uint16_t v : rgb) if (v != 0x5A5A) return false;
        return word == 0x5A5A && word2 == 0x5A5A;
    }
};

// The arguments point into the Buffers passed in, and the name is used in failure messages. A new
// call-through must be added here by hand, or the tests of the unbound state will pass without
// covering it.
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
        // Fresh buffers for each call, so that a stray write is reported under the name of the
        // call that made it.
        Buffers b;
        EXPECT_EQ(call(b), 0) << name;
        // The 0 alone would prove little: bound functions such as the tone generator and the G.729
        // init also return 0 on success. The unchanged buffers settle it for calls that have an
        // output.
        EXPECT_TRUE(b.untouched()) << name;
    }
    // And again after a load and an unload.
    ASSERT_EQ(qxLibLoadAll(), 1);
    ASSERT_EQ(qxLibUnloadAll(), 1);
    // An unload clears the variant, whereas a failed load keeps it, as a later test shows.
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
    // With two tones of amplitude 30000, as in the formula of the next test, the first sample
    // would be 60000 and is held at 32767.
    EXPECT_EQ(tone[0], 32767);  // both generators start at phase 0: the clipped sum
    EXPECT_EQ(qxCallDecodeDTMF(7), 7);
    // This 0 is also what an unbound call gives; the H.263 init below, which returns 1, is the one
    // that shows a codec library is bound.
    EXPECT_EQ(qxCallLibG729Ainit(), 0);
    EXPECT_EQ(qxCallLibG729Aexit(), 0);
    EXPECT_EQ(qxCallH263decInit(), 1);
    EXPECT_EQ(qxCallH263decExit(), 1);
}

TEST_F(Binding, ToneLongerThanTheWorkBufferIsMadeInPieces) {
    ASSERT_EQ(qxLibLoadAll(), 1);
    // Two full work buffers and a remainder of 17 samples, so both a full and a short last piece
    // are made.
    const int n = QX_LIB_WORK_SAMPLES * 2 + 17;
    std::vector<int16_t> long_tone(n, 0);
    EXPECT_EQ(qxCallGenerateDTMF(long_tone.data(), 20, n), 0);
    // 350 + 440 Hz (1433 and 1802 in Q15 of 8 kHz) continue over the seams.
    auto expected = [](int i) {
        // A Q15 step of 1433 per sample is 1433 * 8000 / 32768, about 349.9 Hz, and 1802 is about
        // 439.9 Hz. The product is taken in long long and reduced modulo 32768, one full turn, so
        // a large index neither overflows nor costs precision.
        auto part = [i](int rel) {
            double turns = static_cast<double>((static_cast<long long>(rel) * i) % 32768) / 32768.0;
            return std::lround(30000 * std::cos(2 * 3.14159265358979323846 * turns));
        };
        long sum = part(1433) + part(1802);
        return static_cast<int16_t>(sum > 32767 ? 32767 : (sum < -32768 ? -32768 : sum));
    };
    // Looks at three samples on either side of each seam, where a generator that restarted its
    // phase would jump back to the clipped peak. The last entry checks the end of the tone, with i
    // < n keeping the index in range.
    for (int seam : {QX_LIB_WORK_SAMPLES, QX_LIB_WORK_SAMPLES * 2, n - 1}) {
        for (int i = seam - 3; i < seam + 3 && i < n; ++i) EXPECT_NEAR(long_tone[i], expected(i), 1) << i;
    }
}

TEST_F(Binding, HandheldWithoutWirelessMmxLoadsTheStrongArmBuildWithoutItsExtras) {
    // Both settings must precede the load, since that is when the build is chosen.
    root_.SetEnv("DUVRA_DEVICE_PROCESSOR_CORE", "ARM920T");
    root_.SetEnv("DUVRA_DEVICE_PROCESSOR_NAME", "SA1110");
    ASSERT_EQ(qxLibLoadAll(), 1);
    EXPECT_EQ(qxLibVariant(), QX_LIB_VARIANT_SA);
    // Bound on every build: tones and the RGB conversion work.
    std::vector<int16_t> tone(80, 0);
    EXPECT_EQ(qxCallGenerateDTMF(tone.data(), 1, 80), 0);
    EXPECT_NE(tone[1], 0);
    // Echo canceller, noise reducer, JPEG and the 4:2:2 conversion are not bound.
    Buffers b;
    EXPECT_EQ(qxCallAECinit(160, 8000, 0, 4), 0);
    EXPECT_EQ(qxCallAECsaveRefBuf(b.pcm.data(), 160), 0);
    EXPECT_EQ(qxCallAECoperate(b.pcm.data(), 160), 0);
    EXPECT_EQ(qxCallNCinit(8000), 0);
    EXPECT_EQ(qxCallNCoperate(b.pcm.data(), 160), 0);
    EXPECT_EQ(qxCallConvert422toI420(b.bytes.data(), b.bytes.data() + 1000, 16, 16, 0), 0);
    EXPECT_EQ(qxCallJPEGencodeRGB24frameToJPEGfile("x.jpg", b.bytes.data(), 16, 16), 0);
    EXPECT_EQ(qxCallJPEGdecodeJPEGfileToRGB24frame("x.jpg", b.bytes.data(), &b.word, &b.word2), 0);
    EXPECT_TRUE(b.untouched());
}

TEST_F(Binding, ProbesAreCalledOnceAndTheAngleBecomesARotationCode) {
    registerFake("qxLibDIwx.dll", fakeDI());
    registerFake("qxLibG1wx.dll", fakeG1());
    registerFake("qxLibH1wx.dll", fakeH1());
    g_probeDI = g_probeH1 = 0;
    // Filled with -1, so that a 0 found after the load must have come from the record given to the
    // probe.
    std::fill(std::begin(g_g1Info), std::end(g_g1Info), -1);
    ASSERT_EQ(qxLibLoadAll(), 1);
    EXPECT_EQ(g_probeDI, 1);
    EXPECT_EQ(g_probeH1, 1);
    EXPECT_EQ(g_g1Info[0], 0);  // the G1 probe gets a cleared record of four ints
    ASSERT_EQ(qxLibLoadAll(), 1);
    EXPECT_EQ(g_probeDI, 1);    // a second load loads nothing
    EXPECT_EQ(os::FakeLibraryLoadCount("qxLibDIwx.dll"), 1);
    // The inputs 1 and 2 are accepted as special angles and become codes 4 and 5; they are not
    // passed on as codes. Other values give 0, and -90 is not treated as 270.
    const std::pair<int, int> angles[] = {{90, 1}, {270, 2}, {180, 3}, {1, 4}, {2, 5}, {0, 0}, {45, 0}, {-90, 0}};
    uint8_t frame[64];
    for (auto [angle, code] : angles) {
        g_rotation = -1;
        EXPECT_EQ(qxCallConvert422toI420(frame, frame, 4, 4, angle), 1);
        EXPECT_EQ(g_rotation, code) << angle;
    }
    // Optional exports the stand-in lacks stay unbound.
    EXPECT_EQ(qxCallDecodeDTMF(3), 0);
    EXPECT_EQ(qxCallAECinit(160, 8000, 0, 4), 0);
    qxLibUnloadAll();
    // The count drops again on unloading, so it tells how many loads are held now, not how many
    // there have ever been.
    EXPECT_EQ(os::FakeLibraryLoadCount("qxLibDIwx.dll"), 0);
}

TEST_F(Binding, ALibraryLackingARequiredExportLeavesNoneLoaded) {
    struct Case {
        const char* library;
        const char* missing;
    };
    // Covers ordinary exports and probes. In the G1 and H1 rows the DSP library is complete, yet
    // it too must end up released and unbound.
    const Case cases[] = {{"qxLibDIwx.dll", "qxGenerateDTMF"}, {"qxLibDIwx.dll", "fnQxLibDI"},
                          {"qxLibG1wx.dll", "qxLibG729Aexit"}, {"qxLibH1wx.dll", "qxH263EncExit"},
                          {"qxLibH1wx.dll", "fnQxLibH1"}};
    for (const Case& c : cases) {
        // All three are registered anew in each round, which also fills the gap left by the round
        // before.
        registerFake("qxLibDIwx.dll", fakeDI(), std::string(c.library) == "qxLibDIwx.dll" ? c.missing : nullptr);
        registerFake("qxLibG1wx.dll", fakeG1(), std::string(c.library) == "qxLibG1wx.dll" ? c.missing : nullptr);
        registerFake("qxLibH1wx.dll", fakeH1(), std::string(c.library) == "qxLibH1wx.dll" ? c.missing : nullptr);
        EXPECT_EQ(qxLibLoadAll(), 0) << c.missing;
        EXPECT_EQ(qxLibLoaded(), 0);
        EXPECT_EQ(qxLibVariant(), QX_LIB_VARIANT_WX);  // the chosen build is kept
        for (const char* name : {"qxLibDIwx.dll", "qxLibG1wx.dll", "qxLibH1wx.dll"}) {
            EXPECT_EQ(os::FakeLibraryLoadCount(name), 0) << c.missing << " " << name;
        }
        for (auto& [name, call] : everyCallThrough()) {
            Buffers b;
            EXPECT_EQ(call(b), 0) << name;
            EXPECT_TRUE(b.untouched()) << name;
        }
    }
    // The failed load may be retried: with complete libraries it succeeds.
    registerFake("qxLibDIwx.dll", fakeDI());
    registerFake("qxLibG1wx.dll", fakeG1());
    registerFake("qxLibH1wx.dll", fakeH1());
    // No unload is needed between the failed load and this one.
    EXPECT_EQ(qxLibLoadAll(), 1);
}

// Share of the power of `freq` Hz in a block (Goertzel).
double share(const std::vector<int16_t>& s, double freq) {
    const double w = 2 * std::numbers::pi * freq / 8000;
    double re = 0, im = 0, total = 0;
    for (size_t n = 0; n < s.size(); ++n) {
        re += s[n] * std::cos(w * n);
        im -= s[n] * std::sin(w * n);
        total += 1.0 * s[n] * s[n];
    }
    return (re * re + im * im) * 2.0 / s.size() / total;
}

TEST_F(Binding, LineTonesAndInBandDigitsTakeTurnsAtTheGenerator) {
    // The line-tone player and a call's in-band digits use the one generator from two
    // threads: each block must hold its own code's two tones only.
    ASSERT_EQ(qxLibLoadAll(), 1);
    // Each thread writes to its own block and its own counter, and the counters are read after
    // both joins, so the generator is the only thing shared. The checks on the counters stay on
    // the main thread.
    auto run = [](int code, double low, double high, int* bad) {
        std::vector<int16_t> block(400);
        for (int i = 0; i < 200; ++i) {
            qxCallGenerateDTMF(block.data(), code, 400);
            // A block holding the other thread's tones, or a mixture of both pairs, loses power at
            // its own two frequencies and falls below 0.75.
            if (share(block, low) + share(block, high) < 0.75) ++*bad;
        }
    };
    int badBusy = 0, badDigit = 0;
    std::thread busy(run, 21, 480.0, 620.0, &badBusy);
    std::thread digit(run, 5, 770.0, 1336.0, &badDigit);
    busy.join();
    digit.join();
    EXPECT_EQ(badBusy, 0);
    EXPECT_EQ(badDigit, 0);
}

TEST_F(Binding, ProcessorTestNeverPicksTheXScaleBuild) {
    EXPECT_EQ(qxCpuIdGet(), 0x69050000u);
    EXPECT_EQ(qxCpuIsXScale(), 0);
    EXPECT_EQ(qxCpuRevisionGet(), 0u);  // the fixed word is no XScale core
    // Each accepted word gives the same 0x4110, not its own bits: 0x6905FFF7 has 0xFFF0 in that
    // place and still yields 0x4110.
    const std::pair<uint32_t, uint32_t> words[] = {
        {0x69054117u, 0x4110u},  // XScale, bits 4-15 0x411: revision bits
        {0x69054113u, 0x4110u},
        {0x690541F1u, 0x4110u},
        {0x69054101u, 0u},       // bits 4-15 0x410: not above 0x410F
        {0x69054100u, 0u},       // low byte 0: the processor test fails
        {0x69064117u, 0u},       // architecture field 6
        {0x41054117u, 0u},       // another implementer
        {0x6905FFF7u, 0x4110u},
        {0x69050000u, 0u},
    };
    for (const auto& [word, revision] : words) EXPECT_EQ(qxCpuRevisionOf(word), revision) << std::hex << word;
}

TEST_F(Binding, TheSixFurtherEntryPointsDoNothing) {
    for (int (*entry)() : {qxLibEntry1, qxLibEntry2, qxLibEntry3, qxLibEntry4, qxLibEntry5, qxLibEntry6}) {
        EXPECT_EQ(entry(), 0);
    }
    // The entry points must not load anything as a side effect either.
    EXPECT_EQ(qxLibVariant(), 0);
    EXPECT_EQ(qxLibLoaded(), 0);
}

TEST_F(Binding, DspLibraryAloneInItsWirelessMmxBuild) {
    // While the whole set is loaded, neither touches it.
    ASSERT_EQ(qxLibLoadAll(), 1);
    // The two answers differ: loading is refused with 0, while unloading reports 1 although the
    // set stays loaded. The calls below confirm that the DSP library and a codec are still bound.
    EXPECT_EQ(qxLibDILoadWx(), 0);
    EXPECT_EQ(qxLibDIUnloadWx(), 1);
    EXPECT_EQ(qxLibLoaded(), 1);
    EXPECT_EQ(qxCallDecodeDTMF(4), 4);
    EXPECT_EQ(qxCallH263decInit(), 1);
    EXPECT_EQ(qxCallH263decExit(), 1);
    ASSERT_EQ(qxLibUnloadAll(), 1);

    // Also on a handheld without Wireless MMX: the "wx" build is the one loaded.
    root_.SetEnv("DUVRA_DEVICE_PROCESSOR_CORE", "ARM920T");
    // With these same settings qxLibLoadAll picks the StrongARM build, so the variant found below
    // shows that qxLibDILoadWx does not consult the processor.
    root_.SetEnv("DUVRA_DEVICE_PROCESSOR_NAME", "SA1110");
    ASSERT_EQ(qxLibDILoadWx(), 1);
    EXPECT_EQ(qxLibVariant(), QX_LIB_VARIANT_WX);
    // Stays 0 because this reports the complete set, even though a variant is already recorded.
    EXPECT_EQ(qxLibLoaded(), 0);
    EXPECT_EQ(qxLibDILoadWx(), 1);  // already loaded: nothing more
    // The DSP library answers, tones included (the work buffer is there); the codecs do not.
    std::vector<int16_t> tone(160, 0);
    EXPECT_EQ(qxCallGenerateDTMF(tone.data(), 11, 160), 0);
    EXPECT_EQ(tone[0], 32767);
    EXPECT_EQ(qxCallDecodeDTMF(9), 9);
    EXPECT_NE(qxCallNCinit(8000), 0);  // bound in the "wx" build only
    qxCallNCexit();
    Buffers b;
    EXPECT_EQ(qxCallLibG729Ainit(), 0);
    // The telling check of the two codec inits, since this one returns 1 when bound.
    EXPECT_EQ(qxCallH263decInit(), 0);
    EXPECT_EQ(qxCallLibGSMAMRdecDecode(b.bytes.data(), b.pcm.data(), &b.word, 7), 0);
    EXPECT_TRUE(b.untouched());
    // Here the DSP library was loaded on its own, so this call does release it: the variant
    // returns to 0 and the whole table is unbound again.
    EXPECT_EQ(qxLibDIUnloadWx(), 1);
    EXPECT_EQ(qxLibVariant(), 0);
    for (auto& [name, call] : everyCallThrough()) {
        Buffers u;
        EXPECT_EQ(call(u), 0) << name;
        EXPECT_TRUE(u.untouched()) << name;
    }
}

}  // namespace

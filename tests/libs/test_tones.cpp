// Tone generator of the DSP library: every keypad and progress code checked by spandsp's
// DTMF receiver (keypad codes) and by frequency analysis (all codes), phase continuity
// across calls, and saturation of the sum.
#include <gtest/gtest.h>

#include <spandsp.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "libs/di/qx_lib_di.h"

namespace {

std::vector<int16_t> tone(int code, int samples) {
    std::vector<int16_t> out(samples), work(samples);
    EXPECT_EQ(qxGenerateDTMF(out.data(), work.data(), code, samples), 0);
    return out;
}

// Power of `freq` Hz in the signal (Goertzel), normalised to the signal's total power.
double powerShare(const std::vector<int16_t>& s, double freq) {
    const double w = 2.0 * std::numbers::pi * freq / 8000.0;
    double re = 0, im = 0, total = 0;
    for (size_t n = 0; n < s.size(); ++n) {
        re += s[n] * std::cos(w * n);
        im -= s[n] * std::sin(w * n);
        total += 1.0 * s[n] * s[n];
    }
    // A sine of amplitude A over N samples gives |X|^2 = (A N / 2)^2 and total A^2 N / 2.
    return (re * re + im * im) * 2.0 / s.size() / total;
}

struct ToneCase {
    int code;
    double low, high;
    char digit;  // what a DTMF receiver hears, 0 for progress tones
};

const ToneCase kTones[] = {
    {1, 697, 1209, '1'},  {2, 697, 1336, '2'},  {3, 697, 1477, '3'},  {4, 770, 1209, '4'},
    {5, 770, 1336, '5'},  {6, 770, 1477, '6'},  {7, 852, 1209, '7'},  {8, 852, 1336, '8'},
    {9, 852, 1477, '9'},  {10, 941, 1209, '*'}, {11, 941, 1336, '0'}, {12, 941, 1477, '#'},
    {20, 350, 440, 0},    {21, 480, 620, 0},    {22, 440, 480, 0},
};

TEST(Tones, EveryCodeHoldsItsTwoFrequenciesAndLittleElse) {
    for (const ToneCase& c : kTones) {
        SCOPED_TRACE(c.code);
        // A second of tone: the Goertzel bins are 1 Hz wide, and the Q15 frequencies lie
        // within 0.25 Hz of the nominal ones.
        std::vector<int16_t> s = tone(c.code, 8000);
        double low = powerShare(s, c.low), high = powerShare(s, c.high);
        EXPECT_GT(low, 0.4);
        EXPECT_GT(high, 0.4);
        EXPECT_GT(low + high, 0.8);  // the clipped peaks cost some power to harmonics
        for (double other : {697.0, 770.0, 852.0, 941.0, 1209.0, 1336.0, 1477.0, 350.0, 480.0, 620.0}) {
            if (other != c.low && other != c.high && std::abs(other - c.low) > 30 &&
                std::abs(other - c.high) > 30) {
                EXPECT_LT(powerShare(s, other), 0.02) << other;  // clipping's intermodulation
            }
        }
    }
}

TEST(Tones, DtmfReceiverHearsEveryKeypadCode) {
    for (const ToneCase& c : kTones) {
        if (c.digit == 0) continue;
        SCOPED_TRACE(c.code);
        dtmf_rx_state_t* rx = dtmf_rx_init(nullptr, nullptr, nullptr);
        ASSERT_NE(rx, nullptr);
        // 100 ms of tone in 20 ms blocks as the audio path makes them, then 100 ms silence.
        std::vector<int16_t> block(160), work(160), silence(800, 0);
        for (int i = 0; i < 5; ++i) {
            ASSERT_EQ(qxGenerateDTMF(block.data(), work.data(), c.code, 160), 0);
            dtmf_rx(rx, block.data(), 160);
        }
        dtmf_rx(rx, silence.data(), 800);
        char digits[8] = {};
        dtmf_rx_get(rx, digits, 7);
        EXPECT_STREQ(digits, std::string(1, c.digit).c_str());
        dtmf_rx_free(rx);
    }
}

TEST(Tones, ProgressTonesAreNotHeardAsDigits) {
    for (int code : {20, 21, 22}) {
        dtmf_rx_state_t* rx = dtmf_rx_init(nullptr, nullptr, nullptr);
        std::vector<int16_t> s = tone(code, 8000);
        dtmf_rx(rx, s.data(), static_cast<int>(s.size()));
        char digits[8] = {};
        dtmf_rx_get(rx, digits, 7);
        EXPECT_STREQ(digits, "") << code;
        dtmf_rx_free(rx);
    }
}

TEST(Tones, ToneContinuesAcrossCallsAndRestartsOnAnotherCode) {
    // Two calls of 80 samples give the samples of one call of 160.
    tone(1, 10);  // another code first, so code 5 starts afresh
    std::vector<int16_t> one = tone(5, 160);
    tone(1, 10);
    std::vector<int16_t> a = tone(5, 80), b = tone(5, 80);
    a.insert(a.end(), b.begin(), b.end());
    EXPECT_EQ(a, one);

    // Progress pair 1 (busy), then a key, then busy again: busy restarts at phase 0.
    std::vector<int16_t> busy = tone(21, 160);
    tone(5, 160);
    EXPECT_EQ(tone(21, 160), busy);
    // Without the key in between it continues instead.
    std::vector<int16_t> more = tone(21, 160);
    EXPECT_NE(more, busy);
    // Phase 0 of both generators: the first sample is the sum of the two amplitudes, clipped.
    EXPECT_EQ(busy[0], 32767);
}

TEST(Tones, SumSaturatesAtBothEnds) {
    std::vector<int16_t> s = tone(12, 8000);
    int top = 0, bottom = 0;
    for (int16_t v : s) {
        top += v == 32767;
        bottom += v == -32768;
    }
    EXPECT_GT(top, 0);
    EXPECT_GT(bottom, 0);
}

TEST(Tones, RefusesWhatItCannotMake) {
    std::vector<int16_t> out(16, 7), work(16);
    for (int code : {0, -1, 13, 19, 23, 100}) {
        EXPECT_EQ(qxGenerateDTMF(out.data(), work.data(), code, 16), QX_DI_BAD_ARG) << code;
    }
    EXPECT_EQ(qxGenerateDTMF(out.data(), work.data(), 5, 0), QX_DI_BAD_ARG);
    EXPECT_EQ(qxGenerateDTMF(nullptr, work.data(), 5, 16), QX_DI_BAD_ARG);
    EXPECT_EQ(qxGenerateDTMF(out.data(), nullptr, 5, 16), QX_DI_BAD_ARG);
    EXPECT_EQ(out, std::vector<int16_t>(16, 7));
    EXPECT_EQ(qxDecodeDTMF(42), 42);
    EXPECT_EQ(fnQxLibDI(), 47);
}

}  // namespace

// Level detector: hold times, attenuation of both directions, threshold adaptation.
#include <gtest/gtest.h>

#include <vector>

#include "media/level_detector.h"

namespace {

// With the default n a packet holds 160 samples, 20 ms at 8000 Hz, which is the length each
// detector below is set up for except in the table of rates.
std::vector<int16_t> packet(int value, int n = 160) {
    return std::vector<int16_t>(static_cast<size_t>(n), static_cast<int16_t>(value));
}

TEST(LevelDetector, HoldsAndWindowFollowThePacketLength) {
    struct Case {
        int rate, samples, callMs, toSpeech, toSilence, window;
    };
    // The expected counts are fixed times divided by the length of a call: 120 ms to speech, 480
    // ms to silence and a window of 640 ms. At 20 ms that gives 6, 24 and 32; at 30 ms the window
    // is 640 / 30, cut down to 21.
    const Case cases[] = {{8000, 160, 20, 6, 24, 32},
                          {16000, 320, 20, 6, 24, 32},
                          {8000, 80, 10, 12, 48, 64},
                          {8000, 240, 30, 4, 16, 21},
                          // shorter than a millisecond or no rate: one millisecond per call
                          {8000, 4, 1, 120, 480, 640},
                          {0, 160, 1, 120, 480, 640}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.samples);
        LevelDetectorState v;
        EXPECT_EQ(qxVADinit(&v, c.rate, c.samples, 160), 1);
        EXPECT_EQ(v.callMs, c.callMs);
        EXPECT_EQ(v.holdToSpeech, c.toSpeech);
        EXPECT_EQ(v.holdToSilence, c.toSilence);
        EXPECT_EQ(v.window, c.window);
        EXPECT_EQ(v.threshold, 10);
        EXPECT_EQ(v.mode, 2);
        EXPECT_EQ(v.speech, 0);
        EXPECT_EQ(v.minAbove, ~0u);
        EXPECT_EQ(v.maxBelow, 0u);
    }
}

TEST(LevelDetector, SeventhLoudPacketSwitchesToSpeechAndTwentyFifthQuietBack) {
    LevelDetectorState v;
    qxVADinit(&v, 8000, 160, 160);
    for (int i = 1; i <= 7; ++i) {
        auto p = packet(8000);
        qxVADattenuateTx(&v, p.data());
        bool speech = i == 7;
        EXPECT_EQ(v.speech, speech ? 1 : 0) << i;
        // The detector is updated before the samples are shifted, so the seventh packet, the first
        // to exceed the hold of 6, already gets the speech shift: 8000 >> 2 is 2000, against 8000
        // >> 7, or 62, for the six before it.
        EXPECT_EQ(p[0], speech ? 8000 >> 2 : 8000 >> 7) << i;
        EXPECT_EQ(v.nearSpeech.load(), speech ? 1 : 0);
    }
    EXPECT_GT(v.lastSpeechTick, 0);
    for (int i = 1; i <= 25; ++i) {
        auto p = packet(-5);
        qxVADattenuateTx(&v, p.data());
        bool silence = i == 25;
        EXPECT_EQ(v.speech, silence ? 0 : 1) << i;
        EXPECT_EQ(p[0], silence ? -1 : -2) << i; // arithmetic shifts of -5
    }
}

TEST(LevelDetector, LoudspeakerIsAttenuatedOnlyWhileTheNearEndTalks) {
    LevelDetectorState v;
    qxVADinit(&v, 8000, 160, 160);
    auto rx = packet(8000);
    qxVADattenuateRx(&v, rx.data());
    EXPECT_EQ(rx[0], 8000);
    for (int i = 0; i < 7; ++i) {
        auto p = packet(8000);
        qxVADattenuateTx(&v, p.data());
    }
    // The first call left rx as it was, so this one starts from 8000 again and the shift by 3
    // gives 1000.
    qxVADattenuateRx(&v, rx.data());
    EXPECT_EQ(rx[0], 1000);
    EXPECT_EQ(rx[159], 1000);
}

TEST(LevelDetector, BreakInTheLoudRunRestartsTheHold) {
    LevelDetectorState v;
    qxVADinit(&v, 8000, 160, 160);
    for (int i = 0; i < 6; ++i) qxVADupdate(&v, 8000);
    qxVADupdate(&v, 0);
    // qxVADupdate answers 1 in silence and 0 in speech, the reverse of v.speech. Twelve loud calls
    // have come by the end of this loop, but only six in a row, so the seventh below is the one
    // that switches.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(qxVADupdate(&v, 8000), 1) << i;
    EXPECT_EQ(qxVADupdate(&v, 8000), 0);
}

TEST(LevelDetector, ThresholdAdaptsToTheShareOfLoudCalls) {
    // 8000 has the mu-law magnitude 95, 5 has 1 and 300 has 40 (segment*16+mantissa).
    struct Case {
        const char* name;
        bool startInSpeech;
        int loud, quiet; // one window of 33 calls: loud ones after quiet ones
        int threshold;
    };
    // A window closes on the call that exceeds 32, hence 33 calls per case. All loud moves a
    // quarter of the way to the level 95, 10 + 21 = 31; 31 of 33 loud adds one, 17 of 33 changes
    // nothing, 3 of 33 takes one off, and all quiet gives 5 + 1 = 6.
    const Case cases[] = {
        {"all loud", true, 33, 0, 10 + (95 - 10) / 4},
        {"93% loud", true, 31, 2, 11},
        {"half", true, 17, 16, 10},
        {"9% loud", false, 3, 30, 9},
        {"all quiet", false, 0, 33, (1 + 10) / 2 + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LevelDetectorState v;
        qxVADinit(&v, 8000, 160, 160);
        int loudLeft = c.loud, quietLeft = c.quiet;
        if (c.startInSpeech) {
            // The seventh loud call flips to speech and is the window's first entry.
            for (int i = 0; i < 7; ++i) qxVADupdate(&v, 8000);
            ASSERT_EQ(v.speech, 1);
            ASSERT_EQ(v.aboveCount, 1);
            ASSERT_EQ(v.belowCount, 0);
            --loudLeft;
        }
        // In speech the quiet calls come first (two in a row never flip back); in
        // silence the loud calls are spread so that no run flips to speech.
        for (int i = 0; loudLeft + quietLeft > 0; ++i) {
            // The half case makes 16 quiet calls in a row, still within the hold of 24 that keeps
            // speech on. In silence the three loud calls fall at i = 0, 10 and 20.
            bool loud = c.startInSpeech ? quietLeft == 0 : (loudLeft > 0 && (i % 10 == 0 || quietLeft == 0));
            if (loud) {
                qxVADupdate(&v, 8000);
                --loudLeft;
            } else {
                qxVADupdate(&v, 5);
                --quietLeft;
            }
            if (loudLeft + quietLeft > 0) {
                ASSERT_EQ(v.threshold, 10) << "window closed early";
            }
        }
        EXPECT_EQ(v.threshold, c.threshold);
        // In the half case the threshold stays at 10, so the emptied counters are what shows that
        // its window closed.
        EXPECT_EQ(v.aboveCount + v.belowCount, 0); // window restarted
    }
}

TEST(LevelDetector, ModeOffReportsSpeechAndChangesNothing) {
    LevelDetectorState v;
    qxVADinit(&v, 8000, 160, 160);
    v.mode = 0;
    // Fifty loud calls would be enough to pass both the hold of 6 and a whole window if the mode
    // were on.
    for (int i = 0; i < 50; ++i) EXPECT_EQ(qxVADupdate(&v, 8000), 0);
    EXPECT_EQ(v.speech, 0);
    EXPECT_EQ(v.aboveCount, 0);
}

} // namespace

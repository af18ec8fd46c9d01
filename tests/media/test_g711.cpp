// G.711: every input and code of both laws against spandsp, the transcodings, and
// the fixed points of the tables.
#include <gtest/gtest.h>

#include <spandsp.h>

#include "media/g711.h"

namespace {

TEST(G711, EveryLinearInputMatchesReference) {
    // Mismatches are all counted, but only the first five per law are printed, because the
    // increment runs only after a comparison has failed.
    int alawDiff = 0, ulawDiff = 0;
    // The counter is an int so that it can pass 32767 and end the loop; a 16-bit one could not.
    for (int x = -32768; x <= 32767; ++x) {
        if (qxG711LinearToAlaw(x) != linear_to_alaw(x) && alawDiff++ < 5)
            ADD_FAILURE() << "A-law of " << x;
        if (qxG711LinearToUlaw(x) != linear_to_ulaw(x) && ulawDiff++ < 5)
            ADD_FAILURE() << "mu-law of " << x;
    }
    EXPECT_EQ(alawDiff, 0);
    EXPECT_EQ(ulawDiff, 0);
}

TEST(G711, EveryCodeDecodesAndTranscodesAsReference) {
    for (int c = 0; c < 256; ++c) {
        SCOPED_TRACE(c);
        auto code = static_cast<uint8_t>(c);
        EXPECT_EQ(qxG711AlawToLinear(code), alaw_to_linear(code));
        EXPECT_EQ(qxG711UlawToLinear(code), ulaw_to_linear(code));
        EXPECT_EQ(qxG711AlawToUlaw(code), alaw_to_ulaw(code));
        EXPECT_EQ(qxG711UlawToAlaw(code), ulaw_to_alaw(code));
    }
}

TEST(G711, FixedPoints) {
    struct Enc {
        int in;
        uint8_t alaw, ulaw;
    };
    // A-law inverts the even bits (XOR 0x55), so positive zero 0x80 becomes 0xD5 and the largest
    // positive code 0xFF becomes 0xAA. Mu-law inverts the whole code, giving 0xFF for zero.
    const Enc enc[] = {{0, 0xD5, 0xFF}, {-32768, 0x2A, 0x00}, {32767, 0xAA, 0x80},
                       // beyond 16 bits: saturated first
                       {40000, 0xAA, 0x80}, {-40000, 0x2A, 0x00}};
    for (const auto& e : enc) {
        SCOPED_TRACE(e.in);
        EXPECT_EQ(qxG711LinearToAlaw(e.in), e.alaw);
        EXPECT_EQ(qxG711LinearToUlaw(e.in), e.ulaw);
    }
    // A-law has no zero level: silence decodes to 8, the middle of the first step of 16.
    EXPECT_EQ(qxG711AlawToLinear(0xD5), 8);
    EXPECT_EQ(qxG711UlawToLinear(0xFF), 0);
    EXPECT_EQ(qxG711AlawToLinear(0xAA), 32256);
    EXPECT_EQ(qxG711AlawToLinear(0x2A), -32256);
    EXPECT_EQ(qxG711UlawToLinear(0x80), 32124);
    EXPECT_EQ(qxG711UlawToLinear(0x00), -32124);
}

TEST(G711, EveryCodeReencodesToItselfExceptNegativeZero) {
    for (int c = 0; c < 256; ++c) {
        SCOPED_TRACE(c);
        auto code = static_cast<uint8_t>(c);
        EXPECT_EQ(qxG711LinearToAlaw(qxG711AlawToLinear(code)), code);
        // Mu-law has two zeros, 0x7F and 0xFF. Both decode to 0, which encodes as 0xFF, so 0x7F
        // cannot come back as itself.
        uint8_t want = c == 0x7F ? 0xFF : code;
        EXPECT_EQ(qxG711LinearToUlaw(qxG711UlawToLinear(code)), want);
    }
    EXPECT_EQ(qxG711UlawToLinear(0x7F), 0);
}

TEST(G711, NegativeSamplesMirrorPositiveOnes) {
    // mu-law codes of x and -x differ only in the sign bit; A-law mirrors around -1/2.
    for (int x = 1; x <= 32767; ++x) {
        ASSERT_EQ(qxG711LinearToUlaw(-x), qxG711LinearToUlaw(x) ^ 0x80) << x;
        // For x = 100 the partner is -101. At x = 32767 it is -32768, so the lowest sample is
        // covered too.
        ASSERT_EQ(qxG711LinearToAlaw(-x - 1), qxG711LinearToAlaw(x) ^ 0x80) << x;
    }
}

TEST(G711, SegmentSearch) {
    struct Case {
        int value, alaw, ulaw;
    };
    // The search yields the first segment whose end is not below the value, or 8 past the last.
    // 0x3F still fits A-law segment 1 and mu-law segment 0, while 0x40 moves both up by one.
    // Negative values land in segment 0.
    const Case cases[] = {{0, 0, 0},     {0x1F, 0, 0},   {0x20, 1, 0},    {0x3F, 1, 0},   {0x40, 2, 1},
                          {0xFFF, 7, 6}, {0x1000, 8, 7}, {0x1FFF, 8, 7}, {0x2000, 8, 8}, {-5, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(qxG711Search(c.value, qxG711AlawSegEnd), c.alaw);
        EXPECT_EQ(qxG711Search(c.value, qxG711UlawSegEnd), c.ulaw);
    }
}

TEST(G711, TranscodingKeepsTheDecodedValueClose) {
    // The transcoded code decodes to the nearest value the other law offers, so the
    // change in value stays within one step of the coarser law there.
    for (int c = 0; c < 256; ++c) {
        auto code = static_cast<uint8_t>(c);
        int u = qxG711UlawToLinear(code);
        int a = qxG711AlawToLinear(qxG711UlawToAlaw(code));
        // Steps grow with the level, so the allowance does too: 125 for a value of 1000. The floor
        // of 16 is A-law's smallest step, which governs near zero.
        int step = u == 0 ? 16 : std::max(16, std::abs(u) / 8);
        EXPECT_LE(std::abs(a - u), step) << "mu " << c;
        int a2 = qxG711AlawToLinear(code);
        int u2 = qxG711UlawToLinear(qxG711AlawToUlaw(code));
        int step2 = std::max(16, std::abs(a2) / 8);
        EXPECT_LE(std::abs(a2 - u2), step2) << "A " << c;
    }
}

} // namespace

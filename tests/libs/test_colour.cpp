// Colour conversions of the DSP library: BT.601 (analogue form) against colours worked out
// by hand, the chroma planes' order, the turns and mirrors of 4:2:2 -> 4:2:0, and RGB555.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "libs/di/qx_lib_di.h"

namespace {

struct Colour {
    uint8_t b, g, r;
    int y, u, v;  // expected I420 values
};

// Y = 0.299 R + 0.587 G + 0.114 B, U = 0.436 B - 0.147 R - 0.289 G + 128,
// V = 0.615 R - 0.515 G - 0.100 B + 128, clamped.
const Colour kColours[] = {
    {0, 0, 0, 0, 128, 128},       {255, 255, 255, 255, 128, 128},
    {0, 0, 255, 76, 91, 255},     {0, 255, 0, 150, 54, 0},
    {255, 0, 0, 29, 239, 102},    {128, 128, 128, 128, 128, 128},
};

TEST(Colour, Rgb24ToI420UsesBt601AnalogueWeights) {
    for (const Colour& c : kColours) {
        const int w = 16, h = 16;
        std::vector<uint8_t> rgb(w * h * 3);
        for (int i = 0; i < w * h; ++i) {
            rgb[i * 3] = c.b;
            rgb[i * 3 + 1] = c.g;
            rgb[i * 3 + 2] = c.r;
        }
        std::vector<uint8_t> yuv(w * h * 3 / 2, 0xEE);
        ASSERT_EQ(qxConvertRGB24toI420(rgb.data(), yuv.data(), w, h), 0);
        SCOPED_TRACE(testing::Message() << int(c.r) << "," << int(c.g) << "," << int(c.b));
        EXPECT_NEAR(yuv[0], c.y, 1);
        EXPECT_NEAR(yuv[w * h - 1], c.y, 1);
        EXPECT_NEAR(yuv[w * h], c.u, 1);            // U (blue difference) first
        EXPECT_NEAR(yuv[w * h * 5 / 4], c.v, 1);    // then V (red difference)
        EXPECT_NEAR(yuv[w * h * 3 / 2 - 1], c.v, 1);
    }
}

TEST(Colour, ChromaOfA2x2BlockIsItsMeanColour) {
    // Left column red, right column blue in every 2x2 block.
    const int w = 4, h = 2;
    std::vector<uint8_t> rgb(w * h * 3, 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &rgb[(y * w + x) * 3];
            if (x % 2 == 0) p[2] = 255; else p[0] = 255;
        }
    }
    std::vector<uint8_t> yuv(w * h * 3 / 2);
    ASSERT_EQ(qxConvertRGB24toI420(rgb.data(), yuv.data(), w, h), 0);
    EXPECT_NEAR(yuv[0], 76, 1);
    EXPECT_NEAR(yuv[1], 29, 1);
    // Mean colour (127.5, 0, 127.5): U = 0.289 * 127.5 + 128, V = 0.515 * 127.5 + 128.
    EXPECT_NEAR(yuv[8], 165, 1);
    EXPECT_NEAR(yuv[10], 194, 1);
}

// A 4:2:2 frame whose samples tell where they came from.
std::vector<uint8_t> frame422(int w, int h) {
    std::vector<uint8_t> f(w * h * 2);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) f[y * w + x] = static_cast<uint8_t>(y * 16 + x);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w / 2; ++x) {
            f[w * h + y * (w / 2) + x] = static_cast<uint8_t>(100 + y * 4 + x);
            f[w * h * 3 / 2 + y * (w / 2) + x] = static_cast<uint8_t>(200 + y * 4 + x);
        }
    return f;
}

TEST(Colour, Planar422ToI420TurnsAndMirrors) {
    const int w = 4, h = 2;
    std::vector<uint8_t> src = frame422(w, h);
    struct Case {
        int rotation;
        std::vector<uint8_t> luma;  // destination luma, row by row
    };
    const Case cases[] = {
        {0, {0, 1, 2, 3, 16, 17, 18, 19}},
        {1, {16, 0, 17, 1, 18, 2, 19, 3}},    // clockwise: 2 wide, 4 high
        {2, {3, 19, 2, 18, 1, 17, 0, 16}},    // counter-clockwise
        {3, {19, 18, 17, 16, 3, 2, 1, 0}},
        {4, {3, 2, 1, 0, 19, 18, 17, 16}},
        {5, {16, 17, 18, 19, 0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> dst(w * h * 3 / 2, 0xEE);
        qxConvert422toI420(src.data(), dst.data(), w, h, c.rotation);
        std::vector<uint8_t> luma(dst.begin(), dst.begin() + w * h);
        EXPECT_EQ(luma, c.luma) << c.rotation;
    }
    // Unturned chroma keeps every second row: row 0 of each 4:2:2 chroma plane.
    std::vector<uint8_t> dst(w * h * 3 / 2);
    qxConvert422toI420(src.data(), dst.data(), w, h, 0);
    EXPECT_EQ(dst[8], 100);
    EXPECT_EQ(dst[9], 101);
    EXPECT_EQ(dst[10], 200);
    EXPECT_EQ(dst[11], 201);
}

TEST(Colour, I420ToRgb555RoundTripsColoursInsideTheRange) {
    // Colours whose colour differences the analogue form does not clamp.
    const Colour colours[] = {{0, 0, 0, 0, 0, 0},        {255, 255, 255, 0, 0, 0},
                              {50, 100, 200, 0, 0, 0},    {200, 150, 40, 0, 0, 0},
                              {90, 180, 60, 0, 0, 0},     {128, 128, 128, 0, 0, 0}};
    for (const Colour& c : colours) {
        const int w = 2, h = 2;
        std::vector<uint8_t> rgb(w * h * 3);
        for (int i = 0; i < w * h; ++i) {
            rgb[i * 3] = c.b;
            rgb[i * 3 + 1] = c.g;
            rgb[i * 3 + 2] = c.r;
        }
        std::vector<uint8_t> yuv(w * h * 3 / 2);
        ASSERT_EQ(qxConvertRGB24toI420(rgb.data(), yuv.data(), w, h), 0);
        std::vector<uint16_t> out(w * h, 0xFFFF);
        ASSERT_EQ(qxConvertPlanar420toRGB555(yuv.data(), out.data(), w, h), 0);
        uint16_t p = out[3];
        EXPECT_EQ(p & 0x8000, 0);
        // Within two steps of 5 bits (rounding in both directions and the 5-bit cut).
        EXPECT_NEAR((p >> 10) & 31, c.r >> 3, 2) << int(c.r);
        EXPECT_NEAR((p >> 5) & 31, c.g >> 3, 2) << int(c.g);
        EXPECT_NEAR(p & 31, c.b >> 3, 2) << int(c.b);
    }
}

TEST(Colour, BadSizesWriteNothing) {
    std::vector<uint8_t> src(64 * 3, 1), dst(64 * 3, 0xEE);
    std::vector<uint16_t> rgb(64, 0xEEEE);
    for (auto [w, h] : {std::pair{3, 2}, {2, 3}, {0, 2}, {-2, 2}, {2, 0}}) {
        EXPECT_EQ(qxConvertRGB24toI420(src.data(), dst.data(), w, h), QX_DI_BAD_ARG);
        qxConvert422toI420(src.data(), dst.data(), w, h, 0);
        EXPECT_EQ(qxConvertPlanar420toRGB555(src.data(), rgb.data(), w, h), QX_DI_BAD_ARG);
    }
    qxConvert422toI420(src.data(), dst.data(), 2, 2, 6);
    EXPECT_EQ(dst, std::vector<uint8_t>(64 * 3, 0xEE));
    EXPECT_EQ(rgb, std::vector<uint16_t>(64, 0xEEEE));
    EXPECT_EQ(qxConvertRGB24toI420(nullptr, dst.data(), 2, 2), QX_DI_BAD_ARG);
}

}  // namespace

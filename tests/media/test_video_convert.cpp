// The capture front end's conversions that no camera kind uses, each on a known picture:
// centring 16-bit rows, cropping RGB24, grey read from the picture's end, and packed
// Y U Y V to planar 4:2:0 without centring.
#include "media/video_convert.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

uint16_t Grey(uint8_t b) {
  const uint16_t v = static_cast<uint16_t>(b >> 3);
  return static_cast<uint16_t>(v << 11 | (v << 1) << 5 | v);
}

}  // namespace

TEST(VideoConvert, Centre16PlacesTheRowsInTheMiddleOfABlackPicture) {
  const struct {
    int sw, sh, dw, dh, left, top;
  } cases[] = {{4, 2, 8, 6, 2, 2}, {3, 3, 6, 6, 1, 1}, {160, 120, 176, 144, 8, 12}, {5, 5, 5, 5, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sw * 1000 + c.dw);
    std::vector<uint16_t> src(static_cast<size_t>(c.sw) * c.sh);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint16_t>(i + 1);
    std::vector<uint16_t> dst(static_cast<size_t>(c.dw) * c.dh, 0xABCD);
    ASSERT_EQ(qxVidCapCentre16(src.data(), c.sw, c.sh, dst.data(), c.dw, c.dh), 1);
    for (int y = 0; y < c.dh; ++y) {
      for (int x = 0; x < c.dw; ++x) {
        const bool inside = x >= c.left && x < c.left + c.sw && y >= c.top && y < c.top + c.sh;
        const uint16_t expected =
            inside ? src[static_cast<size_t>(y - c.top) * c.sw + (x - c.left)] : uint16_t{0};
        ASSERT_EQ(dst[static_cast<size_t>(y) * c.dw + x], expected) << x << "," << y;
      }
    }
  }
  // A source larger than the target, or sizes that are no picture: nothing is written.
  std::vector<uint16_t> src(64, 1), dst(64, 0xABCD);
  EXPECT_EQ(qxVidCapCentre16(src.data(), 8, 8, dst.data(), 4, 16), 0);
  EXPECT_EQ(qxVidCapCentre16(src.data(), 0, 8, dst.data(), 8, 8), 0);
  EXPECT_EQ(qxVidCapCentre16(src.data(), 8, -1, dst.data(), 8, 8), 0);
  EXPECT_EQ(qxVidCapCentre16(nullptr, 4, 4, dst.data(), 8, 8), 0);
  EXPECT_EQ(dst[0], 0xABCD);
}

TEST(VideoConvert, CropRgb24TakesTheMiddleOfTheLargerPicture) {
  const int sw = 7, sh = 5;
  std::vector<uint8_t> src(static_cast<size_t>(sw) * sh * 3);
  for (int y = 0; y < sh; ++y)
    for (int x = 0; x < sw; ++x) {
      uint8_t* p = &src[(static_cast<size_t>(y) * sw + x) * 3];
      p[0] = static_cast<uint8_t>(x);
      p[1] = static_cast<uint8_t>(y);
      p[2] = static_cast<uint8_t>(100 + x + 10 * y);
    }
  const struct {
    int dw, dh, left, top;
  } cases[] = {{3, 3, 2, 1}, {7, 5, 0, 0}, {1, 1, 3, 2}, {6, 2, 0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dw * 10 + c.dh);
    std::vector<uint8_t> dst(static_cast<size_t>(c.dw) * c.dh * 3 + 1, 0xEE);
    ASSERT_EQ(qxVidCapCropRgb24(src.data(), sw, sh, dst.data(), c.dw, c.dh), 1);
    for (int y = 0; y < c.dh; ++y)
      for (int x = 0; x < c.dw; ++x) {
        const uint8_t* p = &dst[(static_cast<size_t>(y) * c.dw + x) * 3];
        EXPECT_EQ(p[0], c.left + x);
        EXPECT_EQ(p[1], c.top + y);
        EXPECT_EQ(p[2], 100 + (c.left + x) + 10 * (c.top + y));
      }
    EXPECT_EQ(dst.back(), 0xEE);  // nothing past the target
  }
  std::vector<uint8_t> dst(300, 0xEE);
  EXPECT_EQ(qxVidCapCropRgb24(src.data(), sw, sh, dst.data(), 8, 2), 0);
  EXPECT_EQ(qxVidCapCropRgb24(src.data(), sw, sh, dst.data(), 2, 6), 0);
  EXPECT_EQ(dst[0], 0xEE);
}

TEST(VideoConvert, GreyFromTheEndTurnsThePictureAndTakesTheBlueByte) {
  // 3 x 2 pixels; blue bytes 0, 8, 16 / 24, 248, 255, with red and green that must not count.
  const uint8_t blue[6] = {0, 8, 16, 24, 248, 255};
  std::vector<uint8_t> src(18);
  for (int i = 0; i < 6; ++i) {
    src[i * 3 + 0] = blue[i];
    src[i * 3 + 1] = static_cast<uint8_t>(200 - i);
    src[i * 3 + 2] = static_cast<uint8_t>(90 + i);
  }
  std::vector<uint16_t> dst(7, 0x1234);
  ASSERT_EQ(qxVidCapGreyFromEnd(src.data(), 3, 2, dst.data()), 1);
  const uint16_t expected[6] = {0xFFDF, 0xFFDF, 0x18C3, 0x1082, 0x0841, 0x0000};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(dst[i], expected[i]) << i;
    EXPECT_EQ(dst[i], Grey(blue[5 - i])) << i;
  }
  EXPECT_EQ(dst[6], 0x1234);
  EXPECT_EQ(qxVidCapGreyFromEnd(src.data(), 0, 2, dst.data()), 0);
  EXPECT_EQ(qxVidCapGreyFromEnd(nullptr, 3, 2, dst.data()), 0);
}

TEST(VideoConvert, PackedYuyvBecomesThePlanarPictureItWasMadeFrom) {
  // A QCIF 4:2:0 picture with smooth luma and chroma, packed as Y U Y V with each chroma row
  // twice: the conversion gives the picture back exactly.
  const int w = 176, h = 144;
  std::vector<uint8_t> planar(static_cast<size_t>(w) * h * 3 / 2);
  uint8_t* y = planar.data();
  uint8_t* u = y + w * h;
  uint8_t* v = u + (w / 2) * (h / 2);
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) y[r * w + c] = static_cast<uint8_t>((r * 3 + c * 5) & 0xFF);
  for (int r = 0; r < h / 2; ++r)
    for (int c = 0; c < w / 2; ++c) {
      u[r * (w / 2) + c] = static_cast<uint8_t>(64 + (r + c) % 128);
      v[r * (w / 2) + c] = static_cast<uint8_t>(200 - (r * 2 + c) % 150);
    }
  std::vector<uint8_t> packed(static_cast<size_t>(w) * h * 2);
  for (int r = 0; r < h; ++r)
    for (int pair = 0; pair < w / 2; ++pair) {
      uint8_t* p = &packed[(static_cast<size_t>(r) * w + pair * 2) * 2];
      p[0] = y[r * w + pair * 2];
      p[1] = u[(r / 2) * (w / 2) + pair];
      p[2] = y[r * w + pair * 2 + 1];
      p[3] = v[(r / 2) * (w / 2) + pair];
    }
  std::vector<uint8_t> out(planar.size() + 1, 0xEE);
  ASSERT_EQ(qxVidCapYuyvTo420(packed.data(), w, h, out.data()), 1);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end() - 1), planar);
  EXPECT_EQ(out.back(), 0xEE);

  // Chroma of two rows is averaged (rounded up at .5).
  const uint8_t two_rows[16] = {1, 10, 2, 20, 3, 11, 4, 21, 5, 13, 6, 30, 7, 14, 8, 31};
  uint8_t small[12] = {};
  ASSERT_EQ(qxVidCapYuyvTo420(two_rows, 4, 2, small), 1);
  const uint8_t expected[12] = {1, 2, 3, 4, 5, 6, 7, 8, 12, 13, 25, 26};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(small[i], expected[i]) << i;
  // Odd sizes are no 4:2:0 picture.
  EXPECT_EQ(qxVidCapYuyvTo420(two_rows, 3, 2, small), 0);
  EXPECT_EQ(qxVidCapYuyvTo420(two_rows, 4, 1, small), 0);
}

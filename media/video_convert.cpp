// Picture conversions of the capture front end that no camera kind uses.
#include "media/video_convert.h"

#include <cstddef>
#include <cstring>

namespace {

// Pictures larger than CIF never come from a camera here.
constexpr int kMaxSide = 1024;

// With both sides at most 1024, the largest product taken from them, 1024 x 1024 x 3 = 3,145,728,
// is far from overflowing.
bool SizeOk(int w, int h) { return w > 0 && h > 0 && w <= kMaxSide && h <= kMaxSide; }

}  // namespace

int qxVidCapCentre16(const uint16_t* src, int sw, int sh, uint16_t* dst, int dw, int dh) {
  if (!src || !dst || !SizeOk(sw, sh) || !SizeOk(dw, dh) || sw > dw || sh > dh) return 0;
  // Clearing the whole target first gives the border its value; the rows copied below then
  // overwrite only the middle.
  std::memset(dst, 0, static_cast<size_t>(dw) * dh * sizeof(uint16_t));
  // An odd difference rounds down, so the spare pixel falls on the right or at the bottom: 176 in
  // 241 leaves 32 on the left and 33 on the right.
  const int left = (dw - sw) / 2, top = (dh - sh) / 2;
  for (int r = 0; r < sh; ++r)
    std::memcpy(dst + static_cast<size_t>(top + r) * dw + left, src + static_cast<size_t>(r) * sw,
                static_cast<size_t>(sw) * sizeof(uint16_t));
  return 1;
}

int qxVidCapCropRgb24(const uint8_t* src, int sw, int sh, uint8_t* dst, int dw, int dh) {
  if (!src || !dst || !SizeOk(sw, sh) || !SizeOk(dw, dh) || dw > sw || dh > sh) return 0;
  const int left = (sw - dw) / 2, top = (sh - dh) / 2;
  // The source offset is counted in pixels and only then multiplied by 3. For 352 x 288 cropped to
  // 176 x 144 the first byte is (72 * 352 + 88) * 3 = 76,296.
  for (int r = 0; r < dh; ++r)
    std::memcpy(dst + static_cast<size_t>(r) * dw * 3, src + (static_cast<size_t>(top + r) * sw + left) * 3,
                static_cast<size_t>(dw) * 3);
  return 1;
}

int qxVidCapGreyFromEnd(const uint8_t* src, int w, int h, uint16_t* dst) {
  if (!src || !dst || !SizeOk(w, h)) return 0;
  const size_t n = static_cast<size_t>(w) * h;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = src[(n - 1 - i) * 3];
    const uint16_t v = static_cast<uint16_t>(b >> 3);
    // Green has six bits, so the five-bit v is doubled for it. With b = 200, v is 25 and the pixel
    // is 0xCE59.
    dst[i] = static_cast<uint16_t>(v << 11 | (v << 1) << 5 | v);
  }
  return 1;
}

int qxVidCapYuyvTo420(const uint8_t* src, int w, int h, uint8_t* dst) {
  if (!src || !dst || !SizeOk(w, h) || (w & 1) || (h & 1)) return 0;
  uint8_t* py = dst;
  uint8_t* pu = dst + static_cast<size_t>(w) * h;
  uint8_t* pv = pu + static_cast<size_t>(w / 2) * (h / 2);
  for (int r = 0; r < h; ++r) {
    for (int pair = 0; pair < w / 2; ++pair) {
      const uint8_t* p = src + (static_cast<size_t>(r) * w + pair * 2) * 2;
      py[static_cast<size_t>(r) * w + pair * 2] = p[0];
      py[static_cast<size_t>(r) * w + pair * 2 + 1] = p[2];
      // Chroma is written on even rows only, from this row and the one below; the even height
      // guarantees that row exists.
      if ((r & 1) == 0) {
        const uint8_t* q = p + static_cast<size_t>(w) * 2;
        // The added 1 rounds a half up: 100 and 103 give 102.
        pu[static_cast<size_t>(r / 2) * (w / 2) + pair] = static_cast<uint8_t>((p[1] + q[1] + 1) / 2);
        pv[static_cast<size_t>(r / 2) * (w / 2) + pair] = static_cast<uint8_t>((p[3] + q[3] + 1) / 2);
      }
    }
  }
  return 1;
}

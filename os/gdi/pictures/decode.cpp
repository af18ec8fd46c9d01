// Picture sniffing, dispatch and fitting.
#include <algorithm>

#include "os/gdi/picture.h"

namespace os {

// Recognises a picture by its leading bytes, passes it to the matching decoder and shrinks decoded
// pixels to a bounding box. DecodePicture relies on PictureSniff for the choice, and null data
// comes out as Unknown, which it refuses. Only the JPEG and GIF decoders receive the maximum
// sizes; PNG and BMP come back at full size, so a caller that needs the bound runs PictureFit
// afterwards. PictureFit takes its target from PictureFitSize and leaves a picture that already
// fits unchanged.
PictureFormat PictureSniff(const uint8_t* data, size_t size) {
  if (!data) return PictureFormat::Unknown;
  if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return PictureFormat::Jpeg;
  if (size >= 8 && data[0] == 0x89 && data[1] == 'P' && data[2] == 'N' && data[3] == 'G') return PictureFormat::Png;
  if (size >= 6 && data[0] == 'G' && data[1] == 'I' && data[2] == 'F' && data[3] == '8') return PictureFormat::Gif;
  if (size >= 2 && data[0] == 'B' && data[1] == 'M') return PictureFormat::Bmp;
  return PictureFormat::Unknown;
}

bool DecodePicture(const uint8_t* data, size_t size, int max_width, int max_height, Picture* out,
                   std::string* error) {
  if (size > kPictureMaxFileBytes) {
    if (error) *error = "file too large";
    return false;
  }
  switch (PictureSniff(data, size)) {
    case PictureFormat::Jpeg: return DecodeJpeg(data, size, max_width, max_height, out, error);
    case PictureFormat::Png: return DecodePng(data, size, out, error);
    case PictureFormat::Gif: return DecodeGif(data, size, max_width, max_height, out, error);
    case PictureFormat::Bmp: return DecodeBmp(data, size, out, error);
    default:
      if (error) *error = "not a picture this decoder knows";
      return false;
  }
}

void PictureFitSize(int width, int height, int max_width, int max_height, int* fit_width, int* fit_height) {
  *fit_width = width;
  *fit_height = height;
  if (width <= 0 || height <= 0 || max_width <= 0 || max_height <= 0) return;
  if (width <= max_width && height <= max_height) return;
  // The larger reduction of the two sides, so the whole picture fits.
  int w = max_width;
  // 4000x3000 into 800x480 first gives 800x600; 600 is too tall, so the height becomes 480 and the
  // width 4000 * 480 / 3000 = 640. The products are 64-bit because two int sides can overflow 32
  // bits. A very flat picture can round to 0 here, which the final clamp raises to 1.
  int h = static_cast<int>(static_cast<int64_t>(height) * max_width / width);
  if (h > max_height) {
    h = max_height;
    w = static_cast<int>(static_cast<int64_t>(width) * max_height / height);
  }
  *fit_width = std::max(1, w);
  *fit_height = std::max(1, h);
}

void PictureFit(Picture* p, int max_width, int max_height) {
  if (!p || p->width <= 0 || p->height <= 0 || max_width <= 0 || max_height <= 0) return;
  if (p->width <= max_width && p->height <= max_height) return;
  int w = 0, h = 0;
  PictureFitSize(p->width, p->height, max_width, max_height, &w, &h);
  std::vector<uint32_t> out(static_cast<size_t>(w) * static_cast<size_t>(h));
  for (int y = 0; y < h; ++y) {
    // Source rows y0 to y1 - 1 feed this target row. Shrinking 5 rows to 2 uses rows 0-1, then
    // 2-4, with no gap or overlap. Taking at least one row and one column keeps n above zero for
    // the divisions.
    const int y0 = static_cast<int>(static_cast<int64_t>(y) * p->height / h);
    const int y1 = std::max(y0 + 1, static_cast<int>(static_cast<int64_t>(y + 1) * p->height / h));
    for (int x = 0; x < w; ++x) {
      const int x0 = static_cast<int>(static_cast<int64_t>(x) * p->width / w);
      const int x1 = std::max(x0 + 1, static_cast<int>(static_cast<int64_t>(x + 1) * p->width / w));
      uint64_t r = 0, g = 0, b = 0, n = 0;
      for (int sy = y0; sy < y1; ++sy)
        for (int sx = x0; sx < x1; ++sx) {
          const uint32_t px = p->pixels[static_cast<size_t>(sy) * static_cast<size_t>(p->width) + static_cast<size_t>(sx)];
          r += (px >> 16) & 0xFF;
          g += (px >> 8) & 0xFF;
          b += px & 0xFF;
          ++n;
        }
      out[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] =
          static_cast<uint32_t>(((r / n) << 16) | ((g / n) << 8) | (b / n));
    }
  }
  // The size changes only now, because the loops above still use the old width as the source
  // stride.
  p->width = w;
  p->height = h;
  p->pixels.swap(out);
}

}  // namespace os

// PNG through libpng's simplified reader, which reports errors by result (no jump).
#include <png.h>

#include "os/gdi/picture.h"

namespace os {

// Reads a PNG held in memory in two steps through one png_image record. The header comes first, so
// both sides and the pixel count pass the limits before a pixel buffer is allocated. The rows are
// then read as bytes and packed into out as 0xRRGGBB. The record is freed on each path after
// reading has begun, and out is written only once the whole picture has been read.
bool DecodePng(const uint8_t* data, size_t size, Picture* out, std::string* error) {
  if (!data || !out || size < 8 || size > kPictureMaxFileBytes) {
    if (error) *error = "not a PNG of a usable size";
    return false;
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data, size)) {
    if (error) *error = image.message;
    png_image_free(&image);
    return false;
  }
  const uint64_t pixels = static_cast<uint64_t>(image.width) * image.height;
  if (image.width == 0 || image.height == 0 || image.width > static_cast<png_uint_32>(kPictureMaxSide) ||
      image.height > static_cast<png_uint_32>(kPictureMaxSide) || pixels > kPictureMaxPixels) {
    if (error) *error = "PNG too large";
    png_image_free(&image);
    return false;
  }
  // Transparent parts over white, as the screen shows them.
  png_color white{255, 255, 255};
  // Without alpha in the format, libpng blends onto white and writes three bytes a pixel.
  image.format = PNG_FORMAT_BGR;
  std::vector<uint8_t> bgr(static_cast<size_t>(pixels) * 3);
  if (!png_image_finish_read(&image, &white, bgr.data(), 0, nullptr)) {
    if (error) *error = image.message;
    png_image_free(&image);
    return false;
  }
  out->width = static_cast<int>(image.width);
  out->height = static_cast<int>(image.height);
  out->pixels.resize(static_cast<size_t>(pixels));
  for (size_t i = 0; i < out->pixels.size(); ++i)
    out->pixels[i] = (static_cast<uint32_t>(bgr[3 * i + 2]) << 16) | (static_cast<uint32_t>(bgr[3 * i + 1]) << 8) |
                     bgr[3 * i];
  png_image_free(&image);
  return true;
}

}  // namespace os

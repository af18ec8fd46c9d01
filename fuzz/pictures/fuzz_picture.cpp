// One picture decoder on arbitrary bytes, then the fit to the call screen's frame.
#include <cstddef>
#include <cstdint>
#include <string>

#include "os/gdi/picture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  os::Picture picture;
  std::string error;
#if defined(DUVRA_PICTURE_KIND_jpeg)
  bool ok = os::DecodeJpeg(data, size, 176, 144, &picture, &error);
#elif defined(DUVRA_PICTURE_KIND_png)
  bool ok = os::DecodePng(data, size, &picture, &error);
#elif defined(DUVRA_PICTURE_KIND_gif)
  bool ok = os::DecodeGif(data, size, 176, 144, &picture, &error);
#else
  bool ok = os::DecodeBmp(data, size, &picture, &error);
#endif
  if (ok) {
    if (picture.pixels.size() != static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height)) __builtin_trap();
    os::PictureFit(&picture, 176, 144);
    if (picture.width > 176 || picture.height > 144) __builtin_trap();
  }
  return 0;
}

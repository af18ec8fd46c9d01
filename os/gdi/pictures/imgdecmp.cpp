// The picture decoder library "IMGDECMP.DLL": DecompressImageInfo in, a 24-bit bitmap that
// fits the asked size out. The file comes through the caller's read function in pieces of
// at most the caller's buffer; the drawing functions are the loading program's own.
#include <algorithm>
#include <cstring>

#include "libs/qx_export.h"
#include "os/gdi/picture.h"

namespace {

constexpr int32_t kOk = 0;
constexpr int32_t kFail = static_cast<int32_t>(0x80004005u);
constexpr int32_t kInvalid = static_cast<int32_t>(0x80070057u);

}  // namespace

QX_EXPORT int32_t DecompressImageIndirect(os::DecompressImageInfo* info) {
  if (!info || info->dwSize != os::kDecompressImageInfoSize || !info->phBM || !info->pfnGetData || !info->pbBuffer ||
      info->dwBufferMax == 0)
    return kInvalid;
  *info->phBM = nullptr;
  // The whole file, read in pieces no larger than the caller's buffer, up to the size limit.
  std::vector<uint8_t> file;
  for (;;) {
    const os::DWORD n = info->pfnGetData(reinterpret_cast<char*>(info->pbBuffer), info->dwBufferMax, info->lParam);
    if (n == 0) break;
    const os::DWORD taken = std::min(n, info->dwBufferMax);
    if (file.size() + taken > os::kPictureMaxFileBytes) return kFail;
    file.insert(file.end(), info->pbBuffer, info->pbBuffer + taken);
    info->dwBufferCurrent = taken;
  }
  os::Picture picture;
  if (!os::DecodePicture(file.data(), file.size(), info->iMaxWidth, info->iMaxHeight, &picture, nullptr))
    return kFail;
  if (info->iMaxWidth > 0 && info->iMaxHeight > 0) os::PictureFit(&picture, info->iMaxWidth, info->iMaxHeight);
  if (info->pfnImageProgress) info->pfnImageProgress(nullptr, 1, info->lParam);

  os::BITMAPINFO bmi;
  bmi.bmiHeader.biWidth = picture.width;
  bmi.bmiHeader.biHeight = -picture.height;  // top-down
  bmi.bmiHeader.biBitCount = 24;
  void* bits = nullptr;
  os::HBITMAP bitmap = os::CreateDIBSection(info->hdc, &bmi, 0, &bits, nullptr, 0);
  if (!bitmap || !bits) return kFail;
  const size_t row = (static_cast<size_t>(picture.width) * 3 + 3) & ~size_t{3};
  auto* dst = static_cast<uint8_t*>(bits);
  for (int y = 0; y < picture.height; ++y) {
    uint8_t* line = dst + row * static_cast<size_t>(y);
    const uint32_t* src = picture.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(picture.width);
    for (int x = 0; x < picture.width; ++x) {
      line[3 * x] = static_cast<uint8_t>(src[x]);
      line[3 * x + 1] = static_cast<uint8_t>(src[x] >> 8);
      line[3 * x + 2] = static_cast<uint8_t>(src[x] >> 16);
    }
  }
  *info->phBM = bitmap;
  return kOk;
}

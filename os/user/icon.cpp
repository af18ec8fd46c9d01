// Icons (see icon.h): each icon keeps its own pixels, so the bitmaps it was made from stay
// the caller's.
#include "os/user/icon.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "os/kernel/paths.h"

namespace os {

namespace {

// Also bounds the scaling in DrawIconEx: the largest product there, 8191 * 1024, fits an int.
constexpr int kMaxIconSide = 1024;

// Both vectors hold width * height entries, with pixel (x, y) at y * width + x.
struct IconRecord {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> colour;      // 0x00RRGGBB
  std::vector<uint8_t> transparent;  // 1 where the background shows
};

std::mutex& IconLock() {
  static auto* m = new std::mutex();
  return *m;
}
// A handle is the record's address, and membership here is checked before it is followed, so a
// destroyed handle is refused without touching its memory.
std::set<IconRecord*>& LiveIcons() {
  static auto* s = new std::set<IconRecord*>();
  return *s;
}

// Takes ownership: from here the record lives until DestroyIcon.
HICON Register(IconRecord* record) {
  std::lock_guard<std::mutex> lock(IconLock());
  LiveIcons().insert(record);
  return record;
}

// A copy of the icon's record, so drawing needs no lock; false for a stale handle.
bool Snapshot(HICON icon, IconRecord* out) {
  std::lock_guard<std::mutex> lock(IconLock());
  auto* r = static_cast<IconRecord*>(icon);
  if (!r || !LiveIcons().count(r)) return false;
  *out = *r;
  return true;
}

// The bitmap's pixels, row by row; false when it is not a readable bitmap.
bool ReadPixels(HBITMAP bitmap, int* width, int* height, std::vector<uint32_t>* pixels) {
  const Surface* s = GetBitmapSurface(bitmap);
  if (!s || s->width <= 0 || s->height <= 0 || s->width > kMaxIconSide || s->height > kMaxIconSide)
    return false;
  *width = s->width;
  *height = s->height;
  // The copy is packed to width, while the surface's rows lie stride pixels apart. The top byte is
  // dropped so that colours compare as plain RGB.
  pixels->resize(static_cast<size_t>(s->width) * static_cast<size_t>(s->height));
  for (int y = 0; y < s->height; ++y)
    for (int x = 0; x < s->width; ++x)
      (*pixels)[static_cast<size_t>(y) * static_cast<size_t>(s->width) + static_cast<size_t>(x)] =
          s->pixels[static_cast<size_t>(y) * static_cast<size_t>(s->stride) + static_cast<size_t>(x)] & 0xFFFFFFu;
  return true;
}

// The caller owns the returned bitmap.
HBITMAP MakeBitmap(int width, int height, const std::vector<uint32_t>& pixels) {
  HBITMAP b = CreateCompatibleBitmap(nullptr, width, height);
  if (!b) return nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, b);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint32_t p = pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
      SetPixel(dc, x, y, RGB(static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p)));
    }
  // The bitmap is taken out of the device context before that is deleted, leaving it free for the
  // caller to select.
  SelectObject(dc, old);
  DeleteDC(dc);
  return b;
}

}  // namespace

std::string ResourceDir() {
  // An empty variable counts as unset.
  if (const char* dir = std::getenv("DUVRA_RES"); dir && *dir) return dir;
  return ExecutableDir() + "/../share/duvra/res";
}

// Without a mask the icon is fully opaque. With one, a nonzero mask pixel lets the background
// through, and its size must equal the colour bitmap's. On failure the record is freed on return.
HICON CreateIconIndirect(const ICONINFO* info) {
  if (!info || !info->hbmColor) return nullptr;
  auto record = std::make_unique<IconRecord>();
  if (!ReadPixels(info->hbmColor, &record->width, &record->height, &record->colour)) return nullptr;
  record->transparent.assign(record->colour.size(), 0);
  if (info->hbmMask) {
    int w = 0, h = 0;
    std::vector<uint32_t> mask;
    if (!ReadPixels(info->hbmMask, &w, &h, &mask) || w != record->width || h != record->height)
      return nullptr;
    for (size_t i = 0; i < mask.size(); ++i) record->transparent[i] = mask[i] != 0 ? 1 : 0;
  }
  return Register(record.release());
}

HICON LoadIconFile(const char* path) {
  if (!path) return nullptr;
  HBITMAP bitmap = LoadBitmapFile(path);
  if (!bitmap) return nullptr;
  auto record = std::make_unique<IconRecord>();
  bool ok = ReadPixels(bitmap, &record->width, &record->height, &record->colour);
  // The pixels have been copied or refused by now, so the bitmap is released on both paths.
  DeleteObject(bitmap);
  if (!ok) return nullptr;
  record->transparent.resize(record->colour.size());
  for (size_t i = 0; i < record->colour.size(); ++i) {
    // Pure magenta marks transparent pixels in the file. Their colour is then set to black, so
    // drawing with DI_IMAGE alone doesn't show magenta.
    record->transparent[i] = record->colour[i] == 0xFF00FFu ? 1 : 0;
    if (record->transparent[i]) record->colour[i] = 0;
  }
  return Register(record.release());
}

HICON LoadIcon(HINSTANCE /*instance*/, int id) {
  if (id <= 0 || id > 0xFFFF) return nullptr;
  // Id 7 reads icon-7.bmp. The file is loaded on each call, and every success gives a new handle
  // to destroy.
  std::string path = ResourceDir() + "/icon-" + std::to_string(id) + ".bmp";
  return LoadIconFile(path.c_str());
}

bool DestroyIcon(HICON icon) {
  IconRecord* r = static_cast<IconRecord*>(icon);
  {
    std::lock_guard<std::mutex> lock(IconLock());
    // Erasing under the lock decides who deletes: of two calls with the same handle, the second
    // finds nothing and returns false. Drawing under way is unaffected, as it works on a Snapshot
    // copy.
    if (!r || LiveIcons().erase(r) == 0) return false;
  }
  delete r;
  return true;
}

// Builds two new bitmaps that the caller must delete, with white in the mask for transparent. The
// hotspot is the centre, 16 for a side of 32. If one bitmap fails the other is deleted and both
// are returned null.
bool GetIconInfo(HICON icon, ICONINFO* out) {
  IconRecord r;
  if (!out || !Snapshot(icon, &r)) return false;
  std::vector<uint32_t> mask(r.transparent.size());
  for (size_t i = 0; i < mask.size(); ++i) mask[i] = r.transparent[i] ? 0xFFFFFFu : 0;
  out->fIcon = true;
  out->xHotspot = static_cast<DWORD>(r.width / 2);
  out->yHotspot = static_cast<DWORD>(r.height / 2);
  out->hbmColor = MakeBitmap(r.width, r.height, r.colour);
  out->hbmMask = MakeBitmap(r.width, r.height, mask);
  if (!out->hbmColor || !out->hbmMask) {
    if (out->hbmColor) DeleteObject(out->hbmColor);
    if (out->hbmMask) DeleteObject(out->hbmMask);
    out->hbmColor = out->hbmMask = nullptr;
    return false;
  }
  return true;
}

// Either output pointer may be null.
bool GetIconSize(HICON icon, int* width, int* height) {
  IconRecord r;
  if (!Snapshot(icon, &r)) return false;
  if (width) *width = r.width;
  if (height) *height = r.height;
  return true;
}

bool DrawIconEx(HDC dc, int x, int y, HICON icon, int width, int height, UINT /*step*/,
                HBRUSH /*flicker_free*/, UINT flags) {
  IconRecord r;
  if (!dc || !Snapshot(icon, &r) || !(flags & DI_NORMAL)) return false;
  // A size of zero or less means the icon's own; scaling stops at 4096 a side.
  if (width <= 0) width = r.width;
  if (height <= 0) height = r.height;
  if (width > 4 * kMaxIconSide || height > 4 * kMaxIconSide) return false;
  if (!GetDCSurface(dc)) return false;
  // Nearest neighbour, each target pixel from the source pixel under its centre.
  for (int ty = 0; ty < height; ++ty) {
    // From 16 rows to 32, target rows 0 and 1 read source row 0, and row 2 reads 5 * 16 / 64 = 1.
    // The result stays below r.height.
    const size_t sy = static_cast<size_t>((2 * ty + 1) * r.height / (2 * height));
    for (int tx = 0; tx < width; ++tx) {
      const size_t sx = static_cast<size_t>((2 * tx + 1) * r.width / (2 * width));
      const size_t i = sy * static_cast<size_t>(r.width) + sx;
      uint32_t p;
      if ((flags & DI_NORMAL) == DI_MASK) {
        p = r.transparent[i] ? 0xFFFFFFu : 0;
      } else if ((flags & DI_NORMAL) == DI_IMAGE) {
        p = r.colour[i];
      } else {
        // In normal drawing a transparent pixel leaves the target as it was; the mask or image
        // alone overwrites the whole rectangle.
        if (r.transparent[i]) continue;
        p = r.colour[i];
      }
      SetPixel(dc, x + tx, y + ty, RGB(static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p)));
    }
  }
  return true;
}

bool DrawIcon(HDC dc, int x, int y, HICON icon) { return DrawIconEx(dc, x, y, icon, 0, 0, 0, nullptr, DI_NORMAL); }

}  // namespace os

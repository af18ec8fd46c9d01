// Records behind the drawing handles, shared by the files of the drawing layer.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "os/gdi/gdi.h"

namespace os {

namespace detail {
struct FontImpl;
}

struct GdiObject {
  enum Kind { kFree, kBrush, kPen, kFont, kBitmap };
  Kind kind = kFree;
  bool alive = false;
  bool stock = false;
  bool delete_pending = false;  // deleted while selected: freed when deselected
  int selected = 0;             // number of DCs holding it
  // Brushes and pens.
  COLORREF colour = 0;
  bool hollow = false;  // null brush or null pen
  int pen_width = 1;
  int pen_style = PS_SOLID;
  // Fonts.
  LOGFONT logfont;
  detail::FontImpl* font = nullptr;  // shared, never freed
  // Bitmaps: the pixels in `surface`; a DIB section of another layout keeps the caller's
  // bits in `dib_bits` and converts on use.
  Surface surface;
  std::vector<uint32_t> storage;
  std::vector<uint8_t> dib_bits;
  bool dib = false;
  bool dib_converted = false;
  int dib_bpp = 0;
  int dib_row_bytes = 0;
  bool dib_bottom_up = false;
  uint32_t dib_masks[3] = {0, 0, 0};
};

struct DeviceContext {
  bool alive = false;
  bool memory = false;
  Surface* surface = nullptr;
  RECT clip;     // device pixels, always inside the surface
  POINT origin;  // device position of logical (0, 0)
  int dpi_x = 96;
  int dpi_y = 96;
  GdiObject* brush = nullptr;
  GdiObject* pen = nullptr;
  GdiObject* font = nullptr;
  GdiObject* bitmap = nullptr;  // memory DCs only
  COLORREF text_colour = 0;
  COLORREF bk_colour = 0xFFFFFF;
  int bk_mode = OPAQUE;
  POINT position;
};

namespace detail {

std::mutex& GdiMutex();
// The record of a live DC or object, null for stale or null handles.
DeviceContext* LiveDC(HDC dc);
GdiObject* LiveObject(HGDIOBJ object);
GdiObject* NewObject(GdiObject::Kind kind);  // with the lock held
void FreeObject(GdiObject* object);          // with the lock held

inline uint32_t Pixel(COLORREF c) {
  return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}
inline COLORREF Colour(uint32_t p) {
  return ((p >> 16) & 0xFF) | (p & 0xFF00) | ((p & 0xFF) << 16);
}
inline uint32_t* Row(const Surface* s, int y) {
  return s->pixels + static_cast<ptrdiff_t>(y) * s->stride;
}

// Intersection of a and b; false when empty.
bool Intersect(const RECT& a, const RECT& b, RECT* out);
// Fills a device rectangle, clipped to the DC's clip.
void FillDevice(DeviceContext* dc, RECT r, uint32_t pixel);
// Converts a DIB section's own bits into its pixels before they are read, and back
// after they were drawn on.
void DibToSurface(GdiObject* bitmap);
void SurfaceToDib(GdiObject* bitmap);
// After drawing through the DC: write back into a converted DIB section.
inline void Drawn(DeviceContext* dc) {
  if (dc->bitmap && dc->bitmap->dib_converted) SurfaceToDib(dc->bitmap);
}

// Fonts (gdi_text.cpp).
FontImpl* FontFor(const LOGFONT& description);  // null when no font file opens
GdiObject* DefaultFont(int dpi_y);

}  // namespace detail
}  // namespace os

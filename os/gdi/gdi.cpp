// Surfaces, device contexts, objects, fills, shapes, lines, edges and blits (see gdi.h).
// Everything is drawn with plain loops over 32-bit rows, clipped to the DC first.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <unordered_set>

#include "os/gdi/gdi_internal.h"

namespace os {
namespace detail {

namespace {

// Upper bound on either side of a surface or bitmap. 16384 x 16384 is 2^28 pixels or 2^30 bytes,
// so the sizes computed below still fit a 32-bit size_t.
constexpr int kMaxSide = 16384;

// Process-wide state behind the handles, to be touched with GdiMutex held. A handle is the plain
// address of a record, and growing a deque at its end leaves the addresses of existing records
// unchanged, which a vector would not.
struct Registry {
  // Records are kept in deques and reused, never freed: a stale handle points at a record
  // marked dead (or reused), not at freed memory.
  std::deque<DeviceContext> dcs;
  std::vector<DeviceContext*> free_dcs;
  // Looked up by address before the record behind a handle is read, so a pointer that was never a
  // DC is rejected without being dereferenced. object_set does the same for objects.
  std::unordered_set<const DeviceContext*> dc_set;
  std::deque<GdiObject> objects;
  std::vector<GdiObject*> free_objects;
  std::unordered_set<const GdiObject*> object_set;
  // Indexed by the stock index itself. Slots that EnsureStock does not fill stay null.
  GdiObject* stock[32] = {};
  GdiObject* sys_brushes[COLOR_STATICTEXT + 1] = {};
  GdiObject* one_pixel = nullptr;  // the bitmap of a fresh memory DC
  // Resolution given to memory DCs and bitmaps that are created without a live model DC.
  int default_dpi_x = 96;
  int default_dpi_y = 96;
};

// Allocated once and never deleted, so it is still usable while static objects are being destroyed
// at exit. It takes no lock itself.
Registry& R() {
  static Registry* registry = new Registry();
  return *registry;
}

// The position in the table is the COLOR_ index, so the order of the rows must follow those
// constants. The system brushes are built from the same table.
const COLORREF kSysColours[COLOR_STATICTEXT + 1] = {
    RGB(192, 192, 192),  // scroll bar
    RGB(0, 128, 128),    // background
    RGB(0, 0, 128),      // active caption
    RGB(128, 128, 128),  // inactive caption
    RGB(255, 255, 255),  // menu
    RGB(255, 255, 255),  // window
    RGB(0, 0, 0),        // window frame
    RGB(0, 0, 0),        // menu text
    RGB(0, 0, 0),        // window text
    RGB(255, 255, 255),  // caption text
    RGB(192, 192, 192),  // active border
    RGB(192, 192, 192),  // inactive border
    RGB(128, 128, 128),  // application workspace
    RGB(0, 0, 128),      // highlight
    RGB(255, 255, 255),  // highlight text
    RGB(192, 192, 192),  // button face
    RGB(128, 128, 128),  // button shadow
    RGB(128, 128, 128),  // grey text
    RGB(0, 0, 0),        // button text
    RGB(192, 192, 192),  // inactive caption text
    RGB(255, 255, 255),  // button highlight
    RGB(0, 0, 0),        // 3D dark shadow
    RGB(223, 223, 223),  // 3D light
    RGB(0, 0, 0),        // tooltip text
    RGB(255, 255, 225),  // tooltip background
    RGB(192, 192, 192),  // static
    RGB(0, 0, 0),        // static text
};

// The stock flag makes DeleteObject report success and leave the object alone, so shared objects
// outlive a caller that deletes them.
GdiObject* MakeStock(GdiObject::Kind kind, COLORREF colour, bool hollow) {
  GdiObject* o = NewObject(kind);
  o->stock = true;
  o->colour = colour;
  o->hollow = hollow;
  return o;
}

// Builds the stock objects once; with the lock held.
void EnsureStock() {
  Registry& r = R();
  // The first slot doubles as the "already built" mark, which works because the caller holds the
  // lock throughout.
  if (r.stock[WHITE_BRUSH]) return;
  r.stock[WHITE_BRUSH] = MakeStock(GdiObject::kBrush, RGB(255, 255, 255), false);
  r.stock[LTGRAY_BRUSH] = MakeStock(GdiObject::kBrush, RGB(192, 192, 192), false);
  r.stock[GRAY_BRUSH] = MakeStock(GdiObject::kBrush, RGB(128, 128, 128), false);
  r.stock[DKGRAY_BRUSH] = MakeStock(GdiObject::kBrush, RGB(64, 64, 64), false);
  r.stock[BLACK_BRUSH] = MakeStock(GdiObject::kBrush, RGB(0, 0, 0), false);
  r.stock[NULL_BRUSH] = MakeStock(GdiObject::kBrush, 0, true);
  r.stock[WHITE_PEN] = MakeStock(GdiObject::kPen, RGB(255, 255, 255), false);
  r.stock[BLACK_PEN] = MakeStock(GdiObject::kPen, RGB(0, 0, 0), false);
  r.stock[NULL_PEN] = MakeStock(GdiObject::kPen, 0, true);
  for (int i = 0; i <= COLOR_STATICTEXT; ++i)
    r.sys_brushes[i] = MakeStock(GdiObject::kBrush, kSysColours[i], false);
  GdiObject* b = NewObject(GdiObject::kBitmap);
  b->stock = true;
  // The storage must have its final size before its address goes into the surface below, since a
  // later resize could move it.
  b->storage.assign(1, 0);
  b->surface.width = b->surface.height = 1;
  b->surface.stride = 1;
  b->surface.pixels = b->storage.data();
  r.one_pixel = b;
}

// Lets go of an object a DC held; frees it when it was deleted meanwhile. Lock held.
void Release(GdiObject* o) {
  // A null slot is normal here, so callers need not test. Example: a brush held by two DCs and
  // then deleted has selected 2 and delete_pending set; the first Release leaves 1, the second
  // reaches 0 and frees it.
  if (!o) return;
  if (o->selected > 0) --o->selected;
  if (o->selected == 0 && o->delete_pending) FreeObject(o);
}

// Counts one more DC using the object. Each Hold needs a matching decrement, in Release or in
// SelectObject, or a deleted object would stay allocated.
void Hold(GdiObject* o) {
  if (o) ++o->selected;
}

// Takes a recycled record if there is one, reset to its defaults, or else adds a new one. The
// caller holds the lock and fills in the surface, the clip and the resolution.
DeviceContext* NewDC() {
  Registry& r = R();
  DeviceContext* dc;
  if (!r.free_dcs.empty()) {
    dc = r.free_dcs.back();
    r.free_dcs.pop_back();
    *dc = DeviceContext();
  } else {
    r.dcs.emplace_back();
    dc = &r.dcs.back();
  }
  dc->alive = true;
  r.dc_set.insert(dc);
  return dc;
}

// Gives the DC the default objects; lock held.
void DefaultObjects(DeviceContext* dc) {
  // The brush and pen slots are read just below, so the stock has to exist first.
  EnsureStock();
  dc->brush = R().stock[WHITE_BRUSH];
  dc->pen = R().stock[BLACK_PEN];
  // The font depends on the vertical resolution, so callers must set dpi_y before they ask for the
  // default objects.
  dc->font = DefaultFont(dc->dpi_y);
  Hold(dc->brush);
  Hold(dc->pen);
  Hold(dc->font);
}

// Gives back the four objects the DC held and then the record; lock held. The objects are released
// first because one deleted while selected may be freed at that moment.
void FreeDC(DeviceContext* dc) {
  Release(dc->brush);
  Release(dc->pen);
  Release(dc->font);
  // A DC made straight on a surface has no bitmap.
  if (dc->bitmap) {
    Release(dc->bitmap);
  }
  dc->alive = false;
  // Leaving the set is what makes the old handle invalid. The record itself goes on the free list
  // and may be handed out again by NewDC at the same address.
  R().dc_set.erase(dc);
  R().free_dcs.push_back(dc);
}

}  // namespace

// The one lock for the registry. It is not recursive, so code that holds it must not call LiveDC,
// LiveObject or another function that locks.
std::mutex& GdiMutex() {
  static std::mutex* m = new std::mutex();
  return *m;
}

DeviceContext* LiveDC(HDC dc) {
  if (!dc) return nullptr;
  std::lock_guard<std::mutex> lock(GdiMutex());
  // The set is asked first, so an unknown address is not dereferenced. The lock ends with the
  // lookup, which leaves the caller free to call other functions that take it.
  if (!R().dc_set.count(dc) || !dc->alive) return nullptr;
  return dc;
}

// Like LiveDC, but an object waiting for deletion also counts as gone: its handle is refused
// although a DC that still holds it goes on drawing with it.
GdiObject* LiveObject(HGDIOBJ object) {
  if (!object) return nullptr;
  std::lock_guard<std::mutex> lock(GdiMutex());
  if (!R().object_set.count(object) || !object->alive || object->delete_pending)
    return nullptr;
  return object;
}

// Same recycling scheme as NewDC; lock held. The object starts with no DC holding it, so the
// creator must either return it to the caller or mark it as stock.
GdiObject* NewObject(GdiObject::Kind kind) {
  Registry& r = R();
  GdiObject* o;
  if (!r.free_objects.empty()) {
    o = r.free_objects.back();
    r.free_objects.pop_back();
    *o = GdiObject();
  } else {
    r.objects.emplace_back();
    o = &r.objects.back();
  }
  o->kind = kind;
  o->alive = true;
  r.object_set.insert(o);
  return o;
}

void FreeObject(GdiObject* o) {
  o->alive = false;
  o->kind = GdiObject::kFree;
  // Swapping with an empty vector really returns the memory. clear() would keep the capacity, and
  // as records are kept for reuse a big bitmap's pixels would stay allocated.
  std::vector<uint32_t>().swap(o->storage);
  std::vector<uint8_t>().swap(o->dib_bits);
  // Drops the pixel pointer, which would otherwise point into the storage just released.
  o->surface = Surface();
  R().object_set.erase(o);
  R().free_objects.push_back(o);
}

// Common part of two rectangles whose right and bottom edges are excluded. Rectangles that merely
// touch count as empty: false is returned and out is left as it was.
bool Intersect(const RECT& a, const RECT& b, RECT* out) {
  // Built in a local first, so out may be the same rectangle as a or b, which the clipping code
  // makes use of.
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
         std::min(a.bottom, b.bottom)};
  if (r.left >= r.right || r.top >= r.bottom) return false;
  *out = r;
  return true;
}

// Fills a rectangle given in device pixels. Rows are written without a further bounds check, which
// relies on the DC's clip lying inside its surface: the clip is set from the surface's bounds and
// afterwards only narrowed.
void FillDevice(DeviceContext* dc, RECT r, uint32_t pixel) {
  RECT c;
  if (!Intersect(r, dc->clip, &c)) return;
  for (int y = c.top; y < c.bottom; ++y) {
    uint32_t* row = Row(dc->surface, y);
    std::fill(row + c.left, row + c.right, pixel);
  }
}

}  // namespace detail

using detail::Drawn;
using detail::GdiMutex;
using detail::Intersect;
using detail::LiveDC;
using detail::LiveObject;
using detail::Pixel;
using detail::R;
using detail::Row;

// ----- Surfaces ---------------------------------------------------------------------------

Surface* CreateSurface(int width, int height, int dpi_x, int dpi_y) {
  if (width <= 0 || height <= 0 || width > detail::kMaxSide || height > detail::kMaxSide)
    return nullptr;
  auto* s = new (std::nothrow) Surface();
  if (!s) return nullptr;
  // Widened before the multiplication so the product is not computed in int.
  size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
  // Zeroed by calloc: a large surface comes as fresh zero pages from the system, which stay
  // out of resident memory until something is drawn on them (the composed screen of a
  // headless phone that no one looks at is never drawn).
  s->pixels = static_cast<uint32_t*>(std::calloc(n, sizeof(uint32_t)));
  if (!s->pixels) {
    delete s;
    return nullptr;
  }
  // Tells DestroySurface that it must free the pixels as well as the record.
  s->owns_pixels = true;
  s->width = width;
  s->height = height;
  s->stride = width;
  s->dpi_x = dpi_x > 0 ? dpi_x : 96;
  s->dpi_y = dpi_y > 0 ? dpi_y : 96;
  return s;
}

void DestroySurface(Surface* surface) {
  if (!surface) return;
  // free pairs with the calloc in CreateSurface. Pixels owned by someone else are left alone.
  if (surface->owns_pixels) std::free(surface->pixels);
  delete surface;
}

// Makes a DC that draws straight into the surface. The clip is in surface pixels, while origin is
// what gets added to every logical coordinate. The DC keeps only a pointer, so the surface must
// outlive it.
HDC CreateSurfaceDC(Surface* surface, const RECT& clip, POINT origin) {
  if (!surface || !surface->pixels) return nullptr;
  std::lock_guard<std::mutex> lock(GdiMutex());
  DeviceContext* dc = detail::NewDC();
  dc->surface = surface;
  RECT bounds{0, 0, surface->width, surface->height};
  // A clip wholly outside the surface becomes an empty rectangle: the DC is still valid, but
  // drawing on it changes nothing.
  if (!Intersect(clip, bounds, &dc->clip)) dc->clip = RECT{0, 0, 0, 0};
  dc->origin = origin;
  dc->dpi_x = surface->dpi_x;
  dc->dpi_y = surface->dpi_y;
  detail::DefaultObjects(dc);
  return dc;
}

// The surface itself is not destroyed; it stays with whoever created it.
void ReleaseSurfaceDC(HDC dc) { DeleteDC(dc); }

// Affects objects created from now on. Existing DCs and bitmaps keep the resolution they were
// given, and zero or negative values fall back to 96.
void SetDefaultDpi(int dpi_x, int dpi_y) {
  std::lock_guard<std::mutex> lock(GdiMutex());
  R().default_dpi_x = dpi_x > 0 ? dpi_x : 96;
  R().default_dpi_y = dpi_y > 0 ? dpi_y : 96;
}

// ----- Device contexts --------------------------------------------------------------------

int GetDeviceCaps(HDC handle, int index) {
  DeviceContext* dc = LiveDC(handle);
  if (!dc) return 0;
  switch (index) {
    case LOGPIXELSX:
      return dc->dpi_x;
    case LOGPIXELSY:
      return dc->dpi_y;
    case HORZRES:
      return dc->surface ? dc->surface->width : 0;
    case VERTRES:
      return dc->surface ? dc->surface->height : 0;
    case BITSPIXEL:
      // The same for every DC, because drawing is done on 32-bit surfaces even when a selected
      // bitmap reports another depth through GetObject.
      return 32;
    case PLANES:
      return 1;
    default:
      return 0;
  }
}

HDC CreateCompatibleDC(HDC like) {
  // Looked up before the lock is taken, since LiveDC locks the same mutex and would deadlock
  // inside it. A null or dead handle is allowed and selects the default resolution.
  DeviceContext* model = LiveDC(like);
  std::lock_guard<std::mutex> lock(GdiMutex());
  detail::EnsureStock();
  DeviceContext* dc = detail::NewDC();
  dc->memory = true;
  dc->dpi_x = model ? model->dpi_x : R().default_dpi_x;
  dc->dpi_y = model ? model->dpi_y : R().default_dpi_y;
  // A fresh memory DC starts on the shared 1 x 1 bitmap, so it has a surface to draw on before the
  // caller selects a real one. The clip below matches that single pixel.
  GdiObject* b = R().one_pixel;
  dc->bitmap = b;
  detail::Hold(b);
  dc->surface = &b->surface;
  dc->clip = RECT{0, 0, 1, 1};
  detail::DefaultObjects(dc);
  return dc;
}

bool DeleteDC(HDC handle) {
  if (!handle) return false;
  std::lock_guard<std::mutex> lock(GdiMutex());
  // Checked here and not through LiveDC, so that the test and the freeing happen under one hold of
  // the lock.
  if (!R().dc_set.count(handle) || !handle->alive) return false;
  detail::FreeDC(handle);
  return true;
}

bool IntersectClipRect(HDC handle, int left, int top, int right, int bottom) {
  DeviceContext* dc = LiveDC(handle);
  if (!dc) return false;
  // The arguments are logical and the clip is in device pixels. With origin x 10, a left of 20 and
  // a right of 50 become 30 and 60.
  RECT r{left + dc->origin.x, top + dc->origin.y, right + dc->origin.x,
         bottom + dc->origin.y};
  // The clip can only shrink here. Once empty it stays empty until a different bitmap is selected,
  // which sets a new clip.
  if (!Intersect(dc->clip, r, &dc->clip)) dc->clip = RECT{0, 0, 0, 0};
  return true;
}

// Gives the clip in logical coordinates, the reverse of the shift in IntersectClipRect, so the
// answer can be passed back to drawing calls.
bool GetClipBox(HDC handle, RECT* out) {
  DeviceContext* dc = LiveDC(handle);
  if (!dc || !out) return false;
  *out = RECT{dc->clip.left - dc->origin.x, dc->clip.top - dc->origin.y,
              dc->clip.right - dc->origin.x, dc->clip.bottom - dc->origin.y};
  return true;
}

// Moves where logical (0, 0) falls. The clip is held in device pixels and so does not move along.
bool OffsetViewportOrgEx(HDC handle, int dx, int dy, POINT* previous) {
  DeviceContext* dc = LiveDC(handle);
  if (!dc) return false;
  if (previous) *previous = dc->origin;
  dc->origin.x += dx;
  dc->origin.y += dy;
  return true;
}

// ----- Colours and objects ----------------------------------------------------------------

COLORREF SetTextColor(HDC handle, COLORREF colour) {
  DeviceContext* dc = LiveDC(handle);
  if (!dc) return CLR_INVALID;
  COLORREF old = dc->text_colour;
  // Only the 24 colour bits are kept.
  dc->text_colour = colour & 0xFFFFFF;
  return old;
}
COLORREF GetTextColor(HDC handle) {
  DeviceContext* dc = LiveDC(handle);
  return dc ? dc->text_colour : CLR_INVALID;
}
COLORREF SetBkColor(HDC handle, COLORREF colour) {
  DeviceContext* dc = LiveDC(handle);
  if (!dc) return CLR_INVALID;
  COLORREF old = dc->bk_colour;
  dc->bk_colour = colour & 0xFFFFFF;
  return old;
}
COLORREF GetBkColor(HDC handle) {
  DeviceContext* dc = LiveDC(handle);
  return dc ? dc->bk_colour : CLR_INVALID;
}
int SetBkMode(HDC handle, int mode) {
  DeviceContext* dc = LiveDC(handle);
  // 0 stands for failure, and an unknown mode leaves the current one in place.
  if (!dc || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
  int old = dc->bk_mode;
  dc->bk_mode = mode;
  return old;
}
int GetBkMode(HDC handle) {
  DeviceContext* dc = LiveDC(handle);
  return dc ? dc->bk_mode : 0;
}

HGDIOBJ GetStockObject(int index) {
  // Fonts come from DefaultFont at 96 dpi, not from the stock table, so they are handled before
  // the range check.
  if (index == SYSTEM_FONT || index == DEFAULT_GUI_FONT) {
    std::lock_guard<std::mutex> lock(GdiMutex());
    return detail::DefaultFont(96);
  }
  if (index < 0 || index > NULL_PEN) return nullptr;
  std::lock_guard<std::mutex> lock(GdiMutex());
  detail::EnsureStock();
  return R().stock[index];
}

// Needs no lock, as the table is constant. An index out of range gives 0, which cannot be told
// apart from black.
COLORREF GetSysColor(int index) {
  if (index < 0 || index > COLOR_STATICTEXT) return 0;
  return detail::kSysColours[index];
}

// The brush is shared and marked as stock: the caller does not own it, and deleting it has no
// effect.
HBRUSH GetSysColorBrush(int index) {
  if (index < 0 || index > COLOR_STATICTEXT) return nullptr;
  std::lock_guard<std::mutex> lock(GdiMutex());
  detail::EnsureStock();
  return R().sys_brushes[index];
}

HBRUSH CreateSolidBrush(COLORREF colour) {
  std::lock_guard<std::mutex> lock(GdiMutex());
  GdiObject* o = detail::NewObject(GdiObject::kBrush);
  o->colour = colour & 0xFFFFFF;
  return o;
}

HPEN CreatePen(int style, int width, COLORREF colour) {
  std::lock_guard<std::mutex> lock(GdiMutex());
  GdiObject* o = detail::NewObject(GdiObject::kPen);
  o->colour = colour & 0xFFFFFF;
  o->pen_style = style;
  // A null pen is treated as hollow, which makes the line and shape code skip it.
  o->hollow = style == PS_NULL;
  // Keeps the width usable: 0 or a negative width becomes 1, and 1000 becomes 256.
  o->pen_width = std::clamp(width, 1, 256);
  return o;
}

// Puts the object into the DC slot that fits its kind and returns the one it replaces, so callers
// can restore it later. The checks, the swap and the counting all happen under one hold of the
// lock.
HGDIOBJ SelectObject(HDC handle, HGDIOBJ object) {
  if (!handle || !object) return nullptr;
  std::lock_guard<std::mutex> lock(GdiMutex());
  detail::Registry& r = R();
  if (!r.dc_set.count(handle) || !handle->alive) return nullptr;
  if (!r.object_set.count(object) || !object->alive || object->delete_pending) return nullptr;
  DeviceContext* dc = handle;
  GdiObject** slot = nullptr;
  switch (object->kind) {
    case GdiObject::kBrush:
      slot = &dc->brush;
      break;
    case GdiObject::kPen:
      slot = &dc->pen;
      break;
    case GdiObject::kFont:
      slot = &dc->font;
      break;
    case GdiObject::kBitmap:
      // A bitmap goes into one memory DC at a time (the shared 1 x 1 one excepted).
      if (!dc->memory) return nullptr;
      // Selecting the bitmap this DC already holds passes this test and ends at the early return
      // below.
      if (object != dc->bitmap && object->selected > 0 && object != r.one_pixel)
        return nullptr;
      slot = &dc->bitmap;
      break;
    default:
      return nullptr;
  }
  GdiObject* old = *slot;
  // Nothing changes on a repeated selection; in particular a narrowed clip and a moved origin
  // survive.
  if (old == object) return old;
  detail::Hold(object);
  *slot = object;
  if (object->kind == GdiObject::kBitmap) {
    // Done before the DC starts drawing on the surface, so that it begins with the content of the
    // DIB's own bits.
    if (object->dib_converted) detail::DibToSurface(object);
    dc->surface = &object->surface;
    // A new bitmap brings a full clip and a zero origin. Earlier calls to IntersectClipRect or
    // OffsetViewportOrgEx no longer count.
    dc->clip = RECT{0, 0, object->surface.width, object->surface.height};
    dc->origin = POINT{0, 0};
  }
  // The DC lets go of the old one; it stays alive (returned to the caller) unless it was
  // deleted while selected.
  if (old && old->selected > 0) --old->selected;
  // This DC was the last holder of an object already deleted, so it is freed now. Null is returned
  // because the old handle is no longer valid.
  if (old && old->selected == 0 && old->delete_pending) {
    detail::FreeObject(old);
    return nullptr;
  }
  return old;
}

bool DeleteObject(HGDIOBJ object) {
  if (!object) return false;
  std::lock_guard<std::mutex> lock(GdiMutex());
  // A second deletion of the same object fails, also while the first is still waiting for a DC to
  // let go.
  if (!R().object_set.count(object) || !object->alive || object->delete_pending) return false;
  if (object->stock) return true;
  // Still in use by a DC, so only marked. The DC can go on drawing with it, and the last one to
  // let go frees it.
  if (object->selected > 0) {
    object->delete_pending = true;
    return true;
  }
  detail::FreeObject(object);
  return true;
}

// Describes a bitmap or a font. With a null out it returns the size needed, with too small a
// buffer 0, and it copies only whole structures. Brushes and pens give 0.
int GetObject(HGDIOBJ object, int size, void* out) {
  GdiObject* o = LiveObject(object);
  if (!o) return 0;
  if (o->kind == GdiObject::kBitmap) {
    if (!out) return sizeof(BITMAP);
    if (size < static_cast<int>(sizeof(BITMAP))) return 0;
    BITMAP b;
    b.bmWidth = o->surface.width;
    b.bmHeight = o->surface.height;
    // A DIB reports its own depth and row length. Other bitmaps report the 32-bit surface, so a
    // width of 10 gives rows of 40 bytes.
    if (o->dib) {
      b.bmBitsPixel = static_cast<uint16_t>(o->dib_bpp);
      b.bmWidthBytes = o->dib_row_bytes;
      b.bmBits = o->dib_converted ? static_cast<void*>(o->dib_bits.data())
                                  : static_cast<void*>(o->dib_bits.data());
    } else {
      b.bmBitsPixel = 32;
      b.bmWidthBytes = o->surface.width * 4;
    }
    std::memcpy(out, &b, sizeof b);
    return sizeof(BITMAP);
  }
  if (o->kind == GdiObject::kFont) {
    if (!out) return sizeof(LOGFONT);
    if (size < static_cast<int>(sizeof(LOGFONT))) return 0;
    std::memcpy(out, &o->logfont, sizeof(LOGFONT));
    return sizeof(LOGFONT);
  }
  return 0;
}

HGDIOBJ GetCurrentObject(HDC handle, int kind) {
  DeviceContext* dc = LiveDC(handle);
  if (!dc) return nullptr;
  switch (kind) {
    case OBJ_PEN:
      return dc->pen;
    case OBJ_BRUSH:
      return dc->brush;
    case OBJ_FONT:
      return dc->font;
    case OBJ_BITMAP:
      return dc->bitmap;
    default:
      return nullptr;
  }
}

// Gives the pixels behind a DC for reading. The pointer is not the caller's to free, and selecting
// another bitmap makes the DC use a different surface.
const Surface* GetDCSurface(HDC handle) {
  DeviceContext* dc = LiveDC(handle);
  if (!dc) return nullptr;
  if (dc->bitmap && dc->bitmap->dib_converted) detail::DibToSurface(dc->bitmap);
  return dc->surface;
}

const Surface* GetBitmapSurface(HBITMAP bitmap) {
  GdiObject* o = LiveObject(bitmap);
  if (!o || o->kind != GdiObject::kBitmap) return nullptr;
  // Refreshes the surface from the DIB's bits first, so that the reader sees what was written
  // there directly.
  if (o->dib_converted) detail::DibToSurface(o);
  return &o->surface;
}

// ----- Fills, shapes and lines ------------------------------------------------------------

namespace {

// Adds the DC's origin to logical edges. Clipping is left to the functions that draw the result.
RECT ToDevice(const DeviceContext* dc, int l, int t, int r, int b) {
  return RECT{l + dc->origin.x, t + dc->origin.y, r + dc->origin.x, b + dc->origin.y};
}

void PutDevice(DeviceContext* dc, int x, int y, uint32_t pixel) {
  // Right and bottom are excluded, as in all rectangles here. The test also keeps the unchecked
  // write below inside the surface.
  if (x < dc->clip.left || x >= dc->clip.right || y < dc->clip.top || y >= dc->clip.bottom)
    return;
  Row(dc->surface, y)[x] = pixel;
}

void InvertDevice(DeviceContext* dc, RECT r) {
  RECT c;
  if (!Intersect(r, dc->clip, &c)) return;
  for (int y = c.top; y < c.bottom; ++y) {
    uint32_t* row = Row(dc->surface, y);
    // The mask keeps the unused top byte zero: 0xFF8000 becomes 0x007FFF. Inverting twice restores
    // the pixel.
    for (int x = c.left; x < c.right; ++x) row[x] = ~row[x] & 0xFFFFFF;
  }
}

// A pen dot: a square of the pen's width centred on the point.
void PenDot(DeviceContext* dc, int x, int y, int width, uint32_t pixel) {
  if (width <= 1) {
    PutDevice(dc, x, y, pixel);
    return;
  }
  // Width 3 at x = 10 covers columns 9 to 11. Width 4 covers 8 to 11, the extra pixel going to the
  // left and the top.
  int a = width / 2;
  detail::FillDevice(dc, RECT{x - a, y - a, x - a + width, y - a + width}, pixel);
}

// Bresenham from (x0, y0) to (x1, y1), the end point excluded; device coordinates.
void LineDevice(DeviceContext* dc, int x0, int y0, int x1, int y1, const GdiObject* pen) {
  if (!pen || pen->hollow) return;
  uint32_t pixel = Pixel(pen->colour);
  int w = pen->pen_width;
  // 64-bit, because the difference of two far-apart int coordinates may not fit in an int.
  int64_t dx = std::abs(static_cast<int64_t>(x1) - x0);
  int64_t dy = -std::abs(static_cast<int64_t>(y1) - y0);
  int sx = x0 < x1 ? 1 : -1;
  int sy = y0 < y1 ? 1 : -1;
  // From (0, 0) to (3, 1): dx 3, dy -1, err 2, 3 steps. The dots are (0, 0), (1, 0) and (2, 1);
  // the loop ends standing on (3, 1), which is not drawn.
  int64_t err = dx + dy;
  // Bounded by the line's length; points outside the clip are skipped by PenDot.
  int64_t steps = std::max(dx, -dy);
  int dash = 0;
  for (int64_t i = 0; i < steps; ++i) {
    // A dash is four steps on and two off. The count begins anew with every call, so each segment
    // of a dashed polyline starts with a full dash.
    bool on = pen->pen_style != PS_DASH || (dash++ % 6) < 4;
    if (on) PenDot(dc, x0, y0, w, pixel);
    int64_t e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x0 += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y0 += sy;
    }
  }
}

}  // namespace

bool FillRect(HDC handle, const RECT* rect, HBRUSH brush) {
  DeviceContext* dc = LiveDC(handle);
  GdiObject* b = LiveObject(brush);
  if (!dc || !rect || !b || b->kind != GdiObject::kBrush) return false;
  // A hollow brush paints nothing, yet the call counts as a success.
  if (b->hollow) return true;
  detail::FillDevice(dc, ToDevice(dc, rect->left, rect->top, rect->right, rect->bottom),
                     Pixel(b->colour));
  Drawn(dc);
  return true;
}

bool FrameRect(HDC handle, const RECT* rect, HBRUSH brush) {
  DeviceContext* dc = LiveDC(handle);
  GdiObject* b = LiveObject(brush);
  if (!dc || !rect || !b || b->kind != GdiObject::kBrush) return false;
  if (b->hollow || rect->right <= rect->left || rect->bottom <= rect->top) return true;
  RECT d = ToDevice(dc, rect->left, rect->top, rect->right, rect->bottom);
  uint32_t p = Pixel(b->colour);
  // Four lines one pixel thick, drawn just inside the rectangle: for 0, 0, 10, 5 they are rows 0
  // and 4 and columns 0 and 9. Corners are written twice, which does no harm with a solid colour.
  detail::FillDevice(dc, RECT{d.left, d.top, d.right, d.top + 1}, p);
  detail::FillDevice(dc, RECT{d.left, d.bottom - 1, d.right, d.bottom}, p);
  detail::FillDevice(dc, RECT{d.left, d.top, d.left + 1, d.bottom}, p);
  detail::FillDevice(dc, RECT{d.right - 1, d.top, d.right, d.bottom}, p);
  Drawn(dc);
  return true;
}

bool InvertRect(HDC handle, const RECT* rect) {
  DeviceContext* dc = LiveDC(handle);
  if (!dc || !rect) return false;
  InvertDevice(dc, ToDevice(dc, rect->left, rect->top, rect->right, rect->bottom));
  Drawn(dc);
  return true;
}

// Inverts a dotted frame instead of painting it, so drawing the same rectangle again removes it if
// the pixels were not changed in between.
bool DrawFocusRect(HDC handle, const RECT* rect) {
  DeviceContext* dc = LiveDC(handle);
  if (!dc || !rect) return false;
  RECT d = ToDevice(dc, rect->left, rect->top, rect->right, rect->bottom);
  if (d.right <= d.left || d.bottom <= d.top) return true;
  auto flip = [dc](int x, int y) {
    if (x < dc->clip.left || x >= dc->clip.right || y < dc->clip.top || y >= dc->clip.bottom)
      return;
    uint32_t& p = Row(dc->surface, y)[x];
    p = ~p & 0xFFFFFF;
  };
  // Every other pixel along the frame, counted round it so corners are flipped once.
  int n = 0;
  // n runs on through all four sides and also counts clipped pixels, so the pattern does not
  // depend on the clip. A 4 x 3 rectangle has 4 + 2 + 3 + 1 = 10 frame pixels, of which 5 are
  // flipped.
  for (int x = d.left; x < d.right; ++x, ++n)
    if (n % 2 == 0) flip(x, d.top);
  for (int y = d.top + 1; y < d.bottom; ++y, ++n)
    if (n % 2 == 0) flip(d.right - 1, y);
  // In a rectangle one row high the bottom side is the top side, and going along it again would
  // undo the flips. The test before the left side does the same for one column.
  if (d.bottom - 1 > d.top)
    for (int x = d.right - 2; x >= d.left; --x, ++n)
      if (n % 2 == 0) flip(x, d.bottom - 1);
  if (d.right - 1 > d.left)
    for (int y = d.bottom - 2; y > d.top; --y, ++n)
      if (n % 2 == 0) flip(d.left, y);
  Drawn(dc);
  return true;
}

bool Rectangle(HDC handle, int left, int top, int right, int bottom) {
  DeviceContext* dc = LiveDC(handle);
  if (!dc) return false;
  if (right < left) std::swap(left, right);
  if (bottom < top) std::swap(top, bottom);
  RECT d = ToDevice(dc, left, top, right, bottom);
  const GdiObject* pen = dc->pen;
  // The pen is drawn wholly inside the rectangle and the brush fills what remains: edges 0 and 20
  // with a pen of 2 leave 2 to 18. Without a pen the fill reaches the edges.
  int w = (pen && !pen->hollow) ? pen->pen_width : 0;
  if (dc->brush && !dc->brush->hollow)
    detail::FillDevice(dc, RECT{d.left + w, d.top + w, d.right - w, d.bottom - w},
                       Pixel(dc->brush->colour));
  if (w > 0) {
    uint32_t p = Pixel(pen->colour);
    detail::FillDevice(dc, RECT{d.left, d.top, d.right, d.top + w}, p);
    detail::FillDevice(dc, RECT{d.left, d.bottom - w, d.right, d.bottom}, p);
    detail::FillDevice(dc, RECT{d.left, d.top, d.left + w, d.bottom}, p);
    detail::FillDevice(dc, RECT{d.right - w, d.top, d.right, d.bottom}, p);
  }
  Drawn(dc);
  return true;
}

bool Ellipse(HDC handle, int left, int top, int right, int bottom) {
  DeviceContext* dc = LiveDC(handle);
  if (!dc) return false;
  if (right < left) std::swap(left, right);
  if (bottom < top) std::swap(top, bottom);
  RECT d = ToDevice(dc, left, top, right, bottom);
  RECT c;
  if (!Intersect(d, dc->clip, &c)) return true;
  // Pixel centres inside the ellipse inscribed in d; the outline is the ring of pixels
  // inside it whose pen-width neighbourhood reaches outside.
  double rx = (d.right - d.left) / 2.0, ry = (d.bottom - d.top) / 2.0;
  // For edges 0, 0, 10, 6 the radii are 5 and 3 and the centre is (5, 3).
  double cx = d.left + rx, cy = d.top + ry;
  const GdiObject* pen = dc->pen;
  int w = (pen && !pen->hollow) ? pen->pen_width : 0;
  bool fill = dc->brush && !dc->brush->hollow;
  uint32_t fp = fill ? Pixel(dc->brush->colour) : 0, pp = w ? Pixel(pen->colour) : 0;
  auto inside = [&](double x, double y, double shrink) {
    double ax = rx - shrink, ay = ry - shrink;
    // Where the pen is as thick as a radius there is no interior left, so each pixel of the
    // ellipse becomes outline.
    if (ax <= 0 || ay <= 0) return false;
    double nx = (x - cx) / ax, ny = (y - cy) / ay;
    return nx * nx + ny * ny <= 1.0;
  };
  for (int y = c.top; y < c.bottom; ++y) {
    uint32_t* row = Row(dc->surface, y);
    for (int x = c.left; x < c.right; ++x) {
      // Tested at the pixel's centre. With radii 5 and 3 about (5, 3), pixel (0, 2) gives 0.81 +
      // 0.03 and is inside; with radii shrunk by a pen of 1 it falls outside and takes the pen
      // colour.
      double px = x + 0.5, py = y + 0.5;
      if (!inside(px, py, 0)) continue;
      if (w && !inside(px, py, w)) row[x] = pp;
      else if (fill) row[x] = fp;
    }
  }
  Drawn(dc);
  return true;
}

bool MoveToEx(HDC handle, int x, int y, POINT* previous) {
  DeviceContext* dc = LiveDC(handle);
  if (!dc) return false;
  if (previous) *previous = dc->position;
  // Kept in logical coordinates, so moving the origin before the next LineTo also moves where that
  // line starts.
  dc->position = POINT{x, y};
  return true;
}

bool LineTo(HDC handle, int x, int y) {
  DeviceContext* dc = LiveDC(handle);
  if (!dc) return false;
  LineDevice(dc, dc->position.x + dc->origin.x, dc->position.y + dc->origin.y,
             x + dc->origin.x, y + dc->origin.y, dc->pen);
  // The end becomes the start of the next line. As LineDevice leaves out the end point, joined
  // lines do not draw their common point twice, and the last point of a chain stays unpainted.
  dc->position = POINT{x, y};
  Drawn(dc);
  return true;
}

bool Polyline(HDC handle, const POINT* points, int count) {
  DeviceContext* dc = LiveDC(handle);
  if (!dc || !points || count < 2) return false;
  // Works from the points alone: the DC's current position is neither used nor moved.
  for (int i = 1; i < count; ++i)
    LineDevice(dc, points[i - 1].x + dc->origin.x, points[i - 1].y + dc->origin.y,
               points[i].x + dc->origin.x, points[i].y + dc->origin.y, dc->pen);
  Drawn(dc);
  return true;
}

COLORREF SetPixel(HDC handle, int x, int y, COLORREF colour) {
  DeviceContext* dc = LiveDC(handle);
  if (!dc) return CLR_INVALID;
  // Both the clip test and the write use device coordinates. Outside the clip nothing is written
  // and CLR_INVALID is returned.
  int dx = x + dc->origin.x, dy = y + dc->origin.y;
  if (dx < dc->clip.left || dx >= dc->clip.right || dy < dc->clip.top || dy >= dc->clip.bottom)
    return CLR_INVALID;
  Row(dc->surface, dy)[dx] = Pixel(colour);
  Drawn(dc);
  return colour & 0xFFFFFF;
}

COLORREF GetPixel(HDC handle, int x, int y) {
  DeviceContext* dc = LiveDC(handle);
  if (!dc) return CLR_INVALID;
  // Reads must see what was last written to a DIB's bits, so the surface is refreshed before the
  // pixel is fetched.
  if (dc->bitmap && dc->bitmap->dib_converted) detail::DibToSurface(dc->bitmap);
  int dx = x + dc->origin.x, dy = y + dc->origin.y;
  if (dx < dc->clip.left || dx >= dc->clip.right || dy < dc->clip.top || dy >= dc->clip.bottom)
    return CLR_INVALID;
  return detail::Colour(Row(dc->surface, dy)[dx] & 0xFFFFFF);
}

bool PatBlt(HDC handle, int x, int y, int width, int height, uint32_t rop) {
  DeviceContext* dc = LiveDC(handle);
  if (!dc) return false;
  // A negative size extends to the left or upwards: x 10 with width -4 becomes x 6 with width 4,
  // which covers columns 6 to 9.
  if (width < 0) {
    x += width;
    width = -width;
  }
  if (height < 0) {
    y += height;
    height = -height;
  }
  RECT d = ToDevice(dc, x, y, x + width, y + height);
  // A hollow brush counts as 0. PATINVERT then leaves the colours unchanged, while PATCOPY tests
  // for it separately because it would otherwise paint black.
  uint32_t brush = (dc->brush && !dc->brush->hollow) ? Pixel(dc->brush->colour) : 0;
  switch (rop) {
    case PATCOPY:
      if (dc->brush && !dc->brush->hollow) detail::FillDevice(dc, d, brush);
      break;
    case BLACKNESS:
      detail::FillDevice(dc, d, 0);
      break;
    case WHITENESS:
      detail::FillDevice(dc, d, 0xFFFFFF);
      break;
    case DSTINVERT:
      InvertDevice(dc, d);
      break;
    case PATINVERT: {
      RECT c;
      if (Intersect(d, dc->clip, &c))
        for (int yy = c.top; yy < c.bottom; ++yy) {
          uint32_t* row = Row(dc->surface, yy);
          for (int xx = c.left; xx < c.right; ++xx) row[xx] = (row[xx] ^ brush) & 0xFFFFFF;
        }
      break;
    }
    default:
      return false;
  }
  Drawn(dc);
  return true;
}

bool DrawEdge(HDC handle, RECT* rect, uint32_t edge, uint32_t flags) {
  DeviceContext* dc = LiveDC(handle);
  if (!dc || !rect) return false;
  // The borders shrink this copy; the caller's rectangle is changed only at the end, and only with
  // BF_ADJUST.
  RECT r = *rect;
  // Colours of the top-left and bottom-right lines of the outer and inner borders.
  auto sys = [](int i) { return Pixel(GetSysColor(i)); };
  uint32_t outer_tl = 0, outer_br = 0, inner_tl = 0, inner_br = 0;
  bool outer = false, inner = false;
  if (edge & BDR_RAISEDOUTER) {
    outer = true;
    outer_tl = sys(COLOR_3DLIGHT);
    outer_br = sys(COLOR_3DDKSHADOW);
  } else if (edge & BDR_SUNKENOUTER) {
    outer = true;
    outer_tl = sys(COLOR_BTNSHADOW);
    outer_br = sys(COLOR_BTNHIGHLIGHT);
  }
  if (edge & BDR_RAISEDINNER) {
    inner = true;
    inner_tl = sys(COLOR_BTNHIGHLIGHT);
    inner_br = sys(COLOR_BTNSHADOW);
  } else if (edge & BDR_SUNKENINNER) {
    inner = true;
    inner_tl = sys(COLOR_3DDKSHADOW);
    inner_br = sys(COLOR_3DLIGHT);
  }
  if (flags & BF_SOFT) {
    // Soft buttons use the brightest and darkest colours on the outside.
    if (edge & BDR_RAISEDOUTER) outer_tl = sys(COLOR_BTNHIGHLIGHT);
    if (edge & BDR_RAISEDINNER) inner_tl = sys(COLOR_3DLIGHT);
  }
  // Comes after the raised, sunken and soft choices because it overrides them all. If both flags
  // are given, BF_MONO decides the colours.
  if (flags & (BF_FLAT | BF_MONO)) {
    uint32_t c = (flags & BF_MONO) ? sys(COLOR_WINDOWFRAME) : sys(COLOR_BTNSHADOW);
    outer_tl = outer_br = c;
    inner_tl = inner_br = (flags & BF_MONO) ? sys(COLOR_WINDOW) : sys(COLOR_BTNFACE);
  }
  // Draws one border a pixel thick on the requested sides, then moves those sides of r inwards, so
  // the next border and the middle fall inside it. With all sides set, 0, 0, 20, 10 becomes 1, 1,
  // 19, 9 and after a second border 2, 2, 18, 8.
  auto border = [&](uint32_t tl, uint32_t br) {
    RECT d = ToDevice(dc, r.left, r.top, r.right, r.bottom);
    if (d.right <= d.left || d.bottom <= d.top) return;
    if (flags & BF_TOP) detail::FillDevice(dc, RECT{d.left, d.top, d.right, d.top + 1}, tl);
    if (flags & BF_LEFT) detail::FillDevice(dc, RECT{d.left, d.top, d.left + 1, d.bottom}, tl);
    // Drawn after the top and left lines, so the two corners shared with them take the
    // bottom-right colour.
    if (flags & BF_BOTTOM)
      detail::FillDevice(dc, RECT{d.left, d.bottom - 1, d.right, d.bottom}, br);
    if (flags & BF_RIGHT)
      detail::FillDevice(dc, RECT{d.right - 1, d.top, d.right, d.bottom}, br);
    if (flags & BF_TOP) ++r.top;
    if (flags & BF_LEFT) ++r.left;
    if (flags & BF_BOTTOM) --r.bottom;
    if (flags & BF_RIGHT) --r.right;
  };
  if (outer) border(outer_tl, outer_br);
  if (inner) border(inner_tl, inner_br);
  if (flags & BF_MIDDLE) {
    uint32_t face = (flags & BF_MONO) ? sys(COLOR_WINDOW) : sys(COLOR_BTNFACE);
    detail::FillDevice(dc, ToDevice(dc, r.left, r.top, r.right, r.bottom), face);
  }
  if (flags & BF_ADJUST) *rect = r;
  Drawn(dc);
  return true;
}

// ----- Blits ------------------------------------------------------------------------------

namespace {

// Combines one source and one destination pixel, both already reduced to 24 bits. Operations that
// can set higher bits mask the result, so the top byte stays zero.
uint32_t Rop(uint32_t rop, uint32_t s, uint32_t d, uint32_t pattern) {
  switch (rop) {
    case SRCCOPY:
      return s;
    case SRCPAINT:
      return s | d;
    case SRCAND:
      return s & d;
    case SRCINVERT:
      return (s ^ d) & 0xFFFFFF;
    case NOTSRCCOPY:
      return ~s & 0xFFFFFF;
    case DSTINVERT:
      return ~d & 0xFFFFFF;
    case PATCOPY:
      return pattern;
    case PATINVERT:
      return (d ^ pattern) & 0xFFFFFF;
    case BLACKNESS:
      return 0;
    case WHITENESS:
      return 0xFFFFFF;
    default:
      return d;
  }
}

// Has to list the same codes as Rop. One missing here would be refused, and one missing there
// would silently keep the destination.
bool KnownRop(uint32_t rop) {
  switch (rop) {
    case SRCCOPY: case SRCPAINT: case SRCAND: case SRCINVERT: case NOTSRCCOPY:
    case DSTINVERT: case PATCOPY: case PATINVERT: case BLACKNESS: case WHITENESS:
      return true;
    default:
      return false;
  }
}

// Nearest-neighbour stretch of the source block onto the destination block, with a raster
// operation or a transparent key. Sizes may be negative (mirroring). Both DCs are live.
bool Stretch(DeviceContext* dst, int x, int y, int w, int h, DeviceContext* src, int sx,
             int sy, int sw, int sh, uint32_t rop, bool keyed, uint32_t key) {
  // An empty block is a success with nothing to do. It also keeps the divisions by W and H below
  // from dividing by zero.
  if (w == 0 || h == 0 || sw == 0 || sh == 0) return true;
  bool flip_x = false, flip_y = false;
  int64_t X = x, Y = y, W = w, H = h, SX = sx, SY = sy, SW = sw, SH = sh;
  // Turns a negative size into a positive one and remembers the mirroring. Flags toggle, so a
  // negative width on both source and destination cancels out.
  if (W < 0) { X += W; W = -W; flip_x = !flip_x; }
  if (H < 0) { Y += H; H = -H; flip_y = !flip_y; }
  if (SW < 0) { SX += SW; SW = -SW; flip_x = !flip_x; }
  if (SH < 0) { SY += SH; SH = -SH; flip_y = !flip_y; }
  if (src->bitmap && src->bitmap->dib_converted) detail::DibToSurface(src->bitmap);
  const Surface* ss = src->surface;
  // Source block in device pixels, limited to the source's surface.
  SX += src->origin.x;
  SY += src->origin.y;
  // Clamped to half the int range, so the block's edges fit the 32-bit fields of RECT whatever the
  // caller passed.
  RECT dev{static_cast<int32_t>(std::clamp<int64_t>(X + dst->origin.x, INT32_MIN / 2, INT32_MAX / 2)),
           static_cast<int32_t>(std::clamp<int64_t>(Y + dst->origin.y, INT32_MIN / 2, INT32_MAX / 2)),
           0, 0};
  dev.right = static_cast<int32_t>(std::clamp<int64_t>(int64_t{dev.left} + W, INT32_MIN / 2, INT32_MAX / 2));
  dev.bottom = static_cast<int32_t>(std::clamp<int64_t>(int64_t{dev.top} + H, INT32_MIN / 2, INT32_MAX / 2));
  RECT c;
  if (!Intersect(dev, dst->clip, &c)) return true;
  uint32_t pattern = (dst->brush && !dst->brush->hollow) ? Pixel(dst->brush->colour) : 0;
  // Column and row maps: destination offset i samples source offset (2i + 1) * S / (2D).
  std::vector<int> cols(static_cast<size_t>(c.right - c.left));
  for (int xx = c.left; xx < c.right; ++xx) {
    int64_t i = xx - int64_t{dev.left};
    // Samples at the middle of each destination pixel. Stretching 2 columns to 4 reads 0, 0, 1, 1;
    // shrinking 4 to 2 reads 1 and 3. Mirrored, the first becomes 1, 1, 0, 0.
    int64_t j = (2 * i + 1) * SW / (2 * W);
    if (flip_x) j = SW - 1 - j;
    int64_t s = SX + j;
    // -1 marks a column that falls outside the source surface; the destination keeps its pixels
    // there.
    cols[static_cast<size_t>(xx - c.left)] =
        (s < 0 || s >= ss->width) ? -1 : static_cast<int>(s);
  }
  // A blit within one surface reads from a copy, so overlapping blocks come out right.
  std::vector<uint32_t> copy;
  const Surface* from = ss;
  Surface temp;
  // Compares surfaces, not DCs, so two DCs on one surface are covered as well.
  if (ss == dst->surface) {
    copy.resize(static_cast<size_t>(ss->width) * ss->height);
    for (int yy = 0; yy < ss->height; ++yy)
      std::copy(Row(ss, yy), Row(ss, yy) + ss->width, copy.begin() + int64_t{yy} * ss->width);
    temp = *ss;
    temp.pixels = copy.data();
    // The copy packs its rows without gaps, so its stride is the width even if the original's is
    // larger.
    temp.stride = ss->width;
    from = &temp;
  }
  for (int yy = c.top; yy < c.bottom; ++yy) {
    int64_t i = yy - int64_t{dev.top};
    int64_t j = (2 * i + 1) * SH / (2 * H);
    if (flip_y) j = SH - 1 - j;
    int64_t s = SY + j;
    // Rows outside the source leave the destination untouched, as with the columns.
    if (s < 0 || s >= from->height) continue;
    const uint32_t* srow = Row(from, static_cast<int>(s));
    uint32_t* drow = Row(dst->surface, yy);
    for (int xx = c.left; xx < c.right; ++xx) {
      int col = cols[static_cast<size_t>(xx - c.left)];
      if (col < 0) continue;
      // Dropping the top byte matters for the key, which is compared as a plain 24-bit colour.
      uint32_t sp = srow[col] & 0xFFFFFF;
      if (keyed) {
        if (sp != key) drow[xx] = sp;
      } else {
        drow[xx] = Rop(rop, sp, drow[xx] & 0xFFFFFF, pattern);
      }
    }
  }
  return true;
}

}  // namespace

bool BitBlt(HDC dst_handle, int x, int y, int width, int height, HDC src_handle, int src_x,
            int src_y, uint32_t rop) {
  DeviceContext* dst = LiveDC(dst_handle);
  if (!dst || !KnownRop(rop)) return false;
  // These operations use no source, so they go to PatBlt before src_handle is looked at, and it
  // may be null. Negative sizes are accepted on this path only.
  if (rop == PATCOPY || rop == PATINVERT || rop == BLACKNESS || rop == WHITENESS ||
      rop == DSTINVERT)
    return PatBlt(dst_handle, x, y, width, height, rop);
  DeviceContext* src = LiveDC(src_handle);
  if (!src) return false;
  if (width < 0 || height < 0) return false;
  bool ok = Stretch(dst, x, y, width, height, src, src_x, src_y, width, height, rop, false, 0);
  Drawn(dst);
  return ok;
}

bool StretchBlt(HDC dst_handle, int x, int y, int width, int height, HDC src_handle,
                int src_x, int src_y, int src_width, int src_height, uint32_t rop) {
  DeviceContext* dst = LiveDC(dst_handle);
  DeviceContext* src = LiveDC(src_handle);
  // Unlike BitBlt, this needs a live source DC even for operations that ignore the source.
  // Negative sizes are passed on and mirror the picture.
  if (!dst || !src || !KnownRop(rop)) return false;
  bool ok = Stretch(dst, x, y, width, height, src, src_x, src_y, src_width, src_height, rop,
                    false, 0);
  Drawn(dst);
  return ok;
}

bool TransparentBlt(HDC dst_handle, int x, int y, int width, int height, HDC src_handle,
                    int src_x, int src_y, int src_width, int src_height,
                    COLORREF transparent) {
  DeviceContext* dst = LiveDC(dst_handle);
  DeviceContext* src = LiveDC(src_handle);
  // Negative sizes are refused here, so there is no mirroring with a transparent colour.
  if (!dst || !src || width < 0 || height < 0 || src_width < 0 || src_height < 0) return false;
  // The key goes through Pixel so that it is in the same form as the surface's pixels it is
  // compared with. Matching source pixels leave the destination as it was, and the comparison is
  // exact.
  bool ok = Stretch(dst, x, y, width, height, src, src_x, src_y, src_width, src_height,
                    SRCCOPY, true, Pixel(transparent & 0xFFFFFF));
  Drawn(dst);
  return ok;
}

HBITMAP CreateCompatibleBitmap(HDC handle, int width, int height) {
  // Used for the resolution alone; a null or dead handle gives the default one.
  DeviceContext* model = LiveDC(handle);
  if (width <= 0 || height <= 0 || width > detail::kMaxSide || height > detail::kMaxSide)
    return nullptr;
  std::vector<uint32_t> pixels;
  // Allocated before the lock is taken: a failure leaves no half-made object behind, and clearing
  // a large bitmap does not hold up other threads.
  try {
    pixels.assign(static_cast<size_t>(width) * height, 0);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(GdiMutex());
  GdiObject* o = detail::NewObject(GdiObject::kBitmap);
  // Hands the memory over without copying it. The pixel pointer below must be taken after this,
  // from the object's own storage.
  o->storage.swap(pixels);
  o->surface.width = width;
  o->surface.height = height;
  o->surface.stride = width;
  o->surface.pixels = o->storage.data();
  o->surface.dpi_x = model ? model->dpi_x : R().default_dpi_x;
  o->surface.dpi_y = model ? model->dpi_y : R().default_dpi_y;
  return o;
}

}  // namespace os

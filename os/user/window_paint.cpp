// Paint: update areas, WM_PAINT in painter's order, device contexts into the top-level
// window's surface, window frames, and the screen composed from the top-level surfaces
// (see window.h).
#include <algorithm>
#include <map>

#include "os/gdi/gdi.h"
#include "os/user/window_internal.h"

namespace os {
namespace win {

namespace {

// DCs handed out by GetDC and BeginPaint: the window's top-level serial and the area
// drawn, so that releasing one marks the area for the screen.
struct OpenDC {
  // Stays null for a DC of the screen, so ReleaseDC finds no top-level window and marks nothing.
  HWND top = nullptr;
  RECT area{};
};
// Reached under WinLock() only. The map is allocated once and not destroyed, so it remains usable
// while other statics are torn down at exit.
std::map<HDC, OpenDC>& OpenDCs() {
  static auto* dcs = new std::map<HDC, OpenDC>();
  return *dcs;
}

// Takes surface pixels and stores client pixels. With the client origin at (4,24), a visible area
// {10,30,60,80} becomes the update {6,6,56,56}. The lock must be held.
void MarkUpdate(Win* w, const RECT& area_on_surface, bool erase) {
  RECT client = VisibleClientClip(w);
  RECT a = Intersect(area_on_surface, client);
  if (!Empty(a)) {
    POINT o = ClientOriginOnSurface(w);
    // One bounding rectangle is kept, not a list: two small areas in opposite corners make the
    // whole space between them dirty.
    w->update = Union(w->update, Offset(a, -o.x, -o.y));
    w->has_update = true;
    w->erase = w->erase || erase;
    WakeThread(w->thread);
  }
  RECT frame = Intersect(area_on_surface, VisibleWindowClip(w));
  // The frame needs drawing only if the area reaches outside the client area. With a client clip
  // of {4,24,104,124}, an area starting at (0,0) does, while {10,30,60,80} leaves the frame alone.
  if (!Empty(frame) && (frame.left < client.left || frame.top < client.top ||
                        frame.right > client.right || frame.bottom > client.bottom)) {
    w->frame_dirty = true;
    WakeThread(w->thread);
  }
}

}  // namespace

// Walks the top-level window's paint order and marks `from` and what is drawn after it; windows
// drawn earlier stay untouched. Overlap is decided in MarkUpdate, where a window outside the area
// gets an empty intersection. The lock must be held.
void InvalidateFrom(Win* from, const RECT& area_on_surface, bool erase) {
  if (Empty(area_on_surface)) return;
  Win* top = TopOf(from);
  // Without a surface or with a hidden ancestor there is nothing to draw on, and the request is
  // dropped rather than remembered.
  if (!top->surface || !VisibleChain(from)) return;
  std::vector<Win*> order;
  PaintOrder(top, order);
  bool started = false;
  for (Win* w : order) {
    if (w == from) {
      started = true;
      MarkUpdate(w, area_on_surface, erase);
      continue;
    }
    // Whatever is drawn after `from` over the area is drawn again, erased first.
    if (started) MarkUpdate(w, area_on_surface, true);
  }
}

void InvalidateAll(Win* w, bool erase) {
  InvalidateFrom(w, VisibleWindowClip(w), erase);
  // Set even when InvalidateFrom returned early, so the frame of a window that is hidden now is
  // still drawn once it appears in the paint order.
  w->frame_dirty = true;
}

void InvalidateBehind(Win* /*top_or_null*/, const RECT& screen_area) {
  // Top-level windows keep their own surfaces: what a window uncovers only needs the
  // screen composed again.
  RECT screen{0, 0, S().screen_w, S().screen_h};
  // Clipped first, so a window partly off the screen cannot push the dirty area beyond the
  // screen's bounds.
  S().screen_dirty = Union(S().screen_dirty, Intersect(screen_area, screen));
  if (S().display_thread) WakeThread(S().display_thread);
}

// A surface of the right size is kept with its pixels. Any other size replaces it, so earlier
// content and earlier Surface pointers are lost, and nothing is marked for repainting here.
void EnsureSurface(Win* top) {
  // A window of zero or negative size still gets one pixel per side.
  int width = std::max<int>(1, top->rect.right - top->rect.left);
  int height = std::max<int>(1, top->rect.bottom - top->rect.top);
  if (top->surface && top->surface->width == width && top->surface->height == height) return;
  FreeSurface(top);
  top->surface = CreateSurface(width, height, S().dpi, S().dpi);
  top->drawn = RECT{};
}

void FreeSurface(Win* top) {
  if (!top->surface) return;
  DestroySurface(top->surface);
  top->surface = nullptr;
}

Win* NextToPaint(DWORD thread, HWND filter) {
  // A quick pass over the window records: building the paint order of each top-level window is
  // worth it only if this thread has something dirty at all.
  bool any = false;
  for (auto& [serial, w] : S().windows) {
    if (w->thread == thread && (w->has_update || w->frame_dirty)) {
      any = true;
      break;
    }
  }
  if (!any) return nullptr;
  std::vector<Win*> order;
  // Goes from the bottom top-level window up and, inside each, parent first, so a parent's
  // background is drawn before the children on top of it. Hidden windows are not in the order and
  // stay dirty.
  for (Win* top : S().top) {
    order.clear();
    PaintOrder(top, order);
    for (Win* w : order) {
      if (w->thread != thread || !(w->has_update || w->frame_dirty)) continue;
      if (filter && w->handle != filter) continue;
      return w;
    }
  }
  return nullptr;
}

void NoteDrawn(Win* top, const RECT& surface_area) {
  if (Empty(surface_area)) return;
  top->drawn = Union(top->drawn, surface_area);
  // Surface pixels become screen pixels by adding the window's position: {0,0,10,10} in a window
  // at (20,40) dirties {20,40,30,50}. A hidden window only collects its drawn area.
  if (top->style & WS_VISIBLE) InvalidateBehind(nullptr, Offset(surface_area, top->rect.left, top->rect.top));
}

// Copies the dirty part of the screen from the top-level surfaces, bottom to top.
void ComposeLocked() {
  RECT dirty = S().screen_dirty;
  if (Empty(dirty)) return;
  if (!S().screen) S().screen = CreateSurface(S().screen_w, S().screen_h, S().dpi, S().dpi);
  Surface* screen = S().screen;
  // Leaves screen_dirty as it is, so the next composition tries again.
  if (!screen) return;
  dirty = Intersect(dirty, RECT{0, 0, screen->width, screen->height});
  const COLORREF bg = GetSysColor(COLOR_BACKGROUND);
  // COLORREF keeps red in the low byte, the surface keeps it in bits 16 to 23: RGB(58,110,165)
  // becomes 0x3A6EA5.
  const uint32_t desk = (static_cast<uint32_t>(GetRValue(bg)) << 16) |
                        (static_cast<uint32_t>(GetGValue(bg)) << 8) | GetBValue(bg);
  for (int y = dirty.top; y < dirty.bottom; ++y) {
    std::fill_n(screen->pixels + static_cast<size_t>(y) * screen->stride + dirty.left,
                dirty.right - dirty.left, desk);
  }
  // Each window is copied over those below it, so the last one in the list ends up in front.
  for (Win* w : S().top) {
    if (!(w->style & WS_VISIBLE) || !w->surface) continue;
    RECT r = Intersect(dirty, w->rect);
    if (Empty(r)) continue;
    const Surface* src = w->surface;
    for (int y = r.top; y < r.bottom; ++y) {
      int sy = y - w->rect.top;
      // Not negative, because r lies inside w->rect. For a window at x = 20 and a dirty area from
      // x = 50, copying starts at surface column 30.
      int sx = r.left - w->rect.left;
      if (sy < 0 || sy >= src->height) continue;
      // The surface may be smaller than the window rectangle; the row is cut there to keep the
      // read inside its pixels.
      int n = std::min<int>(r.right - r.left, src->width - sx);
      if (n <= 0) continue;
      std::copy_n(src->pixels + static_cast<size_t>(sy) * src->stride + sx, n,
                  screen->pixels + static_cast<size_t>(y) * screen->stride + r.left);
    }
    w->drawn = RECT{};
  }
  // Runs after all windows are copied, since it goes over the finished screen.
  FrameBufferComposeLocked(screen, dirty);
  S().screen_dirty = RECT{};
}

namespace {

// Draws the frame of a window: its border, a caption with the title, a sunken edge.
void PaintFrame(HWND window) {
  RECT outer{};
  RECT insets{};
  DWORD style = 0;
  DWORD ex_style = 0;
  std::u16string title;
  Surface* surface = nullptr;
  POINT origin{};
  RECT clip{};
  HWND top_handle = nullptr;
  {
    Guard lock(WinLock());
    Win* w = Find(window);
    if (!w || !w->frame_dirty) return;
    // Cleared before the early returns below, so a window without a surface or frame is not handed
    // out by NextToPaint again for its frame.
    w->frame_dirty = false;
    Win* top = TopOf(w);
    surface = top->surface;
    if (!surface) return;
    insets = ClientInsets(w);
    if (Empty(RECT{0, 0, insets.left + insets.right, insets.top + insets.bottom})) return;
    style = w->style;
    ex_style = w->ex_style;
    title = w->title;
    origin = WindowOriginOnSurface(w);
    clip = VisibleWindowClip(w);
    outer = RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
    top_handle = top->handle;
    NoteDrawn(top, clip);
  }
  HDC dc = CreateSurfaceDC(surface, clip, origin);
  if (!dc) return;
  RECT r = outer;
  const int dpi = S().dpi;
  // One 96-dpi pixel rounded to the nearest whole: 96 dpi gives 1, 143 gives 1, 144 gives 2. The
  // max keeps a line visible at very low values.
  const int line = std::max(1, (dpi + 48) / 96);
  // WS_CAPTION is made of several bits, so it is compared as a whole; one of them alone means a
  // border without a caption.
  if ((style & WS_CAPTION) == WS_CAPTION || (style & (WS_BORDER | WS_DLGFRAME))) {
    HBRUSH frame = GetSysColorBrush(COLOR_WINDOWFRAME);
    for (int i = 0; i < line; ++i) {
      FrameRect(dc, &r, frame);
      // Each pass moves one pixel inward, so after the loop r is what remains inside the border.
      r = RECT{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
    }
  }
  if ((style & WS_CAPTION) == WS_CAPTION) {
    RECT cap{r.left, r.top, r.right, insets.top};
    FillRect(dc, &cap, GetSysColorBrush(COLOR_ACTIVECAPTION));
    LOGFONT lf;
    // 8 points in pixels, rounded; negative asks for character height instead of cell height. At
    // 96 dpi: (768 + 36) / 72 = 11, so -11.
    lf.lfHeight = -((8 * dpi + 36) / 72);
    lf.lfWeight = FW_BOLD;
    std::copy_n(u"Tahoma", 7, lf.lfFaceName);
    HFONT font = CreateFontIndirect(&lf);
    HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_CAPTIONTEXT));
    RECT text{cap.left + 4 * line, cap.top, cap.right - 2 * line, cap.bottom};
    DrawText(dc, title.c_str(), -1, &text, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
    // A font must not be deleted while it is selected into a DC, so the old one goes back first.
    if (old) SelectObject(dc, old);
    if (font) DeleteObject(font);
    r.top = cap.bottom;
  }
  if (ex_style & WS_EX_CLIENTEDGE) {
    DrawEdge(dc, &r, EDGE_SUNKEN, BF_RECT);
  }
  ReleaseSurfaceDC(dc);
  (void)top_handle;
}

}  // namespace

}  // namespace win

using namespace win;

bool InvalidateRect(HWND window, const RECT* rect, bool erase) {
  Guard lock(WinLock());
  Win* w = Find(window);
  if (!w) return false;
  if (!VisibleChain(w)) return true;
  POINT o = ClientOriginOnSurface(w);
  RECT area;
  if (rect) {
    area = Offset(*rect, o.x, o.y);
    // Limited to the client area, so this window's own frame is not marked by a client
    // invalidation.
    area = Intersect(area, VisibleClientClip(w));
  } else {
    area = VisibleClientClip(w);
  }
  InvalidateFrom(w, area, erase);
  return true;
}

bool ValidateRect(HWND window, const RECT* rect) {
  Guard lock(WinLock());
  Win* w = Find(window);
  if (!w) return false;
  // Only a rectangle covering the whole update validates. With an update of {0,0,50,50},
  // validating {0,0,50,40} changes nothing. The frame's flag is not touched.
  if (!rect || (rect->left <= w->update.left && rect->top <= w->update.top &&
                rect->right >= w->update.right && rect->bottom >= w->update.bottom)) {
    w->has_update = false;
    w->update = RECT{};
    w->erase = false;
  }
  return true;
}

bool GetUpdateRect(HWND window, RECT* out, bool /*erase*/) {
  Guard lock(WinLock());
  Win* w = Find(window);
  if (!w) return false;
  // Only reports: the update stays pending until BeginPaint or ValidateRect clears it.
  if (out) *out = w->has_update ? w->update : RECT{};
  return w->has_update;
}

bool UpdateWindow(HWND window) {
  // Paints the window and then everything it made dirty, in order, for its thread.
  for (int i = 0; i < 256; ++i) {
    HWND next = nullptr;
    {
      Guard lock(WinLock());
      Win* w = Find(window);
      // Looked up again in each round, because the procedure called below may have destroyed the
      // window.
      if (!w) return false;
      Win* p = NextToPaint(GetCurrentThreadId(), nullptr);
      if (!p || TopOf(p) != TopOf(w)) return true;
      next = p->handle;
    }
    // Called with the lock released: BeginPaint takes it again, and the mutex is not recursive.
    CallProc(next, WM_PAINT, 0, 0);
    Guard lock(WinLock());
    if (Win* p = Find(next); p && (p->has_update || p->frame_dirty)) {
      // The procedure did not validate: stop instead of spinning.
      p->has_update = false;
      p->frame_dirty = false;
      p->update = RECT{};
    }
  }
  return true;
}

HDC BeginPaint(HWND window, PAINTSTRUCT* paint) {
  if (!paint) return nullptr;
  *paint = PAINTSTRUCT{};
  // Takes the lock itself, so it must run before the block below. The frame is drawn before the
  // client area.
  PaintFrame(window);
  Surface* surface = nullptr;
  RECT clip{};
  POINT origin{};
  bool erase = false;
  HWND top_handle = nullptr;
  {
    Guard lock(WinLock());
    Win* w = Find(window);
    if (!w) return nullptr;
    RECT update = w->has_update ? w->update : RECT{};
    erase = w->erase;
    // Taken and cleared before any drawing, so an invalidation made while painting starts a new
    // update instead of being wiped out at the end.
    w->has_update = false;
    w->erase = false;
    w->update = RECT{};
    Win* top = TopOf(w);
    if (!top->surface || !VisibleChain(w)) return nullptr;
    surface = top->surface;
    origin = ClientOriginOnSurface(w);
    // Clipped again, since visibility may have changed after the invalidation. With the origin at
    // (4,24), update {0,0,50,50} and a visible area starting at y = 34, clip is {4,34,54,74} and
    // rcPaint {0,10,50,50}.
    clip = Intersect(Offset(update, origin.x, origin.y), VisibleClientClip(w));
    paint->rcPaint = Empty(clip) ? RECT{} : Offset(clip, -origin.x, -origin.y);
    top_handle = top->handle;
    NoteDrawn(top, clip);
  }
  HDC dc = CreateSurfaceDC(surface, clip, origin);
  paint->hdc = dc;
  if (!dc) return nullptr;
  {
    Guard lock(WinLock());
    OpenDCs()[dc] = OpenDC{top_handle, clip};
  }
  // fErase tells the caller that the background is still to be drawn: the handler returned 0.
  if (erase) paint->fErase = SendMessage(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) == 0;
  return dc;
}

bool EndPaint(HWND /*window*/, const PAINTSTRUCT* paint) {
  // A failed BeginPaint leaves hdc null, so callers may pair the two calls without checking.
  if (!paint || !paint->hdc) return true;
  {
    Guard lock(WinLock());
    OpenDCs().erase(paint->hdc);
  }
  ReleaseSurfaceDC(paint->hdc);
  return true;
}

HDC GetDC(HWND window) {
  Surface* surface = nullptr;
  RECT clip{};
  POINT origin{};
  HWND top_handle = nullptr;
  {
    Guard lock(WinLock());
    if (!window) {
      // The screen: what the screen's metrics are read from.
      if (!S().screen) S().screen = CreateSurface(S().screen_w, S().screen_h, S().dpi, S().dpi);
      surface = S().screen;
      if (!surface) return nullptr;
      clip = RECT{0, 0, surface->width, surface->height};
    } else {
      Win* w = Find(window);
      if (!w) return nullptr;
      Win* top = TopOf(w);
      if (!top->surface) EnsureSurface(top);
      surface = top->surface;
      if (!surface) return nullptr;
      origin = ClientOriginOnSurface(w);
      // A hidden window still gets a DC, but with an empty clip, and releasing it marks nothing.
      clip = VisibleChain(w) ? VisibleClientClip(w) : RECT{};
      top_handle = top->handle;
    }
  }
  HDC dc = CreateSurfaceDC(surface, clip, origin);
  if (dc) {
    Guard lock(WinLock());
    OpenDCs()[dc] = OpenDC{top_handle, clip};
  }
  return dc;
}

int ReleaseDC(HWND /*window*/, HDC dc) {
  if (!dc) return 0;
  {
    Guard lock(WinLock());
    auto it = OpenDCs().find(dc);
    // A DC that is not recorded, for instance one released before, is refused before it reaches
    // ReleaseSurfaceDC.
    if (it == OpenDCs().end()) return 0;
    // What was really drawn is not tracked, so the whole clip counts as drawn. A top-level window
    // destroyed in between is skipped.
    if (Win* top = Find(it->second.top)) NoteDrawn(top, it->second.area);
    OpenDCs().erase(it);
  }
  ReleaseSurfaceDC(dc);
  return 1;
}

// The surface belongs to the top-level window; the pointer is good only until that surface is
// freed or replaced by a resize.
const Surface* GetWindowSurface(HWND window, RECT* client_on_surface) {
  Guard lock(WinLock());
  Win* w = Find(window);
  if (!w) return nullptr;
  Win* top = TopOf(w);
  if (client_on_surface) {
    POINT o = ClientOriginOnSurface(w);
    RECT c = ClientRectLocal(w);
    *client_on_surface = RECT{o.x, o.y, o.x + c.right - c.left, o.y + c.bottom - c.top};
  }
  return top->surface;
}

bool SaveWindowPng(HWND window, const char* path) {
  // The window's own pixels come from its top-level surface, so a window covered by
  // another one is saved as it is drawn, not as the screen shows it.
  const Surface* surface = nullptr;
  RECT area{};
  {
    Guard lock(WinLock());
    Win* w = Find(window);
    if (!w) return false;
    surface = TopOf(w)->surface;
    area = VisibleWindowClip(w);
  }
  // A window that has no surface or no visible part cannot be saved.
  if (!surface || Empty(area)) return false;
  return SaveSurfacePng(surface, &area, path);
}

}  // namespace os

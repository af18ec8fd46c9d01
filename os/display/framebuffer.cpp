// The 16-bit frame buffer behind the Game API and the raw frame-buffer escape, and the
// layer that puts what was drawn into it on the composed screen.
#include "os/display/framebuffer.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "os/gdi/gdi.h"
#include "os/user/window_internal.h"

namespace os {
namespace win {
void ComposeLocked();
}  // namespace win
namespace {

// Where the handheld with the fixed panel has its frame buffer.
constexpr uintptr_t kFixedPanelAddress = 0xAC0755A0u;

struct FrameBuffer {
  std::mutex m;
  bool available = true;
  bool open = false;
  bool drawing = false;
  bool turned = false;  // the fixed panel's layout
  int width = 0;
  int height = 0;
  int open_count = 0;
  std::vector<uint16_t> memory;    // what the drawer writes
  std::vector<uint16_t> snapshot;  // what it held when the draw began
  std::vector<uint32_t> layer;     // screen pixels drawn so far, 0x00RRGGBB
  std::vector<uint8_t> drawn;      // 1 where the layer holds a pixel
};

FrameBuffer& F() {
  static FrameBuffer* fb = new FrameBuffer;
  return *fb;
}

uint16_t To565(uint32_t rgb) {
  return static_cast<uint16_t>(((rgb >> 8) & 0xF800) | ((rgb >> 5) & 0x07E0) | ((rgb >> 3) & 0x001F));
}

uint32_t From565(uint16_t p) {
  uint32_t r = (p >> 11) & 0x1F, g = (p >> 5) & 0x3F, b = p & 0x1F;
  r = (r << 3) | (r >> 2);
  g = (g << 2) | (g >> 4);
  b = (b << 3) | (b >> 2);
  return (r << 16) | (g << 8) | b;
}

// Index into memory of screen pixel (x, y) in the current layout.
size_t IndexOf(const FrameBuffer& fb, int x, int y) {
  if (fb.turned) return static_cast<size_t>(fb.width - 1 - x) * fb.height + y;
  return static_cast<size_t>(y) * fb.width + x;
}

// Sizes the buffers to the screen (under F().m); keeps them while the size stays.
void SizeLocked(FrameBuffer& fb, int width, int height) {
  if (fb.width == width && fb.height == height && !fb.memory.empty()) return;
  fb.width = width;
  fb.height = height;
  size_t n = static_cast<size_t>(width) * height;
  fb.memory.assign(n, 0);
  fb.snapshot.assign(n, 0);
  fb.layer.assign(n, 0);
  fb.drawn.assign(n, 0);
}

void ScreenSize(int* width, int* height) {
  win::Guard lock(win::WinLock());
  *width = win::S().screen_w;
  *height = win::S().screen_h;
}

void DirtyScreen(const RECT& area) {
  if (win::Empty(area)) return;
  win::Guard lock(win::WinLock());
  RECT screen{0, 0, win::S().screen_w, win::S().screen_h};
  win::S().screen_dirty = win::Union(win::S().screen_dirty, win::Intersect(area, screen));
  if (win::S().display_thread) win::WakeThread(win::S().display_thread);
}

// Fills the memory with what the screen shows now (the windows and the layer). The screen
// is composed first so that nothing stale is taken for the picture; the area still to be
// shown in the real window stays marked.
void LoadFromScreen() {
  win::Guard wl(win::WinLock());
  const RECT unshown = win::S().screen_dirty;
  win::ComposeLocked();
  win::S().screen_dirty = unshown;
  const Surface* screen = win::S().screen;
  FrameBuffer& fb = F();
  std::lock_guard<std::mutex> lock(fb.m);
  for (int y = 0; y < fb.height; ++y) {
    for (int x = 0; x < fb.width; ++x) {
      uint32_t rgb = 0;
      if (fb.drawn[static_cast<size_t>(y) * fb.width + x]) {
        rgb = fb.layer[static_cast<size_t>(y) * fb.width + x];
      } else if (screen && x < screen->width && y < screen->height) {
        rgb = screen->pixels[static_cast<size_t>(y) * screen->stride + x];
      }
      fb.memory[IndexOf(fb, x, y)] = To565(rgb);
    }
  }
  fb.snapshot = fb.memory;
}

// Takes every pixel that differs from the snapshot onto the layer; the area it covers.
RECT TakeDrawn() {
  FrameBuffer& fb = F();
  std::lock_guard<std::mutex> lock(fb.m);
  RECT area{fb.width, fb.height, 0, 0};
  for (int y = 0; y < fb.height; ++y) {
    for (int x = 0; x < fb.width; ++x) {
      size_t i = IndexOf(fb, x, y);
      if (fb.memory[i] == fb.snapshot[i]) continue;
      size_t at = static_cast<size_t>(y) * fb.width + x;
      fb.layer[at] = From565(fb.memory[i]);
      fb.drawn[at] = 1;
      area.left = std::min<int32_t>(area.left, x);
      area.top = std::min<int32_t>(area.top, y);
      area.right = std::max<int32_t>(area.right, x + 1);
      area.bottom = std::max<int32_t>(area.bottom, y + 1);
    }
  }
  fb.snapshot = fb.memory;
  if (area.right <= area.left) return RECT{};
  return area;
}

RECT ClearLayer() {
  FrameBuffer& fb = F();
  std::lock_guard<std::mutex> lock(fb.m);
  bool any = std::find(fb.drawn.begin(), fb.drawn.end(), 1) != fb.drawn.end();
  std::fill(fb.drawn.begin(), fb.drawn.end(), 0);
  return any ? RECT{0, 0, fb.width, fb.height} : RECT{};
}

void* FramePointerLocked(FrameBuffer& fb) {
  if (fb.memory.empty()) return nullptr;
  if (fb.turned) return fb.memory.data() + static_cast<size_t>(fb.width - 1) * fb.height;
  return fb.memory.data();
}

}  // namespace

namespace win {

// Lays the frame buffer's layer over the composed screen (called under WinLock).
void FrameBufferComposeLocked(Surface* screen, const RECT& dirty) {
  FrameBuffer& fb = F();
  std::lock_guard<std::mutex> lock(fb.m);
  if (fb.drawn.empty()) return;
  int right = std::min<int>({static_cast<int>(dirty.right), fb.width, screen->width});
  int bottom = std::min<int>({static_cast<int>(dirty.bottom), fb.height, screen->height});
  for (int y = std::max<int>(0, dirty.top); y < bottom; ++y) {
    for (int x = std::max<int>(0, dirty.left); x < right; ++x) {
      size_t at = static_cast<size_t>(y) * fb.width + x;
      if (fb.drawn[at]) screen->pixels[static_cast<size_t>(y) * screen->stride + x] = fb.layer[at];
    }
  }
}

}  // namespace win

int GXOpenDisplay(HWND /*window*/, DWORD /*flags*/) {
  int width, height;
  ScreenSize(&width, &height);
  FrameBuffer& fb = F();
  std::lock_guard<std::mutex> lock(fb.m);
  ++fb.open_count;
  if (!fb.available) return 0;
  SizeLocked(fb, width, height);
  fb.open = true;
  return 1;
}

int GXCloseDisplay() {
  {
    FrameBuffer& fb = F();
    std::lock_guard<std::mutex> lock(fb.m);
    fb.open = false;
    fb.drawing = false;
  }
  DirtyScreen(ClearLayer());
  return 1;
}

GXDisplayProperties GXGetDisplayProperties() {
  int width, height;
  ScreenSize(&width, &height);
  FrameBuffer& fb = F();
  std::lock_guard<std::mutex> lock(fb.m);
  GXDisplayProperties p;
  p.cxWidth = static_cast<DWORD>(width);
  p.cyHeight = static_cast<DWORD>(height);
  p.cBPP = 16;
  if (fb.turned) {
    p.cbxPitch = -2L * height;
    p.cbyPitch = 2;
    p.ffFormat = kfDirect | kfDirect565 | kfLandscape;
  } else {
    p.cbxPitch = 2;
    p.cbyPitch = 2L * width;
    p.ffFormat = kfDirect | kfDirect565;
  }
  return p;
}

void* GXBeginDraw() {
  {
    std::lock_guard<std::mutex> lock(F().m);
    if (!F().open) return nullptr;
  }
  LoadFromScreen();
  FrameBuffer& fb = F();
  std::lock_guard<std::mutex> lock(fb.m);
  fb.drawing = true;
  return FramePointerLocked(fb);
}

int GXEndDraw() {
  {
    std::lock_guard<std::mutex> lock(F().m);
    if (!F().drawing) return 0;
    F().drawing = false;
  }
  DirtyScreen(TakeDrawn());
  return 1;
}

int RawFrameBufferEscape(int out_size, void* out) {
  if (!out || out_size < static_cast<int>(sizeof(RawFrameBufferInfo))) return -1;
  int width, height;
  ScreenSize(&width, &height);
  RawFrameBufferInfo info;
  {
    FrameBuffer& fb = F();
    std::lock_guard<std::mutex> lock(fb.m);
    SizeLocked(fb, width, height);
    info.wFormat = FORMAT_565;
    info.wBPP = 16;
    info.pFramePointer = FramePointerLocked(fb);
    info.cxStride = fb.turned ? -2 * height : 2;
    info.cyStride = fb.turned ? 2 : 2 * width;
    info.cxPixels = width;
    info.cyPixels = height;
  }
  LoadFromScreen();
  std::memcpy(out, &info, sizeof(info));
  return 1;
}

void RawFrameBufferFlush() { DirtyScreen(TakeDrawn()); }

void* FrameBufferAtAddress(uintptr_t address) {
  if (address != kFixedPanelAddress) return nullptr;
  int width, height;
  ScreenSize(&width, &height);
  {
    FrameBuffer& fb = F();
    std::lock_guard<std::mutex> lock(fb.m);
    SizeLocked(fb, width, height);
    fb.turned = true;
  }
  LoadFromScreen();
  std::lock_guard<std::mutex> lock(F().m);
  return FramePointerLocked(F());
}

void FrameBufferSetAvailable(bool available) {
  std::lock_guard<std::mutex> lock(F().m);
  F().available = available;
}

void FrameBufferReset() {
  {
    FrameBuffer& fb = F();
    std::lock_guard<std::mutex> lock(fb.m);
    fb.available = true;
    fb.open = false;
    fb.drawing = false;
    fb.turned = false;
    fb.open_count = 0;
  }
  DirtyScreen(ClearLayer());
}

int FrameBufferOpenCount() {
  std::lock_guard<std::mutex> lock(F().m);
  return F().open_count;
}

}  // namespace os

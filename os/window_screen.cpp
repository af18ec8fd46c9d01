// The screen: its size and dpi, the system metrics, and the screen composed from the
// top-level windows' surfaces (see window.h).
#include <cstdio>
#include <cstdlib>

#include "os/gdi.h"
#include "os/window_internal.h"

namespace os {
namespace win {

void ComposeLocked();

bool ShownOnThisThread() {
  Guard lock(WinLock());
  return S().shown && S().display_thread == GetCurrentThreadId();
}

void PresentIfDue() {}

void PumpDisplay() {}

int ScaleDpi(int v) {
  Guard lock(WinLock());
  return (v * S().dpi + 48) / 96;
}

}  // namespace win

using namespace win;

namespace {
int Scale(int v) { return (v * S().dpi + 48) / 96; }
}  // namespace

bool ScreenSetup(int width, int height, int dpi, bool /*show*/) {
  Guard lock(WinLock());
  if (width <= 0 || height <= 0 || width > 8192 || height > 8192) return false;
  S().screen_w = width;
  S().screen_h = height;
  S().dpi = dpi > 0 ? dpi : 96;
  S().screen_set = true;
  SetDefaultDpi(S().dpi, S().dpi);
  if (S().screen) {
    DestroySurface(S().screen);
    S().screen = nullptr;
  }
  S().screen = CreateSurface(width, height, S().dpi, S().dpi);
  S().screen_dirty = RECT{0, 0, width, height};
  return false;
}

bool ScreenSetupFromEnvironment(bool show) {
  int width = 240, height = 320, dpi = 96;
  if (const char* env = std::getenv("DUVRA_SCREEN")) {
    int w = 0, h = 0, d = 0;
    int n = std::sscanf(env, "%dx%d@%d", &w, &h, &d);
    if (n >= 2 && w > 0 && h > 0 && w <= 8192 && h <= 8192) {
      width = w;
      height = h;
      // Without a dpi, screens of 480 pixels or more across the short side are 192 dpi.
      dpi = n == 3 && d > 0 && d <= 960 ? d : (std::min(w, h) >= 480 ? 192 : 96);
    }
  }
  return ScreenSetup(width, height, dpi, show);
}

int GetScreenDpi() {
  Guard lock(WinLock());
  return S().dpi;
}

int GetTaskBarHeight() {
  Guard lock(WinLock());
  return Scale(26);
}

int GetSystemMetrics(int index) {
  Guard lock(WinLock());
  switch (index) {
    case SM_CXSCREEN: return S().screen_w;
    case SM_CYSCREEN: return S().screen_h;
    case SM_CXVSCROLL: return Scale(13);
    case SM_CYHSCROLL: return Scale(13);
    case SM_CYCAPTION: return Scale(20);
    case SM_CXBORDER:
    case SM_CYBORDER: return std::max(1, Scale(1));
    default: return 0;
  }
}

const Surface* GetScreenSurface() {
  Guard lock(WinLock());
  return S().screen;
}

void ScreenUpdate() {
  Guard lock(WinLock());
  ComposeLocked();
}

}  // namespace os

// The splash window shown while the phone starts.
#include "platform/splash.h"

#include <cstdio>
#include <cstdlib>

#include "os/gdi/gdi.h"
#include "os/user/icon.h"
#include "os/kernel/paths.h"

#include "os/user/controls.h"

namespace {

// Puts up one start-up window with a bitmap and a status line, driven by a single shared record.
// Creation registers the class once, makes the window and its status child, measures the bitmap to
// size and place them, then sets the font; the window stays hidden until qxSplashShow. Painting
// loads the bitmap again from its id and stretches it to the stored size. Closing is posted, and
// the window procedure then frees the font, destroys the window and resets the record, after which
// a new splash can be created.
struct Splash {
  int bitmap_id = 0;
  os::HWND window = nullptr;
  os::HWND status = nullptr;
  os::HFONT font = nullptr;
  int width = 0;   // scaled size
  int height = 0;
};
Splash g_splash;
// Kept outside the record because the class outlives a closed splash; resetting it would register
// the same name twice.
bool g_class_registered = false;

// Converts 96-dpi units to pixels, rounding halves away from zero: at 120 dpi, 10 gives (1200 +
// 48) / 96 = 13 and -10 gives -13. Negatives are mirrored because integer division cuts toward
// zero.
int scale(int v, int dpi) { return v < 0 ? -((-v * dpi + 48) / 96) : (v * dpi + 48) / 96; }

}  // namespace

std::string qxResBitmapPath(int id) {
  char name[32];
  std::snprintf(name, sizeof name, "%d.bmp", id);
  return os::ResourceDir() + "/" + name;
}

os::HWND qxSplashWindow() { return g_splash.window; }

int qxSplashCreate(uintptr_t instance, os::HWND parent, int bitmap_id, const char16_t* text,
                   int shift, int text_offset) {
  if (g_splash.window != nullptr) return 1;
  if (!g_class_registered) {
    os::WNDCLASS wc{};
    wc.style = os::CS_HREDRAW | os::CS_VREDRAW;
    wc.lpfnWndProc = qxSplashWndProc;
    wc.hInstance = reinterpret_cast<os::HINSTANCE>(instance);
    wc.hbrBackground = static_cast<os::HBRUSH>(os::GetStockObject(os::BLACK_BRUSH));
    wc.lpszClassName = u"qxSplashClass";
    if (os::RegisterClass(&wc) == 0) return 0;
    g_class_registered = true;
  }
  g_splash.bitmap_id = bitmap_id;
  g_splash.window = os::CreateWindowEx(0, u"qxSplashClass", u"", os::WS_POPUP, 10, 10, 40, 10, parent,
                                       nullptr, reinterpret_cast<os::HINSTANCE>(instance), nullptr);
  if (g_splash.window == nullptr) return 0;
  g_splash.status = os::CreateWindowEx(0, u"static", text, os::WS_CHILD | os::WS_VISIBLE | os::SS_CENTER,
                                       10, 10, 40, 10, g_splash.window, nullptr,
                                       reinterpret_cast<os::HINSTANCE>(instance), nullptr);
  if (g_splash.status == nullptr) {
    os::DestroyWindow(g_splash.window);
    g_splash.window = nullptr;
    return 0;
  }
  int w = 0, h = 0;
  if (os::HBITMAP bitmap = os::LoadBitmapFile(qxResBitmapPath(bitmap_id).c_str())) {
    os::BITMAP info{};
    if (os::GetObject(bitmap, sizeof info, &info) > 0) {
      w = info.bmWidth;
      // A negative height marks a bitmap stored top row first; only its size matters here.
      h = info.bmHeight < 0 ? -info.bmHeight : info.bmHeight;
    }
    os::DeleteObject(bitmap);
  }
  const int dpi = os::GetScreenDpi();
  g_splash.width = scale(w, dpi);
  g_splash.height = scale(h, dpi);
  int screen_w = os::GetSystemMetrics(os::SM_CXSCREEN);
  int screen_h = os::GetSystemMetrics(os::SM_CYSCREEN) - os::GetTaskBarHeight();
  int x = (screen_w - g_splash.width) / 2;
  // With 300 usable rows, a 200-row splash and a shift of 10 at 96 dpi, the top is 50 + 10 = 60.
  int y = (screen_h - g_splash.height) / 2 + scale(shift, dpi);
  os::SetWindowPos(g_splash.window, os::HWND_TOPMOST, x < 0 ? 0 : x, y < 0 ? 0 : y, g_splash.width,
                   g_splash.height, 0);
  os::SetWindowPos(g_splash.status, nullptr, 0, scale(h - text_offset - 20, dpi), g_splash.width,
                   scale(20, dpi), os::SWP_NOZORDER);
  os::LOGFONT lf{};
  // A negative height asks for character height rather than cell height: at 96 dpi, 960 / 72 gives
  // -13.
  lf.lfHeight = -(dpi * 10 / 72);
  lf.lfWeight = os::FW_BOLD;
  const char16_t face[] = u"Tahoma";
  for (int i = 0; face[i] != 0; ++i) lf.lfFaceName[i] = face[i];
  g_splash.font = os::CreateFontIndirect(&lf);
  os::SendMessage(g_splash.status, os::WM_SETFONT, reinterpret_cast<os::WPARAM>(g_splash.font), 1);
  return 1;
}

void qxSplashShow(int show, const char16_t* text) {
  if (g_splash.window == nullptr) return;
  if (text != nullptr && text[0] != 0) os::SetWindowText(g_splash.status, text);
  os::ShowWindow(g_splash.window, show ? os::SW_SHOWNORMAL : os::SW_HIDE);
  os::UpdateWindow(g_splash.window);
}

void qxSplashClose() {
  // The handle stays set until the message is handled, so a qxSplashCreate before then still
  // returns 1 and makes nothing.
  if (g_splash.window != nullptr) os::PostMessage(g_splash.window, os::WM_CLOSE, 0, 0);
}

os::LRESULT qxSplashWndProc(os::HWND window, os::UINT message, os::WPARAM wParam, os::LPARAM lParam) {
  switch (message) {
    case os::WM_PAINT: {
      os::PAINTSTRUCT ps{};
      os::HDC dc = os::BeginPaint(window, &ps);
      if (os::HBITMAP bitmap = os::LoadBitmapFile(qxResBitmapPath(g_splash.bitmap_id).c_str())) {
        os::BITMAP info{};
        os::GetObject(bitmap, sizeof info, &info);
        os::HDC mem = os::CreateCompatibleDC(dc);
        os::HGDIOBJ old = os::SelectObject(mem, bitmap);
        os::StretchBlt(dc, 0, 0, g_splash.width, g_splash.height, mem, 0, 0, info.bmWidth,
                       info.bmHeight < 0 ? -info.bmHeight : info.bmHeight, os::SRCCOPY);
        // A bitmap must not be deleted while selected into a device context, so the old one goes
        // back first.
        os::SelectObject(mem, old);
        os::DeleteDC(mem);
        os::DeleteObject(bitmap);
      }
      os::EndPaint(window, &ps);
      return 0;
    }
    case os::WM_CLOSE:
      if (g_splash.font != nullptr) os::DeleteObject(g_splash.font);
      g_splash.font = nullptr;
      os::DestroyWindow(window);
      if (window == g_splash.window) g_splash = Splash{};
      return 0;
    case os::WM_CTLCOLORSTATIC: {
      os::HDC dc = reinterpret_cast<os::HDC>(wParam);
      os::SetBkMode(dc, os::TRANSPARENT);
      os::SetTextColor(dc, os::RGB(255, 255, 255));
      // A stock brush, so nobody has to delete it; the transparent text mode lets its grey show
      // behind the letters.
      return reinterpret_cast<os::LRESULT>(os::GetStockObject(os::GRAY_BRUSH));
    }
    default:
      return os::DefWindowProc(window, message, wParam, lParam);
  }
}

// A thread that waits in qxSleepPump keeps its windows painted: a window invalidated by
// another thread during the wait is repainted before the wait ends.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "os/gdi/gdi.h"
#include "os/user/window.h"
#include "platform/worker.h"

using namespace os;

namespace {

std::atomic<COLORREF> g_colour{RGB(255, 0, 0)};
std::atomic<int> g_paints{0};

LRESULT Face(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(w, &ps);
    HBRUSH b = CreateSolidBrush(g_colour.load());
    RECT r;
    GetClientRect(w, &r);
    FillRect(dc, &r, b);
    DeleteObject(b);
    EndPaint(w, &ps);
    ++g_paints;
    return 0;
  }
  return DefWindowProc(w, m, wp, lp);
}

}  // namespace

TEST(SleepPumpPaint, WindowInvalidatedDuringTheWaitIsRepaintedInIt) {
  ScreenSetup(240, 320, 96, false);
  ASSERT_TRUE(RegisterWindowClass(u"Face", Face));
  HWND w = CreateWindowEx(0, u"Face", u"", WS_POPUP | WS_VISIBLE, 0, 26, 240, 294, nullptr, nullptr,
                          nullptr, nullptr);
  ASSERT_NE(w, nullptr);
  qxSleepPump(0);
  MSG msg;
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  const int before = g_paints.load();
  ASSERT_GE(before, 1);
  std::thread other([w] {
    Sleep(50);
    g_colour = RGB(0, 0, 255);
    InvalidateRect(w, nullptr, false);
  });
  const DWORD start = GetTickCount();
  qxSleepPump(300);
  const DWORD took = GetTickCount() - start;
  other.join();
  EXPECT_GE(took, 300u);
  EXPECT_GT(g_paints.load(), before);
  const Surface* s = GetWindowSurface(w, nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->pixels[10 * s->stride + 10], 0x0000FFu);
  DestroyWindow(w);
}

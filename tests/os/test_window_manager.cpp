// Window manager: child geometry, z-order and painter's-order paint, focus and
// activation, key and mouse routing, hot keys, the low-level hook, timers, destruction.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os/kernel/core.h"
#include "os/gdi/gdi.h"
#include "os/user/window.h"

using namespace os;

namespace {

struct Event {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};
std::vector<Event> g_events;

// Paints its client in the colour kept in its user data and records what it sees.
LRESULT Painter(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(w, &ps);
      HBRUSH b = CreateSolidBrush(static_cast<COLORREF>(GetWindowLongPtr(w)));
      RECT r;
      GetClientRect(w, &r);
      FillRect(dc, &r, b);
      DeleteObject(b);
      EndPaint(w, &ps);
      g_events.push_back({w, m, 0, 0});
      return 0;
    }
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CHAR:
    case WM_SYSKEYDOWN:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_MOUSEMOVE:
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_ACTIVATE:
    case WM_HOTKEY:
    case WM_TIMER:
    case WM_SIZE:
    case WM_DESTROY:
    case WM_NCDESTROY:
      g_events.push_back({w, m, wp, lp});
      break;
    default:
      break;
  }
  return DefWindowProc(w, m, wp, lp);
}

struct WindowManager : ::testing::Test {
  void SetUp() override {
    g_events.clear();
    ScreenSetup(240, 320, 96, false);
    WNDCLASS wc;
    wc.lpfnWndProc = Painter;
    wc.lpszClassName = u"Painter";
    ASSERT_NE(RegisterClass(&wc), 0);
  }
  void TearDown() override { UnregisterClass(u"Painter"); }

  static void Pump() {
    MSG msg;
    for (int i = 0; i < 1000 && PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
      TranslateMessage(&msg);
      DispatchMessage(&msg);
    }
  }
  static HWND Make(HWND parent, int x, int y, int w, int h, COLORREF colour, int id = 0,
                   DWORD style = 0) {
    HWND hwnd = CreateWindowEx(0, u"Painter", u"", style | WS_VISIBLE | (parent ? WS_CHILD : WS_POPUP),
                               x, y, w, h, parent, reinterpret_cast<HMENU>(uintptr_t(id)),
                               nullptr, nullptr);
    SetWindowLongPtr(hwnd, static_cast<LPARAM>(colour));
    return hwnd;
  }
  static uint32_t Pixel(HWND top, int x, int y) {
    const Surface* s = GetWindowSurface(top, nullptr);
    if (!s || x < 0 || y < 0 || x >= s->width || y >= s->height) return 0xDEADBEEF;
    return s->pixels[static_cast<size_t>(y) * s->stride + x];
  }
  static std::vector<HWND> Painted() {
    std::vector<HWND> out;
    for (const Event& e : g_events) {
      if (e.message == WM_PAINT) out.push_back(e.window);
    }
    return out;
  }
  template <typename Pred>
  static int Count(Pred pred) {
    int n = 0;
    for (const Event& e : g_events) n += pred(e) ? 1 : 0;
    return n;
  }
};

constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kGreen = RGB(0, 255, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);

}  // namespace

TEST_F(WindowManager, ChildrenPaintOverParentInOrderIntoTheTopSurface) {
  HWND top = Make(nullptr, 0, 26, 240, 294, kRed);
  HWND a = Make(top, 10, 10, 50, 50, kGreen, 1);
  HWND b = Make(top, 40, 40, 50, 50, kBlue, 2);  // above a, overlapping it
  Pump();
  EXPECT_EQ(Painted(), (std::vector<HWND>{top, a, b}));
  EXPECT_EQ(Pixel(top, 5, 5), 0xFF0000u);
  EXPECT_EQ(Pixel(top, 15, 15), 0x00FF00u);
  EXPECT_EQ(Pixel(top, 45, 45), 0x0000FFu);  // the overlap shows the higher sibling
  EXPECT_EQ(Pixel(top, 89, 89), 0x0000FFu);
  EXPECT_EQ(Pixel(top, 90, 90), 0xFF0000u);

  // Invalidating the lower sibling repaints it and the higher one over it, not the parent.
  g_events.clear();
  InvalidateRect(a, nullptr, true);
  Pump();
  EXPECT_EQ(Painted(), (std::vector<HWND>{a, b}));
  EXPECT_EQ(Pixel(top, 45, 45), 0x0000FFu);

  // Raising a over b: the overlap now shows a.
  g_events.clear();
  SetWindowPos(a, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  Pump();
  EXPECT_EQ(Pixel(top, 45, 45), 0x00FF00u);

  // Hiding a uncovers the parent and b beneath it.
  ShowWindow(a, SW_HIDE);
  Pump();
  EXPECT_EQ(Pixel(top, 15, 15), 0xFF0000u);
  EXPECT_EQ(Pixel(top, 45, 45), 0x0000FFu);
  DestroyWindow(top);
  EXPECT_FALSE(IsWindow(a));
}

TEST_F(WindowManager, GeometryOfNestedChildrenAndFrames) {
  HWND top = Make(nullptr, 0, 26, 240, 294, kRed);
  HWND box = Make(top, 20, 30, 100, 80, kGreen, 5, WS_BORDER);
  HWND inner = Make(box, 3, 4, 10, 10, kBlue, 6);
  RECT r;
  ASSERT_TRUE(GetWindowRect(box, &r));
  EXPECT_EQ((std::vector<int>{r.left, r.top, r.right, r.bottom}),
            (std::vector<int>{20, 56, 120, 136}));
  ASSERT_TRUE(GetClientRect(box, &r));
  EXPECT_EQ(r.right, 98);  // one-pixel border on each side at 96 dpi
  EXPECT_EQ(r.bottom, 78);
  POINT p{0, 0};
  ClientToScreen(inner, &p);
  EXPECT_EQ(p.x, 20 + 1 + 3);
  EXPECT_EQ(p.y, 26 + 30 + 1 + 4);
  EXPECT_EQ(WindowFromPoint(POINT{25, 62}), inner);
  EXPECT_EQ(WindowFromPoint(POINT{60, 100}), box);
  EXPECT_EQ(WindowFromPoint(POINT{200, 300}), top);
  EXPECT_EQ(GetDlgItem(top, 5), box);
  EXPECT_EQ(GetDlgCtrlID(inner), 6);
  EXPECT_TRUE(IsChild(top, inner));
  EXPECT_EQ(GetParent(inner), box);
  Pump();
  // The border is drawn in the frame colour, the client inside it.
  EXPECT_EQ(Pixel(top, 20, 30), 0x000000u);
  EXPECT_EQ(Pixel(top, 21, 31), 0x00FF00u);

  // Default placement of a top-level window: below the task bar.
  HWND def = CreateWindowEx(0, u"Painter", u"", WS_POPUP, CW_USEDEFAULT, CW_USEDEFAULT,
                            CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(GetWindowRect(def, &r));
  EXPECT_EQ((std::vector<int>{r.left, r.top, r.right, r.bottom}),
            (std::vector<int>{0, 26, 240, 320}));
  DestroyWindow(def);
  DestroyWindow(top);
}

TEST_F(WindowManager, FocusActivationAndKeyRouting) {
  HWND main = Make(nullptr, 0, 26, 240, 294, kRed);
  HWND edit1 = Make(main, 0, 0, 50, 20, kGreen, 1);
  HWND edit2 = Make(main, 0, 30, 50, 20, kGreen, 2);
  EXPECT_EQ(GetActiveWindow(), main);
  EXPECT_EQ(GetFocus(), main);  // the default activation gives the window the focus
  SetFocus(edit1);
  Pump();
  g_events.clear();
  SetFocus(edit2);
  EXPECT_EQ(GetFocus(), edit2);
  ASSERT_GE(g_events.size(), 2u);
  EXPECT_EQ(g_events[0].window, edit1);
  EXPECT_EQ(g_events[0].message, WM_KILLFOCUS);
  EXPECT_EQ(g_events[1].window, edit2);
  EXPECT_EQ(g_events[1].message, WM_SETFOCUS);

  g_events.clear();
  InjectKey('A', true);
  InjectKey('A', false);
  Pump();
  auto keys = [&](HWND w, UINT m) {
    return Count([&](const Event& e) { return e.window == w && e.message == m; });
  };
  EXPECT_EQ(keys(edit2, WM_KEYDOWN), 1);
  EXPECT_EQ(keys(edit2, WM_KEYUP), 1);
  ASSERT_EQ(keys(edit2, WM_CHAR), 1);
  for (const Event& e : g_events) {
    if (e.message == WM_CHAR) {
      EXPECT_EQ(e.wParam, WPARAM{'a'});
    }
  }
  // Alt turns keys into system keys, and Alt itself arrives as WM_SYSKEYDOWN 18.
  g_events.clear();
  InjectKey(VK_MENU, true);
  InjectKey(VK_MENU, false);
  Pump();
  EXPECT_EQ(keys(edit2, WM_SYSKEYDOWN), 1);

  // A second top-level window takes the activation; closing it gives it back along
  // with the focus the first one had.
  HWND popup = Make(nullptr, 20, 60, 200, 100, kBlue);
  EXPECT_EQ(GetActiveWindow(), popup);
  EXPECT_EQ(GetFocus(), popup);
  DestroyWindow(popup);
  EXPECT_EQ(GetActiveWindow(), main);
  EXPECT_EQ(GetFocus(), edit2);
  DestroyWindow(main);
  EXPECT_EQ(GetFocus(), nullptr);
  EXPECT_EQ(GetActiveWindow(), nullptr);
}

TEST_F(WindowManager, MouseGoesToTheChildUnderThePointOrTheCapture) {
  HWND main = Make(nullptr, 0, 26, 240, 294, kRed);
  HWND button = Make(main, 10, 20, 60, 30, kGreen, 7);
  HWND off = Make(main, 100, 20, 60, 30, kGreen, 8);
  EnableWindow(off, false);
  Pump();
  g_events.clear();
  InjectMouse(MouseAction::Down, POINT{15, 26 + 25});
  InjectMouse(MouseAction::Move, POINT{100, 200});
  InjectMouse(MouseAction::Up, POINT{100, 200});
  Pump();
  ASSERT_EQ(Count([&](const Event& e) { return e.message == WM_LBUTTONDOWN; }), 1);
  for (const Event& e : g_events) {
    if (e.message == WM_LBUTTONDOWN) {
      EXPECT_EQ(e.window, button);
      EXPECT_EQ(GET_X_LPARAM(e.lParam), 5);
      EXPECT_EQ(GET_Y_LPARAM(e.lParam), 5);
    }
    if (e.message == WM_LBUTTONUP) {
      EXPECT_EQ(e.window, main);  // no capture: under the point
    }
  }
  // With the capture, the release reaches the capturing window in its own coordinates.
  g_events.clear();
  SetCapture(button);
  InjectMouse(MouseAction::Up, POINT{5, 26 + 10});
  Pump();
  ASSERT_EQ(g_events.size(), 1u);
  EXPECT_EQ(g_events[0].window, button);
  EXPECT_EQ(GET_X_LPARAM(g_events[0].lParam), -5);
  EXPECT_EQ(GET_Y_LPARAM(g_events[0].lParam), -10);
  ReleaseCapture();
  // A disabled child gives way to its parent.
  g_events.clear();
  InjectMouse(MouseAction::Down, POINT{110, 26 + 25});
  Pump();
  ASSERT_EQ(g_events.size(), 1u);
  EXPECT_EQ(g_events[0].window, main);
  DestroyWindow(main);
}

namespace {
int g_hook_calls = 0;
LRESULT g_hook_result = 0;
DWORD g_hook_vk = 0;
HHOOK g_hook = nullptr;
LRESULT KeyHook(int code, WPARAM wp, LPARAM lp) {
  ++g_hook_calls;
  g_hook_vk = reinterpret_cast<KBDLLHOOKSTRUCT*>(lp)->vkCode;
  if (g_hook_result) return g_hook_result;
  return CallNextHookEx(g_hook, code, wp, lp);
}
}  // namespace

TEST_F(WindowManager, HooksSeeKeysFirstThenHotKeysThenTheFocus) {
  HWND main = Make(nullptr, 0, 26, 240, 294, kRed);
  ASSERT_TRUE(RegisterHotKey(main, 0xC1, MOD_WIN, 0xC1));
  EXPECT_FALSE(RegisterHotKey(main, 9, MOD_WIN, 0xC1));  // taken
  Pump();
  g_events.clear();
  // A hardware button: the Windows key held with it.
  InjectKey(VK_LWIN, true);
  InjectKey(0xC1, true);
  InjectKey(0xC1, false);
  InjectKey(VK_LWIN, false);
  Pump();
  ASSERT_EQ(Count([](const Event& e) { return e.message == WM_HOTKEY; }), 1);
  for (const Event& e : g_events) {
    if (e.message == WM_HOTKEY) {
      EXPECT_EQ(e.wParam, 0xC1u);
      EXPECT_EQ(LOWORD(static_cast<uintptr_t>(e.lParam)), MOD_WIN);
      EXPECT_EQ(HIWORD(static_cast<uintptr_t>(e.lParam)), 0xC1u);
    }
  }
  // A hook that consumes keys: neither the hot key nor the window sees them.
  g_hook = SetWindowsHookEx(WH_KEYBOARD_LL, KeyHook, nullptr, 0);
  ASSERT_NE(g_hook, nullptr);
  g_hook_result = 1;
  g_events.clear();
  InjectKey(VK_LWIN, true);
  InjectKey(0xC1, true);
  InjectKey('5', true);
  Pump();
  EXPECT_EQ(g_hook_calls, 3);
  EXPECT_EQ(g_hook_vk, DWORD{'5'});
  EXPECT_TRUE(g_events.empty());
  // Passing them on: the window gets the key.
  g_hook_result = 0;
  InjectKey(VK_LWIN, false);
  InjectKey(0xC1, false);
  InjectKey('7', true);
  Pump();
  EXPECT_EQ(Count([&](const Event& e) { return e.message == WM_KEYDOWN && e.wParam == '7'; }), 1);
  EXPECT_TRUE(UnhookWindowsHookEx(g_hook));
  EXPECT_FALSE(UnhookWindowsHookEx(g_hook));
  EXPECT_TRUE(UnregisterHotKey(main, 0xC1));
  DestroyWindow(main);
}

TEST_F(WindowManager, TimersFireRepeatedlyUntilKilledAndDieWithTheirWindow) {
  HWND main = Make(nullptr, 0, 26, 240, 294, kRed);
  ASSERT_EQ(SetTimer(main, 42, 20, nullptr), 42u);
  const DWORD start = GetTickCount();
  MSG msg;
  int ticks = 0;
  while (ticks < 3 && GetTickCount() - start < 10000 && GetMessage(&msg, nullptr, 0, 0)) {
    DispatchMessage(&msg);
    if (msg.message == WM_TIMER && msg.hwnd == main && msg.wParam == 42) ++ticks;
  }
  EXPECT_EQ(ticks, 3);
  EXPECT_GE(GetTickCount() - start, 60u);
  EXPECT_TRUE(KillTimer(main, 42));
  EXPECT_FALSE(KillTimer(main, 42));
  // The wait does not return for a killed timer.
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, 60, QS_TIMER, 0), WAIT_TIMEOUT);
  SetTimer(main, 1, 10, nullptr);
  DestroyWindow(main);
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, 40, QS_TIMER, 0), WAIT_TIMEOUT);
}

TEST_F(WindowManager, DestroySendsDestroyParentFirstAndNcDestroyChildrenFirst) {
  HWND main = Make(nullptr, 0, 26, 240, 294, kRed);
  HWND child = Make(main, 0, 0, 10, 10, kGreen, 1);
  PostMessage(child, WM_USER, 0, 0);
  g_events.clear();
  DestroyWindow(main);
  std::vector<std::pair<HWND, UINT>> seq;
  for (const Event& e : g_events) {
    if (e.message == WM_DESTROY || e.message == WM_NCDESTROY) seq.push_back({e.window, e.message});
  }
  EXPECT_EQ(seq, (std::vector<std::pair<HWND, UINT>>{
                     {main, WM_DESTROY}, {child, WM_DESTROY}, {child, WM_NCDESTROY},
                     {main, WM_NCDESTROY}}));
  MSG msg;
  EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));  // the queued post went too
  // Handles are never reused.
  HWND again = Make(nullptr, 0, 0, 10, 10, kRed);
  EXPECT_NE(again, main);
  EXPECT_NE(again, child);
  DestroyWindow(again);
}

TEST_F(WindowManager, ScreenComposesTopLevelWindowsInZOrder) {
  HWND back = Make(nullptr, 0, 0, 240, 320, kRed);
  HWND front = Make(nullptr, 20, 20, 100, 100, kBlue);
  Pump();
  ScreenUpdate();
  const Surface* screen = GetScreenSurface();
  ASSERT_NE(screen, nullptr);
  auto at = [&](int x, int y) { return screen->pixels[static_cast<size_t>(y) * screen->stride + x]; };
  EXPECT_EQ(at(10, 10), 0xFF0000u);
  EXPECT_EQ(at(50, 50), 0x0000FFu);
  // Moving the front window uncovers the back one without repainting it.
  g_events.clear();
  MoveWindow(front, 120, 200, 100, 100, true);
  Pump();
  ScreenUpdate();
  EXPECT_EQ(at(50, 50), 0xFF0000u);
  EXPECT_EQ(at(150, 250), 0x0000FFu);
  EXPECT_EQ(Count([&](const Event& e) { return e.message == WM_PAINT && e.window == back; }), 0);
  // The covered window's own pixels stay readable.
  EXPECT_EQ(Pixel(back, 150, 250), 0xFF0000u);
  DestroyWindow(front);
  DestroyWindow(back);
}

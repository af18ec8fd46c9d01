// Test driver for the window layer (see ui_driver.h).
#include "tests/support/ui_driver.h"

#include <algorithm>
#include <vector>

#include "os/kernel/core.h"
#include "os/user/menu.h"

using namespace os;

namespace ui_driver {
namespace {

// Whether the calling thread owns any top-level window (and so must pump to progress).
bool OwnsWindows() {
  struct Probe {
    DWORD self;
    bool found;
  } probe{GetCurrentThreadId(), false};
  EnumWindows(
      [](HWND w, LPARAM lp) {
        auto* p = reinterpret_cast<Probe*>(lp);
        if (GetWindowThreadId(w) == p->self) p->found = true;
        return !p->found;
      },
      reinterpret_cast<LPARAM>(&probe));
  return probe.found;
}

void PumpOnce() {
  MSG msg;
  for (int i = 0; i < 500 && PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      return;
    }
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
}

HWND Search(HWND root, const std::function<bool(HWND)>& match) {
  struct Ctx {
    const std::function<bool(HWND)>* match;
    HWND found;
  } ctx{&match, nullptr};
  EnumChildWindows(
      root,
      [](HWND w, LPARAM lp) {
        auto* c = reinterpret_cast<Ctx*>(lp);
        if ((*c->match)(w)) {
          c->found = w;
          return false;
        }
        return true;
      },
      reinterpret_cast<LPARAM>(&ctx));
  return ctx.found;
}

std::u16string ClassOf(HWND w) {
  char16_t name[64];
  GetClassName(w, name, 64);
  return name;
}

bool SameFolded(const std::u16string& a, const char16_t* b) {
  std::u16string_view v(b);
  if (a.size() != v.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = v[i];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x + 32);
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y + 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

bool WaitUntil(const std::function<bool()>& cond, int timeout_ms) {
  const DWORD start = GetTickCount();
  const bool pump = OwnsWindows();
  for (;;) {
    if (pump) PumpOnce();
    if (cond()) return true;
    if (static_cast<int>(GetTickCount() - start) >= timeout_ms) return false;
    if (pump) {
      MsgWaitForMultipleObjectsEx(0, nullptr, 5, QS_ALLINPUT, 0);
    } else {
      Sleep(2);
    }
  }
}

void Settle(HWND window, int timeout_ms) {
  std::vector<DWORD> threads;
  if (window) {
    threads.push_back(GetWindowThreadId(window));
  } else {
    EnumWindows(
        [](HWND w, LPARAM lp) {
          auto* list = reinterpret_cast<std::vector<DWORD>*>(lp);
          DWORD t = GetWindowThreadId(w);
          if (std::find(list->begin(), list->end(), t) == list->end()) list->push_back(t);
          return true;
        },
        reinterpret_cast<LPARAM>(&threads));
  }
  const DWORD self = GetCurrentThreadId();
  WaitUntil(
      [&] {
        for (DWORD t : threads) {
          if (t && !IsQueueIdle(t)) return false;
        }
        return true;
      },
      timeout_ms);
  // A send round trip: the owner answers only between messages, so the last one it
  // took has been handled when this returns.
  for (DWORD t : threads) {
    if (t == self || !t) continue;
    HWND any = nullptr;
    struct Ctx {
      DWORD t;
      HWND* out;
    } ctx{t, &any};
    EnumWindows(
        [](HWND w, LPARAM lp) {
          auto* c = reinterpret_cast<Ctx*>(lp);
          if (GetWindowThreadId(w) == c->t) {
            *c->out = w;
            return false;
          }
          return true;
        },
        reinterpret_cast<LPARAM>(&ctx));
    LRESULT ignored = 0;
    if (any) SendMessageTimeout(any, WM_NULL, 0, 0, SMTO_NORMAL, static_cast<UINT>(timeout_ms), &ignored);
  }
}

HWND WaitForWindow(const char16_t* class_name, const char16_t* title, int timeout_ms) {
  HWND found = nullptr;
  WaitUntil(
      [&] {
        found = FindWindow(class_name, title);
        return found && IsWindowVisible(found);
      },
      timeout_ms);
  return found && IsWindowVisible(found) ? found : nullptr;
}

HWND FindControl(HWND root, int id) {
  return Search(root, [id](HWND w) { return GetDlgCtrlID(w) == id; });
}

HWND FindControlByText(HWND root, const char16_t* text, const char16_t* class_name) {
  return Search(root, [&](HWND w) {
    if (class_name && !SameFolded(ClassOf(w), class_name)) return false;
    return Text(w) == text;
  });
}

void ClickAt(HWND window, int x, int y, bool settle) {
  POINT p{x, y};
  ClientToScreen(window, &p);
  InjectMouse(MouseAction::Down, p);
  InjectMouse(MouseAction::Up, p);
  if (settle) Settle(window);
}

void Click(HWND window, bool settle) {
  RECT r;
  GetClientRect(window, &r);
  ClickAt(window, r.right / 2, r.bottom / 2, settle);
}

namespace {
UINT KeyFor(char16_t c, bool* shift) {
  *shift = false;
  if (c >= u'a' && c <= u'z') return static_cast<UINT>(c - u'a' + 'A');
  if (c >= u'A' && c <= u'Z') {
    *shift = true;
    return static_cast<UINT>(c);
  }
  if (c >= u'0' && c <= u'9') return static_cast<UINT>(c);
  if (c == u' ') return VK_SPACE;
  return 0;
}
}  // namespace

void Type(const char16_t* text) {
  for (const char16_t* p = text; p && *p; ++p) {
    bool shift = false;
    UINT vk = KeyFor(*p, &shift);
    if (!vk) {
      InjectChar(*p);
      continue;
    }
    if (shift) InjectKey(VK_SHIFT, true);
    InjectKey(vk, true);
    InjectKey(vk, false);
    if (shift) InjectKey(VK_SHIFT, false);
  }
  Settle();
}

void PressKey(UINT virtual_key) {
  InjectKey(virtual_key, true);
  InjectKey(virtual_key, false);
  Settle();
}

void PressHardwareKey(UINT virtual_key) {
  InjectKey(VK_LWIN, true);
  InjectKey(virtual_key, true);
  InjectKey(virtual_key, false);
  InjectKey(VK_LWIN, false);
  Settle();
}

std::u16string Text(HWND window) {
  char16_t buffer[4096];
  int n = GetWindowText(window, buffer, 4096);
  return std::u16string(buffer, static_cast<size_t>(n));
}

RECT ScreenRect(HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  return r;
}

RECT RectInParent(HWND window) {
  RECT r = ScreenRect(window);
  HWND parent = GetParent(window);
  if (parent && (GetWindowLongPtr(window, GWL_STYLE) & WS_CHILD)) {
    POINT o{0, 0};
    ClientToScreen(parent, &o);
    r = RECT{r.left - o.x, r.top - o.y, r.right - o.x, r.bottom - o.y};
  }
  return r;
}

int CheckState(HWND button) { return static_cast<int>(SendMessage(button, BM_GETCHECK, 0, 0)); }
bool Enabled(HWND window) { return IsWindowEnabled(window); }
bool Visible(HWND window) { return IsWindowVisible(window); }

bool AnswerMessageBox(int button_id, std::u16string* text, const char16_t* caption, int timeout_ms) {
  HWND box = nullptr;
  WaitUntil(
      [&] {
        HWND w = GetActiveWindow();
        if (!w || !IsWindowVisible(w) || !SameFolded(ClassOf(w), kMessageBoxClass)) return false;
        if (caption && Text(w) != caption) return false;
        box = w;
        return true;
      },
      timeout_ms);
  if (!box) return false;
  if (text) {
    HWND label = FindControl(box, 0xFFFF);
    *text = label ? Text(label) : std::u16string();
  }
  HWND button = FindControl(box, button_id);
  if (!button) return false;
  Click(button);
  return WaitUntil([&] { return !IsWindow(box) || !IsWindowVisible(box); }, timeout_ms);
}

namespace {
// The open popup menus, topmost first.
std::vector<HWND> MenuPopups() {
  std::vector<HWND> out;
  EnumWindows(
      [](HWND w, LPARAM lp) {
        if (IsWindowVisible(w) && SameFolded(ClassOf(w), u"MenuPopup")) {
          reinterpret_cast<std::vector<HWND>*>(lp)->push_back(w);
        }
        return true;
      },
      reinterpret_cast<LPARAM>(&out));
  return out;
}
}  // namespace

bool ChooseMenuItem(const char16_t* text, int timeout_ms) {
  RECT r{};
  bool enabled = false;
  HWND popup = nullptr;
  WaitUntil(
      [&] {
        for (HWND p : MenuPopups()) {
          if (MenuPopupItem(p, text, &r, &enabled)) {
            popup = p;
            return true;
          }
        }
        return false;
      },
      timeout_ms);
  if (!popup || !enabled) return false;
  const size_t before = MenuPopups().size();
  POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  InjectMouse(MouseAction::Down, p);
  InjectMouse(MouseAction::Up, p);
  // A command closes the menu; an item with a submenu opens one more popup.
  return WaitUntil([&] { return !IsWindow(popup) || MenuPopups().size() != before; }, timeout_ms);
}

bool DismissMenu(int timeout_ms) {
  if (!WaitUntil([] { return !MenuPopups().empty(); }, timeout_ms)) return false;
  // A tap outside every popup: the screen's corner is never under a menu.
  POINT corner{0, 0};
  for (HWND p : MenuPopups()) {
    RECT r = ScreenRect(p);
    if (r.left == 0 && r.top == 0) corner = POINT{GetSystemMetrics(SM_CXSCREEN) - 1, 0};
  }
  InjectMouse(MouseAction::Down, corner);
  InjectMouse(MouseAction::Up, corner);
  return WaitUntil([] { return MenuPopups().empty(); }, timeout_ms);
}

bool Screenshot(HWND window, const char* path) {
  if (window) {
    Settle(window);
    return SaveWindowPng(window, path);
  }
  Settle();
  ScreenUpdate();
  return SaveSurfacePng(GetScreenSurface(), nullptr, path);
}

}  // namespace ui_driver

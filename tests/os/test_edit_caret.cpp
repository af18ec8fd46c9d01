// The edit control's caret, driven through the test driver on the settable clock: shown only
// in the focused edit, moved by typing, arrows and Home/End, blinking on its timer and shown
// again at once by typing, gone with the focus (and its timer with it), never in a read-only
// edit, and in a password edit placed after the mask characters, so neither the caret nor
// the picture tells one typed text from another of the same length.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "os/kernel/clock.h"
#include "os/user/controls.h"
#include "os/user/dialog.h"
#include "os/gdi/gdi.h"
#include "os/user/window.h"
#include "tests/support/ui_driver.h"

using namespace os;
namespace ud = ui_driver;

namespace {

enum : int { kName = 201, kPassword = 202, kShown = 203, kOk = 204 };

const DialogItem kItems[] = {
    {u"edit", u"", kName, 4, 4, 120, 12, WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 0},
    {u"edit", u"", kPassword, 4, 20, 120, 12, WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_PASSWORD, 0},
    {u"edit", u"read only", kShown, 4, 36, 120, 12, WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_READONLY, 0},
    {u"button", u"OK", kOk, 4, 52, 40, 14, WS_VISIBLE | WS_TABSTOP, 0},
};

INT_PTR Proc(HWND, UINT m, WPARAM, LPARAM) { return m == WM_INITDIALOG ? 1 : 0; }

class EditCaret : public ::testing::Test {
 protected:
  void SetUp() override {
    ClockSetManual(true);
    ScreenSetup(240, 320, 96, false);
    DialogTemplate t;
    t.style = WS_POPUP | WS_VISIBLE | DS_SETFONT;
    t.cx = 130;
    t.cy = 70;
    t.caption = u"Caret";
    t.font_face = u"Tahoma";
    t.font_points = 8;
    t.items = kItems;
    t.item_count = static_cast<int>(std::size(kItems));
    dlg_ = CreateDialogIndirectParam(nullptr, &t, nullptr, Proc, 0);
    ASSERT_NE(dlg_, nullptr);
    name_ = GetDlgItem(dlg_, kName);
    password_ = GetDlgItem(dlg_, kPassword);
    shown_ = GetDlgItem(dlg_, kShown);
    ok_ = GetDlgItem(dlg_, kOk);
    ASSERT_TRUE(name_ && password_ && shown_ && ok_);
  }
  void TearDown() override {
    if (dlg_) DestroyWindow(dlg_);
    ClockSetManual(false);
  }

  // Serves this thread's messages until cond holds; the deadline is real time, since the
  // tick count stands still under the settable clock.
  static bool PumpUntil(const std::function<bool()>& cond, int timeout_ms = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (int i = 0; i < 1000000; ++i) {
      MSG msg;
      while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessage(&msg);
      }
      if (cond()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      MsgWaitForMultipleObjectsEx(0, nullptr, 0, QS_ALLINPUT, 0);
    }
    return false;
  }
  // Handles what is queued now (timers that are due, then the paints they cause).
  static void Drain() { PumpUntil([] { return true; }); }
  // The caret once the edit has painted it in the given phase.
  CaretState CaretOf(HWND edit, bool shown) {
    CaretState c;
    PumpUntil([&] {
      c = GetCaretState();
      return c.window == edit && c.shown == shown;
    });
    return c;
  }
  // The edit's pixels (its client area) as the dialog's surface holds them.
  std::vector<uint32_t> Pixels(HWND edit) {
    Drain();
    RECT on_surface{};
    const Surface* s = GetWindowSurface(dlg_, &on_surface);
    POINT origin{0, 0};  // the edit's client area in the dialog's
    MapWindowPoints(edit, dlg_, &origin, 1);
    RECT client{};
    GetClientRect(edit, &client);
    std::vector<uint32_t> out;
    if (!s) return out;
    for (int y = 0; y < client.bottom; ++y)
      for (int x = 0; x < client.right; ++x)
        out.push_back(s->pixels[(on_surface.top + origin.y + y) * s->stride + on_surface.left + origin.x + x] &
                      0xFFFFFF);
    return out;
  }
  // Black pixels inside the caret's rectangle of that edit.
  int DarkInCaret(HWND edit, const RECT& caret) {
    std::vector<uint32_t> px = Pixels(edit);
    RECT client{};
    GetClientRect(edit, &client);
    int dark = 0;
    for (int y = caret.top; y < caret.bottom && y < client.bottom; ++y)
      for (int x = caret.left; x < caret.right && x < client.right; ++x)
        if (px[static_cast<size_t>(y * client.right + x)] == 0) ++dark;
    return dark;
  }
  static int Area(const RECT& r) { return (r.right - r.left) * (r.bottom - r.top); }
  void Retype(HWND edit, const char16_t* text) {
    SendMessage(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(u""));
    ud::Type(text);
  }

  HWND dlg_ = nullptr, name_ = nullptr, password_ = nullptr, shown_ = nullptr, ok_ = nullptr;
};

TEST_F(EditCaret, ShownInTheFocusedEditAndMovedByTypingAndArrows) {
  ud::Click(name_);
  CaretState empty = CaretOf(name_, true);
  ASSERT_EQ(empty.window, name_);
  EXPECT_GT(empty.rect.bottom - empty.rect.top, 6);
  EXPECT_EQ(DarkInCaret(name_, empty.rect), Area(empty.rect));
  POINT at{};
  ASSERT_TRUE(GetCaretPos(&at));
  EXPECT_EQ(at.x, empty.rect.left);
  EXPECT_EQ(at.y, empty.rect.top);

  ud::Type(u"abc");
  const int end = CaretOf(name_, true).rect.left;
  EXPECT_GT(end, empty.rect.left);
  struct Move {
    UINT key;
    int expect;  // -1: left of the end and right of the start
  } moves[] = {{VK_LEFT, -1}, {VK_HOME, empty.rect.left}, {VK_RIGHT, -1}, {VK_END, end}};
  for (const Move& m : moves) {
    ud::PressKey(m.key);
    CaretState c = CaretOf(name_, true);
    if (m.expect >= 0) {
      EXPECT_EQ(c.rect.left, m.expect) << m.key;
    } else {
      EXPECT_GT(c.rect.left, empty.rect.left) << m.key;
      EXPECT_LT(c.rect.left, end) << m.key;
    }
    EXPECT_EQ(DarkInCaret(name_, c.rect), Area(c.rect)) << m.key;
  }

  // The focus moves on: the caret with it, and the first edit no longer draws one.
  const RECT old = CaretOf(name_, true).rect;
  ud::Click(password_);
  EXPECT_EQ(CaretOf(password_, true).window, password_);
  EXPECT_EQ(DarkInCaret(name_, old), 0);
}

TEST_F(EditCaret, BlinksOnItsTimerAndTypingShowsItAtOnce) {
  ud::Click(name_);
  ud::Type(u"blink");
  const RECT at = CaretOf(name_, true).rect;
  const UINT period = GetCaretBlinkTime();
  ASSERT_GT(period, 0u);
  ClockAdvance(period - 1);
  Drain();
  EXPECT_TRUE(GetCaretState().shown) << "not before its period";
  ClockAdvance(1);
  EXPECT_EQ(CaretOf(name_, false).window, name_) << "dark phase";
  EXPECT_EQ(DarkInCaret(name_, at), 0);
  ClockAdvance(period);
  EXPECT_EQ(CaretOf(name_, true).window, name_) << "bright phase";
  EXPECT_EQ(DarkInCaret(name_, at), Area(at));
  ClockAdvance(period);
  ASSERT_EQ(CaretOf(name_, false).window, name_);
  // A key shows it at once, and its period starts again.
  ud::Type(u"s");
  EXPECT_TRUE(CaretOf(name_, true).shown);
  ClockAdvance(period - 1);
  Drain();
  EXPECT_TRUE(GetCaretState().shown);
}

TEST_F(EditCaret, GoneWithTheFocusAndItsTimerWithIt) {
  ud::Click(name_);
  const RECT at = CaretOf(name_, true).rect;
  // A read-only edit takes the focus but shows no caret.
  ud::Click(shown_);
  ASSERT_EQ(GetFocus(), shown_);
  ASSERT_TRUE(PumpUntil([] { return GetCaretState().window == nullptr; }));
  POINT pos{};
  EXPECT_FALSE(GetCaretPos(&pos));
  EXPECT_EQ(DarkInCaret(name_, at), 0);
  // No blink reaches the first edit any more.
  ClockAdvance(10 * GetCaretBlinkTime());
  MSG msg;
  EXPECT_FALSE(PeekMessage(&msg, name_, WM_TIMER, WM_TIMER, PM_REMOVE));
  Drain();
  EXPECT_EQ(GetCaretState().window, nullptr);
}

TEST_F(EditCaret, PasswordCaretAndPictureTellNothingOfTheText) {
  // In a plain edit narrow and wide letters put the caret in different places...
  ud::Click(name_);
  Retype(name_, u"iiii");
  const int narrow = CaretOf(name_, true).rect.left;
  Retype(name_, u"WWWW");
  const int wide = CaretOf(name_, true).rect.left;
  ASSERT_NE(narrow, wide);
  // ... in a password edit they do not, and the edit looks the same.
  ud::Click(password_);
  Retype(password_, u"iiii");
  const int first = CaretOf(password_, true).rect.left;
  const std::vector<uint32_t> first_picture = Pixels(password_);
  Retype(password_, u"WWWW");
  const int second = CaretOf(password_, true).rect.left;
  EXPECT_EQ(first, second);
  EXPECT_TRUE(first_picture == Pixels(password_));
  EXPECT_EQ(ud::Text(password_), u"WWWW");
  // The caret follows the number of characters all the same.
  ud::PressKey(VK_LEFT);
  EXPECT_LT(CaretOf(password_, true).rect.left, second);
}

}  // namespace

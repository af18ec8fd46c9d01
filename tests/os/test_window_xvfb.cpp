// The window layer on a real X display (a private Xvfb): the screen is shown in a real
// window, and xdotool's real clicks and typing reach a dialog's button and edit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "os/user/controls.h"
#include "os/user/dialog.h"
#include "os/display/display.h"
#include "os/user/window.h"
#include "tests/support/ui_driver.h"
#include "tests/support/xvfb.h"
#include "tests/support/need.h"

using namespace os;
using duvra_test::RunProgram;
namespace ud = ui_driver;

namespace {

// Each test gets its own X server. SetUp starts it, exports it and only then opens the screen on
// it, so the dialog appears in an X window that xdotool can find by name. The test turns a
// control's rectangle into X coordinates, clicks or types there with xdotool, and polls until the
// layer's own state shows the effect. Input arrives from another process, so its results are
// awaited and not read at once.
constexpr int kEdit = 201;
constexpr int kPress = 202;
int g_pressed = 0;

const DialogItem kItems[] = {
    {u"edit", u"", kEdit, 8, 8, 120, 14, WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 0},
    {u"button", u"Press", kPress, 8, 30, 60, 16, WS_VISIBLE | WS_TABSTOP, 0},
};

INT_PTR Proc(HWND, UINT m, WPARAM wp, LPARAM) {
  if (m == WM_INITDIALOG) return 1;
  if (m == WM_COMMAND && LOWORD(wp) == kPress && HIWORD(wp) == BN_CLICKED) {
    ++g_pressed;
    return 1;
  }
  return 0;
}

class WindowUnderX : public ::testing::Test {
 protected:
  void SetUp() override {
    DUVRA_NEED_PROGRAM("Xvfb");
    DUVRA_NEED_PROGRAM("xdotool");
    server_ = std::make_unique<duvra_test::Xvfb>(640, 480);
    ASSERT_TRUE(server_->ok());
    server_->Export();
    ASSERT_TRUE(ScreenSetup(240, 320, 96, true));
  }
  void TearDown() override {
    // The screen leaves the X window before the server behind it is destroyed, the reverse of the
    // order in SetUp.
    ScreenSetup(240, 320, 96, false);
    server_.reset();
  }

  std::string XWindow() {
    std::string found;
    ud::WaitUntil(
        [&] {
          std::string out;
          if (RunProgram({"xdotool", "search", "--onlyvisible", "--name", "Duvra"}, server_->display(), &out) == 0 &&
              !out.empty()) {
            // The search may print several ids, one a line, and the first is taken. Without a line
            // feed, find gives npos and the whole output is kept.
            found = out.substr(0, out.find('\n'));
          }
          return !found.empty();
        },
        10000);
    return found;
  }

  POINT Origin(const std::string& window) {
    std::string out;
    RunProgram({"xdotool", "getwindowgeometry", "--shell", window}, server_->display(), &out);
    // Both values stay -1 when the output has no matching line, which the caller's check of
    // origin.x relies on.
    POINT p{-1, -1};
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
      // Finding the key at position 0 is a prefix test, and +2 skips it, so "X=37" gives 37.
      if (line.rfind("X=", 0) == 0) p.x = std::atoi(line.c_str() + 2);
      if (line.rfind("Y=", 0) == 0) p.y = std::atoi(line.c_str() + 2);
    }
    return p;
  }

  // Taps through X at the middle of a window of ours.
  void TapX(const POINT& origin, HWND target) {
    RECT r = ud::ScreenRect(target);
    int x = origin.x + (r.left + r.right) / 2, y = origin.y + (r.top + r.bottom) / 2;
    // The pointer enters the window first; the window sees the tap after that.
    ASSERT_EQ(RunProgram({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y)}, server_->display()),
              0);
    // The condition is never true, so this is a plain pause of 200 ms between entering and
    // clicking.
    ud::WaitUntil([] { return false; }, 200);
    ASSERT_EQ(RunProgram({"xdotool", "click", "1"}, server_->display()), 0);
  }

  std::unique_ptr<duvra_test::Xvfb> server_;
};

}  // namespace

TEST_F(WindowUnderX, RealClicksAndTypingReachTheDialog) {
  DialogTemplate t;
  t.style = WS_POPUP | WS_VISIBLE;
  t.x = 0;
  t.y = 40;
  t.cx = 140;
  t.cy = 60;
  t.items = kItems;
  t.item_count = 2;
  HWND dlg = CreateDialogIndirectParam(nullptr, &t, nullptr, Proc, 0);
  ASSERT_NE(dlg, nullptr);
  std::string xw = XWindow();
  ASSERT_FALSE(xw.empty());
  POINT origin = Origin(xw);
  ASSERT_GE(origin.x, 0);
  // The window has the X input focus, as the one a user works in.
  ASSERT_EQ(RunProgram({"xdotool", "windowfocus", "--sync", xw}, server_->display()), 0);
  ud::Settle(dlg);

  HWND edit = GetDlgItem(dlg, kEdit);
  // Focus starts on the button, so the wait below can end only once the tap has moved it to the
  // edit.
  SetFocus(GetDlgItem(dlg, kPress));
  TapX(origin, edit);
  EXPECT_TRUE(ud::WaitUntil([&] { return GetFocus() == edit; }, 10000));
  ASSERT_EQ(RunProgram({"xdotool", "type", "--delay", "20", "call 42"}, server_->display()), 0);
  EXPECT_TRUE(ud::WaitUntil([&] { return ud::Text(edit) == u"call 42"; }, 10000)) << "edit holds "
                                                                                  << ud::Text(edit).size();
  g_pressed = 0;
  TapX(origin, GetDlgItem(dlg, kPress));
  EXPECT_TRUE(ud::WaitUntil([] { return g_pressed == 1; }, 10000));
  EXPECT_EQ(GetFocus(), GetDlgItem(dlg, kPress));
  DestroyWindow(dlg);
}

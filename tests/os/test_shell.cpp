// Full-screen dialogs and taskbar icons.
#include <gtest/gtest.h>

#include "os/user/menu.h"
#include "os/shell/shell.h"
#include "os/user/window.h"

using namespace os;

namespace {
// The test drives one popup window through the shell calls: it is stretched to a full-screen
// dialog, then given a taskbar icon that is tapped and removed. A tap reaches the window as a
// message, which Proc records here for the test to check once the queue has been pumped.
std::vector<std::pair<WPARAM, LPARAM>> g_taps;
LRESULT Proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_APP + 1) g_taps.push_back({wp, lp});
  return DefWindowProc(w, m, wp, lp);
}
}  // namespace

TEST(Shell, FullScreenDialogAndTaskbarIcon) {
  ScreenSetup(480, 640, 192, false);
  RegisterWindowClass(u"ShellTest", Proc);
  HWND w = CreateWindowEx(0, u"ShellTest", u"", WS_POPUP | WS_VISIBLE, 10, 10, 50, 50, nullptr, nullptr, nullptr,
                          nullptr);
  SHINITDLGINFO init;
  init.hDlg = w;
  init.dwFlags = SHIDIF_SIZEDLGFULLSCREEN | SHIDIF_DONEBUTTON;
  ASSERT_TRUE(SHInitDialog(&init));
  RECT r;
  GetWindowRect(w, &r);
  // 52 pixels stay free at the top and at the bottom, so the dialog runs from 52 to 588.
  EXPECT_EQ((std::vector<int>{r.left, r.top, r.right, r.bottom}), (std::vector<int>{0, 52, 480, 640 - 52}));

  NOTIFYICONDATA nid;
  nid.hWnd = w;
  nid.uID = 114;
  nid.uFlags = NIF_MESSAGE | NIF_TIP;
  nid.uCallbackMessage = WM_APP + 1;
  ASSERT_TRUE(Shell_NotifyIcon(NIM_ADD, &nid));
  EXPECT_FALSE(Shell_NotifyIcon(NIM_ADD, &nid));  // already there
  EXPECT_TRUE(ShellHasIcon(w, 114));
  EXPECT_TRUE(ShellTapIcon(w, 114));
  MSG msg;
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  ASSERT_EQ(g_taps.size(), 1u);
  // The callback carries the icon's id in wParam and the mouse message in lParam.
  EXPECT_EQ(g_taps[0].first, 114u);
  EXPECT_EQ(g_taps[0].second, static_cast<LPARAM>(WM_LBUTTONDOWN));
  EXPECT_TRUE(Shell_NotifyIcon(NIM_DELETE, &nid));
  EXPECT_FALSE(ShellHasIcon(w, 114));
  EXPECT_FALSE(ShellTapIcon(w, 114));
  DestroyWindow(w);
}

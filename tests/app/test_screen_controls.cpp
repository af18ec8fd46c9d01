// The main screen's controls as the running phone made them from its skin: each LCD and
// text-panel control with its class, id, styles and text; every key an owner-drawn button with
// its command id and label; the two sliders trackbars over 0-65535, the lower one at the
// stored video setting. A layout after a screen setting change moves nothing; a full layout
// puts a displaced key back at its place.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "app/entry.h"
#include "app/screen.h"
#include "app/state.h"
#include "app_fixture.h"
#include "os/registry/registry.h"
#include "os/user/controls.h"
#include "os/user/window.h"
#include "tests/support/comm_fake.h"

namespace {

std::string narrow(const char16_t* text) {
  std::string out;
  for (const char16_t* p = text; *p != 0; ++p) out += static_cast<char>(std::tolower(static_cast<int>(*p & 0x7F)));
  return out;
}
std::string class_of(os::HWND w) {
  char16_t name[64] = {};
  os::GetClassName(w, name, 64);
  return narrow(name);
}
std::u16string text_of(os::HWND w) {
  char16_t text[64] = {};
  os::GetWindowText(w, text, 64);
  return text;
}
// The control's place in the main window's client area, in pixels.
os::RECT place_of(os::HWND w) {
  os::RECT r{};
  os::GetWindowRect(w, &r);
  os::POINT corners[2] = {{r.left, r.top}, {r.right, r.bottom}};
  os::MapWindowPoints(nullptr, g_app.main_window, corners, 2);
  return {corners[0].x, corners[0].y, corners[1].x, corners[1].y};
}

struct ControlCase {
  QxLcdWindow which;
  const char* cls;
  int id;
  uint32_t style;     // bits that must be set
  uint32_t ex_style;  // bits that must be set
  const char16_t* text;  // null: not compared (set by the screen's texts)
};

const ControlCase kControls[] = {
    {QX_WND_CELL_BAR, "static", 9204, os::WS_BORDER | os::SS_CENTER, 0, nullptr},
    {QX_WND_WLAN_BAR, "static", 9204, os::WS_BORDER | os::SS_CENTER, 0, nullptr},
    {QX_WND_DIALBOX, "static", 9184, os::SS_LEFTNOWORDWRAP, 0, nullptr},
    {QX_WND_STATUS, "static", 9188, os::SS_LEFTNOWORDWRAP, 0, nullptr},
    {QX_WND_CALLTIME, "static", 9232, os::SS_RIGHT, 0, nullptr},
    {QX_WND_LINE2, "static", 9236, os::SS_LEFTNOWORDWRAP, 0, nullptr},
    {QX_WND_SERVICE, "static", 9236, os::SS_CENTER, 0, nullptr},
    {QX_WND_LCD_FRAME, "static", 9184, os::SS_LEFTNOWORDWRAP, os::WS_EX_CLIENTEDGE, nullptr},
    {QX_WND_MSG_EDIT, "edit", 9216, os::WS_VSCROLL | os::ES_AUTOHSCROLL | 0x400, os::WS_EX_CLIENTEDGE, u""},
    {QX_WND_SEND, "button", 9220, 0, 0, u"SEND"},
    {QX_WND_PANEL_CLOSE, "button", 9228, 0, 0, u">"},
    {QX_WND_PICTURE, "static", 0, os::SS_CENTER, os::WS_EX_CLIENTEDGE, nullptr},
    {QX_WND_CAPTION1, "static", 0, os::WS_CLIPSIBLINGS | os::SS_CENTER, os::WS_EX_TOPMOST, nullptr},
    {QX_WND_CAPTION2, "static", 0, os::WS_CLIPSIBLINGS | os::SS_CENTER, os::WS_EX_TOPMOST, nullptr},
};

bool g_done = false;

void check_controls() {
  for (const ControlCase& c : kControls) {
    SCOPED_TRACE(c.which);
    os::HWND w = qxScreenWindow(c.which);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(os::GetParent(w), g_app.main_window);
    EXPECT_EQ(class_of(w), c.cls);
    EXPECT_EQ(os::GetDlgCtrlID(w), c.id);
    const auto style = static_cast<uint32_t>(os::GetWindowLongPtr(w, os::GWL_STYLE));
    const auto ex_style = static_cast<uint32_t>(os::GetWindowLongPtr(w, os::GWL_EXSTYLE));
    EXPECT_EQ(style & (c.style | os::WS_CHILD), c.style | os::WS_CHILD);
    EXPECT_EQ(ex_style & c.ex_style, c.ex_style);
    if (c.text != nullptr) {
      EXPECT_EQ(text_of(w), c.text);
    }
  }
}

void check_keys() {
  for (int row = 0; row < QX_BTN_ROWS; ++row) {
    const BtnRecord& b = g_btn_table[row];
    SCOPED_TRACE(b.command_id);
    ASSERT_NE(b.window, nullptr);
    EXPECT_EQ(os::GetParent(b.window), g_app.main_window);
    EXPECT_EQ(os::GetDlgCtrlID(b.window), b.command_id);
    const auto style = static_cast<uint32_t>(os::GetWindowLongPtr(b.window, os::GWL_STYLE));
    if (b.style == QX_BTN_STYLE_SLIDER) {
      EXPECT_EQ(class_of(b.window), "msctls_trackbar32");
      EXPECT_EQ(style & (os::TBS_NOTICKS | os::TBS_ENABLESELRANGE), os::TBS_NOTICKS | os::TBS_ENABLESELRANGE);
      EXPECT_EQ(os::SendMessage(b.window, os::TBM_GETRANGEMIN, 0, 0), 0);
      EXPECT_EQ(os::SendMessage(b.window, os::TBM_GETRANGEMAX, 0, 0), 65535);
      EXPECT_EQ(text_of(b.window), b.label);
    } else {
      EXPECT_EQ(class_of(b.window), "button");
      EXPECT_EQ(style & os::BS_OWNERDRAW, static_cast<uint32_t>(os::BS_OWNERDRAW));
      // The video key's label follows the call state ("L" idle); every other is its row's.
      EXPECT_EQ(text_of(b.window), b.command_id == static_cast<int32_t>(QXBTN_VIDEO) ? u"L" : b.label);
    }
  }
  EXPECT_EQ(os::SendMessage(qxBtnWindowGet(QXBTN_VIDEO_PANEL), os::TBM_GETPOS, 0, 0), 12345);
}

void check_layout_after_setting_change() {
  os::HWND five = qxBtnWindowGet(QXBTN_5);
  const os::RECT home = place_of(five);
  EXPECT_EQ(home.left, 50);  // 96 dpi, portrait: the row's own place
  EXPECT_EQ(home.top, 125);
  os::SetWindowPos(five, nullptr, 1, 2, 10, 11, os::SWP_NOZORDER);
  qxLayoutUpdate(1);
  const os::RECT after_setting = place_of(five);
  EXPECT_EQ(after_setting.left, 1);
  EXPECT_EQ(after_setting.top, 2);
  EXPECT_EQ(after_setting.right - after_setting.left, 10);
  EXPECT_EQ(after_setting.bottom - after_setting.top, 11);
  qxLayoutUpdate(0);
  const os::RECT again = place_of(five);
  EXPECT_EQ(again.left, home.left);
  EXPECT_EQ(again.top, home.top);
  EXPECT_EQ(again.right, home.right);
  EXPECT_EQ(again.bottom, home.bottom);
}

void on_tick(os::HWND, os::UINT, uintptr_t, os::DWORD) {
  if (g_done || g_app.stage != QX_STAGE_FINAL || g_app.main_window == nullptr) return;
  g_done = true;
  check_controls();
  check_keys();
  check_layout_after_setting_change();
  os::PostMessage(g_app.main_window, os::WM_CLOSE, 0, 0);
}

class ScreenControls : public AppRootTest {};

TEST_F(ScreenControls, ControlsAsMadeFromTheSkinAndTheLayoutsTwoKinds) {
  AccountPreset();
  comm_fake_install();
  g_done = false;
  // The lower slider starts at the stored video setting (the picture settings differ).
  os::RegSetDword(os::HKEY_CURRENT_USER, u"SOFTWARE\\Zenvaro\\Duvra", u"dwRemEncVideo", 12345);
  os::RegSetDword(os::HKEY_CURRENT_USER, u"SOFTWARE\\Zenvaro\\Duvra", u"dwVidContrast", 54321);
  os::RegFlush();
  EXPECT_EQ(RunEntryWithTicks(on_tick), 0);
  EXPECT_TRUE(g_done);
}

}  // namespace

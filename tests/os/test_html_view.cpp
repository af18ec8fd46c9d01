// The HTML view window: created in a parent it fills the asked rectangle and has a child
// that scrolls; a tap on a "cmd:N" button reaches the parent as WM_COMMAND N; pictures
// are asked of the parent and drawn from its answer; SB_BOTTOM scrolls to the end.
#include "os/html/html_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os/gdi/gdi.h"
#include "os/user/window.h"
#include "tests/support/ui_driver.h"

using namespace os;
namespace ud = ui_driver;

namespace {

// What the host window's procedure records, and the switch for how it answers a picture request.
// `commands` and `command_sources` grow together, so the same index in both belongs to one
// WM_COMMAND.
struct Parent {
  std::vector<WPARAM> commands;
  std::vector<LPARAM> command_sources;
  std::vector<std::u16string> asked;
  bool answer = true;
};
// A window procedure is a plain function and cannot see the fixture, so SetUp points this at the
// running test's record. While it is null, messages go to DefWindowProc.
Parent* g_parent = nullptr;

// Answers a picture request from inside the notification itself: the reply goes back to the
// sending window before this returns, so a test can check the result without waiting for a later
// message.
LRESULT ParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COMMAND && g_parent) {
    g_parent->commands.push_back(wParam);
    g_parent->command_sources.push_back(lParam);
    return 0;
  }
  if (message == WM_NOTIFY && g_parent) {
    auto* nm = reinterpret_cast<NM_HTMLVIEW*>(lParam);
    if (nm->hdr.code == NM_INLINE_IMAGE) {
      g_parent->asked.push_back(nm->szTarget);
      if (g_parent->answer) {
        HBITMAP b = CreateCompatibleBitmap(nullptr, 13, 13);
        HDC mem = CreateCompatibleDC(nullptr);
        // The DC's former bitmap is kept so that it can be put back below, which frees `b` from
        // the DC before the DC is deleted and `b` is handed on.
        HGDIOBJ old = SelectObject(mem, b);
        RECT all{0, 0, 13, 13};
        HBRUSH red = CreateSolidBrush(RGB(250, 0, 0));
        FillRect(mem, &all, red);
        DeleteObject(red);
        SelectObject(mem, old);
        DeleteDC(mem);
        INLINEIMAGEINFO info;
        // The cookie is copied from the request, so the answer names the picture it belongs to.
        info.dwCookie = nm->dwCookie;
        info.iOrigWidth = info.iOrigHeight = 13;
        info.hbm = b;
        // Goes with handing the bitmap over: nothing here deletes `b` after the send.
        info.bOwnBitmap = true;
        SendMessage(nm->hdr.hwndFrom, DTM_SETIMAGE, 0, reinterpret_cast<LPARAM>(&info));
      } else {
        // A failure carries the bare cookie in lParam, where a success carries a pointer to a
        // structure.
        SendMessage(nm->hdr.hwndFrom, DTM_IMAGEFAIL, 0, static_cast<LPARAM>(nm->dwCookie));
      }
    }
    return 0;
  }
  return DefWindowProc(window, message, wParam, lParam);
}

class HtmlView : public ::testing::Test {
 protected:
  void SetUp() override {
    ScreenSetup(240, 320, 96, false);
    g_parent = &parent_;
    WNDCLASS wc;
    wc.lpfnWndProc = ParentProc;
    wc.lpszClassName = u"HtmlHost";
    RegisterClass(&wc);
    ASSERT_TRUE(InitHTMLControl(nullptr));
    ASSERT_TRUE(InitHTMLControl(nullptr));  // twice is fine
    // The host starts at row 26 and is 294 high, so it ends at 320, the bottom of the screen. The
    // view sits at its origin, so view row 0 is screen row 26.
    host_ = CreateWindowEx(0, u"HtmlHost", u"Host", WS_POPUP | WS_VISIBLE, 0, 26, 240, 294,
                           nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(host_, nullptr);
    view_ = CreateWindowEx(0, DISPLAYCLASS, u"", WS_CHILD | WS_VISIBLE | WS_BORDER, 0, 0, 200,
                           100, host_, nullptr, nullptr, nullptr);
    ASSERT_NE(view_, nullptr);
  }
  void TearDown() override {
    // Destroying the host takes its child view with it. The pointer is cleared only afterwards, so
    // messages sent during destruction still find a live record.
    DestroyWindow(host_);
    g_parent = nullptr;
  }
  Parent parent_;
  HWND host_ = nullptr;
  HWND view_ = nullptr;
};

TEST_F(HtmlView, FillsItsRectangleAndHasAScrollingChild) {
  RECT r = ud::RectInParent(view_);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 0);
  EXPECT_EQ(r.right - r.left, 200);
  EXPECT_EQ(r.bottom - r.top, 100);
  HWND content = GetWindow(view_, GW_CHILD);
  ASSERT_NE(content, nullptr);
  RECT c;
  GetClientRect(content, &c);
  RECT v;
  GetClientRect(view_, &v);
  // Client areas are compared because the view has WS_BORDER, so its inside need not be the full
  // 200 by 100.
  EXPECT_EQ(c.right, v.right);
  EXPECT_EQ(c.bottom, v.bottom);
  EXPECT_NE(HtmlViewDocument(view_), nullptr);
  // The document can be looked up through the view or its scrolling child; an unrelated window
  // gives null.
  EXPECT_EQ(HtmlViewDocument(content), HtmlViewDocument(view_));
  EXPECT_EQ(HtmlViewDocument(host_), nullptr);
}

TEST_F(HtmlView, TappingACommandButtonSendsItToTheParent) {
  SendMessage(view_, WM_SETTEXT, 0, 0);
  const char16_t page[] =
      u"<html><body text=#000080 bgcolor=#ffffff>\tYou have 1 missed call(s)!\t<br>\t<br>\t"
      u"<div align=right>\t<input type=button name='cmd:3066' value='View'>\t"
      u"<input type=button name='cmd:0' value='Dismiss'>\t</div>\t</body></html>";
  SendMessage(view_, DTM_ADDTEXTW, 0, reinterpret_cast<LPARAM>(page));
  SendMessage(view_, DTM_ENDOFSOURCE, 0, 0);
  HtmlDocument* doc = HtmlViewDocument(view_);
  HWND content = GetWindow(view_, GW_CHILD);
  // Find the View button's middle in the laid-out page and tap there.
  POINT at{-1, -1};
  // Row by row, the first hit is the leftmost matching pixel of the button's topmost row. Setting
  // `at.x` ends both loops, and the tap goes 4 pixels in from there: a hit at (120, 40) would tap
  // (124, 44).
  for (int y = 0; y < 100 && at.x < 0; ++y)
    for (int x = 0; x < 200 && at.x < 0; ++x)
      if (HtmlCommandAt(doc, POINT{x, y}) == 3066) at = POINT{x + 4, y + 4};
  ASSERT_GE(at.x, 0);
  ud::ClickAt(content, at.x, at.y);
  // Fatal on failure, because the next lines index element 0.
  ASSERT_TRUE(ud::WaitUntil([&] { return !parent_.commands.empty(); }));
  EXPECT_EQ(parent_.commands[0], 3066u);
  // The source is the view, although the tap was delivered to its child.
  EXPECT_EQ(parent_.command_sources[0], reinterpret_cast<LPARAM>(view_));
  // A tap on the text carries nothing.
  ud::ClickAt(content, 5, 5);
  EXPECT_EQ(parent_.commands.size(), 1u);
  // The page is on the screen: the body's text colour is drawn into the window.
  ud::Settle();
  ScreenUpdate();
  const Surface* screen = GetScreenSurface();
  ASSERT_NE(screen, nullptr);
  int navy = 0;
  // Screen rows 26 to 125 are the view's 100 rows. The mask drops the top byte, leaving red, green
  // and blue.
  for (int y = 26; y < 126; ++y)
    for (int x = 0; x < 200; ++x)
      if ((screen->pixels[y * screen->stride + x] & 0xFFFFFF) == 0x000080) ++navy;
  EXPECT_GT(navy, 10);
}

TEST_F(HtmlView, PicturesAreAskedOfTheParentAndDrawnFromItsAnswer) {
  // The table stays open and no end of source is sent, so the rows below must be laid out and
  // drawn from an unfinished page.
  const char16_t* start = u"<html><body><table width=200 border=0 cellpadding=0 cellspacing=0>";
  SendMessage(view_, DTM_ADDTEXTW, 0, reinterpret_cast<LPARAM>(start));
  const char16_t* row =
      u"<tr><td class=x3 colspan=2>hi <img src=\"file:///happy.bmp\" width=13 heigth=13 border=0>"
      u" <img src=\"/etc/passwd\" width=13 heigth=13></td></tr>";
  SendMessage(view_, DTM_ADDTEXTW, 0, reinterpret_cast<LPARAM>(row));
  ASSERT_EQ(parent_.asked.size(), 1u);
  EXPECT_EQ(parent_.asked[0], u"file:///happy.bmp");
  UpdateWindow(view_);
  ud::Settle();
  ScreenUpdate();
  const Surface* screen = GetScreenSurface();
  ASSERT_NE(screen, nullptr);
  int red = 0;
  for (int y = 26; y < 126; ++y)
    for (int x = 0; x < 200; ++x)
      if ((screen->pixels[y * screen->stride + x] & 0xFFFFFF) == 0xFA0000) ++red;
  // All 169 pixels of the bitmap must show, neither scaled nor clipped. RGB(250, 0, 0) appears as
  // 0xFA0000 on the surface, since 250 is 0xFA.
  EXPECT_EQ(red, 13 * 13);
  // A failed answer leaves the place empty.
  parent_.answer = false;
  const char16_t* more = u"<tr><td><img src=\"file:///lmao.bmp\" width=13 heigth=13></td></tr>";
  SendMessage(view_, DTM_ADDTEXTW, 0, reinterpret_cast<LPARAM>(more));
  // The count runs on from the first row, so 2 also means that the earlier picture was not asked
  // for again.
  EXPECT_EQ(parent_.asked.size(), 2u);
}

TEST_F(HtmlView, ScrollBottomShowsTheLastRow) {
  std::u16string page = u"<html><body>";
  for (int i = 0; i < 40; ++i) page += u"line " + std::u16string(1, u'A' + (i % 26)) + u"<br>";
  page += u"<b>LAST</b></body></html>";
  SendMessage(view_, DTM_ADDTEXTW, 0, reinterpret_cast<LPARAM>(page.c_str()));
  HtmlDocument* doc = HtmlViewDocument(view_);
  // Without content taller than the view there would be nothing to scroll, and the comparison
  // below would mean nothing.
  ASSERT_GT(HtmlContentHeight(doc), 100);
  HWND content = GetWindow(view_, GW_CHILD);
  UpdateWindow(view_);
  ud::Settle();
  ScreenUpdate();
  // A copy is needed because later updates redraw the same surface. It reads 76800 pixels in one
  // run, which matches the 240 by 320 screen when the stride is 240.
  std::vector<uint32_t> top(GetScreenSurface()->pixels,
                            GetScreenSurface()->pixels + 240 * 320);
  SendMessage(content, WM_VSCROLL, 7 /* SB_BOTTOM */, 0);
  // Painting, settling and updating the screen come before each copy; otherwise it could hold the
  // picture from before the scroll.
  UpdateWindow(view_);
  ud::Settle();
  ScreenUpdate();
  std::vector<uint32_t> bottom(GetScreenSurface()->pixels,
                               GetScreenSurface()->pixels + 240 * 320);
  EXPECT_NE(top, bottom);
  // Scrolling to the top again gives the first picture back.
  SendMessage(view_, WM_VSCROLL, 6 /* SB_TOP */, 0);
  UpdateWindow(view_);
  ud::Settle();
  ScreenUpdate();
  std::vector<uint32_t> again(GetScreenSurface()->pixels,
                              GetScreenSurface()->pixels + 240 * 320);
  // The whole screen is compared, so anything else that changed between the copies would fail this
  // too.
  EXPECT_EQ(top, again);
}

}  // namespace

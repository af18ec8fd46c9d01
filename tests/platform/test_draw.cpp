// Drawing and layout helpers: the short-screen test, the resize of a bitmap strip cell by
// cell, an icon redrawn at another size with its mask, and a dialog laid out again from
// its template.
#include "platform/draw.h"

#include <gtest/gtest.h>

#include "os/user/controls.h"
#include "os/user/dialog.h"
#include "os/user/icon.h"
#include "os/kernel/paths.h"
#include "platform/widgets.h"
#include "tests/support/bmp_file.h"
#include "tests/support/temp_root.h"
#include "tests/support/ui_driver.h"

using namespace os;
namespace ud = ui_driver;

namespace {

// Each test first fixes a simulated screen with ScreenSetup, so expected sizes depend on a known
// dpi, then calls one helper and checks the result through GDI or window queries. Strip supplies a
// bitmap whose cells can be told apart by colour, and PixelOf reads single pixels back to prove
// what landed where. The dialog tests register a template, create the dialog, push its controls
// out of place and compare them after the fit with the template.
TEST(ScreenIsShort, ByHeightInUnitsOf96Dpi) {
  struct Case {
    int w, h, dpi;
    bool short_screen;
  } cases[] = {{240, 240, 96, true}, {240, 320, 96, false}, {480, 640, 192, false}, {480, 480, 192, true},
               {320, 240, 96, true}, {240, 319, 96, true}};
  for (const Case& c : cases) {
    ScreenSetup(c.w, c.h, c.dpi, false);
    // The height is judged after scaling to 96 dpi: 640 at 192 dpi counts as 320 and is not short,
    // while 480 at 192 dpi counts as 240 and is. The 319 case pins the limit just below 320, and
    // the width plays no part.
    EXPECT_EQ(qxScreenIsShort(), c.short_screen) << c.w << "x" << c.h << "@" << c.dpi;
  }
}

// A strip of three cells, red, green and blue.
HBITMAP Strip(int cell_w, int cell_h) {
  HBITMAP b = CreateCompatibleBitmap(nullptr, cell_w * 3, cell_h);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, b);
  const COLORREF colours[3] = {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255)};
  for (int i = 0; i < 3; ++i) {
    // The right edge is exclusive, so neighbouring cells share a boundary without overlapping:
    // with 32-pixel cells, cell 1 fills columns 32 to 63.
    RECT r{i * cell_w, 0, (i + 1) * cell_w, cell_h};
    HBRUSH brush = CreateSolidBrush(colours[i]);
    FillRect(dc, &r, brush);
    DeleteObject(brush);
  }
  // The bitmap has to leave the DC before it is returned, since a bitmap can be selected into only
  // one DC at a time and PixelOf selects it into another. The caller owns the result and must
  // delete it.
  SelectObject(dc, old);
  DeleteDC(dc);
  return b;
}

// Reads one pixel through a temporary memory DC. The bitmap must not be selected into another DC
// at the time of the call; it is released again before returning, so calls can follow one another.
COLORREF PixelOf(HBITMAP b, int x, int y) {
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, b);
  COLORREF c = GetPixel(dc, x, y);
  SelectObject(dc, old);
  DeleteDC(dc);
  return c;
}

TEST(BitmapResize, StripOfThreeCellsTakesItsWidthFromTheHeight) {
  ScreenSetup(240, 320, 96, false);
  HBITMAP b = Strip(32, 32);
  HBITMAP before = b;
  // Sizes are given per cell, not for the strip, and a 0 is derived from the other side. Here 32 x
  // 32 cells at height 16 become 16 wide, so the three columns make 48 x 16.
  ASSERT_EQ(qxBitmapResize(&b, 0, 16, 3, 1), 1);
  EXPECT_NE(b, before);
  BITMAP bm;
  ASSERT_GT(GetObject(b, sizeof bm, &bm), 0);
  EXPECT_EQ(bm.bmWidth, 48);
  EXPECT_EQ(bm.bmHeight, 16);
  // Each cell in its place.
  EXPECT_EQ(PixelOf(b, 8, 8), RGB(255, 0, 0));
  // Samples are taken at cell centres, away from edges: 24 is the middle of columns 16 to 31, and
  // 40 the middle of columns 32 to 47.
  EXPECT_EQ(PixelOf(b, 24, 8), RGB(0, 255, 0));
  EXPECT_EQ(PixelOf(b, 40, 8), RGB(0, 0, 255));
  // The current cell size: 1, the same bitmap.
  HBITMAP same = b;
  EXPECT_EQ(qxBitmapResize(&b, 16, 16, 3, 1), 1);
  EXPECT_EQ(b, same);
  // The height from the width, rounded: 3 columns of 10 x 7 cells to width 15 -> 11 (10.5 up).
  HBITMAP odd = CreateCompatibleBitmap(nullptr, 30, 7);
  // The 30-pixel width is divided by the 3 columns first, giving 10 x 7 cells; 7 * 15 / 10 is then
  // rounded to the nearest pixel.
  ASSERT_EQ(qxBitmapResize(&odd, 15, 0, 3, 1), 1);
  ASSERT_GT(GetObject(odd, sizeof bm, &bm), 0);
  EXPECT_EQ(bm.bmWidth, 45);
  EXPECT_EQ(bm.bmHeight, 11);
  DeleteObject(odd);
  DeleteObject(b);
}

TEST(BitmapResize, RefusesWhatItCannotDo) {
  ScreenSetup(240, 320, 96, false);
  HBITMAP b = Strip(8, 8);
  HBITMAP null_bitmap = nullptr;
  EXPECT_EQ(qxBitmapResize(nullptr, 8, 8, 1, 1), 0);
  EXPECT_EQ(qxBitmapResize(&null_bitmap, 8, 8, 1, 1), 0);
  // With both sides 0 there is nothing to derive a size from.
  EXPECT_EQ(qxBitmapResize(&b, 0, 0, 3, 1), 0);
  EXPECT_EQ(qxBitmapResize(&b, 8, 8, 0, 1), 0);
  EXPECT_EQ(qxBitmapResize(&b, 8, 8, 3, 0), 0);
  EXPECT_EQ(qxBitmapResize(&b, 8, 8, 100, 1), 0);  // cells narrower than a pixel
  EXPECT_EQ(qxBitmapResize(&b, 100000, 8, 3, 1), 0);  // larger than a bitmap may be
  BITMAP bm;
  ASSERT_GT(GetObject(b, sizeof bm, &bm), 0);
  // Still 3 cells of 8 pixels: the refused calls left both the handle and its bitmap as they were.
  EXPECT_EQ(bm.bmWidth, 24);
  DeleteObject(b);
  HBITMAP stale = Strip(8, 8);
  DeleteObject(stale);
  // A handle that is not null but whose bitmap is already deleted must also be reported as a
  // failure.
  EXPECT_EQ(qxBitmapResize(&stale, 4, 4, 3, 1), 0);
}

TEST(IconScale, RedrawnAtTheNewSizeWithItsMask) {
  ScreenSetup(240, 320, 96, false);
  TempRoot root;
  const std::string path = root.root() + "/i.bmp";
  // Transparent left half, red right half.
  ASSERT_TRUE(WriteBmp24(path, 16, 16, [](int x, int) { return x < 8 ? 0xFF00FFu : 0xFF0000u; }));
  HICON icon = LoadIconFile(path.c_str());
  ASSERT_NE(icon, nullptr);
  // The call replaces the handle in place, so the former value is kept to check what became of
  // that icon.
  HICON old = icon;
  ASSERT_NE(qxIconScale(&icon, 32, 32), 0);
  EXPECT_NE(icon, old);
  EXPECT_FALSE(GetIconSize(old, nullptr, nullptr));  // the old one was destroyed
  int w = 0, h = 0;
  ASSERT_TRUE(GetIconSize(icon, &w, &h));
  EXPECT_EQ(w, 32);
  EXPECT_EQ(h, 32);
  HBITMAP page = CreateCompatibleBitmap(nullptr, 32, 32);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ prev = SelectObject(dc, page);
  RECT all{0, 0, 32, 32};
  // The page is painted in a colour the icon does not contain, so that a masked pixel shows up as
  // untouched background.
  HBRUSH green = CreateSolidBrush(RGB(0, 128, 0));
  FillRect(dc, &all, green);
  DeleteObject(green);
  ASSERT_TRUE(DrawIcon(dc, 0, 0, icon));
  // Doubling the size moves the edge between the halves from x = 8 to x = 16, so 15 is the last
  // transparent column and 16 the first red one. The pixel at 31, 31 shows that the drawing
  // reaches the far corner.
  EXPECT_EQ(GetPixel(dc, 15, 5), RGB(0, 128, 0));
  EXPECT_EQ(GetPixel(dc, 16, 5), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(dc, 31, 31), RGB(255, 0, 0));
  SelectObject(dc, prev);
  DeleteDC(dc);
  DeleteObject(page);
  DestroyIcon(icon);
  HICON none = nullptr;
  EXPECT_EQ(qxIconScale(&none, 32, 32), 0);
}

constexpr int kFitDialog = 7701;
const DialogItem kFitItems[] = {
    {u"static", u"Name:", 101, 4, 4, 40, 10, SS_LEFT | WS_VISIBLE, 0},
    {u"edit", u"", 102, 48, 4, 80, 12, WS_BORDER | WS_VISIBLE, 0},
    {u"button", u"OK", 103, 4, 24, 50, 14, BS_PUSHBUTTON | WS_VISIBLE, 0},
    {u"static", u"#150", 104, 60, 24, 20, 20, SS_BITMAP | WS_VISIBLE, 0},
    {u"listbox", u"", 105, 4, 44, 124, 40, WS_BORDER | WS_VISIBLE, 0},
};
// Positions and sizes are in dialog units, not pixels. The count near the end must be kept equal
// to the number of entries in kFitItems.
const DialogTemplate kFit{WS_POPUP | WS_VISIBLE, 0, 0, 0, 140, 100, u"Fit", u"Tahoma", 8, kFitItems, 5};

TEST(DialogFit, ControlsReturnToTheirTemplatePlacesAtEachDpi) {
  for (int dpi : {96, 192}) {
    TempRoot root;
    const std::string dir = root.root() + "/res";
    ASSERT_TRUE(MakeDirs(dir));
    root.SetEnv("DUVRA_RES", dir.c_str());
    // This is the picture that the static item named "#150" loads by number from the resource
    // folder, so it must exist before the dialog is created.
    ASSERT_TRUE(WriteBmp24(dir + "/150.bmp", 6, 6, [](int, int) { return 0x00FF00u; }));
    // Pixels grow with the dpi, 240 x 320 at 96 and 480 x 640 at 192, so both rounds describe a
    // screen of the same logical size.
    ScreenSetup(240 * dpi / 96, 320 * dpi / 96, dpi, false);
    ASSERT_TRUE(RegisterDialogTemplate(nullptr, kFitDialog, &kFit));
    HWND dialog = CreateDialogParam(nullptr, kFitDialog, nullptr, nullptr, 0);
    ASSERT_NE(dialog, nullptr);
    HWND list = GetDlgItem(dialog, 105);
    for (int i = 0; i < 30; ++i) SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"entry"));
    SendMessage(list, LB_SETCURSEL, 25, 0);
    // Scrolling back to the top leaves entry 25 selected but out of view, which gives the fit
    // something to correct.
    SendMessage(list, LB_SETTOPINDEX, 0, 0);
    // The screen turned: everything was moved and the texts changed.
    for (int id : {101, 102, 103, 104, 105}) MoveWindow(GetDlgItem(dialog, id), 1, 1, 5, 5, false);
    SetDlgItemText(dialog, 101, u"changed");
    SetDlgItemText(dialog, 102, u"typed");
    qxDialogFit(nullptr, dialog, kFitDialog);
    for (const DialogItem& item : kFitItems) {
      RECT want{item.x, item.y, item.x + item.cx, item.y + item.cy};
      // MapDialogRect turns the template's units into pixels for this dialog, so the expected
      // places follow its font and dpi instead of being fixed numbers.
      MapDialogRect(dialog, &want);
      RECT got = ud::RectInParent(GetDlgItem(dialog, item.id));
      EXPECT_EQ(got.left, want.left) << item.id << " at " << dpi;
      EXPECT_EQ(got.top, want.top) << item.id;
      EXPECT_EQ(got.right, want.right) << item.id;
      EXPECT_EQ(got.bottom, want.bottom) << item.id;
    }
    // The label's text comes back from the template, unlike the edit's, which belongs to the user.
    EXPECT_EQ(ud::Text(GetDlgItem(dialog, 101)), u"Name:");
    EXPECT_EQ(ud::Text(GetDlgItem(dialog, 102)), u"typed");  // an edit keeps what was typed
    HBITMAP shown = reinterpret_cast<HBITMAP>(SendDlgItemMessage(dialog, 104, STM_GETIMAGE, IMAGE_BITMAP, 0));
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(PixelOf(shown, 2, 2), RGB(0, 255, 0));
    EXPECT_EQ(SendMessage(list, LB_GETCURSEL, 0, 0), 25);
    EXPECT_GT(SendMessage(list, LB_GETTOPINDEX, 0, 0), 0);  // the selection scrolled into view
    // A template that is not there: nothing moves.
    MoveWindow(GetDlgItem(dialog, 101), 1, 1, 5, 5, false);
    qxDialogFit(nullptr, dialog, 9999);
    // The control was put at x = 1 with width 5, so a right edge of 6 means it was left alone.
    EXPECT_EQ(ud::RectInParent(GetDlgItem(dialog, 101)).right, 6);
    DestroyWindow(dialog);
  }
}

TEST(DialogFit, AComboBoxKeepsItsClosedHeight) {
  TempRoot root;
  ScreenSetup(240, 320, 96, false);
  static const DialogItem items[] = {
      {u"combobox", u"", 201, 4, 4, 80, 60, CBS_DROPDOWNLIST | WS_VSCROLL | WS_VISIBLE, 0},
      {u"combobox", u"", 202, 4, 20, 80, 60, CBS_DROPDOWN | WS_VSCROLL | WS_VISIBLE, 0},
  };
  static const DialogTemplate t{WS_POPUP | WS_VISIBLE, 0, 0, 0, 140, 100, u"Fit", u"Tahoma", 8, items, 2};
  ASSERT_TRUE(RegisterDialogTemplate(nullptr, 7702, &t));
  HWND dialog = CreateDialogParam(nullptr, 7702, nullptr, nullptr, 0);
  ASSERT_NE(dialog, nullptr);
  for (int id : {201, 202}) {
    HWND combo = GetDlgItem(dialog, id);
    const RECT before = ud::RectInParent(combo);
    // Only the place and width are disturbed; the closed height is passed on unchanged, so any
    // difference afterwards comes from the fit.
    MoveWindow(combo, 1, 1, 5, before.bottom - before.top, false);
    qxDialogFit(nullptr, dialog, 7702);
    const RECT after = ud::RectInParent(combo);
    EXPECT_EQ(after.top, before.top) << id;
    // The template's height of 60 units includes the room for the dropped list, so it must not be
    // compared with the closed box as the other test does for its controls.
    EXPECT_EQ(after.bottom - after.top, before.bottom - before.top) << id << ": the list's room is not the box";
  }
  DestroyWindow(dialog);
}

}  // namespace

// The list-view wrapper on the layer's list view: creation once, columns and sub-items,
// selection of the last added item, the data of the selection, icons at the screen's dpi,
// colours (pixel checks), and every call harmless without a window.
#include "platform/listview.h"

#include <gtest/gtest.h>

#include <string>

#include "os/gdi/gdi.h"
#include "os/user/icon.h"
#include "os/kernel/paths.h"
#include "tests/support/bmp_file.h"
#include "tests/support/temp_root.h"
#include "tests/support/ui_driver.h"

using namespace os;
namespace ud = ui_driver;

namespace {

// Tests call Open, adjust desc_ if they need to, and only then create the list, because the create
// call reads the descriptor. The window, font and image list it makes are kept in desc_ and are
// released through it.
class ListView : public ::testing::Test {
 protected:
  void Open(int dpi) {
    // The screen is set up before any window exists. Sizes grow with the dpi: at 192 the 240 x 320
    // screen becomes 480 x 640 and the 200 x 150 list 400 x 300.
    ScreenSetup(240 * dpi / 96, 320 * dpi / 96, dpi, false);
    RegisterWindowClass(u"ListHost", DefWindowProc);
    host_ = CreateWindowEx(0, u"ListHost", u"", WS_POPUP | WS_VISIBLE, 0, GetTaskBarHeight(), 240 * dpi / 96,
                           200 * dpi / 96, nullptr, nullptr, nullptr, nullptr);
    desc_.control_id = 3001;
    desc_.x = 0;
    desc_.y = 0;
    desc_.width = 200 * dpi / 96;
    desc_.height = 150 * dpi / 96;
    // Width 0 means the column is not created, so by default the list has two columns, from
    // entries 0 and 2.
    desc_.column_width[0] = 100;
    desc_.column_width[1] = 0;
    desc_.column_width[2] = 60;
  }
  // The list goes before its host, since destroying a parent window destroys its children too.
  // host_ may be null here, when a test never called Open or has destroyed the host itself.
  void TearDown() override {
    qxListViewDestroy(&desc_);
    if (host_) DestroyWindow(host_);
  }
  // The row travels in wParam and the column in the LVITEM. The zeroed buffer makes a column
  // without text read as an empty string.
  std::u16string SubText(int item, int sub) {
    char16_t text[64] = {};
    LVITEM it;
    it.iSubItem = sub;
    it.pszText = text;
    it.cchTextMax = 64;
    SendMessage(desc_.window, LVM_GETITEMTEXTW, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&it));
    return text;
  }
  TempRoot root_;
  HWND host_ = nullptr;
  ListViewDesc desc_;
};

TEST_F(ListView, CreatedOnceWithStylesColumnsAndFont) {
  Open(96);
  desc_.header = 0;
  desc_.bold = 1;
  desc_.font_size = 9;
  ASSERT_EQ(qxListViewCreate(host_, nullptr, &desc_), 1);
  HWND first = desc_.window;
  ASSERT_NE(first, nullptr);
  // A second create on the same descriptor reports success and keeps the existing window.
  EXPECT_EQ(qxListViewCreate(host_, nullptr, &desc_), 1);
  EXPECT_EQ(desc_.window, first);
  const DWORD style = static_cast<DWORD>(GetWindowLongPtr(first, GWL_STYLE));
  EXPECT_TRUE(style & LVS_REPORT);
  EXPECT_TRUE(style & LVS_SINGLESEL);
  EXPECT_TRUE(style & LVS_NOCOLUMNHEADER);
  EXPECT_TRUE(style & WS_VSCROLL);
  EXPECT_FALSE(style & (LVS_SORTASCENDING | LVS_SORTDESCENDING));  // sort < 0: unsorted
  EXPECT_TRUE(GetWindowLongPtr(first, GWL_EXSTYLE) & WS_EX_CLIENTEDGE);
  EXPECT_TRUE(SendMessage(first, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0) & LVS_EX_FULLROWSELECT);
  EXPECT_EQ(GetDlgCtrlID(first), 3001);
  // Columns 0 and 2 exist; column 1 (width 0) does not.
  EXPECT_EQ(SendMessage(first, LVM_GETCOLUMNWIDTH, 0, 0), 100);
  // The control numbers its columns without gaps, so its column 1 is entry 2 of column_width, 60
  // wide.
  EXPECT_EQ(SendMessage(first, LVM_GETCOLUMNWIDTH, 1, 0), 60);
  // 9 points at 96 dpi are 96 * 9 / 72 = 12 pixels; the negative sign asks for character height,
  // not cell height.
  EXPECT_EQ(desc_.font_description.lfHeight, -(96 * 9 / 72));
  EXPECT_EQ(desc_.font_description.lfWeight, 700);
  EXPECT_EQ(std::u16string(desc_.font_description.lfFaceName), u"Tahoma");
}

TEST_F(ListView, ItemsSubItemsSelectionAndData) {
  Open(96);
  // Only column 0 is left, so the "sub one" text given below has no column to land in.
  desc_.column_width[1] = 0;
  desc_.column_width[2] = 0;
  ASSERT_EQ(qxListViewCreate(host_, nullptr, &desc_), 1);
  EXPECT_EQ(qxListViewSelectedParam(&desc_), -1);  // empty list
  // The number after the three texts is the item's data, which the selection calls return and the
  // remove call searches for.
  qxListViewAdd(&desc_, u"Alice", u"sub one", nullptr, 11, 0, 0);
  qxListViewAdd(&desc_, u"Bob", nullptr, nullptr, 22, 0, 0);
  qxListViewAdd(&desc_, u"Carol", nullptr, nullptr, 33, 0, 0);
  EXPECT_EQ(desc_.item_count, 3);
  EXPECT_EQ(SendMessage(desc_.window, LVM_GETITEMCOUNT, 0, 0), 3);
  // Column 1 does not exist: the sub-item text was not set.
  EXPECT_EQ(SubText(0, 1), u"");
  EXPECT_EQ(SubText(0, 0), u"Alice");
  // The last added item is selected and focused, and only it.
  EXPECT_EQ(SendMessage(desc_.window, LVM_GETITEMSTATE, 2, LVIS_SELECTED | LVIS_FOCUSED),
            static_cast<LRESULT>(LVIS_SELECTED | LVIS_FOCUSED));
  EXPECT_EQ(SendMessage(desc_.window, LVM_GETSELECTEDCOUNT, 0, 0), 1);
  EXPECT_EQ(qxListViewSelectedParam(&desc_), 33);
  qxListViewSelect(&desc_, 0);
  EXPECT_EQ(qxListViewSelectedParam(&desc_), 11);
  EXPECT_EQ(qxListViewFocusedParam(&desc_), 11);
  // Direction 0 moves the selection up and 1 moves it down; at the first row an upward move leaves
  // it alone.
  qxListViewMove(&desc_, 0);  // not above the first
  EXPECT_EQ(qxListViewSelectedParam(&desc_), 11);
  qxListViewMove(&desc_, 1);
  EXPECT_EQ(qxListViewSelectedParam(&desc_), 22);
  // Removal goes by the item's data, not its row: 22 is Bob. No item carries 99, so that call
  // returns 0.
  EXPECT_EQ(qxListViewRemove(&desc_, 22), 1);
  EXPECT_EQ(desc_.item_count, 2);
  EXPECT_EQ(qxListViewRemove(&desc_, 99), 0);
  qxListViewClear(&desc_);
  EXPECT_EQ(desc_.item_count, 0);
  EXPECT_EQ(qxListViewSelectedParam(&desc_), -1);
}

TEST_F(ListView, WithSubItemColumnsTheTextsLand) {
  Open(96);
  // With three non-zero widths, the control's column numbers equal the descriptor's indexes.
  desc_.column_width[1] = 50;
  ASSERT_EQ(qxListViewCreate(host_, nullptr, &desc_), 1);
  qxListViewAdd(&desc_, u"555-0100", u"12:30", u"", 7, 0, 2);
  EXPECT_EQ(SubText(0, 1), u"12:30");
  EXPECT_EQ(SubText(0, 2), u"");
  // State image 2 is kept as state-image index 3.
  EXPECT_EQ(SendMessage(desc_.window, LVM_GETITEMSTATE, 0, LVIS_STATEIMAGEMASK), static_cast<LRESULT>(3u << 12));
}

// Open is not called, so the descriptor has no window. The query calls then answer as they do for
// an empty list or an unknown item: -1 and 0.
TEST_F(ListView, EveryCallWithoutAWindowDoesNothing) {
  ListViewDesc none;
  qxListViewAdd(&none, u"x", nullptr, nullptr, 1, 0, 0);
  qxListViewClear(&none);
  qxListViewSelect(&none, 0);
  qxListViewColumnsSet(&none, 1, 2, 3);
  qxListViewColorsSet(&none);
  qxListViewMove(&none, 1);
  EXPECT_EQ(qxListViewSelectedParam(&none), -1);
  EXPECT_EQ(qxListViewRemove(&none, 1), 0);
  EXPECT_EQ(none.item_count, 0);
  qxListViewDestroy(&none);
  EXPECT_EQ(none.window, nullptr);
}

TEST_F(ListView, IconsAreScaledToTheScreenAndMissingOnesLeftOut) {
  Open(192);
  std::string dir = root_.root() + "/res";
  ASSERT_TRUE(MakeDirs(dir));
  // The folder must be set before the create call, which loads the icons.
  root_.SetEnv("DUVRA_RES", dir.c_str());
  ASSERT_TRUE(WriteBmp24(dir + "/icon-201.bmp", 16, 16, [](int, int) { return 0x00C000u; }));
  // Magenta (0xFF00FF) marks the transparent pixels; in icon 203 it fills the left 8 of 16
  // columns.
  ASSERT_TRUE(WriteBmp24(dir + "/icon-203.bmp", 16, 16,
                         [](int x, int) { return x < 8 ? 0xFF00FFu : 0x0000C0u; }));
  desc_.icon_ids[0] = 201;
  desc_.icon_ids[1] = 202;  // missing
  desc_.icon_ids[2] = 203;
  ASSERT_EQ(qxListViewCreate(host_, nullptr, &desc_), 1);
  int cx = 0, cy = 0;
  ASSERT_TRUE(ImageList_GetIconSize(desc_.image_list, &cx, &cy));
  EXPECT_EQ(cx, 32);
  EXPECT_EQ(cy, 32);
  // A missing icon leaves no gap: 203 is entry 2 of icon_ids but image 1 of the list.
  ASSERT_EQ(ImageList_GetImageCount(desc_.image_list), 2);
  // Image 1 is icon 203 at 32 x 32: its left half transparent over a white page.
  HBITMAP page = CreateCompatibleBitmap(nullptr, 32, 32);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, page);
  PatBlt(dc, 0, 0, 32, 32, WHITENESS);
  ASSERT_TRUE(ImageList_Draw(desc_.image_list, 1, dc, 0, 0, ILD_TRANSPARENT));
  // Scaling by 2 moves the colour edge from x = 8 to x = 16, so x = 4 shows the white page and x =
  // 20 the icon.
  EXPECT_EQ(GetPixel(dc, 4, 10), RGB(255, 255, 255));
  EXPECT_EQ(GetPixel(dc, 20, 10), RGB(0, 0, 0xC0));
  EXPECT_EQ(GetPixel(dc, 31, 31), RGB(0, 0, 0xC0));
  // GDI does not delete a bitmap that is still selected into a device context, so the old one is
  // put back first.
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(page);
}

TEST_F(ListView, BackgroundColourIsPaintedUnlessTheExtendedBitIsSet) {
  struct Case {
    int ex_bit;
    // An expect of 0 is not a colour to find; it selects the check that the background colour is
    // absent.
    COLORREF expect;
  } cases[] = {{0, RGB(0xE0, 0xE0, 0xFF)}, {1, 0}};
  for (const Case& c : cases) {
    ListViewDesc desc;
    Open(96);
    desc.width = 200;
    desc.height = 150;
    desc.column_width[0] = 100;
    desc.background_colour = RGB(0xE0, 0xE0, 0xFF);
    desc.ex_style_20000000 = c.ex_bit;
    ASSERT_EQ(qxListViewCreate(host_, nullptr, &desc), 1);
    EXPECT_EQ((SendMessage(desc.window, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0) & 0x20000000) != 0, c.ex_bit != 0);
    // Pending messages and painting must be finished before the surface is read.
    ud::Settle();
    UpdateWindow(desc.window);
    RECT on{};
    const Surface* s = GetWindowSurface(desc.window, &on);
    ASSERT_NE(s, nullptr);
    // The point (150, 140) lies right of the 100-wide column in an empty list, so only background
    // can show there. The mask drops the top byte. Surface pixels are 0xRRGGBB while a COLORREF is
    // 0xBBGGRR, hence the literal 0xE0E0FF below.
    const uint32_t pixel = s->pixels[(on.top + 140) * s->stride + on.left + 150] & 0xFFFFFF;
    if (c.expect != 0) {
      EXPECT_EQ(pixel, 0xE0E0FFu);
    } else {
      EXPECT_NE(pixel, 0xE0E0FFu);
    }
    // TearDown knows only desc_, so this local list is destroyed here, before its host. Clearing
    // host_ afterwards keeps TearDown from destroying the same window again.
    qxListViewDestroy(&desc);
    DestroyWindow(host_);
    host_ = nullptr;
  }
}

}  // namespace

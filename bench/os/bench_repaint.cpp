// Full repaint of a sample dialog (texts, a bitmap, an owner-drawn list view of call-log
// rows, edits, buttons, a tab strip, a trackbar and a progress bar) at 240 x 320 (96 dpi)
// and 480 x 640 (192 dpi): the dialog is invalidated, painted and the screen composed.
// Goal: under 5 ms a repaint. Beside it, the HTML view's layout and paint of a chat page.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "os/user/controls.h"
#include "os/user/dialog.h"
#include "os/gdi/gdi.h"
#include "os/html/html_document.h"
#include "os/user/window.h"

using namespace os;

namespace {

// SampleProc looks up kPicture, kList and kProgress by these ids; the others serve only as ids in
// the table below.
enum : int { kName = 101, kNotes = 102, kList = 103, kTabs = 104, kLevel = 105, kProgress = 106,
             kPicture = 107, kLabel = 108, kVibrate = 109 };

// Positions and sizes are in the units of the template's cx and cy, 146 by 196, and not in pixels.
// The controls reach 142 across and 194 down, so a control added below the buttons needs a larger
// cy in Repaint.
const DialogItem kItems[] = {
    {u"static", u"", kPicture, 4, 4, 30, 30, WS_VISIBLE | SS_BITMAP, 0},
    {u"static", u"Advanced SIP voice communication client.", kLabel, 38, 4, 104, 30,
     WS_VISIBLE | SS_LEFT, 0},
    {u"edit", u"sip:alice@example.invalid", kName, 4, 38, 138, 12,
     WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 0},
    {u"edit", u"first line\r\nsecond line", kNotes, 4, 52, 138, 22,
     WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_MULTILINE, 0},
    {u"button", u"Vibrate", kVibrate, 4, 76, 60, 10, WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 0},
    {u"SysListView32", u"", kList, 4, 88, 138, 64,
     WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL | LVS_OWNERDRAWFIXED | LVS_NOCOLUMNHEADER,
     WS_EX_CLIENTEDGE},
    {u"SysTabControl32", u"", kTabs, 4, 154, 138, 12, WS_VISIBLE, 0},
    {u"msctls_trackbar32", u"", kLevel, 4, 168, 90, 12, WS_VISIBLE | TBS_NOTICKS, 0},
    {u"msctls_progress32", u"", kProgress, 98, 170, 44, 8, WS_VISIBLE | WS_BORDER, 0},
    {u"button", u"OK", IDOK, 54, 182, 40, 12, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0},
    {u"button", u"Cancel", IDCANCEL, 102, 182, 40, 12, WS_VISIBLE | WS_TABSTOP, 0},
};

// Repaint sets both before it creates the dialog, because SampleProc uses them while the dialog is
// being initialised and drawn. They are deleted only once the dialog is gone.
HBITMAP g_mark = nullptr;
HFONT g_bold = nullptr;

// A call-log row: the type mark on a bitmap at the left, the number and the time.
INT_PTR SampleProc(HWND dlg, UINT message, WPARAM, LPARAM lParam) {
  if (message == WM_DRAWITEM) {
    auto* d = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
    HDC dc = d->hDC;
    RECT r = d->rcItem;
    // A brush is made and deleted for every row drawn, so that cost is part of the measured
    // repaint.
    HBRUSH back = CreateSolidBrush((d->itemState & ODS_SELECTED) ? RGB(255, 255, 128) : RGB(255, 255, 255));
    FillRect(dc, &r, back);
    DeleteObject(back);
    // The mark is scaled from 30 x 30 to a square as high as the row, and the text starts 2 pixels
    // to its right.
    int side = r.bottom - r.top;
    HDC mem = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(mem, g_mark);
    // White is the key colour: white pixels of the mark are skipped and the row's background,
    // yellow when selected, shows through.
    TransparentBlt(dc, r.left, r.top, side, side, mem, 0, 0, 30, 30, RGB(255, 255, 255));
    // The bitmap is taken out of the memory DC before the DC is deleted, since g_mark is used
    // again for the next row.
    SelectObject(mem, old);
    DeleteDC(mem);
    SetBkMode(dc, TRANSPARENT);
    HGDIOBJ old_font = SelectObject(dc, g_bold);
    SetTextColor(dc, RGB(0, 0, 0x60));
    RECT text{r.left + side + 2, r.top, r.right, r.bottom};
    // The row index supplies one digit, so rows differ: row 3 gives +493035551234.
    std::u16string number = u"+4930" + std::u16string(1, static_cast<char16_t>(u'0' + d->itemID % 10)) + u"5551234";
    DrawText(dc, number.c_str(), -1, &text, DT_LEFT | DT_TOP | DT_SINGLELINE);
    SetTextColor(dc, RGB(0x60, 0x60, 0));
    // Number and time share one rectangle, the number at its top left and the time at its bottom
    // right.
    DrawText(dc, u"07/04/2009 18:05:09", -1, &text, DT_RIGHT | DT_BOTTOM | DT_SINGLELINE);
    SelectObject(dc, old_font);
    return 1;
  }
  if (message == WM_INITDIALOG) {
    SendDlgItemMessage(dlg, kPicture, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(g_mark));
    HWND list = GetDlgItem(dlg, kList);
    LVCOLUMN col;
    // The mask tells the list view which fields to read; here only the width is set.
    col.mask = LVCF_WIDTH;
    col.cx = 200;
    SendMessage(list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&col));
    for (int i = 0; i < 8; ++i) {
      LVITEM item;
      item.mask = LVIF_TEXT | LVIF_PARAM;
      item.iItem = i;
      // pszText is a non-const pointer, hence an array instead of a literal. The word never shows
      // in a row, because WM_DRAWITEM composes its own text from the item index.
      char16_t text[] = u"row";
      item.pszText = text;
      item.lParam = i;
      SendMessage(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    }
    SendDlgItemMessage(dlg, kProgress, PBM_SETPOS, 40, 0);
    return 1;
  }
  return 0;
}

// Sets up the screen, the mark, the font and the dialog for density k, paints once untimed, then
// times full repaints. The screen must be set up first, as everything made after it depends on its
// size and dpi.
void Repaint(benchmark::State& state) {
  int k = static_cast<int>(state.range(0));
  ScreenSetup(240 * k, 320 * k, 96 * k, false);
  // The type-mark bitmap: a bevelled square with a white corner for the key colour.
  HDC screen = CreateCompatibleDC(nullptr);
  g_mark = CreateCompatibleBitmap(screen, 30, 30);
  HDC mem = CreateCompatibleDC(screen);
  HGDIOBJ old = SelectObject(mem, g_mark);
  RECT all{0, 0, 30, 30};
  // The white left around the inner square, 2 pixels on each side, is what TransparentBlt later
  // leaves out.
  FillRect(mem, &all, GetStockObject(WHITE_BRUSH));
  RECT inner{2, 2, 28, 28};
  DrawEdge(mem, &inner, EDGE_RAISED, BF_RECT | BF_MIDDLE);
  SelectObject(mem, old);
  DeleteDC(mem);
  DeleteDC(screen);
  LOGFONT lf;
  // A negative height asks for the character height in pixels. Ten points give -13 at 96 dpi (960
  // / 72, truncated) and -26 at 192 dpi.
  lf.lfHeight = -(10 * 96 * k / 72);
  lf.lfWeight = FW_BOLD;
  std::u16string face = u"Tahoma";
  face.copy(lf.lfFaceName, face.size());
  g_bold = CreateFontIndirect(&lf);
  DialogTemplate t;
  t.style = WS_POPUP | WS_VISIBLE | DS_SETFONT;
  t.cx = 146;
  t.cy = 196;
  t.caption = u"Sample";
  t.font_face = u"Tahoma";
  t.font_points = 8;
  t.items = kItems;
  t.item_count = static_cast<int>(std::size(kItems));
  HWND dlg = CreateDialogIndirectParam(nullptr, &t, nullptr, SampleProc, 0);
  if (!dlg) {
    state.SkipWithError("the sample dialog could not be made");
    return;
  }
  // The first paint happens here, so one-time costs of showing the dialog stay out of the loop.
  UpdateWindow(dlg);
  ScreenUpdate();
  // Every control is invalidated and painted, not only the dialog's own area.
  std::vector<HWND> windows{dlg};
  // The lambda captures nothing so that it can serve as a plain callback, and the vector reaches
  // it through the LPARAM. Returning true keeps the enumeration going.
  EnumChildWindows(
      dlg,
      [](HWND child, LPARAM list) {
        reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
        return true;
      },
      reinterpret_cast<LPARAM>(&windows));
  // Shows how much a round paints: the dialog and its 11 controls make 12, plus any windows the
  // controls create themselves.
  state.counters["windows"] = static_cast<double>(windows.size());
  for (auto _ : state) {
    // All windows are marked before any is painted. The dialog is first in the list, so its
    // background is painted before the controls that lie on it.
    for (HWND w : windows) InvalidateRect(w, nullptr, true);
    for (HWND w : windows) UpdateWindow(w);
    ScreenUpdate();
    benchmark::DoNotOptimize(GetScreenSurface());
  }
  // The window goes first because its picture control and list rows still use the bitmap and the
  // font.
  DestroyWindow(dlg);
  DeleteObject(g_bold);
  DeleteObject(g_mark);
}
BENCHMARK(Repaint)->Arg(1)->Arg(2)->ArgName("density")->Unit(benchmark::kMillisecond);

// The chat view's page after 30 messages: laid out again and painted at the view's size.
void HtmlChatPage(benchmark::State& state) {
  int k = static_cast<int>(state.range(0));
  HtmlDocument* doc = HtmlCreate(96 * k);
  HtmlAddStyle(doc, u".x1 { font-size:8.0pt; font-weight:bold; text-align:center; color:#ffff00; background:#000080}");
  HtmlAddStyle(doc, u".x2 { font-size:4.0pt; text-align:right; color:#606060; background:#c0c0ff}");
  HtmlAddStyle(doc, u".x3 { font-size:8.0pt; text-align:left; color:#000080; background:#e0e0ff}");
  HtmlAddText(doc, u"<html><title></title><body width=205><table width=200 border=0 cellpadding=0 cellspacing=0>", -1);
  // Each message adds two table rows, so the page has 60. The cell widths of 110 and 90 fill the
  // table's 200.
  for (int i = 0; i < 30; ++i)
    HtmlAddText(doc, u"<tr><td width=110 class=x1>alice</td><td nowrap width=90 class=x2>07/04/09 [18:05:09]</td></tr>"
                     u"<tr><td class=x3 colspan=2>are you coming to the meeting at ten? :)</td></tr>", -1);
  Surface* s = CreateSurface(220 * k, 200 * k, 96 * k, 96 * k);
  HDC dc = CreateSurfaceDC(s, RECT{0, 0, 220 * k, 200 * k}, POINT{});
  // The loop switches the width before it lays out, so the first round uses 219 * k and the next
  // 220 * k.
  int width = 220 * k;
  for (auto _ : state) {
    // Alternate widths so every round lays the page out again.
    width = width == 220 * k ? 219 * k : 220 * k;
    int h = HtmlLayout(doc, width);
    // Paints the page scrolled to its end, as a chat shows its newest lines. With k = 1 a page 900
    // high is offset by 700, and one shorter than the view by 0.
    HtmlPaint(doc, dc, std::max(0, h - 200 * k));
  }
  // The DC draws on the surface, so it is released before the surface is destroyed.
  ReleaseSurfaceDC(dc);
  DestroySurface(s);
  HtmlDestroy(doc);
}
BENCHMARK(HtmlChatPage)->Arg(1)->Arg(2)->ArgName("density")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// Dialogs from templates: control rectangles from dialog units at 96 and 192 dpi, a
// modal dialog driven by the test driver's taps and typing from another thread, a
// nested message box answered by the driver, the keyboard's dialog keys, and the
// dialog's picture against a reference.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "os/user/controls.h"
#include "os/user/dialog.h"
#include "os/gdi/gdi.h"
#include "os/user/window.h"
#include "tests/support/image_compare.h"
#include "tests/support/ui_driver.h"

using namespace os;
namespace ud = ui_driver;

namespace {

// These ids tie the template, SampleProc and the tests together. OK and Cancel use IDOK and
// IDCANCEL instead, because the dialog's own Enter and Escape handling sends those.
enum : int {
  kName = 101,
  kPassword = 102,
  kNotes = 103,
  kVibrate = 104,
  kRadioA = 105,
  kRadioB = 106,
  kCodec = 107,
  kProxy = 108,
  kList = 109,
  kView = 110,
  kTabs = 111,
  kLevel = 112,
  kProgress = 113,
  kAsk = 114,
  kLabel = 115,
  kGroup = 116,
};

// Positions and sizes are in dialog units, not pixels. The order of the items is the Tab order, so
// kName takes the first focus and kPassword follows it. WS_GROUP on A starts the radio group and
// WS_GROUP on the codec box ends it, which is why B must stay between them without that style.
const DialogItem kItems[] = {
    {u"static", u"Name:", kLabel, 4, 6, 30, 8, WS_VISIBLE | SS_LEFT, 0},
    {u"edit", u"", kName, 36, 4, 106, 12, WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 0},
    {u"edit", u"", kPassword, 36, 18, 106, 12, WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_PASSWORD, 0},
    {u"edit", u"", kNotes, 4, 32, 138, 22, WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_MULTILINE | ES_WANTRETURN, 0},
    {u"button", u" Options ", kGroup, 2, 56, 142, 26, WS_VISIBLE | BS_GROUPBOX, 0},
    {u"button", u"Vibrate", kVibrate, 6, 66, 44, 10, WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 0},
    {u"button", u"A", kRadioA, 56, 66, 30, 10, WS_VISIBLE | WS_TABSTOP | WS_GROUP | BS_AUTORADIOBUTTON, 0},
    {u"button", u"B", kRadioB, 90, 66, 30, 10, WS_VISIBLE | BS_AUTORADIOBUTTON, 0},
    {u"combobox", u"", kCodec, 4, 86, 68, 60, WS_VISIBLE | WS_TABSTOP | WS_GROUP | CBS_DROPDOWNLIST, 0},
    {u"combobox", u"", kProxy, 76, 86, 66, 60, WS_VISIBLE | WS_TABSTOP | CBS_DROPDOWN, 0},
    {u"listbox", u"", kList, 4, 102, 66, 30, WS_VISIBLE | WS_TABSTOP | WS_BORDER | WS_VSCROLL | LBS_NOTIFY, 0},
    {u"SysListView32", u"", kView, 76, 102, 66, 30,
     WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL | LVS_OWNERDRAWFIXED | LVS_NOCOLUMNHEADER,
     WS_EX_CLIENTEDGE},
    {u"SysTabControl32", u"", kTabs, 4, 136, 138, 14, WS_VISIBLE, 0},
    {u"msctls_trackbar32", u"", kLevel, 4, 152, 90, 14, WS_VISIBLE | WS_TABSTOP | TBS_NOTICKS, 0},
    {u"msctls_progress32", u"", kProgress, 98, 154, 44, 8, WS_VISIBLE | WS_BORDER, 0},
    {u"button", u"Ask", kAsk, 4, 170, 40, 14, WS_VISIBLE | WS_TABSTOP, 0},
    {u"button", u"OK", IDOK, 54, 170, 40, 14, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0},
    {u"button", u"Cancel", IDCANCEL, 102, 170, 40, 14, WS_VISIBLE | WS_TABSTOP, 0},
};

// The result points at kItems instead of copying it; the array is static, so the returned template
// stays valid. Each caller gets its own structure and may change the style, as the modal test
// does.
DialogTemplate SampleTemplate() {
  DialogTemplate t;
  t.style = WS_POPUP | WS_VISIBLE | DS_SETFONT;
  t.x = 0;
  t.y = 0;
  t.cx = 146;
  t.cy = 188;
  t.caption = u"Sample";
  t.font_face = u"Tahoma";
  t.font_points = 8;
  t.items = kItems;
  t.item_count = static_cast<int>(std::size(kItems));
  return t;
}

// What SampleProc read from the controls. The starting numbers differ from the results the tests
// expect, so a step that never ran shows up. For codec and list that is -2, since -1 is already
// the answer for "no selection".
struct Seen {
  std::u16string name, password, notes, proxy;
  int vibrate = -1, radio_b = -1, codec = -2, list = -2, level = -1;
  int box_answer = 0;
  int owner_draw_rows = 0;
};
// Written by SampleProc on the thread that runs the dialog. A test that counts or compares more
// than the name must reset it first, as values stay from the dialog before.
Seen g_seen;

// Returns 1 for a message it has dealt with and 0 to leave it to the dialog's default handling.
// WM_INITDIALOG fills the controls, the drawing messages colour them, and the OK command copies
// their state to g_seen before the dialog ends.
INT_PTR SampleProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_INITDIALOG: {
      // The order fixes the indexes the tests check: the third string, "MS-GSM", is index 2.
      for (const char16_t* c : {u"G.711 uLaw", u"G.711 ALaw", u"MS-GSM", u"G.722"}) {
        SendDlgItemMessage(w, kCodec, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(c));
      }
      SendDlgItemMessage(w, kCodec, CB_SETCURSEL, 0, 0);
      SendDlgItemMessage(w, kProxy, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"proxy.example"));
      for (const char16_t* c : {u"one", u"two", u"three", u"four"}) {
        SendDlgItemMessage(w, kList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(c));
      }
      HWND view = GetDlgItem(w, kView);
      // In report style the rows are laid out in columns, so one is needed before the items even
      // though its header is hidden.
      LVCOLUMN col;
      col.mask = LVCF_WIDTH;
      col.cx = 200;
      SendMessage(view, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&col));
      for (int i = 0; i < 3; ++i) {
        LVITEM item;
        item.mask = LVIF_PARAM;
        item.iItem = i;
        // This value comes back as itemData in WM_DRAWITEM and picks the colour of the row.
        item.lParam = i;
        SendMessage(view, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
      }
      HWND tabs = GetDlgItem(w, kTabs);
      TCITEM tab;
      tab.mask = TCIF_TEXT;
      tab.pszText = const_cast<char16_t*>(u"General");
      SendMessage(tabs, TCM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&tab));
      tab.pszText = const_cast<char16_t*>(u"Comms");
      SendMessage(tabs, TCM_INSERTITEMW, 1, reinterpret_cast<LPARAM>(&tab));
      // The range is packed as low word 0 and high word 10. Starting at 3 means the tap at the
      // right end has to move the thumb to give 10.
      SendDlgItemMessage(w, kLevel, TBM_SETRANGE, 1, MAKELPARAM(0, 10));
      SendDlgItemMessage(w, kLevel, TBM_SETPOS, 1, 3);
      // The progress bar takes its position in wParam, whereas the trackbar above takes it in
      // lParam.
      SendDlgItemMessage(w, kProgress, PBM_SETPOS, 60, 0);
      // Returning nonzero lets the dialog put the focus on its first tab stop; the key test counts
      // on that being kName.
      return 1;
    }
    case WM_MEASUREITEM:
      reinterpret_cast<MEASUREITEMSTRUCT*>(lp)->itemHeight = 12;
      return 1;
    case WM_DRAWITEM: {
      auto* di = reinterpret_cast<DRAWITEMSTRUCT*>(lp);
      if (di->CtlType == ODT_LISTVIEW) {
        // Counts draw calls, not distinct rows, so repainting raises it further.
        ++g_seen.owner_draw_rows;
        static const COLORREF colours[] = {RGB(200, 0, 0), RGB(0, 160, 0), RGB(0, 0, 200)};
        HBRUSH b = CreateSolidBrush(colours[di->itemData % 3]);
        RECT r = di->rcItem;
        // A selected row is painted from 8 pixels further right, which makes the selection visible
        // in the picture.
        if (di->itemState & ODS_SELECTED) r.left += 8;
        FillRect(di->hDC, &r, b);
        DeleteObject(b);
      }
      return 1;
    }
    case WM_CTLCOLORSTATIC:
      // Only the label gets its own colours; other controls fall through to 0 and keep the default
      // ones. The brush returned is a stock object, so nobody has to delete it.
      if (reinterpret_cast<HWND>(lp) == GetDlgItem(w, kLabel)) {
        SetTextColor(reinterpret_cast<HDC>(wp), RGB(0, 0, 128));
        SetBkColor(reinterpret_cast<HDC>(wp), RGB(255, 255, 255));
        return reinterpret_cast<INT_PTR>(GetStockObject(WHITE_BRUSH));
      }
      return 0;
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case kAsk:
          // MessageBox runs its own message loop, so this case is still in progress while the
          // driver thread answers the box. The answer is stored only once the box has closed.
          g_seen.box_answer = MessageBox(w, u"Hang up the call?", u"Sample", MB_YESNO | MB_ICONEXCLAMATION);
          return 1;
        // All controls are read before EndDialog, because their windows go away with the dialog.
        // The buffer is reused, so each text is copied into a string before the next read.
        case IDOK: {
          char16_t buffer[64];
          GetDlgItemText(w, kName, buffer, 64);
          g_seen.name = buffer;
          GetDlgItemText(w, kPassword, buffer, 64);
          g_seen.password = buffer;
          GetDlgItemText(w, kNotes, buffer, 64);
          g_seen.notes = buffer;
          GetDlgItemText(w, kProxy, buffer, 64);
          g_seen.proxy = buffer;
          g_seen.vibrate = static_cast<int>(IsDlgButtonChecked(w, kVibrate));
          g_seen.radio_b = static_cast<int>(IsDlgButtonChecked(w, kRadioB));
          g_seen.codec = static_cast<int>(SendDlgItemMessage(w, kCodec, CB_GETCURSEL, 0, 0));
          g_seen.list = static_cast<int>(SendDlgItemMessage(w, kList, LB_GETCURSEL, 0, 0));
          g_seen.level = static_cast<int>(SendDlgItemMessage(w, kLevel, TBM_GETPOS, 0, 0));
          EndDialog(w, IDOK);
          return 1;
        }
        case IDCANCEL:
          EndDialog(w, IDCANCEL);
          return 1;
        default:
          return 0;
      }
    default:
      return 0;
  }
}

// Multiplies before dividing and adds half the divisor, so halves round up: 6 units at a base of 7
// give (42 + 2) / 4 = 11 for an exact 10.5. Meant for values that are not negative.
int MulDivRound(int a, int b, int c) { return (a * b + c / 2) / c; }

// The base units the template's font gives, measured here from the drawing layer.
SIZE MeasureBase(int dpi) {
  LOGFONT lf;
  // A negative height asks for the character height without internal leading. Eight points give
  // (768 + 36) / 72 = 11 pixels at 96 dpi and (1536 + 36) / 72 = 21 at 192.
  lf.lfHeight = -MulDivRound(8, dpi, 72);
  // Seven units are the six letters and the terminator.
  std::copy_n(u"Tahoma", 7, lf.lfFaceName);
  HFONT font = CreateFontIndirect(&lf);
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  TEXTMETRIC tm;
  GetTextMetrics(dc, &tm);
  SIZE s;
  GetTextExtentPoint32(dc, u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 52, &s);
  // The font has to be out of the device context before it is deleted.
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  DeleteObject(font);
  // Averages the width of the 52 letters with rounding: a total of 338 gives 338 / 26 = 13, then
  // (13 + 1) / 2 = 7.
  return SIZE{(s.cx / 26 + 1) / 2, tm.tmHeight};
}

// The parameter is the dpi. Screen width and height double along with it, so the same template
// takes up the same share of the screen in both runs.
struct DialogTest : ::testing::TestWithParam<int> {
  void SetUp() override {
    g_seen = Seen();
    if (GetParam() == 96) {
      ScreenSetup(240, 320, 96, false);
    } else {
      ScreenSetup(480, 640, 192, false);
    }
  }
};

}  // namespace

// The expected pixels come from MeasureBase, so the dialog's layout is checked against a
// measurement made outside the dialog code.
TEST_P(DialogTest, ControlRectanglesFollowDialogUnitsAndPictureMatches) {
  const int dpi = GetParam();
  DialogTemplate t = SampleTemplate();
  HWND dlg = CreateDialogIndirectParam(nullptr, &t, nullptr, SampleProc, 0);
  ASSERT_NE(dlg, nullptr);
  SIZE base = MeasureBase(dpi);
  ASSERT_GT(base.cx, 0);
  // At twice the dpi the font is twice as large, within a pixel of rounding.
  if (dpi == 192) {
    SIZE small = DialogBaseUnits(u"Tahoma", 8);
    EXPECT_EQ(small.cx, base.cx);
  }
  // With a base of 6 by 13, for example, kName would have its left edge at 36 * 6 / 4 = 54 and its
  // top at (4 * 13 + 4) / 8 = 7.
  for (const DialogItem& item : kItems) {
    HWND c = GetDlgItem(dlg, item.id);
    ASSERT_NE(c, nullptr) << item.id;
    RECT r = ud::RectInParent(c);
    EXPECT_EQ(r.left, MulDivRound(item.x, base.cx, 4)) << item.id;
    EXPECT_EQ(r.top, MulDivRound(item.y, base.cy, 8)) << item.id;
    EXPECT_EQ(r.right - r.left, MulDivRound(item.cx, base.cx, 4)) << item.id;
    if (item.id == kCodec || item.id == kProxy) {
      // A combo box is one line tall; its template height is the room for its list.
      EXPECT_LT(r.bottom - r.top, MulDivRound(item.cy, base.cy, 8)) << item.id;
    } else {
      EXPECT_EQ(r.bottom - r.top, MulDivRound(item.cy, base.cy, 8)) << item.id;
    }
  }
  // The template's size describes the client area, so it is compared with that and not with the
  // outer window rectangle.
  RECT client;
  GetClientRect(dlg, &client);
  EXPECT_EQ(client.right, MulDivRound(t.cx, base.cx, 4));
  EXPECT_EQ(client.bottom, MulDivRound(t.cy, base.cy, 8));

  // Pending painting has to finish first, or the row count and the picture would be taken too
  // early.
  ud::Settle(dlg);
  EXPECT_GE(g_seen.owner_draw_rows, 3);
  const Surface* s = GetWindowSurface(dlg, nullptr);
  ASSERT_NE(s, nullptr);
  // Each dpi has its own reference picture, since text and rounding differ between them.
  std::string name = "ui/dialog_sample_" + std::to_string(dpi) + ".png";
  EXPECT_EQ(duvra_test::CompareWithGolden(s, name), "");
  DestroyWindow(dlg);
}

// SetUp gives any value other than 96 the 192 dpi screen, so a further dpi needs a branch there
// and a reference picture too.
INSTANTIATE_TEST_SUITE_P(Dpi, DialogTest, ::testing::Values(96, 192));

// The dialog's modal loop runs on the test's thread while a second thread taps and types. The main
// window is there to be the owner, which must be disabled during the dialog and come back
// afterwards.
TEST(Dialog, ModalDialogDrivenByTapsAndTypingFromAnotherThread) {
  ScreenSetup(240, 320, 96, false);
  g_seen = Seen();
  WNDCLASS wc;
  wc.lpfnWndProc = DefWindowProc;
  wc.lpszClassName = u"Main";
  RegisterClass(&wc);
  HWND main = CreateWindowEx(0, u"Main", u"Main", WS_POPUP | WS_VISIBLE, 0, 26, 240, 294, nullptr,
                             nullptr, nullptr, nullptr);
  std::atomic<bool> driven{false};
  // This string and the flag below are plain variables: the driver writes them and the test reads
  // them only after join, which orders the two.
  std::u16string box_text;
  bool main_disabled_during = false;
  std::thread driver([&] {
    HWND dlg = ud::WaitForWindow(u"Dialog", u"Sample");
    if (!dlg) return;
    // Has to be sampled here, while the modal dialog is up; the owner is enabled again once it
    // ends.
    main_disabled_during = !IsWindowEnabled(main);
    ud::Click(GetDlgItem(dlg, kName));
    ud::Type(u"Alice B");
    ud::Click(GetDlgItem(dlg, kPassword));
    ud::Type(u"s3cret!");
    ud::Click(GetDlgItem(dlg, kNotes));
    ud::Type(u"line");
    // ES_WANTRETURN makes Enter start a new line in this box instead of pressing the default OK
    // button. The text later reads back with CR LF between the lines.
    ud::PressKey(VK_RETURN);
    ud::Type(u"two");
    ud::Click(GetDlgItem(dlg, kVibrate));
    // A is tapped first so that B has to take the selection over within the group.
    ud::Click(GetDlgItem(dlg, kRadioA));
    ud::Click(GetDlgItem(dlg, kRadioB));
    // The codec list: open the drop-down and tap its third row.
    HWND codec = GetDlgItem(dlg, kCodec);
    ud::Click(codec);
    HWND drop = nullptr;
    ud::WaitUntil([&] {
      // FindWindow looks at top-level windows only, so it finds the drop-down and not kList, a
      // child window of the same class.
      drop = FindWindow(u"listbox", nullptr);
      return drop && IsWindowVisible(drop);
    });
    if (drop) {
      RECT row;
      // The rectangle is in the list's client coordinates, and row 2 counts from zero. SendMessage
      // returns only after the dialog's thread has filled it in.
      SendMessage(drop, LB_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&row));
      ud::ClickAt(drop, (row.left + row.right) / 2, (row.top + row.bottom) / 2);
    }
    // The editable combo box takes typed text.
    ud::Click(GetDlgItem(dlg, kProxy));
    ud::Type(u"sip.test");
    // The list box: its second row.
    HWND list = GetDlgItem(dlg, kList);
    RECT row;
    SendMessage(list, LB_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&row));
    ud::ClickAt(list, row.left + 5, (row.top + row.bottom) / 2);
    // The trackbar: a tap at its right end.
    HWND level = GetDlgItem(dlg, kLevel);
    RECT lr;
    GetClientRect(level, &lr);
    // Two pixels inside the right edge, because the point at lr.right itself is already outside
    // the client area.
    ud::ClickAt(level, lr.right - 2, lr.bottom / 2);
    // A nested message box, answered No.
    ud::Click(GetDlgItem(dlg, kAsk));
    ud::AnswerMessageBox(IDNO, &box_text, u"Sample");
    // Must be the last tap, since it makes SampleProc read the controls and end the dialog.
    ud::Click(GetDlgItem(dlg, IDOK), false);
    driven = true;
  });
  DialogTemplate t = SampleTemplate();
  // The modal call shows the dialog itself, so the driver must find it even when the template does
  // not ask for a visible window.
  t.style &= ~WS_VISIBLE;
  INT_PTR r = DialogBoxIndirectParam(nullptr, &t, main, SampleProc, 0);
  // The driver's results may be read only from here on.
  driver.join();
  ASSERT_TRUE(driven);
  EXPECT_EQ(r, IDOK);
  EXPECT_TRUE(main_disabled_during);
  EXPECT_TRUE(IsWindowEnabled(main));
  EXPECT_EQ(GetActiveWindow(), main);
  EXPECT_EQ(g_seen.name, u"Alice B");
  EXPECT_EQ(g_seen.password, u"s3cret!");
  EXPECT_EQ(g_seen.notes, u"line\r\ntwo");
  EXPECT_EQ(g_seen.vibrate, 1);
  EXPECT_EQ(g_seen.radio_b, 1);
  EXPECT_EQ(g_seen.codec, 2);
  EXPECT_EQ(g_seen.proxy, u"sip.test");
  EXPECT_EQ(g_seen.list, 1);
  // The top of the 0 to 10 range set in WM_INITDIALOG.
  EXPECT_EQ(g_seen.level, 10);
  EXPECT_EQ(g_seen.box_answer, IDNO);
  EXPECT_EQ(box_text, u"Hang up the call?");
  DestroyWindow(main);
}

TEST(Dialog, KeysMoveTheFocusAndEnterOrEscapeEndTheDialog) {
  ScreenSetup(240, 320, 96, false);
  DialogTemplate t = SampleTemplate();
  HWND dlg = CreateDialogIndirectParam(nullptr, &t, nullptr, SampleProc, 0);
  ASSERT_NE(dlg, nullptr);
  ud::Settle(dlg);
  EXPECT_EQ(GetFocus(), GetDlgItem(dlg, kName));
  // A modeless dialog gets its keys through IsDialogMessage in the caller's loop.
  auto press = [&](UINT vk, bool shift = false) {
    if (shift) InjectKey(VK_SHIFT, true);
    InjectKey(vk, true);
    InjectKey(vk, false);
    if (shift) InjectKey(VK_SHIFT, false);
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (!IsDialogMessage(dlg, &msg)) {
        TranslateMessage(&msg);
        DispatchMessage(&msg);
      }
    }
  };
  press(VK_TAB);
  EXPECT_EQ(GetFocus(), GetDlgItem(dlg, kPassword));
  press(VK_TAB, true);
  EXPECT_EQ(GetFocus(), GetDlgItem(dlg, kName));
  // A virtual key code, not a character: without Shift it types a small x.
  press('X');
  EXPECT_EQ(ud::Text(GetDlgItem(dlg, kName)), u"x");
  // The focus is still in the single-line name box, so Enter goes to the default button. That runs
  // the IDOK case, which reads the name before the window goes; no DestroyWindow is needed
  // afterwards.
  press(VK_RETURN);  // the default button: OK ends the (modeless) dialog
  EXPECT_FALSE(IsWindow(dlg));
  EXPECT_EQ(g_seen.name, u"x");
}

// MessageBox blocks this thread, so the keys have to come from another one.
TEST(Dialog, MessageBoxAnsweredWithKeys) {
  ScreenSetup(240, 320, 96, false);
  int answer = 0;
  std::thread driver([&] {
    HWND box = ud::WaitForWindow(kMessageBoxClass, u"Question");
    if (box) ud::PressKey(VK_ESCAPE);  // no Cancel button: Escape does nothing
    // Gives the box time to act on Escape. If it had closed, the IsWindow check below would skip
    // the remaining keys and the answer would not be IDNO.
    ud::Settle();
    if (box && IsWindow(box)) {
      ud::PressKey(VK_TAB);  // to "No"
      // Enter presses the button that has the focus, which after the Tab is no longer the initial
      // "Yes".
      ud::PressKey(VK_RETURN);
    }
  });
  answer = MessageBox(nullptr, u"Are you sure?", u"Question", MB_YESNO);
  driver.join();
  EXPECT_EQ(answer, IDNO);
}

// List box and combo box (see controls.h). The combo box's drop-down is a list box in
// a top-level pop-up window that holds the capture until it is closed.
#include <algorithm>

#include "os/user/controls_internal.h"
#include "os/kernel/text.h"

namespace os::ctl {
namespace {

// Runs the list box and combo box window procedures, which both keep their strings in vectors of
// Item and share the same search and insertion helpers. Per-window state is attached in WM_CREATE,
// looked up at the start of each message and detached in WM_NCDESTROY. Opening a combo box copies
// its items into a new list box and sets that list's combo handle, which diverts its choices from
// NotifyCommand to ComboPicked. ComboPicked stores the new index in the combo box, closes the list
// and sends the notification. The two item vectors are separate after the copy, so an index is
// checked again on its way back.
struct Item {
  std::u16string text;
  LPARAM data = 0;
};

// State of one list box window. sel is an index into items, or -1 for no selection, so inserting
// or deleting an item has to shift it. top is the index of the first row drawn.
struct ListData {
  std::vector<Item> items;
  int sel = -1;
  int top = 0;
  bool focus = false;
  HWND combo = nullptr;  // set for a combo box's drop-down list
  // Set when a press lands on a row of a drop-down list, so that the matching release commits the
  // choice.
  bool tracking = false;
};

// OpenDropDown repeats this sum to size the pop-up before the list exists, so the two must change
// together.
int ItemHeight(HWND w) { return LineHeight(w) + Scale(2); }

// Counts whole rows and never returns less than 1, so paging moves even in a window shorter than a
// row. With a client height of 50 and rows of 20 the result is 2, although PaintList also draws
// the cut-off third row.
int PageRows(HWND w) {
  RECT r;
  GetClientRect(w, &r);
  return std::max(1, static_cast<int>(r.bottom) / ItemHeight(w));
}

// The style merely permits a bar; it appears once the items no longer fit. Painting and hit
// testing both ask here, so they agree on whether the right edge belongs to the bar.
bool HasScrollBar(HWND w, const ListData* d) {
  return (Style(w) & WS_VSCROLL) && static_cast<int>(d->items.size()) > PageRows(w);
}

// Searches circularly, beginning after start and trying start itself last, and returns -1 when
// nothing matches. With 3 items and start 1 the order is 2, 0, 1; a negative start gives 0, 1, 2.
// An empty list skips the loop, so the modulo never divides by zero. With prefix set, an item
// matches if it begins with the text; both comparisons ignore case.
int FindExact(const std::vector<Item>& items, int start, const char16_t* text, bool prefix) {
  if (!text) return -1;
  std::u16string_view t(text);
  const int n = static_cast<int>(items.size());
  for (int k = 1; k <= n; ++k) {
    int i = (start + k + n) % n;
    if (start < 0) i = k - 1;
    const std::u16string& s = items[static_cast<size_t>(i)].text;
    if (prefix ? (s.size() >= t.size() && WStrIEquals(std::u16string_view(s).substr(0, t.size()), t))
               : WStrIEquals(s, t)) {
      return i;
    }
  }
  return -1;
}

// Returns the index where the item ended up, which callers need to correct their selection. Null
// text is stored as an empty string.
int Insert(std::vector<Item>& items, int at, const char16_t* text, bool sorted) {
  Item item{text ? text : u"", 0};
  if (sorted) {
    // Stops at the first item that compares greater, so a new string goes after those equal to it.
    // The position is right only if the existing items are already in order.
    auto it = std::find_if(items.begin(), items.end(), [&](const Item& x) {
      return WStrICmp(x.text, item.text) > 0;
    });
    at = static_cast<int>(it - items.begin());
  } else if (at < 0 || at > static_cast<int>(items.size())) {
    // An index outside the list, including the -1 passed for the add messages, means append.
    at = static_cast<int>(items.size());
  }
  items.insert(items.begin() + at, item);
  return at;
}

// Moves top by the least amount that shows the selected row in full. With 10 items, 4 rows, top 0
// and sel 6, top becomes 3 and rows 3 to 6 show. The caller has to repaint.
void EnsureVisible(HWND w, ListData* d) {
  if (d->sel < 0) return;
  int rows = PageRows(w);
  if (d->sel < d->top) d->top = d->sel;
  if (d->sel >= d->top + rows) d->top = d->sel - rows + 1;
  // Stops scrolling where the last page is full: 10 items in 4 rows allow a top of at most 6. The
  // inner max keeps the limit at 0 when the items don't fill one page.
  d->top = std::max(0, std::min(d->top, std::max(0, static_cast<int>(d->items.size()) - rows)));
}

void ListNotify(HWND w, ListData* d, UINT code);

// Changes the selection, scrolls to it and repaints; an index past the end clears it. Notification
// is optional because LB_SETCURSEL must stay silent while mouse and keyboard changes report
// themselves.
void SetSelection(HWND w, ListData* d, int sel, bool notify) {
  if (sel >= static_cast<int>(d->items.size())) sel = -1;
  if (sel == d->sel) {
    // Selecting the selected item again still scrolls it into view.
    const int top = d->top;
    EnsureVisible(w, d);
    if (d->top != top) InvalidateRect(w, nullptr, true);
    return;
  }
  d->sel = sel;
  EnsureVisible(w, d);
  InvalidateRect(w, nullptr, true);
  // Sent last, so a handler that asks for the current selection already gets the new one.
  if (notify) ListNotify(w, d, LBN_SELCHANGE);
}

void PaintList(HWND w) {
  Painter p(w);
  ListData* d = Data<ListData>(w);
  if (!p.dc || !d) return;
  HBRUSH bg = CtlColor(w, WM_CTLCOLORLISTBOX, p.dc);
  if (bg) FillRect(p.dc, &p.client, bg);
  // Read after CtlColor, which may have changed the DC's text colour. Selected rows overwrite that
  // colour, so it is put back for each unselected row.
  const COLORREF text = GetTextColor(p.dc);
  SetBkMode(p.dc, TRANSPARENT);
  const int h = ItemHeight(w);
  RECT area = p.client;
  if (HasScrollBar(w, d)) {
    RECT bar{area.right - GetSystemMetrics(SM_CXVSCROLL), area.top, area.right, area.bottom};
    DrawScrollBar(p.dc, bar, d->top, PageRows(w), static_cast<int>(d->items.size()));
    // Narrows the rows so that neither highlight nor text runs under the bar.
    area.right = bar.left;
  }
  const bool owner_draw = (Style(w) & LBS_OWNERDRAWFIXED) != 0;
  // Goes on while a row's top edge is inside the area, so a partly visible last row is drawn too.
  for (int i = d->top, y = 0; i < static_cast<int>(d->items.size()) && y < area.bottom; ++i, y += h) {
    RECT row{area.left, y, area.right, y + h};
    const bool selected = i == d->sel;
    if (owner_draw) {
      DRAWITEMSTRUCT di;
      di.CtlType = ODT_LISTBOX;
      di.CtlID = static_cast<UINT>(Id(w));
      di.itemID = static_cast<UINT>(i);
      di.itemAction = ODA_DRAWENTIRE;
      di.itemState = (selected ? ODS_SELECTED : 0) | (selected && d->focus ? ODS_FOCUS : 0);
      di.hwndItem = w;
      di.hDC = p.dc;
      di.rcItem = row;
      di.itemData = static_cast<uintptr_t>(d->items[static_cast<size_t>(i)].data);
      // The parent draws the whole row, including selection and focus, from the state flags; the
      // continue skips the built-in drawing.
      if (HWND parent = GetParent(w)) SendMessage(parent, WM_DRAWITEM, di.CtlID, reinterpret_cast<LPARAM>(&di));
      continue;
    }
    if (selected) {
      FillRect(p.dc, &row, GetSysColorBrush(COLOR_HIGHLIGHT));
      SetTextColor(p.dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
    } else {
      SetTextColor(p.dc, text);
    }
    RECT t{row.left + Scale(2), row.top, row.right, row.bottom};
    DrawText(p.dc, d->items[static_cast<size_t>(i)].text.c_str(), -1, &t,
             DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    if (selected && d->focus) DrawFocusRect(p.dc, &row);
  }
}

// Turns a client y into an item index, or -1 above the client area or below the last item. With
// top 3 and rows of 20, y = 45 gives 3 + 2 = 5. The sign test comes first because division rounds
// towards zero and would put y = -5 on the top row.
int RowAt(HWND w, ListData* d, int y) {
  if (y < 0) return -1;
  int i = d->top + y / ItemHeight(w);
  return i < static_cast<int>(d->items.size()) ? i : -1;
}

void ComboPicked(HWND combo, int index, bool commit);

// A drop-down list reports to its combo box and never through NotifyCommand, whatever its style.
// An ordinary list box reports only if it has LBS_NOTIFY.
void ListNotify(HWND w, ListData* d, UINT code) {
  if (d->combo) {
    if (code == LBN_SELCHANGE) ComboPicked(d->combo, d->sel, false);
    return;
  }
  if (Style(w) & LBS_NOTIFY) NotifyCommand(w, code);
}

LRESULT ListProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  ListData* d = Data<ListData>(w);
  switch (m) {
    case WM_CREATE: Attach<ListData>(w); return 0;
    case WM_NCDESTROY: Detach<ListData>(w); return 0;
    case WM_PAINT: PaintList(w); return 0;
    // PaintList fills the background itself, so erasing first would only add flicker.
    case WM_ERASEBKGND: return 1;
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      if (d) d->focus = m == WM_SETFOCUS;
      InvalidateRect(w, nullptr, true);
      return 0;
    case WM_LBUTTONDOWN: {
      if (!d) return 0;
      RECT r;
      GetClientRect(w, &r);
      // The coordinates are read as signed values, since capture delivers presses left of or above
      // the window as negative numbers.
      POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      if (d->combo && !win::Contains(r, pt)) {
        ComboPicked(d->combo, -1, true);  // a tap outside the drop-down closes it
        return 0;
      }
      // A drop-down list leaves the focus where it is, so that opening and using it doesn't take
      // the focus from the combo box.
      if (!d->combo) SetFocus(w);
      if (HasScrollBar(w, d) && pt.x >= r.right - GetSystemMetrics(SM_CXVSCROLL)) {
        int rows = PageRows(w);
        // A press in the upper half of the bar pages up, one in the lower half pages down. With 20
        // items, 6 rows and top 10, paging down gives min(14, 16) = 14. The bar exists only when
        // items outnumber rows, so that limit is positive.
        d->top = pt.y < r.bottom / 2 ? std::max(0, d->top - rows)
                                     : std::min(static_cast<int>(d->items.size()) - rows, d->top + rows);
        InvalidateRect(w, nullptr, true);
        return 0;
      }
      int i = RowAt(w, d, pt.y);
      if (i >= 0) {
        SetSelection(w, d, i, true);
        if (d->combo) d->tracking = true;
      }
      return 0;
    }
    case WM_LBUTTONUP:
      // The press that opens a combo box is released over the captured list. Without the tracking
      // test that release would close the list at once.
      if (d && d->combo && d->tracking) {
        // Cleared before the call, because committing destroys this window and its data; nothing
        // here may touch d afterwards.
        d->tracking = false;
        ComboPicked(d->combo, d->sel, true);
      }
      return 0;
    case WM_KEYDOWN: {
      if (!d || d->items.empty()) return 0;
      int n = static_cast<int>(d->items.size());
      int sel = d->sel;
      switch (wp) {
        // With no selection sel is -1, and both Up and Down then land on item 0.
        case VK_UP: sel = std::max(0, sel - 1); break;
        case VK_DOWN: sel = std::min(n - 1, sel + 1); break;
        case VK_HOME: sel = 0; break;
        case VK_END: sel = n - 1; break;
        case VK_PRIOR: sel = std::max(0, sel - PageRows(w)); break;
        case VK_NEXT: sel = std::min(n - 1, sel + PageRows(w)); break;
        case VK_RETURN:
          if (d->combo) ComboPicked(d->combo, d->sel, true);
          return 0;
        case VK_ESCAPE:
          if (d->combo) ComboPicked(d->combo, -1, true);
          return 0;
        default: return 0;
      }
      SetSelection(w, d, sel, true);
      return 0;
    }
    case LB_ADDSTRING:
    case LB_INSERTSTRING: {
      if (!d) return LB_ERR;
      bool sorted = m == LB_ADDSTRING && (Style(w) & LBS_SORT);
      int at = Insert(d->items, m == LB_ADDSTRING ? -1 : static_cast<int>(static_cast<intptr_t>(wp)),
                      reinterpret_cast<const char16_t*>(lp), sorted);
      // Keeps the same item selected when one is inserted at or before it. With no selection sel
      // is -1, which is below any insertion index, so it stays -1.
      if (d->sel >= at) ++d->sel;
      InvalidateRect(w, nullptr, true);
      return at;
    }
    case LB_DELETESTRING: {
      // wp is unsigned, so a caller's -1 becomes a huge value and fails the same range test.
      if (!d || wp >= d->items.size()) return LB_ERR;
      d->items.erase(d->items.begin() + static_cast<long>(wp));
      // Deleting the selected item clears the selection, while deleting an earlier one shifts it
      // down: with sel 4, removing item 2 leaves sel 3. No notification is sent for either.
      if (d->sel == static_cast<int>(wp)) d->sel = -1;
      else if (d->sel > static_cast<int>(wp)) --d->sel;
      // Keeps top on an existing item. For an emptied list the inner min gives -1 and the outer
      // max brings it back to 0.
      d->top = std::max(0, std::min(d->top, static_cast<int>(d->items.size()) - 1));
      InvalidateRect(w, nullptr, true);
      return static_cast<LRESULT>(d->items.size());
    }
    case LB_RESETCONTENT:
      if (d) {
        d->items.clear();
        d->sel = -1;
        d->top = 0;
      }
      InvalidateRect(w, nullptr, true);
      return 0;
    case LB_SETCURSEL:
      if (!d) return LB_ERR;
      SetSelection(w, d, static_cast<int>(static_cast<intptr_t>(wp)), false);
      // Asking for -1 clears the selection and returns -1 as well; an index past the end also
      // clears it and returns LB_ERR.
      return d->sel < 0 && static_cast<intptr_t>(wp) != -1 ? LB_ERR : d->sel;
    case LB_GETCURSEL: return d ? d->sel : LB_ERR;
    case LB_GETCOUNT: return d ? static_cast<LRESULT>(d->items.size()) : 0;
    case LB_GETTEXT: {
      if (!d || wp >= d->items.size() || !lp) return LB_ERR;
      const std::u16string& s = d->items[wp].text;
      auto* out = reinterpret_cast<char16_t*>(lp);
      std::copy(s.begin(), s.end(), out);  // the caller's buffer holds LB_GETTEXTLEN + 1
      out[s.size()] = 0;
      return static_cast<LRESULT>(s.size());
    }
    case LB_GETTEXTLEN:
      return d && wp < d->items.size() ? static_cast<LRESULT>(d->items[wp].text.size()) : LB_ERR;
    case LB_GETITEMDATA: return d && wp < d->items.size() ? d->items[wp].data : LB_ERR;
    case LB_SETITEMDATA:
      if (!d || wp >= d->items.size()) return LB_ERR;
      d->items[wp].data = lp;
      return 0;
    case LB_FINDSTRING:
    case LB_FINDSTRINGEXACT:
      return d ? FindExact(d->items, static_cast<int>(static_cast<intptr_t>(wp)),
                           reinterpret_cast<const char16_t*>(lp), m == LB_FINDSTRING)
               : LB_ERR;
    case LB_GETTOPINDEX: return d ? d->top : 0;
    case LB_SETTOPINDEX:
      if (d) d->top = std::max(0, std::min(static_cast<int>(wp), static_cast<int>(d->items.size()) - 1));
      InvalidateRect(w, nullptr, true);
      return 0;
    case LB_GETITEMHEIGHT: return ItemHeight(w);
    case LB_GETITEMRECT: {
      if (!d || !lp) return LB_ERR;
      RECT r;
      GetClientRect(w, &r);
      int h = ItemHeight(w);
      // Relative to the scroll position, so items above the top row get negative coordinates. With
      // top 3 and rows of 20, item 5 spans 40 to 60.
      int y = (static_cast<int>(wp) - d->top) * h;
      *reinterpret_cast<RECT*>(lp) = RECT{0, y, r.right, y + h};
      return 0;
    }
    default: return DefWindowProc(w, m, wp, lp);
  }
}

// ---- Combo box ----------------------------------------------------------------------

struct ComboData {
  std::vector<Item> items;
  int sel = -1;
  HWND edit = nullptr;   // editable combo boxes
  HWND popup = nullptr;  // the open drop-down list
  bool focus = false;
  // True while CloseDropDown tears the list down, so a nested call returns at once.
  bool closing = false;
  int dropped_height = 0;  // the height given at creation: closed box and list together
};

constexpr int kEditId = 1001;

// The low two style bits hold the combo box kind. The remaining kind, CBS_DROPDOWNLIST, has no
// edit child and PaintCombo draws its text.
bool Editable(HWND w) { return (Style(w) & 0x3) == CBS_DROPDOWN || (Style(w) & 0x3) == CBS_SIMPLE; }

int ButtonWidth() { return GetSystemMetrics(SM_CXVSCROLL); }

// A combo box is as tall as one line of its font; the height it was made with is the
// room for its drop-down list.
void FitClosedHeight(HWND w) {
  RECT r;
  GetClientRect(w, &r);
  int h = LineHeight(w) + Scale(6);
  // Resizes only when the height differs, and SWP_NOMOVE makes the zero position ignored.
  if (r.bottom != h) SetWindowPos(w, nullptr, 0, 0, r.right, h, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Copies the selected string, or an empty one, to the edit child if there is one and to the
// window's own text. Without an edit, WM_GETTEXT is answered from that own text, so it has to
// follow each change of selection.
void ShowSelection(HWND w, ComboData* d) {
  std::u16string text = d->sel >= 0 ? d->items[static_cast<size_t>(d->sel)].text : u"";
  if (d->edit) {
    SetWindowText(d->edit, text.c_str());
  }
  win::SetTextRaw(w, text);
  InvalidateRect(w, nullptr, true);
}

void CloseDropDown(HWND w, ComboData* d) {
  if (!d->popup || d->closing) return;
  d->closing = true;
  HWND popup = d->popup;
  // Cleared before the window is destroyed, so messages handled meanwhile already see the list as
  // closed.
  d->popup = nullptr;
  ReleaseCapture();
  DestroyWindow(popup);
  d->closing = false;
  InvalidateRect(w, nullptr, true);
  // Sent after the teardown, when the handler finds the list gone and CB_GETDROPPEDSTATE returning
  // 0.
  NotifyCommand(w, CBN_CLOSEUP);
}

void OpenDropDown(HWND w, ComboData* d) {
  if (d->popup) return;
  // Sent before the items are counted and copied, so a handler can fill the combo box at this
  // moment.
  NotifyCommand(w, CBN_DROPDOWN);
  RECT r;
  GetWindowRect(w, &r);
  const int item_h = LineHeight(w) + Scale(2);
  // The space left for the list is the creation height less the closed box, but at least one row.
  // With a creation height of 200, a closed box of 22 and rows of 18, room is 178, enough for 9
  // rows; 5 items would use 5 rows.
  const int room = std::max(item_h, d->dropped_height - static_cast<int>(r.bottom - r.top));
  const int rows = std::max<int>(1, std::min<int>(static_cast<int>(d->items.size()), room / item_h));
  // The extra 2 pixels make up for the one-pixel border above and below the rows.
  const int h = rows * item_h + 2;
  int top = r.bottom;
  // Opens above the box when the list would run past the bottom of the screen, but never above the
  // screen's top edge.
  if (top + h > GetSystemMetrics(SM_CYSCREEN)) top = std::max<int>(0, r.top - h);
  HWND popup = CreateWindowEx(WS_EX_TOPMOST, u"listbox", u"", WS_POPUP | WS_BORDER | WS_VSCROLL, r.left,
                              top, r.right - r.left, h, w, nullptr, nullptr, nullptr);
  if (!popup) return;
  // The font has to be set before EnsureVisible, which works out the number of visible rows from
  // the line height.
  SendMessage(popup, WM_SETFONT, reinterpret_cast<WPARAM>(Font(w)), 0);
  ListData* ld = Data<ListData>(popup);
  // This is a copy, so strings added to the combo box while the list is open don't appear until it
  // is opened again.
  ld->items = d->items;
  ld->combo = w;
  // Written directly rather than through SetSelection, as showing the current choice is not a
  // change to report.
  ld->sel = d->sel;
  EnsureVisible(popup, ld);
  d->popup = popup;
  // Shows the list without activating it, which leaves the focus with the combo box.
  ShowWindow(popup, SW_SHOWNA);
  SetCapture(popup);
  InvalidateRect(w, nullptr, true);
}

void ComboPicked(HWND combo, int index, bool commit) {
  ComboData* d = Data<ComboData>(combo);
  if (!d) return;
  if (!commit) return;  // moving over the list changes nothing until the tap ends
  // The index comes from the list's own copy, so it is checked against the combo box's items,
  // which may have been reduced since. Index -1 or the current choice just closes the list with no
  // CBN_SELCHANGE.
  if (index >= 0 && index != d->sel && index < static_cast<int>(d->items.size())) {
    d->sel = index;
    ShowSelection(combo, d);
    // Closing comes first, so CBN_CLOSEUP precedes CBN_SELCHANGE and the handler of the latter
    // runs with the list gone and the new text in place.
    CloseDropDown(combo, d);
    NotifyCommand(combo, CBN_SELCHANGE);
    return;
  }
  CloseDropDown(combo, d);
}

void PaintCombo(HWND w) {
  Painter p(w);
  ComboData* d = Data<ComboData>(w);
  if (!p.dc || !d) return;
  const bool enabled = IsWindowEnabled(w);
  HBRUSH bg = CtlColor(w, enabled ? WM_CTLCOLOREDIT : WM_CTLCOLORSTATIC, p.dc);
  if (bg) FillRect(p.dc, &p.client, bg);
  FrameRect(p.dc, &p.client, GetSysColorBrush(COLOR_WINDOWFRAME));
  RECT button{p.client.right - ButtonWidth(), p.client.top, p.client.right, p.client.bottom};
  FillRect(p.dc, &button, GetSysColorBrush(COLOR_BTNFACE));
  RECT edge = button;
  DrawEdge(p.dc, &edge, d->popup ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
  // The arrow: a small triangle pointing down.
  int cx = (button.left + button.right) / 2, cy = (button.top + button.bottom) / 2;
  int s = std::max(2, Scale(3));
  for (int i = 0; i < s; ++i) {
    // Each line is 2 pixels narrower than the one above. With s = 3 the widths are 5, 3 and 1, all
    // centred on cx.
    RECT line{cx - s + i + 1, cy - s / 2 + i, cx + s - i, cy - s / 2 + i + 1};
    FillRect(p.dc, &line, GetSysColorBrush(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
  }
  if (!d->edit) {
    RECT t{p.client.left + Scale(3), p.client.top, button.left - 1, p.client.bottom};
    std::u16string text = d->sel >= 0 ? d->items[static_cast<size_t>(d->sel)].text : u"";
    SetBkMode(p.dc, TRANSPARENT);
    // While the list is open the highlight belongs to its selected row, so the closed box shows
    // none.
    if (d->focus && !d->popup) {
      RECT hl{p.client.left + 2, p.client.top + 2, button.left - 1, p.client.bottom - 2};
      FillRect(p.dc, &hl, GetSysColorBrush(COLOR_HIGHLIGHT));
      SetTextColor(p.dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
    }
    if (!enabled) SetTextColor(p.dc, GetSysColor(COLOR_GRAYTEXT));
    DrawText(p.dc, text.c_str(), -1, &t, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
  }
}

LRESULT ComboProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  ComboData* d = Data<ComboData>(w);
  switch (m) {
    case WM_CREATE: {
      // d was looked up before the state existed, so this case has to work through nd.
      ComboData* nd = Attach<ComboData>(w);
      nd->dropped_height = reinterpret_cast<const CREATESTRUCT*>(lp)->cy;
      // Runs before the edit is created, so the edit is sized from the final one-line height.
      FitClosedHeight(w);
      if (Editable(w)) {
        RECT r;
        GetClientRect(w, &r);
        // The edit is inset by 1 pixel to leave the frame visible and stops short of the arrow
        // button. WM_SIZE uses the same sums and must stay in step.
        nd->edit = CreateWindowEx(0, u"edit", u"", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 1, 1,
                                  std::max<int>(0, r.right - ButtonWidth() - 2), std::max<int>(0, r.bottom - 2), w,
                                  reinterpret_cast<HMENU>(uintptr_t{kEditId}), nullptr, nullptr);
      }
      return 0;
    }
    case WM_NCDESTROY: Detach<ComboData>(w); return 0;
    case WM_DESTROY:
      // Closes the list while the combo box's data still exists; WM_NCDESTROY detaches it later.
      if (d && d->popup) CloseDropDown(w, d);
      return 0;
    case WM_SIZE:
      if (d && d->edit) {
        MoveWindow(d->edit, 1, 1, std::max(0, static_cast<int>(LOWORD(lp)) - ButtonWidth() - 2),
                   std::max(0, static_cast<int>(HIWORD(lp)) - 2), true);
      }
      return 0;
    case WM_SETFONT:
      // The font is handed on before FitClosedHeight measures a line, so that the height follows
      // the new font.
      DefWindowProc(w, m, wp, lp);
      FitClosedHeight(w);
      if (d && d->edit) SendMessage(d->edit, WM_SETFONT, wp, lp);
      return 0;
    case WM_PAINT: PaintCombo(w); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_ENABLE:
      if (d && d->edit) EnableWindow(d->edit, wp != 0);
      InvalidateRect(w, nullptr, true);
      return 0;
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_SETFOCUS:
      if (d && d->edit) {
        // The edit takes the focus, and its EN_SETFOCUS brings the CBN_SETFOCUS through
        // WM_COMMAND. Sending one here too would report it twice.
        SetFocus(d->edit);
        SendMessage(d->edit, EM_SETSEL, 0, -1);
        return 0;
      }
      if (d) d->focus = true;
      InvalidateRect(w, nullptr, true);
      NotifyCommand(w, CBN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      if (d) d->focus = false;
      InvalidateRect(w, nullptr, true);
      NotifyCommand(w, CBN_KILLFOCUS);
      return 0;
    case WM_COMMAND:
      // From the edit of an editable combo box.
      if (d && reinterpret_cast<HWND>(lp) == d->edit) {
        if (HIWORD(wp) == EN_CHANGE) {
          // Keeps the window's own text equal to what was typed before any handler runs. Typing
          // leaves sel alone, even if the text no longer matches that item.
          win::SetTextRaw(w, Text(d->edit));
          NotifyCommand(w, CBN_EDITUPDATE);
          NotifyCommand(w, CBN_EDITCHANGE);
        } else if (HIWORD(wp) == EN_SETFOCUS) {
          NotifyCommand(w, CBN_SETFOCUS);
        } else if (HIWORD(wp) == EN_KILLFOCUS) {
          NotifyCommand(w, CBN_KILLFOCUS);
        }
      }
      return 0;
    case WM_LBUTTONDOWN:
      if (!d) return 0;
      if (!d->edit) SetFocus(w);
      if (d->popup) {
        CloseDropDown(w, d);
      } else {
        OpenDropDown(w, d);
      }
      return 0;
    case WM_KEYDOWN: {
      if (!d || d->items.empty()) return 0;
      int n = static_cast<int>(d->items.size());
      int sel = d->sel;
      if (wp == VK_UP) sel = std::max(0, sel - 1);
      else if (wp == VK_DOWN) sel = std::min(n - 1, sel + 1);
      else return 0;
      // At either end of the list the index doesn't change, so no notification is sent.
      if (sel != d->sel) {
        d->sel = sel;
        ShowSelection(w, d);
        NotifyCommand(w, CBN_SELCHANGE);
      }
      return 0;
    }
    case WM_SETTEXT:
      if (d && d->edit) SetWindowText(d->edit, reinterpret_cast<const char16_t*>(lp));
      return DefWindowProc(w, m, wp, lp);
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH:
      // The edit holds the current text of an editable combo box, so it answers both the text and
      // its length.
      if (d && d->edit) return SendMessage(d->edit, m, wp, lp);
      return DefWindowProc(w, m, wp, lp);
    case CB_ADDSTRING:
    case CB_INSERTSTRING: {
      if (!d) return CB_ERR;
      bool sorted = m == CB_ADDSTRING && (Style(w) & CBS_SORT);
      int at = Insert(d->items, m == CB_ADDSTRING ? -1 : static_cast<int>(static_cast<intptr_t>(wp)),
                      reinterpret_cast<const char16_t*>(lp), sorted);
      if (d->sel >= at) ++d->sel;
      return at;
    }
    case CB_DELETESTRING: {
      if (!d || wp >= d->items.size()) return CB_ERR;
      d->items.erase(d->items.begin() + static_cast<long>(wp));
      if (d->sel == static_cast<int>(wp)) {
        d->sel = -1;
        // An editable combo box keeps the text in its edit when the selected item goes; otherwise
        // the shown text must be cleared with it.
        if (!d->edit) ShowSelection(w, d);
      } else if (d->sel > static_cast<int>(wp)) {
        --d->sel;
      }
      return static_cast<LRESULT>(d->items.size());
    }
    case CB_RESETCONTENT:
      if (d) {
        d->items.clear();
        d->sel = -1;
        if (!d->edit) ShowSelection(w, d);
      }
      return 0;
    case CB_SETCURSEL: {
      if (!d) return CB_ERR;
      auto i = static_cast<intptr_t>(wp);
      // -1 is accepted and clears the selection. Any other index outside the items is refused and,
      // unlike in the list box, leaves the selection as it was.
      if (i < -1 || i >= static_cast<intptr_t>(d->items.size())) return CB_ERR;
      d->sel = static_cast<int>(i);
      ShowSelection(w, d);
      return i;
    }
    case CB_GETCURSEL: return d ? d->sel : CB_ERR;
    case CB_GETCOUNT: return d ? static_cast<LRESULT>(d->items.size()) : 0;
    case CB_GETLBTEXT: {
      if (!d || wp >= d->items.size() || !lp) return CB_ERR;
      const std::u16string& s = d->items[wp].text;
      auto* out = reinterpret_cast<char16_t*>(lp);
      std::copy(s.begin(), s.end(), out);  // the caller's buffer holds CB_GETLBTEXTLEN + 1
      out[s.size()] = 0;
      return static_cast<LRESULT>(s.size());
    }
    case CB_GETLBTEXTLEN:
      return d && wp < d->items.size() ? static_cast<LRESULT>(d->items[wp].text.size()) : CB_ERR;
    case CB_GETITEMDATA: return d && wp < d->items.size() ? d->items[wp].data : CB_ERR;
    case CB_SETITEMDATA:
      if (!d || wp >= d->items.size()) return CB_ERR;
      d->items[wp].data = lp;
      return 0;
    case CB_FINDSTRING:
    case CB_FINDSTRINGEXACT:
      return d ? FindExact(d->items, static_cast<int>(static_cast<intptr_t>(wp)),
                           reinterpret_cast<const char16_t*>(lp), m == CB_FINDSTRING)
               : CB_ERR;
    case CB_SHOWDROPDOWN:
      if (d) {
        if (wp) {
          OpenDropDown(w, d);
        } else {
          CloseDropDown(w, d);
        }
      }
      return 1;
    case CB_GETDROPPEDSTATE: return d && d->popup ? 1 : 0;
    case CB_LIMITTEXT:
      if (d && d->edit) SendMessage(d->edit, EM_LIMITTEXT, wp, 0);
      return 1;
    case CB_GETEDITSEL:
      return d && d->edit ? SendMessage(d->edit, EM_GETSEL, wp, lp) : CB_ERR;
    default: return DefWindowProc(w, m, wp, lp);
  }
}

}  // namespace

// OpenDropDown creates its list by the class name "listbox", so combo boxes need both
// registrations to drop down.
void RegisterListControls() {
  RegisterControl(u"listbox", ListProc);
  RegisterControl(u"combobox", ComboProc);
}

}  // namespace os::ctl

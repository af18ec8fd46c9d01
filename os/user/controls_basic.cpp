// Control helpers and the basic controls: static, button and edit (see controls.h).
#include <algorithm>
#include <mutex>

#include "os/user/controls_internal.h"
#include "os/user/icon.h"

namespace os {
namespace ctl {

// Registers the window classes "static", "button" and "edit" and supplies the drawing, font and
// notification helpers they share. Each window procedure attaches a record on WM_CREATE, looks it
// up on later messages and frees it on WM_NCDESTROY. Input handlers change that record and
// invalidate the window; painting happens later in WM_PAINT, which reads the record and the style
// bits. Parents hear of events through synchronous WM_COMMAND messages. Apart from the cached
// fonts, the only state shared between windows is the caret record, guarded by a mutex so that
// other threads can ask where the caret is.
bool RegisterControl(const char16_t* name, WNDPROC proc, HBRUSH background) {
  WNDCLASS wc;
  wc.style = win::CS_LAYER_INTERNAL;
  wc.lpfnWndProc = proc;
  wc.lpszClassName = name;
  // Room for one pointer: Attach stores the control's record at offset 0 of these extra bytes, and
  // Data reads it back from there.
  wc.cbWndExtra = static_cast<int>(sizeof(void*));
  wc.hbrBackground = background;
  return RegisterClass(&wc) != 0;
}

// A font set on the window wins. Otherwise a default is built on first use and cached in one of
// two slots, the first for 96 dpi and the second for whatever other dpi was asked for last.
HFONT Font(HWND window) {
  if (HFONT f = win::FontOf(window)) return f;
  static std::mutex lock;
  static HFONT fonts[2] = {nullptr, nullptr};
  static int dpis[2] = {0, 0};
  const int dpi = GetScreenDpi();
  std::lock_guard<std::mutex> guard(lock);
  int slot = dpi == 96 ? 0 : 1;
  // Slot 1 is rebuilt when the dpi differs from the one it was made for. The font it held is not
  // deleted, since a control may still have it selected.
  if (!fonts[slot] || dpis[slot] != dpi) {
    LOGFONT lf;
    // Converts 8 points to pixels, with 36 (half of 72) added to round to nearest: 96 dpi gives
    // 804 / 72 = 11, 144 dpi gives 1188 / 72 = 16. The minus sign asks for character height rather
    // than cell height.
    lf.lfHeight = -((8 * dpi + 36) / 72);
    lf.lfWeight = FW_NORMAL;
    // Seven units: the six letters and the terminator.
    std::copy_n(u"Tahoma", 7, lf.lfFaceName);
    fonts[slot] = CreateFontIndirect(&lf);  // kept for the process's life
    dpis[slot] = dpi;
  }
  return fonts[slot];
}

// Measures on the screen's DC, so it can be called outside painting. The result is at least 1.
int LineHeight(HWND window) {
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, Font(window));
  TEXTMETRIC tm;
  GetTextMetrics(dc, &tm);
  if (old) SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return std::max<int>(1, tm.tmHeight);
}

// A zero answer from the parent counts as no answer and leads to the default handling. The call
// also lets the parent set colours on `dc`, so it has to come before a control sets its own. The
// brush is only borrowed: callers fill with it and do not delete it.
HBRUSH CtlColor(HWND window, UINT message, HDC dc) {
  HWND parent = GetParent(window);
  LRESULT r = 0;
  if (parent) r = SendMessage(parent, message, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(window));
  if (!r) r = DefWindowProc(window, message, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(window));
  return reinterpret_cast<HBRUSH>(r);
}

// The parent's handler runs before this returns, so the control's state should be final by then.
// The id goes in the low 16 bits of the WPARAM and the code in the high 16.
void NotifyCommand(HWND window, UINT code) {
  HWND parent = GetParent(window);
  if (parent) {
    SendMessage(parent, WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(Id(window)), code),
                reinterpret_cast<LPARAM>(window));
  }
}

// Fills in the common header, which may be the start of a larger structure, and returns the
// parent's answer. Without a parent the answer is 0.
LRESULT Notify(HWND window, NMHDR* header, UINT code) {
  header->hwndFrom = window;
  header->idFrom = static_cast<uintptr_t>(Id(window));
  header->code = code;
  HWND parent = GetParent(window);
  return parent ? SendMessage(parent, WM_NOTIFY, header->idFrom, reinterpret_cast<LPARAM>(header)) : 0;
}

void DrawScrollBar(HDC dc, const RECT& r, int first, int page, int total) {
  FillRect(dc, &r, GetSysColorBrush(COLOR_SCROLLBAR));
  // When everything fits there is only the empty track. Past this point `total` is positive, so
  // the division below is defined.
  if (total <= page || total <= 0) return;
  int h = r.bottom - r.top;
  int thumb = std::max(Scale(8), h * page / total);
  // The thumb travels over what is left of the track, so the last page puts it exactly at the
  // bottom even when its minimum size applies. With h 200, total 50, page 10 and first 20 the
  // thumb is 40 high and starts at 160 * 20 / 40 = 80; with first 40 it starts at 160 and ends at
  // 200.
  int top = r.top + (h - thumb) * first / std::max(1, total - page);
  RECT t{r.left, top, r.right, top + thumb};
  FillRect(dc, &t, GetSysColorBrush(COLOR_BTNFACE));
  DrawEdge(dc, &t, EDGE_RAISED, BF_RECT);
}

int TextWidth(HDC dc, const std::u16string& text) {
  SIZE s{};
  GetTextExtentPoint32(dc, text.c_str(), static_cast<int>(text.size()), &s);
  return s.cx;
}

// BeginPaint also validates the update region, so a WM_PAINT handler must get this far even if it
// then draws nothing; otherwise the message keeps coming back.
Painter::Painter(HWND w) : window(w) {
  dc = BeginPaint(w, &ps);
  old_font = SelectObject(dc, Font(w));
  GetClientRect(w, &client);
}

Painter::~Painter() {
  // The old font goes back before EndPaint gives up the DC.
  if (old_font) SelectObject(dc, old_font);
  EndPaint(window, &ps);
}

namespace {

// ---- Static -----------------------------------------------------------------------

struct StaticData {
  // Set by STM_SETIMAGE and never deleted here; freeing it stays with the caller.
  HBITMAP bitmap = nullptr;
  HICON icon = nullptr;  // the caller's; drawn while it lives
};

// Paints background and content together, because WM_ERASEBKGND does nothing for this class. Plain
// rectangles and frames return early and get neither the parent's brush nor the sunken edge.
void PaintStatic(HWND w) {
  Painter p(w);
  if (!p.dc) return;
  const DWORD style = Style(w);
  const DWORD type = style & SS_TYPEMASK;
  // Asked for before any drawing, because the parent may set the text colour on the DC that the
  // text branch then uses.
  HBRUSH bg = CtlColor(w, WM_CTLCOLORSTATIC, p.dc);
  RECT r = p.client;
  switch (type) {
    case SS_BLACKRECT: FillRect(p.dc, &r, GetSysColorBrush(COLOR_WINDOWFRAME)); return;
    case SS_GRAYRECT: FillRect(p.dc, &r, GetSysColorBrush(COLOR_BTNSHADOW)); return;
    case SS_WHITERECT: FillRect(p.dc, &r, GetSysColorBrush(COLOR_WINDOW)); return;
    case SS_BLACKFRAME: FrameRect(p.dc, &r, GetSysColorBrush(COLOR_WINDOWFRAME)); return;
    case SS_ETCHEDFRAME: DrawEdge(p.dc, &r, EDGE_ETCHED, BF_RECT); return;
    default: break;
  }
  if (bg) FillRect(p.dc, &r, bg);
  if (type == SS_BITMAP) {
    StaticData* d = Data<StaticData>(w);
    BITMAP bm;
    // GetObject supplies the bitmap's size; if it fails, only the background is drawn.
    if (d && d->bitmap && GetObject(d->bitmap, sizeof bm, &bm)) {
      HDC mem = CreateCompatibleDC(p.dc);
      HGDIOBJ old = SelectObject(mem, d->bitmap);
      int x = 0, y = 0;
      // A 32 pixel wide bitmap in a 100 pixel control starts at x = 34. One wider than the control
      // gets a negative x and is cropped on both sides.
      if (style & SS_CENTERIMAGE) {
        x = (r.right - bm.bmWidth) / 2;
        y = (r.bottom - bm.bmHeight) / 2;
      }
      BitBlt(p.dc, x, y, bm.bmWidth, bm.bmHeight, mem, 0, 0, SRCCOPY);
      // The bitmap must leave the memory DC before that is deleted, since it belongs to the
      // caller, who may select it elsewhere.
      SelectObject(mem, old);
      DeleteDC(mem);
    }
  } else if (type == SS_ICON) {
    StaticData* d = Data<StaticData>(w);
    int iw = 0, ih = 0;
    if (d && d->icon && GetIconSize(d->icon, &iw, &ih)) {
      int x = 0, y = 0;
      if (style & SS_CENTERIMAGE) {
        x = (r.right - iw) / 2;
        y = (r.bottom - ih) / 2;
      }
      DrawIcon(p.dc, x, y, d->icon);
    }
  } else {
    std::u16string text = Text(w);
    uint32_t fmt = (style & SS_NOPREFIX) ? DT_NOPREFIX : 0;
    if (type == SS_CENTER) fmt |= DT_CENTER | DT_WORDBREAK;
    else if (type == SS_RIGHT) fmt |= DT_RIGHT | DT_WORDBREAK;
    else if (type == SS_LEFTNOWORDWRAP) fmt |= DT_LEFT | DT_EXPANDTABS;
    else fmt |= DT_LEFT | DT_WORDBREAK | DT_EXPANDTABS;
    // Vertical centring works only on a single line, so word wrapping is given up for it.
    if (style & SS_CENTERIMAGE) fmt = (fmt & ~DT_WORDBREAK) | DT_SINGLELINE | DT_VCENTER;
    if (!IsWindowEnabled(w)) SetTextColor(p.dc, GetSysColor(COLOR_GRAYTEXT));
    SetBkMode(p.dc, TRANSPARENT);
    DrawText(p.dc, text.c_str(), -1, &r, fmt);
  }
  if (style & SS_SUNKEN) {
    RECT e = p.client;
    DrawEdge(p.dc, &e, BDR_SUNKENOUTER, BF_RECT);
  }
}

LRESULT StaticProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_CREATE: Attach<StaticData>(w); return 0;
    case WM_NCDESTROY: Detach<StaticData>(w); return 0;
    case WM_PAINT: PaintStatic(w); return 0;
    // Claims the background is erased, which avoids a flash between erasing and PaintStatic's own
    // fill.
    case WM_ERASEBKGND: return 1;
    case WM_SETTEXT: {
      // The default handler stores the text; the repaint is needed because PaintStatic reads it
      // back from there.
      LRESULT r = DefWindowProc(w, m, wp, lp);
      InvalidateRect(w, nullptr, true);
      return r;
    }
    // Icon and bitmap are kept in separate fields, and the style's type decides which one is
    // drawn. The previous handle is returned so that the caller can free it.
    case STM_SETIMAGE: {
      StaticData* d = Data<StaticData>(w);
      if (!d) return 0;
      if (wp == IMAGE_ICON) {
        HICON old_icon = d->icon;
        d->icon = reinterpret_cast<HICON>(lp);
        InvalidateRect(w, nullptr, true);
        return reinterpret_cast<LRESULT>(old_icon);
      }
      if (wp != IMAGE_BITMAP) return 0;
      HBITMAP old = d->bitmap;
      d->bitmap = reinterpret_cast<HBITMAP>(lp);
      InvalidateRect(w, nullptr, true);
      return reinterpret_cast<LRESULT>(old);
    }
    case STM_GETIMAGE: {
      StaticData* d = Data<StaticData>(w);
      if (!d) return 0;
      // Every type other than IMAGE_ICON is answered with the bitmap.
      return wp == IMAGE_ICON ? reinterpret_cast<LRESULT>(d->icon) : reinterpret_cast<LRESULT>(d->bitmap);
    }
    case WM_LBUTTONDOWN:
      // Sent on the press, not the release, and only to parents that asked for it with SS_NOTIFY.
      if (Style(w) & SS_NOTIFY) NotifyCommand(w, STN_CLICKED);
      return 0;
    case WM_GETDLGCODE: return DLGC_STATIC;
    case WM_ENABLE: InvalidateRect(w, nullptr, true); return 0;
    default: return DefWindowProc(w, m, wp, lp);
  }
}

// ---- Button -----------------------------------------------------------------------

struct ButtonData {
  // Holds a BST_ value. It changes through SetCheck, which also repaints.
  WPARAM check = BST_UNCHECKED;
  // Whether the button looks pressed. The mouse, the space bar and BM_SETSTATE all set it.
  bool pushed = false;
  bool focus = false;
  // A mouse press is in progress. Kept apart from `pushed`, which goes false while the pointer is
  // dragged outside and true again when it returns.
  bool tracking = false;
};

DWORD ButtonType(HWND w) { return Style(w) & BS_TYPEMASK; }

bool IsCheckLike(DWORD type) {
  return type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_RADIOBUTTON ||
         type == BS_3STATE || type == BS_AUTO3STATE || type == BS_AUTORADIOBUTTON;
}

// Has four ways to draw: by the parent (owner-draw), group box, check or radio, and push button.
// Types not matched by the first three are drawn as push buttons.
void PaintButton(HWND w) {
  ButtonData* d = Data<ButtonData>(w);
  const DWORD type = ButtonType(w);
  // Handled before the Painter is made, because BeginPaint may run only once per paint and this
  // branch calls it itself.
  if (type == BS_OWNERDRAW) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(w, &ps);
    DRAWITEMSTRUCT di;
    di.CtlType = ODT_BUTTON;
    di.CtlID = static_cast<UINT>(Id(w));
    di.itemAction = ODA_DRAWENTIRE;
    di.itemState = (d && d->pushed ? ODS_SELECTED : 0) | (d && d->focus ? ODS_FOCUS : 0) |
                   (IsWindowEnabled(w) ? 0 : ODS_DISABLED);
    di.hwndItem = w;
    di.hDC = dc;
    GetClientRect(w, &di.rcItem);
    // The parent draws during this call; the DC in `di` is no longer valid after EndPaint below.
    if (HWND parent = GetParent(w)) SendMessage(parent, WM_DRAWITEM, di.CtlID, reinterpret_cast<LPARAM>(&di));
    EndPaint(w, &ps);
    return;
  }
  Painter p(w);
  if (!p.dc || !d) return;
  std::u16string text = Text(w);
  const bool enabled = IsWindowEnabled(w);
  RECT r = p.client;
  SetBkMode(p.dc, TRANSPARENT);
  if (type == BS_GROUPBOX) {
    HBRUSH bg = CtlColor(w, WM_CTLCOLORSTATIC, p.dc);
    if (bg) FillRect(p.dc, &r, bg);
    int h = LineHeight(w);
    // The frame's top edge runs through the middle of the label's line: with a line height of 13
    // it lies 6 pixels down.
    RECT frame{r.left, r.top + h / 2, r.right, r.bottom};
    DrawEdge(p.dc, &frame, EDGE_ETCHED, BF_RECT);
    if (!text.empty()) {
      RECT t{r.left + Scale(6), r.top, r.left + Scale(6) + TextWidth(p.dc, text) + Scale(2), r.top + h};
      // Wipes the piece of frame behind the label so that the line does not cross the text.
      if (bg) FillRect(p.dc, &t, bg);
      DrawText(p.dc, text.c_str(), -1, &t, DT_SINGLELINE | DT_LEFT);
    }
    return;
  }
  if (IsCheckLike(type)) {
    HBRUSH bg = CtlColor(w, WM_CTLCOLORSTATIC, p.dc);
    if (bg) FillRect(p.dc, &r, bg);
    const int box = Scale(12);
    const bool radio = type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
    int top = (r.bottom - box) / 2;
    RECT b{r.left, top, r.left + box, top + box};
    if (Style(w) & BS_LEFTTEXT) b = RECT{r.right - box, top, r.right, top + box};
    // The brush is what fills the box, so pressing shows as a change of its colour. The previous
    // brush and pen are put back once the mark is drawn.
    HGDIOBJ old_brush = SelectObject(p.dc, GetSysColorBrush(d->pushed ? COLOR_BTNFACE : COLOR_WINDOW));
    HGDIOBJ old_pen = SelectObject(p.dc, GetStockObject(BLACK_PEN));
    if (radio) {
      Ellipse(p.dc, b.left, b.top, b.right, b.bottom);
      if (d->check) {
        // The replaced brush needs no saving: `old_brush` still holds the DC's original and is
        // restored below.
        SelectObject(p.dc, GetStockObject(BLACK_BRUSH));
        // A 12 pixel circle gets an inset of 4 and so a dot 4 pixels across.
        int in = box / 3;
        Ellipse(p.dc, b.left + in, b.top + in, b.right - in, b.bottom - in);
      }
    } else {
      Rectangle(p.dc, b.left, b.top, b.right, b.bottom);
      if (d->check == BST_CHECKED || d->check == BST_INDETERMINATE) {
        HPEN pen = CreatePen(PS_SOLID, std::max(1, Scale(2)),
                             d->check == BST_CHECKED ? RGB(0, 0, 0) : GetSysColor(COLOR_GRAYTEXT));
        HGDIOBJ prev = SelectObject(p.dc, pen);
        // Two strokes form the tick. In a 12 pixel box at the origin they run from (3, 6) to (5,
        // 9) and on to (10, 2). The indeterminate state uses the same shape in grey.
        MoveToEx(p.dc, b.left + box / 4, b.top + box / 2, nullptr);
        LineTo(p.dc, b.left + box / 2 - 1, b.bottom - box / 4);
        LineTo(p.dc, b.right - box / 5, b.top + box / 5);
        // The pen must be deselected before it is deleted.
        SelectObject(p.dc, prev);
        DeleteObject(pen);
      }
    }
    SelectObject(p.dc, old_brush);
    SelectObject(p.dc, old_pen);
    RECT t = r;
    if (Style(w) & BS_LEFTTEXT) {
      t.right = b.left - Scale(4);
    } else {
      t.left = b.right + Scale(4);
    }
    if (!enabled) SetTextColor(p.dc, GetSysColor(COLOR_GRAYTEXT));
    DrawText(p.dc, text.c_str(), -1, &t, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
    if (d->focus) {
      RECT f = t;
      // DT_CALCRECT only measures: it shrinks `f` to the text, so that the focus frame surrounds
      // the label and not the whole remaining width.
      DrawText(p.dc, text.c_str(), -1, &f, DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_CALCRECT);
      // Centres the frame on the text with a pixel to spare: a client height of 20 and text 13
      // high give a top of 3 - 1 = 2 and a bottom of 17.
      f.top = (r.bottom - (f.bottom - f.top)) / 2 - 1;
      f.bottom = f.top + LineHeight(w) + 2;
      f.right += 2;
      f.left -= 1;
      DrawFocusRect(p.dc, &f);
    }
    return;
  }
  // Push buttons.
  CtlColor(w, WM_CTLCOLORBTN, p.dc);
  // The parent has been asked for colours, but its brush is dropped and its text colour replaced
  // here: push buttons use the system's button colours.
  SetTextColor(p.dc, GetSysColor(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
  FillRect(p.dc, &r, GetSysColorBrush(COLOR_BTNFACE));
  if (type == BS_DEFPUSHBUTTON) {
    FrameRect(p.dc, &r, GetSysColorBrush(COLOR_WINDOWFRAME));
    // The dark frame takes one pixel on each side; edge, text and focus frame are all laid out
    // inside it.
    r = RECT{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
  }
  RECT e = r;
  DrawEdge(p.dc, &e, d->pushed ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
  RECT t = r;
  // Moving the text one pixel right and down goes with the sunken edge to make the button look
  // pressed.
  if (d->pushed) t = win::Offset(t, 1, 1);
  DrawText(p.dc, text.c_str(), -1, &t, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
  if (d->focus) {
    RECT f{r.left + Scale(3), r.top + Scale(3), r.right - Scale(3), r.bottom - Scale(3)};
    DrawFocusRect(p.dc, &f);
  }
}


// Repaints only on a real change and sends no notification, so BM_SETCHECK from a program does not
// look like a click. It touches this button alone; clearing the rest of a radio group is
// CheckInGroup's work.
void SetCheck(HWND w, WPARAM check) {
  ButtonData* d = Data<ButtonData>(w);
  if (!d || d->check == check) return;
  d->check = check;
  InvalidateRect(w, nullptr, true);
}

// A radio button that was clicked: it is checked, the other radio buttons of its group
// are cleared (a group runs from a WS_GROUP control up to the next one).
void CheckInGroup(HWND w) {
  HWND parent = GetParent(w);
  std::vector<HWND> siblings;
  for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) siblings.push_back(c);
  // The group is defined in creation order, while the walk above yields the newest child first.
  std::reverse(siblings.begin(), siblings.end());  // creation order
  auto pos = std::find(siblings.begin(), siblings.end(), w);
  if (pos == siblings.end()) return;
  // Moves back until it stands on a WS_GROUP control, which belongs to the group. If `w` has the
  // flag itself, it is the first.
  auto first = pos;
  while (first != siblings.begin() && !(Style(*first) & WS_GROUP)) --first;
  // Starts behind `w`, so its own WS_GROUP flag does not end the group. With children A
  // (WS_GROUP), B, C, D (WS_GROUP) and a click on B, the range is A to C and D is left alone.
  auto last = pos + 1;
  while (last != siblings.end() && !(Style(*last) & WS_GROUP)) ++last;
  for (auto it = first; it != last; ++it) {
    DWORD type = ButtonType(*it);
    if (*it != w && (type == BS_AUTORADIOBUTTON || type == BS_RADIOBUTTON)) SetCheck(*it, BST_UNCHECKED);
  }
  SetCheck(w, BST_CHECKED);
}

// Shared by mouse, space bar and BM_CLICK. The automatic types change their check first, so the
// parent already reads the new state while handling BN_CLICKED. For the other types the parent has
// to set the check itself.
void Click(HWND w) {
  ButtonData* d = Data<ButtonData>(w);
  if (!d) return;
  switch (ButtonType(w)) {
    case BS_AUTOCHECKBOX: SetCheck(w, d->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED); break;
    // Steps through unchecked, checked, indeterminate and back to unchecked.
    case BS_AUTO3STATE: SetCheck(w, (d->check + 1) % 3); break;
    case BS_AUTORADIOBUTTON: CheckInGroup(w); break;
    default: break;
  }
  NotifyCommand(w, BN_CLICKED);
}

LRESULT ButtonProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  // Null until WM_CREATE has attached the record, hence the checks in the cases below.
  ButtonData* d = Data<ButtonData>(w);
  switch (m) {
    case WM_CREATE: Attach<ButtonData>(w); return 0;
    case WM_NCDESTROY: Detach<ButtonData>(w); return 0;
    case WM_PAINT: PaintButton(w); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_SETTEXT: {
      LRESULT r = DefWindowProc(w, m, wp, lp);
      InvalidateRect(w, nullptr, true);
      return r;
    }
    case WM_ENABLE: InvalidateRect(w, nullptr, true); return 0;
    // Tells the dialog code how to treat the button for the Enter key and for moving with the
    // arrows. A group box reports itself as static, so it is not taken for a button.
    case WM_GETDLGCODE: {
      DWORD type = ButtonType(w);
      if (type == BS_DEFPUSHBUTTON) return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
      if (type == BS_PUSHBUTTON || type == BS_OWNERDRAW) return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
      if (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) return DLGC_BUTTON | DLGC_RADIOBUTTON;
      if (type == BS_GROUPBOX) return DLGC_STATIC;
      return DLGC_BUTTON;
    }
    case WM_SETFOCUS:
      if (d) d->focus = true;
      InvalidateRect(w, nullptr, true);
      if (Style(w) & BS_NOTIFY) NotifyCommand(w, BN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      if (d) {
        d->focus = false;
        // Cancels a held space bar: the later WM_KEYUP finds `pushed` false and does not click.
        d->pushed = false;
      }
      InvalidateRect(w, nullptr, true);
      if (Style(w) & BS_NOTIFY) NotifyCommand(w, BN_KILLFOCUS);
      return 0;
    case WM_LBUTTONDOWN:
      if (!d || ButtonType(w) == BS_GROUPBOX) return 0;
      SetFocus(w);
      // With the capture held, moves and the release arrive here even when the pointer has left
      // the button.
      SetCapture(w);
      d->tracking = true;
      d->pushed = true;
      InvalidateRect(w, nullptr, true);
      return 0;
    case WM_MOUSEMOVE:
      if (d && d->tracking) {
        RECT r;
        GetClientRect(w, &r);
        bool inside = win::Contains(r, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
        // Repaints only when the pointer crosses the border, not on each move.
        if (inside != d->pushed) {
          d->pushed = inside;
          InvalidateRect(w, nullptr, true);
        }
      }
      return 0;
    case WM_LBUTTONUP:
      if (d && d->tracking) {
        d->tracking = false;
        ReleaseCapture();
        RECT r;
        GetClientRect(w, &r);
        bool inside = win::Contains(r, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
        d->pushed = false;
        InvalidateRect(w, nullptr, true);
        // Releasing outside cancels the click. Click comes last because it runs the parent's
        // handler, and by then the press is fully undone.
        if (inside) Click(w);
      }
      return 0;
    case WM_KEYDOWN:
      if (d && wp == VK_SPACE) {
        d->pushed = true;
        InvalidateRect(w, nullptr, true);
      }
      return 0;
    case WM_KEYUP:
      // Clicks on release, and only if the press is still in force; key repeat before that just
      // sets `pushed` again.
      if (d && wp == VK_SPACE && d->pushed) {
        d->pushed = false;
        InvalidateRect(w, nullptr, true);
        Click(w);
      }
      return 0;
    case BM_GETCHECK: return d ? static_cast<LRESULT>(d->check) : 0;
    case BM_SETCHECK: SetCheck(w, wp); return 0;
    case BM_GETSTATE:
      // The check value sits in the low bits with the flags above it: checked and focused gives 1
      // | 8 = 9.
      return d ? static_cast<LRESULT>(d->check) | (d->pushed ? BST_PUSHED : 0) | (d->focus ? BST_FOCUS : 0) : 0;
    case BM_SETSTATE:
      if (d && d->pushed != (wp != 0)) {
        d->pushed = wp != 0;
        InvalidateRect(w, nullptr, true);
      }
      return 0;
    case BM_SETSTYLE:
      // Swaps only the type bits; visibility, WS_GROUP and the other style bits stay as they are.
      SetWindowLongPtr(w, GWL_STYLE, (Style(w) & ~BS_TYPEMASK) | (static_cast<DWORD>(wp) & BS_TYPEMASK));
      if (lp) InvalidateRect(w, nullptr, true);
      return 0;
    case BM_CLICK: Click(w); return 0;
    default: return DefWindowProc(w, m, wp, lp);
  }
}

// ---- Edit -------------------------------------------------------------------------

struct EditData {
  // An index in char16_t units, from 0 to the text's length. It may lie before or after `anchor`;
  // users of the selection sort the two first.
  size_t caret = 0;
  size_t anchor = 0;  // the selection runs between anchor and caret
  // Counted in char16_t units. It bounds typing, EM_REPLACESEL and WM_SETTEXT; lowering it does
  // not shorten text already there.
  size_t limit = 30000;
  // Zero shows the text as it is; any other value is drawn in place of each character.
  char16_t password = 0;
  int scroll = 0;  // pixels scrolled left (single line)
  bool focus = false;
  bool caret_on = false;  // the caret's blink phase: drawn or not
};

// The process's one caret, written by the edit that has it (on its own thread) and read
// by anyone.
constexpr uintptr_t kCaretTimer = 0xCA7E;
constexpr UINT kCaretBlinkMs = 500;
std::mutex g_caret_lock;
CaretState g_caret;

// The edit that paints its caret takes over the record, whichever window held it before.
void CaretRecord(HWND w, const RECT& rect, bool shown) {
  std::lock_guard<std::mutex> guard(g_caret_lock);
  g_caret.window = w;
  g_caret.rect = rect;
  g_caret.shown = shown;
}

void CaretRelease(HWND w) {
  std::lock_guard<std::mutex> guard(g_caret_lock);
  // Clears the record only if `w` still holds it, so an edit that lost the focus cannot wipe the
  // caret of the one that gained it.
  if (g_caret.window == w) g_caret = CaretState{};
}

// Shows the caret at once and starts its blink period afresh (after typing or a move, so a
// caret being moved is never caught in its dark phase).
void CaretRestart(HWND w, EditData* d) {
  if (!d || !d->focus) return;
  d->caret_on = true;
  // Setting a timer whose id is already running restarts its period. The repaint is left to the
  // caller.
  SetTimer(w, kCaretTimer, kCaretBlinkMs, nullptr);
}

// Masks one for one, so caret and selection indexes fit both the shown and the real text.
std::u16string Shown(const EditData* d, const std::u16string& text) {
  if (!d->password) return text;
  return std::u16string(text.size(), d->password);
}

// The repaint is only requested here; both notifications reach the parent synchronously, EN_UPDATE
// first.
void Changed(HWND w) {
  InvalidateRect(w, nullptr, true);
  NotifyCommand(w, EN_UPDATE);
  NotifyCommand(w, EN_CHANGE);
}

// Replaces the selection with `in`, within the limit and the style's character rules.
bool ReplaceSelection(HWND w, EditData* d, std::u16string in) {
  const DWORD style = Style(w);
  std::u16string text = Text(w);
  // Puts the selection in order and then clamps it, so that `replace` below cannot start beyond
  // the text's end.
  size_t a = std::min(d->anchor, d->caret), b = std::max(d->anchor, d->caret);
  a = std::min(a, text.size());
  b = std::min(b, text.size());
  std::u16string filtered;
  for (char16_t c : in) {
    if ((style & ES_NUMBER) && !(c >= u'0' && c <= u'9')) continue;
    if (!(style & ES_MULTILINE) && (c == u'\r' || c == u'\n')) continue;
    // Changes case for the letters a to z only, where upper and lower case are 32 apart.
    if ((style & ES_UPPERCASE) && c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    if ((style & ES_LOWERCASE) && c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    filtered.push_back(c);
  }
  // Room left once the selection is gone: 10 characters, 3 of them selected and a limit of 8 leave
  // 7, so 1 more fits. Comparing first keeps the unsigned subtraction from wrapping when the text
  // is already over the limit.
  size_t room = d->limit > text.size() - (b - a) ? d->limit - (text.size() - (b - a)) : 0;
  bool cut = filtered.size() > room;
  if (cut) filtered.resize(room);
  // Nothing goes in and nothing comes out, so there is no EN_CHANGE. With a selection, empty input
  // carries on and deletes it, which is how Backspace and Delete work.
  if (filtered.empty() && a == b) {
    if (cut) NotifyCommand(w, EN_MAXTEXT);
    return false;
  }
  text.replace(a, b - a, filtered);
  d->caret = d->anchor = a + filtered.size();
  // Stores the text directly. Sending WM_SETTEXT instead would put caret and scroll back to 0.
  win::SetTextRaw(w, text);
  CaretRestart(w, d);
  Changed(w);
  if (cut) NotifyCommand(w, EN_MAXTEXT);
  return true;
}

// Finds the text index for a click by measuring ever longer prefixes of the shown text. A click
// left of the text gives 0, one past its end gives the length.
size_t CaretFromX(HWND w, EditData* d, int x) {
  std::u16string shown = Shown(d, Text(w));
  HDC dc = GetDC(w);
  HGDIOBJ old = SelectObject(dc, Font(w));
  size_t best = 0;
  // Undoes the padding and scroll offset that PaintEdit applies, turning a client x into a
  // distance from the text's start.
  int target = x + d->scroll - Scale(2);
  for (size_t i = 0; i <= shown.size(); ++i) {
    int width = TextWidth(dc, shown.substr(0, i));
    if (width <= target) best = i;
    if (i < shown.size()) {
      int next = TextWidth(dc, shown.substr(0, i + 1));
      if (target >= width && target < (width + next) / 2) {
        best = i;
        break;
      }
    }
  }
  SelectObject(dc, old);
  ReleaseDC(w, dc);
  return best;
}

void PaintEdit(HWND w) {
  // Built before the record is checked, so that the paint is begun and ended even without one.
  Painter p(w);
  EditData* d = Data<EditData>(w);
  if (!p.dc || !d) return;
  const DWORD style = Style(w);
  const bool read_only = (style & ES_READONLY) || !IsWindowEnabled(w);
  HBRUSH bg = CtlColor(w, read_only ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT, p.dc);
  if (bg) FillRect(p.dc, &p.client, bg);
  if (!IsWindowEnabled(w)) SetTextColor(p.dc, GetSysColor(COLOR_GRAYTEXT));
  SetBkMode(p.dc, TRANSPARENT);
  std::u16string shown = Shown(d, Text(w));
  const int pad = Scale(2);
  // Multi-line text is wrapped into the client area and drawn without selection, caret or scroll,
  // which are all worked out for a single line below.
  if (style & ES_MULTILINE) {
    RECT r{p.client.left + pad, p.client.top + 1, p.client.right - pad, p.client.bottom};
    DrawText(p.dc, shown.c_str(), -1, &r, DT_LEFT | DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS);
    return;
  }
  const int caret_x = TextWidth(p.dc, shown.substr(0, std::min(d->caret, shown.size())));
  const int width = p.client.right - 2 * pad;
  // Scrolls just enough to keep the caret in view: at width 100 a caret at 130 sets the scroll to
  // 30, and Home then brings it back to 0. This is stored, because CaretFromX needs the offset
  // last painted.
  if (caret_x - d->scroll > width) d->scroll = caret_x - width;
  if (caret_x < d->scroll) d->scroll = caret_x;
  // The far right edge keeps DrawText from clipping long scrolled text to the rectangle; the
  // window itself does the clipping.
  RECT r{p.client.left + pad - d->scroll, p.client.top, p.client.right + 4096, p.client.bottom};
  size_t a = std::min({d->anchor, d->caret, shown.size()});
  size_t b = std::min(std::max(d->anchor, d->caret), shown.size());
  uint32_t fmt = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX;
  if ((style & ES_CENTER) && !(style & ES_AUTOHSCROLL)) {
    r.right = p.client.right - pad;
    fmt |= DT_CENTER;
  }
  DrawText(p.dc, shown.c_str(), -1, &r, fmt);
  // The selected part is painted again over the finished line, in highlight colours and only while
  // the edit has the focus.
  if (d->focus && a != b) {
    int x0 = r.left + TextWidth(p.dc, shown.substr(0, a));
    int x1 = r.left + TextWidth(p.dc, shown.substr(0, b));
    RECT sel{x0, p.client.top + 1, x1, p.client.bottom - 1};
    FillRect(p.dc, &sel, GetSysColorBrush(COLOR_HIGHLIGHT));
    SetTextColor(p.dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
    std::u16string part = shown.substr(a, b - a);
    DrawText(p.dc, part.c_str(), -1, &sel, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
  }
  if (d->focus && !(style & ES_READONLY)) {
    int x = r.left + caret_x;
    int h = LineHeight(w);
    int top = (p.client.bottom - h) / 2;
    RECT caret{x, top, x + std::max(1, Scale(1)), top + h};
    if (d->caret_on) FillRect(p.dc, &caret, GetStockObject(BLACK_BRUSH));
    // Recorded in the dark phase too, with `shown` false, so the caret's position can be asked for
    // throughout the blink.
    CaretRecord(w, caret, d->caret_on);
  } else {
    CaretRelease(w);
  }
}

LRESULT EditProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  EditData* d = Data<EditData>(w);
  switch (m) {
    case WM_CREATE: {
      // `d` was read before the record existed, so the new pointer is used here.
      EditData* nd = Attach<EditData>(w);
      if (Style(w) & ES_PASSWORD) nd->password = u'*';
      // The caret starts behind the text given at creation, whereas WM_SETTEXT puts it at the
      // front.
      nd->caret = nd->anchor = Text(w).size();
      return 0;
    }
    case WM_NCDESTROY:
      // Timer and caret record both refer to this window, so they go before its data does.
      KillTimer(w, kCaretTimer);
      CaretRelease(w);
      Detach<EditData>(w);
      return 0;
    case WM_PAINT: PaintEdit(w); return 0;
    case WM_TIMER:
      if (wp != kCaretTimer) return DefWindowProc(w, m, wp, lp);
      if (d && d->focus) {
        d->caret_on = !d->caret_on;
        InvalidateRect(w, nullptr, true);
      } else {
        // Stops a tick that arrives after the focus has gone.
        KillTimer(w, kCaretTimer);
      }
      return 0;
    case WM_ERASEBKGND: return 1;
    case WM_SETTEXT: {
      auto* text = reinterpret_cast<const char16_t*>(lp);
      std::u16string t = text ? text : u"";
      // Cuts overlong text without sending EN_MAXTEXT, unlike ReplaceSelection.
      if (d && t.size() > d->limit) t.resize(d->limit);
      win::SetTextRaw(w, t);
      if (d) {
        d->caret = d->anchor = 0;
        d->scroll = 0;
        CaretRestart(w, d);
      }
      Changed(w);
      return 1;
    }
    case WM_GETDLGCODE: {
      LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
      // Asks for all keys, Enter included, only when both styles are set; otherwise Enter is left
      // to the dialog.
      if ((Style(w) & (ES_MULTILINE | ES_WANTRETURN)) == (ES_MULTILINE | ES_WANTRETURN)) code |= DLGC_WANTALLKEYS;
      return code;
    }
    case WM_SETFOCUS:
      // Must be set before CaretRestart, which does nothing for an edit without focus.
      if (d) d->focus = true;
      CaretRestart(w, d);
      InvalidateRect(w, nullptr, true);
      NotifyCommand(w, EN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      if (d) {
        d->focus = false;
        d->caret_on = false;
      }
      KillTimer(w, kCaretTimer);
      CaretRelease(w);
      InvalidateRect(w, nullptr, true);
      NotifyCommand(w, EN_KILLFOCUS);
      return 0;
    case WM_ENABLE: InvalidateRect(w, nullptr, true); return 0;
    case WM_LBUTTONDOWN:
      // Focus comes first: WM_SETFOCUS is handled within this call, so the CaretRestart below
      // already finds `focus` set.
      SetFocus(w);
      if (d && !(Style(w) & ES_MULTILINE)) {
        d->caret = d->anchor = CaretFromX(w, d, GET_X_LPARAM(lp));
        CaretRestart(w, d);
        InvalidateRect(w, nullptr, true);
      }
      return 0;
    case WM_CHAR: {
      if (!d || (Style(w) & ES_READONLY)) return 0;
      char16_t c = static_cast<char16_t>(wp);
      if (c == 8) {
        // With nothing selected, Backspace selects the character before the caret and lets
        // ReplaceSelection delete it. At index 0 the selection stays empty and nothing changes.
        if (d->anchor == d->caret && d->caret > 0) d->anchor = d->caret - 1;
        ReplaceSelection(w, d, u"");
      } else if (c == u'\r') {
        // Enter is stored as two characters, and both count towards the limit.
        if (Style(w) & ES_MULTILINE) ReplaceSelection(w, d, u"\r\n");
      } else if (c >= 0x20 || c == u'\t') {
        if (c == u'\t' && !(Style(w) & ES_MULTILINE)) return 0;
        ReplaceSelection(w, d, std::u16string(1, c));
      }
      return 0;
    }
    case WM_KEYDOWN: {
      if (!d) return 0;
      size_t len = Text(w).size();
      bool shift = GetKeyState(VK_SHIFT) < 0;
      switch (wp) {
        case VK_LEFT: if (d->caret > 0) --d->caret; break;
        case VK_RIGHT: if (d->caret < len) ++d->caret; break;
        case VK_HOME: d->caret = 0; break;
        case VK_END: d->caret = len; break;
        case VK_DELETE:
          if (Style(w) & ES_READONLY) return 0;
          // The mirror image of Backspace: selects the character after the caret, then deletes it.
          if (d->anchor == d->caret && d->caret < len) d->anchor = d->caret + 1;
          ReplaceSelection(w, d, u"");
          return 0;
        default: return 0;
      }
      // With Shift the anchor stays and the selection grows: from 3, two steps left give caret 1,
      // anchor 3 and the selection 1 to 3. Without Shift it collapses onto the caret.
      if (!shift) d->anchor = d->caret;
      CaretRestart(w, d);
      InvalidateRect(w, nullptr, true);
      return 0;
    }
    case EM_GETSEL: {
      if (!d) return 0;
      size_t a = std::min(d->anchor, d->caret), b = std::max(d->anchor, d->caret);
      if (wp) *reinterpret_cast<DWORD*>(wp) = static_cast<DWORD>(a);
      if (lp) *reinterpret_cast<DWORD*>(lp) = static_cast<DWORD>(b);
      // The return value has only 16 bits for each end; the DWORDs behind the pointers carry
      // larger positions.
      return static_cast<LRESULT>(MAKELPARAM(static_cast<int>(a), static_cast<int>(b)));
    }
    case EM_SETSEL: {
      if (!d) return 0;
      size_t len = Text(w).size();
      auto start = static_cast<intptr_t>(wp), end = static_cast<intptr_t>(lp);
      if (start < 0) {
        d->anchor = d->caret;  // -1: no selection
      } else {
        d->anchor = std::min(static_cast<size_t>(start), len);
        // A negative end means the end of the text, so (0, -1) selects everything. Both ends are
        // clamped to the length.
        d->caret = end < 0 ? len : std::min(static_cast<size_t>(end), len);
      }
      CaretRestart(w, d);
      InvalidateRect(w, nullptr, true);
      return 0;
    }
    case EM_REPLACESEL: {
      auto* text = reinterpret_cast<const char16_t*>(lp);
      // Acts on read-only edits too; ES_READONLY is checked only for keyboard input.
      if (d) ReplaceSelection(w, d, text ? text : u"");
      return 0;
    }
    case EM_LIMITTEXT:
      // Zero lifts the default limit to the largest value used here.
      if (d) d->limit = wp ? static_cast<size_t>(wp) : 0x7FFFFFFE;
      return 0;
    case EM_SETPASSWORDCHAR:
      if (d) d->password = static_cast<char16_t>(wp);
      InvalidateRect(w, nullptr, true);
      return 0;
    case EM_GETPASSWORDCHAR: return d ? d->password : 0;
    case EM_SETREADONLY: {
      DWORD style = Style(w);
      // The style bit is the only record of this state; painting and the key handlers read it
      // afresh each time.
      SetWindowLongPtr(w, GWL_STYLE, wp ? (style | ES_READONLY) : (style & ~ES_READONLY));
      InvalidateRect(w, nullptr, true);
      return 1;
    }
    case EM_GETLINECOUNT: {
      std::u16string t = Text(w);
      // Counts line breaks, not wrapped lines: "a\r\nb" gives 2 and empty text gives 1.
      return 1 + std::count(t.begin(), t.end(), u'\n');
    }
    default: return DefWindowProc(w, m, wp, lp);
  }
}

}  // namespace

UINT CaretBlinkTime() { return kCaretBlinkMs; }

// Returns a copy made under the lock, so window, rectangle and phase belong together.
CaretState CaretNow() {
  std::lock_guard<std::mutex> guard(g_caret_lock);
  return g_caret;
}

void RegisterBasicControls() {
  RegisterControl(u"static", StaticProc);
  RegisterControl(u"button", ButtonProc);
  RegisterControl(u"edit", EditProc);
}

void RegisterListControls();
void RegisterCommonControls();

}  // namespace ctl

void RegisterControlClasses() {
  // Lets any number of callers on any thread ask for registration; it runs once, and calls
  // arriving meanwhile wait until it is finished.
  static std::once_flag once;
  std::call_once(once, [] {
    ctl::RegisterBasicControls();
    ctl::RegisterListControls();
    ctl::RegisterCommonControls();
  });
}

UINT GetCaretBlinkTime() { return ctl::CaretBlinkTime(); }

// The position is in client coordinates of the edit that holds the caret. False means that there
// is no caret or no place to store it, and `point` is left untouched.
bool GetCaretPos(POINT* point) {
  CaretState caret = ctl::CaretNow();
  if (!point || !caret.window) return false;
  point->x = caret.rect.left;
  point->y = caret.rect.top;
  return true;
}

CaretState GetCaretState() { return ctl::CaretNow(); }

bool InitCommonControls() {
  RegisterControlClasses();
  return true;
}

// True means only that the control exists; the answer to BM_SETCHECK is not looked at.
bool CheckDlgButton(HWND dialog, int id, UINT check) {
  HWND b = GetDlgItem(dialog, id);
  if (!b) return false;
  SendMessage(b, BM_SETCHECK, check, 0);
  return true;
}

// A missing control gives 0, the same as an unchecked one.
UINT IsDlgButtonChecked(HWND dialog, int id) {
  HWND b = GetDlgItem(dialog, id);
  return b ? static_cast<UINT>(SendMessage(b, BM_GETCHECK, 0, 0)) : 0;
}

// Works by id range and ignores WS_GROUP. With ids 10 to 12 and check_id 11, it checks 11 and
// clears 10 and 12. Ids without a control are skipped, and a check_id outside the range clears
// them all.
bool CheckRadioButton(HWND dialog, int first_id, int last_id, int check_id) {
  for (int id = first_id; id <= last_id; ++id) {
    if (HWND b = GetDlgItem(dialog, id)) SendMessage(b, BM_SETCHECK, id == check_id ? BST_CHECKED : BST_UNCHECKED, 0);
  }
  return true;
}

}  // namespace os

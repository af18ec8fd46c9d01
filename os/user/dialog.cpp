// Dialogs from templates, the dialog manager and message boxes (see dialog.h).
#include "os/user/dialog.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "os/display/display.h"
#include "os/user/controls.h"
#include "os/kernel/text.h"
#include "os/user/window_internal.h"

namespace os {
namespace {

constexpr const char16_t* kDialogClass = u"Dialog";
// DefDlgProc, MapDialogRect and the modal loop all reach a dialog's state through the pointer
// stored in this slot.
constexpr int kDataSlot = 12;  // after DWL_MSGRESULT, DWL_DLGPROC and DWL_USER

// State of one dialog, allocated by CreateFromTemplate once the window exists and deleted by
// DefDlgProc on WM_NCDESTROY. EndDialog writes result before ended, and the modal loop stops when
// it sees ended. An unset result stays 0, which is what a loop broken off by WM_QUIT returns.
struct DialogData {
  HFONT font = nullptr;
  bool own_font = false;
  SIZE base{};
  bool modal = false;
  bool ended = false;
  INT_PTR result = 0;
  int def_id = IDOK;
};

// The modal dialogs running now, so that a termination request can end their loops.
std::mutex& ModalLock() {
  // Allocated once and not deleted, like the list below, so a modal loop still running while the
  // process exits finds both intact.
  static auto* m = new std::mutex();
  return *m;
}
std::vector<HWND>& Modals() {
  static auto* v = new std::vector<HWND>();
  return *v;
}

// Null until CreateFromTemplate has stored the record and again after WM_NCDESTROY has cleared it.
// Messages arrive in both periods, so message handlers must test the result.
DialogData* DataOf(HWND dialog) {
  return reinterpret_cast<DialogData*>(GetWindowLongPtr(dialog, kDataSlot));
}

std::mutex& TableLock() {
  static auto* m = new std::mutex();
  return *m;
}
std::map<std::pair<HINSTANCE, int>, const DialogTemplate*>& Table() {
  static auto* t = new std::map<std::pair<HINSTANCE, int>, const DialogTemplate*>();
  return *t;
}

// Rounds to nearest, with halves going away from zero, for a positive c. 5 * 6 / 4 is 7.5 and
// gives (30 + 2) / 4 = 8; with -5 it gives -8. The 64-bit product keeps large coordinates from
// overflowing before the division.
int MulDivRound(int a, int b, int c) {
  int64_t v = static_cast<int64_t>(a) * b;
  return static_cast<int>(v >= 0 ? (v + c / 2) / c : (v - c / 2) / c);
}

HFONT MakeFont(const char16_t* face, int points, int dpi) {
  LOGFONT lf;
  // A negative height asks for the character height rather than the cell height. 8 points at 96
  // dpi is 768 / 72, rounded to 11, so lfHeight is -11.
  lf.lfHeight = -MulDivRound(points, dpi, 72);
  lf.lfWeight = FW_NORMAL;
  WStrCopy(lf.lfFaceName, LF_FACESIZE, face ? face : u"Tahoma");
  return CreateFontIndirect(&lf);
}

// Measures on the screen's device context. The 52 letters' width is halved in two steps so the
// average is rounded: 290 pixels gives 290 / 26 = 11, then (11 + 1) / 2 = 6.
SIZE BaseUnitsOf(HFONT font) {
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  TEXTMETRIC tm;
  GetTextMetrics(dc, &tm);
  SIZE letters{};
  static const char16_t kLetters[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  GetTextExtentPoint32(dc, kLetters, 52, &letters);
  // The font must be out of the device context before the caller may delete it.
  if (old) SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return SIZE{(letters.cx / 26 + 1) / 2, tm.tmHeight};
}

// Scales the size apart from the position, so controls of equal size in the template have equal
// pixel sizes wherever they stand. With base.cx 6, x = 1 becomes 2 and cx = 50 becomes 75, so the
// right edge is 77.
RECT ToPixels(const SIZE& base, int x, int y, int cx, int cy) {
  int left = MulDivRound(x, base.cx, 4);
  int top = MulDivRound(y, base.cy, 8);
  return RECT{left, top, left + MulDivRound(cx, base.cx, 4), top + MulDivRound(cy, base.cy, 8)};
}

// Children in creation order (the tab order).
std::vector<HWND> Controls(HWND dialog) {
  std::vector<HWND> out;
  for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) out.push_back(c);
  // The sibling walk meets the newest child first, so it is turned round to get the template's
  // order.
  std::reverse(out.begin(), out.end());
  return out;
}

DWORD StyleOf(HWND w) { return static_cast<DWORD>(GetWindowLongPtr(w, GWL_STYLE)); }

bool Focusable(HWND w) {
  return IsWindowVisible(w) && IsWindowEnabled(w) && (StyleOf(w) & WS_TABSTOP);
}

HWND FirstTabItem(HWND dialog) {
  for (HWND c : Controls(dialog)) {
    if (Focusable(c)) return c;
  }
  return nullptr;
}

// The button that Enter presses: the focused push button, else the default id's.
HWND DefaultButton(HWND dialog, int* id) {
  HWND focus = GetFocus();
  if (focus && IsChild(dialog, focus)) {
    // A push button reports itself as default or not through WM_GETDLGCODE; other focused
    // controls, such as an edit field, fall through to the dialog's default id.
    LRESULT code = SendMessage(focus, WM_GETDLGCODE, 0, 0);
    if (code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) {
      *id = GetDlgCtrlID(focus);
      return focus;
    }
  }
  // The reply carries the id in the low word and a marker in the high word: id 1 comes back as
  // 0x534B0001. Without the marker, as when the dialog has no record yet, IDOK is taken. The
  // returned handle is null when no control has that id, yet the id is still valid for WM_COMMAND.
  LRESULT def = SendMessage(dialog, DM_GETDEFID, 0, 0);
  *id = HIWORD(static_cast<uintptr_t>(def)) == 0x534B ? static_cast<int>(LOWORD(static_cast<uintptr_t>(def))) : IDOK;
  return GetDlgItem(dialog, *id);
}

LRESULT DialogWindowProc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefDlgProc(w, m, wp, lp); }

void RegisterDialogClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASS wc;
    wc.style = win::CS_LAYER_INTERNAL;
    wc.lpfnWndProc = DialogWindowProc;
    wc.lpszClassName = kDialogClass;
    // The extra bytes have to reach past the record pointer: at kDataSlot 12 an 8-byte pointer
    // ends at 20, within the 38 reserved.
    wc.cbWndExtra = 30 + static_cast<int>(sizeof(void*));
    RegisterClass(&wc);
  });
}

// Builds both kinds of dialog: font and base units, pixel size, window, record, controls, then
// WM_INITDIALOG. Returns null when there is no template, when the window can't be created, or when
// the procedure destroyed the dialog while initialising. The modal flag is merely recorded here;
// running the loop is left to DialogBoxIndirectParam.
HWND CreateFromTemplate(HINSTANCE module, const DialogTemplate* t, HWND parent, DLGPROC proc,
                        LPARAM param, bool modal) {
  if (!t) return nullptr;
  RegisterDialogClass();
  RegisterControlClasses();
  const int dpi = GetScreenDpi();
  HFONT font = MakeFont(t->font_face, t->font_points > 0 ? t->font_points : 8, dpi);
  SIZE base = font ? BaseUnitsOf(font) : SIZE{6, 13};
  RECT client = ToPixels(base, t->x, t->y, t->cx, t->cy);
  const bool child = (t->style & WS_CHILD) != 0;
  // The window starts hidden, so its controls exist and WM_INITDIALOG has run before it is shown
  // further down.
  DWORD style = t->style & ~WS_VISIBLE;
  if (!child) style |= WS_POPUP;
  // The frame adds to the client size that the template gives.
  RECT frame{};
  // WS_CAPTION is made of the WS_BORDER and WS_DLGFRAME bits, so both must be present; one of them
  // alone means a plain border.
  if ((style & WS_CAPTION) == WS_CAPTION) {
    // One pixel per 96 dpi, rounded: 96 gives 1, 144 gives (144 + 48) / 96 = 2. The lower bound
    // keeps an edge at very small dpi values.
    int edge = std::max(1, (dpi + 48) / 96);
    frame = RECT{edge, edge + GetSystemMetrics(SM_CYCAPTION), edge, edge};
  } else if (style & (WS_BORDER | WS_DLGFRAME)) {
    int edge = std::max(1, (dpi + 48) / 96);
    frame = RECT{edge, edge, edge, edge};
  }
  int width = client.right - client.left + frame.left + frame.right;
  int height = client.bottom - client.top + frame.top + frame.bottom;
  int x = client.left, y = client.top;
  if (!child) {
    if (t->style & DS_CENTER) {
      // Centres in the area below the task bar. With a screen 768 high, a bar of 28 and a dialog
      // of 240, y is 28 + (768 - 28 - 240) / 2 = 278.
      int bar = GetTaskBarHeight();
      x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
      y = bar + (GetSystemMetrics(SM_CYSCREEN) - bar - height) / 2;
    } else if (parent) {
      // A popup is placed in screen coordinates while the template's position is relative to the
      // parent's client area, so the parent's origin is added. A child's position is already
      // relative to its parent.
      POINT o{0, 0};
      ClientToScreen(parent, &o);
      x += o.x;
      y += o.y;
    }
  }
  HWND dialog = CreateWindowEx(t->ex_style, kDialogClass, t->caption ? t->caption : u"", style, x, y, width,
                               height, parent, nullptr, module, nullptr);
  if (!dialog) {
    // No record exists yet to own the font, so it is released here.
    if (font) DeleteObject(font);
    return nullptr;
  }
  // From here the window owns the record and, through it, the font; WM_NCDESTROY frees both.
  auto* data = new DialogData;
  data->font = font;
  data->own_font = font != nullptr;
  data->base = base;
  data->modal = modal;
  SetWindowLongPtr(dialog, kDataSlot, reinterpret_cast<LONG_PTR>(data));
  // Once this is stored the procedure receives the dialog's messages, so it sees WM_SETFONT, and
  // whatever the controls send while being created, before WM_INITDIALOG.
  SetWindowLongPtr(dialog, DWL_DLGPROC, reinterpret_cast<LONG_PTR>(proc));
  SendMessage(dialog, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
  for (int i = 0; i < t->item_count && t->items; ++i) {
    const DialogItem& item = t->items[i];
    RECT r = ToPixels(base, item.x, item.y, item.cx, item.cy);
    // The control id travels in the menu argument. Going through uint32_t keeps a negative id from
    // being sign-extended: -1 becomes 0xFFFFFFFF. A control that can't be created is skipped and
    // the dialog goes on without it.
    HWND c = CreateWindowEx(item.ex_style, item.class_name ? item.class_name : u"static",
                            item.text ? item.text : u"", item.style | WS_CHILD, r.left, r.top,
                            r.right - r.left, r.bottom - r.top, dialog,
                            reinterpret_cast<HMENU>(static_cast<uintptr_t>(static_cast<uint32_t>(item.id))),
                            module, nullptr);
    if (c) SendMessage(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
  }
  HWND first = FirstTabItem(dialog);
  // Called directly rather than sent, so the raw return value is at hand: nonzero lets the first
  // tab item take the focus, zero means the procedure has placed it itself. A dialog without a
  // procedure counts as nonzero.
  INT_PTR focus = proc ? proc(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param) : 1;
  // The procedure may have called EndDialog, which destroys a modeless dialog at once.
  if (!IsWindow(dialog)) return nullptr;
  if (t->style & WS_VISIBLE) ShowWindow(dialog, SW_SHOW);
  if (focus && first && !child && IsWindowVisible(dialog)) SetFocus(first);
  return dialog;
}

}  // namespace

// Keeps the pointer, not a copy, so the template and its rows must live as long as the
// registration. A second registration replaces the first; a null template removes the entry and
// returns false if there was none.
bool RegisterDialogTemplate(HINSTANCE module, int id, const DialogTemplate* dialog) {
  std::lock_guard<std::mutex> lock(TableLock());
  if (!dialog) return Table().erase({module, id}) != 0;
  Table()[{module, id}] = dialog;
  return true;
}

const DialogTemplate* FindDialogTemplate(HINSTANCE module, int id) {
  std::lock_guard<std::mutex> lock(TableLock());
  auto it = Table().find({module, id});
  // An entry for the exact module wins over one registered for a null module.
  if (it == Table().end()) it = Table().find({nullptr, id});
  return it == Table().end() ? nullptr : it->second;
}

SIZE DialogBaseUnits(const char16_t* face, int points) {
  HFONT font = MakeFont(face, points, GetScreenDpi());
  if (!font) return SIZE{6, 13};
  SIZE s = BaseUnitsOf(font);
  DeleteObject(font);
  return s;
}

bool MapDialogRect(HWND dialog, RECT* rect) {
  DialogData* d = DataOf(dialog);
  if (!d || !rect) return false;
  RECT r = ToPixels(d->base, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
  rect->left = r.left;
  rect->top = r.top;
  // Right and bottom are scaled as edges, not as left plus width, so rectangles that share an edge
  // in dialog units share it in pixels. With base.cx 6, a right of 2 becomes 3, whereas 1 plus a
  // width of 1 would round to 2 + 2 = 4.
  rect->right = MulDivRound(rect->right, d->base.cx, 4);
  rect->bottom = MulDivRound(rect->bottom, d->base.cy, 8);
  return true;
}

HWND CreateDialogIndirectParam(HINSTANCE module, const DialogTemplate* dialog, HWND parent,
                               DLGPROC procedure, LPARAM param) {
  return CreateFromTemplate(module, dialog, parent, procedure, param, false);
}

HWND CreateDialogParam(HINSTANCE module, int template_id, HWND parent, DLGPROC procedure,
                       LPARAM param) {
  // An unknown id gives a null template, which CreateFromTemplate answers with null.
  return CreateDialogIndirectParam(module, FindDialogTemplate(module, template_id), parent, procedure, param);
}

INT_PTR DialogBoxIndirectParam(HINSTANCE module, const DialogTemplate* dialog, HWND parent,
                               DLGPROC procedure, LPARAM param) {
  HWND owner = nullptr;
  if (parent) {
    owner = parent;
    // Climbs from a child control to its top-level window, since that is the window to disable
    // while the dialog runs.
    for (HWND p = GetParent(owner); p && (StyleOf(owner) & WS_CHILD); p = GetParent(owner)) owner = p;
  }
  // A program asked to end opens no more boxes: the box is answered as cancelled.
  if (TerminateRequested()) return IDCANCEL;
  HWND dlg = CreateFromTemplate(module, dialog, owner, procedure, param, true);
  if (!dlg) return -1;
  {
    std::lock_guard<std::mutex> hold(ModalLock());
    Modals().push_back(dlg);
  }
  DialogData* d = DataOf(dlg);
  // An owner that was already disabled, for example by an outer modal dialog, is left so at the
  // end; re-enabling it would open it to input too early.
  const bool disabled_owner = owner && IsWindowEnabled(owner);
  if (disabled_owner) EnableWindow(owner, false);
  // WM_INITDIALOG may already have ended the dialog; then it is neither shown nor given a message
  // loop.
  if (!d->ended) {
    ShowWindow(dlg, SW_SHOW);
    if (!GetFocus() || !IsChild(dlg, GetFocus())) {
      if (HWND first = FirstTabItem(dlg)) SetFocus(first);
    }
  }
  MSG msg;
  bool quit = false;
  int quit_code = 0;
  // The window is tested first because its record is freed with it, and the record is fetched anew
  // on each pass since a dispatched message may have destroyed the dialog.
  while (IsWindow(dlg) && !DataOf(dlg)->ended) {
    // GetMessage returns zero for WM_QUIT. The exit code is kept and posted again after cleanup,
    // so the loop outside this dialog ends too.
    if (!GetMessage(&msg, nullptr, 0, 0)) {
      quit = true;
      quit_code = static_cast<int>(msg.wParam);
      break;
    }
    // Asked to end: the box is cancelled, and what woke it goes to the outer loop, where a
    // close request is taken without a box in the way.
    if (TerminateRequested() && IsWindow(dlg)) {
      // The wake-up WM_NULL and messages for the dialog itself are not passed on, as the dialog is
      // about to go.
      if (msg.hwnd != nullptr && msg.hwnd != dlg && msg.message != WM_NULL) PostMessage(msg.hwnd, msg.message, msg.wParam, msg.lParam);
      DataOf(dlg)->result = IDCANCEL;
      DataOf(dlg)->ended = true;
      break;
    }
    if (!IsDialogMessage(dlg, &msg)) {
      TranslateMessage(&msg);
      DispatchMessage(&msg);
    }
  }
  {
    std::lock_guard<std::mutex> hold(ModalLock());
    auto& modals = Modals();
    // Taken off the list before the window is destroyed, so EndModalLoops doesn't post to a handle
    // this call has already destroyed.
    modals.erase(std::remove(modals.begin(), modals.end(), dlg), modals.end());
  }
  // The result has to be read before DestroyWindow frees the record. A dialog destroyed by other
  // means yields -1.
  INT_PTR result = IsWindow(dlg) ? DataOf(dlg)->result : -1;
  // The owner is enabled before the dialog disappears, so that it can take the activation back.
  if (disabled_owner) EnableWindow(owner, true);
  if (IsWindow(dlg)) {
    ShowWindow(dlg, SW_HIDE);
    DestroyWindow(dlg);
  }
  if (owner && IsWindowVisible(owner)) SetActiveWindow(owner);
  // The quit request belongs to the outer loop.
  if (quit) PostQuitMessage(quit_code);
  return result;
}

INT_PTR DialogBoxParam(HINSTANCE module, int template_id, HWND parent, DLGPROC procedure,
                       LPARAM param) {
  const DialogTemplate* t = FindDialogTemplate(module, template_id);
  // An unknown id is reported as -1 before any check for a termination request, which would answer
  // IDCANCEL.
  if (!t) return -1;
  return DialogBoxIndirectParam(module, t, parent, procedure, param);
}

namespace win {
void EndModalLoops() {
  // Loops on other threads add and remove their dialogs under this lock, so the list holds still
  // during the walk.
  std::lock_guard<std::mutex> hold(ModalLock());
  // Each loop wakes and finds the request.
  for (HWND dlg : Modals()) PostMessage(dlg, WM_NULL, 0, 0);
}
}  // namespace win

// A modeless dialog is destroyed before this returns. A modal one stays alive, marked as ended,
// until its loop has read the result and destroyed it.
bool EndDialog(HWND dialog, INT_PTR result) {
  DialogData* d = DataOf(dialog);
  if (!d) return false;
  d->result = result;
  d->ended = true;
  if (!d->modal) return DestroyWindow(dialog);
  // Wake the modal loop, which checks the flag after each message.
  PostMessage(dialog, WM_NULL, 0, 0);
  return true;
}

// Walks the tab order as a ring, starting after the control and trying the control itself last. If
// nothing can take the focus the same control is returned; a dialog without children gives null.
HWND GetNextDlgTabItem(HWND dialog, HWND control, bool previous) {
  std::vector<HWND> list = Controls(dialog);
  if (list.empty()) return nullptr;
  if (previous) std::reverse(list.begin(), list.end());
  auto pos = std::find(list.begin(), list.end(), control);
  // A control not in the list, or no focus at all, counts as the last place, so the search begins
  // at index 0.
  size_t start = pos == list.end() ? list.size() - 1 : static_cast<size_t>(pos - list.begin());
  for (size_t k = 1; k <= list.size(); ++k) {
    HWND c = list[(start + k) % list.size()];
    if (Focusable(c)) return c;
  }
  return control;
}

// A group runs from a control with WS_GROUP up to the next one that has it. For A, B, C, D with
// the style on A and D, moving on from C wraps to A. WS_TABSTOP is not required, so arrows reach
// members that Tab passes over.
HWND GetNextDlgGroupItem(HWND dialog, HWND control, bool previous) {
  std::vector<HWND> list = Controls(dialog);
  auto pos = std::find(list.begin(), list.end(), control);
  if (pos == list.end()) return control;
  auto first = pos;
  while (first != list.begin() && !(StyleOf(*first) & WS_GROUP)) --first;
  auto last = pos + 1;
  while (last != list.end() && !(StyleOf(*last) & WS_GROUP)) ++last;
  std::vector<HWND> group(first, last);
  if (previous) std::reverse(group.begin(), group.end());
  auto at = std::find(group.begin(), group.end(), control);
  for (size_t k = 1; k <= group.size(); ++k) {
    HWND c = group[(static_cast<size_t>(at - group.begin()) + k) % group.size()];
    if (IsWindowVisible(c) && IsWindowEnabled(c)) return c;
  }
  return control;
}

// True means the message has been dealt with, dispatch included, so the caller must not dispatch
// it again. Thread messages without a window return false.
bool IsDialogMessage(HWND dialog, MSG* msg) {
  if (!msg || !dialog || !msg->hwnd) return false;
  if (msg->hwnd != dialog && !IsChild(dialog, msg->hwnd)) return false;
  if (msg->message == WM_KEYDOWN) {
    // The focused control is asked first which keys it wants; those leave the switch and are
    // dispatched normally. Handled keys return before TranslateMessage, so they produce no
    // character message.
    LRESULT code = SendMessage(msg->hwnd, WM_GETDLGCODE, msg->wParam, reinterpret_cast<LPARAM>(msg));
    const bool all = (code & DLGC_WANTALLKEYS) != 0;
    switch (msg->wParam) {
      case VK_TAB:
        if (all || (code & DLGC_WANTTAB)) break;
        if (HWND next = GetNextDlgTabItem(dialog, GetFocus(), GetKeyState(VK_SHIFT) < 0)) {
          SetFocus(next);
          // An edit control reached by Tab gets its whole text selected.
          if (SendMessage(next, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) SendMessage(next, EM_SETSEL, 0, -1);
        }
        return true;
      case VK_LEFT:
      case VK_UP:
      case VK_RIGHT:
      case VK_DOWN:
        if (all || (code & DLGC_WANTARROWS)) break;
        if (HWND next = GetNextDlgGroupItem(dialog, GetFocus(), msg->wParam == VK_LEFT || msg->wParam == VK_UP)) {
          SetFocus(next);
          // Arrows move the choice along with the focus among radio buttons.
          if (SendMessage(next, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON) SendMessage(next, BM_CLICK, 0, 0);
        }
        return true;
      case VK_RETURN: {
        if (all) break;
        int id = IDOK;
        HWND button = DefaultButton(dialog, &id);
        // A disabled default button swallows Enter rather than sending its command.
        if (button && !IsWindowEnabled(button)) return true;
        SendMessage(dialog, WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(id), BN_CLICKED), reinterpret_cast<LPARAM>(button));
        return true;
      }
      case VK_ESCAPE:
        if (all) break;
        SendMessage(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                    reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
        return true;
      default:
        break;
    }
  }
  TranslateMessage(msg);
  DispatchMessage(msg);
  return true;
}

// Offers the message to the dialog's procedure first and does the default work if that returns
// zero. The procedure's nonzero return means "handled"; the message's actual result is what it
// stored in DWL_MSGRESULT.
LRESULT DefDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  auto proc = reinterpret_cast<DLGPROC>(GetWindowLongPtr(dialog, DWL_DLGPROC));
  // WM_NCDESTROY is kept from the procedure: by claiming it, the procedure would leave the record
  // and font unfreed.
  if (proc && message != WM_NCDESTROY) {
    // Cleared first, so a procedure that handles a message without storing a result answers 0, not
    // a leftover from an earlier one.
    SetWindowLongPtr(dialog, DWL_MSGRESULT, 0);
    INT_PTR handled = proc(dialog, message, wParam, lParam);
    if (handled) {
      switch (message) {
        case WM_CTLCOLORMSGBOX:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSCROLLBAR:
        case WM_CTLCOLORSTATIC:
        case WM_INITDIALOG:
          // For these messages the return value is itself the answer, such as the brush for a
          // colour message.
          return handled;
        default:
          return GetWindowLongPtr(dialog, DWL_MSGRESULT);
      }
    }
  }
  DialogData* d = DataOf(dialog);
  switch (message) {
    case WM_CLOSE:
      SendMessage(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                  reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
      return 0;
    case WM_ERASEBKGND: {
      auto dc = reinterpret_cast<HDC>(wParam);
      // Sent back through the dialog so that its procedure can choose the background brush.
      LRESULT brush = SendMessage(dialog, WM_CTLCOLORDLG, wParam, reinterpret_cast<LPARAM>(dialog));
      if (!brush) brush = DefWindowProc(dialog, WM_CTLCOLORDLG, wParam, reinterpret_cast<LPARAM>(dialog));
      RECT r;
      GetClientRect(dialog, &r);
      FillRect(dc, &r, reinterpret_cast<HBRUSH>(brush));
      return 1;
    }
    case WM_GETFONT: return d ? reinterpret_cast<LRESULT>(d->font) : 0;
    case DM_GETDEFID: return d ? MAKELPARAM(d->def_id, 0x534B) : 0;
    case DM_SETDEFID:
      if (d) d->def_id = static_cast<int>(wParam);
      return 1;
    case WM_NEXTDLGCTL: {
      // With lParam set, wParam is the window to focus; otherwise a nonzero wParam means the
      // previous tab item and zero the next.
      HWND next = lParam ? reinterpret_cast<HWND>(wParam) : GetNextDlgTabItem(dialog, GetFocus(), wParam != 0);
      if (next) SetFocus(next);
      return 0;
    }
    case WM_SETFOCUS: {
      // The dialog itself passes the focus on to its first control.
      if (HWND first = FirstTabItem(dialog)) SetFocus(first);
      return 0;
    }
    case WM_NCDESTROY:
      if (d) {
        if (d->own_font && d->font) DeleteObject(d->font);
        delete d;
        // Messages that still arrive find no record instead of a freed one.
        SetWindowLongPtr(dialog, kDataSlot, 0);
      }
      return 0;
    default:
      return DefWindowProc(dialog, message, wParam, lParam);
  }
}

bool SetDlgItemText(HWND dialog, int id, const char16_t* text) {
  HWND c = GetDlgItem(dialog, id);
  return c && SetWindowText(c, text);
}

UINT GetDlgItemText(HWND dialog, int id, char16_t* out, int max) {
  // Emptied up front, so the caller has a valid empty string even when the control doesn't exist.
  if (out && max > 0) out[0] = 0;
  HWND c = GetDlgItem(dialog, id);
  return c ? static_cast<UINT>(GetWindowText(c, out, max)) : 0;
}

bool SetDlgItemInt(HWND dialog, int id, UINT value, bool is_signed) {
  char16_t buffer[16];
  if (is_signed) {
    WFormat(buffer, 16, u"%d", static_cast<int>(value));
  } else {
    WFormat(buffer, 16, u"%u", value);
  }
  return SetDlgItemText(dialog, id, buffer);
}

// Accepts blanks, a minus sign if signed, digits and blanks again; anything else fails. Failure
// returns 0 just as the text "0" does, and translated tells them apart. "-5" returns 4294967291,
// which is -5 once cast to int.
UINT GetDlgItemInt(HWND dialog, int id, bool* translated, bool is_signed) {
  char16_t buffer[32];
  GetDlgItemText(dialog, id, buffer, 32);
  const char16_t* p = buffer;
  while (*p == u' ') ++p;
  bool negative = false;
  if (is_signed && *p == u'-') {
    negative = true;
    ++p;
  }
  int64_t v = 0;
  bool any = false;
  for (; *p >= u'0' && *p <= u'9'; ++p) {
    v = v * 10 + (*p - u'0');
    any = true;
    // Stopping here keeps v small enough that the next multiplication by ten can't overflow 64
    // bits.
    if (v > 0xFFFFFFFFLL) {
      any = false;
      break;
    }
  }
  while (*p == u' ') ++p;
  // The negative side reaches one further: -2147483648 passes, 2147483648 is refused when signed.
  bool ok = any && *p == 0 && (!is_signed || v <= (negative ? 0x80000000LL : 0x7FFFFFFFLL));
  if (translated) *translated = ok;
  if (!ok) return 0;
  return static_cast<UINT>(negative ? -v : v);
}

LRESULT SendDlgItemMessage(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
  HWND c = GetDlgItem(dialog, id);
  return c ? SendMessage(c, message, wParam, lParam) : 0;
}

// ---- Message boxes ------------------------------------------------------------------

namespace {

struct BoxButton {
  int id;
  const char16_t* text;
};

// Ends the box with the id of the chosen button. Returning 1 for WM_INITDIALOG leaves the focus to
// the dialog manager.
INT_PTR BoxProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_INITDIALOG: return 1;
    case WM_COMMAND: {
      int id = static_cast<int>(LOWORD(wp));
      // Escape and closing count as Cancel only where Cancel (or a lone OK) is offered.
      if (id == IDCANCEL && !GetDlgItem(w, IDCANCEL)) {
        // Yes/No and Abort/Retry/Ignore boxes have no Cancel or OK, so Escape and closing do
        // nothing there.
        if (!GetDlgItem(w, IDOK) || GetDlgItem(w, IDYES)) return 1;
        id = IDOK;
      }
      if (id >= IDOK && id <= IDNO) EndDialog(w, id);
      return 1;
    }
    default: (void)lp; return 0;
  }
}

}  // namespace

int MessageBox(HWND owner, const char16_t* text, const char16_t* caption, UINT type) {
  // Without a display nobody sees the box: its caption and text go to standard error, one
  // line, control characters shown as blanks, so the person at the terminal and the logs
  // learn what the program waits for.
  if (!DisplayIsOpen()) {
    std::string line = Narrow(std::u16string(caption ? caption : u"")) + ": " + Narrow(std::u16string(text ? text : u""));
    for (char& c : line)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    // The box is still created and waited for after this line is written.
    std::fprintf(stderr, "box: %s\n", line.c_str());
  }
  std::vector<BoxButton> buttons;
  switch (type & 0xF) {
    case MB_OKCANCEL: buttons = {{IDOK, u"OK"}, {IDCANCEL, u"Cancel"}}; break;
    case MB_ABORTRETRYIGNORE: buttons = {{IDABORT, u"Abort"}, {IDRETRY, u"Retry"}, {IDIGNORE, u"Ignore"}}; break;
    case MB_YESNOCANCEL: buttons = {{IDYES, u"Yes"}, {IDNO, u"No"}, {IDCANCEL, u"Cancel"}}; break;
    case MB_YESNO: buttons = {{IDYES, u"Yes"}, {IDNO, u"No"}}; break;
    case MB_RETRYCANCEL: buttons = {{IDRETRY, u"Retry"}, {IDCANCEL, u"Cancel"}}; break;
    // Unknown button codes get a single OK.
    default: buttons = {{IDOK, u"OK"}}; break;
  }
  const int def = (type & MB_DEFBUTTON2) && buttons.size() > 1 ? 1 : 0;
  // Layout in dialog units: the text wraps in the screen's width less a margin; its
  // height is measured, then the buttons go below it in one row.
  SIZE base = DialogBaseUnits(u"Tahoma", 8);
  // At 1024 pixels and base.cx 6 the screen is 682 units wide, so the limit of 180 applies and the
  // text gets 168.
  const int screen_du = GetSystemMetrics(SM_CXSCREEN) * 4 / std::max<int>(1, base.cx);
  const int width = std::min(screen_du - 16, 180);
  const int text_w = width - 12;
  int text_h = 8;
  {
    LOGFONT lf;
    // Measured with Tahoma at 8 points, the template's default font, so the wrapping matches what
    // the static control will show.
    lf.lfHeight = -MulDivRound(8, GetScreenDpi(), 72);
    WStrCopy(lf.lfFaceName, LF_FACESIZE, u"Tahoma");
    HFONT font = CreateFontIndirect(&lf);
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    RECT r{0, 0, MulDivRound(text_w, base.cx, 4), 0};
    DrawText(dc, text ? text : u"", -1, &r, DT_WORDBREAK | DT_CALCRECT | DT_NOPREFIX);
    if (old) SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    if (font) DeleteObject(font);
    // Rounds up so the last line isn't cut: with base.cy 13, 27 pixels become (216 + 12) / 13 = 17
    // units.
    text_h = std::max(8, (r.bottom * 8 + base.cy - 1) / std::max<int>(1, base.cy));
  }
  const int button_w = 40, button_h = 14, gap = 4;
  std::vector<DialogItem> items;
  items.push_back(DialogItem{u"static", text ? text : u"", 0xFFFF, 6, 6, text_w, text_h,
                             WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 0});
  const int row_w = static_cast<int>(buttons.size()) * button_w + (static_cast<int>(buttons.size()) - 1) * gap;
  int x = (width - row_w) / 2;
  const int y = 6 + text_h + 8;
  for (size_t i = 0; i < buttons.size(); ++i) {
    DWORD style = WS_VISIBLE | WS_TABSTOP | (static_cast<int>(i) == def ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
    // The first button opens a group, so the arrow keys move among the buttons and not onto the
    // text.
    if (i == 0) style |= WS_GROUP;
    items.push_back(DialogItem{u"button", buttons[i].text, buttons[i].id, x, y, button_w, button_h, style, 0});
    x += button_w + gap;
  }
  DialogTemplate t;
  t.style = WS_POPUP | WS_CAPTION | DS_CENTER | DS_MODALFRAME;
  t.ex_style = WS_EX_TOPMOST;
  t.cx = width;
  t.cy = y + button_h + 6;
  t.caption = caption ? caption : u"Error";
  // Taken after the last push_back, which could have moved the rows. They stay valid because the
  // modal call returns before items goes out of scope.
  t.items = items.data();
  t.item_count = static_cast<int>(items.size());
  INT_PTR r = DialogBoxIndirectParam(nullptr, &t, owner, BoxProc, 0);
  // A box that couldn't be created gives 0, which is no button's id.
  if (r < 0) return 0;
  return static_cast<int>(r);
}

}  // namespace os

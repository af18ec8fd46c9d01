// The list dialogs' template, list view, item drawing and list notices.
#include "app/list_dialog.h"

#include <map>

#include "app/screen.h"
#include "app/state.h"
#include "os/user/controls.h"
#include "os/user/dialog.h"
#include "os/gdi/gdi.h"
#include "os/user/menu.h"
#include "os/shell/shell.h"
#include "platform/widgets.h"

namespace {

// Builds full-screen dialogs around an owner-drawn list and turns list notices into dialog
// commands. qxListDialogResources registers the dialog template and menu bar, and has to run
// before a dialog uses them; qxListDialogInit then creates the list, and the measure, draw and
// notice functions answer the dialog's messages. A row carries its content as one comma-separated
// text, which drawing reads back from the list and splits. The menu structures stay in a static
// map because they point at one another and are registered by address.
struct BarStore {
  os::MenuTemplateItem items[4];
  os::MenuTemplate popup;
  os::MenuBarButton buttons[2];
  os::MenuBarTemplate bar;
};
// A map keeps its entries in place as others are added, so addresses already registered stay
// valid; a container that moves its elements would break them.
std::map<int, BarStore>& bars() {
  static std::map<int, BarStore> store;
  return store;
}

int sx(int v) { return qxScale(v, os::GetScreenDpi()); }

// The caller owns the font and deletes it once it is no longer selected.
os::HFONT font(int points, int weight) {
  os::LOGFONT lf{};
  // A negative height asks for the character height without internal leading. At 96 dpi, 10 points
  // give 10 * 96 / 72 = 13, stored as -13.
  lf.lfHeight = -(points * os::GetScreenDpi() / 72);
  lf.lfWeight = weight;
  const char16_t face[] = u"Tahoma";
  // The terminator comes from the zeroed structure, as the loop copies only the letters.
  for (int i = 0; face[i] != 0; ++i) lf.lfFaceName[i] = face[i];
  return os::CreateFontIndirect(&lf);
}

// "a,b,c" into three parts; missing parts are empty.
void split3(const char16_t* text, char16_t (*parts)[QX_TEXT_MAX]) {
  int part = 0;
  size_t n = 0;
  for (int i = 0; i < 3; ++i) parts[i][0] = 0;
  for (; text != nullptr && *text != 0; ++text) {
    // Only the first two commas separate, so "Ann,12:30,in,x" gives "Ann", "12:30" and "in,x". A
    // comma inside the first field would shift the later ones.
    if (*text == u',' && part < 2) {
      parts[part][n] = 0;
      ++part;
      n = 0;
      continue;
    }
    // A part that is too long loses its end but keeps room for the terminator.
    if (n + 1 < QX_TEXT_MAX) parts[part][n++] = *text;
  }
  parts[part][n] = 0;
}

}  // namespace

// May be called before each opening: the template is registered once and each bar once per bar_id.
// A later call with a known bar_id returns early, so changed texts or commands have no effect.
void qxListDialogResources(const ListDialogMenu& menu) {
  static os::DialogTemplate dialog;
  static bool dialog_done = false;
  if (!dialog_done) {
    dialog.style = os::WS_POPUP | os::WS_CAPTION | os::DS_SETFONT;
    dialog.cx = 160;
    dialog.cy = 160;
    dialog.caption = u"";
    os::RegisterDialogTemplate(nullptr, QX_LIST_DIALOG_TEMPLATE, &dialog);
    dialog_done = true;
  }
  auto& store = bars();
  if (store.count(menu.bar_id) != 0) return;
  BarStore& s = store[menu.bar_id];
  for (int i = 0; i < menu.item_count && i < 4; ++i) {
    s.items[i].text = menu.texts[i];
    s.items[i].id = menu.items[i];
  }
  s.popup.items = s.items;
  s.popup.count = menu.item_count;
  // The popup's template id: the bar's id with the high bit of the resource range set.
  const int popup_id = 0x4000 + menu.bar_id;
  os::RegisterMenuTemplate(nullptr, popup_id, &s.popup);
  // The first button sends its command directly; the second has command 0 and opens the popup
  // through its id instead.
  s.buttons[0] = os::MenuBarButton{menu.soft_command, menu.soft_text, 0};
  s.buttons[1] = os::MenuBarButton{0, u"Menu", popup_id};
  s.bar.buttons = s.buttons;
  s.bar.count = 2;
  os::RegisterMenuBar(nullptr, menu.bar_id, &s.bar);
}

// Returns null when the list cannot be created. The bar named by menu.bar_id must be registered by
// then, as SHCreateMenuBar looks it up by id.
os::HWND qxListDialogInit(os::HWND dialog, const char16_t* what, const ListDialogMenu& menu, uint32_t list_id) {
  os::SHINITDLGINFO info;
  info.hDlg = dialog;
  info.dwFlags = os::SHIDIF_DONEBUTTON | os::SHIDIF_SIZEDLGFULLSCREEN | os::SHIDIF_SIPDOWN;
  os::SHInitDialog(&info);
  char16_t caption[QX_TEXT_MAX];
  size_t n = 0;
  // Both pieces share one bound, so a long caption is cut at the end and stays terminated. The
  // second piece must not be null, because the loop reads it at once.
  for (const char16_t* s : {u"Zenvaro Duvra\u2122 ", what})
    for (; *s != 0 && n + 1 < QX_TEXT_MAX; ++s) caption[n++] = *s;
  caption[n] = 0;
  os::SetWindowText(dialog, caption);
  os::SHMENUBARINFO mb;
  mb.hwndParent = dialog;
  mb.nToolBarId = static_cast<os::UINT>(menu.bar_id);
  os::SHCreateMenuBar(&mb);

  const bool short_screen = qxScreenIsShort();
  // Model 37 keeps the width of 240 even on a short screen. These are layout units, which sx
  // scales to the screen's resolution.
  int width = short_screen ? (g_app.device_model == 37 ? 240 : 320) : 240;
  int height = short_screen ? 188 : 268;
  os::HWND list = os::CreateWindowEx(
      0, u"SysListView32", u"",
      os::WS_CHILD | os::WS_VSCROLL | os::LVS_REPORT | os::LVS_SINGLESEL | os::LVS_SHOWSELALWAYS |
          os::LVS_NOCOLUMNHEADER | os::LVS_OWNERDRAWFIXED,
      0, 0, sx(width), sx(height), dialog, reinterpret_cast<os::HMENU>(static_cast<intptr_t>(list_id)), nullptr,
      nullptr);
  if (list == nullptr) return nullptr;
  // A report list shows no rows without a column. One as wide as the list is enough, since the
  // parts of a row are placed by the drawing code.
  os::LVCOLUMN column;
  column.mask = os::LVCF_WIDTH;
  column.cx = sx(width);
  os::SendMessage(list, os::LVM_INSERTCOLUMNW, 0, reinterpret_cast<os::LPARAM>(&column));
  os::SendMessage(list, os::LVM_SETTEXTCOLOR, 0, os::RGB(0, 0, 0x60));
  os::SendMessage(list, os::LVM_SETBKCOLOR, 0, os::RGB(255, 255, 255));
  os::SendMessage(list, os::LVM_SETTEXTBKCOLOR, 0, os::RGB(255, 255, 255));
  return list;
}

int qxListDialogAdd(os::HWND list, const char16_t* text, intptr_t data, int image) {
  if (list == nullptr) return -1;
  os::LVITEM item;
  item.mask = os::LVIF_TEXT | os::LVIF_PARAM | os::LVIF_IMAGE;
  // The current count is the index just past the last item, so the new row goes to the end.
  item.iItem = static_cast<int>(os::SendMessage(list, os::LVM_GETITEMCOUNT, 0, 0));
  item.pszText = const_cast<char16_t*>(text);
  item.lParam = data;
  item.iImage = image;
  return static_cast<int>(os::SendMessage(list, os::LVM_INSERTITEMW, 0, reinterpret_cast<os::LPARAM>(&item)));
}

// The mask names the state bits to change and the state gives their values; without the mask
// nothing would be selected. Focus moves along so that keyboard movement starts from this row.
void qxListDialogSelect(os::HWND list, int index) {
  if (list == nullptr) return;
  os::LVITEM item;
  item.mask = os::LVIF_STATE;
  item.state = os::LVIS_SELECTED | os::LVIS_FOCUSED;
  item.stateMask = os::LVIS_SELECTED | os::LVIS_FOCUSED;
  os::SendMessage(list, os::LVM_SETITEMSTATE, static_cast<os::WPARAM>(index), reinterpret_cast<os::LPARAM>(&item));
}

// Returns the data given to qxListDialogAdd. As -1 also stands for no list, no selection or a
// failed read, rows should not use -1 as their data.
intptr_t qxListDialogSelected(os::HWND list) {
  if (list == nullptr) return -1;
  // Starting at -1 makes the search include the first row.
  auto index = static_cast<int>(os::SendMessage(list, os::LVM_GETNEXTITEM, static_cast<os::WPARAM>(-1), os::LVNI_SELECTED));
  if (index < 0) return -1;
  os::LVITEM item;
  item.mask = os::LVIF_PARAM;
  item.iItem = index;
  if (!os::SendMessage(list, os::LVM_GETITEMW, 0, reinterpret_cast<os::LPARAM>(&item))) return -1;
  return item.lParam;
}

// The text is emptied first and terminated last, so a missing list or a failed read gives an empty
// string and a full buffer still ends properly.
void qxListDialogText(os::HWND list, int index, char16_t* out, int capacity) {
  if (out == nullptr || capacity <= 0) return;
  out[0] = 0;
  if (list == nullptr) return;
  os::LVITEM item;
  item.mask = os::LVIF_TEXT;
  item.iItem = index;
  item.pszText = out;
  item.cchTextMax = capacity;
  os::SendMessage(list, os::LVM_GETITEMW, 0, reinterpret_cast<os::LPARAM>(&item));
  out[capacity - 1] = 0;
}

int qxListDialogMeasure(os::LPARAM lParam) {
  auto* mi = reinterpret_cast<os::MEASUREITEMSTRUCT*>(lParam);
  if (mi == nullptr || mi->CtlType != os::ODT_LISTVIEW) return 0;
  // The same 30 units as the side of the mark's square, so the square fills the row's height.
  mi->itemHeight = static_cast<os::UINT>(sx(30));
  return 1;
}

// Answers 0 for anything but a list view item, leaving the message to the caller. The mark is
// chosen by mark_of from the item's image number and the third part of its text; without mark_of
// the square stays blank.
int qxListDialogDraw(os::LPARAM lParam, ListMarkFn mark_of) {
  auto* di = reinterpret_cast<const os::DRAWITEMSTRUCT*>(lParam);
  if (di == nullptr || di->hDC == nullptr || di->CtlType != os::ODT_LISTVIEW) return 0;
  char16_t text[QX_TEXT_MAX];
  qxListDialogText(di->hwndItem, static_cast<int>(di->itemID), text, QX_TEXT_MAX);
  os::LVITEM item;
  item.mask = os::LVIF_IMAGE;
  item.iItem = static_cast<int>(di->itemID);
  os::SendMessage(di->hwndItem, os::LVM_GETITEMW, 0, reinterpret_cast<os::LPARAM>(&item));
  char16_t parts[3][QX_TEXT_MAX];
  split3(text, parts);

  os::HDC dc = di->hDC;
  os::RECT row = di->rcItem;
  // The row ends where the list's visible part ends, left of its scroll bar when the rows
  // need one: the date drawn at the row's right end is then never drawn under the bar.
  os::RECT client{};
  os::GetClientRect(di->hwndItem, &client);
  int visible_right = client.right;
  const auto count = os::SendMessage(di->hwndItem, os::LVM_GETITEMCOUNT, 0, 0);
  const auto per_page = os::SendMessage(di->hwndItem, os::LVM_GETCOUNTPERPAGE, 0, 0);
  // The list is created with WS_VSCROLL, so the style alone does not tell whether a bar is needed
  // and the counts decide. With 8 rows per page, 9 items narrow the row and 8 leave it at full
  // width.
  if ((os::GetWindowLongPtr(di->hwndItem, os::GWL_STYLE) & os::WS_VSCROLL) != 0 && count > per_page)
    visible_right -= os::GetSystemMetrics(os::SM_CXVSCROLL);
  if (row.right > visible_right) row.right = visible_right;
  if (di->itemState & os::ODS_SELECTED) {
    os::HBRUSH sel = os::CreateSolidBrush(os::RGB(255, 255, 128));
    os::FillRect(dc, &row, sel);
    os::DeleteObject(sel);
  }
  // The mark's square: a bevelled teal square of 30 units.
  os::RECT square{row.left, row.top, row.left + sx(30), row.top + sx(30)};
  os::HBRUSH teal = os::CreateSolidBrush(os::RGB(0, 128, 128));
  os::FillRect(dc, &square, teal);
  os::DeleteObject(teal);
  os::RECT edge = square;
  os::DrawEdge(dc, &edge, os::EDGE_RAISED, os::BF_RECT);
  os::SetBkMode(dc, os::TRANSPARENT);
  const char16_t* mark = mark_of != nullptr ? mark_of(item.iImage, parts[2]) : u"";
  const uint32_t centre = os::DT_CENTER | os::DT_VCENTER | os::DT_SINGLELINE;
  os::HFONT mark_font = font(16, os::FW_BOLD);
  // Keeps the font that was selected on entry; the later selections drop their results because
  // this is the one to restore.
  os::HGDIOBJ old = os::SelectObject(dc, mark_font);
  os::SetTextColor(dc, os::RGB(0, 0, 0));
  os::DrawText(dc, mark, -1, &square, centre);
  // White drawn one pixel right and down over the black leaves a dark edge at the upper left of
  // the mark.
  os::RECT shifted{square.left + 1, square.top + 1, square.right + 1, square.bottom + 1};
  os::SetTextColor(dc, os::RGB(255, 255, 255));
  os::DrawText(dc, mark, -1, &shifted, centre);

  os::HFONT first_font = font(10, os::FW_BOLD);
  os::SelectObject(dc, first_font);
  // Starts two units right of the square. Both texts share this rectangle: the first part sits at
  // the top left, the second at the bottom right.
  os::RECT first{row.left + sx(32), row.top, row.right, row.bottom};
  os::SetTextColor(dc, os::RGB(0, 0, 0x60));
  os::DrawText(dc, parts[0], -1, &first, os::DT_LEFT | os::DT_TOP | os::DT_SINGLELINE);
  os::HFONT second_font = font(8, os::FW_BOLD);
  os::SelectObject(dc, second_font);
  os::SetTextColor(dc, os::RGB(0x60, 0x60, 0));
  os::DrawText(dc, parts[1], -1, &first, os::DT_RIGHT | os::DT_BOTTOM | os::DT_SINGLELINE);
  // The original font goes back first, because a font must not be deleted while it is selected in
  // a device context.
  os::SelectObject(dc, old);
  os::DeleteObject(mark_font);
  os::DeleteObject(first_font);
  os::DeleteObject(second_font);
  return 1;
}

// Commands are posted, not sent, so the list finishes its own notice before a handler runs; such a
// handler may end the dialog and destroy the list. Returns 1 only for the Return key, a click or a
// double click from this list.
int qxListDialogNotify(os::HWND dialog, os::LPARAM lParam, uint32_t list_id, uint32_t call, uint32_t dbl,
                       bool* double_tap) {
  auto* hdr = reinterpret_cast<const os::NMHDR*>(lParam);
  if (hdr == nullptr || hdr->idFrom != list_id) return 0;
  // Cleared on any notice from this list, even one ignored below, so the flag lasts only until the
  // next notice.
  if (double_tap != nullptr) *double_tap = false;
  if (hdr->code == os::NM_RETURN) {
    os::PostMessage(dialog, os::WM_COMMAND, call, 0);
  } else if (hdr->code == os::NM_CLICK) {
    auto* nm = reinterpret_cast<const os::NMLISTVIEW*>(lParam);
    // A single tap acts only in the left 60 units, the mark and the start of the text; further
    // right it leaves the command unposted. A tap below the last row has item -1 and is ignored
    // too.
    if (nm->iItem >= 0 && nm->ptAction.x < sx(60)) os::PostMessage(dialog, os::WM_COMMAND, call, 0);
  } else if (hdr->code == os::NM_DBLCLK) {
    if (double_tap != nullptr) *double_tap = true;
    os::PostMessage(dialog, os::WM_COMMAND, dbl, 0);
  } else {
    return 0;
  }
  return 1;
}

// Nulling the caller's handle makes a second call skip the destruction, and the list helpers then
// treat the list as absent.
void qxListDialogEnd(os::HWND dialog, os::HWND* list, intptr_t result) {
  if (list != nullptr && *list != nullptr) {
    os::DestroyWindow(*list);
    *list = nullptr;
  }
  os::EndDialog(dialog, result);
}

// The first match wins, so an id used twice runs the earlier handler. A matching command whose
// handler is null returns 0, as if it were unknown, and stays with the caller.
int qxListDialogCommand(uint32_t command, const ListDialogCommands& c) {
  void (*handler)() = nullptr;
  if (command == c.call) handler = c.on_call;
  else if (command == c.second) handler = c.on_second;
  else if (command == c.cancel || command == os::IDOK || command == os::IDCANCEL) handler = c.on_close;
  if (handler == nullptr) return 0;
  handler();
  return 1;
}

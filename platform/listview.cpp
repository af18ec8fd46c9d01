// The list-view wrapper over the layer's "SysListView32".
#include "platform/listview.h"

#include <cstring>

#include "os/icon.h"
#include "platform/draw.h"

using namespace os;

namespace {

void SetFace(LOGFONT* lf) {
  const char16_t face[] = u"Tahoma";
  std::memcpy(lf->lfFaceName, face, sizeof face);
}

size_t Length(const char16_t* s) {
  size_t n = 0;
  while (s != nullptr && s[n] != 0) ++n;
  return n;
}

}  // namespace

int qxListViewCreate(HWND parent, HINSTANCE module, ListViewSpec* spec) {
  if (spec == nullptr) return 0;
  if (spec->window != nullptr) return 1;
  DWORD style = WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS;
  if (spec->sort > 0) style |= LVS_SORTASCENDING;
  else if (spec->sort == 0) style |= LVS_SORTDESCENDING;
  if (!spec->header) style |= LVS_NOCOLUMNHEADER;
  if (spec->owner_drawn) style |= LVS_OWNERDRAWFIXED;
  if (spec->border) style |= WS_BORDER;
  const DWORD ex_style = spec->border ? 0 : WS_EX_CLIENTEDGE;
  spec->window = CreateWindowEx(ex_style, u"SysListView32", nullptr, style, spec->x, spec->y, spec->width,
                                spec->height, parent, reinterpret_cast<HMENU>(static_cast<intptr_t>(spec->control_id)),
                                module, nullptr);
  if (spec->window == nullptr) return 0;
  SetWindowLongPtr(spec->window, GWL_STYLE, GetWindowLongPtr(spec->window, GWL_STYLE) | WS_VSCROLL);

  LPARAM ex = SendMessage(spec->window, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0) | LVS_EX_FULLROWSELECT;
  if (spec->grid_lines) ex |= LVS_EX_GRIDLINES;
  if (spec->check_boxes) ex |= LVS_EX_CHECKBOXES;
  if (spec->ex_style_20000000) ex |= kListViewExStyle20000000;
  SendMessage(spec->window, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, ex);

  // Small images: 16 x 16 units at the screen's dpi.
  HDC screen = GetDC(nullptr);
  const int dpi_x = screen ? GetDeviceCaps(screen, LOGPIXELSX) : GetScreenDpi();
  const int dpi_y = screen ? GetDeviceCaps(screen, LOGPIXELSY) : GetScreenDpi();
  if (screen) ReleaseDC(nullptr, screen);
  const int cx = ((dpi_x + 3) * 16) / 96;
  const int cy = ((dpi_y + 3) * 16) / 96;
  spec->image_list = ImageList_Create(cx, cy, ILC_COLORDDB | ILC_MASK, 8, 8);
  bool any = false;
  for (int id : spec->icon_ids) {
    if (id == 0) continue;
    any = true;
    HICON icon = LoadIcon(module, id);
    if (icon == nullptr) continue;  // its slot is left out; later images move down
    if (qxIconScale(&icon, cx, cy)) ImageList_AddIcon(spec->image_list, icon);
    DestroyIcon(icon);
  }
  if (any) SendMessage(spec->window, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(spec->image_list));

  for (int c = 0; c < 3; ++c) {
    if (c > 0 && spec->column_width[c] == 0) continue;
    LVCOLUMN col;
    col.mask = LVCF_FMT | LVCF_WIDTH | LVCF_SUBITEM;
    col.fmt = LVCFMT_LEFT;
    col.cx = spec->column_width[c];
    col.iSubItem = c;
    spec->column_title[c][259] = 0;
    if (spec->column_title[c][0] != 0) {
      col.mask |= LVCF_TEXT;
      col.pszText = spec->column_title[c];
    }
    SendMessage(spec->window, LVM_INSERTCOLUMNW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&col));
  }
  qxListViewColumnsSet(spec, spec->column_width[0], spec->column_width[1], spec->column_width[2]);

  spec->font_description = LOGFONT{};
  spec->font_description.lfHeight = -(dpi_y * spec->font_size / 72);
  spec->font_description.lfWeight = spec->bold ? 700 : 500;
  SetFace(&spec->font_description);
  spec->font = CreateFontIndirect(&spec->font_description);
  if (spec->font) SendMessage(spec->window, WM_SETFONT, reinterpret_cast<WPARAM>(spec->font), 1);

  qxListViewColorsSet(spec);
  qxListViewClear(spec);
  if (spec->item_count_hint != 0)
    SendMessage(spec->window, LVM_SETITEMCOUNT, static_cast<WPARAM>(spec->item_count_hint), 0);
  return 1;
}

void qxListViewDestroy(ListViewSpec* spec) {
  if (spec == nullptr) return;
  if (spec->window) {
    DestroyWindow(spec->window);
    spec->window = nullptr;
  }
  if (spec->image_list) {
    ImageList_Destroy(spec->image_list);
    spec->image_list = nullptr;
  }
  if (spec->font) {
    DeleteObject(spec->font);
    spec->font = nullptr;
  }
}

void qxListViewClear(ListViewSpec* spec) {
  if (spec == nullptr || spec->window == nullptr) return;
  SendMessage(spec->window, LVM_DELETEALLITEMS, 0, 0);
  spec->item_count = 0;
}

void qxListViewAdd(ListViewSpec* spec, const char16_t* text, const char16_t* sub1, const char16_t* sub2,
                   LPARAM data, int image, int state_image) {
  if (spec == nullptr || spec->window == nullptr) return;
  char16_t empty[1] = {0};
  LVITEM item;
  item.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM | LVIF_STATE;
  item.iItem = spec->item_count;
  item.pszText = text ? const_cast<char16_t*>(text) : empty;
  item.cchTextMax = static_cast<int>(Length(text));
  item.iImage = image;
  item.lParam = data;
  const LRESULT index = SendMessage(spec->window, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
  if (index == -1) return;
  const char16_t* subs[2] = {sub1, sub2};
  for (int c = 1; c <= 2; ++c) {
    const char16_t* sub = subs[c - 1];
    if (sub == nullptr || sub[0] == 0 || spec->column_width[c] == 0) continue;
    LVITEM s;
    s.iSubItem = c;
    s.pszText = const_cast<char16_t*>(sub);
    SendMessage(spec->window, LVM_SETITEMTEXTW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&s));
  }
  LVITEM state;
  state.state = LVIS_SELECTED | LVIS_FOCUSED;
  state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  if (state_image != 0) {
    state.state |= INDEXTOSTATEIMAGEMASK(static_cast<UINT>(state_image + 1));
    state.stateMask |= LVIS_STATEIMAGEMASK;
  }
  SendMessage(spec->window, LVM_SETITEMSTATE, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&state));
  if (spec->sort < 0) SendMessage(spec->window, LVM_SCROLL, 0, 9);
  ++spec->item_count;
}

void qxListViewSelect(ListViewSpec* spec, int index) {
  if (spec == nullptr || spec->window == nullptr) return;
  LVITEM state;
  state.state = LVIS_SELECTED | LVIS_FOCUSED;
  state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  SendMessage(spec->window, LVM_SETITEMSTATE, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&state));
}

namespace {
LPARAM ParamOfNext(ListViewSpec* spec, UINT flags) {
  if (spec == nullptr || spec->window == nullptr) return -1;
  const LRESULT index = SendMessage(spec->window, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), flags);
  if (index < 0) return -1;
  LVITEM item;
  item.mask = LVIF_PARAM;
  item.iItem = static_cast<int>(index);
  if (!SendMessage(spec->window, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item))) return -1;
  return item.lParam;
}
}  // namespace

LPARAM qxListViewSelectedParam(ListViewSpec* spec) { return ParamOfNext(spec, LVNI_SELECTED); }
LPARAM qxListViewFocusedParam(ListViewSpec* spec) { return ParamOfNext(spec, LVNI_FOCUSED); }

void qxListViewColumnsSet(ListViewSpec* spec, int width0, int width1, int width2) {
  if (spec == nullptr || spec->window == nullptr) return;
  SendMessage(spec->window, LVM_SETCOLUMNWIDTH, 0, static_cast<int16_t>(width0));
  if (width1 != 0) SendMessage(spec->window, LVM_SETCOLUMNWIDTH, 1, static_cast<int16_t>(width1));
  if (width2 != 0) SendMessage(spec->window, LVM_SETCOLUMNWIDTH, 2, static_cast<int16_t>(width2));
}

void qxListViewColorsSet(ListViewSpec* spec) {
  if (spec == nullptr || spec->window == nullptr) return;
  if (spec->background_colour != 0 && !spec->ex_style_20000000) {
    SendMessage(spec->window, LVM_SETBKCOLOR, 0, static_cast<LPARAM>(spec->background_colour));
    SendMessage(spec->window, LVM_SETTEXTBKCOLOR, 0, static_cast<LPARAM>(spec->background_colour));
  }
  if (spec->text_colour != 0)
    SendMessage(spec->window, LVM_SETTEXTCOLOR, 0, static_cast<LPARAM>(spec->text_colour));
}

void qxListViewMove(ListViewSpec* spec, int down) {
  if (spec == nullptr || spec->window == nullptr) return;
  const LRESULT index = SendMessage(spec->window, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED);
  if (index < 0) return;
  const LRESULT count = SendMessage(spec->window, LVM_GETITEMCOUNT, 0, 0);
  LRESULT next = down ? index + 1 : index - 1;
  if (next < 0 || next >= count) return;
  qxListViewSelect(spec, static_cast<int>(next));
  SendMessage(spec->window, LVM_ENSUREVISIBLE, static_cast<WPARAM>(next), 0);
}

int qxListViewRemove(ListViewSpec* spec, LPARAM data) {
  if (spec == nullptr || spec->window == nullptr) return 0;
  const LRESULT count = SendMessage(spec->window, LVM_GETITEMCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    LVITEM item;
    item.mask = LVIF_PARAM;
    item.iItem = static_cast<int>(i);
    if (SendMessage(spec->window, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item)) && item.lParam == data) {
      SendMessage(spec->window, LVM_DELETEITEM, static_cast<WPARAM>(i), 0);
      if (spec->item_count > 0) --spec->item_count;
      return 1;
    }
  }
  return 0;
}

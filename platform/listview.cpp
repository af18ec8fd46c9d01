// The list-view wrapper over the layer's "SysListView32".
#include "platform/listview.h"

#include <cstring>

#include "os/user/icon.h"
#include "platform/draw.h"

using namespace os;

namespace {

// Builds and drives a report-style list view whose settings and handles live in the caller's
// ListViewDesc. qxListViewCreate turns the description into a window with styles, images, columns,
// font and colours, and qxListViewDestroy releases the handles. Rows carry a data value from the
// caller, by which the selection is read and rows are removed. item_count has to follow the
// control's own row count, because qxListViewAdd uses it as the insert position; clearing and
// removing adjust it too.
void SetFace(LOGFONT* lf) {
  const char16_t face[] = u"Tahoma";
  std::memcpy(lf->lfFaceName, face, sizeof face);
}

// A null text has length 0, in step with the empty text qxListViewAdd puts in its place.
size_t Length(const char16_t* s) {
  size_t n = 0;
  while (s != nullptr && s[n] != 0) ++n;
  return n;
}

}  // namespace

int qxListViewCreate(HWND parent, HINSTANCE module, ListViewDesc* desc) {
  if (desc == nullptr) return 0;
  // A call on a live window changes nothing; new styles, icons or fonts in the description need
  // qxListViewDestroy first.
  if (desc->window != nullptr) return 1;
  DWORD style = WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS;
  if (desc->sort > 0) style |= LVS_SORTASCENDING;
  else if (desc->sort == 0) style |= LVS_SORTDESCENDING;
  if (!desc->header) style |= LVS_NOCOLUMNHEADER;
  if (desc->owner_drawn) style |= LVS_OWNERDRAWFIXED;
  if (desc->border) style |= WS_BORDER;
  const DWORD ex_style = desc->border ? 0 : WS_EX_CLIENTEDGE;
  desc->window = CreateWindowEx(ex_style, u"SysListView32", nullptr, style, desc->x, desc->y, desc->width,
                                desc->height, parent, reinterpret_cast<HMENU>(static_cast<intptr_t>(desc->control_id)),
                                module, nullptr);
  if (desc->window == nullptr) return 0;
  SetWindowLongPtr(desc->window, GWL_STYLE, GetWindowLongPtr(desc->window, GWL_STYLE) | WS_VSCROLL);

  // The new bits are added to those already set, because this message with a zero mask replaces
  // the whole extended style.
  LPARAM ex = SendMessage(desc->window, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0) | LVS_EX_FULLROWSELECT;
  if (desc->grid_lines) ex |= LVS_EX_GRIDLINES;
  if (desc->check_boxes) ex |= LVS_EX_CHECKBOXES;
  if (desc->ex_style_20000000) ex |= kListViewExStyle20000000;
  SendMessage(desc->window, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, ex);

  // Small images: 16 x 16 units at the screen's dpi.
  HDC screen = GetDC(nullptr);
  const int dpi_x = screen ? GetDeviceCaps(screen, LOGPIXELSX) : GetScreenDpi();
  const int dpi_y = screen ? GetDeviceCaps(screen, LOGPIXELSY) : GetScreenDpi();
  if (screen) ReleaseDC(nullptr, screen);
  // The added 3 lifts sizes that fall just short of a whole pixel: 131 dpi gives 134 * 16 / 96 =
  // 22 instead of 21, while 96 dpi still gives 16.
  const int cx = ((dpi_x + 3) * 16) / 96;
  const int cy = ((dpi_y + 3) * 16) / 96;
  desc->image_list = ImageList_Create(cx, cy, ILC_COLORDDB | ILC_MASK, 8, 8);
  bool any = false;
  for (int id : desc->icon_ids) {
    if (id == 0) continue;
    any = true;
    HICON icon = LoadIcon(module, id);
    if (icon == nullptr) continue;  // its slot is left out; later images move down
    // Scaling gets the address of icon, so the handle destroyed below is the one icon holds
    // afterwards. The image list keeps its own copy of the picture.
    if (qxIconScale(&icon, cx, cy)) ImageList_AddIcon(desc->image_list, icon);
    DestroyIcon(icon);
  }
  if (any) SendMessage(desc->window, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(desc->image_list));

  for (int c = 0; c < 3; ++c) {
    // Column 0 is inserted even with width 0, as it carries each row's main text.
    if (c > 0 && desc->column_width[c] == 0) continue;
    LVCOLUMN col;
    col.mask = LVCF_FMT | LVCF_WIDTH | LVCF_SUBITEM;
    col.fmt = LVCFMT_LEFT;
    col.cx = desc->column_width[c];
    col.iSubItem = c;
    // Ends a title that fills its whole buffer, since the control reads up to the null.
    desc->column_title[c][259] = 0;
    if (desc->column_title[c][0] != 0) {
      col.mask |= LVCF_TEXT;
      col.pszText = desc->column_title[c];
    }
    SendMessage(desc->window, LVM_INSERTCOLUMNW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&col));
  }
  qxListViewColumnsSet(desc, desc->column_width[0], desc->column_width[1], desc->column_width[2]);

  desc->font_description = LOGFONT{};
  // Converts points to pixels at 72 points an inch: 8 points at 96 dpi is 768 / 72 = 10, stored as
  // -10. The minus sign asks for character height rather than cell height.
  desc->font_description.lfHeight = -(dpi_y * desc->font_size / 72);
  desc->font_description.lfWeight = desc->bold ? 700 : 500;
  SetFace(&desc->font_description);
  desc->font = CreateFontIndirect(&desc->font_description);
  if (desc->font) SendMessage(desc->window, WM_SETFONT, reinterpret_cast<WPARAM>(desc->font), 1);

  qxListViewColorsSet(desc);
  qxListViewClear(desc);
  if (desc->item_count_hint != 0)
    SendMessage(desc->window, LVM_SETITEMCOUNT, static_cast<WPARAM>(desc->item_count_hint), 0);
  return 1;
}

void qxListViewDestroy(ListViewDesc* desc) {
  if (desc == nullptr) return;
  if (desc->window) {
    // The window goes before its font, which must not be deleted while the control can still draw
    // with it. Handles are cleared once released, so a repeated call finds nothing to release.
    DestroyWindow(desc->window);
    desc->window = nullptr;
  }
  if (desc->image_list) {
    ImageList_Destroy(desc->image_list);
    desc->image_list = nullptr;
  }
  if (desc->font) {
    DeleteObject(desc->font);
    desc->font = nullptr;
  }
}

void qxListViewClear(ListViewDesc* desc) {
  if (desc == nullptr || desc->window == nullptr) return;
  SendMessage(desc->window, LVM_DELETEALLITEMS, 0, 0);
  desc->item_count = 0;
}

void qxListViewAdd(ListViewDesc* desc, const char16_t* text, const char16_t* sub1, const char16_t* sub2,
                   LPARAM data, int image, int state_image) {
  if (desc == nullptr || desc->window == nullptr) return;
  char16_t empty[1] = {0};
  LVITEM item;
  item.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM | LVIF_STATE;
  item.iItem = desc->item_count;
  item.pszText = text ? const_cast<char16_t*>(text) : empty;
  item.cchTextMax = static_cast<int>(Length(text));
  item.iImage = image;
  item.lParam = data;
  // A sorted control may place the row elsewhere than iItem, so the messages below use the index
  // it returns. On failure item_count stays as it was.
  const LRESULT index = SendMessage(desc->window, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
  if (index == -1) return;
  const char16_t* subs[2] = {sub1, sub2};
  for (int c = 1; c <= 2; ++c) {
    const char16_t* sub = subs[c - 1];
    if (sub == nullptr || sub[0] == 0 || desc->column_width[c] == 0) continue;
    LVITEM s;
    s.iSubItem = c;
    s.pszText = const_cast<char16_t*>(sub);
    SendMessage(desc->window, LVM_SETITEMTEXTW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&s));
  }
  LVITEM state;
  // Each added row takes the selection and the focus, whatever was selected before.
  state.state = LVIS_SELECTED | LVIS_FOCUSED;
  state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  if (state_image != 0) {
    // State images count from 1, and 0 means none. With check boxes, image 1 is clear and 2 is
    // ticked, so state_image 1 becomes 2, the ticked box. Passing 0 leaves the control's own
    // choice.
    state.state |= INDEXTOSTATEIMAGEMASK(static_cast<UINT>(state_image + 1));
    state.stateMask |= LVIS_STATEIMAGEMASK;
  }
  SendMessage(desc->window, LVM_SETITEMSTATE, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&state));
  if (desc->sort < 0) SendMessage(desc->window, LVM_SCROLL, 0, 9);
  ++desc->item_count;
}

// The list is single-selection, so selecting a row drops the earlier one. Nothing is scrolled
// here; qxListViewMove does that itself.
void qxListViewSelect(ListViewDesc* desc, int index) {
  if (desc == nullptr || desc->window == nullptr) return;
  LVITEM state;
  state.state = LVIS_SELECTED | LVIS_FOCUSED;
  state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  SendMessage(desc->window, LVM_SETITEMSTATE, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&state));
}

namespace {
// Starting from -1 makes the search include the first row. A result of -1 covers no window, no
// match and a failed read alike, so a row whose own data is -1 cannot be told from these.
LPARAM ParamOfNext(ListViewDesc* desc, UINT flags) {
  if (desc == nullptr || desc->window == nullptr) return -1;
  const LRESULT index = SendMessage(desc->window, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), flags);
  if (index < 0) return -1;
  LVITEM item;
  item.mask = LVIF_PARAM;
  item.iItem = static_cast<int>(index);
  if (!SendMessage(desc->window, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item))) return -1;
  return item.lParam;
}
}  // namespace

LPARAM qxListViewSelectedParam(ListViewDesc* desc) { return ParamOfNext(desc, LVNI_SELECTED); }
LPARAM qxListViewFocusedParam(ListViewDesc* desc) { return ParamOfNext(desc, LVNI_FOCUSED); }

void qxListViewColumnsSet(ListViewDesc* desc, int width0, int width1, int width2) {
  if (desc == nullptr || desc->window == nullptr) return;
  SendMessage(desc->window, LVM_SETCOLUMNWIDTH, 0, static_cast<int16_t>(width0));
  // Zero leaves columns 1 and 2 as they are, whereas column 0 takes whatever width it is given.
  if (width1 != 0) SendMessage(desc->window, LVM_SETCOLUMNWIDTH, 1, static_cast<int16_t>(width1));
  if (width2 != 0) SendMessage(desc->window, LVM_SETCOLUMNWIDTH, 2, static_cast<int16_t>(width2));
}

void qxListViewColorsSet(ListViewDesc* desc) {
  if (desc == nullptr || desc->window == nullptr) return;
  // COLORREF 0 is black, so black cannot be requested: it leaves the control's current colour. The
  // text background is set along with the background, or the text would sit on patches of another
  // colour.
  if (desc->background_colour != 0 && !desc->ex_style_20000000) {
    SendMessage(desc->window, LVM_SETBKCOLOR, 0, static_cast<LPARAM>(desc->background_colour));
    SendMessage(desc->window, LVM_SETTEXTBKCOLOR, 0, static_cast<LPARAM>(desc->background_colour));
  }
  if (desc->text_colour != 0)
    SendMessage(desc->window, LVM_SETTEXTCOLOR, 0, static_cast<LPARAM>(desc->text_colour));
}

void qxListViewMove(ListViewDesc* desc, int down) {
  if (desc == nullptr || desc->window == nullptr) return;
  const LRESULT index = SendMessage(desc->window, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED);
  if (index < 0) return;
  const LRESULT count = SendMessage(desc->window, LVM_GETITEMCOUNT, 0, 0);
  LRESULT next = down ? index + 1 : index - 1;
  // There is no wrapping: with 3 rows and row 2 selected, moving down gives 3, which is not below
  // the count, so the selection stays.
  if (next < 0 || next >= count) return;
  qxListViewSelect(desc, static_cast<int>(next));
  SendMessage(desc->window, LVM_ENSUREVISIBLE, static_cast<WPARAM>(next), 0);
}

int qxListViewRemove(ListViewDesc* desc, LPARAM data) {
  if (desc == nullptr || desc->window == nullptr) return 0;
  const LRESULT count = SendMessage(desc->window, LVM_GETITEMCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    LVITEM item;
    item.mask = LVIF_PARAM;
    item.iItem = static_cast<int>(i);
    if (SendMessage(desc->window, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item)) && item.lParam == data) {
      SendMessage(desc->window, LVM_DELETEITEM, static_cast<WPARAM>(i), 0);
      // Keeps the next insert position in step with the rows left. The search ends here, so a
      // further row with the same data stays.
      if (desc->item_count > 0) --desc->item_count;
      return 1;
    }
  }
  return 0;
}

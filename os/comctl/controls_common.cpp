// The common controls: image lists, list view (report view), tab control, trackbar,
// progress bar and toolbar (see controls.h).
#include <algorithm>

#include "os/user/controls_internal.h"
#include "os/user/icon.h"
#include "os/kernel/text.h"

namespace os {

// ---- Image lists --------------------------------------------------------------------

struct ImageListRecord {
  // Size in pixels of the list's images. ImageList_Create accepts 1 to 1024 for both sides, so
  // AddImages can divide by cx.
  int cx = 16;
  int cy = 16;
  // The three vectors run in parallel: an image index is the same position in each, so an add has
  // to push one entry onto all of them. The list owns the bitmaps and icons, and ImageList_Destroy
  // frees them.
  std::vector<HBITMAP> images;
  std::vector<COLORREF> keys;  // colour left out when drawing; CLR_INVALID: none
  std::vector<HICON> icons;    // icons at the list's size drawn with their masks; null for bitmaps
};

// The flags and the growth step are ignored. The initial count just reserves space, and clamping
// it to 0..256 keeps a negative count from turning into a huge size_t. The caller owns the result
// and gives it to ImageList_Destroy.
HIMAGELIST ImageList_Create(int cx, int cy, UINT /*flags*/, int initial, int /*grow*/) {
  if (cx <= 0 || cy <= 0 || cx > 1024 || cy > 1024) return nullptr;
  auto* list = new ImageListRecord;
  list->cx = cx;
  list->cy = cy;
  list->images.reserve(static_cast<size_t>(std::clamp(initial, 0, 256)));
  return list;
}

// Frees the bitmaps and icons together with the record, so no control may still hold the handle. A
// toolbar destroys its own list when its window goes; a list view leaves its lists to whoever set
// them.
bool ImageList_Destroy(HIMAGELIST list) {
  if (!list) return false;
  for (HBITMAP b : list->images) DeleteObject(b);
  for (HICON i : list->icons)
    if (i) DestroyIcon(i);
  delete list;
  return true;
}

namespace {
// Cuts a horizontal strip into cells of the list's width and copies each into a bitmap of its own.
// Returns the index of the first new image, or -1 when the list, the bitmap or its description is
// missing. The strip is only read and stays the caller's.
int AddImages(HIMAGELIST list, HBITMAP bitmap, COLORREF key) {
  if (!list || !bitmap) return -1;
  BITMAP bm;
  if (!GetObject(bitmap, sizeof bm, &bm) || bm.bmWidth <= 0) return -1;
  // An 80 pixel strip with cx 16 gives 5 images; at 70 pixels it gives 4 and the last 6 pixels are
  // left over. A strip narrower than one cell still counts as one image.
  const int count = std::max(1, bm.bmWidth / list->cx);
  HDC src = CreateCompatibleDC(nullptr);
  HGDIOBJ old_src = SelectObject(src, bitmap);
  HDC dst = CreateCompatibleDC(nullptr);
  const int first = static_cast<int>(list->images.size());
  for (int i = 0; i < count; ++i) {
    HBITMAP image = CreateCompatibleBitmap(nullptr, list->cx, list->cy);
    HGDIOBJ old = SelectObject(dst, image);
    BitBlt(dst, 0, 0, list->cx, list->cy, src, i * list->cx, 0, SRCCOPY);
    // The finished cell is taken out of the memory DC before it is stored, because GDI lets a
    // bitmap be selected into just one DC at a time and ImageList_Draw selects it again later.
    SelectObject(dst, old);
    list->images.push_back(image);
    list->keys.push_back(key);
    list->icons.push_back(nullptr);
  }
  // The caller's strip must leave the DC before the DC is deleted, so that the caller can use or
  // delete it afterwards.
  SelectObject(src, old_src);
  DeleteDC(src);
  DeleteDC(dst);
  return first;
}
}  // namespace

// The mask bitmap is ignored: CLR_INVALID as the key makes ImageList_Draw copy these images as
// full rectangles.
int ImageList_Add(HIMAGELIST list, HBITMAP bitmap, HBITMAP /*mask*/) {
  return AddImages(list, bitmap, CLR_INVALID);
}

// Here the mask is a colour, not a bitmap. It is stored beside each image and applied when
// drawing, so the stored pixels stay as they were.
int ImageList_AddMasked(HIMAGELIST list, HBITMAP bitmap, COLORREF mask) {
  return AddImages(list, bitmap, mask);
}

// Draws the icon twice at the list's size, once for its colours and once for its mask, and builds
// a new icon from the two results. Returns the new index, or -1 with nothing added. The icon
// passed in is not destroyed here.
int ImageList_AddIcon(HIMAGELIST list, HICON icon) {
  if (!list || !icon) return -1;
  // The icon is redrawn at the list's size, so every image of the list has one size.
  HBITMAP colour = CreateCompatibleBitmap(nullptr, list->cx, list->cy);
  HBITMAP mask = CreateCompatibleBitmap(nullptr, list->cx, list->cy);
  HDC dc = CreateCompatibleDC(nullptr);
  HICON sized = nullptr;
  // If one of the three could not be made, sized stays null and the shared cleanup below releases
  // whatever does exist.
  if (colour && mask && dc) {
    HGDIOBJ old = SelectObject(dc, colour);
    bool ok = DrawIconEx(dc, 0, 0, icon, list->cx, list->cy, 0, nullptr, DI_IMAGE);
    SelectObject(dc, mask);
    ok = ok && DrawIconEx(dc, 0, 0, icon, list->cx, list->cy, 0, nullptr, DI_MASK);
    // This also takes the mask out of the DC. Both bitmaps have to be free of it before
    // CreateIconIndirect reads them.
    SelectObject(dc, old);
    if (ok) {
      ICONINFO info;
      info.hbmColor = colour;
      info.hbmMask = mask;
      sized = CreateIconIndirect(&info);
    }
  }
  if (dc) DeleteDC(dc);
  // CreateIconIndirect makes its own copies, so the mask is finished with on success and failure
  // alike. The colour bitmap lives on as the entry in images.
  if (mask) DeleteObject(mask);
  if (!sized) {
    if (colour) DeleteObject(colour);
    return -1;
  }
  // The colour bitmap fills the images slot so that the indexes of the three vectors stay equal
  // and the image count, taken from images, includes icons. ImageList_Draw uses the icon for such
  // an entry.
  list->images.push_back(colour);
  list->keys.push_back(CLR_INVALID);
  list->icons.push_back(sized);
  return static_cast<int>(list->images.size()) - 1;
}

int ImageList_GetImageCount(HIMAGELIST list) { return list ? static_cast<int>(list->images.size()) : 0; }

// Either pointer may be null. With a null list the outputs are left untouched, which is why
// callers in this code set them to a default first.
bool ImageList_GetIconSize(HIMAGELIST list, int* cx, int* cy) {
  if (!list) return false;
  if (cx) *cx = list->cx;
  if (cy) *cy = list->cy;
  return true;
}

// Picks one of three ways to draw: an icon entry through its mask, a bitmap without a key as a
// plain copy, a bitmap with a key leaving out that colour. The style is ignored. An index out of
// range draws nothing and returns false, so callers can pass stored indexes without checking them.
bool ImageList_Draw(HIMAGELIST list, int index, HDC dc, int x, int y, UINT /*style*/) {
  if (!list || index < 0 || index >= static_cast<int>(list->images.size())) return false;
  if (HICON icon = list->icons[static_cast<size_t>(index)])
    return DrawIconEx(dc, x, y, icon, list->cx, list->cy, 0, nullptr, DI_NORMAL);
  HDC mem = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(mem, list->images[static_cast<size_t>(index)]);
  COLORREF key = list->keys[static_cast<size_t>(index)];
  bool ok = key == CLR_INVALID ? BitBlt(dc, x, y, list->cx, list->cy, mem, 0, 0, SRCCOPY)
                               : TransparentBlt(dc, x, y, list->cx, list->cy, mem, 0, 0, list->cx, list->cy, key);
  SelectObject(mem, old);
  DeleteDC(mem);
  return ok;
}

namespace ctl {
namespace {

// ---- List view ----------------------------------------------------------------------

struct Column {
  std::u16string title;
  int width = 60;
  // Holds just the two justification bits of the format, so painting can compare it directly with
  // LVCFMT_RIGHT and LVCFMT_CENTER.
  int fmt = LVCFMT_LEFT;
};

// One list item. texts has at least one entry from insertion on, which lets the sorting in
// InsertRow read texts[0] unchecked; it may be shorter or longer than the column list, so other
// reads check the index.
struct Row {
  std::vector<std::u16string> texts;  // item text, then sub-items
  int image = -1;
  // The LVIS bits, with the state image number in bits 12 to 15. With check boxes, number 2 is
  // checked and 1 unchecked.
  UINT state = 0;
  LPARAM data = 0;
};

// What one list view window keeps between messages: attached in WM_CREATE, detached in
// WM_NCDESTROY. Painting and hit testing both work from top, the row height and the header height,
// so a change to one of these calculations has to hold for both.
struct ViewData {
  std::vector<Column> columns;
  std::vector<Row> rows;
  DWORD ex_style = 0;
  // Index of the first row shown. Code that moves it or removes rows calls ClampTop, or resets it
  // to 0 when the list is emptied.
  int top = 0;
  int row_height = 0;  // set by WM_MEASUREITEM for owner-drawn views
  // CLR_INVALID in these colours means none was set: background and text fall back to the system
  // colours, and the text background is not filled.
  COLORREF bk = CLR_INVALID;
  COLORREF text = CLR_INVALID;
  COLORREF text_bk = CLR_INVALID;
  // Both lists are borrowed. LVM_SETIMAGELIST hands the previous one back to the caller, and
  // closing the view does not destroy them.
  HIMAGELIST small = nullptr;
  HIMAGELIST state = nullptr;
  bool focus = false;
  // Time and row of the last press, kept so that WM_LBUTTONDOWN can recognise a double click by
  // itself.
  DWORD last_click = 0;
  int last_item = -1;
};

int HeaderHeight(HWND w) {
  if ((Style(w) & LVS_NOCOLUMNHEADER)) return 0;
  return LineHeight(w) + Scale(4);
}

// A height measured by the parent of an owner-drawn view wins. Otherwise the row fits the taller
// of text and small image: with a line height of 13 and no scaling, text needs 16, and a 16 pixel
// image raises that to 17.
int RowHeight(HWND w, const ViewData* d) {
  if (d->row_height > 0) return d->row_height;
  int h = LineHeight(w) + Scale(3);
  int icx = 0, icy = 0;
  if (d->small && ImageList_GetIconSize(d->small, &icx, &icy)) h = std::max(h, icy + Scale(1));
  return h;
}

// Counts the rows that fit entirely below the header: a client height of 120, a header of 17 and
// rows of 16 give 103 / 16 = 6. The minimum of 1 keeps paging moving in a window too small for one
// row.
int PageRows(HWND w, const ViewData* d) {
  RECT r;
  GetClientRect(w, &r);
  return std::max(1, (static_cast<int>(r.bottom) - HeaderHeight(w)) / RowHeight(w, d));
}

// Keeps the last page full where possible: with 10 rows and a page of 6, top may be 0 to 4. If all
// rows fit, top is 0.
void ClampTop(HWND w, ViewData* d) {
  int maxtop = std::max(0, static_cast<int>(d->rows.size()) - PageRows(w, d));
  d->top = std::clamp(d->top, 0, maxtop);
}

// Reports a state change to the parent with the old and new bits, so that it can tell a gain of
// selection from a loss. SetState is its caller.
void NotifyItem(HWND w, UINT code, int item, UINT old_state, UINT new_state, LPARAM data) {
  NMLISTVIEW nm;
  nm.iItem = item;
  nm.uOldState = old_state;
  nm.uNewState = new_state;
  nm.uChanged = LVIF_STATE;
  nm.lParam = data;
  Notify(w, &nm.hdr, code);
}

// Changes the bits named in mask to those in state and keeps the others. With focused = 1 and
// selected = 2, an old state of 1, state 2 and mask 3 give 2. Item -1 means each row in turn;
// another index out of range changes nothing.
void SetState(HWND w, ViewData* d, int item, UINT state, UINT mask) {
  auto apply = [&](int i) {
    Row& r = d->rows[static_cast<size_t>(i)];
    UINT old = r.state;
    UINT now = (old & ~mask) | (state & mask);
    // One row selected at a time in a single-selection view, one focused in any.
    if ((now & LVIS_SELECTED) && !(old & LVIS_SELECTED) && (Style(w) & LVS_SINGLESEL)) {
      for (size_t k = 0; k < d->rows.size(); ++k) {
        if (static_cast<int>(k) != i && (d->rows[k].state & LVIS_SELECTED)) {
          // The old state is kept for the notice. The row that loses the selection is reported
          // before the row that gains it.
          UINT o = d->rows[k].state;
          d->rows[k].state &= ~LVIS_SELECTED;
          NotifyItem(w, LVN_ITEMCHANGED, static_cast<int>(k), o, d->rows[k].state, d->rows[k].data);
        }
      }
    }
    if ((now & LVIS_FOCUSED) && !(old & LVIS_FOCUSED)) {
      for (size_t k = 0; k < d->rows.size(); ++k) {
        // The focus leaves the other rows silently; unlike the lost selection above, this sends no
        // notice.
        if (static_cast<int>(k) != i) d->rows[k].state &= ~LVIS_FOCUSED;
      }
    }
    r.state = now;
    // The new state is stored first, so a parent that queries the row during the notice sees it.
    // Setting bits a row already has sends nothing.
    if (now != old) NotifyItem(w, LVN_ITEMCHANGED, i, old, now, r.data);
  };
  if (item == -1) {
    // In a single-selection view, selecting all this way passes the selection from row to row and
    // ends with just the last one selected.
    for (size_t i = 0; i < d->rows.size(); ++i) apply(static_cast<int>(i));
  } else if (item >= 0 && item < static_cast<int>(d->rows.size())) {
    apply(item);
  }
  InvalidateRect(w, nullptr, true);
}

// Scrolls by the least that shows the row whole. With top 2 and a page of 6, item 9 moves top to 9
// - 6 + 1 = 4 and item 1 moves it to 1; items 2 to 7 leave it alone. The caller repaints.
void EnsureRowVisible(HWND w, ViewData* d, int item) {
  int rows = PageRows(w, d);
  if (item < d->top) d->top = item;
  if (item >= d->top + rows) d->top = item - rows + 1;
  ClampTop(w, d);
}

// Adds a row and returns the index it really got, which can differ from iItem: that is clamped to
// the list, so a large value appends, and a sort style overrides it. Returns -1 for a null item.
int InsertRow(HWND w, ViewData* d, const LVITEM* item) {
  if (!item) return -1;
  Row row;
  row.texts.resize(std::max<size_t>(1, d->columns.size()));
  if ((item->mask & LVIF_TEXT) && item->pszText) row.texts[0] = item->pszText;
  if (item->mask & LVIF_IMAGE) row.image = item->iImage;
  if (item->mask & LVIF_PARAM) row.data = item->lParam;
  // An initial state goes straight into the row, without the LVN_ITEMCHANGED that SetState would
  // send.
  if (item->mask & LVIF_STATE) row.state = item->state & item->stateMask;
  int at = std::clamp(item->iItem, 0, static_cast<int>(d->rows.size()));
  const DWORD style = Style(w);
  if (style & (LVS_SORTASCENDING | LVS_SORTDESCENDING)) {
    const bool up = (style & LVS_SORTASCENDING) != 0;
    // A sorted view scans for the first row that belongs after the new one. Ascending with "a" and
    // "c", a new "b" stops at index 1. Equal texts do not stop the scan, so a duplicate lands
    // behind its equals. If both sort styles are set, ascending wins.
    at = 0;
    while (at < static_cast<int>(d->rows.size())) {
      int c = WStrICmp(d->rows[static_cast<size_t>(at)].texts[0], row.texts[0]);
      if (up ? c > 0 : c < 0) break;
      ++at;
    }
  }
  d->rows.insert(d->rows.begin() + at, row);
  InvalidateRect(w, nullptr, true);
  return at;
}

// Draws a white box and, when checked, a mark of two strokes placed by fractions of the width. For
// a 12 pixel box the mark runs from (3, 6) through (5, 9) to (10, 2). Pen and brush are stock
// objects and need no deletion.
void DrawCheckBox(HDC dc, const RECT& r, bool checked) {
  HGDIOBJ ob = SelectObject(dc, GetStockObject(WHITE_BRUSH));
  HGDIOBJ op = SelectObject(dc, GetStockObject(BLACK_PEN));
  Rectangle(dc, r.left, r.top, r.right, r.bottom);
  if (checked) {
    int s = r.right - r.left;
    MoveToEx(dc, r.left + s / 4, r.top + s / 2, nullptr);
    LineTo(dc, r.left + s / 2 - 1, r.bottom - s / 4);
    LineTo(dc, r.right - s / 5, r.top + s / 5);
  }
  SelectObject(dc, ob);
  SelectObject(dc, op);
}

// Paints from back to front: background, scroll bar, header, then the rows from top down. The
// geometry comes from the same helpers that the mouse handling uses.
void PaintView(HWND w) {
  Painter p(w);
  ViewData* d = Data<ViewData>(w);
  if (!p.dc || !d) return;
  HBRUSH bg = d->bk != CLR_INVALID ? CreateSolidBrush(d->bk) : nullptr;
  // A system brush is not ours to delete, so bg stays null in that case and the cleanup at the end
  // tests it.
  FillRect(p.dc, &p.client, bg ? bg : GetSysColorBrush(COLOR_WINDOW));
  SetBkMode(p.dc, TRANSPARENT);
  const int header = HeaderHeight(w);
  const int h = RowHeight(w, d);
  RECT area = p.client;
  const int total = static_cast<int>(d->rows.size());
  const int page = PageRows(w, d);
  // The scroll bar is drawn inside the client area, and only when the rows do not fit.
  // WM_LBUTTONDOWN tests the same condition and the same strip, so both must change together.
  if ((Style(w) & WS_VSCROLL) && total > page) {
    RECT bar{area.right - GetSystemMetrics(SM_CXVSCROLL), area.top + header, area.right, area.bottom};
    DrawScrollBar(p.dc, bar, d->top, page, total);
    // From here on the header filler and the row width stop at the bar.
    area.right = bar.left;
  }
  if (header) {
    int x = 0;
    for (const Column& c : d->columns) {
      RECT cell{x, 0, x + c.width, header};
      FillRect(p.dc, &cell, GetSysColorBrush(COLOR_BTNFACE));
      RECT e = cell;
      DrawEdge(p.dc, &e, EDGE_RAISED, BF_RECT);
      RECT t{cell.left + Scale(3), 0, cell.right - Scale(2), header};
      SetTextColor(p.dc, GetSysColor(COLOR_BTNTEXT));
      DrawText(p.dc, c.title.c_str(), -1, &t, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
      x += c.width;
    }
    // Fills the header to the right of the last column, which would otherwise show the window
    // background.
    if (x < area.right) {
      RECT rest{x, 0, area.right, header};
      FillRect(p.dc, &rest, GetSysColorBrush(COLOR_BTNFACE));
    }
  }
  const bool owner_draw = (Style(w) & LVS_OWNERDRAWFIXED) != 0;
  const bool checks = (d->ex_style & LVS_EX_CHECKBOXES) != 0;
  const COLORREF text = d->text != CLR_INVALID ? d->text : GetSysColor(COLOR_WINDOWTEXT);
  int width = 0;
  for (const Column& c : d->columns) width += c.width;
  // Runs on while a row starts above the bottom edge, so a partly visible last row is drawn too
  // although PageRows does not count it.
  for (int i = d->top, y = header; i < total && y < area.bottom; ++i, y += h) {
    const Row& r = d->rows[static_cast<size_t>(i)];
    RECT row{0, y, std::max<int>(width, area.right), y + h};
    // A selection in a view without the focus is hidden unless LVS_SHOWSELALWAYS is set; the row's
    // state itself is unchanged.
    const bool selected = (r.state & LVIS_SELECTED) && (d->focus || (Style(w) & LVS_SHOWSELALWAYS));
    if (owner_draw) {
      DRAWITEMSTRUCT di;
      di.CtlType = ODT_LISTVIEW;
      di.CtlID = static_cast<UINT>(Id(w));
      di.itemID = static_cast<UINT>(i);
      di.itemAction = ODA_DRAWENTIRE;
      di.itemState = (selected ? ODS_SELECTED : 0) | ((r.state & LVIS_FOCUSED) && d->focus ? ODS_FOCUS : 0);
      di.hwndItem = w;
      di.hDC = p.dc;
      di.rcItem = row;
      di.itemData = static_cast<uintptr_t>(r.data);
      // The parent paints the whole row from this record, with the row's own data in itemData. The
      // continue then skips highlight, check box, images, text and grid line.
      if (HWND parent = GetParent(w)) SendMessage(parent, WM_DRAWITEM, di.CtlID, reinterpret_cast<LPARAM>(&di));
      continue;
    }
    if (selected) {
      RECT hl = row;
      // Without full-row selection the highlight covers just the first column; a view with no
      // columns keeps the full width.
      if (!(d->ex_style & LVS_EX_FULLROWSELECT) && !d->columns.empty()) hl.right = d->columns[0].width;
      FillRect(p.dc, &hl, GetSysColorBrush(COLOR_HIGHLIGHT));
      SetTextColor(p.dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
    } else {
      // A text background equal to the view's background is already on screen, so filling it again
      // is skipped.
      if (d->text_bk != CLR_INVALID && d->text_bk != d->bk) {
        HBRUSH tb = CreateSolidBrush(d->text_bk);
        FillRect(p.dc, &row, tb);
        DeleteObject(tb);
      }
      SetTextColor(p.dc, text);
    }
    int x = 0;
    // A view without columns still gets one pass, which draws the item text across the visible
    // width.
    for (size_t c = 0; c < std::max<size_t>(1, d->columns.size()); ++c) {
      int cw = c < d->columns.size() ? d->columns[c].width : area.right;
      RECT cell{x + Scale(2), y, x + cw - Scale(2), y + h};
      if (c == 0) {
        if (checks) {
          int s = Scale(12);
          RECT box{cell.left, y + (h - s) / 2, cell.left + s, y + (h - s) / 2 + s};
          // A state of 0x2000 shifts down to 2, which is checked. Rows with no state image number
          // count as unchecked.
          DrawCheckBox(p.dc, box, ((r.state & LVIS_STATEIMAGEMASK) >> 12) == 2);
          cell.left = box.right + Scale(3);
        } else if (d->state && (r.state & LVIS_STATEIMAGEMASK)) {
          int icx = 0, icy = 0;
          ImageList_GetIconSize(d->state, &icx, &icy);
          // State image numbers start at 1 because 0 means none, so number 1 draws image 0 of the
          // state list.
          ImageList_Draw(d->state, static_cast<int>((r.state & LVIS_STATEIMAGEMASK) >> 12) - 1, p.dc, cell.left,
                         y + (h - icy) / 2, ILD_TRANSPARENT);
          // Each element of the first column moves the cell's left edge on, so that the small
          // image and the text follow it without overlap.
          cell.left += icx + Scale(2);
        }
        if (d->small && r.image >= 0) {
          int icx = 0, icy = 0;
          ImageList_GetIconSize(d->small, &icx, &icy);
          ImageList_Draw(d->small, r.image, p.dc, cell.left, y + (h - icy) / 2, ILD_TRANSPARENT);
          cell.left += icx + Scale(2);
        }
      }
      // A row may have fewer texts than there are columns; the missing ones draw as empty. The
      // conditional makes a temporary string, which the const reference keeps alive for the rest
      // of this pass.
      const std::u16string& s = c < r.texts.size() ? r.texts[c] : std::u16string();
      uint32_t fmt = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS;
      if (c < d->columns.size() && d->columns[c].fmt == LVCFMT_RIGHT) fmt |= DT_RIGHT;
      if (c < d->columns.size() && d->columns[c].fmt == LVCFMT_CENTER) fmt |= DT_CENTER;
      DrawText(p.dc, s.c_str(), -1, &cell, fmt);
      x += cw;
    }
    if (d->ex_style & LVS_EX_GRIDLINES) {
      // The grid line takes the lowest pixel line of the row itself, so row positions are the same
      // with and without grid lines.
      RECT line{0, y + h - 1, row.right, y + h};
      FillRect(p.dc, &line, GetSysColorBrush(COLOR_BTNFACE));
    }
  }
  if (bg) DeleteObject(bg);
}

int GetRowText(const ViewData* d, int item, int sub, char16_t* out, int max) {
  if (!out || max <= 0) return 0;
  // The buffer is ended before the indexes are checked, so a wrong row or sub-item gives the
  // caller an empty string rather than old contents. A null buffer or a size of 0 or less is left
  // alone.
  out[0] = 0;
  if (item < 0 || item >= static_cast<int>(d->rows.size())) return 0;
  const Row& r = d->rows[static_cast<size_t>(item)];
  if (sub < 0 || sub >= static_cast<int>(r.texts.size())) return 0;
  return static_cast<int>(WStrCopy(out, static_cast<size_t>(max), r.texts[static_cast<size_t>(sub)]));
}

// Handles the window messages and the LVM requests of a list view. Handlers test d before using
// it, since a message may find no data attached. Changes to selection and focus go through
// SetState, which keeps the single-selection rule and sends the notices.
LRESULT ViewProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  ViewData* d = Data<ViewData>(w);
  switch (m) {
    case WM_CREATE: {
      ViewData* nd = Attach<ViewData>(w);
      if (Style(w) & LVS_OWNERDRAWFIXED) {
        MEASUREITEMSTRUCT mi;
        mi.CtlType = ODT_LISTVIEW;
        mi.CtlID = static_cast<UINT>(Id(w));
        // Zero is what remains if there is no parent or it does not answer, and RowHeight then
        // works out a height itself. The question is asked once, at creation.
        mi.itemHeight = 0;
        if (HWND parent = GetParent(w)) SendMessage(parent, WM_MEASUREITEM, mi.CtlID, reinterpret_cast<LPARAM>(&mi));
        nd->row_height = static_cast<int>(mi.itemHeight);
      }
      return 0;
    }
    case WM_NCDESTROY: Detach<ViewData>(w); return 0;
    case WM_PAINT: PaintView(w); return 0;
    // PaintView fills the whole client area, so erasing first would just cause flicker.
    case WM_ERASEBKGND: return 1;
    // Without this answer a dialog would use the arrow keys to move between its controls and
    // WM_KEYDOWN would not see them.
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    case WM_SETFOCUS:
    case WM_KILLFOCUS: {
      if (d) d->focus = m == WM_SETFOCUS;
      InvalidateRect(w, nullptr, true);
      NMHDR h;
      Notify(w, &h, m == WM_SETFOCUS ? NM_SETFOCUS : NM_KILLFOCUS);
      return 0;
    }
    case WM_LBUTTONDOWN: {
      if (!d) return 0;
      SetFocus(w);
      RECT r;
      GetClientRect(w, &r);
      int x = GET_X_LPARAM(lp), y = GET_Y_LPARAM(lp);
      const int header = HeaderHeight(w);
      const int page = PageRows(w, d);
      if ((Style(w) & WS_VSCROLL) && static_cast<int>(d->rows.size()) > page &&
          x >= r.right - GetSystemMetrics(SM_CXVSCROLL) && y >= header) {
        // A press in the upper half of the bar goes back one page, in the lower half forward one.
        // It ends here, with no selection and no click notice.
        d->top += y < (header + r.bottom) / 2 ? -page : page;
        ClampTop(w, d);
        InvalidateRect(w, nullptr, true);
        return 0;
      }
      // With a header of 17, rows of 16 and top 4, a press at y = 50 gives 4 + 33 / 16 = 6. The
      // header and the space below the last row give -1.
      int item = y < header ? -1 : d->top + (y - header) / RowHeight(w, d);
      if (item >= static_cast<int>(d->rows.size())) item = -1;
      if (item >= 0) {
        // The box is drawn from Scale(2) to Scale(14), and this strip covers it with a small
        // margin. The press flips 2 to 1 and everything else to 2, then goes on to select the row,
        // so the parent may get two state notices.
        if ((d->ex_style & LVS_EX_CHECKBOXES) && x < Scale(16)) {
          UINT st = d->rows[static_cast<size_t>(item)].state;
          UINT img = ((st & LVIS_STATEIMAGEMASK) >> 12) == 2 ? 1 : 2;
          SetState(w, d, item, INDEXTOSTATEIMAGEMASK(img), LVIS_STATEIMAGEMASK);
        }
        SetState(w, d, item, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
      }
      NMLISTVIEW nm;
      nm.iItem = item;
      nm.ptAction = POINT{x, y};
      const DWORD now = GetTickCount();
      // Two presses on the same row within 500 ms make a double click. The difference is unsigned,
      // so it stays right when the tick counter wraps to 0.
      const bool dbl = item >= 0 && item == d->last_item && now - d->last_click < 500;
      d->last_click = now;
      d->last_item = item;
      // Sent after the selection has changed, and also for presses beside the rows, where iItem is
      // -1.
      Notify(w, &nm.hdr, dbl ? NM_DBLCLK : NM_CLICK);
      return 0;
    }
    case WM_KEYDOWN: {
      if (!d || d->rows.empty()) return 0;
      // Asks its own LVM_GETNEXTITEM for the focused row. The answer is -1 if there is none, and
      // then Down as well as Up lands on row 0.
      int cur = static_cast<int>(SendMessage(w, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
      int n = static_cast<int>(d->rows.size());
      int next = cur;
      if (wp == VK_UP) next = std::max(0, cur - 1);
      else if (wp == VK_DOWN) next = std::min(n - 1, cur + 1);
      else if (wp == VK_HOME) next = 0;
      else if (wp == VK_END) next = n - 1;
      else if (wp == VK_RETURN) {
        NMHDR h;
        Notify(w, &h, NM_RETURN);
        return 0;
      } else {
        return 0;
      }
      // Selects and focuses the target before scrolling to it. At the end of the list the target
      // is the current row, so SetState finds no change and sends no notice.
      SetState(w, d, std::max(0, next), LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
      EnsureRowVisible(w, d, std::max(0, next));
      return 0;
    }
    case LVM_INSERTCOLUMNW: {
      auto* c = reinterpret_cast<const LVCOLUMN*>(lp);
      if (!d || !c) return -1;
      Column col;
      if ((c->mask & LVCF_TEXT) && c->pszText) col.title = c->pszText;
      if (c->mask & LVCF_WIDTH) col.width = c->cx;
      // Keeps the two justification bits and drops other format flags.
      if (c->mask & LVCF_FMT) col.fmt = c->fmt & 3;
      int at = std::clamp(static_cast<int>(wp), 0, static_cast<int>(d->columns.size()));
      d->columns.insert(d->columns.begin() + at, col);
      // Gives every row a text slot for each column, and at least one when there are few.
      for (Row& r : d->rows) r.texts.resize(std::max<size_t>(1, d->columns.size()));
      InvalidateRect(w, nullptr, true);
      return at;
    }
    case LVM_SETCOLUMNWIDTH:
      if (!d || wp >= d->columns.size()) return 0;
      d->columns[wp].width = static_cast<int16_t>(LOWORD(static_cast<uintptr_t>(lp)));
      InvalidateRect(w, nullptr, true);
      return 1;
    case LVM_GETCOLUMNWIDTH: return d && wp < d->columns.size() ? d->columns[wp].width : 0;
    case LVM_INSERTITEMW: return d ? InsertRow(w, d, reinterpret_cast<const LVITEM*>(lp)) : -1;
    case LVM_SETITEMW: {
      auto* it = reinterpret_cast<const LVITEM*>(lp);
      if (!d || !it || it->iItem < 0 || it->iItem >= static_cast<int>(d->rows.size())) return 0;
      Row& r = d->rows[static_cast<size_t>(it->iItem)];
      // The limit of 64 bounds how far one request can make a row's text list grow. A sub-item
      // without a column is stored but not drawn.
      if ((it->mask & LVIF_TEXT) && it->iSubItem >= 0 && it->iSubItem < 64) {
        if (r.texts.size() <= static_cast<size_t>(it->iSubItem)) r.texts.resize(static_cast<size_t>(it->iSubItem) + 1);
        r.texts[static_cast<size_t>(it->iSubItem)] = it->pszText ? it->pszText : u"";
      }
      if (it->mask & LVIF_IMAGE) r.image = it->iImage;
      if (it->mask & LVIF_PARAM) r.data = it->lParam;
      // State goes through SetState rather than into the row directly, so that the
      // single-selection rule and the notices hold here too.
      if (it->mask & LVIF_STATE) SetState(w, d, it->iItem, it->state, it->stateMask);
      InvalidateRect(w, nullptr, true);
      return 1;
    }
    case LVM_SETITEMTEXTW: {
      auto* it = reinterpret_cast<const LVITEM*>(lp);
      if (!d || !it || wp >= d->rows.size() || it->iSubItem < 0 || it->iSubItem >= 64) return 0;
      Row& r = d->rows[wp];
      if (r.texts.size() <= static_cast<size_t>(it->iSubItem)) r.texts.resize(static_cast<size_t>(it->iSubItem) + 1);
      // The row comes from wParam, and mask and iItem are not looked at. A null text clears the
      // cell.
      r.texts[static_cast<size_t>(it->iSubItem)] = it->pszText ? it->pszText : u"";
      InvalidateRect(w, nullptr, true);
      return 1;
    }
    case LVM_GETITEMW: {
      auto* it = reinterpret_cast<LVITEM*>(lp);
      if (!d || !it || it->iItem < 0 || it->iItem >= static_cast<int>(d->rows.size())) return 0;
      const Row& r = d->rows[static_cast<size_t>(it->iItem)];
      // Fills just the fields the mask asks for. The text goes into the caller's own buffer, cut
      // to cchTextMax.
      if (it->mask & LVIF_TEXT) GetRowText(d, it->iItem, it->iSubItem, it->pszText, it->cchTextMax);
      if (it->mask & LVIF_IMAGE) it->iImage = r.image;
      if (it->mask & LVIF_PARAM) it->lParam = r.data;
      if (it->mask & LVIF_STATE) it->state = r.state & it->stateMask;
      return 1;
    }
    case LVM_GETITEMTEXTW: {
      auto* it = reinterpret_cast<LVITEM*>(lp);
      if (!d || !it) return 0;
      return GetRowText(d, static_cast<int>(wp), it->iSubItem, it->pszText, it->cchTextMax);
    }
    case LVM_DELETEITEM:
      if (!d || wp >= d->rows.size()) return 0;
      d->rows.erase(d->rows.begin() + static_cast<long>(wp));
      // The rows behind move up by one and the last page may no longer be full: with a page of 6
      // and top 4, going from 10 rows to 9 pulls top back to 3.
      ClampTop(w, d);
      InvalidateRect(w, nullptr, true);
      return 1;
    case LVM_DELETEALLITEMS:
      if (d) {
        d->rows.clear();
        d->top = 0;
      }
      InvalidateRect(w, nullptr, true);
      return 1;
    case LVM_GETITEMCOUNT: return d ? static_cast<LRESULT>(d->rows.size()) : 0;
    case LVM_SETITEMCOUNT:
      // This is a hint for memory only: the number of rows stays the same, and the reserve is
      // capped whatever the caller asks for.
      if (d) d->rows.reserve(std::min<size_t>(wp, 100000));
      return 1;
    case LVM_GETNEXTITEM: {
      if (!d) return -1;
      int start = static_cast<int>(static_cast<intptr_t>(wp));
      UINT want = static_cast<UINT>(lp) & (LVNI_SELECTED | LVNI_FOCUSED);
      // The search starts after the given row, so -1 covers the whole list and passing the last
      // result finds the next match.
      for (int i = std::max(0, start + 1); i < static_cast<int>(d->rows.size()); ++i) {
        UINT st = d->rows[static_cast<size_t>(i)].state;
        // If both flags are wanted, a row must have both. With neither, the next row in order is
        // the answer.
        if (((want & LVNI_SELECTED) && !(st & LVIS_SELECTED)) || ((want & LVNI_FOCUSED) && !(st & LVIS_FOCUSED))) {
          continue;
        }
        return i;
      }
      return -1;
    }
    case LVM_SETITEMSTATE: {
      auto* it = reinterpret_cast<const LVITEM*>(lp);
      if (!d || !it) return 0;
      // The signed cast keeps a wParam of -1 as -1, which SetState takes as every row.
      SetState(w, d, static_cast<int>(static_cast<intptr_t>(wp)), it->state, it->stateMask);
      return 1;
    }
    case LVM_GETITEMSTATE:
      return d && wp < d->rows.size() ? static_cast<LRESULT>(d->rows[wp].state & static_cast<UINT>(lp)) : 0;
    case LVM_GETSELECTEDCOUNT:
      return d ? std::count_if(d->rows.begin(), d->rows.end(), [](const Row& r) { return (r.state & LVIS_SELECTED) != 0; })
               : 0;
    case LVM_ENSUREVISIBLE:
      if (d && wp < d->rows.size()) EnsureRowVisible(w, d, static_cast<int>(wp));
      InvalidateRect(w, nullptr, true);
      return 1;
    case LVM_SCROLL:
      if (d) {
        int h = RowHeight(w, d);
        int dy = static_cast<int>(lp);
        // Turns pixels into whole rows, rounding away from zero so that a small scroll still
        // moves. With rows of 16, 20 pixels give 35 / 16 = 2 rows and -1 pixel gives -1.
        d->top += dy >= 0 ? (dy + h - 1) / h : -((-dy + h - 1) / h);
        ClampTop(w, d);
        InvalidateRect(w, nullptr, true);
      }
      return 1;
    case LVM_GETTOPINDEX: return d ? d->top : 0;
    case LVM_GETCOUNTPERPAGE: return d ? PageRows(w, d) : 0;
    case LVM_GETITEMRECT: {
      auto* r = reinterpret_cast<RECT*>(lp);
      if (!d || !r || wp >= d->rows.size()) return 0;
      RECT c;
      GetClientRect(w, &c);
      int h = RowHeight(w, d);
      // Rows scrolled out get positions outside the visible area: row 1 with top 4, rows of 16 and
      // a header of 17 starts at 17 - 48 = -31.
      int y = HeaderHeight(w) + (static_cast<int>(wp) - d->top) * h;
      *r = RECT{0, y, c.right, y + h};
      return 1;
    }
    case LVM_SETEXTENDEDLISTVIEWSTYLE: {
      if (!d) return 0;
      DWORD old = d->ex_style;
      // A mask of 0 means all bits. With full-row select (0x20) set, mask 4 and value 4 add check
      // boxes to give 0x24, while mask 0 and value 4 leave only the check boxes.
      DWORD mask = wp ? static_cast<DWORD>(wp) : 0xFFFFFFFFu;
      d->ex_style = (old & ~mask) | (static_cast<DWORD>(lp) & mask);
      // Switching check boxes on gives existing rows the unchecked image number 1. Rows inserted
      // later may have number 0, which is painted as unchecked and turns to 2 on the first press.
      if ((d->ex_style & LVS_EX_CHECKBOXES) && !(old & LVS_EX_CHECKBOXES)) {
        for (Row& r : d->rows) {
          if (!(r.state & LVIS_STATEIMAGEMASK)) r.state |= INDEXTOSTATEIMAGEMASK(1);
        }
      }
      InvalidateRect(w, nullptr, true);
      return static_cast<LRESULT>(old);
    }
    case LVM_GETEXTENDEDLISTVIEWSTYLE: return d ? static_cast<LRESULT>(d->ex_style) : 0;
    case LVM_SETBKCOLOR:
      if (d) d->bk = static_cast<COLORREF>(lp);
      InvalidateRect(w, nullptr, true);
      return 1;
    case LVM_SETTEXTCOLOR:
      if (d) d->text = static_cast<COLORREF>(lp);
      InvalidateRect(w, nullptr, true);
      return 1;
    case LVM_SETTEXTBKCOLOR:
      if (d) d->text_bk = static_cast<COLORREF>(lp);
      InvalidateRect(w, nullptr, true);
      return 1;
    case LVM_SETIMAGELIST: {
      if (!d) return 0;
      // LVSIL_STATE picks the state images; every other kind is taken as the small images. The old
      // list is returned so that the caller can release it.
      HIMAGELIST* slot = wp == static_cast<WPARAM>(LVSIL_STATE) ? &d->state : &d->small;
      HIMAGELIST old = *slot;
      *slot = reinterpret_cast<HIMAGELIST>(lp);
      InvalidateRect(w, nullptr, true);
      return reinterpret_cast<LRESULT>(old);
    }
    default: return DefWindowProc(w, m, wp, lp);
  }
}

// ---- Tab control --------------------------------------------------------------------

struct Tab {
  std::u16string text;
  LPARAM data = 0;
  int image = -1;
};

struct TabData {
  std::vector<Tab> tabs;
  // Index of the selected tab; -1 when there are no tabs.
  int sel = -1;
  // A fixed tab width and height. Zero or less means the width follows the text and the height
  // follows the font.
  int item_cx = 0;
  int item_cy = 0;
  bool focus = false;
};

int StripHeight(HWND w, const TabData* d) { return d->item_cy > 0 ? d->item_cy : LineHeight(w) + Scale(8); }

// Lays the tabs out from left to right in one row and returns a rectangle per tab, in the same
// order as tabs. Painting, hit testing and TCM_GETITEMRECT share it, so what is drawn is also what
// is hit.
std::vector<RECT> TabRects(HWND w, const TabData* d) {
  RECT c;
  GetClientRect(w, &c);
  const int h = StripHeight(w, d);
  const bool bottom = (Style(w) & TCS_BOTTOM) != 0;
  std::vector<RECT> out;
  // The layout is also needed outside painting, so the texts are measured on a screen DC with the
  // control's font selected.
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, Font(w));
  int x = 0;
  for (const Tab& t : d->tabs) {
    // With no fixed width and no scaling, a text 30 pixels wide makes a tab of 42, and the next
    // one starts at x = 42.
    int cx = d->item_cx > 0 ? d->item_cx : TextWidth(dc, t.text) + Scale(12);
    int top = bottom ? c.bottom - h : 0;
    out.push_back(RECT{x, top, x + cx, top + h});
    x += cx;
  }
  // The font goes out of the DC before the DC is given back.
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return out;
}

void PaintTabs(HWND w) {
  Painter p(w);
  TabData* d = Data<TabData>(w);
  if (!p.dc || !d) return;
  FillRect(p.dc, &p.client, GetSysColorBrush(COLOR_BTNFACE));
  SetBkMode(p.dc, TRANSPARENT);
  std::vector<RECT> rects = TabRects(w, d);
  for (size_t i = 0; i < rects.size(); ++i) {
    RECT r = rects[i];
    const bool sel = static_cast<int>(i) == d->sel;
    if (sel) FillRect(p.dc, &r, GetSysColorBrush(COLOR_WINDOW));
    RECT e = r;
    DrawEdge(p.dc, &e, sel ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
    SetTextColor(p.dc, GetSysColor(COLOR_BTNTEXT));
    DrawText(p.dc, d->tabs[i].text.c_str(), -1, &r, DT_SINGLELINE | DT_VCENTER | DT_CENTER | DT_NOPREFIX);
    if (sel && d->focus) {
      RECT f{r.left + 2, r.top + 2, r.right - 2, r.bottom - 2};
      DrawFocusRect(p.dc, &f);
    }
  }
}

// The way user input changes the tab. Selecting the current tab or an index out of range returns
// false without a notice, which also stops the arrow keys at both ends.
bool SelectTab(HWND w, TabData* d, int index, bool notify) {
  if (index < 0 || index >= static_cast<int>(d->tabs.size()) || index == d->sel) return false;
  if (notify) {
    NMHDR h;
    // Asked before anything changes, so a refusal leaves the old tab selected and unpainted.
    if (Notify(w, &h, TCN_SELCHANGING)) return false;  // the parent refused
  }
  // Stored before TCN_SELCHANGE, so a parent that asks for TCM_GETCURSEL in its handler gets the
  // new tab.
  d->sel = index;
  InvalidateRect(w, nullptr, true);
  if (notify) {
    NMHDR h;
    Notify(w, &h, TCN_SELCHANGE);
  }
  return true;
}

LRESULT TabProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  TabData* d = Data<TabData>(w);
  switch (m) {
    case WM_CREATE: Attach<TabData>(w); return 0;
    case WM_NCDESTROY: Detach<TabData>(w); return 0;
    case WM_PAINT: PaintTabs(w); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      if (d) d->focus = m == WM_SETFOCUS;
      InvalidateRect(w, nullptr, true);
      return 0;
    case WM_LBUTTONDOWN: {
      if (!d) return 0;
      POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      std::vector<RECT> rects = TabRects(w, d);
      for (size_t i = 0; i < rects.size(); ++i) {
        if (win::Contains(rects[i], pt)) {
          SelectTab(w, d, static_cast<int>(i), true);
          break;
        }
      }
      return 0;
    }
    case WM_LBUTTONUP: {
      // A tap on a tab (after its selection on the press) is a click for the parent.
      if (!d) return 0;
      POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      for (const RECT& r : TabRects(w, d)) {
        if (win::Contains(r, pt)) {
          NMHDR h;
          Notify(w, &h, NM_CLICK);
          break;
        }
      }
      return 0;
    }
    case WM_NOTIFY:
    case WM_COMMAND:
      // The pages on a tab control are its children; what they tell it goes to its parent.
      return GetParent(w) ? SendMessage(GetParent(w), m, wp, lp) : 0;
    case WM_KEYDOWN:
      // With no selection (-1), Right reaches tab 0 and Left gives -2, which SelectTab rejects.
      if (d && (wp == VK_LEFT || wp == VK_RIGHT)) SelectTab(w, d, d->sel + (wp == VK_LEFT ? -1 : 1), true);
      return 0;
    case TCM_INSERTITEMW: {
      auto* it = reinterpret_cast<const TCITEM*>(lp);
      if (!d || !it) return -1;
      Tab t;
      if ((it->mask & TCIF_TEXT) && it->pszText) t.text = it->pszText;
      if (it->mask & TCIF_PARAM) t.data = it->lParam;
      if (it->mask & TCIF_IMAGE) t.image = it->iImage;
      int at = std::clamp(static_cast<int>(wp), 0, static_cast<int>(d->tabs.size()));
      d->tabs.insert(d->tabs.begin() + at, t);
      // The first tab becomes the selected one without a notice. Later, a tab inserted at or
      // before the selected one moves the index along, so the same tab stays selected: with sel 1,
      // an insert at 0 makes it 2.
      if (d->sel < 0) d->sel = 0;
      else if (d->sel >= at && d->tabs.size() > 1) ++d->sel;
      InvalidateRect(w, nullptr, true);
      return at;
    }
    case TCM_DELETEITEM:
      if (!d || wp >= d->tabs.size()) return 0;
      d->tabs.erase(d->tabs.begin() + static_cast<long>(wp));
      // Keeps the index inside the list: if tab 2 of three was selected, one deletion leaves tab 1
      // selected, and deleting the only tab gives -1.
      if (d->sel >= static_cast<int>(d->tabs.size())) d->sel = static_cast<int>(d->tabs.size()) - 1;
      InvalidateRect(w, nullptr, true);
      return 1;
    case TCM_DELETEALLITEMS:
      if (d) {
        d->tabs.clear();
        d->sel = -1;
      }
      InvalidateRect(w, nullptr, true);
      return 1;
    case TCM_GETITEMCOUNT: return d ? static_cast<LRESULT>(d->tabs.size()) : 0;
    case TCM_GETCURSEL:
    case TCM_GETCURFOCUS: return d ? d->sel : -1;
    case TCM_SETCURSEL:
    case TCM_SETCURFOCUS: {
      if (!d) return -1;
      int old = d->sel;
      // A program's own selection skips SelectTab, so the parent gets no notices for it. An index
      // out of range changes nothing, and the old index is returned either way.
      if (static_cast<int>(wp) >= 0 && wp < d->tabs.size()) {
        d->sel = static_cast<int>(wp);
        InvalidateRect(w, nullptr, true);
      }
      return old;
    }
    case TCM_GETITEMW: {
      auto* it = reinterpret_cast<TCITEM*>(lp);
      if (!d || !it || wp >= d->tabs.size()) return 0;
      // A negative buffer size becomes 0 here; cast directly to size_t it would be enormous.
      if (it->mask & TCIF_TEXT) WStrCopy(it->pszText, static_cast<size_t>(std::max(0, it->cchTextMax)), d->tabs[wp].text);
      if (it->mask & TCIF_PARAM) it->lParam = d->tabs[wp].data;
      if (it->mask & TCIF_IMAGE) it->iImage = d->tabs[wp].image;
      return 1;
    }
    case TCM_SETITEMW: {
      auto* it = reinterpret_cast<const TCITEM*>(lp);
      if (!d || !it || wp >= d->tabs.size()) return 0;
      // A null text keeps the old one, unlike the list view's requests, where null clears the
      // cell.
      if ((it->mask & TCIF_TEXT) && it->pszText) d->tabs[wp].text = it->pszText;
      if (it->mask & TCIF_PARAM) d->tabs[wp].data = it->lParam;
      InvalidateRect(w, nullptr, true);
      return 1;
    }
    case TCM_GETITEMRECT: {
      auto* r = reinterpret_cast<RECT*>(lp);
      if (!d || !r || wp >= d->tabs.size()) return 0;
      *r = TabRects(w, d)[wp];
      return 1;
    }
    case TCM_SETITEMSIZE: {
      if (!d) return 0;
      // The previous size is returned packed as it came in, width in the low word and height in
      // the high word, so it can be sent back to restore it.
      LRESULT old = MAKELPARAM(d->item_cx, d->item_cy);
      d->item_cx = static_cast<int16_t>(LOWORD(static_cast<uintptr_t>(lp)));
      d->item_cy = static_cast<int16_t>(HIWORD(static_cast<uintptr_t>(lp)));
      InvalidateRect(w, nullptr, true);
      return old;
    }
    case TCM_ADJUSTRECT: {
      // wParam false: the display area inside a window rectangle; true: the reverse.
      auto* r = reinterpret_cast<RECT*>(lp);
      if (!d || !r) return 0;
      // Just the strip's height is added or removed, with no border. With a strip of 21 at the
      // top, a window rectangle starting at 0 gets a display area starting at 21, and the reverse
      // turns 21 back into 0.
      int h = StripHeight(w, d);
      const bool bottom = (Style(w) & TCS_BOTTOM) != 0;
      if (wp) {
        if (bottom) r->bottom += h; else r->top -= h;
      } else {
        if (bottom) r->bottom -= h; else r->top += h;
      }
      return 0;
    }
    default: return DefWindowProc(w, m, wp, lp);
  }
}

// ---- Trackbar -----------------------------------------------------------------------

struct TrackData {
  int min = 0;
  int max = 100;
  // Stays between min and max; the handlers that change the range clamp it again.
  int pos = 0;
  int sel_start = 0;
  int sel_end = 0;
  int freq = 1;
  int page = 10;
  // True from the press until the release; moves outside that time are ignored.
  bool tracking = false;
  bool focus = false;
};

bool Vertical(HWND w) { return (Style(w) & TBS_VERT) != 0; }

// The channel's run in pixels: from `a` to `b` along the bar's axis.
void Channel(HWND w, int* a, int* b) {
  RECT c;
  GetClientRect(w, &c);
  int len = Vertical(w) ? c.bottom : c.right;
  // Each end keeps Scale(6) free so that the thumb, Scale(5) to each side of its centre, fits at
  // both limits. The run is at least one pixel long, which PosFromPixel relies on when it divides
  // by it.
  int thumb = Scale(6);
  *a = thumb;
  *b = std::max(*a + 1, len - thumb);
}

// Maps a pixel to the nearest position; pixels beyond the channel count as its ends. With a
// channel from 6 to 106 and a range of 0 to 10, pixel 50 gives (440 + 50) / 100 = 4 and pixel 52
// gives 510 / 100 = 5. An empty range gives min.
int PosFromPixel(HWND w, TrackData* d, int v) {
  int a, b;
  Channel(w, &a, &b);
  v = std::clamp(v, a, b);
  if (d->max <= d->min) return d->min;
  // Half the channel length is added for rounding, and the 64-bit product leaves room for large
  // ranges.
  return d->min + static_cast<int>((static_cast<int64_t>(v - a) * (d->max - d->min) + (b - a) / 2) / (b - a));
}

// The way back, for painting: with the same channel and range, position 5 gives 6 + 500 / 10 = 56.
// An empty range puts everything at the start.
int PixelFromPos(HWND w, TrackData* d, int pos) {
  int a, b;
  Channel(w, &a, &b);
  if (d->max <= d->min) return a;
  return a + static_cast<int>(static_cast<int64_t>(pos - d->min) * (b - a) / (d->max - d->min));
}

// Tells the parent about a user's move, with this window in lParam so that it can tell several
// bars apart. The position shares a word pair with the code, so only its low 16 bits arrive;
// TBM_GETPOS gives the full value.
void Scroll(HWND w, UINT code, int pos) {
  HWND parent = GetParent(w);
  if (parent) {
    SendMessage(parent, Vertical(w) ? WM_VSCROLL : WM_HSCROLL, MAKEWPARAM(code, static_cast<unsigned>(pos)),
                reinterpret_cast<LPARAM>(w));
  }
}

// Draws channel, selection range, ticks and thumb in that order, so that the thumb covers what
// lies under it. A rectangle is built with its axes swapped for a vertical bar.
void PaintTrack(HWND w) {
  Painter p(w);
  TrackData* d = Data<TrackData>(w);
  if (!p.dc || !d) return;
  HBRUSH bg = CtlColor(w, WM_CTLCOLORSTATIC, p.dc);
  FillRect(p.dc, &p.client, bg ? bg : GetSysColorBrush(COLOR_BTNFACE));
  int a, b;
  Channel(w, &a, &b);
  const bool vert = Vertical(w);
  const int mid = (vert ? p.client.right : p.client.bottom) / 2;
  RECT chan = vert ? RECT{mid - 2, a, mid + 2, b} : RECT{a, mid - 2, b, mid + 2};
  FillRect(p.dc, &chan, GetSysColorBrush(COLOR_WINDOW));
  RECT e = chan;
  DrawEdge(p.dc, &e, EDGE_SUNKEN, BF_RECT);
  // The range is drawn only with the style set and a length above zero, so the initial 0 to 0
  // shows nothing.
  if ((Style(w) & TBS_ENABLESELRANGE) && d->sel_end > d->sel_start) {
    int s0 = PixelFromPos(w, d, d->sel_start), s1 = PixelFromPos(w, d, d->sel_end);
    RECT sel = vert ? RECT{mid - 1, s0, mid + 1, s1} : RECT{s0, mid - 1, s1, mid + 1};
    FillRect(p.dc, &sel, GetSysColorBrush(COLOR_HIGHLIGHT));
  }
  if (!(Style(w) & TBS_NOTICKS) && d->freq > 0 && d->max > d->min) {
    // Ticks count from min, so one stands at max only if freq divides the range: 0 to 10 by 3
    // gives 0, 3, 6 and 9.
    for (int v = d->min; v <= d->max; v += d->freq) {
      int x = PixelFromPos(w, d, v);
      RECT tick = vert ? RECT{p.client.right - Scale(4), x, p.client.right - Scale(1), x + 1}
                       : RECT{x, p.client.bottom - Scale(4), x + 1, p.client.bottom - Scale(1)};
      FillRect(p.dc, &tick, GetSysColorBrush(COLOR_BTNTEXT));
      // With more than 200 steps the loop ends after the tick at min, which keeps painting quick
      // for large ranges.
      if ((d->max - d->min) / d->freq > 200) break;
    }
  }
  int t = PixelFromPos(w, d, d->pos);
  int half = Scale(5);
  int th = Scale(9);
  RECT thumb = vert ? RECT{mid - th, t - half, mid + th, t + half} : RECT{t - half, mid - th, t + half, mid + th};
  FillRect(p.dc, &thumb, GetSysColorBrush(COLOR_BTNFACE));
  DrawEdge(p.dc, &thumb, EDGE_RAISED, BF_RECT);
  if (d->focus) {
    RECT f = p.client;
    DrawFocusRect(p.dc, &f);
  }
}

void SetPos(HWND w, TrackData* d, int pos) {
  // The upper limit is never below the lower one, as std::clamp requires, even while max is less
  // than min.
  pos = std::clamp(pos, d->min, std::max(d->min, d->max));
  // Repaints only on a real change. It tells the parent nothing; the input handlers call Scroll
  // themselves.
  if (pos == d->pos) return;
  d->pos = pos;
  InvalidateRect(w, nullptr, true);
}

LRESULT TrackProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  TrackData* d = Data<TrackData>(w);
  switch (m) {
    case WM_CREATE: Attach<TrackData>(w); return 0;
    case WM_NCDESTROY: Detach<TrackData>(w); return 0;
    case WM_PAINT: PaintTrack(w); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      if (d) d->focus = m == WM_SETFOCUS;
      InvalidateRect(w, nullptr, true);
      return 0;
    case WM_LBUTTONDOWN:
      if (!d) return 0;
      SetFocus(w);
      // The capture keeps moves and the release coming when the pointer leaves the bar during a
      // drag.
      SetCapture(w);
      d->tracking = true;
      // The press counts as the first move, so the thumb jumps to the pointer at once and the
      // parent hears of it.
      [[fallthrough]];
    case WM_MOUSEMOVE:
      if (d && d->tracking) {
        SetPos(w, d, PosFromPixel(w, d, Vertical(w) ? GET_Y_LPARAM(lp) : GET_X_LPARAM(lp)));
        Scroll(w, TB_THUMBTRACK, d->pos);
      }
      return 0;
    case WM_LBUTTONUP:
      if (d && d->tracking) {
        // Tracking ends before the parent is told, so moves during its handler no longer drag the
        // thumb.
        d->tracking = false;
        ReleaseCapture();
        Scroll(w, TB_ENDTRACK, d->pos);
      }
      return 0;
    case WM_KEYDOWN: {
      if (!d) return 0;
      int delta = 0;
      if (wp == VK_LEFT || wp == VK_UP) delta = -1;
      if (wp == VK_RIGHT || wp == VK_DOWN) delta = 1;
      if (wp == VK_PRIOR) delta = -d->page;
      if (wp == VK_NEXT) delta = d->page;
      // Other keys end here, as do the page keys when the page size is 0.
      if (!delta) return 0;
      SetPos(w, d, d->pos + delta);
      // The sign picks the code, for the page keys as well. TB_ENDTRACK follows so that a parent
      // that acts only at the end of a drag also notices keys. Both are sent even when the thumb
      // is already at its limit.
      Scroll(w, delta < 0 ? TB_LINEUP : TB_LINEDOWN, d->pos);
      Scroll(w, TB_ENDTRACK, d->pos);
      return 0;
    }
    case TBM_GETPOS: return d ? d->pos : 0;
    case TBM_GETRANGEMIN: return d ? d->min : 0;
    case TBM_GETRANGEMAX: return d ? d->max : 0;
    case TBM_SETPOS:
      if (d) {
        // Set by the program, so the parent gets no scroll message. wParam decides only whether to
        // repaint now.
        d->pos = std::clamp(static_cast<int>(lp), d->min, std::max(d->min, d->max));
        if (wp) InvalidateRect(w, nullptr, true);
      }
      return 0;
    case TBM_SETRANGE:
      if (d) {
        // The words are read as signed, so a low word of 0xFFF6 is -10. Limits that do not fit in
        // 16 bits need the two separate messages below.
        d->min = static_cast<int16_t>(LOWORD(static_cast<uintptr_t>(lp)));
        d->max = static_cast<int16_t>(HIWORD(static_cast<uintptr_t>(lp)));
        d->pos = std::clamp(d->pos, d->min, std::max(d->min, d->max));
        if (wp) InvalidateRect(w, nullptr, true);
      }
      return 0;
    case TBM_SETRANGEMIN:
    case TBM_SETRANGEMAX:
      if (d) {
        (m == TBM_SETRANGEMIN ? d->min : d->max) = static_cast<int>(lp);
        // Setting the limits one at a time can put min above max for a while. With max 100, a new
        // min of 200 moves pos to 200, and a later max of 300 leaves it there.
        d->pos = std::clamp(d->pos, d->min, std::max(d->min, d->max));
        if (wp) InvalidateRect(w, nullptr, true);
      }
      return 0;
    case TBM_SETSEL:
      if (d) {
        d->sel_start = static_cast<int16_t>(LOWORD(static_cast<uintptr_t>(lp)));
        d->sel_end = static_cast<int16_t>(HIWORD(static_cast<uintptr_t>(lp)));
        if (wp) InvalidateRect(w, nullptr, true);
      }
      return 0;
    case TBM_SETSELSTART:
    case TBM_SETSELEND:
      if (d) {
        (m == TBM_SETSELSTART ? d->sel_start : d->sel_end) = static_cast<int>(lp);
        if (wp) InvalidateRect(w, nullptr, true);
      }
      return 0;
    case TBM_SETTICFREQ:
      // At least 1, so the tick loop in PaintTrack moves forward.
      if (d) d->freq = std::max(1, static_cast<int>(wp));
      InvalidateRect(w, nullptr, true);
      return 0;
    case TBM_SETPAGESIZE: {
      if (!d) return 0;
      int old = d->page;
      d->page = static_cast<int>(lp);
      return old;
    }
    default: return DefWindowProc(w, m, wp, lp);
  }
}

// ---- Progress bar ---------------------------------------------------------------------

struct ProgressData {
  int min = 0;
  int max = 100;
  int pos = 0;
  int step = 10;
  // CLR_INVALID stands for the system colour, in the bar and in the background.
  COLORREF bar = CLR_INVALID;
  COLORREF bk = CLR_INVALID;
};

void PaintProgress(HWND w) {
  Painter p(w);
  ProgressData* d = Data<ProgressData>(w);
  if (!p.dc || !d) return;
  HBRUSH bk = d->bk != CLR_INVALID ? CreateSolidBrush(d->bk) : nullptr;
  FillRect(p.dc, &p.client, bk ? bk : GetSysColorBrush(COLOR_BTNFACE));
  if (bk) DeleteObject(bk);
  // An empty range draws no bar and so avoids a division by zero.
  if (d->max > d->min) {
    RECT r = p.client;
    int64_t span = d->max - d->min;
    if (Style(w) & PBS_VERTICAL) {
      // A vertical bar grows from the bottom edge upwards.
      r.top = r.bottom - static_cast<int>((d->pos - d->min) * (r.bottom - r.top) / span);
    } else {
      // With a range of 0 to 100 and a width of 200, position 30 fills 60 pixels.
      r.right = r.left + static_cast<int>((d->pos - d->min) * (r.right - r.left) / span);
    }
    HBRUSH bar = d->bar != CLR_INVALID ? CreateSolidBrush(d->bar) : nullptr;
    FillRect(p.dc, &r, bar ? bar : GetSysColorBrush(COLOR_HIGHLIGHT));
    if (bar) DeleteObject(bar);
  }
}

LRESULT ProgressProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  ProgressData* d = Data<ProgressData>(w);
  // The one place where the position changes: clamps it, repaints if it moved, and returns the old
  // value, which the position messages pass on as their result.
  auto set = [&](int pos) {
    int old = d->pos;
    d->pos = std::clamp(pos, d->min, std::max(d->min, d->max));
    if (d->pos != old) InvalidateRect(w, nullptr, true);
    return old;
  };
  switch (m) {
    case WM_CREATE: Attach<ProgressData>(w); return 0;
    case WM_NCDESTROY: Detach<ProgressData>(w); return 0;
    case WM_PAINT: PaintProgress(w); return 0;
    case WM_ERASEBKGND: return 1;
    case PBM_SETRANGE:
    case PBM_SETRANGE32: {
      if (!d) return 0;
      // The old limits are returned as two 16-bit words, so larger ones come back cut.
      LRESULT old = MAKELPARAM(d->min, d->max);
      if (m == PBM_SETRANGE) {
        // These words are unsigned, 0 to 65535, unlike the trackbar's signed ones. PBM_SETRANGE32
        // brings full integers in its two parameters.
        d->min = LOWORD(static_cast<uintptr_t>(lp));
        d->max = HIWORD(static_cast<uintptr_t>(lp));
      } else {
        d->min = static_cast<int>(wp);
        d->max = static_cast<int>(lp);
      }
      set(d->pos);
      // The same position fills a different length in a new range, so this repaints even if set
      // saw no change.
      InvalidateRect(w, nullptr, true);
      return old;
    }
    case PBM_SETPOS: return d ? set(static_cast<int>(wp)) : 0;
    case PBM_DELTAPOS: return d ? set(d->pos + static_cast<int>(wp)) : 0;
    case PBM_SETSTEP: {
      if (!d) return 0;
      int old = d->step;
      d->step = static_cast<int>(wp);
      return old;
    }
    case PBM_STEPIT: {
      if (!d) return 0;
      int next = d->pos + d->step;
      // From 95 with a step of 10 and a range of 0 to 100, 105 becomes 5. Reaching 100 exactly
      // does not wrap; the following step does.
      if (next > d->max) next = d->min + (next - d->max);  // wraps like the platform's
      return set(next);
    }
    case PBM_GETPOS: return d ? d->pos : 0;
    case PBM_SETBARCOLOR:
    case PBM_SETBKCOLOR: {
      if (!d) return 0;
      COLORREF& slot = m == PBM_SETBARCOLOR ? d->bar : d->bk;
      COLORREF old = slot;
      slot = static_cast<COLORREF>(lp);
      InvalidateRect(w, nullptr, true);
      return static_cast<LRESULT>(old);
    }
    default: return DefWindowProc(w, m, wp, lp);
  }
}

// ---- Toolbar ------------------------------------------------------------------------

struct ToolData {
  std::vector<TBBUTTON> buttons;
  std::vector<std::u16string> tips;
  // Made by the first TB_ADDBITMAP and owned by the toolbar, which destroys it with the window.
  HIMAGELIST images = nullptr;
  // Button size from TB_SETBUTTONSIZE. Zero means a default width and the full height of the
  // window.
  int cx = 0;
  int cy = 0;
  // Index of the button held down by the pointer; -1 when there is none.
  int pressed = -1;
};

int ButtonCx(const ToolData* d) { return d->cx > 0 ? d->cx : Scale(24); }
int SeparatorCx() { return Scale(6); }

// Places the buttons from left to right, one rectangle per entry so that indexes match buttons.
// With no scaling, a button, a separator and a button take 0 to 24, 24 to 30 and 30 to 54. A
// hidden entry keeps its rectangle, with no width.
std::vector<RECT> ButtonRects(HWND w, const ToolData* d) {
  RECT c;
  GetClientRect(w, &c);
  std::vector<RECT> out;
  int x = 0;
  for (const TBBUTTON& b : d->buttons) {
    int cx = (b.fsStyle & TBSTYLE_SEP) ? SeparatorCx() : ButtonCx(d);
    if (b.fsState & TBSTATE_HIDDEN) cx = 0;
    out.push_back(RECT{x, 0, x + cx, d->cy > 0 ? d->cy : c.bottom});
    x += cx;
  }
  return out;
}

void PaintTools(HWND w) {
  Painter p(w);
  ToolData* d = Data<ToolData>(w);
  if (!p.dc || !d) return;
  FillRect(p.dc, &p.client, GetSysColorBrush(COLOR_BTNFACE));
  std::vector<RECT> rects = ButtonRects(w, d);
  for (size_t i = 0; i < rects.size(); ++i) {
    const TBBUTTON& b = d->buttons[i];
    RECT r = rects[i];
    if (b.fsState & TBSTATE_HIDDEN) continue;
    if (b.fsStyle & TBSTYLE_SEP) {
      RECT line{(r.left + r.right) / 2, r.top + Scale(3), (r.left + r.right) / 2 + 1, r.bottom - Scale(3)};
      FillRect(p.dc, &line, GetSysColorBrush(COLOR_BTNSHADOW));
      continue;
    }
    // A button looks sunken while it is held and for as long as it is checked.
    const bool down = static_cast<int>(i) == d->pressed || (b.fsState & TBSTATE_CHECKED);
    if (down) {
      RECT e = r;
      DrawEdge(p.dc, &e, BDR_SUNKENOUTER, BF_RECT);
    }
    int icx = 16, icy = 16;
    if (d->images) ImageList_GetIconSize(d->images, &icx, &icy);
    // The image is centred and moves one pixel right and down with a sunken button.
    int x = r.left + (r.right - r.left - icx) / 2 + (down ? 1 : 0);
    int y = r.top + (r.bottom - r.top - icy) / 2 + (down ? 1 : 0);
    if (d->images) ImageList_Draw(d->images, b.iBitmap, p.dc, x, y, ILD_TRANSPARENT);
    if (!(b.fsState & TBSTATE_ENABLED)) {
      // Disabled: every other pixel of the image in the face colour.
      COLORREF face = GetSysColor(COLOR_BTNFACE);
      for (int yy = y; yy < y + icy; ++yy) {
        // The starting column shifts by one on odd lines, which makes a checkerboard. It goes over
        // the finished image, so it has to come after ImageList_Draw.
        for (int xx = x + (yy & 1); xx < x + icx; xx += 2) SetPixel(p.dc, xx, yy, face);
      }
    }
  }
}

// Turns a command number into an index, taking the first match. Separators are skipped, since
// their number may equal a button's. Returns -1 if there is no match.
int ButtonIndex(const ToolData* d, int command) {
  for (size_t i = 0; i < d->buttons.size(); ++i) {
    if (d->buttons[i].idCommand == command && !(d->buttons[i].fsStyle & TBSTYLE_SEP)) return static_cast<int>(i);
  }
  return -1;
}

LRESULT ToolProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  ToolData* d = Data<ToolData>(w);
  switch (m) {
    case WM_CREATE: Attach<ToolData>(w); return 0;
    case WM_NCDESTROY:
      // The list handle lives in the window data, so it has to be released before the data is
      // detached.
      if (d && d->images) ImageList_Destroy(d->images);
      Detach<ToolData>(w);
      return 0;
    case WM_PAINT: PaintTools(w); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_LBUTTONDOWN: {
      if (!d) return 0;
      POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      std::vector<RECT> rects = ButtonRects(w, d);
      for (size_t i = 0; i < rects.size(); ++i) {
        const TBBUTTON& b = d->buttons[i];
        if ((b.fsStyle & TBSTYLE_SEP) || !(b.fsState & TBSTATE_ENABLED) || !win::Contains(rects[i], pt)) continue;
        // The press just marks the button; the command follows on release. The capture brings that
        // release here even when the pointer has left the toolbar, so the mark is cleared in any
        // case.
        d->pressed = static_cast<int>(i);
        SetCapture(w);
        InvalidateRect(w, nullptr, true);
        break;
      }
      return 0;
    }
    case WM_LBUTTONUP: {
      if (!d || d->pressed < 0) return 0;
      int i = d->pressed;
      d->pressed = -1;
      ReleaseCapture();
      InvalidateRect(w, nullptr, true);
      std::vector<RECT> rects = ButtonRects(w, d);
      // The button list may have become shorter since the press, so the index is checked again. A
      // release outside the pressed button cancels the command.
      if (i < static_cast<int>(rects.size()) && win::Contains(rects[static_cast<size_t>(i)], POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)})) {
        TBBUTTON& b = d->buttons[static_cast<size_t>(i)];
        // Toggled before the command goes out, so a parent that asks for TB_ISBUTTONCHECKED gets
        // the new state.
        if (b.fsStyle & TBSTYLE_CHECK) b.fsState ^= TBSTATE_CHECKED;
        if (HWND parent = GetParent(w)) {
          // Posted rather than sent, so the parent's handler runs after this one is done with the
          // button and the rectangles.
          PostMessage(parent, WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(b.idCommand), 0), reinterpret_cast<LPARAM>(w));
        }
      }
      return 0;
    }
    case TB_BUTTONSTRUCTSIZE: return 0;
    case TB_SETBUTTONSIZE:
      if (d) {
        d->cx = LOWORD(static_cast<uintptr_t>(lp));
        d->cy = HIWORD(static_cast<uintptr_t>(lp));
      }
      InvalidateRect(w, nullptr, true);
      return 1;
    case TB_ADDBITMAP: {
      auto* ab = reinterpret_cast<const TBADDBITMAP*>(lp);
      if (!d || !ab || !ab->nID) return -1;
      BITMAP bm;
      if (!GetObject(ab->nID, sizeof bm, &bm) || wp == 0) return -1;
      // wParam is the number of images in the strip: 80 pixels and 5 images give a width of 16.
      // More images than pixels give 0, for which ImageList_Create returns null and the add below
      // returns -1.
      const int cx = bm.bmWidth / static_cast<int>(wp);
      // The first bitmap fixes the image size for the toolbar; later strips are cut at that width
      // whatever their own count says.
      if (!d->images) d->images = ImageList_Create(cx, bm.bmHeight, ILC_COLOR, static_cast<int>(wp), 4);
      // Light grey (192, 192, 192) is the colour left out when drawing. The result is the index of
      // the strip's first image, to which a button's iBitmap refers.
      return ImageList_AddMasked(d->images, ab->nID, RGB(192, 192, 192));
    }
    case TB_ADDBUTTONS: {
      auto* b = reinterpret_cast<const TBBUTTON*>(lp);
      if (!d || !b) return 0;
      // Copies the caller's records, at most 256 for one message.
      for (WPARAM i = 0; i < std::min<WPARAM>(wp, 256); ++i) d->buttons.push_back(b[i]);
      InvalidateRect(w, nullptr, true);
      return 1;
    }
    case TB_DELETEBUTTON:
      if (!d || wp >= d->buttons.size()) return 0;
      // Takes a position, not a command number. The buttons behind move up by one.
      d->buttons.erase(d->buttons.begin() + static_cast<long>(wp));
      InvalidateRect(w, nullptr, true);
      return 1;
    case TB_BUTTONCOUNT: return d ? static_cast<LRESULT>(d->buttons.size()) : 0;
    case TB_GETBUTTON:
      if (!d || wp >= d->buttons.size() || !lp) return 0;
      *reinterpret_cast<TBBUTTON*>(lp) = d->buttons[wp];
      return 1;
    case TB_GETRECT: {
      // Here wParam is a command number, as in the enable and check requests, while TB_GETBUTTON
      // and TB_DELETEBUTTON take a position.
      int i = d ? ButtonIndex(d, static_cast<int>(wp)) : -1;
      if (i < 0 || !lp) return 0;
      *reinterpret_cast<RECT*>(lp) = ButtonRects(w, d)[static_cast<size_t>(i)];
      return 1;
    }
    case TB_ENABLEBUTTON:
    case TB_CHECKBUTTON: {
      int i = d ? ButtonIndex(d, static_cast<int>(wp)) : -1;
      if (i < 0) return 0;
      uint8_t bit = m == TB_ENABLEBUTTON ? TBSTATE_ENABLED : TBSTATE_CHECKED;
      uint8_t& st = d->buttons[static_cast<size_t>(i)].fsState;
      // Sets or clears the one bit and keeps the others, so enabling a button does not change
      // whether it is checked.
      st = LOWORD(static_cast<uintptr_t>(lp)) ? static_cast<uint8_t>(st | bit) : static_cast<uint8_t>(st & ~bit);
      InvalidateRect(w, nullptr, true);
      return 1;
    }
    case TB_ISBUTTONENABLED:
    case TB_ISBUTTONCHECKED: {
      int i = d ? ButtonIndex(d, static_cast<int>(wp)) : -1;
      if (i < 0) return 0;
      uint8_t bit = m == TB_ISBUTTONENABLED ? TBSTATE_ENABLED : TBSTATE_CHECKED;
      return (d->buttons[static_cast<size_t>(i)].fsState & bit) ? 1 : 0;
    }
    case TB_SETTOOLTIPS: {
      if (!d) return 0;
      auto** texts = reinterpret_cast<const char16_t**>(lp);
      d->tips.clear();
      // Replaces the whole set with copies, so the caller's strings may go afterwards. A null
      // entry becomes an empty text, and a null array just clears the set.
      for (WPARAM i = 0; texts && i < std::min<WPARAM>(wp, 256); ++i) d->tips.push_back(texts[i] ? texts[i] : u"");
      return 1;
    }
    default: return DefWindowProc(w, m, wp, lp);
  }
}

}  // namespace

// Ties each window class name to its procedure. It has to run before the first window of one of
// these classes is created.
void RegisterCommonControls() {
  RegisterControl(u"SysListView32", ViewProc);
  RegisterControl(u"SysTabControl32", TabProc);
  RegisterControl(u"msctls_trackbar32", TrackProc);
  RegisterControl(u"msctls_progress32", ProgressProc);
  RegisterControl(u"ToolbarWindow32", ToolProc);
}

}  // namespace ctl
}  // namespace os

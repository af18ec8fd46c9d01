// Bitmap resize, icon scale and dialog fit.
#include "platform/draw.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "os/user/controls.h"
#include "os/user/dialog.h"
#include "os/user/icon.h"
#include "os/kernel/text.h"

using namespace os;

// Redraws bitmaps and icons at a new size and lays a dialog's controls out again from its
// template. The two picture functions work through the caller's handle: the replacement is made
// first, and only then is the old object destroyed and the handle overwritten, so after a result
// of 0 the caller still holds its old picture. The dialog function runs two passes, collecting
// rectangles while it refreshes contents, then moving the controls. No state is kept between
// calls.
int qxBitmapResize(HBITMAP* bitmap, int width, int height, int columns, int rows) {
  if (bitmap == nullptr || *bitmap == nullptr || (width == 0 && height == 0) || columns <= 0 || rows <= 0)
    return 0;
  BITMAP bm;
  if (GetObject(*bitmap, sizeof bm, &bm) == 0) return 0;
  const int bitmap_height = std::abs(bm.bmHeight);
  // Whole-number division: a bitmap 100 wide with 3 columns has cells of 33, and the last pixel
  // column is not copied.
  const int cell_w = bm.bmWidth / columns;
  const int cell_h = bitmap_height / rows;
  // A negative size never matches here, so a mirrored copy at the same size is still drawn.
  if (width == cell_w && height == cell_h) return 1;
  if (cell_w <= 0 || cell_h <= 0) return 0;
  if (width == 0) {
    // Adding half the divisor rounds to nearest: a 15 x 20 cell at height 10 gives (150 + 10) / 20
    // = 8. The sign is carried over, so height -10 gives width -8 and mirrors both ways.
    const int magnitude = (cell_w * std::abs(height) + cell_h / 2) / cell_h;
    width = height < 0 ? -magnitude : magnitude;
  } else if (height == 0) {
    const int magnitude = (cell_h * std::abs(width) + cell_w / 2) / cell_w;
    height = width < 0 ? -magnitude : magnitude;
  }
  // Negative sizes mirror the cells; the new bitmap takes their magnitude.
  const long long total_w = static_cast<long long>(columns) * std::abs(width);
  const long long total_h = static_cast<long long>(rows) * std::abs(height);
  // Also catches a derived side that rounded to 0, such as a 1 x 100 cell at height 10.
  if (total_w <= 0 || total_h <= 0 || total_w > 16384 || total_h > 16384) return 0;
  HDC screen = GetDC(nullptr);
  HBITMAP resized = CreateCompatibleBitmap(screen, static_cast<int>(total_w), static_cast<int>(total_h));
  if (screen) ReleaseDC(nullptr, screen);
  if (resized == nullptr) return 0;
  HDC src = CreateCompatibleDC(nullptr);
  HDC dst = CreateCompatibleDC(nullptr);
  HGDIOBJ old_src = SelectObject(src, *bitmap);
  HGDIOBJ old_dst = SelectObject(dst, resized);
  const int aw = std::abs(width), ah = std::abs(height);
  // Cells are stretched one by one, so mirroring flips each picture but keeps the cell order. A
  // negative width draws leftwards from the cell's last pixel: at -16, column 1 starts at x = 31
  // and ends at 16.
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c)
      StretchBlt(dst, c * aw + (width < 0 ? aw - 1 : 0), r * ah + (height < 0 ? ah - 1 : 0), width, height, src,
                 c * cell_w, r * cell_h, cell_w, cell_h, SRCCOPY);
  // Both bitmaps must leave their contexts before one is deleted and the other is handed to the
  // caller.
  SelectObject(src, old_src);
  SelectObject(dst, old_dst);
  DeleteDC(src);
  DeleteDC(dst);
  DeleteObject(*bitmap);
  *bitmap = resized;
  return 1;
}

// Draws the icon's mask and colour layers into separate bitmaps and builds a new icon from the
// pair. The old icon is destroyed on success, so the caller must own it.
int qxIconScale(HICON* icon, int width, int height) {
  if (icon == nullptr || *icon == nullptr || width <= 0 || height <= 0) return 0;
  HDC screen = GetDC(nullptr);
  HBITMAP mask = CreateCompatibleBitmap(screen, width, height);
  HBITMAP image = CreateCompatibleBitmap(screen, width, height);
  if (screen) ReleaseDC(nullptr, screen);
  HDC dc = CreateCompatibleDC(nullptr);
  int result = 0;
  if (mask && image && dc) {
    HGDIOBJ old = SelectObject(dc, mask);
    const bool mask_ok = DrawIconEx(dc, 0, 0, *icon, width, height, 0, nullptr, DI_MASK);
    SelectObject(dc, image);
    const bool image_ok = DrawIconEx(dc, 0, 0, *icon, width, height, 0, nullptr, DI_IMAGE);
    SelectObject(dc, old);
    if (mask_ok && image_ok) {
      ICONINFO info;
      info.fIcon = true;
      info.hbmMask = mask;
      info.hbmColor = image;
      HICON scaled = CreateIconIndirect(&info);
      if (scaled) {
        DestroyIcon(*icon);
        *icon = scaled;
        result = 1;
      }
    }
  }
  if (dc) DeleteDC(dc);
  // CreateIconIndirect copies both bitmaps, so they are freed on success as well as on failure.
  if (mask) DeleteObject(mask);
  if (image) DeleteObject(image);
  return result;
}

namespace {

// A title naming a resource: "#N".
int ResourceId(const char16_t* text) {
  if (text == nullptr || text[0] != u'#' || text[1] == 0) return 0;
  int id = 0;
  for (const char16_t* p = text + 1; *p; ++p) {
    // Testing the limit before the next digit keeps id at 655359 or less, so it cannot overflow.
    // "#70000" passes the loop and is turned down by the final check.
    if (*p < u'0' || *p > u'9' || id > 0xFFFF) return 0;
    id = id * 10 + (*p - u'0');
  }
  return id <= 0xFFFF ? id : 0;
}

// The template's class name decides when there is one; otherwise the window itself is asked. Case
// is ignored.
bool IsClass(HWND window, const DialogItem& item, std::u16string_view name) {
  if (item.class_name != nullptr) return WStrIEquals(item.class_name, name);
  char16_t actual[64] = {};
  GetClassName(window, actual, 64);
  return WStrIEquals(actual, name);
}

}  // namespace

void qxDialogFit(HINSTANCE module, HWND dialog, int template_id) {
  const DialogTemplate* t = FindDialogTemplate(module, template_id);
  if (t == nullptr || dialog == nullptr) return;
  struct Move {
    HWND control;
    RECT rect;
  };
  std::vector<Move> moves;
  for (int i = 0; i < t->item_count; ++i) {
    const DialogItem& item = t->items[i];
    HWND control = GetDlgItem(dialog, item.id);
    if (control == nullptr) continue;
    RECT r{item.x, item.y, item.x + item.cx, item.y + item.cy};
    // Template positions are in dialog units; this turns them into pixels.
    MapDialogRect(dialog, &r);
    moves.push_back(Move{control, r});
    const DWORD type = item.style & 0x1F;
    const bool is_static = IsClass(control, item, u"static");
    if (is_static || IsClass(control, item, u"button")) {
      const int resource = ResourceId(item.text);
      if (resource == 0) {
        if (item.text != nullptr) SetWindowText(control, item.text);
      } else if (is_static && type == SS_ICON) {
        HICON icon = LoadIcon(module, resource);
        // The control hands back the image it showed before, which is freed here because nothing
        // else in this function keeps it.
        HICON old = reinterpret_cast<HICON>(SendMessage(control, STM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(icon)));
        if (old) DestroyIcon(old);
      } else if (is_static && type == SS_BITMAP) {
        std::string path = ResourceDir() + "/" + std::to_string(resource) + ".bmp";
        HBITMAP bitmap = LoadBitmapFile(path.c_str());
        HBITMAP old = reinterpret_cast<HBITMAP>(
            SendMessage(control, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap)));
        if (old) DeleteObject(old);
      }
    } else if (IsClass(control, item, u"listbox")) {
      LRESULT sel = SendMessage(control, LB_GETCURSEL, 0, 0);
      if (sel != LB_ERR) SendMessage(control, LB_SETCURSEL, static_cast<WPARAM>(sel), 0);
    } else if (IsClass(control, item, u"combobox")) {
      LRESULT sel = SendMessage(control, CB_GETCURSEL, 0, 0);
      if (sel >= 0) SendMessage(control, CB_SETCURSEL, static_cast<WPARAM>(sel), 0);
    }
  }
  // All moves together, after every control's place is known. A combo box's template height
  // is the room for its list: the closed box keeps its own height.
  for (const Move& m : moves) {
    int height = m.rect.bottom - m.rect.top;
    char16_t cls[16] = {};
    GetClassName(m.control, cls, 16);
    if (std::u16string_view(cls) == u"combobox") {
      RECT now{};
      GetWindowRect(m.control, &now);
      height = now.bottom - now.top;
    }
    SetWindowPos(m.control, nullptr, m.rect.left, m.rect.top, m.rect.right - m.rect.left, height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

// The report-style list view of the phone's lists (call log, speed dial), driven by one
// caller-filled ListViewDesc per list. The caller fills the description before
// qxListViewCreate; the wrapper writes the window, font, font description, item count and
// image list. User-interface thread only; every call does nothing without a window.
#pragma once

#include <cstdint>

#include "os/user/controls.h"
#include "os/user/window.h"

// Extended list-view style bit the desc may ask for; while set, no background colour is applied.
inline constexpr os::DWORD kListViewExStyle20000000 = 0x20000000;

struct ListViewDesc {
  os::HWND window = nullptr;
  os::HFONT font = nullptr;
  os::LOGFONT font_description{};
  int32_t control_id = 0;
  int32_t x = 0, y = 0, width = 0, height = 0;
  int32_t column_width[3] = {0, 0, 0};  // 0 for column 1 or 2: the column does not exist
  int32_t owner_drawn = 0;
  int32_t border = 0;           // set: WS_BORDER; clear: WS_EX_CLIENTEDGE
  int32_t ex_style_20000000 = 0;
  int32_t grid_lines = 0;
  int32_t check_boxes = 0;
  int32_t reserved = 0;
  int32_t header = 0;           // clear: no column header
  int32_t sort = -1;            // > 0 ascending, 0 descending, < 0 unsorted
  int32_t bold = 0;
  int32_t font_size = 8;        // points
  int32_t item_count_hint = 0;
  os::COLORREF text_colour = 0;        // applied when non-zero
  os::COLORREF background_colour = 0;  // applied when non-zero and the 0x20000000 flag is clear
  int32_t icon_ids[8] = {};     // icon resources of the module for the small-image list
  int32_t item_count = 0;       // items added since the last clear
  os::HIMAGELIST image_list = nullptr;
  char16_t column_title[3][260] = {};
};

int qxListViewCreate(os::HWND parent, os::HINSTANCE module, ListViewDesc* desc);
void qxListViewDestroy(ListViewDesc* desc);
void qxListViewClear(ListViewDesc* desc);
void qxListViewAdd(ListViewDesc* desc, const char16_t* text, const char16_t* sub1, const char16_t* sub2,
                   os::LPARAM data, int image, int state_image);
void qxListViewSelect(ListViewDesc* desc, int index);
// The data of the first selected item; -1 when none is selected or there is no window.
os::LPARAM qxListViewSelectedParam(ListViewDesc* desc);
// As qxListViewSelectedParam for the focused item.
os::LPARAM qxListViewFocusedParam(ListViewDesc* desc);
void qxListViewColumnsSet(ListViewDesc* desc, int width0, int width1, int width2);
void qxListViewColorsSet(ListViewDesc* desc);
// Moves the selection one item up (not above the first) or down (not past the last).
void qxListViewMove(ListViewDesc* desc, int down);
// Deletes the item whose data equals `data`; 1 when one was deleted.
int qxListViewRemove(ListViewDesc* desc, os::LPARAM data);

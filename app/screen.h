// The main screen: the table of on-screen keys (`BtnRecord`), the child controls built from
// the skin file, their places for the three screen shapes, the background paint and the
// drawing of each key.
//
// Units: places are in 96-dpi units; qxScale turns them into pixels with the screen's
// horizontal dpi for x and widths and the vertical dpi for y and heights.
// Threads: user-interface thread only. The table has exactly QX_BTN_ROWS rows and every walk
// stays inside it; rows whose window is 0 are skipped.
#pragma once

#include <cstdint>

#include "os/gdi/gdi_types.h"
#include "os/user/window.h"

constexpr int QX_BTN_ROWS = 26;
constexpr int QX_BTN_LABEL = 10;

// Key styles.
constexpr int QX_BTN_STYLE_SLIDER = 0;
constexpr int QX_BTN_STYLE_KEYPAD = 1;
constexpr int QX_BTN_STYLE_PRESSED = 2;
constexpr int QX_BTN_STYLE_INCALL = 3;

struct BtnRecord {
  int32_t command_id;
  char16_t label[QX_BTN_LABEL];
  char16_t letters[QX_BTN_LABEL];
  int32_t has_letters;
  int32_t x, y, width, height;  // portrait place, also the source rectangle in the background
  int32_t visible;
  int32_t style;
  os::COLORREF colour;
  os::HBITMAP face;
  os::HWND window;
};

extern BtnRecord g_btn_table[QX_BTN_ROWS];

// Control ids of the LCD panel and the text panel.
constexpr int QX_ID_SIGNAL_BAR = 9204;
constexpr int QX_ID_DIALBOX = 9184;
constexpr int QX_ID_STATUS = 9188;
constexpr int QX_ID_CALLTIME = 9232;
constexpr int QX_ID_LINE2 = 9236;
constexpr int QX_ID_MSG_EDIT = 9216;
constexpr int QX_ID_SEND = 9220;
constexpr int QX_ID_PANEL_CLOSE = 9228;
constexpr int QX_ID_CHAT_VIEW = 3071;

// Screen shapes.
enum QxShape { QX_SHAPE_PORTRAIT = 0, QX_SHAPE_LANDSCAPE = 1, QX_SHAPE_MODEL37 = 2 };

// Controls placed by the layout (besides the keys and the signal bars).
enum QxControl {
  QX_CTL_LCD_FRAME = 0,
  QX_CTL_DIALBOX,
  QX_CTL_LINE2,
  QX_CTL_STATUS,
  QX_CTL_CALLTIME,
  QX_CTL_SERVICE,
  QX_CTL_PICTURE,
  QX_CTL_CAPTION1,
  QX_CTL_CAPTION2,
  QX_CTL_COUNT
};

struct QxPlace {
  int x, y, width, height;
};

// Skin colours and faces as read from the skin file (before the bitmaps are loaded).
struct SkinSpec {
  char16_t back[260];
  char16_t num[260];
  char16_t opt[260];
  char16_t long_face[260];
  int etched;
  os::COLORREF number_colour;
  os::COLORREF action_colour;
  os::COLORREF info_colour;
  os::COLORREF normal_colour;
  os::COLORREF disabled_colour;
};

// --- Table and arithmetic (no window needed) ---
void qxBtnTableInit();
int qxBtnRowFind(uint32_t command_id);  // -1 when no row has the id
int qxScale(int value, int dpi);         // (v × dpi + 48) ÷ 96, sign kept
QxShape qxShapeGet(bool short_screen, int device_model);
QxPlace qxControlPlace(QxControl control, QxShape shape);
// The place of table row `row` in the shape (model 37 leaves the sliders where they were
// created: their portrait place).
QxPlace qxKeyPlace(int row, QxShape shape);
// The two signal bars (0 cellular, 1 WLAN).
QxPlace qxSignalBarPlace(int which, QxShape shape, bool cell_bar_shown);
// Size the background bitmap is stretched to.
os::SIZE qxBackgroundSize(QxShape shape);
// Colour class of a key: its label colour from the skin.
os::COLORREF qxBtnColourFor(uint32_t command_id, const SkinSpec& skin);
// Label drawn on a key in the given call state.
struct BtnCallView {
  bool connected, dialling, ringing, hanging_up, disabled;
};
const char16_t* qxBtnLabelFor(int row, const BtnCallView& view);
// Reads the section "skin" of the skin file; defaults apply only when the file or the
// section is missing.
void qxSkinRead(const char16_t* skin_file, SkinSpec* out);
// Installs the default skin into "\My Documents\QXDuvraUI\" when no skin file is there yet,
// from share/duvra/skin beside the program. true when a skin file exists afterwards.
bool qxDefaultSkinInstall();

// --- Controls, layout and paint ---
void qxMainControlsCreate(uintptr_t instance, os::HWND main_window);
void qxMainControlsDestroy();
void qxLayoutUpdate(int setting_changed);
void qxSignalBarsLayout();
void qxTextPanelLayout();
void qxMainPaint(uintptr_t instance, os::HWND main_window);
// WM_DRAWITEM of a key: nothing when no row has the id or the row is not visible.
void qxBtnDraw(uint32_t command_id, const os::DRAWITEMSTRUCT* item);
os::HWND qxBtnWindowGet(uint32_t command_id);
void qxBtnShow(int row, int show);
// The current screen shape of this handheld.
QxShape qxScreenShape();

// Controls of the LCD panel, for the text setters (0 before creation).
enum QxLcdWindow {
  QX_WND_CELL_BAR = 0,
  QX_WND_WLAN_BAR,
  QX_WND_DIALBOX,
  QX_WND_STATUS,
  QX_WND_CALLTIME,
  QX_WND_LINE2,
  QX_WND_SERVICE,
  QX_WND_LCD_FRAME,
  QX_WND_MSG_EDIT,
  QX_WND_SEND,
  QX_WND_PANEL_CLOSE,
  QX_WND_PICTURE,
  QX_WND_CAPTION1,
  QX_WND_CAPTION2,
  QX_WND_COUNT
};
os::HWND qxScreenWindow(QxLcdWindow which);
// The grey brush of the sliders and their captions.
os::HBRUSH qxSliderBrush();

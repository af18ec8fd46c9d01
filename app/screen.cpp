// The main screen's controls: creation from the skin file, layout for the screen shape,
// background paint, key drawing and teardown.
#include <string>

#include "app/calllog.h"
#include "app/camera.h"
#include "app/chat_panel.h"
#include "app/lcd.h"
#include "app/panels.h"
#include "app/screen.h"
#include "app/state.h"
#include "os/user/controls.h"
#include "os/gdi/gdi.h"
#include "os/kernel/paths.h"
#include "os/wave/sound.h"
#include "platform/vibrate.h"
#include "platform/widgets.h"

namespace {

// Skin folder of the handheld; bitmap names are joined behind it.
const char16_t kSkinFolder[] = u"\\My Documents\\QXDuvraUI\\";

// Everything the main screen owns between qxMainControlsCreate and qxMainControlsDestroy: fonts,
// brush, key faces and child windows. Key rows borrow face handles from here and controls borrow
// fonts, so neither may delete them. A null main means there is no screen, and the layout
// functions then move nothing.
struct Screen {
  os::HBITMAP back = nullptr;  // while paints use it (see background())
  uintptr_t back_timer = 0;
  os::HBITMAP face_num = nullptr;
  os::HBITMAP face_opt = nullptr;
  os::HBITMAP face_long = nullptr;
  os::HFONT font_dialbox = nullptr;  // 16 pt bold
  os::HFONT font_small_bold = nullptr;  // 8 pt bold
  os::HFONT font_key = nullptr;      // 16 pt bold
  os::HFONT font_key_short = nullptr;  // 12 pt bold
  os::HFONT font_lcd = nullptr;      // 8 pt medium
  int avg_char_width = 0;            // of the 8-point font
  os::HBRUSH slider_brush = nullptr;
  SkinSpec skin{};
  os::HWND windows[QX_WND_COUNT] = {};
  os::HWND main = nullptr;
};
Screen g_screen;

int dpi() { return os::GetScreenDpi(); }
int sx(int v) { return qxScale(v, dpi()); }

// Builds a Tahoma font of the given point size. The height is negative, which asks for character
// height rather than cell height, and the division drops the fraction: 8 points at 96 dpi give 768
// / 72 = 10, so -10. The caller owns the font.
os::HFONT make_font(int points, int weight) {
  os::LOGFONT lf{};
  lf.lfHeight = -(points * dpi() / 72);
  lf.lfWeight = weight;
  const char16_t face[] = u"Tahoma";
  for (int i = 0; face[i] != 0; ++i) lf.lfFaceName[i] = face[i];
  return os::CreateFontIndirect(&lf);
}

// Loads a skin bitmap by its file name behind the skin folder; 0 when that fails (the
// program carries no built-in fallback images).
os::HBITMAP load_skin_bitmap(const char16_t* name) {
  if (name == nullptr || name[0] == 0) return nullptr;
  std::u16string handheld = std::u16string(kSkinFolder) + name;
  std::string path = os::MapPath(handheld);
  if (path.empty()) return nullptr;
  return os::LoadBitmapFile(path.c_str());
}

// Creates a child of g_screen.main, so that field must be set first. Places arrive in 96-dpi units
// and are scaled here. For a child window the menu argument carries the control id. Callers name
// no WS_VISIBLE, so a new control stays hidden until it is shown.
os::HWND make_control(uint32_t ex_style, const char16_t* cls, const char16_t* text, uint32_t style,
                      QxPlace p, int id) {
  return os::CreateWindowEx(ex_style, cls, text, os::WS_CHILD | style, sx(p.x), sx(p.y), sx(p.width),
                            sx(p.height), g_screen.main, reinterpret_cast<os::HMENU>(static_cast<intptr_t>(id)),
                            nullptr, nullptr);
}

// SWP_NOZORDER makes the null insert-after handle irrelevant and keeps the stacking, so the LCD
// frame put at the bottom at creation stays there when the layout moves it.
void move(os::HWND w, QxPlace p) {
  if (w != nullptr) os::SetWindowPos(w, nullptr, sx(p.x), sx(p.y), sx(p.width), sx(p.height), os::SWP_NOZORDER);
}

void set_font(os::HWND w, os::HFONT f) {
  if (w != nullptr && f != nullptr) os::SendMessage(w, os::WM_SETFONT, reinterpret_cast<os::WPARAM>(f), 0);
}

bool shape_is_small(QxShape s) { return s != QX_SHAPE_PORTRAIT; }

// Takes the handle by reference and nulls it, so a second call on the same field does nothing and
// later null tests see that the object is gone.
void delete_object(os::HGDIOBJ& object) {
  if (object != nullptr) os::DeleteObject(object);
  object = nullptr;
}

// Timer callback, also called directly by qxMainControlsDestroy; it ignores its arguments. A Win32
// timer repeats, so it is killed here to make it fire once, and the zeroed id lets the next
// background() arm a new one.
void background_release(os::HWND, os::UINT, uintptr_t, os::DWORD) {
  if (g_screen.back_timer != 0) os::KillTimer(nullptr, g_screen.back_timer);
  g_screen.back_timer = 0;
  delete_object(g_screen.back);
}

// The background, decoded from its skin file when a paint needs it and let go once the paints
// waiting at that moment are done (a timer of this thread comes after every waiting paint): the
// main window's surface keeps what was painted, so a decoded copy held between paints would
// only keep 250 KB of the same pixels resident for the life of the phone. Null when the skin
// has none.
os::HBITMAP background() {
  if (g_screen.back == nullptr) g_screen.back = load_skin_bitmap(g_screen.skin.back);
  // A running timer is not re-armed, so later paints share the bitmap without postponing its
  // release. Callers must fetch the handle for each paint rather than keep it.
  if (g_screen.back != nullptr && g_screen.back_timer == 0)
    g_screen.back_timer = os::SetTimer(nullptr, 0, 10, background_release);
  return g_screen.back;
}

}  // namespace

QxShape qxScreenShape() { return qxShapeGet(qxScreenIsShort(), g_app.device_model); }

os::HWND qxScreenWindow(QxLcdWindow which) {
  return which >= 0 && which < QX_WND_COUNT ? g_screen.windows[which] : nullptr;
}

os::HBRUSH qxSliderBrush() { return g_screen.slider_brush; }

// Builds the screen in dependency order: parent handle, skin names, face bitmaps, controls, fonts,
// layout. Key rows copy their face handle and colour in the table walk, so the skin must be read
// and the faces loaded before it.
void qxMainControlsCreate(uintptr_t, os::HWND main_window) {
  g_screen.main = main_window;
  qxLcdFlagsClear();

  qxSkinRead(g_app.skin_file, &g_screen.skin);
  g_screen.face_num = load_skin_bitmap(g_screen.skin.num);
  g_screen.face_opt = load_skin_bitmap(g_screen.skin.opt);
  g_screen.face_long = load_skin_bitmap(g_screen.skin.long_face);

  os::HWND* w = g_screen.windows;
  const uint32_t kLeftNoWrap = os::SS_LEFTNOWORDWRAP;
  // These places are starting values; qxLayoutUpdate at the end moves controls to those for the
  // current shape. Some controls share an id, such as the two signal bars, so code that needs one
  // of them has to use its handle.
  w[QX_WND_CELL_BAR] = make_control(0, u"static", u"", os::WS_BORDER | os::SS_CENTER, {215, 16, 6, 22}, QX_ID_SIGNAL_BAR);
  w[QX_WND_WLAN_BAR] = make_control(0, u"static", u"", os::WS_BORDER | os::SS_CENTER, {221, 16, 6, 22}, QX_ID_SIGNAL_BAR);
  w[QX_WND_DIALBOX] = make_control(0, u"static", u"", kLeftNoWrap, {12, 15, 202, 23}, QX_ID_DIALBOX);
  w[QX_WND_STATUS] = make_control(0, u"static", u"", kLeftNoWrap, {14, 50, 174, 15}, QX_ID_STATUS);
  w[QX_WND_CALLTIME] = make_control(0, u"static", u"", os::SS_RIGHT, {186, 50, 42, 14}, QX_ID_CALLTIME);
  w[QX_WND_LINE2] = make_control(0, u"static", u"", kLeftNoWrap, {14, 37, 174, 14}, QX_ID_LINE2);
  w[QX_WND_SERVICE] = make_control(0, u"static", u"", os::SS_CENTER, {186, 37, 42, 14}, QX_ID_LINE2);
  w[QX_WND_LCD_FRAME] = make_control(os::WS_EX_CLIENTEDGE, u"static", u"", kLeftNoWrap, {10, 13, 220, 55}, QX_ID_DIALBOX);
  // The frame lies under the texts it frames.
  if (w[QX_WND_LCD_FRAME] != nullptr)
    os::SetWindowPos(w[QX_WND_LCD_FRAME], os::HWND_BOTTOM, 0, 0, 0, 0, os::SWP_NOMOVE | os::SWP_NOSIZE);

  // The text panel: the conversation view, its edit and buttons; the picture frame and the
  // slider captions.
  qxChatPanelCreate(main_window);
  w[QX_WND_MSG_EDIT] = make_control(os::WS_EX_CLIENTEDGE, u"edit", u"", os::WS_VSCROLL | os::ES_AUTOHSCROLL | 0x400,
                                    {10, 155, 10, 10}, QX_ID_MSG_EDIT);
  w[QX_WND_SEND] = make_control(0, u"button", u"SEND", 0, {10, 155, 10, 10}, QX_ID_SEND);
  w[QX_WND_PANEL_CLOSE] = make_control(0, u"button", u">", 0, {10, 155, 10, 10}, QX_ID_PANEL_CLOSE);
  w[QX_WND_PICTURE] = make_control(os::WS_EX_CLIENTEDGE, u"static", u"", os::SS_CENTER, {32, 71, 180, 148}, 0);
  w[QX_WND_CAPTION1] = make_control(os::WS_EX_TOPMOST, u"static", u"Volume", os::WS_CLIPSIBLINGS | os::SS_CENTER,
                                    {20, 5, 200, 12}, 0);
  w[QX_WND_CAPTION2] = make_control(os::WS_EX_TOPMOST, u"static", u"Video control", os::WS_CLIPSIBLINGS | os::SS_CENTER,
                                    {20, 36, 200, 14}, 0);

  for (BtnRecord& b : g_btn_table) {
    if (b.window != nullptr) continue;
    QxPlace p{b.x, b.y, b.width, b.height};
    if (b.style == QX_BTN_STYLE_SLIDER) {
      b.window = make_control(0, u"msctls_trackbar32", b.label, os::TBS_NOTICKS | os::TBS_ENABLESELRANGE, p, b.command_id);
      if (b.window != nullptr) {
        os::SendMessage(b.window, os::TBM_SETRANGEMIN, 0, 0);
        os::SendMessage(b.window, os::TBM_SETRANGEMAX, 0, 65535);
        os::SendMessage(b.window, os::TBM_SETPAGESIZE, 0, 3276);
        os::SendMessage(b.window, os::TBM_SETSELSTART, 0, 0);
      }
    } else {
      b.window = make_control(0, u"button", b.label, os::BS_OWNERDRAW, p, b.command_id);
    }
    uint32_t id = static_cast<uint32_t>(b.command_id);
    // Rows share these three bitmaps. A row holds a borrowed handle, which is why teardown deletes
    // the faces once through g_screen and merely nulls them in the rows.
    b.face = (id == QXBTN_TALK || id == QXBTN_END)                            ? g_screen.face_opt
             : (id == QXBTN_HANGUP || id == QXBTN_KEYPAD || id == QXBTN_ZOOM) ? g_screen.face_long
                                                                              : g_screen.face_num;
    b.colour = qxBtnColourFor(id, g_screen.skin);
  }
  if (os::HWND lower = qxBtnWindowGet(QXBTN_VIDEO_PANEL)) {
    os::SendMessage(lower, os::TBM_SETPOS, 1, g_app.settings.dwRemEncVideo);
    os::SendMessage(lower, os::TBM_SETSELEND, 1, g_app.settings.dwRemEncVideo);
  }

  qxLcdColorSet();

  g_screen.font_dialbox = make_font(16, os::FW_BOLD);
  g_screen.font_small_bold = make_font(8, os::FW_BOLD);
  g_screen.font_key = make_font(16, os::FW_BOLD);
  g_screen.font_key_short = make_font(12, os::FW_BOLD);
  g_screen.font_lcd = make_font(8, os::FW_MEDIUM);
  // Measures the 8-point font for qxBtnDraw, which centres the key letters by average width times
  // length. With a width of 0 the letters would start at the middle of the key.
  if (os::HDC dc = os::GetDC(main_window)) {
    os::HGDIOBJ old = os::SelectObject(dc, g_screen.font_lcd);
    os::TEXTMETRIC tm{};
    if (os::GetTextMetrics(dc, &tm)) g_screen.avg_char_width = tm.tmAveCharWidth;
    os::SelectObject(dc, old);
    os::ReleaseDC(main_window, dc);
  }
  set_font(w[QX_WND_DIALBOX], g_screen.font_dialbox);
  set_font(w[QX_WND_SEND], g_screen.font_small_bold);
  set_font(w[QX_WND_PANEL_CLOSE], g_screen.font_small_bold);
  set_font(w[QX_WND_CALLTIME], g_screen.font_small_bold);
  set_font(w[QX_WND_STATUS], g_screen.font_lcd);
  set_font(w[QX_WND_LINE2], g_screen.font_lcd);
  set_font(w[QX_WND_SERVICE], g_screen.font_lcd);
  set_font(w[QX_WND_MSG_EDIT], g_screen.font_lcd);
  os::HFONT key_font = g_app.device_model == 37 ? g_screen.font_key_short : g_screen.font_key;
  for (BtnRecord& b : g_btn_table) set_font(b.window, key_font);

  g_screen.slider_brush = os::CreateSolidBrush(os::RGB(84, 84, 84));

  qxSignalBarsLayout();
  qxPanelsReset();
  qxKeysIdleReset();
  qxCallLogOpen();
  os::EnableWindow(qxBtnWindowGet(QXBTN_END), false);
  qxLayoutUpdate(0);
}

void qxMainControlsDestroy() {
  background_release(nullptr, 0, 0, 0);
  delete_object(g_screen.slider_brush);
  qxLcdBrushesDelete();
  delete_object(g_screen.font_dialbox);
  delete_object(g_screen.font_small_bold);
  delete_object(g_screen.font_key);
  delete_object(g_screen.font_key_short);
  delete_object(g_screen.font_lcd);
  delete_object(g_screen.face_num);
  delete_object(g_screen.face_opt);
  delete_object(g_screen.face_long);
  for (BtnRecord& b : g_btn_table) {
    if (b.window != nullptr) os::DestroyWindow(b.window);
    // The create loop skips rows that have a window, so a stale handle here would leave the key
    // missing after the next creation. The cleared visible flag also makes qxBtnDraw ignore the
    // row.
    b.window = nullptr;
    b.face = nullptr;
    b.visible = 0;
  }
  for (os::HWND& w : g_screen.windows) {
    if (w != nullptr) os::DestroyWindow(w);
    w = nullptr;
  }
  qxChatPanelDestroy();
  qxCallLogFree();
  g_screen.main = nullptr;
}

void qxSignalBarsLayout() {
  // Nothing moves under the picture view or a CIF video picture, which cover the LCD.
  if (g_app.picture_view_shown || qxCameraLinkCif()) return;
  QxShape shape = qxScreenShape();
  bool cell = g_app.settings.bPhoneDialer != 0 && g_app.cell_line_open != 0;
  move(g_screen.windows[QX_WND_CELL_BAR], qxSignalBarPlace(0, shape, cell));
  move(g_screen.windows[QX_WND_WLAN_BAR], qxSignalBarPlace(1, shape, cell));
}

void qxTextPanelLayout() {
  if (!qxTextPanelOpen() || g_screen.main == nullptr) return;
  // The desktop's visible part is the main window's client area; this desktop has no input
  // panel, so it is always down.
  os::RECT client{};
  os::GetClientRect(g_screen.main, &client);
  const int scale = g_app.screen_scale > 0 ? g_app.screen_scale : 1;
  // The move() helper scales to pixels again, so the client height has to be brought back to
  // 96-dpi units first: 536 pixels at scale 2 give 268. The guard above turns a scale of 0 into 1
  // and avoids a division by zero.
  const int height = (client.bottom - client.top) / scale;  // in 96-dpi units
  const bool on = false;
  const QxShape shape = qxScreenShape();
  const bool wide = shape == QX_SHAPE_LANDSCAPE;
  const int y = shape == QX_SHAPE_PORTRAIT ? 68 : 10;
  // With on false, 36 units stay free below the input row. A portrait height of 268 gives row =
  // 268 - 20 - 36 = 212 and a view 212 - 68 = 144 high; a landscape height of 188 gives row 132
  // and a view 122 high.
  const int row = height - 20 - (on ? 0 : 36);
  move(qxChatPanelWindow(), {10, y, wide ? 300 : 220, row - y});
  qxChatPanelLayout();
  move(g_screen.windows[QX_WND_MSG_EDIT], {10, row, wide ? 245 : 165, 20});
  move(g_screen.windows[QX_WND_SEND], {wide ? 256 : 176, row, 37, 20});
  move(g_screen.windows[QX_WND_PANEL_CLOSE], {wide ? 295 : 215, row, 15, 20});
}

// Zero runs the full layout; any other value just repaints the main window, leaving places and
// fonts alone.
void qxLayoutUpdate(int setting_changed) {
  if (setting_changed == 0 && g_screen.main != nullptr) {
    QxShape shape = qxScreenShape();
    os::HFONT key_font = shape == QX_SHAPE_PORTRAIT ? g_screen.font_key : g_screen.font_key_short;
    for (BtnRecord& b : g_btn_table) set_font(b.window, key_font);
    qxLcdVisibilitySet();
    const os::HWND* w = g_screen.windows;
    move(w[QX_WND_LCD_FRAME], qxControlPlace(QX_CTL_LCD_FRAME, shape));
    qxSignalBarsLayout();
    move(w[QX_WND_DIALBOX], qxControlPlace(QX_CTL_DIALBOX, shape));
    move(w[QX_WND_LINE2], qxControlPlace(QX_CTL_LINE2, shape));
    move(w[QX_WND_STATUS], qxControlPlace(QX_CTL_STATUS, shape));
    move(w[QX_WND_CALLTIME], qxControlPlace(QX_CTL_CALLTIME, shape));
    move(w[QX_WND_SERVICE], qxControlPlace(QX_CTL_SERVICE, shape));
    qxTextPanelLayout();
    move(w[QX_WND_PICTURE], qxControlPlace(QX_CTL_PICTURE, shape));
    move(w[QX_WND_CAPTION1], qxControlPlace(QX_CTL_CAPTION1, shape));
    move(w[QX_WND_CAPTION2], qxControlPlace(QX_CTL_CAPTION2, shape));
    for (int row = 0; row < QX_BTN_ROWS; ++row) move(g_btn_table[row].window, qxKeyPlace(row, shape));
  }
  if (g_screen.main != nullptr) os::InvalidateRect(g_screen.main, nullptr, true);
}

void qxMainPaint(uintptr_t, os::HWND main_window) {
  os::PAINTSTRUCT ps{};
  os::HDC dc = os::BeginPaint(main_window, &ps);
  if (dc == nullptr) return;
  if (os::HGDIOBJ back = background()) {
    os::BITMAP info{};
    os::GetObject(back, sizeof info, &info);
    os::SIZE size = qxBackgroundSize(qxScreenShape());
    os::HDC mem = os::CreateCompatibleDC(dc);
    os::HGDIOBJ old = os::SelectObject(mem, back);
    os::StretchBlt(dc, 0, 0, sx(size.cx), sx(size.cy), mem, 0, 0, info.bmWidth,
                   info.bmHeight < 0 ? -info.bmHeight : info.bmHeight, os::SRCCOPY);
    // The bitmap outlives this DC, and GDI lets it be selected into one DC at a time, so it must
    // be taken out before a key drawing selects it.
    os::SelectObject(mem, old);
    os::DeleteDC(mem);
  }
  if (g_app.device_model == 135) {
    // Soft-key labels, in pixels.
    os::LOGFONT lf{};
    lf.lfHeight = 18;
    lf.lfWeight = os::FW_BOLD;
    os::HFONT font = os::CreateFontIndirect(&lf);
    os::HGDIOBJ old = os::SelectObject(dc, font);
    os::SetBkMode(dc, os::TRANSPARENT);
    os::HBRUSH grey = os::CreateSolidBrush(os::RGB(224, 224, 224));
    bool connected = g_app.call.connected != 0, held = g_app.call.on_hold != 0;
    bool xfer = qxTransferUnderWay();
    // Before a call is connected the right label is Options; in a call it is Call; on hold it
    // becomes Transfer while a transfer is under way and Un-hold otherwise. The red colour below
    // follows hold or transfer.
    const char16_t* right = !connected ? u"Options" : !held ? u"Call" : xfer ? u"Transfer" : u"Un-hold";
    struct Soft {
      os::RECT r;
      const char16_t* text;
      os::COLORREF colour;
    } keys[2] = {{{4, 272, 118, 294}, u"Menu", os::RGB(0, 0, 0)},
                 {{122, 272, 236, 294}, right, (held || xfer) ? os::RGB(255, 0, 0) : os::RGB(0, 0, 0)}};
    for (Soft& k : keys) {
      os::FillRect(dc, &k.r, grey);
      os::RECT edge = k.r;
      os::DrawEdge(dc, &edge, os::EDGE_RAISED, os::BF_RECT);
      os::SetTextColor(dc, k.colour);
      os::DrawText(dc, k.text, -1, &k.r, os::DT_CENTER | os::DT_VCENTER | os::DT_SINGLELINE);
    }
    os::DeleteObject(grey);
    os::SelectObject(dc, old);
    os::DeleteObject(font);
  }
  os::EndPaint(main_window, &ps);
}

namespace {

// A pressed phone key answers with a short vibration and, on an idle phone, the key click.
void key_feedback(uint32_t command_id, const BtnRecord& b) {
  const bool digit_with_letters = command_id >= QXBTN_0 && command_id <= QXBTN_9 && b.has_letters;
  bool feedback = digit_with_letters;
  for (uint32_t id : {QXBTN_0, QXBTN_STAR, QXBTN_HASH, QXBTN_BACK, QXBTN_CLEAR, QXBTN_TALK, QXBTN_VIDEO, QXBTN_TRANSFER,
                      QXBTN_FLASH, QXBTN_HOLD})
    if (command_id == id) feedback = true;
  if (!feedback) return;
  if (g_app.settings.bVibrator) qxVibrate(100);
  const bool busy = g_app.call.connected || g_app.call.dialling || g_app.call.incoming_kind || g_app.call.hanging_up;
  if (!busy) os::PlaySound(u"Hwandsw", nullptr, os::SND_FILENAME | os::SND_SYNC | os::SND_NODEFAULT);
}

}  // namespace

// Draws one key in layers: background patch, face, label, then letters. The background and face
// steps are skipped when their bitmap or the memory DC is null, while the text is still drawn.
void qxBtnDraw(uint32_t command_id, const os::DRAWITEMSTRUCT* item) {
  int row = qxBtnRowFind(command_id);
  if (row < 0 || item == nullptr || item->hDC == nullptr) return;
  BtnRecord& b = g_btn_table[row];
  if (!b.visible) return;
  os::HDC dc = item->hDC;
  const bool small = shape_is_small(qxScreenShape());
  const int c = small ? 15 : 0;
  // c is the 15 units qxKeyPlace takes off the key height in the small shapes, and d the 24 units
  // it takes off the in-call keys on model 37, 75 - 24 = 51. Change them in both places together.
  const int d = (small && (command_id == QXBTN_HANGUP || command_id == QXBTN_KEYPAD || command_id == QXBTN_ZOOM)) ? 24 : 0;
  const bool disabled = (item->itemState & os::ODS_DISABLED) != 0;
  const bool pressed = (item->itemState & os::ODS_SELECTED) != 0;
  const int kw = item->rcItem.right - item->rcItem.left;
  const int kh = item->rcItem.bottom - item->rcItem.top;
  const int x0 = item->rcItem.left, y0 = item->rcItem.top;

  os::HDC mem = os::CreateCompatibleDC(dc);
  os::HGDIOBJ back = mem != nullptr ? background() : nullptr;
  if (back != nullptr) {
    os::HGDIOBJ old = os::SelectObject(mem, back);
    // The source is the key's portrait place in the bitmap's own pixels, unscaled, whatever the
    // shape: key 1 takes the 45 by 45 patch at 5, 80.
    os::StretchBlt(dc, x0, y0, kw, kh, mem, b.x, b.y, b.width, b.height, os::SRCCOPY);
    os::SelectObject(mem, old);
  }
  if (b.face != nullptr && mem != nullptr) {
    // The face bitmap stacks three states 45 pixels apart: normal at 0, pressed at 45, disabled at
    // 90. Disabled wins over pressed, and a row of style QX_BTN_STYLE_PRESSED looks pressed
    // whenever it is enabled.
    int s = disabled ? 90 : (pressed || b.style == QX_BTN_STYLE_PRESSED) ? 45 : 0;
    os::HGDIOBJ old = os::SelectObject(mem, b.face);
    os::TransparentBlt(dc, x0, y0, sx(b.width - d), sx(b.height - c), mem, 0, s, b.width, b.height,
                       os::RGB(255, 0, 255));
    os::SelectObject(mem, old);
  }
  if (mem != nullptr) os::DeleteDC(mem);

  // Keeps a strip at the bottom free for the letters: the label is centred in the upper 45 - 13 =
  // 32 units in portrait and in 45 - 15 - 10 = 20 units on small shapes.
  const int l = b.has_letters ? (small ? 10 : 13) : 0;
  os::RECT label{x0, y0, x0 + sx(b.width - d), y0 + sx(b.height - c - l)};
  BtnCallView view{g_app.call.connected != 0, g_app.call.dialling != 0, g_app.call.incoming_kind != 0,
                   g_app.call.hanging_up != 0, disabled};
  const char16_t* text = qxBtnLabelFor(row, view);
  os::SetBkMode(dc, os::TRANSPARENT);
  os::HGDIOBJ old_font = nullptr;
  if (b.window != nullptr) {
    auto key_font = reinterpret_cast<os::HGDIOBJ>(os::SendMessage(b.window, os::WM_GETFONT, 0, 0));
    if (key_font != nullptr) old_font = os::SelectObject(dc, key_font);
  }
  const uint32_t fmt = os::DT_CENTER | os::DT_VCENTER | os::DT_SINGLELINE;
  const bool etched = g_screen.skin.etched != 0;
  // The black copy, one pixel up and left, goes first so that the label is drawn over it. For a
  // label colour of 0, itself black, it would just thicken the text and is skipped.
  if (b.colour != 0 && etched) {
    os::RECT shadow{label.left - 1, label.top - 1, label.right - 1, label.bottom - 1};
    os::SetTextColor(dc, os::RGB(0, 0, 0));
    os::DrawText(dc, text, -1, &shadow, fmt);
  }
  os::COLORREF colour = b.colour;
  // The same condition makes qxBtnLabelFor return END for these two keys, so the word END appears
  // in red.
  if ((command_id == QXBTN_TALK || command_id == QXBTN_HANGUP) && !disabled && (view.connected || view.dialling))
    colour = os::RGB(255, 0, 0);
  else if (disabled)
    colour = g_screen.skin.disabled_colour;
  os::SetTextColor(dc, colour);
  os::DrawText(dc, text, -1, &label, fmt);

  if (b.has_letters && b.letters[0] != 0) {
    os::HGDIOBJ old = os::SelectObject(dc, g_screen.font_lcd);
    int len = static_cast<int>(qxTextLen(b.letters));
    // Centres by estimate: with an average width of 5, the four characters of " ghi" count as 20,
    // and on a 45-pixel key they start at (45 - 20) / 2 = 12.
    int lx = x0 + (kw - g_screen.avg_char_width * len) / 2;
    int ly = y0 + sx(b.height - c - 20 + (small ? 4 : 0));
    if (etched) {
      os::SetTextColor(dc, os::RGB(0, 0, 0));
      os::ExtTextOut(dc, lx - 1, ly - 1, 0, nullptr, b.letters, len, nullptr);
    }
    os::SetTextColor(dc, disabled ? g_screen.skin.disabled_colour : b.colour);
    os::ExtTextOut(dc, lx, ly, 0, nullptr, b.letters, len, nullptr);
    os::SelectObject(dc, old);
  }
  if (old_font != nullptr) os::SelectObject(dc, old_font);
  // Comes last because the click blocks until it has been played; the key's pressed look is drawn
  // before the sound starts.
  if (pressed) key_feedback(command_id, b);
}

os::HWND qxBtnWindowGet(uint32_t command_id) {
  int row = qxBtnRowFind(command_id);
  return row < 0 ? nullptr : g_btn_table[row].window;
}

// Takes a table row, not a command id. The visible flag and the window state must change together,
// because qxBtnDraw draws nothing for a row whose flag is 0.
void qxBtnShow(int row, int show) {
  if (row < 0 || row >= QX_BTN_ROWS) return;
  BtnRecord& b = g_btn_table[row];
  b.visible = show ? 1 : 0;
  if (b.window != nullptr) os::ShowWindow(b.window, show ? os::SW_SHOW : os::SW_HIDE);
}

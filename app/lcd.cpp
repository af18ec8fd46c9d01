// The LCD setters, the colour scheme and the main screen's control colours.
#include "app/lcd.h"

#include <cstdio>
#include <ctime>
#include <string>

#include "app/camera.h"
#include "app/panels.h"
#include "app/screen.h"
#include "app/state.h"
#include "os/display/display.h"
#include "os/gdi/gdi.h"
#include "os/kernel/text.h"
#include "platform/widgets.h"

namespace {

// Text setters cut the caller's buffer in place and write it to a control, while one module-wide
// record holds the scheme's colours and brushes that qxCtlColor hands out at painting.
// qxLcdColorSet has to run before the first painting, because the brushes start as null. The
// highlight and inverse flags reach the screen only when a control asks for its colours again, so
// their setters request a repaint. While a picture covers the LCD, the status, second-line,
// service, call-time and signal updates are dropped and not kept for later; the dial box is still
// written.
struct Lcd {
  os::COLORREF text = 0;
  os::COLORREF background = 0;
  os::HBRUSH text_brush = nullptr;
  os::HBRUSH back_brush = nullptr;
  int highlight = 0;
  int inverse = 0;
};
Lcd g_lcd;

// The LCD is covered while the picture view or a CIF video picture fills the screen.
bool covered() { return g_app.picture_view_shown != 0 || qxCameraLinkCif() != 0; }

// Asks for the background to be erased too, since a changed scheme also changes the area around
// the text. A control that has no window is skipped.
void repaint(QxLcdWindow which) {
  if (os::HWND w = qxScreenWindow(which)) os::InvalidateRect(w, nullptr, true);
}

void set_text(QxLcdWindow which, const char16_t* text) {
  if (os::HWND w = qxScreenWindow(which)) os::SetWindowText(w, text);
}

// The end of a text that the dial-box display can show whole: the display's large font
// holds fewer than its 15 characters of wide letters, or of digits on some screens, and the
// signal bar stands right beside it, so leading characters give way until the rest fits the
// display's width. The newest characters stay in view.
const char16_t* dial_box_fitted(const char16_t* text) {
  os::HWND w = qxScreenWindow(QX_WND_DIALBOX);
  if (w == nullptr || text[0] == 0) return text;
  os::RECT r{};
  os::GetClientRect(w, &r);
  const int room = r.right - r.left;
  os::HDC dc = os::GetDC(w);
  if (dc == nullptr) return text;
  // A control without a font of its own answers null; the device context then measures with its
  // default font, and nothing needs restoring below.
  os::HGDIOBJ font = reinterpret_cast<os::HGDIOBJ>(os::SendMessage(w, os::WM_GETFONT, 0, 0));
  os::HGDIOBJ old = font != nullptr ? os::SelectObject(dc, font) : nullptr;
  size_t n = qxTextLen(text, QX_TEXT_MAX);
  // Drops one leading character per turn until the rest fits; one character stays even if it is
  // too wide, and a failed measurement ends the loop. With a room of 100 and digits 12 wide, 15
  // digits measure 180 and the loop stops at 8 digits, 96 wide. The result points into the
  // caller's text, so no copy is made.
  while (n > 1) {
    os::SIZE size{};
    if (!os::GetTextExtentPoint32(dc, text, static_cast<int>(n), &size) || size.cx <= room) break;
    ++text;
    --n;
  }
  // The control's font belongs to the control: it is taken out of the device context before the
  // release and not deleted here.
  if (old != nullptr) os::SelectObject(dc, old);
  os::ReleaseDC(w, dc);
  return text;
}

// Without a display nobody sees the status line, so a headless phone writes each status text
// to standard error, one time-stamped line each, for the person at the terminal and for the
// logs. Peer texts reach the status line, so control characters are shown as '?' and
// cannot drive the terminal.
void status_echo(const char16_t* text) {
  if (os::DisplayIsOpen()) return;
  std::string line = os::Narrow(text);
  // The cast matters where char is signed: a byte such as 0xC3 would otherwise be negative,
  // compare below 0x20 and become '?'.
  for (char& c : line)
    if ((static_cast<unsigned char>(c) < 0x20) || c == 0x7f) c = '?';
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  std::fprintf(stderr, "%02d:%02d:%02d.%03ld status: %s\n", local.tm_hour, local.tm_min, local.tm_sec,
               now.tv_nsec / 1000000, line.c_str());
}

// The controls that take new scheme colours and are shown or hidden together.
const QxLcdWindow kLcdWindows[] = {QX_WND_LCD_FRAME, QX_WND_DIALBOX,  QX_WND_LINE2,   QX_WND_STATUS,
                                   QX_WND_CALLTIME,  QX_WND_SERVICE,  QX_WND_CELL_BAR, QX_WND_WLAN_BAR};

}  // namespace

int qxLcdInverse() { return g_lcd.inverse; }
int qxLcdHighlight() { return g_lcd.highlight; }
// Requests no repaint, so the controls keep their present look until something else paints them.
void qxLcdFlagsClear() {
  g_lcd.highlight = 0;
  g_lcd.inverse = 0;
}

// Nulling the handles lets teardown and qxLcdColorSet both call this without deleting a brush
// twice. Afterwards qxCtlColor has no LCD brush to give until qxLcdColorSet runs again.
void qxLcdBrushesDelete() {
  if (g_lcd.text_brush != nullptr) os::DeleteObject(g_lcd.text_brush);
  if (g_lcd.back_brush != nullptr) os::DeleteObject(g_lcd.back_brush);
  g_lcd.text_brush = g_lcd.back_brush = nullptr;
}

// The old brushes go before their handles are overwritten, or they would leak; the repaints come
// last so that the controls pick up the new brushes.
void qxLcdColorSet() {
  LcdScheme s = qxLcdSchemeGet(g_app.settings.dwLcdColor, g_app.device_model);
  g_lcd.text = s.text;
  g_lcd.background = s.background;
  qxLcdBrushesDelete();
  g_lcd.text_brush = os::CreateSolidBrush(s.text);
  g_lcd.back_brush = os::CreateSolidBrush(s.background);
  for (QxLcdWindow w : kLcdWindows) repaint(w);
}

// The echo comes after the cut and the covered test, so standard error gets the text in the form
// the status line would show, and nothing for a dropped one.
void qxLcdStatusSet(char16_t* text) {
  if (covered() || text == nullptr) return;
  qxLcdTextCut(text, QX_TEXT_MAX, QX_LCD_STATUS_KEEP);
  set_text(QX_WND_STATUS, text);
  status_echo(text);
}

// The copy is needed because qxLcdStatusSet writes into its argument, which a string literal does
// not allow.
void qxLcdStatusText(const char16_t* text) {
  char16_t buffer[QX_TEXT_MAX];
  qxTextCopy(buffer, text);
  qxLcdStatusSet(buffer);
}

// The caller's buffer changes as well: "A&B" comes back as "A+B".
void qxLcdLine2Set(char16_t* text) {
  if (covered() || text == nullptr) return;
  qxLcdTextCut(text, QX_TEXT_MAX, QX_LCD_LINE2_KEEP);
  qxLcdAmpersandReplace(text);
  set_text(QX_WND_LINE2, text);
}

void qxLcdServiceSet(char16_t* text) {
  if (covered() || text == nullptr) return;
  qxLcdTextCut(text, QX_TEXT_MAX, QX_LCD_SERVICE_KEEP);
  set_text(QX_WND_SERVICE, text);
}

void qxLcdCallTime(uint32_t start_tick) {
  if (covered()) return;
  char16_t text[24];
  // The longest text a 32-bit tick difference can give is "71582:47", well within 24 characters.
  qxCallTimeFormat(start_tick, os::GetTickCount(), text, 24);
  set_text(QX_WND_CALLTIME, text);
}

void qxCellSignalShow(int value) {
  if (covered()) return;
  if (os::HWND w = qxScreenWindow(QX_WND_CELL_BAR)) qxLevelBarDraw(w, static_cast<unsigned>(value), 42, 50, 73, 1);
}

void qxWlanSignalShow(int value) {
  if (covered()) return;
  if (os::HWND w = qxScreenWindow(QX_WND_WLAN_BAR)) qxLevelBarDraw(w, static_cast<unsigned>(value), 42, 35, 60, 1);
}

// Shows a text without storing it in g_app.dial_box, so the next qxDialBoxShow replaces it with
// the real contents. Null shows an empty box.
void qxDialBoxSet(const char16_t* text) {
  set_text(QX_WND_DIALBOX, dial_box_fitted(text != nullptr ? text : u""));
  if (g_app.main_window != nullptr) os::SetFocus(g_app.main_window);
}

// Two trims follow each other: first to the last 15 characters, then to what fits the width in
// pixels. The stored number stays whole.
void qxDialBoxShow() { set_text(QX_WND_DIALBOX, dial_box_fitted(qxDialBoxTail(g_app.dial_box))); }

void qxDialBoxClear() {
  g_app.dial_box[0] = 0;
  qxDialBoxShow();
}

void qxLcdStatusHighlight(int on) {
  g_lcd.highlight = on != 0;
  repaint(QX_WND_STATUS);
}

void qxLcdInvertToggle() {
  g_lcd.inverse = !g_lcd.inverse;
  // The frame is left out because its colours do not depend on the inverse flag.
  for (QxLcdWindow w : {QX_WND_DIALBOX, QX_WND_CELL_BAR, QX_WND_WLAN_BAR, QX_WND_LINE2, QX_WND_STATUS,
                        QX_WND_SERVICE, QX_WND_CALLTIME})
    repaint(w);
}

void qxLcdVisibilitySet() {
  bool show = true;
  // In portrait the LCD stays visible; in the other shapes the picture view, the video view or an
  // open text panel hides it.
  if (qxScreenShape() != QX_SHAPE_PORTRAIT) show = !(g_app.picture_view_shown || qxVideoViewOn() || qxTextPanelOpen());
  for (QxLcdWindow w : kLcdWindows) {
    if (os::HWND h = qxScreenWindow(w)) os::ShowWindow(h, show ? os::SW_SHOW : os::SW_HIDE);
  }
}

// Sets the text colours in the device context and returns the brush for the control's background.
// The brushes are stock objects or shared ones, so the receiver must not delete them.
os::HBRUSH qxCtlColor(os::HDC dc, os::HWND control) {
  // The null test keeps a null control from matching a screen window that does not exist and is
  // null too.
  auto is = [&](QxLcdWindow w) { return control != nullptr && control == qxScreenWindow(w); };
  const os::COLORREF red = os::RGB(255, 0, 0);
  if (is(QX_WND_LCD_FRAME)) {
    os::SetBkColor(dc, g_lcd.background);
    os::SetTextColor(dc, g_lcd.text);
    return g_lcd.back_brush;
  }
  if (is(QX_WND_DIALBOX) || is(QX_WND_CALLTIME) || is(QX_WND_SERVICE) || is(QX_WND_LINE2)) {
    os::SetBkColor(dc, g_lcd.background);
    os::SetTextColor(dc, g_lcd.inverse ? red : g_lcd.text);
    return g_lcd.back_brush;
  }
  if (is(QX_WND_STATUS)) {
    // Highlight wins over inverse. The returned brush is still the scheme's, so yellow is only the
    // background behind the text itself.
    if (g_lcd.highlight) {
      os::SetBkColor(dc, os::RGB(255, 255, 0));
      os::SetTextColor(dc, os::RGB(0, 64, 64));
    } else {
      os::SetBkColor(dc, g_lcd.background);
      os::SetTextColor(dc, g_lcd.inverse ? red : g_lcd.text);
    }
    return g_lcd.back_brush;
  }
  if (is(QX_WND_CELL_BAR) || is(QX_WND_WLAN_BAR)) {
    os::SetBkColor(dc, os::RGB(0, 0, 0));
    os::SetTextColor(dc, os::RGB(0, 0, 255));
    return static_cast<os::HBRUSH>(os::GetStockObject(os::BLACK_BRUSH));
  }
  if (is(QX_WND_MSG_EDIT)) {
    os::SetBkColor(dc, os::RGB(255, 255, 255));
    os::SetTextColor(dc, os::RGB(128, 0, 0));
    return static_cast<os::HBRUSH>(os::GetStockObject(os::WHITE_BRUSH));
  }
  if (is(QX_WND_SEND)) {
    os::SetBkMode(dc, os::TRANSPARENT);
    os::SetTextColor(dc, os::RGB(255, 255, 0));
    return static_cast<os::HBRUSH>(os::GetStockObject(os::DKGRAY_BRUSH));
  }
  if (is(QX_WND_PICTURE)) {
    os::SetBkColor(dc, os::RGB(0, 0, 0));
    os::SetTextColor(dc, os::RGB(255, 255, 0));
    return static_cast<os::HBRUSH>(os::GetStockObject(os::BLACK_BRUSH));
  }
  // What is left draws its text transparently over the returned brush: the slider brush for
  // captions and slider panels, light grey for the others.
  bool slider = is(QX_WND_CAPTION1) || is(QX_WND_CAPTION2) ||
                (control != nullptr && (control == qxBtnWindowGet(QXBTN_AUDIO_PANEL) ||
                                        control == qxBtnWindowGet(QXBTN_VIDEO_PANEL)));
  os::SetBkMode(dc, os::TRANSPARENT);
  if (slider) {
    os::SetTextColor(dc, os::RGB(255, 255, 255));
    return qxSliderBrush();
  }
  os::SetTextColor(dc, os::RGB(0, 255, 255));
  return static_cast<os::HBRUSH>(os::GetStockObject(os::LTGRAY_BRUSH));
}

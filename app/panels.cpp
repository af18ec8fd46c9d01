// Key visibility and enabling by call state, and the slider, video and text panels.
#include "app/panels.h"

#include <cstdio>

#include "app/call_control.h"
#include "app/calllog.h"
#include "app/camera.h"
#include "app/chat_panel.h"
#include "app/lcd.h"
#include "app/picture_frame.h"
#include "app/screen.h"
#include "app/settings.h"
#include "app/speeddial.h"
#include "app/startup.h"
#include "app/state.h"
#include "os/user/controls.h"
#include "platform/files.h"

namespace {

struct Panels {
  int video_view = 0;
  int video_drawing = 0;
  int text_panel = 0;
  int transfer_mode = 0;
  int transfer_second = 0;
  int dot_mode = 0;
};
Panels g_panels;

void enable(uint32_t id, bool on) {
  if (os::HWND w = qxBtnWindowGet(id)) os::EnableWindow(w, on);
}
void repaint(uint32_t id) {
  if (os::HWND w = qxBtnWindowGet(id)) os::InvalidateRect(w, nullptr, false);
}
void show_key(uint32_t id, bool on) { qxBtnShow(qxBtnRowFind(id), on ? 1 : 0); }
void show(os::HWND w, bool on) {
  if (w != nullptr) os::ShowWindow(w, on ? os::SW_SHOW : os::SW_HIDE);
}

bool ringing() { return g_app.call.incoming_kind != 0; }
bool connected() { return g_app.call.connected != 0; }
// No call is dialling or connected.
bool idle() { return g_app.call.dialling == 0 && g_app.call.connected == 0; }

// The camera's capture runs (the local preview or a video call's sending side).
bool capture_running() { return qxCameraLinkCaptureRunning() != 0; }

bool is_slider(uint32_t id) { return id == QXBTN_AUDIO_PANEL || id == QXBTN_VIDEO_PANEL; }
bool is_call_key(uint32_t id) {
  return id == QXBTN_FLASH || id == QXBTN_CLEAR || id == QXBTN_HOLD || id == QXBTN_BACK;
}

// The star key and the dot key share one place; the dot mode decides which is offered.
bool keypad_key_shown(uint32_t id, bool keypad) {
  if (id == QXBTN_DOT) return keypad && g_panels.dot_mode == 1;
  if (id == QXBTN_STAR) return keypad && g_panels.dot_mode == 0;
  return keypad;
}

// The seven controls of the slider panel: both sliders and both captions.
void slider_panel_place(bool on) {
  os::HWND windows[4] = {qxBtnWindowGet(QXBTN_AUDIO_PANEL), qxBtnWindowGet(QXBTN_VIDEO_PANEL),
                         qxScreenWindow(QX_WND_CAPTION1), qxScreenWindow(QX_WND_CAPTION2)};
  for (os::HWND w : windows) {
    if (w == nullptr) continue;
    os::SetWindowPos(w, on ? os::HWND_TOPMOST : os::HWND_BOTTOM, 0, 0, 0, 0,
                     os::SWP_NOMOVE | os::SWP_NOSIZE | (on ? os::SWP_SHOWWINDOW : os::SWP_HIDEWINDOW));
  }
  int upper = qxBtnRowFind(QXBTN_AUDIO_PANEL), lower = qxBtnRowFind(QXBTN_VIDEO_PANEL);
  if (upper >= 0) g_btn_table[upper].visible = on ? 1 : 0;
  if (lower >= 0) g_btn_table[lower].visible = on ? 1 : 0;
}

void lower_slider_enable() {
  bool on = idle() || qxPreviewAdjustable();
  enable(QXBTN_VIDEO_PANEL, on);
  if (os::HWND c = qxScreenWindow(QX_WND_CAPTION2)) os::EnableWindow(c, on);
}

void slider_set(uint32_t id, uint32_t value) {
  if (os::HWND w = qxBtnWindowGet(id)) {
    os::SendMessage(w, os::TBM_SETPOS, 1, static_cast<os::LPARAM>(value));
    os::SendMessage(w, os::TBM_SETSELEND, 1, static_cast<os::LPARAM>(value));
  }
}

uint32_t slider_get(uint32_t id) {
  os::HWND w = qxBtnWindowGet(id);
  if (w == nullptr) return 0;
  os::LRESULT v = os::SendMessage(w, os::TBM_GETPOS, 0, 0);
  return v < 0 ? 0 : v > static_cast<os::LRESULT>(QX_SLIDER_MAX) ? QX_SLIDER_MAX : static_cast<uint32_t>(v);
}

uint32_t& call_volume() {
  if (g_app.call_medium == QX_CALL_VOIP || g_app.call_medium == 0)
    return g_app.call.page_call ? g_app.settings.dwVolPage : g_app.settings.dwVolVoIP;
  return g_app.settings.dwVolWAN;
}

void hold_blink_stop() {
  if (g_app_flags.hold_blink) {
    os::KillTimer(g_app.main_window, QX_TIMER_HOLD_BLINK);
    g_app_flags.hold_blink = 0;
  }
  if (qxLcdInverse()) qxLcdInvertToggle();  // back to the normal colours, texts repainted
}

// Text panel controls: the conversation view, the message edit, SEND and the close key.
void text_panel_controls_show(bool on) {
  show(qxChatPanelWindow(), on);
  show(qxScreenWindow(QX_WND_MSG_EDIT), on);
  show(qxScreenWindow(QX_WND_SEND), on);
  show(qxScreenWindow(QX_WND_PANEL_CLOSE), on);
}

}  // namespace

// --- Keys ---

void qxPanelsReset() { g_panels = Panels{}; }

void qxKeysIdleReset() {
  const bool c = connected();
  for (int row = 0; row < QX_BTN_ROWS; ++row) {
    const BtnRecord& b = g_btn_table[row];
    uint32_t id = static_cast<uint32_t>(b.command_id);
    bool on;
    switch (id) {
      case QXBTN_FLASH:
      case QXBTN_HOLD:
        on = false;  // in a call with the keypad only
        break;
      case QXBTN_CLEAR:
      case QXBTN_BACK:
        on = !c;
        break;
      default:
        on = b.style != QX_BTN_STYLE_SLIDER && b.style != QX_BTN_STYLE_INCALL && keypad_key_shown(id, true);
        break;
    }
    qxBtnShow(row, on ? 1 : 0);
  }
  enable(QXBTN_CLEAR, !c);
  enable(QXBTN_BACK, !c);
  enable(QXBTN_STAR, true);
  enable(QXBTN_HASH, true);
  qxTalkKeysUpdate(1);
}

void qxVideoKeyUpdate(int) {
  int row = qxBtnRowFind(QXBTN_VIDEO);
  if (row < 0) return;
  const bool c = connected();
  BtnRecord& b = g_btn_table[row];
  qxTextCopy(b.label, c ? u"V" : u"L");
  if (b.window != nullptr) os::SetWindowText(b.window, b.label);
  bool busy = g_app.call.dialling != 0 || ringing() || g_app.call.hanging_up != 0;
  enable(QXBTN_VIDEO, c ? g_app.video_in_call != 0 : !busy);
  repaint(QXBTN_VIDEO);
}

void qxTalkKeysUpdate(int enable_video) {
  const bool c = connected();
  qxVideoKeyUpdate(c ? enable_video : 1);
  const bool dialling = g_app.call.dialling != 0, hanging = g_app.call.hanging_up != 0;
  enable(QXBTN_TALK, g_app.call.media_idle != 0 || ((dialling || c) && !hanging));
  enable(QXBTN_TRANSFER, c || !(dialling || ringing() || hanging));
  repaint(QXBTN_TALK);
  repaint(QXBTN_TRANSFER);
}

void qxCallKeysUpdate(int c, int k) {
  const bool cap = capture_running();
  show_key(QXBTN_FLASH, c && k);
  enable(QXBTN_FLASH, c && k);
  show_key(QXBTN_HOLD, c && k);
  enable(QXBTN_HOLD, c && k);
  show_key(QXBTN_CLEAR, !c && !cap && !g_panels.video_view);
  enable(QXBTN_CLEAR, !cap && !c);
  show_key(QXBTN_BACK, !c && !cap);
  enable(QXBTN_BACK, !cap && !c);
}

void qxBtnStatesUpdate(int c) {
  if (g_panels.text_panel) qxTextPanelToggle();
  qxCallLogClose();
  qxSpeedDialClose();
  qxTalkKeysUpdate(c);
  qxVideoViewSet(c ? g_panels.video_view : 0);
  qxSliderPanelShow(0);
  repaint(QXBTN_TALK);
  repaint(QXBTN_TRANSFER);
  // A transfer spans changes of its own call (the hold, the audio stopping and starting, the
  // consultation call connecting): only the end of the call ends it, or its own key presses.
  if (!c) {
    g_panels.transfer_mode = 0;
    g_panels.transfer_second = 0;
  }
  if (!c && g_app.call.on_hold) {
    g_app.call.on_hold = 0;
    hold_blink_stop();
  }
}

void qxDotKeyModeSet(int dot_mode) {
  g_panels.dot_mode = dot_mode ? 1 : 0;
  show_key(QXBTN_DOT, dot_mode && !g_panels.video_view);
  show_key(QXBTN_STAR, !dot_mode && !g_panels.video_view);
  enable(QXBTN_STAR, !dot_mode);
  enable(QXBTN_HASH, !dot_mode);
}

// --- Video view and picture view ---

void qxVideoDrawEnable(int on) {
  g_panels.video_drawing = (on && g_panels.video_view) ? 1 : 0;
  qxCameraLinkDisplayDraw(g_panels.video_drawing);
}
int qxVideoDrawing() { return g_panels.video_drawing; }

void qxVideoViewSet(int on) {
  on = on ? 1 : 0;
  qxPictureFrameClear();  // the frame shows the call's video now, or nothing
  g_panels.video_drawing = on;
  g_panels.video_view = on;
  // Received video is drawn exactly while the video view shows it.
  qxCameraLinkDisplayDraw(on);
  qxMainListsClose();
  qxLcdVisibilitySet();
  os::HWND picture = qxScreenWindow(QX_WND_PICTURE);
  if (picture != nullptr && (on != 0) != os::IsWindowVisible(picture)) show(picture, on);
  enable(QXBTN_KEYPAD, connected());
  enable(QXBTN_HANGUP, connected());
  enable(QXBTN_ZOOM, true);
  for (int row = 0; row < QX_BTN_ROWS; ++row) {
    const BtnRecord& b = g_btn_table[row];
    uint32_t id = static_cast<uint32_t>(b.command_id);
    if (is_slider(id)) qxBtnShow(row, 0);
    else if (b.style == QX_BTN_STYLE_INCALL) qxBtnShow(row, on);
    else if (!is_call_key(id)) qxBtnShow(row, keypad_key_shown(id, !on) ? 1 : 0);
  }
  qxCallKeysUpdate(connected(), !on);
  if (g_app_flags.panel_timer) qxSliderPanelShow(1);
}

void qxPictureCaptionGet(char16_t* out, size_t capacity) {
  if (out == nullptr || capacity == 0) return;
  char16_t inner[QX_TEXT_MAX];
  if (ringing())
    qxTextCopy(inner, g_app.caller_name[0] != 0 ? g_app.caller_name : u"... incoming caller ...");
  else
    qxTextCopy(inner, g_app.dial_box[0] != 0 ? g_app.dial_box : u"... calling ...");
  // "... %s ..." cut to 79 characters.
  char16_t caption[80];
  size_t n = 0;
  auto put = [&](const char16_t* s) {
    for (; *s != 0 && n + 1 < sizeof caption / sizeof caption[0]; ++s) caption[n++] = *s;
  };
  put(u"... ");
  put(inner);
  put(u" ...");
  caption[n] = 0;
  qxTextCopy(out, capacity, caption);
}

void qxPictureViewShow(const char16_t* file) {
  if (!qxFileExists(file)) return;
  // A picture the decoder refuses (broken, too large, not a picture) leaves the screen as it
  // is; the status line says so.
  if (!qxPictureFrameCheck(file)) return;
  qxMainListsClose();
  qxLcdVisibilitySet();
  os::HWND picture = qxScreenWindow(QX_WND_PICTURE);
  if (picture != nullptr && !os::IsWindowVisible(picture))
    os::SetWindowPos(picture, os::HWND_TOPMOST, 0, 0, 0, 0, os::SWP_NOMOVE | os::SWP_NOSIZE | os::SWP_SHOWWINDOW);
  for (int row = 0; row < QX_BTN_ROWS; ++row)
    qxBtnShow(row, g_btn_table[row].style == QX_BTN_STYLE_INCALL ? 1 : 0);
  enable(QXBTN_ZOOM, false);
  enable(QXBTN_KEYPAD, false);
  enable(QXBTN_HANGUP, true);
  char16_t caption[80];
  qxPictureCaptionGet(caption, 80);
  if (picture != nullptr) os::SetWindowText(picture, caption);
  qxPictureFrameSet(file, caption);
}

void qxMainScreenRestore() {
  for (QxLcdWindow w : {QX_WND_LCD_FRAME, QX_WND_DIALBOX, QX_WND_LINE2, QX_WND_STATUS, QX_WND_CALLTIME,
                        QX_WND_SERVICE, QX_WND_CELL_BAR, QX_WND_WLAN_BAR})
    show(qxScreenWindow(w), false);
  qxLcdVisibilitySet();
  if (g_app.main_window != nullptr) os::InvalidateRect(g_app.main_window, nullptr, true);
  if (g_panels.video_view) {
    os::HWND picture = qxScreenWindow(QX_WND_PICTURE);
    show(picture, false);
    show(picture, true);
  }
  repaint(QXBTN_HANGUP);
  repaint(QXBTN_KEYPAD);
  repaint(QXBTN_ZOOM);
}

// --- Slider panel ---

int qxCameraKind() { return qxCameraLinkKind(); }

int qxCaptureRunning() { return capture_running() ? 1 : 0; }

int qxPreviewAdjustable() { return g_app.camera_present && qxCameraLinkAdjustable() ? 1 : 0; }

void qxSliderCaptionsFor(int kind, const char16_t** upper, const char16_t** lower) {
  const char16_t* u = u"N/A";
  const char16_t* l = u"N/A";
  switch (kind) {
    case 1: u = u"-                GAIN             +"; l = u"-              EXPOSURE           +"; break;
    case 2: case 13: case 14:
      u = u"-             BRIGHTNESS           +"; l = u"-             SATURATION          +"; break;
    case 3: case 4: u = u"-              CONTRAST           +"; l = u"-             BRIGHTNESS          +"; break;
    case 9: case 10: u = u"-             BRIGHTNESS          +"; l = u"-           WHITE BALANCE         +"; break;
    case 11: u = u"-              METERING           +"; l = u"-           WHITE BALANCE         +"; break;
    case 12: case 17: u = u"-              EXPOSURE           +"; l = u"-                ZOOM             +"; break;
    case 15: u = u"-             BRIGHTNESS           +"; l = u"-              CONTRAST            +"; break;
    case 16: u = u"-              EXPOSURE           +"; l = u"-              CONTRAST            +"; break;
    case 18: u = u"-             BRIGHTNESS           +"; l = u"N/A"; break;
    default: break;
  }
  if (upper != nullptr) *upper = u;
  if (lower != nullptr) *lower = l;
}

void qxSliderCaptionsGet(char16_t* upper, char16_t* lower) {
  const char16_t* u = u"low            VOLUME          high";
  const char16_t* l = u"";
  if (idle() || qxPreviewAdjustable()) qxSliderCaptionsFor(qxCameraKind(), &u, &l);
  if (upper != nullptr) qxTextCopy(upper, 64, u);
  if (lower != nullptr) qxTextCopy(lower, 64, l);
}

void qxSlidersUpdate(int in_call) {
  lower_slider_enable();
  if (!in_call) {
    slider_set(QXBTN_AUDIO_PANEL, g_app.settings.dwVidBrightness);
    slider_set(QXBTN_VIDEO_PANEL, g_app.settings.dwVidContrast);
  } else {
    slider_set(QXBTN_AUDIO_PANEL, call_volume());
  }
}

void qxSliderStep(int which, int in_call) {
  const bool upper = which == 0 || which == 1;
  const bool up = which == 0 || which == 3;
  const uint32_t id = upper ? QXBTN_AUDIO_PANEL : QXBTN_VIDEO_PANEL;
  if (!upper && !(idle() || qxPreviewAdjustable())) return;
  uint32_t value = slider_get(id);
  if (up) value = value > QX_SLIDER_MAX - QX_SLIDER_STEP ? QX_SLIDER_MAX : value + QX_SLIDER_STEP;
  else value = value < QX_SLIDER_STEP ? 0 : value - QX_SLIDER_STEP;
  slider_set(id, value);
  // Out of a call the sliders are the camera's picture settings: the capture front end
  // applies them to an open camera and keeps them for the next open.
  if (upper) {
    if (!in_call) {
      g_app.settings.dwVidBrightness = value;
      qxCameraLinkBrightness(static_cast<int>(value));
    } else {
      call_volume() = value;
      // A VoIP call's new volume reaches the speaker at once (a page call plays on the
      // other output); a cellular call's reaches the cellular path.
      if (g_app.call_medium != QX_CALL_CELL)
        qxCommLinkSpeakerVolume(static_cast<int>(value), 1, g_app.call.page_call ? 0 : 1);
      else
        qxCommLinkCellGain(static_cast<int>(value));
    }
  } else {
    if (!in_call) {
      g_app.settings.dwVidContrast = value;
      qxCameraLinkContrast(static_cast<int>(value));
    } else {
      g_app.settings.dwRemEncVideo = value;
    }
  }
}

void qxSliderPanelShow(int on) {
  qxVideoDrawEnable(on);
  if (!on) {
    qxLcdVisibilitySet();
    slider_panel_place(false);
  } else {
    char16_t upper[64], lower[64];
    qxSliderCaptionsGet(upper, lower);
    if (os::HWND c = qxScreenWindow(QX_WND_CAPTION1)) os::SetWindowText(c, upper);
    if (os::HWND c = qxScreenWindow(QX_WND_CAPTION2)) os::SetWindowText(c, lower);
    for (QxLcdWindow w : {QX_WND_LCD_FRAME, QX_WND_DIALBOX, QX_WND_LINE2, QX_WND_STATUS, QX_WND_CALLTIME,
                          QX_WND_SERVICE, QX_WND_CELL_BAR, QX_WND_WLAN_BAR})
      show(qxScreenWindow(w), false);
    slider_panel_place(true);
  }
  lower_slider_enable();
  for (QxLcdWindow w : {QX_WND_DIALBOX, QX_WND_CELL_BAR, QX_WND_WLAN_BAR, QX_WND_STATUS, QX_WND_LINE2})
    if (os::HWND h = qxScreenWindow(w)) os::InvalidateRect(h, nullptr, false);
  qxVideoDrawEnable(!on);
}

// --- Text panel ---

void qxTextPanelToggle() {
  qxCallLogClose();
  qxSpeedDialClose();
  g_panels.text_panel = !g_panels.text_panel;
  // Leaving the video view must not close the panel that is opening now, so the video view
  // is switched off here without closing the lists again.
  if (g_panels.video_view) {
    g_panels.video_view = 0;
    qxVideoDrawEnable(0);
    show(qxScreenWindow(QX_WND_PICTURE), false);
  }
  // What must not cover a ringing call does not cover the panel either: the dialogs close
  // and a running preview stops.
  qxCallDialogsDismiss();
  qxLcdVisibilitySet();
  const bool open = g_panels.text_panel != 0;
  if (open) {
    os::HWND main = g_app.main_window;
    if (main != nullptr) {
      os::ShowWindow(main, os::SW_SHOW);
      os::SetForegroundWindow(main);
    }
    if (os::HWND edit = qxScreenWindow(QX_WND_MSG_EDIT)) os::SetFocus(edit);
    qxTextPanelLayout();
  }
  text_panel_controls_show(open);
  if (open) {
    for (int row = 0; row < QX_BTN_ROWS; ++row) qxBtnShow(row, 0);
    return;
  }
  qxVideoViewSet(0);
}

void qxTextPanelPost(const char16_t* peer, const char16_t* text, int kind) {
  if (text == nullptr || text[0] == 0) return;
  if (!g_panels.text_panel) qxTextPanelToggle();
  qxChatPanelPost(peer, text, kind);
}

void qxMainListsClose() {
  qxCallLogClose();
  qxSpeedDialClose();
  if (g_panels.text_panel) qxTextPanelToggle();
}

// --- Hold indicator and transfer ---

void qxHoldBlinkToggle() {
  if (!g_app.call.on_hold) {
    g_app.call.on_hold = 1;
    if (!g_app_flags.hold_blink) {
      g_app_flags.hold_blink = 1;
      os::SetTimer(g_app.main_window, QX_TIMER_HOLD_BLINK, 500, nullptr);
    }
    return;
  }
  g_app.call.on_hold = 0;
  if (g_app_flags.hold_blink) hold_blink_stop();
}

void qxTransferModeSet(int mode, int second_press) {
  g_panels.transfer_mode = mode ? 1 : 0;
  g_panels.transfer_second = second_press ? 1 : 0;
}
int qxTransferMode() { return g_panels.transfer_mode; }
int qxTransferSecondStep() { return g_panels.transfer_mode && g_panels.transfer_second; }
bool qxTransferUnderWay() { return g_panels.transfer_mode != 0; }

bool qxVideoViewOn() { return g_panels.video_view != 0; }
bool qxTextPanelOpen() { return g_panels.text_panel != 0; }

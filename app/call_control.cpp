// Call control in the main window (see call_control.h).
#include "app/call_control.h"

#include "app/calllog.h"
#include "app/camera.h"
#include "app/commands.h"
#include "app/dialing.h"
#include "app/idle.h"
#include "app/keypad.h"
#include "app/lcd.h"
#include "app/messages.h"
#include "app/panels.h"
#include "app/postdial.h"
#include "app/screen.h"
#include "app/settings.h"
#include "app/speeddial.h"
#include "app/startup.h"
#include "app/state.h"
#include "os/user/dialog.h"
#include "os/kernel/text.h"
#include "platform/cellular.h"
#include "platform/device_model.h"
#include "platform/display.h"
#include "platform/notify.h"
#include "platform/tones.h"
#include "platform/vibrate.h"
#include "platform/widgets.h"

namespace {

// {A4E47E64-2E3B-4A30-85EB-448CA169FBE8}
const os::CLSID kRingClass{0xA4E47E64, 0x2E3B, 0x4A30, {0x85, 0xEB, 0x44, 0x8C, 0xA1, 0x69, 0xFB, 0xE8}};
constexpr uint16_t kRingIcon = 118;
constexpr uint32_t kRingVibrateMs = 60000;
const char16_t kTitle[] = u"Zenvaro Duvra\u2122";
const char16_t kRingClassName[] = u"Duvra: Ring";
const char16_t kDialClassName[] = u"Duvra: Dial";
const char16_t kUnknownCaller[] = u"Unknown caller";

ShellNotification g_ring_bubble;

// The status text the call showed when it connected, shown again when it connects anew.
char16_t g_connected_text[QX_TEXT_MAX];

bool ringing() { return g_app.call.incoming_kind.load() != 0; }

void status_format(const char16_t* format, const char16_t* text) {
  char16_t line[QX_TEXT_MAX];
  os::WFormat(line, QX_TEXT_MAX, format, text != nullptr ? text : u"");
  qxLcdStatusSet(line);
}

void menu_bar_rebuild(os::HWND window) {
  if (g_command_hooks.menu_bar_build != nullptr) g_command_hooks.menu_bar_build(window);
}

void timer_stop(os::HWND window, uintptr_t id, std::atomic<int>* running) {
  if (running->exchange(0)) os::KillTimer(window, id);
}

// The caller name, "Unknown caller" when empty (written back, as it is shown and logged).
const char16_t* caller_name_shown() {
  if (g_app.caller_name[0] == 0) qxTextCopy(g_app.caller_name, kUnknownCaller);
  return g_app.caller_name;
}

void call_time_start() {
  g_app.call_start_tick = os::GetTickCount();
  qxLcdCallTime(g_app.call_start_tick);
}

// A running local preview ends before a call is placed, answered or rings. It is stopped
// here rather than by posting the preview command: that command does nothing once the call
// is being set up or rings, which it already is when the posted command would arrive.
void preview_end() {
  if (qxCameraLinkPreviewRunning()) qxCameraLinkPreviewToggle();
}

// The screen of a call about to be placed or answered.
void call_screen(os::HWND window) {
  preview_end();
  qxWindowToFront(window);
  qxBtnStatesUpdate(static_cast<int>(g_app.call.connected.load()));
  qxVideoViewSet(0);
  qxDotKeyModeSet(0);
  menu_bar_rebuild(window);
}

// The reason a call failed (its final response's status text) was shown while the call was
// being set up: the call's end leaves it on the status line instead of "ready to connect",
// until the user acts or the next status text comes.
bool g_failure_shown = false;

int audio_mode() { return g_app.call.page_call ? 0 : 1; }
int own_thread() { return g_app.device_model == 63 ? 1 : 0; }

void dial(os::HWND window) {
  const bool rings = ringing();
  if (g_app.service_unavailable && !rings) {
    qxLcdStatusText(u"VoIP services unavailable");
    g_app.call.dialling = 0;
    return;
  }
  if (g_app.dial_box[0] == 0 && !rings) {
    qxLcdStatusText(u"no number to dial");
    g_app.call.dialling = 0;
    return;
  }
  if (g_app.easy_edit) {
    if (!rings) {
      g_app.call.dialling = 0;
      // The kept rest of the number joins what was typed in front of it in the dial box, so
      // the next TALK dials all of it. Every typed character stays: dropping the first one
      // would dial another number than the one shown while editing.
      const size_t used = qxTextLen(g_app.dial_box, QX_DIALBOX_MAX);
      qxTextCopy(g_app.dial_box + used, QX_DIALBOX_MAX - used, g_app.easy_edit_text);
      g_app.easy_edit_text[0] = 0;
      qxDialBoxShow();
      qxLcdStatusText(u"easyEdit: ok to call");
      g_app.easy_edit = 0;
      return;
    }
    qxLcdStatusText(u"");
    qxDialBoxClear();
    qxDialBoxShow();
    g_app.easy_edit = 0;
  }
  if (!g_app.settings.bSIPdirectDial) {
    // The VoIP path is open by the network and the dialer's choice; it needs a registration.
    const bool cell_takes = g_app.settings.bPhoneDialer && g_app.cell_line_open;
    const bool voip_path = g_app.network_up && !g_app.service_unavailable && !cell_takes;
    if (voip_path && !g_app.registered) {
      qxLcdStatusText(u"unreachable VoIP service");
      g_app.call.dialling = 0;
      return;
    }
    if (!qxDialUseVoip() && !g_app.settings.bPhoneDialer) {
      qxLcdStatusText(u"cellular service not available");
      g_app.call.dialling = 0;
      return;
    }
  }
  call_screen(window);
  qxCursorWait(1);
  g_failure_shown = false;
  if (!rings) {
    status_format(u"calling: %s ...", g_app.dial_box);
    qxPostDialSplit();
    if (!qxDialUseVoip()) {
      g_app.call_medium = QX_CALL_CELL;
      qxCellDial(g_app.dial_box);
    } else {
      g_app.call_medium = QX_CALL_VOIP;
      if (g_app.device_model == 36) qxCommLinkRadioPath(1);
      qxCommLinkCallStart(0, g_app.dial_box, audio_mode(), own_thread());
    }
  } else {
    char16_t who[QX_TEXT_MAX];
    if (g_app.call.incoming_kind.load() == QX_CALL_CELL) qxCellOperatorText(who);
    else qxTextCopy(who, g_app.caller_name);
    if (who[0] == 0) qxTextCopy(who, kUnknownCaller);
    status_format(u"answering: %s ...", who);
    qxCallAlert(0);
    if (g_app.call.incoming_kind.load() == QX_CALL_CELL) {
      qxLineToneStart(0, nullptr, QX_TONE_RINGBACK);
      qxCellAnswer();
    } else {
      qxCommLinkCallStart(QX_CALL_VOIP, g_app.dial_box, audio_mode(), own_thread());
    }
  }
  g_app.call.dialling = 1;
  call_time_start();
}

void incoming(os::HWND window, os::LPARAM kind) {
  if (kind == QX_CALL_VOIP) {
    g_app.call.incoming_kind = QX_CALL_VOIP;
    if (g_app.call_medium == QX_CALL_CELL) {
      qxCommLinkCallHangup(1);
      return;
    }
  } else if (kind == QX_CALL_CELL) {
    if (g_app.call_medium == QX_CALL_VOIP && (g_app.call.dialling || g_app.call.connected || ringing())) {
      qxCallLogAdd(QX_LOG_MISSED);
      qxCellDrop();
      return;
    }
    g_app.call.incoming_kind = QX_CALL_CELL;
    qxCellOperatorText(g_app.caller_name);
  } else {
    return;
  }
  // A ringing call is a call for the toolbar: its buttons follow the new state.
  menu_bar_rebuild(window);
  // A call rings while another is being set up: it stays ringing, without an alert.
  if (g_app.call.dialling) return;
  // The LCD shows the ringing call, not the number dialled before it: outside a call the
  // dial box is put aside, as for touch tones, and gets its number back when the call ends
  // (TALK still redials it afterwards).
  if (!g_app.call.connected) {
    qxDialBoxTonesBegin();
    g_app.dial_box[0] = 0;
    qxDialBoxShow();
  }
  status_format(u"caller: %s", caller_name_shown());
  if (g_app.settings.bAutoAnswer) os::PostMessage(window, os::WM_COMMAND, QXCMD_DIAL, kind);
  else qxCallAlert(static_cast<int>(kind));
}

void connected(os::HWND window, os::LPARAM kind) {
  g_app.call.dialling = 0;
  g_failure_shown = false;
  // A call that is up and connects again (its resume after a hold, a peer's new offer) is
  // the same call: it was logged when it connected, and a call ringing meanwhile stays so.
  const bool again = g_app.call.connected.exchange(1) == 1 && g_app.call_medium == static_cast<int>(kind);
  g_app.call_medium = static_cast<int>(kind);
  const AppSettings& s = g_app.settings;
  if (kind == QX_CALL_VOIP) {
    qxRingMediaStop();
    if (g_app.call.page_call) qxCommLinkCallConnected(static_cast<int>(s.dwVolPage), 0);
    else qxCommLinkCallConnected(static_cast<int>(s.dwVolVoIP), 1);
    // The camera sending the own picture takes the user's picture settings.
    if (s.bVideoTx && g_app.camera_present.load()) {
      qxCameraLinkBrightness(static_cast<int>(s.dwVidBrightness));
      qxCameraLinkContrast(static_cast<int>(s.dwVidContrast));
    }
  } else if (kind == QX_CALL_CELL) {
    qxLineToneStop();
    qxSysColorSet(3);
    qxCommIdleEnable(0);
  } else {
    return;
  }
  qxCursorWait(0);
  const uint32_t rang = g_app.call.incoming_kind.load();
  int logged = -1;  // the call-log entry's type, none when the call connects again
  if (!again && rang == 0) {
    if (kind == QX_CALL_CELL) {
      char16_t caller[QX_TEXT_MAX];
      qxCellOperatorText(caller);
      qxDialBoxSet(caller);
    }
    logged = QX_LOG_DIALLED;
    os::WFormat(g_connected_text, QX_TEXT_MAX, u"called: %s", g_app.dial_box);
  } else if (!again) {
    logged = QX_LOG_RECEIVED;
    os::WFormat(g_connected_text, QX_TEXT_MAX, u"caller: %s", caller_name_shown());
  }
  qxLcdStatusText(g_connected_text);
  // The user sees the call connected before the call log's write, which waits for the
  // database file to reach the disk (tens of milliseconds).
  if (os::HWND line = qxScreenWindow(QX_WND_STATUS)) os::UpdateWindow(line);
  if (logged >= 0) qxCallLogAdd(logged);
  qxBtnStatesUpdate(1);
  qxDotKeyModeSet(0);
  if (!again) g_app.call.incoming_kind = 0;
  qxTrayImageSet(window, QX_TRAY_IMAGE_BUSY);
  if (g_app.symbol_group) {
    g_app.settings.bUseAGC = 0;
    g_app.settings.bUseAEC = 1;
  }
  qxPostDialStart();
  if (!g_app_flags.call_timer.exchange(1)) {
    g_app.call_start_tick = os::GetTickCount();
    os::SetTimer(window, QX_TIMER_CALL_TIME, 1000, nullptr);
  }
  if (s.bDisplayDisable) {
    qxScreenPowerSet(1);
    qxWindowToFront(window);
  }
  os::SetFocus(window);
}

// A ringing call that ends unanswered: logged as missed, the alert stops.
void missed_if_ringing() {
  if (!ringing()) return;
  qxCallLogAdd(QX_LOG_MISSED);
  g_app.call.incoming_kind = 0;
  qxCallAlert(0);
}

// The picture view or received video at CIF size goes back to the normal screen.
void picture_view_restore(os::HWND window) {
  if (!g_app.picture_view_shown && !qxCameraLinkCif()) return;
  g_app.picture_view_shown = 0;
  qxCameraLinkZoom(0);
  os::PostMessage(window, QXM_MAIN_RESTORE, 0, 0);
}

void hangup(os::HWND window) {
  g_app.call.dialling = 0;
  g_app.call.hanging_up = 1;
  qxCursorWait(1);
  qxBtnStatesUpdate(static_cast<int>(g_app.call.connected.load()));
  const uint32_t rang = g_app.call.incoming_kind.load();
  const bool voip = (g_app.call_medium == QX_CALL_VOIP && rang != QX_CALL_CELL) ||
                    (g_app.call_medium == 0 && rang == QX_CALL_VOIP);
  const bool cell = g_app.call_medium == QX_CALL_CELL || rang == QX_CALL_CELL;
  if (voip) {
    qxRingMediaStop();
    qxCommLinkCallHangup(static_cast<int>(rang));
  } else if (cell) {
    qxCellDrop();
  }
  missed_if_ringing();
  picture_view_restore(window);
  qxLcdStatusText(u"hanging up ...");
  if (qxTransferSecondStep()) {
    qxCommLinkHold();
    qxHoldBlinkToggle();
  }
}

void ended(os::HWND window, os::LPARAM kind) {
  const bool busy = g_app.call.dialling || g_app.call.connected || ringing();
  if (busy && ((g_app.call_medium == QX_CALL_VOIP && kind == QX_CALL_CELL) ||
               (g_app.call_medium == QX_CALL_CELL && kind == QX_CALL_VOIP)))
    return;
  g_rtcp_stats.jitter_ms = 0;
  g_rtcp_stats.packets_lost = 0;
  g_app.call.dialling = 0;
  g_app.call.connected = 0;
  g_app.call.hanging_up = 0;
  g_app.call.page_call = 0;
  picture_view_restore(window);
  timer_stop(window, QX_TIMER_CALL_TIME, &g_app_flags.call_timer);
  timer_stop(window, QX_TIMER_HOLD_BLINK, &g_app_flags.hold_blink);
  if (kind == QX_CALL_VOIP) {
    qxRingMediaStop();
    qxCommLinkCallEnded(static_cast<int>(kind), static_cast<int>(g_app.settings.bStandbyEna));
    if (g_app.device_model == 36) qxCommLinkRadioPath(0);
  } else if (kind == QX_CALL_CELL) {
    qxLineToneStop();
    qxScreenWake();
    qxCommIdleEnable(static_cast<int>(g_app.settings.bStandbyEna));
    qxCameraLinkZoom(0);
    qxSysColorSet(1);
  } else {
    return;
  }
  missed_if_ringing();
  qxDialBoxTonesEnd();
  g_app.caller_name[0] = 0;
  g_app.caller_uri[0] = 0;
  g_app.call_medium = 0;
  qxCursorWait(0);
  qxTrayImageSet(window, QX_TRAY_IMAGE_IDLE);
  qxBtnStatesUpdate(0);
  menu_bar_rebuild(window);
  if (!g_failure_shown) qxLcdStatusText(u"ready to connect");
  g_failure_shown = false;
  if (g_app.settings.bNotifySnd) qxEventSoundPlay(kDialClassName, 1, 0);
  if (g_app_flags.close_after_hangup.load()) os::PostMessage(window, os::WM_CLOSE, 0, 0);
  os::SetFocus(window);
}

// QXCMD_PREVIEW: the local preview on or off, out of a call or, with video sent and a
// camera, in a connected one; never while a call is set up or rings, or the phone is
// closing after a hang-up.
void preview(os::HWND window) {
  qxCommIdleTouch();
  const bool connected = g_app.call.connected.load() != 0;
  if (g_app.call.dialling.load() || ringing() || g_app_flags.close_after_hangup.load()) return;
  if (connected && !(g_app.settings.bVideoTx && g_app.camera_present.load())) return;
  const int on = qxCameraLinkPreviewToggle();
  if (!connected || !g_app.video_in_call) qxVideoViewSet(on);
  if (on && g_app.device_model == 106) {
    os::PostMessage(window, os::WM_COMMAND, QXBTN_ZOOM, 0);
    os::PostMessage(window, os::WM_COMMAND, QXBTN_ZOOM, 0);
  }
  menu_bar_rebuild(window);
}

void ring_bubble_show(int kind) {
  char16_t html[2048];
  char16_t caller[QX_TEXT_MAX];
  if (kind == QX_CALL_CELL) qxCellOperatorText(caller);
  else qxTextCopy(caller, g_app.caller_name);
  qxRingBubbleHtml(kind, caller, g_app.caller_uri, html, sizeof html / sizeof html[0]);
  g_ring_bubble.module = reinterpret_cast<os::HINSTANCE>(g_app.instance);
  g_ring_bubble.sink = g_app.main_window;
  g_ring_bubble.class_id = kRingClass;
  g_ring_bubble.id = QX_RING_BUBBLE_ID;
  g_ring_bubble.duration = 0;
  g_ring_bubble.icon_id = kRingIcon;
  qxNotifyAdd(&g_ring_bubble, kTitle, html);
}

}  // namespace

void qxRingBubbleHtml(int kind, const char16_t* name, const char16_t* uri, char16_t* out, size_t capacity) {
  if (out == nullptr || capacity == 0) return;
  char16_t safe_name[QX_TEXT_MAX * 6];
  qxHtmlEscape(name != nullptr ? name : u"", safe_name, sizeof safe_name / sizeof safe_name[0]);
  const int answer = static_cast<int>(QXBTN_TALK);
  const int ignore = static_cast<int>(QXBTN_IGNORE);
  if (kind == QX_CALL_CELL) {
    os::WFormat(out, capacity,
                u"<html><body text=#0000FF bgcolor=#ffffff>\t<b>Incoming cellular call from:</b>\t<br>\t<br>\t"
                u"<font color=#800000>%s</font>\t<br>\t<br>\t<div align=right>\t<input type=button name='cmd:%d' "
                u"value='Answer'>\t<input type=button name='cmd:%d' value='Ignore'>\t</div>\t</body></html>",
                safe_name, answer, ignore);
    return;
  }
  // The address up to (not including) its last at-sign.
  char16_t address[QX_TEXT_MAX];
  qxTextCopy(address, uri);
  size_t at = SIZE_MAX;
  for (size_t i = 0; address[i] != 0; ++i)
    if (address[i] == u'@') at = i;
  if (at != SIZE_MAX) address[at] = 0;
  char16_t safe_address[QX_TEXT_MAX * 6];
  qxHtmlEscape(address, safe_address, sizeof safe_address / sizeof safe_address[0]);
  os::WFormat(out, capacity,
              u"<html><body text=#0000FF bgcolor=#ffffff>\t<b>Incoming VoIP call from:</b>\t<br>\t<br>\t"
              u"<font color=#800000>%s</font>\t<br>\t<font color=#800000>%s</font>\t<br>\t<br>\t<div "
              u"align=right>\t<input type=button name='cmd:%d' value='Answer'>\t<input type=button "
              u"name='cmd:%d' value='Ignore'>\t</div>\t</body></html>",
              safe_name, safe_address, answer, ignore);
}

bool qxRingBubbleShown() { return g_ring_bubble.shown != 0; }

void qxCallAlert(int kind) {
  const AppSettings& s = g_app.settings;
  os::HWND window = g_app.main_window;
  if (kind == QX_CALL_VOIP || kind == QX_CALL_CELL) {
    qxCallDialogsClose();
    if (s.bVibrator) qxVibrate(kRingVibrateMs);
    if (g_app.device_model == 135) qxLineToneStart(1, u"\\windows\\Phone.wav", 0);
    // A VoIP caller's own ring sound, when one was fetched, plays in place of the ringing.
    else if (s.bNotifySnd && kind == QX_CALL_VOIP) qxRingAlertSoundPlay(kRingClassName);
    else if (s.bNotifySnd) qxEventSoundPlay(kRingClassName, 1, 1);
    if (!g_app_flags.ring_blink.exchange(1)) os::SetTimer(window, QX_TIMER_RING_BLINK, 500, nullptr);
    qxWindowToFront(window);
    if (!s.bAutoAnswer && s.bBubbles) ring_bubble_show(kind);
  } else {
    if (s.bVibrator) qxVibrate(0);
    qxEventSoundPlay(nullptr, 1, 0);
    if (g_app.device_model == 135) qxLineToneStop();
    timer_stop(window, QX_TIMER_RING_BLINK, &g_app_flags.ring_blink);
    // The bubble goes whenever it is up, also when the settings changed while it rang.
    qxNotifyRemove(&g_ring_bubble);
  }
  g_app_flags.blink_phase = kind;
  qxLcdStatusHighlight(kind != 0 ? 1 : 0);
}

void qxCallDialogsDismiss() {
  for (os::HWND dialog : {g_app.call.about_dialog, g_app.call.options_dialog, g_app.call.configuration_dialog})
    if (dialog != nullptr && os::IsWindow(dialog)) os::PostMessage(dialog, os::WM_COMMAND, os::IDOK, 0);
  qxCallLogClose();
  qxSpeedDialClose();
  preview_end();
}

void qxCallDialogsClose() {
  qxCallDialogsDismiss();
  qxVideoViewSet(0);
}

void qxCallStatusShown() {
  if (g_app.call.dialling.load() && !g_app.call.connected.load()) g_failure_shown = true;
}

bool qxCallCloseAsk(os::HWND window) {
  const bool in_call = g_app.call.connected || g_app.call.incoming_kind || g_app.call.hanging_up;
  if (!in_call || g_app.call.media_idle) return false;
  const int answer = os::MessageBox(window, u"You are currently in a call.\n\nAre you sure you want to hang up?\n",
                                    kTitle, os::MB_YESNO | os::MB_ICONEXCLAMATION);
  if (answer == os::IDYES) {
    g_app_flags.close_after_hangup = 1;
    os::PostMessage(window, os::WM_COMMAND, QXCMD_HANGUP, QX_CALL_VOIP);
  }
  return true;
}

int qxCallCommand(os::HWND window, unsigned id, os::LPARAM lParam) {
  switch (id) {
    case QXCMD_DIAL: dial(window); return 1;
    case QXCMD_INCOMING_CALL: incoming(window, lParam); return 1;
    case QXCMD_CALL_CONNECTED: connected(window, lParam); return 1;
    case QXCMD_HANGUP: hangup(window); return 1;
    case QXCMD_CALL_ENDED: ended(window, lParam); return 1;
    case QXCMD_PREVIEW: preview(window); return 1;
    default: return 0;
  }
}

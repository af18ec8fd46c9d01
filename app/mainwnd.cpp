// The main window's message dispatch, its window-level messages, the private messages and
// the orderly shutdown.
#include "app/mainwnd.h"

#include "app/call_control.h"
#include "app/camera.h"
#include "app/chat_panel.h"
#include "app/comm_events.h"
#include "app/commands.h"
#include "app/dialing.h"
#include "app/hwkeys.h"
#include "app/idle.h"
#include "app/keypad.h"
#include "app/lcd.h"
#include "app/menus.h"
#include "app/messages.h"
#include "app/panels.h"
#include "app/screen.h"
#include "app/settings.h"
#include "app/startup.h"
#include "app/state.h"
#include "os/gdi/gdi.h"
#include "platform/cellular.h"
#include "platform/device_model.h"
#include "platform/fetch.h"
#include "platform/netinfo.h"
#include "platform/splash.h"
#include "platform/tones.h"
#include "platform/vibrate.h"
#include "platform/widgets.h"

const char16_t QX_MAIN_CLASS[] = u"ZenvaroDuvra";
const char16_t QX_MAIN_TITLE[] = u"Zenvaro Duvra\u2122";

namespace {

constexpr os::UINT WM_SETTINGCHANGE_SIP = 224;       // input panel changed
constexpr os::UINT WM_SETTINGCHANGE_SCREEN = 0x3002;  // screen changed

bool call_busy() {
  return g_app.call.connected || g_app.call.dialling || g_app.call.incoming_kind;
}

void call_request(os::HWND window, os::WPARAM wParam, os::LPARAM lParam) {
  if (call_busy()) return;
  qxWindowToFront(window);
  char16_t text[QX_TEXT_MAX] = {};
  auto sender = reinterpret_cast<os::HWND>(lParam);
  if (sender != nullptr && os::IsWindow(sender)) os::GetWindowText(sender, text, QX_TEXT_MAX);
  text[QX_TEXT_MAX - 1] = 0;
  if (wParam == 0) {
    g_app.settings.bAutoAnswer = 1;
    qxDialBoxSet(qxDialBoxTail(g_app.dial_box));
    return;
  }
  if (qxTextEqual(text, u"-n")) return;
  g_app.dial_on_start = 1;
  qxDialRequest(text, qxDialUseVoip() ? QX_CALL_VOIP : QX_CALL_CELL, 1);
  qxDialBoxSet(qxDialBoxTail(g_app.dial_box));
}

// The picture view or received video at CIF size fills the window.
bool full_view() { return g_app.picture_view_shown || qxCameraLinkCif(); }

// {A877D65F-239C-47a7-9304-0D347F580408}: the notification class of a received message.
const char16_t kMessageSoundClass[] = u"{A877D65F-239C-47a7-9304-0D347F580408}";

// The oldest received SMS, when there is one, goes to the text panel with a vibration and
// the message sound.
void sms_received() {
  char16_t sender[QX_TEXT_MAX] = {};
  char16_t text[QX_TEXT_MAX] = {};
  uint8_t received_at[16] = {};
  if (!qxSmsPop(sender, text, received_at)) return;
  sender[QX_TEXT_MAX - 1] = 0;
  text[QX_TEXT_MAX - 1] = 0;
  if (sender[0] == 0) qxTextCopy(sender, u"Unknown caller");
  qxTextCopy(g_app.sms_text, text);
  qxTextPanelPost(sender, text, 1);
  if (g_app.settings.bVibrator) qxVibrate(200);
  if (g_app.settings.bNotifySnd) qxEventSoundPlay(kMessageSoundClass, 1, 0);
}

os::LRESULT command(os::HWND window, os::UINT message, os::WPARAM wParam, os::LPARAM lParam) {
  // The keypad, the text panel's buttons and the transfer keys come first.
  if (qxCmdPreHandle(g_app.instance, window, wParam, lParam)) {
    qxCommIdleTouch();
    return 0;
  }
  const unsigned id = os::LOWORD(wParam);
  if (id == 1) {  // the title bar's OK button
    os::SendMessage(window, os::WM_ACTIVATE, os::WA_INACTIVE, reinterpret_cast<os::LPARAM>(window));
    os::ShowWindow(window, os::SW_HIDE);
    return 0;
  }
  if (qxMenuCommand(window, id)) return 0;
  if (qxScreenCommand(id, lParam)) return 0;
  if (qxCallCommand(window, id, lParam)) return 0;
  if (qxCommEventCommand(window, id, lParam)) return 0;
  return os::DefWindowProc(window, message, wParam, lParam);
}

// A notice's data (the record lParam points at, the caller texts) is ready before its
// command is handled and handed back after. A command that should carry a record but whose
// lParam the notices do not vouch for (posted by another program, or posted twice) is
// dropped without reading or freeing anything.
os::LRESULT on_command(os::HWND window, os::UINT message, os::WPARAM wParam, os::LPARAM lParam) {
  const unsigned id = os::LOWORD(wParam);
  if (!qxCommNoticeBegin(id, lParam)) return 0;
  const os::LRESULT result = command(window, message, wParam, lParam);
  qxCommNoticeDone(id, lParam);
  return result;
}

}  // namespace

// From another program the main window takes only what the system's programs send it: the
// second start's hand-over and the contacts add-in's dial request (QXM_CALL_REQUEST), the
// updater's close, and the commands of its keys and menus. Its own start-up messages and
// the user agent's notices (false call states, a false call-log entry) come only from
// inside, and so do the commands whose lParam is a record.
bool qxMainOutsideAllowed(os::HWND, os::UINT message, os::WPARAM wParam, os::LPARAM) {
  if (message >= os::WM_USER) return message == QXM_CALL_REQUEST;
  if (message != os::WM_COMMAND) return true;
  const unsigned id = os::LOWORD(wParam);
  const bool notice = id >= QXCMD_INCOMING_CALL && id <= QXCMD_PEER_TEXT_B && id != QXCMD_HANGUP;
  return !notice && !qxNoticeCarriesRecord(id);
}

void qxAppInit(os::HWND window) {
  if (g_app_flags.initialised) return;  // the controls exist once: a repeat makes nothing new
  g_app_flags.initialised = 1;
  qxDevIdGet(g_app.device_id, 0);
  qxSettingsSave();
  qxCursorWait(1);
  qxSplashShow(1, u"... init app ...");
  qxMainControlsCreate(g_app.instance, window);
  qxDialBoxSet(g_app.app_name);
  qxLcdStatusText(u"loading application ...");
  qxLcdCallTime(os::GetTickCount());
  qxBtnStatesUpdate(g_app.call.connected);
  qxProxyAddrLoad();
  qxMenusInstall();
  if (!g_app_flags.start_hidden) qxMenuBarCreate(window);
  qxTrayIconShow(window, QX_TRAY_IMAGE_WAIT);
  qxKeyInputInstall(window);
  os::ShowWindow(window, g_app_flags.start_hidden ? os::SW_HIDE : os::SW_SHOW);
  os::InvalidateRect(window, nullptr, true);
  os::PostMessage(window, QXM_STAGE_DONE, 0, 0);
}

void qxMainShutdown(os::HWND window) {
  qxSplashClose();
  qxCursorWait(1);
  qxSettingsSave();
  if (g_app.sms_open) {
    qxSmsClose();
    g_app.sms_open = 0;
  }
  qxCameraLinkPreviewStop();
  qxStartupStop();
  // The ring-media download and the sounds run on threads of their own: they end here, while
  // everything they use is still there, instead of running on into the program's exit.
  qxFetchShutdown();
  qxLineToneStop();
  qxVibrateStop();
  qxTrayIconRemove(window);
  qxKeyInputRemove(window);
  // The WLAN signal is no longer shown: its timer and the WLAN information end here.
  if (g_app_flags.signal_timer.exchange(0)) {
    os::KillTimer(window, QX_TIMER_SIGNAL);
    qxWlanClose();
  }
  qxMainControlsDestroy();
  if (os::HWND bar = g_app.call.menu_bar_window) os::DestroyWindow(bar);
  g_app.call.menu_bar_window = nullptr;
  qxCursorWait(0);
  os::DestroyWindow(window);
}

os::LRESULT qxMainWndProc(os::HWND window, os::UINT message, os::WPARAM wParam, os::LPARAM lParam) {
  switch (message) {
    case os::WM_CREATE:
      qxSplashShow(1, u"... initializing ...");
      if (!g_app_flags.start_hidden) qxMenuBarCreate(window);
      return 0;
    case os::WM_DESTROY:
      os::PostQuitMessage(0);
      return 0;
    case os::WM_SIZE: {
      int scale = g_app.screen_scale > 0 ? g_app.screen_scale : 1;
      g_app.client_width = static_cast<int>(os::LOWORD(static_cast<uintptr_t>(lParam))) / scale;
      g_app.client_height = static_cast<int>(os::HIWORD(static_cast<uintptr_t>(lParam))) / scale;
      qxLayoutUpdate(0);
      return 0;
    }
    case os::WM_ACTIVATE:
      // Received video is drawn only while the window is the active one.
      if (os::LOWORD(wParam) != os::WA_ACTIVE) {
        qxVideoDrawEnable(0);
        return 0;
      }
      qxVideoDrawEnable(1);
      if (g_app.call.connected) os::SetFocus(window);
      return 0;
    case os::WM_SETFOCUS:
    case os::WM_KILLFOCUS:
      return 0;
    case os::WM_PAINT:
      if (full_view()) return os::DefWindowProc(window, message, wParam, lParam);
      qxMainPaint(g_app.instance, window);
      return 0;
    case os::WM_CLOSE: {
      // The shutdown waits for the user agent's last requests while serving messages: a
      // close request that arrives meanwhile is already being carried out.
      static bool closing = false;
      if (closing) return 0;
      // Inside a wait of the re-registration's start or stop it comes again once that is over.
      if (qxStartupDeferClose()) return 0;
      // A termination signal asks nobody: the shutdown ends the call (BYE or CANCEL),
      // unregisters and ends the program.
      if (!os::TerminateRequested() && qxCallCloseAsk(window)) return 0;
      closing = true;
      qxMainShutdown(window);
      closing = false;
      return 0;
    }
    case os::WM_SETTINGCHANGE:
      if (wParam == WM_SETTINGCHANGE_SIP) qxTextPanelLayout();
      else if (wParam == WM_SETTINGCHANGE_SCREEN) qxLayoutUpdate(1);
      return 0;
    case os::WM_DRAWITEM: {
      auto* item = reinterpret_cast<const os::DRAWITEMSTRUCT*>(lParam);
      if (item != nullptr) qxBtnDraw(item->CtlID, item);
      return 1;
    }
    case os::WM_NOTIFY:
      qxChatPanelNotify(reinterpret_cast<const os::NMHDR*>(lParam));
      return 0;
    case os::WM_SYSKEYUP:
      return 0;
    case os::WM_KEYDOWN:
      qxMainKeyDown(window, wParam);
      return 0;
    case os::WM_KEYUP:
      qxMainKeyUp(window, wParam, lParam);
      return 0;
    case os::WM_CHAR:
      qxMainChar(window, wParam);
      return 0;
    case os::WM_HOTKEY:
      qxMainHotKey(window, wParam);
      return 0;
    case os::WM_SYSKEYDOWN:
    case os::WM_MOUSEMOVE:
      if (g_app.device_model == 135 && wParam == 18) os::PostMessage(window, os::WM_COMMAND, QXCMD_PREVIEW, 0);
      return 0;
    case os::WM_COMMAND:
      return on_command(window, message, wParam, lParam);
    case os::WM_TIMER:
      qxMainTimer(window, wParam);
      return 0;
    case os::WM_CTLCOLOREDIT:
    case os::WM_CTLCOLORBTN:
    case os::WM_CTLCOLORSTATIC:
      return reinterpret_cast<os::LRESULT>(
          qxCtlColor(reinterpret_cast<os::HDC>(wParam), reinterpret_cast<os::HWND>(lParam)));
    case os::WM_DEVICECHANGE:
      qxMainDeviceChange(window, wParam, lParam);
      return 0;
    case os::WM_HELP:
      qxHelpOpen(u"PegHelp.exe", u"Duvra.htm#Main_Contents");
      return 0;
    case os::WM_LBUTTONDOWN:
      qxCommIdleTouch();
      // A tap on the picture or the enlarged video brings the normal view back.
      if (full_view()) os::PostMessage(window, os::WM_COMMAND, QXBTN_ZOOM, 0);
      return 0;
    case QXM_APP_INIT:
      qxAppInit(window);
      return 0;
    case QXM_STAGE_DONE:
      qxStageDone(window);
      return 0;
    case QXM_TRAY_NOTIFY:
      if (lParam == os::WM_LBUTTONDOWN && (wParam == QX_TRAY_IMAGE_IDLE || wParam == QX_TRAY_IMAGE_WAIT ||
                                           wParam == QX_TRAY_IMAGE_BUSY))
        qxWindowToFront(window);
      return 0;
    case QXM_CALL_REQUEST:
      call_request(window, wParam, lParam);
      return 0;
    case QXM_SMS_RECEIVED:
      sms_received();
      return 0;
    case QXM_MAIN_RESTORE:
      qxMainScreenRestore();
      if (g_command_hooks.menu_bar_build != nullptr) g_command_hooks.menu_bar_build(window);
      os::SetFocus(window);
      qxCameraLinkCifClear();
      return 0;
    case QXM_RING_MEDIA_READY:
      qxRingMediaReady(lParam);
      return 0;
    default:
      return os::DefWindowProc(window, message, wParam, lParam);
  }
}

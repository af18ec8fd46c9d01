// The main window's menu commands, the after-dialog steps and the timers (see commands.h).
#include "app/commands.h"

#include <atomic>

#include "app/about_dlg.h"
#include "app/camera.h"
#include "app/comm_events.h"
#include "app/dialog_templates.h"
#include "app/dialing.h"
#include "app/idle.h"
#include "app/lcd.h"
#include "app/mainwnd.h"
#include "app/options_dlg.h"
#include "app/panels.h"
#include "app/postdial.h"
#include "app/provision.h"
#include "app/screen.h"
#include "app/settings.h"
#include "app/startup.h"
#include "app/state.h"
#include "os/user/dialog.h"
#include "os/kernel/text.h"
#include "platform/cellular.h"
#include "platform/display.h"
#include "platform/netinfo.h"
#include "platform/process.h"

// Runs the menu commands, dialogs and timer ticks that the main window hands over, acting on the
// shared g_app state and the timer flags in g_app_flags. A command goes to qxMenuCommand, which
// opens a dialog, posts a message or calls a menu hook. The Options and Configuration dialogs have
// their settings saved before any call of qxSettingsApply, which brings communication up to date
// with them. A timer id goes to qxMainTimer, whose blink and signal handlers redraw the status
// display from the current call and network state. The last tray image is kept here for later icon
// calls.
QxCommandHooks g_command_hooks = {};

namespace {

const char16_t kAllSystemsGo[] = u"... all systems go, Orlek ...";
std::atomic<uint32_t> g_tray_image{QX_TRAY_IMAGE_IDLE};

void timer_stop(os::HWND window, uintptr_t id, std::atomic<int>* running) {
  // The flag is read and cleared in one step, so a timer that was already stopped is not killed a
  // second time.
  if (running->exchange(0)) os::KillTimer(window, id);
}

// A tick stops the timer and starts it again for 500 ms while a call is incoming and not
// connected, so the blinking ends by itself on the first tick after that changes. A tick that
// arrives with the flag already clear returns without touching the icon.
void ring_blink(os::HWND window) {
  if (!g_app_flags.ring_blink.load()) return;
  timer_stop(window, QX_TIMER_RING_BLINK, &g_app_flags.ring_blink);
  const bool connected = g_app.call.connected.load() != 0;
  // Puts back the resting image first. The branch below overrides it while the ringing goes on, so
  // this is the image that stays once the blink ends.
  qxTrayImageSet(window, connected ? QX_TRAY_IMAGE_WAIT : QX_TRAY_IMAGE_IDLE);
  if (g_app.call.incoming_kind.load() != 0 && !connected) {
    g_app_flags.ring_blink = 1;
    os::SetTimer(window, QX_TIMER_RING_BLINK, 500, nullptr);
    // The phase flips from tick to tick: 0 becomes 1, with the highlight and the WAIT image, and
    // the next tick goes back to 0, with the BUSY image.
    const int phase = g_app_flags.blink_phase.load() ? 0 : 1;
    g_app_flags.blink_phase = phase;
    qxLcdStatusHighlight(phase);
    qxTrayImageSet(window, phase ? QX_TRAY_IMAGE_WAIT : QX_TRAY_IMAGE_BUSY);
  } else {
    // The blink ended: the status line is not left highlighted.
    g_app_flags.blink_phase = 0;
    qxLcdStatusHighlight(0);
  }
}

// The WLAN bar, then the service indicator. The cellular line's flags are never set in this
// system, so only the VoIP form is ever shown; the cellular forms are those of a line that
// is available (a line with no cellular call is let go: "SIM not available") or open under
// the phone dialer (the voicemail line, the cellular bar and the medium a dial would take).
void signal_tick() {
  int percent = 0;
  qxWlanSignalGet(&percent);
  // Stored before the service text is made, because qxDialUseVoip picks the medium by this figure.
  g_app.wlan_signal = percent;
  qxWlanSignalShow(percent);
  const char16_t* registered = g_app.registered.load() ? u"/R" : u"";
  char16_t service[QX_TEXT_MAX];
  if (g_app.cell_available && g_app.call_medium != QX_CALL_CELL && g_app.call.incoming_kind.load() != QX_CALL_CELL) {
    qxCellStop();
    g_app.cell_line_open = 0;
    char16_t line[QX_TEXT_MAX];
    qxTextCopy(line, u"SIM not available");
    qxLcdLine2Set(line);
  }
  if (g_app.settings.bPhoneDialer && g_app.cell_line_open) {
    qxVoicemailShow();
    int cell = 0;
    qxCellSignalGet(&cell);
    qxCellSignalShow(cell);
    os::WFormat(service, QX_TEXT_MAX, u"%s%s", qxDialUseVoip() ? u"VoIP" : u"Cell", registered);
    qxLcdServiceSet(service);
    return;
  }
  os::WFormat(service, QX_TEXT_MAX, u"%s%s", u"VoIP", registered);
  qxLcdServiceSet(service);
  qxCellSignalShow(0);
}

void about_run(os::HWND window) {
  qxCommIdleTouch();
  qxDialogTemplatesRegister();
  os::DialogBoxParam(nullptr, QX_DLG_ABOUT, window, qxAboutDlgProc, 0);
}

void configuration_run(os::HWND window) {
  // Taken before the dialog opens, so the last line can tell TFTP being switched on from TFTP
  // already on: 0 before, 1 after and a server name set starts provisioning, while 1 before does
  // not.
  const uint32_t was = g_app.settings.bUseTFTP;
  qxDialogTemplatesRegister();
  const os::INT_PTR result = os::DialogBoxParam(nullptr, QX_DLG_CONFIG, window, qxProvisionDlgProc, 0);
  // A result of 0 or less, which includes the -1 of a dialog that could not be created, ends here
  // with nothing saved.
  if (result <= 0) return;
  qxSettingsSave();
  const AppSettings& s = g_app.settings;
  if (!was && s.bUseTFTP && s.szTFTPserver[0] != 0) qxSettingsApply(window, 1);
}

void options_run(os::HWND window) {
  qxCommIdleTouch();
  const uint32_t was = g_app.settings.bUseTFTP;
  qxLcdStatusText(kAllSystemsGo);
  qxDialogTemplatesRegister();
  os::DialogBoxParam(nullptr, QX_DLG_OPTIONS, window, qxOptionsDlgProc, 0);
  qxSettingsSave();
  // A reference, not a copy: the lines after qxSettingsApply read the settings as they stand once
  // provisioning has run.
  const AppSettings& s = g_app.settings;
  // The camera opens next time with the picture the user set; the keypad shows the normal
  // star and hash keys.
  qxCameraLinkParams(0, 0, static_cast<int>(s.dwVidBrightness), static_cast<int>(s.dwVidContrast));
  qxDotKeyModeSet(0);
  qxSettingsApply(window, !was && s.bUseTFTP && s.szTFTPserver[0] != 0);
  g_app.camera_present = 0;
  qxCameraLinkHalfRate(s.bVideoTx && s.bVideoRxCIF ? 1 : 0);
  qxSignalBarsLayout();
}

}  // namespace

int qxPanelShownGet() { return g_app_flags.panel_timer.load(); }

uint32_t qxTrayImageGet() { return g_tray_image.load(); }

void qxTrayImageSet(os::HWND window, uint32_t image) {
  // Stored with the icon change so that qxTrayIconRemove later names the image last asked for.
  g_tray_image = image;
  qxTrayIconModify(reinterpret_cast<os::HINSTANCE>(g_app.instance), window, QX_TRAY_ICON_ID, image, QXM_TRAY_NOTIFY);
}

void qxTrayIconShow(os::HWND window, uint32_t image) {
  g_tray_image = image;
  qxTrayIconAdd(reinterpret_cast<os::HINSTANCE>(g_app.instance), window, QX_TRAY_ICON_ID, image, QXM_TRAY_NOTIFY);
}

void qxTrayIconRemove(os::HWND window) {
  qxTrayIconDelete(reinterpret_cast<os::HINSTANCE>(g_app.instance), window, QX_TRAY_ICON_ID, g_tray_image.load(),
                   QXM_TRAY_NOTIFY);
}

void qxHelpOpen(const char16_t* program, const char16_t* topic) { qxProcessRun(program, topic, 0, 0); }

void qxSettingsApply(os::HWND, int provision) {
  // Provisioning runs before the proxy address is loaded and the link reconfigured, so both steps
  // follow any settings it brings in.
  if (provision) {
    qxLcdStatusText(u"loading configuration ...");
    qxProvisionTftp();
  }
  qxLcdStatusText(u"loading communication ...");
  qxProxyAddrLoad();
  qxCommLinkReconfigure();
  qxLcdStatusText(kAllSystemsGo);
}

bool qxMenuCommand(os::HWND window, unsigned id) {
  switch (id) {
    case QXCMD_PHONE_SETTINGS: qxCtlPanelPhoneOpen(); return true;
    case QXCMD_CONFIGURATION: configuration_run(window); return true;
    case QXCMD_ABOUT: about_run(window); return true;
    // Posted rather than sent, so this command has returned before the window handles the close.
    case QXCMD_EXIT: os::PostMessage(window, os::WM_CLOSE, 0, 0); return true;
    case QXCMD_OPTIONS: options_run(window); return true;
    case QXCMD_HELP: qxHelpOpen(u"peghelp.exe", u"file:Duvra.htm#Main_Contents"); return true;
    case QXCMD_UPDATES:
      qxCommIdleTouch();
      qxUpdaterStart(g_app.program_folder, QX_MAIN_CLASS, 1);
      return true;
    case QXCMD_MAIN_MENU:
      qxCommIdleTouch();
      if (g_command_hooks.main_menu_show != nullptr) g_command_hooks.main_menu_show(window);
      return true;
    case QXCMD_LEFT_KEY:
      qxCommIdleTouch();
      if (g_command_hooks.call_menu_show != nullptr) g_command_hooks.call_menu_show(window);
      return true;
    default: return false;
  }
}

void qxMainTimer(os::HWND window, uintptr_t timer_id) {
  switch (timer_id) {
    case QX_TIMER_PANEL:
      qxSliderPanelShow(0);
      // Makes the panel timer one-shot; clearing its flag also turns qxPanelShownGet to 0.
      timer_stop(window, QX_TIMER_PANEL, &g_app_flags.panel_timer);
      return;
    case QX_TIMER_RING_BLINK: ring_blink(window); return;
    case QX_TIMER_CALL_TIME: qxLcdCallTime(g_app.call_start_tick); return;
    case QX_TIMER_HOLD_BLINK: qxLcdInvertToggle(); return;
    case QX_TIMER_SIGNAL: signal_tick(); return;
    case QX_TIMER_POSTDIAL:
      qxPostDialTick();
      return;
    default: return;
  }
}

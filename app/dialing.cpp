// VoIP test and the dial request.
#include "app/dialing.h"

#include "app/lcd.h"
#include "app/state.h"

int qxDialUseVoip() {
  if (!g_app.network_up || g_app.service_unavailable) return 0;
  if (!g_app.registered && !g_app.settings.bSIPdirectDial) return 0;
  const bool cell_takes = g_app.settings.bPhoneDialer && g_app.cell_line_open;
  if (!cell_takes) return 1;
  if (g_app.wlan_signal > 30) return 1;
  return (g_app.wlan_signal == 0 && g_app.settings.bAutoWAN && g_app.registered) ? 1 : 0;
}

void qxDialRequest(const char16_t* number, int kind, int) {
  if (g_app.call.connected || g_app.call.dialling || g_app.call.hanging_up) return;
  if (number != nullptr && number[0] != 0) {
    qxTextCopy(g_app.dial_box, number);
    qxDialBoxSet(qxDialBoxTail(g_app.dial_box));
  }
  g_app.call.dialling = 1;
  os::PostMessage(g_app.main_window, os::WM_COMMAND, QXCMD_DIAL, kind);
}

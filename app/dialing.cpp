// VoIP test, dialing location, default codes, the dial request and the two counters.
#include "app/dialing.h"

#include "app/lcd.h"
#include "app/settings.h"
#include "app/state.h"
#include "platform/dialing.h"
#include "platform/registry.h"

namespace {

// Chooses between VoIP and cellular from the network, registration and signal state in g_app, and
// carries that choice into the handheld's dialing location in the registry. A dial request passes
// through three steps: the number goes into the dial box, is formatted if asked, and is then
// posted to the main window, which does the dialing. The missed-call and voicemail counts are read
// from the registry at each call and not cached here.
const char16_t kDialKey[] = u"\\ControlPanel\\Dial";
const char16_t kAddrBookBase[] = u"SOFTWARE\\Microsoft\\";
const char16_t kAddrBook[] = u"AddrBook";

// The decimal value of the text's leading digits; an empty text reads as 1. Digits past
// nine are not read, so a long text cannot overflow the result.
int code_from(const char16_t* text) {
  if (text[0] == 0) return 1;
  int value = 0;
  // "415" gives 415, and "+1" gives 0 because reading stops at its first character. Nine digits
  // reach at most 999999999, which fits an int.
  for (int i = 0; i < 9 && text[i] >= u'0' && text[i] <= u'9'; ++i) value = value * 10 + (text[i] - u'0');
  return value;
}

}  // namespace

int qxDialUseVoip() {
  if (!g_app.network_up || g_app.service_unavailable) return 0;
  if (!g_app.registered && !g_app.settings.bSIPdirectDial) return 0;
  const bool cell_takes = g_app.settings.bPhoneDialer && g_app.cell_line_open;
  if (!cell_takes) return 1;
  // With the cellular line open, a signal of 31 or more picks VoIP and 1 to 30 leaves the call to
  // cellular. A signal of exactly 0 picks VoIP again, but just with bAutoWAN set and a
  // registration; direct dialing is not enough there.
  if (g_app.wlan_signal > 30) return 1;
  return (g_app.wlan_signal == 0 && g_app.settings.bAutoWAN && g_app.registered) ? 1 : 0;
}

void qxDialLocationSet() {
  if (qxDialUseVoip()) {
    qxRegWriteDword(os::HKEY_CURRENT_USER, kDialKey, u"", u"CurrentLoc", g_app.settings.dwDialProfile);
    return;
  }
  uint32_t count = qxRegReadDword(os::HKEY_CURRENT_USER, kDialKey, u"", u"HighLocID", 2);
  // A location count from the registry is bounded before it is walked.
  if (count > 1000) count = 1000;
  for (uint32_t n = 0; n < count; ++n) {
    char16_t name_value[12];
    char16_t digits[12];
    int k = 0;
    uint32_t v = n;
    do {
      // The digits come out lowest first, so 120 is held as "021" and the loop below turns it
      // round. Zero still yields one digit because the test is at the end.
      digits[k++] = static_cast<char16_t>(u'0' + v % 10);
      v /= 10;
    } while (v != 0);
    int m = 0;
    while (k > 0) name_value[m++] = digits[--k];
    name_value[m] = 0;
    char16_t names[QX_TEXT_MAX] = {};
    qxRegReadMultiString(os::HKEY_CURRENT_USER, kDialKey, u"\\Locations", name_value, u"", names, sizeof names);
    if (qxTextEqual(names, u"Mobile")) {
      qxRegWriteDword(os::HKEY_CURRENT_USER, kDialKey, u"", u"CurrentLoc", n);
      return;
    }
  }
}

int qxDialCountryGet() {
  char16_t text[QX_TEXT_MAX] = {};
  qxRegReadString(os::HKEY_LOCAL_MACHINE, kAddrBookBase, kAddrBook, u"Default_Country", u"1", text, sizeof text);
  return code_from(text);
}

int qxDialAreaGet() {
  char16_t text[QX_TEXT_MAX] = {};
  qxRegReadString(os::HKEY_LOCAL_MACHINE, kAddrBookBase, kAddrBook, u"Default_Area", u"415", text, sizeof text);
  return code_from(text);
}

void qxDialRequest(const char16_t* number, int kind, int translate) {
  if (g_app.call.connected || g_app.call.dialling || g_app.call.hanging_up) return;
  if (number != nullptr && number[0] != 0) {
    qxTextCopy(g_app.dial_box, number);
    qxDialBoxSet(qxDialBoxTail(g_app.dial_box));
  }
  if (translate) {
    // The location is set before the number is formatted, so that the formatting runs under the
    // rules of the path the call would take.
    if (g_app.settings.bPhoneDialer && g_app.cell_line_open) qxDialLocationSet();
    qxDialNumberFormat(reinterpret_cast<void*>(g_app.instance), g_app.dial_box, qxDialCountryGet());
    qxDialBoxSet(qxDialBoxTail(g_app.dial_box));
  }
  // Set before the post: a second request made before the main window handles QXCMD_DIAL is turned
  // away by the test at the top.
  g_app.call.dialling = 1;
  os::PostMessage(g_app.main_window, os::WM_COMMAND, QXCMD_DIAL, kind);
}

uint32_t qxMissedCount(int write, int reset) {
  uint32_t value = qxRegReadDword(os::HKEY_CURRENT_USER, QX_SETTINGS_BASE, QX_SETTINGS_SUB, u"dwMissed", 0);
  if (!write) return value;
  // A stored 4 becomes 5, or 0 with reset; reset has no effect when write is clear.
  value = reset ? 0 : value + 1;
  qxRegWriteDword(os::HKEY_CURRENT_USER, QX_SETTINGS_BASE, QX_SETTINGS_SUB, u"dwMissed", value);
  return value;
}

uint32_t qxVoicemailCountGet() {
  return qxRegReadDword(os::HKEY_CURRENT_USER, u"System\\State\\Messages\\vmail\\Total\\Unread", u"", u"Count", 0);
}

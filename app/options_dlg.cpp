// The Options dialog and its two pages (see options_dlg.h).
#include "app/options_dlg.h"

#include <cstdio>
#include <string>

#include "app/camera.h"
#include "app/commands.h"
#include "app/dialog_templates.h"
#include "app/idle.h"
#include "app/lcd.h"
#include "app/mainwnd.h"
#include "app/screen.h"
#include "app/settings.h"
#include "app/state.h"
#include "os/user/controls.h"
#include "os/gdi/gdi.h"
#include "os/user/menu.h"
#include "os/net/net.h"
#include "os/shell/shell.h"
#include "os/kernel/text.h"
#include "platform/device_model.h"
#include "platform/dialing.h"
#include "platform/draw.h"
#include "platform/display.h"
#include "platform/netinfo.h"
#include "platform/registry.h"
#include "platform/tones.h"
#include "platform/widgets.h"

namespace {

// Page 0 is General and page 1 is Comms. qxOptionsPageShow finds the page to hide as 1 - page, so
// a third page would need more than a larger number here.
constexpr int kPages = 2;

// The state of the one open dialog, cleared by dialog_init at each opening. A page handle stays
// null until its tab is first shown, and null is what the closing and checking code takes as
// "nothing typed there".
struct Options {
  os::HWND dialog = nullptr;
  os::HWND tab = nullptr;
  os::HWND pages[kPages] = {};
  // The template each page was created from. It is kept because WM_SIZE must fit the page by its
  // own layout, even if the screen shape has changed since and page_template() would now pick
  // another.
  int page_template[kPages] = {};
  // The Standby box works on this copy, since idle handling is switched off while the dialog is
  // open. dialog_end writes it back to bStandbyEna.
  uint32_t standby_copy = 0;
};
Options g_opt;

// ---- Tables -----------------------------------------------------------------------------

const uint32_t kStandbyMinutes[] = {1, 2, 3, 4, 5, 6, 8, 10, 15, 20};

// The position in this list is the stored setting dwLcdColor, so reordering the names would change
// the colours users have already chosen.
const char16_t* const kLcdSchemes[] = {u"Black / Yellow", u"Black / Cyan", u"Black / Green",
                                       u"Normal LCD",     u"Neon LCD",     u"Indigo LCD",
                                       u"Yellow / Blue",  u"Green / White", u"Blue / White"};

// A codec with its three frame lengths in milliseconds. default_index points into frames: choosing
// G.711 uLaw gives index 1, which is 20 ms, while MS-GSM gives index 0, which is 40 ms.
struct CodecRow {
  const char16_t* name;
  uint32_t frames[3];
  uint32_t default_index;
};
// The row number is stored as dwAudCodec and the name is copied to szAudName when the user picks
// it, so rows may be added at the end but not moved.
const CodecRow kCodecs[] = {{u"G.711 uLaw", {10, 20, 30}, 1},
                            {u"G.711 ALaw", {10, 20, 30}, 1},
                            {u"MS-GSM", {40, 80, 120}, 0},
                            {u"G.722", {10, 20, 30}, 1}};
constexpr uint32_t kCodecCount = sizeof kCodecs / sizeof kCodecs[0];

const char16_t* const kAec[] = {u"Off", u"On"};
const char16_t* const kSbc[] = {u"Normal", u"Nortel MCS", u"VPN"};
// The position is stored as dwSIPdtmf, and real_dtmf() tests these positions by number; the two
// must change together.
const char16_t* const kDigits[] = {u"No tones or digits", u"RFC2833 digits", u"Inband tones",
                                   u"Inband+RFC2833",     u"INFO digits",    u"Inband+INFO"};

// A rate as shown and in bits per second. The row number is what dwVidEncRateIdx stores, and "Off"
// is simply the row with 0 bits.
struct RateRow {
  const char16_t* text;
  uint32_t bits;
};
const RateRow kRates[] = {{u"512", 512000}, {u"384", 384000}, {u"256", 256000}, {u"192", 192000},
                          {u"128", 128000}, {u"96", 96000},   {u"64", 64000},   {u"48", 48000},
                          {u"32", 32000},   {u"24", 24000},   {u"16", 16000},   {u"12", 12000},
                          {u"Off", 0}};
constexpr uint32_t kRateCount = sizeof kRates / sizeof kRates[0];

// ---- Small helpers ----------------------------------------------------------------------

os::LRESULT send(os::HWND page, int id, os::UINT message, os::WPARAM wParam = 0, os::LPARAM lParam = 0) {
  return os::SendDlgItemMessage(page, id, message, wParam, lParam);
}

void check_set(os::HWND page, int id, uint32_t on) { os::CheckDlgButton(page, id, on ? os::BST_CHECKED : 0); }

// A control that the page's template lacks is passed over, so callers need not know which screen
// layout is in use.
void enable(os::HWND page, int id, bool on) {
  if (os::HWND c = os::GetDlgItem(page, id)) os::EnableWindow(c, on);
}

// Flips a flag and the check mark of its box.
void flip(os::HWND page, int id, uint32_t* flag) {
  *flag = *flag ? 0 : 1;
  // The mark is set from the flag, not toggled by itself, so the box and the setting cannot drift
  // apart.
  check_set(page, id, *flag);
}

// Fills a drop-down from a fixed table whose size the compiler works out. An index past the end of
// the table leaves the box without a selection.
template <size_t N>
void fill(os::HWND page, int id, const char16_t* const (&texts)[N], uint32_t selected) {
  send(page, id, os::CB_RESETCONTENT);
  for (const char16_t* t : texts) send(page, id, os::CB_ADDSTRING, 0, reinterpret_cast<os::LPARAM>(t));
  if (selected < N) send(page, id, os::CB_SETCURSEL, selected);
}

// Gives the chosen position, or a negative number (CB_ERR) when nothing is selected; callers test
// for that before using it as an index.
int selection(os::HWND page, int id) { return static_cast<int>(send(page, id, os::CB_GETCURSEL)); }

// A text field of at most QX_TEXT_MAX - 1 characters into out.
void field_get(os::HWND page, int id, char16_t (&out)[QX_TEXT_MAX]) {
  // Emptied first, so a control that cannot be read gives "" and not whatever the buffer held
  // before.
  out[0] = 0;
  os::GetDlgItemText(page, id, out, QX_TEXT_MAX);
  out[QX_TEXT_MAX - 1] = 0;
}

void field_limit(os::HWND page, int id) { send(page, id, os::EM_LIMITTEXT, QX_TEXT_MAX - 1); }

// Accepts plain digits only, without sign or blanks, and within lo to hi. For a port, "5060" and
// "0080" pass, while "", "65536" and "80 " do not.
bool decimal_in(const char16_t* text, uint32_t lo, uint32_t hi) {
  if (text == nullptr || text[0] == 0) return false;
  uint64_t v = 0;
  for (size_t i = 0; text[i] != 0; ++i) {
    // A tenth character is refused before it is added, so the value stays at or below 999999999
    // and cannot wrap into the range.
    if (text[i] < u'0' || text[i] > u'9' || i >= 9) return false;
    v = v * 10 + static_cast<uint64_t>(text[i] - u'0');
  }
  return v >= lo && v <= hi;
}

// The answer to WM_CTLCOLORSTATIC: navy text on white. The brush handle itself is the return
// value, which Windows uses to paint the background; being a stock object, it must not be deleted.
os::INT_PTR white_static(os::WPARAM wParam) {
  auto dc = reinterpret_cast<os::HDC>(wParam);
  os::SetBkColor(dc, os::RGB(255, 255, 255));
  os::SetTextColor(dc, os::RGB(0, 0, 128));
  return reinterpret_cast<os::INT_PTR>(os::GetStockObject(os::WHITE_BRUSH));
}

// The template of a page for the screen shape.
int page_template(int page) {
  const bool short_screen = qxScreenIsShort();
  const bool m37 = g_app.device_model == 37;
  if (page == 0) return !short_screen ? QX_DLG_GENERAL : m37 ? QX_DLG_GENERAL_M37 : QX_DLG_GENERAL_SHORT;
  return !short_screen ? QX_DLG_COMMS : m37 ? QX_DLG_COMMS_M37 : QX_DLG_COMMS_SHORT;
}

// Asked again at every WM_SIZE of the dialog, so the frame follows a change of screen shape,
// unlike the pages, which keep the template they were created with.
int dialog_template() {
  if (!qxScreenIsShort()) return QX_DLG_OPTIONS;
  return g_app.device_model == 37 ? QX_DLG_OPTIONS_M37 : QX_DLG_OPTIONS_SHORT;
}

bool cellular_available() { return g_app.cell_available != 0; }
bool wm5_or_6() { return qxOsIsPocketPC51() || qxOsIsPocketPC52(); }

// ---- General page -----------------------------------------------------------------------

const char16_t kDialKey[] = u"\\ControlPanel\\Dial";

// Lists the system's dialing locations without "Mobile". With locations 0 Home, 1 Mobile and 2
// Work, the list has two lines whose item data are 0 and 2, so a line's position is not its
// location number.
void dial_profiles_fill(os::HWND page) {
  send(page, QX_ID_DIALPROFILE, os::CB_RESETCONTENT);
  uint32_t count = qxRegReadDword(os::HKEY_CURRENT_USER, kDialKey, u"", u"HighLocID", 2);
  uint32_t current = qxRegReadDword(os::HKEY_CURRENT_USER, kDialKey, u"", u"CurrentLoc", 0);
  if (count > 99) count = 99;  // a bound on what another program may have written
  for (uint32_t i = 0; i < count; ++i) {
    char16_t number[12];
    char16_t names[QX_TEXT_MAX * 2] = {};
    os::WFormat(number, 12, u"%d", static_cast<int>(i));
    qxRegReadMultiString(os::HKEY_CURRENT_USER, u"\\ControlPanel\\Dial\\Locations", u"", number, u"", names,
                         sizeof names);
    names[QX_TEXT_MAX - 1] = 0;  // the first text, cut to a field
    if (qxTextEqual(names, u"Mobile")) {
      // The current location is not offered here, so the profile saved in the settings is selected
      // in its place.
      if (current == i) current = g_app.settings.dwDialProfile;
      continue;
    }
    // Appended in order with the location number as item data, so a skipped location
    // cannot shift the others.
    os::LRESULT at = send(page, QX_ID_DIALPROFILE, os::CB_ADDSTRING, 0, reinterpret_cast<os::LPARAM>(names));
    if (at >= 0) send(page, QX_ID_DIALPROFILE, os::CB_SETITEMDATA, static_cast<os::WPARAM>(at), i);
  }
  // The selection is looked up after the whole list is filled and by item data, because current
  // may have changed on the way and positions do not match location numbers.
  const auto entries = static_cast<int>(send(page, QX_ID_DIALPROFILE, os::CB_GETCOUNT));
  for (int at = 0; at < entries; ++at) {
    if (static_cast<uint32_t>(send(page, QX_ID_DIALPROFILE, os::CB_GETITEMDATA, at)) == current) {
      send(page, QX_ID_DIALPROFILE, os::CB_SETCURSEL, at);
      break;
    }
  }
  // With no location listed, the saved profile is left as it was.
  if (entries > 0) g_app.settings.dwDialProfile = current;
}

// Loads the controls from the settings. It runs once per opening, when the page is first created,
// so switching tabs later does not overwrite what the user has typed.
void general_init(os::HWND page) {
  AppSettings& s = g_app.settings;
  const int model = g_app.device_model;
  for (int id : {QX_ID_NAME, QX_ID_ALIAS, QX_ID_PASSWORD}) field_limit(page, id);
  os::SetDlgItemText(page, QX_ID_NAME, s.szUserName);
  os::SetDlgItemText(page, QX_ID_ALIAS, s.szUserAlias1);
  os::SetDlgItemText(page, QX_ID_PASSWORD, s.szSIPpwd);
  check_set(page, QX_ID_AUTOSTART, s.bAutoStart);
  // On these models the box still shows the setting but cannot be changed.
  enable(page, QX_ID_AUTOSTART, !(model == 36 || model == 100 || model == 101 || model == 102 || model == 120));
  check_set(page, QX_ID_AUTOANSWER, s.bAutoAnswer);
  check_set(page, QX_ID_CELLDIALER, s.bPhoneDialer);
  enable(page, QX_ID_CELLDIALER, cellular_available());
  check_set(page, QX_ID_VIBRATOR, s.bVibrator);
  // Without cellular service the box is shown unchecked and greyed, but bAutoWAN itself keeps its
  // value.
  check_set(page, QX_ID_AUTOWAN, cellular_available() && s.bAutoWAN);
  enable(page, QX_ID_AUTOWAN, cellular_available());
  check_set(page, QX_ID_BUBBLES, s.bBubbles);
  check_set(page, QX_ID_ATTXFER, s.bAttendedXfer);
  enable(page, QX_ID_ATTXFER, !wm5_or_6());
  check_set(page, QX_ID_SOUNDS, s.bNotifySnd);
  enable(page, QX_ID_CHANGESOUNDS, s.bNotifySnd != 0);
  check_set(page, QX_ID_LCDOFF, s.bDisplayDisable);
  check_set(page, QX_ID_STANDBY, g_opt.standby_copy);
  enable(page, QX_ID_STANDBYTIME, g_opt.standby_copy != 0);
  send(page, QX_ID_STANDBYTIME, os::CB_RESETCONTENT);
  for (uint32_t minutes : kStandbyMinutes) {
    char16_t text[8];
    os::WFormat(text, 8, u"%d", static_cast<int>(minutes));
    os::LRESULT at = send(page, QX_ID_STANDBYTIME, os::CB_ADDSTRING, 0, reinterpret_cast<os::LPARAM>(text));
    send(page, QX_ID_STANDBYTIME, os::CB_SETITEMDATA, static_cast<os::WPARAM>(at), minutes);
    // The setting holds minutes, not a position. A stored value missing from the table, such as 7,
    // leaves the box without a selection until the user picks one.
    if (minutes == s.dwStandbyTime) send(page, QX_ID_STANDBYTIME, os::CB_SETCURSEL, static_cast<os::WPARAM>(at));
  }
  // Nine schemes give positions 0 to 8. A larger stored value, say 12, shows position 5, "Indigo
  // LCD", and the setting is not changed by that.
  fill(page, QX_ID_LCDCOLOR, kLcdSchemes, s.dwLcdColor > 8 ? 5 : s.dwLcdColor);
  dial_profiles_fill(page);
}

// Boxes and buttons are handled by id first and return; what remains are the drop-downs, which act
// only on CBN_SELCHANGE. All of these change the settings at once, while the text fields wait for
// general_close.
void general_command(os::HWND page, int id, unsigned code) {
  AppSettings& s = g_app.settings;
  switch (id) {
    case QX_ID_AUTOSTART:
      flip(page, id, &s.bAutoStart);
      // The StartUp link is dealt with right away, not when the dialog closes.
      qxAutoStartSet(nullptr, static_cast<int>(s.bAutoStart), u"\\Windows\\StartUp\\duvra.lnk");
      return;
    case QX_ID_CHANGESOUNDS: qxCtlPanelSoundsOpen(); return;
    case QX_ID_AUTOANSWER: flip(page, id, &s.bAutoAnswer); return;
    case QX_ID_CELLDIALER: flip(page, id, &s.bPhoneDialer); return;
    case QX_ID_VIBRATOR: flip(page, id, &s.bVibrator); return;
    case QX_ID_AUTOWAN: flip(page, id, &s.bAutoWAN); return;
    case QX_ID_BUBBLES: flip(page, id, &s.bBubbles); return;
    case QX_ID_ATTXFER: flip(page, id, &s.bAttendedXfer); return;
    case QX_ID_LCDOFF: flip(page, id, &s.bDisplayDisable); return;
    case QX_ID_SOUNDS:
      flip(page, id, &s.bNotifySnd);
      enable(page, QX_ID_CHANGESOUNDS, s.bNotifySnd != 0);
      return;
    case QX_ID_STANDBY:
      flip(page, id, &g_opt.standby_copy);
      enable(page, QX_ID_STANDBYTIME, g_opt.standby_copy != 0);
      return;
    case QX_ID_DIALOPTIONS:
      // Which screen opens depends on the system version; on a version that neither pair of tests
      // recognises, the button does nothing.
      if (qxOsIsPocketPC420() || qxOsIsPocketPC421()) {
        qxDialLocGet(nullptr, page);
      } else if (wm5_or_6()) {
        char16_t line[32];
        os::WFormat(line, 32, u"cplmain.cpl,%d,%d", 19, 1);
        qxHelpOpen(u"\\Windows\\ctlpnl.exe", line);
      }
      return;
    default: break;
  }
  if (code != os::CBN_SELCHANGE) return;
  const int at = selection(page, id);
  if (at < 0) return;
  if (id == QX_ID_STANDBYTIME) {
    // Read from the item data: the seventh line is position 6 but stores 8 minutes.
    s.dwStandbyTime = static_cast<uint32_t>(send(page, id, os::CB_GETITEMDATA, static_cast<os::WPARAM>(at)));
  } else if (id == QX_ID_LCDCOLOR) {
    s.dwLcdColor = static_cast<uint32_t>(at);
    qxLcdColorSet();
  } else if (id == QX_ID_DIALPROFILE) {
    // The item data is the location number. It goes both to the setting and to the system's
    // CurrentLoc, the value that dial_profiles_fill reads at the next opening.
    s.dwDialProfile = static_cast<uint32_t>(send(page, id, os::CB_GETITEMDATA, static_cast<os::WPARAM>(at)));
    qxRegWriteDword(os::HKEY_CURRENT_USER, kDialKey, u"", u"CurrentLoc", s.dwDialProfile);
  }
}

// Declared ahead because general_close uses it, while its body stands with the Comms page.
void checked_take(os::HWND page, int id, bool (*valid)(const char16_t*), char16_t (&setting)[QX_TEXT_MAX]);

// Takes over the typed texts. It must run before the page is destroyed, since it reads the
// controls. A name or alias that fails its check is dropped without a message and the old one
// stays; the password is taken as typed.
void general_close(os::HWND page) {
  AppSettings& s = g_app.settings;
  checked_take(page, QX_ID_NAME, qxNameTextValid, s.szUserName);
  checked_take(page, QX_ID_ALIAS, qxAccountTextValid, s.szUserAlias1);
  field_get(page, QX_ID_PASSWORD, s.szSIPpwd);
  if (s.szUserName[0] == 0) {
    // The device owner's name stands in, when it is a name the phone takes.
    qxRegReadString(os::HKEY_LOCAL_MACHINE, u"Ident", u"", u"Name", u"", s.szUserName, sizeof s.szUserName);
    s.szUserName[QX_TEXT_MAX - 1] = 0;
    if (!qxNameTextValid(s.szUserName)) s.szUserName[0] = 0;
  }
  // The counterpart of qxDevDialogHook(1) in QXM_APP_INIT. Both pages do this on closing, so it is
  // called twice when both were opened.
  if (g_app.device_model == 135) qxDevDialogHook(0);
}

// ---- Comms page -------------------------------------------------------------------------

void frames_fill(os::HWND page, uint32_t codec, uint32_t selected) {
  // Emptied before the codec is checked, so an unknown codec leaves an empty list and not the
  // lengths of the previous one.
  send(page, QX_ID_FRAME, os::CB_RESETCONTENT);
  if (codec >= kCodecCount) return;
  for (uint32_t ms : kCodecs[codec].frames) {
    char16_t text[8];
    os::WFormat(text, 8, u"%d", static_cast<int>(ms));
    send(page, QX_ID_FRAME, os::CB_ADDSTRING, 0, reinterpret_cast<os::LPARAM>(text));
  }
  if (selected < 3) send(page, QX_ID_FRAME, os::CB_SETCURSEL, selected);
}

// The list of "SIPproxy%d" or "SIPreg%d" values 1..count into the box.
void server_list_fill(os::HWND page, int id, const char16_t* format, uint32_t count, uint32_t selected) {
  send(page, id, os::CB_RESETCONTENT);
  for (uint32_t i = 1; i <= count; ++i) {
    char16_t name[16];
    char16_t value[QX_TEXT_MAX] = {};
    os::WFormat(name, 16, format, static_cast<int>(i));
    qxRegReadString(os::HKEY_CURRENT_USER, QX_SETTINGS_BASE, QX_SETTINGS_SUB, name, u"", value, sizeof value);
    value[QX_TEXT_MAX - 1] = 0;
    send(page, id, os::CB_ADDSTRING, 0, reinterpret_cast<os::LPARAM>(value));
  }
  if (selected < count) send(page, id, os::CB_SETCURSEL, selected);
}

// True for modes 2, 3 and 5, the choices in kDigits that include inband tones, and also for any
// number past the end of that list.
bool real_dtmf(uint32_t mode) { return !(mode == 0 || mode == 1 || mode == 4); }

// Looks at the boxes and not at the settings: without a camera the sending box is unchecked
// although bVideoTx may still be set.
void video_codec_enable(os::HWND page) {
  enable(page, QX_ID_VIDEO_CODEC,
         os::IsDlgButtonChecked(page, QX_ID_VIDEO_RX) == os::BST_CHECKED ||
             os::IsDlgButtonChecked(page, QX_ID_VIDEO_TX) == os::BST_CHECKED);
}

// The proxy fields need both boxes on, the registrar fields only the registration box. Turning
// registration off therefore greys all six, whatever the proxy box says. Call it after either flag
// changes.
void server_enables(os::HWND page) {
  const AppSettings& s = g_app.settings;
  const bool proxy = s.bSIPoutproxyEna && s.bSIPregEna;
  for (int id : {QX_ID_PROXY, QX_ID_PROXY_PORT, QX_ID_PING}) enable(page, id, proxy);
  for (int id : {QX_ID_REGISTRAR, QX_ID_REG_PORT, QX_ID_TTL}) enable(page, id, s.bSIPregEna != 0);
}

// Loads the controls from the settings and the server lists from the registry. Like the General
// page, it runs only when the page is first shown in an opening.
void comms_init(os::HWND page) {
  AppSettings& s = g_app.settings;
  check_set(page, QX_ID_OUTPROXY_ENA, s.bSIPoutproxyEna);
  check_set(page, QX_ID_REG_ENA, s.bSIPregEna);
  server_enables(page);
  server_list_fill(page, QX_ID_PROXY, u"SIPproxy%d", s.dwSIPproxyAddrNum, s.dwSIPproxyAddrIdx);
  server_list_fill(page, QX_ID_REGISTRAR, u"SIPreg%d", s.dwSIPproxyRegNum, s.dwSIPproxyRegIdx);
  send(page, QX_ID_PROXY, os::CB_LIMITTEXT, QX_TEXT_MAX - 1);
  send(page, QX_ID_REGISTRAR, os::CB_LIMITTEXT, QX_TEXT_MAX - 1);
  for (int id : {QX_ID_PROXY_PORT, QX_ID_REG_PORT, QX_ID_TTL, QX_ID_TFTP_SERVER}) field_limit(page, id);
  os::SetDlgItemText(page, QX_ID_PROXY_PORT, s.szSIPportProxy);
  os::SetDlgItemText(page, QX_ID_REG_PORT, s.szSIPportReg);
  os::SetDlgItemText(page, QX_ID_TTL, s.szSIPttl);
  os::SetDlgItemText(page, QX_ID_TFTP_SERVER, s.szTFTPserver);
  check_set(page, QX_ID_TFTP_ALWAYS, s.bUseTFTP);

  send(page, QX_ID_CODEC, os::CB_RESETCONTENT);
  for (const CodecRow& c : kCodecs) send(page, QX_ID_CODEC, os::CB_ADDSTRING, 0, reinterpret_cast<os::LPARAM>(c.name));
  send(page, QX_ID_CODEC, os::CB_SETCURSEL, s.dwAudCodec);
  // Must use the same codec as the line above, because the stored frame index has a meaning only
  // within that codec's three lengths.
  frames_fill(page, s.dwAudCodec, s.dwAudSizeIdx);
  fill(page, QX_ID_AEC, kAec, s.bUseAEC ? 1 : 0);
  enable(page, QX_ID_AEC, !g_app.symbol_group);
  fill(page, QX_ID_SBC, kSbc, s.dwSIPsbc);
  fill(page, QX_ID_DIGITS, kDigits, s.dwSIPdtmf);
  // This flag follows from the digit mode, so it is worked out again here and at each change of
  // the mode; nothing on the page sets it directly.
  s.bRealDTMF = real_dtmf(s.dwSIPdtmf) ? 1 : 0;

  check_set(page, QX_ID_VIDEO_RX, s.bVideoRx);
  enable(page, QX_ID_VIDEO_RX, false);
  const bool camera = g_app.camera_present != 0;
  // As with the cellular box, a missing camera clears and greys the box but does not touch the
  // stored choice.
  check_set(page, QX_ID_VIDEO_TX, camera && s.bVideoTx);
  enable(page, QX_ID_VIDEO_TX, camera);
  send(page, QX_ID_VIDEO_CODEC, os::CB_RESETCONTENT);
  send(page, QX_ID_VIDEO_CODEC, os::CB_ADDSTRING, 0, reinterpret_cast<os::LPARAM>(u"N/A"));
  // The list has this one entry, so any other stored codec name leaves the box without a
  // selection.
  if (qxTextEqual(s.szVidCodecName, u"N/A")) send(page, QX_ID_VIDEO_CODEC, os::CB_SETCURSEL, 0);
  video_codec_enable(page);
  check_set(page, QX_ID_VIDEO_CIF, s.bVideoRxCIF);
  enable(page, QX_ID_VIDEO_CIF, false);
  check_set(page, QX_ID_VIDEO_ADAPTIVE, s.bVidEncAdaptive);
  enable(page, QX_ID_VIDEO_ADAPTIVE, false);
  send(page, QX_ID_VIDEO_RATE, os::CB_RESETCONTENT);
  for (const RateRow& r : kRates) send(page, QX_ID_VIDEO_RATE, os::CB_ADDSTRING, 0, reinterpret_cast<os::LPARAM>(r.text));
  if (s.dwVidEncRateIdx < kRateCount) send(page, QX_ID_VIDEO_RATE, os::CB_SETCURSEL, s.dwVidEncRateIdx);
  enable(page, QX_ID_VIDEO_RATE, false);
}

// Keeps the index and the rate in kilobits together: index 3 gives 192000 / 1000 = 192. "Off" and
// an index past the table both give a rate of 0.
void video_rate_set(uint32_t index) {
  AppSettings& s = g_app.settings;
  s.dwVidEncRateIdx = index;
  s.dwVidEncRate = index < kRateCount ? kRates[index].bits / 1000 : 0;
}

// Pings the name now in the box, whether or not it has been saved or would pass the host check.
// The result is negative for a name error, positive for an answer and 0 for a timeout.
void ping(os::HWND page) {
  char16_t host[QX_TEXT_MAX] = {};
  os::GetDlgItemText(page, QX_ID_PROXY, host, QX_TEXT_MAX);
  host[QX_TEXT_MAX - 1] = 0;
  char16_t name[QX_TEXT_MAX] = {};
  uint32_t rtt = 0;
  const int result = qxNetPing(host, 128, 1000, name, QX_TEXT_MAX, &rtt);
  char16_t text[QX_TEXT_MAX + 40];
  if (result < 0) os::WFormat(text, sizeof text / sizeof text[0], u"Error:\nwrong name.");
  else if (result > 0) os::WFormat(text, sizeof text / sizeof text[0], u"OK:\n<%s>\nTTL=%dms", host, static_cast<int>(rtt));
  else os::WFormat(text, sizeof text / sizeof text[0], u"Error:\nrequest timeout.");
  os::MessageBox(page, text, u"Duvra\u2122: Ping SIP Proxy", os::MB_OK);
}

// Works like general_command: boxes first, then drop-down changes. Server names that are typed and
// not picked raise no selection change; they are taken up by comms_close.
void comms_command(os::HWND page, int id, unsigned code) {
  AppSettings& s = g_app.settings;
  switch (id) {
    case QX_ID_OUTPROXY_ENA:
      flip(page, id, &s.bSIPoutproxyEna);
      server_enables(page);
      return;
    case QX_ID_REG_ENA:
      flip(page, id, &s.bSIPregEna);
      server_enables(page);
      return;
    case QX_ID_VIDEO_RX:
      flip(page, id, &s.bVideoRx);
      video_codec_enable(page);
      return;
    case QX_ID_VIDEO_TX:
      flip(page, id, &s.bVideoTx);
      video_codec_enable(page);
      return;
    case QX_ID_VIDEO_CIF: flip(page, id, &s.bVideoRxCIF); return;
    case QX_ID_VIDEO_ADAPTIVE: flip(page, id, &s.bVidEncAdaptive); return;
    case QX_ID_TFTP_ALWAYS: flip(page, id, &s.bUseTFTP); return;
    case QX_ID_PING: ping(page); return;
    default: break;
  }
  if (code != os::CBN_SELCHANGE) return;
  const int at = selection(page, id);
  if (at < 0) return;
  const auto index = static_cast<uint32_t>(at);
  switch (id) {
    case QX_ID_PROXY:
      s.dwSIPproxyAddrIdx = index;
      // CB_GETLBTEXT is given no buffer size. The text fits because server_list_fill cut each line
      // to QX_TEXT_MAX - 1 characters when adding it.
      send(page, id, os::CB_GETLBTEXT, index, reinterpret_cast<os::LPARAM>(g_app.proxy_address));
      g_app.proxy_address[QX_TEXT_MAX - 1] = 0;
      return;
    case QX_ID_REGISTRAR:
      s.dwSIPproxyRegIdx = index;
      send(page, id, os::CB_GETLBTEXT, index, reinterpret_cast<os::LPARAM>(g_app.registrar_address));
      g_app.registrar_address[QX_TEXT_MAX - 1] = 0;
      return;
    case QX_ID_CODEC:
      // A new codec resets the frame length, since the old index would mean another length.
      // Choosing MS-GSM lists 40, 80 and 120, selects index 0 and sets both sending and receiving
      // to 40.
      if (index >= kCodecCount) return;
      s.dwAudCodec = index;
      qxTextCopy(s.szAudName, kCodecs[index].name);
      frames_fill(page, index, kCodecs[index].default_index);
      s.dwAudSizeIdx = kCodecs[index].default_index;
      s.dwAudSizeTx = s.dwAudSizeRx = kCodecs[index].frames[s.dwAudSizeIdx];
      video_rate_set(s.dwVidEncRateIdx);
      return;
    case QX_ID_FRAME:
      // The index is looked up in the chosen codec's row, so both must be in range before the
      // table is read.
      if (s.dwAudCodec >= kCodecCount || index >= 3) return;
      s.dwAudSizeIdx = index;
      s.dwAudSizeTx = s.dwAudSizeRx = kCodecs[s.dwAudCodec].frames[index];
      return;
    case QX_ID_SBC: s.dwSIPsbc = index; return;
    case QX_ID_DIGITS:
      s.dwSIPdtmf = index;
      s.bRealDTMF = real_dtmf(index) ? 1 : 0;
      return;
    case QX_ID_AEC: s.bUseAEC = index ? 1 : 0; return;
    case QX_ID_VIDEO_CODEC:
      send(page, id, os::CB_GETLBTEXT, index, reinterpret_cast<os::LPARAM>(s.szVidCodecName));
      return;
    case QX_ID_VIDEO_RATE: video_rate_set(index); return;
    default: return;
  }
}

// A typed server name joins its list: the first entry of an empty list, or appended when
// it is not listed yet; a listed name is selected. The value is written at once.
void server_take(os::HWND page, int id, const char16_t* format, uint32_t* count, uint32_t* index,
                 char16_t (&address)[QX_TEXT_MAX]) {
  char16_t text[QX_TEXT_MAX] = {};
  field_get(page, id, text);
  // An empty or malformed name changes nothing: the list, the index and the address in use stay as
  // they were.
  if (text[0] == 0 || !qxHostTextValid(text)) return;
  const auto entries = static_cast<uint32_t>(send(page, id, os::CB_GETCOUNT));
  // Starting at -1 searches the whole list. The comparison ignores case, so a name typed in other
  // capitals finds its entry and is not added twice.
  const os::LRESULT found = send(page, id, os::CB_FINDSTRINGEXACT, static_cast<os::WPARAM>(-1),
                                 reinterpret_cast<os::LPARAM>(text));
  if (entries > 0 && found != os::CB_ERR) {
    *index = static_cast<uint32_t>(found);
    // The address is taken from the list and not from the typed text, so it has the spelling that
    // is stored.
    send(page, id, os::CB_GETLBTEXT, static_cast<os::WPARAM>(found), reinterpret_cast<os::LPARAM>(address));
    address[QX_TEXT_MAX - 1] = 0;
    return;
  }
  if (entries == 0) {
    *index = 0;
    *count = 1;
  } else {
    if (*count >= 99) return;  // the list is full: the settings hold at most 99 entries
    *index = *count;
    *count += 1;
  }
  qxTextCopy(address, text);
  char16_t name[16];
  // The count has already been raised, so it is the 1-based name of the new value, while the index
  // is one lower. With two entries before, the index becomes 2, the count 3 and the value
  // "SIPproxy3".
  os::WFormat(name, 16, format, static_cast<int>(*count));
  qxRegWriteString(os::HKEY_CURRENT_USER, QX_SETTINGS_BASE, QX_SETTINGS_SUB, name, text);
}

// A text field into a setting only when its check passes.
void checked_take(os::HWND page, int id, bool (*valid)(const char16_t*), char16_t (&setting)[QX_TEXT_MAX]) {
  // The setting is written only after the check, so a refused text leaves the old value whole. An
  // empty text is taken only if the check allows it.
  char16_t text[QX_TEXT_MAX] = {};
  field_get(page, id, text);
  if (valid(text)) qxTextCopy(setting, text);
}

// The server is optional, so clearing the field is a valid entry and empties the setting.
bool tftp_valid(const char16_t* text) { return text[0] == 0 || qxHostTextValid(text); }

// Takes over the typed values before the page is destroyed. On the way out through "Done",
// comms_check has already approved the ports, the TTL and both server names; the TFTP server is
// checked only here, and a bad one keeps the old value.
void comms_close(os::HWND page) {
  AppSettings& s = g_app.settings;
  checked_take(page, QX_ID_TFTP_SERVER, tftp_valid, s.szTFTPserver);
  checked_take(page, QX_ID_PROXY_PORT, qxPortTextValid, s.szSIPportProxy);
  checked_take(page, QX_ID_REG_PORT, qxPortTextValid, s.szSIPportReg);
  checked_take(page, QX_ID_TTL, qxTtlTextValid, s.szSIPttl);
  // Besides extending the list, this updates the address in use, which a mere selection change
  // would otherwise do.
  server_take(page, QX_ID_PROXY, u"SIPproxy%d", &s.dwSIPproxyAddrNum, &s.dwSIPproxyAddrIdx, g_app.proxy_address);
  server_take(page, QX_ID_REGISTRAR, u"SIPreg%d", &s.dwSIPproxyRegNum, &s.dwSIPproxyRegIdx,
              g_app.registrar_address);
  if (g_app.device_model == 135) qxDevDialogHook(0);
}

// The first field of the Comms page whose typed value would not be taken: its message and
// the old value to put back. False when every field is good.
struct BadField {
  // The two pointers lead to literals and to global settings, so a copied row stays usable after
  // comms_check has returned and its table is gone.
  int id;
  const char16_t* message;
  const char16_t* old_value;
};

bool host_or_empty(const char16_t* text) { return text[0] == 0 || qxHostTextValid(text); }

// Returns true for a bad field, not for a good page. The fields are tested in table order and only
// the first bad one is reported, so the user meets them one at a time.
bool comms_check(os::HWND page, BadField* bad) {
  const AppSettings& s = g_app.settings;
  const BadField rows[] = {
      {QX_ID_PROXY, u"Outbound proxy: enter a dotted IPv4 address (such as 192.168.0.10) or a host name.",
       g_app.proxy_address},
      {QX_ID_PROXY_PORT, u"Proxy port: enter a number from 1 to 65535.", s.szSIPportProxy},
      {QX_ID_REGISTRAR, u"Registrar proxy: enter a dotted IPv4 address (such as 192.168.0.10) or a host name.",
       g_app.registrar_address},
      {QX_ID_REG_PORT, u"Registrar port: enter a number from 1 to 65535.", s.szSIPportReg},
      {QX_ID_TTL, u"TTL: enter a number of seconds from 1 to 604800.", s.szSIPttl},
  };
  for (const BadField& row : rows) {
    char16_t text[QX_TEXT_MAX] = {};
    field_get(page, row.id, text);
    const bool server = row.id == QX_ID_PROXY || row.id == QX_ID_REGISTRAR;
    // The server names may be empty, but the ports and the TTL must hold a number even when their
    // fields are greyed.
    const bool good = server ? host_or_empty(text) : row.id == QX_ID_TTL ? qxTtlTextValid(text) : qxPortTextValid(text);
    if (!good) {
      *bad = row;
      return true;
    }
  }
  return false;
}

// ---- Dialog -----------------------------------------------------------------------------

void page_size(os::HWND tab, os::HWND page) {
  // TCM_ADJUSTRECT with 0 shrinks the tab control's area to the part below the tabs. The page is a
  // child of the tab control, so the result can be used as its position directly.
  os::RECT r;
  os::GetClientRect(tab, &r);
  os::SendMessage(tab, os::TCM_ADJUSTRECT, 0, reinterpret_cast<os::LPARAM>(&r));
  os::SetWindowPos(page, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                   os::SWP_NOZORDER | os::SWP_NOACTIVATE);
}

// The close message is sent and not posted, so each page has saved its fields and destroyed itself
// before the next step. A page that was never opened is skipped and its settings stay untouched.
void pages_close() {
  for (os::HWND& page : g_opt.pages) {
    if (page != nullptr && os::IsWindow(page)) os::SendMessage(page, os::WM_CLOSE, 0, 0);
    page = nullptr;
  }
}

// The order matters: the pages save their fields while their windows still exist, then the standby
// choice is written back and idle handling resumes with it, and EndDialog comes last.
void dialog_end(os::HWND dialog, os::INT_PTR result) {
  pages_close();
  g_app.call.options_dialog = nullptr;
  g_app.settings.bStandbyEna = g_opt.standby_copy;
  qxCommIdleEnable(static_cast<int>(g_app.settings.bStandbyEna));
  os::EndDialog(dialog, result);
}

// "Done" with a bad Comms value: the message, the old value back, the Comms page in front.
bool done_refused(os::HWND dialog) {
  // A Comms page that was never opened holds nothing typed, so there is nothing to refuse.
  os::HWND comms = g_opt.pages[1];
  BadField bad{};
  if (comms == nullptr || !comms_check(comms, &bad)) return false;
  os::MessageBox(dialog, bad.message, QX_MAIN_TITLE, os::MB_OK | os::MB_ICONEXCLAMATION);
  // The message box runs its own message loop, during which the page may have been closed; the
  // handle is tested again before it is used.
  if (!os::IsWindow(comms)) return true;
  os::SetDlgItemText(comms, bad.id, bad.old_value);
  // Selecting a tab by message sends no TCN_SELCHANGE, so the page has to be brought up by the
  // next call. The focus is set last, when the field's page is visible.
  os::SendMessage(g_opt.tab, os::TCM_SETCURSEL, 1, 0);
  qxOptionsPageShow(g_opt.tab, 1);
  os::SetFocus(os::GetDlgItem(comms, bad.id));
  return true;
}

void dialog_init(os::HWND dialog) {
  // Drops the page handles of an earlier opening, so both pages are created afresh from the
  // current settings.
  g_opt = Options{};
  g_opt.dialog = dialog;
  g_opt.tab = os::GetDlgItem(dialog, QX_ID_TAB);
  os::SHINITDLGINFO info;
  info.hDlg = dialog;
  info.dwFlags = os::SHIDIF_DONEBUTTON | os::SHIDIF_SIZEDLGFULLSCREEN | os::SHIDIF_SIPDOWN;
  os::SHInitDialog(&info);
  os::SHMENUBARINFO bar;
  bar.hwndParent = dialog;
  bar.nToolBarId = QX_MENUBAR_DONE;
  os::SHCreateMenuBar(&bar);
  // The setting is copied before idle handling is switched off for the time the dialog is open;
  // dialog_end needs the copy to restore it.
  g_opt.standby_copy = g_app.settings.bStandbyEna;
  qxCommIdleEnable(0);
  // Two tabs share the control's width; the client width is in pixels already.
  os::RECT client{};
  os::GetClientRect(g_opt.tab, &client);
  const int width = (client.right - client.left) / 2;
  const int height = qxScale(21, os::GetScreenDpi());
  os::SendMessage(g_opt.tab, os::TCM_SETITEMSIZE, 0, os::MAKELPARAM(width, height));
  os::TCITEM item;
  item.mask = os::TCIF_TEXT;
  item.pszText = const_cast<char16_t*>(u"General");
  os::SendMessage(g_opt.tab, os::TCM_INSERTITEMW, 0, reinterpret_cast<os::LPARAM>(&item));
  // With TFTP always in use the Comms tab is left out, so its page is not created from the tabs.
  // Changing that box takes effect on the tabs at the next opening.
  if (!g_app.settings.bUseTFTP) {
    item.pszText = const_cast<char16_t*>(u"Comms");
    os::SendMessage(g_opt.tab, os::TCM_INSERTITEMW, 1, reinterpret_cast<os::LPARAM>(&item));
  }
  g_app.call.options_dialog = dialog;
  // Posted and not sent, so the first page is created only after WM_INITDIALOG has finished.
  os::PostMessage(dialog, QXM_APP_INIT, 0, 0);
}

}  // namespace

bool qxPortTextValid(const char16_t* text) { return decimal_in(text, 1, 65535); }

// The upper limit is seven days in seconds: 7 * 86400 = 604800.
bool qxTtlTextValid(const char16_t* text) { return decimal_in(text, 1, 604800); }

// Accepts a host name made of labels of 1 to 63 letters, digits and inner hyphens, or a dotted
// IPv4 address. "sip-1.example" passes; "a..b", "-a", "a-" and "a." do not, nor does a name with a
// blank or an underscore.
bool qxHostTextValid(const char16_t* text) {
  if (text == nullptr || text[0] == 0) return false;
  const size_t length = qxTextLen(text, QX_TEXT_MAX);
  if (length > 253) return false;
  bool only_digits_and_dots = true;
  size_t label = 0;
  // The loop runs one step past the last character, so the end mark closes the final label by the
  // same test as a dot.
  for (size_t i = 0; i <= length; ++i) {
    const char16_t c = text[i];
    if (c == u'.' || c == 0) {
      // The empty label is tested first, which also guarantees that there is a character before
      // this one when text[i - 1] is read.
      if (label == 0 || label > 63 || text[i - 1] == u'-') return false;
      label = 0;
      continue;
    }
    const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    const bool digit = c >= u'0' && c <= u'9';
    if (!letter && !digit && c != u'-') return false;
    if (c == u'-' && label == 0) return false;
    if (!digit) only_digits_and_dots = false;
    ++label;
  }
  // A text of digits and dots alone has to parse as an address and cannot pass as a host name. One
  // hyphen or letter, as in "1-2", makes it a name.
  if (only_digits_and_dots) {
    uint32_t address = 0;
    return os::ParseIpv4(os::Narrow(text), &address);
  }
  return true;
}

// Null for a number out of range and for a page that has not been opened yet.
os::HWND qxOptionsPage(int page) { return page >= 0 && page < kPages ? g_opt.pages[page] : nullptr; }

void qxOptionsPageShow(os::HWND tab, int page) {
  if (page < 0 || page >= kPages || tab == nullptr) return;
  // The camera's capture does not run on behind the settings.
  if (qxCameraLinkCaptureRunning()) qxCameraLinkPreviewStop();
  // The other page is only hidden, so its typed text survives a change of tabs until the dialog
  // closes.
  if (os::HWND other = g_opt.pages[1 - page]) os::ShowWindow(other, os::SW_HIDE);
  os::HWND& shown = g_opt.pages[page];
  // A page is created the first time it is shown. If that fails, the slot stays null and the next
  // change to this tab tries again.
  if (shown == nullptr) {
    // Stored before the window is created, because WM_SIZE can already arrive during creation and
    // reads it.
    g_opt.page_template[page] = page_template(page);
    shown = os::CreateDialogParam(nullptr, g_opt.page_template[page], tab,
                                  page == 0 ? qxOptionsGeneralDlgProc : qxOptionsCommsDlgProc, 0);
    if (shown == nullptr) return;
    page_size(tab, shown);
  }
  os::ShowWindow(shown, os::SW_SHOW);
}

// The low word of wParam is the control's id and the high word its notification code. Closing
// saves first and destroys afterwards, since the fields cannot be read once the window is gone.
os::INT_PTR qxOptionsGeneralDlgProc(os::HWND page, os::UINT message, os::WPARAM wParam, os::LPARAM) {
  switch (message) {
    case os::WM_INITDIALOG: general_init(page); return 1;
    case os::WM_COMMAND: general_command(page, os::LOWORD(wParam), os::HIWORD(wParam)); return 1;
    case os::WM_CLOSE:
      general_close(page);
      os::DestroyWindow(page);
      return 1;
    case os::WM_SIZE: qxDialogFit(nullptr, page, g_opt.page_template[0]); return 1;
    case os::WM_HELP: qxHelpOpen(u"PegHelp.exe", u"Duvra.htm#General"); return 1;
    case os::WM_CTLCOLORSTATIC: return white_static(wParam);
    default: return 0;
  }
}

// Has the same message handling as the General page, with the Comms functions and the template in
// slot 1. WM_CLOSE arrives from pages_close when the dialog ends.
os::INT_PTR qxOptionsCommsDlgProc(os::HWND page, os::UINT message, os::WPARAM wParam, os::LPARAM) {
  switch (message) {
    case os::WM_INITDIALOG: comms_init(page); return 1;
    case os::WM_COMMAND: comms_command(page, os::LOWORD(wParam), os::HIWORD(wParam)); return 1;
    case os::WM_CLOSE:
      comms_close(page);
      os::DestroyWindow(page);
      return 1;
    case os::WM_SIZE: qxDialogFit(nullptr, page, g_opt.page_template[1]); return 1;
    case os::WM_HELP: qxHelpOpen(u"PegHelp.exe", u"Duvra.htm#Comms"); return 1;
    case os::WM_CTLCOLORSTATIC: return white_static(wParam);
    default: return 0;
  }
}

// The frame around the pages: it opens the first page after start-up, resizes them with itself,
// switches them with the tabs and decides whether the dialog may end.
os::INT_PTR qxOptionsDlgProc(os::HWND dialog, os::UINT message, os::WPARAM wParam, os::LPARAM lParam) {
  switch (message) {
    case os::WM_INITDIALOG: dialog_init(dialog); return 1;
    case QXM_APP_INIT:
      os::SendMessage(g_opt.tab, os::TCM_SETCURSEL, 0, 0);
      os::SendMessage(g_opt.tab, os::TCM_SETCURFOCUS, 0, 0);
      qxOptionsPageShow(g_opt.tab, 0);
      if (g_app.device_model == 135) qxDevDialogHook(1);
      return 1;
    case os::WM_SIZE:
      qxDialogFit(nullptr, dialog, dialog_template());
      for (os::HWND page : g_opt.pages) {
        if (page == nullptr) continue;
        page_size(g_opt.tab, page);
        // SetWindowPos brings a WM_SIZE only when the size really changes; this posted one makes
        // the page fit its controls in either case.
        os::PostMessage(page, os::WM_SIZE, 0, 0);
      }
      return 1;
    case os::WM_NOTIFY: {
      auto* header = reinterpret_cast<const os::NMHDR*>(lParam);
      // Other controls and other tab notifications pass through here too, so both the sender and
      // the code are tested before a page is switched.
      if (header != nullptr && header->hwndFrom == g_opt.tab && header->code == os::TCN_SELCHANGE)
        qxOptionsPageShow(g_opt.tab, static_cast<int>(os::SendMessage(g_opt.tab, os::TCM_GETCURSEL, 0, 0)));
      return 1;
    }
    case os::WM_HELP: qxHelpOpen(u"PegHelp.exe", u"Duvra.htm#Options"); return 1;
    case os::WM_COMMAND: {
      const unsigned id = os::LOWORD(wParam);
      // OK, Cancel and Done all take the same path, so closing with Cancel also checks and saves
      // the typed fields.
      if (id != os::IDOK && id != os::IDCANCEL && id != QXCMD_DONE) return 0;
      // A refused value keeps the dialog open, with nothing yet taken from the text fields of
      // either page.
      if (done_refused(dialog)) return 1;
      dialog_end(dialog, id);
      return 1;
    }
    default: return 0;
  }
}

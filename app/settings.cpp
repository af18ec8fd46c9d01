// Loading, saving and the first-run installation of the phone's settings.
#include "app/settings.h"

#include <cstddef>
#include <cstdio>

#include "app/options_dlg.h"
#include "app/state.h"
#include "platform/registry.h"

// A table of rows drives both directions between the registry and g_app.settings: a row gives a
// value's name, the place of its field, its defaults and its range. Loading walks the table,
// checks what it read and puts a default in place of a value that fails; saving walks a separate
// list of names and looks up the row for each. The first-run step stores server names that the
// address step reads later, so it has to run before it. The address step also follows loading,
// because it builds its value names from indexes that loading has bounded.
const char16_t QX_SETTINGS_BASE[] = u"SOFTWARE\\Zenvaro\\";
const char16_t QX_SETTINGS_SUB[] = u"Duvra";
const char16_t QX_MODEL135_SERVER[] = u"sip.qelva.net";

namespace {

// FLAG and NUMBER fields share one path as 32-bit words. The other kinds are texts and differ only
// in the check that text_valid applies; a new text kind without a case there is accepted
// unchecked, as TEXT is.
enum Kind { FLAG, NUMBER, TEXT, PORT, SECONDS, NAME, ACCOUNT };

// One setting: its registry name, kind, place in AppSettings, default, the default of model
// 135 (kAsOther: the same), and for numbers the accepted range.
constexpr uint32_t kAsOther = 0xFFFFFFFFu;

// Besides name, kind and offset, number rows use def, def135, min and max, while text rows use
// text_def alone and their other members are never read.
struct Row {
  const char16_t* name;
  Kind kind;
  size_t offset;
  uint32_t def;
  uint32_t def135;
  uint32_t min;
  uint32_t max;
  const char16_t* text_def;
};

// The registry name and the offset come from the same member name, so renaming a member of
// AppSettings also renames its registry value, and values stored under the old name are no longer
// found.
#define QX_FLAG(f, d, d135) {u## #f, FLAG, offsetof(AppSettings, f), d, d135, 0, 1, nullptr}
#define QX_NUM(f, d, d135, lo, hi) {u## #f, NUMBER, offsetof(AppSettings, f), d, d135, lo, hi, nullptr}
#define QX_TEXT(f, k, t) {u## #f, k, offsetof(AppSettings, f), 0, kAsOther, 0, 0, t}

// In the order in which they are loaded. bUseAEC's default is set at load time.
const Row kRows[] = {
    QX_TEXT(szUserName, NAME, u""),
    QX_TEXT(szUserAlias1, ACCOUNT, u""),
    QX_FLAG(bNotifySnd, 1, kAsOther),
    QX_FLAG(bAutoAnswer, 0, kAsOther),
    QX_FLAG(bAttendedXfer, 0, kAsOther),
    QX_NUM(dwLcdColor, 8, 6, 0, 0xFFFFFFFFu),  // values above 8 show scheme 5
    QX_FLAG(bPhoneDialer, 0, kAsOther),
    QX_FLAG(bRealDTMF, 1, 1),
    QX_FLAG(bVibrator, 1, kAsOther),
    QX_FLAG(bUseAEC, 0, 0),
    QX_NUM(dwAECdelayLen, 40, kAsOther, 0, 2000),
    QX_FLAG(bUseAGC, 1, kAsOther),
    QX_FLAG(bStandbyEna, 0, kAsOther),
    QX_NUM(dwStandbyTime, 1, kAsOther, 1, 60),
    QX_FLAG(bAutoWAN, 0, kAsOther),
    QX_FLAG(bBubbles, 0, kAsOther),
    QX_NUM(dwBandwidth, 500, kAsOther, 1, 100000),
    QX_FLAG(bVideoTx, 0, 0),
    QX_FLAG(bVideoRx, 0, 0),
    QX_FLAG(bVideoRxCIF, 0, kAsOther),
    QX_TEXT(szVidCodecName, TEXT, u"H.263"),
    QX_NUM(dwRemEncVideo, 13107, kAsOther, 0, 65535),
    QX_NUM(dwVidContrast, 32767, kAsOther, 0, 65535),
    QX_NUM(dwVidBrightness, 32767, kAsOther, 0, 65535),
    QX_FLAG(bVidEncAdaptive, 1, kAsOther),
    QX_NUM(dwVidEncRate, 0, 0, 0, 100000),
    QX_NUM(dwVidEncRateIdx, 12, 11, 0, 31),
    QX_FLAG(bSingleCodec, 0, 1),
    QX_TEXT(szAudName, TEXT, u"G.711 uLaw"),
    QX_NUM(dwAudCodec, 0, kAsOther, 0, 3),
    QX_NUM(dwAudSizeTx, 20, kAsOther, 5, 200),
    QX_NUM(dwAudSizeRx, 20, kAsOther, 5, 200),
    QX_NUM(dwAudSizeIdx, 1, kAsOther, 0, 7),
    QX_NUM(dwAudJitter, 120, kAsOther, 0, 2000),
    QX_NUM(dwAudBufNum, 6, kAsOther, 1, 64),
    QX_NUM(dwRTPtimeout, 60, kAsOther, 0, 3600),
    QX_FLAG(bTranslate, 1, kAsOther),
    QX_NUM(dwNumSDentries, 9, kAsOther, 0, 99),
    QX_FLAG(bSIPdebugLog, 0, kAsOther),
    QX_FLAG(bSIPoutproxyEna, 1, 1),
    QX_FLAG(bSIPregEna, 1, 1),
    QX_FLAG(bSIPrportEnable, 1, kAsOther),
    QX_FLAG(bNatEnable, 0, kAsOther),
    QX_FLAG(bSIPsymmetricCodec, 1, kAsOther),
    QX_NUM(dwSIPsessiontimer, 0, kAsOther, 0, 86400),
    QX_NUM(dwSIPproxyAddrNum, 0, 2, 0, 99),
    QX_NUM(dwSIPproxyAddrIdx, 0, 0, 0, 98),
    QX_TEXT(szSIPportProxy, PORT, u"5060"),
    QX_NUM(dwSIPproxyRegNum, 0, 2, 0, 99),
    QX_NUM(dwSIPproxyRegIdx, 0, 0, 0, 98),
    QX_TEXT(szSIPportReg, PORT, u"5060"),
    QX_TEXT(szSIPttl, SECONDS, u"300"),
    QX_TEXT(szSIPpwd, TEXT, u""),
    QX_FLAG(bSIPdirectDial, 0, kAsOther),
    QX_NUM(dwSIPdtmf, 2, 5, 0, 5),
    QX_NUM(dwSIPsbc, 0, kAsOther, 0, 2),
    QX_FLAG(bSIPvpn, 0, kAsOther),
    QX_FLAG(bMIMEenableMsgs, 1, kAsOther),
    QX_FLAG(bMIMEphotoID, 0, kAsOther),
    QX_FLAG(bDisplayDisable, 0, kAsOther),
    QX_FLAG(bStatsEna, 0, 1),
    QX_NUM(dwVolVoIP, 32767, kAsOther, 0, 65535),
    QX_NUM(dwVolWAN, 32767, kAsOther, 0, 65535),
    QX_NUM(dwVolPage, 65535, kAsOther, 0, 65535),
    QX_FLAG(bAutoStart, 0, 0),
    QX_FLAG(bUseTFTP, 0, kAsOther),
    QX_TEXT(szTFTPserver, TEXT, u""),
    QX_NUM(dwDialProfile, 0, kAsOther, 0, 1000),
};

// The order in which the values are written back.
const char16_t* const kSaveOrder[] = {
    u"szUserName", u"szUserAlias1", u"bNotifySnd", u"bAutoAnswer", u"bAttendedXfer", u"dwLcdColor",
    u"bPhoneDialer", u"bRealDTMF", u"bVibrator", u"bUseAEC", u"bUseAGC", u"dwAECdelayLen", u"bStandbyEna",
    u"dwStandbyTime", u"bAutoWAN", u"bBubbles", u"dwBandwidth", u"bVideoTx", u"bVideoRx", u"bVideoRxCIF",
    u"szVidCodecName", u"dwRemEncVideo", u"dwVidContrast", u"dwVidBrightness", u"bVidEncAdaptive",
    u"dwVidEncRate", u"dwVidEncRateIdx", u"bSingleCodec", u"szAudName", u"dwAudCodec", u"dwAudSizeTx",
    u"dwAudSizeRx", u"dwAudSizeIdx", u"dwAudJitter", u"dwAudBufNum", u"dwRTPtimeout", u"bTranslate",
    u"dwNumSDentries", u"bSIPdebugLog", u"bNatEnable", u"bSIPrportEnable", u"bSIPsymmetricCodec",
    u"dwSIPsessiontimer", u"bSIPoutproxyEna", u"dwSIPproxyAddrNum", u"dwSIPproxyAddrIdx", u"szSIPportProxy",
    u"bSIPregEna", u"dwSIPproxyRegNum", u"dwSIPproxyRegIdx", u"szSIPportReg", u"szSIPttl", u"szSIPpwd",
    u"bSIPdirectDial", u"dwSIPdtmf", u"dwSIPsbc", u"bSIPvpn", u"bMIMEenableMsgs", u"bMIMEphotoID",
    u"bAutoStart", u"bDisplayDisable", u"bStatsEna", u"dwVolWAN", u"dwVolVoIP", u"dwVolPage", u"bUseTFTP",
    u"szTFTPserver", u"dwDialProfile",
};

#undef QX_FLAG
#undef QX_NUM
#undef QX_TEXT

// Turns the row's byte offset into a pointer to the field inside g_app.settings. The field must be
// a 32-bit word, flags included, because it is read and written as uint32_t whatever its declared
// type.
uint32_t* number_at(const Row& r) {
  return reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(&g_app.settings) + r.offset);
}
// For text rows only. Loading lets the registry read fill QX_TEXT_MAX characters through this
// pointer, so the field must be at least that long.
char16_t* text_at(const Row& r) {
  return reinterpret_cast<char16_t*>(reinterpret_cast<char*>(&g_app.settings) + r.offset);
}

// A plain decimal number of at most 9 digits within [lo, hi].
bool decimal_in_range(const char16_t* text, uint32_t lo, uint32_t hi) {
  uint64_t value = 0;
  size_t n = 0;
  for (; text[n] != 0; ++n) {
    // Nine digits keep the value below 1,000,000,000, so it cannot overflow. Leading zeros count
    // as digits: 005060 gives 5060 and passes as a port, while 0000005060 has ten digits and
    // fails.
    if (text[n] < u'0' || text[n] > u'9' || n >= 9) return false;
    value = value * 10 + static_cast<uint64_t>(text[n] - u'0');
  }
  // Without the digit count, an empty text would read as 0 and pass a range that starts at 0.
  return n > 0 && value >= lo && value <= hi;
}

bool text_valid(const Row& r, const char16_t* text) {
  if (text[0] == 0) return true;  // not set yet: the Options dialog asks for it
  switch (r.kind) {
    case PORT: return decimal_in_range(text, 1, 65535);
    // The upper limit is 7 days of 86400 seconds; unlike a port, a lifetime of 0 passes.
    case SECONDS: return decimal_in_range(text, 0, 604800);
    case NAME: return qxNameTextValid(text);
    case ACCOUNT: return qxAccountTextValid(text);
    default: return true;
  }
}

const os::HKEY kRoot = os::HKEY_CURRENT_USER;

// The registry defaults of the two models that carry their own: model 4's wave driver
// priority, model 135's service proxy and registrar (the list counts come from the model's
// loading defaults).
void model_defaults_write() {
  if (g_app.device_model == 4) {
    qxRegWriteDword(os::HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn\\", u"WaveDev", u"Priority256", 0);
  } else if (g_app.device_model == 135) {
    // The numbers in these names start at 1, so SIPproxy1 belongs to list index 0. Model 135's
    // loading defaults are two entries and index 0, so this server is the one selected at first
    // and the second pair waits at index 1.
    qxRegWriteString(kRoot, QX_SETTINGS_BASE, QX_SETTINGS_SUB, u"SIPproxy1", QX_MODEL135_SERVER);
    qxRegWriteString(kRoot, QX_SETTINGS_BASE, QX_SETTINGS_SUB, u"SIPreg1", QX_MODEL135_SERVER);
    qxRegWriteString(kRoot, QX_SETTINGS_BASE, QX_SETTINGS_SUB, u"SIPproxy2", u"192.168.0.1");
    qxRegWriteString(kRoot, QX_SETTINGS_BASE, QX_SETTINGS_SUB, u"SIPreg2", u"192.168.0.1");
  }
}

}  // namespace

bool qxNameTextValid(const char16_t* text) {
  size_t n = 0;
  for (; text[n] != 0; ++n) {
    const char16_t c = text[n];
    // Index 64 is the 65th character, so 64 characters pass and 65 fail. Characters above 127 are
    // let through, which keeps names with accented or non-Latin letters.
    if (n >= 64 || c < 32 || c == 127 || c == u'"' || c == u'<' || c == u'>' || c == u';' || c == u'\\') return false;
  }
  return true;
}

// Letters are the ASCII ranges only, so an accented letter, a blank or an @ fails: line-12 passes,
// line@host does not. The length limit counts as in qxNameTextValid.
bool qxAccountTextValid(const char16_t* text) {
  size_t n = 0;
  for (; text[n] != 0; ++n) {
    const char16_t c = text[n];
    const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    const bool digit = c >= u'0' && c <= u'9';
    const bool mark = c == u'-' || c == u'_' || c == u'.' || c == u'!' || c == u'~' || c == u'*' || c == u'\'' ||
                      c == u'(' || c == u')' || c == u'+';
    if (n >= 64 || !(letter || digit || mark)) return false;
  }
  return true;
}

// Takes the rows one by one, then makes the corrections that need more than one value or another
// source. The device_model, wireless_mmx and symbol_group members of g_app must be set before the
// call, because defaults depend on them.
void qxSettingsLoad() {
  AppSettings& s = g_app.settings;
  const bool model135 = g_app.device_model == 135;
  for (const Row& r : kRows) {
    if (r.kind == FLAG || r.kind == NUMBER) {
      // For example, dwLcdColor defaults to 6 on model 135 and to 8 elsewhere, while dwAudJitter
      // has kAsOther and so is 120 on both.
      uint32_t def = model135 && r.def135 != kAsOther ? r.def135 : r.def;
      // The table's 0 holds for model 135; elsewhere the default is 1 only with wireless_mmx set
      // and symbol_group clear. It remains a default, so a stored 0 or 1 still wins.
      if (r.offset == offsetof(AppSettings, bUseAEC) && !model135)
        def = (g_app.wireless_mmx && !g_app.symbol_group) ? 1 : 0;
      // The field is set to 0 rather than left alone, so the next qxSettingsSave also writes 0
      // over whatever the registry held.
      if (r.offset == offsetof(AppSettings, bVideoTx) && !model135) {
        *number_at(r) = 0;  // not read: this handheld sends no video
        continue;
      }
      // The default is handed to the read and also replaces a value out of range; nothing is moved
      // to the nearest limit. dwStandbyTime takes 1 to 60, so a stored 90 becomes 1, not 60.
      uint32_t v = qxRegReadDword(kRoot, QX_SETTINGS_BASE, QX_SETTINGS_SUB, r.name, def);
      *number_at(r) = (v < r.min || v > r.max) ? def : v;
    } else {
      char16_t* field = text_at(r);
      // The size is given in bytes, not in characters.
      qxRegReadString(kRoot, QX_SETTINGS_BASE, QX_SETTINGS_SUB, r.name, r.text_def, field,
                      QX_TEXT_MAX * sizeof(char16_t));
      // Ends the text even if the stored one fills the whole field; text_valid below scans until
      // it meets the terminator.
      field[QX_TEXT_MAX - 1] = 0;
      // A port text of 70000 is refused here, for example, and becomes 5060.
      if (!text_valid(r, field)) qxTextCopy(field, QX_TEXT_MAX, r.text_def);
    }
  }
  // A selected entry beyond its list falls back to the first.
  if (s.dwSIPproxyAddrNum > 0 && s.dwSIPproxyAddrIdx >= s.dwSIPproxyAddrNum) s.dwSIPproxyAddrIdx = 0;
  // With 2 entries, index 1 stays and index 2 becomes 0. A count of 0 skips the test and keeps the
  // index as it was read.
  if (s.dwSIPproxyRegNum > 0 && s.dwSIPproxyRegIdx >= s.dwSIPproxyRegNum) s.dwSIPproxyRegIdx = 0;
  // This word has no row in the table and is not saved; every load sets it again.
  g_app.hold_allowed = 1;
  // With no user name stored, the name under Ident stands in. It gets the same check as a stored
  // one and is dropped if it fails. The next save writes it as szUserName, and later loads then
  // skip this step.
  if (s.szUserName[0] == 0) {
    qxRegReadString(os::HKEY_LOCAL_MACHINE, u"Ident", u"", u"Name", u"", s.szUserName,
                    QX_TEXT_MAX * sizeof(char16_t));
    s.szUserName[QX_TEXT_MAX - 1] = 0;
    if (!qxNameTextValid(s.szUserName)) s.szUserName[0] = 0;
  }
}

// kSaveOrder decides what is written and in which order, while kRows supplies the kind and the
// field. A setting added to kRows alone would be loaded but not saved. Values go out without a
// range check, so one outside its range is stored as it is and replaced by its default at the next
// load.
void qxSettingsSave() {
  for (const char16_t* name : kSaveOrder) {
    const Row* row = nullptr;
    for (const Row& r : kRows)
      if (qxTextEqual(r.name, name)) row = &r;
    // A name without a row is passed over silently, so a misspelling in kSaveOrder means that the
    // value is not saved.
    if (row == nullptr) continue;
    const Row& r = *row;
    if (r.kind == FLAG || r.kind == NUMBER) {
      qxRegWriteDword(kRoot, QX_SETTINGS_BASE, QX_SETTINGS_SUB, r.name, *number_at(r));
    } else {
      qxRegWriteString(kRoot, QX_SETTINGS_BASE, QX_SETTINGS_SUB, r.name, text_at(r));
    }
  }
}

int qxFirstRunInstall() {
  uint32_t installed = qxRegReadDword(kRoot, QX_SETTINGS_BASE, QX_SETTINGS_SUB, u"bInstalled", 0);
  if (installed != 0) return static_cast<int>(installed);
  const char16_t* notifications = u"ControlPanel\\Notifications\\";
  struct Sound {
    const char16_t* name;
    const char16_t* wave;
  } sounds[] = {{u"Duvra: Ring", u"oldPhone"}, {u"Duvra: Dial", u"Alarm3"}};
  // Each sound has its own subkey under the notifications key, and its name serves both as that
  // subkey and as text stored in it.
  for (const Sound& s : sounds) {
    qxRegWriteString(kRoot, notifications, s.name, u"", s.name);
    qxRegWriteString(kRoot, notifications, s.name, u"Wave", s.wave);
    qxRegWriteDword(kRoot, notifications, s.name, u"Options", 1);
    qxRegWriteDword(kRoot, notifications, s.name, u"Duration", 0);
  }
  model_defaults_write();
  // Written after everything else, so an installation cut short before this point runs again at
  // the next start. Repeating it is harmless to the result, as it writes the same values.
  qxRegWriteDword(kRoot, QX_SETTINGS_BASE, QX_SETTINGS_SUB, u"bInstalled", 1);
  return 1;
}

// Works from the indexes in g_app.settings, so qxSettingsLoad must come first, and selecting
// another entry takes effect here only with a new call.
void qxProxyAddrLoad() {
  char16_t name[32];
  auto read = [&](const char* format, uint32_t index, char16_t* out) {
    char narrow[32];
    // Indexes count from 0 and the names from 1, so index 0 reads SIPproxy1. Loading keeps the
    // index at 98 or below, which makes SIPproxy99 the highest name.
    std::snprintf(narrow, sizeof narrow, format, index + 1);
    size_t i = 0;
    // The names are plain ASCII, so widening byte by byte gives correct UTF-16; the bound keeps
    // one place for the terminator.
    for (; narrow[i] != 0 && i + 1 < sizeof name / sizeof name[0]; ++i) name[i] = static_cast<char16_t>(narrow[i]);
    name[i] = 0;
    qxRegReadString(kRoot, QX_SETTINGS_BASE, QX_SETTINGS_SUB, name, u"", out, QX_TEXT_MAX * sizeof(char16_t));
    out[QX_TEXT_MAX - 1] = 0;
    // An entry the Options dialog would not take (stored by another tool) is not used.
    if (out[0] != 0 && !qxHostTextValid(out)) out[0] = 0;
  };
  read("SIPproxy%u", g_app.settings.dwSIPproxyAddrIdx, g_app.proxy_address);
  read("SIPreg%u", g_app.settings.dwSIPproxyRegIdx, g_app.registrar_address);
}

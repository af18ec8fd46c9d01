// TFTP provisioning (see provision.h).
#include "app/provision.h"

#include <string>

#include "app/options_dlg.h"
#include "app/settings.h"
#include "app/state.h"
#include "os/kernel/text.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/netinfo.h"
#include "platform/registry.h"
#include "platform/tftp.h"
#include "platform/widgets.h"

namespace {

constexpr int kTimeoutS = 7;
constexpr int kTries = 3;
constexpr size_t kServerBytes = 39;
constexpr size_t kPathBytes = 259;

// UTF-16 to 8-bit, cut to `bytes` on a character boundary.
std::string narrow_cut(const char16_t* text, size_t bytes) {
  std::string s = os::Narrow(text ? text : u"");
  if (s.size() > bytes) {
    size_t n = bytes;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    s.resize(n);
  }
  return s;
}

std::u16string local_path(const char16_t* name) {
  std::u16string folder = g_app.program_folder;
  if (!folder.empty() && folder.back() != u'\\') folder += u'\\';
  return folder + name;
}

// Fetches one file into the program folder; a stale file of that name goes first, so the
// file written is always a fresh private one.
bool fetch(const char16_t* remote, const std::u16string& local) {
  qxFileDelete(local.c_str());
  const std::string server = narrow_cut(g_app.settings.szTFTPserver, kServerBytes);
  const std::string path = narrow_cut(local.c_str(), kPathBytes);
  if (server.empty() || path.size() != os::Narrow(local).size()) return false;
  return qxTftpGet(server.c_str(), os::Narrow(remote).c_str(), path.c_str(), kTimeoutS, kTries, 1) == 1;
}

void remove_local(const std::u16string& local) {
  if (qxFileExists(local.c_str())) qxFileDelete(local.c_str());
}

// Each value is checked as the Options dialog and the settings check it; one that fails
// (or does not fit its field) leaves the field as it was.
bool host_or_empty(const char16_t* text) { return text[0] == 0 || qxHostTextValid(text); }
bool any_text(const char16_t*) { return true; }

// Reads a key with the field's current value as default.
void read_key(const char16_t* key, char16_t* field, const std::u16string& file, bool (*valid)(const char16_t*)) {
  char16_t value[QX_INI_VALUE];
  qxCnfGetString(key, field, value, file.c_str());
  if (qxTextLen(value, QX_INI_VALUE) >= QX_TEXT_MAX || !valid(value)) return;
  qxTextCopy(field, QX_TEXT_MAX, value);
}

// A text read as a decimal number: leading digits only; anything else reads as 0.
long decimal(const char16_t* text) {
  long v = 0;
  for (size_t i = 0; text[i] >= u'0' && text[i] <= u'9' && i < 9; ++i) v = v * 10 + (text[i] - u'0');
  return v;
}

void touch_tone_rule(const char16_t* inband, const char16_t* outofband) {
  if (inband[0] == 0 && outofband[0] == 0) return;
  const bool on = inband[0] == 0 || decimal(inband) != 0;
  AppSettings& s = g_app.settings;
  if (qxTextEqual(outofband, u"0") || qxTextEqual(outofband, u"none")) {
    s.dwSIPdtmf = on ? 2 : 0;
    s.bRealDTMF = 0;
  } else if (outofband[0] == 0 || qxTextEqual(outofband, u"1") || qxTextEqual(outofband, u"avt")) {
    s.dwSIPdtmf = on ? 3 : 1;
    s.bRealDTMF = 1;
  } else if (qxTextEqual(outofband, u"avt_always")) {
    s.dwSIPdtmf = 1;
    s.bRealDTMF = 1;
  }
  // Any other text names no rule: the touch-tone settings stay as they are.
}

void read_common(const std::u16string& file) {
  AppSettings& s = g_app.settings;
  read_key(u"proxy1_address", g_app.registrar_address, file, host_or_empty);
  read_key(u"proxy1_port", s.szSIPportReg, file, qxPortTextValid);
  read_key(u"outbound_proxy", g_app.proxy_address, file, host_or_empty);
  if (g_app.proxy_address[0] == 0 && g_app.registrar_address[0] != 0)
    qxTextCopy(g_app.proxy_address, g_app.registrar_address);
  read_key(u"outbound_proxy_port", s.szSIPportProxy, file, qxPortTextValid);
  if (s.szSIPportProxy[0] == 0 && s.szSIPportReg[0] != 0) qxTextCopy(s.szSIPportProxy, s.szSIPportReg);
  read_key(u"timer_register_expires", s.szSIPttl, file, qxTtlTextValid);
  // The two values are short words; the longest one the rule knows, "avt_always", has ten
  // characters, so they are kept to ten (a nine-character cut would make it unreachable).
  char16_t inband[11], outofband[11], value[QX_INI_VALUE];
  qxCnfGetString(u"dtmf_inband", u"", value, file.c_str());
  qxTextCopy(inband, 11, value);
  qxCnfGetString(u"dtmf_outofband", u"", value, file.c_str());
  qxTextCopy(outofband, 11, value);
  touch_tone_rule(inband, outofband);
}

void read_handheld(const std::u16string& file) {
  AppSettings& s = g_app.settings;
  read_key(u"proxy1_address", g_app.registrar_address, file, host_or_empty);
  read_key(u"proxy1_port", s.szSIPportReg, file, qxPortTextValid);
  read_key(u"outbound_proxy", g_app.proxy_address, file, host_or_empty);
  read_key(u"outbound_proxy_port", s.szSIPportProxy, file, qxPortTextValid);
  read_key(u"line1_shortname", s.szUserName, file, qxNameTextValid);
  read_key(u"line1_name", s.szUserAlias1, file, qxAccountTextValid);
  read_key(u"line1_password", s.szSIPpwd, file, any_text);
}

// Makes the address the selected entry of its list ("SIPproxy<n>" or "SIPreg<n>").
void select_in_list(const char16_t* address, const char16_t* prefix, uint32_t* count, uint32_t* index) {
  if (address[0] == 0) return;
  auto name_of = [prefix](uint32_t n) { return std::u16string(prefix) + os::Widen(std::to_string(n)); };
  if (*count == 0) {
    qxRegWriteString(os::HKEY_CURRENT_USER, QX_SETTINGS_BASE, QX_SETTINGS_SUB, name_of(1).c_str(), address);
    *count = 1;
    *index = 0;
    return;
  }
  for (uint32_t n = 1; n <= *count && n <= 1000; ++n) {
    char16_t stored[QX_TEXT_MAX];
    qxRegReadString(os::HKEY_CURRENT_USER, QX_SETTINGS_BASE, QX_SETTINGS_SUB, name_of(n).c_str(), u"", stored,
                    sizeof stored);
    if (qxTextEqual(stored, address)) {
      *index = n - 1;
      return;
    }
  }
  qxRegWriteString(os::HKEY_CURRENT_USER, QX_SETTINGS_BASE, QX_SETTINGS_SUB, name_of(*count + 1).c_str(), address);
  *index = *count;
  *count += 1;
}

}  // namespace

int qxProvisionFileName(const char16_t* prefix, const char16_t* mac, char16_t* out, int capacity) {
  if (out == nullptr || capacity <= 0) return 0;
  out[0] = 0;
  if (mac == nullptr) return 0;
  size_t n = 0;
  for (; mac[n] != 0; ++n) {
    const char16_t c = mac[n];
    if (n >= 12 || !((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'))) return 0;
  }
  if (n != 12) return 0;
  const std::u16string name = std::u16string(prefix) + mac + u".cnf";
  if (name.size() + 1 > static_cast<size_t>(capacity)) return 0;
  qxTextCopy(out, static_cast<size_t>(capacity), name.c_str());
  return 1;
}

int qxProvisionTftp() {
  qxCursorWait(1);
  const std::u16string common = local_path(u"SIPDefault.cnf");
  if (!fetch(u"SIPDefault.cnf", common)) {
    remove_local(common);
    qxCursorWait(0);
    return 0;
  }
  read_common(common);
  remove_local(common);

  char16_t mac[QX_NET_MAC_CHARS + 1] = {};
  qxNetMacGet(mac);
  char16_t name[40];
  std::u16string last;
  bool arrived = false;
  if (qxProvisionFileName(u"SIP", mac, name, 40)) {
    last = local_path(name);
    arrived = fetch(name, last);
    if (!arrived) {
      remove_local(last);
      qxProvisionFileName(u"SEP", mac, name, 40);
      last = local_path(name);
      arrived = fetch(name, last);
    }
    if (arrived) read_handheld(last);
    remove_local(last);
  }

  AppSettings& s = g_app.settings;
  select_in_list(g_app.proxy_address, u"SIPproxy", &s.dwSIPproxyAddrNum, &s.dwSIPproxyAddrIdx);
  select_in_list(g_app.registrar_address, u"SIPreg", &s.dwSIPproxyRegNum, &s.dwSIPproxyRegIdx);
  qxSettingsSave();
  qxCursorWait(0);
  return 1;
}

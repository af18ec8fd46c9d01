// What a test or benchmark of the whole phone sets up before the phone starts: its account,
// written into the registry as the settings dialog stores it, and its Ethernet-type adapter
// on a veth pair in the test's namespace (tests/support/veth_net.h).
//
// Header only, without the test framework: the benchmarks compile it too.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

#include "app/settings.h"
#include "os/registry/registry.h"
#include "platform/registry.h"
#include "tests/support/veth_net.h"

namespace app_phone {

// One registry value of the settings: a text or a number.
struct Setting {
  Setting(const char16_t* n, std::u16string t) : name(n), text(std::move(t)), is_text(true) {}
  Setting(const char16_t* n, uint32_t v) : name(n), number(v) {}
  const char16_t* name;
  std::u16string text;
  uint32_t number = 0;
  bool is_text = false;
};

// The first-run defaults, then the user (name and first alias), one registrar and one proxy
// at `server`, then `more`, flushed to the registry file.
inline void account_write(const char16_t* user, const char16_t* server, std::initializer_list<Setting> more) {
  qxFirstRunInstall();
  const Setting base[] = {{u"szUserName", user},          {u"szUserAlias1", user},
                          {u"SIPreg1", server},           {u"SIPproxy1", server},
                          {u"dwSIPproxyRegNum", 1u},      {u"dwSIPproxyAddrNum", 1u}};
  auto write = [](const Setting& s) {
    if (s.is_text)
      qxRegWriteString(os::HKEY_CURRENT_USER, QX_SETTINGS_BASE, QX_SETTINGS_SUB, s.name, s.text.c_str());
    else
      qxRegWriteDword(os::HKEY_CURRENT_USER, QX_SETTINGS_BASE, QX_SETTINGS_SUB, s.name, s.number);
  };
  for (const Setting& s : base) write(s);
  for (const Setting& s : more) write(s);
  os::RegFlush();
}

// The phone's adapter "eth0" (mac, address/24) paired with "peer0", up and running; false
// with the reason in why. The caller enters the namespace first (veth_net_enter).
inline bool adapter_add(const char* mac, const std::string& address, std::string* why) {
  if (!veth_pair_add({"eth0", mac, address + "/24"}, {"peer0", "", ""})) {
    *why = "the veth pair eth0/peer0 was not made";
    return false;
  }
  if (!veth_wait_running("eth0", true)) {
    *why = "eth0 did not come up";
    return false;
  }
  return true;
}

}  // namespace app_phone

// duvra-reg: reads and writes the phone's settings in the registry of the device root
// ($DUVRA_ROOT), so a registrar can be set before the Options dialog exists:
//   duvra-reg list                 every value of the settings key (the password as "(set)")
//   duvra-reg get NAME             one value
//   duvra-reg set NAME VALUE       texts for names beginning "sz", "SIPproxy" or "SIPreg",
//                                  numbers for the others ("b", "dw")
//   duvra-reg password             reads the account password from standard input
// The password is never taken on the command line (it would stay in the shell's history)
// and never printed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "app/settings.h"
#include "os/registry/registry.h"
#include "os/kernel/text.h"
#include "platform/registry.h"

namespace {

bool is_text_name(const std::string& name) {
  return name.rfind("sz", 0) == 0 || name.rfind("SIPproxy", 0) == 0 || name.rfind("SIPreg", 0) == 0;
}

std::u16string key_path() { return std::u16string(QX_SETTINGS_BASE) + QX_SETTINGS_SUB; }

void print_value(const std::u16string& name) {
  os::DWORD kind = 0, size = 0;
  if (os::RegQueryValue(os::HKEY_CURRENT_USER, key_path(), name, &kind, nullptr, &size) != os::ERROR_SUCCESS) {
    std::printf("%s: (not set)\n", os::Narrow(name).c_str());
    return;
  }
  if (os::WStrIEquals(name, u"szSIPpwd")) {
    std::printf("%s: (set)\n", os::Narrow(name).c_str());
    return;
  }
  if (kind == os::REG_DWORD) {
    uint32_t v = qxRegReadDword(os::HKEY_CURRENT_USER, QX_SETTINGS_BASE, QX_SETTINGS_SUB, name.c_str(), 0);
    std::printf("%s = %u\n", os::Narrow(name).c_str(), v);
  } else if (kind == os::REG_SZ) {
    char16_t text[260];
    qxRegReadString(os::HKEY_CURRENT_USER, QX_SETTINGS_BASE, QX_SETTINGS_SUB, name.c_str(), u"", text, sizeof text);
    std::printf("%s = \"%s\"\n", os::Narrow(name).c_str(), os::Narrow(text).c_str());
  } else {
    std::printf("%s: kind %u, %u bytes\n", os::Narrow(name).c_str(), kind, size);
  }
}

int usage() {
  std::fprintf(stderr, "usage: duvra-reg list | get NAME | set NAME VALUE | password\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string verb = argv[1];
  if (verb == "list" && argc == 2) {
    for (uint32_t i = 0;; ++i) {
      std::u16string name;
      if (os::RegEnumValue(os::HKEY_CURRENT_USER, key_path(), i, &name, nullptr) != os::ERROR_SUCCESS) break;
      print_value(name);
    }
    return 0;
  }
  if (verb == "get" && argc == 3) {
    print_value(os::Widen(argv[2]));
    return 0;
  }
  if (verb == "set" && argc == 4) {
    std::string name = argv[2];
    if (name == "szSIPpwd") {
      std::fprintf(stderr, "duvra-reg: give the password with \"duvra-reg password\" (read from standard input)\n");
      return 2;
    }
    std::u16string wname = os::Widen(name);
    if (is_text_name(name)) {
      std::u16string value = os::Widen(argv[3]);
      if (value.size() > 259) {
        std::fprintf(stderr, "duvra-reg: a text holds at most 259 characters\n");
        return 1;
      }
      qxRegWriteString(os::HKEY_CURRENT_USER, QX_SETTINGS_BASE, QX_SETTINGS_SUB, wname.c_str(), value.c_str());
    } else {
      char* end = nullptr;
      unsigned long v = std::strtoul(argv[3], &end, 10);
      if (end == argv[3] || *end != 0 || v > 0xFFFFFFFFul) {
        std::fprintf(stderr, "duvra-reg: %s takes a number\n", name.c_str());
        return 1;
      }
      qxRegWriteDword(os::HKEY_CURRENT_USER, QX_SETTINGS_BASE, QX_SETTINGS_SUB, wname.c_str(),
                      static_cast<uint32_t>(v));
    }
    return 0;
  }
  if (verb == "password" && argc == 2) {
    std::string line;
    std::getline(std::cin, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::u16string value = os::Widen(line);
    if (value.size() > 259) {
      std::fprintf(stderr, "duvra-reg: a password holds at most 259 characters\n");
      return 1;
    }
    qxRegWriteString(os::HKEY_CURRENT_USER, QX_SETTINGS_BASE, QX_SETTINGS_SUB, u"szSIPpwd", value.c_str());
    std::fill(line.begin(), line.end(), '\0');
    return 0;
  }
  return usage();
}

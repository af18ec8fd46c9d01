// Arbitrary bytes as a provisioning (key: value) file and as an INI file under a device root
// of the fuzzer's own: every key the phone and the updater read, both readers, every value
// terminated within its buffer.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/temp_folder.h"
#include "platform/ini.h"

namespace {

const char16_t* const kKeys[] = {u"proxy1_address", u"proxy1_port", u"outbound_proxy", u"outbound_proxy_port",
                                 u"timer_register_expires", u"dtmf_inband", u"dtmf_outofband", u"line1_shortname",
                                 u"line1_name", u"line1_password", u"version", u"file", u"filesize", u"sha256",
                                 u"url", u"appname", u""};

std::string Root() {
  static std::string root = [] {
    const std::string dir = fuzz_temp::MakeFolder("fuzz_ini_");
    setenv("DUVRA_ROOT", dir.c_str(), 1);
    const std::string docs = dir + "/My Documents";
    if (mkdir(docs.c_str(), 0700) != 0) abort();
    return dir;
  }();
  return root;
}

void Check(const char16_t* out) {
  size_t n = 0;
  while (n < QX_INI_VALUE && out[n] != 0) ++n;
  if (n >= QX_INI_VALUE) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = Root() + "/My Documents/f.cnf";
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) abort();
  std::fclose(file);
  char16_t out[QX_INI_VALUE];
  for (const char16_t* key : kKeys) {
    qxCnfGetString(key, u"fallback", out, u"\\My Documents\\f.cnf");
    Check(out);
    for (const char16_t* section : {u"main", u"Duvra", u"s"}) {
      qxIniReadString(section, key, u"fallback", out, u"\\My Documents\\f.cnf");
      Check(out);
      int number = 0;
      qxIniReadInt(section, key, &number, u"\\My Documents\\f.cnf");
    }
  }
  return 0;
}

// What a test needs from the machine: a peer program (sipp, kamailio, baresip, tshark,
// in.tftpd, Xvfb, xdotool, gcab, ...), the shared test data, a network namespace.
//
// DUVRA_NEED(condition, what) ends the test when the condition does not hold, with one
// line naming what is missing. It skips the test on a developer's machine that lacks the
// thing, but fails it when DUVRA_REQUIRE_TOOLS is set (`make test` and CI set it: the
// install script provides everything, so a missing tool there is a fault, not a skip).
// Use it at the top of a test body or in SetUp(); both must return void.
//
//   DUVRA_NEED_PROGRAM("sipp");
//   DUVRA_NEED_TESTDATA("rfc4475/wsinv.dat");
//   DUVRA_NEED(veth_net_enter(&why), "a network namespace of its own: " << why);
//
// A skip that holds by design (a check the build or the machine's rights cannot make) is
// a plain GTEST_SKIP() with one line saying why; ctest counts it under "did not run".
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace duvra_test {

// True when DUVRA_REQUIRE_TOOLS is set to anything but "" or "0".
inline bool ToolsRequired() {
  const char* v = std::getenv("DUVRA_REQUIRE_TOOLS");
  return v && *v && std::strcmp(v, "0") != 0;
}

// The full path of the executable regular file `name` in a folder of PATH (unset: the usual
// /usr/local/bin:/usr/bin:/bin) or in one of the system folders an ordinary user's PATH
// leaves out (/usr/local/sbin, /usr/sbin, /sbin: kamailio, in.tftpd); "" when there is none.
// Every test looks programs up this way, so a program taken out of PATH is missing for all.
inline std::string FindInPath(const std::string& name) {
  const char* env = std::getenv("PATH");
  std::string dirs = env ? env : "/usr/local/bin:/usr/bin:/bin";
  dirs += ":/usr/local/sbin:/usr/sbin:/sbin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (!dir.empty()) {
      std::string full = dir + "/" + name;
      struct stat st;
      if (stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(full.c_str(), X_OK) == 0)
        return full;
    }
    start = end + 1;
  }
  return "";
}

}  // namespace duvra_test

#define DUVRA_NEED(condition, what)                                                   \
  if (condition) {                                                                    \
  } else if (::duvra_test::ToolsRequired())                                           \
    GTEST_FAIL() << "missing: " << what                                               \
                 << " (DUVRA_REQUIRE_TOOLS is set; scripts/install-deps.sh installs it)"; \
  else                                                                                \
    GTEST_SKIP() << "missing: " << what

#define DUVRA_NEED_PROGRAM(name) DUVRA_NEED(!::duvra_test::FindInPath(name).empty(), name)

#define DUVRA_NEED_TESTDATA(relative)                                                  \
  DUVRA_NEED(access((std::string(DUVRA_TESTDATA_DIR) + "/" + (relative)).c_str(), R_OK) == 0, \
             "test data " << DUVRA_TESTDATA_DIR << "/" << (relative))

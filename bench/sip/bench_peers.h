// The peers the SIP benchmarks measure side by side, started on their own loopback
// addresses with the test suite's launchers: duvra-ua (built beside the benchmark program)
// and baresip. Header only; every wait is bounded.
#pragma once

#include <unistd.h>

#include <string>

#include "tests/support/baresip_peer.h"
#include "tests/support/interop.h"

// The folder of this program, where duvra-ua is built too; empty when unknown.
inline std::string bench_self_dir() {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "";
  self[n] = '\0';
  std::string dir(self);
  return dir.substr(0, dir.rfind('/'));
}

// duvra-ua on address:5060, its console on *ua, ready (it prints "# ready" once it listens)
// within wait_ms. false with the reason in *why, nothing left running.
inline bool bench_duvra_ua_start(const char* address, int wait_ms, InteropProcess* ua, std::string* why) {
  const std::string program = bench_self_dir() + "/duvra-ua";
  if (access(program.c_str(), X_OK) != 0) {
    *why = "duvra-ua is not built beside this program";
    return false;
  }
  if (!interop_start(ua, program, {"--local", address}, "/dev/null")) {
    *why = "duvra-ua did not start";
    return false;
  }
  if (!interop_wait_line(ua, "# ready", wait_ms)) {
    interop_stop(ua, 500);
    *why = "duvra-ua did not get ready";
    return false;
  }
  return true;
}

// baresip as its users run it on address:5060, answering calls by itself. false with the
// reason in *why.
inline bool bench_baresip_start(const char* address, BaresipPeer* peer, std::string* why) {
  if (!baresip_available()) {
    *why = "baresip is not installed";
    return false;
  }
  BaresipOptions options;
  options.address = address;
  if (!baresip_start(options, peer)) {
    *why = "baresip did not start";
    return false;
  }
  return true;
}

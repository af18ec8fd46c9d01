// Peers of the media interop tests: duvra-ua with the media engine, sipp as the SIP side of
// a call whose media go elsewhere, and checks of what a recording holds. Every wait is
// bounded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/interop.h"
#include "tests/support/udp_bound.h"

namespace call_peers {

std::string read_file(const std::string& path);
std::string driver_path();          // the duvra-ua of the build
std::string scenario_path(const std::string& name);  // a file of tests/interop/sipp
using duvra_test::wait_udp_bound;

// Frames of `frame` samples whose tone share at freq exceeds 0.8.
size_t frames_of_tone(const std::vector<int16_t>& x, size_t frame, double freq, double rate);

// duvra-ua on its own loopback address, with the lines it printed.
struct Ua {
  InteropProcess process;
  std::vector<std::string> seen;
  std::string err;
  bool start(const std::string& dir, const std::string& address, const std::vector<std::string>& args);
  bool wait(const std::string& prefix, int ms);
  // Each of the prefixes, in any order (notices of different threads).
  bool wait_all(const std::vector<std::string>& prefixes, int ms);
  bool send(const std::string& line) { return interop_send_line(&process, line); }
  std::string transcript() const;
  void quit();
};

// sipp run once on address:5060 with a scenario (a path) and further options; its log.
struct Sipp {
  InteropProcess process;
  std::string dir, address, log;
  bool start(const std::string& dir, const std::string& scenario, const std::string& address,
             const std::vector<std::string>& extra, int seconds = 60);
  // 0 when the scenario ran through, within the bound.
  int verdict(int timeout_ms);
  std::string transcript() const;
  void stop();
};

}  // namespace call_peers

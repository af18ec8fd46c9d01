#include "tests/media/call_peers.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "tests/support/tone_share.h"

namespace call_peers {

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string driver_path() { return std::string(DUVRA_BINARY_DIR) + "/bin/duvra-ua"; }
std::string scenario_path(const std::string& name) {
  return std::string(DUVRA_SOURCE_DIR) + "/tests/interop/sipp/" + name;
}

size_t frames_of_tone(const std::vector<int16_t>& x, size_t frame, double freq, double rate) {
  size_t count = 0;
  for (size_t at = 0; at + frame <= x.size(); at += frame)
    if (duvra_test::tone_share(&x[at], frame, freq, rate) > 0.8) ++count;
  return count;
}

bool Ua::start(const std::string& dir, const std::string& address, const std::vector<std::string>& args) {
  err = dir + "/duvra-ua-" + address + ".err";
  std::vector<std::string> all = {"--local", address};
  all.insert(all.end(), args.begin(), args.end());
  return interop_start(&process, driver_path(), all, err) && wait("# ready", 15000);
}

bool Ua::wait(const std::string& prefix, int ms) {
  return interop_wait_line(&process, prefix, ms, nullptr, &seen);
}

bool Ua::wait_all(const std::vector<std::string>& prefixes, int ms) {
  return interop_wait_lines(&process, prefixes, ms, &seen);
}

std::string Ua::transcript() const {
  std::string out;
  for (const auto& l : seen) out += l + "\n";
  return out + "--- stderr\n" + read_file(err);
}

void Ua::quit() {
  if (process.pid <= 0) return;
  interop_send_line(&process, "quit");
  if (!interop_wait_exit(&process, 10000)) interop_stop(&process, 500);
}

bool Sipp::start(const std::string& folder, const std::string& scenario, const std::string& at,
                 const std::vector<std::string>& extra, int seconds) {
  dir = folder;
  address = at;
  log = dir + "/sipp-" + address + ".msg";
  std::vector<std::string> args = {std::to_string(seconds + 10), interop_find_program("sipp"), "-sf",
                                   scenario, "-i", address, "-p", "5060", "-mi", address,
                                   "-m", "1", "-nostdin", "-timeout", std::to_string(seconds) + "s",
                                   "-trace_msg", "-message_file", log, "-trace_err",
                                   "-error_file", dir + "/sipp-" + address + ".err"};
  args.insert(args.end(), extra.begin(), extra.end());
  if (!interop_start(&process, interop_find_program("timeout"), args, dir + "/sipp-" + address + ".stderr"))
    return false;
  // sipp listens before the INVITE goes (it is not sent again soon).
  return wait_udp_bound(address, 5060, 5000);
}

int Sipp::verdict(int timeout_ms) {
  if (!interop_wait_exit(&process, timeout_ms)) {
    interop_stop(&process, 500);
    return -1;
  }
  return process.exit_status;
}

std::string Sipp::transcript() const {
  return read_file(dir + "/sipp-" + address + ".err") + read_file(dir + "/sipp-" + address + ".stderr") +
         read_file(log);
}

void Sipp::stop() {
  if (process.pid > 0) interop_stop(&process, 500);
}

}  // namespace call_peers

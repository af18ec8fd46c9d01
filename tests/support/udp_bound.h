// Whether a UDP socket is bound to an IPv4 address and port, read from /proc/net/udp: a test
// waits for a peer to listen before it sends the peer anything (a datagram sent before the
// bind is lost, and many first requests are never repeated).
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

namespace duvra_test {

inline bool udp_bound(const std::string& address, int port) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (std::sscanf(address.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d) != 4) return false;
  char local[32];
  std::snprintf(local, sizeof local, "%02X%02X%02X%02X:%04X", d, c, b, a, static_cast<unsigned>(port));
  std::ifstream in("/proc/net/udp");
  std::string line;
  while (std::getline(in, line))
    if (line.find(local) != std::string::npos) return true;
  return false;
}

// Polls until the socket is bound, within timeout_ms; `alive` (when given) ends the wait early
// with false once the peer has gone.
template <typename Alive>
bool wait_udp_bound(const std::string& address, int port, int timeout_ms, Alive alive) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (udp_bound(address, port)) return true;
    if (!alive() || std::chrono::steady_clock::now() >= end) return false;
    usleep(20 * 1000);
  }
}

inline bool wait_udp_bound(const std::string& address, int port, int timeout_ms) {
  return wait_udp_bound(address, port, timeout_ms, [] { return true; });
}

}  // namespace duvra_test

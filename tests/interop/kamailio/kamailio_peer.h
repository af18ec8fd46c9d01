// Starts and stops kamailio as the registrar and proxy of an interop test, with the
// configuration beside this file, in the foreground, on loopback only; and a plain UDP
// socket to talk SIP to it from a test.
//
// Usage:
//   KamailioPeer k;
//   ASSERT_TRUE(kamailio_start(&k)) << kamailio_log(k);
//   ...
//   kamailio_stop(&k);   // also done by the destructor
//
// Every wait is bounded; the peer runs in its own process group so that stopping it also
// ends the children it forked.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace duvra_test {

// The settings the configuration uses by default (tests/interop/kamailio/kamailio.cfg).
inline constexpr const char* KAMAILIO_ADDRESS = "127.0.0.1";
inline constexpr int KAMAILIO_PORT = 5060;
inline constexpr const char* KAMAILIO_REALM = "duvra.test";
// Test fixture only: the password every test user has on this registrar. A test may give
// another one with kamailio_start's password argument.
inline constexpr const char* KAMAILIO_DEFAULT_PASSWORD = "duvra-interop";

// A UDP socket bound to a loopback address, for SIP exchanges written by hand.
struct UdpProbe {
  int fd = -1;
  ~UdpProbe() { close_socket(); }
  bool open(const char* address = "127.0.0.1", int port = 0) {
    close_socket();
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    if (inet_pton(AF_INET, address, &a.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close_socket();
      return false;
    }
    return true;
  }
  int local_port() const {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) return 0;
    return ntohs(a.sin_port);
  }
  bool send_to(const std::string& text, const char* address, int port) const {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    if (fd < 0 || inet_pton(AF_INET, address, &a.sin_addr) != 1) return false;
    return sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) ==
           ssize_t(text.size());
  }
  // One datagram, or "" when none came within timeout_ms.
  std::string receive(int timeout_ms) const {
    if (fd < 0) return "";
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return "";
    char buf[65536];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
  }
  void close_socket() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// Status code of a response text, 0 for anything else.
inline int sip_status_of(const std::string& text) {
  if (text.compare(0, 8, "SIP/2.0 ") != 0 || text.size() < 11) return 0;
  return std::atoi(text.c_str() + 8);
}

struct KamailioPeer {
  pid_t pid = -1;
  std::string dir;  // runtime folder: pid file, log
  ~KamailioPeer();
};

inline std::string kamailio_log(const KamailioPeer& peer) {
  if (peer.dir.empty()) return "(kamailio not started)";
  std::ifstream in(peer.dir + "/kamailio.log");
  std::stringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  // The tail is what explains a failure.
  return text.size() > 6000 ? text.substr(text.size() - 6000) : text;
}

inline void kamailio_stop(KamailioPeer* peer, int wait_ms = 5000) {
  if (peer->pid > 0) {
    kill(-peer->pid, SIGTERM);
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    bool gone = false;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      pid_t r = waitpid(peer->pid, &status, WNOHANG);
      if (r == peer->pid || r < 0) {
        gone = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The children go with the group, also when the main process ended first.
    kill(-peer->pid, SIGKILL);
    if (!gone) {
      int status = 0;
      waitpid(peer->pid, &status, 0);
    }
    peer->pid = -1;
  }
}

inline KamailioPeer::~KamailioPeer() {
  kamailio_stop(this);
  if (!dir.empty() && std::getenv("DUVRA_KEEP_KAMAILIO_LOG") == nullptr) {
    std::string cmd = "rm -rf '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) {
    }
  }
}

// One request as the registrar logged it ("duvra-req" lines of the configuration).
struct KamailioRequest {
  std::string method, from, call_id, expires;
  int cseq = 0;
  bool authorized = false;  // an Authorization header was present
};

inline std::string kamailio_field(const std::string& line, const std::string& name) {
  size_t at = line.find(" " + name + "=");
  if (at == std::string::npos) return "";
  at += name.size() + 2;
  size_t end = line.find(' ', at);
  return line.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The requests logged so far, in order; only those of the given method when one is given.
inline std::vector<KamailioRequest> kamailio_requests(const KamailioPeer& peer,
                                                      const std::string& method = "") {
  std::vector<KamailioRequest> out;
  std::ifstream in(peer.dir + "/kamailio.log");
  std::string line;
  while (std::getline(in, line)) {
    size_t at = line.find("duvra-req ");
    if (at == std::string::npos) continue;
    std::string rest = line.substr(at + 10);
    KamailioRequest r;
    r.method = rest.substr(0, rest.find(' '));
    if (!method.empty() && r.method != method) continue;
    r.from = kamailio_field(rest, "from");
    r.call_id = kamailio_field(rest, "call-id");
    r.cseq = std::atoi(kamailio_field(rest, "cseq").c_str());
    r.expires = kamailio_field(rest, "expires");
    std::string auth = kamailio_field(rest, "authorized");
    r.authorized = !auth.empty() && auth != "0" && auth != "<null>";
    out.push_back(r);
  }
  return out;
}

// An OPTIONS to the registrar itself from a fresh socket; true when any answer came.
inline bool kamailio_answers(const char* address, int port, int timeout_ms) {
  UdpProbe probe;
  if (!probe.open("127.0.0.1")) return false;
  std::string text = std::string("OPTIONS sip:") + address + " SIP/2.0\r\n" +
                     "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(probe.local_port()) +
                     ";branch=z9hG4bKprobe" + std::to_string(getpid()) + "\r\n" +
                     "Max-Forwards: 70\r\nFrom: <sip:probe@127.0.0.1>;tag=p1\r\n" +
                     "To: <sip:" + address + ">\r\nCall-ID: probe-" + std::to_string(getpid()) +
                     "@127.0.0.1\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
  if (!probe.send_to(text, address, port)) return false;
  return sip_status_of(probe.receive(timeout_ms)) != 0;
}

// Starts kamailio with the test configuration and waits until it answers (at most
// ready_ms). defines are extra "-A" settings (for example "AUTH_MESSAGE"); a non-empty
// password replaces the default test password. A listen address other than the default
// (one the test's namespace holds, for peers in other namespaces) is listened on instead.
inline bool kamailio_start(KamailioPeer* peer, const std::vector<std::string>& defines = {},
                           const std::string& password = "", int ready_ms = 10000,
                           const std::string& address = KAMAILIO_ADDRESS) {
  char tmpl[] = "/tmp/duvra_kamailio_XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return false;
  peer->dir = tmpl;
  std::string cfg = std::string(DUVRA_SOURCE_DIR) + "/tests/interop/kamailio/kamailio.cfg";
  std::string bin = access("/usr/sbin/kamailio", X_OK) == 0 ? "/usr/sbin/kamailio" : "kamailio";
  std::vector<std::string> args = {bin, "-f", cfg, "-DD", "-E", "-Y", peer->dir, "-P",
                                   peer->dir + "/kamailio.pid", "-w", peer->dir, "-m", "32",
                                   "-M", "4"};
  for (const auto& d : defines) {
    args.push_back("-A");
    args.push_back(d);
  }
  if (!password.empty()) {
    args.push_back("-A");
    args.push_back("TEST_PASSWORD=\"" + password + "\"");
  }
  if (address != KAMAILIO_ADDRESS) {
    args.push_back("-A");
    args.push_back("TEST_LISTEN=udp:" + address + ":" + std::to_string(KAMAILIO_PORT));
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  std::string log = peer->dir + "/kamailio.log";
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, bin.c_str(), &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return false;
  peer->pid = pid;

  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ready_ms);
  while (std::chrono::steady_clock::now() < end) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {  // ended: bad configuration or port taken
      peer->pid = -1;
      return false;
    }
    if (kamailio_answers(address.c_str(), KAMAILIO_PORT, 200)) return true;
  }
  kamailio_stop(peer);
  return false;
}

}  // namespace duvra_test

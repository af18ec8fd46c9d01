// TFTP client over a UDP socket: read requests into a local file and write requests from one.
#include "platform/tftp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "os/net/net.h"
#include "os/kernel/paths.h"

namespace {

constexpr uint16_t kRrq = 1, kWrq = 2, kData = 3, kAck = 4;
constexpr size_t kBlock = 512;

using Clock = std::chrono::steady_clock;

// Everything one transfer holds; released on every ending.
struct Transfer {
  std::vector<uint8_t> send_buf = std::vector<uint8_t>(QX_TFTP_PACKET);
  std::vector<uint8_t> recv_buf = std::vector<uint8_t>(QX_TFTP_PACKET);
  size_t send_len = 0;
  int file = -1;
  int sock = -1;
  sockaddr_in server{};
  bool port_fixed = false;
  ~Transfer() {
    if (sock >= 0) close(sock);
    if (file >= 0) close(file);
  }
};

void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// The server's address: a dotted address as it stands (a text of digits and dots must be
// one), otherwise the first address of the name.
bool ServerAddress(const char* server, sockaddr_in* out) {
  if (!server || !*server) return false;
  std::string text(server);
  uint32_t address = 0;
  if (text.find_first_not_of("0123456789.") == std::string::npos) {
    if (!os::ParseIpv4(text, &address)) return false;
  } else {
    std::vector<uint32_t> found;
    if (!os::ResolveName(text, &found)) return false;
    address = found[0];
  }
  *out = sockaddr_in{};
  out->sin_family = AF_INET;
  out->sin_port = htons(QX_TFTP_PORT);
  out->sin_addr.s_addr = address;
  return true;
}

// The host path of a handheld path whose file name is a plain name.
std::string LocalPath(const char* local) {
  if (!local || !*local) return "";
  std::string_view path(local);
  size_t cut = path.find_last_of("\\/");
  std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
  if (!os::IsSafeFileName(name)) return "";
  return os::MapPath(path);
}

bool Send(Transfer& t) {
  ssize_t n = sendto(t.sock, t.send_buf.data(), t.send_len, 0,
                     reinterpret_cast<const sockaddr*>(&t.server), sizeof t.server);
  return n == static_cast<ssize_t>(t.send_len);
}

enum class Wait { Got, TimedOut, Failed };

// Waits until `deadline` for a datagram of at least 4 bytes from the server (and, once
// fixed, from its port); the others are dropped without lengthening the wait.
Wait Receive(Transfer& t, Clock::time_point deadline, size_t* length, uint16_t* from_port) {
  for (int guard = 0; guard < 100000; ++guard) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Wait::TimedOut;
    pollfd p{t.sock, POLLIN, 0};
    int ready = poll(&p, 1, static_cast<int>(left));
    if (ready == 0) return Wait::TimedOut;
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Wait::Failed;
    }
    sockaddr_in from{};
    socklen_t from_len = sizeof from;
    ssize_t n = recvfrom(t.sock, t.recv_buf.data(), t.recv_buf.size(), 0,
                         reinterpret_cast<sockaddr*>(&from), &from_len);
    if (n < 0) continue;  // a failed receive: wait on
    if (from.sin_addr.s_addr != t.server.sin_addr.s_addr) continue;
    if (t.port_fixed && from.sin_port != t.server.sin_port) continue;
    if (n < 4) continue;
    *length = static_cast<size_t>(n);
    *from_port = from.sin_port;
    return Wait::Got;
  }
  return Wait::TimedOut;
}

// Reads and drops every datagram already waiting.
void Drain(Transfer& t) {
  uint8_t scrap[QX_TFTP_PACKET];
  for (int i = 0; i < 1000; ++i)
    if (recv(t.sock, scrap, sizeof scrap, MSG_DONTWAIT) < 0) break;
}

// Builds a request packet; false when the name does not fit.
bool BuildRequest(Transfer& t, uint16_t opcode, const char* remote) {
  size_t name = remote ? std::strlen(remote) : 0;
  if (name == 0 || 2 + name + 1 + 6 > t.send_buf.size()) return false;
  uint8_t* p = t.send_buf.data();
  Put16(p, opcode);
  std::memcpy(p + 2, remote, name + 1);
  std::memcpy(p + 2 + name + 1, "octet", 6);
  t.send_len = 2 + name + 1 + 6;
  return true;
}

// When the whole transfer has to end: total_s from now, or the time the tries of one packet
// can take when that is longer.
Clock::time_point TransferEnd(int timeout_s, int tries, int total_s) {
  long long limit = std::max<long long>(total_s, static_cast<long long>(timeout_s) * tries);
  return Clock::now() + std::chrono::seconds(limit);
}

// The wait of one try: the time-out, cut at the end of the whole transfer.
Clock::time_point TryDeadline(int timeout_s, Clock::time_point end) {
  return std::min(Clock::now() + std::chrono::seconds(timeout_s), end);
}

bool OpenSocket(Transfer& t) {
  t.sock = qxTftpSocketOpen(SOCK_DGRAM, 0, nullptr);
  return t.sock >= 0;
}

// Sends the packet in t and waits for the server's packet of kind `opcode` numbered `block`,
// sending again after a wait that times out or brings another block, at most `tries` waits in
// a row and not past `end`. The first answer fixes the server's port. The answer's length goes
// to *length; false when the transfer fails (out of tries or time, a send or receive error, an
// ERROR or any other packet).
bool Exchange(Transfer& t, uint16_t opcode, uint16_t block, int timeout_s, int tries, Clock::time_point end,
              size_t* length) {
  for (int tried = 0; tried < tries;) {
    if (Clock::now() >= end || !Send(t)) return false;
    size_t n = 0;
    uint16_t port = 0;
    Wait w = Receive(t, TryDeadline(timeout_s, end), &n, &port);
    if (w == Wait::Failed) return false;
    if (w == Wait::TimedOut) {
      ++tried;
      continue;
    }
    const uint8_t* p = t.recv_buf.data();
    if (Get16(p) != opcode) return false;
    if (!t.port_fixed) {
      t.server.sin_port = port;
      t.port_fixed = true;
    }
    if (Get16(p + 2) != block) {
      Drain(t);
      ++tried;
      continue;
    }
    *length = n;
    return true;
  }
  return false;
}

}  // namespace

int qxTftpSocketOpen(int type, uint16_t port, sockaddr_in* bound) {
  int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(port);
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
    close(fd);
    return -1;
  }
  if (bound) {
    socklen_t len = sizeof *bound;
    getsockname(fd, reinterpret_cast<sockaddr*>(bound), &len);
  }
  return fd;
}

int qxTftpTransfer(const char* server, const char* remote, const char* local, int packet_size,
                   int timeout_s, int tries, int send_request, int total_s) {
  if (packet_size < 4 || packet_size > QX_TFTP_PACKET || timeout_s < 0 || tries <= 0 || total_s < 0)
    return 0;
  const Clock::time_point end = TransferEnd(timeout_s, tries, total_s);
  Transfer t;
  std::string path = LocalPath(local);
  if (path.empty()) return 0;
  // Created before the first packet: a failed transfer leaves what arrived.
  t.file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (t.file < 0 || !OpenSocket(t)) return 0;
  if (send_request) {
    if (!BuildRequest(t, kRrq, remote)) return 0;
  } else {
    Put16(t.send_buf.data(), kAck);
    Put16(t.send_buf.data() + 2, 0);
    t.send_len = 4;
  }
  if (!ServerAddress(server, &t.server)) return 0;

  // Block numbers do not wrap: a file of more than 65535 blocks is refused.
  for (uint32_t expected = 1; expected <= 0xFFFF; ++expected) {
    size_t n = 0;
    if (!Exchange(t, kData, static_cast<uint16_t>(expected), timeout_s, tries, end, &n)) return 0;
    const uint8_t* p = t.recv_buf.data();
    Put16(t.send_buf.data(), kAck);
    Put16(t.send_buf.data() + 2, static_cast<uint16_t>(expected));
    t.send_len = 4;
    size_t data = n - 4;
    if (data && write(t.file, p + 4, data) != static_cast<ssize_t>(data)) return 0;
    if (n < static_cast<size_t>(packet_size)) {
      Send(t);
      int rc = close(t.file);
      t.file = -1;
      return rc == 0 ? 1 : 0;
    }
  }
  return 0;
}

int qxTftpGet(const char* server, const char* remote, const char* local, int timeout_s, int tries,
              int send_request, int total_s) {
  return qxTftpTransfer(server, remote, local, QX_TFTP_PACKET, timeout_s, tries, send_request, total_s);
}

int qxTftpPut(const char* server, const char* remote, const char* local, int timeout_s, int tries,
              int send_request, int total_s) {
  if (timeout_s < 0 || tries <= 0 || total_s < 0 || !remote) return 0;
  const Clock::time_point end = TransferEnd(timeout_s, tries, total_s);
  // The name the server writes: a plain file name only.
  if (!os::IsSafeFileName(std::string_view(remote)) || std::strstr(remote, "..")) return 0;
  Transfer t;
  std::string path = LocalPath(local);
  if (path.empty()) return 0;
  t.file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (t.file < 0 || !OpenSocket(t)) return 0;

  uint16_t block = 0;      // the block whose ACK is awaited
  bool last_sent = false;  // the block sent was shorter than 512 bytes
  auto next_data = [&]() -> bool {
    ++block;
    ssize_t got = 0;
    size_t filled = 0;
    while (filled < kBlock) {
      got = read(t.file, t.send_buf.data() + 4 + filled, kBlock - filled);
      if (got < 0) return false;
      if (got == 0) break;
      filled += static_cast<size_t>(got);
    }
    Put16(t.send_buf.data(), kData);
    Put16(t.send_buf.data() + 2, block);
    t.send_len = 4 + filled;
    last_sent = filled < kBlock;
    return true;
  };
  if (send_request) {
    if (!BuildRequest(t, kWrq, remote)) return 0;
  } else if (!next_data()) {
    return 0;
  }
  if (!ServerAddress(server, &t.server)) return 0;

  // One acknowledgement per block, the request's (block 0) first when one was sent.
  for (uint32_t round = 0; round <= 0xFFFF; ++round) {
    size_t n = 0;
    if (!Exchange(t, kAck, block, timeout_s, tries, end, &n)) return 0;
    if (block > 0 && last_sent) return 1;
    if (block == 0xFFFF) return 0;
    if (!next_data()) return 0;
  }
  return 0;
}

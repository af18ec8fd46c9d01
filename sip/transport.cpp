#include "sip/transport.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

std::atomic<int> g_send_socket{-1};

bool AllDigitsAndDots(const char* text) {
  for (const char* p = text; *p; ++p) {
    if ((*p < '0' || *p > '9') && *p != '.') return false;
  }
  return true;
}

}  // namespace

int sip_net_startup() { return 1; }

int sip_open_socket(int kind) {
  if (kind == SIP_TRANSPORT_UDP) return sip_open_udp_socket();
  if (kind == SIP_TRANSPORT_TCP) return 0;
  return -1;
}

int sip_open_udp_socket() {
  int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return -1;
  int size = SIP_SOCKET_BUFFER;
  if (setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0 ||
      setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) != 0) {
    ::close(sock);
    return -1;
  }
  // A deeper receive queue rides out bursts (a flood of junk, a busy moment of the receiver)
  // without dropping the requests among them: as deep as the system allows, beyond its
  // ordinary limit where the process may.
  int deep = SIP_SOCKET_RECEIVE_QUEUE;
  if (setsockopt(sock, SOL_SOCKET, SO_RCVBUFFORCE, &deep, sizeof deep) != 0)
    setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &deep, sizeof deep);
  // Signalling packets carry the type-of-service byte; failure to set it is harmless.
  int tos = SIP_IP_TOS;
  setsockopt(sock, IPPROTO_IP, IP_TOS, &tos, sizeof tos);
  return sock;
}

int sip_bind_socket(int sock, const char* address, uint16_t port) {
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  if (!address || !*address) {
    local.sin_addr.s_addr = htonl(INADDR_ANY);
  } else if (inet_pton(AF_INET, address, &local.sin_addr) != 1) {
    return -1;
  }
  if (::bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return -1;
  return sock;
}

int sip_recv_datagram(int sock, char* buffer, size_t size, char* sender, uint16_t* sender_port) {
  for (;;) {
    sockaddr_in from{};
    socklen_t from_len = sizeof from;
    // MSG_TRUNC makes the call report the datagram's real length.
    ssize_t n = ::recvfrom(sock, buffer, size, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from),
                           &from_len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    if (static_cast<size_t>(n) > size) continue;  // over-long: dropped, never half-read
    if (sender) inet_ntop(AF_INET, &from.sin_addr, sender, INET_ADDRSTRLEN);
    if (sender_port) *sender_port = ntohs(from.sin_port);
    return static_cast<int>(n);
  }
}

void sip_wake_socket(int sock) {
  // On Linux a shut-down datagram socket wakes a blocked receive, which returns 0.
  ::shutdown(sock, SHUT_RDWR);
}

int sip_close_socket(int sock) {
  pollfd p{sock, POLLIN, 0};
  if (::poll(&p, 1, 0) == 1 && (p.revents & POLLIN)) {
    char discard[3000];
    ::recv(sock, discard, sizeof discard, MSG_DONTWAIT);
  }
  ::shutdown(sock, SHUT_RD);
  int expected = sock;
  g_send_socket.compare_exchange_strong(expected, -1);
  return ::close(sock) == 0 ? 0 : 1;
}

void sip_set_send_socket(int sock) { g_send_socket = sock; }
int sip_send_socket() { return g_send_socket; }

int sip_resolve_host(const char* host, uint32_t* address) {
  if (!host || !*host) return -1;
  in_addr a{};
  if (AllDigitsAndDots(host)) {
    // A numeric text must be a whole dotted address ("1.2.3" or "999.1.1.1" is refused).
    if (inet_pton(AF_INET, host, &a) != 1) return -1;
    *address = a.s_addr;
    return 0;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) return -1;
  *address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(found);
  return 0;
}

int sip_send_datagram(const char* host, uint16_t port, const char* bytes, size_t length) {
  const int sock = g_send_socket;
  if (sock < 0 || !bytes) return -1;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  if (sip_resolve_host(host, &to.sin_addr.s_addr) != 0) return -1;
  ssize_t n = ::sendto(sock, bytes, length, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  return n < 0 ? -1 : static_cast<int>(n);
}

int sip_log_open(int /*mode*/, const char* /*name*/) { return 1; }
void sip_log_close() {}

#include "tests/support/sip_udp_client.h"

#include <chrono>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

bool sip_udp_open(SipUdpClient* client, const std::string& address, int port) {
  sip_udp_close(client);
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1 ||
      bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    close(fd);
    return false;
  }
  socklen_t len = sizeof local;
  getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
  client->fd = fd;
  client->address = address;
  client->port = ntohs(local.sin_port);
  return true;
}

void sip_udp_close(SipUdpClient* client) {
  if (client->fd >= 0) close(client->fd);
  client->fd = -1;
}

bool sip_udp_send(const SipUdpClient& client, const std::string& host, int port,
                  const std::string& text) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, host.c_str(), &to.sin_addr) != 1) return false;
  ssize_t sent = sendto(client.fd, text.data(), text.size(), 0,
                        reinterpret_cast<sockaddr*>(&to), sizeof to);
  return sent == static_cast<ssize_t>(text.size());
}

std::string sip_udp_recv(const SipUdpClient& client, int timeout_ms) {
  pollfd p{client.fd, POLLIN, 0};
  if (client.fd < 0 || poll(&p, 1, timeout_ms) <= 0) return {};
  char buffer[65536];
  ssize_t got = recv(client.fd, buffer, sizeof buffer, 0);
  if (got <= 0) return {};
  return std::string(buffer, static_cast<size_t>(got));
}

std::string sip_udp_recv_until(const SipUdpClient& client, const std::string& prefix,
                               int timeout_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (int i = 0; i < 1000; ++i) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    end - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    std::string message = sip_udp_recv(client, static_cast<int>(left));
    if (message.compare(0, prefix.size(), prefix) == 0) return message;
  }
  return {};
}

static bool same_name(const std::string& line, const std::string& name) {
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  return strncasecmp(line.c_str(), name.c_str(), name.size()) == 0;
}

std::string sip_header(const std::string& message, const std::string& name) {
  size_t pos = message.find("\r\n");
  while (pos != std::string::npos) {
    size_t start = pos + 2;
    size_t end = message.find("\r\n", start);
    if (end == std::string::npos || end == start) break;  // end of headers
    std::string line = message.substr(start, end - start);
    if (same_name(line, name)) {
      std::string value = line.substr(name.size() + 1);
      size_t first = value.find_first_not_of(" \t");
      return first == std::string::npos ? std::string() : value.substr(first);
    }
    pos = end;
  }
  return {};
}

int sip_status(const std::string& message) {
  if (message.compare(0, 8, "SIP/2.0 ") != 0 || message.size() < 11) return 0;
  int code = 0;
  for (int i = 8; i < 11; ++i) {
    if (message[i] < '0' || message[i] > '9') return 0;
    code = code * 10 + (message[i] - '0');
  }
  return code;
}

std::string sip_body(const std::string& message) {
  size_t pos = message.find("\r\n\r\n");
  return pos == std::string::npos ? std::string() : message.substr(pos + 4);
}

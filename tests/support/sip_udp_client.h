// A bare UDP endpoint for tests that speak SIP text to a peer on loopback: bind, send a
// datagram, receive one with a time limit, and pick header values out of the received text.
#pragma once

#include <string>

struct SipUdpClient {
  int fd = -1;
  std::string address;
  int port = 0;
};

// Binds to address:port (port 0: any free port); false on failure.
bool sip_udp_open(SipUdpClient* client, const std::string& address, int port);
void sip_udp_close(SipUdpClient* client);
bool sip_udp_send(const SipUdpClient& client, const std::string& host, int port,
                  const std::string& text);
// Waits up to timeout_ms for one datagram; empty text when none came.
std::string sip_udp_recv(const SipUdpClient& client, int timeout_ms);
// Waits up to timeout_ms for a datagram whose first line starts with prefix (for example
// "SIP/2.0 200" or "BYE "), dropping the others; empty text when none came.
std::string sip_udp_recv_until(const SipUdpClient& client, const std::string& prefix,
                               int timeout_ms);
// The value of the first header of that name (long form, case-insensitive), trimmed; empty
// when absent.
std::string sip_header(const std::string& message, const std::string& name);
// The status code of a response's first line, 0 for a request or malformed text.
int sip_status(const std::string& message);
// The body behind the empty line, empty when none.
std::string sip_body(const std::string& message);

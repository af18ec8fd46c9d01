// UDP transport of SIP datagrams (IPv4). The receive socket is the one long-lived SIP
// socket; every datagram is also sent from it, so that replies come back to the same
// address and port and no second socket on that port can take datagrams meant for it.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int SIP_TRANSPORT_UDP = 1;
constexpr int SIP_TRANSPORT_TCP = 2;
constexpr int SIP_SOCKET_BUFFER = 65536;
// Receive queue asked for on the SIP socket (the system may grant less).
constexpr int SIP_SOCKET_RECEIVE_QUEUE = 4 << 20;
constexpr uint8_t SIP_IP_TOS = 176;  // 0xB0

// Starts the socket library; 1 ok (nothing to start on this platform).
int sip_net_startup();
// Kind 1 opens a UDP socket (sip_open_udp_socket); kind 2 (TCP) is not supported and
// returns 0; any other kind -1.
int sip_open_socket(int kind);
// An IPv4 datagram socket with 64 KB receive and send buffers, or -1.
int sip_open_udp_socket();
// Binds to the dotted address (empty: any local address) and port; the socket, or -1
// (also for an address text that is not a dotted IPv4 address).
int sip_bind_socket(int sock, const char* address, uint16_t port);
// Blocks for one datagram and copies it into the buffer (not terminated). On a count
// above 0 writes the sender's dotted address (sender holds at least 16 bytes) and, when
// asked, its port. A datagram longer than size is dropped and the next one awaited.
// -1 for an empty datagram, a receive error, or a socket woken by sip_wake_socket.
int sip_recv_datagram(int sock, char* buffer, size_t size, char* sender,
                      uint16_t* sender_port = nullptr);
// Wakes a receive blocked on the socket on another thread (it returns -1); the socket
// stays open until sip_close_socket, which is called once that thread has ended.
void sip_wake_socket(int sock);
// Discards one waiting datagram (at most 3000 bytes), shuts the socket down and closes
// it: 0, or 1 when the close fails.
int sip_close_socket(int sock);

// The socket every datagram is sent from (the receive socket); -1 for none.
void sip_set_send_socket(int sock);
int sip_send_socket();
// Sends one datagram to host:port from the send socket. The host is a dotted IPv4
// address or a name looked up afresh; an empty, partial or invalid address is refused.
// Bytes sent, or -1 (no send socket, bad host, failed send).
int sip_send_datagram(const char* host, uint16_t port, const char* bytes, size_t length);
// Resolves a host text to an IPv4 address in network order; 0 ok, -1 when it is not
// a valid dotted address or a name that resolves.
int sip_resolve_host(const char* host, uint32_t* address);

// The SIP trace log: this system writes no log file, so opening reports success and
// creates nothing, and closing does nothing.
int sip_log_open(int mode, const char* name);
void sip_log_close();

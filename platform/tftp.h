// TFTP client (RFC 1350, octet mode, 512-byte blocks, no options): fetches one file from a
// server's port 69 into a local file, and the put direction with the same rules.
//
// A transfer runs to its end on the calling thread and keeps no state between calls. Texts
// are 8-bit; the local path is a handheld path under the device root. The server is a
// dotted IPv4 address, used as it stands, or a host name, resolved (first address). A
// text of digits and dots that is not a valid address is refused, never looked up.
// Datagrams shorter than 4 bytes and datagrams from any other address or port than the
// server's are ignored and never lengthen a wait: each try waits at most the time-out
// from when its packet was sent.
//
// A whole transfer ends, failed, once total_s seconds have passed since it began (or the
// time-out times the tries, when that is longer, so a silent server is still asked every
// time): a server that sends each block just inside the time-out could otherwise hold the
// caller for as long as 65535 blocks take. Configuration files are a few blocks, which a
// server that answers at all sends within seconds.
#pragma once

#include <netinet/in.h>

#include <cstdint>

inline constexpr int QX_TFTP_PORT = 69;
inline constexpr int QX_TFTP_PACKET = 516;  // 4 header bytes and 512 data bytes
inline constexpr int QX_TFTP_TOTAL_S = 60;   // the default bound of a whole transfer

// 1 when the whole file arrived and was written to local, 0 otherwise. With send_request
// clear the transfer starts with an ACK of block 0 instead of a read request.
int qxTftpGet(const char* server, const char* remote, const char* local, int timeout_s, int tries,
              int send_request, int total_s = QX_TFTP_TOTAL_S);
// The receiving transfer with the packet size (at most 516; a datagram of that size is a full
// block).
int qxTftpTransfer(const char* server, const char* remote, const char* local, int packet_size,
                   int timeout_s, int tries, int send_request, int total_s = QX_TFTP_TOTAL_S);
// Sends the local file as remote (a plain file name: separators and ".." are refused): 1
// after the server acknowledged the last block. With send_request clear it starts with
// DATA block 1 instead of a write request.
int qxTftpPut(const char* server, const char* remote, const char* local, int timeout_s, int tries,
              int send_request, int total_s = QX_TFTP_TOTAL_S);
// An IPv4 socket of the given type bound to any address and port (0: any): the socket, or -1.
// When bound is given it receives the bound address.
int qxTftpSocketOpen(int type, uint16_t port, sockaddr_in* bound);

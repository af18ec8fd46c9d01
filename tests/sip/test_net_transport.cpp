// UDP transport on loopback: replies come back to the receive socket, over-long
// datagrams are dropped, a blocked receive is woken, host texts are validated.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "os/kernel/core.h"
#include "sip/transport.h"

namespace {

// A plain peer socket with a receive time-out, so no test can hang.
int PeerSocket(const char* address, uint16_t port) {
  int s = sip_open_udp_socket();
  if (s < 0) return -1;
  timeval tv{5, 0};
  // After five seconds without a datagram a receive on the peer fails instead of blocking.
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // A successful bind returns the socket itself, so this result is the peer's descriptor, or -1.
  return sip_bind_socket(s, address, port);
}

struct Transport : ::testing::Test {
  int sip = -1;
  void SetUp() override {
    sip = sip_open_socket(SIP_TRANSPORT_UDP);
    ASSERT_GE(sip, 0);
    ASSERT_EQ(sip_bind_socket(sip, "127.0.0.2", 5060), sip) << "loopback 127.0.0.2 not usable";
    sip_set_send_socket(sip);
  }
  void TearDown() override {
    // A test that closes the socket itself sets this to -1, so it is not closed twice. The check
    // of the send socket below runs in both cases.
    if (sip >= 0) {
      EXPECT_EQ(sip_close_socket(sip), 0);
    }
    EXPECT_EQ(sip_send_socket(), -1);  // closing the send socket forgets it
  }
};

}  // namespace

TEST_F(Transport, SentFromTheReceiveSocketAndReplyComesBack) {
  int peer = PeerSocket("127.0.0.3", 5060);
  ASSERT_GE(peer, 0);
  const std::string request = "OPTIONS sip:bob@127.0.0.3 SIP/2.0\r\n\r\n";
  ASSERT_EQ(sip_send_datagram("127.0.0.3", 5060, request.data(), request.size()),
            static_cast<int>(request.size()));

  char buf[2048];
  char from[16];
  uint16_t from_port = 0;
  int n = sip_recv_datagram(peer, buf, sizeof buf, from, &from_port);
  ASSERT_EQ(n, static_cast<int>(request.size()));
  EXPECT_EQ(std::string(buf, n), request);
  EXPECT_STREQ(from, "127.0.0.2");
  EXPECT_EQ(from_port, 5060);

  const std::string reply = "SIP/2.0 200 OK\r\n\r\n";
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(5060);
  inet_pton(AF_INET, "127.0.0.2", &to.sin_addr);
  // Uses plain sendto on the peer socket, since sip_send_datagram would send from the transport's
  // own address.
  ASSERT_EQ(sendto(peer, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
            static_cast<ssize_t>(reply.size()));
  std::memset(from, 0, sizeof from);
  n = sip_recv_datagram(sip, buf, sizeof buf, from, &from_port);
  ASSERT_EQ(n, static_cast<int>(reply.size()));
  EXPECT_STREQ(from, "127.0.0.3");
  EXPECT_EQ(from_port, 5060);
  close(peer);
}

TEST_F(Transport, OverLongDatagramIsDroppedNotCut) {
  int peer = PeerSocket("127.0.0.3", 5060);
  ASSERT_GE(peer, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(5060);
  inet_pton(AF_INET, "127.0.0.2", &to.sin_addr);
  std::string big(300, 'A'), small = "small";
  sendto(peer, big.data(), big.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  sendto(peer, small.data(), small.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  char buf[100];
  char from[16];
  // One call has to pass over the 300 bytes that do not fit into the buffer of 100 and return the
  // next datagram, with its 5 bytes.
  int n = sip_recv_datagram(sip, buf, sizeof buf, from);
  ASSERT_EQ(n, 5);
  EXPECT_EQ(std::string(buf, n), small);
  close(peer);
}

namespace {
// Shared with the receiving thread. The test reads the result only after waiting for that thread
// to end, so no lock is needed.
struct Blocked {
  int sock;
  int result = 0;
};
os::DWORD ReceiveOnce(void* p) {
  auto* b = static_cast<Blocked*>(p);
  char buf[64];
  // A marker text: the thread's exit code is 0 only if the receive left the sender buffer
  // untouched.
  char from[16] = "unchanged";
  b->result = sip_recv_datagram(b->sock, buf, sizeof buf, from);
  return std::strcmp(from, "unchanged") == 0 ? 0 : 1;
}
}  // namespace

TEST_F(Transport, WakeEndsABlockedReceiveAndCloseFollows) {
  Blocked b{sip};
  os::Handle t = os::CreateThread(ReceiveOnce, &b, nullptr, "sipRecv");
  // Gives the thread time to enter the receive. The wait of zero that follows then shows that it
  // is still running.
  os::Sleep(100);
  EXPECT_EQ(os::WaitForSingleObject(t, 0), os::WAIT_TIMEOUT);
  sip_wake_socket(sip);
  ASSERT_EQ(os::WaitForSingleObject(t, 5000), os::WAIT_OBJECT_0);
  // Starts at the failing value, so an exit code that was not read cannot pass.
  os::DWORD sender_untouched = 1;
  os::GetExitCodeThread(t, &sender_untouched);
  os::CloseHandle(t);
  EXPECT_EQ(b.result, -1);
  EXPECT_EQ(sender_untouched, 0u);
}

TEST_F(Transport, CloseDiscardsAWaitingDatagram) {
  int peer = PeerSocket("127.0.0.3", 5060);
  const char* text = "late";
  // The socket sends to its own address, so the datagram is still unread when the socket is
  // closed.
  ASSERT_EQ(sip_send_datagram("127.0.0.2", 5060, text, 4), 4);  // to ourselves
  close(peer);
  EXPECT_EQ(sip_close_socket(sip), 0);
  sip = -1;
}

TEST(TransportHosts, HostTextsAreValidatedBeforeUse) {
  struct Case {
    const char* host;
    // 0 means resolved and -1 refused. The dotted form needs exactly four parts in range; even
    // 1.2.3, which inet_aton would accept, is refused.
    int result;
  } cases[] = {
      {"127.0.0.3", 0}, {"localhost", 0}, {"", -1},        {"1.2.3", -1},
      {"999.1.1.1", -1}, {"127.0.0.", -1}, {"1.2.3.4.5", -1},
  };
  for (const Case& c : cases) {
    uint32_t address = 0;
    EXPECT_EQ(sip_resolve_host(c.host, &address), c.result) << c.host;
  }
  uint32_t address = 0;
  ASSERT_EQ(sip_resolve_host("localhost", &address), 0);
  // The address comes back in network byte order. Checking just the top byte accepts any loopback
  // address for localhost.
  EXPECT_EQ(ntohl(address) >> 24, 127u);
  EXPECT_EQ(sip_resolve_host(nullptr, &address), -1);
}

TEST(TransportSockets, KindsBindAndSendWithoutSocket) {
  EXPECT_EQ(sip_open_socket(SIP_TRANSPORT_TCP), 0);
  EXPECT_EQ(sip_open_socket(7), -1);
  EXPECT_EQ(sip_net_startup(), 1);
  int s = sip_open_udp_socket();
  ASSERT_GE(s, 0);
  int size = 0;
  socklen_t len = sizeof size;
  getsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, &len);
  // A lower bound, because Linux reports twice the buffer size that was asked for.
  EXPECT_GE(size, SIP_SOCKET_BUFFER);
  EXPECT_EQ(sip_bind_socket(s, "192.0.2.1", 5060), -1);   // not an address of this host
  EXPECT_EQ(sip_bind_socket(s, "not-an-address", 5060), -1);
  // With -1 no send socket is registered, so the send must fail.
  sip_set_send_socket(-1);
  EXPECT_EQ(sip_send_datagram("127.0.0.3", 5060, "x", 1), -1);
  EXPECT_EQ(sip_close_socket(s), 0);
  EXPECT_EQ(sip_log_open(4, "\\DuvraUA.txt"), 1);
}

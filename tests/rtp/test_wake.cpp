// rtp_wake: a session thread waiting in rtp_recv with a long timeout is let go at once by a
// wake from another thread, also when the wake came before the wait began; the wake is taken
// by that wait, and data still arrives afterwards.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <thread>

#include "rtp/rtp.h"

namespace {

constexpr const char *kLocal = "127.0.0.2";
constexpr const char *kPeer = "127.0.0.3";
// The tests of this file run side by side, so each takes the first free pair from here.
constexpr uint16_t kFirstPort = 46600;
constexpr int kPortPairs = 50;
constexpr uint16_t kPeerPort = 46598;
// Far longer than any test may take: a wait that is not let go by the wake never ends by
// itself while the test runs.
constexpr long kHourS = 3600;
// How long the test waits for the receive to return: generous for a loaded machine, and
// still far below the receive's own timeout.
constexpr auto kDeadline = std::chrono::seconds(60);

void OnEvent(rtp *, rtp_event *e) {
  if (e->type == RX_RTP) rtp_packet_free(static_cast<rtp_packet *>(e->data));
}

// Sends one small RTP packet from the peer's address to the session's RTP port.
void SendFromPeer(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, kPeer, &from.sin_addr);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from), 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  inet_pton(AF_INET, kLocal, &to.sin_addr);
  to.sin_port = htons(port);
  const uint8_t packet[16] = {0x80, 0x00, 0x00, 0x01, 0, 0, 0, 160, 0x12, 0x34, 0x56, 0x78, 1, 2, 3, 4};
  EXPECT_EQ(sendto(fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr *>(&to), sizeof to),
            static_cast<ssize_t>(sizeof packet));
  close(fd);
}

class RtpWake : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int k = 0; k < kPortPairs && session_ == nullptr; ++k) {
      port_ = static_cast<uint16_t>(kFirstPort + 2 * k);
      session_ = rtp_init_if(kPeer, kLocal, port_, kPeerPort, 16, 8000, OnEvent, nullptr);
    }
    ASSERT_NE(session_, nullptr);
  }
  void TearDown() override { rtp_done(session_); }

  // Runs rtp_recv with an hour's timeout on another thread. Returns what it returned, or
  // fails the test when it did not return within the deadline (a datagram then lets it go,
  // so the thread is joined before the session ends).
  int RecvLong(std::atomic<bool> *entering = nullptr) {
    auto result = std::async(std::launch::async, [this, entering] {
      if (entering != nullptr) entering->store(true);
      timeval wait{kHourS, 0};
      return rtp_recv(session_, &wait, 0);
    });
    if (result.wait_for(kDeadline) != std::future_status::ready) {
      ADD_FAILURE() << "rtp_recv was not let go by the wake";
      SendFromPeer(port_);
      result.get();
      return -2;
    }
    return result.get();
  }

  uint64_t Wakes() {
    rtp_stats st{};
    rtp_get_stats(session_, &st);
    return st.wakes;
  }

  rtp *session_ = nullptr;
  uint16_t port_ = 0;
};

TEST_F(RtpWake, WakeBeforeTheWaitEndsIt) {
  rtp_wake(session_);
  EXPECT_EQ(RecvLong(), 0);
  EXPECT_EQ(Wakes(), 1u);
}

TEST_F(RtpWake, WakeFromAnotherThreadEndsAWaitUnderWay) {
  std::atomic<bool> entering{false};
  auto waiter = std::async(std::launch::async, [&] { return RecvLong(&entering); });
  const auto end = std::chrono::steady_clock::now() + kDeadline;
  while (!entering.load() && std::chrono::steady_clock::now() < end)
    std::this_thread::yield();
  ASSERT_TRUE(entering.load());
  rtp_wake(session_);
  EXPECT_EQ(waiter.get(), 0);
  EXPECT_EQ(Wakes(), 1u);
}

TEST_F(RtpWake, WakesBeforeAWaitAreTakenTogetherAndDataStillComes) {
  rtp_wake(session_);
  rtp_wake(session_);
  EXPECT_EQ(RecvLong(), 0);
  EXPECT_EQ(Wakes(), 1u);
  // Nothing of the wakes is left: the next wait lasts until the datagram comes.
  SendFromPeer(port_);
  EXPECT_EQ(RecvLong(), 1);
  rtp_stats st{};
  rtp_get_stats(session_, &st);
  EXPECT_EQ(st.rtp_received, 1u);
  EXPECT_EQ(st.wakes, 1u);
}

}  // namespace

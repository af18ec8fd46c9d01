// The senders whose requests wait in the pending store (MESSAGE outside a dialog, MESSAGE and
// INFO in one) mark the request pending before it leaves: the shutdown reads the store from
// another thread and must never find a request in flight unmarked. A request that cannot be
// sent leaves nothing pending behind. Phone on 127.0.0.7:5060, proxy on 127.0.0.8:5060.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "sip/config.h"
#include "sip/strings.h"
#include "sip/timer.h"
#include "sip/transport.h"
#include "ua/core.h"
#include "ua/receiver.h"
#include "ua/senders_dialog.h"
#include "ua/senders_ood.h"
#include "tests/ua/ua_loopback.h"

namespace {

constexpr const char* kLocal = "127.0.0.7";
constexpr const char* kProxy = "127.0.0.8";

int open_udp(const char* address) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(5060);
  inet_pton(AF_INET, address, &a.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// What the proxy saw of one request, and whether the request was pending when it arrived.
struct Arrival {
  bool skipped = false;  // the process may not pin threads or lower a thread's class
  bool arrived = false;
  bool pending_then = false;
  int sent = -1;  // the sender's result
  std::string text;
};

// Runs send while the proxy's reader waits on the same processor, the reader of a class that
// takes the processor from the sender the moment the datagram wakes it: a real-time reader
// where the process may use that level, else an ordinary reader beside a sender of the idle
// class. The reader then looks at the pending store before the sender takes another step.
Arrival send_watched(int proxy_fd, const std::function<int()>& send) {
  Arrival out;
  const int cpu = sched_getcpu();
  if (cpu < 0) {
    out.skipped = true;
    return out;
  }
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  std::atomic<int> reader_state{0};  // 1 real-time, 2 ordinary, -1 could not pin
  std::thread reader([&] {
    if (pthread_setaffinity_np(pthread_self(), sizeof one, &one) != 0) {
      reader_state = -1;
      return;
    }
    sched_param rt{};
    rt.sched_priority = 1;
    reader_state = sched_setscheduler(0, SCHED_FIFO, &rt) == 0 ? 1 : 2;
    pollfd p{proxy_fd, POLLIN, 0};
    if (poll(&p, 1, 60000) <= 0) return;
    out.pending_then = ua_pending_busy() != 0;
    char buf[65536];
    ssize_t n = recv(proxy_fd, buf, sizeof buf, 0);
    if (n > 0) out.text.assign(buf, static_cast<size_t>(n));
    out.arrived = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (reader_state.load() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const int mode = reader_state.load();
  bool sender_ready = false;
  if (mode > 0) {
    std::thread sender([&] {
      sched_param none{};
      if (pthread_setaffinity_np(pthread_self(), sizeof one, &one) != 0 ||
          (mode == 2 && sched_setscheduler(0, SCHED_IDLE, &none) != 0))
        return;
      sender_ready = true;
      out.sent = send();
    });
    sender.join();
  }
  if (!sender_ready && mode != -1) {
    // Nothing was sent: a datagram of its own ends the reader's wait.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(5060);
    inet_pton(AF_INET, kProxy, &a.sin_addr);
    sendto(fd, "x", 1, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    close(fd);
  }
  reader.join();
  out.skipped = !sender_ready;
  return out;
}

class SendersOrder : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ua_.Open(kLocal, kProxy));
    ua_call_pool_init(ua_calls());
    ua_line(0)->active_calls = 0;
    proxy_ = open_udp(kProxy);
    ASSERT_GE(proxy_, 0);
    msg_ = std::make_unique<SipMessage>();
  }
  void TearDown() override {
    for (int slot = 0; slot < UA_MAX_CALLS; ++slot)
      if (ua_slot_in_use(slot)) ua_call_release(ua_call(slot));
    if (proxy_ >= 0) close(proxy_);
    ua_.Close();
  }
  // A confirmed call with the proxy's peer, as the in-dialog senders find it.
  void make_call() {
    int slot = ua_call_alloc(0);
    ASSERT_GE(slot, 0);
    CallRecord* call = ua_call(slot);
    sip_copy_field(call->call_id, "order-1@127.0.0.7");
    sip_copy_field(call->from.uri.user, "1003");
    sip_copy_field(call->from.uri.host, kLocal);
    sip_copy_field(call->from.tag, "ours");
    sip_copy_field(call->to.uri.user, "2000");
    sip_copy_field(call->to.uri.host, kProxy);
    sip_copy_field(call->to.tag, "theirs");
    sip_uri_init(&call->remote_target);
    sip_copy_field(call->remote_target.user, "2000");
    sip_copy_field(call->remote_target.host, kProxy);
    call->cseq = 2;
    call->state = CALL_IN_PROGRESS;
  }
  int send(const char* kind) {
    SipBodyPart part{};
    part.content_type = "text/plain";
    part.body = const_cast<char*>("hello");
    part.length = 5;
    if (std::strcmp(kind, "MESSAGE") == 0) {
      char target[260] = "2000@127.0.0.8";
      return ua_send_message_standalone(msg_.get(), target, sizeof target, &part, 1);
    }
    if (std::strcmp(kind, "MESSAGE in a call") == 0) return ua_send_message_in_dialog(msg_.get(), &part, 1);
    return ua_send_info(msg_.get(), &part, 1);
  }
  duvra_test::UaLoopback ua_;
  int proxy_ = -1;
  std::unique_ptr<SipMessage> msg_;
};

struct Case {
  const char* kind;
  bool in_call;
  const char* request_line;
};

const Case kCases[] = {
    {"MESSAGE", false, "MESSAGE sip:2000@127.0.0.8 SIP/2.0\r\n"},
    {"MESSAGE in a call", true, "MESSAGE sip:2000@127.0.0.8 SIP/2.0\r\n"},
    {"INFO in a call", true, "INFO sip:2000@127.0.0.8 SIP/2.0\r\n"},
};

TEST_F(SendersOrder, ARequestIsPendingBeforeItArrives) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.kind);
    ua_pending_init();
    if (c.in_call && !ua_slot_in_use(0)) make_call();
    Arrival a = send_watched(proxy_, [&] { return send(c.kind); });
    if (a.skipped) GTEST_SKIP() << "the process may not pin its threads or lower their class";
    ASSERT_EQ(a.sent, 0);
    ASSERT_TRUE(a.arrived);
    EXPECT_EQ(a.text.rfind(c.request_line, 0), 0u) << a.text;
    EXPECT_TRUE(a.pending_then) << "the request arrived before it was marked pending";
    EXPECT_EQ(ua_pending_busy(), 1);
  }
}

// Without a socket nothing leaves: the sender fails and takes its pending mark back, so a
// quit does not wait ten seconds for an answer to a request that was never sent.
TEST_F(SendersOrder, ARequestThatCannotBeSentLeavesNothingPending) {
  make_call();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.kind);
    ua_pending_init();
    sip_set_send_socket(-1);
    EXPECT_EQ(send(c.kind), 1);
    EXPECT_EQ(ua_pending_busy(), 0);
    // The store still takes the next request that does go out.
    sip_set_send_socket(ua_.sock);
    EXPECT_EQ(send(c.kind), 0);
    EXPECT_EQ(ua_pending_busy(), 1);
  }
}

}  // namespace

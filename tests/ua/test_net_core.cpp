// The running user agent on loopback: start and stop, the user-agent thread taking timer
// expiries and internal events from the ring, the receiver's port fallback, and the pending
// store answered by a plain UDP peer on 127.0.0.6 (MESSAGE, INFO, BYE with a challenge).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sip/config.h"
#include "sip/strings.h"
#include "sip/transport.h"
#include "tests/support/app_fake.h"
#include "tests/support/held_end.h"
#include "tests/support/media_fake.h"
#include "ua/command.h"
#include "ua/core.h"
#include "ua/digest.h"
#include "ua/neighbours.h"
#include "ua/receiver.h"
#include "ua/senders_ood.h"
#include "ua/timers.h"

namespace {

constexpr const char* kLocal = "127.0.0.5";
constexpr const char* kPeer = "127.0.0.6";

std::mutex g_mutex;
std::vector<std::string> g_steps;

// Holds the user-agent thread inside its first step while set (bounded).
std::atomic<bool> g_gate{false};
std::atomic<int> g_entered{0};

int record_step(int slot, int event, UaQueueItem* item) {
  g_entered.fetch_add(1);
  for (int i = 0; i < 250 && g_gate.load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::string s = std::to_string(slot) + " " + std::to_string(event);
    if (item->kind == UA_ITEM_CALL_TIMER) s += std::string(" ") + item->u.timer.call_id;
    g_steps.push_back(s);
  }
  // Ending every call (the shutdown's command 7) releases it, as the call tables do.
  if (event == EVENT_CALL_TERMINATED) ua_call_release(ua_call(slot));
  return 0;
}

int set_accounts(const UaCommand* c) { return ua_set_accounts(c); }

// Work the test hands to the user-agent thread (records are that thread's alone): the
// keep-alive command's link runs it there.
std::function<void()> g_on_ua_thread;
std::atomic<bool> g_ran{false};

int run_hook() {
  if (g_on_ua_thread) g_on_ua_thread();
  g_ran = true;
  return 0;
}

bool wait_for(const std::function<bool()>& condition, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

std::vector<std::string> steps() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_steps;
}

// A plain UDP party on 127.0.0.6:5060.
struct Peer {
  int fd = -1;
  bool open() {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(5060);
    inet_pton(AF_INET, kPeer, &a.sin_addr);
    return fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  // The next datagram within the bound, or empty.
  std::string receive(int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return "";
    char buf[65536];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
  }
  void send_to_ua(const std::string& text) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(5060);
    inet_pton(AF_INET, kLocal, &a.sin_addr);
    sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  ~Peer() {
    if (fd >= 0) close(fd);
  }
};

class Running : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      g_steps.clear();
    }
    app_fake_reset();
    media_fake_reset();
    UaModuleLinks links{};
    links.call_step = record_step;
    links.cred_bind = ua_cred_bind;
    links.set_accounts = set_accounts;
    links.send_ping = run_hook;
    links.send_message = ua_send_message_item;
    ua_set_links(&links);
    ASSERT_EQ(ua_core_start(qxPhoneMediaEvent, 0, kLocal, 0), 1);
    ASSERT_TRUE(ua_core_stack_up());
    sip_config_apply_line("", 5060, "Alice", "alice");
    sip_config_set_registrar("", 5060);
  }
  void TearDown() override {
    ua_core_stop();
    ua_set_links(nullptr);
  }
  // Runs fn on the user-agent thread and waits for it (bounded).
  static void on_ua_thread(std::function<void()> fn) {
    g_ran = false;
    g_on_ua_thread = std::move(fn);
    UaCommand keepalive{};
    keepalive.code = 19;
    ua_command(&keepalive, nullptr, 0);
    ASSERT_TRUE(wait_for([] { return g_ran.load(); }, 5000));
  }
  // A pending request as the senders hand it over after sending it.
  void add_pending(int method, int cseq, const char* call_id) {
    std::string id = call_id;
    on_ua_thread([=] { add_pending_here(method, cseq, id.c_str()); });
  }
  static void add_pending_here(int method, int cseq, const char* call_id) {
    static SipMessage m;
    sip_msg_init(&m);
    m.method = method;
    sip_copy_field(m.request_uri.user, "bob");
    sip_copy_field(m.request_uri.host, kPeer);
    sip_copy_field(m.general.via[0].version, "2.0");
    sip_copy_field(m.general.via[0].host, kLocal);
    m.general.via[0].port = 5060;
    m.general.via[0].transport = 1;
    sip_copy_field(m.general.via[0].branch, "z9hG4bK-pending");
    sip_copy_field(m.general.from.uri.user, "alice");
    sip_copy_field(m.general.from.uri.host, kLocal);
    sip_copy_field(m.general.from.tag, "ours");
    sip_copy_field(m.general.to.uri.user, "bob");
    sip_copy_field(m.general.to.uri.host, kPeer);
    sip_copy_field(m.general.call_id, call_id);
    m.general.cseq = {cseq, method};
    SipUri hop;
    sip_uri_init(&hop);
    sip_copy_field(hop.host, kPeer);
    hop.port = 5060;
    ua_pending_add(&m, nullptr, &hop);
  }
  // The peer's answer to the pending request.
  static std::string reply(int status, const char* reason, const char* method, int cseq,
                           const char* call_id, const std::string& extra = "") {
    std::string r = "SIP/2.0 " + std::to_string(status) + " " + reason + "\r\n";
    r += std::string("Via: SIP/2.0/UDP ") + kLocal + ":5060;branch=z9hG4bK-pending\r\n";
    r += std::string("From: <sip:alice@") + kLocal + ">;tag=ours\r\n";
    r += std::string("To: <sip:bob@") + kPeer + ">;tag=peer1\r\n";
    r += std::string("Call-ID: ") + call_id + "\r\n";
    r += "CSeq: " + std::to_string(cseq) + " " + method + "\r\n";
    r += extra;
    r += "Content-Length: 0\r\n\r\n";
    return r;
  }
};

TEST_F(Running, ASecondStartDoesNothingAndAStopAllowsANewStart) {
  EXPECT_EQ(ua_core_start(qxPhoneMediaEvent, 0, kLocal, 0), 1);
  EXPECT_TRUE(ua_is_running());
  EXPECT_EQ(ua_core_stop(), 1);
  EXPECT_FALSE(ua_is_running());
  EXPECT_EQ(ua_core_stop(), 0);
  EXPECT_EQ(ua_core_start(qxPhoneMediaEvent, 0, kLocal, 0), 1);
  EXPECT_TRUE(ua_is_running());
}

TEST_F(Running, AStopReturnsOnlyOnceTheUserAgentThreadHasEndedForTheSystem) {
  // The thread's thread-local end (run by the system after its routine has returned) is
  // held until the test lets it go; the stop must wait for it, so nothing of the thread
  // is left when the stop returns and the process may end.
  duvra_test::HeldEnd held;
  on_ua_thread([&] { duvra_test::HoldThisThreadsEnd(&held); });
  std::atomic<bool> returned{false}, endedAtReturn{false};
  std::thread stopper([&] {
    ua_core_stop();
    endedAtReturn = held.destroyed.load();
    returned = true;
  });
  EXPECT_FALSE(wait_for([&] { return returned.load(); }, 1000)) << "the stop returned before the thread ended";
  held.Release();
  EXPECT_TRUE(wait_for([&] { return returned.load(); }, 60000));
  stopper.join();
  EXPECT_TRUE(held.destroyed.load());
  EXPECT_TRUE(endedAtReturn.load()) << "the stop returned before the thread ended";
  EXPECT_FALSE(ua_is_running());
  g_on_ua_thread = nullptr;
}

TEST_F(Running, ATimerExpiryFindsItsCallWithALongCallId) {
  const std::string call_id(95, 'c');  // the longest Call-ID the payload keeps whole
  int s = -1;
  on_ua_thread([&] {
    s = ua_call_alloc(0);
    if (s < 0) return;
    CallRecord* call = ua_call(s);
    sip_copy_field(call->call_id, call_id.c_str());
    sip_copy_field(call->from.tag, "mine");
    sip_copy_field(call->to.tag, "theirs");
    call->state = CALL_IN_PROGRESS;
    ua_call_timer_start(call, ACK_WAIT_TIMER, 1);
  });
  ASSERT_GE(s, 0);
  ASSERT_TRUE(wait_for([] { return !steps().empty(); }, 5000));
  auto got = steps();
  EXPECT_EQ(got[0], std::to_string(s) + " " + std::to_string(EVENT_ACK_WAIT_TIMEOUT) + " " + call_id);
}

TEST_F(Running, InternalEventsAreTakenBeforeQueuedInput) {
  int a = -1;
  on_ua_thread([&] {
    a = ua_call_alloc(0);
    ua_call(a)->state = CALL_IN_PROGRESS;
  });
  ASSERT_GE(a, 0);
  // The thread is held inside the first hold while two more wait; the internal event put
  // at the head afterwards is taken next.
  g_gate = true;
  g_entered = 0;
  ua_core_hold();
  ASSERT_TRUE(wait_for([] { return g_entered.load() > 0; }, 5000));
  ua_core_hold();
  ua_core_hold();
  UaInternalEvent* e = new UaInternalEvent{};
  e->event = EVTFRMSM_XFER_SRC_SUCCESS;
  e->to_slot = a;
  ua_post_internal_event(e);
  delete e;
  g_gate = false;
  ASSERT_TRUE(wait_for([] { return steps().size() >= 4; }, 5000));
  auto got = steps();
  // The first hold may already have been taken; the internal event comes before the rest.
  int internal_at = -1;
  for (size_t i = 0; i < got.size(); ++i)
    if (got[i] == std::to_string(a) + " 50") internal_at = static_cast<int>(i);
  ASSERT_GE(internal_at, 0);
  EXPECT_EQ(internal_at, 1);
  EXPECT_EQ(got[0], std::to_string(a) + " " + std::to_string(EVENT_CALL_HOLD));
}

TEST_F(Running, APendingMessageRefusedWithAcceptListsReportsThem) {
  Peer peer;
  ASSERT_TRUE(peer.open());
  add_pending(SIP_METHOD_MESSAGE, 3, "m1@h");
  EXPECT_TRUE(ua_pending_busy());
  peer.send_to_ua(reply(415, "Unsupported Media Type", "MESSAGE", 3, "m1@h",
                        "Accept: text/plain\r\n"));
  AppNotice n;
  ASSERT_TRUE(app_fake_wait(QXCMD_MESSAGE_RECEIVED, 5000, &n));
  EXPECT_EQ(n.accept, "text/plain");
  EXPECT_TRUE(wait_for([] { return ua_pending_busy() == 0; }, 2000));
}

// An INFO's answer reaches the pending store as a MESSAGE's does: delivered, slot freed long
// before its 10 s timer.
TEST_F(Running, APendingInfoAnswered200IsDelivered) {
  Peer peer;
  ASSERT_TRUE(peer.open());
  add_pending(SIP_METHOD_INFO, 4, "i1@h");
  peer.send_to_ua(reply(100, "Trying", "INFO", 4, "i1@h"));
  peer.send_to_ua(reply(200, "OK", "INFO", 4, "i1@h"));
  EXPECT_TRUE(wait_for([] { return ua_pending_busy() == 0; }, 3000));
  for (const auto& n : app_fake_notices()) EXPECT_NE(n.notice, "qxPhoneContentRefused");
}

TEST_F(Running, AnUnansweredMessageFailsAfterTenSeconds) {
  add_pending(SIP_METHOD_MESSAGE, 5, "m2@h");
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(wait_for([] { return ua_pending_busy() == 0; }, 15000));
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t0);
  EXPECT_GE(s.count(), 9);
  // The slot is released on the user-agent thread before the failure is reported.
  auto reported = [] {
    for (const auto& n : app_fake_notices())
      if (n.notice == "qxPhoneContentRefused" && n.value == 1 && n.accept.empty()) return true;
    return false;
  };
  EXPECT_TRUE(wait_for(reported, 3000));
}

TEST_F(Running, APendingByeIsResentOnceWithCredentials) {
  Peer peer;
  ASSERT_TRUE(peer.open());
  ua_core_set_account("alice", "secret", "duvra.test");
  // The account command runs on the user-agent thread before the pending entry is added there.
  add_pending(SIP_METHOD_BYE, 6, "b1@h");
  const std::string challenge =
      "Proxy-Authenticate: Digest realm=\"duvra.test\", nonce=\"abc123\", qop=\"auth\"\r\n";
  peer.send_to_ua(reply(407, "Proxy Authentication Required", "BYE", 6, "b1@h", challenge));
  std::string resent = peer.receive(5000);
  ASSERT_FALSE(resent.empty());
  EXPECT_EQ(resent.rfind("BYE ", 0), 0u);
  EXPECT_NE(resent.find("CSeq: 7 BYE"), std::string::npos) << resent;
  EXPECT_NE(resent.find("Proxy-Authorization: Digest"), std::string::npos) << resent;
  EXPECT_TRUE(ua_pending_busy());
  // A second challenge of the same realm that is not stale ends it: nothing more is sent.
  peer.send_to_ua(reply(407, "Proxy Authentication Required", "BYE", 7, "b1@h", challenge));
  EXPECT_TRUE(wait_for([] { return ua_pending_busy() == 0; }, 3000));
  EXPECT_TRUE(peer.receive(500).empty());
}

// A text message still queued when the quit begins (the user-agent thread is busy with an
// earlier step) is sent before the user agent stops, and the quit waits for its answer.
TEST_F(Running, AQuitSendsTheMessageQueuedBeforeItAndWaitsForItsAnswer) {
  Peer peer;
  ASSERT_TRUE(peer.open());
  sip_config_apply_line(kPeer, 5060, "Alice", "alice");
  // The user-agent thread is held inside a step until the quit has begun.
  std::atomic<bool> hold{true};
  std::atomic<bool> held{false};
  g_ran = false;
  g_on_ua_thread = [&] {
    held = true;
    for (int i = 0; i < 1000 && hold.load(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  };
  UaCommand keepalive{};
  keepalive.code = 19;
  ua_command(&keepalive, nullptr, 0);
  ASSERT_TRUE(wait_for([&] { return held.load(); }, 5000));
  SipBodyPart part{};
  part.content_type = "text/plain";
  part.body = const_cast<char*>("bye for now");
  part.length = 11;
  ua_core_send_message("bob@127.0.0.6", &part, 1);

  std::atomic<bool> stopped{false};
  std::thread quit([&] {
    ua_core_stop();
    stopped = true;
  });
  // A quit that does not wait for the queued message shuts the ring at once; one that waits
  // leaves it open while the thread is held.
  auto ring_shut = [] {
    SipRing* ring = ua_ring();
    os::WaitForSingleObject(ring->lock, os::INFINITE);
    bool shut = ring->shutdown != 0;
    os::ReleaseMutex(ring->lock);
    return shut;
  };
  bool shut_early = wait_for(ring_shut, 1000);
  hold = false;

  std::string request = peer.receive(10000);
  bool answered = false;
  if (request.rfind("MESSAGE sip:bob@127.0.0.6 SIP/2.0\r\n", 0) == 0) {
    // The answer echoes the request's Via, From, To, Call-ID and CSeq.
    std::string answer = "SIP/2.0 200 OK\r\n";
    for (const char* name : {"Via", "From", "To", "Call-ID", "CSeq"}) {
      size_t at = request.find(std::string("\r\n") + name + ": ");
      if (at == std::string::npos) continue;
      size_t end = request.find("\r\n", at + 2);
      answer += request.substr(at + 2, end - at - 2);
      if (std::string(name) == "To") answer += ";tag=peer1";
      answer += "\r\n";
    }
    answer += "Content-Length: 0\r\n\r\n";
    peer.send_to_ua(answer);
    answered = true;
  }
  EXPECT_TRUE(wait_for([&] { return stopped.load(); }, 30000));
  quit.join();
  EXPECT_FALSE(shut_early) << "the quit stopped the user agent with a command still queued";
  ASSERT_TRUE(answered) << "the queued MESSAGE was not sent: '" << request << "'";
  // The answer reached the pending store before the user agent stopped: the slot is free
  // and no failure was reported.
  EXPECT_EQ(ua_pending_busy(), 0);
  for (const auto& n : app_fake_notices()) EXPECT_NE(n.notice, "qxPhoneContentRefused");
}

// The stop returns only once the receive thread has ended for the system: its thread-local
// end is held until the test lets it go.
TEST(ReceiverStop, ReturnsOnlyOnceTheReceiveThreadHasEndedForTheSystem) {
  duvra_test::HeldEnd held;
  duvra_test::HoldEndOfThreadNamed("sipReceive", &held);
  UaModuleLinks links{};
  ua_set_links(&links);
  ASSERT_EQ(ua_core_start(qxPhoneMediaEvent, 0, kLocal, 0), 1);
  std::atomic<bool> returned{false}, endedAtReturn{false};
  std::thread stopper([&] {
    ua_core_stop();
    endedAtReturn = held.destroyed.load();
    returned = true;
  });
  EXPECT_FALSE(wait_for([&] { return returned.load(); }, 1000)) << "the stop returned before the thread ended";
  held.Release();
  EXPECT_TRUE(wait_for([&] { return returned.load(); }, 60000));
  stopper.join();
  duvra_test::HoldEndOfThreadNamed(nullptr, nullptr);
  EXPECT_TRUE(held.destroyed.load()) << "no thread named sipReceive ended";
  EXPECT_TRUE(endedAtReturn.load()) << "the stop returned before the thread ended";
  ua_set_links(nullptr);
}

// A stop that comes before the new receive thread has run its first line still ends it: the
// stop word is set by the starter, never cleared by the thread. The start and stop follow each
// other at once, so on most rounds the thread begins after the stop has asked it to end.
TEST(ReceiverStop, AStopRightAfterTheStartEndsTheThread) {
  for (int round = 0; round < 50; ++round) {
    ASSERT_EQ(ua_receiver_start(SIP_TRANSPORT_UDP, 0, nullptr), 0);
    ua_receiver_stop();
    ASSERT_EQ(ua_receiver_running(), 0) << "round " << round << ": the receive thread still runs";
  }
}

TEST(ReceiverPort, ABusyPortMakesTheReceiverTakeAnother) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(5060);
  inet_pton(AF_INET, kLocal, &a.sin_addr);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  UaModuleLinks links{};
  ua_set_links(&links);
  ASSERT_EQ(ua_core_start(qxPhoneMediaEvent, 0, kLocal, 0), 1);
  SipConfig cfg;
  sip_config_snapshot(&cfg);
  EXPECT_NE(cfg.local_port, 5060);
  EXPECT_NE(cfg.local_port, 65535);
  EXPECT_GT(cfg.local_port, 0);
  ua_core_stop();
  close(fd);
}

// A stack that cannot start (no socket on the local address: here an address no adapter of
// the test's namespace holds, so neither port 5060 nor any other can be bound) is reported
// as a failed start and leaves nothing running; a later start on a good address runs.
TEST(CoreStart, AStackThatCannotStartIsReportedAndNothingRuns) {
  constexpr const char* kAbsent = "192.0.2.1";
  {
    // The premise: nothing of this machine answers to that address.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, kAbsent, &a.sin_addr);
    ASSERT_NE(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << kAbsent << " is local here";
    close(fd);
  }
  app_fake_reset();
  UaModuleLinks links{};
  links.call_step = record_step;
  ua_set_links(&links);
  EXPECT_EQ(ua_core_start(qxPhoneMediaEvent, 0, kAbsent, 0), 0);
  EXPECT_EQ(ua_core_started(), 0);
  EXPECT_EQ(ua_core_stack_up(), 0);
  EXPECT_FALSE(ua_is_running());
  EXPECT_EQ(ua_receiver_running(), 0);
  // Commands to a core that did not start are dropped, and a stop has nothing to stop.
  UaCommand call{};
  call.code = UA_CMD_CALL;
  std::snprintf(call.u.target, sizeof call.u.target, "bob@%s", kPeer);
  ua_command(&call, nullptr, 0);
  EXPECT_EQ(ua_core_stop(), 0);
  // The failed start left nothing behind that keeps a later one from running.
  EXPECT_EQ(ua_core_start(qxPhoneMediaEvent, 0, kLocal, 0), 1);
  EXPECT_EQ(ua_core_stack_up(), 1);
  EXPECT_TRUE(ua_is_running());
  SipConfig cfg;
  sip_config_snapshot(&cfg);
  EXPECT_EQ(cfg.local_port, 5060);
  EXPECT_EQ(ua_core_stop(), 1);
  ua_set_links(nullptr);
}

}  // namespace

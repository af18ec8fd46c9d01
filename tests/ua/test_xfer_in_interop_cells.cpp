// Transferee and transfer-target cells as tables of cases, run through the call tables on
// the running stack (127.0.0.2) with the transferor on 127.0.0.3 and the transfer target
// on 127.0.0.4 as plain UDP parties: each case checks the state the call reaches, the
// requests and responses the parties receive (printed by the real writer), the internal
// events posted to the other call and the notices the application gets. Each step runs on
// the user-agent thread; the test thread prepares records only while that thread waits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "sip/config.h"
#include "sip/parser.h"
#include "sip/ring.h"
#include "sip/strings.h"
#include "tests/support/app_fake.h"
#include "tests/support/media_fake.h"
#include "tests/support/sip_udp_client.h"
#include "ua/call_table.h"
#include "ua/command.h"
#include "ua/classify.h"
#include "ua/core.h"
#include "ua/links.h"
#include "ua/neighbours.h"
#include "ua/receiver.h"
#include "ua/senders_dialog.h"
#include "ua/timers.h"
#include "ua/transaction.h"

namespace {

constexpr const char* kLocal = "127.0.0.2";
constexpr const char* kPeer = "127.0.0.3";
constexpr const char* kTarget = "127.0.0.4";
constexpr const char* kPeerTag = "peertag";
constexpr const char* kLocalTag = "localtag";

// ---------------------------------------------------------------------------------------------
// The running stack, and the two parties

// Work handed to the user-agent thread through the keep-alive command's link; internal
// events the work posted are taken off the ring there, before the thread could run them.
std::function<void()> g_work;
std::atomic<bool> g_done{false};
std::mutex g_posted_mutex;
std::vector<int> g_posted;
UaInternalEvent g_last_internal{};

int run_work() {
  if (g_work) g_work();
  std::unique_ptr<UaQueueItem> out(new UaQueueItem);
  for (int i = 0; i < 32 && sip_ring_empty(ua_ring()) == 0; ++i) {
    if (sip_ring_pop(ua_ring(), out.get()) != 0) break;
    if (out->kind != UA_ITEM_INTERNAL) continue;
    std::lock_guard<std::mutex> lock(g_posted_mutex);
    g_posted.push_back(out->u.internal.event);
    g_last_internal = out->u.internal;
  }
  g_done = true;
  return 0;
}

class XferInCells : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    app_fake_reset();
    media_fake_reset();
    ua_links_install();
    UaModuleLinks links = *ua_links();
    links.send_ping = run_work;
    ua_set_links(&links);
    started_ = ua_core_start(qxPhoneMediaEvent, 0, kLocal, 0) == 1;
    // No server of the built-in defaults is ever sent to.
    sip_config_apply_line("", 5060, "Desk", "1003");
    sip_config_set_registrar("", 5060);
  }
  static void TearDownTestSuite() {
    // The stop does not wait for requests the parties never answer.
    on_ua([] { ua_pending_init(); });
    ua_core_stop();
    ua_set_links(nullptr);
  }
  void SetUp() override {
    ASSERT_TRUE(started_);
    ASSERT_TRUE(sip_udp_open(&peer_, kPeer, 5060));
    ASSERT_TRUE(sip_udp_open(&target_, kTarget, 5060));
    item_ = std::make_unique<UaQueueItem>();
    drain_ring();
  }
  void TearDown() override {
    on_ua([] {
      for (int slot = 0; slot < UA_MAX_CALLS; ++slot)
        if (ua_slot_in_use(slot)) ua_call_release(ua_call(slot));
    });
    drain_ring();
    sip_udp_close(&peer_);
    sip_udp_close(&target_);
  }

  // Runs fn on the user-agent thread and waits for it (bounded).
  static void on_ua(std::function<void()> fn) {
    g_done = false;
    g_work = std::move(fn);
    UaCommand keepalive{};
    keepalive.code = 19;
    ua_command(&keepalive, nullptr, 0);
    for (int i = 0; i < 500 && !g_done.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(g_done.load());
  }
  // One call event run by the call tables on the user-agent thread.
  static int step(int slot, int event, UaQueueItem* item) {
    int result = -1;
    on_ua([&] { result = ua_call_step(slot, event, item); });
    return result;
  }

  // An established call with the transferor: placed (table A) or answered (table B).
  CallRecord* established(int direction, int state) {
    call_id_ = "first-call-" + std::to_string(++calls_) + "@127.0.0.3";
    int slot = ua_call_alloc(direction);
    CallRecord* call = ua_call(slot);
    if (call == nullptr) return nullptr;
    call->state = state;
    call->connected = 1;
    sip_copy_field(call->call_id, call_id_.c_str());
    SipNameAddr* local = direction == 0 ? &call->from : &call->to;
    SipNameAddr* remote = direction == 0 ? &call->to : &call->from;
    sip_copy_field(local->uri.user, "1003");
    sip_copy_field(local->uri.host, kLocal);
    sip_copy_field(local->tag, kLocalTag);
    sip_copy_field(remote->uri.user, "sipp");
    sip_copy_field(remote->uri.host, kPeer);
    sip_copy_field(remote->tag, kPeerTag);
    sip_contact_init(&call->remote_contact);
    call->remote_contact.uri = remote->uri;
    call->remote_target = remote->uri;
    sip_copy_field(call->peer_source_address, kPeer);
    call->remote_cseq = 1;
    return call;
  }

  // A request of the transferor in the call's dialog, parsed by the real parser.
  UaQueueItem* request(const CallRecord* call, const std::string& method, int cseq,
                       const std::string& extra = "") {
    const bool placed = call->direction == 0;
    std::string mine = std::string("<sip:1003@") + kLocal + ">;tag=" + kLocalTag;
    std::string theirs = std::string("<sip:sipp@") + kPeer + ">;tag=" + kPeerTag;
    std::string text = method + " sip:1003@" + kLocal + " SIP/2.0\r\n" +
                       "Via: SIP/2.0/UDP " + kPeer + ":5060;branch=z9hG4bK" + method + std::to_string(cseq) + "\r\n" +
                       "From: " + theirs + "\r\nTo: " + mine + "\r\n" +
                       "Call-ID: " + call_id_ + "\r\nCSeq: " + std::to_string(cseq) + " " + method + "\r\n" +
                       "Contact: <sip:sipp@" + kPeer + ">\r\nMax-Forwards: 70\r\n" + extra +
                       "Content-Length: 0\r\n\r\n";
    (void)placed;
    return parsed(text, kPeer);
  }
  // A response of the transferor to the call's last request (its CSeq and method).
  UaQueueItem* response(const CallRecord* call, int status) {
    const SipMessage& sent = call->last_request;
    std::string text = "SIP/2.0 " + std::to_string(status) + " X\r\n" +
                       "Via: SIP/2.0/UDP " + kLocal + ":5060;branch=" + sent.general.via[0].branch + "\r\n" +
                       "From: <sip:1003@" + kLocal + ">;tag=" + kLocalTag + "\r\n" +
                       "To: <sip:sipp@" + kPeer + ">;tag=" + kPeerTag + "\r\n" +
                       "Call-ID: " + call_id_ + "\r\nCSeq: " + std::to_string(sent.general.cseq.number) + " " +
                       sip_method_name(sent.general.cseq.method) + "\r\nContent-Length: 0\r\n\r\n";
    return parsed(text, kPeer);
  }
  UaQueueItem* parsed(const std::string& text, const char* source) {
    std::memset(item_.get(), 0, sizeof *item_);
    item_->kind = UA_ITEM_MESSAGE;
    EXPECT_EQ(sip_parse_message(text.data(), text.size(), &item_->u.message, nullptr), 1) << text;
    sip_copy_field(item_->u.message.source, source);
    item_->u.message.source_port = 5060;
    return item_.get();
  }
  UaQueueItem* internal(int event, const char* status_line = "") {
    std::memset(item_.get(), 0, sizeof *item_);
    item_->kind = UA_ITEM_INTERNAL;
    item_->u.internal.event = event;
    item_->u.internal.from_slot = 3;
    sip_copy_field(item_->u.internal.status_line, status_line);
    return item_.get();
  }
  UaQueueItem* hangup() {
    std::memset(item_.get(), 0, sizeof *item_);
    item_->kind = UA_ITEM_COMMAND;
    item_->u.command.command.code = 7;
    return item_.get();
  }
  // The expiry of the call's NOTIFY wait.
  UaQueueItem* notify_timeout(const CallRecord* call) {
    std::memset(item_.get(), 0, sizeof *item_);
    item_->kind = UA_ITEM_CALL_TIMER;
    item_->u.timer.kind = RESP_FOR_NTFY_WAIT_TIMER;
    item_->u.timer.status = RESP_FOR_NTFY_WAIT_TIMER;
    ua_timer_waited(RESP_FOR_NTFY_WAIT_TIMER, call->cseq, &item_->u.timer.method, &item_->u.timer.cseq);
    return item_.get();
  }

  // Internal events posted since the last drain, by number.
  std::vector<int> drain_ring() {
    std::lock_guard<std::mutex> lock(g_posted_mutex);
    std::vector<int> events;
    events.swap(g_posted);
    last_internal_ = g_last_internal;
    return events;
  }
  // Start lines of what party received, in order: exactly `expected` datagrams, then none.
  // A step's datagrams go out in order, so once the expected ones are in, one more would be
  // queued behind them: it is looked for without waiting (a later one shows up first in the
  // next receive, and its lines then differ). Where nothing is expected at all, the check
  // waits 150 ms for a datagram that should not come.
  std::vector<std::string> received(SipUdpClient* party, size_t expected) {
    std::vector<std::string> lines;
    for (size_t i = 0; i <= expected && i < 8; ++i) {
      std::string text = sip_udp_recv(*party, i < expected ? 2000 : expected == 0 ? 150 : 0);
      if (text.empty()) break;
      texts_.push_back(text);
      lines.push_back(text.substr(0, text.find(' ', text.find(' ') + 1)));
    }
    return lines;
  }
  // Notices since mark, as "command" or "command/state" for transfer states.
  static std::vector<std::string> notices_since(size_t mark) {
    std::vector<std::string> out;
    std::vector<AppNotice> all = app_fake_notices();
    for (size_t i = mark; i < all.size(); ++i) {
      if (all[i].command == 0) continue;
      std::string s = std::to_string(all[i].command);
      if (all[i].command == QXCMD_XFER_STATE) {
        // Appended piece by piece (GCC's false -Wrestrict on a text put before a temporary).
        s += '/';
        s += std::to_string(all[i].value2);
        s += ' ';
        s += app_fake_narrow(all[i].text_a);
      }
      out.push_back(s);
    }
    return out;
  }

  static bool started_;
  SipUdpClient peer_, target_;
  std::unique_ptr<UaQueueItem> item_;
  UaInternalEvent last_internal_{};
  std::vector<std::string> texts_;  // every datagram received, for failure messages
  // Each call gets a Call-ID of its own, so that nothing meant for one call reaches the next.
  std::string call_id_ = "first-call@127.0.0.3";
  int calls_ = 0;
};

bool XferInCells::started_ = false;

std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += s + "\n";
  return out;
}

// ---------------------------------------------------------------------------------------------
// Transferee, first call

enum Input { REFER, REFER_NO_USER, BYE, HANGUP, SUCCESS, FAILURE, NOTIFY_200, NOTIFY_481, NOTIFY_TIMEOUT };

struct SrcCase {
  const char* name;
  int state;     // state before
  int role;      // xfer_role before (stage 1)
  Input input;
  int next;      // state after; END_STATE: the slot is released
  std::vector<std::string> sent;     // start lines the transferor receives, in order
  std::vector<int> posted;           // internal events posted
  std::vector<std::string> notices;  // notices to the application
};

const SrcCase kSrcCases[] = {
    {"refer accepted", CALL_IN_PROGRESS, XFER_ROLE_NONE, REFER, XFER_SRC_SM1_REFER_STATE,
     {"SIP/2.0 202"}, {EVTFRMSM_XFER_SRC_BEGINSM2}, {"2167/3 5555@127.0.0.4:5070"}},
    // A proxy can pass the REFER on before the ACK of the transferor's hold offer.
    {"refer before the ack of a re-invite", CALL_MODIFYING, XFER_ROLE_NONE, REFER, XFER_SRC_SM1_REFER_STATE,
     {"SIP/2.0 202"}, {EVTFRMSM_XFER_SRC_BEGINSM2}, {"2167/3 5555@127.0.0.4:5070"}},
    {"refer during a transfer", CALL_IN_PROGRESS, XFER_ROLE_SRC, REFER, CALL_IN_PROGRESS, {"SIP/2.0 403"}, {}, {}},
    {"refer without target user", CALL_IN_PROGRESS, XFER_ROLE_NONE, REFER_NO_USER, CALL_IN_PROGRESS, {"SIP/2.0 400"}, {}, {}},
    {"refer while held", CALL_HOLD, XFER_ROLE_NONE, REFER, CALL_HOLD, {"SIP/2.0 403"}, {}, {}},
    {"new call up", XFER_SRC_SM1_REFER_STATE, XFER_ROLE_SRC, SUCCESS, XFER_SRC_SM1_SUCCESS_STATE, {"NOTIFY sip:sipp@127.0.0.3"}, {}, {}},
    {"new call failed", XFER_SRC_SM1_REFER_STATE, XFER_ROLE_SRC, FAILURE, XFER_SRC_SM1_FAIL_STATE,
     {"NOTIFY sip:sipp@127.0.0.3"}, {}, {"2167/0 "}},
    {"transferor hangs up first", XFER_SRC_SM1_REFER_STATE, XFER_ROLE_SRC, BYE, XFER_SRC_SM1_BYE_STATE, {"SIP/2.0 200"}, {}, {}},
    {"user hangs up while waiting", XFER_SRC_SM1_REFER_STATE, XFER_ROLE_SRC, HANGUP, END_STATE,
     {"NOTIFY sip:sipp@127.0.0.3", "BYE sip:sipp@127.0.0.3"}, {EVTFRMSM_XFER_SRC_SM1TERMINATED}, {"2168", "2148"}},
    {"success notify accepted", XFER_SRC_SM1_SUCCESS_STATE, XFER_ROLE_SRC, NOTIFY_200, END_STATE,
     {"BYE sip:sipp@127.0.0.3"}, {EVTFRMSM_XFER_SRC_SM1TERMINATED}, {}},
    // An error answer to the success NOTIFY still ends the dialog with BYE.
    {"success notify refused", XFER_SRC_SM1_SUCCESS_STATE, XFER_ROLE_SRC, NOTIFY_481, END_STATE,
     {"BYE sip:sipp@127.0.0.3"}, {EVTFRMSM_XFER_SRC_SM1TERMINATED}, {}},
    {"success notify unanswered", XFER_SRC_SM1_SUCCESS_STATE, XFER_ROLE_SRC, NOTIFY_TIMEOUT, END_STATE,
     {"BYE sip:sipp@127.0.0.3"}, {EVTFRMSM_XFER_SRC_SM1TERMINATED}, {}},
    {"bye after success", XFER_SRC_SM1_SUCCESS_STATE, XFER_ROLE_SRC, BYE, END_STATE,
     {"SIP/2.0 200"}, {EVTFRMSM_XFER_SRC_SM1TERMINATED}, {}},
    {"hang-up after success", XFER_SRC_SM1_SUCCESS_STATE, XFER_ROLE_SRC, HANGUP, END_STATE,
     {"BYE sip:sipp@127.0.0.3"}, {EVTFRMSM_XFER_SRC_SM1TERMINATED}, {"2168", "2148"}},
    // The transferor took the failure: the call is usable again, nothing is sent.
    {"failure notify accepted", XFER_SRC_SM1_FAIL_STATE, XFER_ROLE_NONE, NOTIFY_200, CALL_IN_PROGRESS, {}, {}, {}},
    {"failure notify refused", XFER_SRC_SM1_FAIL_STATE, XFER_ROLE_NONE, NOTIFY_481, END_STATE,
     {"BYE sip:sipp@127.0.0.3"}, {}, {"2168", "2148"}},
    {"failure notify unanswered", XFER_SRC_SM1_FAIL_STATE, XFER_ROLE_NONE, NOTIFY_TIMEOUT, END_STATE,
     {"BYE sip:sipp@127.0.0.3"}, {}, {"2168", "2148"}},
    {"bye after failure", XFER_SRC_SM1_FAIL_STATE, XFER_ROLE_NONE, BYE, END_STATE, {"SIP/2.0 200"}, {}, {"2168", "2148"}},
    // After the transferor's BYE the outcome still goes to it, straight to its URI.
    {"late success", XFER_SRC_SM1_BYE_STATE, XFER_ROLE_SRC, SUCCESS, END_STATE,
     {"NOTIFY sip:sipp@127.0.0.3"}, {EVTFRMSM_XFER_SRC_SM1TERMINATED}, {}},
    {"late failure", XFER_SRC_SM1_BYE_STATE, XFER_ROLE_SRC, FAILURE, END_STATE,
     {"NOTIFY sip:sipp@127.0.0.3"}, {}, {"2168", "2148"}},
    {"hang-up after the transferor's bye", XFER_SRC_SM1_BYE_STATE, XFER_ROLE_SRC, HANGUP, END_STATE,
     {"NOTIFY sip:sipp@127.0.0.3"}, {EVTFRMSM_XFER_SRC_SM1TERMINATED}, {"2168", "2148"}},
};

TEST_F(XferInCells, TransfereeFirstCallInBothTables) {
  for (int direction : {0, 1}) {
    for (const SrcCase& c : kSrcCases) {
      SCOPED_TRACE(std::string(c.name) + (direction == 0 ? " (placed)" : " (answered)"));
      CallRecord* call = established(direction, c.state);
      ASSERT_NE(call, nullptr);
      int slot = call->slot;
      call->xfer_role = c.role;
      call->xfer_partner = c.role == XFER_ROLE_SRC ? 3 : -1;
      call->xfer_refer_cseq = {7, SIP_METHOD_REFER};
      call->media_running = c.state == CALL_IN_PROGRESS ? UA_MEDIA_AUDIO_RUNNING : 0;
      // Once the transferor has sent BYE its route set and target are stale: the late
      // NOTIFY must go to its URI instead.
      if (c.state == XFER_SRC_SM1_BYE_STATE) {
        call->route_count = 1;
        call->route_loose = 1;
        sip_uri_init(&call->route_set[0].uri);
        sip_copy_field(call->route_set[0].uri.host, "127.0.0.66");
        sip_copy_field(call->remote_target.host, "127.0.0.67");
      }
      // A NOTIFY awaiting its answer in the states that sent one.
      if (c.state == XFER_SRC_SM1_SUCCESS_STATE || c.state == XFER_SRC_SM1_FAIL_STATE) {
        ASSERT_EQ(ua_send_notify(call, "SIP/2.0 200 OK"), 0);
        // The expiry case hands the expiry in itself.
        if (c.input != NOTIFY_TIMEOUT) {
          ASSERT_EQ(ua_call_timer_start(call, RESP_FOR_NTFY_WAIT_TIMER, 10), 0);
        }
        ASSERT_EQ(received(&peer_, 1).size(), 1u);
      }
      size_t mark = app_fake_count();
      UaQueueItem* item = nullptr;
      int event = 0;
      switch (c.input) {
        case REFER:
          item = request(call, "REFER", 7, "Refer-To: <sip:5555@127.0.0.4:5070>\r\nReferred-By: <sip:sipp@127.0.0.3>\r\n");
          event = SIP_REFER;
          break;
        case REFER_NO_USER:
          item = request(call, "REFER", 7, "Refer-To: <sip:127.0.0.4>\r\n");
          event = SIP_REFER;
          break;
        case BYE: item = request(call, "BYE", 8); event = SIP_BYE; break;
        case HANGUP: item = hangup(); event = EVENT_CALL_TERMINATED; break;
        case SUCCESS: item = internal(EVTFRMSM_XFER_SRC_SUCCESS, "SIP/2.0 200 OK"); event = EVTFRMSM_XFER_SRC_SUCCESS; break;
        case FAILURE:
          item = internal(EVTFRMSM_XFER_SRC_FAIL, "SIP/2.0 500 Internal Server Error");
          event = EVTFRMSM_XFER_SRC_FAIL;
          break;
        case NOTIFY_200: item = response(call, 200); event = SIP_OK_FOR_NTFY; break;
        case NOTIFY_481: item = response(call, 481); event = SIP_ERROR_RESP_FOR_NTFY; break;
        case NOTIFY_TIMEOUT: item = notify_timeout(call); event = EVENT_RESP_FOR_NTFY_WAIT_TIMEOUT; break;
      }
      ASSERT_EQ(step(slot, event, item), 0);
      if (c.next == END_STATE) {
        EXPECT_FALSE(ua_slot_in_use(slot));
      } else {
        EXPECT_TRUE(ua_slot_in_use(slot));
        EXPECT_EQ(call->state, c.next);
      }
      texts_.clear();
      EXPECT_EQ(received(&peer_, c.sent.size()), c.sent) << joined(texts_);
      EXPECT_EQ(drain_ring(), c.posted);
      EXPECT_EQ(notices_since(mark), c.notices) << joined(notices_since(mark));
      if (ua_slot_in_use(slot)) ua_call_release(call);
      drain_ring();
    }
  }
}

// A Refer-To that does not fit its fields is never cut into another address: the REFER does
// not parse and is answered 400 before any call sees it; the call stays as it was.
TEST_F(XferInCells, OverlongReferToIsRefusedWhole) {
  const std::string kTooLong[] = {
      "<sip:" + std::string(sizeof(SipUri::user), 'u') + "@127.0.0.4>",
      "<sip:5555@" + std::string(sizeof(SipUri::host), 'h') + ">",
      "<sip:5555@127.0.0.4?Replaces=" + std::string(sizeof(SipUri::replaces), 'r') + ">",
  };
  CallRecord* call = established(1, CALL_IN_PROGRESS);
  ASSERT_NE(call, nullptr);
  int cseq = 20;
  for (const std::string& refer_to : kTooLong) {
    SCOPED_TRACE(refer_to.substr(0, 40));
    ++cseq;
    std::string text = std::string("REFER sip:1003@127.0.0.2 SIP/2.0\r\n") +
                       "Via: SIP/2.0/UDP 127.0.0.3:5060;branch=z9hG4bKlong" + std::to_string(cseq) + "\r\n" +
                       "From: <sip:sipp@127.0.0.3>;tag=" + kPeerTag + "\r\nTo: <sip:1003@127.0.0.2>;tag=" +
                       kLocalTag + "\r\nCall-ID: " + call_id_ + "\r\nCSeq: " + std::to_string(cseq) +
                       " REFER\r\nMax-Forwards: 70\r\nRefer-To: " + refer_to + "\r\nContent-Length: 0\r\n\r\n";
    ASSERT_TRUE(sip_udp_send(peer_, kLocal, 5060, text));
    texts_.clear();
    EXPECT_EQ(received(&peer_, 1), std::vector<std::string>{"SIP/2.0 400"}) << joined(texts_);
    int state = -1, role = 0;
    on_ua([&] {
      state = call->state;
      role = call->xfer_role;
    });
    EXPECT_EQ(state, CALL_IN_PROGRESS);
    EXPECT_EQ(role, XFER_ROLE_NONE);
    EXPECT_EQ(drain_ring(), std::vector<int>{});
  }
}

// What the accepted REFER leaves: the transfer words, the REFER handed on whole to the new
// call, and the audio stopped.
TEST_F(XferInCells, AcceptedReferLinksTheWordsAndHandsTheReferOn) {
  CallRecord* call = established(1, CALL_IN_PROGRESS);
  ASSERT_NE(call, nullptr);
  call->media_running = UA_MEDIA_AUDIO_RUNNING;
  UaQueueItem* refer = request(call, "REFER", 9, "Refer-To: <sip:5555@127.0.0.4>\r\n");
  ASSERT_EQ(step(call->slot, SIP_REFER, refer), 0);
  EXPECT_EQ(call->xfer_role, XFER_ROLE_SRC);
  EXPECT_EQ(call->xfer_stage, XFER_STAGE_SM1);
  EXPECT_EQ(call->xfer_refer_cseq.number, 9u);
  EXPECT_EQ(call->xfer_refer_cseq.method, static_cast<uint32_t>(SIP_METHOD_REFER));
  EXPECT_EQ(call->media_running, 0);
  EXPECT_EQ(drain_ring(), std::vector<int>{EVTFRMSM_XFER_SRC_BEGINSM2});
  EXPECT_EQ(last_internal_.from_slot, call->slot);
  EXPECT_STREQ(last_internal_.message.msg.request.request.refer_to.uri.user, "5555");
  received(&peer_, 1);
}

// A REFER that overtakes the ACK of the transferor's re-INVITE ends the wait for that ACK,
// so its expiry cannot end the transferred call, and the late ACK changes nothing.
TEST_F(XferInCells, ReferBeforeTheAckOfAReinviteEndsTheAckWait) {
  CallRecord* call = established(1, CALL_MODIFYING);
  ASSERT_NE(call, nullptr);
  on_ua([&] { ASSERT_EQ(ua_call_timer_start(call, ACK_WAIT_TIMER, 10), 0); });
  UaQueueItem* refer = request(call, "REFER", 3, "Refer-To: <sip:5555@127.0.0.4>\r\n");
  ASSERT_EQ(step(call->slot, SIP_REFER, refer), 0);
  texts_.clear();
  EXPECT_EQ(received(&peer_, 1), std::vector<std::string>{"SIP/2.0 202"}) << joined(texts_);
  int index = -1, state = -1;
  on_ua([&] {
    ua_timer_slot_find(call->timers, ACK_WAIT_TIMER, &index);
    state = call->state;
  });
  EXPECT_EQ(index, -1) << "the ACK wait still runs";
  EXPECT_EQ(state, XFER_SRC_SM1_REFER_STATE);
  EXPECT_EQ(drain_ring(), std::vector<int>{EVTFRMSM_XFER_SRC_BEGINSM2});
  // The late ACK: no answer, no change.
  UaQueueItem* ack = request(call, "ACK", 2);
  step(call->slot, SIP_ACK, ack);
  EXPECT_EQ(received(&peer_, 0), std::vector<std::string>{});
  on_ua([&] { state = call->state; });
  EXPECT_EQ(state, XFER_SRC_SM1_REFER_STATE);
  EXPECT_EQ(call->xfer_role, XFER_ROLE_SRC);
  on_ua([&] { ua_call_release(call); });
  drain_ring();
}

// The failure NOTIFY frees the call of the transfer before the failure notice, so the
// application hears it.
TEST_F(XferInCells, FailureUnlinksTheFirstCall) {
  CallRecord* call = established(0, XFER_SRC_SM1_REFER_STATE);
  ASSERT_NE(call, nullptr);
  call->xfer_role = XFER_ROLE_SRC;
  call->xfer_partner = 2;
  call->xfer_refer_cseq = {4, SIP_METHOD_REFER};
  ASSERT_EQ(step(call->slot, EVTFRMSM_XFER_SRC_FAIL,
                         internal(EVTFRMSM_XFER_SRC_FAIL, "SIP/2.0 500 Internal Server Error")), 0);
  EXPECT_EQ(call->xfer_role, XFER_ROLE_NONE);
  EXPECT_EQ(call->xfer_stage, XFER_STAGE_SM1);
  EXPECT_EQ(call->xfer_partner, -1);
  std::vector<std::string> got = received(&peer_, 1);
  ASSERT_EQ(texts_.size(), 1u);
  EXPECT_EQ(sip_header(texts_[0], "Event"), "refer;id=4");
  EXPECT_EQ(sip_header(texts_[0], "Subscription-State"), "terminated;reason=noresource");
  EXPECT_EQ(sip_header(texts_[0], "Content-Type"), "message/sipfrag");
  EXPECT_EQ(sip_body(texts_[0]).substr(0, 33), "SIP/2.0 500 Internal Server Error");
}

// ---------------------------------------------------------------------------------------------
// Transferee, new call

// The new call's INVITE goes to the Refer-To target with its port and parameters, the
// REFER's Referred-By unchanged, Expires 60 and the Replaces value unescaped; the new call is
// linked to the first one.
TEST_F(XferInCells, NewCallInvitesTheReferToTarget) {
  CallRecord* first = established(1, XFER_SRC_SM1_REFER_STATE);
  ASSERT_NE(first, nullptr);
  UaQueueItem* refer = request(first, "REFER", 5,
                               "Refer-To: <sip:5555@127.0.0.4;user=phone?Replaces=abc%3Bto-tag%3D1%3Bfrom-tag%3D2>\r\n"
                               "Referred-By: \"Ann Lee\" <sip:ann@127.0.0.3>;cid=x9\r\n");
  std::unique_ptr<UaQueueItem> begin(new UaQueueItem);
  std::memset(begin.get(), 0, sizeof *begin);
  begin->kind = UA_ITEM_INTERNAL;
  begin->u.internal.event = EVTFRMSM_XFER_SRC_BEGINSM2;
  begin->u.internal.from_slot = first->slot;
  begin->u.internal.to_slot = -1;
  begin->u.internal.message = refer->u.message;
  sip_parsed_rebase(&begin->u.internal.message, &refer->u.message);

  int slot = -1;
  ASSERT_EQ(ua_internal_to_event(&begin->u.internal, &slot), EVENT_CALL_INITIATED);
  ASSERT_GE(slot, 0);
  ASSERT_EQ(step(slot, EVENT_CALL_INITIATED, begin.get()), 0);
  CallRecord* call = ua_call(slot);
  EXPECT_EQ(call->state, CALL_SETUP);
  EXPECT_EQ(call->xfer_role, XFER_ROLE_SRC);
  EXPECT_EQ(call->xfer_stage, XFER_STAGE_SM2);
  EXPECT_EQ(call->xfer_partner, first->slot);
  EXPECT_EQ(drain_ring(), std::vector<int>{EVTFRMSM_XFER_SRC_SM2STARTED});
  EXPECT_EQ(last_internal_.to_slot, first->slot);

  std::vector<std::string> got = received(&target_, 1);
  ASSERT_EQ(texts_.size(), 1u);
  const std::string& invite = texts_[0];
  EXPECT_EQ(invite.rfind("INVITE sip:5555@127.0.0.4;user=phone SIP/2.0\r\n", 0), 0u) << invite;
  EXPECT_NE(sip_header(invite, "To").find("<sip:5555@127.0.0.4;user=phone>"), std::string::npos) << invite;
  EXPECT_EQ(sip_header(invite, "Replaces"), "abc;to-tag=1;from-tag=2") << invite;
  EXPECT_EQ(sip_header(invite, "Referred-By"), "\"Ann Lee\"<sip:ann@127.0.0.3> ; cid=x9") << invite;
  EXPECT_EQ(sip_header(invite, "Expires"), "60") << invite;
  EXPECT_NE(sip_body(invite).find("m=audio"), std::string::npos) << invite;
}

// A 503 retry of the new call is not its outcome: nothing is posted while it goes on; the
// refusal of the retried INVITE is, as the failure.
TEST_F(XferInCells, NewCallRetryPostsNoOutcome) {
  int slot = ua_call_alloc(0);
  CallRecord* call = ua_call(slot);
  ASSERT_NE(call, nullptr);
  call->state = CALL_SETUP;
  call->xfer_role = XFER_ROLE_SRC;
  call->xfer_stage = XFER_STAGE_SM2;
  call->xfer_partner = 1;
  sip_copy_field(call->call_id, "new-call@127.0.0.2");
  sip_copy_field(call->from.tag, "newtag");
  sip_copy_field(call->to.uri.user, "5555");
  sip_copy_field(call->to.uri.host, kTarget);
  call->remote_target = call->to.uri;
  // The retry wait stands for the answered INVITE, as after a 503.
  ASSERT_EQ(ua_call_timer_start(call, SERVICE_UNAVAILABLE_TIMER, 30), 0);
  std::unique_ptr<UaQueueItem> expiry(new UaQueueItem);
  std::memset(expiry.get(), 0, sizeof *expiry);
  expiry->kind = UA_ITEM_CALL_TIMER;
  expiry->u.timer.kind = SERVICE_UNAVAILABLE_TIMER;
  ua_timer_waited(SERVICE_UNAVAILABLE_TIMER, call->cseq, &expiry->u.timer.method, &expiry->u.timer.cseq);
  ASSERT_EQ(ua_trans_add(expiry->u.timer.cseq, expiry->u.timer.method, call->transactions), 0);
  ASSERT_EQ(step(slot, EVENT_SERVICE_UNAVAILABLE_TIMER, expiry.get()), 0);
  EXPECT_EQ(call->state, CALL_SETUP);
  received(&target_, 1);
  ASSERT_EQ(texts_.size(), 1u);
  EXPECT_EQ(texts_[0].rfind("INVITE ", 0), 0u);
  EXPECT_EQ(drain_ring(), std::vector<int>{});
  // The retried INVITE refused: now the failure is reported to the first call.
  std::string text = "SIP/2.0 486 Busy Here\r\nVia: SIP/2.0/UDP 127.0.0.2:5060;branch=" +
                     std::string(call->last_branch) + "\r\nFrom: <sip:1003@127.0.0.2>;tag=newtag\r\n" +
                     "To: <sip:5555@127.0.0.4>;tag=t\r\nCall-ID: new-call@127.0.0.2\r\nCSeq: " +
                     std::to_string(call->cseq - 1) + " INVITE\r\nContent-Length: 0\r\n\r\n";
  ASSERT_EQ(step(slot, SIP_ERROR_FOR_INVITE, parsed(text, kTarget)), 0);
  EXPECT_FALSE(ua_slot_in_use(slot));
  EXPECT_EQ(drain_ring(), std::vector<int>{EVTFRMSM_XFER_SRC_FAIL});
  EXPECT_EQ(last_internal_.to_slot, 1);
  EXPECT_STREQ(last_internal_.status_line, "SIP/2.0 500 Internal Server Error");
}

// ---------------------------------------------------------------------------------------------
// Target

struct ReplacesCase {
  const char* name;
  int held_state;
  int32_t held_media;
  bool third_call;
  const char* to_tag;    // in the Replaces header
  const char* from_tag;
  bool replaces;         // the INVITE takes the held call over
};

const ReplacesCase kReplacesCases[] = {
    {"held by its peer", CALL_IN_PROGRESS, 0, false, kLocalTag, kPeerTag, true},
    {"media still running", CALL_IN_PROGRESS, UA_MEDIA_AUDIO_RUNNING, false, kLocalTag, kPeerTag, false},
    {"held by this side", CALL_HOLD, 0, false, kLocalTag, kPeerTag, false},
    {"a third call exists", CALL_IN_PROGRESS, 0, true, kLocalTag, kPeerTag, false},
    {"no such dialog", CALL_IN_PROGRESS, 0, false, kLocalTag, "othertag", false},
    {"another to-tag", CALL_IN_PROGRESS, 0, false, "othertag", kPeerTag, false},
    {"tags swapped", CALL_IN_PROGRESS, 0, false, kPeerTag, kLocalTag, false},
};

// An INVITE with Replaces: taken over at once (the transfer notice, 100 and 180, the answer
// event to itself) when it names a held call and only the two calls exist; otherwise an
// ordinary incoming call, refused 486 because another call is active.
TEST_F(XferInCells, InviteWithReplaces) {
  for (const ReplacesCase& c : kReplacesCases) {
    SCOPED_TRACE(c.name);
    CallRecord* held = established(1, c.held_state);
    ASSERT_NE(held, nullptr);
    held->media_running = c.held_media;
    int third = c.third_call ? ua_call_alloc(0) : -1;
    int slot = ua_call_alloc(1);
    ASSERT_GE(slot, 0);
    size_t mark = app_fake_count();
    std::string text = std::string("INVITE sip:1003@127.0.0.2 SIP/2.0\r\n") +
                       "Via: SIP/2.0/UDP 127.0.0.4:5060;branch=z9hG4bKnew\r\n" +
                       "From: <sip:carol@127.0.0.4>;tag=caroltag\r\nTo: <sip:1003@127.0.0.2>\r\n" +
                       "Call-ID: replacing@127.0.0.4\r\nCSeq: 1 INVITE\r\nContact: <sip:carol@127.0.0.4>\r\n" +
                       "Max-Forwards: 70\r\nReplaces: " + call_id_ + ";to-tag=" + c.to_tag + ";from-tag=" +
                       c.from_tag + "\r\nContent-Type: application/sdp\r\n";
    std::string sdp = "v=0\r\no=c 1 1 IN IP4 127.0.0.4\r\ns=-\r\nc=IN IP4 127.0.0.4\r\nt=0 0\r\n"
                      "m=audio 6000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
    text += "Content-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
    step(slot, SIP_INVITE, parsed(text, kTarget));
    texts_.clear();
    if (c.replaces) {
      EXPECT_EQ(received(&target_, 2), (std::vector<std::string>{"SIP/2.0 100", "SIP/2.0 180"})) << joined(texts_);
      CallRecord* call = ua_call(slot);
      EXPECT_EQ(call->state, CALL_ALERTING);
      EXPECT_EQ(call->xfer_role, XFER_ROLE_DST);
      EXPECT_EQ(call->xfer_stage, XFER_STAGE_SM2);
      EXPECT_EQ(call->xfer_partner, held->slot);
      EXPECT_EQ(drain_ring(), std::vector<int>{EVTFRMSM_XFER_DST_ANSWER_CALL});
      EXPECT_EQ(last_internal_.to_slot, slot);
      // One transfer notice naming the new party; no incoming-call notice.
      EXPECT_EQ(notices_since(mark), std::vector<std::string>{"2167/3 carol@127.0.0.4"});
    } else {
      EXPECT_EQ(received(&target_, 1), std::vector<std::string>{"SIP/2.0 486"}) << joined(texts_);
      EXPECT_FALSE(ua_slot_in_use(slot));
      EXPECT_EQ(held->xfer_role, XFER_ROLE_NONE);
      EXPECT_EQ(drain_ring(), std::vector<int>{});
    }
    for (int s = 0; s < UA_MAX_CALLS; ++s)
      if (ua_slot_in_use(s)) ua_call_release(ua_call(s));
    (void)third;
    drain_ring();
  }
}

// The new call is up: the replaced call sends BYE to its old peer, tells the new call, ends.
TEST_F(XferInCells, ReplacedCallEndsWithBye) {
  CallRecord* held = established(1, CALL_IN_PROGRESS);
  ASSERT_NE(held, nullptr);
  held->xfer_role = XFER_ROLE_DST;
  held->xfer_partner = 2;
  int slot = held->slot;
  size_t mark = app_fake_count();
  ASSERT_EQ(step(slot, EVTFRMSM_XFER_DST_SUCCESS, internal(EVTFRMSM_XFER_DST_SUCCESS)), 0);
  EXPECT_FALSE(ua_slot_in_use(slot));
  EXPECT_EQ(received(&peer_, 1), std::vector<std::string>{"BYE sip:sipp@127.0.0.3"});
  EXPECT_EQ(drain_ring(), std::vector<int>{EVTFRMSM_XFER_DST_SM1TERMINATED});
  EXPECT_EQ(last_internal_.to_slot, 2);
  // The replaced call stays silent: the application sees one continuing call.
  EXPECT_EQ(notices_since(mark), std::vector<std::string>{});
}

}  // namespace

// Classification of received requests: which call event each becomes and which answers the
// classification itself sends, read off the wire by a peer socket on loopback. A request in
// a dialog must match all of it (Call-ID and both tags); each request gets at most one final
// answer, and an ACK none.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sip/config.h"
#include "sip/parser.h"
#include "sip/strings.h"
#include "sip/transport.h"
#include "tests/support/app_fake.h"
#include "tests/support/sip_udp_client.h"
#include "sip/task.h"
#include "sip/timer.h"
#include "ua/call_in.h"
#include "ua/call_table.h"
#include "ua/classify.h"
#include "ua/core.h"
#include "ua/timers.h"

namespace {

constexpr const char* kSelf = "127.0.0.2";
constexpr const char* kPeer = "127.0.0.3";

class ClassifyRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sip_udp_open(&self_, kSelf, 5060));
    ASSERT_TRUE(sip_udp_open(&peer_, kPeer, 5060));
    sip_set_send_socket(self_.fd);
    ua_set_links(nullptr);
    sip_config_defaults(sip_config_live());
    ua_call_pool_init(ua_calls());
    ua_line(0)->active_calls = 0;
    app_fake_reset();
    item_ = std::make_unique<UaQueueItem>();
    salvage_ = std::make_unique<char[]>(SIP_SALVAGE_SIZE);
    // An outgoing call (this side's tag "ours", the peer's "theirs") and an incoming one (the
    // caller's tag "caller", the tag this side gave "mine").
    out_ = ua_call_alloc(0);
    CallRecord* a = ua_call(out_);
    sip_copy_field(a->call_id, "out@h");
    sip_copy_field(a->from.tag, "ours");
    sip_copy_field(a->to.tag, "theirs");
    in_ = ua_call_alloc(1);
    CallRecord* b = ua_call(in_);
    sip_copy_field(b->call_id, "inc@h");
    sip_copy_field(b->from.tag, "caller");
    sip_copy_field(b->to.tag, "mine");
  }
  void TearDown() override {
    for (int s = 0; s < UA_MAX_CALLS; ++s)
      if (ua_slot_in_use(s)) ua_call_release(ua_call(s));
    sip_set_send_socket(-1);
    sip_udp_close(&self_);
    sip_udp_close(&peer_);
  }
  // Parses the request into the item as the receiver would; false when it does not parse.
  bool receive(const std::string& method, const std::string& call_id, const std::string& to_tag,
               const std::string& from_tag, const std::string& extra = "") {
    std::string text = method + " sip:x@127.0.0.2 SIP/2.0\r\n"
                       "Via: SIP/2.0/UDP 127.0.0.3:5060;branch=z9hG4bK" + std::to_string(++n_) +
                       "\r\nFrom: <sip:p@127.0.0.3>;tag=" + from_tag +
                       "\r\nTo: <sip:x@127.0.0.2>" + (to_tag.empty() ? "" : ";tag=" + to_tag) +
                       "\r\nCall-ID: " + call_id + "\r\nCSeq: 5 " + method +
                       "\r\nContact: <sip:p@127.0.0.3>\r\nMax-Forwards: 70\r\n" + extra +
                       "Content-Length: 0\r\n\r\n";
    std::memset(item_.get(), 0, sizeof *item_);
    item_->kind = UA_ITEM_MESSAGE;
    SipParsedMessage* m = &item_->u.message;
    if (sip_parse_message(text.c_str(), text.size(), m, salvage_.get()) != 1) {
      ADD_FAILURE() << sip_parse_error() << "\n" << text;
      return false;
    }
    sip_copy_field(m->source, kPeer);
    m->source_port = 5060;
    return true;
  }
  // Status codes of the answers the peer received since the last call, in order: a marker
  // datagram sent after them from the same socket bounds the wait.
  std::vector<int> answers() {
    sip_udp_send(self_, kPeer, 5060, "MARK");
    std::vector<int> out;
    for (int i = 0; i < 10; ++i) {
      std::string got = sip_udp_recv(peer_, 3000);
      if (got.empty() || got == "MARK") break;
      out.push_back(sip_status(got));
    }
    return out;
  }
  SipUdpClient self_, peer_;
  std::unique_ptr<UaQueueItem> item_;
  std::unique_ptr<char[]> salvage_;
  int out_ = -1, in_ = -1, n_ = 0;
};

TEST_F(ClassifyRequests, DialogRequestsMatchTheWholeDialogAndGetOneAnswer) {
  struct Case {
    const char* method;
    const char* call_id;
    const char* to_tag;
    const char* from_tag;
    int event;
    int slot;  // 0 the outgoing call, 1 the incoming one, -1 none
    std::vector<int> answers;
  };
  const Case cases[] = {
      {"BYE", "out@h", "ours", "theirs", SIP_BYE, 0, {}},
      {"BYE", "inc@h", "mine", "caller", SIP_BYE, 1, {}},
      {"BYE", "inc@h", "wrong", "caller", UNDEFINED_EVENT, -1, {481}},
      {"BYE", "out@h", "ours", "stranger", UNDEFINED_EVENT, -1, {481}},
      {"BYE", "other@h", "ours", "theirs", UNDEFINED_EVENT, -1, {481}},
      {"BYE", "inc@h", "", "caller", UNDEFINED_EVENT, -1, {481}},
      {"INVITE", "inc@h", "mine", "caller", SIP_INVITE, 1, {}},
      {"INVITE", "inc@h", "wrong", "caller", UNDEFINED_EVENT, -1, {481}},
      {"REFER", "out@h", "ours", "theirs", SIP_REFER, 0, {}},
      {"REFER", "out@h", "wrong", "theirs", UNDEFINED_EVENT, -1, {481}},
      {"NOTIFY", "out@h", "ours", "theirs", SIP_NTFY, 0, {200}},
      {"NOTIFY", "out@h", "ours", "stranger", UNDEFINED_EVENT, -1, {481}},
      {"NOTIFY", "out@h", "", "theirs", NON_TRIGGER_EVENT, -1, {200}},
      {"INFO", "inc@h", "mine", "caller", NON_TRIGGER_EVENT, -1, {200}},
      {"INFO", "inc@h", "wrong", "caller", UNDEFINED_EVENT, -1, {481}},
      {"INFO", "elsewhere@h", "", "x", NON_TRIGGER_EVENT, -1, {200}},
      {"MESSAGE", "inc@h", "wrong", "caller", UNDEFINED_EVENT, -1, {481}},
      {"MESSAGE", "elsewhere@h", "", "x", NON_TRIGGER_EVENT, -1, {200}},
      {"ACK", "inc@h", "mine", "caller", SIP_ACK, 1, {}},
      {"ACK", "inc@h", "wrong", "caller", UNDEFINED_EVENT, -1, {}},
      {"CANCEL", "inc@h", "", "caller", SIP_CANCEL, 1, {}},
      {"CANCEL", "inc@h", "", "stranger", UNDEFINED_EVENT, -1, {481}},
      // Two calls in use: OPTIONS is answered busy.
      {"OPTIONS", "elsewhere@h", "", "x", NON_TRIGGER_EVENT, -1, {486}},
  };
  for (const auto& c : cases) {
    std::string name = std::string(c.method) + " " + c.call_id + " to=" + c.to_tag +
                       " from=" + c.from_tag;
    ASSERT_TRUE(receive(c.method, c.call_id, c.to_tag, c.from_tag)) << name;
    int slot = -2;
    EXPECT_EQ(ua_message_to_event(item_.get(), &slot), c.event) << name;
    EXPECT_EQ(slot, c.slot == 0 ? out_ : c.slot == 1 ? in_ : -1) << name;
    EXPECT_EQ(answers(), c.answers) << name;
  }
}

// The default cell answers 403 only a request nobody answered: never an ACK, never a NOTIFY
// the classification already answered 200.
TEST_F(ClassifyRequests, DefaultCellAnswersOnlyWhatIsUnanswered) {
  struct Case {
    const char* method;
    const char* to_tag;
    const char* from_tag;
    std::vector<int> answers;  // classification's and the default cell's, in order
  };
  const Case cases[] = {
      {"NOTIFY", "ours", "theirs", {200}},
      {"ACK", "ours", "theirs", {}},
      {"INVITE", "ours", "theirs", {403}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(receive(c.method, "out@h", c.to_tag, c.from_tag)) << c.method;
    int slot = -2;
    ua_message_to_event(item_.get(), &slot);
    ASSERT_EQ(slot, out_) << c.method;
    ua_call_default_handler(ua_call(slot), item_.get());
    EXPECT_EQ(answers(), c.answers) << c.method;
  }
}

// An incoming call nobody answers, declines or cancels stops ringing: after its own shorter
// Expires with 487, else after the ringing limit with 480; either way as a withdrawn call.
TEST_F(ClassifyRequests, RingingEndsAtTheLimitOrTheCallersExpires) {
  // The phone is idle: a second call in use would have the INVITE refused busy.
  ua_call_release(ua_call(out_));
  ua_call_release(ua_call(in_));
  ASSERT_EQ(sip_task_init(), 0);
  sip_task_enable();
  ASSERT_EQ(sip_timer_init(), 0);
  sip_timer_enable();
  struct Case {
    const char* expires;  // the INVITE's Expires header line, or ""
    int seconds;          // the ringing timer started
    int final_status;     // the answer when it runs out
  };
  const Case cases[] = {{"", UA_RING_LIMIT_SECONDS, 480},
                        {"Expires: 30\r\n", 30, 487},
                        {"Expires: 3600\r\n", UA_RING_LIMIT_SECONDS, 480}};
  int n = 0;
  for (const auto& c : cases) {
    std::string call_id = "ring" + std::to_string(++n) + "@h";
    ASSERT_TRUE(receive("INVITE", call_id, "", "caller", c.expires)) << c.expires;
    int slot = -2;
    ASSERT_EQ(ua_message_to_event(item_.get(), &slot), SIP_INVITE);
    ASSERT_GE(slot, 0);
    CallRecord* call = ua_call(slot);
    sip_copy_field(call->peer_source_address, kPeer);
    ASSERT_EQ(ua_call_in_invite(call, item_.get()), 0) << c.expires;
    int index = -1;
    ASSERT_EQ(ua_timer_slot_find(call->timers, EXPIRES_VAL_RECEIVED_TIMER, &index), 0) << c.expires;
    ASSERT_GE(index, 0);
    EXPECT_EQ(call->timers[index].seconds, c.seconds) << c.expires;
    EXPECT_EQ(answers(), (std::vector<int>{100, 180})) << c.expires;
    // The timer's expiry, as the dispatcher hands it to the cell.
    ua_call_in_expired(call, nullptr);
    EXPECT_EQ(answers(), std::vector<int>{c.final_status}) << c.expires;
    ua_call_release(call);
  }
  sip_timer_shutdown(2000);
  sip_task_stop();
  sip_task_join(2000);
}

}  // namespace

// Classification of received responses, commands and timers into call and registration
// events, and the instant-message header repair of the receiver.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "sip/config.h"
#include "sip/strings.h"
#include "tests/sip/parser_test_util.h"
#include "tests/support/app_fake.h"
#include "ua/classify.h"
#include "ua/core.h"
#include "ua/receiver.h"

namespace {

class Classify : public ::testing::Test {
 protected:
  void SetUp() override {
    ua_set_links(nullptr);
    // The configuration is global and BareTargetsGetTheServerDomain writes a registrar and proxy
    // into it, so it is put back to defaults before each test.
    sip_config_defaults(sip_config_live());
    ua_call_pool_init(ua_calls());
    ua_line(0)->active_calls = 0;
    item = std::make_unique<UaQueueItem>();
    std::memset(item.get(), 0, sizeof *item);
    app_fake_reset();
  }
  // Visits every slot but releases the ones in use, so it can run more than once:
  // BareTargetsGetTheServerDomain calls it after each case and gtest calls it again at the end.
  void TearDown() override {
    for (int s = 0; s < UA_MAX_CALLS; ++s)
      if (ua_slot_in_use(s)) ua_call_release(ua_call(s));
  }
  int outgoing_call() {
    int slot = ua_call_alloc(0);
    CallRecord* call = ua_call(slot);
    sip_copy_field(call->call_id, "k@h");
    sip_copy_field(call->from.tag, "ours");
    sip_copy_field(call->to.tag, "theirs");
    return slot;
  }
  // Builds a parsed response inside the shared item and returns a pointer into it. The next call
  // wipes and refills that item, so use one message before asking for another, and change fields
  // after this call, not before.
  SipParsedMessage* response(int status, int method) {
    // Clears the whole item so that no field of the previous table row survives into this one.
    std::memset(item.get(), 0, sizeof *item);
    item->kind = UA_ITEM_MESSAGE;
    SipParsedMessage* m = &item->u.message;
    m->kind = SIP_PARSED_RESPONSE;
    m->status = SIP_PARSE_OK;
    m->msg.response.status_code = status;
    // The sequence number is fixed at 1; the registration test overwrites it because there the
    // number decides the result.
    m->msg.response.general.cseq = {1, method};
    sip_copy_field(m->msg.response.general.call_id, "k@h");
    sip_copy_field(m->msg.response.general.from.tag, "ours");
    sip_copy_field(m->msg.response.general.to.tag, "theirs");
    return m;
  }
  std::unique_ptr<UaQueueItem> item;
};

TEST_F(Classify, ResponsesMapByStatusAndMethod) {
  int slot = outgoing_call();
  struct Case {
    int status;
    int method;
    int event;
  };
  // The rows pin both the status and the method. 408 shows the split: INVITE gives a request
  // timeout, NOTIFY and REFER give their own error events, and BYE gives no event. 302 and 380
  // redirect an INVITE while 303 and 304 count as errors. 700 lies past the last status class and
  // is undefined even for REFER, whose failures otherwise run up to 699.
  const Case cases[] = {
      {100, SIP_METHOD_INVITE, SIP_TRYING},
      {180, SIP_METHOD_INVITE, SIP_RINGING},
      {181, SIP_METHOD_INVITE, UNDEFINED_EVENT},
      {183, SIP_METHOD_INVITE, SIP_SESSION_PROGRESS},
      {200, SIP_METHOD_BYE, SIP_RESP_FOR_BYE},
      {200, SIP_METHOD_CANCEL, SIP_RESP_FOR_CANCEL},
      {200, SIP_METHOD_INVITE, SIP_OK_FOR_INVITE},
      {200, SIP_METHOD_REFER, SIP_200_FOR_REFER},
      {200, SIP_METHOD_NOTIFY, SIP_OK_FOR_NTFY},
      {200, SIP_METHOD_OPTIONS, UNDEFINED_EVENT},
      {202, SIP_METHOD_REFER, SIP_OK_FOR_REFER},
      {202, SIP_METHOD_INVITE, UNDEFINED_EVENT},
      {302, SIP_METHOD_INVITE, SIP_REDIRECT_FOR_INVITE},
      {380, SIP_METHOD_INVITE, SIP_REDIRECT_FOR_INVITE},
      {302, SIP_METHOD_BYE, UNDEFINED_EVENT},
      {303, SIP_METHOD_INVITE, SIP_ERROR_FOR_INVITE},
      {304, SIP_METHOD_INVITE, SIP_ERROR_FOR_INVITE},
      {401, SIP_METHOD_BYE, EVENT_CHALLENGE_RESPONSE},
      {407, SIP_METHOD_INVITE, EVENT_CHALLENGE_RESPONSE},
      {408, SIP_METHOD_INVITE, EVENT_REQUEST_TIMEOUT},
      {408, SIP_METHOD_NOTIFY, SIP_ERROR_RESP_FOR_NTFY},
      {408, SIP_METHOD_BYE, UNDEFINED_EVENT},
      {422, SIP_METHOD_INVITE, EVENT_SESSION_INTERVAL_TOO_SMALL},
      {486, SIP_METHOD_BYE, SIP_RESP_FOR_BYE},
      {486, SIP_METHOD_INVITE, SIP_ERROR_FOR_INVITE},
      {487, SIP_METHOD_INVITE, SIP_INVITE_CANCELLED},
      {487, SIP_METHOD_NOTIFY, SIP_ERROR_RESP_FOR_NTFY},
      {481, SIP_METHOD_CANCEL, SIP_RESP_FOR_CANCEL},
      {603, SIP_METHOD_REFER, SIP_ERROR_FOR_REFER},
      // Every final failure of a REFER refuses the transfer; a challenge is answered.
      {302, SIP_METHOD_REFER, SIP_ERROR_FOR_REFER},
      {403, SIP_METHOD_REFER, SIP_ERROR_FOR_REFER},
      {408, SIP_METHOD_REFER, SIP_ERROR_FOR_REFER},
      {422, SIP_METHOD_REFER, SIP_ERROR_FOR_REFER},
      {487, SIP_METHOD_REFER, SIP_ERROR_FOR_REFER},
      {503, SIP_METHOD_REFER, SIP_ERROR_FOR_REFER},
      {699, SIP_METHOD_REFER, SIP_ERROR_FOR_REFER},
      {407, SIP_METHOD_REFER, EVENT_CHALLENGE_RESPONSE},
      {180, SIP_METHOD_REFER, SIP_RINGING},
      {700, SIP_METHOD_REFER, UNDEFINED_EVENT},
      {503, SIP_METHOD_BYE, EVENT_SERVICE_UNAVAILABLE},
      {606, SIP_METHOD_NOTIFY, SIP_ERROR_RESP_FOR_NTFY},
      {700, SIP_METHOD_INVITE, UNDEFINED_EVENT},
  };
  for (const auto& c : cases) {
    SipParsedMessage* m = response(c.status, c.method);
    // -2 is neither a slot nor the -1 used for "no call", so the check below fails if the function
    // leaves the output unwritten.
    int found = -2;
    EXPECT_EQ(ua_response_to_event(m, &found), c.event) << c.status << " " << c.method;
    // The slot is expected on every row, including those with UNDEFINED_EVENT: finding the call
    // does not depend on the response having a meaning for it.
    EXPECT_EQ(found, slot) << c.status;
  }
}

TEST_F(Classify, ResponsesWithoutACallAndAnswersToMessagesTakeNoSlot) {
  outgoing_call();
  struct Case {
    int method;
    const char* call_id;
    int parse;
  };
  // Each row fails for a different reason: a Call-ID that no call has, two methods whose answers
  // are kept away from the call although its identifiers match, and a message that did not parse
  // even though its fields would match.
  const Case cases[] = {{SIP_METHOD_INVITE, "other@h", SIP_PARSE_OK},
                        {SIP_METHOD_MESSAGE, "k@h", SIP_PARSE_OK},
                        {SIP_METHOD_INFO, "k@h", SIP_PARSE_OK},
                        {SIP_METHOD_INVITE, "k@h", SIP_PARSE_FAILED}};
  for (const auto& c : cases) {
    SipParsedMessage* m = response(200, c.method);
    // These overrides must follow response(), which resets the Call-ID to the call's own and the
    // parse status to OK.
    sip_copy_field(m->msg.response.general.call_id, c.call_id);
    m->status = c.parse;
    int slot = -2;
    EXPECT_EQ(ua_message_to_event(item.get(), &slot), UNDEFINED_EVENT) << c.method;
    // Here the output must be written as -1, unlike an undefined response that belongs to a call,
    // which still reports its slot.
    EXPECT_EQ(slot, -1);
  }
}

TEST_F(Classify, BareTargetsGetTheServerDomain) {
  struct Case {
    int code;
    const char* registrar;
    const char* proxy;
    const char* target;
    const char* completed;
  };
  const Case cases[] = {
      {1, "", "127.0.0.9", "bob", "bob@127.0.0.9"},
      {1, "127.0.0.8", "127.0.0.9", "bob", "bob@127.0.0.8"},
      {1, "127.0.0.8", "127.0.0.9", "bob@h", "bob@h"},
      {1, "", "", "bob", "bob"},
      {13, "127.0.0.8", "127.0.0.9", "carol", "carol@127.0.0.9"},
      // No outbound proxy: a transfer goes to the registrar's domain, as a call would.
      {13, "127.0.0.8", "", "carol", "carol@127.0.0.8"},
      {13, "", "", "carol", "carol"},
  };
  for (const auto& c : cases) {
    sip_config_set_registrar(c.registrar, 5060);
    sip_config_apply_line(c.proxy, 5060, "A", "a");
    std::memset(item.get(), 0, sizeof *item);
    item->kind = UA_ITEM_COMMAND;
    item->u.command.command.code = c.code;
    sip_copy_field(item->u.command.command.u.target, c.target);
    // The target is completed in place, so the check below reads it back from the same item.
    int event = ua_command_to_event(item.get());
    EXPECT_EQ(event, c.code == 1 ? EVENT_CALL_INITIATED : EVENT_TRIGGER_XFER);
    EXPECT_STREQ(item->u.command.command.u.target, c.completed) << c.target;
    // Frees any slot a case left in use, so that one row cannot affect the next.
    TearDown();
  }
}

TEST_F(Classify, RegistrationAnswersMatchTheRegistrationsCallIdAndCSeq) {
  sip_copy_field(ua_line(0)->reg_call_id, "r@h");
  // The registration's current number is 2, so an answer carrying 1 belongs to an earlier request
  // and is reported as invalid, as is one with another Call-ID.
  ua_line(0)->reg_cseq = 2;
  struct Case {
    int status;
    int method;
    const char* call_id;
    int cseq;
    int event;
  };
  // The PING rows use a Call-ID and number that differ from the registration's and are still
  // classified, so the match applies to REGISTER answers. A failed PING shares the registration
  // error event.
  const Case cases[] = {
      {200, SIP_METHOD_REGISTER, "r@h", 2, EVENT_REG_OK_RESPONSE},
      {200, SIP_METHOD_REGISTER, "r@h", 1, EVENT_REG_INVALID_EVENT},
      {200, SIP_METHOD_REGISTER, "x@h", 2, EVENT_REG_INVALID_EVENT},
      {423, SIP_METHOD_REGISTER, "r@h", 2, EVENT_REG_ERROR_RESPONSE},
      {200, SIP_METHOD_PING, "p@h", 1, EVENT_PING_OK_RESPONSE},
      {404, SIP_METHOD_PING, "p@h", 1, EVENT_REG_ERROR_RESPONSE},
  };
  for (const auto& c : cases) {
    SipParsedMessage* m = response(c.status, c.method);
    sip_copy_field(m->msg.response.general.call_id, c.call_id);
    m->msg.response.general.cseq.number = c.cseq;
    EXPECT_EQ(ua_reg_response_to_event(m), c.event) << c.status << " " << c.call_id;
  }
}

TEST_F(Classify, CallTimerKindsMapToTheirEvents) {
  int slot = outgoing_call();
  struct Case {
    int kind;
    int event;
  };
  // The last four kinds have no call event. Their payload carries the call's identifiers too, yet
  // the slot must come back as -1.
  const Case cases[] = {
      {ACK_WAIT_TIMER, EVENT_ACK_WAIT_TIMEOUT},
      {OK_FOR_INVITE_WAIT_TIMER, EVENT_OK_FOR_INVITE_WAIT_TIMEOUT},
      {RESP_FOR_CANCEL_WAIT_TIMER, EVENT_RESP_FOR_CANCEL_WAIT_TIMEOUT},
      {RESP_FOR_INVITE_IN_CALL_CANCEL_WAIT_TIMER, EVENT_RESP_FOR_INVITE_IN_CALL_CANCEL_WAIT_TIMEOUT},
      {SERVICE_UNAVAILABLE_TIMER, EVENT_SERVICE_UNAVAILABLE_TIMER},
      {RESP_FOR_REFER_WAIT_TIMER, EVENT_RESP_FOR_REFER_WAIT_TIMEOUT},
      {BYE_WAIT_TIMER, EVENT_BYE_WAIT_TIMEOUT},
      {RESP_FOR_BYE_IN_CALL_CLEAR_WAIT_TIMER, EVENT_RESP_FOR_BYE_WAIT_TIMEOUT},
      {EXPIRES_VAL_SENT_TIMER, EVENT_EXPIRES_SENT_VAL_TIMEOUT},
      {EXPIRES_VAL_RECEIVED_TIMER, EVENT_EXPIRES_RECEIVED_VAL_TIMEOUT},
      {RESP_FOR_NTFY_WAIT_TIMER, EVENT_RESP_FOR_NTFY_WAIT_TIMEOUT},
      {NTFY_WAIT_TIMER, EVENT_NTFY_WAIT_TIMEOUT},
      {SESSION_EXPIRES_VAL_SENT_TIMER, SESSION_EVENT_EXPIRES_SENT_VAL_TIMEOUT},
      {SESSION_EXPIRES_VAL_RECEIVED_TIMER, SESSION_EVENT_EXPIRES_RECEIVED_VAL_TIMEOUT},
      {RESP_FOR_MESSAGE_WAIT_TIMER, UNDEFINED_EVENT},
      {RESP_FOR_INFO_WAIT_TIMER, UNDEFINED_EVENT},
      {REG_INIT_TIMER, UNDEFINED_EVENT},
      {UNDEFINED_TIMER_TYPE, UNDEFINED_EVENT},
  };
  for (const auto& c : cases) {
    UaTimerPayload p{};
    p.kind = c.kind;
    sip_copy_field(p.call_id, "k@h");
    sip_copy_field(p.local_tag, "ours");
    sip_copy_field(p.remote_tag, "theirs");
    int found = -2;
    EXPECT_EQ(ua_call_timer_to_event(&p, &found), c.event) << c.kind;
    EXPECT_EQ(found, c.event == UNDEFINED_EVENT ? -1 : slot) << c.kind;
    // The kind is also copied into status, for the kinds without an event as well.
    EXPECT_EQ(p.status, c.kind);
  }
}

TEST(InstantMessageRepair, ContentTypeIsMovedBeforeContentLength) {
  struct Case {
    const char* in;
    const char* out;
  };
  // The first row moves the type line up and drops "X: y" from between the two, so the text
  // shrinks by 6 bytes. The others must come back unchanged: already in order, no content type to
  // move, and a method other than MESSAGE.
  const Case cases[] = {
      {"MESSAGE sip:a@h SIP/2.0\r\nl: 2\r\nX: y\r\nc: text/plain\r\n\r\nhi",
       "MESSAGE sip:a@h SIP/2.0\r\nc: text/plain\r\nl: 2\r\n\r\nhi"},
      {"MESSAGE sip:a@h SIP/2.0\r\nc: text/plain\r\nl: 2\r\n\r\nhi",
       "MESSAGE sip:a@h SIP/2.0\r\nc: text/plain\r\nl: 2\r\n\r\nhi"},
      {"MESSAGE sip:a@h SIP/2.0\r\nl: 2\r\n\r\nhi", "MESSAGE sip:a@h SIP/2.0\r\nl: 2\r\n\r\nhi"},
      {"OPTIONS sip:a@h SIP/2.0\r\nl: 0\r\nc: text/plain\r\n\r\n",
       "OPTIONS sip:a@h SIP/2.0\r\nl: 0\r\nc: text/plain\r\n\r\n"},
  };
  for (const auto& c : cases) {
    char buf[512];
    std::strcpy(buf, c.in);
    // The repair works in the buffer itself, given the used length and the capacity, and returns
    // the new length. The result is read by that length rather than up to a terminator.
    size_t n = ua_receiver_repair_im(buf, std::strlen(buf), sizeof buf);
    EXPECT_EQ(std::string(buf, n), c.out) << c.in;
  }
}

// The receive thread parses a datagram where it lies, in a block of exactly its length (so a
// read past it is seen by AddressSanitizer), and leaves its bytes as they were: only an instant
// message in that mode is put in order, in a copy. The item shows a fresh parse of the bytes
// that were meant, with the sender; a request without its Call-ID is refused.
TEST(ReceivedDatagram, IsParsedWhereItLiesAndPutInOrderOnlyInACopy) {
  const std::string im = "MESSAGE sip:a@127.0.0.2 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK1\r\n"
                         "From: <sip:b@127.0.0.1>;tag=1\r\nTo: <sip:a@127.0.0.2>\r\nCall-ID: im1\r\n"
                         "CSeq: 1 MESSAGE\r\nl: 2\r\nSubject: between\r\nc: text/plain\r\n\r\nhi";
  const std::string im_in_order = "MESSAGE sip:a@127.0.0.2 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK1\r\n"
                                  "From: <sip:b@127.0.0.1>;tag=1\r\nTo: <sip:a@127.0.0.2>\r\nCall-ID: im1\r\n"
                                  "CSeq: 1 MESSAGE\r\nc: text/plain\r\nl: 2\r\n\r\nhi";
  const std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                          "m=audio 4000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
  const std::string invite = parser_test::request(
      {"Content-Type: application/sdp", "Content-Length: " + std::to_string(sdp.size())}, sdp);
  std::string no_call_id = invite;
  // Removes the whole header line: from its name through the line end, the added 2 covering the CR
  // and LF, so the headers around it stay intact.
  no_call_id.erase(no_call_id.find("Call-ID"), no_call_id.find("\r\n", no_call_id.find("Call-ID")) + 2 - no_call_id.find("Call-ID"));
  struct Case {
    const std::string* text;
    int im_mode;
    const std::string* meant;  // null: refused
  };
  // The same out-of-order message appears with the mode on and off; off, it must be parsed as
  // sent. The INVITE rows show that the mode leaves other methods alone.
  const Case cases[] = {
      {&im, 1, &im_in_order}, {&im, 0, &im}, {&im_in_order, 1, &im_in_order},
      {&invite, 1, &invite},  {&invite, 0, &invite}, {&no_call_id, 0, nullptr},
  };
  auto item = std::make_unique<UaQueueItem>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text->substr(0, c.text->find('\r')) + (c.im_mode ? ", instant messages put in order" : ""));
    std::unique_ptr<char[]> datagram(new char[c.text->size()]);
    std::memcpy(datagram.get(), c.text->data(), c.text->size());
    const int built = ua_receiver_build_item(datagram.get(), c.text->size(), "127.0.0.10", 5062, c.im_mode, item.get());
    // Checked before the refusal branch, so a refused datagram must also keep its bytes.
    EXPECT_EQ(std::string(datagram.get(), c.text->size()), *c.text);
    if (c.meant == nullptr) {
      // 2 is the refusal result and 0 means an item was built; after a refusal the item is not
      // examined.
      EXPECT_EQ(built, 2);
      continue;
    }
    ASSERT_EQ(built, 0);
    ASSERT_EQ(item->kind, UA_ITEM_MESSAGE);
    parser_test::Parsed want = parser_test::parse(*c.meant);
    ASSERT_EQ(want.result, 1);
    // A parse of the text alone knows nothing of the sender, so the address and port passed to the
    // builder are added to the expected message before comparing.
    sip_copy_field(want.msg->source, "127.0.0.10");
    want.msg->source_port = 5062;
    EXPECT_EQ(parser_test::visible_difference(*want.msg, item->u.message), "");
  }
  // The repair is seen: what lay between the two lines is gone.
  parser_test::Parsed as_sent = parser_test::parse(im), in_order = parser_test::parse(im_in_order);
  // Proves the comparison can tell the two orders apart; otherwise the empty differences expected
  // above would show nothing about the repair.
  EXPECT_NE(parser_test::visible_difference(*as_sent.msg, *in_order.msg), "");
}

}  // namespace

// An incoming call is refused busy when the application says it is busy, whatever the line.
TEST(AppBusy, FollowsTheApplicationsAnswer) {
  // This test does not use the fixture, so it resets the fake itself, both before its first check
  // and after setting it busy.
  app_fake_reset();
  EXPECT_EQ(ua_app_busy(), 0);
  app_fake_set_busy(true);
  EXPECT_EQ(ua_app_busy(), 1);
  app_fake_reset();
  EXPECT_EQ(ua_app_busy(), 0);
}

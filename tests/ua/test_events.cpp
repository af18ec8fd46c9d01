// Event delivery: which notice each event code becomes (with its texts widened and cut), the
// command 12 that call-ending codes issue, and the hand-over of received bodies.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "sip/strings.h"
#include "tests/support/app_fake.h"
#include "ua/command.h"
#include "ua/events.h"
#include "ua/neighbours.h"
#include "ua/transaction.h"

namespace {

// Drives event delivery directly, with no network. Each test starts from a reset fake application,
// hands an event, a body or a text to the delivery functions, and compares the notices the fake
// recorded. Commands leave by another path: recorder is installed as the command callback and
// appends each code to g_codes, which g_mutex guards. One event can thus be checked for both what
// the application is told and what is issued.
std::mutex g_mutex;
std::vector<int> g_codes;

// Keeps only the command's code and returns 0. The lock allows the callback to run on a thread
// other than the test's.
int recorder(const UaCommand* c, const SipBodyPart*, int) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_codes.push_back(c->code);
  return 0;
}

class Events : public ::testing::Test {
 protected:
  // Also called by hand between table rows, so it must leave nothing behind from an earlier event:
  // neither notices in the fake nor codes in the list.
  void SetUp() override {
    app_fake_reset();
    ua_set_command_callback(recorder);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_codes.clear();
  }
  // Returns a copy taken under the lock, so callers compare it without holding the mutex.
  std::vector<int> codes() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_codes;
  }
  // Fills every field with a distinct value whatever the code. A notice built from the wrong field
  // then shows up, and an empty text in the table means the field was left out, not that it was
  // unset.
  static UaEvent event(int code) {
    UaEvent e;
    ua_event_init(&e);
    e.code = code;
    sip_copy_field(e.remote_uri, "sip:bob@127.0.0.3");
    sip_copy_field(e.display_name, "Bob");
    sip_copy_field(e.reason_text, "realm-x");
    sip_copy_field(e.xfer_text, "carol@127.0.0.4");
    sip_copy_field(e.interval_text, "1800");
    e.reg_state = 2;
    e.source_kind = UA_SOURCE_RESPONSE;
    e.method = SIP_METHOD_INVITE;
    e.status = 486;
    return e;
  }
};

// One expected notice. An end_reason of -1 means the notice carries none, while 0 is a real
// reason. The texts must not be null, because a u16string is built from them.
struct Expect {
  int command;
  long value;
  const char16_t* text_a;
  const char16_t* text_b;
  int end_reason;
};

TEST_F(Events, EachCodeBecomesItsNotice) {
  struct Case {
    int code;
    // In order of delivery; empty when the code gives no notice.
    std::vector<Expect> notices;
    bool ends_calls;
  };
  // The same pair of notices does not imply the same command: 6, 8 and 24 issue one, 7 and 25 do
  // not. Code 26 shows a text turned into a number: interval_text "1800" arrives as value 1800.
  const Case cases[] = {
      {0, {{QXCMD_INCOMING_CALL, 10, u"sip:bob@127.0.0.3", u"Bob", -1}}, false},
      {1, {}, false},
      {2, {{QXCMD_CALL_CONNECTED, 10, u"sip:bob@127.0.0.3", u"Bob", -1}}, false},
      {3, {{QXCMD_REMOTE_RINGING, 0, u"sip:bob@127.0.0.3", u"", -1}}, false},
      {4, {{0, 0, u"", u"Bob", -1}}, false},
      {5, {{QXCMD_CALL_CONNECTED, 10, u"sip:bob@127.0.0.3", u"Bob", -1}}, false},
      {6, {{QXCMD_SIP_STATUS, 0, u"", u"", 3}, {QXCMD_CALL_ENDED, 10, u"", u"", 3}}, true},
      {7, {{QXCMD_SIP_STATUS, 0, u"", u"", 0}, {QXCMD_CALL_ENDED, 10, u"", u"", 0}}, false},
      {8, {{QXCMD_SIP_STATUS, 0, u"", u"", 3}, {QXCMD_CALL_ENDED, 10, u"", u"", 3}}, true},
      {9, {{QXCMD_REG_STATE, 2, u"realm-x", u"", -1}}, false},
      {10, {{QXCMD_SIP_STATUS, 10, u"", u"", -1}}, false},
      {11, {{QXCMD_CALL_HELD, 0, u"", u"", -1}}, false},
      {12, {}, false},
      {13, {{QXCMD_REMOTE_MEDIA, 13, u"", u"", -1}}, false},
      {14, {{QXCMD_REMOTE_MEDIA, 14, u"", u"", -1}}, false},
      {15, {{QXCMD_REMOTE_MEDIA, 15, u"", u"", -1}}, false},
      {16, {}, false},
      {17, {{QXCMD_SIP_STATUS, 0, u"", u"", -1}}, false},
      {18, {{QXCMD_SIP_STATUS, 0, u"", u"", 15}}, false},
      {19, {{QXCMD_SIP_STATUS, 0, u"", u"", -1}}, false},
      {20, {{QXCMD_XFER_STATE, 20, u"carol@127.0.0.4", u"", -1}}, false},
      {21, {{QXCMD_XFER_STATE, 21, u"carol@127.0.0.4", u"", -1}}, false},
      {22, {{QXCMD_XFER_STATE, 22, u"carol@127.0.0.4", u"", -1}}, false},
      {23, {{QXCMD_XFER_STATE, 23, u"carol@127.0.0.4", u"", -1}}, false},
      {24, {{QXCMD_SIP_STATUS, 0, u"realm-x", u"", 3}, {QXCMD_CALL_ENDED, 10, u"", u"", 3}}, true},
      {25, {{QXCMD_SIP_STATUS, 0, u"", u"", 23}, {QXCMD_CALL_ENDED, 10, u"", u"", 23}}, false},
      {26, {{QXCMD_SESSION_TIMER, 1800, u"", u"", -1}}, false},
  };
  for (const auto& c : cases) {
    // The fixture runs once per test, not per row. Without this call the row for code 2 would
    // still see the notice of code 0 and count two instead of one.
    SetUp();
    UaEvent e = event(c.code);
    ua_deliver_event(&e);
    auto got = app_fake_notices();
    // Must stop the test on a mismatch, since the loop below indexes the expected notices by the
    // number received.
    ASSERT_EQ(got.size(), c.notices.size()) << "code " << c.code;
    for (size_t i = 0; i < got.size(); ++i) {
      const Expect& x = c.notices[i];
      EXPECT_EQ(got[i].command, x.command) << "code " << c.code;
      EXPECT_EQ(got[i].value, x.value) << "code " << c.code;
      // Texts are compared for the first notice only; those listed for a second one are not
      // checked.
      if (i == 0) {
        EXPECT_EQ(got[i].text_a, std::u16string(x.text_a)) << "code " << c.code;
        EXPECT_EQ(got[i].text_b, std::u16string(x.text_b)) << "code " << c.code;
      }
      EXPECT_EQ(got[i].end_reason, x.end_reason) << "code " << c.code;
      // Rows with a reason (6, 7, 8, 18, 24, 25) must also carry the status, method and source set
      // in event(); rows 10, 17 and 19 have -1 and skip this.
      if (x.command == QXCMD_SIP_STATUS && x.end_reason >= 0 && i == 0) {
        EXPECT_EQ(got[i].info.status, 486);
        EXPECT_EQ(got[i].info.method, SIP_METHOD_INVITE);
        EXPECT_EQ(got[i].info.source_kind, UA_SOURCE_RESPONSE);
      }
    }
    // 12 is rewritten to 0 on its way to the ring.
    EXPECT_EQ(codes(), c.ends_calls ? std::vector<int>{0} : std::vector<int>{}) << c.code;
  }
}

TEST_F(Events, WideningCutsAt299AndKeepsByteValues) {
  std::string long_text(400, 'a');
  char16_t out[UA_WIDE_TEXT_MAX + 1];
  ua_text_to_wide(long_text.c_str(), out);
  EXPECT_EQ(std::u16string(out).size(), 299u);
  // Byte 0xE9 becomes the single unit U+00E9: bytes are widened by value, not decoded as UTF-8.
  ua_text_to_wide("Ren\xE9", out);
  EXPECT_EQ(std::u16string(out), u"Ren\u00E9");
  ua_text_to_wide(nullptr, out);
  EXPECT_EQ(out[0], 0);
  char16_t small[4];
  // The size counts the terminator, so 4 units hold "abc" and the zero.
  ua_text_to_wide("abcdef", small, 4);
  EXPECT_EQ(std::u16string(small), u"abc");
  // The longest field of an event reaches the application whole up to the cut.
  UaEvent e = event(20);
  // Fills the whole array and then ends it in its last byte, giving the longest text the field can
  // hold. Code 20 is used because its notice carries xfer_text as text_a.
  std::memset(e.xfer_text, 'x', sizeof e.xfer_text);
  e.xfer_text[sizeof e.xfer_text - 1] = '\0';
  ua_deliver_event(&e);
  auto got = app_fake_notices();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text_a.size(), 299u);
}

TEST_F(Events, PostedEventsAreDroppedWhileTheUserAgentIsStopped) {
  // Code 2 gives a notice when delivered directly, so the empty list comes from posting it while
  // nothing has started the user agent.
  UaEvent e = event(2);
  ua_post_event(&e);
  EXPECT_TRUE(app_fake_notices().empty());
}

// Borrows both strings, which must outlive the part. The const_cast only satisfies the field's
// type; the bodies are literals and must not be written to. The length leaves out the terminator.
SipBodyPart part(const char* type, const char* body) {
  SipBodyPart p{};
  p.content_type = type;
  p.body = const_cast<char*>(body);
  p.length = static_cast<int32_t>(std::strlen(body));
  return p;
}

TEST_F(Events, DtmfRelayBodiesGiveTheDigit) {
  struct Case {
    const char* body;
    long digit;  // 0: none shown
  };
  // The value is the character's code, not its number: '5' is 53. One blank after "=" is skipped,
  // and a body that ends there or after the blank yields no digit.
  const Case cases[] = {{"Signal=5\r\nDuration=160\r\n", '5'},
                        {"Signal= 5\r\nDuration=160\r\n", '5'},
                        {"Signal=#", '#'},
                        {"Signal=", 0},
                        {"Signal= ", 0},
                        {"no digit here", 0}};
  for (const auto& c : cases) {
    app_fake_reset();
    SipBodyPart p = part("application/dtmf-relay", c.body);
    SipAcceptInfo accept{};
    // The result is 1 even when no digit is found: the body counts as taken, and only the notice
    // is missing.
    EXPECT_EQ(ua_deliver_info(&p, 1, "bob@h", &accept, UA_CONTENT_INFO), 1) << c.body;
    auto got = app_fake_notices();
    if (c.digit) {
      ASSERT_EQ(got.size(), 1u) << c.body;
      EXPECT_EQ(got[0].command, QXCMD_DIGIT_RECEIVED);
      EXPECT_EQ(got[0].value, c.digit);
    } else {
      EXPECT_TRUE(got.empty()) << c.body;
    }
  }
}

TEST_F(Events, OtherBodiesGoToTheMessageHandlerWithTheirKind) {
  SipBodyPart p = part("text/plain", "hello");
  SipAcceptInfo accept{};
  EXPECT_EQ(ua_deliver_info(&p, 1, "bob@127.0.0.3", &accept, UA_CONTENT_INFO), 1);
  auto got = app_fake_notices();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].kind, UA_CONTENT_INFO);
  EXPECT_EQ(got[0].body, "hello");
  EXPECT_EQ(got[0].text_a, u"bob@127.0.0.3");
  app_fake_reset();
  SipBodyPart img = part("image/png", "x");
  // An unsupported type returns 0 and fills accept.types with the types that would be taken.
  EXPECT_EQ(ua_deliver_info(&img, 1, "bob@h", &accept, UA_CONTENT_MESSAGE), 0);
  EXPECT_NE(std::strstr(accept.types, "text/plain"), nullptr);
}

TEST_F(Events, ContentResultsAndPeerTexts) {
  // Result 0 gives no notice, and null texts are accepted with it.
  ua_deliver_content_result(0, nullptr, nullptr, nullptr);
  EXPECT_TRUE(app_fake_notices().empty());
  ua_deliver_content_result(1, "text/plain", "", "identity");
  auto got = app_fake_notices();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].command, QXCMD_MESSAGE_RECEIVED);
  EXPECT_EQ(got[0].accept, "text/plain");
  app_fake_reset();
  // The empty text gives no notice, so the single one expected below belongs to the second call.
  ua_deliver_peer_text_a("");
  ua_deliver_peer_text_b("Ring \xE9");
  got = app_fake_notices();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].command, QXCMD_PEER_TEXT_B);
  EXPECT_EQ(got[0].text_a, u"Ring \u00E9");
}

}  // namespace

// Out-of-dialog senders on loopback: the stand-alone MESSAGE and the PING as a proxy on
// 127.0.0.1:5060 receives them from the phone's socket on 127.0.0.2:5060.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "sip/config.h"
#include "sip/timer.h"
#include "sip/transport.h"
#include "tests/interop/kamailio/kamailio_peer.h"
#include "tests/ua/ua_loopback.h"
#include "ua/core.h"
#include "ua/receiver.h"
#include "ua/senders_ood.h"

namespace {

using duvra_test::UdpProbe;

// Returns the value of the first header line with this exact name, or an empty string when there
// is none, so a missing header and an empty one look alike. The match is case-sensitive and needs
// a line break in front, so a name inside a value or in the request line is not taken for a
// header.
std::string header(const std::string& text, const std::string& name) {
  size_t at = text.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "";
  // Skips the line break, the name and the colon with its space: for "CSeq" that is 4 + 4 = 8
  // characters.
  at += name.size() + 4;
  return text.substr(at, text.find("\r\n", at) - at);
}

class OodSenders : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ua_.Open("127.0.0.2", "127.0.0.1"));
    ASSERT_TRUE(proxy.open("127.0.0.1", 5060));
    msg = std::make_unique<SipMessage>();
  }
  void TearDown() override { ua_.Close(); }
  // The target is read and written: the sender may complete it in place, so callers pass a
  // writable array with its full size. The result is 0 when the request went out and 1 when it
  // could not be sent.
  int send_message(char* target, size_t size, const char* body) {
    SipBodyPart part{};
    part.content_type = "text/plain";
    part.body = const_cast<char*>(body);
    part.length = int32_t(std::strlen(body));
    return ua_send_message_standalone(msg.get(), target, size, &part, 1);
  }
  duvra_test::UaLoopback ua_;
  UdpProbe proxy;
  std::unique_ptr<SipMessage> msg;
};

TEST_F(OodSenders, MessageToBareUserGoesToTheProxyWithACountedCSeq) {
  char target[260] = "4711";
  // Read before sending, because the first message carries this value and the second the next one;
  // the test does not depend on where the count starts.
  int first_cseq = ua_ood_message_cseq();
  ASSERT_EQ(send_message(target, sizeof target, "hello"), 0);
  EXPECT_STREQ(target, "4711@127.0.0.1");
  std::string a = proxy.receive(2000);
  ASSERT_EQ(a.rfind("MESSAGE sip:4711@127.0.0.1 SIP/2.0\r\n", 0), 0u) << a;
  EXPECT_EQ(header(a, "CSeq"), std::to_string(first_cseq) + " MESSAGE");
  EXPECT_NE(header(a, "To").find("sip:4711@127.0.0.1"), std::string::npos) << a;
  EXPECT_NE(header(a, "From").find("sip:1003@127.0.0.2"), std::string::npos) << a;
  EXPECT_NE(header(a, "From").find(";tag="), std::string::npos) << a;
  EXPECT_NE(header(a, "Contact").find("sip:1003@127.0.0.2"), std::string::npos) << a;
  EXPECT_EQ(header(a, "Call-ID").size(), 29u) << a;
  EXPECT_NE(header(a, "Call-ID").find("@127.0.0.2"), std::string::npos) << a;
  EXPECT_EQ(a.find("Authorization"), std::string::npos);
  EXPECT_NE(a.find("\r\n\r\nhello"), std::string::npos) << a;
  EXPECT_EQ(header(a, "Content-Type"), "text/plain") << a;
  EXPECT_EQ(ua_pending_busy(), 1);  // kept until its answer

  char again[260] = "4711@127.0.0.1";
  ASSERT_EQ(send_message(again, sizeof again, "second"), 0);
  std::string b = proxy.receive(2000);
  EXPECT_EQ(header(b, "CSeq"), std::to_string(first_cseq + 1) + " MESSAGE");
  EXPECT_NE(header(b, "Call-ID"), header(a, "Call-ID"));
}

TEST_F(OodSenders, MessageTargetsThatCannotBeSent) {
  sip_config_apply_line("", 5060, "Desk", "1003");  // no outbound proxy
  char bare[260] = "4711";
  EXPECT_EQ(send_message(bare, sizeof bare, "x"), 1);
  EXPECT_STREQ(bare, "4711");
  // With "@" but no proxy there is nowhere to send it.
  char full[260] = "4711@127.0.0.1";
  EXPECT_EQ(send_message(full, sizeof full, "x"), 1);
  // The probe still listens on the address the second target names, so a sender that went straight
  // to that host would be noticed here.
  EXPECT_EQ(proxy.receive(300), "");
}

TEST_F(OodSenders, RegisteredIdentityAndLocalPortShapeFromAndContact) {
  LineRecord* line = ua_line(0);
  line->busy.store(UA_LINE_REGISTERED);
  sip_uri_init(&line->identity.uri);
  std::snprintf(line->identity.display_name, sizeof line->identity.display_name, "Desk");
  std::snprintf(line->identity.uri.user, sizeof line->identity.uri.user, "1003");
  std::snprintf(line->identity.uri.host, sizeof line->identity.uri.host, "127.0.0.1");
  sip_config_set_local_port(5070);
  char target[260] = "2000@127.0.0.1:5080";
  ASSERT_EQ(send_message(target, sizeof target, "hi"), 0);
  std::string a = proxy.receive(2000);
  // The port of the target is not used: MESSAGE goes to 5060.
  ASSERT_EQ(a.rfind("MESSAGE sip:2000@127.0.0.1 SIP/2.0\r\n", 0), 0u) << a;
  EXPECT_NE(header(a, "From").find("sip:1003@127.0.0.1:5070"), std::string::npos) << a;
  EXPECT_NE(header(a, "Contact").find("sip:1003@127.0.0.2:5070"), std::string::npos) << a;
  line->busy.store(UA_LINE_IDLE);
}

TEST_F(OodSenders, PingCarriesCSeqOneAndNoBody) {
  ASSERT_EQ(ua_send_ping("127.0.0.1"), 0);
  std::string a = proxy.receive(2000);
  ASSERT_EQ(a.rfind("PING sip:127.0.0.1 SIP/2.0\r\n", 0), 0u) << a;
  EXPECT_EQ(header(a, "CSeq"), "1 PING");
  // The request line names the host alone; the user appears only from To onwards.
  EXPECT_NE(header(a, "To").find("sip:1003@127.0.0.1"), std::string::npos) << a;
  EXPECT_EQ(header(a, "Content-Length"), "0");
  ASSERT_EQ(ua_send_ping("127.0.0.1"), 0);
  std::string b = proxy.receive(2000);
  EXPECT_EQ(header(b, "CSeq"), "1 PING");  // every PING
}

}  // namespace

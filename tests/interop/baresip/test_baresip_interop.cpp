// The baresip harness: a baresip started by the test on 127.0.0.4 answers OPTIONS and takes
// or refuses a plain INVITE from a bare socket on 127.0.0.2, by the codecs offered.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/support/baresip_peer.h"
#include "tests/support/sip_udp_client.h"
#include "tests/support/need.h"

namespace {

constexpr const char* kUs = "127.0.0.2";
constexpr int kWaitMs = 4000;

std::string request(const std::string& method, const std::string& call_id, int cseq,
                    const std::string& to_tag, const std::string& body,
                    const std::string& branch) {
  std::string text = method + " sip:bob@127.0.0.4 SIP/2.0\r\n"
                     "Via: SIP/2.0/UDP 127.0.0.2:5060;branch=z9hG4bK" + branch + "\r\n"
                     "Max-Forwards: 70\r\n"
                     "From: <sip:alice@127.0.0.2>;tag=a1\r\n"
                     "To: <sip:bob@127.0.0.4>" + (to_tag.empty() ? "" : ";tag=" + to_tag) + "\r\n"
                     "Call-ID: " + call_id + "\r\n"
                     "CSeq: " + std::to_string(cseq) + " " + (method == "ACK" ? "INVITE" : method) + "\r\n"
                     "Contact: <sip:alice@127.0.0.2>\r\n";
  if (!body.empty()) text += "Content-Type: application/sdp\r\n";
  text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  return text;
}

std::string offer(const std::string& payloads, const std::string& rtpmaps) {
  return "v=0\r\n"
         "o=alice 1 1 IN IP4 127.0.0.2\r\n"
         "s=test\r\n"
         "c=IN IP4 127.0.0.2\r\n"
         "t=0 0\r\n"
         "m=audio 40000 RTP/AVP " + payloads + "\r\n" + rtpmaps;
}

std::string tag_of(const std::string& to_header) {
  size_t pos = to_header.find(";tag=");
  if (pos == std::string::npos) return {};
  std::string tag = to_header.substr(pos + 5);
  return tag.substr(0, tag.find_first_of(";> "));
}

class BaresipHarness : public ::testing::Test {
 protected:
  void SetUp() override {
    DUVRA_NEED(baresip_available(), "baresip (/usr/bin/baresip)");
    ASSERT_TRUE(baresip_start(BaresipOptions{}, &peer_)) << baresip_log(peer_);
    ASSERT_TRUE(sip_udp_open(&us_, kUs, 5060));
  }
  void TearDown() override {
    sip_udp_close(&us_);
    baresip_stop(&peer_);
  }
  BaresipPeer peer_;
  SipUdpClient us_;
};

TEST_F(BaresipHarness, AnswersOptions) {
  ASSERT_TRUE(sip_udp_send(us_, "127.0.0.4", 5060, request("OPTIONS", "opt-1@127.0.0.2", 1, "", "", "o1")));
  std::string answer = sip_udp_recv_until(us_, "SIP/2.0 ", kWaitMs);
  ASSERT_EQ(sip_status(answer), 200) << answer;
  EXPECT_NE(sip_header(answer, "Allow").find("INVITE"), std::string::npos) << answer;
  EXPECT_EQ(sip_header(answer, "Call-ID"), "opt-1@127.0.0.2");
}

struct OfferCase {
  const char* name;
  const char* payloads;
  const char* rtpmaps;
  int final_status;         // what baresip answers
  const char* answered_pt;  // first payload type of the answer's m= line (200 only)
};

void PrintTo(const OfferCase& c, std::ostream* os) { *os << c.name; }

class BaresipOffer : public BaresipHarness, public ::testing::WithParamInterface<OfferCase> {};

TEST_P(BaresipOffer, AnswersInviteByOfferedCodecs) {
  const OfferCase& c = GetParam();
  const std::string call_id = std::string("inv-") + c.name + "@127.0.0.2";
  ASSERT_TRUE(sip_udp_send(us_, "127.0.0.4", 5060,
                           request("INVITE", call_id, 1, "", offer(c.payloads, c.rtpmaps), "i1")));
  // Provisional answers come first; wait for the final one.
  std::string final_answer;
  for (int i = 0; i < 10 && final_answer.empty(); ++i) {
    std::string answer = sip_udp_recv_until(us_, "SIP/2.0 ", kWaitMs);
    ASSERT_FALSE(answer.empty()) << "no answer from baresip\n" << baresip_log(peer_);
    if (sip_status(answer) >= 200) final_answer = answer;
  }
  ASSERT_EQ(sip_status(final_answer), c.final_status) << final_answer;
  std::string to_tag = tag_of(sip_header(final_answer, "To"));
  EXPECT_FALSE(to_tag.empty());
  ASSERT_TRUE(sip_udp_send(us_, "127.0.0.4", 5060, request("ACK", call_id, 1, to_tag, "", c.final_status == 200 ? "a2" : "i1")));
  if (c.final_status != 200) return;

  std::string body = sip_body(final_answer);
  size_t m = body.find("m=audio ");
  ASSERT_NE(m, std::string::npos) << body;
  std::string mline = body.substr(m, body.find("\r\n", m) - m);
  size_t proto = mline.find("RTP/AVP ");
  ASSERT_NE(proto, std::string::npos) << mline;
  std::string first_pt = mline.substr(proto + 8);
  first_pt = first_pt.substr(0, first_pt.find(' '));
  EXPECT_EQ(first_pt, c.answered_pt) << mline;
  ASSERT_TRUE(baresip_wait_log(peer_, "Call established", kWaitMs)) << baresip_log(peer_);

  ASSERT_TRUE(sip_udp_send(us_, "127.0.0.4", 5060, request("BYE", call_id, 2, to_tag, "", "b3")));
  std::string bye_answer = sip_udp_recv_until(us_, "SIP/2.0 200", kWaitMs);
  EXPECT_EQ(sip_header(bye_answer, "CSeq"), "2 BYE") << bye_answer;
}

const OfferCase kOffers[] = {
    {"pcmu", "0 8 101", "a=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\na=rtpmap:101 telephone-event/8000\r\n", 200, "0"},
    {"pcma", "8", "a=rtpmap:8 PCMA/8000\r\n", 200, "8"},
    {"bare_pt", "8", "", 200, "8"},
    {"g729_only", "18", "a=rtpmap:18 G729/8000\r\n", 488, ""},
};

INSTANTIATE_TEST_SUITE_P(Offers, BaresipOffer, ::testing::ValuesIn(kOffers),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

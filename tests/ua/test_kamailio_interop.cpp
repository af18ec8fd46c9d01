// The test registrar: kamailio started from tests/interop/kamailio, spoken to from a plain
// UDP socket. It challenges REGISTER with 401, accepts the digest answer this code computes,
// refuses a wrong password, grants short expiries and answers 404 for an unknown user.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/interop/kamailio/kamailio_peer.h"
#include "ua/digest.h"

namespace {

using duvra_test::KamailioPeer;
using duvra_test::sip_status_of;
using duvra_test::UdpProbe;

// Finds the first name=value pair, quoted or bare and in any letter case. The value ends at a
// quote, comma or line end, not at a semicolon, so expires=2 reads as "2" only when it closes the
// header. An absent name gives "". The name goes into the pattern as is, so keep regex characters
// out of it.
std::string param(const std::string& text, const std::string& name) {
  std::smatch m;
  std::regex re(name + "=\"?([^\",\r\n]*)\"?", std::regex::icase);
  return std::regex_search(text, m, re) ? m[1].str() : "";
}

// The leading CRLF in the pattern keeps the start line and text inside other headers from
// matching. A missing header and an empty one both give "", which the unregister check relies on.
std::string header(const std::string& text, const std::string& name) {
  std::smatch m;
  std::regex re("\r\n" + name + ":[ \t]*([^\r\n]*)", std::regex::icase);
  return std::regex_search(text, m, re) ? m[1].str() : "";
}

// One registering client. Socket, Call-ID and CSeq last across requests, so a challenge and its
// answer form one rising sequence; the user may be changed in between.
struct Registration {
  UdpProbe sock;
  std::string user = "1003";
  std::string call_id = "kam-test-1@127.0.0.2";
  int cseq = 0;

  std::string request(int expires, const std::string& authorization) {
    // Counted up before use: the first request carries CSeq 1, the second 2. The Via branch is
    // built from it too, so no request passes for a retransmission of the one before.
    ++cseq;
    std::string port = std::to_string(sock.local_port());
    // The authorization text must be empty or a whole header line with its CRLF, because
    // Content-Length follows it directly.
    return "REGISTER sip:127.0.0.1 SIP/2.0\r\n"
           "Via: SIP/2.0/UDP 127.0.0.2:" + port + ";branch=z9hG4bK" + std::to_string(cseq) +
           "x\r\nMax-Forwards: 70\r\n"
           "From: <sip:" + user + "@127.0.0.1>;tag=t1\r\nTo: <sip:" + user + "@127.0.0.1>\r\n"
           "Call-ID: " + call_id + "\r\nCSeq: " + std::to_string(cseq) + " REGISTER\r\n"
           "Contact: <sip:" + user + "@127.0.0.2:" + port + ">\r\n"
           "Expires: " + std::to_string(expires) + "\r\n" + authorization +
           "Content-Length: 0\r\n\r\n";
  }

  // Returns the first final answer (status 200 or above), or "" when the send fails, nothing
  // arrives or all four reads bring provisional answers.
  std::string exchange(const std::string& text) {
    if (!sock.send_to(text, "127.0.0.1", 5060)) return "";
    for (int i = 0; i < 4; ++i) {  // skip a provisional answer, bounded
      std::string r = sock.receive(3000);
      if (sip_status_of(r) >= 200 || r.empty()) return r;
    }
    return "";
  }

  // Authorization computed with this code's digest arithmetic from a 401's challenge.
  std::string answer(const std::string& challenge, const std::string& password) {
    std::string realm = param(challenge, "realm"), nonce = param(challenge, "nonce");
    std::string qop = param(challenge, "qop");
    const char* cnonce = UA_DEFAULT_CNONCE;
    char ha1[UA_DIGEST_HEX_SIZE], hent[UA_DIGEST_HEX_SIZE], resp[UA_DIGEST_HEX_SIZE];
    ua_digest_ha1("md5", user.c_str(), realm.c_str(), password.c_str(), nonce.c_str(), cnonce, ha1);
    ua_digest_hentity(nullptr, 0, hent);
    // Method, URI, nonce count and cnonce hashed here must equal those sent in the header below
    // and in the request line, as the registrar computes the same hash from them.
    ua_digest_response(ha1, nonce.c_str(), "00000001", cnonce, qop.empty() ? "unspecified" : "auth",
                       "REGISTER", "sip:127.0.0.1", hent, resp);
    std::string h = "Authorization: Digest username=\"" + user + "\", realm=\"" + realm +
                    "\", nonce=\"" + nonce + "\", uri=\"sip:127.0.0.1\", response=\"" + resp +
                    "\", algorithm=MD5";
    // Tests the same condition as the hash above: without a qop in the challenge, the header must
    // not name qop, nc or cnonce either.
    if (!qop.empty()) h += std::string(", qop=auth, nc=00000001, cnonce=\"") + cnonce + "\"";
    return h + "\r\n";
  }
};

class KamailioRegistrar : public ::testing::Test {
 protected:
  // A failed assertion here skips the test body, but gtest still runs TearDown, so kamailio_stop
  // is called even after a failed start.
  void SetUp() override {
    ASSERT_TRUE(duvra_test::kamailio_start(&kam)) << duvra_test::kamailio_log(kam);
    ASSERT_TRUE(reg.sock.open("127.0.0.2"));
  }
  void TearDown() override { duvra_test::kamailio_stop(&kam); }
  KamailioPeer kam;
  Registration reg;
};

TEST_F(KamailioRegistrar, ChallengesThenAcceptsOurDigestWithTheGrantedExpiry) {
  std::string r1 = reg.exchange(reg.request(2, ""));
  ASSERT_EQ(sip_status_of(r1), 401) << r1;
  std::string challenge = header(r1, "WWW-Authenticate");
  EXPECT_EQ(param(challenge, "realm"), duvra_test::KAMAILIO_REALM);
  EXPECT_FALSE(param(challenge, "nonce").empty());
  EXPECT_EQ(param(challenge, "qop"), "auth");

  std::string r2 =
      reg.exchange(reg.request(2, reg.answer(challenge, duvra_test::KAMAILIO_DEFAULT_PASSWORD)));
  ASSERT_EQ(sip_status_of(r2), 200) << r2 << duvra_test::kamailio_log(kam);
  // A short expiry is granted as asked, so refreshes fall within a test.
  EXPECT_EQ(param(header(r2, "Contact"), "expires"), "2") << r2;
  // CSeq 2 shows that this 200 answers the second request and is no late reply to the first.
  EXPECT_EQ(header(r2, "CSeq"), "2 REGISTER");

  // Unregistering with the same credentials ends with a 200 that lists no binding.
  std::string r3 =
      reg.exchange(reg.request(0, reg.answer(challenge, duvra_test::KAMAILIO_DEFAULT_PASSWORD)));
  EXPECT_EQ(sip_status_of(r3), 200) << r3;
  EXPECT_EQ(header(r3, "Contact"), "") << r3;
}

TEST_F(KamailioRegistrar, WrongPasswordIsChallengedAgainAndStrangerForbidden) {
  std::string r1 = reg.exchange(reg.request(60, ""));
  ASSERT_EQ(sip_status_of(r1), 401);
  std::string r2 = reg.exchange(reg.request(60, reg.answer(header(r1, "WWW-Authenticate"), "wrong")));
  EXPECT_EQ(sip_status_of(r2), 401) << r2;

  // The next exchange fetches a fresh challenge and the digest is computed for 9999, so the
  // credentials are right and the expected 403 differs from the 401 of a wrong password.
  reg.user = "9999";  // right password, user not on the list
  std::string r3 = reg.exchange(reg.request(60, ""));
  ASSERT_EQ(sip_status_of(r3), 401);
  std::string r4 = reg.exchange(
      reg.request(60, reg.answer(header(r3, "WWW-Authenticate"), duvra_test::KAMAILIO_DEFAULT_PASSWORD)));
  EXPECT_EQ(sip_status_of(r4), 403) << r4;
}

TEST_F(KamailioRegistrar, MessageToUnknownUserGets404) {
  std::string port = std::to_string(reg.sock.local_port());
  // Content-Length is written by hand and must stay equal to the body's size: 2 for "hi".
  std::string msg = "MESSAGE sip:4711@127.0.0.1 SIP/2.0\r\n"
                    "Via: SIP/2.0/UDP 127.0.0.2:" + port + ";branch=z9hG4bKm1\r\n"
                    "Max-Forwards: 70\r\nFrom: <sip:1003@127.0.0.1>;tag=m1\r\n"
                    "To: <sip:4711@127.0.0.1>\r\nCall-ID: kam-msg-1@127.0.0.2\r\n"
                    "CSeq: 1 MESSAGE\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nhi";
  std::string r = reg.exchange(msg);
  EXPECT_EQ(sip_status_of(r), 404) << r;
}

}  // namespace

namespace {

// The registrar logs every request it takes, for tests to count and compare.
TEST_F(KamailioRegistrar, LogsEachRequestWithItsCallIdAndCSeq) {
  std::string r1 = reg.exchange(reg.request(30, ""));
  ASSERT_EQ(sip_status_of(r1), 401);
  reg.exchange(reg.request(30, reg.answer(header(r1, "WWW-Authenticate"),
                                          duvra_test::KAMAILIO_DEFAULT_PASSWORD)));
  auto regs = duvra_test::kamailio_requests(kam, "REGISTER");
  // Fatal on a wrong count, since the lines below index both entries.
  ASSERT_EQ(regs.size(), 2u) << duvra_test::kamailio_log(kam);
  EXPECT_EQ(regs[0].call_id, reg.call_id);
  EXPECT_EQ(regs[0].cseq, 1);
  EXPECT_FALSE(regs[0].authorized);
  EXPECT_EQ(regs[1].cseq, 2);
  EXPECT_TRUE(regs[1].authorized);
  EXPECT_EQ(regs[1].expires, "30");
  // rfind with position 0 is a prefix test: the address is fixed, while the port is known only at
  // run time.
  EXPECT_EQ(regs[1].from.rfind("127.0.0.2:", 0), 0u) << regs[1].from;
}

}  // namespace

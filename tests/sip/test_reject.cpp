// The 400 built from the raw header lines of a request that cannot be read: which texts get
// one, what it copies, where it goes (the first Via's port), and that it never overruns.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sip/parsed.h"
#include "sip/parser.h"
#include "sip/reject.h"

namespace {

struct Answer {
  std::string text;
  int32_t port = 12345;
};

Answer reject(const std::string& request, size_t room = 4096) {
  std::vector<char> out(room, 'x');
  Answer a;
  size_t n = sip_reject_unreadable(request.data(), request.size(), out.data(), out.size(), &a.port);
  a.text.assign(out.data(), n);
  if (n > 0) {
    EXPECT_EQ(std::strlen(out.data()), n);
  }
  return a;
}

const std::string kTail =
    "From: sip:caller@example.net;tag=134161461246\r\nMax-Forwards: 7\r\n"
    "Call-ID: badinv01.0ha0isndaksdjasdf3234nas\r\nCSeq: 8 INVITE\r\n";

TEST(Reject, CopiesTheLinesAResponseNeedsAndAddsATag) {
  Answer a = reject("INVITE sip:user@example.com SIP/2.0\r\nTo: sip:j.user@example.com\r\n" + kTail +
                    "Via: SIP/2.0/UDP 192.0.2.15;;,;,,\r\nContact: \"Joe\" <sip:joe@example.org>;;;;\r\n"
                    "Content-Length: 152\r\nContent-Type: application/sdp\r\n\r\nv=0\r\n");
  ASSERT_EQ(a.text.rfind("SIP/2.0 400 Bad Request\r\nVia: SIP/2.0/UDP 192.0.2.15;;,;,,\r\n"
                         "From: sip:caller@example.net;tag=134161461246\r\n"
                         "To: sip:j.user@example.com;tag=", 0), 0u) << a.text;
  size_t tag = a.text.find(";tag=", a.text.find("To: ")) + 5;
  EXPECT_EQ(a.text.find("\r\n", tag) - tag, 12u) << a.text;
  EXPECT_NE(a.text.find("\r\nCall-ID: badinv01.0ha0isndaksdjasdf3234nas\r\nCSeq: 8 INVITE\r\n"
                        "Content-Length: 0\r\n\r\n"), std::string::npos) << a.text;
  // Nothing else of the request is copied.
  EXPECT_EQ(a.text.find("Contact"), std::string::npos);
  EXPECT_EQ(a.text.find("Max-Forwards"), std::string::npos);
  EXPECT_EQ(a.port, SIP_REJECT_PORT_ABSENT);
}

TEST(Reject, AnAnswerOfWellFormedLinesParsesAsA400) {
  Answer a = reject("INVITE <sip:user@example.com> SIP/2.0\r\nTo: sip:user@example.com;tag=abc\r\n"
                    "v: SIP/2.0/UDP 192.0.2.5:5070;branch=z9hG4bKone\r\nf: sip:caller@example.net;tag=39291\r\n"
                    "VIA : SIP/2.0/UDP\r\n  192.0.2.6;branch=z9hG4bKtwo\r\ni: ltgtruri.1@192.0.2.5\r\n"
                    "CSeq: 1 INVITE\r\n\r\n");
  ASSERT_FALSE(a.text.empty());
  EXPECT_EQ(a.port, 5070);
  static SipParsedMessage parsed;
  ASSERT_EQ(sip_parse_message(a.text.c_str(), a.text.size(), &parsed, nullptr), 1) << a.text;
  const SipResponse& r = parsed.msg.response;
  EXPECT_EQ(r.status_code, 400);
  EXPECT_STREQ(r.general.via[0].host, "192.0.2.5");
  EXPECT_STREQ(r.general.via[1].host, "192.0.2.6");  // the folded line joined
  EXPECT_STREQ(r.general.to.tag, "abc");             // a tag the To had is kept, none added
  EXPECT_STREQ(r.general.from.tag, "39291");
  EXPECT_STREQ(r.general.call_id, "ltgtruri.1@192.0.2.5");
  EXPECT_EQ(r.general.cseq.number, 1);
}

TEST(Reject, NoAnswerWhereNoneIsDue) {
  const std::string via = "Via: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bKx\r\n";
  struct Case {
    const char* why;
    std::string text;
  };
  const Case cases[] = {
      {"a response", "SIP/2.0 200 OK\r\n" + via + kTail + "\r\n"},
      {"an ACK", "ACK sip:user@example.com SIP/2.0\r\n" + via + kTail + "\r\n"},
      {"no Via", "INVITE sip:user@example.com SIP/2.0\r\n" + kTail + "\r\n"},
      {"a Via after the end of the headers", "INVITE sip:u@h SIP/2.0\r\n" + kTail + "\r\n" + via},
      {"a first line of another protocol", "GET / HTTP/1.1\r\n" + via + "\r\n"},
      {"a first line without its end", "INVITE sip:user@example.com SIP/2.0"},
      {"random bytes", std::string("\x93\x01\xff\r\n\x00zz SIP/2.0\r\n", 16) + via},
      {"a NUL inside the first line", std::string("INV\0TE sip:u@h SIP/2.0\r\n", 24) + via},
  };
  for (const Case& c : cases) EXPECT_EQ(reject(c.text).text, "") << c.why;
}

TEST(Reject, TheFirstViaGivesThePortAsFarAsItCanBeRead) {
  struct Case {
    const char* via;
    int32_t port;
  };
  const Case cases[] = {{"SIP/2.0/UDP 192.0.2.1:5050;branch=z9hG4bK1", 5050},
                        {"SIP / 2.0 / UDP  192.0.2.1 : 6000", 6000},
                        {"SIP/2.0/UDP [2001:db8::9]:5062", 5062},
                        {"SIP/2.0/UDP 192.0.2.1", SIP_REJECT_PORT_ABSENT},
                        {"SIP/2.0/TCP host129.example.com;branch=z9hG4bK3", SIP_REJECT_PORT_ABSENT},
                        {"SIP/2.0/UDP 192.0.2.1:70000", SIP_REJECT_PORT_UNREADABLE},
                        {"SIP/2.0/UDP 192.0.2.1:0", SIP_REJECT_PORT_UNREADABLE},
                        {"SIP/2.0/UDP 192.0.2.1:99999999999", SIP_REJECT_PORT_UNREADABLE},
                        {"SIP/2.0/UDP 192.0.2.1:x", SIP_REJECT_PORT_UNREADABLE},
                        {"garbage", SIP_REJECT_PORT_UNREADABLE},
                        {"SIP/2.0/UDP", SIP_REJECT_PORT_UNREADABLE}};
  for (const Case& c : cases) {
    Answer a = reject("OPTIONS sip:u@h SIP/2.0\r\nVia: " + std::string(c.via) + "\r\n" + kTail + "\r\n");
    EXPECT_FALSE(a.text.empty()) << c.via;
    EXPECT_EQ(a.port, c.port) << c.via;
  }
}

TEST(Reject, BoundsHoldForLongLinesManyViasAndSmallBuffers) {
  // A To longer than the bound is left out; every Via is copied in order, a long one whole
  // (a response that dropped one could not find its way back).
  std::string many;
  std::vector<std::string> want;
  for (int i = 0; i < 40; ++i) {
    want.push_back("SIP/2.0/UDP 10.0.0." + std::to_string(i) + (i == 20 ? ";x=" + std::string(2000, 'b') : ""));
    many += "Via: " + want.back() + "\r\n";
  }
  Answer a = reject("OPTIONS sip:u@h SIP/2.0\r\n" + many + "To: <sip:" + std::string(5000, 'a') +
                    "@h>\r\n" + kTail + "\r\n",
                    32768);
  ASSERT_FALSE(a.text.empty());
  std::vector<std::string> vias;
  for (size_t p = a.text.find("\r\nVia: "); p != std::string::npos; p = a.text.find("\r\nVia: ", p + 1))
    vias.push_back(a.text.substr(p + 7, a.text.find("\r\n", p + 7) - (p + 7)));
  EXPECT_EQ(vias, want);
  EXPECT_EQ(a.text.find("\r\nTo: "), std::string::npos);
  // An empty Via between others is no Via and is left out; a first Via too long to read
  // gives no answer.
  Answer gap = reject("OPTIONS sip:u@h SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.1\r\nVia:  \r\nv: SIP/2.0/UDP 10.0.0.2\r\n" +
                      kTail + "\r\n");
  EXPECT_NE(gap.text.find("\r\nVia: SIP/2.0/UDP 10.0.0.1\r\nVia: SIP/2.0/UDP 10.0.0.2\r\n"), std::string::npos)
      << gap.text;
  EXPECT_EQ(reject("OPTIONS sip:u@h SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.1;x=" + std::string(SIP_REJECT_VALUE_MAX, 'c') +
                   "\r\n" + kTail + "\r\n")
                .text,
            "");
  // A control character ends a line's text; what follows it on the line is not copied.
  Answer b = reject("OPTIONS sip:u@h SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.1\r\nCall-ID: abc" +
                    std::string("\x01", 1) + "Evil: yes\r\n\r\n");
  EXPECT_NE(b.text.find("\r\nCall-ID: abc\r\n"), std::string::npos) << b.text;
  EXPECT_EQ(b.text.find("Evil"), std::string::npos);
  // Too small a buffer: no answer, and nothing written beyond it.
  const std::string request = "OPTIONS sip:u@h SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.1\r\n" + kTail + "\r\n";
  for (size_t room : {size_t{1}, size_t{30}, size_t{120}}) {
    std::vector<char> out(room + 8, '#');
    int32_t port = 0;
    EXPECT_EQ(sip_reject_unreadable(request.data(), request.size(), out.data(), room, &port), 0u);
    EXPECT_EQ(out[0], '\0');
    for (size_t i = room; i < out.size(); ++i) EXPECT_EQ(out[i], '#') << room;
  }
}

}  // namespace

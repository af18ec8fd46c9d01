// The readers of the common header forms that work on the bytes (Via, Content-Length,
// Max-Forwards) against the token readers alone: every message parsed both ways gives the same
// result, the same failure text and the same record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "sip/parser.h"
#include "sip/parser_internal.h"
#include "tests/sip/parser_test_util.h"

using namespace parser_test;
namespace fs = std::filesystem;

namespace {

// Turns the direct readers back on however the test ends.
struct DirectOn {
  ~DirectOn() { sip_parse::set_direct_headers(true); }
};

// "" when both ways agree, else what differs.
std::string difference(const std::string& text) {
  DirectOn guard;
  sip_parse::set_direct_headers(true);
  Parsed direct = parse(text, false);
  std::string why_direct = sip_parse_error();
  sip_parse::set_direct_headers(false);
  Parsed general = parse(text, false);
  std::string why_general = sip_parse_error();
  std::string d;
  if (direct.result != general.result) d += "result ";
  if (why_direct != why_general) d += "failure (" + why_direct + " / " + why_general + ") ";
  d += visible_difference(*general.msg, *direct.msg);
  bool same = direct.msg->kind == SIP_PARSED_RESPONSE
                  ? std::memcmp(&direct.msg->msg.response, &general.msg->msg.response, offsetof(SipResponse, sdp)) == 0
                  : std::memcmp(&direct.msg->msg.request, &general.msg->msg.request, offsetof(SipMessage, sdp)) == 0;
  if (!same) d += "header bytes";
  return d;
}

std::string with_lines(const std::vector<std::string>& lines, const std::string& start = "INVITE sip:bob@127.0.0.2 SIP/2.0") {
  std::vector<std::string> all = {start};
  all.insert(all.end(), lines.begin(), lines.end());
  all.insert(all.end(), {"From: <sip:alice@127.0.0.1>;tag=a1", "To: <sip:bob@127.0.0.2>", "Call-ID: c1@127.0.0.1",
                         "CSeq: 1 INVITE"});
  return msg(all);
}

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

TEST(ParserDirect, ReadsThePlainFormsIntoTheirFields) {
  std::string text = with_lines({"Via: SIP/2.0/TCP 10.0.0.1:5070;branch=z9hG4bK-1;received=10.0.0.9;ttl=16;maddr=10.0.0.7;rport=5071",
                                 "Via: SIP/2.0/SCTP proxy.example.org;branch=z9hG4bKa7", "Max-Forwards: 69",
                                 "Content-Length: 0"});
  Parsed p = parse(text);
  ASSERT_EQ(p.result, 1) << sip_parse_error();
  const SipVia& v = p.general().via[0];
  EXPECT_STREQ(v.version, "2.0");
  EXPECT_EQ(v.transport, 2);
  EXPECT_STREQ(v.host, "10.0.0.1");
  EXPECT_EQ(v.port, 5070);
  EXPECT_STREQ(v.branch, "z9hG4bK-1");
  EXPECT_STREQ(v.received, "10.0.0.9");
  EXPECT_STREQ(v.maddr, "10.0.0.7");
  EXPECT_EQ(v.num_param, 16);
  const SipVia& w = p.general().via[1];
  EXPECT_EQ(w.transport, 4);
  EXPECT_STREQ(w.host, "proxy.example.org");
  EXPECT_EQ(w.port, 0);
  EXPECT_STREQ(w.branch, "z9hG4bKa7");
  EXPECT_EQ(p.general().via[2].host[0], '\0');
  EXPECT_EQ(p.req().request.max_forwards, 69);
  EXPECT_EQ(p.content().body_length, 0);
  EXPECT_EQ(difference(text), "");
}

// The forms next to the plain ones, each of which the token readers take (or refuse) their own way.
TEST(ParserDirect, NeighbouringFormsGiveTheSameRecordBothWays) {
  const std::vector<std::string> vias = {
      "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK776",
      "Via: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK776",
      "Via: SIP/2.0/UDP 127.0.0.1",
      "Via: SIP/2.0/UDP 127.0.0.1:5060",
      "Via: SIP/2.0/udp 127.0.0.1:5060;branch=z9hG4bK776",
      "Via: sip/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK776",
      "Via: SIP/2.0/WS 127.0.0.1:5060;branch=z9hG4bK776",
      "Via: SIP/2.0/TLS 127.0.0.1:5061;branch=z9hG4bK776",
      "Via: SIP/2.0/STCP 127.0.0.1:5061;branch=z9hG4bK776",
      "Via: SIP/2.0/UDP  127.0.0.1:5060;branch=z9hG4bK776",
      "Via: SIP/2.0/UDP 127.0.0.1:5060 ;branch=z9hG4bK776",
      "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK776 ",
      "Via: SIP/2.0/UDP 127.0.0.1 : 5060;branch=z9hG4bK776",
      "Via: SIP/2.0/UDP 127.0.0.1:65535;branch=z9hG4bK776",
      "Via: SIP/2.0/UDP 127.0.0.1:65536;branch=z9hG4bK776",
      "Via: SIP/2.0/UDP 127.0.0.1:0;branch=z9hG4bK776",
      "Via: SIP/2.0/UDP 127.0.0.1:05060;branch=z9hG4bK776",
      "Via: SIP/2.0/UDP 127.0.0.1:999999;branch=z9hG4bK776",
      "Via: SIP/2.0/UDP 127.0.0.1:5060x;branch=z9hG4bK776",
      "Via: SIP/2.0/UDP 127.0.0.1:;branch=z9hG4bK776",
      "Via: SIP/2.0/UDP [::1]:5060;branch=z9hG4bK776",
      "Via: SIP/2.0/UDP sip:5060;branch=z9hG4bK776",
      "Via: SIP/2.0/UDP udp:5060;branch=z9hG4bK776",
      "Via: SIP/2.0/UDP in;branch=z9hG4bK776",
      "Via: SIP/2.0/UDP to:5060;branch=z9hG4bK776",
      "Via: SIP/2.0/UDP abc:5060;branch=abc",
      "Via: SIP/2.0/UDP +4930:5060;branch=1",
      "Via: SIP/2.0/UDP %41host:5060;branch=1",
      "Via: SIP/2.0/UDP h\"st:5060;branch=1",
      "Via: SIP/2.0/UDP " + std::string(70, 'h') + ":5060;branch=1",
      "Via: SIP/2.0/UDP " + std::string(400, '1') + ":5060;branch=1",
      "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=" + std::string(120, 'z'),
      "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=",
      "Via: SIP/2.0/UDP 127.0.0.1:5060;branch",
      "Via: SIP/2.0/UDP 127.0.0.1:5060;Branch=z9hG4bK776",
      "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK776;branch=second",
      "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=udp",
      "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=in",
      "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=\"q\"",
      "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=a%41b",
      "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=+49301",
      "Via: SIP/2.0/UDP 127.0.0.1:5060;branchx=1",
      "Via: SIP/2.0/UDP 127.0.0.1:5060;rport",
      "Via: SIP/2.0/UDP 127.0.0.1:5060;rport=",
      "Via: SIP/2.0/UDP 127.0.0.1:5060;rport=abc",
      "Via: SIP/2.0/UDP 127.0.0.1:5060;rport=99999999999",
      "Via: SIP/2.0/UDP 127.0.0.1:5060;rport=2147483648",
      "Via: SIP/2.0/UDP 127.0.0.1:5060;ttl=255;maddr=224.0.0.1",
      "Via: SIP/2.0/UDP 127.0.0.1:5060;ttl=x",
      "Via: SIP/2.0/UDP 127.0.0.1:5060;received=10.0.0.1:7000",
      "Via: SIP/2.0/UDP 127.0.0.1:5060;hidden",
      "Via: SIP/2.0/UDP 127.0.0.1:5060;x=1",
      "Via: SIP/2.0/UDP 127.0.0.1:5060;transport=tcp",
      "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=a;branch=b;branch=c;branch=d;branch=e;branch=f",
      "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=a;branch=b;branch=c;branch=d;branch=e;branch=f;branch=g",
      "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=a, SIP/2.0/UDP 127.0.0.2;branch=b",
      "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=a,SIP/2.0/UDP 127.0.0.2;branch=b",
      "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=a;",
      "Via: SIP/2.0/UDP 127.0.0.1:5060;;branch=a",
      "Via: SIP/2.0/UDP 127.0.0.1:5060 (comment)",
      "v: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK776",
      "Via: SIP/2.0/UDP",
      "Via: SIP/2.0/UDP ",
      "Via: SIP/2.0/",
      "Via: ",
  };
  for (const std::string& via : vias) {
    SCOPED_TRACE(via);
    EXPECT_EQ(difference(with_lines({via})), "");
    EXPECT_EQ(difference(with_lines({via, via, "Content-Length: 0"})), "");
  }
  // More Vias than the list holds.
  std::vector<std::string> many(SIP_MAX_VIA + 2, vias[0]);
  EXPECT_EQ(difference(with_lines(many)), "");

  const std::vector<std::string> numbers = {"0", "70", "  70", "70 ", "0070", "123456789", "1234567890",
                                            "2147483647", "2147483648", "99999999999", "7a", "x", "", "-1",
                                            "1 2", "+1", "0x10", "1,2"};
  for (const std::string& n : numbers) {
    SCOPED_TRACE(n);
    EXPECT_EQ(difference(with_lines({"Max-Forwards: " + n})), "");
    EXPECT_EQ(difference(with_lines({"Content-Length: " + n})), "");
    EXPECT_EQ(difference(with_lines({"l: " + n, "Content-Length: " + n})), "");
    EXPECT_EQ(difference(with_lines({"Max-Forwards: " + n, "Content-Length: " + n}, "SIP/2.0 200 OK")), "");
    EXPECT_EQ(difference(with_lines({"Content-Length: " + n}, "MESSAGE sip:bob@127.0.0.2 SIP/2.0") + "hello"), "");
  }
  // The last header followed by an empty line and a blank: the token reader refuses the line
  // end before it counts the length.
  for (const char* last : {"Content-Length: 4", "Max-Forwards: 70", "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK776"}) {
    SCOPED_TRACE(last);
    std::string text = with_lines({"Content-Type: application/sdp"});
    text.resize(text.size() - 2);
    EXPECT_EQ(difference(text + std::string(last) + "\r\n\r\n 341\r\n\r\nv=0\r\n"), "");
  }
  // The last header without its line end, and line ends of a line feed alone.
  std::string bare = with_lines({"Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK776", "Content-Length: 5"});
  EXPECT_EQ(difference(bare.substr(0, bare.size() - 4)), "");
  std::string lf;
  for (char ch : bare)
    if (ch != '\r') lf += ch;
  EXPECT_EQ(difference(lf), "");
}

// Every captured message, and each one-byte change of its Via, Content-Length and Max-Forwards
// lines: the changes reach every way out of the direct readers.
TEST(ParserDirect, CapturedMessagesAndTheirChangedLinesGiveTheSameRecordBothWays) {
  std::vector<std::string> texts;
  for (const char* dir : {"tests/data/sip", "tests/data/sip-regress"}) {
    fs::path d = fs::path(DUVRA_SOURCE_DIR) / dir;
    if (!fs::exists(d)) continue;
    for (const auto& e : fs::directory_iterator(d))
      if (e.is_regular_file()) texts.push_back(read_file(e.path()));
  }
  ASSERT_GE(texts.size(), 20u);
  const char replacements[] = {' ', ';', ':', ',', '=', '\r', '\n', '"', 'A', '0', '%', '\0', '\x80'};
  size_t changes = 0;
  std::set<std::string> seen;  // a line shared by several messages is changed in the first only
  for (const std::string& text : texts) {
    ASSERT_EQ(difference(text), "") << text;
    size_t end = text.find("\r\n\r\n");
    if (end == std::string::npos) end = text.size();
    size_t line = 0;
    for (int lines = 0; line < end && lines < 200; ++lines) {
      size_t stop = text.find("\r\n", line);
      if (stop == std::string::npos || stop > end) stop = end;
      std::string head = text.substr(line, 15);
      bool direct = head.rfind("Via:", 0) == 0 || head.rfind("v:", 0) == 0 || head.rfind("Content-Length:", 0) == 0 ||
                    head.rfind("l:", 0) == 0 || head.rfind("Max-Forwards:", 0) == 0;
      direct = direct && seen.insert(text.substr(line, stop - line)).second;
      for (size_t i = line; direct && i < stop + 2 && i < text.size(); ++i) {
        for (char r : replacements) {
          if (text[i] == r) continue;
          std::string changed = text;
          changed[i] = r;
          ASSERT_EQ(difference(changed), "") << changed;
          ++changes;
        }
        std::string removed = text;
        removed.erase(i, 1);
        ASSERT_EQ(difference(removed), "") << removed;
      }
      line = stop + 2;
    }
  }
  EXPECT_GT(changes, 1000u);
}

}  // namespace

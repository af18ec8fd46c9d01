// Hostile datagrams: long values, large numbers, high bytes, NUL, false lengths, floods of list
// items and 64 KB datagrams. Each is refused or parsed within its fields; AddressSanitizer
// sees any write outside the record (the record and the text are heap blocks of their own).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <random>
#include <string>
#include <vector>

#include "sip/parser.h"
#include "tests/sip/parser_test_util.h"

using namespace parser_test;

namespace {

// Every text field of the general block is terminated within its width.
void expect_terminated(const Parsed& p) {
  const SipGeneralHeaders& g = p.general();
  EXPECT_LT(strnlen(g.call_id, sizeof g.call_id), sizeof g.call_id);
  EXPECT_LT(strnlen(g.from.tag, sizeof g.from.tag), sizeof g.from.tag);
  EXPECT_LT(strnlen(g.to.display_name, sizeof g.to.display_name), sizeof g.to.display_name);
  EXPECT_LT(strnlen(g.user_agent, sizeof g.user_agent), sizeof g.user_agent);
  for (const SipVia& v : g.via) EXPECT_LT(strnlen(v.branch, sizeof v.branch), sizeof v.branch);
  EXPECT_GE(p.msg->part_count, 0);
  EXPECT_LE(p.msg->part_count, SIP_MAX_BODY_PARTS);
}

// Values longer than their fields are cut to them, terminator kept.
TEST(ParserHostile, LongValuesAreCutToTheirFields) {
  const std::string big(300, 'a');
  struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"From tag", request({"From: <sip:a@h>;tag=" + big})},
      {"Call-ID", request({"Call-ID: " + big})},
      {"branch", request({"Via: SIP/2.0/UDP h;branch=" + big})},
      {"User-Agent", request({"User-Agent: " + big})},
      {"Contact q", request({"Contact: <sip:a@h>;q=" + big})},
      {"transport", request({}, "", "INVITE sip:h;transport=" + big + " SIP/2.0")},
      {"realm", response({"WWW-Authenticate: Digest realm=\"" + big + "\""})},
      {"user of a Contact", request({"Contact: <sip:" + std::string(40, 'u') + "@h>"})},
      {"SDP session name", request({"Content-Type: application/sdp"},
                                   "v=0\r\no=- 1 2 IN IP4 h\r\ns=" + big + "\r\nt=0 0\r\nm=audio 1 RTP/AVP 0\r\n")},
      {"payload type", request({"Content-Type: application/sdp"},
                               "v=0\r\no=- 1 2 IN IP4 h\r\ns=-\r\nt=0 0\r\nm=audio 1 RTP/AVP " + big + "\r\n")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Parsed p = parse(c.text);
    EXPECT_EQ(p.result, 1) << sip_parse_error();
    expect_terminated(p);
  }
  Parsed p = parse(request({"Call-ID: " + big, "User-Agent: " + big}));
  EXPECT_EQ(std::string(p.general().call_id), big.substr(0, sizeof p.general().call_id - 1));
  EXPECT_EQ(std::string(p.general().user_agent), big.substr(0, sizeof p.general().user_agent - 1));
}

// A single value beyond what any field or the parser's work buffer holds fails the parse.
TEST(ParserHostile, ValuesBeyondTheWorkBufferFail) {
  const std::string big(400, 'a');
  struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"URI user", request({}, "", "INVITE sip:" + big + "@h SIP/2.0")},
      {"URI host", request({}, "", "INVITE sip:" + big + " SIP/2.0")},
      {"display name", request({"From: " + big + " <sip:a@h>;tag=1"})},
      {"Via host", request({"Via: SIP/2.0/UDP " + big})},
      {"version", request({}, "", "INVITE sip:h SIP/" + big)},
      {"boundary", request({"Content-Type: multipart/mixed;boundary=" + std::string(94, 'b')}, "x")},
      // Addresses this agent may call or send to are never cut into another one.
      {"Replaces in a transfer target", request({"Refer-To: <sip:c@h?Replaces=" + std::string(300, 'r') + ">"})},
      {"user of a transfer target", request({"Refer-To: <sip:" + std::string(24, 'u') + "@h>"})},
      {"host of a Contact", request({"Contact: <sip:a@" + std::string(64, 'h') + ">"})},
      {"host of a Record-Route", request({"Record-Route: <sip:" + std::string(64, 'h') + ";lr>"})},
      {"part header", request({"Content-Type: multipart/mixed;boundary=b"},
                              "--b\r\nContent-Type: " + std::string(40000, 't') + "\r\n\r\nx\r\n--b--\r\n")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Parsed p = parse(c.text);
    EXPECT_EQ(p.result, 0);
    EXPECT_EQ(p.msg->status, SIP_PARSE_FAILED);
    expect_terminated(p);
  }
}

TEST(ParserHostile, LargeNumbersFail) {
  const std::vector<std::string> cases = {
      request({"CSeq: 9999999999 INVITE"}),
      request({"CSeq: 12345678901 INVITE"}),  // eleven digits: not a number at all
      request({"Content-Length: 4294967296"}),
      request({"Expires: 2147483648"}),
      request({"Max-Forwards: 9999999999"}),
      request({"Contact: <sip:a@h>;expires=9999999999"}),
      request({"Via: SIP/2.0/UDP h;rport=9999999999"}),
      request({}, "", "INVITE sip:bob@h:9999999999 SIP/2.0"),
      response({"Retry-After: 9999999999"}),
      response({"Min-Expires: 9999999999"}),
      response({}, "", "SIP/2.0 2000000000 OK"),
      request({"Content-Type: application/sdp"}, "v=0\r\no=- 1 2 IN IP4 h\r\ns=-\r\nb=AS:9999999999\r\nm=audio 1 RTP/AVP 0\r\n"),
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    Parsed p = parse(cases[i]);
    EXPECT_EQ(p.result, 0);
    EXPECT_NE(p.salvage, "");  // the sender can still be answered with 400
  }
}

TEST(ParserHostile, HighBytesAreText) {
  Parsed p = parse(request({"From: \"J\xc3\xbcrgen \xe2\x98\x8e\" <sip:j@h>;tag=9", "Subject: R\xc3\xbc""ckruf",
                            "X-Info: \xff\xfe\x80"}));
  ASSERT_EQ(p.result, 1) << sip_parse_error();
  EXPECT_STREQ(p.general().from.display_name, "J\xc3\xbcrgen \xe2\x98\x8e");
  EXPECT_STREQ(p.req().request.subject, "R\xc3\xbc""ckruf");
  EXPECT_STREQ(p.general().from.tag, "9");
}

TEST(ParserHostile, NulIsNotTheEnd) {
  // In a header: refused, and the salvage still finds every needed line behind it.
  std::string in_header = request({std::string("X-Bad: a\0b", 10)});
  Parsed p = parse(in_header);
  EXPECT_EQ(p.result, 0);
  EXPECT_NE(p.salvage.find("CSeq: 1 INVITE"), std::string::npos);
  // In a raw body: kept byte for byte, and the headers behind the NUL were read.
  std::string body("a\0b\0c", 5);
  Parsed q = parse(request({"Content-Type: application/octet-stream", "Content-Length: 5"}, body));
  ASSERT_EQ(q.result, 1) << sip_parse_error();
  ASSERT_EQ(q.msg->part_count, 1);
  EXPECT_EQ(std::string(q.msg->parts[0].body, 5), body);
  // A NUL at the very start is no empty text either.
  Parsed r = parse(std::string("\0INVITE", 7));
  EXPECT_EQ(r.result, 0);
}

TEST(ParserHostile, FloodsOfListItemsStayInTheirLists) {
  std::string contacts = "Contact: <sip:0@h>";
  std::string routes = "Record-Route: <sip:r0@h;lr>";
  std::string allow = "Allow: INVITE";
  std::string vias;
  for (int i = 1; i < 60; ++i) {
    contacts += ", <sip:" + std::to_string(i) + "@h>";
    routes += ", <sip:r" + std::to_string(i) + "@h;lr>";
    allow += ", BYE";
  }
  std::vector<std::string> extra = {contacts, routes, allow, "Accept: a/b, c/d, e/f, g/h, i/j, k/l",
                                    "Accept-Language: a, b, c, d, e, f, g", "Accept-Encoding: a, b, c, d, e, f, g",
                                    "Content-Language: a, b, c, d, e, f, g", "In-Reply-To: a, b, c, d, e, f",
                                    "Call-Info: <http://a>, <http://b>, <http://c>, <http://d>, <http://e>"};
  for (int i = 0; i < 5; ++i) extra.push_back("Content-Disposition: session");
  for (int i = 0; i < 20; ++i) extra.push_back("Via: SIP/2.0/UDP v" + std::to_string(i));
  for (int i = 0; i < 5; ++i) extra.push_back("Route: <sip:p" + std::to_string(i) + "@h;lr>, <sip:q@h>");
  Parsed p = parse(request(extra));
  ASSERT_EQ(p.result, 1) << sip_parse_error();
  EXPECT_STREQ(p.general().contact[3].uri.user, "3");
  EXPECT_STREQ(p.general().record_route[5].uri.user, "r5");
  EXPECT_STREQ(p.general().via[5].host, "v4");
  EXPECT_EQ(p.content().allow[14], SIP_METHOD_BYE);
  EXPECT_STREQ(p.req().request.route[5].uri.user, "q");
  expect_terminated(p);
}

TEST(ParserHostile, DatagramsOf64KB) {
  // A body that does not fit the part area.
  std::string big_body(60000, 'x');
  Parsed a = parse(request({"Content-Type: text/plain", "Content-Length: 60000"}, big_body));
  EXPECT_EQ(a.result, 0);
  // A body that fits, with its MIME texts behind it.
  std::string fits(SIP_PART_AREA_SIZE - 16, 'y');
  Parsed b = parse(request({"Content-Type: text/plain"}, fits));
  ASSERT_EQ(b.result, 1) << sip_parse_error();
  EXPECT_EQ(b.msg->parts[0].length, static_cast<int>(fits.size()));
  EXPECT_STREQ(b.msg->parts[0].content_type, "text/plain");
  // The same body with no room left for its Content-Type text.
  std::string full(SIP_PART_AREA_SIZE - 4, 'y');
  EXPECT_EQ(parse(request({"Content-Type: text/plain"}, full)).result, 0);
  // 64 KB of headers: each is read, nothing overruns, and the salvage stays in its buffer.
  std::vector<std::string> many;
  while (request(many).size() < 65000) many.push_back("Via: SIP/2.0/UDP host.example.com:5060;branch=z9hG4bK" +
                                                      std::to_string(many.size()));
  Parsed c = parse(request(many));
  EXPECT_EQ(c.result, 1) << sip_parse_error();
  many.push_back("Organization: two words");
  Parsed d = parse(request(many));
  EXPECT_EQ(d.result, 0);
  EXPECT_LT(d.salvage.size(), SIP_SALVAGE_SIZE);
  EXPECT_NE(d.salvage.find("CSeq: 1 INVITE"), std::string::npos);
  // 64 KB of one line.
  EXPECT_EQ(parse(request({"X-Long: " + std::string(65000, 'z')})).result, 1);
  Parsed subject = parse(request({"Subject: " + std::string(65000, 'z')}));
  EXPECT_EQ(subject.result, 1);
  EXPECT_EQ(std::strlen(subject.req().request.subject), sizeof subject.req().request.subject - 1);
}

TEST(ParserHostile, TruncationsAndMutationsOfAValidMessage) {
  std::string base = request({"Contact: <sip:alice@127.0.0.1:5060>;expires=60", "Content-Type: multipart/mixed;boundary=zz"},
                             "--zz\r\nContent-Type: application/sdp\r\n\r\nv=0\r\no=- 1 2 IN IP4 h\r\ns=-\r\nt=0 0\r\n"
                             "m=audio 1 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n--zz\r\nContent-Type: text/plain\r\n\r\n"
                             "hi\r\n--zz--\r\n");
  ASSERT_EQ(parse(base).result, 1) << sip_parse_error();
  for (size_t n = 0; n < base.size(); ++n) {
    Parsed p = parse(base.substr(0, n));
    expect_terminated(p);
  }
  std::mt19937 rng(1234);  // fixed seed: the same 3000 mutations every run
  for (int i = 0; i < 3000; ++i) {
    std::string m = base;
    int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      size_t at = rng() % m.size();
      switch (rng() % 3) {
        case 0: m[at] = static_cast<char>(rng() & 0xff); break;
        case 1: m.erase(at, 1 + rng() % 8); break;
        default: m.insert(at, std::string(1 + rng() % 64, static_cast<char>(rng() & 0xff))); break;
      }
      if (m.empty()) m.push_back('x');
    }
    Parsed p = parse(m);
    expect_terminated(p);
  }
}

// Inputs the fuzzer once crashed on: each is refused cleanly now.
TEST(ParserHostile, FuzzFindingsAreRefused) {
  namespace fs = std::filesystem;
  fs::path dir = fs::path(DUVRA_SOURCE_DIR) / "tests/data/sip-regress";
  int seen = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    SCOPED_TRACE(e.path().filename().string());
    std::ifstream f(e.path(), std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    Parsed p = parse(ss.str());
    EXPECT_EQ(p.result, 0);
    EXPECT_EQ(p.msg->status, SIP_PARSE_FAILED);
    ++seen;
  }
  EXPECT_GE(seen, 1);
}

}  // namespace

// The readers of the common forms that work on the bytes (request and status lines, Via, From,
// To, Contact, Record-Route, CSeq, Call-ID, Content-Length, Max-Forwards, Subject,
// Content-Type, User-Agent, Server) against the token readers
// alone: every message parsed both ways gives the same result, the same failure text and the
// same record.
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

// A message of the given start line and header lines, in that order, with nothing added.
std::string lines_only(const std::vector<std::string>& lines) { return msg(lines); }

TEST(ParserDirect, ReadsStartLinesAndAddressesIntoTheirFields) {
  std::string invite = lines_only({"INVITE sip:service@127.0.0.11:5060 SIP/2.0",
                                   "Via: SIP/2.0/UDP 127.0.0.10:5060;branch=z9hG4bK-1",
                                   "From: sipp <sip:sipp@127.0.0.10:5060>;tag=15450SIPpTag001",
                                   "To: \"Service Desk\" <sip:service@127.0.0.11>",
                                   "Call-ID: 1-15450@127.0.0.10", "CSeq: 7 INVITE",
                                   "Contact: sip:sipp@127.0.0.10:5060", "Max-Forwards: 70"});
  Parsed p = parse(invite);
  ASSERT_EQ(p.result, 1) << sip_parse_error();
  EXPECT_EQ(p.req().method, SIP_METHOD_INVITE);
  EXPECT_STREQ(p.req().request_uri.user, "service");
  EXPECT_STREQ(p.req().request_uri.host, "127.0.0.11");
  EXPECT_EQ(p.req().request_uri.port, 5060);
  EXPECT_STREQ(p.req().version, "2.0");
  const SipGeneralHeaders& g = p.general();
  EXPECT_STREQ(g.from.display_name, "sipp");
  EXPECT_STREQ(g.from.uri.user, "sipp");
  EXPECT_STREQ(g.from.uri.host, "127.0.0.10");
  EXPECT_EQ(g.from.uri.port, 5060);
  EXPECT_STREQ(g.from.tag, "15450SIPpTag001");
  EXPECT_STREQ(g.to.display_name, "Service Desk");
  EXPECT_STREQ(g.to.uri.user, "service");
  EXPECT_EQ(g.to.uri.port, 0);
  EXPECT_STREQ(g.to.tag, "");
  EXPECT_EQ(g.cseq.number, 7);
  EXPECT_EQ(g.cseq.method, SIP_METHOD_INVITE);
  EXPECT_STREQ(g.contact[0].uri.user, "sipp");
  EXPECT_STREQ(g.contact[0].uri.host, "127.0.0.10");
  EXPECT_EQ(g.contact[0].uri.port, 5060);
  EXPECT_STREQ(g.contact[1].uri.host, "");
  EXPECT_EQ(difference(invite), "");

  std::string ok = lines_only({"SIP/2.0 486 Busy Here", "Via: SIP/2.0/UDP 127.0.0.10:5060;branch=z9hG4bK-1",
                               "From: <sip:alice@127.0.0.30>;tag=d6dd6304d1fc13a7",
                               "To: <sip:alice@127.0.0.30>;tag=a77fd15ba70b87b7f3540deff9041f2a.7a36826d",
                               "Call-ID: 6fb45922c9918cf5", "CSeq: 57494 REGISTER", "Contact: <sip:127.0.0.11:5070>"});
  Parsed r = parse(ok);
  ASSERT_EQ(r.result, 1) << sip_parse_error();
  EXPECT_STREQ(r.resp().version, "2.0");
  EXPECT_EQ(r.resp().status_code, 486);
  EXPECT_STREQ(r.resp().reason, "Busy Here");
  EXPECT_STREQ(r.general().to.tag, "a77fd15ba70b87b7f3540deff9041f2a.7a36826d");
  EXPECT_EQ(r.general().cseq.number, 57494);
  EXPECT_EQ(r.general().cseq.method, SIP_METHOD_REGISTER);
  EXPECT_STREQ(r.general().contact[0].uri.user, "");
  EXPECT_STREQ(r.general().contact[0].uri.host, "127.0.0.11");
  EXPECT_EQ(r.general().contact[0].uri.port, 5070);
  EXPECT_EQ(difference(ok), "");
}

// Start lines, name-addresses and CSeq values beside the plain forms.
TEST(ParserDirect, NeighbouringStartLinesAndAddressesGiveTheSameRecordBothWays) {
  const std::string tail[] = {"Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK776", "From: <sip:alice@127.0.0.1>;tag=a1",
                              "To: <sip:bob@127.0.0.2>", "Call-ID: c1@127.0.0.1", "CSeq: 1 INVITE"};
  const std::vector<std::string> request_lines = {
      "INVITE sip:bob@127.0.0.2 SIP/2.0", "INVITE sip:bob@127.0.0.2:5060 SIP/2.0", "INVITE sip:127.0.0.2 SIP/2.0",
      "INVITE sip:127.0.0.2:5062 SIP/2.0", "ACK sip:bob@127.0.0.2 SIP/2.0", "BYE sip:bob@127.0.0.2 SIP/2.0",
      "OPTIONS sip:bob@127.0.0.2 SIP/2.0", "MESSAGE sip:bob@127.0.0.2 SIP/2.0", "REGISTER sip:127.0.0.2 SIP/2.0",
      "FOO sip:bob@127.0.0.2 SIP/2.0", "invite sip:bob@127.0.0.2 SIP/2.0", "INVITEX sip:bob@127.0.0.2 SIP/2.0",
      "INVITE  sip:bob@127.0.0.2 SIP/2.0", "INVITE sip:bob@127.0.0.2  SIP/2.0", "INVITE sip:bob@127.0.0.2 SIP/2.0 ",
      "INVITE sip:bob@127.0.0.2 SIP/2.1", "INVITE sip:bob@127.0.0.2 sip/2.0", "INVITE sip:bob@127.0.0.2 SIP/2.0x",
      "INVITE sip:bob@127.0.0.2;transport=udp SIP/2.0", "INVITE sip:bob@127.0.0.2:65536 SIP/2.0",
      "INVITE sip:bob@127.0.0.2:0 SIP/2.0", "INVITE sip:bob@127.0.0.2: SIP/2.0", "INVITE sip:bob@:5060 SIP/2.0",
      "INVITE sip:@127.0.0.2 SIP/2.0", "INVITE sip:bob@127.0.0.2:50a SIP/2.0", "INVITE sips:bob@127.0.0.2 SIP/2.0",
      "INVITE SIP:bob@127.0.0.2 SIP/2.0", "INVITE sip:+4930123@127.0.0.2 SIP/2.0", "INVITE sip:b%41b@127.0.0.2 SIP/2.0",
      "INVITE sip:b!b@127.0.0.2 SIP/2.0", "INVITE sip:sip@sip SIP/2.0", "INVITE sip:in@in SIP/2.0",
      "INVITE sip:udp@127.0.0.2 SIP/2.0", "INVITE sip:bob@[::1] SIP/2.0", "INVITE sip:bob@127.0.0.2?x=y SIP/2.0",
      "INVITE sip:a:pw@127.0.0.2 SIP/2.0", "INVITE sip:" + std::string(23, 'u') + "@h SIP/2.0",
      "INVITE sip:" + std::string(24, 'u') + "@h SIP/2.0", "INVITE sip:u@" + std::string(63, 'h') + " SIP/2.0",
      "INVITE sip:u@" + std::string(64, 'h') + " SIP/2.0", "INVITE sip:u@" + std::string(400, 'h') + " SIP/2.0",
      "INVITE sip:bob@127.0.0.2 SIP/2.0\r\n", "INVITE sip:bob@127.0.0.2 SIP/2.0\r\n ",
  };
  for (const std::string& line : request_lines) {
    SCOPED_TRACE(line);
    std::vector<std::string> all = {line};
    all.insert(all.end(), std::begin(tail), std::end(tail));
    EXPECT_EQ(difference(lines_only(all)), "");
  }
  const std::vector<std::string> status_lines = {
      "SIP/2.0 200 OK", "SIP/2.0 180 Ringing", "SIP/2.0 183 Session Progress", "SIP/2.0 487 Request Terminated",
      "SIP/2.0 200 OK ", "SIP/2.0 200  OK", "SIP/2.0 200 OK  now", "SIP/2.0 200", "SIP/2.0 200 ", "SIP/2.0 099 Low",
      "SIP/2.0 700 High", "SIP/2.0 2000 OK", "SIP/2.0 20 OK", "SIP/2.0  200 OK", "SIP/2.0 200 O\tK", "SIP/2.0 200 O;K",
      "SIP/2.0 200 OK\r", "SIP/2.0 200 Ok-1.5", "SIP/2.0 200 via", "SIP/2.0 200 SIP/2.0", "SIP/2.1 200 OK",
      "SIP/2.0 200 " + std::string(150, 'k'), "SIP/2.0 200 " + std::string(300, 'k'), "SIP/2.0 200 \x7f",
      "SIP/2.0 200 caf\xc3\xa9", "SIP/2.0 200 O" + std::string(1, '\0') + "K",
  };
  for (const std::string& line : status_lines) {
    SCOPED_TRACE(line);
    std::vector<std::string> all = {line};
    all.insert(all.end(), std::begin(tail), std::end(tail));
    EXPECT_EQ(difference(lines_only(all)), "");
  }
  // Whole datagrams the fuzz target found.
  const std::vector<std::string> found = {
      std::string("SIP/2.0 403 urror\r\n\n SIP/240\n\n\n\n\n\n\n\n\n\n\n SIP\xda/2.0/@nnl."),
  };
  for (const std::string& text : found) {
    SCOPED_TRACE(text);
    EXPECT_EQ(difference(text), "");
  }
  // Each plain line followed by line ends that the token reader does not take as the end of
  // the line (an empty line and a blank), as the first line and as the last header.
  const std::string plain[] = {"SIP/2.0 200 OK", "INVITE sip:bob@127.0.0.2 SIP/2.0", "From: <sip:a@h>;tag=1",
                               "To: b <sip:b@h>", "Contact: sip:a@h:5060", "CSeq: 1 INVITE"};
  for (const std::string& line : plain) {
    for (const char* after : {"\r\n\n x\r\n", "\r\n\r\n x\r\n", "\r\n \r\n", "\n\n x", "\r\n\t\r\n"}) {
      SCOPED_TRACE(line + after);
      EXPECT_EQ(difference(line + after + "Call-ID: c1\r\n\r\n"), "");
      std::string text = with_lines({}, "OPTIONS sip:bob@127.0.0.2 SIP/2.0");
      text.resize(text.size() - 2);
      EXPECT_EQ(difference(text + line + after), "");
    }
  }
  const std::vector<std::string> addresses = {
      "<sip:alice@127.0.0.1>", "<sip:alice@127.0.0.1:5060>", "<sip:127.0.0.1>", "<sip:127.0.0.1:5070>",
      "sip:alice@127.0.0.1", "sip:alice@127.0.0.1:5060", "sip:127.0.0.1", "Alice <sip:alice@127.0.0.1>",
      "Alice<sip:alice@127.0.0.1>", "Alice  <sip:alice@127.0.0.1>", "Alice Q Smith <sip:alice@127.0.0.1>",
      "\"Alice\" <sip:alice@127.0.0.1>", "\"Alice\"<sip:alice@127.0.0.1>", "\" Alice Smith \" <sip:alice@127.0.0.1>",
      "\"\" <sip:alice@127.0.0.1>", "\"A\\\"B\" <sip:alice@127.0.0.1>", "\"Alice <sip:alice@127.0.0.1>",
      "\"" + std::string(40, 'n') + "\" <sip:alice@127.0.0.1>", std::string(30, 'n') + " <sip:alice@127.0.0.1>",
      std::string(349, 'n') + " <sip:alice@127.0.0.1>", std::string(400, 'n') + " <sip:alice@127.0.0.1>",
      std::string(200, 'n') + " " + std::string(200, 'n') + " <sip:alice@127.0.0.1>",
      "\"" + std::string(360, 'n') + "\" <sip:alice@127.0.0.1>", "a b c d e f g h i <sip:alice@127.0.0.1>",
      "sip <sip:alice@127.0.0.1>", "in <sip:alice@127.0.0.1>", "to <sip:alice@127.0.0.1>", "SIP <sip:alice@127.0.0.1>",
      "a:b <sip:alice@127.0.0.1>", "a@b <sip:alice@127.0.0.1>", "a/b <sip:alice@127.0.0.1>", "<sip:alice@127.0.0.1",
      "< sip:alice@127.0.0.1>", "<sip:alice@127.0.0.1 >", "<sip:alice@127.0.0.1>x", "<sip:alice@127.0.0.1> ",
      "<sip:alice@127.0.0.1;transport=udp>", "<sip:alice@127.0.0.1;lr>", "<sip:alice@127.0.0.1?Replaces=x>",
      "<sip:alice@127.0.0.1:99999>", "<sip:alice@127.0.0.1:>", "<sips:alice@127.0.0.1>", "<tel:+4930123>",
      "<sip:+4930123@127.0.0.1>", "<sip:al%41ce@127.0.0.1>", "<sip:al*ce@127.0.0.1>", "<sip:alice:pw@127.0.0.1>",
      "<sip:alice@127.0.0.1@x>", "<sip:" + std::string(30, 'u') + "@127.0.0.1>", "<sip:u@" + std::string(70, 'h') + ">",
      "*", "", " ", "<>", "<sip:>", "<sip:@>",
      // Parameters inside the brackets: a transport, a loose route.
      "<sip:127.0.0.11:5060;transport=UDP>", "<sip:a@h;transport=tcp>", "<sip:a@h;transport=TLS>",
      "<sip:a@h;transport=sctp>", "<sip:a@h;transport=ws>", "<sip:a@h;transport=abcdefg>",
      "<sip:a@h;transport=abcdefgh>", "<sip:a@h;transport=>", "<sip:a@h;transport= udp>",
      "<sip:a@h;transport=udp >", "<sip:a@h;transport=udp;lr>", "<sip:a@h;Transport=udp>",
      "<sip:a@h;transport=in>", "<sip:a@h;transport=5>", "<sip:a@h;transport=u%41>", "sip:a@h;transport=udp",
      "<sip:127.0.0.5;lr>", "<sip:127.0.0.5;LR>", "<sip:127.0.0.5;lr;transport=udp>", "<sip:127.0.0.5;lr=1>",
      "<sip:127.0.0.5;lrx>", "<sip:127.0.0.5; lr>", "<sip:127.0.0.5;lr >", "<sip:u@127.0.0.5:5060;lr>",
      "Proxy <sip:127.0.0.5;lr>", "sip:127.0.0.5;lr", "<sip:" + std::string(24, 'u') + "@h;lr>",
      "<sip:u@" + std::string(64, 'h') + ";lr>",
  };
  const std::vector<std::string> tags = {"", ";tag=a1", ";tag=15450SIPpTag001", ";tag=a77fd15b.7a36826d", ";tag=",
                                         ";tag", ";TAG=a1", ";tag=a1;x=y", ";tag=a1 ", ";tag=in", ";tag=udp",
                                         ";tag=\"q\"", ";tag=a%41", ";tag=" + std::string(80, 't'),
                                         ";tag=" + std::string(400, 't'), ";x=y", ";tag=a1,", ";tagx=1", " ;tag=a1"};
  for (const std::string& a : addresses) {
    for (const std::string& tag : tags) {
      SCOPED_TRACE(a + tag);
      const std::string v = a + tag;
      EXPECT_EQ(difference(lines_only({"INVITE sip:bob@127.0.0.2 SIP/2.0", tail[0], "From: " + v, tail[2], tail[3],
                                        tail[4]})),
                "");
      EXPECT_EQ(difference(lines_only({"SIP/2.0 200 OK", tail[0], tail[1], "t: " + v, tail[3], tail[4],
                                        "From: " + v})),
                "");
    }
    SCOPED_TRACE(a);
    EXPECT_EQ(difference(with_lines({"Record-Route: " + a})), "");
    EXPECT_EQ(difference(with_lines({"Record-Route: " + a, "Record-Route: " + a}, "SIP/2.0 200 OK")), "");
    EXPECT_EQ(difference(with_lines({"Contact: " + a})), "");
    EXPECT_EQ(difference(with_lines({"m: " + a, "Contact: " + a})), "");
    EXPECT_EQ(difference(with_lines({"Contact: " + a + ";expires=60"})), "");
  }
  // More contacts and routes than the lists hold.
  std::vector<std::string> many(SIP_MAX_CONTACT + 2, "Contact: <sip:alice@127.0.0.1:5060>");
  EXPECT_EQ(difference(with_lines(many)), "");
  std::vector<std::string> routes(SIP_MAX_ROUTE + 2, "Record-Route: <sip:127.0.0.5;lr>");
  EXPECT_EQ(difference(with_lines(routes)), "");

  const std::vector<std::string> cseqs = {"1 INVITE", "57494 REGISTER", "0 ACK", "123456789 BYE", "1234567890 BYE",
                                          "2147483648 BYE", "1 FOO", "1 invite", "1  INVITE", " 1 INVITE",
                                          "1 INVITE ", "1 INVITEX", "1 2", "1 in", "1 sip", "1", "1 ", "x INVITE",
                                          "1 INV%41TE", "1 MESSAGE", "1 INVITE;x"};
  for (const std::string& v : cseqs) {
    SCOPED_TRACE(v);
    EXPECT_EQ(difference(lines_only({"INVITE sip:bob@127.0.0.2 SIP/2.0", tail[0], tail[1], tail[2], tail[3],
                                      "CSeq: " + v})),
              "");
    // A repeated CSeq, and a MESSAGE method read before the Content-Length.
    EXPECT_EQ(difference(with_lines({"CSeq: " + v, "Content-Length: 5"}, "MESSAGE sip:bob@127.0.0.2 SIP/2.0") +
                         "hello"),
              "");
  }
}

TEST(ParserDirect, ReadsSubjectContentTypeAndTextLinesIntoTheirFields) {
  std::string invite = with_lines({"Subject: Performance Test", "User-Agent: Duvra/1.0 (test; x86_64)",
                                   "Content-Type: application/sdp", "Content-Length: 0"});
  Parsed p = parse(invite);
  ASSERT_EQ(p.result, 1) << sip_parse_error();
  EXPECT_STREQ(p.req().request.subject, "Performance Test");
  EXPECT_STREQ(p.general().user_agent, "Duvra/1.0 (test; x86_64)");
  EXPECT_EQ(p.content().kind, SIP_CONTENT_SDP);
  EXPECT_EQ(difference(invite), "");
  std::string ok = with_lines({"Server: kamailio (5.6.3 (x86_64/linux))", "c: message/sipfrag", "Content-Length: 0"},
                              "SIP/2.0 200 OK");
  Parsed q = parse(ok);
  ASSERT_EQ(q.result, 1) << sip_parse_error();
  EXPECT_STREQ(q.resp().server, "kamailio (5.6.3 (x86_64/linux))");
  EXPECT_EQ(q.content().kind, SIP_CONTENT_SIPFRAG);
  EXPECT_EQ(difference(ok), "");
}

// Subject, Content-Type, User-Agent and Server values next to the plain forms, as a header in
// the middle and as the last one (with and without a body after it), in a request and a response.
TEST(ParserDirect, NeighbouringTextLinesGiveTheSameRecordBothWays) {
  const std::vector<std::string> subjects = {
      "Performance Test", "Test", "a b c d", "Performance  Test", "Performance Test ", " Test", "Test\t",
      "Re: lunch", "a;b", "a ;b", "a,b", "\"quoted\" text", "in IP4", "sip", "SIP/2.0", "+49 30 1234", "100%",
      "a%41b", "x@y", "[a] b", "caf\xc3\xa9 au lait", "", " ", "a\x01b", std::string(300, 's'),
      std::string(120, 'w') + " " + std::string(200, 'v'), "m:", "contact: ", "a m:", "Via: x"};
  const std::vector<std::string> types = {
      "application/sdp", "Application/SDP", "message/sipfrag", "multipart/mixed", "text/plain",
      "application/sdp;charset=x", "application/sdp ", "application /sdp", "application/ sdp",
      "application/sdp x", "application", "application/", "/sdp", "a%41/sdp", "\"application\"/sdp",
      "application/\"sdp\"", "in/ip4", "+49/1", "12/34", "application/sdp;", "text/plain, text/html",
      std::string(400, 't') + "/plain", std::string(349, 't') + "/plain", std::string(350, 't') + "/plain",
      "text/" + std::string(349, 'p'), "text/" + std::string(350, 'p'), "m:", "text/plain m:"};
  const std::vector<std::string> texts = {
      "kamailio (5.6.3 (x86_64/linux))", "Duvra/1.0", "Duvra/1.0 ", "Duvra/1.0\t", " Duvra", "a:", "m:",
      "a m:", "contact:", "a contact:  ", "a,", "a;", ";a", "; a", "a\rb", "a\x01b", "caf\xc3\xa9",
      "sip:a@h;x=y", std::string(300, 'u'), "", " ", "\"q\"", "+49 30", "a\0b"};
  const std::vector<std::pair<std::string, std::vector<std::string>>> headers = {
      {"Subject: ", subjects}, {"s: ", subjects}, {"Content-Type: ", types}, {"c: ", types},
      {"User-Agent: ", texts}, {"Server: ", texts}};
  for (const auto& [name, values] : headers) {
    for (const std::string& v : values) {
      const std::string line = name + v;
      SCOPED_TRACE(line);
      EXPECT_EQ(difference(with_lines({line, "Max-Forwards: 70"})), "");
      EXPECT_EQ(difference(with_lines({line, line}, "SIP/2.0 200 OK")), "");
      // As the last header: the empty line, then a body, or white space that runs the line on.
      std::string text = with_lines({"Content-Length: 4"}, "MESSAGE sip:bob@127.0.0.2 SIP/2.0");
      text.resize(text.size() - 2);
      for (const char* after : {"\r\n\r\nbody", "\r\n\r\n", "\r\n\r\n x\r\n", "\r\n\r\n\tx", "\r\n \r\n", "\n\n x",
                                "\r\n\t\r\n", "\r\n\r\n\r\n", "\r\n", "\r", ""})
        EXPECT_EQ(difference(text + line + after), "") << after;
    }
  }
}

// The readers of Via, From, To, Contact, Record-Route, CSeq, Call-ID, Content-Length and
// Max-Forwards start at the value's first byte, before the scanner has read a token there: a
// value that begins with a blank, a separator or a word the scanner reads otherwise.
TEST(ParserDirect, ValuesReadFromTheirFirstByteGiveTheSameRecordBothWays) {
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"Via: ", "SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK776"}, {"v: ", "SIP/2.0/UDP 127.0.0.1"},
      {"From: ", "<sip:alice@127.0.0.1>;tag=a1"}, {"f: ", "sip:alice@127.0.0.1"},
      {"To: ", "Bob <sip:bob@127.0.0.2>"}, {"t: ", "\"Bob\" <sip:bob@127.0.0.2>"},
      {"Contact: ", "<sip:127.0.0.1:5060;transport=udp>"}, {"m: ", "sip:a@127.0.0.1"},
      {"Record-Route: ", "<sip:127.0.0.5;lr>"}, {"CSeq: ", "1 INVITE"}, {"Call-ID: ", "c1@127.0.0.1"},
      {"i: ", "abc"}, {"Content-Length: ", "0"}, {"l: ", "0"}, {"Max-Forwards: ", "70"}};
  const std::vector<std::string> heads = {"", ";", ";x", "; ", " ", "\t", ",", "\"", "<", ">", "sip ", "SIP",
                                          "sip:", "Sip", "%41", "+1", "0", "m:", "contact: ", "via: ", "in ", "@",
                                          "\x80", std::string(1, '\0'), "\r", "\n", "\r\n", "\r\n "};
  for (const auto& [name, value] : headers) {
    for (const std::string& head : heads) {
      for (const std::string& v : {head + value, head}) {
        const std::string line = name + v;
        SCOPED_TRACE(line);
        EXPECT_EQ(difference(with_lines({line, "Max-Forwards: 70"})), "");
        EXPECT_EQ(difference(with_lines({"Max-Forwards: 70", line}, "SIP/2.0 200 OK")), "");
        std::string text = with_lines({}, "OPTIONS sip:bob@127.0.0.2 SIP/2.0");
        text.resize(text.size() - 2);
        for (const char* after : {"\r\n\r\n", "\r\n\r\n x", "\r\n", ""})
          EXPECT_EQ(difference(text + line + after), "") << after;
      }
    }
  }
}

// Every captured message, and each one-byte change of its start line and of its Via, From, To,
// Contact, Record-Route, CSeq, Content-Length, Max-Forwards, Subject, Content-Type, User-Agent
// and Server lines: the changes reach every
// way out of the direct readers.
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
      bool direct = lines == 0;
      for (const char* name : {"Via:", "v:", "Content-Length:", "l:", "Max-Forwards:", "From:", "f:", "To:", "t:",
                               "Contact:", "m:", "CSeq:", "Record-Route:", "Subject:", "s:", "Content-Type:",
                               "c:", "User-Agent:", "Server:"})
        direct = direct || head.rfind(name, 0) == 0;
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

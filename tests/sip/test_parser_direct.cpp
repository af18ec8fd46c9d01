// The readers of the common forms that work on the bytes (request and status lines, Via, From,
// To, Contact, Record-Route, CSeq, Call-ID, Content-Length, Max-Forwards, Subject,
// Content-Type, User-Agent, Server, WWW-Authenticate, Proxy-Authenticate) and of the common
// session description lines (o=, c=, t=, m=, a=rtpmap) against the token readers and the
// general description reader alone: every message parsed both ways gives the same result, the
// same failure text and the same record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sip/parser.h"
#include "sip/parser_internal.h"
#include "tests/sip/parser_test_util.h"

using namespace parser_test;
namespace fs = std::filesystem;

namespace {

// Turns the direct readers back on however the test ends.
struct DirectOn {
  // An ASSERT_ macro leaves the function at once, so a plain call at the end of a test would be
  // skipped on failure. The destructor runs on that path too, and the tests that follow in this
  // process start with the direct readers on.
  ~DirectOn() { sip_parse::set_direct_headers(true); }
};

// "" when both ways agree, else what differs.
std::string difference(const std::string& text) {
  // Declared before the switch is touched. The function ends with the direct readers turned off
  // for the second parse, and the guard's destructor turns them on again for the caller.
  DirectOn guard;
  sip_parse::set_direct_headers(true);
  Parsed direct = parse(text, false);
  // The failure text is copied before the second parse runs, so that each way is compared by its
  // own text and not by the text of the later parse.
  std::string why_direct = sip_parse_error();
  sip_parse::set_direct_headers(false);
  Parsed general = parse(text, false);
  std::string why_general = sip_parse_error();
  std::string d;
  if (direct.result != general.result) d += "result ";
  if (why_direct != why_general) d += "failure (" + why_direct + " / " + why_general + ") ";
  // The differences are added up as words instead of stopping at the first one. A test that
  // compares the result with "" then prints everything that disagreed: result, failure text and
  // fields.
  d += visible_difference(*general.msg, *direct.msg);
  // The byte comparison covers the part of the record in front of its sdp member, including
  // padding and whatever stands behind the end of a string. It is stricter than comparing strings:
  // a reader that leaves stray bytes after a terminator fails here. The kind of the direct record
  // picks the member that is compared in both.
  bool same = direct.msg->kind == SIP_PARSED_RESPONSE
                  ? std::memcmp(&direct.msg->msg.response, &general.msg->msg.response, offsetof(SipResponse, sdp)) == 0
                  : std::memcmp(&direct.msg->msg.request, &general.msg->msg.request, offsetof(SipMessage, sdp)) == 0;
  if (!same) d += "header bytes";
  return d;
}

// The given lines go between the start line and a fixed From, To, Call-ID and CSeq. A given From
// or CSeq is therefore the first of its kind and the fixed one the repeat. No Via is added, and
// the CSeq says INVITE whatever the start line is; both ways read the same text, so a comparison
// does not mind.
std::string with_lines(const std::vector<std::string>& lines, const std::string& start = "INVITE sip:bob@127.0.0.2 SIP/2.0") {
  std::vector<std::string> all = {start};
  all.insert(all.end(), lines.begin(), lines.end());
  all.insert(all.end(), {"From: <sip:alice@127.0.0.1>;tag=a1", "To: <sip:bob@127.0.0.2>", "Call-ID: c1@127.0.0.1",
                         "CSeq: 1 INVITE"});
  return msg(all);
}

// Binary mode keeps the CR LF pairs as they are in the file, which the line end tests depend on. A
// file that cannot be opened gives an empty string, not an error.
std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Fixed expected values for the plain Via and number forms. Comparing the two ways alone would
// also pass if both read a field wrongly in the same manner, so the fields are checked here first
// and the comparison comes last.
TEST(ParserDirect, ReadsThePlainFormsIntoTheirFields) {
  // The first Via carries the five parameters with a field checked below, the second only a branch
  // and no port, so that one message shows both a filled entry and one with defaults.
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
  // Both ttl=16 and rport=5071 are in the line. The field is expected to hold the ttl, although
  // rport comes after it.
  EXPECT_EQ(v.num_param, 16);
  const SipVia& w = p.general().via[1];
  EXPECT_EQ(w.transport, 4);
  EXPECT_STREQ(w.host, "proxy.example.org");
  // A Via without a port is recorded as port 0, not as the default 5060, so a user of the record
  // can tell the two apart.
  EXPECT_EQ(w.port, 0);
  EXPECT_STREQ(w.branch, "z9hG4bKa7");
  // The list has no count here: the first unused entry is known by its empty host.
  EXPECT_EQ(p.general().via[2].host[0], '\0');
  EXPECT_EQ(p.req().request.max_forwards, 69);
  EXPECT_EQ(p.content().body_length, 0);
  EXPECT_EQ(difference(text), "");
}

// The forms next to the plain ones, each of which the token readers take (or refuse) their own way.
TEST(ParserDirect, NeighbouringFormsGiveTheSameRecordBothWays) {
  // The list walks around the plain form in small steps: letter case, doubled or stray blanks,
  // ports at 65535 and 65536, hosts that are also protocol words, empty and repeated parameters,
  // six and then seven parameters, two Vias in one line. Many of these may be refused. That is
  // fine, as long as both ways refuse them with the same text.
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
  // Each form is read once on its own and then twice in a row. The second reading starts with an
  // entry already filled, so a mistake in moving on to the next entry shows up there.
  for (const std::string& via : vias) {
    SCOPED_TRACE(via);
    EXPECT_EQ(difference(with_lines({via})), "");
    EXPECT_EQ(difference(with_lines({via, via, "Content-Length: 0"})), "");
  }
  // More Vias than the list holds.
  std::vector<std::string> many(SIP_MAX_VIA + 2, vias[0]);
  EXPECT_EQ(difference(with_lines(many)), "");

  // The values sit around the limits of a signed 32-bit number. 1234567890 and 2147483648 both
  // have ten digits, but only the first fits below 2147483647, so counting digits alone cannot
  // decide. Leading zeros, signs, blanks and trailing letters test where the number is taken to
  // end.
  const std::vector<std::string> numbers = {"0", "70", "  70", "70 ", "0070", "123456789", "1234567890",
                                            "2147483647", "2147483648", "99999999999", "7a", "x", "", "-1",
                                            "1 2", "+1", "0x10", "1,2"};
  for (const std::string& n : numbers) {
    SCOPED_TRACE(n);
    EXPECT_EQ(difference(with_lines({"Max-Forwards: " + n})), "");
    EXPECT_EQ(difference(with_lines({"Content-Length: " + n})), "");
    // The short name comes first and the long one after it, so the second length meets a value
    // that is already set.
    EXPECT_EQ(difference(with_lines({"l: " + n, "Content-Length: " + n})), "");
    EXPECT_EQ(difference(with_lines({"Max-Forwards: " + n, "Content-Length: " + n}, "SIP/2.0 200 OK")), "");
    // Here a body of five bytes follows, so the same numbers act as lengths that are too short
    // (0), too long (70) or not a number at all (x).
    EXPECT_EQ(difference(with_lines({"Content-Length: " + n}, "MESSAGE sip:bob@127.0.0.2 SIP/2.0") + "hello"), "");
  }
  // The last header followed by an empty line and a blank: the token reader refuses the line
  // end before it counts the length.
  for (const char* last : {"Content-Length: 4", "Max-Forwards: 70", "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK776"}) {
    SCOPED_TRACE(last);
    std::string text = with_lines({"Content-Type: application/sdp"});
    // The text made by with_lines ends in the empty line. Taking off its two bytes leaves the
    // header block open, so that the line added next becomes the last header.
    text.resize(text.size() - 2);
    EXPECT_EQ(difference(text + std::string(last) + "\r\n\r\n 341\r\n\r\nv=0\r\n"), "");
  }
  // The last header without its line end, and line ends of a line feed alone.
  std::string bare = with_lines({"Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK776", "Content-Length: 5"});
  // Four bytes are cut: the empty line and the line end in front of it. The header left open is
  // the CSeq, since with_lines puts that last, not the Content-Length given above.
  EXPECT_EQ(difference(bare.substr(0, bare.size() - 4)), "");
  std::string lf;
  // Dropping every CR turns each CR LF into a bare line feed, in the start line and the empty line
  // as well.
  for (char ch : bare)
    if (ch != '\r') lf += ch;
  EXPECT_EQ(difference(lf), "");
}

// A message of the given start line and header lines, in that order, with nothing added.
std::string lines_only(const std::vector<std::string>& lines) { return msg(lines); }

// Expected values for start lines and addresses. The request shows three ways to write an address:
// a bare word as display name, a quoted name of two words, and a URI without angle brackets. The
// response shows a URI without a user.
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
  // The blank between the name and the "<" belongs to neither, so the name is "sipp" without a
  // trailing blank.
  EXPECT_STREQ(g.from.display_name, "sipp");
  EXPECT_STREQ(g.from.uri.user, "sipp");
  EXPECT_STREQ(g.from.uri.host, "127.0.0.10");
  EXPECT_EQ(g.from.uri.port, 5060);
  EXPECT_STREQ(g.from.tag, "15450SIPpTag001");
  // The quotes are taken off and the blank between the two words is kept.
  EXPECT_STREQ(g.to.display_name, "Service Desk");
  EXPECT_STREQ(g.to.uri.user, "service");
  // No port in the URI reads as 0, as in a Via.
  EXPECT_EQ(g.to.uri.port, 0);
  // A To without a tag gives an empty string, which is how a caller sees that no dialog tag was
  // sent.
  EXPECT_STREQ(g.to.tag, "");
  EXPECT_EQ(g.cseq.number, 7);
  EXPECT_EQ(g.cseq.method, SIP_METHOD_INVITE);
  // The Contact has no angle brackets, yet user, host and port are split as for the bracketed
  // From.
  EXPECT_STREQ(g.contact[0].uri.user, "sipp");
  EXPECT_STREQ(g.contact[0].uri.host, "127.0.0.10");
  EXPECT_EQ(g.contact[0].uri.port, 5060);
  // The entry after the last Contact has an empty host, which marks the end of the list.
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
  // The reason phrase is the rest of the line with its inner blank, not just its first word.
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
  // A complete set of headers for the messages built below, so that only the line under test
  // varies. The loops further down pick single lines by index (0 Via, 1 From, 2 To, 3 Call-ID, 4
  // CSeq), so the order must stay as it is.
  const std::string tail[] = {"Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK776", "From: <sip:alice@127.0.0.1>;tag=a1",
                              "To: <sip:bob@127.0.0.2>", "Call-ID: c1@127.0.0.1", "CSeq: 1 INVITE"};
  // Next to the plain forms stand methods that differ by one letter or only in case, blanks in odd
  // places, URIs with extra parts, and users and hosts one character apart in length (23 and 24,
  // 63 and 64). The two entries that hold "\r\n" end the start line early, so an empty line or a
  // continued line follows directly.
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
      "CANCEL sip:bob@127.0.0.2 SIP/2.0", "REFER sip:bob@127.0.0.2 SIP/2.0", "SUBSCRIBE sip:bob@127.0.0.2 SIP/2.0",
      "NOTIFY sip:bob@127.0.0.2 SIP/2.0", "INFO sip:bob@127.0.0.2 SIP/2.0", "UPDATE sip:bob@127.0.0.2 SIP/2.0",
      "PING sip:bob@127.0.0.2 SIP/2.0", "PRACK sip:bob@127.0.0.2 SIP/2.0", "Invite sip:bob@127.0.0.2 SIP/2.0",
      "INVITE\tsip:bob@127.0.0.2 SIP/2.0", "INVITE:sip:bob@127.0.0.2 SIP/2.0", "INVITE/sip:bob@127.0.0.2 SIP/2.0",
      "INVIT sip:bob@127.0.0.2 SIP/2.0", "SIP sip:bob@127.0.0.2 SIP/2.0",
  };
  for (const std::string& line : request_lines) {
    SCOPED_TRACE(line);
    std::vector<std::string> all = {line};
    all.insert(all.end(), std::begin(tail), std::end(tail));
    // Only agreement is asked for. A line that both ways refuse with the same text passes, so a
    // form may be added to the list without knowing how the parser judges it.
    EXPECT_EQ(difference(lines_only(all)), "");
  }
  // The codes 099, 700, 20 and 2000 lie outside the three-digit range from 100 to 699. The reason
  // phrases hold doubled blanks, tabs, separators, protocol words and bytes above 127. The NUL
  // byte is put in with std::string(1, '\0'), since a literal would end at it when turned into a
  // string.
  const std::vector<std::string> status_lines = {
      "SIP/2.0 200 OK", "SIP/2.0 180 Ringing", "SIP/2.0 183 Session Progress", "SIP/2.0 487 Request Terminated",
      "SIP/2.0 200 OK ", "SIP/2.0 200  OK", "SIP/2.0 200 OK  now", "SIP/2.0 200", "SIP/2.0 200 ", "SIP/2.0 099 Low",
      "SIP/2.0 700 High", "SIP/2.0 2000 OK", "SIP/2.0 20 OK", "SIP/2.0  200 OK", "SIP/2.0 200 O\tK", "SIP/2.0 200 O;K",
      "SIP/2.0 200 OK\r", "SIP/2.0 200 Ok-1.5", "SIP/2.0 200 via", "SIP/2.0 200 SIP/2.0", "SIP/2.1 200 OK",
      "SIP/2.0 200 " + std::string(150, 'k'), "SIP/2.0 200 " + std::string(300, 'k'), "SIP/2.0 200 \x7f",
      "SIP/2.0 200 caf\xc3\xa9", "SIP/2.0 200 O" + std::string(1, '\0') + "K", "SIP/2.0/200 OK",
      "SIPS/2.0 200 OK", "SIP:2.0 200 OK", "sip/2.0 200 OK", "SIP /2.0 200 OK",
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
    // These texts go to the parser as they stand, without header lines added, because their odd
    // line ends are what matters.
    EXPECT_EQ(difference(text), "");
  }
  // Each plain line followed by line ends that the token reader does not take as the end of
  // the line (an empty line and a blank), as the first line and as the last header.
  const std::string plain[] = {"SIP/2.0 200 OK", "INVITE sip:bob@127.0.0.2 SIP/2.0", "From: <sip:a@h>;tag=1",
                               "To: b <sip:b@h>", "Contact: sip:a@h:5060", "CSeq: 1 INVITE"};
  // Every entry plays both parts, so a header also stands where a start line is expected, and a
  // start line among the headers. Both ways must judge these misplaced lines alike too.
  for (const std::string& line : plain) {
    for (const char* after : {"\r\n\n x\r\n", "\r\n\r\n x\r\n", "\r\n \r\n", "\n\n x", "\r\n\t\r\n"}) {
      SCOPED_TRACE(line + after);
      // In this first message nothing stands before the line, and a Call-ID follows whatever the
      // odd line end led to.
      EXPECT_EQ(difference(line + after + "Call-ID: c1\r\n\r\n"), "");
      std::string text = with_lines({}, "OPTIONS sip:bob@127.0.0.2 SIP/2.0");
      // The empty line is removed again, so the plain line and its ending close the header block.
      text.resize(text.size() - 2);
      EXPECT_EQ(difference(text + line + after), "");
    }
  }
  // The list varies one part at a time: the display name (bare, quoted, several words, protocol
  // words, very long), the brackets, the user and host, the port, and then the parameters inside
  // the brackets. Names of 349 and 400 characters, transports of seven and eight letters, and long
  // users and hosts test what happens when a text may not fit its field.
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
  // The endings are joined to every address above, so a tag is read after a bracket, after a bare
  // URI and after a broken address. The empty first entry gives the address alone.
  const std::vector<std::string> tags = {"", ";tag=a1", ";tag=15450SIPpTag001", ";tag=a77fd15b.7a36826d", ";tag=",
                                         ";tag", ";TAG=a1", ";tag=a1;x=y", ";tag=a1 ", ";tag=in", ";tag=udp",
                                         ";tag=\"q\"", ";tag=a%41", ";tag=" + std::string(80, 't'),
                                         ";tag=" + std::string(400, 't'), ";x=y", ";tag=a1,", ";tagx=1", " ;tag=a1"};
  for (const std::string& a : addresses) {
    for (const std::string& tag : tags) {
      SCOPED_TRACE(a + tag);
      const std::string v = a + tag;
      // The address under test is the only From of this request, and the other lines are the plain
      // ones.
      EXPECT_EQ(difference(lines_only({"INVITE sip:bob@127.0.0.2 SIP/2.0", tail[0], "From: " + v, tail[2], tail[3],
                                        tail[4]})),
                "");
      // The response holds the address twice: as the To under its short name, and in a second From
      // after the plain one. The second From is read while the record already holds alice and her
      // tag, so anything left over from the first would show.
      EXPECT_EQ(difference(lines_only({"SIP/2.0 200 OK", tail[0], tail[1], "t: " + v, tail[3], tail[4],
                                        "From: " + v})),
                "");
    }
    SCOPED_TRACE(a);
    EXPECT_EQ(difference(with_lines({"Record-Route: " + a})), "");
    // The line is repeated so that the second list entry is filled as well as the first.
    EXPECT_EQ(difference(with_lines({"Record-Route: " + a, "Record-Route: " + a}, "SIP/2.0 200 OK")), "");
    EXPECT_EQ(difference(with_lines({"Contact: " + a})), "");
    // The short and the long name are mixed in one message; both have to add to the same list of
    // contacts.
    EXPECT_EQ(difference(with_lines({"m: " + a, "Contact: " + a})), "");
    // Here the parameter stands outside the brackets, or after a bare URI, where the end of the
    // address is harder to tell.
    EXPECT_EQ(difference(with_lines({"Contact: " + a + ";expires=60"})), "");
  }
  // More contacts and routes than the lists hold.
  std::vector<std::string> many(SIP_MAX_CONTACT + 2, "Contact: <sip:alice@127.0.0.1:5060>");
  EXPECT_EQ(difference(with_lines(many)), "");
  std::vector<std::string> routes(SIP_MAX_ROUTE + 2, "Record-Route: <sip:127.0.0.5;lr>");
  EXPECT_EQ(difference(with_lines(routes)), "");

  // Besides the usual methods the list holds prefixes and longer words (INVIT, INVITEX, REFERX),
  // other letter cases, and words of the protocol that are no method (UDP, IN, TUE, DIGEST). A
  // reader that looks only at the first letters or at the length would take some of them wrongly.
  const std::vector<std::string> cseqs = {"1 INVITE", "57494 REGISTER", "0 ACK", "123456789 BYE", "1234567890 BYE",
                                          "2147483648 BYE", "1 FOO", "1 invite", "1  INVITE", " 1 INVITE",
                                          "1 INVITE ", "1 INVITEX", "1 2", "1 in", "1 sip", "1", "1 ", "x INVITE",
                                          "1 INV%41TE", "1 MESSAGE", "1 INVITE;x", "1 CANCEL", "1 OPTIONS",
                                          "1 INFO", "1 NOTIFY", "1 SUBSCRIBE", "1 UPDATE", "1 PING", "1 REFER",
                                          "1 PRACK", "1 Invite", "1 INVITe", "1 INVIT", "1 UDP", "1 SIP",
                                          "1 IN", "1 TUE", "1 ROUTE", "1 DIGEST", "1 REFERX", "1 INVITE\r"};
  for (const std::string& v : cseqs) {
    SCOPED_TRACE(v);
    // The CSeq is the last header here, so its value is followed directly by the empty line.
    EXPECT_EQ(difference(lines_only({"INVITE sip:bob@127.0.0.2 SIP/2.0", tail[0], tail[1], tail[2], tail[3],
                                      "CSeq: " + v})),
              "");
    // A repeated CSeq, and a MESSAGE method read before the Content-Length.
    EXPECT_EQ(difference(with_lines({"CSeq: " + v, "Content-Length: 5"}, "MESSAGE sip:bob@127.0.0.2 SIP/2.0") +
                         "hello"),
              "");
  }
}

// Expected values for the lines that are taken as text. The User-Agent holds "(", ";" and "/",
// which separate parts in other headers but are plain text here. The Content-Type is given once by
// its full name and once as "c:".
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
  // The value holds one pair of parentheses inside another, and the whole text up to the line end
  // has to arrive.
  EXPECT_STREQ(q.resp().server, "kamailio (5.6.3 (x86_64/linux))");
  EXPECT_EQ(q.content().kind, SIP_CONTENT_SIPFRAG);
  EXPECT_EQ(difference(ok), "");
}

// Subject, Content-Type, User-Agent and Server values next to the plain forms, as a header in
// the middle and as the last one (with and without a body after it), in a request and a response.
TEST(ParserDirect, NeighbouringTextLinesGiveTheSameRecordBothWays) {
  // Some subjects look like something else: "m:" and "contact: " like header names, "in IP4" like
  // part of a session description, "+49 30 1234" like a phone number. Blanks at either end and
  // doubled in the middle test which blanks are kept.
  const std::vector<std::string> subjects = {
      "Performance Test", "Test", "a b c d", "Performance  Test", "Performance Test ", " Test", "Test\t",
      "Re: lunch", "a;b", "a ;b", "a,b", "\"quoted\" text", "in IP4", "sip", "SIP/2.0", "+49 30 1234", "100%",
      "a%41b", "x@y", "[a] b", "caf\xc3\xa9 au lait", "", " ", "a\x01b", std::string(300, 's'),
      std::string(120, 'w') + " " + std::string(200, 'v'), "m:", "contact: ", "a m:", "Via: x"};
  // "applicationXsdp" has the length of "application/sdp" and differs only in the slash, while
  // "application/sd" and "application/sdpx" are one letter shorter and longer. A match by length
  // or by prefix alone would take one of them for a description. The entries of 349 and 350
  // letters do the same for long types and subtypes.
  const std::vector<std::string> types = {
      "application/sdp", "Application/SDP", "message/sipfrag", "multipart/mixed", "text/plain",
      "application/sdp;charset=x", "application/sdp ", "application /sdp", "application/ sdp",
      "application/sdp x", "application", "application/", "/sdp", "a%41/sdp", "\"application\"/sdp",
      "application/\"sdp\"", "in/ip4", "+49/1", "12/34", "application/sdp;", "text/plain, text/html",
      std::string(400, 't') + "/plain", std::string(349, 't') + "/plain", std::string(350, 't') + "/plain",
      "text/" + std::string(349, 'p'), "text/" + std::string(350, 'p'), "m:", "text/plain m:",
      "application/sdpx", "application/sd", "applicationXsdp", "APPLICATION/SDP", "application/sdp\t",
      "application/sdp/x", "application/sdp\x01"};
  // Several values end in a colon, a comma, a semicolon or blanks, and some begin with one of
  // these. Such characters must count as text of the line, not as the start of a parameter or of
  // another header.
  const std::vector<std::string> texts = {
      "kamailio (5.6.3 (x86_64/linux))", "Duvra/1.0", "Duvra/1.0 ", "Duvra/1.0\t", " Duvra", "a:", "m:",
      "a m:", "contact:", "a contact:  ", "a,", "a;", ";a", "; a", "a\rb", "a\x01b", "caf\xc3\xa9",
      "sip:a@h;x=y", std::string(300, 'u'), "", " ", "\"q\"", "+49 30", "a\0b"};
  const std::vector<std::pair<std::string, std::vector<std::string>>> headers = {
      {"Subject: ", subjects}, {"s: ", subjects}, {"Content-Type: ", types}, {"c: ", types},
      {"User-Agent: ", texts}, {"Server: ", texts}};
  // A second Content-Type line takes the place of the first: the description's type after
  // another one, and another one after it, each read the same both ways, with a description
  // after them that is read as one or kept as a part as the last type says.
  const std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                          "m=audio 4000 RTP/AVP 0\r\n";
  // The length is computed from the text, so the body is neither cut nor short, and a difference
  // can only come from the type lines.
  const std::string length = "Content-Length: " + std::to_string(sdp.size());
  for (const std::string& first : types) {
    for (const char* second : {"application/sdp", "text/plain", "application/sdp ", "Application/sdp"}) {
      SCOPED_TRACE(first + " / " + second);
      EXPECT_EQ(difference(with_lines({"Content-Type: " + first, std::string("Content-Type: ") + second, length}) + sdp), "");
      // The same pair in the other order, with the fixed type under its short name, so each listed
      // type is once the first and once the last.
      EXPECT_EQ(difference(with_lines({std::string("c: ") + second, "Content-Type: " + first, length}) + sdp), "");
    }
  }
  for (const auto& [name, values] : headers) {
    for (const std::string& v : values) {
      const std::string line = name + v;
      SCOPED_TRACE(line);
      EXPECT_EQ(difference(with_lines({line, "Max-Forwards: 70"})), "");
      // The line is written twice in a response, so the second one meets a field that is already
      // filled. Server and User-Agent thus both occur in requests and in responses.
      EXPECT_EQ(difference(with_lines({line, line}, "SIP/2.0 200 OK")), "");
      // As the last header: the empty line, then a body, or white space that runs the line on.
      std::string text = with_lines({"Content-Length: 4"}, "MESSAGE sip:bob@127.0.0.2 SIP/2.0");
      text.resize(text.size() - 2);
      // The first ending brings exactly the four bytes that the Content-Length promises, the
      // second none. The last three stop after the line end, after a lone CR and in the middle of
      // the line, where a reader must not look past the end of the text.
      for (const char* after : {"\r\n\r\nbody", "\r\n\r\n", "\r\n\r\n x\r\n", "\r\n\r\n\tx", "\r\n \r\n", "\n\n x",
                                "\r\n\t\r\n", "\r\n\r\n\r\n", "\r\n", "\r", ""})
        EXPECT_EQ(difference(text + line + after), "") << after;
    }
  }
}

// The readers of Via, From, To, Contact, Record-Route, CSeq, Call-ID, Content-Length,
// Max-Forwards, Server, User-Agent, Subject, Content-Type and the challenges start at the value's
// first byte, before the scanner has read a token there: a value that begins with a blank, a
// separator or a word the scanner reads otherwise.
TEST(ParserDirect, ValuesReadFromTheirFirstByteGiveTheSameRecordBothWays) {
  // One value in good form for each header name, long or short. Whatever then differs comes from
  // the bytes put in front of it.
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"Via: ", "SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK776"}, {"v: ", "SIP/2.0/UDP 127.0.0.1"},
      {"From: ", "<sip:alice@127.0.0.1>;tag=a1"}, {"f: ", "sip:alice@127.0.0.1"},
      {"To: ", "Bob <sip:bob@127.0.0.2>"}, {"t: ", "\"Bob\" <sip:bob@127.0.0.2>"},
      {"Contact: ", "<sip:127.0.0.1:5060;transport=udp>"}, {"m: ", "sip:a@127.0.0.1"},
      {"Record-Route: ", "<sip:127.0.0.5;lr>"}, {"CSeq: ", "1 INVITE"}, {"Call-ID: ", "c1@127.0.0.1"},
      {"i: ", "abc"}, {"Content-Length: ", "0"}, {"l: ", "0"}, {"Max-Forwards: ", "70"},
      {"Server: ", "kamailio (5.6.3 (x86_64/linux))"}, {"User-Agent: ", "Duvra/1.0"},
      {"WWW-Authenticate: ", "Digest realm=\"r\", nonce=\"n\""}, {"Proxy-Authenticate: ", "Digest qop=\"auth\""},
      {"Subject: ", "Performance Test"}, {"s: ", "x"}, {"Content-Type: ", "application/sdp"},
      {"c: ", "text/plain"}, {"Content-Type: ", "application/sdpx"}};
  // The last entries reach across lines. With "\r\n" the header is empty and the value becomes a
  // line of its own, while with "\r\n " the value stands on a continuation line that still belongs
  // to the header.
  const std::vector<std::string> heads = {"", ";", ";x", "; ", " ", "\t", ",", "\"", "<", ">", "sip ", "SIP",
                                          "sip:", "Sip", "%41", "+1", "0", "m:", "contact: ", "via: ", "in ", "@",
                                          "\x80", std::string(1, '\0'), "\r", "\n", "\r\n", "\r\n "};
  for (const auto& [name, value] : headers) {
    for (const std::string& head : heads) {
      // Each beginning is tried with the value behind it and alone. With the empty beginning this
      // gives the untouched value and then a header without any value.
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

// Expected values for challenges. The two WWW-Authenticate lines fill two entries of one list, and
// the Proxy-Authenticate goes to a list with its own count. The second challenge mixes letter
// case, quoted and unquoted words and a blank before a comma.
TEST(ParserDirect, ReadsChallengesIntoTheirFields) {
  std::string text = with_lines(
      {"WWW-Authenticate: Digest realm=\"127.0.0.30\", nonce=\"ax/9gGsf/FSQPQ9i6j7ClwyaZAdfX37p\", qop=\"auth\"",
       "WWW-Authenticate: digest Realm=\"r2\",nonce=\"n\\2\" ,opaque=\"\", algorithm=MD5-sess, stale=TRUE, "
       "domain=\"sip:example.org\", charset=UTF-8, qop=\"auth,auth-int\"",
       "Proxy-Authenticate: Digest realm=\"proxy\", nonce=\"p1\", algorithm=\"SHA-256\", qop=\"x\", stale=false"},
      "SIP/2.0 401 Unauthorized");
  Parsed p = parse(text);
  ASSERT_EQ(p.result, 1) << sip_parse_error();
  // An ASSERT, so that entries are read only when the list really holds them.
  ASSERT_EQ(p.resp().www_auth_count, 2);
  const SipChallenge& a = p.resp().www_auth[0];
  EXPECT_STREQ(a.realm, "127.0.0.30");
  EXPECT_STREQ(a.nonce, "ax/9gGsf/FSQPQ9i6j7ClwyaZAdfX37p");
  // A challenge with just qop="auth" gives 0, and the algorithm is 0 when none is named, so a zero
  // algorithm does not prove that the server sent one.
  EXPECT_EQ(a.qop, 0);
  EXPECT_EQ(a.algorithm, 0);
  EXPECT_EQ(a.stale, 0);
  const SipChallenge& b = p.resp().www_auth[1];
  EXPECT_STREQ(b.realm, "r2");
  // The literal stands for the three characters n, backslash and 2: the escape is kept as it was
  // sent, not resolved.
  EXPECT_STREQ(b.nonce, "n\\2");
  EXPECT_STREQ(b.opaque, "");
  // The header says "sip:example.org"; the scheme is left out and only the rest is stored.
  EXPECT_STREQ(b.domain, "example.org");
  EXPECT_EQ(b.algorithm, 1);
  EXPECT_EQ(b.stale, 1);
  // The list "auth,auth-int" gives 1, where "auth" alone gave 0 above and the unknown "x" gives 3
  // below.
  EXPECT_EQ(b.qop, 1);
  ASSERT_EQ(p.resp().proxy_auth_count, 1);
  const SipChallenge& x = p.resp().proxy_auth[0];
  EXPECT_STREQ(x.realm, "proxy");
  // The quoted SHA-256 gives 2. The next test expects the same 2 for algorithm=5 and
  // algorithm=256, so this value does not stand for SHA-256 alone.
  EXPECT_EQ(x.algorithm, 2);
  EXPECT_EQ(x.qop, 3);
  EXPECT_EQ(x.stale, 0);
  EXPECT_EQ(difference(text), "");
}

// Challenges as servers write them that are not the plain form: a quoted text holding an
// escaped character (its backslash kept, as quoted texts are taken as written) or a ";", a
// quoted stale, and a number for stale or algorithm. Both readers take each the same way.
TEST(ParserDirect, ChallengesWithEscapesSemicolonsQuotedAndNumericWordsAreRead) {
  // A case is the text of a challenge and the four fields that both readers must get from it.
  struct Case {
    const char* value;  // after "Digest "
    // Realm and nonce are the expected contents without the outer quotes but with every backslash
    // still in place.
    const char* realm;
    const char* nonce;
    int stale;
    int algorithm;
  };
  // A quote ends the text only if the backslashes before it pair up. In "a\\" the two backslashes
  // are one pair, so the next quote closes. In "a\\\"b" the third backslash is left over and
  // escapes the quote, so the text goes on to the b. For stale, only the word true gives 1, quoted
  // or not and in either case; false, an empty text and the numbers 0 and 1 all give 0.
  const Case cases[] = {
      {R"(realm="a\"b", nonce="n")", R"(a\"b)", "n", 0, 0},
      {R"(realm="\"quoted\"", nonce="n")", R"(\"quoted\")", "n", 0, 0},
      {R"(realm="a\\", nonce="n")", R"(a\\)", "n", 0, 0},
      {R"(realm="a\\\"b", nonce="n")", R"(a\\\"b)", "n", 0, 0},
      {R"(realm="a\x", nonce="n")", R"(a\x)", "n", 0, 0},
      {R"(realm="r", nonce="x;y")", "r", "x;y", 0, 0},
      {R"(realm="r;x", nonce=";")", "r;x", ";", 0, 0},
      {R"(realm="a;b\";c", nonce="n")", R"(a;b\";c)", "n", 0, 0},
      {R"(realm="r", nonce="n", stale="true")", "r", "n", 1, 0},
      {R"(realm="r", stale="TRUE", nonce="n")", "r", "n", 1, 0},
      {R"(realm="r", nonce="n", stale="false")", "r", "n", 0, 0},
      {R"(realm="r", nonce="n", stale="")", "r", "n", 0, 0},
      {R"(realm="r", nonce="n", stale=1)", "r", "n", 0, 0},
      {R"(realm="r", nonce="n", stale=0)", "r", "n", 0, 0},
      {R"(realm="r", nonce="n", algorithm=5)", "r", "n", 0, 2},
      {R"(realm="r", nonce="n", algorithm=256)", "r", "n", 0, 2},
      {R"(realm="r", nonce="n", algorithm="MD5-sess", stale=TRUE)", "r", "n", 1, 1},
  };
  for (const Case& c : cases) {
    const std::string text = with_lines({std::string("WWW-Authenticate: Digest ") + c.value}, "SIP/2.0 401 Unauthorized");
    SCOPED_TRACE(c.value);
    // Each reader is checked against the expected values by itself. The comparison at the end
    // would also pass if both were wrong in the same way.
    for (bool direct : {true, false}) {
      // The guard lives for one pass of the loop, so the switch is on again after the pass with
      // the token reader and also when an ASSERT leaves the test.
      DirectOn guard;
      sip_parse::set_direct_headers(direct);
      Parsed p = parse(text, false);
      ASSERT_EQ(p.result, 1) << (direct ? "direct: " : "token reader: ") << sip_parse_error();
      ASSERT_EQ(p.resp().www_auth_count, 1);
      const SipChallenge& ch = p.resp().www_auth[0];
      EXPECT_STREQ(ch.realm, c.realm);
      EXPECT_STREQ(ch.nonce, c.nonce);
      EXPECT_EQ(ch.stale, c.stale);
      EXPECT_EQ(ch.algorithm, c.algorithm);
    }
    EXPECT_EQ(difference(text), "");
  }
  // A quoted text whose closing quote is escaped does not end: the header is refused both ways.
  for (const char* value : {R"(realm="a\")", R"(realm="a\", nonce="n)", R"(realm="a\)"}) {
    const std::string text = with_lines({std::string("WWW-Authenticate: Digest ") + value}, "SIP/2.0 401 Unauthorized");
    SCOPED_TRACE(value);
    // The refusal itself is checked with the direct readers on. The comparison in the next step
    // then demands the same result and text of the token reader.
    EXPECT_NE(parse(text, false).result, 1);
    EXPECT_EQ(difference(text), "");
  }
}

// Challenges beside the plain forms: each parameter's neighbouring forms, separators and
// blanks, as a header in the middle and as the last one, in a response and a request.
TEST(ParserDirect, NeighbouringChallengesGiveTheSameRecordBothWays) {
  // A parameter in good form that the shapes below put before or after the varied one, to see
  // whether an odd neighbour spoils it.
  const std::string realm = "realm=\"127.0.0.30\"";
  // The quoted texts are varied by what they hold (separators, escapes, a NUL, a line end) and by
  // length. Fifteen and sixteen letters before a ";" move that character by one place, and realms
  // of 63, 64 and 400 letters test the room for the text. The rest are wrong separators, missing
  // values, unknown names and parameters that belong to other headers.
  const std::vector<std::string> params = {
      "realm=\"127.0.0.30\"", "Realm=\"r\"", "REALM=\"r\"", "realm=\"\"", "realm=r", "realm= \"r\"", "realm =\"r\"",
      "realm=\"r", "realm=\"a;b\"", "realm=\"a,b\"", "realm=\"a b\"", "realm=\"a\\\"b\"", "realm=\"a\\\\\"",
      "realm=\"a\tb\"", "realm=\"to: x\"", "realm=\"m:\"", "realm=\"+1 2\"", "realm=\"%41\"", "realm=\"\x80\xff\"",
      "realm=\"" + std::string(63, 'r') + "\"", "realm=\"" + std::string(64, 'r') + "\"",
      "realm=\"" + std::string(400, 'r') + "\"", "realm=\"a" + std::string(1, '\0') + "b\"", "realmx=\"r\"",
      "realm=\"" + std::string(15, 'r') + ";\"", "realm=\"" + std::string(16, 'r') + ";\"",
      "realm=\"" + std::string(40, 'r') + ";x\"", "realm=\"" + std::string(33, 'r') + std::string(1, '\0') + "\"",
      "realm=\"" + std::string(20, 'r') + "\r\n\"", "realm=\"" + std::string(20, 'r') + "\n\"",
      "realm", "realm=", "realm:\"r\"", "qop \"auth\"", "stale:true", "algorithm:MD5",
      "nonce=\"ax/9gGsf/FSQPQ9i6j7ClwyaZAdfX37p\"", "nonce=\"" + std::string(100, 'n') + "\"",
      "nonce=abc", "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"", "opaque=\"\"", "domain=\"sip:example.org\"",
      "domain=\"SIP:a\"", "domain=\"sip:\"", "domain=\"sips:a\"", "domain=\"/x\"", "stale=true", "stale=TRUE",
      "stale=false", "stale=\"true\"", "stale=1", "stale=yes", "stale=sip", "stale=", "stale=true!",
      "algorithm=MD5", "algorithm=md5", "algorithm=MD5-sess", "algorithm=\"MD5\"", "algorithm=SHA-256",
      "algorithm=AKAv1-MD5", "algorithm=5", "algorithm=sip", "algorithm=in", "algorithm=", "algorithm=\"\"",
      "qop=\"auth\"", "qop=\"auth-int\"", "qop=\"auth,auth-int\"", "qop=\"auth-int,auth\"", "qop=\" auth , x \"",
      "qop=\"x\"", "qop=\"\"", "qop=auth", "qop=\"auth", "charset=UTF-8", "charset=\"UTF-8\"", "userhash=true",
      "x=1", "x=\"a b\"", "x=a%41", "x=%41", "x=+1", "x=+1 2", "x=udp", "x=in", "x=<sip:a>", "x=a\"b\"", "x=",
      "x", "x y", "1=2", "sip=1", "mon=1", "digest=1", "nextnonce=\"n\"", "nextnonce=n", "rspauth=\"r\"",
      "username=\"u\"", "uri=\"sip:a\"", "uri=a", "response=\"r\"", "cnonce=\"c\"", "nc=00000001", "nc=",
      "a-b.c_d=e", "x!y=1", ";x=1", "\"q\"=1", ",", ""};
  // The letter P marks where the parameter goes. The fixed realm holds no capital P, and it must
  // stay so, or it would be replaced as well.
  const std::vector<std::string> shapes = {"Digest P", "Digest " + realm + ", P", "Digest P, " + realm,
                                           "Digest " + realm + ",P", "Digest " + realm + " , P",
                                           "Digest " + realm + "  ,  P", "Digest P ", "Digest P,", "Digest P,,",
                                           "Digest P;", "Digest P x", "Digest P, P"};
  for (const std::string& param : params) {
    for (const std::string& shape : shapes) {
      std::string value = shape;
      // The search goes on behind the text just put in. The entry domain="SIP:a" holds a P itself,
      // and starting again at the same place would replace that one too, without end.
      for (size_t at = value.find('P'); at != std::string::npos; at = value.find('P', at + param.size()))
        value.replace(at, 1, param);
      for (const char* name : {"WWW-Authenticate: ", "Proxy-Authenticate: "}) {
        const std::string line = name + value;
        SCOPED_TRACE(line);
        EXPECT_EQ(difference(with_lines({line, "Max-Forwards: 70"}, "SIP/2.0 401 Unauthorized")), "");
        // The same challenge in a request, where such a header does not belong; both ways still
        // have to treat it alike.
        EXPECT_EQ(difference(with_lines({line})), "");
        std::string text = with_lines({}, "SIP/2.0 407 Proxy Authentication Required");
        text.resize(text.size() - 2);
        // In the ending "\r\n\r\n ,x=1" what looks like one more parameter follows the empty line
        // after a blank, so the two ways must agree on whether the challenge has ended.
        for (const char* after : {"\r\n\r\n", "\r\n\r\n x", "\r\n\r\n ,x=1", "\r\n \r\n", "\r\n", ""})
          EXPECT_EQ(difference(text + line + after), "") << after;
      }
    }
  }
  // What comes before the first parameter.
  const std::vector<std::string> heads = {"Digest ", "digest ", "DIGEST ", "Digest  ", "Digest", "Digestx ",
                                          "Basic ", " Digest ", "Digest\t", "Digest ,", "Digest \r\n ", ""};
  // The scheme is varied in letter case, with one letter too many, with another name, with a tab,
  // a comma or a line end behind it, and left out altogether. The parameters after it are good, so
  // the beginning alone decides.
  for (const std::string& head : heads) {
    const std::string line = "WWW-Authenticate: " + head + realm + ", nonce=\"n\"";
    SCOPED_TRACE(line);
    EXPECT_EQ(difference(with_lines({line, "Max-Forwards: 70"}, "SIP/2.0 401 Unauthorized")), "");
  }
  // Many parameters in one challenge, repeated ones, and more challenges than the list holds.
  std::string many = "WWW-Authenticate: Digest";
  // This writes twelve parameters, realm and nonce in turn: realm="r0", nonce="n1", realm="r2" and
  // so on up to nonce="n11". The first follows a blank, the others a comma.
  for (int i = 0; i < 12; ++i) many += std::string(i == 0 ? " " : ", ") + (i % 2 ? "nonce=\"n" : "realm=\"r") + std::to_string(i) + "\"";
  EXPECT_EQ(difference(with_lines({many}, "SIP/2.0 401 Unauthorized")), "");
  // The second realm is shorter than the first. If "ab" were written over "abcdef" without
  // clearing the rest, letters would remain behind the terminator, and the byte comparison in
  // difference() would show it unless both ways left the same.
  EXPECT_EQ(difference(with_lines({"WWW-Authenticate: Digest realm=\"abcdef\", realm=\"ab\", qop=\"auth-int\", qop=\"auth\""},
                                  "SIP/2.0 401 Unauthorized")),
            "");
  // Two challenges more than the list holds, and then one for the proxy, which is read when the
  // other list has already run over.
  std::vector<std::string> challenges(SIP_MAX_CHALLENGES + 2, "WWW-Authenticate: Digest " + realm + ", qop=\"auth\"");
  challenges.push_back("Proxy-Authenticate: Digest " + realm);
  EXPECT_EQ(difference(with_lines(challenges, "SIP/2.0 401 Unauthorized")), "");
  // A challenge the token reader refuses after one it took: the collector starts clean either way.
  EXPECT_EQ(difference(with_lines({"WWW-Authenticate: Digest realm=\"a\", stale=true, qop=\"auth-int\"",
                                   "Proxy-Authenticate: Digest realm=\"b\""},
                                  "SIP/2.0 407 Proxy Authentication Required")),
            "");
}

// Every captured message, and each one-byte change of its start line and of its Via, From, To,
// Contact, Record-Route, CSeq, Content-Length, Max-Forwards, Subject, Content-Type, User-Agent,
// Server and challenge lines: the changes reach every
// way out of the direct readers.
TEST(ParserDirect, CapturedMessagesAndTheirChangedLinesGiveTheSameRecordBothWays) {
  std::vector<std::string> texts;
  for (const char* dir : {"tests/data/sip", "tests/data/sip-regress"}) {
    fs::path d = fs::path(DUVRA_SOURCE_DIR) / dir;
    // A directory that is not there is skipped without an error; the count after the loop decides
    // whether enough messages were found.
    if (!fs::exists(d)) continue;
    for (const auto& e : fs::directory_iterator(d))
      if (e.is_regular_file()) texts.push_back(read_file(e.path()));
  }
  // Without this the test would pass on an empty set of messages and compare nothing.
  ASSERT_GE(texts.size(), 20u);
  // Mostly characters that end or split something in a header: blanks, separators, line ends and
  // quotes. The letter, the digit, the percent sign, the NUL and the byte above 127 stand for
  // ordinary, escaped and unusual content.
  const char replacements[] = {' ', ';', ':', ',', '=', '\r', '\n', '"', 'A', '0', '%', '\0', '\x80'};
  size_t changes = 0;
  std::set<std::string> seen;  // a line shared by several messages is changed in the first only
  for (const std::string& text : texts) {
    // The message must agree unchanged first. A failure after this point is then due to the
    // changed byte.
    ASSERT_EQ(difference(text), "") << text;
    size_t end = text.find("\r\n\r\n");
    // A message without an empty line is taken as headers to its end.
    if (end == std::string::npos) end = text.size();
    size_t line = 0;
    // The limit of 200 lines bounds the work for one message, as every byte of a chosen line costs
    // a dozen or so comparisons.
    for (int lines = 0; line < end && lines < 200; ++lines) {
      size_t stop = text.find("\r\n", line);
      if (stop == std::string::npos || stop > end) stop = end;
      std::string head = text.substr(line, 15);
      bool direct = lines == 0;
      for (const char* name : {"Via:", "v:", "Content-Length:", "l:", "Max-Forwards:", "From:", "f:", "To:", "t:",
                               "Contact:", "m:", "CSeq:", "Record-Route:", "Subject:", "s:", "Content-Type:",
                               "c:", "User-Agent:", "Server:", "WWW-Authenticate:", "Proxy-Authenticate:"})
        direct = direct || head.rfind(name, 0) == 0;
      // The insert runs only for a chosen line, because && stops before it otherwise. It returns
      // false for a line whose text was seen before, which then is left unchanged.
      direct = direct && seen.insert(text.substr(line, stop - line)).second;
      // The two bytes past the line are its CR LF, so the line end is changed as well. The check
      // against the text size is needed for a last line that has no line end.
      for (size_t i = line; direct && i < stop + 2 && i < text.size(); ++i) {
        for (char r : replacements) {
          // Putting in the character that is already there would only repeat the unchanged
          // message.
          if (text[i] == r) continue;
          std::string changed = text;
          changed[i] = r;
          ASSERT_EQ(difference(changed), "") << changed;
          ++changes;
        }
        std::string removed = text;
        // Taking the byte out moves all that follows by one place, which replacing a byte does not
        // do. These deletions are not counted in changes.
        removed.erase(i, 1);
        ASSERT_EQ(difference(removed), "") << removed;
      }
      line = stop + 2;
    }
  }
  EXPECT_GT(changes, 1000u);
}

}  // namespace

namespace {

// The session description of the benchmark's INVITE, line by line.
const std::vector<std::string> kDescription = {"v=0",
                                               "o=user1 53655765 2353687637 IN IP4 127.0.0.10",
                                               "s=-",
                                               "c=IN IP4 127.0.0.10",
                                               "t=0 0",
                                               "m=audio 6000 RTP/AVP 0",
                                               "a=rtpmap:0 PCMU/8000"};

// An INVITE carrying `body` as its session description, its Content-Length right.
std::string with_body(const std::string& body) {
  // The body follows the empty line exactly as given. A body without a final line end, or with
  // extra ones, reaches the parser that way, and the length counts those bytes too.
  return with_lines({"Content-Type: application/sdp", "Content-Length: " + std::to_string(body.size())}) + body;
}

// Lines in the middle are joined by CR LF, and `end` stands only after the last one. With an empty
// `end` the text stops in the middle of its last line.
std::string joined(const std::vector<std::string>& lines, const std::string& end = "\r\n") {
  std::string s;
  for (size_t i = 0; i < lines.size(); ++i) s += lines[i] + (i + 1 < lines.size() ? "\r\n" : end);
  return s;
}

// As difference(), but each way parses `prior` into the record first, as the receive thread
// reuses its record: nothing of the earlier parse may show through either way.
std::string difference_after(const std::string& prior, const std::string& text) {
  DirectOn guard;
  // In these arrays index 0 is the direct way and index 1 the token reader.
  std::string why[2];
  int result[2];
  // Each way has a record of its own, value-initialized, so both start alike before the earlier
  // message goes in.
  std::unique_ptr<SipParsedMessage> out[2] = {std::make_unique<SipParsedMessage>(),
                                              std::make_unique<SipParsedMessage>()};
  for (int way = 0; way < 2; ++way) {
    sip_parse::set_direct_headers(way == 0);
    // The result of this parse is not looked at. It only fills the record with contents that the
    // next parse has to clear or replace.
    sip_parse_message(prior.data(), prior.size(), out[way].get(), nullptr);
    std::string copy = text;
    result[way] = sip_parse_message(copy.data(), copy.size(), out[way].get(), nullptr);
    why[way] = sip_parse_error();
  }
  std::string d;
  if (result[0] != result[1]) d += "result ";
  if (why[0] != why[1]) d += "failure (" + why[0] + " / " + why[1] + ") ";
  // The order matches difference(): the token reader's record first, the direct one second. The
  // records are compared through visible_difference alone, without the byte comparison that
  // difference() adds.
  return d + visible_difference(*out[1], *out[0]);
}

}  // namespace

// Expected values for one ordinary description, so that the comparisons after it rest on fields
// known to be right.
TEST(ParserDirect, ReadsTheCommonSessionDescriptionIntoItsFields) {
  Parsed p = parse(with_body(joined(kDescription)));
  ASSERT_EQ(p.result, 1) << sip_parse_error();
  const SipSdp& s = p.msg->sdp;
  EXPECT_STREQ(s.origin.user, "user1");
  EXPECT_STREQ(s.origin.session_id, "53655765");
  // The version 2353687637 is larger than 2147483647, the highest signed 32-bit number. The
  // origin's numbers are kept as text, so nothing is lost.
  EXPECT_STREQ(s.origin.version, "2353687637");
  EXPECT_STREQ(s.origin.addr_type, "IP4");
  EXPECT_STREQ(s.origin.address, "127.0.0.10");
  EXPECT_STREQ(s.connection.net_type, "IN");
  EXPECT_STREQ(s.connection.address, "127.0.0.10");
  EXPECT_STREQ(s.time_start, "0");
  EXPECT_STREQ(s.time_stop, "0");
  EXPECT_STREQ(s.media[0].media, "audio");
  EXPECT_EQ(s.media[0].port, 6000);
  EXPECT_STREQ(s.media[0].protocol, "RTP/AVP");
  EXPECT_STREQ(s.media[0].payload_types[0], "0");
  // An empty text in the next place marks the end of the payload types.
  EXPECT_EQ(s.media[0].payload_types[1][0], '\0');
  // The line "rtpmap:0 PCMU/8000" is split into its name, the payload type 0, the encoding and the
  // clock rate; the last of these and the payload type are stored as numbers.
  EXPECT_STREQ(s.media[0].attributes[0].name, "rtpmap");
  EXPECT_STREQ(s.media[0].attributes[0].encoding, "PCMU");
  EXPECT_EQ(s.media[0].attributes[0].payload_type, 0);
  EXPECT_EQ(s.media[0].attributes[0].clock_rate, 8000);
}

// Each line of the description replaced by the forms next to its common one (ports out of
// range, port 0, counts, IPv6 and odd addresses, blanks doubled or at the ends, words in
// another case, numbers too long), in its own place, in a second and a sixth media description
// (beyond the record), and as the last line however the text ends; each into a fresh record
// and into one that held a larger description before.
TEST(ParserDirect, SessionDescriptionFormsGiveTheSameRecordBothWays) {
  const std::string longword(300, 'h');
  // The formats count up from 96. The first string gets 15 of them (96 to 110), the second 16 (up
  // to 111), the third 22 (up to 117), so that a media line can be tried with different numbers of
  // payload types.
  std::string formats15, formats16, formats22;
  for (int i = 0; i < 22; ++i) {
    std::string f = " " + std::to_string(96 + i);
    if (i < 15) formats15 += f;
    if (i < 16) formats16 += f;
    formats22 += f;
  }
  const std::vector<std::string> origins = {
      "user1 53655765 2353687637 IN IP4 127.0.0.10", "- 0 0 IN IP6 ::1", "- 0 0 IN IP6 [::1]", "u 1 1 IN IP4 ",
      "u 1 1 IN IP4", "u  1 1 IN IP4 h", " u 1 1 IN IP4 h", "u 1 1 IN IP4 h ", "u 1 1 in ip4 h", "u 1 1 IN IP5 h",
      "u 1 1 IN IP4 h x", "u 1 1 IN IP4 h/2", "u 1 IN IP4 h", "u\t1 1 1 IN IP4 h", "u 1 1 IN  IP4 h",
      "u 1 1 IN IP4  h", "u 1 1 IN IP4 h\tx", "u 1 1 INX IP4 h", "u 1 1 IN IP46 h", longword + " 1 1 IN IP4 h",
      "u 1 1 IN IP4 " + longword, "", " ", "u 1 1 IN IP4 h 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20"};
  const std::vector<std::string> connections = {
      "IN IP4 127.0.0.10", "IN IP6 ::1", "IN IP6 [::1]", "IN IP6 fe80::1%eth0", "IN IP4 224.2.1.1/127",
      "IN IP4 224.2.1.1/127/3", "IN IP4 224.2.1.1/", "IN IP4 /1", "IN IP4 a/b/c/d", "IN IP4 224.2.1.1/99999999999",
      "IN IP4 224.2.1.1/1/x", "IN IP4 ", "IN IP4", "IN IP4  h", "IN IP4 h ", "in ip4 h", "IN ip4 h", "IN IP7 h",
      "IN IP4 h\tx", "IN  IP4 h", " IN IP4 h", "IN IP4 h x", "IN IP4 " + longword, "", "IN", "IN IP4 h/",
      "INX IP4 h", "IN IP4x h"};
  // Times of ten and eleven digits stand side by side, together with a missing, an extra and a
  // non-numeric time.
  const std::vector<std::string> timings = {"0 0", "3034423619 3042462419", "1234567890 0", "12345678901 0",
                                            "0 12345678901", "0 0 ", " 0 0", "0  0", "0", "0 0 0", "a 0", "0 a",
                                            "-1 0", "0 0x", "", "9999999999 9999999999", "0\t0", "00000000000 0"};
  // The ports run past 65535 and then past the signed 32-bit limit. 00006000 and 000000006000 are
  // the same number written with eight and twelve digits, so a reader that limits the digits must
  // agree with one that limits the value.
  const std::vector<std::string> medias = {
      "audio 6000 RTP/AVP 0", "audio 0 RTP/AVP 0", "audio 65535 RTP/AVP 0", "audio 65536 RTP/AVP 0",
      "audio 999999999 RTP/AVP 0", "audio 1000000000 RTP/AVP 0", "audio 2147483647 RTP/AVP 0",
      "audio 2147483648 RTP/AVP 0", "audio 99999999999 RTP/AVP 0", "audio 6000/2 RTP/AVP 0", "audio 6000/ RTP/AVP 0",
      "audio /2 RTP/AVP 0", "audio x RTP/AVP 0", "audio 60x0 RTP/AVP 0", "audio -1 RTP/AVP 0", "audio +6000 RTP/AVP 0",
      "audio 6000 RTP/AVP", "audio 6000 RTP/AVP ", "audio 6000 RTP/AVP 0 8 101", "audio 6000 RTP/AVP 0  8",
      "audio 6000 RTP/AVP 0 8 ", "audio  6000 RTP/AVP 0", " audio 6000 RTP/AVP 0", "audio 6000  RTP/AVP 0",
      "audio 6000", "audio 6000 ", "audio", "", "audio 6000 RTP/AVP" + formats15, "audio 6000 RTP/AVP" + formats16,
      "audio 6000 RTP/AVP" + formats22, "audio 6000 RTP/AVP verylongformatname12", "video 6000 RTP/AVP 31",
      longword + " 6000 RTP/AVP 0", "audio 6000 " + longword + " 0", "audio 6000 RTP/AVP\t0",
      "audio 00006000 RTP/AVP 0", "audio 000000006000 RTP/AVP 0", "audio 6000 RTP/AVP 0\t"};
  // The payload type and the clock rate each get values near and past 2147483647. The last entries
  // are no rtpmap at all: a bare flag, a simple value and fmtp, which the reader of rtpmap lines
  // has to leave to the general one.
  const std::vector<std::string> attributes = {
      "rtpmap:0 PCMU/8000", "rtpmap:101 telephone-event/8000", "rtpmap:111 opus/48000/2", "rtpmap:0 PCMU/8000 x",
      "rtpmap:0 PCMU/8000x", "rtpmap:0 PCMU/", "rtpmap:0 PCMU", "rtpmap:0 /8000", "rtpmap:0  PCMU/8000",
      "rtpmap: 0 PCMU/8000", "rtpmap:0 PCMU/8000 ", "rtpmap:x PCMU/8000", "rtpmap:0x PCMU/8000",
      "rtpmap:2147483648 PCMU/8000", "rtpmap:1234567890 PCMU/8000", "rtpmap:123456789 PCMU/8000",
      "rtpmap:0 PCMU/99999999999", "rtpmap:0 PCMU/2147483647", "rtpmap:0 PCMU/1000000000", "RTPMAP:0 PCMU/8000",
      "Rtpmap:0 PCMU/8000", "rtpmap:0", "rtpmap:", "rtpmap", "rtpmapx:0 PCMU/8000", "rtpmap:0 PC MU/8000",
      "rtpmap:0 PCMU//8000", "rtpmap:0 " + longword + "/8000", "rtpmap:0 PCMU/8000/1/2", "rtpmap:0\tPCMU/8000",
      "rtpmap:0 PCMU/8000/", "rtpmap:0 PCMU/8000 /", "rtpmap::0 PCMU/8000", "sendrecv", "ptime:20",
      "fmtp:101 0-15", "fmtp:0 x"};
  // Blanks and "/" on either side of the sixteen-byte blocks and the 64 bytes whose places the
  // readers take at once, and past them.
  std::vector<std::string> origins_at = origins, connections_at = connections, medias_at = medias;
  for (size_t n : {14u, 15u, 16u, 17u, 31u, 32u, 33u, 47u, 48u, 62u, 63u, 64u, 65u, 70u}) {
    // A word of the chosen length stands once in each place of a line where a text can grow, with
    // a blank, a slash or another word right behind it. The search for the end thus meets that
    // character just before, at and just after a block edge.
    const std::string w(n, 'w');
    origins_at.push_back(w + " 1 1 IN IP4 h");
    origins_at.push_back("u " + w + " 1 IN IP4 h");
    origins_at.push_back("u 1 1 IN IP4 " + w);
    origins_at.push_back("u 1 1 IN IP4 " + w + " x");
    origins_at.push_back("u 1 1 IN IP4 " + w + "x ");
    connections_at.push_back("IN IP4 " + w);
    connections_at.push_back("IN IP4 " + w + "/127");
    connections_at.push_back("IN IP4 " + w + " x");
    connections_at.push_back("IN IP4 " + w + "x/");
    medias_at.push_back(w + " 6000 RTP/AVP 0");
    medias_at.push_back("audio 6000 " + w + " 0");
    medias_at.push_back("audio 6000 RTP/AVP " + w);
    medias_at.push_back("audio 6000 RTP/AVP " + w + " 8");
    medias_at.push_back("audio 6000 RTP/AVP " + w + "  8");
  }
  // Only the line types with a direct reader are listed; v= and s= are not varied.
  const std::vector<std::pair<char, std::vector<std::string>>> forms = {
      {'o', origins_at}, {'c', connections_at}, {'t', timings}, {'m', medias_at}, {'a', attributes}};
  // A larger description parsed into the record first.
  std::vector<std::string> large = kDescription;
  // The ordinary description already has one media line, so this makes one more than the record
  // holds. The added ones carry 15 formats, a long address and a long encoding name, so that short
  // values read later have something longer to replace.
  for (int i = 0; i < SIP_SDP_MAX_MEDIA; ++i) {
    large.push_back("m=video 7000/2 RTP/AVP 96 97 98 99 100 101 102 103 104 105 106 107 108 109 110");
    large.push_back("c=IN IP6 2001:db8::1234:5678:9abc:def0/255/4");
    large.push_back("a=rtpmap:96 H264-SVC-LONG-NAME/90000");
  }
  const std::string prior = with_body(joined(large));
  size_t cases = 0;
  for (const auto& [type, values] : forms) {
    const std::string key = std::string(1, type) + "=";
    for (const std::string& value : values) {
      const std::string line = key + value;
      SCOPED_TRACE(line);
      std::vector<std::vector<std::string>> bodies;
      // In its own place (the first line of that type).
      std::vector<std::string> own = kDescription;
      // The first line of the type is replaced and the loop stops there, so the other lines and
      // their order remain as they were.
      for (std::string& l : own)
        if (l.rfind(key, 0) == 0) {
          l = line;
          break;
        }
      bodies.push_back(own);
      // Inside a second media description, and in a sixth one beyond the record.
      if (type == 'c' || type == 'm' || type == 'a') {
        std::vector<std::string> second = kDescription;
        // A media line opens its own description. A connection or an attribute needs a media line
        // in front of it to belong to a second one.
        if (type != 'm') second.push_back("m=video 7000 RTP/AVP 31");
        // Three copies, so that a repeated connection or attribute, or several media lines in a
        // row, are read too.
        second.push_back(line);
        second.push_back(line);
        second.push_back(line);
        bodies.push_back(second);
        std::vector<std::string> sixth = kDescription;
        // With the one in the ordinary description this is one media line more than fits. A
        // connection or attribute after it belongs to a description that has no place in the
        // record and must not end up in an earlier one on one way only.
        for (int i = 0; i < SIP_SDP_MAX_MEDIA; ++i) sixth.push_back("m=video 7000 RTP/AVP 31");
        sixth.push_back(line);
        bodies.push_back(sixth);
        if (type == 'a') {
          std::vector<std::string> many = kDescription;  // more attributes than the table holds
          for (int i = 0; i < SIP_SDP_MAX_ATTRIBUTES + 1; ++i) many.push_back(line);
          bodies.push_back(many);
        }
      }
      for (const auto& lines : bodies) {
        for (const char* end : {"\r\n", "\n", "", "\r", "\r\n\r\n", "\r\r\n"}) {
          // The Content-Length is computed anew for each ending, so the bytes of the ending belong
          // to the description and are not left outside it.
          std::string text = with_body(joined(lines, end));
          ASSERT_EQ(difference(text), "") << text;
          // The same text again, now into records that held the large description. A field that
          // one way forgets to clear shows up here but not with a fresh record.
          ASSERT_EQ(difference_after(prior, text), "") << text;
          ++cases;
        }
      }
    }
  }
  // Guards against a mistake in the loops that would let the test pass with few or no comparisons.
  EXPECT_GT(cases, 1000u);
}

// Every captured message with a session description, and each one-byte change and deletion of
// its description (the Content-Length kept right), read both ways.
TEST(ParserDirect, CapturedDescriptionsAndTheirChangedBytesGiveTheSameRecordBothWays) {
  std::vector<std::string> bodies;
  for (const char* dir : {"tests/data/sip", "tests/data/sip-regress"}) {
    fs::path d = fs::path(DUVRA_SOURCE_DIR) / dir;
    if (!fs::exists(d)) continue;
    for (const auto& e : fs::directory_iterator(d)) {
      if (!e.is_regular_file()) continue;
      std::string text = read_file(e.path());
      size_t end = text.find("\r\n\r\n");
      // The description must start right after the empty line, which is four bytes long, hence end
      // + 4. Bodies of several parts, where "v=0" comes later, are left out. The test for npos has
      // to come first, since adding 4 to it would wrap around.
      if (end != std::string::npos && text.find("v=0", end) == end + 4) bodies.push_back(text.substr(end + 4));
    }
  }
  // The ordinary description is added to the captured ones, so its bytes are changed too.
  bodies.push_back(joined(kDescription));
  ASSERT_GE(bodies.size(), 8u);
  const char replacements[] = {' ', '\t', '\r', '\n', '=', '/', ':', '0', '9', 'A', 'x', '\0', '\x80'};
  size_t changes = 0;
  for (const std::string& body : bodies) {
    // Each description has to agree unchanged before its bytes are varied, so that a later failure
    // points at the change.
    ASSERT_EQ(difference(with_body(body)), "") << body;
    // Every byte is changed, not only those of lines with a direct reader. A changed line end can
    // join two lines or split one, and a changed first letter turns a line into another type.
    for (size_t i = 0; i < body.size(); ++i) {
      for (char r : replacements) {
        if (body[i] == r) continue;
        std::string changed = body;
        changed[i] = r;
        ASSERT_EQ(difference(with_body(changed)), "") << changed;
        ++changes;
      }
      std::string removed = body;
      // The shortened text gets a Content-Length that is smaller by one, so the last byte is not
      // missing from the body.
      removed.erase(i, 1);
      ASSERT_EQ(difference(with_body(removed)), "") << removed;
    }
  }
  EXPECT_GT(changes, 5000u);
}

// The end of a line the direct readers take, and the header name at the start of the next: each
// directly read line as the last header before every kind of empty line and what may follow
// it, and before the usual header names and the names next to them.
TEST(ParserDirect, LineEndsAndNextHeaderNamesGiveTheSameRecordBothWays) {
  // One line for each of the headers, followed by values that end in a blank or a tab. For those
  // the end of the value and the end of the line are not the same place.
  const std::vector<std::string> lines = {
      "Via: SIP/2.0/UDP 127.0.0.10:5060;branch=z9hG4bK-15450-1-0", "From: sipp <sip:sipp@127.0.0.10:5060>;tag=1",
      "To: service <sip:service@127.0.0.11:5060>", "CSeq: 1 INVITE", "Contact: sip:sipp@127.0.0.10:5060",
      "Record-Route: <sip:127.0.0.5;lr>", "Content-Length: 4", "Max-Forwards: 70", "Subject: Performance Test",
      "Content-Type: application/sdp", "Call-ID: 1-15450@127.0.0.10", "Server: kamailio (5.6.3)",
      "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", qop=\"auth\"",
      // Values that end in blanks before the line end, and a type other than the description's.
      "Call-ID: 1-15450@127.0.0.10 ", "Call-ID: 1-15450@127.0.0.10\t", "Subject: Performance Test ",
      "Content-Type: application/sdp ", "Content-Type: message/sipfrag"};
  // The endings cover an empty line with and without a body, a blank or tab after it, line feeds
  // alone, half a line end, and no line end at all. With "abcd" the body has just the four bytes
  // that the Content-Length line among the lines above asks for.
  const std::vector<std::string> endings = {"\r\n\r\n",      "\r\n\r\nv=0\r\n", "\r\n\r\n ",   "\r\n\r\n\t",
                                            "\r\n\r\n\r\n",  "\r\n\r\n\n",      "\r\n\r\n\r", "\r\n\r",
                                            "\r\n\r\nabcd", "\r\n\n",          "\r\n",       "",
                                            "\r\nX",          "\r\n1",          "\r\n;"};
  // Names in other letter case or one letter off, such as Content-Typ and Content-Types, must not
  // be taken for the known header. "Contact: \r\n" brings its own line end, so the one added to
  // every line makes an empty line, and the headers end there.
  const std::vector<std::string> next = {"Via: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK2", "Contact: \r\n", "Contact:\r\n",
                                         "CSeq: 2 INVITE", "Cseq: 2 INVITE", "CSEQ: 2 INVITE", "Content-Typ: a/b",
                                         "Content-Types: a/b", "Call-ID : x", "Call-ID:x", "Max-Forwards:70",
                                         "X-Header: 1", "INVITE: 1", "To:<sip:b@h>", "v: SIP/2.0/UDP h", "l: 0",
                                         // Lines that begin with no letter: the line end before them is
                                         // not the one a header name follows.
                                         "1-X: 2", "-X: 2", ";lr", ",x", ";", "\xC3\xA9x: 1", "%41: 1", "+1: 2",
                                         "!x: 1", "~x: 1", "<sip:a@h>", ":x"};
  std::string request = with_lines({}, "INVITE sip:service@127.0.0.11:5060 SIP/2.0");
  // The response has a Max-Forwards before the line under test and the request has none, so for
  // that header the line is the first in one message and a repeat in the other.
  std::string response = with_lines({"Max-Forwards: 70"}, "SIP/2.0 200 OK");
  request.resize(request.size() - 2);  // the empty line taken off: the line goes last
  response.resize(response.size() - 2);
  for (const std::string& line : lines) {
    for (const std::string& after : endings) {
      SCOPED_TRACE(line + after);
      // The line comes after the From, To, Call-ID and CSeq that with_lines wrote. If it is one of
      // these, it is read as a repeat over a field already filled.
      EXPECT_EQ(difference(request + line + after), "");
      EXPECT_EQ(difference(response + line + after), "");
    }
    for (const std::string& n : next) {
      SCOPED_TRACE(line + " / " + n);
      // The next header follows directly on the line under test, so the step from one value to the
      // following name is what is compared.
      EXPECT_EQ(difference(with_lines({line, n, "Content-Length: 0"})), "");
    }
  }
}

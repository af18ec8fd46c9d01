// Parser tables for bodies: session descriptions, multipart, raw single bodies, sipfrag.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sip/parser.h"
#include "tests/sip/parser_test_util.h"

using namespace parser_test;

namespace {

using Check = std::function<void(const Parsed&)>;

// One row of a table: `text` is the whole message handed to parse(), `result` is what parse must
// report (1 for taken, 0 for refused in the tables here), and `check` then looks at the parsed
// fields. A nullptr check means that only the result is compared.
struct Case {
  const char* name;
  std::string text;
  int result;
  Check check;
};

// Runs the rows in order and puts the row's name into each failure. The ASSERT returns from this
// function, so one wrong result ends the table and the rows after it do not run; it also keeps a
// check from reading a message whose result was not the expected one. An ASSERT inside a check
// leaves only that check, and the loop goes on with the next row.
void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Parsed p = parse(c.text);
    ASSERT_EQ(p.result, c.result) << "error: " << sip_parse_error();
    // A nullptr in a row becomes an empty std::function, and calling one of those throws
    // std::bad_function_call.
    if (c.check) c.check(p);
  }
}

// Ends each line with CRLF, the last one included, so further lines can simply be appended to the
// result, as the rows do with kSdp + lines(...).
std::string lines(const std::vector<std::string>& l) {
  std::string s;
  for (const auto& x : l) s += x + "\r\n";
  return s;
}

// An INVITE carrying `body` under `type` with a correct Content-Length.
std::string with_body(const std::string& type, const std::string& body, const std::string& cseq = "1 INVITE",
                      const std::string& start = "INVITE sip:bob@127.0.0.2 SIP/2.0") {
  // The length is counted in bytes from the std::string, so a NUL inside the body counts too.
  // `cseq` is pasted into its header line as it stands, which lets a caller add headers behind it:
  // "1 INVITE\r\nAllow: ..." puts an Allow line between CSeq and Content-Type.
  return request({"CSeq: " + cseq, "Content-Type: " + type, "Content-Length: " + std::to_string(body.size())},
                 body, start);
}

// The order of these lines is part of the tests. The fmtp line stands between the two rtpmap lines
// and goes to its own array, so the attribute indexes are 0 for rtpmap:0, 1 for rtpmap:101, 2 for
// ptime and 3 for sendrecv. Adding or moving an a= line shifts the indexes that the checks use.
const std::string kSdp = lines({"v=0", "o=alice 2890844526 2890844527 IN IP4 10.0.0.1", "s=Call",
                                "c=IN IP4 10.0.0.1", "t=0 0", "m=audio 49170 RTP/AVP 0 8 101",
                                "a=rtpmap:0 PCMU/8000", "a=fmtp:0 annexb=no", "a=rtpmap:101 telephone-event/8000",
                                "a=ptime:20", "a=sendrecv"});

// Each accepted row checks where a line of the description ends up: lines before the first m=
// belong to the session, lines after an m= to that media. The refused rows each break one rule of
// order, presence or number range.
TEST(ParserSdp, Table) {
  std::vector<Case> cases = {
      {"offer", with_body("application/sdp", kSdp), 1,
       [](const Parsed& p) {
         const SipSdp& s = p.msg->sdp;
         EXPECT_EQ(p.content().kind, SIP_CONTENT_SDP);
         EXPECT_STREQ(s.version, "0");
         EXPECT_STREQ(s.origin.user, "alice");
         EXPECT_STREQ(s.origin.session_id, "2890844526");
         EXPECT_STREQ(s.origin.version, "2890844527");
         EXPECT_STREQ(s.origin.net_type, "IN");
         EXPECT_STREQ(s.origin.addr_type, "IP4");
         EXPECT_STREQ(s.origin.address, "10.0.0.1");
         EXPECT_STREQ(s.session_name, "Call");
         EXPECT_STREQ(s.connection.address, "10.0.0.1");
         EXPECT_STREQ(s.time_start, "0");
         EXPECT_STREQ(s.time_stop, "0");
         const SipSdpMedia& m = s.media[0];
         EXPECT_STREQ(m.media, "audio");
         EXPECT_EQ(m.port, 49170);
         EXPECT_STREQ(m.protocol, "RTP/AVP");
         EXPECT_STREQ(m.payload_types[0], "0");
         EXPECT_STREQ(m.payload_types[2], "101");
         // The m= line lists three payload types, so slot 3 must be an empty string; that is how
         // the end of the list shows in these arrays. The same holds for attributes[4] and
         // media[1] below.
         EXPECT_STREQ(m.payload_types[3], "");
         EXPECT_STREQ(m.attributes[0].name, "rtpmap");
         EXPECT_EQ(m.attributes[0].payload_type, 0);
         EXPECT_STREQ(m.attributes[0].encoding, "PCMU");
         EXPECT_EQ(m.attributes[0].clock_rate, 8000);
         EXPECT_EQ(m.fmtp[0].payload_type, 0);
         EXPECT_STREQ(m.fmtp[0].params, "annexb=no");
         EXPECT_STREQ(m.attributes[1].encoding, "telephone-event");
         EXPECT_STREQ(m.attributes[2].name, "ptime");
         EXPECT_STREQ(m.attributes[2].value, "20");
         EXPECT_STREQ(m.attributes[3].name, "sendrecv");
         EXPECT_STREQ(m.attributes[4].name, "");
         EXPECT_STREQ(s.media[1].media, "");
       }},
      {"attributes we do not use are skipped",
       with_body("application/sdp",
                 kSdp + lines({"a=rtcp:49171 IN IP4 10.0.0.1", "a=ssrc:1 cname:x@y", "a=fmtp:96 mode-set=0,2,5",
                               "a=extmap-allow-mixed", "a=rtcp-mux"})),
       1,
       [](const Parsed& p) {
         const SipSdpMedia& m = p.msg->sdp.media[0];
         // kSdp fills attribute slots 0 to 3. Of the added lines, rtcp, ssrc and
         // extmap-allow-mixed must take no slot, so rtcp-mux lands in slot 4 although it comes
         // last. The text has two fmtp lines in all, which leaves fmtp slot 3 empty.
         EXPECT_STREQ(m.attributes[4].name, "rtcp-mux");
         EXPECT_STREQ(m.fmtp[3].params, "");
       }},
      {"hold", with_body("application/sdp",
                         lines({"v=0", "o=- 1 2 IN IP4 h", "s=-", "t=0 0", "m=audio 5004 RTP/AVP 0",
                                "c=IN IP4 0.0.0.0", "a=sendonly"})),
       1,
       [](const Parsed& p) {
         // This c= line follows the m= line, so it is stored with the media and not in
         // sdp.connection. The description has no session-level c= at all, which is accepted
         // because the media brings its own.
         EXPECT_STREQ(p.msg->sdp.media[0].connection[0].address, "0.0.0.0");
         EXPECT_STREQ(p.msg->sdp.media[0].attributes[0].name, "sendonly");
       }},
      {"connection with TTL", with_body("application/sdp",
                                        lines({"v=0", "o=- 1 2 IN IP4 h", "s=-", "c=IN IP4 224.2.1.1/127/3",
                                               "m=audio 5004/2 RTP/AVP 0"})),
       1,
       [](const Parsed& p) {
         EXPECT_EQ(p.msg->sdp.connection.ttl, 127);
         EXPECT_EQ(p.msg->sdp.connection.ttl_flag, 3);
         EXPECT_EQ(p.msg->sdp.media[0].port_count, 2);
       }},
      {"two media, session attribute, bandwidth",
       with_body("application/sdp", lines({"v=0", "o=- 1 2 IN IP4 h", "s=-", "b=AS:64", "a=recvonly", "t=0 0",
                                           "m=audio 5004 RTP/AVP 0", "m=video 5006 RTP/AVP 97", "b=TIAS:256000"})),
       1,
       [](const Parsed& p) {
         // b=AS:64 and a=recvonly stand before the first m= line and so belong to the session.
         // b=TIAS:256000 follows the video line and must be found under media[1], not under the
         // session or the audio media.
         EXPECT_STREQ(p.msg->sdp.bandwidth[0].modifier, "AS");
         EXPECT_EQ(p.msg->sdp.bandwidth[0].value, 64);
         EXPECT_STREQ(p.msg->sdp.attributes[0].name, "recvonly");
         EXPECT_STREQ(p.msg->sdp.media[1].media, "video");
         EXPECT_EQ(p.msg->sdp.media[1].bandwidth[0].value, 256000);
       }},
      {"media line with an empty port field refused",
       with_body("application/sdp", lines({"v=0", "o=- 1 2 IN IP4 h", "s=-", "t=0 0", "m=audio  RTP/AVP 0 12"})), 0,
       nullptr},
      {"z= line refused", with_body("application/sdp", kSdp + "z=2882844526 -1h\r\n"), 0, nullptr},
      {"no media refused", with_body("application/sdp", lines({"v=0", "o=- 1 2 IN IP4 h", "s=-", "t=0 0"})), 0,
       nullptr},
      {"no session line and no media c= refused",
       with_body("application/sdp", lines({"v=0", "o=- 1 2 IN IP4 h", "s=-", "m=audio 1 RTP/AVP 0"})), 0, nullptr},
      {"o= before v= refused", with_body("application/sdp", lines({"o=- 1 2 IN IP4 h", "v=0", "s=-"})), 0, nullptr},
      {"port above 2^31-1 refused",
       with_body("application/sdp", lines({"v=0", "o=- 1 2 IN IP4 h", "s=-", "t=0 0", "m=audio 9999999999 RTP/AVP 0"})),
       0, nullptr},
      {"origin user longer than its field is cut",
       with_body("application/sdp", lines({"v=0", "o=" + std::string(30, 'u') + " 1 2 IN IP4 h", "s=-", "t=0 0",
                                           "m=audio 1 RTP/AVP 0"})),
       1, nullptr},
      {"six media keep five",
       with_body("application/sdp",
                 lines({"v=0", "o=- 1 2 IN IP4 h", "s=-", "t=0 0", "m=audio 1 RTP/AVP 0", "m=audio 2 RTP/AVP 0",
                        "m=audio 3 RTP/AVP 0", "m=audio 4 RTP/AVP 0", "m=audio 5 RTP/AVP 0", "m=audio 6 RTP/AVP 0",
                        "a=sendonly", "a=rtpmap:0 PCMU/8000", "a=fmtp:0 " + std::string(150, 'f')})),
       1,
       [](const Parsed& p) {
         // The m= lines use ports 1 to 6, so port 5 in the last slot shows that the first five
         // were kept. The a= lines after the sixth m= belong to the dropped media; if they were
         // attached to the fifth instead, its attribute slot 0 would not be empty.
         EXPECT_EQ(p.msg->sdp.media[4].port, 5);
         EXPECT_STREQ(p.msg->sdp.media[4].attributes[0].name, "");
       }},
      {"description under another content type is not stored", with_body("text/plain", kSdp), 1,
       [](const Parsed& p) {
         // With text/plain the same bytes are kept as one raw part and the description fields stay
         // empty. The Content-Type decides this, not what the body looks like.
         EXPECT_STREQ(p.msg->sdp.version, "");
         EXPECT_EQ(p.msg->part_count, 1);
       }},
      {"description without Content-Type ends the parse with success",
       request({"Content-Length: " + std::to_string(kSdp.size())}, kSdp), 1,
       [](const Parsed& p) { EXPECT_STREQ(p.msg->sdp.version, ""); }},
  };
  run_cases(cases);
}

// Line ends and control characters of a description, at every place within and across the
// eight-byte blocks the line reader takes at a time.
TEST(ParserSdp, LineEndsAndControlCharacters) {
  // Only the s= line between `head` and `tail` varies. The c= line stands under the m= line, so
  // the description is complete whatever the session name holds, and a refusal can only come from
  // the name.
  const std::string head = "v=0\r\no=- 1 2 IN IP4 h\r\n";
  const std::string tail = "t=0 0\r\nm=audio 5004 RTP/AVP 0\r\nc=IN IP4 127.0.0.1\r\n";
  // Builds the message through with_body, so Content-Length follows the size of the name line and
  // a NUL in it is counted like any other byte.
  auto with_name = [&](const std::string& name_line) {
    return with_body("application/sdp", head + name_line + tail);
  };
  // A control character at each offset of a session name of 40 characters (across the blocks
  // of sixteen and eight bytes the line reader takes at a time): refused, also behind a tab in
  // the same block; a tab or a byte above 0x7F there is text.
  for (size_t at = 0; at < 40; ++at) {
    SCOPED_TRACE(at);
    for (char bad : {'\x01', '\0', '\x1f', '\r', '\n'}) {
      // A lone LF only splits the line: "s=nn..." then a line that is no description line
      // (at the last place, an empty line, which is allowed).
      if (bad == '\n' && at == 39) continue;
      std::string name(40, 'n');
      // A CR at offset 39 is not left out like the LF is: the line then ends in CR CR LF, which
      // must be refused as well.
      name[at] = bad;
      Parsed p = parse(with_name("s=" + name + "\r\n"));
      EXPECT_EQ(p.result, 0) << static_cast<int>(bad);
    }
    // Puts a control character `d` bytes behind a tab, so that finding the permitted tab must not
    // end the search. Fifteen is the farthest that two bytes can lie apart in one block of
    // sixteen, and sixteen puts them in different blocks. Pairs that would leave the name are
    // skipped: with d = 16 the tab goes up to offset 23.
    for (size_t d : {1u, 5u, 15u, 16u}) {
      if (at + d >= 40) continue;
      std::string name(40, 'n');
      name[at] = '\t';
      name[at + d] = '\x01';
      Parsed p = parse(with_name("s=" + name + "\r\n"));
      EXPECT_EQ(p.result, 0) << d;
    }
    for (char good : {'\t', '\x80', '\xff'}) {
      std::string name(40, 'n');
      name[at] = good;
      Parsed p = parse(with_name("s=" + name + "\r\n"));
      ASSERT_EQ(p.result, 1) << sip_parse_error();
      // session_name is an array, so sizeof gives its capacity and one byte of that is the
      // terminator. If 40 characters fit, substr returns the whole name, and the line holds for
      // either size.
      EXPECT_EQ(std::string(p.msg->sdp.session_name), name.substr(0, sizeof p.msg->sdp.session_name - 1));  // cut to the field
    }
  }
  std::vector<Case> cases = {
      {"LF alone ends lines",
       with_body("application/sdp", "v=0\no=- 1 2 IN IP4 h\ns=-\nt=0 0\nm=audio 5004 RTP/AVP 0\nc=IN IP4 127.0.0.1\n"),
       1, [](const Parsed& p) { EXPECT_STREQ(p.msg->sdp.media[0].connection[0].address, "127.0.0.1"); }},
      {"CR at the very end of the body ends the last line",
       with_body("application/sdp", head + "s=-\r\n" + tail + "a=sendonly\r"), 1,
       [](const Parsed& p) { EXPECT_STREQ(p.msg->sdp.media[0].attributes[0].name, "sendonly"); }},
      {"last line without line end", with_body("application/sdp", head + "s=-\r\n" + tail + "a=recvonly"), 1,
       [](const Parsed& p) { EXPECT_STREQ(p.msg->sdp.media[0].attributes[0].name, "recvonly"); }},
      {"CR CR LF refused", with_body("application/sdp", head + "s=-\r\r\n" + tail), 0, nullptr},
      {"blank lines between and after", with_body("application/sdp", head + "\r\ns=-\r\n\r\n" + tail + "\r\n\r\n"),
       1, [](const Parsed& p) { EXPECT_STREQ(p.msg->sdp.session_name, "-"); }},
      {"fields across eight-byte blocks",
       with_body("application/sdp", "v=0\r\no=someone 123456789012345 9 IN IP4 host.example.net\r\ns=-\r\n" + tail),
       1,
       [](const Parsed& p) {
         // Counted from the start of the o= line, "someone" takes bytes 2 to 8, the session id
         // bytes 10 to 24, "IP4" bytes 31 to 33 and the address bytes 35 to 50. Each of them
         // crosses a multiple of eight, so a field must be put together from more than one block.
         const SipSdpOrigin& o = p.msg->sdp.origin;
         EXPECT_STREQ(o.user, "someone");
         EXPECT_STREQ(o.session_id, "123456789012345");
         EXPECT_STREQ(o.version, "9");
         EXPECT_STREQ(o.address, "host.example.net");
       }},
      {"two blanks in an origin refused",
       with_body("application/sdp", "v=0\r\no=-  1 2 IN IP4 h\r\ns=-\r\n" + tail), 0, nullptr},
  };
  run_cases(cases);
}

// Builds a multipart body with the fixed boundary b0undary. Each `headers` string must end its own
// lines with CRLF, because only the blank line after them is added here. The CRLF written after
// each body is what the checks find as two extra bytes in part lengths. With `close` false the
// text stops after the last body.
std::string multipart(const std::vector<std::pair<std::string, std::string>>& parts, bool close = true) {
  std::string s;
  for (const auto& [headers, body] : parts) s += "--b0undary\r\n" + headers + "\r\n" + body + "\r\n";
  if (close) s += "--b0undary--\r\n";
  return s;
}

TEST(ParserMultipart, Table) {
  const auto sdp_and_text = multipart({{"Content-Type: application/sdp\r\n", kSdp},
                                       {"Content-Type: text/plain\r\nContent-Disposition: render\r\n", "hi"}});
  std::vector<Case> cases = {
      {"INVITE: SDP part parsed, text part kept", with_body("multipart/mixed;boundary=b0undary", sdp_and_text), 1,
       [](const Parsed& p) {
         EXPECT_EQ(p.content().kind, SIP_CONTENT_MULTIPART);
         EXPECT_STREQ(p.content().boundary, "b0undary");
         // In an INVITE the application/sdp part fills msg->sdp and takes no slot in `parts`. The
         // text part, second in the message, is therefore parts[0] and the count is 1.
         EXPECT_EQ(p.msg->sdp.media[0].port, 49170);
         ASSERT_EQ(p.msg->part_count, 1);
         const SipBodyPart& part = p.msg->parts[0];
         EXPECT_STREQ(part.content_type, "text/plain");
         EXPECT_STREQ(part.disposition, "render");
         ASSERT_EQ(part.length, 4);  // the line end before the delimiter belongs to the body
         EXPECT_EQ(std::string(part.body, 4), "hi\r\n");
         // A part header that is absent is reported as a null pointer and not as an empty string,
         // so readers of a part must test for null first.
         EXPECT_EQ(part.language, nullptr);
       }},
      {"INVITE whose Allow lists other methods after its CSeq: SDP part still parsed",
       with_body("multipart/mixed;boundary=b0undary", sdp_and_text,
                 "1 INVITE\r\nAllow: INVITE, ACK, BYE, CANCEL, MESSAGE, UPDATE"),
       1,
       [](const Parsed& p) {
         // The methods in Allow, MESSAGE among them, must not change how the body is treated: a
         // MESSAGE would keep the SDP as a part, giving a count of 2 and no parsed media.
         EXPECT_EQ(p.msg->sdp.media[0].port, 49170);
         ASSERT_EQ(p.msg->part_count, 1);
         EXPECT_STREQ(p.msg->parts[0].content_type, "text/plain");
       }},
      {"MESSAGE: both parts kept",
       with_body("multipart/mixed;boundary=\"b0undary\"", sdp_and_text, "1 MESSAGE", "MESSAGE sip:b@h SIP/2.0"), 1,
       [](const Parsed& p) {
         ASSERT_EQ(p.msg->part_count, 2);
         EXPECT_STREQ(p.msg->parts[0].content_type, "application/sdp");
         // The two extra bytes are the CRLF that multipart() writes after the body. The part is
         // compared by length and memcmp, so no terminator is assumed, and msg->sdp stays empty
         // because a MESSAGE keeps the SDP as plain bytes.
         EXPECT_EQ(p.msg->parts[0].length, static_cast<int>(kSdp.size() + 2));
         EXPECT_EQ(std::memcmp(p.msg->parts[0].body, kSdp.data(), kSdp.size()), 0);
         EXPECT_STREQ(p.msg->sdp.version, "");
       }},
      {"part Content-Length used, but never beyond the bytes held",
       with_body("multipart/mixed;boundary=b0undary",
                 multipart({{"Content-Type: text/plain\r\nContent-Length: 2\r\n", "hello"},
                            {"Content-Type: text/plain\r\nContent-Length: 999\r\n", "abc"}})),
       1,
       [](const Parsed& p) {
         ASSERT_EQ(p.msg->part_count, 2);
         // The first part's own length cuts "hello" to 2 bytes. The second claims 999 but holds
         // only "abc" and the CRLF before the delimiter, so it must report 5.
         EXPECT_EQ(p.msg->parts[0].length, 2);
         EXPECT_EQ(p.msg->parts[1].length, 5);
       }},
      {"part without body", with_body("multipart/mixed;boundary=b0undary", multipart({{"Content-Type: text/plain\r\n", ""}})),
       1, [](const Parsed& p) { EXPECT_EQ(p.msg->part_count, 1); }},
      {"six parts keep five",
       with_body("multipart/mixed;boundary=b0undary",
                 multipart({{"Content-Type: text/plain\r\n", "1"}, {"Content-Type: text/plain\r\n", "2"},
                            {"Content-Type: text/plain\r\n", "3"}, {"Content-Type: text/plain\r\n", "4"},
                            {"Content-Type: text/plain\r\n", "5"}, {"Content-Type: text/plain\r\n", "6"}})),
       1,
       [](const Parsed& p) {
         ASSERT_EQ(p.msg->part_count, 5);
         EXPECT_EQ(p.msg->parts[4].body[0], '5');
         for (int i = 0; i < 5; ++i) {
           // A part's body points into part_area inside the message. Both ends are checked for
           // each kept part, since a start within the area says nothing about whether its length
           // runs past the end.
           EXPECT_GE(p.msg->parts[i].body, p.msg->part_area);
           EXPECT_LE(p.msg->parts[i].body + p.msg->parts[i].length, p.msg->part_area + SIP_PART_AREA_SIZE);
         }
       }},
      {"preamble refused", with_body("multipart/mixed;boundary=b0undary", "preamble\r\n" + sdp_and_text), 0, nullptr},
      {"boundary in another case does not delimit",
       with_body("multipart/mixed;boundary=b0undary", "--B0UNDARY\r\n\r\nx\r\n--b0undary--\r\n"), 0, nullptr},
      {"no close delimiter", with_body("multipart/mixed;boundary=b0undary",
                                       multipart({{"Content-Type: text/plain\r\n", "x"}}, false)),
       1, [](const Parsed& p) { EXPECT_EQ(p.msg->part_count, 1); }},
      {"multipart without boundary refused", with_body("multipart/mixed;charset=x", "--a\r\n\r\nx\r\n"), 0, nullptr},
  };
  run_cases(cases);
}

TEST(ParserRawBody, Table) {
  std::vector<Case> cases = {
      {"MESSAGE text/plain",
       request({"CSeq: 2 MESSAGE", "Content-Type: text/plain;charset=UTF-8", "Content-Language: de",
                "Content-Length: 5"},
               "hello", "MESSAGE sip:b@h SIP/2.0"),
       1,
       [](const Parsed& p) {
         ASSERT_EQ(p.msg->part_count, 1);
         const SipBodyPart& part = p.msg->parts[0];
         // The single body is copied to the very start of part_area, and the part's strings point
         // into the same area. They live only as long as the parsed message does.
         EXPECT_EQ(part.body, p.msg->part_area);
         EXPECT_EQ(part.length, 5);
         EXPECT_EQ(std::string(part.body, 5), "hello");
         EXPECT_EQ(part.content_type, p.msg->part_area + 5);  // the MIME texts follow the body
         EXPECT_STREQ(part.content_type, "text/plain;charset=UTF-8");
         EXPECT_STREQ(part.language, "de");
         EXPECT_EQ(part.disposition, nullptr);
       }},
      {"body without Content-Length takes every byte",
       request({"Content-Type: application/dtmf-relay"}, "Signal=5\r\nDuration=160\r\n", "INFO sip:b@h SIP/2.0"), 1,
       [](const Parsed& p) {
         ASSERT_EQ(p.msg->part_count, 1);
         // Without a Content-Length the body runs to the end of the text: 10 bytes for the Signal
         // line and 14 for the Duration line, 24 in all.
         EXPECT_EQ(p.msg->parts[0].length, static_cast<int>(std::strlen("Signal=5\r\nDuration=160\r\n")));
         EXPECT_EQ(p.content().kind, SIP_CONTENT_PART);
       }},
      {"Content-Length shorter than the body cuts it",
       request({"Content-Type: text/plain", "Content-Length: 3"}, "abcdef"), 1,
       [](const Parsed& p) {
         ASSERT_EQ(p.msg->part_count, 1);
         EXPECT_EQ(p.msg->parts[0].length, 3);
         EXPECT_STREQ(p.msg->parts[0].content_type, "text/plain");
         // The type text starts right behind the 3 bytes that are kept, not behind the 6 that were
         // sent, so its place follows the cut length.
         EXPECT_EQ(p.msg->parts[0].content_type, p.msg->part_area + 3);
       }},
      {"Content-Length longer than the body fails", request({"Content-Type: text/plain", "Content-Length: 7"}, "abcdef"),
       0, nullptr},
      {"MESSAGE with another kind keeps no part",
       request({"CSeq: 2 MESSAGE", "Content-Length: 5", "Content-Type: message/sipfrag"}, "hello",
               "MESSAGE sip:b@h SIP/2.0"),
       1, [](const Parsed& p) { EXPECT_EQ(p.msg->part_count, 0); }},
      {"sipfrag line", request({"Event: refer", "Content-Type: message/sipfrag", "Content-Length: 16"},
                               "SIP/2.0 200 OK\r\n", "NOTIFY sip:b@h SIP/2.0"),
       1,
       [](const Parsed& p) {
         EXPECT_EQ(p.content().kind, SIP_CONTENT_SIPFRAG);
         // Content-Length 16 is the 14 characters of the status line plus CRLF. The line end is
         // dropped in body_text, and the body is not kept as a part as well.
         EXPECT_STREQ(p.msg->body_text, "SIP/2.0 200 OK");
         EXPECT_EQ(p.msg->part_count, 0);
       }},
      {"sipfrag longer than the body text is cut", request({"Content-Type: message/sipfrag"}, std::string(100, 'x')), 1,
       nullptr},
      {"Content-Length 0 with trailing bytes", request({"Content-Length: 0"}, "garbage"), 1,
       [](const Parsed& p) { EXPECT_EQ(p.msg->part_count, 0); }},
  };
  run_cases(cases);
}

}  // namespace

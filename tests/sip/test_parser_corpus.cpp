// Real messages captured from sipp, baresip and kamailio (tests/data/sip): every one parses
// and the fields the user agent reads match the text, read here by a separate, simple reader.
// The RFC 4475 torture messages are parsed without harm, the malformed ones refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "sip/parser.h"
#include "tests/sip/parser_test_util.h"
#include "tests/support/need.h"

using namespace parser_test;
namespace fs = std::filesystem;

namespace {

// Opens the file in binary so that CRLF and odd bytes reach the parser unchanged. A file that
// cannot be opened gives an empty string and no error.
std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// A missing directory gives an empty list, where directory_iterator would throw; the callers then
// decide what an empty list means. The sort is needed because the iterator's order is unspecified,
// and it keeps runs comparable.
std::vector<fs::path> files_in(const fs::path& dir, const std::string& ext) {
  std::vector<fs::path> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file() && e.path().extension() == ext) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

// The value of the first header of that name (long or compact), or "".
std::string header(const std::string& text, const std::string& names) {
  // `names` is a piece of a regular expression, such as "Call-ID|i". The CRLF in front ties the
  // match to the start of a line, so the compact "i" cannot match the end of a longer name, and
  // the start line is never taken for a header.
  std::regex re("\r\n(?:" + names + ")[ \t]*:[ \t]*([^\r\n]*)", std::regex::icase);
  std::smatch m;
  // Stops at the blank line so that text in the body cannot pass for a header. If there is no
  // blank line, find gives npos and the whole text is searched.
  std::string head = text.substr(0, text.find("\r\n\r\n"));
  return std::regex_search(head, m, re) ? m[1].str() : "";
}

std::string param(const std::string& value, const std::string& name) {
  std::smatch m;
  std::regex re(";[ ]*" + name + "=([^;,>\\s]+)", std::regex::icase);
  return std::regex_search(value, m, re) ? m[1].str() : "";
}

const fs::path kCorpus = fs::path(DUVRA_SOURCE_DIR) / "tests/data/sip";

TEST(ParserCorpus, EveryCapturedMessageParsesIntoTheRightFields) {
  auto files = files_in(kCorpus, ".sip");
  // Without this minimum an empty or missing directory would let the loop run zero times. The
  // counters declared next do the same for the blocks below that only some messages reach.
  ASSERT_GE(files.size(), 20u) << "corpus missing in " << kCorpus;
  int sdp_bodies = 0, challenges = 0, messages = 0;
  for (const auto& f : files) {
    SCOPED_TRACE(f.filename().string());
    std::string text = read_file(f);
    Parsed p = parse(text);
    ASSERT_EQ(p.result, 1) << sip_parse_error();
    const SipGeneralHeaders& g = p.general();
    bool response = text.rfind("SIP/2.0 ", 0) == 0;
    EXPECT_EQ(p.msg->kind, response ? SIP_PARSED_RESPONSE : SIP_PARSED_REQUEST);
    if (response) {
      // "SIP/2.0 " is 8 characters long, so the status code is the three characters from offset 8:
      // "SIP/2.0 200 OK" gives 200.
      EXPECT_EQ(p.resp().status_code, std::stoi(text.substr(8, 3)));
    } else {
      std::string method = text.substr(0, text.find(' '));
      EXPECT_STREQ(sip_method_name(p.req().method), method.c_str());
    }
    EXPECT_EQ(g.call_id, header(text, "Call-ID|i"));
    std::string cseq = header(text, "CSeq");
    // stol stops at the blank, so "1 INVITE" gives 1; the method is the rest of the value after
    // that blank.
    EXPECT_EQ(g.cseq.number, std::stol(cseq));
    EXPECT_STREQ(sip_method_name(g.cseq.method), cseq.substr(cseq.find(' ') + 1).c_str());
    std::string via = header(text, "Via|v");
    EXPECT_EQ(g.via[0].branch, param(via, "branch"));
    // Holds for the whole corpus: a capture whose topmost Via gives another transport value fails
    // here, so adding one means deriving the expected value from the text.
    EXPECT_EQ(g.via[0].transport, 1);
    EXPECT_EQ(g.from.tag, param(header(text, "From|f"), "tag"));
    EXPECT_EQ(g.to.tag, param(header(text, "To|t"), "tag"));
    // regex_replace returns its input unchanged when nothing matches. A From without a user part
    // in a sip: URI would therefore leave the whole header value as the expected user, and the
    // comparison would fail.
    std::string from_user = std::regex_replace(header(text, "From|f"), std::regex(".*sip:([^@>;]*)@.*"), "$1");
    EXPECT_EQ(g.from.uri.user, from_user);
    std::string cl = header(text, "Content-Length|l");
    if (!cl.empty()) {
      EXPECT_EQ(p.content().body_length, std::stoi(cl));
    }
    std::string ctype = header(text, "Content-Type|c");
    // An exact comparison: a type written with parameters or in another case skips this block and
    // is not counted in sdp_bodies.
    if (ctype == "application/sdp") {
      ++sdp_bodies;
      std::smatch m;
      // `body` is a named string because the matches in `m` refer into it; regex_search does not
      // accept a temporary for that reason. The 4 skips the blank line's CRLF CRLF.
      std::string body = text.substr(text.find("\r\n\r\n") + 4);
      ASSERT_TRUE(std::regex_search(body, m, std::regex("m=audio ([0-9]+) RTP/AVP ([0-9]+)")));
      EXPECT_EQ(p.msg->sdp.media[0].port, std::stoi(m[1].str()));
      EXPECT_EQ(p.msg->sdp.media[0].payload_types[0], m[2].str());
      ASSERT_TRUE(std::regex_search(body, m, std::regex("c=IN IP4 ([0-9.]+)")));
      // The reader takes the first c= line of the body, while the parser side reads the session's
      // connection. The captured descriptions must therefore carry a c= line before their first m=
      // line.
      EXPECT_EQ(p.msg->sdp.connection.address, m[1].str());
      // Expects each captured description to open its media attributes with an rtpmap at 8000. A
      // capture that puts another stored attribute first, such as ptime, would need a looser
      // check.
      EXPECT_STREQ(p.msg->sdp.media[0].attributes[0].name, "rtpmap");
      EXPECT_EQ(p.msg->sdp.media[0].attributes[0].clock_rate, 8000);
      bool hold = body.find("a=sendonly") != std::string::npos;
      bool found = false;
      // Looks through the whole array, unused slots too; those hold an empty name and cannot
      // match. Comparing with `hold` checks both directions, so a sendonly that is not in the text
      // fails as well.
      for (const auto& a : p.msg->sdp.media[0].attributes) found |= std::string(a.name) == "sendonly";
      EXPECT_EQ(found, hold);
    }
    std::string challenge = header(text, "WWW-Authenticate");
    if (!challenge.empty()) {
      ++challenges;
      ASSERT_EQ(p.resp().www_auth_count, 1);
      std::smatch m;
      ASSERT_TRUE(std::regex_search(challenge, m, std::regex("nonce=\"([^\"]*)\"")));
      EXPECT_EQ(p.resp().www_auth[0].nonce, m[1].str());
      ASSERT_TRUE(std::regex_search(challenge, m, std::regex("realm=\"([^\"]*)\"")));
      EXPECT_EQ(p.resp().www_auth[0].realm, m[1].str());
    }
    if (!response && p.req().method == SIP_METHOD_MESSAGE) {
      ++messages;
      std::string body = text.substr(text.find("\r\n\r\n") + 4);
      ASSERT_EQ(p.msg->part_count, 1);
      // The body is rebuilt from pointer and length, so line ends and NUL bytes are part of the
      // comparison.
      EXPECT_EQ(std::string(p.msg->parts[0].body, p.msg->parts[0].length), body);
      EXPECT_EQ(p.msg->parts[0].content_type, ctype);
    }
    if (response && g.cseq.method == SIP_METHOD_REGISTER && p.resp().status_code == 200) {
      std::string contact = header(text, "Contact|m");
      // Only a 200 to a REGISTER is looked at, and only if its Contact has an expires parameter.
      // Without this test stoi would throw on the empty string.
      if (!param(contact, "expires").empty()) {
        EXPECT_EQ(g.contact[0].expires.kind, SIP_EXPIRY_SECONDS);
        EXPECT_EQ(g.contact[0].expires.seconds, std::stoi(param(contact, "expires")));
      }
    }
  }
  // These blocks ran only for messages that fit them. The minimums make the test fail if the
  // corpus loses its descriptions, its challenge or its MESSAGE.
  EXPECT_GE(sdp_bodies, 3);
  EXPECT_GE(challenges, 1);
  EXPECT_GE(messages, 1);
}

TEST(ParserCorpus, TortureMessagesDoNoHarm) {
  fs::path dir = fs::path(DUVRA_TESTDATA_DIR) / "rfc4475";
  auto files = files_in(dir, ".dat");
  auto more = files_in(dir / "variants", ".dat");
  files.insert(files.end(), more.begin(), more.end());
  DUVRA_NEED(!files.empty(), "test data: torture messages in " << dir);
  for (const auto& f : files) {
    SCOPED_TRACE(f.filename().string());
    Parsed p = parse(read_file(f));
    // For the files at large either verdict is accepted, but the status stored in the message must
    // agree with the returned result. The two lists below then fix the verdict for named files.
    EXPECT_EQ(p.msg->status, p.result == 1 ? SIP_PARSE_OK : SIP_PARSE_FAILED);
  }
  // Malformed in ways this parser must refuse: lengths and numbers that do not fit.
  for (const char* name :
       {"clerr.dat", "bigcode.dat", "scalar02.dat", "scalarlg.dat", "ncl.dat", "badinv01.dat", "lwsruri.dat"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(parse(read_file(dir / name)).result, 0);
  }
  // Valid ones within this parser's forms.
  for (const char* name : {"dblreq.dat", "mpart01.dat", "noreason.dat", "transports.dat", "lwsdisp.dat"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(parse(read_file(dir / name)).result, 1) << sip_parse_error();
  }
}

// Every valid message of RFC 4475 (sections 3.1.1 and 3.3) parses; the fields a user agent
// reads hold what the text says, long values cut to their fields.
TEST(ParserCorpus, ValidTortureMessagesParseIntoTheirFields) {
  fs::path dir = fs::path(DUVRA_TESTDATA_DIR) / "rfc4475";
  DUVRA_NEED(fs::exists(dir / "wsinv.dat"), "test data " << (dir / "wsinv.dat"));
  // This loop uses EXPECT so that one run shows each file that is refused. The files of the table
  // below are all in this list too; the table adds only what their fields must hold.
  for (const char* name :
       {"wsinv.dat", "intmeth.dat", "esc01.dat", "escnull.dat", "esc02.dat", "lwsdisp.dat", "longreq.dat",
        "dblreq.dat", "semiuri.dat", "transports.dat", "mpart01.dat", "unreason.dat", "noreason.dat",
        "inv2543.dat", "unkscm.dat", "novelsc.dat", "unksm2.dat", "bext01.dat", "mismatch01.dat", "cparam01.dat",
        "cparam02.dat", "regescrt.dat", "sdp01.dat", "zeromf.dat", "regaut01.dat", "invut.dat", "insuf.dat"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(parse(read_file(dir / name)).result, 1) << sip_parse_error();
  }
  struct Case {
    const char* file;
    std::function<void(const Parsed&)> check;
  };
  const Case cases[] = {
      // Folded lines, blanks around ":" and "=", quoted text with escaped quotes.
      {"wsinv.dat",
       [](const Parsed& p) {
         EXPECT_EQ(p.req().method, SIP_METHOD_INVITE);
         EXPECT_STREQ(p.general().to.tag, "1918181833n");
         EXPECT_STREQ(p.general().from.tag, "98asjd8");
         EXPECT_STREQ(p.general().to.uri.host, "chair-dnrc.example.com");
         EXPECT_EQ(p.general().cseq.number, 9);
         EXPECT_EQ(p.general().cseq.method, SIP_METHOD_INVITE);
         EXPECT_STREQ(p.general().via[0].host, "192.0.2.2");
         EXPECT_STREQ(p.general().via[0].branch, "390skdjuw");
         EXPECT_STREQ(p.general().via[1].host, "spindle.example.com");
         EXPECT_STREQ(p.general().via[2].branch, "z9hG4bK30239");
         EXPECT_STREQ(p.general().call_id, "wsinv.ndaksdj@192.0.2.1");
       }},
      // Marks in the method, the user part (with a password), the Call-ID and the tags.
      {"intmeth.dat",
       [](const Parsed& p) {
         // A method the parser has no value for does not make the request fail; it is reported as
         // SIP_METHOD_NONE and the other fields are still filled.
         EXPECT_EQ(p.req().method, SIP_METHOD_NONE);
         EXPECT_STREQ(p.req().request_uri.host, "example.com");
         EXPECT_STREQ(p.general().call_id, "intmeth.word%ZK-!.*_+'@word`~)(><:\\/\"][?}{");
         EXPECT_STREQ(p.general().from.tag, "_token~1'+`*%!-.");
         EXPECT_STREQ(p.general().via[0].branch, "z9hG4bK-.!%66*_+`'~");
       }},
      {"semiuri.dat",
       [](const Parsed& p) {
         // The user field holds 23 characters.
         EXPECT_STREQ(p.req().request_uri.user, "user;par=u%40example.ne");
         // The user part keeps %40 as written. Only the real @ ends it, so the host is found
         // correctly even though the user before it was cut.
         EXPECT_STREQ(p.req().request_uri.host, "example.com");
       }},
      // Values longer than their fields are cut to them.
      {"longreq.dat",
       [](const Parsed& p) {
         // A length of exactly sizeof - 1 shows that the field is full and still terminated. The
         // next check shows that the beginning of the value is what was kept.
         EXPECT_EQ(std::strlen(p.general().call_id), sizeof p.general().call_id - 1);
         EXPECT_EQ(std::string(p.general().call_id).rfind("longreq.onereallyreally", 0), 0u);
         EXPECT_EQ(std::strlen(p.general().to.display_name), sizeof p.general().to.display_name - 1);
         EXPECT_STREQ(p.general().via[0].host, "sip33.example.com");
       }},
      {"unreason.dat", [](const Parsed& p) { EXPECT_EQ(p.resp().status_code, 200); }},
      // Other URI schemes: nothing of the URI is kept, the rest of the message is.
      {"unkscm.dat",
       [](const Parsed& p) {
         EXPECT_STREQ(p.req().request_uri.host, "");
         EXPECT_STREQ(p.general().from.tag, "384");
       }},
      {"novelsc.dat", [](const Parsed& p) { EXPECT_STREQ(p.req().request_uri.host, ""); }},
      {"unksm2.dat",
       [](const Parsed& p) {
         EXPECT_STREQ(p.general().to.uri.host, "");
         EXPECT_STREQ(p.general().from.uri.host, "");
         EXPECT_STREQ(p.general().from.tag, "3234233");
         EXPECT_STREQ(p.general().call_id, "unksm2.daksdj@hyphenated-host.example.com");
       }},
      {"bext01.dat",
       [](const Parsed& p) {
         // The option tags stay together in one string with their comma and blank; a reader of
         // this field has to split the list itself.
         EXPECT_STREQ(p.general().require, "nothingSupportsThis, nothingSupportsThisEither");
         EXPECT_STREQ(p.general().proxy_require, "noProxiesSupportThis, norDoAnyProxiesSupportThis");
         EXPECT_EQ(p.general().via[0].transport, 3);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Parsed p = parse(read_file(dir / c.file));
    ASSERT_EQ(p.result, 1) << sip_parse_error();
    c.check(p);
  }
}

// Invalid messages of RFC 4475 that this parser used to take are refused: an unbalanced
// quote in a display name.
TEST(ParserCorpus, UnbalancedQuoteIsRefused) {
  fs::path dir = fs::path(DUVRA_TESTDATA_DIR) / "rfc4475";
  // read_file would turn a missing file into empty text, and a refusal of that would say nothing
  // about the quote. So the file must be there before the verdict counts.
  DUVRA_NEED(fs::exists(dir / "quotbal.dat"), "test data " << (dir / "quotbal.dat"));
  EXPECT_EQ(parse(read_file(dir / "quotbal.dat")).result, 0);
}

// A Call-ID made of words the scanner knows, and blanks or a tab in odd places.
TEST(ParserCorpus, CallIdsAndBlanksOfEveryForm) {
  struct Case {
    std::string line;
    const char* call_id;
  };
  // The expected values are free of the blanks around them. The last row has a blank before the
  // colon and its value on a folded line, and still gives just "folded@host".
  const Case cases[] = {{"Call-ID: in@h", "in@h"},
                        {"Call-ID: sip@tcp", "sip@tcp"},
                        {"i:\tabc@def  ", "abc@def"},
                        {"Call-ID :\r\n  folded@host", "folded@host"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Nothing but the Call-ID line changes between the rows, so a failure points to that line.
    Parsed p = parse(msg({"OPTIONS sip:bob@127.0.0.2 SIP/2.0", "Via: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK1",
                          "From: <sip:a@127.0.0.1>;tag=1", "To: <sip:bob@127.0.0.2>", c.line, "CSeq: 1 OPTIONS",
                          "Content-Length: 0"}));
    ASSERT_EQ(p.result, 1) << sip_parse_error();
    EXPECT_STREQ(p.general().call_id, c.call_id);
  }
  // A blank inside or a control character is no Call-ID.
  for (const char* bad : {"Call-ID: a b", "Call-ID: a\x01b"}) {
    SCOPED_TRACE(bad);
    Parsed p = parse(msg({"OPTIONS sip:bob@127.0.0.2 SIP/2.0", "Via: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK1",
                          "From: <sip:a@127.0.0.1>;tag=1", "To: <sip:bob@127.0.0.2>", bad, "CSeq: 1 OPTIONS"}));
    EXPECT_EQ(p.result, 0);
  }
  // Call-IDs of 1 to 40 characters, long runs read many bytes at a time: each is stored whole;
  // a control character at any place of it is refused, a byte above 0x7f is not.
  for (size_t n = 1; n <= 40; ++n) {
    const std::string id(n, 'c');
    // `at` runs one past the last character: at == n stands for the unchanged Call-ID. Each length
    // n thus gives 7 * n + 1 messages, 5780 over the lengths 1 to 40.
    for (size_t at = 0; at <= n; ++at) {
      for (char ch : {'\0', '\x01', '\x1f', '\x7f', '\x80', '\xff', 'x'}) {
        std::string value = id;
        if (at < n) {
          value[at] = ch;
        } else if (ch != 'x') {
          // At at == n no character is replaced, so the seven values of `ch` would give the same
          // message; only 'x' is let through to parse it once.
          continue;
        }
        // The cast matters where char is signed: '\x80' would be -128 there, less than 0x20, and
        // would wrongly count as a control character. 0x7f lies above that range and is named
        // separately.
        bool control = at < n && (static_cast<unsigned char>(ch) < 0x20 || ch == '\x7f');
        SCOPED_TRACE(std::to_string(n) + " " + std::to_string(at) + " " + std::to_string(static_cast<unsigned char>(ch)));
        Parsed p = parse(msg({"OPTIONS sip:bob@127.0.0.2 SIP/2.0", "Via: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK1",
                              "From: <sip:a@127.0.0.1>;tag=1", "To: <sip:bob@127.0.0.2>", "Call-ID: " + value,
                              "CSeq: 1 OPTIONS"}));
        EXPECT_EQ(p.result, control ? 0 : 1);
        if (!control) {
          // Reading call_id as a C string is enough here, because a value with a NUL is a control
          // case and never gets this far. The field must hold at least 40 characters and the
          // terminator for the longest value to compare equal.
          EXPECT_EQ(std::string(p.general().call_id), value);
        }
      }
    }
  }
}

}  // namespace

// Scanner: token codes and texts for texts of every rule family, longest match and ties; the
// shortcuts of the scanner give the token its rules give, on captured messages and on each of
// them with one byte changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "sip/parser.h"
#include "sip/parser_internal.h"

namespace {

using Tokens = std::vector<std::pair<int, std::string>>;

// Every token of `text` with its text; `line_start` false scans as in the middle of a line.
Tokens scan(const std::string& text, bool line_start = true, const char* boundary = nullptr) {
  SipScanner s;
  sip_scan_init(&s, text.data(), text.size());
  s.at_line_start = line_start;
  if (boundary != nullptr) {
    s.boundary = boundary;
    s.boundary_length = std::char_traits<char>::length(boundary);
  }
  Tokens out;
  for (int i = 0; i < 1000; ++i) {  // bounded: no text here has 1000 tokens
    int t = sip_scan_next(&s);
    if (t == SIP_TOK_END) break;
    out.emplace_back(t, std::string(s.token_text, s.token_length));
  }
  return out;
}

TEST(ParserScanner, Table) {
  struct Case {
    const char* text;
    bool line_start;
    Tokens expected;
  } cases[] = {
      {"Via:\tx", true, {{SIP_TOK_HDR_VIA, "Via:"}, {SIP_TOK_LWS, "\t"}, {SIP_TOK_TOKEN, "x"}}},
      {"via: ", true, {{SIP_TOK_HDR_VIA, "via: "}}},
      {"Via : x", true,
       {{SIP_TOK_TOKEN, "Via"}, {SIP_TOK_LWS, " "}, {':', ":"}, {SIP_TOK_LWS, " "}, {SIP_TOK_TOKEN, "x"}}},
      {"Bob abc 123 12345678901 %41", false,
       {{SIP_TOK_TOKEN, "Bob"}, {SIP_TOK_LWS, " "}, {SIP_TOK_HEX_TOKEN, "abc"}, {SIP_TOK_LWS, " "},
        {SIP_TOK_NUMBER, "123"}, {SIP_TOK_LWS, " "}, {SIP_TOK_TOKEN, "12345678901"}, {SIP_TOK_LWS, " "},
        {SIP_TOK_ESCAPED, "%41"}}},
      {"+49 30 1234 sips", false, {{SIP_TOK_GLOBAL_NUMBER, "+49 30 1234 "}, {SIP_TOK_TOKEN, "sips"}}},
      {"SIP", false, {{SIP_TOK_KW_SIP, "SIP"}}},
      {"+0", false, {{SIP_TOK_TOKEN, "+0"}}},
      {";tag=x", false, {{SIP_TOK_PARAM_TAG, "tag="}, {SIP_TOK_TOKEN, "x"}}},
      {" ;tag=x", false, {{SIP_TOK_PARAM_TAG, "tag="}, {SIP_TOK_TOKEN, "x"}}},
      {" ;maddr=1", false, {{SIP_TOK_PARAM_GENERIC, "maddr"}, {'=', "="}, {SIP_TOK_NUMBER, "1"}}},
      {";lr;early-only;from-tag=x", false,
       {{SIP_TOK_PARAM_GENERIC, "lr"}, {SIP_TOK_PARAM_EARLY_ONLY, "early-only"},
        {SIP_TOK_PARAM_FROM_TAG, "from-tag="}, {SIP_TOK_TOKEN, "x"}}},
      {";received=1.2.3.4", false, {{SIP_TOK_PARAM_RECEIVED, ";received="}, {SIP_TOK_TOKEN, "1.2.3.4"}}},
      {"a , b", false,
       {{SIP_TOK_HEX_TOKEN, "a"}, {SIP_TOK_COMMA, " ,"}, {SIP_TOK_LWS, " "}, {SIP_TOK_HEX_TOKEN, "b"}}},
      {"Contact: \r\nTo: x", true,
       {{SIP_TOK_HDR_CONTACT_EMPTY, "Contact: \r\n"}, {SIP_TOK_HDR_TO, "To: "}, {SIP_TOK_TOKEN, "x"}}},
      {"Contact: <sip:host>", true,
       {{SIP_TOK_HDR_CONTACT, "Contact: "}, {'<', "<"}, {SIP_TOK_KW_SIP, "sip"}, {':', ":"},
        {SIP_TOK_TOKEN, "host"}, {'>', ">"}}},
      {"X-Foo: bar", true, {{SIP_TOK_HDR_EXTENSION, "X-Foo: "}, {SIP_TOK_TOKEN, "bar"}}},
      {"X-Foo: bar", false, {{SIP_TOK_TOKEN, "X-Foo"}, {':', ":"}, {SIP_TOK_LWS, " "}, {SIP_TOK_TOKEN, "bar"}}},
      {"c=IN IP4 10.0.0.1", true,
       {{SIP_TOK_SDP_C, "c="}, {SIP_TOK_KW_IN, "IN"}, {SIP_TOK_LWS, " "}, {SIP_TOK_KW_IP4, "IP4"},
        {SIP_TOK_LWS, " "}, {SIP_TOK_TOKEN, "10.0.0.1"}}},
      {"join in", false, {{SIP_TOK_TOKEN, "join"}, {SIP_TOK_LWS, " "}, {SIP_TOK_KW_IN, "in"}}},
      {"Proxy-Authenticate : Digest realm = ", true,
       {{SIP_TOK_HDR_PROXY_AUTHENTICATE, "Proxy-Authenticate : "}, {SIP_TOK_KW_DIGEST, "Digest"},
        {SIP_TOK_LWS, " "}, {SIP_TOK_DIGEST_REALM, "realm = "}}},
      {"Mon, 01 Jan 2001 10:00:00 GMT", false,
       {{SIP_TOK_WEEKDAY, "Mon"}, {SIP_TOK_COMMA, ", "}, {SIP_TOK_NUMBER, "01"}, {SIP_TOK_LWS, " "},
        {SIP_TOK_MONTH, "Jan"}, {SIP_TOK_LWS, " "}, {SIP_TOK_NUMBER, "2001"}, {SIP_TOK_LWS, " "},
        {SIP_TOK_NUMBER, "10"}, {':', ":"}, {SIP_TOK_NUMBER, "00"}, {':', ":"}, {SIP_TOK_NUMBER, "00"},
        {SIP_TOK_LWS, " "}, {SIP_TOK_KW_GMT, "GMT"}}},
      {"x\r\n\r\n", false, {{SIP_TOK_TOKEN, "x"}, {SIP_TOK_HEADERS_END, "\r\n\r\n"}}},
      {"x\r\n\r\n y", false, {{SIP_TOK_TOKEN, "x"}, {SIP_TOK_LWS, "\r\n\r\n "}, {SIP_TOK_TOKEN, "y"}}},
      {"x \r\n y", false, {{SIP_TOK_TOKEN, "x"}, {SIP_TOK_LWS, " \r\n "}, {SIP_TOK_TOKEN, "y"}}},
      {"x\r\ny", false, {{SIP_TOK_TOKEN, "x"}, {SIP_TOK_LINE_END, "\r\n"}, {SIP_TOK_TOKEN, "y"}}},
      {"INVITE invite Route route:", false,
       {{SIP_TOK_METHOD, "INVITE"}, {SIP_TOK_LWS, " "}, {SIP_TOK_METHOD, "invite"}, {SIP_TOK_LWS, " "},
        {SIP_TOK_HDR_ROUTE, "Route"}, {SIP_TOK_LWS, " "}, {SIP_TOK_HDR_ROUTE, "route:"}}},
      {"sctp stcp", false, {{SIP_TOK_TOKEN, "sctp"}, {SIP_TOK_LWS, " "}, {SIP_TOK_KW_STCP, "stcp"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(scan(c.text, c.line_start), c.expected);
  }
}

TEST(ParserScanner, NulAndHighBytes) {
  Tokens t = scan(std::string("a\0b \xc3\xa9t\xc3\xa9", 9), false);
  Tokens expected = {{SIP_TOK_HEX_TOKEN, "a"}, {SIP_TOK_NUL, std::string("\0", 1)}, {SIP_TOK_HEX_TOKEN, "b"},
                     {SIP_TOK_LWS, " "}, {SIP_TOK_TOKEN, "\xc3\xa9t\xc3\xa9"}};
  EXPECT_EQ(t, expected);
}

TEST(ParserScanner, BoundaryLines) {
  EXPECT_EQ(scan("--abc\r\n", true, "abc"), (Tokens{{SIP_TOK_BOUNDARY_LINE, "--abc\r\n"}}));
  EXPECT_EQ(scan("--abc--\r\n", true, "abc"), (Tokens{{SIP_TOK_BOUNDARY_END_LINE, "--abc--\r\n"}}));
  Tokens other = scan("--ABC\r\n", true, "abc");
  ASSERT_FALSE(other.empty());
  EXPECT_EQ(other[0].first, SIP_TOK_TOKEN);
  // Not at line start: never a boundary.
  Tokens mid = scan("--abc\r\n", false, "abc");
  ASSERT_FALSE(mid.empty());
  EXPECT_EQ(mid[0].first, SIP_TOK_TOKEN);
}

// One token from the state (position, line start, lines) by the scanner as the parser calls
// it and by its rules alone; the text is a block of its exact length, so a read past it is
// caught by AddressSanitizer.
struct TokenState {
  int code;
  size_t offset, length, pos;
  int at_line_start, lines;
  bool operator==(const TokenState&) const = default;
};

// The next token from pos by the rules, by the scanner's shortcuts (sip_scan_next), or, with
// `line_start_call`, by the call the parser makes at the start of a header line.
TokenState one_token(const std::vector<char>& text, size_t pos, int line_start, bool rules,
                     bool line_start_call = false) {
  SipScanner s;
  sip_scan_init(&s, text.data(), text.size());
  s.pos = pos;
  s.at_line_start = line_start;
  s.lines = 7;
  int code = rules ? sip_parse::sip_scan_rules(&s)
             : line_start_call ? sip_parse::sip_scan_line_start(&s)
                               : sip_scan_next(&s);
  return {code, static_cast<size_t>(s.token_text - text.data()), s.token_length, s.pos, s.at_line_start, s.lines};
}

std::string describe(const TokenState& t) {
  return "code " + std::to_string(t.code) + " at " + std::to_string(t.offset) + "+" + std::to_string(t.length) +
         " next " + std::to_string(t.pos) + " line start " + std::to_string(t.at_line_start) + " lines " +
         std::to_string(t.lines);
}

std::vector<std::string> captured_messages() {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  for (const char* dir : {"tests/data/sip", "tests/data/sip-regress"}) {
    fs::path d = fs::path(DUVRA_SOURCE_DIR) / dir;
    if (!fs::exists(d)) continue;
    for (const auto& e : fs::directory_iterator(d))
      if (e.is_regular_file() && e.path().extension() != ".md") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<std::string> out;
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    out.push_back(ss.str());
  }
  return out;
}

// Compares the two from every place in [from, to) in both line states; returns how many
// tokens were compared, or -1 after the first difference (reported).
long compare_from(const std::vector<char>& text, size_t from, size_t to, const std::string& what) {
  long n = 0;
  for (size_t p = from; p < to && p < text.size(); ++p) {
    for (int line_start = 0; line_start < 2; ++line_start) {
      TokenState quick = one_token(text, p, line_start, false);
      TokenState rules = one_token(text, p, line_start, true);
      if (!(quick == rules)) {
        ADD_FAILURE() << what << ", from " << p << " line start " << line_start << ": shortcut "
                      << describe(quick) << ", rules " << describe(rules);
        return -1;
      }
      if (line_start == 1) {
        TokenState named = one_token(text, p, line_start, false, true);
        if (!(named == rules)) {
          ADD_FAILURE() << what << ", from " << p << ": at a line start " << describe(named) << ", rules "
                        << describe(rules);
          return -1;
        }
      }
      ++n;
      // Inside a line, a run the header readers take as plain is the rules' token.
      if (line_start == 0) {
        SipScanner s;
        sip_scan_init(&s, text.data(), text.size());
        int code = 0;
        size_t end = sip_parse::sip_scan_plain_run(&s, p, &code);
        if (end != 0 && (code != rules.code || rules.offset != p || rules.pos != end)) {
          ADD_FAILURE() << what << ", from " << p << ": plain run code " << code << " to " << end << ", rules "
                        << describe(rules);
          return -1;
        }
        // A run of user-part characters taken whole is the rules' number, hexadecimal word or
        // token there.
        // A number of at most `max` digits the direct readers take is exactly the rules' number
        // there, and every such number of the rules is taken.
        for (size_t max : {5u, 9u, 10u}) {
          uint64_t value = ~uint64_t{0};
          size_t number = sip_parse::direct_number(&s, p, max, &value);
          bool rules_number = rules.code == SIP_TOK_NUMBER && rules.offset == p && rules.pos - p <= max;
          if ((number != 0) != rules_number || (number != 0 && rules.pos != number)) {
            ADD_FAILURE() << what << ", from " << p << ": number of at most " << max << " digits to " << number
                          << ", rules " << describe(rules);
            return -1;
          }
          // The value the same pass gives is that of the digits taken.
          uint64_t digits = 0;
          for (size_t i = p; i < number; ++i) digits = digits * 10 + static_cast<uint64_t>(text[i] - '0');
          if (number != 0 && value != digits) {
            ADD_FAILURE() << what << ", from " << p << ": number of at most " << max << " digits to " << number
                          << " with value " << value << ", the digits " << digits;
            return -1;
          }
        }
        size_t part = sip_parse::sip_scan_plain_part(&s, p);
        bool plain_code = rules.code == SIP_TOK_NUMBER || rules.code == SIP_TOK_HEX_TOKEN || rules.code == SIP_TOK_TOKEN;
        if (part != 0 && (!plain_code || rules.offset != p || rules.pos != part)) {
          ADD_FAILURE() << what << ", from " << p << ": plain part to " << part << ", rules " << describe(rules);
          return -1;
        }
      }
    }
  }
  return n;
}

TEST(ParserScanner, ShortcutsGiveTheTokenOfTheRulesOnTheCorpusAndEveryOneByteChange) {
  auto messages = captured_messages();
  ASSERT_GE(messages.size(), 20u);
  // Bytes that start, end or change a rule: blanks and line ends, separators, the starts of
  // escapes and global numbers, "$" (never in a header name), letters, digits, NUL, UTF-8.
  const char changes[] = {' ', '\t', '\r', '\n', ';', ',', ':', '%', '+', '-', '$', '=', '"',
                          'a', 'Z', '7', '\0', '\xc3'};
  long compared = 0;
  for (size_t m = 0; m < messages.size(); ++m) {
    const std::string& msg = messages[m];
    std::vector<char> text(msg.begin(), msg.end());
    long n = compare_from(text, 0, text.size(), "message " + std::to_string(m));
    ASSERT_GE(n, 0);
    compared += n;
    // A change at i can reach the tokens that start a few bytes before it.
    size_t head = std::min<size_t>(text.size(), 1200);
    for (size_t i = 0; i < head; ++i) {
      for (char ch : changes) {
        if (text[i] == ch) continue;
        std::vector<char> changed = text;
        changed[i] = ch;
        n = compare_from(changed, i >= 8 ? i - 8 : 0, i + 1,
                         "message " + std::to_string(m) + " byte " + std::to_string(i) + " set to " +
                             std::to_string(static_cast<unsigned char>(ch)));
        ASSERT_GE(n, 0);
        compared += n;
      }
    }
  }
  EXPECT_GT(compared, 1000000);
}

TEST(ParserScanner, ShortcutsGiveTheTokenOfTheRulesOnRunsOfEveryKind) {
  // Runs that are and are not fixed words, at the end of the text and before each separator.
  const char* runs[] = {"sip", "SIP", "sips", "Via", "via", "v", "INVITE", "invite1", "in", "IN", "ip4",
                        "tag", "lr", "abc", "ABCDEF", "123", "12345678901", "0x1f", "1.2.3.4", "+49",
                        "+0", "%41", "%4", "$x", "x$", "-x", "x-", ".", "~!*", "\xc3\xa9", "Content-Length",
                        "content-lengthx", "duration", "http", "clear", "X-Long-Extension-Header-Name",
                        // Header names and the words that share their first letter and length
                        "nc", "NC", "qop", "uri", "m", "M", "contact", "Contact", "Route", "route",
                        // Numbers of every length, and runs of user-part characters of more than
                        // sixteen bytes ended by each kind of byte
                        "5", "5060", "12345", "123456", "123456789", "1234567890", "12345a", "5060.1",
                        "abcdefghijklmnopqrstu", "a1234567890123456-_.x", "ABCDEFGHIJKLMNOPQ!r",
                        "abcdefghijklmnop@x", "z9hG4bK-15450-1-0SIPpTag001", "abcdefghijklmno\x7f",
                        "abcdefghijklmnopqrstuvwxyz[0123456789", "Abcdefghijklmnop\xc3\xa9",
                        "www-authenticate", "WWW-Authenticate", "realm", "Call-ID", "i", "ab$c",
                        "Max-Forwards", "max-forwardz", "Record-Route", "User-Agent", "x", "s", "Subject"};
  const std::string tails[] = {"", ":", ": ", ":  x", " :", "=", " ", "\r\n", "\r\nx", "\r\n\r\n", ";", ",", "/",
                               "//", "\t", ":\r\n", ": \r\nx", ":\r\n\r\n", "\r\n\r\n ", "\r\n\r\n\t",
                               "\r\n\r\nv=0", "\r\n\r\n\r\n", "\r\n\r\n\n", std::string("\r\n\r\n\0", 5)};
  for (const char* r : runs) {
    for (const std::string& t : tails) {
      std::string s = std::string(r) + t;
      std::vector<char> text(s.begin(), s.end());
      ASSERT_GE(compare_from(text, 0, text.size(), "text \"" + s + "\""), 0);
    }
  }
}

// Every byte value at every place of runs of user-part characters longer than the sixteen bytes
// checked at once, and in the run's first sixteen bytes behind a byte of each kind: the run the
// one-pass check takes is the rules' token there (the bytes next to the ranges of letters, digits,
// "-", "." and "_", such as "/", "@", "[", "`", "{", DEL and bytes above it, must each end it).
TEST(ParserScanner, UserPartRunsEndAtEveryByteThatIsNotPlain) {
  const std::string runs[] = {"abcdefghijklmnopqrstuvwxyz", "ZYXWVUTSRQPONMLKJIHGFEDCBA", "0123456789-._0123456789",
                              "z9hG4bK-15450-1-0SIPpTag001"};
  for (const std::string& run : runs) {
    for (size_t at = 0; at < 18; ++at) {
      for (int b = 1; b < 256; ++b) {
        std::string s = ";" + run + "\r\n";
        s[1 + at] = static_cast<char>(b);
        std::vector<char> text(s.begin(), s.end());
        ASSERT_GE(compare_from(text, 1, 2, "byte " + std::to_string(b) + " at " + std::to_string(at) + " of " + run), 0);
      }
    }
  }
}

// Header names as they are usually written, and the names next to them (another case, a
// character changed, added or taken away), at the start of a line with enough text after them
// for the scanner's whole-name test, before each kind of value.
TEST(ParserScanner, UsualHeaderNamesGiveTheTokenOfTheRules) {
  const std::vector<std::string> names = {
      "Accept", "Allow", "Authorization", "Call-ID", "CSeq", "Contact", "Content-Type", "Content-Length",
      "Date", "Event", "Expires", "From", "Max-Forwards", "Record-Route", "Route", "Require", "Reason",
      "Subject", "Server", "Supported", "To", "User-Agent", "Via", "c", "f", "i", "k", "l", "m", "s", "t", "v",
      "WWW-Authenticate", "Allow-Events", "Content-Encoding", "Content-Language", "Content-Disposition",
      "Refer-To", "Referred-By", "Session-Expires", "Min-Expires", "Proxy-Require", "Call-Info", "e", "o", "x",
      "b", "r", "u", "a", "Refer", "Realm", "Invite", "Sip", "Contacts", "Conta", "Content-Typ", "Content-Types",
      "Content-Lengthy", "Via$", "V$a", "Tox", "T", "CSeqq", "Cseq", "CSEQ", "via", "VIA", "from", "FROM",
      "call-id", "Call-Id", "X-Via", "Contact-", "Max-Forwards-", "Record-Route2", "Proxy-Authenticate",
      "WWW-Authenticat", "WWW-Authenticatex", "Www-Authenticate", "WWW-Authenticate-Info", "WWW-",
      "Proxy-Authenticat", "Proxy-Authenticatee", "Proxy-Authorization", "proxy-authenticate", "Proxy",
      "P", "W"};
  const std::string tails[] = {
      ": SIP/2.0/UDP 127.0.0.1:5060\r\n",  ":SIP/2.0/UDP 127.0.0.1:5060\r\n", ":   <sip:alice@127.0.0.1>\r\n",
      ": \r\n\r\nv=0 and some more text", ":\r\n\r\nv=0 and some more text", ":  \r\nx: and more text here",
      ": \r\n a folded line of more", ":\t1 INVITE and more text", " : 1 INVITE and more text here",
      "= 1 INVITE and more text here", ";1 INVITE and more text here", std::string(": 1 INVITE\0 and more text", 25)};
  for (const std::string& name : names) {
    for (const std::string& tail : tails) {
      std::string s = "\r\n" + name + tail;
      std::vector<char> text(s.begin(), s.end());
      ASSERT_GE(compare_from(text, 0, text.size(), "text \"" + s + "\""), 0);
    }
  }
}

// The words a start line begins with (every method in capitals, "SIP" before "/") and the words
// next to them (another case, a letter added, taken away or changed, a digit), at the start of
// a message and of a later line, before each kind of text that may follow.
TEST(ParserScanner, StartLineWordsGiveTheTokenOfTheRules) {
  const std::vector<std::string> words = {
      "INVITE", "ACK", "BYE", "CANCEL", "OPTIONS", "REGISTER", "REFER", "SUBSCRIBE", "NOTIFY", "INFO",
      "MESSAGE", "UPDATE", "PING", "SIP", "Invite", "invite", "INVITEX", "INVIT", "INVITE1", "ACKS", "AC",
      "REGISTERS", "SUBSCRIBED", "SUBSCRIBEX1", "PUBLISH", "PRACK", "FOO", "ABC", "SIPS", "SI", "Sip", "sip",
      "SIP2", "S", "I", "X", "NOTIFYNOTIFY", "CANCEL-", "INFO.", "REFER_"};
  const std::string tails[] = {" sip:bob@127.0.0.1 SIP/2.0\r\n", "/2.0 200 OK\r\n", "/", " ", "\t ", ":",
                               ": x\r\n", "  sip:bob@h SIP/2.0\r\n", ";x", "\r\n", "", "$", std::string(" \0", 2),
                               "/2.0/UDP h\r\n"};
  for (const std::string& word : words) {
    for (const std::string& tail : tails) {
      for (const char* before : {"", "\r\n"}) {
        std::string s = before + word + tail;
        std::vector<char> text(s.begin(), s.end());
        ASSERT_GE(compare_from(text, 0, text.size(), "text \"" + s + "\""), 0);
      }
    }
  }
}

}  // namespace

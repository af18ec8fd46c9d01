// Request writer: header writers byte for byte, the request printer's order and bodies, and the
// room it never writes past.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/sip/test_writer_fixtures.h"

using namespace writer_fixtures;

namespace {

// Checks the writers on two levels: single header writers against literal lines, mostly from
// tables, and whole requests from sip_msg_print_request by their bytes, header order or body
// length. A writer's return value is used as the length of the text, so a refusal shows up as 0 or
// an empty string. The room tests place marked bytes behind the output to show that a text is
// either written whole with its terminator or not at all. The writers read global settings, so a
// test sets them before it prints and the fixture resets them around each test.
constexpr int kRoom = SIP_MSG_BUFFER_SIZE;

class WriterRequest : public ::testing::Test {
 protected:
  void SetUp() override { reset_settings(); }
  void TearDown() override { reset_settings(); }
  // Filled with a visible character rather than zeros, so that a writer has to set its own
  // terminator.
  std::vector<char> buf = std::vector<char>(kRoom, 'x');
  char* out() { return buf.data(); }
  // Takes the record by reference because printing can change it: a REGISTER loses its request
  // URI's user, and a session timer is stored in the record.
  std::string print(SipMessage& m) {
    int n = sip_msg_print_request(out(), &m, kRoom, 0);
    // The reported length must match the terminated text; a zero byte in the middle or a missing
    // terminator would make the two differ.
    EXPECT_EQ(n, static_cast<int>(strlen(out())));
    // The guard keeps a negative result from becoming a huge string length.
    return std::string(out(), n > 0 ? n : 0);
  }
};

// ---------------------------------------------------------------------------------------------
// URIs

struct UriCase {
  // Shown in the trace when the case fails.
  const char* name;
  const char* user;
  const char* host;
  int port;
  // Null when the basic fields are enough. It runs after fill_uri, which initialises the record
  // and would wipe what it sets.
  void (*extra)(SipUri&);
  const char* bare;        // sip_write_uri
  const char* with_params; // sip_write_uri_params
};

// Both writers leave out the port when it is 0 or SIP's default 5060, and drop the "@" along with
// an empty user. The params text is copied as it is, so it brings its own semicolon. An empty host
// makes the URI unwritable.
const UriCase kUriCases[] = {
    {"port 0 left out", "1003", "proxy", 0, nullptr, "sip:1003@proxy", "sip:1003@proxy"},
    {"port 5060 left out", "1003", "proxy", 5060, nullptr, "sip:1003@proxy", "sip:1003@proxy"},
    {"port 5061 written", "1003", "proxy", 5061, nullptr, "sip:1003@proxy:5061",
     "sip:1003@proxy:5061"},
    {"no user", "", "example.com", 0, nullptr, "sip:example.com", "sip:example.com"},
    {"parameter text verbatim", "bob", "h", 0,
     [](SipUri& u) { sip_copy_field(u.params, ";lr;foo=bar"); }, "sip:bob@h;lr;foo=bar",
     "sip:bob@h;lr;foo=bar"},
    {"uri parameters in order", "bob", "h", 0,
     [](SipUri& u) {
       // REPLACES opens with "?" and the others follow with ";" in a fixed order. The bare writer
       // prints none of these fields, unlike the params text of the case before.
       sip_copy_field(u.replaces, "abc%40h");
       sip_copy_field(u.transport, "udp");
       sip_copy_field(u.maddr, "10.1.1.1");
       sip_copy_field(u.user_param, "phone");
       sip_copy_field(u.method_param, "INVITE");
       // Written last, as a bare number without a name; 0 means there is none.
       u.num_param = 16;
     },
     "sip:bob@h", "sip:bob@h?REPLACES=abc%40h;transport=udp;maddr=10.1.1.1;user=phone;method=INVITE;16"},
    {"numeric parameter 0 left out", "bob", "h", 0, [](SipUri& u) { u.num_param = 0; },
     "sip:bob@h", "sip:bob@h"},
    {"empty host writes nothing", "bob", "", 0, nullptr, "", ""},
};

TEST_F(WriterRequest, UriTable) {
  for (const UriCase& c : kUriCases) {
    SCOPED_TRACE(c.name);
    SipUri u;
    fill_uri(u, c.user, c.host, c.port);
    // Most cases have no extra step, so the pointer is checked first.
    if (c.extra) c.extra(u);
    int n = sip_write_uri(out(), &u, kRoom);
    EXPECT_EQ(std::string(out(), n), c.bare);
    // The same record goes through the second writer, so the two columns differ by the writer
    // alone.
    n = sip_write_uri_params(out(), &u, kRoom);
    EXPECT_EQ(std::string(out(), n), c.with_params);
  }
}

// These writers ask for a fixed minimum room instead of measuring the text. "sip:1003@proxy" has
// 14 characters, yet it is refused at 352 bytes and written at 353; the writer with parameters
// needs 744. Null pointers give 0 like any other refusal.
TEST_F(WriterRequest, UriMinimumRoom) {
  SipUri u;
  fill_uri(u, "1003", "proxy");
  EXPECT_EQ(sip_write_uri(out(), &u, 352), 0);
  EXPECT_EQ(sip_write_uri(out(), &u, 353), 14);
  EXPECT_EQ(sip_write_uri_params(out(), &u, 743), 0);
  EXPECT_EQ(sip_write_uri_params(out(), &u, 744), 14);
  EXPECT_EQ(sip_write_uri(nullptr, &u, kRoom), 0);
  EXPECT_EQ(sip_write_uri(out(), nullptr, kRoom), 0);
}

// ---------------------------------------------------------------------------------------------
// Via

struct ViaCase {
  const char* name;
  // Changes a Via that fill_via has already completed, so each case states just its difference
  // from the plain line.
  void (*edit)(SipVia&);
  // Goes to the global rport switch, not into the record.
  int rport;
  // Empty when the Via must be refused as a whole.
  const char* line;
};

// Transport numbers 1 to 4 print as UDP, TCP, TLS and SCTP; 0 and 5 have no name to print and so
// give no line. A missing version or host is refused in the same way, while a port of 0 is merely
// left out.
const ViaCase kViaCases[] = {
    {"plain", [](SipVia&) {}, 0, "Via: SIP/2.0/UDP 127.0.0.2:5060;branch=z9hG4bK-abc\r\n"},
    {"tcp", [](SipVia& v) { v.transport = 2; }, 0,
     "Via: SIP/2.0/TCP 127.0.0.2:5060;branch=z9hG4bK-abc\r\n"},
    {"no port", [](SipVia& v) { v.port = 0; }, 0, "Via: SIP/2.0/UDP 127.0.0.2;branch=z9hG4bK-abc\r\n"},
    {"rport switch", [](SipVia&) {}, 1,
     "Via: SIP/2.0/UDP 127.0.0.2:5060;rport;branch=z9hG4bK-abc\r\n"},
    {"every parameter",
     [](SipVia& v) {
       // The printed order is the writer's own: rport, received, branch, maddr, the number, hidden
       // and the comment.
       sip_copy_field(v.received, "10.0.0.9");
       v.received_port = 5070;
       sip_copy_field(v.maddr, "224.0.0.1");
       v.num_param = 5;
       v.hidden = 1;
       sip_copy_field(v.comment, "note");
     },
     1,
     "Via: SIP/2.0/UDP 127.0.0.2:5060;rport;received=10.0.0.9:5070;branch=z9hG4bK-abc;"
     "maddr=224.0.0.1;5;hidden;(note)\r\n"},
    {"received port without address is not written", [](SipVia& v) { v.received_port = 7; }, 0,
     "Via: SIP/2.0/UDP 127.0.0.2:5060;branch=z9hG4bK-abc\r\n"},
    {"transport 0 unwritable", [](SipVia& v) { v.transport = 0; }, 0, ""},
    {"transport 3 is TLS", [](SipVia& v) { v.transport = 3; }, 0,
     "Via: SIP/2.0/TLS 127.0.0.2:5060;branch=z9hG4bK-abc\r\n"},
    {"transport 4 is SCTP", [](SipVia& v) { v.transport = 4; }, 0,
     "Via: SIP/2.0/SCTP 127.0.0.2:5060;branch=z9hG4bK-abc\r\n"},
    {"transport 5 unwritable", [](SipVia& v) { v.transport = 5; }, 0, ""},
    {"empty version unwritable", [](SipVia& v) { v.version[0] = 0; }, 0, ""},
    {"empty host unwritable", [](SipVia& v) { v.host[0] = 0; }, 0, ""},
};

TEST_F(WriterRequest, ViaTable) {
  for (const ViaCase& c : kViaCases) {
    SCOPED_TRACE(c.name);
    // Set for every case, 0 included, because SetUp runs once for the whole loop and the switch
    // would stay on.
    sip_config_set_rport(c.rport);
    SipVia v;
    fill_via(v, "127.0.0.2", 5060, "z9hG4bK-abc");
    c.edit(v);
    int n = sip_write_via(out(), &v, kRoom, 0);
    EXPECT_EQ(std::string(out(), n), c.line);
  }
  SipVia v;
  fill_via(v, "h", 0, "b");
  // A last argument of 1 selects the compact header name.
  EXPECT_EQ(std::string(out(), sip_write_via(out(), &v, kRoom, 1)), "v: SIP/2.0/UDP h;branch=b\r\n");
  // The line would be under 30 characters, but a room of 743 is below the fixed minimum.
  EXPECT_EQ(sip_write_via(out(), &v, 743, 0), 0);
}

// ---------------------------------------------------------------------------------------------
// Name-addresses, Contact, routes

TEST_F(WriterRequest, NameAddressDisplayNames) {
  // A name with a blank is put in quotes and a single word is not; an empty name leaves just the
  // brackets. Without a host nothing is written, even if there is a tag.
  struct Case {
    const char* display;
    const char* host;
    const char* tag;
    const char* line;
  } cases[] = {
      {"Jo Bloggs", "127.0.0.2", "abc", "From: \"Jo Bloggs\"<sip:1003@127.0.0.2>;tag=abc\r\n"},
      {"Bob", "127.0.0.2", "", "From: Bob<sip:1003@127.0.0.2>\r\n"},
      {"", "127.0.0.2", "t1", "From: <sip:1003@127.0.0.2>;tag=t1\r\n"},
      {"", "", "t1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    SipNameAddr a;
    sip_from_init(&a);
    sip_copy_field(a.display_name, c.display);
    fill_uri(a.uri, "1003", c.host);
    sip_copy_field(a.tag, c.tag);
    EXPECT_EQ(std::string(out(), sip_write_from(out(), &a, kRoom, 0)), c.line);
    // The To line is the From line with its first 4 characters exchanged: "From: Bob<...>" becomes
    // "To: Bob<...>". A refused case stays empty for both writers.
    std::string to = c.line[0] ? "To" + std::string(c.line).substr(4) : "";
    EXPECT_EQ(std::string(out(), sip_write_to(out(), &a, kRoom, 0)), to);
  }
}

TEST_F(WriterRequest, ContactForms) {
  SipContact c;
  sip_contact_init(&c);
  fill_uri(c.uri, "1003", "127.0.0.2", 5062);
  EXPECT_EQ(std::string(out(), sip_write_contact(out(), &c, kRoom, 0)),
            "Contact: <sip:1003@127.0.0.2:5062>\r\n");
  // A global switch, not a field of the contact; it puts ";dmh" inside the brackets as a parameter
  // of the URI.
  ua_set_dmh(1);
  sip_copy_field(c.display_name, "Desk Phone");
  sip_copy_field(c.q, "0.5");
  sip_copy_field(c.action, "proxy");
  c.expires.kind = SIP_EXPIRY_SECONDS;
  c.expires.seconds = 3600;
  EXPECT_EQ(std::string(out(), sip_write_contact(out(), &c, kRoom, 0)),
            "Contact: \"Desk Phone\"<sip:1003@127.0.0.2:5062;dmh>;q=0.5;action=proxy;expires=3600\r\n");
  // The kind decides which member is printed. The 3600 seconds set earlier are still in the record
  // and no longer appear.
  c.expires.kind = SIP_EXPIRY_DATE;
  sip_copy_field(c.expires.date.weekday, "Thu");
  // Day 1, hour 9, minute 5 and second 7 show that these fields are padded to two digits.
  c.expires.date.day = 1;
  sip_copy_field(c.expires.date.month, "Jan");
  c.expires.date.year = 2026;
  c.expires.date.hour = 9;
  c.expires.date.minute = 5;
  c.expires.date.second = 7;
  EXPECT_EQ(std::string(out(), sip_write_contact(out(), &c, kRoom, 1)),
            "m: \"Desk Phone\"<sip:1003@127.0.0.2:5062;dmh>;q=0.5;action=proxy;"
            "expires=Thu, 01 Jan 2026 09:05:07 GMT\r\n");
  SipContact empty;
  sip_contact_init(&empty);
  // A contact that was initialised but given no host counts as absent.
  EXPECT_EQ(sip_write_contact(out(), &empty, kRoom, 0), 0);
}

TEST_F(WriterRequest, RoutesKeepParametersInsideBrackets) {
  SipRoute r;
  memset(&r, 0, sizeof r);
  sip_route_init(&r);
  fill_uri(r.uri, "", "proxy.example", 5070);
  sip_copy_field(r.uri.transport, "udp");  // URI parameters are not written in a route
  // The writer adds the semicolon here, so the text comes without one, unlike the params of a URI.
  // It lands inside the brackets, where it belongs to the URI.
  sip_copy_field(r.params, "lr");
  EXPECT_EQ(std::string(out(), sip_write_route(out(), &r, kRoom, 0)),
            "Route: <sip:proxy.example:5070;lr>\r\n");
  // With the text empty, the semicolon disappears as well.
  r.params[0] = 0;
  sip_copy_field(r.display_name, "P");
  EXPECT_EQ(std::string(out(), sip_write_record_route(out(), &r, kRoom, 0)),
            "Record-Route: P<sip:proxy.example:5070>\r\n");
  // As with contacts, an empty host means there is no route.
  r.uri.host[0] = 0;
  EXPECT_EQ(sip_write_route(out(), &r, kRoom, 0), 0);
}

TEST_F(WriterRequest, ReferToAndReferredBy) {
  SipReferTo r;
  memset(&r, 0, sizeof r);
  sip_uri_init(&r.uri);
  fill_uri(r.uri, "1005", "127.0.0.4");
  // Already escaped by the caller; the writer copies it unchanged. It has to be set after
  // fill_uri, which initialises the URI.
  sip_copy_field(r.uri.replaces, "cid%40h%3Bto-tag%3Da");
  EXPECT_EQ(std::string(out(), sip_write_refer_to(out(), &r, kRoom, 0)),
            "Refer-To: <sip:1005@127.0.0.4?REPLACES=cid%40h%3Bto-tag%3Da>\r\n");
  SipReferredBy b;
  memset(&b, 0, sizeof b);
  fill_uri(b.uri, "1003", "127.0.0.2");
  // Copied as it is, with its "cid=" and brackets, while the writer itself supplies the "ref=" for
  // the field below.
  sip_copy_field(b.content_id, "cid=<sip:x@y>");
  sip_copy_field(b.reference, "r1");
  EXPECT_EQ(std::string(out(), sip_write_referred_by(out(), &b, kRoom, 0)),
            "Referred-By: <sip:1003@127.0.0.2> ; cid=<sip:x@y>;ref=r1\r\n");
}

// ---------------------------------------------------------------------------------------------
// Simple header lines

TEST_F(WriterRequest, TextHeaderTable) {
  // These writers share one signature, which lets a single loop run them all. Null and empty
  // values give no line. The alert-info writer adds the angle brackets, so its value comes without
  // them.
  struct Case {
    const char* name;
    int (*write)(char*, const char*, int, int);
    const char* value;
    const char* line;
  } cases[] = {
      {"organization", sip_write_organization, "Acme", "Organization: Acme\r\n"},
      {"require", sip_write_require, "100rel", "Require: 100rel\r\n"},
      {"proxy-require", sip_write_proxy_require, "x", "Proxy-Require: x\r\n"},
      {"accept-encoding has no blank", sip_write_accept_encoding, "nt-im-1.0",
       "Accept-Encoding:nt-im-1.0\r\n"},
      {"supported", sip_write_supported, "timer", "Supported: timer\r\n"},
      {"timestamp", sip_write_timestamp, "54", "Timestamp: 54\r\n"},
      {"user-agent", sip_write_user_agent, SIP_AGENT_NAME, "User-Agent: " SIP_AGENT_NAME "\r\n"},
      {"replaces", sip_write_replaces, "a@b;to-tag=1;from-tag=2", "Replaces: a@b;to-tag=1;from-tag=2\r\n"},
      {"alert-info", sip_write_alert_info, "http://x/r.wav", "Alert-Info: <http://x/r.wav>\r\n"},
      {"empty organization", sip_write_organization, "", ""},
      {"empty require", sip_write_require, "", ""},
      {"null user-agent", sip_write_user_agent, nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(std::string(out(), c.write(out(), c.value, kRoom, 0)), c.line);
  }
  // The same writer with the compact flag set; headers that have a short name switch to it.
  EXPECT_EQ(std::string(out(), sip_write_supported(out(), "timer", kRoom, 1)), "k: timer\r\n");
  EXPECT_EQ(std::string(out(), sip_write_call_id(out(), "a@b", kRoom, 0)), "Call-ID: a@b\r\n");
  EXPECT_EQ(std::string(out(), sip_write_call_id(out(), "a@b", kRoom, 1)), "i: a@b\r\n");
  EXPECT_EQ(sip_write_call_id(out(), nullptr, kRoom, 0), 0);
  EXPECT_EQ(std::string(out(), sip_write_max_forwards(out(), 70, kRoom, 0)), "Max-Forwards: 70\r\n");
  EXPECT_EQ(std::string(out(), sip_write_event(out(), "refer", "7", kRoom, 0)), "Event: refer;id=7\r\n");
  // An empty id takes the whole ";id=" with it.
  EXPECT_EQ(std::string(out(), sip_write_event(out(), "refer", "", kRoom, 0)), "Event: refer\r\n");
  EXPECT_EQ(std::string(out(), sip_write_nt_guid(out(), "G-1", kRoom, 0)), "x-nt-GUID: G-1\r\n");
  // Zero is a real length and is written, unlike the empty texts above.
  EXPECT_EQ(std::string(out(), sip_write_content_length(out(), 0, kRoom, 1)), "l: 0\r\n");
}

TEST_F(WriterRequest, CSeqAndNumbers) {
  SipCSeq c{314159, SIP_METHOD_INVITE};
  // The number is stored apart from the method, and the method's name is looked up from its value.
  EXPECT_EQ(std::string(out(), sip_write_cseq(out(), &c, kRoom, 0)), "CSeq: 314159 INVITE\r\n");
  c = {0, SIP_METHOD_PING};
  EXPECT_EQ(std::string(out(), sip_write_cseq(out(), &c, kRoom, 0)), "CSeq: 0 PING\r\n");
  c = {2147483647, SIP_METHOD_BYE};
  EXPECT_EQ(std::string(out(), sip_write_cseq(out(), &c, kRoom, 0)), "CSeq: 2147483647 BYE\r\n");
  // The smallest int is spelt as a difference because 2147483648 does not fit an int before the
  // minus is applied. Method 99 has no name, so the line ends in a blank.
  c = {-2147483647 - 1, 99};  // not set by anyone sane: still a bounded, readable line
  EXPECT_EQ(std::string(out(), sip_write_cseq(out(), &c, kRoom, 0)), "CSeq: -2147483648 \r\n");
  // Enough for the longest int: "-2147483648" has 11 characters, plus the terminator.
  char digits[12];
  // The return value is the number of characters, a minus sign included: 10 for 2147483647 and 2
  // for -1.
  EXPECT_EQ(sip_itoa(0, digits), 1);
  EXPECT_STREQ(digits, "0");
  EXPECT_EQ(sip_itoa(2147483647, digits), 10);
  EXPECT_STREQ(digits, "2147483647");
  EXPECT_EQ(sip_itoa(-1, digits), 2);
  EXPECT_STREQ(digits, "-1");
}

TEST_F(WriterRequest, DatesAndExpiry) {
  SipDate d;
  sip_date_init(&d);
  EXPECT_EQ(sip_write_date(out(), &d, kRoom), 0);  // no weekday
  sip_copy_field(d.weekday, "Sat");
  d.day = 13;
  sip_copy_field(d.month, "Nov");
  d.year = 2010;
  d.hour = 23;
  d.minute = 29;
  d.second = 0;
  EXPECT_EQ(std::string(out(), sip_write_date(out(), &d, kRoom)), "Sat, 13 Nov 2010 23:29:00 GMT");
  // The full date has 29 characters; with a room of 21 it is refused rather than cut.
  EXPECT_EQ(sip_write_date(out(), &d, 21), 0);
  EXPECT_EQ(std::string(out(), sip_write_date_header(out(), &d, kRoom, 0)),
            "Date: Sat, 13 Nov 2010 23:29:00 GMT\r\n");
  SipExpiry e;
  memset(&e, 0, sizeof e);
  // The zeroed kind stands for an absent expiry, so no header is written.
  EXPECT_EQ(sip_write_expires(out(), &e, kRoom, 0), 0);
  e.kind = SIP_EXPIRY_SECONDS;
  // Presence is decided by the kind and not by the value. A lifetime of 0 has to reach the peer,
  // since in SIP that is how a registration is removed.
  e.seconds = 0;
  EXPECT_EQ(std::string(out(), sip_write_expires(out(), &e, kRoom, 0)), "Expires: 0\r\n");
  e.seconds = 1800;
  // The extra text follows the number unchanged, so the caller supplies its semicolon.
  EXPECT_EQ(std::string(out(), sip_write_session_expires(out(), &e, ";refresher=uac", kRoom, 0)),
            "Session-Expires: 1800;refresher=uac\r\n");
  // The 1800 seconds stay in the record but are ignored once the kind asks for the date.
  e.kind = SIP_EXPIRY_DATE;
  e.date = d;
  EXPECT_EQ(std::string(out(), sip_write_expires(out(), &e, kRoom, 0)),
            "Expires: Sat, 13 Nov 2010 23:29:00 GMT\r\n");
}

TEST_F(WriterRequest, CallInfoEntries) {
  // The writer is given no count, so it gets an array of the full size; entries without a URI are
  // not written.
  SipCallInfo ci[SIP_MAX_CALL_INFO] = {};
  EXPECT_EQ(sip_write_call_info(out(), ci, kRoom, 0), 0);
  sip_copy_field(ci[0].uri, "<http://x/a.jpg>");
  // Purpose 2 prints as "icon" and 3 as "info". The 0 further down has no name, but its entry is
  // still written, with an empty purpose.
  ci[0].purpose = 2;
  sip_copy_field(ci[1].uri, "<http://x/b>");
  ci[1].purpose = 3;
  sip_copy_field(ci[2].uri, "<http://x/c>");
  ci[2].purpose = 0;
  // All entries share one header line, separated by commas and in array order.
  EXPECT_EQ(std::string(out(), sip_write_call_info(out(), ci, kRoom, 0)),
            "Call-Info: <http://x/a.jpg>;purpose=icon,<http://x/b>;purpose=info,<http://x/c>;purpose=\r\n");
}

TEST_F(WriterRequest, AlsoWritesUriWithoutParameters) {
  SipUriShort a = {};
  sip_copy_field(a.user, "1006");
  sip_copy_field(a.host, "127.0.0.5");
  a.port = 5080;
  // Filled to show that it is left out; the port is kept, and no brackets are written.
  sip_copy_field(a.params, ";lr");
  EXPECT_EQ(std::string(out(), sip_write_also(out(), &a, kRoom, 0)), "Also: sip:1006@127.0.0.5:5080\r\n");
}

// ---------------------------------------------------------------------------------------------
// Digest credentials

struct AuthCase {
  const char* name;
  // 0 prints MD5 and 1 prints MD5-SESS; any other number leaves the algorithm out.
  int algorithm;
  // 0 prints auth and 1 prints auth-int; 2 writes no qop and therefore no nonce count.
  int qop;
  // Printed as eight hexadecimal digits: 26 becomes 0000001a.
  int nonce_count;
  const char* opaque;
  const char* params;  // everything between "Digest " and the line end
};

// The cnonce is written with a qop, and also without one for MD5-SESS, whose key needs it for the
// peer to check the response. An empty opaque is left out; otherwise it comes last, behind the
// response.
const AuthCase kAuthCases[] = {
    {"md5 without qop", 0, 2, 1, "",
     "username=\"1003\", realm=\"r\", nonce=\"n\", uri=\"sip:h\", algorithm=MD5, response=\"0123\""},
    {"md5 auth nc 1", 0, 0, 1, "",
     "username=\"1003\", realm=\"r\", nonce=\"n\", uri=\"sip:h\", algorithm=MD5, qop=auth, nc=00000001, "
     "cnonce=\"cn\", response=\"0123\""},
    {"auth-int nc 0x1a, opaque", 0, 1, 26, "op",
     "username=\"1003\", realm=\"r\", nonce=\"n\", uri=\"sip:h\", algorithm=MD5, qop=auth-int, "
     "nc=0000001a, cnonce=\"cn\", response=\"0123\", opaque=\"op\""},
    {"md5-sess without qop keeps cnonce", 1, 2, 1, "",
     "username=\"1003\", realm=\"r\", nonce=\"n\", uri=\"sip:h\", algorithm=MD5-SESS, cnonce=\"cn\", "
     "response=\"0123\""},
    {"unknown algorithm writes none", 7, 2, 1, "",
     "username=\"1003\", realm=\"r\", nonce=\"n\", uri=\"sip:h\", response=\"0123\""},
};

TEST_F(WriterRequest, DigestCredentialTable) {
  for (const AuthCase& c : kAuthCases) {
    SCOPED_TRACE(c.name);
    // A fresh zeroed list per case, so nothing carries over from the one before.
    SipAuthorizationList l = {};
    l.count = 1;
    SipAuthorization& a = l.entries[0];
    sip_copy_field(a.user, "1003");
    sip_copy_field(a.realm, "r");
    sip_copy_field(a.nonce, "n");
    sip_copy_field(a.uri, "sip:h");
    sip_copy_field(a.response, "0123");
    sip_copy_field(a.cnonce, "cn");
    sip_copy_field(a.opaque, c.opaque);
    a.algorithm = c.algorithm;
    a.qop = c.qop;
    a.nonce_count = c.nonce_count;
    EXPECT_EQ(std::string(out(), sip_write_authorization(out(), &l, kRoom, 0)),
              std::string("Authorization: Digest ") + c.params + "\r\n");
    // The same list through the proxy writer must differ in the header name alone.
    EXPECT_EQ(std::string(out(), sip_write_proxy_authorization(out(), &l, kRoom, 0)),
              std::string("Proxy-Authorization: Digest ") + c.params + "\r\n");
  }
}

TEST_F(WriterRequest, DigestListCountBounds) {
  SipAuthorizationList l = {};
  // With a count of 0 the entries are not looked at and no line is written.
  EXPECT_EQ(sip_write_authorization(out(), &l, kRoom, 0), 0);
  l.count = 9;  // more than the list holds: the two stored entries only
  for (auto& a : l.entries) {
    sip_copy_field(a.user, "u");
    a.qop = 2;
    a.algorithm = 0;
  }
  std::string text(out(), sip_write_authorization(out(), &l, kRoom, 0));
  size_t lines = 0;
  // Stepping p forward by one after each hit keeps the search from finding the same place again.
  for (size_t p = 0; (p = text.find("Authorization: ", p)) != std::string::npos; ++p) ++lines;
  EXPECT_EQ(lines, 2u);
}

// ---------------------------------------------------------------------------------------------
// Content type and body parts

TEST_F(WriterRequest, ContentTypeTable) {
  struct Case {
    int kind;
    // Message mode matters for kind 2 alone in this table: it turns text/plain into nt-im-1.0, the
    // text that kind 7 prints without it.
    int im;
    const char* text;
  } cases[] = {
      {0, 0, ""},
      {1, 0, "Content-Type: application/sdp\r\n"},
      {2, 0, "Content-Type: text/plain\r\n"},
      {2, 1, "Content-Type: nt-im-1.0\r\n"},
      {3, 0, "Content-Type: message/sipfrag\r\n"},
      {4, 0, "Content-Type: multipart/mixed"},
      {5, 0, ""},
      {6, 0, "Content-Type: application/dtmf-relay\r\n"},
      {7, 0, "Content-Type: nt-im-1.0\r\n"},
      {8, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    // Set again for every row, since the mode is global and the row with 1 would otherwise affect
    // those behind it.
    ua_set_im_mode(c.im);
    EXPECT_EQ(std::string(out(), sip_write_content_type(out(), c.kind, kRoom, 0)), c.text);
  }
  SipContentType ct;
  sip_content_type_init(&ct);
  ct.kind = SIP_CONTENT_MULTIPART;
  sip_copy_field(ct.boundary, "abcdefghij0123456789");
  // The multipart text in the table has no line end because the boundary still has to follow it.
  // This writer takes the whole record, so it can add the boundary and finish the line.
  EXPECT_EQ(std::string(out(), sip_write_content_type_header(out(), &ct, kRoom, 1)),
            "c: multipart/mixed;boundary=abcdefghij0123456789\r\n");
}

TEST_F(WriterRequest, BodyPartCopiesBodyBytesExactly) {
  // A zero byte, a line end and 0xff show that the body is copied by its length and not treated as
  // text; a copy up to the terminator would stop after "hi".
  static const char body[] = {'h', 'i', '\0', '\r', '\n', static_cast<char>(0xff)};
  SipBodyPart p = {};
  p.disposition = "render";
  p.encoding = "";  // empty texts are left out
  p.language = "en";
  p.length = sizeof body;
  p.content_type = "text/plain";
  p.mime_version = "1.0";
  p.body = const_cast<char*>(body);
  int n = sip_write_body_part(out(), &p, kRoom);
  // Content-Length is 6, the size of the array. The line end written behind the body is not
  // counted.
  std::string expected =
      "Content-Disposition: render\r\nContent-Language: en\r\nContent-Length: 6\r\n"
      "Content-Type: text/plain\r\nMime-Version: 1.0\r\n\r\n" +
      std::string(body, sizeof body) + "\r\n";
  EXPECT_EQ(std::string(out(), n), expected);
  // Without a body the length header and the blank line both disappear, and the part consists of
  // its headers.
  p.body = nullptr;
  p.length = 0;
  EXPECT_EQ(std::string(out(), sip_write_body_part(out(), &p, kRoom)),
            "Content-Disposition: render\r\nContent-Language: en\r\nContent-Type: text/plain\r\n"
            "Mime-Version: 1.0\r\n");
}

// ---------------------------------------------------------------------------------------------
// Whole requests

TEST_F(WriterRequest, InviteWithOfferByteExact) {
  SipMessage m;
  SipSdp sdp;
  fill_request(m, SIP_METHOD_INVITE, 1);
  fill_local_sdp(sdp);
  m.sdp = &sdp;
  m.content.kind = SIP_CONTENT_SDP;
  // The text begins with the line end that makes the blank line after the headers. The payloads 8
  // 0 3 9 come from the configured codec list; the record itself names just 8.
  std::string body = local_sdp_head() +
                     " 8 0 3 9\r\na=rtpmap:8 PCMA/8000\r\na=rtpmap:0 PCMU/8000\r\n"
                     "a=rtpmap:3 GSM/8000\r\na=rtpmap:9 G722/8000\r\na=encryption:rejected\r\n";
  std::string expected =
      "INVITE sip:1004@127.0.0.3 SIP/2.0\r\n"
      "Via: SIP/2.0/UDP 127.0.0.2:5060;branch=z9hG4bK-abc\r\n"
      "From: \"Jo Bloggs\"<sip:1003@127.0.0.2>;tag=ftag1\r\n"
      "To: <sip:1004@127.0.0.3>\r\n"
      "Call-ID: cid-1@127.0.0.2\r\n"
      "CSeq: 1 INVITE\r\n"
      "Contact: <sip:1003@127.0.0.2>\r\n"
      "User-Agent: Zenvaro SIP Ver 2.00.59\r\n"
      "Max-Forwards: 70\r\n"
      "Content-Type: application/sdp\r\n"
      "Content-Length: " +
      std::to_string(body.size() - 2) + "\r\n" + body;
  std::string text = print(m);
  EXPECT_EQ(text, expected);
  // Checks the length again from the printed text itself, without the arithmetic used for
  // expected.
  EXPECT_EQ(header_value(text, "Content-Length"), std::to_string(body_of(text).size()));
}

TEST_F(WriterRequest, RegisterTargetsBareDomain) {
  SipMessage m;
  fill_request(m, SIP_METHOD_REGISTER, 2);
  // The user is given on purpose: a REGISTER addresses the domain, so the printer has to drop it.
  fill_uri(m.request_uri, "1003", "proxy");
  std::string text = print(m);
  EXPECT_EQ(text.substr(0, text.find("\r\n")), "REGISTER sip:proxy SIP/2.0");
  // The printer clears the user in the record too, so a caller who needs it must set it again.
  EXPECT_EQ(m.request_uri.user[0], '\0');
  // Without a body the headers end with Content-Length 0 and the blank line.
  ASSERT_GE(text.size(), 21u);
  // 17 characters of header and two line ends make 21.
  EXPECT_EQ(text.substr(text.size() - 21), "Content-Length: 0\r\n\r\n");
}

TEST_F(WriterRequest, NotifyWithSipfrag) {
  SipMessage m;
  fill_request(m, SIP_METHOD_NOTIFY, 3);
  char frag[] = "SIP/2.0 200 OK";
  // The record takes a pointer, so frag has to stay alive until print returns.
  m.body_text = frag;
  m.content.kind = SIP_CONTENT_SIPFRAG;
  sip_copy_field(m.request.event, "refer");
  std::string text = print(m);
  EXPECT_EQ(header_value(text, "Content-Type"), "message/sipfrag");
  // The sipfrag's line end belongs to the body and is counted.
  EXPECT_EQ(header_value(text, "Content-Length"), "16");
  EXPECT_EQ(header_value(text, "Event"), "refer");
  // The printer appends the line end: 14 characters of text and 2 more give the length of 16
  // checked above.
  EXPECT_EQ(body_of(text), "SIP/2.0 200 OK\r\n");
}

TEST_F(WriterRequest, SessionTimerSetsRecord) {
  ua_set_session_timer(1800);
  SipMessage m;
  fill_request(m, SIP_METHOD_INVITE, 1);
  sip_copy_field(m.general.supported, "timer");
  std::string text = print(m);
  EXPECT_EQ(header_value(text, "Session-Expires"), "1800");
  EXPECT_EQ(header_value(text, "Supported"), "timer");
  // The printer writes the configured value into the record as well as into the header, so the
  // record tells afterwards what was sent.
  EXPECT_EQ(m.general.session_expires.kind, SIP_EXPIRY_SECONDS);
  EXPECT_EQ(m.general.session_expires.seconds, 1800);

  ua_set_session_timer(0);
  // A new record, because the print above has changed the first one.
  SipMessage off;
  fill_request(off, SIP_METHOD_INVITE, 1);
  sip_copy_field(off.general.supported, "timer");
  text = print(off);
  EXPECT_EQ(header_value(text, "Session-Expires"), "<none>");
  // With the timer at 0 the "timer" in Supported is withheld too, so the peer is not told of a
  // feature that is off.
  EXPECT_EQ(header_value(text, "Supported"), "<none>");
  EXPECT_EQ(off.general.session_expires.kind, SIP_EXPIRY_ABSENT);
}

TEST_F(WriterRequest, VendorAndMessageModeHeadersOnRegisterOnly) {
  ua_set_vendor_mode(1, "GUID-7");
  ua_set_im_mode(1);
  SipMessage reg;
  fill_request(reg, SIP_METHOD_REGISTER, 1);
  std::string text = print(reg);
  EXPECT_EQ(header_value(text, "x-nt-GUID"), "GUID-7");
  // Searched for in the raw text because header_value expects a blank behind the colon and this
  // header has none.
  EXPECT_NE(text.find("\r\nAccept-Encoding:nt-im-1.0\r\n"), std::string::npos);
  SipMessage inv;
  fill_request(inv, SIP_METHOD_INVITE, 1);
  // The same settings are still on; the method alone makes the difference.
  text = print(inv);
  EXPECT_EQ(header_value(text, "x-nt-GUID"), "<none>");
  EXPECT_EQ(text.find("Accept-Encoding"), std::string::npos);
}

TEST_F(WriterRequest, HeaderOrderOfAFullRequest) {
  sip_config_set_rport(1);
  SipMessage m;
  fill_request(m, SIP_METHOD_REFER, 9);
  // A second Via with port 0: the rport switch applies to it as well, as the expected order below
  // shows.
  fill_via(m.general.via[1], "10.0.0.1", 0, "z9hG4bK-2");
  fill_uri(m.general.contact[1].uri, "", "127.0.0.9");
  sip_copy_field(m.general.organization, "Org");
  fill_uri(m.general.record_route[0].uri, "rr", "127.0.0.7");
  fill_uri(m.general.record_route[1].uri, "rr2", "127.0.0.8");  // only the first is written
  sip_copy_field(m.general.require, "replaces");
  sip_copy_field(m.general.proxy_require, "com.nortelnetworks.firewall");
  sip_copy_field(m.general.timestamp, "12");
  fill_uri(m.request.route[0].uri, "", "127.0.0.7");
  sip_copy_field(m.request.route[0].params, "lr");
  fill_uri(m.request.refer_to.uri, "1005", "127.0.0.4");
  fill_uri(m.request.referred_by.uri, "1003", "127.0.0.2");
  sip_copy_field(m.request.replaces, "x@y;to-tag=1;from-tag=2");
  sip_copy_field(m.request.alert_info, "http://a/b");
  sip_copy_field(m.request.also.user, "1006");
  sip_copy_field(m.request.also.host, "127.0.0.5");
  sip_copy_field(m.request.event, "refer");
  m.request.proxy_authorization.count = 1;
  sip_copy_field(m.request.proxy_authorization.entries[0].user, "p");
  // A qop of 2 keeps the digest line short; the zeroed default would stand for auth.
  m.request.proxy_authorization.entries[0].qop = 2;
  m.request.authorization.count = 1;
  sip_copy_field(m.request.authorization.entries[0].user, "a");
  m.request.authorization.entries[0].qop = 2;
  std::string text = print(m);
  const char* order[] = {"REFER ", "Via: SIP/2.0/UDP 127.0.0.2:5060;rport;", "Via: SIP/2.0/UDP 10.0.0.1;rport;",
                         "From: ", "To: ", "Call-ID: ", "CSeq: 9 REFER", "Contact: <sip:1003@",
                         "Contact: <sip:127.0.0.9>", "Organization: ", "Record-Route: <sip:rr@127.0.0.7>",
                         "Require: ", "Proxy-Require: ", "Timestamp: ", "User-Agent: ", "Route: <sip:127.0.0.7;lr>",
                         "Refer-To: ", "Referred-By: ", "Replaces: ", "Max-Forwards: 70", "Alert-Info: ",
                         "Also: sip:1006@127.0.0.5", "Event: refer", "Proxy-Authorization: ",
                         "Authorization: ", "Content-Length: 0"};
  size_t at = 0;
  for (const char* h : order) {
    // Each search begins one character behind the start of the previous hit, so a header that
    // comes too early is not found again. Headers that are not in the list may stand in between.
    size_t p = text.find(h, at);
    ASSERT_NE(p, std::string::npos) << h << " missing or out of order in\n" << text;
    at = p + 1;
  }
  EXPECT_EQ(text.find("rr2@"), std::string::npos);
}

TEST_F(WriterRequest, RecordRouteNeedsAUser) {
  SipMessage m;
  fill_request(m, SIP_METHOD_INVITE, 1);
  // A host without a user is not enough for Record-Route, although a Route with an empty user is
  // printed in the test above.
  fill_uri(m.general.record_route[0].uri, "", "127.0.0.7");
  EXPECT_EQ(print(m).find("Record-Route"), std::string::npos);
}

TEST_F(WriterRequest, MultipartInvite) {
  SipMessage m;
  SipSdp sdp;
  fill_request(m, SIP_METHOD_INVITE, 1);
  fill_local_sdp(sdp);
  m.sdp = &sdp;
  m.content.kind = SIP_CONTENT_MULTIPART;
  sip_copy_field(m.content.boundary, "b0123456789abcdefghi");
  char hello[] = "hello";
  // The zeroed part leaves its unused header texts null, and those are not printed.
  SipBodyPart part = {};
  part.content_type = "text/plain";
  part.length = 5;
  part.body = hello;
  m.parts = &part;
  m.part_count = 1;
  std::string text = print(m);
  EXPECT_EQ(header_value(text, "Content-Type"), "multipart/mixed;boundary=b0123456789abcdefghi");
  std::string body = body_of(text);
  EXPECT_EQ(header_value(text, "Content-Length"), std::to_string(body.size()));
  // The body opens with the boundary itself; the line end in front of it belongs to the blank line
  // after the headers.
  ASSERT_EQ(body.rfind("--b0123456789abcdefghi\r\n", 0), 0u) << body;
  const std::string tail = "--b0123456789abcdefghi--\r\n";
  ASSERT_GE(body.size(), tail.size());
  EXPECT_EQ(body.substr(body.size() - tail.size()), tail);
  // The description part's Content-Length counts the description behind its blank line.
  size_t sdp_start = body.find("\r\n\r\nv=0");
  ASSERT_NE(sdp_start, std::string::npos);
  // The line end before the next boundary belongs to the delimiter, so the description ends in
  // front of it.
  size_t sdp_end = body.find("\r\n--b0123456789abcdefghi\r\n", sdp_start);
  // header_value looks for a name behind a line end, so one is put in front of the body. The first
  // Content-Length it finds is that of the description part; adding 4 skips the blank line.
  EXPECT_EQ(header_value("\r\n" + body, "Content-Length"), std::to_string(sdp_end - (sdp_start + 4)));
  // Two line ends follow "hello": one from the part writer and one that leads in the next
  // boundary. The length of 5 counts neither.
  EXPECT_NE(body.find("Content-Type: text/plain\r\n\r\nhello\r\n\r\n--"), std::string::npos);
}

TEST_F(WriterRequest, MessageCarriesItsPartHeaders) {
  SipMessage m;
  fill_request(m, SIP_METHOD_MESSAGE, 4);
  m.content.kind = SIP_CONTENT_PART;
  char text_body[] = "Hi there";
  SipBodyPart part = {};
  part.content_type = "text/plain";
  part.length = 8;
  part.body = text_body;
  m.parts = &part;
  m.part_count = 1;
  std::string text = print(m);
  // The body is the last thing sent and Content-Length counts all of it.
  const std::string tail = "Max-Forwards: 70\r\nContent-Length: 8\r\nContent-Type: text/plain\r\n\r\nHi there";
  ASSERT_GE(text.size(), tail.size()) << text;
  // The part's own headers take the place of the message's Content headers, and unlike in a
  // multipart body no line end is added behind the 8 characters.
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
  // The same for an INFO whose body ends with its own line end, and for an empty part.
  fill_request(m, SIP_METHOD_INFO, 4);
  m.content.kind = SIP_CONTENT_PART;
  char relay[] = "Signal=5\r\nDuration=160\r\n";
  part.content_type = "application/dtmf-relay";
  // The array's terminator is not part of the body, which leaves 24 bytes.
  part.length = static_cast<int32_t>(sizeof relay - 1);
  part.body = relay;
  // fill_request has cleared the record, so the part has to be attached again.
  m.parts = &part;
  m.part_count = 1;
  text = print(m);
  EXPECT_EQ(header_value(text, "Content-Length"), std::to_string(sizeof relay - 1));
  EXPECT_EQ(body_of(text), relay);
  // The body pointer is still set; the length alone decides that nothing is sent.
  part.length = 0;
  text = print(m);
  EXPECT_EQ(header_value(text, "Content-Length"), "0");
  EXPECT_EQ(body_of(text), "");
  // Without a part the headers still end, with Content-Length 0.
  m.parts = nullptr;
  m.part_count = 0;
  text = print(m);
  EXPECT_EQ(text.substr(text.size() - 21), "Content-Length: 0\r\n\r\n");
}

TEST_F(WriterRequest, NoViaNoRequest) {
  SipMessage fresh;
  sip_msg_init(&fresh);
  EXPECT_EQ(sip_msg_print_request(out(), &fresh, kRoom, 0), 0);
  // A refusal also empties the output, so a caller that overlooks the 0 does not send an older
  // message.
  EXPECT_EQ(out()[0], '\0');
  SipMessage m;
  fill_request(m, SIP_METHOD_INVITE, 1);
  // One valid field less is enough: without a transport the first Via cannot be written, and the
  // printer drops the whole request.
  m.general.via[0].transport = 0;
  EXPECT_EQ(sip_msg_print_request(out(), &m, kRoom, 0), 0);
  EXPECT_EQ(sip_msg_print_request(nullptr, &m, kRoom, 0), 0);
  EXPECT_EQ(sip_msg_print_request(out(), nullptr, kRoom, 0), 0);
  m.general.via[0].transport = 1;
  // The transport is valid again, so the room is all that is left to refuse. The limit is fixed at
  // 31622 bytes, although this request is far shorter.
  EXPECT_EQ(sip_msg_print_request(out(), &m, 31621, 0), 0);
  EXPECT_GT(sip_msg_print_request(out(), &m, 31622, 0), 0);
}

// ---------------------------------------------------------------------------------------------
// Room

// A MESSAGE whose body part makes the whole request exactly `total` characters long.
std::string sized_message_text(SipMessage& m, std::vector<char>& body, int total) {
  fill_request(m, SIP_METHOD_MESSAGE, 1);
  m.content.kind = SIP_CONTENT_PART;
  // Static because m keeps a pointer to it after the return. A second call would change the part
  // of the first message as well.
  static SipBodyPart part;
  part = SipBodyPart{};
  part.content_type = "text/plain";
  m.parts = &part;
  m.part_count = 1;
  // Measure with a small body, then grow it to the size wanted (the length's digit count is
  // the same for both, 5 digits).
  body.assign(10000, 'a');
  part.body = body.data();
  part.length = static_cast<int>(body.size());
  std::vector<char> big(40000);
  // The result is the length of the headers plus 10000.
  int base = sip_msg_print_request(big.data(), &m, static_cast<int>(big.size()), 0);
  // For a total of 32000 the new body is 32000 minus the length of the headers. It stays between
  // 10000 and 99999, so Content-Length keeps its five digits and the headers their size.
  body.assign(body.size() + (total - base), 'a');
  // The vector may have moved its storage while growing, so the pointer is taken again.
  part.body = body.data();
  part.length = static_cast<int>(body.size());
  int n = sip_msg_print_request(big.data(), &m, static_cast<int>(big.size()), 0);
  return std::string(big.data(), n);
}

TEST_F(WriterRequest, PrinterNeverWritesPastRoom) {
  SipMessage m;
  std::vector<char> body;
  // Above the printer's fixed minimum room, so the two refused cases below fail because of the
  // message's size and not because of that minimum.
  const int total = 32000;
  std::string full = sized_message_text(m, body, total);
  ASSERT_EQ(static_cast<int>(full.size()), total);
  struct Case {
    int room;
    bool fits;
  } cases[] = {{total, false}, {total + 1, true}, {31700, false}, {kRoom, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.room);
    std::vector<char> area(c.room + 64, '#');
    int n = sip_msg_print_request(area.data(), &m, c.room, 0);
    // The marked bytes behind the room must survive both a success and a refusal.
    for (size_t i = c.room; i < area.size(); ++i) ASSERT_EQ(area[i], '#') << "written at " << i;
    if (c.fits) {
      EXPECT_EQ(n, total);
      EXPECT_EQ(std::string(area.data(), n), full);
      EXPECT_EQ(area[n], '\0');
    } else {
      EXPECT_EQ(n, 0);
      // Nothing of the message may be left as a readable text, even if the printer had begun to
      // write it.
      EXPECT_EQ(area[0], '\0');
    }
  }
  // A body larger than the whole buffer is refused too.
  body.assign(40000, 'z');
  // The assign above may have moved the bytes, and the part still holds the old address.
  m.parts[0].body = body.data();
  m.parts[0].length = 40000;
  EXPECT_EQ(sip_msg_print_request(out(), &m, kRoom, 0), 0);
  EXPECT_EQ(out()[0], '\0');
}

TEST_F(WriterRequest, HeaderWritersStopAtRoom) {
  // Every room from 1 up to the line's length plus its terminator: nothing at all until the
  // whole line fits, and never a byte past the room.
  SipCallInfo ci[SIP_MAX_CALL_INFO] = {};
  sip_copy_field(ci[0].uri, "<http://x/a.jpg>");
  ci[0].purpose = 2;
  const std::string line = "Call-Info: <http://x/a.jpg>;purpose=icon\r\n";
  // The line has 42 characters, so the rooms run from 1 to 43 and just the last one succeeds.
  for (int room = 1; room <= static_cast<int>(line.size()) + 1; ++room) {
    // A new area for each room, so that an earlier result cannot hide a stray write.
    std::vector<char> area(room + 8, '#');
    int n = sip_write_call_info(area.data(), ci, room, 0);
    for (size_t i = room; i < area.size(); ++i) ASSERT_EQ(area[i], '#');
    if (room == static_cast<int>(line.size()) + 1) {
      EXPECT_EQ(std::string(area.data(), n), line);
    } else {
      EXPECT_EQ(n, 0);
      EXPECT_EQ(area[0], '\0');
    }
  }
  // A room of 0 has no place even for a terminator, and the writer just reports 0.
  EXPECT_EQ(sip_write_user_agent(out(), "abc", 0, 0), 0);
}

}  // namespace

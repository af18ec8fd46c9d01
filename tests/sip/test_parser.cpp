// Parser tables: start lines, stored header forms, refusals, salvage.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "sip/parser.h"
#include "tests/sip/parser_test_util.h"

using namespace parser_test;

namespace {

using Check = std::function<void(const Parsed&)>;

struct Case {
  const char* name;
  std::string text;
  int result;
  Check check;
};

void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Parsed p = parse(c.text);
    ASSERT_EQ(p.result, c.result) << "error: " << sip_parse_error();
    EXPECT_EQ(p.msg->status, c.result == 1 ? SIP_PARSE_OK : SIP_PARSE_FAILED);
    if (c.check) c.check(p);
  }
}

TEST(ParserStartLine, Table) {
  std::vector<Case> cases = {
      {"response", response({}), 1,
       [](const Parsed& p) {
         EXPECT_EQ(p.msg->kind, SIP_PARSED_RESPONSE);
         EXPECT_EQ(p.resp().status_code, 200);
         EXPECT_STREQ(p.resp().reason, "OK");
         EXPECT_STREQ(p.resp().version, "2.0");
         EXPECT_EQ(p.msg->part_count, 0);
         EXPECT_EQ(p.resp().sdp, &p.msg->sdp);
         EXPECT_EQ(p.resp().body_text, p.msg->body_text);
         EXPECT_STREQ(p.msg->sdp.version, "");
       }},
      {"lower-case sip is a request and fails", response({}, "", "sip/2.0 200 OK"), 0, nullptr},
      {"reason of several words", response({}, "", "SIP/2.0 487 Request Terminated"), 1,
       [](const Parsed& p) { EXPECT_STREQ(p.resp().reason, "Request Terminated"); }},
      {"UTF-8 reason", response({}, "", "SIP/2.0 480 Temporarily \xc3\xa9t\xc3\xa9 absent"), 1,
       [](const Parsed& p) { EXPECT_STREQ(p.resp().reason, "Temporarily \xc3\xa9t\xc3\xa9 absent"); }},
      {"no reason", response({}, "", "SIP/2.0 180 "), 1,
       [](const Parsed& p) { EXPECT_EQ(p.resp().status_code, 180); }},
      {"status 99", response({}, "", "SIP/2.0 99 Low"), 0, nullptr},
      {"status 700", response({}, "", "SIP/2.0 700 High"), 0, nullptr},
      {"ten-digit status", response({}, "", "SIP/2.0 4294967496 OK"), 0, nullptr},
      {"reason longer than its field is cut", response({}, "", "SIP/2.0 200 " + std::string(60, 'x')), 1,
       [](const Parsed& p) { EXPECT_EQ(std::strlen(p.resp().reason), sizeof p.resp().reason - 1); }},
      {"INVITE", request({}), 1,
       [](const Parsed& p) {
         EXPECT_EQ(p.msg->kind, SIP_PARSED_REQUEST);
         EXPECT_EQ(p.req().method, SIP_METHOD_INVITE);
         EXPECT_STREQ(p.req().request_uri.user, "bob");
         EXPECT_STREQ(p.req().request_uri.host, "127.0.0.2");
         EXPECT_STREQ(p.req().version, "2.0");
         EXPECT_EQ(p.req().sdp, &p.msg->sdp);
       }},
      {"lower-case method gives 0", request({}, "", "invite sip:bob@h SIP/2.0"), 1,
       [](const Parsed& p) { EXPECT_EQ(p.req().method, 0); }},
      {"PING", request({}, "", "PING sip:h SIP/2.0"), 1,
       [](const Parsed& p) { EXPECT_EQ(p.req().method, SIP_METHOD_PING); }},
      {"unknown method", request({}, "", "PUBLISH sip:h SIP/2.0"), 1,
       [](const Parsed& p) { EXPECT_EQ(p.req().method, 0); }},
      {"URI with port and parameters",
       request({}, "", "INVITE sip:bob@10.0.0.1:5070;transport=udp;user=phone;maddr=10.0.0.9;ttl=5 SIP/2.0"), 1,
       [](const Parsed& p) {
         const SipUri& u = p.req().request_uri;
         EXPECT_EQ(u.port, 5070);
         EXPECT_STREQ(u.transport, "udp");
         EXPECT_STREQ(u.user_param, "phone");
         EXPECT_STREQ(u.maddr, "10.0.0.9");
         EXPECT_EQ(u.num_param, 5);
       }},
      {"telephone-number user with blanks", request({}, "", "INVITE sip:+49 30 1234 =gw SIP/2.0"), 1,
       [](const Parsed& p) {
         EXPECT_STREQ(p.req().request_uri.user, "+49 30 1234 ");
         EXPECT_STREQ(p.req().request_uri.host, "gw");
       }},
      {"global number with separator", request({}, "", "INVITE sip:+4930/gw.example SIP/2.0"), 1,
       [](const Parsed& p) {
         EXPECT_STREQ(p.req().request_uri.user, "+4930");
         EXPECT_STREQ(p.req().request_uri.host, "gw.example");
       }},
      // A global number as a plain user part (RFC 4475 cparam01): user, host and port.
      {"+digits@ user", request({}, "", "INVITE sip:+4930@gw:5070;user=phone SIP/2.0"), 1,
       [](const Parsed& p) {
         EXPECT_STREQ(p.req().request_uri.user, "+4930");
         EXPECT_STREQ(p.req().request_uri.host, "gw");
         EXPECT_EQ(p.req().request_uri.port, 5070);
       }},
      // Other schemes leave the URI without user and host (the agent answers 416).
      {"sips kept empty", request({}, "", "INVITE sips:bob@h SIP/2.0"), 1,
       [](const Parsed& p) { EXPECT_STREQ(p.req().request_uri.host, ""); }},
      {"tel kept empty", request({}, "", "INVITE tel:+4930 SIP/2.0"), 1,
       [](const Parsed& p) {
         EXPECT_STREQ(p.req().request_uri.host, "");
         EXPECT_STREQ(p.req().request_uri.user, "");
       }},
      // Blanks inside the request URI make it malformed, wherever the scanner would join them to
      // a parameter; only a telephone number keeps its own blanks.
      {"blank after ;", request({}, "", "INVITE sip:bob@h; lr SIP/2.0"), 0, nullptr},
      {"blank before ;", request({}, "", "INVITE sip:bob@h ;lr SIP/2.0"), 0, nullptr},
      {"tab before ;", request({}, "", "INVITE sip:bob@h\t;transport=udp SIP/2.0"), 0, nullptr},
      {"blank after =", request({}, "", "INVITE sip:bob@h;transport= udp SIP/2.0"), 0, nullptr},
      {"blank before =", request({}, "", "INVITE sip:bob@h;maddr =10.0.0.9 SIP/2.0"), 0, nullptr},
      {"blank after a second parameter", request({}, "", "INVITE sip:bob@h;lr; ttl=5 SIP/2.0"), 0, nullptr},
      {"blank after a telephone number's host", request({}, "", "INVITE sip:+49 30 1234 =gw ;lr SIP/2.0"), 0,
       nullptr},
      {"telephone number with a parameter", request({}, "", "INVITE sip:+49 30 1234 =gw;user=phone SIP/2.0"), 1,
       [](const Parsed& p) {
         EXPECT_STREQ(p.req().request_uri.user, "+49 30 1234 ");
         EXPECT_STREQ(p.req().request_uri.user_param, "phone");
       }},
      {"blanks between the parts of the line", request({}, "", "INVITE  sip:bob@h;lr  SIP/2.0"), 1,
       [](const Parsed& p) { EXPECT_STREQ(p.req().request_uri.host, "h"); }},
      {"IPv6 refused", request({}, "", "INVITE sip:bob@[::1] SIP/2.0"), 0, nullptr},
      {"port above 65535", request({}, "", "INVITE sip:bob@h:70000 SIP/2.0"), 0, nullptr},
      {"no headers", "OPTIONS sip:h SIP/2.0\r\n\r\n", 0, nullptr},
      {"empty text", "", 0, nullptr},
  };
  run_cases(cases);
}

TEST(ParserHeaders, AddressesAndDialog) {
  std::vector<Case> cases = {
      {"From and To with display names and tags",
       response({"From: \"Alice Smith\" <sip:alice@a.example>;tag=f1",
                 "To: Bob <sip:bob@b.example:5062>;tag=t2"}),
       1,
       [](const Parsed& p) {
         EXPECT_STREQ(p.general().from.display_name, "Alice Smith");
         EXPECT_STREQ(p.general().from.uri.user, "alice");
         EXPECT_STREQ(p.general().from.tag, "f1");
         EXPECT_STREQ(p.general().to.display_name, "Bob");
         EXPECT_EQ(p.general().to.uri.port, 5062);
         EXPECT_STREQ(p.general().to.tag, "t2");
       }},
      {"compact forms", msg({"BYE sip:b@h SIP/2.0", "v: SIP/2.0/UDP h;branch=z9hG4bKx", "f: <sip:a@h>;tag=1",
                             "t: <sip:b@h>;tag=2", "i: abc@h", "CSeq: 7 BYE"}),
       1,
       [](const Parsed& p) {
         EXPECT_STREQ(p.general().via[0].branch, "z9hG4bKx");
         EXPECT_STREQ(p.general().from.tag, "1");
         EXPECT_STREQ(p.general().to.tag, "2");
         EXPECT_STREQ(p.general().call_id, "abc@h");
         EXPECT_EQ(p.general().cseq.number, 7);
         EXPECT_EQ(p.general().cseq.method, SIP_METHOD_BYE);
       }},
      {"tag of another header never reaches To", request({"Contact: <sip:x@h>;tag=stray", "To: <sip:bob@h>"}), 1,
       [](const Parsed& p) { EXPECT_STREQ(p.general().to.tag, ""); }},
      {"P-Asserted-Identity leaves To alone", request({"P-Asserted-Identity: <sip:other@elsewhere>"}), 1,
       [](const Parsed& p) { EXPECT_STREQ(p.general().to.uri.user, "bob"); }},
      {"tag longer than its field is cut",
       response({"To: <sip:b@h>;tag=" + std::string(164, 'a')}), 1,
       [](const Parsed& p) { EXPECT_EQ(std::string(p.general().to.tag), std::string(63, 'a')); }},
      {"Call-ID of 95 characters", request({"Call-ID: " + std::string(95, 'c')}), 1,
       [](const Parsed& p) { EXPECT_EQ(std::strlen(p.general().call_id), 95u); }},
      {"Call-ID of 96 characters is cut", request({"Call-ID: " + std::string(96, 'c')}), 1,
       [](const Parsed& p) { EXPECT_EQ(std::strlen(p.general().call_id), 95u); }},
      {"CSeq above 2^31-1", request({"CSeq: 2147483648 INVITE"}), 0, nullptr},
      {"CSeq at 2^31-1", request({"CSeq: 2147483647 INVITE"}), 1,
       [](const Parsed& p) { EXPECT_EQ(p.general().cseq.number, 2147483647); }},
      {"CSeq method sets the method flags (MESSAGE keeps its body)",
       request({"CSeq: 2 MESSAGE", "Content-Type: text/plain", "Content-Length: 2"}, "hi"), 1,
       [](const Parsed& p) {
         EXPECT_EQ(p.general().cseq.method, SIP_METHOD_MESSAGE);
         EXPECT_EQ(p.msg->part_count, 1);
       }},
      {"two Contacts in one header",
       response({"Contact: <sip:c1@h1:5061>;q=0.5;expires=60, \"Two\" <sip:c2@h2>;action=proxy"}), 1,
       [](const Parsed& p) {
         const SipContact* c = p.general().contact;
         EXPECT_STREQ(c[0].uri.user, "c1");
         EXPECT_EQ(c[0].uri.port, 5061);
         EXPECT_STREQ(c[0].q, "0.5");
         EXPECT_EQ(c[0].expires.kind, SIP_EXPIRY_SECONDS);
         EXPECT_EQ(c[0].expires.seconds, 60);
         EXPECT_STREQ(c[1].uri.user, "c2");
         EXPECT_STREQ(c[1].display_name, "Two");
         EXPECT_STREQ(c[1].action, "proxy");
       }},
      {"empty Contact stores nothing", request({"Contact: "}), 1,
       [](const Parsed& p) { EXPECT_STREQ(p.general().contact[0].uri.host, ""); }},
      {"Contact star refused", request({"Contact: *"}), 0, nullptr},
      {"Contact with quoted instance parameter",
       request({"Contact: <sip:a@127.0.0.1;transport=udp>;+sip.instance=\"<urn:uuid:1-2>\";reg-id=1"}), 1,
       [](const Parsed& p) { EXPECT_STREQ(p.general().contact[0].uri.transport, "udp"); }},
      {"vendor Contact form", request({"Contact: <sip:u@h:5060;a=1;b=2>"}), 1,
       [](const Parsed& p) { EXPECT_STREQ(p.general().contact[0].uri.params, ";a=1;b=2"); }},
      {"five Contacts keep four", request({"Contact: <sip:1@h>,<sip:2@h>,<sip:3@h>,<sip:4@h>,<sip:5@h>"}), 1,
       [](const Parsed& p) { EXPECT_STREQ(p.general().contact[3].uri.user, "4"); }},
      {"Record-Route with lr then without",
       response({"Record-Route: <sip:p1@proxy1;lr>, <sip:p2@proxy2;transport=udp>"}), 1,
       [](const Parsed& p) {
         EXPECT_EQ(p.general().record_route[0].loose_route, 1);
         EXPECT_STREQ(p.general().record_route[0].params, "lr");
         EXPECT_EQ(p.general().record_route[1].loose_route, 0);
         EXPECT_STREQ(p.general().record_route[1].uri.host, "proxy2");
       }},
      {"Route of a request", request({"Route: <sip:proxy;lr>"}), 1,
       [](const Parsed& p) { EXPECT_EQ(p.req().request.route[0].loose_route, 1); }},
  };
  run_cases(cases);
}

// URI parameters of RFC 3261 and RFC 5627 (GRUUs) and RFC 5626 ("ob") inside Contact,
// Record-Route and Route of requests and responses, and in the request line. A parameter
// value may hold ":" and the other characters of a URI parameter ("gr=urn:uuid:..."); the
// parameters of a Contact's URI are kept, since that URI is the dialog's target.
TEST(ParserHeaders, UriParametersOfContactsAndRoutes) {
  const std::string uuid = "urn:uuid:7a507f0c-e372-0028-9aa4-5df2a1661735";
  std::vector<Case> cases;
  std::deque<std::string> names;  // the case names, kept while the cases run
  for (bool is_response : {false, true}) {
    auto make = [&](const std::vector<std::string>& lines) { return is_response ? response(lines) : request(lines); };
    auto name = [&](const char* what) { return names.emplace_back(std::string(what) + (is_response ? ", response" : ", request")).c_str(); };
    cases.push_back({name("GRUU Contact with Record-Route"), make({"Record-Route: <sip:10.0.0.1;lr>",
                                                               "Contact: <sip:1004@10.0.0.1;gr=" + uuid + ">"}),
                     1, [uuid](const Parsed& p) {
                       const SipContact& c = p.general().contact[0];
                       EXPECT_STREQ(c.uri.user, "1004");
                       EXPECT_STREQ(c.uri.host, "10.0.0.1");
                       EXPECT_EQ(std::string(c.uri.params), ";gr=" + uuid);
                       EXPECT_EQ(p.general().record_route[0].loose_route, 1);
                     }});
    cases.push_back({name("gr without value and ob"), make({"Contact: <sip:1004@10.0.0.1:5070;gr;ob>"}), 1,
                     [](const Parsed& p) {
                       EXPECT_STREQ(p.general().contact[0].uri.params, ";gr;ob");
                       EXPECT_EQ(p.general().contact[0].uri.port, 5070);
                     }});
    cases.push_back({name("transport and maddr"), make({"Contact: <sip:1004@10.0.0.1;transport=udp;maddr=10.0.0.9>"}), 1,
                     [](const Parsed& p) {
                       EXPECT_STREQ(p.general().contact[0].uri.transport, "udp");
                       EXPECT_STREQ(p.general().contact[0].uri.maddr, "10.0.0.9");
                     }});
    cases.push_back({name("quoted instance and GRUU"),
                     make({"Contact: <sip:1004@10.0.0.1;gr=" + uuid + ">;+sip.instance=\"<" + uuid +
                           ">\";reg-id=1;expires=3600"}),
                     1, [uuid](const Parsed& p) {
                       const SipContact& c = p.general().contact[0];
                       EXPECT_EQ(std::string(c.uri.params), ";gr=" + uuid);
                       EXPECT_EQ(c.expires.seconds, 3600);
                     }});
    cases.push_back({name("Record-Route parameters with colons"), make({"Record-Route: <sip:10.0.0.1;lr;did=a:b;x=[1]/2>"}), 1,
                     [](const Parsed& p) {
                       EXPECT_STREQ(p.general().record_route[0].params, "lr;did=a:b;x=[1]/2");
                       EXPECT_EQ(p.general().record_route[0].loose_route, 1);
                     }});
    cases.push_back({name("From with a GRUU"), make({"From: <sip:1004@10.0.0.1;gr=" + uuid + ">;tag=f9"}), 1,
                     [](const Parsed& p) { EXPECT_STREQ(p.general().from.tag, "f9"); }});
  }
  cases.push_back({"Route of a request with a GRUU target",
                   request({"Route: <sip:10.0.0.1;lr;ftag=x:y>"}, "", "BYE sip:1004@10.0.0.1;gr=" + uuid + " SIP/2.0"), 1,
                   [](const Parsed& p) {
                     EXPECT_STREQ(p.req().request.route[0].params, "lr;ftag=x:y");
                     EXPECT_STREQ(p.req().request_uri.host, "10.0.0.1");
                   }});
  cases.push_back({"unterminated angle bracket still refused", request({"Contact: <sip:1004@10.0.0.1;gr=" + uuid}), 0,
                   nullptr});
  run_cases(cases);
}

TEST(ParserHeaders, Via) {
  std::vector<Case> cases = {
      {"parameters",
       response({"Via: SIP/2.0/UDP 10.0.0.1:5070;branch=z9hG4bKa;received=10.0.0.9;rport=5070;maddr=10.0.0.8;ttl=3;hidden"}),
       1,
       [](const Parsed& p) {
         // The header's own Via comes after the one in the fixture.
         const SipVia& v = p.general().via[1];
         EXPECT_STREQ(v.version, "2.0");
         EXPECT_EQ(v.transport, 1);
         EXPECT_STREQ(v.host, "10.0.0.1");
         EXPECT_EQ(v.port, 5070);
         EXPECT_STREQ(v.branch, "z9hG4bKa");
         EXPECT_STREQ(v.received, "10.0.0.9");
         EXPECT_STREQ(v.maddr, "10.0.0.8");
         EXPECT_EQ(v.num_param, 3);
         EXPECT_EQ(v.hidden, 1);
       }},
      {"transport compared without case", response({"Via: SIP/2.0/udp h1, SIP/2.0/TCP h2, SIP/2.0/tls h3"}), 1,
       [](const Parsed& p) {
         EXPECT_EQ(p.general().via[1].transport, 1);
         EXPECT_EQ(p.general().via[2].transport, 2);
         EXPECT_EQ(p.general().via[3].transport, 3);
       }},
      {"seven Vias keep six",
       response({"Via: SIP/2.0/UDP h2, SIP/2.0/UDP h3, SIP/2.0/UDP h4", "Via: SIP/2.0/UDP h5, SIP/2.0/UDP h6",
                 "v: SIP/2.0/UDP h7"}),
       1,
       [](const Parsed& p) {
         EXPECT_STREQ(p.general().via[5].host, "h6");
         EXPECT_STREQ(p.general().via[0].host, "127.0.0.1");
       }},
      {"branch longer than its field is cut", response({"Via: SIP/2.0/UDP h;branch=" + std::string(100, 'b')}), 1,
       [](const Parsed& p) {
         size_t longest = 0;
         for (const SipVia& v : p.general().via) longest = std::max(longest, std::strlen(v.branch));
         EXPECT_EQ(longest, 99u);
       }},
      {"missing transport", response({"Via: SIP/2.0 h"}), 0, nullptr},
  };
  run_cases(cases);
}

TEST(ParserHeaders, StoredTexts) {
  std::vector<Case> cases = {
      {"Require with one tag", request({"Require: 100rel"}), 1,
       [](const Parsed& p) { EXPECT_STREQ(p.general().require, "100rel"); }},
      {"Require list", request({"Require: 100rel, timer"}), 1,
       [](const Parsed& p) { EXPECT_STREQ(p.general().require, "100rel, timer"); }},
      {"Proxy-Require", request({"Proxy-Require: sec-agree"}), 1,
       [](const Parsed& p) { EXPECT_STREQ(p.general().proxy_require, "sec-agree"); }},
      {"Supported list", request({"Supported: replaces, timer,100rel"}), 1,
       [](const Parsed& p) { EXPECT_STREQ(p.general().supported, "replaces, timer,100rel"); }},
      {"Supported empty", request({"Supported:"}), 1,
       [](const Parsed& p) { EXPECT_STREQ(p.general().supported, ""); }},
      {"Organization one word", request({"Organization: Acme"}), 1,
       [](const Parsed& p) { EXPECT_STREQ(p.general().organization, "Acme"); }},
      {"Organization two words refused", request({"Organization: Acme Corp"}), 0, nullptr},
      {"User-Agent products", request({"User-Agent: baresip v1.0.0 (x86_64/linux)"}), 1,
       [](const Parsed& p) { EXPECT_STREQ(p.general().user_agent, "baresip v1.0.0 (x86_64/linux)"); }},
      {"Timestamp", request({"Timestamp: 54 0.5"}), 1,
       [](const Parsed& p) { EXPECT_STREQ(p.general().timestamp, "54 0.5"); }},
      {"Subject of words", request({"Subject: Performance Test"}), 1,
       [](const Parsed& p) { EXPECT_STREQ(p.req().request.subject, "Performance Test"); }},
      {"Subject keeps its first item", request({"Subject: lunch: today"}), 1,
       [](const Parsed& p) { EXPECT_STREQ(p.req().request.subject, "lunch"); }},
      {"Subject with a keyword refused", request({"Subject: call in progress"}), 0, nullptr},
      {"Subject longer than its field is cut", request({"Subject: " + std::string(256, 's')}), 1,
       [](const Parsed& p) { EXPECT_EQ(std::strlen(p.req().request.subject), sizeof p.req().request.subject - 1); }},
      {"Priority emergency", request({"Priority: emergency"}), 1,
       [](const Parsed& p) { EXPECT_EQ(p.req().request.priority, SIP_PRIORITY_EMERGENCY); }},
      {"Priority non-urgent", request({"Priority: non-urgent"}), 1,
       [](const Parsed& p) { EXPECT_EQ(p.req().request.priority, SIP_PRIORITY_OTHER); }},
      {"Max-Forwards", request({"Max-Forwards: 69"}), 1,
       [](const Parsed& p) { EXPECT_EQ(p.req().request.max_forwards, 69); }},
      {"Expires seconds", request({"Expires: 3600"}), 1,
       [](const Parsed& p) {
         EXPECT_EQ(p.general().expires.kind, SIP_EXPIRY_SECONDS);
         EXPECT_EQ(p.general().expires.seconds, 3600);
       }},
      {"Expires above 2^31-1", request({"Expires: 4294967296"}), 0, nullptr},
      {"Date", request({"Date: Mon, 01 Jan 2001 10:00:00 GMT"}), 1,
       [](const Parsed& p) {
         const SipDate& d = p.general().date;
         EXPECT_STREQ(d.weekday, "Mon");
         EXPECT_EQ(d.day, 1);
         EXPECT_STREQ(d.month, "Jan");
         EXPECT_EQ(d.year, 2001);
         EXPECT_EQ(d.hour, 10);
         EXPECT_EQ(d.second, 0);
         EXPECT_STREQ(d.zone, "GMT");
       }},
      {"Session-Expires with refresher", request({"Session-Expires: 1800;refresher=uac", "Min-SE: 90"}), 1,
       [](const Parsed& p) {
         EXPECT_EQ(p.general().session_expires.seconds, 1800);
         EXPECT_STREQ(p.general().session_refresher, "uac");
         EXPECT_STREQ(p.general().min_se, "90");
       }},
      {"Allow list", request({"Allow: INVITE, ACK,BYE,PRACK"}), 1,
       [](const Parsed& p) {
         EXPECT_EQ(p.content().allow[0], SIP_METHOD_INVITE);
         EXPECT_EQ(p.content().allow[1], SIP_METHOD_ACK);
         EXPECT_EQ(p.content().allow[2], SIP_METHOD_BYE);
         EXPECT_EQ(p.content().allow[3], 0);
       }},
      {"empty Allow refused", request({"Allow:"}), 0, nullptr},
      {"Accept kinds", request({"Accept: application/sdp, text/plain;q=0.5, application/pidf+xml"}), 1,
       [](const Parsed& p) {
         EXPECT_EQ(p.general().accept[0].kind, SIP_CONTENT_SDP);
         EXPECT_EQ(p.general().accept[1].kind, SIP_CONTENT_TEXT);
         EXPECT_EQ(p.general().accept[2].kind, SIP_CONTENT_PART);
         EXPECT_STREQ(p.general().accept[2].text, "application/pidf+xml");
       }},
      {"empty Accept-Encoding is identity", request({"Accept-Encoding:"}), 1,
       [](const Parsed& p) { EXPECT_EQ(p.general().accept_encoding[0].code, SIP_ENCODING_IDENTITY); }},
      {"Accept-Encoding list", request({"Accept-Encoding: gzip;q=0.8, br"}), 1,
       [](const Parsed& p) {
         EXPECT_EQ(p.general().accept_encoding[0].code, SIP_ENCODING_GZIP);
         EXPECT_STREQ(p.general().accept_encoding[0].q, "0.8");
         EXPECT_EQ(p.general().accept_encoding[1].code, SIP_ENCODING_OTHER);
         EXPECT_STREQ(p.general().accept_encoding[1].text, "br");
       }},
      {"Accept-Language", request({"Accept-Language: de;q=0.9, en"}), 1,
       [](const Parsed& p) {
         EXPECT_STREQ(p.general().accept_language[0].language, "de");
         EXPECT_STREQ(p.general().accept_language[0].q, "0.9");
         EXPECT_STREQ(p.general().accept_language[1].language, "en");
       }},
      {"Content-Language and Disposition",
       request({"Content-Language: de, fr", "Content-Disposition: session;handling=required"}), 1,
       [](const Parsed& p) {
         EXPECT_STREQ(p.content().content_language[0].language, "de");
         EXPECT_STREQ(p.content().content_language[1].language, "fr");
         EXPECT_EQ(p.content().disposition[0], 1);
         EXPECT_EQ(p.content().handling, SIP_HANDLING_REQUIRED);
       }},
      {"Call-Info", request({"Call-Info: <http://www.example.com/alice/photo.jpg>;purpose=icon"}), 1,
       [](const Parsed& p) {
         EXPECT_STREQ(p.general().call_info[0].uri, "www.example.com/alice/photo.jpg");
         EXPECT_EQ(p.general().call_info[0].purpose, 2);
         EXPECT_STREQ(p.general().call_info[0].answer_after, "");
         EXPECT_EQ(p.general().call_info[0].scheme, SIP_INFO_SCHEME_HTTP);
       }},
      // The scheme each entry was written with is kept beside its URI, so the whole address
      // can be given back.
      {"Call-Info schemes",
       request({"Call-Info: <ftp://h/a.wav>, <file:///tmp/b.wav>, <sip:h>, <HTTP://H/c.gif>"}), 1,
       [](const Parsed& p) {
         const SipCallInfo* ci = p.general().call_info;
         const int schemes[] = {SIP_INFO_SCHEME_FTP, SIP_INFO_SCHEME_FILE, SIP_INFO_SCHEME_NONE, SIP_INFO_SCHEME_HTTP};
         const char* addresses[] = {"ftp://h/a.wav", "file:///tmp/b.wav", "sip:h", "http://H/c.gif"};
         for (int i = 0; i < 4; ++i) {
           EXPECT_EQ(ci[i].scheme, schemes[i]) << i;
           char address[300];
           EXPECT_EQ(sip_call_info_address(&ci[i], address, sizeof address), 1);
           EXPECT_STREQ(address, addresses[i]);
         }
       }},
      // A paging server names itself with a sip: URI and asks for an answer after n seconds.
      {"Call-Info of a paging server", request({"Call-Info: <sip:10.0.0.1>;answer-after=0"}), 1,
       [](const Parsed& p) {
         EXPECT_STREQ(p.general().call_info[0].uri, "sip:10.0.0.1");
         EXPECT_STREQ(p.general().call_info[0].answer_after, "0");
       }},
      {"Call-Info sips: URI, delay on the second entry",
       request({"Call-Info: <http://h/a.jpg>;purpose=icon, <sips:pager@h;transport=tls>;Answer-After=5"}), 1,
       [](const Parsed& p) {
         EXPECT_STREQ(p.general().call_info[0].answer_after, "");
         EXPECT_STREQ(p.general().call_info[1].uri, "sips:pager@h;transport=tls");
         EXPECT_STREQ(p.general().call_info[1].answer_after, "5");
       }},
      // Only a whole number is kept: one that does not fit, or is no number, would otherwise
      // be read as another delay.
      {"answer-after of 12 digits not kept", request({"Call-Info: <sip:h>;answer-after=000000000005"}), 1,
       [](const Parsed& p) { EXPECT_STREQ(p.general().call_info[0].answer_after, ""); }},
      {"answer-after not a number not kept", request({"Call-Info: <sip:h>;answer-after=0x1"}), 1,
       [](const Parsed& p) { EXPECT_STREQ(p.general().call_info[0].answer_after, ""); }},
      {"Call-Info sip without colon refused", request({"Call-Info: <sip>;answer-after=0"}), 0, nullptr},
      {"Alert-Info takes no sip: URI", request({"Alert-Info: <sip:10.0.0.1>"}), 0, nullptr},
      {"Event with id", request({"Event: refer;id=93809824"}), 1,
       [](const Parsed& p) {
         EXPECT_STREQ(p.req().request.event, "refer");
         EXPECT_STREQ(p.req().request.event_id, "93809824");
       }},
      {"In-Reply-To", request({"In-Reply-To: 70710@saturn.example.com, 17320@saturn"}), 1,
       [](const Parsed& p) {
         EXPECT_STREQ(p.req().request.in_reply_to[0], "70710@saturn.example.com");
         EXPECT_STREQ(p.req().request.in_reply_to[1], "17320@saturn");
       }},
      {"Refer-To with escaped Replaces",
       request({"Refer-To: <sip:carol@h?Replaces=12345%40h%3Bto-tag%3D1%3Bfrom-tag%3D2>"}), 1,
       [](const Parsed& p) {
         EXPECT_STREQ(p.req().request.refer_to.uri.user, "carol");
         EXPECT_STREQ(p.req().request.refer_to.uri.replaces, "12345%40h%3Bto-tag%3D1%3Bfrom-tag%3D2");
       }},
      {"Referred-By with parameters", request({"Referred-By: <sip:alice@h>;cid=\"20398823.2UWQFN309shb3@h\""}), 1,
       [](const Parsed& p) {
         EXPECT_STREQ(p.req().request.referred_by.uri.user, "alice");
         EXPECT_STRNE(p.req().request.referred_by.content_id, "");
       }},
      {"Replaces", request({"Replaces: 98732@sip.example.com;from-tag=r33th4x0r;to-tag=ff87ff;early-only"}), 1,
       [](const Parsed& p) {
         EXPECT_STREQ(p.req().request.replaces_call_id, "98732@sip.example.com");
         EXPECT_STREQ(p.req().request.replaces_from_tag, "r33th4x0r");
         EXPECT_STREQ(p.req().request.replaces_to_tag, "ff87ff");
       }},
      {"Replaces without tags refused", request({"Replaces: 98732@sip.example.com"}), 0, nullptr},
      {"Alert-Info", request({"Alert-Info: <http://www.example.com/sounds/moo.wav>"}), 1,
       [](const Parsed& p) { EXPECT_STREQ(p.req().request.alert_info, "<http://www.example.com/sounds/moo.wav>"); }},
      {"Alert-Info of another scheme refused", request({"Alert-Info: <sip:moo@h>"}), 0, nullptr},
      {"MIME-Version and Content-Encoding", request({"MIME-Version: 1.0", "Content-Encoding: gzip"}), 1,
       [](const Parsed& p) {
         EXPECT_STREQ(p.general().mime_version, "1.0");
         EXPECT_EQ(p.content().encoding, SIP_ENCODING_GZIP);
       }},
      {"Expires as a date", request({"Expires: Thu, 01 Dec 1994 16:00:00 GMT"}), 1,
       [](const Parsed& p) {
         EXPECT_EQ(p.general().expires.kind, SIP_EXPIRY_DATE);
         EXPECT_EQ(p.general().expires.date.year, 1994);
         EXPECT_STREQ(p.general().expires.date.month, "Dec");
       }},
      {"extension header", request({"X-Foo: bar baz;a=1 <sip:x@h>"}), 1, nullptr},
      {"extension header with a keyword refused", request({"X-Foo: over tcp"}), 0, nullptr},
      {"request-only header in a response is not stored", response({"Subject: hello"}), 1,
       [](const Parsed& p) { EXPECT_EQ(p.msg->kind, SIP_PARSED_RESPONSE); }},
  };
  run_cases(cases);
}

TEST(ParserHeaders, ResponseOnly) {
  std::vector<Case> cases = {
      {"challenge with qop list and MD5-sess",
       response({"WWW-Authenticate: Digest realm=\"example.com\", nonce=\"ax/9g+Gsf=\", "
                 "opaque=\"5ccc\", qop=\"auth,auth-int\", algorithm=MD5-sess, stale=TRUE, "
                 "domain=\"sip:ss1.example.com\""},
                "", "SIP/2.0 401 Unauthorized"),
       1,
       [](const Parsed& p) {
         ASSERT_EQ(p.resp().www_auth_count, 1);
         const SipChallenge& c = p.resp().www_auth[0];
         EXPECT_STREQ(c.realm, "example.com");
         EXPECT_STREQ(c.nonce, "ax/9g+Gsf=");
         EXPECT_STREQ(c.opaque, "5ccc");
         EXPECT_STREQ(c.domain, "ss1.example.com");
         EXPECT_EQ(c.qop, 1);
         EXPECT_EQ(c.algorithm, 1);
         EXPECT_EQ(c.stale, 1);
       }},
      {"qop auth, no algorithm",
       response({"Proxy-Authenticate: Digest realm=\"r\", nonce=\"n\", qop=\"auth\""}, "",
                "SIP/2.0 407 Proxy Authentication Required"),
       1,
       [](const Parsed& p) {
         ASSERT_EQ(p.resp().proxy_auth_count, 1);
         EXPECT_EQ(p.resp().proxy_auth[0].qop, 0);
         EXPECT_EQ(p.resp().proxy_auth[0].algorithm, 0);
       }},
      {"no qop, two challenges",
       response({"WWW-Authenticate: Digest realm=\"r1\", nonce=\"n1\"",
                 "WWW-Authenticate: Digest realm=\"r2\", nonce=\"n2\", algorithm=SHA-256",
                 "WWW-Authenticate: Digest realm=\"r3\", nonce=\"n3\""},
                "", "SIP/2.0 401 Unauthorized"),
       1,
       [](const Parsed& p) {
         ASSERT_EQ(p.resp().www_auth_count, 2);
         EXPECT_EQ(p.resp().www_auth[0].qop, 2);
         EXPECT_STREQ(p.resp().www_auth[1].realm, "r2");
         EXPECT_EQ(p.resp().www_auth[1].algorithm, 2);
         EXPECT_EQ(p.resp().www_auth[1].qop, 2);
       }},
      {"unquoted qop refused", response({"WWW-Authenticate: Digest realm=\"r\", qop=auth"}), 0, nullptr},
      {"nonce longer than its field is cut",
       response({"WWW-Authenticate: Digest realm=\"r\", nonce=\"" + std::string(100, 'n') + "\""}), 1,
       [](const Parsed& p) { EXPECT_EQ(std::strlen(p.resp().www_auth[0].nonce), 99u); }},
      {"Retry-After with comment and duration",
       response({"Retry-After: 120 (in a meeting);duration=3600"}, "", "SIP/2.0 503 Service Unavailable"), 1,
       [](const Parsed& p) {
         EXPECT_EQ(p.resp().retry_after_seconds, 120);
         EXPECT_STREQ(p.resp().retry_after_comment, "in a meeting");
         EXPECT_EQ(p.resp().retry_after_duration, 3600);
       }},
      {"Error-Info", response({"Error-Info: <http://www.example.com/busy.wav>"}, "", "SIP/2.0 486 Busy Here"), 1,
       [](const Parsed& p) { EXPECT_STREQ(p.resp().error_info, "<http://www.example.com/busy.wav>"); }},
      {"Retry-After as a date", response({"Retry-After: Mon, 01 Jan 2001 10:00:00 GMT"}), 1,
       [](const Parsed& p) { EXPECT_EQ(p.resp().retry_after_date.year, 2001); }},
      {"Min-Expires", response({"Min-Expires: 60"}, "", "SIP/2.0 423 Interval Too Brief"), 1,
       [](const Parsed& p) {
         EXPECT_EQ(p.resp().min_expires_present, 1);
         EXPECT_EQ(p.resp().min_expires, 60);
       }},
      {"Server and Unsupported", response({"Server: kamailio (5.6.3 (x86_64/linux))", "Unsupported: foo"}), 1,
       [](const Parsed& p) {
         EXPECT_STREQ(p.resp().server, "kamailio (5.6.3 (x86_64/linux))");
         EXPECT_STREQ(p.resp().unsupported, "foo");
       }},
  };
  run_cases(cases);
}

TEST(ParserSalvage, Table) {
  const std::string bad_start = "INVITE sip:bob@h SIP/2.0";
  // Organization with two words makes the message unparsable.
  std::string text = msg({bad_start, "From: <sip:a@h>;tag=1", "To: <sip:b@h>", "Via: SIP/2.0/UDP h1;branch=z9hG4bK1",
                          "Organization: two words", "v: SIP/2.0/UDP h2;branch=z9hG4bK2", "i: id@h",
                          "CSeq: 4 INVITE"});
  Parsed p = parse(text);
  ASSERT_EQ(p.result, 0);
  EXPECT_EQ(p.msg->status, SIP_PARSE_FAILED);
  EXPECT_EQ(p.salvage, bad_start + "\r\nFrom: <sip:a@h>;tag=1\r\nTo: <sip:b@h>\r\nVia: SIP/2.0/UDP h1;branch=z9hG4bK1"
                                   "\r\nv: SIP/2.0/UDP h2;branch=z9hG4bK2\r\ni: id@h\r\nCSeq: 4 INVITE");
  // The salvage text itself parses, so the sender can be answered.
  Parsed again = parse(p.salvage, false);
  EXPECT_EQ(again.result, 1);
  EXPECT_EQ(again.general().cseq.number, 4);
  EXPECT_STREQ(again.general().via[1].host, "h2");

  struct {
    const char* name;
    std::string text;
  } empty_cases[] = {
      {"no CSeq", msg({bad_start, "From: <sip:a@h>", "To: <sip:b@h>", "Via: SIP/2.0/UDP h", "Organization: a b",
                       "Call-ID: x"})},
  };
  for (const auto& c : empty_cases) {
    SCOPED_TRACE(c.name);
    Parsed q = parse(c.text);
    EXPECT_EQ(q.result, 0);
    EXPECT_EQ(q.salvage, "");
  }
  // A null salvage buffer still reports the failure.
  Parsed n = parse(text, false);
  EXPECT_EQ(n.result, 0);
  EXPECT_EQ(n.msg->status, SIP_PARSE_FAILED);
}

TEST(ParserState, NothingSurvivesIntoTheNextParse) {
  auto out = std::make_unique<SipParsedMessage>();
  std::string first = response({"Content-Language: de", "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"",
                                "Content-Type: text/plain"},
                               "body", "SIP/2.0 401 Unauthorized");
  std::string second = response({"Content-Language: fr"});
  ASSERT_EQ(sip_parse_message(first.data(), first.size(), out.get(), nullptr), 1);
  EXPECT_EQ(out->part_count, 1);
  ASSERT_EQ(sip_parse_message(second.data(), second.size(), out.get(), nullptr), 1);
  EXPECT_EQ(out->msg.response.www_auth_count, 0);
  EXPECT_EQ(out->part_count, 0);
  EXPECT_STREQ(out->msg.response.content.content_language[0].language, "fr");
  EXPECT_STREQ(out->msg.response.content.content_language[1].language, "");
  EXPECT_EQ(out->parts[0].body, nullptr);
  EXPECT_EQ(out->parts[0].length, 0);
}

}  // namespace

// Round trip: requests and responses printed from records and parsed back give the fields
// they were printed from.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sip/parser.h"
#include "tests/sip/test_writer_fixtures.h"

using namespace writer_fixtures;

namespace {

// Serves both as the size of the output buffer and as the room passed to the printers, so the
// limit they are given matches the memory behind it.
constexpr int kRoom = SIP_MSG_BUFFER_SIZE;

// Holds one output buffer and one parsed record, and the table tests use both again for every row.
// A field left over from an earlier parse would show up in the checks: the BYE row fills via[1],
// and the NOTIFY row after it expects via[1].host to be empty.
class WriterRoundTrip : public ::testing::Test {
 protected:
  // The reset comes first, so the codec name and DTMF flags set after it are the ones the test
  // runs with.
  void SetUp() override {
    reset_settings();
    sip_sdp_set_audio_codec_name("G.711 uLaw");
    sip_sdp_set_dtmf_flags(1);
  }
  // Runs after a failed test too, so a setting changed in a test body, such as the session timer,
  // is not left for the next test.
  void TearDown() override { reset_settings(); }

  // Parses text into parsed; fails the test when it does not parse.
  void parse(const std::string& text) {
    // A print that returned zero or less arrives here as an empty string and fails before the
    // parser is called. A failed ASSERT leaves only this helper, not the test that called it, so
    // callers look at HasFatalFailure() next.
    ASSERT_FALSE(text.empty());
    ASSERT_EQ(sip_parse_message(text.data(), text.size(), parsed.get(), nullptr), 1) << text;
    ASSERT_EQ(parsed->status, SIP_PARSE_OK) << text;
  }
  // The return value of the printer is the text length. Zero or a negative value gives an empty
  // string, which parse() rejects, so a failed print cannot be mistaken for text left in buf by an
  // earlier one. The final 0 asks for the long header names; CompactHeaderNames passes 1.
  std::string print_request(SipMessage& m) {
    int n = sip_msg_print_request(buf.data(), &m, kRoom, 0);
    return std::string(buf.data(), n > 0 ? n : 0);
  }
  std::vector<char> buf = std::vector<char>(kRoom);
  std::unique_ptr<SipParsedMessage> parsed = std::make_unique<SipParsedMessage>();
};

void expect_uri(const SipUri& got, const SipUri& sent) {
  EXPECT_STREQ(got.user, sent.user);
  EXPECT_STREQ(got.host, sent.host);
  // 5060 is the default SIP port, so a URI with that port and one with no port (0) count as equal.
  // Sent 5060 and got 0 compare as 0 and 0 and pass; sent 5062 and got 0 fail.
  EXPECT_EQ(got.port == 5060 ? 0 : got.port, sent.port == 5060 ? 0 : sent.port);
  EXPECT_STREQ(got.transport, sent.transport);
  EXPECT_STREQ(got.maddr, sent.maddr);
  EXPECT_STREQ(got.user_param, sent.user_param);
  EXPECT_STREQ(got.method_param, sent.method_param);
  EXPECT_STREQ(got.replaces, sent.replaces);
}

void expect_via(const SipVia& got, const SipVia& sent) {
  EXPECT_STREQ(got.version, sent.version);
  EXPECT_EQ(got.transport, sent.transport);
  EXPECT_STREQ(got.host, sent.host);
  // Unlike in expect_uri, the port must match exactly here: 0 and 5060 are different results for a
  // Via.
  EXPECT_EQ(got.port, sent.port);
  EXPECT_STREQ(got.branch, sent.branch);
  EXPECT_STREQ(got.received, sent.received);
  EXPECT_STREQ(got.maddr, sent.maddr);
  EXPECT_EQ(got.hidden, sent.hidden);
}

// The fields of the general block that every printed message carries.
void expect_general(const SipGeneralHeaders& got, const SipGeneralHeaders& sent, int vias) {
  for (int i = 0; i < vias; ++i) {
    SCOPED_TRACE("Via " + std::to_string(i));
    expect_via(got.via[i], sent.via[i]);
  }
  // The slot after the last expected Via must be empty, which catches a Via printed or parsed
  // twice. With SIP_MAX_VIA entries there is no such slot, and reading it would run past the
  // array.
  if (vias < SIP_MAX_VIA) {
    EXPECT_EQ(got.via[vias].host[0], '\0');
  }
  EXPECT_STREQ(got.from.display_name, sent.from.display_name);
  expect_uri(got.from.uri, sent.from.uri);
  EXPECT_STREQ(got.from.tag, sent.from.tag);
  EXPECT_STREQ(got.to.display_name, sent.to.display_name);
  expect_uri(got.to.uri, sent.to.uri);
  EXPECT_STREQ(got.to.tag, sent.to.tag);
  EXPECT_STREQ(got.call_id, sent.call_id);
  EXPECT_EQ(got.cseq.number, sent.cseq.number);
  EXPECT_EQ(got.cseq.method, sent.cseq.method);
}

// Compares with literals instead of the printed record, so these values have to be kept in step
// with what fill_local_sdp() writes when it is given no address.
void expect_offer(const SipSdp& got) {
  EXPECT_STREQ(got.version, "0");
  EXPECT_STREQ(got.origin.user, "1003");
  EXPECT_STREQ(got.origin.session_id, "1");
  EXPECT_STREQ(got.origin.address, "127.0.0.2");
  EXPECT_STREQ(got.session_name, "Zenvaro");
  EXPECT_STREQ(got.connection.address, "127.0.0.2");
  const SipSdpMedia& m = got.media[0];
  EXPECT_STREQ(m.media, "audio");
  EXPECT_EQ(m.port, 8000);
  EXPECT_STREQ(m.protocol, "RTP/AVP");
  // The two lists run in parallel, and the loop also needs the rtpmap attributes in the order of
  // the payload types. For i = 4 it expects payload type "101" and, as attribute 4, an rtpmap with
  // number 101 and encoding telephone-event.
  const char* pts[] = {"0", "8", "3", "9", "101"};
  const char* encodings[] = {"PCMU", "PCMA", "GSM", "G722", "telephone-event"};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_STREQ(m.payload_types[i], pts[i]);
    EXPECT_STREQ(m.attributes[i].name, "rtpmap");
    EXPECT_EQ(m.attributes[i].payload_type, atoi(pts[i]));
    EXPECT_STREQ(m.attributes[i].encoding, encodings[i]);
    // 8000 holds for G722 as well: its RTP clock rate is registered as 8000 although the codec
    // samples at 16 kHz.
    EXPECT_EQ(m.attributes[i].clock_rate, 8000);
  }
  // An empty string after the fifth entry shows that the list ends there.
  EXPECT_EQ(m.payload_types[5][0], '\0');
}

// ---------------------------------------------------------------------------------------------
// Requests

struct RequestCase {
  const char* name;
  int method;
  // Changes a record that fill_request() has already filled, so a row sets only what differs. It
  // is a plain function pointer, so the lambdas cannot capture and whatever they attach to the
  // message must have static storage.
  void (*fill)(SipMessage&);
  // Gets the parsed message first and the printed record second, for fields that are compared with
  // what was sent.
  void (*check)(const SipParsedMessage&, const SipMessage&);
  // Counts all Vias of the message, including the one that is there before fill adds more.
  int vias;
};

// The message keeps a pointer to this description and the printer reads it after fill has
// returned, so it cannot be a local of the lambda.
SipSdp g_offer;

const RequestCase kRequests[] = {
    {"INVITE with an offer", SIP_METHOD_INVITE,
     [](SipMessage& m) {
       fill_local_sdp(g_offer);
       m.sdp = &g_offer;
       m.content.kind = SIP_CONTENT_SDP;
     },
     [](const SipParsedMessage& p, const SipMessage&) {
       EXPECT_EQ(p.msg.request.content.kind, SIP_CONTENT_SDP);
       expect_offer(p.sdp);
     },
     1},
    {"REGISTER with Expires and a Contact with expires and q", SIP_METHOD_REGISTER,
     [](SipMessage& m) {
       fill_uri(m.request_uri, "", "127.0.0.3");
       // The header says 3600 seconds and the Contact below says 1800, so a mix-up of the two when
       // printing or parsing fails the check.
       m.general.expires.kind = SIP_EXPIRY_SECONDS;
       m.general.expires.seconds = 3600;
       sip_copy_field(m.general.contact[0].q, "0.8");
       m.general.contact[0].expires.kind = SIP_EXPIRY_SECONDS;
       m.general.contact[0].expires.seconds = 1800;
       // The credentials are fixed literals, not a digest computed from a password. The row needs
       // only that a message built with them still parses.
       m.request.authorization.count = 1;
       SipAuthorization& a = m.request.authorization.entries[0];
       sip_copy_field(a.user, "1003");
       sip_copy_field(a.realm, "duvra.test");
       sip_copy_field(a.nonce, "4f0a3b");
       sip_copy_field(a.uri, "sip:127.0.0.3");
       sip_copy_field(a.response, "0123456789abcdef0123456789abcdef");
       sip_copy_field(a.cnonce, "c0ffee");
       a.qop = 0;
       a.nonce_count = 1;
     },
     [](const SipParsedMessage& p, const SipMessage& m) {
       const SipMessage& r = p.msg.request;
       EXPECT_EQ(r.general.expires.kind, SIP_EXPIRY_SECONDS);
       EXPECT_EQ(r.general.expires.seconds, 3600);
       expect_uri(r.general.contact[0].uri, m.general.contact[0].uri);
       EXPECT_STREQ(r.general.contact[0].q, "0.8");
       EXPECT_EQ(r.general.contact[0].expires.kind, SIP_EXPIRY_SECONDS);
       EXPECT_EQ(r.general.contact[0].expires.seconds, 1800);
       EXPECT_EQ(r.content.body_length, 0);
     },
     1},
    {"BYE through two Vias and a loose route", SIP_METHOD_BYE,
     [](SipMessage& m) {
       // Adds a second Via behind the one from fill_request(), which is why this row gives 2 as
       // its count. The received, maddr and hidden values set on it are compared by expect_via().
       fill_via(m.general.via[1], "127.0.0.5", 5070, "z9hG4bK-second");
       sip_copy_field(m.general.via[1].received, "127.0.0.6");
       sip_copy_field(m.general.via[1].maddr, "127.0.0.11");
       m.general.via[1].hidden = 1;
       sip_copy_field(m.request_uri.transport, "udp");
       sip_copy_field(m.request_uri.user_param, "phone");
       sip_copy_field(m.request_uri.maddr, "127.0.0.12");
       m.request_uri.port = 5062;
       sip_copy_field(m.general.to.tag, "ttag9");
       fill_uri(m.request.route[0].uri, "", "127.0.0.7");
       // The route is marked loose by its parameter text on the way out, while the parser reports
       // it as the loose_route flag. Route 0 must therefore come back with 1, and route 1, sent
       // without "lr", with 0.
       sip_copy_field(m.request.route[0].params, "lr");
       fill_uri(m.request.route[1].uri, "", "127.0.0.8", 5080);
     },
     [](const SipParsedMessage& p, const SipMessage& m) {
       const SipMessage& r = p.msg.request;
       expect_uri(r.request.route[0].uri, m.request.route[0].uri);
       EXPECT_EQ(r.request.route[0].loose_route, 1);
       expect_uri(r.request.route[1].uri, m.request.route[1].uri);
       EXPECT_EQ(r.request.route[1].loose_route, 0);
       EXPECT_EQ(r.request.route[2].uri.host[0], '\0');
       // The row does not set this field; 70 is the starting value that RFC 3261 recommends.
       EXPECT_EQ(r.request.max_forwards, 70);
     },
     2},
    {"NOTIFY with a sipfrag", SIP_METHOD_NOTIFY,
     [](SipMessage& m) {
       // Static because body_text keeps only the pointer, and the text is read when the message is
       // printed, after this lambda has returned.
       static char frag[] = "SIP/2.0 180 Ringing";
       m.body_text = frag;
       m.content.kind = SIP_CONTENT_SIPFRAG;
       sip_copy_field(m.request.event, "refer");
       sip_copy_field(m.request.event_id, "7");
     },
     [](const SipParsedMessage& p, const SipMessage&) {
       const SipMessage& r = p.msg.request;
       EXPECT_EQ(r.content.kind, SIP_CONTENT_SIPFRAG);
       EXPECT_STREQ(r.request.event, "refer");
       EXPECT_STREQ(r.request.event_id, "7");
       // Searches for the fragment instead of comparing the whole body, so a line end around it
       // does not fail the row.
       EXPECT_NE(std::string(p.body_text).find("SIP/2.0 180 Ringing"), std::string::npos) << p.body_text;
     },
     1},
    {"REFER with Replaces in the Refer-To and a Referred-By", SIP_METHOD_REFER,
     [](SipMessage& m) {
       fill_uri(m.request.refer_to.uri, "1005", "127.0.0.4");
       sip_copy_field(m.request.refer_to.uri.replaces, "cid9%40127.0.0.4%3Bto-tag%3Da%3Bfrom-tag%3Db");
       fill_uri(m.request.referred_by.uri, "1003", "127.0.0.2");
     },
     [](const SipParsedMessage& p, const SipMessage& m) {
       const SipMessage& r = p.msg.request;
       expect_uri(r.request.refer_to.uri, m.request.refer_to.uri);
       expect_uri(r.request.referred_by.uri, m.request.referred_by.uri);
     },
     1},
    {"MESSAGE with a text part", SIP_METHOD_MESSAGE,
     [](SipMessage& m) {
       static char text[] = "Hello from the writer";
       static SipBodyPart part;
       // The part is static so that m.parts stays valid after the lambda returns. Being static it
       // also keeps its old values, so it is cleared before each use.
       part = SipBodyPart{};
       part.content_type = "text/plain";
       // Leaves out the terminating zero: the array has 22 bytes and the text 21.
       part.length = sizeof text - 1;
       part.body = text;
       m.parts = &part;
       m.part_count = 1;
       m.content.kind = SIP_CONTENT_PART;
     },
     [](const SipParsedMessage& p, const SipMessage&) {
       ASSERT_EQ(p.part_count, 1);
       ASSERT_NE(p.parts[0].body, nullptr);
       // Built from pointer and length, so the check does not depend on a terminating zero and
       // also proves the length.
       EXPECT_EQ(std::string(p.parts[0].body, p.parts[0].length), "Hello from the writer");
       ASSERT_NE(p.parts[0].content_type, nullptr);
       EXPECT_STREQ(p.parts[0].content_type, "text/plain");
     },
     1},
    {"OPTIONS with Date, Organization and Require", SIP_METHOD_OPTIONS,
     [](SipMessage& m) {
       SipDate& d = m.general.date;
       sip_copy_field(d.weekday, "Mon");
       d.day = 14;
       sip_copy_field(d.month, "Dec");
       d.year = 2026;
       // Hour, minute and second have one digit each, but a SIP date writes them with two, as
       // 09:08:07. The leading zeros have to be printed and then read as decimal.
       d.hour = 9;
       d.minute = 8;
       d.second = 7;
       sip_copy_field(m.general.organization, "Zenvaro");
       sip_copy_field(m.general.require, "replaces");
       sip_copy_field(m.general.timestamp, "54");
     },
     [](const SipParsedMessage& p, const SipMessage&) {
       const SipGeneralHeaders& g = p.msg.request.general;
       EXPECT_STREQ(g.date.weekday, "Mon");
       EXPECT_EQ(g.date.day, 14);
       EXPECT_STREQ(g.date.month, "Dec");
       EXPECT_EQ(g.date.year, 2026);
       EXPECT_EQ(g.date.hour, 9);
       EXPECT_EQ(g.date.minute, 8);
       EXPECT_EQ(g.date.second, 7);
       EXPECT_STREQ(g.organization, "Zenvaro");
       EXPECT_STREQ(g.require, "replaces");
       EXPECT_STREQ(g.user_agent, SIP_AGENT_NAME);
     },
     1},
};

// Each row starts from a fresh request, applies its own fill, is printed and parsed, then goes
// through the shared comparisons before its own check.
TEST_F(WriterRoundTrip, RequestTable) {
  for (const RequestCase& c : kRequests) {
    SCOPED_TRACE(c.name);
    SipMessage m;
    fill_request(m, c.method, 7, "rt-1@127.0.0.2");
    c.fill(m);
    std::string text = print_request(m);
    parse(text);
    // Without this return the checks would read a record that the failed parse left in an unknown
    // state. HasFatalFailure() covers the whole test, so a fatal failure inside an earlier row's
    // check also ends the table here.
    if (HasFatalFailure()) return;
    ASSERT_EQ(parsed->kind, SIP_PARSED_REQUEST);
    const SipMessage& r = parsed->msg.request;
    EXPECT_EQ(r.method, c.method);
    expect_uri(r.request_uri, m.request_uri);
    expect_general(r.general, m.general, c.vias);
    c.check(*parsed, m);
  }
}

TEST_F(WriterRoundTrip, SessionTimerAndMultipartInvite) {
  // The interval is a setting, not a field of the message. The Session-Expires of 1800 expected
  // below comes from here, so this has to be set before printing.
  ua_set_session_timer(1800);
  SipMessage m;
  SipSdp sdp;
  fill_request(m, SIP_METHOD_INVITE, 1, "rt-2@127.0.0.2");
  sip_copy_field(m.general.supported, "timer");
  fill_local_sdp(sdp);
  m.sdp = &sdp;
  m.content.kind = SIP_CONTENT_MULTIPART;
  sip_copy_field(m.content.boundary, "Yq3kT9mW2xZa7bC4dE5f");
  static char note[] = "note";
  SipBodyPart part = {};
  part.content_type = "text/plain";
  part.length = 4;
  part.body = note;
  m.parts = &part;
  m.part_count = 1;
  parse(print_request(m));
  if (HasFatalFailure()) return;
  const SipMessage& r = parsed->msg.request;
  EXPECT_EQ(r.general.session_expires.kind, SIP_EXPIRY_SECONDS);
  EXPECT_EQ(r.general.session_expires.seconds, 1800);
  EXPECT_STREQ(r.general.supported, "timer");
  EXPECT_EQ(r.content.kind, SIP_CONTENT_MULTIPART);
  EXPECT_STREQ(r.content.boundary, "Yq3kT9mW2xZa7bC4dE5f");
  // The description part became the message's session description; the text part is a part.
  expect_offer(parsed->sdp);
  bool text_part = false;
  for (int i = 0; i < parsed->part_count; ++i) {
    const SipBodyPart& p = parsed->parts[i];
    // Accepts a body that starts with "note", so a line end after it does no harm. The null test
    // comes first because a std::string must not be built from a null pointer.
    if (p.body != nullptr && std::string(p.body, p.length).find("note") == 0) text_part = true;
  }
  EXPECT_TRUE(text_part);
}

TEST_F(WriterRoundTrip, CompactHeaderNames) {
  SipMessage m;
  SipSdp sdp;
  fill_request(m, SIP_METHOD_INVITE, 5, "rt-5@127.0.0.2");
  sip_copy_field(m.general.to.tag, "ttag9");
  fill_local_sdp(sdp);
  m.sdp = &sdp;
  m.content.kind = SIP_CONTENT_SDP;
  // The last argument, 1, selects the compact header names.
  int n = sip_msg_print_request(buf.data(), &m, kRoom, 1);
  std::string text(buf.data(), n > 0 ? n : 0);
  // These are the short forms of Via, From, To, Call-ID, Contact, Content-Type and Content-Length.
  // The line break in front ties each match to the start of a header line, so a letter inside a
  // value does not count; even the first header has one, after the request line.
  for (const char* h : {"\r\nv: ", "\r\nf: ", "\r\nt: ", "\r\ni: ", "\r\nm: ", "\r\nc: ", "\r\nl: "}) {
    EXPECT_NE(text.find(h), std::string::npos) << h;
  }
  parse(text);
  if (HasFatalFailure()) return;
  const SipMessage& r = parsed->msg.request;
  expect_general(r.general, m.general, 1);
  expect_uri(r.general.contact[0].uri, m.general.contact[0].uri);
  EXPECT_EQ(r.content.kind, SIP_CONTENT_SDP);
  expect_offer(parsed->sdp);
}

// ---------------------------------------------------------------------------------------------
// Responses

struct ResponseCase {
  const char* name;
  int status;
  // Not passed to the printers, which get only the status code, so they must find this text from
  // the number themselves.
  const char* reason;
  // Chooses the printer: true for sip_msg_print_error_response(), false for
  // sip_msg_print_response().
  bool error_writer;
  // Changes the request being answered, not the response. The printers take response fields from
  // that record, as the Allow and Unsupported rows show.
  void (*fill)(SipMessage&);
  void (*check)(const SipResponse&, const SipParsedMessage&);
};

const ResponseCase kResponses[] = {
    {"180", 180, "Ringing", false, [](SipMessage&) {},
     [](const SipResponse& r, const SipParsedMessage&) {
       EXPECT_STREQ(r.server, SIP_AGENT_NAME);
       EXPECT_EQ(r.content.body_length, 0);
     }},
    {"486 with Allow", 486, "Busy Here", true,
     [](SipMessage& m) {
       // Method codes in mixed order, so the check also proves that the order of the list
       // survives.
       const int32_t allow[] = {4, 1, 3, 2, 5, 7, 9, 10};
       for (int i = 0; i < 8; ++i) m.content.allow[i] = allow[i];
     },
     [](const SipResponse& r, const SipParsedMessage&) {
       const int32_t allow[] = {4, 1, 3, 2, 5, 7, 9, 10};
       for (int i = 0; i < 8; ++i) EXPECT_EQ(r.content.allow[i], allow[i]) << i;
     }},
    {"420 with Unsupported", 420, "Bad Extension", false,
     [](SipMessage& m) { sip_copy_field(m.general.require, "100rel"); },
     [](const SipResponse& r, const SipParsedMessage&) { EXPECT_STREQ(r.unsupported, "100rel"); }},
    {"481", 481, "Call Leg/Transaction Does Not Exist", true, [](SipMessage&) {},
     [](const SipResponse& r, const SipParsedMessage&) { EXPECT_STREQ(r.server, SIP_AGENT_NAME); }},
};

TEST_F(WriterRoundTrip, ResponseTable) {
  for (const ResponseCase& c : kResponses) {
    SCOPED_TRACE(c.name);
    SipMessage req;
    fill_request(req, SIP_METHOD_INVITE, 3, "rt-3@127.0.0.2");
    // A response finds its way back through the Vias of the request, so all three must return
    // unchanged and in the same order.
    fill_via(req.general.via[1], "127.0.0.5", 5060, "z9hG4bK-p1");
    fill_via(req.general.via[2], "127.0.0.6", 5062, "z9hG4bK-p2");
    sip_copy_field(req.general.to.tag, "ttag9");
    c.fill(req);
    int n = c.error_writer ? sip_msg_print_error_response(buf.data(), &req, c.status, kRoom, nullptr, 0)
                           : sip_msg_print_response(buf.data(), &req, nullptr, c.status, kRoom, nullptr, 0);
    parse(std::string(buf.data(), n > 0 ? n : 0));
    if (HasFatalFailure()) return;
    ASSERT_EQ(parsed->kind, SIP_PARSED_RESPONSE);
    const SipResponse& r = parsed->msg.response;
    EXPECT_STREQ(r.version, "2.0");
    EXPECT_EQ(r.status_code, c.status);
    EXPECT_STREQ(r.reason, c.reason);
    expect_general(r.general, req.general, 3);
    c.check(r, *parsed);
  }
}

TEST_F(WriterRoundTrip, OkWithAnswerRecordRoutesAndContact) {
  SipMessage req;
  fill_request(req, SIP_METHOD_INVITE, 1, "rt-4@127.0.0.2");
  sip_copy_field(req.general.to.tag, "ttag9");
  fill_uri(req.general.record_route[0].uri, "", "127.0.0.7");
  sip_copy_field(req.general.record_route[0].params, "lr");
  fill_uri(req.general.record_route[1].uri, "p2", "127.0.0.8");
  SipContact contact;
  // Initialised first because only the URI is filled in below, while the printer gets the whole
  // contact.
  sip_contact_init(&contact);
  fill_uri(contact.uri, "1004", "127.0.0.3", 5062);
  SipSdp answer;
  fill_local_sdp(answer, "127.0.0.3");
  // The negotiation result is kept outside the records and is not an argument of the printer, so
  // it has to be set before the call. With entry 0 and event type 101 the answer is expected to
  // list 8 and 101 as its first two formats.
  sip_sdp_negotiation()->chosen_entry = 0;
  sip_sdp_negotiation()->telephone_event_pt = 101;
  int n = sip_msg_print_response(buf.data(), &req, &contact, 200, kRoom, &answer, 0);
  parse(std::string(buf.data(), n > 0 ? n : 0));
  if (HasFatalFailure()) return;
  const SipResponse& r = parsed->msg.response;
  EXPECT_EQ(r.status_code, 200);
  expect_general(r.general, req.general, 1);
  expect_uri(r.general.record_route[0].uri, req.general.record_route[0].uri);
  EXPECT_EQ(r.general.record_route[0].loose_route, 1);
  expect_uri(r.general.record_route[1].uri, req.general.record_route[1].uri);
  expect_uri(r.general.contact[0].uri, contact.uri);
  EXPECT_EQ(r.content.kind, SIP_CONTENT_SDP);
  const SipSdpMedia& m = parsed->sdp.media[0];
  EXPECT_STREQ(parsed->sdp.connection.address, "127.0.0.3");
  EXPECT_STREQ(m.payload_types[0], "8");
  EXPECT_STREQ(m.payload_types[1], "101");
  EXPECT_STREQ(m.attributes[0].encoding, "PCMA");
  EXPECT_STREQ(m.attributes[1].encoding, "telephone-event");
}

// A 200 with the answer and the caller's own parts: multipart/mixed under the given boundary,
// the description first, then each part with its headers; the request record keeps its own
// body fields.
TEST_F(WriterRoundTrip, OkWithAnswerAndExtraPartsIsMultipart) {
  SipMessage req;
  fill_request(req, SIP_METHOD_INVITE, 1, "rt-6@127.0.0.2");
  sip_copy_field(req.general.to.tag, "ttag9");
  // Set so that the check after printing means something: the response goes out as multipart, yet
  // this field must still say SIP_CONTENT_SDP.
  req.content.kind = SIP_CONTENT_SDP;
  SipSdp answer;
  fill_local_sdp(answer, "127.0.0.3");
  sip_sdp_negotiation()->chosen_entry = 0;
  static char note[] = "a note for the caller";
  static char xml[] = "<state>ready</state>";
  SipBodyPart parts[2] = {};
  parts[0].content_type = "text/plain";
  parts[0].length = static_cast<int32_t>(sizeof note - 1);
  parts[0].body = note;
  parts[1].content_type = "application/xml";
  parts[1].disposition = "render";
  parts[1].length = static_cast<int32_t>(sizeof xml - 1);
  parts[1].body = xml;
  const char* boundary = "Pq7rS2tU9vW4xY6zA1b3";
  int n = sip_msg_print_response_parts(buf.data(), &req, nullptr, 200, kRoom, &answer, parts, 2,
                                       boundary, 0);
  std::string text(buf.data(), n > 0 ? n : 0);
  EXPECT_NE(text.find("Content-Type: multipart/mixed;boundary=Pq7rS2tU9vW4xY6zA1b3\r\n"),
            std::string::npos) << text;
  // find() returns npos, the largest size_t, for missing text, so a missing description fails
  // here. A missing note would pass this line but is caught by the count at the end.
  EXPECT_LT(text.find("Content-Type: application/sdp"), text.find("a note for the caller")) << text;
  EXPECT_EQ(req.parts, nullptr);
  EXPECT_EQ(req.content.kind, SIP_CONTENT_SDP);
  parse(text);
  if (HasFatalFailure()) return;
  const SipResponse& r = parsed->msg.response;
  EXPECT_EQ(r.status_code, 200);
  expect_general(r.general, req.general, 1);
  EXPECT_EQ(r.content.kind, SIP_CONTENT_MULTIPART);
  EXPECT_STREQ(r.content.boundary, boundary);
  EXPECT_STREQ(parsed->sdp.connection.address, "127.0.0.3");
  EXPECT_STREQ(parsed->sdp.media[0].attributes[0].encoding, "PCMA");
  int found = 0;
  for (int i = 0; i < parsed->part_count; ++i) {
    const SipBodyPart& p = parsed->parts[i];
    // Parts without a body or a type are skipped, since neither pointer may be turned into a
    // string when null.
    if (p.body == nullptr || p.content_type == nullptr) continue;
    std::string body(p.body, static_cast<size_t>(p.length));
    // The whole body must match, so a line break that belongs to the next delimiter must not be
    // counted into the part's length.
    if (body == note && std::string(p.content_type) == "text/plain") ++found;
    if (body == xml && std::string(p.content_type) == "application/xml") {
      ++found;
      ASSERT_NE(p.disposition, nullptr);
      EXPECT_STREQ(p.disposition, "render");
    }
  }
  // The checks in the loop run only for parts that match, so this count is what fails the test
  // when a part is lost.
  EXPECT_EQ(found, 2) << text;
}

// The limits of the parts path: no more parts than a record holds are written, a body that
// does not fit or a missing boundary prints nothing, and without parts the 200 carries the
// description alone.
TEST_F(WriterRoundTrip, ResponsePartsStayWithinTheirLimits) {
  SipMessage req;
  fill_request(req, SIP_METHOD_INVITE, 1, "rt-7@127.0.0.2");
  SipSdp answer;
  fill_local_sdp(answer, "127.0.0.3");
  static char word[] = "part";
  // Two entries more than the limit, so a printer that trusted the given count would write too
  // many delimiters. The braces clear the fields the loop does not set.
  SipBodyPart many[SIP_MAX_BODY_PARTS + 2] = {};
  for (SipBodyPart& p : many) {
    p.content_type = "text/plain";
    p.length = 4;
    p.body = word;
  }
  const char* boundary = "Pq7rS2tU9vW4xY6zA1b3";
  // Returns an empty string when the printer reports zero or less, which is how the cases below
  // recognise a refused print.
  auto print = [&](const SipBodyPart* parts, int count, const char* b) {
    int n = sip_msg_print_response_parts(buf.data(), &req, nullptr, 200, kRoom, &answer, parts,
                                         count, b, 0);
    return std::string(buf.data(), n > 0 ? n : 0);
  };
  auto count_of = [](const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  std::string text = print(many, SIP_MAX_BODY_PARTS + 2, boundary);
  // The description and SIP_MAX_BODY_PARTS parts, each opened by a delimiter.
  EXPECT_EQ(count_of(text, "--Pq7rS2tU9vW4xY6zA1b3\r\n"), SIP_MAX_BODY_PARTS + 1) << text;
  // The closing delimiter has two more dashes before its line break, so neither count includes the
  // other's delimiters.
  EXPECT_EQ(count_of(text, "--Pq7rS2tU9vW4xY6zA1b3--\r\n"), 1) << text;

  // The case works only while 40000 bytes are more than the printer can place. If
  // SIP_MSG_BUFFER_SIZE grows beyond that, this body must grow too.
  std::vector<char> big(40000, 'x');
  SipBodyPart huge = many[0];
  huge.body = big.data();
  huge.length = static_cast<int32_t>(big.size());
  EXPECT_EQ(print(&huge, 1, boundary), "");
  // An empty and a null boundary are separate cases and must both be refused.
  EXPECT_EQ(print(many, 1, ""), "");
  EXPECT_EQ(print(many, 1, nullptr), "");

  text = print(nullptr, 0, nullptr);
  EXPECT_NE(text.find("Content-Type: application/sdp\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("multipart"), std::string::npos) << text;
}

// Every request captured from real peers, answered by our printers: the answers parse, and
// they carry the request's Vias, From, To, Call-ID and CSeq.
TEST_F(WriterRoundTrip, AnswersToCapturedRequestsParse) {
  const std::filesystem::path corpus = std::filesystem::path(DUVRA_SOURCE_DIR) / "tests/data/sip";
  ASSERT_TRUE(std::filesystem::is_directory(corpus)) << corpus;
  // A record of its own, because parse() overwrites the fixture's record with each answer while
  // the request is still needed for comparison.
  auto request = std::make_unique<SipParsedMessage>();
  int answered = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    if (entry.path().extension() != ".sip") continue;
    // Binary mode keeps the CRLF line ends of the captured message as they are on platforms that
    // translate them.
    std::ifstream f(entry.path(), std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    const std::string text = s.str();
    // Captures that do not parse are passed over, not reported; this test is about the answers.
    if (sip_parse_message(text.data(), text.size(), request.get(), nullptr) != 1) continue;
    // An ACK is a request that never gets a response.
    if (request->kind != SIP_PARSED_REQUEST || request->msg.request.method == SIP_METHOD_ACK) continue;
    SCOPED_TRACE(entry.path().filename().string());
    int vias = 0;
    while (vias < SIP_MAX_VIA && request->msg.request.general.via[vias].host[0] != '\0') ++vias;
    // Sends each request through both printers, 200 through the normal one and 486 through the
    // error one.
    for (int status : {200, 486}) {
      SCOPED_TRACE(status);
      SipMessage req = request->msg.request;  // the printers update what they answer
      req.content.allow[0] = SIP_METHOD_INVITE;
      req.content.allow[1] = SIP_METHOD_BYE;
      // A zero entry ends the list of allowed methods, whatever the captured request left in that
      // slot.
      req.content.allow[2] = 0;
      int n = status == 200 ? sip_msg_print_response(buf.data(), &req, nullptr, 200, kRoom, nullptr, 0)
                            : sip_msg_print_error_response(buf.data(), &req, 486, kRoom, nullptr, 0);
      parse(std::string(buf.data(), n > 0 ? n : 0));
      if (HasFatalFailure()) return;
      ASSERT_EQ(parsed->kind, SIP_PARSED_RESPONSE);
      EXPECT_EQ(parsed->msg.response.status_code, status);
      // Compares with the request as parsed, not with the copy given to the printer, so a change
      // made to the copy cannot hide a difference.
      expect_general(parsed->msg.response.general, request->msg.request.general, vias);
    }
    ++answered;
  }
  // Guards against passing without testing anything, for instance when the directory is empty or
  // every capture was skipped.
  EXPECT_GE(answered, 5);
}

// An offer with more media descriptions than the record holds, each with format parameters:
// it parses without writing outside the record, and the answer to its first media parses back.
TEST_F(WriterRoundTrip, AnswerToAnOfferWithSixMediaDescriptions) {
  std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.20\r\ns=-\r\nc=IN IP4 127.0.0.20\r\nt=0 0\r\n";
  // Long format parameters: a write that lands outside the record's lists spans far enough to
  // meet the sanitizer's guard zones.
  const std::string params = "0-15;x=" + std::string(180, 'y');
  for (int i = 0; i < 6; ++i) sdp += "m=audio 26474 RTP/AVP 0 8 101\r\na=rtpmap:0 PCMU/8000\r\na=fmtp:101 " + params + "\r\n";
  // Put together after the body is finished, because Content-Length is taken from the final size
  // of the description.
  const std::string invite =
      "INVITE sip:1004@127.0.0.3 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.20:5060;branch=z9hG4bK-6m\r\n"
      "From: <sip:a@127.0.0.20>;tag=1\r\nTo: <sip:1004@127.0.0.3>\r\nCall-ID: six@127.0.0.20\r\n"
      "CSeq: 1 INVITE\r\nContent-Type: application/sdp\r\nContent-Length: " +
      std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
  parse(invite);
  if (HasFatalFailure()) return;
  // A full copy, because parsing the answer below overwrites the fixture's record while the
  // printer still needs the offer's description.
  auto offer = std::make_unique<SipParsedMessage>(*parsed);
  // Index 4 is the fifth of the six descriptions. It must be intact with its full 187 characters
  // of format parameters (7 fixed and 180 filler), although one more description followed it.
  EXPECT_STREQ(offer->sdp.media[4].media, "audio");
  EXPECT_EQ(offer->sdp.media[4].fmtp[0].params, params);
  SipMessage req = offer->msg.request;
  sip_sdp_negotiation()->chosen_entry = 0;
  int n = sip_msg_print_response(buf.data(), &req, nullptr, 200, kRoom, &offer->sdp, 0);
  parse(std::string(buf.data(), n > 0 ? n : 0));
  if (HasFatalFailure()) return;
  EXPECT_EQ(parsed->msg.response.status_code, 200);
  // The offer lists 0, 8 and 101 but maps only 0 by rtpmap; with entry 0 chosen the answer must
  // start with 0 and name it PCMU.
  EXPECT_STREQ(parsed->sdp.media[0].payload_types[0], "0");
  EXPECT_STREQ(parsed->sdp.media[0].attributes[0].encoding, "PCMU");
}

}  // namespace

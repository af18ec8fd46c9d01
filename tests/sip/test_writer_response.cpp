// Response writer: reason phrases, the header lines copied from the request, the session-timer,
// firewall and Accept lines, bodies, and the bodiless error responses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/sip/test_writer_fixtures.h"

using namespace writer_fixtures;

namespace {

// Serves both as the size of the fixture's buffer and as the room passed to the writers, so the
// two cannot drift apart.
constexpr int kRoom = SIP_MSG_BUFFER_SIZE;

// Holds one INVITE request that each test adjusts and then answers through respond() or error().
// The session timer, firewall flag and SDP negotiation record live outside the fixture, which is
// why settings are reset both before and after each test.
class WriterResponse : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_settings();
    fill_request(req, SIP_METHOD_INVITE, 1);
    sip_copy_field(req.general.to.tag, "ttag9");
    fill_uri(own_contact.uri, "1004", "127.0.0.3");
  }
  void TearDown() override { reset_settings(); }
  // Prints an ordinary response into buf and returns it as a string; an empty string means the
  // writer returned 0. The contact is the last argument here but comes before the status in the
  // writer's own parameter order.
  std::string respond(int status, SipSdp* sdp = nullptr, const SipContact* contact = nullptr) {
    int n = sip_msg_print_response(buf.data(), &req, contact, status, kRoom, sdp, 0);
    // The returned count leaves out the terminator. It also ties a result of 0 to an empty string
    // in the buffer, so a refused message may not leave half-written text behind.
    EXPECT_EQ(n, static_cast<int>(strlen(buf.data())));
    return std::string(buf.data(), n);
  }
  // Same contract as respond(), but for the error writer, which takes no SDP or contact and
  // accepts optional Accept lists instead.
  std::string error(int status, const SipAcceptInfo* accept = nullptr) {
    int n = sip_msg_print_error_response(buf.data(), &req, status, kRoom, accept, 0);
    EXPECT_EQ(n, static_cast<int>(strlen(buf.data())));
    return std::string(buf.data(), n);
  }
  // Starts full of 'x' rather than zeros, so an empty result can only come from the writer storing
  // a terminator itself.
  std::vector<char> buf = std::vector<char>(kRoom, 'x');
  SipMessage req;
  // The initializer runs sip_contact_init before SetUp() fills in the URI, so the contact's other
  // fields are already set up by then.
  SipContact own_contact = [] {
    SipContact c;
    sip_contact_init(&c);
    return c;
  }();
};

TEST_F(WriterResponse, ReasonPhraseTable) {
  // The phrase includes the code itself. The last three rows have no phrase and must give length
  // 0, among them 183, which SIP defines but this table does not cover.
  const std::pair<int, const char*> table[] = {
      {100, "100 Trying"},
      {180, "180 Ringing"},
      {200, "200 OK"},
      {202, "202 Accepted"},
      {400, "400 Bad Request"},
      {403, "403 Forbidden"},
      {404, "404 Not Found"},
      {405, "405 Method Not Allowed"},
      {415, "415 Unsupported Media Type"},
      {420, "420 Bad Extension"},
      {481, "481 Call Leg/Transaction Does Not Exist"},
      {486, "486 Busy Here"},
      {487, "487 Request Terminated"},
      {488, "488 Not Acceptable Here"},
      {500, "500 Server Internal Error"},
      {501, "501 Not Implemented"},
      {505, "505 Version Not Supported"},
      {603, "603 Decline"},
      {183, ""},
      {0, ""},
      {-200, ""},
  };
  char out[64];
  for (const auto& [code, text] : table) {
    SCOPED_TRACE(code);
    int n = sip_reason_phrase(out, code, sizeof out);
    // Building the string from n keeps text left by an earlier row out of the comparison when the
    // result is empty.
    EXPECT_EQ(std::string(out, n), text);
  }
  EXPECT_EQ(sip_reason_phrase(nullptr, 200, 64), 0);
  EXPECT_EQ(sip_reason_phrase(out, 200, 6), 0);  // "200 OK" needs 7 bytes with the terminator
  EXPECT_EQ(sip_reason_phrase(out, 200, 7), 6);
}

TEST_F(WriterResponse, StatusLineAllowServer) {
  // With an empty reason the line takes its text from the phrase table. 599 has no entry there, so
  // it yields nothing until the caller supplies a reason of its own.
  SipStatusLine line = {"2.0", 486, ""};
  char out[256];
  EXPECT_EQ(std::string(out, sip_write_status_line(out, &line, sizeof out)), "SIP/2.0 486 Busy Here\r\n");
  line.status_code = 599;
  EXPECT_EQ(sip_write_status_line(out, &line, sizeof out), 0);
  sip_copy_field(line.reason, "Elsewhere");
  EXPECT_EQ(std::string(out, sip_write_status_line(out, &line, sizeof out)), "SIP/2.0 599 Elsewhere\r\n");

  // Method codes are printed in array order, not sorted: 4 is INVITE, 3 CANCEL, 1 ACK and so on.
  // The unset entries are zero and end the list.
  int32_t allow[SIP_MAX_ALLOW] = {4, 3, 1, 2, 7, 5, 9, 10};
  EXPECT_EQ(std::string(out, sip_write_allow(out, allow, sizeof out)),
            "Allow: INVITE,CANCEL,ACK,BYE,REFER,OPTIONS,NOTIFY,INFO\r\n");
  // 15 is not a known method code, so it ends the list just as a zero does, and the 2 (BYE) after
  // it is not printed.
  int32_t stops[SIP_MAX_ALLOW] = {4, 15, 2};
  EXPECT_EQ(std::string(out, sip_write_allow(out, stops, sizeof out)), "Allow: INVITE\r\n");
  // When the very first code is unknown the whole header is dropped, rather than written with no
  // methods.
  int32_t none[SIP_MAX_ALLOW] = {13, 4};
  EXPECT_EQ(sip_write_allow(out, none, sizeof out), 0);
  // Runs through the known codes 1 to 12, then repeats 12 to show that duplicates are printed as
  // they stand.
  int32_t all[SIP_MAX_ALLOW] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 12, 12, 12};
  EXPECT_EQ(std::string(out, sip_write_allow(out, all, sizeof out)),
            "Allow: ACK,BYE,CANCEL,INVITE,OPTIONS,REGISTER,REFER,SUBSCRIBE,NOTIFY,INFO,MESSAGE,UPDATE,"
            "UPDATE,UPDATE,UPDATE\r\n");
  EXPECT_EQ(std::string(out, sip_write_server(out, SIP_AGENT_NAME, sizeof out)),
            "Server: Zenvaro SIP Ver 2.00.59\r\n");
}

TEST_F(WriterResponse, RingingByteExact) {
  // A second Via shows that the whole stack is copied in its original order, which the response
  // needs to travel back through each hop. The received parameter goes before branch.
  fill_via(req.general.via[1], "127.0.0.9", 5070, "z9hG4bK-up");
  sip_copy_field(req.general.via[1].received, "127.0.0.10");
  req.content.allow[0] = 4;
  req.content.allow[1] = 2;
  EXPECT_EQ(respond(180),
            "SIP/2.0 180 Ringing\r\n"
            "Via: SIP/2.0/UDP 127.0.0.2:5060;branch=z9hG4bK-abc\r\n"
            "Via: SIP/2.0/UDP 127.0.0.9:5070;received=127.0.0.10;branch=z9hG4bK-up\r\n"
            "From: \"Jo Bloggs\"<sip:1003@127.0.0.2>;tag=ftag1\r\n"
            "To: <sip:1004@127.0.0.3>;tag=ttag9\r\n"
            "Call-ID: cid-1@127.0.0.2\r\n"
            "CSeq: 1 INVITE\r\n"
            "Allow: INVITE,BYE\r\n"
            "Server: Zenvaro SIP Ver 2.00.59\r\n"
            "Content-Length: 0\r\n"
            "\r\n");
}

TEST_F(WriterResponse, OkWithAnswerContactAndRecordRoutes) {
  // An empty user gives a URI without the "@", and the "lr" parameter is written inside the angle
  // brackets.
  fill_uri(req.general.record_route[0].uri, "", "127.0.0.7");
  sip_copy_field(req.general.record_route[0].params, "lr");
  fill_uri(req.general.record_route[1].uri, "", "127.0.0.8");
  SipSdp answer;
  fill_local_sdp(answer, "127.0.0.3");
  // The negotiation record is shared state reached through sip_sdp_negotiation(), not an argument
  // of respond(), so both fields must be set before the response is written.
  sip_sdp_negotiation()->chosen_entry = 0;
  sip_sdp_negotiation()->video_section = 0;
  std::string text = respond(200, &answer, &own_contact);
  // The leading CRLF is the blank line that ends the headers, not part of the SDP. That is why the
  // expected Content-Length is body.size() - 2.
  std::string body =
      "\r\nv=0\r\no=1003 1 1 IN IP4 127.0.0.3\r\ns=Zenvaro\r\nc=IN IP4 127.0.0.3\r\nb=CT:1000\r\n"
      "t=0 0\r\nm=audio 8000 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\na=encryption:rejected\r\n";
  EXPECT_EQ(text,
            "SIP/2.0 200 OK\r\n"
            "Via: SIP/2.0/UDP 127.0.0.2:5060;branch=z9hG4bK-abc\r\n"
            "Record-Route: <sip:127.0.0.7;lr>\r\n"
            "Record-Route: <sip:127.0.0.8>\r\n"
            "From: \"Jo Bloggs\"<sip:1003@127.0.0.2>;tag=ftag1\r\n"
            "To: <sip:1004@127.0.0.3>;tag=ttag9\r\n"
            "Call-ID: cid-1@127.0.0.2\r\n"
            "CSeq: 1 INVITE\r\n"
            "Contact: <sip:1004@127.0.0.3>\r\n"
            "Server: Zenvaro SIP Ver 2.00.59\r\n"
            "Content-Type: application/sdp\r\n"
            "Content-Length: " + std::to_string(body.size() - 2) + "\r\n" + body);
  // Record-Route and Contact belong to a 200 only.
  text = respond(180, nullptr, &own_contact);
  EXPECT_EQ(text.find("Record-Route"), std::string::npos);
  EXPECT_EQ(text.find("Contact"), std::string::npos);
}

struct TimerCase {
  const char* name;
  int interval;           // 0: session timer off
  const char* supported;  // the request's Supported text
  int request_expires;    // the request's Session-Expires seconds, 0 none
  const char* expires_line;
  const char* supported_line;
};

// In the second row "Timer" is found inside a list and regardless of case, the peer's 900 wins
// over the local 1800, and the answer's Supported shrinks to "timer" alone. Both the local setting
// and the peer's support are needed: either one missing drops both headers.
const TimerCase kTimerCases[] = {
    {"timer on, peer supports", 1800, "timer", 0, "1800;refresher=uac", "timer"},
    {"peer's value kept", 1800, "100rel, Timer", 900, "900;refresher=uac", "timer"},
    {"peer without timer", 1800, "100rel", 0, "<none>", "<none>"},
    {"timer off", 0, "timer", 0, "<none>", "<none>"},
};

TEST_F(WriterResponse, SessionTimerTable) {
  for (const TimerCase& c : kTimerCases) {
    SCOPED_TRACE(c.name);
    ua_set_session_timer(c.interval);
    // The request is refilled for each row because printing a response can change it, as the
    // checks at the end of the loop show.
    fill_request(req, SIP_METHOD_INVITE, 1);
    sip_copy_field(req.general.supported, c.supported);
    if (c.request_expires > 0) {
      req.general.session_expires.kind = SIP_EXPIRY_SECONDS;
      req.general.session_expires.seconds = c.request_expires;
    }
    std::string text = respond(200);
    EXPECT_EQ(header_value(text, "Session-Expires"), c.expires_line);
    EXPECT_EQ(header_value(text, "Supported"), c.supported_line);
    // The writer stores the agreed timer back into the request: Supported is overwritten and
    // Session-Expires becomes a value in seconds, even when the request had none. Without a timer,
    // Supported keeps the peer's text.
    if (std::string(c.supported_line) == "timer") {
      EXPECT_STREQ(req.general.supported, "timer");
      EXPECT_EQ(req.general.session_expires.kind, SIP_EXPIRY_SECONDS);
    } else {
      EXPECT_STREQ(req.general.supported, c.supported);
    }
  }
}

TEST_F(WriterResponse, OptionsAndUnsupportedMediaCarryAcceptLines) {
  // Searched for as one block, so the four lines must be adjacent and in this order. They go with
  // a 200 to OPTIONS and with a 415, but not with a 486 to OPTIONS or a 200 to INVITE.
  const std::string accept =
      "Accept: application/sdp\r\nAccept-Encoding: identity\r\nAccept-Language: en,en-gb;q=0.8\r\n"
      "Supported: \r\n";
  struct Case {
    int method;
    int status;
    bool lines;
  } cases[] = {{SIP_METHOD_OPTIONS, 200, true},
               {SIP_METHOD_OPTIONS, 486, false},
               {SIP_METHOD_INVITE, 415, true},
               {SIP_METHOD_INVITE, 200, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    fill_request(req, c.method, 1);
    std::string text = respond(c.status);
    EXPECT_EQ(text.find(accept) != std::string::npos, c.lines) << text;
  }
}

TEST_F(WriterResponse, BadExtensionAndFirewall) {
  sip_copy_field(req.general.require, "100rel");
  std::string text = respond(420);
  EXPECT_EQ(header_value(text, "Unsupported"), "100rel");
  EXPECT_EQ(header_value(text, "Proxy-Require"), "<none>");

  // A 420 turns the request's Proxy-Require into a second Unsupported line after the one from
  // Require, and does not repeat it under its own name.
  sip_copy_field(req.general.proxy_require, "foo");
  text = respond(420);
  EXPECT_NE(text.find("Unsupported: 100rel\r\nUnsupported: foo\r\n"), std::string::npos);
  EXPECT_EQ(header_value(text, "Proxy-Require"), "<none>");

  // With the firewall setting on, the writer adds Proxy-Require to the response and also stores
  // the value in the request, so each pass begins with a refilled request.
  sip_config_set_firewall(1);
  for (int status : {100, 180, 200, 486}) {
    SCOPED_TRACE(status);
    fill_request(req, SIP_METHOD_INVITE, 1);
    text = respond(status);
    EXPECT_EQ(header_value(text, "Proxy-Require"), "com.nortelnetworks.firewall");
    EXPECT_STREQ(req.general.proxy_require, "com.nortelnetworks.firewall");
  }
  // A 420 leaves out the firewall line even with the setting on, since in that response the
  // request's Proxy-Require text is what gets reported as Unsupported.
  fill_request(req, SIP_METHOD_INVITE, 1);
  sip_copy_field(req.general.require, "100rel");
  text = respond(420);
  EXPECT_EQ(header_value(text, "Proxy-Require"), "<none>");
}

TEST_F(WriterResponse, ReceivedBodyPartsAreNeverEchoed) {
  // The body and the boundary both contain "peer", so a single search catches either one leaking
  // into the response.
  char secret[] = "peer body";
  SipBodyPart part = {};
  part.content_type = "text/plain";
  part.length = 9;
  part.body = secret;
  req.parts = &part;
  req.part_count = 1;
  req.content.kind = SIP_CONTENT_MULTIPART;
  sip_copy_field(req.content.boundary, "peerboundary");
  for (int status : {200, 400, 415, 488}) {
    SCOPED_TRACE(status);
    std::string text = respond(status);
    EXPECT_EQ(text.find("peer"), std::string::npos) << text;
    // "Content-Length: 0" is 17 characters and the two CRLFs add 4, hence 21. Matching the tail
    // proves that nothing follows the blank line.
    EXPECT_EQ(text.substr(text.size() - 21), "Content-Length: 0\r\n\r\n");
    text = error(status);
    EXPECT_EQ(text.find("peer"), std::string::npos) << text;
  }
}

TEST_F(WriterResponse, ErrorResponses) {
  req.content.allow[0] = 4;
  req.content.allow[1] = 5;
  EXPECT_EQ(error(405),
            "SIP/2.0 405 Method Not Allowed\r\n"
            "Via: SIP/2.0/UDP 127.0.0.2:5060;branch=z9hG4bK-abc\r\n"
            "From: \"Jo Bloggs\"<sip:1003@127.0.0.2>;tag=ftag1\r\n"
            "To: <sip:1004@127.0.0.3>;tag=ttag9\r\n"
            "Call-ID: cid-1@127.0.0.2\r\n"
            "CSeq: 1 INVITE\r\n"
            "Allow: INVITE,OPTIONS\r\n"
            "Server: Zenvaro SIP Ver 2.00.59\r\n"
            "Content-Length: 0\r\n"
            "\r\n");
  // Empty lists give no Accept lines at all, unlike the ordinary writer, which puts its own
  // defaults into a 415.
  SipAcceptInfo empty = {};
  std::string text = error(415, &empty);
  EXPECT_EQ(text.find("Accept"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 21), "Content-Length: 0\r\n\r\n");
  // Only two lists are filled. Accept-Language must directly follow Accept, so a list left empty
  // gets no line.
  SipAcceptInfo lists = {};
  sip_copy_field(lists.types, "text/plain");
  sip_copy_field(lists.languages, "en");
  text = error(415, &lists);
  EXPECT_NE(text.find("Server: Zenvaro SIP Ver 2.00.59\r\nAccept: text/plain\r\nAccept-Language: en\r\n"
                      "Content-Length: 0\r\n\r\n"),
            std::string::npos)
      << text;
  // Accept lists belong to a 415 only; no session timer, Contact or Proxy-Require lines.
  ua_set_session_timer(1800);
  sip_config_set_firewall(1);
  sip_copy_field(req.general.supported, "timer");
  text = error(488, &lists);
  for (const char* h : {"Accept", "Session-Expires", "Contact", "Proxy-Require", "Unsupported", "Supported"}) {
    // The CRLF prefix limits the match to the start of a header line. Without it, "Accept" would
    // be found in the status text "Not Acceptable Here".
    EXPECT_EQ(text.find(std::string("\r\n") + h), std::string::npos) << h;
  }
}

TEST_F(WriterResponse, NothingWithoutViaOrKnownCode) {
  // An empty host in the first Via leaves no usable Via, and both writers then produce nothing
  // rather than a response without one.
  req.general.via[0].host[0] = '\0';
  EXPECT_EQ(respond(200), "");
  EXPECT_EQ(error(400), "");
  EXPECT_EQ(buf[0], '\0');
  fill_request(req, SIP_METHOD_INVITE, 1);
  // 183 and 299 have no reason phrase, so no status line can be built and the whole message is
  // refused.
  EXPECT_EQ(respond(183), "");
  EXPECT_EQ(error(299), "");
  EXPECT_EQ(sip_msg_print_response(nullptr, &req, nullptr, 200, kRoom, nullptr, 0), 0);
  EXPECT_EQ(sip_msg_print_response(buf.data(), nullptr, nullptr, 200, kRoom, nullptr, 0), 0);
  EXPECT_EQ(sip_msg_print_error_response(buf.data(), nullptr, 400, kRoom, nullptr, 0), 0);
}

TEST_F(WriterResponse, ResponsesNeverWritePastRoom) {
  std::string full = respond(200, nullptr, &own_contact);
  ASSERT_FALSE(full.empty());
  const int len = static_cast<int>(full.size());
  // The rooms cover the terminator alone, a cut halfway through, one byte too few and an exact
  // fit.
  for (int room : {1, len / 2, len, len + 1}) {
    SCOPED_TRACE(room);
    // The 32 bytes after the stated room are filled with '#', so a write past the limit shows up
    // as a changed byte.
    std::vector<char> area(room + 32, '#');
    int n = sip_msg_print_response(area.data(), &req, &own_contact, 200, room, nullptr, 0);
    for (size_t i = room; i < area.size(); ++i) ASSERT_EQ(area[i], '#');
    // The terminator needs a byte of its own: a room of len gives 0 and len + 1 gives len. A
    // message that does not fit is dropped whole, not truncated.
    EXPECT_EQ(n, room > len ? len : 0);
    if (n == 0) {
      EXPECT_EQ(area[0], '\0');
    }
    // The error response has a different length from the one measured above, so only the guard
    // bytes are checked here.
    n = sip_msg_print_error_response(area.data(), &req, 486, room, nullptr, 0);
    for (size_t i = room; i < area.size(); ++i) ASSERT_EQ(area[i], '#');
  }
}

}  // namespace

// Calls of duvra-ua (127.0.0.2) against sipp (127.0.0.3): outgoing calls to sipp's UAS and to
// our UAS scenarios, incoming calls from sipp's UAC and our UAC scenarios. Every flow checks
// the notices duvra-ua prints and sipp's verdict, and ends with an OPTIONS that must still be
// answered and no call left in use.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "tests/interop/kamailio/kamailio_peer.h"
#include "tests/support/interop.h"
#include "tests/support/sip_udp_client.h"
#include "tests/ua/hold_xfer_peers.h"
#include "tests/support/need.h"

namespace {

using namespace hold_xfer;

class CallInterop : public SippFlowTest {
 protected:
  CallInterop() : SippFlowTest("duvra-calls") {}
};

// ---------------------------------------------------------------------------------------------
// Outgoing calls

TEST_F(CallInterop, OutgoingCallToSippUas) {
  Sipp peer;
  ASSERT_TRUE(peer.start(dir_, "-sn uas", false));
  Driver ua;
  ASSERT_TRUE(ua.start(dir_, {"--dtmf-mode", "1"})) << ua.transcript();
  ASSERT_TRUE(ua.send("call 1234@127.0.0.3"));
  EXPECT_TRUE(ua.wait("2165 1234@127.0.0.3", kWait)) << ua.transcript();
  // Media start comes before the connected notice (the ACK goes out after both).
  EXPECT_TRUE(ua.wait("2154", kWait)) << ua.transcript();
  EXPECT_TRUE(ua.wait("2146 uri=1234@127.0.0.3", kWait)) << ua.transcript();
  ASSERT_TRUE(ua.send("media"));
  std::string media;
  ASSERT_TRUE(ua.wait("# media audio-start", kWait, &media)) << ua.transcript();
  // sipp's UAS answers PCMU on port 6000 without telephone-event: RFC 2833 digits are off
  // for this call although DTMF mode 1 asked for them.
  EXPECT_EQ(media, "# media audio-start remote=127.0.0.3:6000 local-port=8000 decoder=PCMU "
                   "encoder=PCMU rate=8000 ptime=20/20 events=0 event-pt=0") << ua.transcript();
  ASSERT_TRUE(ua.send("hangup"));
  EXPECT_TRUE(ua.wait("2148", kWait)) << ua.transcript();
  EXPECT_EQ(peer.verdict(), 0) << peer.log();
  std::string log = peer.log();
  EXPECT_NE(log.find("ACK sip:"), std::string::npos);
  EXPECT_NE(log.find("BYE sip:"), std::string::npos);
  expect_idle(&ua);
}

// A number with characters a SIP user part may not hold: "#" goes out escaped in the request
// URI (and in To); one that does not fit the user field escaped is refused as an invalid
// address before any request goes out.
TEST_F(CallInterop, NumbersAreEscapedOrRefusedBeforeTheInvite) {
  Sipp peer;
  ASSERT_TRUE(peer.start(dir_, "-sn uas", false));
  Driver ua;
  ASSERT_TRUE(ua.start(dir_, {})) << ua.transcript();
  // 22 characters, one of them "#": 24 escaped, more than the user field holds.
  ASSERT_TRUE(ua.send("call 123456789012345678901#@127.0.0.3"));
  std::string status;
  ASSERT_TRUE(ua.wait("2168", kWait, &status)) << ua.transcript();
  EXPECT_NE(status.find("source=0"), std::string::npos) << status;
  EXPECT_NE(status.find("status=1 "), std::string::npos) << "the invalid-address error: " << status;
  EXPECT_TRUE(ua.wait("2148", kWait)) << ua.transcript();

  ASSERT_TRUE(ua.send("call 1004123#!@127.0.0.3"));
  EXPECT_TRUE(ua.wait("2146", kWait)) << ua.transcript();
  ASSERT_TRUE(ua.send("hangup"));
  EXPECT_TRUE(ua.wait("2148", kWait)) << ua.transcript();
  EXPECT_EQ(peer.verdict(), 0) << peer.log();
  const std::string log = peer.messages();
  size_t invites = 0;
  for (size_t at = log.find("\nINVITE "); at != std::string::npos; at = log.find("\nINVITE ", at + 1)) ++invites;
  EXPECT_EQ(invites, 1u) << "the refused number sent a request:\n" << log;
  EXPECT_NE(log.find("\nINVITE sip:1004123%23!@127.0.0.3 SIP/2.0"), std::string::npos) << log;
  EXPECT_NE(log.find("\nTo: <sip:1004123%23!@127.0.0.3>"), std::string::npos) << log;
  EXPECT_EQ(log.find("1004123#"), std::string::npos) << log;
  expect_idle(&ua);
}

// The first message of sipp's trace whose first line starts with first_line, up to the
// trace's next separator line, empty when none.
std::string traced_message(const std::string& log, const std::string& first_line) {
  size_t at = log.find("\n" + first_line);
  if (at == std::string::npos) return "";
  ++at;
  std::string message = log.substr(at, log.find("\n-----", at) - at);
  while (!message.empty() && message.back() == '\n') message.pop_back();
  return message;
}

std::string tag_of(const std::string& name_addr) {
  size_t at = name_addr.find(";tag=");
  if (at == std::string::npos) return "";
  return name_addr.substr(at + 5, name_addr.find_first_of(";> ", at + 5) - (at + 5));
}

// What sipp logged of a MESSAGE without a target: it went in the dialog of the call that is
// up, with the call's Call-ID, its From and To tags, the next CSeq of its sequence and the
// text as a text/plain body.
void expect_message_in_dialog(const std::string& log) {
  std::string invite = traced_message(log, "INVITE sip:");
  std::string ok = traced_message(log, "SIP/2.0 200 OK");
  std::string message = traced_message(log, "MESSAGE sip:");
  ASSERT_FALSE(invite.empty()) << log;
  ASSERT_FALSE(ok.empty()) << log;
  ASSERT_FALSE(message.empty()) << log;
  EXPECT_EQ(sip_header(message, "Call-ID"), sip_header(invite, "Call-ID")) << message;
  EXPECT_FALSE(tag_of(sip_header(invite, "From")).empty()) << invite;
  EXPECT_EQ(tag_of(sip_header(message, "From")), tag_of(sip_header(invite, "From"))) << message;
  EXPECT_FALSE(tag_of(sip_header(ok, "To")).empty()) << ok;
  EXPECT_EQ(tag_of(sip_header(message, "To")), tag_of(sip_header(ok, "To"))) << message;
  EXPECT_EQ(sip_header(invite, "CSeq"), "1 INVITE");
  EXPECT_EQ(sip_header(message, "CSeq"), "2 MESSAGE");
  EXPECT_EQ(sip_header(message, "Content-Type"), "text/plain");
  // The body is as long as Content-Length says (a line end may follow it in the datagram).
  EXPECT_EQ(sip_header(message, "Content-Length"), "17");
  EXPECT_EQ(sip_body(message).substr(0, 17), "hello in the call") << message;
}

struct OutgoingCase {
  const char* scenario;
  std::vector<std::string> options;
  std::vector<std::string> notices;  // in order
  bool hangup;                       // after the notices the test hangs up and waits for 2148
  std::vector<std::string> commands = {};  // sent after the notices, before the hang-up
  void (*check)(const std::string& sipp_log) = nullptr;  // what sipp logged, after its verdict
};

void PrintTo(const OutgoingCase& c, std::ostream* os) { *os << c.scenario; }

class OutgoingFlow : public CallInterop, public ::testing::WithParamInterface<OutgoingCase> {};

TEST_P(OutgoingFlow, RunsAsTheScenarioExpects) {
  const OutgoingCase& c = GetParam();
  Sipp peer;
  ASSERT_TRUE(peer.start(dir_, c.scenario, false));
  Driver ua;
  ASSERT_TRUE(ua.start(dir_, c.options)) << ua.transcript();
  ASSERT_TRUE(ua.send("call 1234@127.0.0.3"));
  for (const std::string& notice : c.notices)
    EXPECT_TRUE(ua.wait(notice, kWait)) << "no " << notice << "\n" << ua.transcript() << peer.log();
  for (const std::string& command : c.commands) ASSERT_TRUE(ua.send(command));
  if (!c.commands.empty()) {
    // sipp has answered each request the commands sent (after the INVITE's 200) before the
    // hang-up goes out.
    auto answers = [&] {
      std::string log = peer.messages();
      size_t n = 0;
      for (size_t at = log.find("SIP/2.0 200 OK"); at != std::string::npos; at = log.find("SIP/2.0 200 OK", at + 1)) ++n;
      return n;
    };
    for (int waited = 0; waited < kWait && answers() < 1 + c.commands.size(); waited += 50) usleep(50 * 1000);
    EXPECT_GE(answers(), 1 + c.commands.size()) << peer.log();
  }
  if (c.hangup) {
    ASSERT_TRUE(ua.send("hangup"));
    EXPECT_TRUE(ua.wait("2148", kWait)) << ua.transcript();
  }
  EXPECT_EQ(peer.verdict(), 0) << peer.log();
  if (c.check != nullptr) c.check(peer.log());
  expect_idle(&ua);
}

const std::vector<std::string> kAuth = {"--user", "alice", "--password", "secret", "--domain", "duvra.test"};

const OutgoingCase kOutgoing[] = {
    {"calls_uas_486.xml", {}, {"2168 source=2 method=4 status=486", "2148"}, false},
    // Hang-up while it rings: CANCEL, 200, 487, ACK; the call ends with the 487.
    {"calls_uas_cancel.xml", {}, {"2165 1234@127.0.0.3"}, true},
    // A 200 crossing the CANCEL: ACK, then BYE (sipp checks both).
    {"calls_uas_cancel_crossed.xml", {}, {"2165 1234@127.0.0.3"}, true},
    {"calls_uas_302.xml", {}, {"2154", "2146 uri=1234@127.0.0.3"}, true},
    {"calls_uas_503.xml", {}, {"2168 source=2 method=4 status=503", "2154", "2146"}, true},
    {"calls_uas_422.xml", {"--session-timer", "600"}, {"2171 1800", "2154", "2146"}, true},
    {"calls_uas_401.xml", kAuth, {"2154", "2146"}, true},
    {"calls_uas_407.xml", kAuth, {"2154", "2146"}, true},
    // In the call: a digit by INFO (DTMF mode 4) and an INFO with the caller's body.
    {"calls_uas_info.xml", {"--dtmf-mode", "4"}, {"2146 uri=1234@127.0.0.3"}, true,
     {"dtmf 5", "info application/x-test hello"}},
    // In the call: a MESSAGE without a target (command 16 with only a body part), answered
    // 200; sipp checks its CSeq and that of the BYE after it.
    {"calls_uas_message.xml", {}, {"2146 uri=1234@127.0.0.3"}, true, {"msgin hello in the call"},
     expect_message_in_dialog},
};

std::string scenario_name(const std::string& file) {
  std::string name = file.substr(0, file.find('.'));
  for (char& ch : name)
    if (ch == '-') ch = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, OutgoingFlow, ::testing::ValuesIn(kOutgoing),
                         [](const auto& info) { return scenario_name(info.param.scenario); });

int count_starts(const std::vector<std::string>& media) {
  int n = 0;
  for (const auto& line : media)
    if (line.rfind("# media audio-start", 0) == 0) ++n;
  return n;
}

// A 183 without a description starts no media; the 183 with one does (early media); the 200
// then starts them again from its answer, before its ACK.
TEST_F(CallInterop, SessionProgressStartsMediaOnlyWithADescription) {
  Sipp peer;
  ASSERT_TRUE(peer.start(dir_, "calls_uas_183.xml", false));
  Driver ua;
  ASSERT_TRUE(ua.start(dir_)) << ua.transcript();
  ASSERT_TRUE(ua.send("call 1234@127.0.0.3"));
  ASSERT_TRUE(ua.wait("0 progress=", kWait)) << ua.transcript();
  EXPECT_EQ(count_starts(ua.media()), 0) << ua.transcript();
  ASSERT_TRUE(ua.wait("0 progress=", kWait)) << ua.transcript();
  EXPECT_EQ(count_starts(ua.media()), 1) << ua.transcript();
  EXPECT_TRUE(ua.wait("2146 uri=1234@127.0.0.3", kWait)) << ua.transcript();
  EXPECT_EQ(count_starts(ua.media()), 2) << ua.transcript();
  ASSERT_TRUE(ua.send("hangup"));
  EXPECT_TRUE(ua.wait("2148", kWait)) << ua.transcript();
  EXPECT_EQ(peer.verdict(), 0) << peer.log();
  expect_idle(&ua);
}

// ---------------------------------------------------------------------------------------------
// Incoming calls

TEST_F(CallInterop, IncomingCallFromSippUac) {
  Driver ua;
  ASSERT_TRUE(ua.start(dir_)) << ua.transcript();
  Sipp peer;
  ASSERT_TRUE(peer.start(dir_, "-sn uac", true));
  EXPECT_TRUE(ua.wait("2145 uri=sipp@127.0.0.3", kWait)) << ua.transcript();
  ASSERT_TRUE(ua.send("media"));
  ASSERT_TRUE(ua.wait("# media end", kWait)) << ua.transcript();
  ASSERT_TRUE(ua.send("answer"));
  // Media start when the ACK arrives, then the connected notice; sipp hangs up after 1 s.
  EXPECT_TRUE(ua.wait("2154", kWait)) << ua.transcript();
  EXPECT_TRUE(ua.wait("2146 uri=sipp@127.0.0.3", kWait)) << ua.transcript();
  ASSERT_TRUE(ua.send("media"));
  std::string media;
  ASSERT_TRUE(ua.wait("# media audio-start", kWait, &media)) << ua.transcript();
  EXPECT_NE(media.find("remote=127.0.0.3:6000"), std::string::npos) << media;
  EXPECT_NE(media.find("encoder=PCMU"), std::string::npos) << media;
  EXPECT_TRUE(ua.wait("2148", kWait)) << ua.transcript();
  EXPECT_EQ(peer.verdict(), 0) << peer.log();
  std::string log = peer.log();
  EXPECT_NE(log.find("SIP/2.0 100 Trying"), std::string::npos) << log;
  EXPECT_NE(log.find("SIP/2.0 180 Ringing"), std::string::npos) << log;
  EXPECT_NE(log.find("m=audio 8000 RTP/AVP 0"), std::string::npos) << log;
  expect_idle(&ua);
}

struct IncomingCase {
  const char* scenario;
  const char* command;  // sent once the call rings (null: none)
  std::vector<std::string> notices;
  const char* before = nullptr;  // sent before the call comes (null: none)
  std::vector<std::string> absent = {};  // notices that must not come
};

void PrintTo(const IncomingCase& c, std::ostream* os) { *os << c.scenario; }

class IncomingFlow : public CallInterop, public ::testing::WithParamInterface<IncomingCase> {};

TEST_P(IncomingFlow, RunsAsTheScenarioExpects) {
  const IncomingCase& c = GetParam();
  Driver ua;
  ASSERT_TRUE(ua.start(dir_)) << ua.transcript();
  if (c.before != nullptr) {
    ASSERT_TRUE(ua.send(c.before));
  }
  Sipp peer;
  ASSERT_TRUE(peer.start(dir_, c.scenario, true));
  if (c.command != nullptr) {
    ASSERT_TRUE(ua.wait("2145", kWait)) << ua.transcript();
    ASSERT_TRUE(ua.send(c.command));
  }
  for (const std::string& notice : c.notices)
    EXPECT_TRUE(ua.wait(notice, kWait)) << "no " << notice << "\n" << ua.transcript();
  EXPECT_EQ(peer.verdict(), 0) << peer.log();
  expect_idle(&ua);
  for (const std::string& notice : c.absent)
    for (const std::string& line : ua.lines()) EXPECT_NE(line.rfind(notice, 0), 0u) << line;
}

const IncomingCase kIncoming[] = {
    // The caller's ring hints come before the call rings: the Alert-Info text, and a paging
    // server's Call-Info delay as "answer-after=0".
    {"calls_uac_cancel.xml", nullptr,
     {"2172 Ring Answer", "2173 answer-after=0", "2145", "2168 source=1 method=4 status=487"}},
    {"calls_uac_488.xml", nullptr, {"2168 source=1 method=4 status=488"}},
    {"calls_uac_decline.xml", "decline", {"2168 source=1 method=4 status=603"}},
    // No offer in the INVITE: media start from the answer in the ACK, then the caller's BYE.
    {"calls_uac_late_offer.xml", "answer", {"2154", "2146 uri=sipp@127.0.0.3", "2148"}},
    // The answer carries an extra part: the 200 is multipart with the SDP answer and the part
    // (sipp checks both), and the call runs as usual.
    {"calls_uac_answer_parts.xml", "answer text/plain parts-for-the-caller",
     {"2154", "2146 uri=sipp@127.0.0.3", "2148"}},
    // An application that reports itself busy has the call refused 486 at once, without 100
    // or 180 (sipp fails on either), without the incoming-call notice and without its ring
    // hints (an answer hint would act on the call the phone is busy with).
    {"calls_uac_busy.xml", nullptr, {"2168 source=1 method=4 status=486"}, "busy 1", {"2145", "2172", "2173"}},
    // A second re-INVITE before the first one's ACK: 500 with Retry-After, and the call goes
    // on (sipp checks the answers; a BYE from this side would fail it).
    {"calls_uac_reinvite_overlap.xml", "answer", {"2146 uri=sipp@127.0.0.3", "2148"}},
    // INFO, NOTIFY and MESSAGE that overtake the ACK of the call's 200, and of a re-INVITE's
    // 200, are handled as in a call that is up (sipp checks each 200 and the 500 to a
    // re-INVITE among them); the ACKs that follow them are still taken.
    {"calls_uac_requests_before_ack.xml", "answer",
     {"2164 7", "2170 kind=0 type=text/plain", "2146 uri=sipp@127.0.0.3", "2164 8", "2148"}},
    // A BYE before the ACK ends the call that never connected; the late ACK is left alone.
    {"calls_uac_bye_before_ack.xml", "answer", {"2148"}, nullptr, {"2146"}},
    // The caller holds by a=sendonly, then a=inactive: the answers mirror the direction
    // (sipp checks them) and each time the application hears that no media flow. Then it
    // only receives (a=recvonly): answered a=sendonly, our audio to it runs again.
    {"calls_uac_hold_direction.xml", "answer",
     {"2146 uri=sipp@127.0.0.3", "2169 15", "2169 15", "2169 14", "2148"}},
    // An offer of audio, video and text: the answers to it and to the re-INVITE keep a
    // line for each, video and text with port 0 (sipp checks both), and the call runs.
    {"calls_uac_media_lines.xml", "answer", {"2146 uri=sipp@127.0.0.3", "2148"}},
};

INSTANTIATE_TEST_SUITE_P(Scenarios, IncomingFlow, ::testing::ValuesIn(kIncoming),
                         [](const auto& info) { return scenario_name(info.param.scenario); });

// Descriptions media cannot be sent to are refused 488 before the call rings: an IPv6 or
// non-numeric or out-of-range connection address (host names are refused on purpose: the
// media engine sends to a numeric address), an audio port beyond 65535 (never wrapped) or 0
// (the only audio stream not in use). Nothing starts and the phone stays free.
TEST_F(CallInterop, UnusableDescriptionsAreRefused488) {
  struct Case {
    const char* conn;
    const char* port;
  };
  const Case cases[] = {{"IP6 ::1", "6000"},
                        {"IP4 media.example", "6000"},
                        {"IP4 300.1.1.1", "6000"},
                        {"IP4 127.0.0.3", "70000"},
                        {"IP4 127.0.0.3", "0"}};
  Driver ua;
  ASSERT_TRUE(ua.start(dir_)) << ua.transcript();
  for (const auto& c : cases) {
    Sipp peer;
    ASSERT_TRUE(peer.start(dir_, "calls_uac_bad_sdp.xml", true, kPeer,
                           {"-key", "conn", c.conn, "-key", "mport", c.port}));
    EXPECT_EQ(peer.verdict(), 0) << c.conn << " " << c.port << "\n" << peer.log();
    EXPECT_TRUE(ua.wait("2168 source=1 method=4 status=488", kWait)) << ua.transcript();
  }
  EXPECT_EQ(ua.transcript().find("2145"), std::string::npos) << ua.transcript();
  EXPECT_TRUE(ua.media().empty()) << ua.transcript();
  expect_idle(&ua);
}

// A second INVITE while a call is up is refused 486 and the first call goes on.
TEST_F(CallInterop, SecondInviteDuringACallGetsBusy) {
  Sipp callee;
  ASSERT_TRUE(callee.start(dir_, "-sn uas", false));
  Driver ua;
  ASSERT_TRUE(ua.start(dir_)) << ua.transcript();
  ASSERT_TRUE(ua.send("call 1234@127.0.0.3"));
  ASSERT_TRUE(ua.wait("2146", kWait)) << ua.transcript();
  Sipp second;
  ASSERT_TRUE(second.start(dir_, "calls_uac_busy.xml", true, "127.0.0.5"));
  EXPECT_EQ(second.verdict(), 0) << second.log();
  EXPECT_TRUE(ua.wait("2168 source=1 method=4 status=486", kWait)) << ua.transcript();
  ASSERT_TRUE(ua.send("calls"));
  std::string line;
  ASSERT_TRUE(ua.wait("# calls ", kWait, &line));
  EXPECT_EQ(line, "# calls 1");
  ASSERT_TRUE(ua.send("hangup"));
  EXPECT_TRUE(ua.wait("2148", kWait)) << ua.transcript();
  EXPECT_EQ(callee.verdict(), 0) << callee.log();
  expect_idle(&ua);
}

// A call through kamailio (127.0.0.1) as outbound proxy: the INVITE is challenged 407 and
// record-routed; kamailio relays in-dialog requests only when they carry its Route, so sipp
// receives the BYE only when duvra-ua's BYE carried the route set.
// kamailio's receivers may relay two requests sent back to back in either order, and a
// callee's scenario takes the ACK before what follows it: the next request goes once the
// callee has the ACK.
bool callee_has_ack(const Sipp& callee) {
  for (int waited = 0; waited < kWait; waited += 50) {
    if (callee.messages().find("\nACK sip:") != std::string::npos) return true;
    usleep(50 * 1000);
  }
  return callee.messages().find("\nACK sip:") != std::string::npos;
}

TEST_F(CallInterop, CallThroughKamailioCarriesTheRouteSet) {
  DUVRA_NEED(access("/usr/sbin/kamailio", X_OK) == 0, "kamailio (/usr/sbin/kamailio)");
  duvra_test::KamailioPeer proxy;
  ASSERT_TRUE(duvra_test::kamailio_start(&proxy)) << duvra_test::kamailio_log(proxy);
  Sipp callee;
  ASSERT_TRUE(callee.start(dir_, "calls_uas_record_route.xml", false));
  Driver ua;
  ASSERT_TRUE(ua.start(dir_, {"--proxy", "127.0.0.1:5060", "--user", "1003", "--password",
                              duvra_test::KAMAILIO_DEFAULT_PASSWORD, "--domain",
                              duvra_test::KAMAILIO_REALM}))
      << ua.transcript();
  ASSERT_TRUE(ua.send("call 1234@127.0.0.3"));
  EXPECT_TRUE(ua.wait("2146 uri=1234@127.0.0.3", kWait)) << ua.transcript() << duvra_test::kamailio_log(proxy);
  EXPECT_TRUE(callee_has_ack(callee)) << callee.log() << duvra_test::kamailio_log(proxy);
  ASSERT_TRUE(ua.send("hangup"));
  EXPECT_TRUE(ua.wait("2148", kWait)) << ua.transcript();
  EXPECT_EQ(callee.verdict(), 0) << callee.log();
  std::string log = callee.log();
  EXPECT_NE(log.find("Record-Route: <sip:127.0.0.1;lr"), std::string::npos) << log;
  EXPECT_NE(log.find("BYE sip:"), std::string::npos) << log;
  expect_idle(&ua);
}

// Through kamailio with the sanity checks of its distribution's default configuration: a
// digit by INFO and a text MESSAGE in the call pass only when Content-Length counts every
// byte of their bodies (else kamailio answers "400 Content-Length mis-match").
TEST_F(CallInterop, InfoAndMessagePassAProxyThatChecksContentLength) {
  DUVRA_NEED(access("/usr/sbin/kamailio", X_OK) == 0, "kamailio (/usr/sbin/kamailio)");
  duvra_test::KamailioPeer proxy;
  ASSERT_TRUE(duvra_test::kamailio_start(&proxy)) << duvra_test::kamailio_log(proxy);
  Sipp callee;
  ASSERT_TRUE(callee.start(dir_, "calls_uas_proxy_info.xml", false));
  Driver ua;
  ASSERT_TRUE(ua.start(dir_, {"--proxy", "127.0.0.1:5060", "--user", "1003", "--password",
                              duvra_test::KAMAILIO_DEFAULT_PASSWORD, "--domain",
                              duvra_test::KAMAILIO_REALM, "--dtmf-mode", "4"}))
      << ua.transcript();
  ASSERT_TRUE(ua.send("call 1234@127.0.0.3"));
  ASSERT_TRUE(ua.wait("2146 uri=1234@127.0.0.3", kWait)) << ua.transcript() << duvra_test::kamailio_log(proxy);
  EXPECT_TRUE(callee_has_ack(callee)) << callee.log() << duvra_test::kamailio_log(proxy);
  ASSERT_TRUE(ua.send("dtmf 5"));
  // kamailio's two receivers may relay two requests sent back to back in either order: the
  // MESSAGE goes once sipp has the INFO.
  bool relayed = false;
  for (int waited = 0; waited < kWait && !relayed; waited += 50) {
    relayed = callee.messages().find("Signal=5") != std::string::npos;
    if (!relayed) usleep(50 * 1000);
  }
  EXPECT_TRUE(relayed) << callee.log() << duvra_test::kamailio_log(proxy);
  ASSERT_TRUE(ua.send("msg hello through the proxy"));
  // The MESSAGE's delivery is reported only when it fails.
  EXPECT_FALSE(ua.wait("0 refused=", 3000)) << ua.transcript();
  ASSERT_TRUE(ua.send("hangup"));
  EXPECT_TRUE(ua.wait("2148", kWait)) << ua.transcript();
  EXPECT_EQ(callee.verdict(), 0) << callee.log() << duvra_test::kamailio_log(proxy);
  expect_idle(&ua);
}


// ---------------------------------------------------------------------------------------------
// Contacts and route sets with URI parameters (RFC 3261, RFC 5627 GRUUs, RFC 5626 "ob")

// One Contact and Record-Route as a peer behind a record-routing proxy writes them, and the
// target and Route our in-dialog requests must carry back to it.
struct ContactCase {
  const char* name;
  const char* contact;
  const char* record_route;
  const char* target;  // the Request-URI of the ACK and the BYE
  const char* route;   // their Route header value
};

void PrintTo(const ContactCase& c, std::ostream* os) { *os << c.name; }

const ContactCase kContactCases[] = {
    {"gruu", "<sip:1004@127.0.0.3;gr=urn:uuid:7a507f0c-e372-0028-9aa4-5df2a1661735>", "<sip:127.0.0.3;lr>",
     "sip:1004@127.0.0.3;gr=urn:uuid:7a507f0c-e372-0028-9aa4-5df2a1661735", "<sip:127.0.0.3;lr>"},
    {"gruu_with_port_and_header_params",
     "<sip:1004@127.0.0.3:5060;gr=urn:uuid:7a507f0c-e372-0028-9aa4-5df2a1661735>;expires=3600",
     "<sip:127.0.0.3;lr>", "sip:1004@127.0.0.3;gr=urn:uuid:7a507f0c-e372-0028-9aa4-5df2a1661735",
     "<sip:127.0.0.3;lr>"},
    {"gr_without_value_and_ob", "<sip:1004@127.0.0.3;gr;ob>", "<sip:127.0.0.3;lr>", "sip:1004@127.0.0.3;gr;ob",
     "<sip:127.0.0.3;lr>"},
    {"quoted_instance_in_header_params",
     "<sip:1004@127.0.0.3;ob>;+sip.instance=\"<urn:uuid:7a507f0c-e372-0028-9aa4-5df2a1661735>\";reg-id=1",
     "<sip:127.0.0.3;lr>", "sip:1004@127.0.0.3;ob", "<sip:127.0.0.3;lr>"},
    {"route_params_with_colons", "<sip:1004@127.0.0.3;gr=urn:uuid:7a507f0c-e372-0028-9aa4-5df2a1661735>",
     "<sip:127.0.0.3;lr;ftag=a1b2;did=x:y>", "sip:1004@127.0.0.3;gr=urn:uuid:7a507f0c-e372-0028-9aa4-5df2a1661735",
     "<sip:127.0.0.3;lr;ftag=a1b2;did=x:y>"},
};

// The request line and Route header of the first request with this method in sipp's trace.
void expect_routed(const std::string& log, const std::string& method, const ContactCase& c) {
  const std::string message = traced_message(log, method + " sip:");
  ASSERT_FALSE(message.empty()) << "no " << method << " came back:\n" << log;
  EXPECT_EQ(message.substr(0, message.find_first_of("\r\n")), method + " " + c.target + " SIP/2.0") << message;
  EXPECT_NE(message.find("\nRoute: " + std::string(c.route)), std::string::npos) << message;
}

class ContactParams : public CallInterop, public ::testing::WithParamInterface<ContactCase> {};

// We call: the 200's Contact is the dialog's target, its Record-Route the route set. An
// answer the phone could not read was left without ACK, and the call hung in "ringing".
TEST_P(ContactParams, AnswerContactIsTheTargetOfAckAndBye) {
  const ContactCase& c = GetParam();
  Sipp peer;
  ASSERT_TRUE(peer.start(dir_, "calls_uas_contact_params.xml", false, kPeer,
                         {"-set", "contact", c.contact, "-set", "rr", c.record_route}));
  Driver ua;
  ASSERT_TRUE(ua.start(dir_, {})) << ua.transcript();
  ASSERT_TRUE(ua.send("call 1004@127.0.0.3"));
  ASSERT_TRUE(ua.wait("2146", kWait)) << ua.transcript() << peer.log();
  ASSERT_TRUE(ua.send("hangup"));
  EXPECT_TRUE(ua.wait("2148", kWait)) << ua.transcript();
  EXPECT_EQ(peer.verdict(), 0) << peer.log();
  const std::string log = peer.messages();
  expect_routed(log, "ACK", c);
  expect_routed(log, "BYE", c);
  expect_idle(&ua);
}

// We are called: the INVITE is answered (not refused 400), and our BYE goes to its Contact
// along its Record-Route.
TEST_P(ContactParams, OfferContactIsTheTargetOfBye) {
  const ContactCase& c = GetParam();
  Driver ua;
  ASSERT_TRUE(ua.start(dir_)) << ua.transcript();
  Sipp peer;
  ASSERT_TRUE(peer.start(dir_, "calls_uac_contact_params.xml", true, kPeer,
                         {"-set", "contact", c.contact, "-set", "rr", c.record_route}));
  ASSERT_TRUE(ua.wait("2145", kWait)) << ua.transcript() << peer.log();
  ASSERT_TRUE(ua.send("answer"));
  ASSERT_TRUE(ua.wait("2146", kWait)) << ua.transcript() << peer.log();
  ASSERT_TRUE(ua.send("hangup"));
  EXPECT_TRUE(ua.wait("2148", kWait)) << ua.transcript();
  EXPECT_EQ(peer.verdict(), 0) << peer.log();
  const std::string log = peer.messages();
  EXPECT_EQ(log.find("SIP/2.0 400"), std::string::npos) << log;
  expect_routed(log, "BYE", c);
  expect_idle(&ua);
}

INSTANTIATE_TEST_SUITE_P(Contacts, ContactParams, ::testing::ValuesIn(kContactCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Through kamailio with its registrar's GRUU support (on as it ships): a softphone registers
// with an instance id and gets its GRUU, then answers our call with the GRUU as its Contact
// behind kamailio's Record-Route. Our ACK and BYE go to the GRUU through kamailio, which
// resolves it to the softphone's binding.
TEST_F(CallInterop, GruuContactThroughKamailio) {
  ASSERT_EQ(access("/usr/sbin/kamailio", X_OK), 0) << "kamailio missing";
  duvra_test::KamailioPeer proxy;
  ASSERT_TRUE(duvra_test::kamailio_start(&proxy)) << duvra_test::kamailio_log(proxy);
  const std::string gruu = "sip:2000@127.0.0.1;gr=urn:uuid:7a507f0c-e372-0028-9aa4-5df2a1661735";
  {
    Sipp registration;
    ASSERT_TRUE(registration.start(dir_, "reg_instance_gruu.xml", false, kPeer, {"127.0.0.1:5060"}));
    ASSERT_EQ(registration.verdict(), 0) << registration.log() << duvra_test::kamailio_log(proxy);
    const std::string log = registration.messages();
    ASSERT_NE(log.find("pub-gruu=\"" + gruu + "\""), std::string::npos) << "no GRUU handed out:\n" << log;
  }
  Sipp callee;
  ASSERT_TRUE(callee.start(dir_, "calls_uas_contact_proxied.xml", false, kPeer, {"-set", "contact", "<" + gruu + ">"}));
  Driver ua;
  ASSERT_TRUE(ua.start(dir_, {"--proxy", "127.0.0.1:5060", "--user", "1003", "--password",
                              duvra_test::KAMAILIO_DEFAULT_PASSWORD, "--domain", duvra_test::KAMAILIO_REALM}))
      << ua.transcript();
  ASSERT_TRUE(ua.send("call 2000@127.0.0.1"));
  ASSERT_TRUE(ua.wait("2146", kWait)) << ua.transcript() << callee.log() << duvra_test::kamailio_log(proxy);
  EXPECT_TRUE(callee_has_ack(callee)) << callee.log() << duvra_test::kamailio_log(proxy);
  ASSERT_TRUE(ua.send("hangup"));
  EXPECT_TRUE(ua.wait("2148", kWait)) << ua.transcript();
  EXPECT_EQ(callee.verdict(), 0) << callee.log() << duvra_test::kamailio_log(proxy);
  // What we sent, as kamailio logged it: the ACK and the BYE came to it from us.
  for (const char* method : {"ACK", "BYE"}) {
    bool ours = false;
    for (const auto& r : duvra_test::kamailio_requests(proxy, method)) ours = ours || r.from.rfind("127.0.0.2:", 0) == 0;
    EXPECT_TRUE(ours) << method << " did not come from us:\n" << duvra_test::kamailio_log(proxy);
  }
  const std::string log = callee.messages();
  EXPECT_NE(log.find("\nACK sip:2000@127.0.0.3"), std::string::npos) << log;
  EXPECT_NE(log.find("\nBYE sip:2000@127.0.0.3"), std::string::npos) << log;
  expect_idle(&ua);
}

}  // namespace

// Requests that crossed many hops, sent by sipp (127.0.0.3) to duvra-ua (127.0.0.2): every
// response the phone sends (100 Trying and 180 Ringing from the stack, the 200 the user's
// answer sends from the call's stored INVITE, the automatic answers to OPTIONS, MESSAGE and
// BYE) carries every Via of its request in order, which sipp checks with a regular expression
// over the whole response; a request with more Vias than the phone keeps is refused 400, and
// that answer too carries every Via.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sip/records.h"
#include "tests/ua/hold_xfer_peers.h"

namespace {

using namespace hold_xfer;

class ViaInterop : public SippFlowTest {
 protected:
  ViaInterop() : SippFlowTest("duvra-vias") {}
};

// The Via of hop i behind sipp's own. The first ones are in the form the phone prints from its
// Via list; the others carry parameters the list would not keep and must come back as sent.
std::string hop_via(int i, const std::string& tag) {
  const std::string n = std::to_string(i);
  const std::string branch = "z9hG4bKhop" + n + tag;
  if (i < SIP_MAX_VIA) return "SIP/2.0/UDP 10.20.0." + n + ":50" + n + ";branch=" + branch;
  switch (i % 3) {
    case 0: return "SIP/2.0/UDP 10.20.0." + n + ":5070;branch=" + branch + ";received=10.20.1." + n + ";rport=5070";
    case 1: return "SIP/2.0/TCP proxy" + n + ".example.net;branch=" + branch + ";alias;x-hop=" + n;
    default: return "SIP/2.0/UDP 10.20.0." + n + ";branch=" + branch + ";ttl=16;maddr=10.30.0." + n;
  }
}

std::string regex_escaped(const std::string& text) {
  std::string out;
  for (char ch : text) {
    if (std::string(".[]()*+?{}|^$\\").find(ch) != std::string::npos) out += '\\';
    out += ch;
  }
  return out;
}

// The request's Via lines: sipp's own and `count - 1` hops.
std::string via_lines(int count, const std::string& tag) {
  std::string lines = "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n";
  for (int i = 1; i < count; ++i) lines += "Via: " + hop_via(i, tag) + "\n";
  return lines;
}

// A response's status line, then exactly the request's Vias in order, then From.
std::string vias_check(int status, int count, const std::string& tag, const std::string& name) {
  std::string re = "SIP/2\\.0 " + std::to_string(status) + " [^[:cntrl:]]*[[:space:]]+Via: SIP/2\\.0/UDP 127\\.0\\.0\\.3:5060;branch=[^[:space:];]+";
  for (int i = 1; i < count; ++i) re += "[[:space:]]+Via: " + regex_escaped(hop_via(i, tag));
  re += "[[:space:]]+From: ";
  return "  <recv response=\"" + std::to_string(status) + "\" timeout=\"15000\">\n    <action>\n      <ereg regexp=\"" + re +
         "\" search_in=\"msg\" check_it=\"true\" assign_to=\"" + name + "\"/>\n    </action>\n  </recv>\n";
}

const char* const kParties =
    "From: sipp <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]\n"
    "To: <sip:duvra@[remote_ip]:[remote_port]>\n"
    "Call-ID: [call_id]\n";

std::string send(const std::string& text) { return "  <send>\n    <![CDATA[\n\n" + text + "\n    ]]>\n  </send>\n"; }

// A request outside a call and its one answer.
std::string single_scenario(const std::string& method, int count, int status) {
  std::string body = method == "MESSAGE" ? "hello over many hops" : "";
  std::string request = method + " sip:duvra@[remote_ip]:[remote_port] SIP/2.0\n" + via_lines(count, "") + kParties +
                        "CSeq: 1 " + method + "\nMax-Forwards: 70\n" +
                        (method == "MESSAGE" ? "Content-Type: text/plain\n" : "") + "Content-Length: [len]\n\n" + body;
  return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"vias\">\n" + send(request) +
         vias_check(status, count, "", "answer") + "  <Reference variables=\"answer\"/>\n</scenario>\n";
}

// A call: the INVITE's 100, 180 and the 200 of the answer, then the BYE's 200, each checked.
std::string call_scenario(int count) {
  std::string invite = "INVITE sip:duvra@[remote_ip]:[remote_port] SIP/2.0\n" + via_lines(count, "") + kParties +
                       "CSeq: 1 INVITE\nContact: <sip:sipp@[local_ip]:[local_port]>\nMax-Forwards: 70\n"
                       "Content-Type: application/sdp\nContent-Length: [len]\n\n"
                       "v=0\no=user1 53655765 2353687637 IN IP[local_ip_type] [local_ip]\ns=-\n"
                       "c=IN IP[media_ip_type] [media_ip]\nt=0 0\nm=audio [media_port] RTP/AVP 0\na=rtpmap:0 PCMU/8000\n";
  std::string ack = "ACK sip:duvra@[remote_ip]:[remote_port] SIP/2.0\n"
                    "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
                    "From: sipp <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]\n"
                    "[last_To:]\nCall-ID: [call_id]\nCSeq: 1 ACK\nMax-Forwards: 70\nContent-Length: 0\n";
  std::string bye = "BYE sip:duvra@[remote_ip]:[remote_port] SIP/2.0\n" + via_lines(count, "b") +
                    "From: sipp <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]\n"
                    "[last_To:]\nCall-ID: [call_id]\nCSeq: 2 BYE\nMax-Forwards: 70\nContent-Length: 0\n";
  return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"vias_call\">\n" + send(invite) +
         vias_check(100, count, "", "trying") + vias_check(180, count, "", "ringing") + vias_check(200, count, "", "ok") +
         send(ack) + "  <pause milliseconds=\"200\"/>\n" + send(bye) + vias_check(200, count, "b", "bye") +
         "  <Reference variables=\"trying,ringing,ok,bye\"/>\n</scenario>\n";
}

// An INVITE refused 400 for its Vias, and the ACK of that answer.
std::string refused_invite_scenario(int count) {
  std::string invite = "INVITE sip:duvra@[remote_ip]:[remote_port] SIP/2.0\n" + via_lines(count, "") + kParties +
                       "CSeq: 1 INVITE\nContact: <sip:sipp@[local_ip]:[local_port]>\nMax-Forwards: 70\n"
                       "Content-Length: 0\n\n";
  std::string ack = "ACK sip:duvra@[remote_ip]:[remote_port] SIP/2.0\n" + via_lines(count, "") +
                    "From: sipp <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]\n"
                    "[last_To:]\nCall-ID: [call_id]\nCSeq: 1 ACK\nMax-Forwards: 70\nContent-Length: 0\n";
  return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"vias_refused\">\n" + send(invite) +
         vias_check(400, count, "", "refused") + send(ack) + "  <Reference variables=\"refused\"/>\n</scenario>\n";
}

struct Case {
  const char* method;
  int vias;
  int status;
};

const Case kCases[] = {
    {"OPTIONS", 7, 200},  {"OPTIONS", 10, 200}, {"OPTIONS", 50, 200},
    {"MESSAGE", 7, 200},  {"MESSAGE", 10, 200}, {"MESSAGE", 50, 200},
    // More than the phone keeps: refused, with every Via.
    {"OPTIONS", SIP_MAX_VIA_TOTAL + 1, 400}, {"MESSAGE", 120, 400},
};

TEST_F(ViaInterop, AnswersOutsideACallCarryEveryViaInOrder) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.method) + " with " + std::to_string(c.vias) + " Vias");
    const std::string scenario = dir_ + "/vias_" + c.method + "_" + std::to_string(c.vias) + ".xml";
    ASSERT_TRUE(write_file(scenario, single_scenario(c.method, c.vias, c.status)));
    Driver ua;
    ASSERT_TRUE(ua.start(dir_)) << ua.transcript();
    Sipp peer;
    ASSERT_TRUE(peer.start(dir_, scenario, true));
    EXPECT_EQ(peer.verdict(), 0) << peer.log() << ua.transcript();
    if (c.status == 200 && std::string(c.method) == "MESSAGE") {
      EXPECT_TRUE(ua.wait("2170 ", kWait)) << "the message was not shown\n" << ua.transcript();
    }
    EXPECT_EQ(ua.quit(), 0) << ua.transcript();
  }
}

TEST_F(ViaInterop, EveryResponseOfACallCarriesEveryViaInOrder) {
  for (int vias : {7, 10, 50}) {
    SCOPED_TRACE(std::to_string(vias) + " Vias");
    const std::string scenario = dir_ + "/vias_call_" + std::to_string(vias) + ".xml";
    ASSERT_TRUE(write_file(scenario, call_scenario(vias)));
    Driver ua;
    ASSERT_TRUE(ua.start(dir_)) << ua.transcript();
    Sipp peer;
    ASSERT_TRUE(peer.start(dir_, scenario, true));
    ASSERT_TRUE(ua.wait("2145", kWait)) << "no incoming call\n" << ua.transcript() << peer.log();
    ASSERT_TRUE(ua.send("answer"));
    EXPECT_EQ(peer.verdict(), 0) << peer.log() << ua.transcript();
    EXPECT_TRUE(ua.wait("2148", kWait)) << "the call did not end\n" << ua.transcript();
    expect_idle(&ua);
  }
}

TEST_F(ViaInterop, AnInviteWithMoreViasThanThePhoneKeepsIsRefusedWithEveryVia) {
  const std::string scenario = dir_ + "/vias_refused.xml";
  ASSERT_TRUE(write_file(scenario, refused_invite_scenario(SIP_MAX_VIA_TOTAL + 1)));
  Driver ua;
  ASSERT_TRUE(ua.start(dir_)) << ua.transcript();
  Sipp peer;
  ASSERT_TRUE(peer.start(dir_, scenario, true));
  EXPECT_EQ(peer.verdict(), 0) << peer.log() << ua.transcript();
  for (const auto& line : ua.lines()) EXPECT_NE(line.rfind("2145", 0), 0u) << "the refused call rang: " << line;
  expect_idle(&ua);
}

}  // namespace

// duvra-ua as a person uses it: the help text, the notice lines as printed (time stamp, name,
// number, fields), the forms of a target, refused commands that say why, options applied
// before anything is sent (--user without --register, --port), against sipp's UAS.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/support/interop.h"
#include "tests/support/sip_udp_client.h"
#include "tests/ua/hold_xfer_peers.h"
#include "tests/support/need.h"

namespace {

using namespace hold_xfer;

class DriverInterop : public SippFlowTest {
 protected:
  DriverInterop() : SippFlowTest("duvra-driver") {}
};

// The ACK of a final answer to an INVITE sent to the driver (the answer's Via, tags, Call-ID
// and CSeq number).
std::string ack_of(const std::string& answer) {
  std::string cseq = sip_header(answer, "CSeq");
  return "ACK sip:user@127.0.0.2 SIP/2.0\r\nVia: " + sip_header(answer, "Via") + "\r\nFrom: " +
         sip_header(answer, "From") + "\r\nTo: " + sip_header(answer, "To") + "\r\nCall-ID: " +
         sip_header(answer, "Call-ID") + "\r\nCSeq: " + cseq.substr(0, cseq.find(' ')) +
         " ACK\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
}

// Runs the driver with args and stdin closed at once; its exit status and standard output.
int run_to_end(const std::string& dir, const std::vector<std::string>& args, std::string* out) {
  InteropProcess p;
  if (!interop_start(&p, kDriver, args, dir + "/help.err")) return -1;
  close(p.stdin_fd);
  p.stdin_fd = -1;
  std::string line;
  while (interop_read_raw_line(&p, &line, 5000)) *out += line + "\n";
  if (!interop_wait_exit(&p, 5000)) interop_stop(&p, 200);
  return p.exit_status;
}

TEST_F(DriverInterop, HelpListsEveryCommandAndOptionAndExitsZero) {
  std::string out;
  EXPECT_EQ(run_to_end(dir_, {"--help"}, &out), 0);
  const char* const words[] = {
      "--local", "--port", "--proxy", "--registrar", "--user", "--password", "--domain",
      "--register", "--expires", "--dtmf-mode", "--session-timer", "call TARGET", "answer",
      "decline", "hangup", "hold", "attended 0|1", "xfer TARGET", "dtmf DIGIT",
      "info TYPE BODY", "msg TEXT", "msgto TARGET TEXT", "busy 0|1", "media", "calls", "quit",
      "realm", "resumes", "completes", "SIP INFO", "sip:user@host"};
  for (const char* w : words) EXPECT_NE(out.find(w), std::string::npos) << w << "\n" << out;
  // A bad option names itself and exits 2 with nothing on stdout.
  out.clear();
  EXPECT_EQ(run_to_end(dir_, {"--local", "127.0.0.2", "--port", "70000"}, &out), 2);
  EXPECT_EQ(out, "");
  EXPECT_NE(read_file(dir_ + "/help.err").find("--port"), std::string::npos);
}

// Each target form reaches sipp as the same request URI; the notice lines carry a time stamp
// and a name; the From carries --user although nothing registers.
TEST_F(DriverInterop, TargetFormsAndReadableNotices) {
  const char* const forms[] = {"sip:1234@127.0.0.3", "1234@127.0.0.3", "1234"};
  for (const char* form : forms) {
    SCOPED_TRACE(form);
    duvra_test::TempDir temp("duvra-driver");
    const std::string& dir = temp.path();
    Sipp peer;
    ASSERT_TRUE(peer.start(dir, "-sn uas", false));
    InteropProcess p;
    setenv("DUVRA_ROOT", (dir + "/root").c_str(), 1);
    setenv("DUVRA_RUNTIME", (dir + "/run").c_str(), 1);
    // The bare user takes the registrar's host; nothing registers without --register.
    ASSERT_TRUE(interop_start(&p, kDriver,
                              {"--local", kLocal, "--user", "alice", "--registrar", kPeer},
                              dir + "/err"));
    std::string line, all;
    ASSERT_TRUE(interop_read_raw_line(&p, &line, 10000));
    ASSERT_EQ(line, "# ready 127.0.0.2:5060");
    ASSERT_TRUE(interop_send_line(&p, std::string("call ") + form));
    const std::regex connected(
        R"(^[0-2][0-9]:[0-5][0-9]:[0-5][0-9]\.[0-9]{3} connected 2146 uri=1234@127\.0\.0\.3 name=.*)");
    bool seen = false;
    while (!seen && interop_read_raw_line(&p, &line, kWait)) {
      all += line + "\n";
      seen = std::regex_match(line, connected);
    }
    EXPECT_TRUE(seen) << all;
    ASSERT_TRUE(interop_send_line(&p, "hangup"));
    EXPECT_TRUE(interop_wait_line(&p, "2148", kWait));
    EXPECT_EQ(peer.verdict(), 0) << peer.log();
    std::string invite = peer.messages();
    EXPECT_NE(invite.find("INVITE sip:1234@127.0.0.3"), std::string::npos) << invite;
    EXPECT_NE(invite.find("sip:alice@127.0.0.2"), std::string::npos) << invite;
    interop_send_line(&p, "quit");
    EXPECT_TRUE(interop_wait_exit(&p, 15000));
    interop_stop(&p, 500);
  }
}

TEST_F(DriverInterop, RefusedCommandsSayWhy) {
  Driver ua;
  ASSERT_TRUE(ua.start(dir_)) << ua.transcript();
  struct Case {
    const char* command;
    const char* reply;
  };
  const Case cases[] = {
      {"call", "# refused call: no target"},
      {"call bob", "# refused call: 'bob' names no host"},
      {"call @127.0.0.3", "# refused call: '@127.0.0.3' needs a user and a host"},
      {"call sips:bob@127.0.0.3", "# refused call: sips is not supported"},
      {"hold", "# refused hold: no call"},
      {"xfer bob@127.0.0.3", "# refused xfer: no call"},
      {"dtmf x", "# refused dtmf: give one digit"},
      {"msg hello", "# refused msg: no call"},
      {"msgto bob@127.0.0.3", "# refused msgto: give a target and a text"},
      {"busy 2", "# refused busy: give 1"},
      {"attended yes", "# refused attended: give 0"},
      {"frobnicate", "# refused frobnicate: unknown command"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(ua.send(c.command));
    std::string line;
    EXPECT_TRUE(ua.wait("# refused", kWait, &line)) << c.command << "\n" << ua.transcript();
    EXPECT_EQ(line.rfind(c.reply, 0), 0u) << line;
  }
  expect_idle(&ua);
}

// --port binds the receiver before anything else happens; sipp reaches it there.
TEST_F(DriverInterop, PortOptionIsWhereTheAgentListens) {
  InteropProcess p;
  setenv("DUVRA_ROOT", (dir_ + "/root").c_str(), 1);
  setenv("DUVRA_RUNTIME", (dir_ + "/run").c_str(), 1);
  ASSERT_TRUE(interop_start(&p, kDriver, {"--local", kLocal, "--port", "5070"}, dir_ + "/err"));
  std::string line;
  ASSERT_TRUE(interop_read_raw_line(&p, &line, 10000));
  EXPECT_EQ(line, "# ready 127.0.0.2:5070");
  EXPECT_NE(read_file("/proc/net/udp").find("0200007F:13CE"), std::string::npos);
  interop_send_line(&p, "quit");
  EXPECT_TRUE(interop_wait_exit(&p, 15000));
  EXPECT_EQ(p.exit_status, 0);
  interop_stop(&p, 500);
}

// RFC 4475 messages sent to the running user agent: the valid REGISTERs with a Contact
// parameter outside angle brackets, a URI parameter, and escaped URI headers are parsed and
// answered 405 (a phone is no registrar); a request whose CSeq names another method is 400;
// the other valid forms get the answer their content deserves.
TEST_F(DriverInterop, TortureMessagesAreAnsweredAsTheyDeserve) {
  const std::string dir = std::string(DUVRA_TESTDATA_DIR) + "/rfc4475/";
  DUVRA_NEED_TESTDATA("rfc4475/cparam01.dat");
  Driver ua;
  ASSERT_TRUE(ua.start(dir_)) << ua.transcript();
  SipUdpClient peer;
  ASSERT_TRUE(sip_udp_open(&peer, kPeer, 5060));
  struct Case {
    const char* file;
    int status;
  };
  const Case cases[] = {{"cparam01.dat", 405}, {"cparam02.dat", 405}, {"regescrt.dat", 405},
                        {"mismatch01.dat", 400},
                        // Methods nobody knows, even when written with escapes.
                        {"intmeth.dat", 501}, {"esc02.dat", 501},
                        // A user part with ";" and an OPTIONS with folded Accept lines.
                        {"semiuri.dat", 200},
                        // Request URIs of other schemes.
                        {"unkscm.dat", 416}, {"novelsc.dat", 416},
                        // Other schemes in To, From and Contact; a REGISTER still.
                        {"unksm2.dat", 405},
                        // Two option tags this agent does not support, over a TLS Via.
                        {"bext01.dat", 420},
                        // A To tag of a dialog that does not exist, with folded headers.
                        {"wsinv.dat", 481}};
  for (const auto& c : cases) {
    ASSERT_TRUE(sip_udp_send(peer, kLocal, 5060, read_file(dir + c.file))) << c.file;
    std::string answer = sip_udp_recv(peer, kWait);
    EXPECT_EQ(sip_status(answer), c.status) << c.file << "\n" << answer;
  }
  // Valid INVITEs with escapes, and with values longer than the fields that keep them: the
  // phone rings; declined, it answers 603, and the ACK built from that answer ends the call.
  for (const char* file : {"esc01.dat", "longreq.dat"}) {
    SCOPED_TRACE(file);
    ASSERT_TRUE(sip_udp_send(peer, kLocal, 5060, read_file(dir + file)));
    std::string ringing = sip_udp_recv_until(peer, "SIP/2.0 180", kWait);
    ASSERT_EQ(sip_status(ringing), 180) << ua.transcript();
    ASSERT_TRUE(ua.send("decline"));
    std::string declined = sip_udp_recv_until(peer, "SIP/2.0 603", kWait);
    ASSERT_EQ(sip_status(declined), 603) << ua.transcript();
    ASSERT_TRUE(sip_udp_send(peer, kLocal, 5060, ack_of(declined)));
  }
  sip_udp_close(&peer);
  expect_idle(&ua);
}

}  // namespace

namespace {

// The first Via's sent-by port of a request text; 5060 when it names none.
int first_via_port(const std::string& text) {
  static const std::regex via(R"((?:^|\n)(?:via|v)\s*:\s*SIP\s*/\s*2\.0\s*/\s*\w+\s+[^:;\s]+:(\d+))",
                              std::regex::icase);
  std::smatch m;
  return std::regex_search(text, m, via) ? std::stoi(m[1]) : 5060;
}

// The first answer other than 100 within the bound, or "" when none came.
std::string final_or_ringing(const SipUdpClient& client, int timeout_ms) {
  std::string answer;
  do answer = sip_udp_recv(client, timeout_ms);
  while (sip_status(answer) == 100);
  return answer;
}

}  // namespace

// The invalid RFC 4475 requests: each is refused with the answer its fault deserves, also
// when no salvaged header set can be read (a broken Via, To, display name, request line or
// CSeq number) and when the headers that name the request are missing or doubled: the 400
// then carries the header lines as they came (the first of each). The few forms a liberal
// parser may take (doubled blanks in the request line, escaped URI headers, an odd date, blanks
// in an address) ring or are answered as valid. Invalid responses get no answer at all.
TEST_F(DriverInterop, InvalidTortureMessagesAreRefused) {
  const std::string dir = std::string(DUVRA_TESTDATA_DIR) + "/rfc4475/";
  DUVRA_NEED_TESTDATA("rfc4475/badinv01.dat");
  Driver ua;
  ASSERT_TRUE(ua.start(dir_)) << ua.transcript();
  struct Case {
    const char* file;
    int status;
  };
  const Case cases[] = {
      // Fail to parse, and so does their salvaged header set (which keeps the request line: a
      // blank inside the request URI is refused before the To tag can make it a dialog's).
      {"badinv01.dat", 400}, {"quotbal.dat", 400}, {"ltgtruri.dat", 400}, {"baddn.dat", 400},
      {"scalar02.dat", 400}, {"lwsruri.dat", 400},
      // Fail to parse; the salvaged headers carry the 400.
      {"clerr.dat", 400}, {"ncl.dat", 400},
      // Parse, but lack headers that name the request, or name it twice.
      {"insuf.dat", 400}, {"multi01.dat", 400}, {"mcl01.dat", 400},
      // Parse, and are refused for what they say.
      {"mismatch02.dat", 400}, {"badvers.dat", 505},
      // Taken by a liberal reader.
      {"lwsstart.dat", 180}, {"escruri.dat", 180}, {"baddate.dat", 180}, {"trws.dat", 200},
      {"badaspec.dat", 200}, {"regbadct.dat", 405}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string text = read_file(dir + c.file);
    // The answer goes to the port the Via names.
    SipUdpClient client;
    ASSERT_TRUE(sip_udp_open(&client, kPeer, first_via_port(text)));
    ASSERT_TRUE(sip_udp_send(client, kLocal, 5060, text));
    std::string answer = final_or_ringing(client, kWait);
    EXPECT_EQ(sip_status(answer), c.status) << answer << ua.transcript();
    EXPECT_EQ(sip_header(answer, "Call-ID"), sip_header(text, "Call-ID"));
    if (sip_status(answer) == 180) {
      // A call that rings is declined, and the ACK of its 603 ends it.
      ASSERT_TRUE(ua.send("decline"));
      std::string declined = sip_udp_recv_until(client, "SIP/2.0 603", kWait);
      ASSERT_EQ(sip_status(declined), 603) << ua.transcript();
      ASSERT_TRUE(sip_udp_send(client, kLocal, 5060, ack_of(declined)));
    }
    sip_udp_close(&client);
  }
  // Invalid responses match no request: nothing is sent back, and the OPTIONS that follows each
  // is the first thing answered.
  SipUdpClient peer;
  ASSERT_TRUE(sip_udp_open(&peer, kPeer, 5060));
  int n = 0;
  for (const char* file : {"scalarlg.dat", "bigcode.dat", "bcast.dat"}) {
    SCOPED_TRACE(file);
    ASSERT_TRUE(sip_udp_send(peer, kLocal, 5060, read_file(dir + file)));
    ++n;
    std::string options = "OPTIONS sip:user@127.0.0.2 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.3;branch=z9hG4bKinv" +
                          std::to_string(n) + "\r\nFrom: <sip:p@127.0.0.3>;tag=p\r\nTo: <sip:user@127.0.0.2>\r\n"
                          "Call-ID: after-" + std::to_string(n) + "@127.0.0.3\r\nCSeq: 1 OPTIONS\r\n"
                          "Max-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
    ASSERT_TRUE(sip_udp_send(peer, kLocal, 5060, options));
    std::string answer = sip_udp_recv(peer, kWait);
    EXPECT_EQ(sip_header(answer, "Call-ID"), "after-" + std::to_string(n) + "@127.0.0.3") << answer;
  }
  sip_udp_close(&peer);
  expect_idle(&ua);
}

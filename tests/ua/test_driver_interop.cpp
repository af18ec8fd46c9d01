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

namespace {

using namespace hold_xfer;

class DriverInterop : public SippFlowTest {
 protected:
  DriverInterop() : SippFlowTest("duvra-driver") {}
};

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
    std::string dir = temp_dir("duvra-driver");
    Sipp peer;
    ASSERT_TRUE(peer.start_uas(dir, "-sn uas"));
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
  if (access((dir + "cparam01.dat").c_str(), R_OK) != 0) GTEST_SKIP() << "no RFC 4475 messages";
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
    std::string cseq = sip_header(declined, "CSeq");
    std::string ack = "ACK sip:user@127.0.0.2 SIP/2.0\r\nVia: " + sip_header(declined, "Via") +
                      "\r\nFrom: " + sip_header(declined, "From") + "\r\nTo: " + sip_header(declined, "To") +
                      "\r\nCall-ID: " + sip_header(declined, "Call-ID") + "\r\nCSeq: " +
                      cseq.substr(0, cseq.find(' ')) + " ACK\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
    ASSERT_TRUE(sip_udp_send(peer, kLocal, 5060, ack));
  }
  sip_udp_close(&peer);
  expect_idle(&ua);
}

}  // namespace

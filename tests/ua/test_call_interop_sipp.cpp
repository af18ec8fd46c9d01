// Calls of duvra-ua (127.0.0.2) against sipp (127.0.0.3): outgoing calls to sipp's UAS and to
// our UAS scenarios, incoming calls from sipp's UAC and our UAC scenarios. Every flow checks
// the notices duvra-ua prints and sipp's verdict, and ends with an OPTIONS that must still be
// answered and no call left in use.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/interop/kamailio/kamailio_peer.h"
#include "tests/support/interop.h"

namespace {

const std::string kSource = DUVRA_SOURCE_DIR;
const std::string kDriver = std::string(DUVRA_BINARY_DIR) + "/bin/duvra-ua";
const std::string kScenarios = kSource + "/tests/interop/sipp/";
constexpr const char* kLocal = "127.0.0.2";
constexpr const char* kPeer = "127.0.0.3";
constexpr int kWait = 8000;

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string temp_dir() {
  char pattern[] = "/tmp/duvra-calls-XXXXXX";
  const char* dir = mkdtemp(pattern);
  return dir ? dir : "/tmp";
}

bool tools_present() {
  return !interop_find_program("sipp").empty() &&
         !interop_find_program("timeout").empty() && access(kDriver.c_str(), X_OK) == 0;
}

// duvra-ua with the notices it printed so far.
class Driver {
 public:
  bool start(const std::string& dir, std::vector<std::string> extra = {}) {
    setenv("DUVRA_ROOT", (dir + "/root").c_str(), 1);
    setenv("DUVRA_RUNTIME", (dir + "/run").c_str(), 1);
    std::vector<std::string> args = {"--local", kLocal};
    args.insert(args.end(), extra.begin(), extra.end());
    err_ = dir + "/duvra-ua.err";
    if (!interop_start(&p_, kDriver, args, err_)) return false;
    return wait("# ready", 10000);
  }
  // The first line not yet taken that starts with prefix, within the bound; lines before it
  // are taken too, so waits follow the order of the notices.
  bool wait(const std::string& prefix, int timeout_ms, std::string* line = nullptr) {
    for (; next_ < lines_.size(); ++next_) {
      if (lines_[next_].compare(0, prefix.size(), prefix) == 0) {
        if (line) *line = lines_[next_];
        ++next_;
        return true;
      }
    }
    std::vector<std::string> seen;
    std::string found;
    bool ok = interop_wait_line(&p_, prefix, timeout_ms, &found, &seen);
    lines_.insert(lines_.end(), seen.begin(), seen.end());
    if (ok) {
      if (seen.empty() || seen.back() != found) lines_.push_back(found);
      next_ = lines_.size();
      if (line) *line = found;
    } else {
      next_ = lines_.size();
    }
    return ok;
  }
  bool send(const std::string& line) { return interop_send_line(&p_, line); }
  // The media-engine calls recorded so far (the lines of the "media" query).
  std::vector<std::string> media() {
    std::vector<std::string> out;
    if (!send("media")) return out;
    size_t from = lines_.size();
    if (!wait("# media end", 8000)) return out;
    for (size_t i = from; i < lines_.size(); ++i)
      if (lines_[i].rfind("# media audio", 0) == 0 || lines_[i].rfind("# media video", 0) == 0)
        out.push_back(lines_[i]);
    return out;
  }
  std::string transcript() const {
    std::string out;
    for (const auto& l : lines_) out += l + "\n";
    return out + "--- stderr\n" + read_file(err_);
  }
  int quit() {
    send("quit");
    if (!interop_wait_exit(&p_, 15000)) {
      interop_stop(&p_, 500);
      return -1;
    }
    return p_.exit_status;
  }
  ~Driver() {
    if (p_.pid > 0) interop_stop(&p_, 500);
  }

 private:
  InteropProcess p_;
  std::vector<std::string> lines_;
  size_t next_ = 0;
  std::string err_;
};

// True once a UDP socket is bound to address:5060 (read from /proc/net/udp), within the
// bound: a UAS must listen before duvra-ua sends its INVITE, which is never retransmitted.
bool wait_bound(const std::string& address, int timeout_ms) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (std::sscanf(address.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d) != 4) return false;
  char local[32];
  std::snprintf(local, sizeof local, "%02X%02X%02X%02X:13C4", d, c, b, a);
  for (int waited = 0; waited <= timeout_ms; waited += 20) {
    if (read_file("/proc/net/udp").find(local) != std::string::npos) return true;
    usleep(20 * 1000);
  }
  return false;
}

// sipp run in the background for one flow; its verdict once it ends by itself.
class Sipp {
 public:
  // role "uas": waits on address; "uac": calls duvra-ua. scenario: a file of
  // tests/interop/sipp, or "-sn uas" / "-sn uac" for sipp's built-in ones.
  bool start(const std::string& dir, const std::string& scenario, bool uac,
             const std::string& address = kPeer) {
    log_ = dir + "/sipp-" + address + ".msg";
    errors_ = dir + "/sipp-" + address + ".err";
    std::vector<std::string> args = {"25", interop_find_program("sipp")};
    if (uac) args.push_back(std::string(kLocal) + ":5060");
    if (scenario.rfind("-sn ", 0) == 0) {
      args.push_back("-sn");
      args.push_back(scenario.substr(4));
    } else {
      args.push_back("-sf");
      args.push_back(kScenarios + scenario);
    }
    std::vector<std::string> rest = {"-i", address, "-p", "5060", "-m", "1", "-nostdin",
                                     "-timeout", "20s", "-recv_timeout", "12000", "-s", "1003",
                                     "-d", "1000", "-trace_msg", "-message_file", log_,
                                     "-trace_err", "-error_file", errors_};
    args.insert(args.end(), rest.begin(), rest.end());
    if (!interop_start(&p_, interop_find_program("timeout"), args, dir + "/sipp.stderr"))
      return false;
    return uac || wait_bound(address, 5000);
  }
  int verdict(int timeout_ms = 22000) {
    if (!interop_wait_exit(&p_, timeout_ms)) {
      interop_stop(&p_, 500);
      return -1;
    }
    return p_.exit_status;
  }
  std::string log() const { return read_file(errors_) + "\n--- messages\n" + read_file(log_); }
  ~Sipp() {
    if (p_.pid > 0) interop_stop(&p_, 500);
  }

 private:
  InteropProcess p_;
  std::string log_, errors_;
};

class CallInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tools_present()) GTEST_SKIP() << "sipp, timeout or duvra-ua missing";
    dir_ = temp_dir();
  }
  // After a flow: OPTIONS is still answered and no call slot is in use.
  void expect_idle(Driver* ua) {
    Sipp options;
    ASSERT_TRUE(options.start(dir_, "spine_options.xml", true));
    EXPECT_EQ(options.verdict(), 0) << options.log();
    // The ended notice comes from the handler, the slot is freed right after it.
    std::string line;
    for (int i = 0; i < 20; ++i) {
      ASSERT_TRUE(ua->send("calls"));
      ASSERT_TRUE(ua->wait("# calls ", kWait, &line)) << ua->transcript();
      if (line == "# calls 0") break;
      usleep(100 * 1000);
    }
    EXPECT_EQ(line, "# calls 0") << ua->transcript();
    EXPECT_EQ(ua->quit(), 0) << ua->transcript();
  }
  std::string dir_;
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

struct OutgoingCase {
  const char* scenario;
  std::vector<std::string> options;
  std::vector<std::string> notices;  // in order
  bool hangup;                       // after the notices the test hangs up and waits for 2148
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
  if (c.hangup) {
    ASSERT_TRUE(ua.send("hangup"));
    EXPECT_TRUE(ua.wait("2148", kWait)) << ua.transcript();
  }
  EXPECT_EQ(peer.verdict(), 0) << peer.log();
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
    {"calls_uas_503.xml", {}, {"2168 source=2 method=4 status=8", "2154", "2146"}, true},
    {"calls_uas_422.xml", {"--session-timer", "600"}, {"2171 1800", "2154", "2146"}, true},
    {"calls_uas_401.xml", kAuth, {"2154", "2146"}, true},
    {"calls_uas_407.xml", kAuth, {"2154", "2146"}, true},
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
  ASSERT_TRUE(ua.wait("0 qxPhoneToneStop", kWait)) << ua.transcript();
  EXPECT_EQ(count_starts(ua.media()), 0) << ua.transcript();
  ASSERT_TRUE(ua.wait("0 qxPhoneToneStop", kWait)) << ua.transcript();
  EXPECT_EQ(count_starts(ua.media()), 1) << ua.transcript();
  EXPECT_TRUE(ua.wait("2146 uri=1234@127.0.0.3", kWait)) << ua.transcript();
  EXPECT_EQ(count_starts(ua.media()), 2) << ua.transcript();
  ASSERT_TRUE(ua.send("hangup"));
  EXPECT_TRUE(ua.wait("2148", kWait)) << ua.transcript();
  EXPECT_EQ(peer.verdict(), 0) << peer.log();
  expect_idle(&ua);
}

// In a call: a digit by INFO (DTMF mode 4) and an INFO with the caller's body, each sent in
// the dialog and answered; the call then ends as usual.
TEST_F(CallInterop, InfoInACall) {
  Sipp peer;
  ASSERT_TRUE(peer.start(dir_, "calls_uas_info.xml", false));
  Driver ua;
  ASSERT_TRUE(ua.start(dir_, {"--dtmf-mode", "4"})) << ua.transcript();
  ASSERT_TRUE(ua.send("call 1234@127.0.0.3"));
  ASSERT_TRUE(ua.wait("2146 uri=1234@127.0.0.3", kWait)) << ua.transcript();
  ASSERT_TRUE(ua.send("dtmf 5"));
  ASSERT_TRUE(ua.send("info application/x-test hello"));
  usleep(500 * 1000);  // both answers come back before the hang-up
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
};

void PrintTo(const IncomingCase& c, std::ostream* os) { *os << c.scenario; }

class IncomingFlow : public CallInterop, public ::testing::WithParamInterface<IncomingCase> {};

TEST_P(IncomingFlow, RunsAsTheScenarioExpects) {
  const IncomingCase& c = GetParam();
  Driver ua;
  ASSERT_TRUE(ua.start(dir_)) << ua.transcript();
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
}

const IncomingCase kIncoming[] = {
    {"calls_uac_cancel.xml", nullptr, {"2145", "2168 source=1 method=4 status=487"}},
    {"calls_uac_488.xml", nullptr, {"2168 source=1 method=4 status=488"}},
    {"calls_uac_decline.xml", "decline", {"2168 source=1 method=4 status=603"}},
    // No offer in the INVITE: media start from the answer in the ACK, then the caller's BYE.
    {"calls_uac_late_offer.xml", "answer", {"2154", "2146 uri=sipp@127.0.0.3", "2148"}},
};

INSTANTIATE_TEST_SUITE_P(Scenarios, IncomingFlow, ::testing::ValuesIn(kIncoming),
                         [](const auto& info) { return scenario_name(info.param.scenario); });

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
TEST_F(CallInterop, CallThroughKamailioCarriesTheRouteSet) {
  if (access("/usr/sbin/kamailio", X_OK) != 0) GTEST_SKIP() << "kamailio missing";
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
  ASSERT_TRUE(ua.send("hangup"));
  EXPECT_TRUE(ua.wait("2148", kWait)) << ua.transcript();
  EXPECT_EQ(callee.verdict(), 0) << callee.log();
  std::string log = callee.log();
  EXPECT_NE(log.find("Record-Route: <sip:127.0.0.1;lr"), std::string::npos) << log;
  EXPECT_NE(log.find("BYE sip:"), std::string::npos) << log;
  expect_idle(&ua);
}

}  // namespace

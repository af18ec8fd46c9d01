// Black-box tests of the user agent's automatic replies: duvra-ua on 127.0.0.2:5060 is the
// system under test and sipp on 127.0.0.3:5060 sends the requests of one scenario from
// tests/interop/sipp. Every scenario ends with an OPTIONS that must still be answered 200.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/interop.h"
#include "tests/support/sip_udp_client.h"
#include "tests/support/need.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string kSource = DUVRA_SOURCE_DIR;
const std::string kDriver = std::string(DUVRA_BINARY_DIR) + "/bin/duvra-ua";
constexpr const char* kLocal = "127.0.0.2";
constexpr const char* kPeer = "127.0.0.3";
// The notice of a text message that got no answer, as read without its time and name.
constexpr const char* kMessageFailed = "0 refused=1";

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// duvra-ua started on 127.0.0.2 with its own device root, ready once it printed its line.
class Driver {
 public:
  bool start(const std::string& dir, std::vector<std::string> extra = {}) {
    setenv("DUVRA_ROOT", (dir + "/root").c_str(), 1);
    setenv("DUVRA_RUNTIME", (dir + "/run").c_str(), 1);
    std::vector<std::string> args = {"--local", kLocal};
    args.insert(args.end(), extra.begin(), extra.end());
    stderr_path_ = dir + "/duvra-ua.err";
    if (!interop_start(&p_, kDriver, args, stderr_path_)) return false;
    return interop_wait_line(&p_, "# ready", 30000, nullptr, &lines_);
  }
  // The first line (within the bound) that starts with prefix.
  bool wait(const std::string& prefix, int timeout_ms, std::string* line = nullptr) {
    for (const auto& l : lines_)
      if (l.compare(0, prefix.size(), prefix) == 0) {
        if (line) *line = l;
        return true;
      }
    return interop_wait_line(&p_, prefix, timeout_ms, line, &lines_);
  }
  // Sends quit; the exit status, or -1 when the driver did not end within the bound.
  int quit(int timeout_ms, long* elapsed_ms = nullptr) {
    auto t0 = std::chrono::steady_clock::now();
    interop_send_line(&p_, "quit");
    bool ended = interop_wait_exit(&p_, timeout_ms);
    if (elapsed_ms)
      *elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - t0)
                        .count();
    if (!ended) {
      interop_stop(&p_, 500);
      return -1;
    }
    return p_.exit_status;
  }
  bool send(const std::string& line) { return interop_send_line(&p_, line); }
  // Whether a line starting with prefix came before the line starting with end (read within
  // the bound; the driver's output stays readable after it ended).
  bool saw_before(const std::string& prefix, const std::string& end, int timeout_ms) {
    if (!wait(end, timeout_ms)) return false;
    for (const auto& l : lines_) {
      if (l.compare(0, end.size(), end) == 0) return false;
      if (l.compare(0, prefix.size(), prefix) == 0) return true;
    }
    return false;
  }
  std::string output() const {
    std::string all;
    for (const auto& l : lines_) all += l + "\n";
    return all;
  }
  std::string errors() const { return read_file(stderr_path_); }
  ~Driver() {
    if (p_.pid > 0) interop_stop(&p_, 500);
  }

 private:
  InteropProcess p_;
  std::vector<std::string> lines_;
  std::string stderr_path_;
};

// Starts one sipp scenario as UAC against duvra-ua (bounded by timeout(1) at 20 s).
bool start_sipp(InteropProcess* p, const std::string& dir, const std::string& scenario) {
  std::string sipp = interop_find_program("sipp");
  std::string timeout = interop_find_program("timeout");
  std::vector<std::string> args = {"20", sipp, std::string(kLocal) + ":5060", "-sf",
                                   kSource + "/tests/interop/sipp/" + scenario, "-i", kPeer,
                                   "-p", "5060", "-m", "1", "-nostdin", "-timeout", "15s",
                                   "-recv_timeout", "12000", "-trace_msg", "-message_file",
                                   dir + "/sipp.msg", "-trace_err", "-error_file",
                                   dir + "/sipp.err"};
  return interop_start(p, timeout, args, dir + "/sipp.stderr");
}

// sipp's exit status once it ended (within the bound), -1 otherwise; its logs into log.
int finish_sipp(InteropProcess* p, const std::string& dir, std::string* log) {
  bool ended = interop_wait_exit(p, 25000);
  int status = ended ? p->exit_status : -1;
  if (!ended) interop_stop(p, 500);
  if (log)
    *log = read_file(dir + "/sipp.err") + read_file(dir + "/sipp.stderr") + "\n--- messages\n" +
           read_file(dir + "/sipp.msg");
  return status;
}

// Runs one sipp scenario as UAC against duvra-ua; sipp's exit status (0: every message as the
// scenario expects), -1 when it could not be started or did not end in time.
int run_sipp(const std::string& dir, const std::string& scenario, std::string* log) {
  std::string sipp = interop_find_program("sipp");
  std::string timeout = interop_find_program("timeout");
  std::string err = dir + "/sipp.err";
  std::string messages = dir + "/sipp.msg";
  InteropProcess p;
  std::vector<std::string> args = {"20", sipp, std::string(kLocal) + ":5060", "-sf",
                                   kSource + "/tests/interop/sipp/" + scenario, "-i", kPeer,
                                   "-p", "5060", "-m", "1", "-nostdin", "-timeout", "15s",
                                   "-recv_timeout", "5000", "-trace_msg", "-message_file",
                                   messages, "-trace_err", "-error_file", err};
  if (!interop_start(&p, timeout, args, dir + "/sipp.stderr")) return -1;
  bool ended = interop_wait_exit(&p, 25000);
  int status = ended ? p.exit_status : -1;
  if (!ended) interop_stop(&p, 500);
  if (log)
    *log = read_file(err) + read_file(dir + "/sipp.stderr") + "\n--- messages\n" +
           read_file(messages);
  return status;
}

struct Case {
  const char* scenario;
  const char* notice;  // a line duvra-ua must print, or null
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.scenario; }

class SpineInterop : public ::testing::TestWithParam<Case> {};

TEST_P(SpineInterop, AnswersAsTheScenarioExpectsAndStillAnswersOptions) {
  DUVRA_NEED_PROGRAM("sipp");
  DUVRA_NEED_PROGRAM("timeout");
  DUVRA_NEED(access(kDriver.c_str(), X_OK) == 0, "duvra-ua (" << kDriver << ")");
  const Case& c = GetParam();
  duvra_test::TempDir temp("duvra-spine");
  const std::string& dir = temp.path();
  Driver ua;
  ASSERT_TRUE(ua.start(dir)) << ua.errors();
  std::string log;
  int status = run_sipp(dir, c.scenario, &log);
  EXPECT_EQ(status, 0) << c.scenario << "\n" << log << "\n--- duvra-ua stderr\n" << ua.errors();
  if (c.notice) {
    std::string line;
    EXPECT_TRUE(ua.wait(c.notice, 3000, &line)) << "no notice " << c.notice;
  }
  EXPECT_EQ(ua.quit(15000), 0) << ua.errors();
}

const Case kCases[] = {
    {"spine_options.xml", nullptr},
    {"spine_subscribe_405.xml", nullptr},
    {"spine_update_405.xml", nullptr},
    {"spine_unparsable_400.xml", nullptr},
    {"spine_bye_481.xml", nullptr},
    {"spine_cancel_481.xml", nullptr},
    {"spine_refer_481.xml", nullptr},
    {"spine_notify_481.xml", nullptr},
    {"spine_invite_totag_481.xml", nullptr},
    {"spine_version_505.xml", nullptr},
    {"spine_require_420.xml", nullptr},
    {"spine_message_200.xml", "2170 kind=0 type=text/plain from=sipp@127.0.0.3 body=hello from sipp"},
    {"spine_message_415.xml", nullptr},
    {"spine_ack_malformed.xml", nullptr},
};

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  std::string name = info.param.scenario;
  name = name.substr(0, name.find('.'));
  for (char& ch : name)
    if (ch == '-') ch = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, SpineInterop, ::testing::ValuesIn(kCases), case_name);

// Scenarios with a call: sipp calls, the test answers or declines through duvra-ua once the
// incoming call is shown. They need the call tables linked into duvra-ua.
struct CallCase {
  const char* scenario;
  const char* command;  // sent to duvra-ua after the incoming-call notice
  const char* after;    // when not null: sent once sipp's trace shows this text
};

class SpineCallInterop : public ::testing::TestWithParam<CallCase> {};

void PrintTo(const CallCase& c, std::ostream* os) { *os << c.scenario; }

TEST_P(SpineCallInterop, AnswersAsTheScenarioExpects) {
  DUVRA_NEED_PROGRAM("sipp");
  DUVRA_NEED_PROGRAM("timeout");
  DUVRA_NEED(access(kDriver.c_str(), X_OK) == 0, "duvra-ua (" << kDriver << ")");
  const CallCase& c = GetParam();
  duvra_test::TempDir temp("duvra-spine");
  const std::string& dir = temp.path();
  Driver ua;
  ASSERT_TRUE(ua.start(dir)) << ua.errors();
  DUVRA_NEED(ua.errors().find("call_step") == std::string::npos, "the call tables in duvra-ua");
  InteropProcess sipp;
  ASSERT_TRUE(start_sipp(&sipp, dir, c.scenario));
  std::string line;
  bool rang = ua.wait("2145", 8000, &line);
  EXPECT_TRUE(rang) << "no incoming-call notice";
  if (rang) {
    // The requests sipp sends while the call rings are answered first (bounded wait).
    bool seen = c.after == nullptr;
    for (int waited = 0; waited < 8000 && !seen; waited += 50) {
      seen = read_file(dir + "/sipp.msg").find(c.after) != std::string::npos;
      if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(seen) << "sipp never got " << c.after;
    ua.send(c.command);
  }
  std::string log;
  EXPECT_EQ(finish_sipp(&sipp, dir, &log), 0) << log << "\n--- duvra-ua stderr\n" << ua.errors();
  EXPECT_EQ(ua.quit(20000), 0) << ua.errors();
}

const CallCase kCallCases[] = {
    {"spine_options_in_call_486.xml", "decline", "SIP/2.0 486"},
    {"spine_cseq_500.xml", "answer", nullptr},
};

std::string call_case_name(const ::testing::TestParamInfo<CallCase>& info) {
  std::string name = info.param.scenario;
  return name.substr(0, name.find('.'));
}

INSTANTIATE_TEST_SUITE_P(Calls, SpineCallInterop, ::testing::ValuesIn(kCallCases),
                         call_case_name);

// Without a local address the driver refuses to start, before anything is opened or sent.
TEST(SpineDriver, RefusesToStartWithoutALocalAddress) {
  DUVRA_NEED(access(kDriver.c_str(), X_OK) == 0, "duvra-ua (" << kDriver << ")");
  duvra_test::TempDir temp("duvra-spine");
  const std::string& dir = temp.path();
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {{{}, 2},
                        {{"--proxy", "127.0.0.3"}, 2},
                        {{"--local"}, 2},
                        {{"--local", "127.0.0.2", "--expires", "soon"}, 2},
                        {{"--local", "127.0.0.2", "--bogus"}, 2}};
  for (const auto& c : cases) {
    InteropProcess p;
    ASSERT_TRUE(interop_start(&p, kDriver, c.args, dir + "/err"));
    std::string line;
    EXPECT_FALSE(interop_read_line(&p, &line, 3000)) << line;
    EXPECT_TRUE(interop_wait_exit(&p, 5000));
    EXPECT_EQ(p.exit_status, c.status);
    interop_stop(&p, 200);
  }
}

// quit while idle ends the driver in order well within the shutdown bounds (10 s for the
// unregistration wait, 10 s for each thread).
TEST(SpineShutdown, QuitWhileIdleEndsPromptly) {
  DUVRA_NEED_PROGRAM("sipp");
  DUVRA_NEED_PROGRAM("timeout");
  DUVRA_NEED(access(kDriver.c_str(), X_OK) == 0, "duvra-ua (" << kDriver << ")");
  duvra_test::TempDir temp("duvra-spine");
  const std::string& dir = temp.path();
  Driver ua;
  ASSERT_TRUE(ua.start(dir)) << ua.errors();
  long elapsed = 0;
  EXPECT_EQ(ua.quit(15000, &elapsed), 0) << ua.errors();
  EXPECT_LT(elapsed, 12000);
}

// A MESSAGE sent to a peer that never answers stays pending for its 10 s timer; quit waits for
// it and still ends within the pending bound plus the unregistration bound.
TEST(SpineShutdown, QuitWithARequestPendingEndsWithinTheBounds) {
  DUVRA_NEED_PROGRAM("sipp");
  DUVRA_NEED_PROGRAM("timeout");
  DUVRA_NEED(access(kDriver.c_str(), X_OK) == 0, "duvra-ua (" << kDriver << ")");
  duvra_test::TempDir temp("duvra-spine");
  const std::string& dir = temp.path();
  Driver ua;
  // 127.0.0.9 reads and never answers: the MESSAGE stays unanswered.
  SipUdpClient silent;
  ASSERT_TRUE(sip_udp_open(&silent, "127.0.0.9", 5060));
  ASSERT_TRUE(ua.start(dir, {"--proxy", "127.0.0.9:5060", "--user", "alice"})) << ua.errors();
  ASSERT_TRUE(ua.send("msgto bob@127.0.0.9 hello"));
  // Quit once the MESSAGE is out, so it is pending.
  bool sent = !sip_udp_recv_until(silent, "MESSAGE ", 30000).empty();
  sip_udp_close(&silent);
  ASSERT_TRUE(sent) << "the MESSAGE was never sent\n" << ua.errors();
  long elapsed = 0;
  EXPECT_EQ(ua.quit(40000, &elapsed), 0) << ua.errors();
  // It waited for the MESSAGE's 10 s timer (whose failure, "message-failed 0 refused=1", is
  // reported before the driver stops), and no longer than the bounds allow.
  EXPECT_TRUE(ua.saw_before(kMessageFailed, "# stopped", 5000)) << ua.output() << ua.errors();
  EXPECT_LT(elapsed, 36000);
}

// A quit given right after a text message, while the command may still be queued, sends the
// message and waits for it as for any pending request.
TEST(SpineShutdown, QuitRightAfterATextMessageSendsItAndWaitsForIt) {
  DUVRA_NEED_PROGRAM("sipp");
  DUVRA_NEED_PROGRAM("timeout");
  DUVRA_NEED(access(kDriver.c_str(), X_OK) == 0, "duvra-ua (" << kDriver << ")");
  duvra_test::TempDir temp("duvra-spine");
  const std::string& dir = temp.path();
  Driver ua;
  SipUdpClient silent;
  ASSERT_TRUE(sip_udp_open(&silent, "127.0.0.9", 5060));
  ASSERT_TRUE(ua.start(dir, {"--proxy", "127.0.0.9:5060", "--user", "alice"})) << ua.errors();
  ASSERT_TRUE(ua.send("msgto bob@127.0.0.9 hello"));
  long elapsed = 0;
  EXPECT_EQ(ua.quit(40000, &elapsed), 0) << ua.errors();
  bool sent = !sip_udp_recv_until(silent, "MESSAGE ", 5000).empty();
  sip_udp_close(&silent);
  EXPECT_TRUE(sent) << "the MESSAGE was never sent\n" << ua.output() << ua.errors();
  EXPECT_TRUE(ua.saw_before(kMessageFailed, "# stopped", 5000)) << ua.output() << ua.errors();
  EXPECT_LT(elapsed, 36000);
}

}  // namespace

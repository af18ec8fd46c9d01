// Registration of duvra-ua against real registrars: kamailio (challenge, refresh, wrong
// password, unregister on quit) and sipp scenarios for what kamailio will not do on demand
// (503 with and without Retry-After, 423, qop "auth,auth-int", MD5-sess, a stale nonce).
// Every party listens on its own loopback address; every wait is bounded.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/interop/kamailio/kamailio_peer.h"
#include "tests/interop/sipp/sipp_peer.h"
#include "tests/support/interop.h"
#include "ua/registration.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* kUaAddress = "127.0.0.2";
const char* kUser = "1003";

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// One duvra-ua process and the notice lines it printed.
struct Phone {
  InteropProcess proc;
  std::vector<std::string> seen;

  bool start(const std::string& registrar, const std::string& password, int expires,
             const std::string& address = kUaAddress, const std::string& user = kUser,
             const std::string& proxy = "") {
    std::vector<std::string> args = {"--local", address, "--registrar", registrar + ":5060",
                                     "--user", user, "--expires", std::to_string(expires),
                                     "--register"};
    // The password goes by the environment, not the command line that ps shows.
    setenv("DUVRA_UA_PASSWORD", password.c_str(), 1);
    if (!proxy.empty()) {
      args.push_back("--proxy");
      args.push_back(proxy + ":5060");
    }
    bool started = interop_start(&proc, std::string(DUVRA_BINARY_DIR) + "/bin/duvra-ua", args);
    unsetenv("DUVRA_UA_PASSWORD");
    return started && wait("# ready", 10000);
  }
  bool wait(const std::string& prefix, int timeout_ms) {
    return interop_wait_line(&proc, prefix, timeout_ms, nullptr, &seen);
  }
  // Reads until the n-th registration notice (counted from 0, also those printed before the
  // ready line) has come; its state, or -1 when it did not come within timeout_ms.
  int reg_state_at(size_t n, int timeout_ms) {
    auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (reg_states().size() <= n) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      if (left.count() <= 0) return -1;
      std::string line;
      if (!interop_read_line(&proc, &line, int(left.count()))) return -1;
      seen.push_back(line);
    }
    return reg_states()[n];
  }
  // Registration state notices seen so far, in order.
  std::vector<int> reg_states() const {
    std::vector<int> out;
    for (const auto& l : seen)
      if (l.rfind("2158 ", 0) == 0) out.push_back(std::atoi(l.c_str() + 5));
    return out;
  }
  std::string transcript() const {
    std::string s;
    for (const auto& l : seen) s += l + "\n";
    return s;
  }
  // The driver's clock: "stop", "run" or the milliseconds to move the stopped clock on; true
  // once the driver has done it (after a move, every timer due on the way has run).
  bool clock(const std::string& what) {
    return interop_send_line(&proc, "clock " + what) && wait("# clock ", 30000);
  }
  // quit, then the process must end by itself within the bound.
  bool quit(int timeout_ms) {
    interop_send_line(&proc, "quit");
    bool stopped = wait("# stopped", timeout_ms);
    return interop_wait_exit(&proc, 5000) && stopped;
  }
  // With the clock stopped: moves it on half a second at a time until the third registration
  // notice has come, and returns the milliseconds moved. A move's reply comes once the timers
  // due on the way have fired, but the thread that acts on a timer prints its notice in its
  // own time: on a loaded machine well after the reply. Until `due_ms` (by when the notice's
  // timer has fired for sure) each move looks only briefly for the notice; from then on each
  // move waits for it, so the clock is not moved on past a notice that is merely late. No
  // move goes beyond `give_up_ms`.
  int move_until_third_notice(int due_ms, int give_up_ms) {
    int moved_ms = 0;
    while (reg_states().size() < 3 && moved_ms < give_up_ms) {
      if (!clock("500")) return -1;
      moved_ms += 500;
      reg_state_at(2, moved_ms >= due_ms ? 15000 : 100);
    }
    return moved_ms;
  }
  ~Phone() { interop_stop(&proc, 2000); }
};

// ---------------------------------------------------------------------------------------------
// kamailio

class RegKamailio : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(duvra_test::kamailio_start(&kam)) << duvra_test::kamailio_log(kam);
  }
  std::vector<duvra_test::KamailioRequest> registers() {
    return duvra_test::kamailio_requests(kam, "REGISTER");
  }
  duvra_test::KamailioPeer kam;
};

// REGISTER, 401, the authenticated REGISTER with the same Call-ID and the next CSeq, 200;
// notices 1 then 2; a refresh before the granted 15 s run out; quit unregisters.
TEST_F(RegKamailio, RegistersRefreshesAndUnregistersOnQuit) {
  Phone phone;
  ASSERT_TRUE(phone.start("127.0.0.1", duvra_test::KAMAILIO_DEFAULT_PASSWORD, 15))
      << phone.transcript();
  ASSERT_EQ(phone.reg_state_at(1, 10000), 2) << phone.transcript() << duvra_test::kamailio_log(kam);
  EXPECT_EQ(phone.reg_states(), (std::vector<int>{1, 2})) << phone.transcript();
  auto r = registers();
  ASSERT_EQ(r.size(), 2u) << duvra_test::kamailio_log(kam);
  EXPECT_FALSE(r[0].authorized);
  EXPECT_TRUE(r[1].authorized);
  EXPECT_EQ(r[1].call_id, r[0].call_id);
  EXPECT_EQ(r[1].cseq, r[0].cseq + 1);
  EXPECT_EQ(r[0].expires, "15");
  EXPECT_EQ(r[0].from, std::string(kUaAddress) + ":5060");

  // Granted 15 s: the refresh comes after 5 s (15 - 10), well before the expiry. The driver's
  // clock is stopped and moved on half a second at a time until the refresh starts, so the
  // time is the clock's (its timer, started within the second before, is due by 5 s).
  ASSERT_TRUE(phone.clock("stop")) << phone.transcript();
  const int moved_ms = phone.move_until_third_notice(5000, 20000);
  ASSERT_GE(moved_ms, 0) << phone.transcript();
  ASSERT_EQ(phone.reg_state_at(2, 1000), 1) << phone.transcript();
  ASSERT_EQ(phone.reg_state_at(3, 10000), 2) << phone.transcript() << duvra_test::kamailio_log(kam);
  EXPECT_GT(moved_ms, 3500);
  EXPECT_LT(moved_ms, 15000);
  r = registers();
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[2].call_id, r[0].call_id);
  EXPECT_EQ(r[3].cseq, r[2].cseq + 1);
  EXPECT_GT(r[2].cseq, r[1].cseq);

  ASSERT_TRUE(phone.quit(15000)) << phone.transcript();
  auto states = phone.reg_states();
  ASSERT_GE(states.size(), 6u) << phone.transcript();
  EXPECT_EQ(states[states.size() - 2], 4);
  EXPECT_EQ(states.back(), 0);
  r = registers();
  ASSERT_GE(r.size(), 5u);
  EXPECT_EQ(r.back().expires, "0");
  EXPECT_EQ(r.back().call_id, r[0].call_id);
  // The password shows in no notice.
  EXPECT_EQ(phone.transcript().find(duvra_test::KAMAILIO_DEFAULT_PASSWORD), std::string::npos);
}

// A wrong password: one challenge answered, the second refused, state 0, and no storm.
TEST_F(RegKamailio, WrongPasswordEndsNotRegisteredWithoutAStorm) {
  Phone phone;
  ASSERT_TRUE(phone.start("127.0.0.1", "not-the-password", 60)) << phone.transcript();
  ASSERT_EQ(phone.reg_state_at(1, 10000), 0) << phone.transcript();
  // A retry would come after the shortest interval between registrations: the driver's clock
  // is stopped and moved on that long and a margin beyond, each timer due on the way running
  // at its time, in a few milliseconds of real time.
  ASSERT_TRUE(phone.clock("stop")) << phone.transcript();
  ASSERT_TRUE(phone.clock(std::to_string(UA_REG_MIN_INTERVAL * 1000 + 1500))) << phone.transcript();
  EXPECT_EQ(phone.reg_states(), (std::vector<int>{1, 0})) << phone.transcript();
  // The stop sends whatever was due before it, so kamailio's count is final once it ended.
  ASSERT_TRUE(phone.quit(10000));
  EXPECT_EQ(phone.reg_states(), (std::vector<int>{1, 0})) << phone.transcript();
  EXPECT_EQ(registers().size(), 2u) << duvra_test::kamailio_log(kam);  // and quit sent nothing
}

// A stand-alone MESSAGE through kamailio reaches a second registered phone, and nothing is
// reported failed to the sender (its pending request was answered 200 within the 10 s the
// store waits); one to a user nobody registered comes back 404 and is reported failed.
TEST_F(RegKamailio, StandaloneMessageIsDeliveredOrReportedFailed) {
  const std::string pw = duvra_test::KAMAILIO_DEFAULT_PASSWORD;
  Phone a, b;
  ASSERT_TRUE(a.start("127.0.0.1", pw, 60, "127.0.0.2", "1003", "127.0.0.1")) << a.transcript();
  ASSERT_TRUE(b.start("127.0.0.1", pw, 60, "127.0.0.3", "2000", "127.0.0.1")) << b.transcript();
  ASSERT_EQ(a.reg_state_at(1, 10000), 2) << a.transcript() << duvra_test::kamailio_log(kam);
  ASSERT_EQ(b.reg_state_at(1, 10000), 2) << b.transcript() << duvra_test::kamailio_log(kam);

  ASSERT_TRUE(interop_send_line(&a.proc, "msgto 2000 hello over the proxy"));
  std::string got;
  ASSERT_TRUE(interop_wait_line(&b.proc, "2170 ", 10000, &got, &b.seen))
      << b.transcript() << "--- sender\n" << a.transcript() << duvra_test::kamailio_log(kam);
  EXPECT_NE(got.find("type=text/plain"), std::string::npos) << got;
  EXPECT_NE(got.find("body=hello over the proxy"), std::string::npos) << got;
  EXPECT_NE(got.find("1003"), std::string::npos) << got;  // the sender
  auto msgs = duvra_test::kamailio_requests(kam, "MESSAGE");
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].from, "127.0.0.2:5060");

  ASSERT_TRUE(interop_send_line(&a.proc, "msgto 4711 anybody there"));
  std::string refused;
  ASSERT_TRUE(a.wait("0 refused=", 12000)) << a.transcript();
  refused = a.seen.back();
  EXPECT_NE(refused, "0 refused=0") << a.transcript();
  // Exactly one failure: the delivered message reports none, also once the 10 s the pending
  // store would wait for an answer have passed on the sender's clock (stopped and moved on,
  // each timer due on the way running at its time). What was due is printed before the stop.
  ASSERT_TRUE(a.clock("stop")) << a.transcript();
  ASSERT_TRUE(a.clock("11000")) << a.transcript();
  EXPECT_TRUE(a.quit(15000));
  int failures = 0;
  for (const auto& l : a.seen)
    if (l.rfind("0 refused=", 0) == 0) ++failures;
  EXPECT_EQ(failures, 1) << a.transcript();
  EXPECT_TRUE(b.quit(15000));
}

// ---------------------------------------------------------------------------------------------
// sipp registrars

constexpr const char* kSippPassword = "sipp-secret";

struct SippCase {
  const char* scenario;
  std::vector<int> states_before_quit;  // registration notices expected before quit
  double min_gap;  // seconds from the second notice to the third, at least (0: not checked)
  bool quit_unregisters;
};

void PrintTo(const SippCase& c, std::ostream* os) { *os << c.scenario; }

class RegSipp : public ::testing::TestWithParam<SippCase> {};

TEST_P(RegSipp, BehavesAsTheRegistrarAsks) {
  const SippCase& c = GetParam();
  duvra_test::SippPeer sipp;
  ASSERT_TRUE(duvra_test::sipp_start(&sipp, c.scenario, "127.0.0.1",
                                     {{"user", kUser}, {"password", kSippPassword}}))
      << duvra_test::sipp_diagnostics(sipp);
  Phone phone;
  ASSERT_TRUE(phone.start("127.0.0.1", kSippPassword, 60)) << phone.transcript();
  auto t0 = Clock::now();
  double gap = 0;
  for (size_t i = 0; i < c.states_before_quit.size(); ++i) {
    if (i == 2 && c.min_gap > 0) {
      // The wait for the third notice (a retry or a refresh) runs on the driver's clock:
      // stopped and moved on half a second at a time until the notice has come, then
      // running again for the rest. The gap is the real time until the stop plus the time
      // moved. The timer was started before the second notice, in whole seconds, so it is
      // due once that gap reaches the least one asked for.
      ASSERT_TRUE(phone.clock("stop")) << phone.transcript();
      const double before_stop = seconds_since(t0);
      const int due_ms = std::max(0, int((c.min_gap - before_stop) * 1000));
      const int moved_ms = phone.move_until_third_notice(due_ms, int((c.min_gap + 2) * 1000));
      ASSERT_GE(moved_ms, 0) << phone.transcript();
      ASSERT_TRUE(phone.clock("run")) << phone.transcript();
      gap = before_stop + moved_ms / 1000.0;
    }
    ASSERT_EQ(phone.reg_state_at(i, 20000), c.states_before_quit[i])
        << "notice " << i << "\n" << phone.transcript() << duvra_test::sipp_diagnostics(sipp);
    if (i == 1) t0 = Clock::now();
  }
  if (c.min_gap > 0) {
    // Not sooner than asked, and not much later: the moves come in half seconds, and the
    // notice may show only with the move after the one that sent it.
    EXPECT_GE(gap, c.min_gap - 0.5) << phone.transcript();
    EXPECT_LE(gap, c.min_gap + 1.5) << phone.transcript();
  }
  EXPECT_EQ(phone.reg_states(), c.states_before_quit) << phone.transcript();
  // Credentials travel as digests only: the password is in no message and no notice.
  EXPECT_EQ(duvra_test::sipp_messages(sipp).find(kSippPassword), std::string::npos);
  EXPECT_EQ(phone.transcript().find(kSippPassword), std::string::npos);
  if (!c.quit_unregisters) {
    // Nothing more may be sent: sipp ends its scenario after a quiet pause.
    ASSERT_TRUE(duvra_test::sipp_wait(&sipp, 15000));
    EXPECT_EQ(sipp.exit_status, 0) << duvra_test::sipp_diagnostics(sipp);
    ASSERT_TRUE(phone.quit(10000));
  } else {
    ASSERT_TRUE(phone.quit(15000)) << phone.transcript();
    ASSERT_TRUE(duvra_test::sipp_wait(&sipp, 10000)) << duvra_test::sipp_diagnostics(sipp);
    EXPECT_EQ(sipp.exit_status, 0) << duvra_test::sipp_diagnostics(sipp)
                                   << duvra_test::sipp_messages(sipp);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Variants, RegSipp,
    ::testing::Values(
        // 503 with Retry-After 6: report 0, then 6 s later report 1 and a fresh REGISTER.
        SippCase{"reg_503_retry_after.xml", {1, 0, 1, 2}, 6.0, true},
        // 503 without Retry-After: the retry still waits the minimum interval.
        SippCase{"reg_503_no_retry_after.xml", {1, 0, 1, 2}, double(UA_REG_MIN_INTERVAL), true},
        // 423 is a final error: not registered, and no further REGISTER.
        SippCase{"reg_423.xml", {1, 0}, 0, false},
        SippCase{"reg_qop_auth_int.xml", {1, 2}, 0, true},
        SippCase{"reg_md5_sess.xml", {1, 2}, 0, true},
        SippCase{"reg_stale.xml", {1, 2}, 0, true},
        // A registrar that keeps calling the nonce stale is given up after a few rounds.
        SippCase{"reg_stale_forever.xml", {1, 0}, 0, false},
        // A granted expiry of 1 s is refreshed no sooner than the minimum interval.
        SippCase{"reg_expires_1.xml", {1, 2, 1, 2}, double(UA_REG_MIN_INTERVAL), true}),
    [](const ::testing::TestParamInfo<SippCase>& info) {
      std::string n = info.param.scenario;
      n = n.substr(0, n.find('.'));
      for (char& ch : n)
        if (ch == '.' || ch == '-') ch = '_';
      return n;
    });

}  // namespace

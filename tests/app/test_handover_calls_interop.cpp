// The hand-over of a second start acted on by the running phone, end to end. The running
// phone is the program bin/duvra (headless) on a veth adapter of the test's own namespace
// (10.0.9.2), with registration off and direct dialling; sipp is the far party on the other
// end of the pair (10.0.9.3). Second starts of bin/duvra with the same device root and
// runtime folder hand their options over and end:
//  - "-i user@host" makes the running phone dial that address: sipp takes the INVITE for it
//    (and not the phone's proxy, which listens on 10.0.9.1 to catch a misdirected call);
//  - "-a" turns auto-answer on, so sipp's next call is answered without a key press;
//  - "-h" hangs up the call, or declines a ringing one.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app_fixture.h"
#include "os/registry/registry.h"
#include "tests/interop/kamailio/kamailio_peer.h"
#include "tests/interop/sipp/sipp_peer.h"
#include "tests/support/ui_driver.h"
#include "tests/support/veth_net.h"
#include "tests/support/xvfb.h"
#include "tests/support/need.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kPhoneAddress = "10.0.9.2";
constexpr const char* kPeerAddress = "10.0.9.3";
constexpr const char* kProxyAddress = "10.0.9.1";

std::string Program() { return std::string(DUVRA_BINARY_DIR) + "/bin/duvra"; }

pid_t Spawn(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  return posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

// Waits up to timeout_ms for the process to end; its wait status, or -1 when it has not.
int WaitExit(pid_t pid, int timeout_ms) {
  int status = 0;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return status;
}

// Asks the program to end, and kills it when it has not within thirty seconds (a sanitized
// build on a loaded machine takes its time to close).
int Stop(pid_t pid) {
  if (pid <= 0) return -1;
  kill(pid, SIGTERM);
  const int status = WaitExit(pid, 30000);
  if (status != -1) return status;
  kill(pid, SIGKILL);
  int killed = 0;
  waitpid(pid, &killed, 0);
  return -1;
}

// An OPTIONS from the peer's address to the phone; true when any final answer came.
bool OptionsAnswered() {
  duvra_test::UdpProbe probe;
  if (!probe.open(kPeerAddress)) return false;
  const std::string branch = "z9hG4bK-" + std::to_string(Clock::now().time_since_epoch().count());
  const std::string request = std::string("OPTIONS sip:") + kPhoneAddress + " SIP/2.0\r\nVia: SIP/2.0/UDP " +
                              kPeerAddress + ":" + std::to_string(probe.local_port()) + ";branch=" + branch +
                              "\r\nMax-Forwards: 70\r\nFrom: <sip:probe@" + kPeerAddress + ">;tag=p1\r\nTo: <sip:" +
                              kPhoneAddress + ">\r\nCall-ID: " + branch +
                              "@probe\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
  if (!probe.send_to(request, kPhoneAddress, 5060)) return false;
  return duvra_test::sip_status_of(probe.receive(500)) >= 200;
}

class HandOverCalls : public AppRootTest {
 protected:
  void SetUp() override {
    DUVRA_NEED_PROGRAM("sipp");
    std::string why;
    DUVRA_NEED(veth_net_entered() || veth_net_enter(&why), "a network namespace of its own (root may make one): " << why);
    ASSERT_TRUE(veth_pair_add({"eth0", "02:00:00:00:00:02", std::string(kPhoneAddress) + "/24"},
                              {"peer0", "02:00:00:00:00:03", std::string(kPeerAddress) + "/24"}));
    ASSERT_TRUE(veth_addr_add("peer0", std::string(kProxyAddress) + "/24"));
    ASSERT_TRUE(veth_wait_running("eth0", true));
    ASSERT_TRUE(veth_wait_running("peer0", true));
    ASSERT_TRUE(proxy_.open(kProxyAddress, 5060));

    temp_.SetEnv("DUVRA_HEADLESS", "1");
    temp_.SetEnv("DUVRA_AUDIO", "wav");
    temp_.SetEnv("DUVRA_AUDIO_CAPTURE", "tone:1000");
    played_ = dir_ + "/played.wav";
    temp_.SetEnv("DUVRA_AUDIO_PLAYBACK", played_.c_str());
    // An account without registration that dials addresses directly; its proxy is the
    // address where the test listens for calls that went the wrong way.
    AccountPreset();
    const char16_t* key = u"SOFTWARE\\Zenvaro\\Duvra";
    for (const char16_t* name : {u"SIPproxy1", u"SIPreg1"}) os::RegSetString(os::HKEY_CURRENT_USER, key, name, u"10.0.9.1");
    os::RegSetDword(os::HKEY_CURRENT_USER, key, u"bSIPdirectDial", 1);
    os::RegSetDword(os::HKEY_CURRENT_USER, key, u"bSIPoutproxyEna", 0);
    os::RegFlush();
    os::RegClose();

    phone_ = Spawn({Program()});
    ASSERT_GT(phone_, 0);
    ASSERT_TRUE(ui_driver::WaitUntil([] { return OptionsAnswered(); }, 60000)) << "the phone's agent never answered";
  }

  void TearDown() override {
    if (phone_ > 0) {
      // Closed as its user closes it (WM_CLOSE, no call up): it ends in order, with no leak
      // report and no crash under the sanitizers.
      int status = -1;
      if (RunTool({std::string(DUVRA_BINARY_DIR) + "/bin/duvra-post", "16", "0", "0"}))
        status = WaitExit(phone_, 30000);
      if (status == -1) Stop(phone_);
      EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    veth_link_del("eth0");
  }

  // Runs a tool of the build to its end (30 s at most); true when it ended with 0.
  static bool RunTool(const std::vector<std::string>& args) {
    const pid_t pid = Spawn(args);
    if (pid <= 0) return false;
    const int status = WaitExit(pid, 30000);
    if (status == -1) {
      Stop(pid);
      return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  // A second start with the options; true when it handed them over and ended with 0.
  bool second_start(const std::vector<std::string>& options) {
    std::vector<std::string> args = {Program()};
    args.insert(args.end(), options.begin(), options.end());
    return RunTool(args);
  }

  // What reached the phone's proxy address (nothing should), for a failure's message.
  std::string proxy_seen() {
    std::string all;
    for (int i = 0; i < 20; ++i) {
      std::string d = proxy_.receive(0);
      if (d.empty()) break;
      all += d.substr(0, d.find('\n')) + "\n";
    }
    return all.empty() ? "(nothing at the proxy)" : "at the proxy: " + all;
  }

  // Hands "-i number" over until sipp takes an INVITE: a phone still finishing its start-up
  // drops the request, and one that took it drops the later ones while it dials (4 tries).
  bool dial_until_invited(const duvra_test::SippPeer& sipp, const std::string& number) {
    for (int attempt = 0; attempt < 4; ++attempt) {
      if (!second_start({"-i", number})) return false;
      if (ui_driver::WaitUntil([&] { return duvra_test::sipp_received_count(sipp, "INVITE") > 0; }, 15000))
        return true;
    }
    return false;
  }

  duvra_test::UdpProbe proxy_;
  std::string played_;
  pid_t phone_ = -1;
};

TEST_F(HandOverCalls, DialAddressThenHangUp) {
  duvra_test::SippPeer sipp;
  ASSERT_TRUE(duvra_test::sipp_start(&sipp, "calls_uas_echo_port.xml", kPeerAddress, {{"echo_port", "40000"}}))
      << duvra_test::sipp_diagnostics(sipp);
  // The whole address is dialled: the INVITE goes to its host, for its user.
  ASSERT_TRUE(dial_until_invited(sipp, std::string("1000@") + kPeerAddress))
      << proxy_seen() << "\n" << duvra_test::sipp_diagnostics(sipp);
  const std::string trace = duvra_test::sipp_messages(sipp);
  EXPECT_NE(trace.find(std::string("INVITE sip:1000@") + kPeerAddress), std::string::npos) << trace.substr(0, 2000);
  ASSERT_TRUE(ui_driver::WaitUntil([&] { return duvra_test::sipp_received_count(sipp, "ACK") > 0; }, 20000))
      << duvra_test::sipp_diagnostics(sipp);
  // -h ends the answered call: sipp takes the BYE and ends its one call successfully.
  ASSERT_TRUE(second_start({"-h"}));
  EXPECT_TRUE(duvra_test::sipp_wait(&sipp, 30000)) << duvra_test::sipp_diagnostics(sipp);
  EXPECT_EQ(sipp.exit_status, 0) << duvra_test::sipp_diagnostics(sipp);
  EXPECT_EQ(duvra_test::sipp_received_count(sipp, "BYE"), 1);
}

TEST_F(HandOverCalls, AutoAnswerThenHangUp) {
  // -a before the call: the running phone answers the next call by itself.
  ASSERT_TRUE(second_start({"-a"}));
  duvra_test::SippPeer sipp;
  ASSERT_TRUE(duvra_test::sipp_start(&sipp, "calls_uac_answered_bye.xml", kPeerAddress, {},
                                     std::string(kPhoneAddress) + ":5060"))
      << duvra_test::sipp_diagnostics(sipp);
  // Answered: sipp has sent its ACK once the 200 came.
  const std::string ack = "ACK sip:1003@";
  ASSERT_TRUE(ui_driver::WaitUntil([&] { return duvra_test::sipp_messages(sipp).find(ack) != std::string::npos; },
                                   30000))
      << duvra_test::sipp_diagnostics(sipp);
  ASSERT_TRUE(second_start({"-h"}));
  EXPECT_TRUE(duvra_test::sipp_wait(&sipp, 30000)) << duvra_test::sipp_messages(sipp);
  EXPECT_EQ(sipp.exit_status, 0) << duvra_test::sipp_diagnostics(sipp);
}

TEST_F(HandOverCalls, HangUpDeclinesARingingCall) {
  duvra_test::SippPeer sipp;
  ASSERT_TRUE(duvra_test::sipp_start(&sipp, "calls_uac_decline.xml", kPeerAddress, {},
                                     std::string(kPhoneAddress) + ":5060"))
      << duvra_test::sipp_diagnostics(sipp);
  // Ringing: the phone's 180 reached sipp.
  ASSERT_TRUE(ui_driver::WaitUntil(
      [&] { return duvra_test::sipp_messages(sipp).find("SIP/2.0 180") != std::string::npos; }, 30000))
      << duvra_test::sipp_diagnostics(sipp);
  // An -a handed over now is dropped (the phone takes no call request while one rings), so
  // the call keeps ringing until -h declines it.
  ASSERT_TRUE(second_start({"-a"}));
  ASSERT_TRUE(second_start({"-h"}));
  EXPECT_TRUE(duvra_test::sipp_wait(&sipp, 30000)) << duvra_test::sipp_diagnostics(sipp);
  EXPECT_EQ(sipp.exit_status, 0) << duvra_test::sipp_diagnostics(sipp);
}


// How often the text occurs in sipp's message trace.
int Occurrences(const duvra_test::SippPeer& sipp, const std::string& text) {
  const std::string trace = duvra_test::sipp_messages(sipp);
  int n = 0;
  for (size_t at = trace.find(text); at != std::string::npos; at = trace.find(text, at + 1)) ++n;
  return n;
}

// How many responses of the status sipp received (it sends none of these statuses itself).
int ResponsesSeen(const duvra_test::SippPeer& sipp, int status) {
  return Occurrences(sipp, "SIP/2.0 " + std::to_string(status) + " ");
}

TEST_F(HandOverCalls, ACallCancelledByItsCallerLeavesTheLineFreeAtOnce) {
  // Three calls one after the other, each sent as soon as the one before was cancelled and
  // its 487 acknowledged: every one rings (sipp takes no 486 in place of the 180).
  duvra_test::SippPeer sipp;
  ASSERT_TRUE(duvra_test::sipp_start(&sipp, "calls_uac_cancel_ring_again.xml", kPeerAddress, {},
                                     std::string(kPhoneAddress) + ":5060", 3))
      << duvra_test::sipp_diagnostics(sipp);
  ASSERT_TRUE(duvra_test::sipp_wait(&sipp, 90000)) << duvra_test::sipp_diagnostics(sipp);
  EXPECT_EQ(sipp.exit_status, 0) << duvra_test::sipp_diagnostics(sipp);
  EXPECT_EQ(ResponsesSeen(sipp, 180), 3) << duvra_test::sipp_messages(sipp).substr(0, 6000);
  EXPECT_EQ(ResponsesSeen(sipp, 486), 0);
}

TEST_F(HandOverCalls, ADeclinedCallLeavesTheLineFreeAtOnce) {
  // Two calls, the second sent as soon as the first was declined (603) and acknowledged.
  duvra_test::SippPeer sipp;
  ASSERT_TRUE(duvra_test::sipp_start(&sipp, "calls_uac_decline.xml", kPeerAddress, {},
                                     std::string(kPhoneAddress) + ":5060", 2))
      << duvra_test::sipp_diagnostics(sipp);
  for (int call = 1; call <= 2; ++call) {
    SCOPED_TRACE(call);
    ASSERT_TRUE(ui_driver::WaitUntil([&] { return ResponsesSeen(sipp, 180) >= call; }, 30000))
        << duvra_test::sipp_diagnostics(sipp);
    ASSERT_TRUE(second_start({"-h"}));
  }
  ASSERT_TRUE(duvra_test::sipp_wait(&sipp, 30000)) << duvra_test::sipp_diagnostics(sipp);
  EXPECT_EQ(sipp.exit_status, 0) << duvra_test::sipp_diagnostics(sipp);
  EXPECT_EQ(ResponsesSeen(sipp, 603), 2);
  EXPECT_EQ(ResponsesSeen(sipp, 486), 0);
}

TEST_F(HandOverCalls, ACallHungUpLeavesTheLineFreeAtOnce) {
  // Auto-answer on; two calls, the second sent as soon as the phone's BYE for the first was
  // answered: both are answered, none refused busy.
  ASSERT_TRUE(second_start({"-a"}));
  duvra_test::SippPeer sipp;
  ASSERT_TRUE(duvra_test::sipp_start(&sipp, "calls_uac_answered_bye.xml", kPeerAddress, {},
                                     std::string(kPhoneAddress) + ":5060", 2))
      << duvra_test::sipp_diagnostics(sipp);
  for (int call = 1; call <= 2; ++call) {
    SCOPED_TRACE(call);
    // Answered: sipp has sent the call's ACK.
    ASSERT_TRUE(ui_driver::WaitUntil([&] { return Occurrences(sipp, "ACK sip:1003@") >= call; }, 30000))
        << duvra_test::sipp_diagnostics(sipp);
    ASSERT_TRUE(second_start({"-h"}));
    ASSERT_TRUE(ui_driver::WaitUntil([&] { return duvra_test::sipp_received_count(sipp, "BYE") >= call; }, 30000))
        << duvra_test::sipp_diagnostics(sipp);
  }
  ASSERT_TRUE(duvra_test::sipp_wait(&sipp, 30000)) << duvra_test::sipp_diagnostics(sipp);
  EXPECT_EQ(sipp.exit_status, 0) << duvra_test::sipp_diagnostics(sipp);
  EXPECT_EQ(ResponsesSeen(sipp, 486), 0);
}

}  // namespace

// The first call as a user makes it: the phone program (bin/duvra) runs under a private
// Xvfb on a veth adapter of the test's own namespace, and xdotool clicks the keypad's
// digits and the TALK key of its real X window. sipp answers on the other end of the pair:
// the INVITE for the dialled number reaches it, the call is answered, and a second click on
// TALK hangs up with BYE, so sipp ends with its one call completed.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/screen.h"
#include "app/state.h"
#include "app_fixture.h"
#include "phone_x_window.h"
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
// The phone's window comes up within this on a machine at a load of 60 (a sanitized build
// starting beside a full test run); it is waited for, not slept.
constexpr int kWindowWithinMs = 120000;

pid_t Spawn(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  return posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

// Asks the program to end, and kills it when it has not within thirty seconds (a sanitized
// build on a loaded machine takes its time to close).
int Stop(pid_t pid) {
  if (pid <= 0) return -1;
  kill(pid, SIGTERM);
  int status = 0;
  auto deadline = Clock::now() + std::chrono::seconds(30);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return status;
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

class XvfbFirstCall : public AppRootTest {
 protected:
  void SetUp() override {
    DUVRA_NEED_PROGRAM("Xvfb");
    DUVRA_NEED_PROGRAM("xdotool");
    DUVRA_NEED_PROGRAM("sipp");
    std::string why;
    DUVRA_NEED(veth_net_enter(&why), "a network namespace of its own (root may make one): " << why);
  }
};

TEST_F(XvfbFirstCall, KeypadClicksPlaceTheCallAndTalkEndsIt) {
  ASSERT_TRUE(veth_pair_add({"eth0", "02:00:00:00:00:02", std::string(kPhoneAddress) + "/24"},
                            {"peer0", "02:00:00:00:00:03", std::string(kPeerAddress) + "/24"}));
  ASSERT_TRUE(veth_wait_running("eth0", true));
  ASSERT_TRUE(veth_wait_running("peer0", true));

  duvra_test::SippPeer sipp;
  ASSERT_TRUE(duvra_test::sipp_start(&sipp, "calls_uas_echo_port.xml", kPeerAddress, {{"echo_port", "40000"}}))
      << duvra_test::sipp_diagnostics(sipp);

  duvra_test::Xvfb server(640, 480);
  ASSERT_TRUE(server.ok());
  server.Export();
  temp_.SetEnv("DUVRA_SCREEN", "240x320@96");
  // Sound from and to files, so the call needs no sound card.
  temp_.SetEnv("DUVRA_AUDIO", "wav");
  temp_.SetEnv("DUVRA_AUDIO_CAPTURE", "tone:1000");
  const std::string played = dir_ + "/played.wav";
  temp_.SetEnv("DUVRA_AUDIO_PLAYBACK", played.c_str());
  // An account without registration that places calls straight to its proxy, the peer.
  AccountPreset();
  const char16_t* key = u"SOFTWARE\\Zenvaro\\Duvra";
  os::RegSetString(os::HKEY_CURRENT_USER, key, u"SIPproxy1", u"10.0.9.3");
  os::RegSetString(os::HKEY_CURRENT_USER, key, u"SIPreg1", u"10.0.9.3");
  os::RegSetDword(os::HKEY_CURRENT_USER, key, u"bSIPdirectDial", 1);
  os::RegFlush();
  os::RegClose();
  qxBtnTableInit();

  pid_t phone = Spawn({std::string(DUVRA_BINARY_DIR) + "/bin/duvra"});
  ASSERT_GT(phone, 0);
  // A test that stops early still ends the phone.
  struct Reaper {
    pid_t pid;
    ~Reaper() { Stop(pid); }
  } reaper{phone};
  PhoneXWindow window(server.display());
  ASSERT_TRUE(window.Wait(kWindowWithinMs)) << "no phone window appeared on " << server.display();
  // Its user agent is up once it answers an OPTIONS from the peer's network.
  ASSERT_TRUE(ui_driver::WaitUntil([] { return OptionsAnswered(); }, 60000)) << "the phone's agent never answered";

  // The phone takes keys once its start-up has run; until then a TALK is refused with a
  // status text. Each try clears the box, dials 1000 and presses TALK, then waits for the
  // INVITE at the peer; a try is repeated only when none came for half a minute.
  bool invited = false;
  int failed_clicks = 0;
  for (int attempt = 0; attempt < 4 && !invited; ++attempt) {
    bool clicked = true;
    for (uint32_t id : {uint32_t{QXBTN_CLEAR}, uint32_t{QXBTN_1}, uint32_t{QXBTN_0}, uint32_t{QXBTN_0},
                        uint32_t{QXBTN_0}, uint32_t{QXBTN_TALK}})
      if (!(clicked = window.ClickKey(id))) break;
    // A click that was not delivered (a busy X server, or a window replaced meanwhile) spoils
    // this try's number: the next try starts again with CLEAR, in the window of that moment.
    if (!clicked) {
      ++failed_clicks;
      continue;
    }
    invited = ui_driver::WaitUntil([&] { return duvra_test::sipp_received_count(sipp, "INVITE") > 0; }, 30000);
  }
  EXPECT_LT(failed_clicks, 4) << window.last_error();
  ASSERT_TRUE(invited) << window.last_error() << "\n" << duvra_test::sipp_diagnostics(sipp);
  const std::string trace = duvra_test::sipp_messages(sipp);
  EXPECT_NE(trace.find("INVITE sip:1000@"), std::string::npos) << trace.substr(0, 2000);

  // Answered: wait for the ACK, then TALK again hangs up; sipp takes the BYE and ends its
  // one call successfully.
  EXPECT_TRUE(ui_driver::WaitUntil([&] { return duvra_test::sipp_received_count(sipp, "ACK") > 0; }, 20000))
      << duvra_test::sipp_diagnostics(sipp);
  ASSERT_TRUE(window.PressKey(QXBTN_TALK)) << window.last_error();
  EXPECT_TRUE(duvra_test::sipp_wait(&sipp, 30000)) << duvra_test::sipp_diagnostics(sipp);
  EXPECT_EQ(sipp.exit_status, 0) << duvra_test::sipp_diagnostics(sipp);
  EXPECT_EQ(duvra_test::sipp_received_count(sipp, "BYE"), 1);

  reaper.pid = -1;
  int status = Stop(phone);
  // The program ends in order on SIGTERM: no leak report, no crash under the sanitizers.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

}  // namespace

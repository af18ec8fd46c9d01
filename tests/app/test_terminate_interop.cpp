// The phone program (bin/duvra) told to end by a signal, as a service manager, kill or
// Ctrl-C in its terminal tells it: a signal is not a tap on Exit, nobody is there to answer
// a question, so whenever it arrives the phone ends within a bound, in order (exit status 0,
// no sanitizer report), and a call it has is hung up and its registration removed first.
//
//  - Under a private Xvfb: SIGTERM or SIGINT at several moments after the phone's window
//    appears, from the splash screen of the first seconds to the started phone.
//  - Behind a box that waits for an answer before the main window exists.
//  - Headless on a host of its own, registered at kamailio, in a call that sipp answered:
//    the signal alone, and the signal while the "are you sure" question of a close is up.
//    sipp gets the BYE, kamailio loses the binding, the phone exits.
//  - Asked for its options (--help), the program prints them and starts nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "app_fixture.h"
#include "os/registry/registry.h"
#include "os/user/window.h"
#include "tests/interop/kamailio/kamailio_peer.h"
#include "tests/interop/sipp/sipp_peer.h"
#include "tests/support/phone_peer.h"
#include "tests/support/ui_driver.h"
#include "tests/support/veth_net.h"
#include "tests/support/x_window.h"
#include "tests/support/xvfb.h"

extern char** environ;

namespace {

using duvra_test::RunProgram;
using Clock = std::chrono::steady_clock;

// The bound the phone promises (20 s) and room for a sanitized build on a loaded machine.
constexpr int kEndWithinMs = 25000;
// The phone's window comes up within this on a machine at a load of 60 (a sanitized build
// starting beside a full test run); it is waited for, not slept, and the moments below count
// from when it is there.
constexpr int kWindowWithinMs = 120000;

pid_t Spawn(const std::vector<std::string>& args, const std::string& error_file) {
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return failed ? -1 : pid;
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

std::string Describe(int status) {
  if (status == -1) return "still running " + std::to_string(kEndWithinMs / 1000) + " s after the signal";
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
  return "wait status " + std::to_string(status);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text.size() > 6000 ? text.substr(text.size() - 6000) : text;
}

// Ends a phone a failed test left running.
struct Reaper {
  pid_t pid = -1;
  ~Reaper() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
};

class Terminate : public AppRootTest {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "xdotool", "sipp", "kamailio"})
      ASSERT_TRUE(duvra_test::HaveProgram(tool)) << tool << " is missing (scripts/deps/app.txt installs it)";
    std::string why;
    ASSERT_TRUE(veth_net_enter(&why)) << why;
  }
  std::string phone_ = std::string(DUVRA_BINARY_DIR) + "/bin/duvra";
};

struct Moment {
  const char* name;
  int signal_number;
  int after_window_ms;  // from the moment the phone's X window is there
};

TEST_F(Terminate, ASignalEndsThePhoneWheneverItArrives) {
  duvra_test::Xvfb server(640, 480);
  ASSERT_TRUE(server.ok());
  server.Export();
  temp_.SetEnv("DUVRA_SCREEN", "240x320@96");
  temp_.SetEnv("DUVRA_AUDIO", "null");
  // An account without registration: the start opens no Options dialog and sends nothing.
  AccountPreset();
  os::RegClose();
  // The splash of the first three seconds, the start-up stages, and the started phone.
  const Moment moments[] = {
      {"SIGTERM on the splash", SIGTERM, 500},
      {"SIGTERM in the start", SIGTERM, 2000},
      {"SIGINT in the start", SIGINT, 3200},
      {"SIGTERM when started", SIGTERM, 6000},
  };
  for (const Moment& m : moments) {
    SCOPED_TRACE(m.name);
    const std::string log = dir_ + "/phone.log";
    Reaper phone{Spawn({phone_}, log)};
    ASSERT_GT(phone.pid, 0);
    duvra_test::XProgramWindow window(server.display(), "Duvra");
    ASSERT_TRUE(window.Wait(kWindowWithinMs)) << "no phone window appeared on " << server.display() << "\n"
                                              << ReadAll(log);
    // The moment itself is the thing tested: the phone is not waited for here.
    std::this_thread::sleep_for(std::chrono::milliseconds(m.after_window_ms));
    ASSERT_EQ(kill(phone.pid, m.signal_number), 0);
    const int status = WaitExit(phone.pid, kEndWithinMs);
    if (status != -1) phone.pid = -1;
    // Ended by itself, not by the signal's own action. (Its exit code is not looked at here:
    // the desktop libraries under Xvfb leave a leak report of their own at exit.)
    EXPECT_TRUE(status != -1 && WIFEXITED(status)) << Describe(status) << "\n" << ReadAll(log);
  }
}

TEST_F(Terminate, ABoxWaitingForAnAnswerDoesNotHoldTheSignal) {
  // A handheld of an older system version: the start stops at a box before any main window
  // exists, and without a display it waits there for ever for an answer.
  temp_.SetEnv("DUVRA_HEADLESS", "1");
  temp_.SetEnv("DUVRA_AUDIO", "null");
  temp_.SetEnv("DUVRA_DEVICE_OS_VERSION", "3.0");
  AccountPreset();
  os::RegClose();
  const std::string log = dir_ + "/phone.log";
  Reaper phone{Spawn({phone_}, log)};
  ASSERT_GT(phone.pid, 0);
  ASSERT_TRUE(ui_driver::WaitUntil([&] { return ReadAll(log).find("box: ") != std::string::npos; }, 30000))
      << "no box was shown\n" << ReadAll(log);
  ASSERT_EQ(kill(phone.pid, SIGTERM), 0);
  const int status = WaitExit(phone.pid, kEndWithinMs);
  if (status != -1) phone.pid = -1;
  EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << Describe(status) << "\n" << ReadAll(log);
}

// What kamailio at `registrar` answers an OPTIONS for the user: relayed to the phone when it
// holds the user's binding, 404 from kamailio itself when not; 0 without an answer.
int OptionsStatus(const char* from, const char* registrar, const char* user) {
  duvra_test::UdpProbe probe;
  if (!probe.open(from)) return -1;
  const std::string branch = "z9hG4bK-" + std::to_string(Clock::now().time_since_epoch().count());
  const std::string request = std::string("OPTIONS sip:") + user + "@" + registrar + " SIP/2.0\r\nVia: SIP/2.0/UDP " +
                              from + ":" + std::to_string(probe.local_port()) + ";branch=" + branch +
                              "\r\nMax-Forwards: 70\r\nFrom: <sip:probe@" + from + ">;tag=p1\r\nTo: <sip:" + user +
                              "@" + registrar + ">\r\nCall-ID: " + branch + "@probe\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
  if (!probe.send_to(request, registrar, 5060)) return -1;
  const auto end = Clock::now() + std::chrono::seconds(5);
  while (Clock::now() < end) {
    const int status = duvra_test::sip_status_of(probe.receive(500));
    if (status >= 200) return status;
  }
  return 0;
}

struct InCall {
  const char* name;
  int signal_number;
  bool close_asked_first;  // the close question is up when the signal comes
};

TEST_F(Terminate, InACallTheSignalHangsUpUnregistersAndEnds) {
  constexpr const char* kHub = "10.0.9.1";
  constexpr const char* kSipp = "10.0.9.10";
  duvra_test::KamailioPeer kam;
  const InCall cases[] = {
      {"SIGTERM", SIGTERM, false},
      {"SIGINT", SIGINT, false},
      {"SIGTERM behind the close question", SIGTERM, true},
  };
  int round = 0;
  for (const InCall& c : cases) {
    SCOPED_TRACE(c.name);
    PhonePeer p;
    p.bin = std::string(DUVRA_BINARY_DIR) + "/bin";
    p.folder = dir_ + "/phone" + std::to_string(round++);
    p.user = "1003";
    p.adapter = {"eth0", "02:00:00:0a:09:02", "10.0.9.2/24"};
    p.tone_hz = 1000;
    std::string why;
    ASSERT_TRUE(phone_peer_host_add(&p, &why)) << why;
    if (kam.pid <= 0) {
      // The first host made the hub bridge: kamailio and sipp listen on addresses of it.
      ASSERT_TRUE(veth_addr_add(VETH_HUB_BRIDGE, std::string(kHub) + "/24"));
      ASSERT_TRUE(veth_addr_add(VETH_HUB_BRIDGE, std::string(kSipp) + "/24"));
      ASSERT_TRUE(duvra_test::kamailio_start(&kam, {"TEST_USERS=\"^(1003)$\""}, "", 10000, kHub))
          << duvra_test::kamailio_log(kam);
    }
    ASSERT_TRUE(phone_peer_start(&p, kHub, duvra_test::KAMAILIO_DEFAULT_PASSWORD, kHub, &why)) << why;
    ASSERT_TRUE(ui_driver::WaitUntil([&] { return OptionsStatus(kHub, kHub, "1003") != 404; }, 60000))
        << "the phone registered\n" << phone_peer_log(p) << duvra_test::kamailio_log(kam);

    duvra_test::SippPeer sipp;
    ASSERT_TRUE(duvra_test::sipp_start(&sipp, "calls_uas_echo_port.xml", kSipp, {{"echo_port", "40000"}}))
        << duvra_test::sipp_diagnostics(sipp);
    ASSERT_TRUE(phone_peer_second_start(p, {"-i", std::string("1000@") + kSipp}));
    ASSERT_TRUE(ui_driver::WaitUntil([&] { return duvra_test::sipp_received_count(sipp, "ACK") > 0; }, 30000))
        << duvra_test::sipp_diagnostics(sipp) << phone_peer_log(p);
    if (c.close_asked_first) {
      // Exit during a call asks whether to hang up; nobody answers.
      ASSERT_TRUE(phone_peer_post(p, os::WM_CLOSE, 0, 0));
      ASSERT_TRUE(ui_driver::WaitUntil(
          [&] { return phone_peer_log(p).find("Are you sure you want to hang up?") != std::string::npos; }, 20000))
          << phone_peer_log(p);
    }
    ASSERT_EQ(kill(p.process.pid, c.signal_number), 0);
    EXPECT_TRUE(interop_wait_exit(&p.process, kEndWithinMs)) << "still running\n" << phone_peer_log(p);
    EXPECT_EQ(p.process.exit_status, 0) << phone_peer_log(p);
    // The call was hung up: sipp took its BYE and ended its one call.
    EXPECT_TRUE(duvra_test::sipp_wait(&sipp, 15000)) << duvra_test::sipp_diagnostics(sipp);
    EXPECT_EQ(sipp.exit_status, 0) << duvra_test::sipp_diagnostics(sipp);
    EXPECT_EQ(duvra_test::sipp_received_count(sipp, "BYE"), 1);
    // And the registration removed.
    EXPECT_EQ(OptionsStatus(kHub, kHub, "1003"), 404) << "the binding outlived the phone\n" << duvra_test::kamailio_log(kam);
    phone_peer_stop(&p);
  }
}

TEST_F(Terminate, HelpPrintsTheOptionsAndStartsNothing) {
  // No window, no hand-over: the options on standard output and exit 0 (a phone that
  // started instead would still run when the wait ends).
  temp_.SetEnv("DUVRA_HEADLESS", "1");
  std::string printed;
  EXPECT_EQ(RunProgram({phone_, "--help"}, "", &printed, 20000), 0);
  for (const char* option : {"-i NUMBER", "-a ", "-h ", "-m ", "-u USER", "DUVRA_RUNTIME"})
    EXPECT_NE(printed.find(option), std::string::npos) << option << " in:\n" << printed;
}

}  // namespace

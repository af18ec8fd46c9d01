// Start-up of the phone program, headless at 240 x 320, as a configured user's phone starts:
// its account is in the registry (user, proxy and registrar with their ports; registration
// off), so start-up ends at the main screen and not in the first-setup Options dialog. Both
// run in a network namespace the program makes, with one Ethernet-type adapter as on a LAN,
// so the phone's SIP port is never the host's.
//  - MainScreenFirstPaint: from the main window's creation to the main screen painted (the
//    controls built from the skin, every start-up stage run with communication started, every
//    paint done). The splash wait and the settings load before the window are not counted.
//  - IdleResidentMemory: the resident memory of the real program (bin/duvra) once its
//    start-up has ended (its final status text written; communication started) and the
//    figure has settled, as the counter "rss_kB" (goal: under 8 MB; baresip 1.0 idles at
//    about 7.7 MB).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "app/comm/comm.h"
#include "app/entry.h"
#include "app/settings.h"
#include "app/startup.h"
#include "app/state.h"
#include "os/registry/registry.h"
#include "os/user/window.h"
#include "platform/registry.h"
#include "tests/support/temp_root.h"
#include "tests/support/app_setup.h"
#include "tests/support/veth_net.h"

extern char** environ;

namespace {

constexpr const char* kPhoneAddress = "10.0.9.2";

// The account a phone set up once keeps in its registry.
void account_preset() {
  app_phone::account_write(u"1003", u"10.0.9.3",
                           {{u"szSIPportReg", u"5060"}, {u"szSIPportProxy", u"5060"}, {u"szSIPttl", u"600"},
                            {u"bSIPregEna", 0u}});
}

// The namespace and its adapter; false (with the reason in why) when they cannot be made.
bool network_enter(std::string* why) {
  static bool made = false;
  if (made) return true;
  if (!veth_net_entered() && !veth_net_enter(why)) return false;
  if (!app_phone::adapter_add("02:00:00:0a:09:02", kPhoneAddress, why)) return false;
  made = true;
  return true;
}

// Serves the phone's messages until start-up has ended (its final stage, or a failed one)
// and the queue is empty, within a deadline: paint follows the posted messages, so an empty
// queue after the final stage means the screen is drawn. false when the deadline passed.
bool pump_until_started(int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  os::MSG msg{};
  while (std::chrono::steady_clock::now() < deadline) {
    if (os::PeekMessage(&msg, nullptr, 0, 0, os::PM_REMOVE)) {
      if (msg.message == os::WM_QUIT) return false;
      os::TranslateMessage(&msg);
      os::DispatchMessage(&msg);
      continue;
    }
    const int stage = g_app.stage.load();
    if (stage == QX_STAGE_FINAL || stage == QX_STAGE_FAILED) return true;
    os::MsgWaitForMultipleObjectsEx(0, nullptr, 10, os::QS_ALLINPUT, 0);
  }
  return false;
}

void close_phone(os::HWND window) {
  os::PostMessage(window, os::WM_CLOSE, 0, 0);
  os::MSG msg{};
  for (int i = 0; i < 100000 && os::GetMessage(&msg, nullptr, 0, 0); ++i) {
    os::TranslateMessage(&msg);
    os::DispatchMessage(&msg);
  }
  qxInstanceRelease();
}

void MainScreenFirstPaint(benchmark::State& state) {
  std::string why;
  if (!network_enter(&why)) {
    state.SkipWithError(("no network namespace: " + why).c_str());
    return;
  }
  TempRoot root;
  root.SetEnv("DUVRA_HEADLESS", "1");
  root.SetEnv("DUVRA_AUDIO", "null");
  account_preset();
  os::ScreenSetup(240, 320, 96, false);
  qxCommLinkInstall();
  for (auto _ : state) {
    state.PauseTiming();
    if (!qxStartupPrepare(0, u"")) {
      state.SkipWithError("start-up preparation failed");
      break;
    }
    state.ResumeTiming();
    os::HWND window = qxMainWindowCreate(0);
    const bool started = window != nullptr && pump_until_started(30000);
    os::ScreenUpdate();
    state.PauseTiming();
    if (!started || g_app.stage != QX_STAGE_FINAL) {
      state.SkipWithError(started ? "start-up failed" : "the main screen did not come up in 30 s");
      if (window != nullptr) close_phone(window);
      break;
    }
    close_phone(window);
    state.ResumeTiming();
  }
  qxCommLinkSet(nullptr);
}
BENCHMARK(MainScreenFirstPaint)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

long rss_kb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

void IdleResidentMemory(benchmark::State& state) {
  std::string why;
  if (!network_enter(&why)) {
    state.SkipWithError(("no network namespace: " + why).c_str());
    return;
  }
  TempRoot root;
  account_preset();
  os::RegClose();  // the program opens the registry file itself
  root.SetEnv("DUVRA_AUDIO", "null");
  root.SetEnv("DUVRA_SCREEN", "240x320");
  root.SetEnv("DISPLAY", nullptr);
  root.SetEnv("WAYLAND_DISPLAY", nullptr);
  std::string program = std::string(DUVRA_BINARY_DIR) + "/bin/duvra";
  const std::string errors = root.root() + "/../duvra.stderr";
  long rss = -1;
  for (auto _ : state) {
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
      state.SkipWithError("cannot start bin/duvra");
      break;
    }
    // The phone is idle once its main window is up, start-up has ended (the final status
    // text, which a headless phone also writes to standard error: communication started and
    // the libraries it loads are in) and its memory has settled; each polled with a deadline.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    os::HWND window = nullptr;
    while (window == nullptr && std::chrono::steady_clock::now() < deadline) {
      window = os::FindWindow(u"ZenvaroDuvra", nullptr);
      if (window == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    bool started = false;
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (window != nullptr && !started && std::chrono::steady_clock::now() < deadline) {
      std::ifstream log(errors);
      std::string line;
      while (!started && std::getline(log, line))
        started = line.find("status: registration pending or failed") != std::string::npos;
      if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    long last = -1;
    for (int i = 0; i < 40 && window != nullptr && started; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      long now = rss_kb(pid);
      if (now == last) break;
      last = now;
    }
    rss = last;
    // DUVRA_BENCH_SMAPS=<file> keeps the idle phone's memory map, to see where it goes.
    if (const char* keep = std::getenv("DUVRA_BENCH_SMAPS"); keep != nullptr && window != nullptr) {
      std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
      std::ofstream out(keep);
      out << in.rdbuf();
    }
    if (window != nullptr) os::PostMessage(window, os::WM_CLOSE, 0, 0);
    int status = 0;
    for (int i = 0; i < 100 && waitpid(pid, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (waitpid(pid, &status, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    if (window == nullptr || !started) {
      std::ifstream log(errors);
      std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
      std::fprintf(stderr, "bin/duvra's standard error:\n%s\n", text.c_str());
      state.SkipWithError(window == nullptr ? "bin/duvra showed no main window" : "bin/duvra's start-up did not end");
      break;
    }
  }
  state.counters["rss_kB"] = static_cast<double>(rss);
  state.counters["baresip_idle_kB"] = 7700;
}
BENCHMARK(IdleResidentMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();

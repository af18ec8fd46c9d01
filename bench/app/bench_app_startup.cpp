// Start-up of the phone program, headless at 240 x 320:
//  - MainScreenFirstPaint: from the main window's creation to the main screen painted (the
//    controls built from the skin, start-up ended, every paint done). The splash wait and
//    the settings load before the window are not counted.
//  - IdleResidentMemory: the resident memory of the real program (bin/duvra) once its main
//    screen is up, as the counter "rss_kB" (goal: under 8 MB; baresip 1.0 idles at about
//    7.7 MB).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "app/entry.h"
#include "app/state.h"
#include "os/window.h"
#include "tests/support/temp_root.h"

extern char** environ;

namespace {

void pump_until_idle() {
  os::MSG msg{};
  // Start-up ends with the final stage; paint follows the posted messages, so an empty
  // queue after that means the screen is drawn.
  for (int i = 0; i < 100000; ++i) {
    if (os::PeekMessage(&msg, nullptr, 0, 0, os::PM_REMOVE)) {
      if (msg.message == os::WM_QUIT) return;
      os::TranslateMessage(&msg);
      os::DispatchMessage(&msg);
      continue;
    }
    if (g_app.stage == QX_STAGE_FINAL) return;
    os::MsgWaitForMultipleObjectsEx(0, nullptr, 10, os::QS_ALLINPUT, 0);
  }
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
  TempRoot root;
  os::ScreenSetup(240, 320, 96, false);
  for (auto _ : state) {
    state.PauseTiming();
    if (!qxStartupPrepare(0, u"")) {
      state.SkipWithError("start-up preparation failed");
      break;
    }
    state.ResumeTiming();
    os::HWND window = qxMainWindowCreate(0);
    pump_until_idle();
    os::ScreenUpdate();
    state.PauseTiming();
    if (window == nullptr || g_app.stage != QX_STAGE_FINAL) {
      state.SkipWithError("the main screen did not come up");
      break;
    }
    close_phone(window);
    state.ResumeTiming();
  }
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
  TempRoot root;
  root.SetEnv("DUVRA_SCREEN", "240x320");
  root.SetEnv("DISPLAY", nullptr);
  root.SetEnv("WAYLAND_DISPLAY", nullptr);
  std::string program = std::string(DUVRA_BINARY_DIR) + "/bin/duvra";
  long rss = -1;
  for (auto _ : state) {
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
      state.SkipWithError("cannot start bin/duvra");
      break;
    }
    // The phone is idle once its main window is up and its memory has settled; poll the
    // window (found across processes) and then the resident size, each with a deadline.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    os::HWND window = nullptr;
    while (window == nullptr && std::chrono::steady_clock::now() < deadline) {
      window = os::FindWindow(u"ZenvaroDuvra", nullptr);
      if (window == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    long last = -1;
    for (int i = 0; i < 40 && window != nullptr; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      long now = rss_kb(pid);
      if (now == last) break;
      last = now;
    }
    rss = last;
    if (window != nullptr) os::PostMessage(window, os::WM_CLOSE, 0, 0);
    int status = 0;
    for (int i = 0; i < 100 && waitpid(pid, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (waitpid(pid, &status, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    if (window == nullptr) {
      state.SkipWithError("bin/duvra showed no main window");
      break;
    }
  }
  state.counters["rss_kB"] = static_cast<double>(rss);
  state.counters["baresip_idle_kB"] = 7700;
}
BENCHMARK(IdleResidentMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();

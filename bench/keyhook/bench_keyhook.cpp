// One key down through the hook and on to the window: the library with three callbacks
// (the first two pass, the third passes too so the key reaches the window), and the window
// layer's bare hook that calls three plain functions. The difference is the library's cost
// per key: its mutex and its list walk.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "keyhook/keyhook.h"
#include "os/user/window.h"

namespace {

int g_calls = 0;
int g_keys = 0;

int32_t Pass(void*, int32_t, uint32_t, intptr_t) {
  ++g_calls;
  return 0;
}

os::LRESULT Window(os::HWND w, os::UINT m, os::WPARAM wp, os::LPARAM lp) {
  if (m == os::WM_KEYDOWN) ++g_keys;
  return os::DefWindowProc(w, m, wp, lp);
}

os::HHOOK g_bare = nullptr;
os::LRESULT BareHook(int code, os::WPARAM wp, os::LPARAM lp) {
  if (code >= 0) {
    Pass(nullptr, code, static_cast<uint32_t>(wp), lp);
    Pass(nullptr, code, static_cast<uint32_t>(wp), lp);
    Pass(nullptr, code, static_cast<uint32_t>(wp), lp);
  }
  return os::CallNextHookEx(g_bare, code, wp, lp);
}

struct Setup {
  os::HWND window = nullptr;
  Setup() {
    const std::string base = (std::filesystem::temp_directory_path() / "duvra-bench-keyhook").string();
    std::filesystem::create_directories(base + "/root");
    std::filesystem::create_directories(base + "/run");
    setenv("DUVRA_ROOT", (base + "/root").c_str(), 1);
    setenv("DUVRA_RUNTIME", (base + "/run").c_str(), 1);
    os::WNDCLASS wc;
    wc.lpfnWndProc = Window;
    wc.lpszClassName = u"BenchKeys";
    os::RegisterClass(&wc);
    window = os::CreateWindowEx(0, u"BenchKeys", u"", os::WS_VISIBLE | os::WS_POPUP, 0, 0, 10, 10,
                                nullptr, nullptr, nullptr, nullptr);
    os::SetActiveWindow(window);
    os::SetFocus(window);
  }
};

Setup& S() {
  static Setup s;
  return s;
}

// Presses a key and pumps until the window has it (bounded).
void OneKey(benchmark::State& state) {
  const int before = g_keys;
  os::InjectKey('K', true);
  os::MSG msg;
  for (int i = 0; i < 100 && g_keys == before; ++i) {
    while (os::PeekMessage(&msg, nullptr, 0, 0, os::PM_REMOVE)) os::DispatchMessage(&msg);
  }
  if (g_keys == before) state.SkipWithError("key lost");
  os::InjectKey('K', false);
  while (os::PeekMessage(&msg, nullptr, 0, 0, os::PM_REMOVE)) os::DispatchMessage(&msg);
}

void BM_KeyThroughLibraryThreeCallbacks(benchmark::State& state) {
  S();
  int users[3];
  for (int& u : users) qxKeyHookAdd(&Pass, &u);
  for (auto _ : state) OneKey(state);
  for (int& u : users) qxKeyHookRemove(&Pass, &u);
  state.counters["callbacks_per_key"] =
      benchmark::Counter(static_cast<double>(g_calls) / static_cast<double>(state.iterations() * 2));
  g_calls = 0;
}
BENCHMARK(BM_KeyThroughLibraryThreeCallbacks);

void BM_KeyThroughBareHookReference(benchmark::State& state) {
  S();
  g_bare = os::SetWindowsHookEx(os::WH_KEYBOARD_LL, &BareHook, nullptr, 0);
  for (auto _ : state) OneKey(state);
  os::UnhookWindowsHookEx(g_bare);
  g_bare = nullptr;
  g_calls = 0;
}
BENCHMARK(BM_KeyThroughBareHookReference);

}  // namespace

BENCHMARK_MAIN();

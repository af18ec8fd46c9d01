// Hot keys of the phone when the keyboard hook cannot be installed: this program's own
// qxKeyHookAdd stands in for a library whose hook the system refuses. Per model the phone
// takes the application button (key B) and the function keys of its model (F3, F4, F6, F7 on
// models 100 to 102; F3 and F4 on 103, 120 and 130), and gives every one back when the key
// input is removed; the running phone gives them back when it closes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "app/hwkeys.h"
#include "app/state.h"
#include "app_fixture.h"
#include "keyhook/keyhook.h"
#include "os/kernel/core.h"
#include "os/kernel/library.h"
#include "os/user/window.h"
#include "tests/support/comm_fake.h"

namespace {

std::atomic<int> g_hook_adds{0}, g_hook_removes{0};

}  // namespace

// The hook cannot be installed here (the system's refusal, as the library reports it).
int qxKeyHookAdd(KeyHookCallback, void*) {
  ++g_hook_adds;
  os::SetLastError(os::ERROR_INVALID_PARAMETER);
  return 0;
}

int qxKeyHookRemove(KeyHookCallback, void*) {
  ++g_hook_removes;
  os::SetLastError(os::ERROR_SUCCESS);
  return 1;
}

namespace {

constexpr uint32_t VK_F3 = 0x72, VK_F4 = 0x73, VK_F6 = 0x75, VK_F7 = 0x76;
constexpr uint32_t MOD_WIN = 8;

std::vector<uint32_t> g_freed;  // keys freed from the shell (coredll's UnregisterFunc1)
int FakeUnregisterFunc1(uint32_t, uint32_t vk) {
  g_freed.push_back(vk);
  return 1;
}

os::LRESULT Plain(os::HWND w, os::UINT m, os::WPARAM wp, os::LPARAM lp) { return os::DefWindowProc(w, m, wp, lp); }

// A second window of the process: it can take a key with MOD_WIN only while nobody holds it.
os::HWND g_other = nullptr;
bool held(uint32_t vk) {
  if (!os::RegisterHotKey(g_other, 999, MOD_WIN, vk)) return true;
  os::UnregisterHotKey(g_other, 999);
  return false;
}

struct Row {
  const char* oem;
  int model;
  uint32_t key_b;  // 0: the model has no row
  std::vector<uint32_t> function_keys;
};

const Row kRows[] = {
    {"PH20B", 100, 0xC8, {VK_F3, VK_F4, VK_F6, VK_F7}},
    {"PH20A2", 101, 0xC8, {VK_F3, VK_F4, VK_F6, VK_F7}},
    {"PH20A3", 102, 0xC8, {VK_F3, VK_F4, VK_F6, VK_F7}},
    {"PA10A1", 103, 0xC5, {VK_F3, VK_F4}},
    {"SAMSUNG SPH-i730", 120, 0xC1, {VK_F3, VK_F4}},
    {"BenQ P50", 130, 0, {VK_F3, VK_F4}},
    {"SYMBOL MC50", 50, 0xC1, {}},
    {"HP iPAQ h6315", 36, 0xC3, {}},
};

class HotKeysNoHook : public AppRootTest {
 protected:
  void SetUp() override {
    os::WNDCLASS wc;
    wc.lpfnWndProc = Plain;
    wc.lpszClassName = u"HotKeyProbe";
    os::RegisterClass(&wc);
    g_other = os::CreateWindowEx(0, u"HotKeyProbe", u"", os::WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                                 nullptr);
    const os::FakeExport exports[] = {{"UnregisterFunc1", reinterpret_cast<void*>(&FakeUnregisterFunc1)}};
    os::RegisterFakeLibrary("coredll.dll", exports, 1);
    g_freed.clear();
    g_hook_adds = g_hook_removes = 0;
  }
  void TearDown() override {
    os::UnregisterFakeLibrary("coredll.dll");
    os::DestroyWindow(g_other);
  }
};

TEST_F(HotKeysNoHook, EachModelTakesItsKeysAndGivesThemAllBack) {
  const uint32_t all[] = {VK_F3, VK_F4, VK_F6, VK_F7, 0xC1, 0xC3, 0xC5, 0xC8};
  for (const Row& r : kRows) {
    SCOPED_TRACE(r.oem);
    temp_.SetEnv("DUVRA_DEVICE_OEM", r.oem);
    g_app.device_model = r.model;
    os::HWND window = os::CreateWindowEx(0, u"HotKeyProbe", u"", os::WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                         nullptr, nullptr);
    g_freed.clear();
    qxKeyInputInstall(window);
    EXPECT_EQ(g_app.key_hook_installed, 0);
    std::vector<uint32_t> expected = r.function_keys;
    if (r.key_b != 0) expected.push_back(r.key_b);
    for (uint32_t vk : all) {
      const bool wanted = std::find(expected.begin(), expected.end(), vk) != expected.end();
      EXPECT_EQ(held(vk), wanted) << "key " << vk;
      // Every key taken was first freed from the shell.
      if (wanted) {
        EXPECT_NE(std::find(g_freed.begin(), g_freed.end(), vk), g_freed.end()) << "key " << vk;
      }
    }
    qxKeyInputRemove(window);
    for (uint32_t vk : all) EXPECT_FALSE(held(vk)) << "key " << vk << " after the removal";
    os::DestroyWindow(window);
  }
  EXPECT_EQ(g_hook_removes.load(), 0);  // no hook was installed, so none is removed
}

// The running phone (model 100) holds its keys while it runs and gives them back when it
// closes.
std::vector<uint32_t> g_held_while_running;
void close_tick(os::HWND, os::UINT, uintptr_t, os::DWORD) {
  static bool done = false;
  if (done || g_app.main_window == nullptr || g_app.stage.load() != QX_STAGE_FINAL) return;
  done = true;
  for (uint32_t vk : {VK_F3, VK_F4, VK_F6, VK_F7, 0xC8u})
    if (held(vk)) g_held_while_running.push_back(vk);
  os::PostMessage(g_app.main_window, os::WM_CLOSE, 0, 0);
}

TEST_F(HotKeysNoHook, ThePhoneGivesItsHotKeysBackWhenItCloses) {
  temp_.SetEnv("DUVRA_DEVICE_OEM", "PH20B");
  AccountPreset();
  comm_fake_install();
  EXPECT_EQ(RunEntryWithTicks(close_tick), 0);
  EXPECT_GE(g_hook_adds.load(), 1);
  EXPECT_EQ(g_held_while_running, (std::vector<uint32_t>{VK_F3, VK_F4, VK_F6, VK_F7, 0xC8}));
  for (uint32_t vk : {VK_F3, VK_F4, VK_F6, VK_F7, 0xC8u}) EXPECT_FALSE(held(vk)) << "key " << vk;
}

}  // namespace

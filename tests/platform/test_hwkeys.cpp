// Hardware keys: keys A and B of every model against the model groups, the take from the
// shell and the give-back of both keys on a few models, with a stand-in of coredll's
// UnregisterFunc1, and the menu bar's override of key 0x72.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <map>
#include <string>
#include <vector>

#include "os/kernel/library.h"
#include "os/kernel/paths.h"
#include "os/user/menu.h"
#include "os/user/window.h"
#include "platform/hwkeys.h"
#include "platform/registry.h"
#include "tests/support/temp_root.h"

namespace {

// The text in double quotes, appended piece by piece: a quote put before a temporary string
// makes GCC's optimiser see an overlapping copy that cannot happen (a false -Wrestrict at -O2).
std::u16string Quoted(const std::u16string& text) {
  std::u16string quoted(1, u'"');
  quoted += text;
  quoted += u'"';
  return quoted;
}

std::map<int, uint32_t> ExpectedKeyB() {
  std::map<int, uint32_t> m;
  auto put = [&](std::initializer_list<std::pair<int, int>> ranges, uint32_t vk) {
    for (auto [lo, hi] : ranges) {
      for (int i = lo; i <= hi; ++i) m[i] = vk;
    }
  };
  put({{0, 9}, {30, 35}, {80, 85}, {95, 96}, {103, 107}, {140, 140}, {150, 153}, {180, 180},
       {190, 190}, {200, 200}, {210, 210}, {212, 214}},
      0xC5);
  put({{37, 37}, {50, 59}, {62, 63}, {120, 120}, {125, 125}}, 0xC1);
  put({{60, 61}}, 0xC2);
  put({{36, 36}}, 0xC3);
  put({{100, 102}}, 0xC8);
  put({{90, 90}}, 0xC9);
  put({{181, 181}, {230, 230}}, 0x2A);
  put({{135, 135}}, 0);
  return m;
}

TEST(HwKeys, KeyBOfEveryModelAndNothingForModelsWithoutARow) {
  const auto expected = ExpectedKeyB();
  ASSERT_EQ(expected.size(), 66u);
  for (int model = -1; model < 300; ++model) {
    uint32_t vk = 0xDEAD;
    qxHwKeyGet(model, &vk);
    auto it = expected.find(model);
    if (it == expected.end()) {
      EXPECT_EQ(vk, 0xDEADu) << model;
      EXPECT_EQ(qxHwKeyEntry(model), nullptr) << model;
      continue;
    }
    EXPECT_EQ(vk, it->second) << model;
    const HwKeyEntry* row = qxHwKeyEntry(model);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->b.id, row->b.vk);
    EXPECT_EQ(row->a.id, row->a.vk);
    // The shell's entry is "40" and the key in two hex digits (lower case only for 0x2A).
    char name[8];
    std::snprintf(name, sizeof(name), vk == 0x2A ? "40%02x" : "40%02X", vk);
    EXPECT_EQ(std::u16string(row->b.shell_name), std::u16string(name, name + 4)) << model;
  }
}

std::vector<std::pair<uint32_t, uint32_t>> g_freed;
// Whether a hot key held the key (with g_probe_modifiers) at each free: probed by trying
// to register it for g_probe_window. The stand-in frees nothing itself, as when the shell
// does not hold the key.
std::vector<bool> g_held_at_free;
os::HWND g_probe_window = nullptr;
uint32_t g_probe_modifiers = os::MOD_WIN;
int FakeUnregisterFunc1(uint32_t modifiers, uint32_t vk) {
  g_freed.emplace_back(modifiers, vk);
  bool held = true;
  if (g_probe_window && os::RegisterHotKey(g_probe_window, 999, g_probe_modifiers, vk)) {
    os::UnregisterHotKey(g_probe_window, 999);
    held = false;
  }
  g_held_at_free.push_back(held);
  return 1;
}

os::LRESULT Plain(os::HWND w, os::UINT m, os::WPARAM wp, os::LPARAM lp) {
  return os::DefWindowProc(w, m, wp, lp);
}

struct Shell {
  TempRoot root;
  os::HWND window = nullptr;
  os::HWND other = nullptr;
  Shell() {
    os::WNDCLASS wc;
    wc.lpfnWndProc = Plain;
    wc.lpszClassName = u"HwKeyProbe";
    os::RegisterClass(&wc);
    window = os::CreateWindowEx(0, u"HwKeyProbe", u"", os::WS_POPUP, 0, 0, 10, 10, nullptr,
                                nullptr, nullptr, nullptr);
    other = os::CreateWindowEx(0, u"HwKeyProbe", u"", os::WS_POPUP, 0, 0, 10, 10, nullptr,
                               nullptr, nullptr, nullptr);
    const os::FakeExport exports[] = {
        {"UnregisterFunc1", reinterpret_cast<void*>(&FakeUnregisterFunc1)}};
    os::RegisterFakeLibrary("coredll.dll", exports, 1);
    g_freed.clear();
    g_held_at_free.clear();
    g_probe_window = other;
    g_probe_modifiers = os::MOD_WIN;
  }
  ~Shell() {
    g_probe_window = nullptr;
    os::UnregisterFakeLibrary("coredll.dll");
    os::DestroyWindow(window);
    os::DestroyWindow(other);
  }
  std::u16string Value(const char16_t* key, const char16_t* name) {
    char16_t out[300] = {};
    qxRegGetString(os::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Shell\\Keys\\", key, name,
                   u"<none>", out, sizeof(out));
    return out;
  }
  // Whether the key with MOD_WIN (or the modifiers given) is held by a hot key (another
  // window cannot take it).
  bool Held(uint32_t vk, uint32_t modifiers = os::MOD_WIN) {
    if (!os::RegisterHotKey(other, 999, modifiers, vk)) return true;
    os::UnregisterHotKey(other, 999);
    return false;
  }
};

TEST(HwKeys, TakeAndGiveBackPerModel) {
  const struct {
    const char* oem;
    uint32_t vk;
    const char16_t* entry;
  } rows[] = {
      {"SYMBOL MC50", 0xC1, u"40C1"},
      {"HP iPAQ h6315", 0xC3, u"40C3"},
      {"Hand Held Products", 0x2A, u"402a"},
      {"Qelva Q1", 0, u"4000"},
      {"Unknown Maker", 0xC5, u"40C5"},  // model 0
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.oem);
    Shell shell;
    shell.root.SetEnv("DUVRA_DEVICE_OEM", r.oem);
    qxRegSetString(os::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Shell\\Keys\\", r.entry,
                   u"ResetCmd", u"\\Windows\\calendar.exe");
    qxHwKeyTake(nullptr, shell.window, 1);
    EXPECT_EQ(shell.Value(r.entry, u"Default"), Quoted(os::ModuleFileName()));
    ASSERT_EQ(g_freed.size(), 1u);
    EXPECT_EQ(g_freed[0], std::make_pair(uint32_t{os::MOD_WIN}, r.vk));
    EXPECT_TRUE(shell.Held(r.vk));

    qxHwKeyTake(nullptr, shell.window, 0);
    EXPECT_EQ(shell.Value(r.entry, u"Default"), u"\\Windows\\calendar.exe");
    EXPECT_EQ(shell.Value(r.entry, u"WndCls"), u"");
    // Freed before it is taken; given back: freed once unregistered, then registered and
    // freed once more; the window's registration then goes too.
    ASSERT_EQ(g_freed.size(), 3u);
    for (const auto& freed : g_freed) EXPECT_EQ(freed, std::make_pair(uint32_t{os::MOD_WIN}, r.vk));
    EXPECT_EQ(g_held_at_free, (std::vector<bool>{false, false, true}));
    EXPECT_FALSE(shell.Held(r.vk));
  }
}

TEST(HwKeys, ModelWithoutARowTakesNothingAndMissingCoredllStillRegisters) {
  {
    Shell shell;
    shell.root.SetEnv("DUVRA_DEVICE_OEM", "BenQ P50");  // model 130: no row
    qxHwKeyTake(nullptr, shell.window, 1);
    EXPECT_TRUE(g_freed.empty());
    EXPECT_FALSE(shell.Held(0xC5));
    EXPECT_EQ(shell.Value(u"40C5", u"Default"), u"<none>");
  }
  Shell shell;
  os::UnregisterFakeLibrary("coredll.dll");
  shell.root.SetEnv("DUVRA_DEVICE_OEM", "SYMBOL MC50");
  qxHwKeyTake(nullptr, shell.window, 1);
  EXPECT_TRUE(shell.Held(0xC1));
  qxHwKeyTake(nullptr, shell.window, 0);
  EXPECT_FALSE(shell.Held(0xC1));
}

// A program that exits with the key still taken gives it back to the shell as it ends.
TEST(HwKeys, KeyStillTakenAtExitIsGivenBack) {
  TempRoot root;
  root.SetEnv("DUVRA_DEVICE_OEM", "SYMBOL MC50");
  pid_t pid = fork();
  if (pid == 0) {
    // The child opens the registry itself, after the fork.
    qxRegSetString(os::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Shell\\Keys\\", u"40C1",
                   u"ResetCmd", u"\\Windows\\calendar.exe");
    os::WNDCLASS wc;
    wc.lpfnWndProc = Plain;
    wc.lpszClassName = u"HwKeyExit";
    os::RegisterClass(&wc);
    os::HWND window = os::CreateWindowEx(0, u"HwKeyExit", u"", os::WS_POPUP, 0, 0, 10, 10,
                                         nullptr, nullptr, nullptr, nullptr);
    qxHwKeyTake(nullptr, window, 1);
    char16_t taken[300] = {};
    qxRegGetString(os::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Shell\\Keys\\", u"40C1",
                   u"Default", u"", taken, sizeof(taken));
    std::exit(taken[0] == u'"' ? 0 : 3);
  }
  int status = -1;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  char16_t out[300] = {};
  qxRegGetString(os::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Shell\\Keys\\", u"40C1",
                 u"Default", u"<none>", out, sizeof(out));
  EXPECT_EQ(std::u16string(out), u"\\Windows\\calendar.exe");
  qxRegGetString(os::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Shell\\Keys\\", u"40C1",
                 u"WndCls", u"<none>", out, sizeof(out));
  EXPECT_EQ(std::u16string(out), u"");
}

}  // namespace

namespace {

std::map<int, uint32_t> ExpectedKeyA() {
  std::map<int, uint32_t> m;
  auto put = [&](std::initializer_list<std::pair<int, int>> ranges, uint32_t vk) {
    for (auto [lo, hi] : ranges) {
      for (int i = lo; i <= hi; ++i) m[i] = vk;
    }
  };
  put({{0, 9}, {30, 30}, {32, 35}, {50, 51}, {58, 59}, {62, 62}, {80, 85}, {103, 103}, {120, 120},
       {140, 140}, {151, 152}, {180, 180}},
      0xC5);
  put({{31, 31}, {104, 104}, {106, 107}}, 0xC4);
  put({{36, 36}, {105, 105}, {153, 153}}, 0xC3);
  put({{37, 37}}, 0xC2);
  put({{60, 60}, {125, 125}}, 0xC1);
  put({{55, 55}, {200, 200}}, 0xC6);
  put({{90, 90}}, 0xC9);
  put({{100, 102}}, 0xC8);
  put({{95, 96}, {190, 190}, {210, 210}, {212, 214}}, 0x71);
  put({{52, 52}}, 0x7E);
  put({{53, 53}}, 0x77);
  put({{54, 54}}, 0x27);
  put({{56, 56}}, 0x79);
  put({{57, 57}}, 0x7D);
  put({{63, 63}}, 0x40);
  put({{61, 61}}, 0x72);
  put({{150, 150}}, 0x1B);
  put({{181, 181}, {230, 230}}, 0x2A);
  put({{135, 135}}, 0);
  return m;
}

// The WM_HOTKEY messages waiting for the window: (id, lParam).
std::vector<std::pair<os::WPARAM, os::LPARAM>> HotKeys(os::HWND window) {
  std::vector<std::pair<os::WPARAM, os::LPARAM>> out;
  os::MSG msg;
  while (out.size() < 16 && os::PeekMessage(&msg, window, os::WM_HOTKEY, os::WM_HOTKEY, os::PM_REMOVE))
    out.emplace_back(msg.wParam, msg.lParam);
  return out;
}

}  // namespace

TEST(HwKeys, KeyAOfEveryModel) {
  const auto expected = ExpectedKeyA();
  ASSERT_EQ(expected.size(), 66u);
  for (int model = -1; model < 300; ++model) {
    auto it = expected.find(model);
    if (it == expected.end()) {
      EXPECT_EQ(qxHwKeyAIs(model, 0), 0) << model;
      EXPECT_EQ(qxHwKeyAIs(model, 0xC5), 0) << model;
      continue;
    }
    EXPECT_EQ(qxHwKeyAIs(model, it->second), 1) << model;
    EXPECT_EQ(qxHwKeyAIs(model, it->second ^ 0x01), 0) << model;
    EXPECT_EQ(qxHwKeyAIs(model, qxHwKeyEntry(model)->a.vk), 1) << model;
  }
}

TEST(HwKeys, KeyATakeAndGiveBackHearTheRelease) {
  const struct {
    const char* oem;
    int override_key;
    uint32_t id;
    uint32_t vk;
    const char16_t* entry;
  } rows[] = {
      {"SYMBOL MC50", 0, 0xC5, 0xC5, u"40C5"},           // model 50
      {"SYMBOL MC50", 1, 0x99, 0x72, u"40C5"},           // the row's entry, another key
      {"HP iPAQ h6315", 0, 0xC3, 0xC3, u"40C3"},         // model 36
      {"Hand Held Products", 0, 0x2A, 0x2A, u"402a"},    // model 181
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.oem);
    Shell shell;
    g_probe_modifiers = os::MOD_KEYUP;  // key A is registered without MOD_WIN
    shell.root.SetEnv("DUVRA_DEVICE_OEM", r.oem);
    qxRegSetString(os::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Shell\\Keys\\", r.entry,
                   u"ResetCmd", u"\\Windows\\calendar.exe");
    qxHwKeyATake(nullptr, shell.window, 1, r.override_key, r.id, r.vk);
    EXPECT_EQ(shell.Value(r.entry, u"Default"), Quoted(os::ModuleFileName()));
    ASSERT_EQ(g_freed.size(), 1u);
    EXPECT_EQ(g_freed[0], std::make_pair(uint32_t{os::MOD_WIN}, r.vk));
    // Press and release both reach the window, the release marked MOD_KEYUP.
    os::InjectKey(r.vk, true);
    os::InjectKey(r.vk, false);
    auto keys = HotKeys(shell.window);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0], std::make_pair(os::WPARAM{r.id}, os::MAKELPARAM(0, static_cast<int>(r.vk))));
    EXPECT_EQ(keys[1], std::make_pair(os::WPARAM{r.id}, os::MAKELPARAM(os::MOD_KEYUP, static_cast<int>(r.vk))));

    qxHwKeyATake(nullptr, shell.window, 0, r.override_key, r.id, r.vk);
    EXPECT_EQ(shell.Value(r.entry, u"Default"), u"\\Windows\\calendar.exe");
    EXPECT_EQ(shell.Value(r.entry, u"WndCls"), u"");
    // The give-back frees the key, registers it and frees it once more; the free names
    // MOD_WIN, which does not drop this MOD_KEYUP registration, so the window's own
    // unregistration ends the hold and the key is free for others.
    ASSERT_EQ(g_freed.size(), 3u);
    for (const auto& freed : g_freed) EXPECT_EQ(freed, std::make_pair(uint32_t{os::MOD_WIN}, r.vk));
    EXPECT_EQ(g_held_at_free, (std::vector<bool>{false, false, true}));
    EXPECT_FALSE(shell.Held(r.vk, os::MOD_KEYUP));
    os::InjectKey(r.vk, true);
    os::InjectKey(r.vk, false);
    EXPECT_TRUE(HotKeys(shell.window).empty());
  }
  {
    // Without coredll's function nothing is freed, and the key is given back all the same.
    Shell shell;
    os::UnregisterFakeLibrary("coredll.dll");
    shell.root.SetEnv("DUVRA_DEVICE_OEM", "SYMBOL MC50");
    qxHwKeyATake(nullptr, shell.window, 1, 0, 0, 0);
    EXPECT_TRUE(shell.Held(0xC5, os::MOD_KEYUP));
    qxHwKeyATake(nullptr, shell.window, 0, 0, 0, 0);
    EXPECT_TRUE(g_freed.empty());
    EXPECT_FALSE(shell.Held(0xC5, os::MOD_KEYUP));
  }
  // A model without a row takes nothing.
  Shell shell;
  shell.root.SetEnv("DUVRA_DEVICE_OEM", "BenQ P50");
  qxHwKeyATake(nullptr, shell.window, 1, 1, 0x72, 0x72);
  EXPECT_TRUE(g_freed.empty());
  os::InjectKey(0x72, true);
  os::InjectKey(0x72, false);
  EXPECT_TRUE(HotKeys(shell.window).empty());
}

TEST(HwKeys, MenuBarHandsKey72ToItsWindow) {
  Shell shell;
  EXPECT_EQ(qxHwKeyMenuBarOverride(nullptr), 0);
  EXPECT_EQ(qxHwKeyMenuBarOverride(shell.other), 0);  // not a menu bar
  os::SHMENUBARINFO info;
  info.hwndParent = shell.window;
  info.dwFlags = os::SHCMBF_EMPTYBAR;
  ASSERT_TRUE(os::SHCreateMenuBar(&info));
  ASSERT_NE(info.hwndMB, nullptr);
  EXPECT_EQ(os::MenuBarKeyFlags(info.hwndMB, 0x72), 0u);
  EXPECT_EQ(qxHwKeyMenuBarOverride(info.hwndMB), 1);
  EXPECT_EQ(os::MenuBarKeyFlags(info.hwndMB, 0x72), os::SHMBOF_NODEFAULT | os::SHMBOF_NOTIFY);
  EXPECT_EQ(qxHwKeyMenuBarOverride(info.hwndMB), 1);  // asked again: the same
  os::InjectKey(0x72, true);
  os::InjectKey(0x72, false);
  auto keys = HotKeys(shell.window);
  ASSERT_EQ(keys.size(), 2u);
  const os::WPARAM id = os::kMenuBarKeyIdBase + 0x72;
  EXPECT_EQ(keys[0], std::make_pair(id, os::MAKELPARAM(0, 0x72)));
  EXPECT_EQ(keys[1], std::make_pair(id, os::MAKELPARAM(os::MOD_KEYUP, 0x72)));
  // Requests the bar refuses, and one that takes the notice away again.
  const struct {
    os::WPARAM vk;
    os::LPARAM flags;
    os::LRESULT taken;
    os::UINT after;
  } cases[] = {
      {0, os::MAKELPARAM(1, 1), 0, os::SHMBOF_NODEFAULT | os::SHMBOF_NOTIFY},
      {0x172, os::MAKELPARAM(1, 1), 0, os::SHMBOF_NODEFAULT | os::SHMBOF_NOTIFY},
      {0x72, os::MAKELPARAM(0x10, 0x10), 0, os::SHMBOF_NODEFAULT | os::SHMBOF_NOTIFY},
      {0x72, os::MAKELPARAM(os::SHMBOF_NOTIFY, 0), 1, os::SHMBOF_NODEFAULT},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(os::SendMessage(info.hwndMB, os::SHCMBM_OVERRIDEKEY, c.vk, c.flags), c.taken) << c.vk;
    EXPECT_EQ(os::MenuBarKeyFlags(info.hwndMB, 0x72), c.after) << c.vk;
  }
  os::InjectKey(0x72, true);
  os::InjectKey(0x72, false);
  EXPECT_TRUE(HotKeys(shell.window).empty());
  // The bar's end frees the key.
  EXPECT_EQ(qxHwKeyMenuBarOverride(info.hwndMB), 1);
  EXPECT_FALSE(os::RegisterHotKey(shell.other, 998, os::MOD_KEYUP, 0x72));
  os::DestroyWindow(info.hwndMB);
  EXPECT_TRUE(os::RegisterHotKey(shell.other, 998, os::MOD_KEYUP, 0x72));
  os::UnregisterHotKey(shell.other, 998);
  HotKeys(shell.window);
}

// Hardware keys: key B of every model against the model groups, and the take from the shell
// and the give-back on a few models, with a stand-in of coredll's UnregisterFunc1.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <map>
#include <string>
#include <vector>

#include "os/kernel/library.h"
#include "os/kernel/paths.h"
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
int FakeUnregisterFunc1(uint32_t modifiers, uint32_t vk) {
  g_freed.emplace_back(modifiers, vk);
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
  }
  ~Shell() {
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
  // Whether the key with MOD_WIN is held by a hot key (another window cannot take it).
  bool Held(uint32_t vk) {
    if (!os::RegisterHotKey(other, 999, os::MOD_WIN, vk)) return true;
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
    EXPECT_FALSE(shell.Held(r.vk));
    EXPECT_GE(g_freed.size(), 2u);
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

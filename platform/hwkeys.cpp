// Hardware keys of the handheld models: the table of application buttons, the take from
// the shell as a hot key and the give-back.
#include "platform/hwkeys.h"

#include <cstdlib>
#include <iterator>
#include <string>

#include "os/kernel/library.h"
#include "os/kernel/paths.h"
#include "os/user/menu.h"
#include "platform/registry.h"

namespace {

constexpr const char16_t* kShellKeys = u"SOFTWARE\\Microsoft\\Shell\\Keys\\";

// One row per model code: (model, key A, key B); searched in order.
const HwKeyEntry kHwKeys[] = {
    {0, {0xC5, 0xC5, u"40C5"}, {0xC5, 0xC5, u"40C5"}},
    {1, {0xC5, 0xC5, u"40C5"}, {0xC5, 0xC5, u"40C5"}},
    {2, {0xC5, 0xC5, u"40C5"}, {0xC5, 0xC5, u"40C5"}},
    {3, {0xC5, 0xC5, u"40C5"}, {0xC5, 0xC5, u"40C5"}},
    {4, {0xC5, 0xC5, u"40C5"}, {0xC5, 0xC5, u"40C5"}},
    {5, {0xC5, 0xC5, u"40C5"}, {0xC5, 0xC5, u"40C5"}},
    {6, {0xC5, 0xC5, u"40C5"}, {0xC5, 0xC5, u"40C5"}},
    {7, {0xC5, 0xC5, u"40C5"}, {0xC5, 0xC5, u"40C5"}},
    {8, {0xC5, 0xC5, u"40C5"}, {0xC5, 0xC5, u"40C5"}},
    {9, {0xC5, 0xC5, u"40C5"}, {0xC5, 0xC5, u"40C5"}},
    {30, {0xC5, 0xC5, u"40C5"}, {0xC5, 0xC5, u"40C5"}},
    {31, {0xC4, 0xC4, u"40C4"}, {0xC5, 0xC5, u"40C5"}},
    {32, {0xC5, 0xC5, u"40C5"}, {0xC5, 0xC5, u"40C5"}},
    {33, {0xC5, 0xC5, u"40C5"}, {0xC5, 0xC5, u"40C5"}},
    {34, {0xC5, 0xC5, u"40C5"}, {0xC5, 0xC5, u"40C5"}},
    {35, {0xC5, 0xC5, u"40C5"}, {0xC5, 0xC5, u"40C5"}},
    {36, {0xC3, 0xC3, u"40C3"}, {0xC3, 0xC3, u"40C3"}},
    {37, {0xC2, 0xC2, u"40C2"}, {0xC1, 0xC1, u"40C1"}},
    {50, {0xC5, 0xC5, u"40C5"}, {0xC1, 0xC1, u"40C1"}},
    {51, {0xC5, 0xC5, u"40C5"}, {0xC1, 0xC1, u"40C1"}},
    {52, {0x7E, 0x7E, u"407E"}, {0xC1, 0xC1, u"40C1"}},
    {53, {0x77, 0x77, u"4077"}, {0xC1, 0xC1, u"40C1"}},
    {54, {0x27, 0x27, u"4027"}, {0xC1, 0xC1, u"40C1"}},
    {55, {0xC6, 0xC6, u"40C6"}, {0xC1, 0xC1, u"40C1"}},
    {56, {0x79, 0x79, u"40C6"}, {0xC1, 0xC1, u"40C1"}},
    {57, {0x7D, 0x7D, u"407D"}, {0xC1, 0xC1, u"40C1"}},
    {58, {0xC5, 0xC5, u"40C5"}, {0xC1, 0xC1, u"40C1"}},
    {59, {0xC5, 0xC5, u"40C5"}, {0xC1, 0xC1, u"40C1"}},
    {60, {0xC1, 0xC1, u"40C1"}, {0xC2, 0xC2, u"40C2"}},
    {61, {0x72, 0x72, u"40C5"}, {0xC2, 0xC2, u"40C2"}},
    {62, {0xC5, 0xC5, u"40C5"}, {0xC1, 0xC1, u"40C1"}},
    {63, {0x40, 0x40, u"4040"}, {0xC1, 0xC1, u"40C1"}},
    {80, {0xC5, 0xC5, u"40C5"}, {0xC5, 0xC5, u"40C5"}},
    {81, {0xC5, 0xC5, u"40C5"}, {0xC5, 0xC5, u"40C5"}},
    {82, {0xC5, 0xC5, u"40C5"}, {0xC5, 0xC5, u"40C5"}},
    {83, {0xC5, 0xC5, u"40C5"}, {0xC5, 0xC5, u"40C5"}},
    {84, {0xC5, 0xC5, u"40C5"}, {0xC5, 0xC5, u"40C5"}},
    {85, {0xC5, 0xC5, u"40C5"}, {0xC5, 0xC5, u"40C5"}},
    {90, {0xC9, 0xC9, u"40C9"}, {0xC9, 0xC9, u"40C9"}},
    {95, {0x71, 0x71, u"40C1"}, {0xC5, 0xC5, u"40C5"}},
    {96, {0x71, 0x71, u"40C1"}, {0xC5, 0xC5, u"40C5"}},
    {100, {0xC8, 0xC8, u"40C8"}, {0xC8, 0xC8, u"40C8"}},
    {101, {0xC8, 0xC8, u"40C8"}, {0xC8, 0xC8, u"40C8"}},
    {102, {0xC8, 0xC8, u"40C8"}, {0xC8, 0xC8, u"40C8"}},
    {103, {0xC5, 0xC5, u"4000"}, {0xC5, 0xC5, u"40C5"}},
    {104, {0xC4, 0xC4, u"40C4"}, {0xC5, 0xC5, u"40C5"}},
    {105, {0xC3, 0xC3, u"40C3"}, {0xC5, 0xC5, u"40C5"}},
    {106, {0xC4, 0xC4, u"40C4"}, {0xC5, 0xC5, u"40C5"}},
    {107, {0xC4, 0xC4, u"40C4"}, {0xC5, 0xC5, u"40C5"}},
    {120, {0xC5, 0xC5, u"40C5"}, {0xC1, 0xC1, u"40C1"}},
    {125, {0xC1, 0xC1, u"40C1"}, {0xC1, 0xC1, u"40C1"}},
    {135, {0x00, 0x00, u"4000"}, {0x00, 0x00, u"4000"}},
    {140, {0xC5, 0xC5, u"40C5"}, {0xC5, 0xC5, u"40C5"}},
    {150, {0x1B, 0x1B, u"40C4"}, {0xC5, 0xC5, u"40C5"}},
    {151, {0xC5, 0xC5, u"40C5"}, {0xC5, 0xC5, u"40C5"}},
    {152, {0xC5, 0xC5, u"40C5"}, {0xC5, 0xC5, u"40C5"}},
    {153, {0xC3, 0xC3, u"40C5"}, {0xC5, 0xC5, u"40C5"}},
    {180, {0xC5, 0xC5, u"40C5"}, {0xC5, 0xC5, u"40C5"}},
    {181, {0x2A, 0x2A, u"402a"}, {0x2A, 0x2A, u"402a"}},
    {190, {0x71, 0x71, u"40C1"}, {0xC5, 0xC5, u"40C5"}},
    {200, {0xC6, 0xC6, u"40C6"}, {0xC5, 0xC5, u"40C5"}},
    {210, {0x71, 0x71, u"40C1"}, {0xC5, 0xC5, u"40C5"}},
    {212, {0x71, 0x71, u"40C1"}, {0xC5, 0xC5, u"40C5"}},
    {213, {0x71, 0x71, u"40C1"}, {0xC5, 0xC5, u"40C5"}},
    {214, {0x71, 0x71, u"40C1"}, {0xC5, 0xC5, u"40C5"}},
    {230, {0x2A, 0x2A, u"402a"}, {0x2A, 0x2A, u"402a"}},
};
static_assert(std::size(kHwKeys) == 66);

using UnregisterFunc1Fn = int (*)(uint32_t modifiers, uint32_t vk);

// The key taken and not yet given back, so the program's end gives it back to the shell
// whichever way the program ends.
struct TakenKey {
  os::HWND window = nullptr;
  bool taken = false;
};
TakenKey g_taken;

void GiveBackAtExit() {
  if (g_taken.taken) qxHwKeyTake(nullptr, g_taken.window, 0);
}

}  // namespace

const HwKeyEntry* qxHwKeyEntry(DeviceModel model) {
  for (const HwKeyEntry& row : kHwKeys) {
    if (row.model == model) return &row;
  }
  return nullptr;
}

void qxHwKeyGet(DeviceModel model, uint32_t* vk) {
  const HwKeyEntry* row = qxHwKeyEntry(model);
  if (row && vk) *vk = row->b.vk;
}

void qxHotKeyFree(uint32_t vk) {
  os::HMODULE core = os::LoadLibrary("coredll.dll");
  if (!core) return;
  auto unregister = reinterpret_cast<UnregisterFunc1Fn>(os::GetProcAddress(core, "UnregisterFunc1"));
  if (unregister) unregister(os::MOD_WIN, vk);
  os::FreeLibrary(core);
}

namespace {

// Points the shell's entry of the key at this program, frees the key from the shell and
// registers it as a hot key of the window.
void TakeKey(const HwKey& key, const char16_t* shell_name, os::HWND window, os::UINT modifiers) {
  // The shell starts this program when the button is pressed while no hot key holds it.
  // Built by appending: a quote put before a temporary string makes GCC's optimiser see
  // an overlapping copy that cannot happen (a false -Wrestrict at -O2).
  std::u16string command(1, u'"');
  command += os::ModuleFileName();
  command += u'"';
  qxRegSetString(os::HKEY_LOCAL_MACHINE, kShellKeys, shell_name, u"Default", command.c_str());
  qxHotKeyFree(key.vk);
  os::RegisterHotKey(window, static_cast<int>(key.id), modifiers, key.vk);
}

// Undoes TakeKey: the hot key goes, "Default" gets the entry's "ResetCmd" back and "WndCls"
// is emptied.
void GiveBackKey(const HwKey& key, const char16_t* shell_name, os::HWND window, os::UINT modifiers) {
  os::UnregisterHotKey(window, static_cast<int>(key.id));
  char16_t reset[261] = {};
  qxRegGetString(os::HKEY_LOCAL_MACHINE, kShellKeys, shell_name, u"ResetCmd", u"", reset,
                 sizeof(reset));
  qxRegSetString(os::HKEY_LOCAL_MACHINE, kShellKeys, shell_name, u"Default", reset);
  qxRegSetString(os::HKEY_LOCAL_MACHINE, kShellKeys, shell_name, u"WndCls", u"");
  qxHotKeyFree(key.vk);
  // Registering once more and freeing it makes the shell drop any hold it kept on the key.
  // The free names MOD_WIN (not key A's MOD_KEYUP) and is missing where coredll lacks it, so
  // it cannot be relied on to drop this registration: the window undoes it itself, and
  // nothing of this program holds the button afterwards.
  os::RegisterHotKey(window, static_cast<int>(key.id), modifiers, key.vk);
  qxHotKeyFree(key.vk);
  os::UnregisterHotKey(window, static_cast<int>(key.id));
}

}  // namespace

void qxHwKeyTake(os::HINSTANCE /*module*/, os::HWND window, int take) {
  const HwKeyEntry* row = qxHwKeyEntry(qxDevModelGet());
  if (!row) return;
  if (take) {
    TakeKey(row->b, row->b.shell_name, window, os::MOD_WIN);
    static const bool hooked = std::atexit(&GiveBackAtExit) == 0;
    (void)hooked;
    g_taken = TakenKey{window, true};
    return;
  }
  g_taken = TakenKey{};
  GiveBackKey(row->b, row->b.shell_name, window, os::MOD_WIN);
}

void qxHwKeyATake(os::HINSTANCE /*module*/, os::HWND window, int take, int override_key, uint32_t id,
                  uint32_t vk) {
  const HwKeyEntry* row = qxHwKeyEntry(qxDevModelGet());
  if (!row) return;
  HwKey key = row->a;
  if (override_key) {
    key.id = id;
    key.vk = vk;
  }
  if (take) TakeKey(key, row->a.shell_name, window, os::MOD_KEYUP);
  else GiveBackKey(key, row->a.shell_name, window, os::MOD_KEYUP);
}

int qxHwKeyAIs(DeviceModel model, uint32_t vk) {
  const HwKeyEntry* row = qxHwKeyEntry(model);
  return row && row->a.vk == vk ? 1 : 0;
}

int qxHwKeyMenuBarOverride(os::HWND menu_bar) {
  constexpr os::UINT kFlags = os::SHMBOF_NODEFAULT | os::SHMBOF_NOTIFY;
  return os::SendMessage(menu_bar, os::SHCMBM_OVERRIDEKEY, 0x72, os::MAKELPARAM(kFlags, kFlags)) ? 1 : 0;
}

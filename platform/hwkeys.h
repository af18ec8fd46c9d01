// Hardware keys taken as hot keys when the key hook cannot be installed: for each handheld
// model, the application button the phone program takes from the shell (key B), and the
// virtual key that button sends.
//
// Calls run on the user-interface thread. The key taken at start-up is given back on exit
// (qxHwKeyTake with the flag clear), so the shell's own assignment of the button returns.
#pragma once

#include <cstdint>

#include "os/user/window.h"
#include "platform/device_model.h"

// One application button: hot-key id (equal to the virtual key), virtual key, and the name
// of its entry under HKEY_LOCAL_MACHINE "SOFTWARE\Microsoft\Shell\Keys\".
struct HwKey {
  uint32_t id;
  uint32_t vk;
  const char16_t* shell_name;
};

struct HwKeyEntry {
  DeviceModel model;
  HwKey a;  // the model's first button (qxHwKeyATake)
  HwKey b;  // the button the phone program takes
};

// The table's row of a model, or null for a model without a row.
const HwKeyEntry* qxHwKeyEntry(DeviceModel model);

// With `take` set: points the shell's button entry at this program ("Default" = the quoted
// path of the program), frees the button from the shell and registers it as a hot key
// (MOD_WIN) of the window. With `take` clear: gives it back: the hot key goes, "Default"
// gets the entry's "ResetCmd" back, "WndCls" is emptied. A model without a row: nothing.
// A key still taken when the program exits is given back then.
void qxHwKeyTake(os::HINSTANCE module, os::HWND window, int take);
// Stores key B's virtual key of the model in *vk; leaves it as it was for a model without a row.
void qxHwKeyGet(DeviceModel model, uint32_t* vk);
// Key A, taken and given back as key B is but registered with MOD_KEYUP, so the window hears
// the key's press and its release. With `override_key` set, `id` and `vk` stand in for the
// row's hot-key id and virtual key; the shell's entry stays the row's. A model without a
// row: nothing.
void qxHwKeyATake(os::HINSTANCE module, os::HWND window, int take, int override_key, uint32_t id,
                  uint32_t vk);
// 1 when the model's key A sends the virtual key, else 0 (also for a model without a row).
int qxHwKeyAIs(DeviceModel model, uint32_t vk);
// Asks a menu bar to hand its window key 0x72 without the bar's default action
// (SHCMBM_OVERRIDEKEY with SHMBOF_NODEFAULT and SHMBOF_NOTIFY): 1 when the bar took it.
int qxHwKeyMenuBarOverride(os::HWND menu_bar);

// Frees a key from the shell's own hot-key registration through coredll's "UnregisterFunc1"
// (MOD_WIN, key); nothing when that function is not there.
void qxHotKeyFree(uint32_t vk);

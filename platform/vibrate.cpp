// Vibration through the LED driver, the notification library or the vibrator device.
#include "platform/vibrate.h"

#include <atomic>
#include <cstring>
#include <iterator>
#include <mutex>

#include "media/vibrator_device.h"
#include "os/kernel/core.h"
#include "os/kernel/library.h"
#include "os/kernel/power.h"
#include "os/kernel/text.h"
#include "platform/device_model.h"
#include "platform/worker.h"

namespace {

constexpr uint32_t kPollMs = 50;
constexpr int kMaxObjects = 10;

// LED path. The thread reads the end without a lock; the lock orders a request against
// the thread's decision to end, so a request never lands on a thread that is leaving.
std::mutex g_led_lock;
std::atomic<int> g_led_running{0};
std::atomic<uint32_t> g_led_end{0};  // tick count at which the LED goes off

struct NotifyBinding {
  os::HMODULE module = nullptr;
  NotifyFindFirstFn find_first = nullptr;
  NotifyFindNextFn find_next = nullptr;
  NotifyFindCloseFn find_close = nullptr;
  NotifyGetCycleInfoFn get_cycle = nullptr;
  NotifySetCycleInfoFn set_cycle = nullptr;
  NotifyGetStateFn get_state = nullptr;
  NotifySetStateFn set_state = nullptr;
};
NotifyBinding g_notify;

const os::ProcBinding kNotifyProcs[] = {
    {"NOTIFY_FindFirst", reinterpret_cast<void**>(&g_notify.find_first)},
    {"NOTIFY_FindNext", reinterpret_cast<void**>(&g_notify.find_next)},
    {"NOTIFY_FindClose", reinterpret_cast<void**>(&g_notify.find_close)},
    {"NOTIFY_GetCycleInfo", reinterpret_cast<void**>(&g_notify.get_cycle)},
    {"NOTIFY_SetCycleInfo", reinterpret_cast<void**>(&g_notify.set_cycle)},
    {"NOTIFY_GetState", reinterpret_cast<void**>(&g_notify.get_state)},
    {"NOTIFY_SetState", reinterpret_cast<void**>(&g_notify.set_state)},
};

uint32_t LedNumber() {
  if (qxDevModelIsIntermec()) return 5;
  const DeviceModel model = qxDevModelGet();
  if (model == 51 || model == 62) return 4;
  return 1;
}

void LedSwitch(uint32_t led, int on) {
  os::NLED_SETTINGS_INFO settings;
  settings.LedNum = led;
  settings.OffOnBlink = on ? 1 : 0;
  os::NLedSetDevice(os::NLED_SETTINGS_INFO_ID, &settings);
}

bool UsesNotifyLibrary(DeviceModel model) {
  if (model == 63) return true;
  return qxDevModelIsSymbolPPC() && model != 51 && model != 62;
}

}  // namespace

uint32_t qxVibrateThread(void*) {
  const uint32_t led = LedNumber();
  LedSwitch(led, 1);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(g_led_lock);
      // Signed difference: the end may lie across the wrap of the tick count.
      if (static_cast<int32_t>(os::GetTickCount() - g_led_end.load()) >= 0) {
        LedSwitch(led, 0);
        g_led_running = 0;
        return 0;
      }
    }
    qxSleepPump(kPollMs);
  }
}

int qxVibrateRunning() { return g_led_running.load(); }

void qxVibrate(uint32_t milliseconds) {
  if (!qxOsIsPocketPC420() && !qxOsIsPocketPC421() && !qxOsIsPocketPC51() && !qxOsIsPocketPC52()) {
    return;
  }
  const DeviceModel model = qxDevModelGet();
  if (UsesNotifyLibrary(model)) {
    qxVibratorSet(milliseconds ? 1 : 0, milliseconds);
    return;
  }
  if (model == 135) {
    qxWavDrvVibrate(milliseconds ? 1 : 0);
    return;
  }
  std::lock_guard<std::mutex> lock(g_led_lock);
  if (milliseconds == 0) {
    if (g_led_running) g_led_end = os::GetTickCount();
    return;
  }
  g_led_end = os::GetTickCount() + milliseconds;
  if (g_led_running) return;  // the running thread keeps the LED on until the new end
  g_led_running = 1;
  os::DWORD id = 0;
  os::Handle thread = os::CreateThread(
      [](void* p) -> os::DWORD { return qxVibrateThread(p); }, nullptr, &id, "vibrate");
  if (!thread) {
    g_led_running = 0;
    return;
  }
  os::CloseHandle(thread);
}

int qxVibratorSet(int on, uint32_t milliseconds) {
  if (!g_notify.module) {
    g_notify.module = os::LoadAndBind("ntfyapi32.dll", kNotifyProcs, std::size(kNotifyProcs));
    if (!g_notify.module) return 0;
  }
  NotifyFindRecord find;
  void* search = nullptr;
  int chosen = -1;
  for (int i = 0; i < kMaxObjects; ++i) {
    std::memset(&find, 0, sizeof(find));
    find.allocated = sizeof(find);
    const uint32_t result = i == 0 ? g_notify.find_first(&find, &search) : g_notify.find_next(&find, search);
    if (result != 0) break;
    find.name[std::size(find.name) - 1] = 0;  // the library's text is cut to its field
    if (find.type == 2 || os::WStrCmp(os::WView(find.name), u"Vibrator") == 0) {
      chosen = i;
      break;
    }
  }
  if (chosen >= 0) {
    NotifyCycleRecord cycle;
    std::memset(&cycle, 0, sizeof(cycle));
    cycle.allocated = sizeof(cycle);
    cycle.used = 8;
    if (g_notify.get_cycle(static_cast<uint32_t>(chosen), &cycle) == 0) {
      cycle.duration_ms = milliseconds;
      g_notify.set_cycle(static_cast<uint32_t>(chosen), &cycle);
      g_notify.set_state(static_cast<uint32_t>(chosen), on ? 2 : 0);
    }
  }
  if (search) g_notify.find_close(search);
  return 1;
}

void qxVibratorUnload() {
  if (!g_notify.module) return;
  os::UnbindAndFree(g_notify.module, kNotifyProcs, std::size(kNotifyProcs));
  g_notify.module = nullptr;
}

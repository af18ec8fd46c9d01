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
// How long a stop waits for the LED thread's end: a stop wakes it, so it ends within one
// step; the bound only keeps a stuck thread from holding the stop for ever.
constexpr os::DWORD kStopWaitMs = 10000;

// LED path. The thread reads the end without a lock; the lock orders a request against
// the thread's decision to end, so a request never lands on a thread that is leaving.
std::mutex g_led_lock;
std::atomic<int> g_led_running{0};
std::atomic<uint32_t> g_led_end{0};  // tick count at which the LED goes off
// The LED thread and the event that wakes it (a stop), kept until a stop or the next start
// has waited for the thread's end: under g_led_lock.
os::Handle g_led_thread = nullptr;
os::Handle g_led_wake = nullptr;
std::atomic<int> g_led_stop{0};

// Waits for the last LED thread to end for the system too (its routine returned, then its
// thread-local destructors) and closes its handles; false (nothing closed) when it does not
// end within the bound. Called without g_led_lock: the thread takes it to decide its end.
bool led_thread_end(os::Handle thread, os::Handle wake) {
  if (thread == nullptr) return true;
  if (!os::WaitForThreadEnd(thread, kStopWaitMs)) return false;
  os::CloseHandle(thread);
  if (wake != nullptr) os::CloseHandle(wake);
  return true;
}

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

uint32_t qxVibrateThread(void* parameter) {
  // The wake event, when the thread was started with one: a stop sets it, so the LED goes
  // off at once instead of at the next step.
  const os::Handle wake = static_cast<os::Handle>(parameter);
  const uint32_t led = LedNumber();
  LedSwitch(led, 1);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(g_led_lock);
      // Signed difference: the end may lie across the wrap of the tick count.
      if (g_led_stop.load() || static_cast<int32_t>(os::GetTickCount() - g_led_end.load()) >= 0) {
        LedSwitch(led, 0);
        g_led_running = 0;
        return 0;
      }
    }
    if (wake != nullptr) os::WaitForSingleObject(wake, kPollMs);
    else qxSleepPump(kPollMs);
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
  std::unique_lock<std::mutex> lock(g_led_lock);
  if (milliseconds == 0) {
    if (g_led_running) g_led_end = os::GetTickCount();
    return;
  }
  g_led_end = os::GetTickCount() + milliseconds;
  if (g_led_running) return;  // the running thread keeps the LED on until the new end
  // The thread of an earlier vibration has decided to end: it is waited for to its end
  // before the next one starts (without the lock, which it may still be leaving).
  os::Handle earlier = g_led_thread;
  os::Handle earlier_wake = g_led_wake;
  g_led_thread = nullptr;
  g_led_wake = nullptr;
  if (earlier != nullptr) {
    lock.unlock();
    const bool ended = led_thread_end(earlier, earlier_wake);
    lock.lock();
    if (!ended) {
      // Stuck: it keeps its handles, and nothing else drives the LED.
      if (g_led_thread == nullptr) {
        g_led_thread = earlier;
        g_led_wake = earlier_wake;
      }
      return;
    }
    if (g_led_running || g_led_thread != nullptr) return;  // another request started one meanwhile
  }
  g_led_end = os::GetTickCount() + milliseconds;
  g_led_stop = 0;
  os::Handle wake = os::CreateEvent(false, false);
  if (wake == nullptr) return;
  g_led_running = 1;
  os::DWORD id = 0;
  os::Handle thread = os::CreateThread(
      [](void* p) -> os::DWORD { return qxVibrateThread(p); }, wake, &id, "vibrate");
  if (!thread) {
    g_led_running = 0;
    os::CloseHandle(wake);
    return;
  }
  g_led_thread = thread;
  g_led_wake = wake;
}

int qxVibrateStop() {
  os::Handle thread, wake;
  {
    std::lock_guard<std::mutex> lock(g_led_lock);
    thread = g_led_thread;
    wake = g_led_wake;
    g_led_thread = nullptr;
    g_led_wake = nullptr;
    if (thread == nullptr) return 1;
    g_led_stop = 1;
    os::SetEvent(wake);
  }
  if (led_thread_end(thread, wake)) return 1;
  std::lock_guard<std::mutex> lock(g_led_lock);
  if (g_led_thread == nullptr) {
    g_led_thread = thread;
    g_led_wake = wake;
  }
  return 0;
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

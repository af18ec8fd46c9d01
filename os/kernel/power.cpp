// Recorded stand-ins for the LEDs, the display power escape, the idle timer and the
// vibrator device.
#include "os/kernel/power.h"

#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "os/kernel/clock.h"
#include "os/display/framebuffer.h"
#include "os/kernel/text.h"

namespace os {
namespace {

// Records requests to LEDs, display power and vibrator instead of driving hardware, and lets them
// be read back. NLedSetDevice, ExtEscape and StreamDeviceControl check a request and pass it to
// Note, which appends a timed event and updates the unit's current state. Idle-timer resets are
// only counted, with the time of the last, and do not appear among the events. One record under
// one mutex holds it all, and Note takes that mutex itself, so its callers must not hold it.
constexpr size_t kMaxEvents = 100000;  // the record keeps the newest this many

struct DeviceRecord {
  std::mutex m;
  std::vector<DeviceEvent> events;
  // Last state by unit and number, kept apart from the events so that dropping old events does not
  // lose it.
  std::map<std::pair<int, uint32_t>, uint32_t> state;
  bool escape_supported = true;
  DisplayEscapeHook escape_hook = nullptr;
  bool vibrator_present = true;
  uint64_t idle_resets = 0;
  uint64_t idle_last = 0;
};

DeviceRecord& R() {
  static DeviceRecord* record = new DeviceRecord;
  return *record;
}

void Note(DeviceUnit unit, uint32_t number, uint32_t state) {
  DeviceRecord& r = R();
  std::lock_guard<std::mutex> lock(r.m);
  // At 100000 events the oldest 50000 go at once, so the costly shift of the rest happens once in
  // 50000 calls, not on each.
  if (r.events.size() >= kMaxEvents) r.events.erase(r.events.begin(), r.events.begin() + kMaxEvents / 2);
  r.events.push_back(DeviceEvent{ClockNow(), unit, number, state});
  r.state[{static_cast<int>(unit), number}] = state;
}

}  // namespace

bool NLedSetDevice(DWORD info_id, void* info) {
  if (info_id != NLED_SETTINGS_INFO_ID || !info) return false;
  NLED_SETTINGS_INFO settings;
  // Copied out because the caller's pointer need not be aligned for the struct.
  std::memcpy(&settings, info, sizeof(settings));
  // Only the LED number and the 0 to 2 state matter here; the timing fields are neither checked
  // nor recorded.
  if (settings.LedNum >= NLED_COUNT || settings.OffOnBlink < 0 || settings.OffOnBlink > 2) return false;
  Note(DeviceUnit::Led, settings.LedNum, static_cast<uint32_t>(settings.OffOnBlink));
  return true;
}

int ExtEscape(void* /*dc*/, int escape, int in_size, const void* in, int out_size, void* out) {
  bool supported;
  DisplayEscapeHook hook;
  {
    // The settings are copied and the lock dropped before Note locks again and before the hook
    // runs, so a hook may call back into these functions.
    std::lock_guard<std::mutex> lock(R().m);
    supported = R().escape_supported;
    hook = R().escape_hook;
  }
  if (escape == QUERYESCSUPPORT) {
    if (in_size < 4 || !in) return -1;
    int32_t asked;
    std::memcpy(&asked, in, 4);
    // Answered before the supported flag is looked at, which covers the power escapes only.
    if (asked == GETRAWFRAMEBUFFER) return 1;
    return supported && (asked == SETPOWERMANAGEMENT || asked == GETPOWERMANAGEMENT) ? 1 : 0;
  }
  if (escape == GETRAWFRAMEBUFFER) return RawFrameBufferEscape(out_size, out);
  if (escape == SETPOWERMANAGEMENT) {
    if (!supported) return 0;
    if (!in || in_size < static_cast<int>(sizeof(VIDEO_POWER_MANAGEMENT))) return -1;
    VIDEO_POWER_MANAGEMENT request;
    std::memcpy(&request, in, sizeof(request));
    // Length must be 12, three 4-byte fields, and the state 1 to 4; a refused request leaves the
    // record unchanged.
    if (request.Length != sizeof(request) || request.PowerState < VideoPowerOn ||
        request.PowerState > VideoPowerOff) {
      return -1;
    }
    Note(DeviceUnit::Display, 0, request.PowerState);
    return 1;
  }
  if (escape == GETPOWERMANAGEMENT) return 0;
  return hook ? hook(escape, in_size, in, out_size, out) : 0;
}

void DisplaySetEscapeHook(DisplayEscapeHook hook) {
  std::lock_guard<std::mutex> lock(R().m);
  R().escape_hook = hook;
}

void DisplaySetPowerEscapeSupported(bool supported) {
  std::lock_guard<std::mutex> lock(R().m);
  R().escape_supported = supported;
}

void SystemIdleTimerReset() {
  std::lock_guard<std::mutex> lock(R().m);
  ++R().idle_resets;
  R().idle_last = ClockNow();
}

bool StreamDeviceControl(const char16_t* device, DWORD code) {
  {
    // Scoped so that the lock is free again when Note takes it.
    std::lock_guard<std::mutex> lock(R().m);
    if (!R().vibrator_present) return false;
  }
  if (!device || !WStrIEquals(WView(device), u"QVB1:")) return false;
  if (code != IOCTL_VIBRATOR_ON && code != IOCTL_VIBRATOR_OFF) return false;
  Note(DeviceUnit::Vibrator, 0, code == IOCTL_VIBRATOR_ON ? 1 : 0);
  return true;
}

void DeviceSetVibratorPresent(bool present) {
  std::lock_guard<std::mutex> lock(R().m);
  R().vibrator_present = present;
}

std::vector<DeviceEvent> DeviceEvents() {
  std::lock_guard<std::mutex> lock(R().m);
  return R().events;
}

uint32_t DeviceState(DeviceUnit unit, uint32_t number) {
  std::lock_guard<std::mutex> lock(R().m);
  // find, unlike operator[], adds no entry for a unit that was never switched; such a unit reports
  // its start state.
  auto it = R().state.find({static_cast<int>(unit), number});
  if (it != R().state.end()) return it->second;
  return unit == DeviceUnit::Display ? VideoPowerOn : 0;
}

uint64_t IdleTimerResets() {
  std::lock_guard<std::mutex> lock(R().m);
  return R().idle_resets;
}

uint64_t IdleTimerLastReset() {
  std::lock_guard<std::mutex> lock(R().m);
  return R().idle_last;
}

void DeviceEventsClear() {
  std::lock_guard<std::mutex> lock(R().m);
  // The escape hook is left in place; only DisplaySetEscapeHook changes it.
  R().events.clear();
  R().state.clear();
  R().escape_supported = true;
  R().vibrator_present = true;
  R().idle_resets = 0;
  R().idle_last = 0;
}

}  // namespace os

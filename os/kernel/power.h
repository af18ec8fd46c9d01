// Stand-ins for the handheld's power and indicator hardware: notification LEDs (one of them
// drives the vibrator on most handhelds), the display driver's power escape, the system's
// idle timer that suspends the device, and the vibrator stream device "QVB1:".
//
// Nothing here reaches real hardware. Each request is recorded with the clock's time
// (os/kernel/clock.h), so what a program switched, and when, can be read back. Callable from any
// thread.
#pragma once

#include <cstdint>
#include <vector>

#include "os/kernel/core.h"

namespace os {

// ---- Notification LEDs ----
inline constexpr DWORD NLED_COUNT_INFO_ID = 0;
inline constexpr DWORD NLED_SETTINGS_INFO_ID = 2;
inline constexpr int NLED_COUNT = 8;  // LEDs 0-7 exist
struct NLED_SETTINGS_INFO {
  uint32_t LedNum = 0;
  int32_t OffOnBlink = 0;  // 0 off, 1 on, 2 blink
  int32_t TotalCycleTime = 0;
  int32_t OnTime = 0;
  int32_t OffTime = 0;
  int32_t MetaCycleOn = 0;
  int32_t MetaCycleOff = 0;
};
// NLED_SETTINGS_INFO_ID with a settings record; false for another id or an LED that does
// not exist.
bool NLedSetDevice(DWORD info_id, void* info);

// ---- Display driver escapes ----
inline constexpr int QUERYESCSUPPORT = 8;
inline constexpr int SETPOWERMANAGEMENT = 6147;
inline constexpr int GETPOWERMANAGEMENT = 6148;
inline constexpr uint32_t VideoPowerOn = 1;
inline constexpr uint32_t VideoPowerStandBy = 2;
inline constexpr uint32_t VideoPowerSuspend = 3;
inline constexpr uint32_t VideoPowerOff = 4;
struct VIDEO_POWER_MANAGEMENT {
  uint32_t Length = sizeof(VIDEO_POWER_MANAGEMENT);
  uint32_t DPMSVersion = 1;
  uint32_t PowerState = VideoPowerOn;
};
// The display's escape: QUERYESCSUPPORT (input: the 4-byte escape number) answers 1 for the raw
// frame-buffer escape (os/display/framebuffer.h, which answers GETRAWFRAMEBUFFER) and for the
// power escapes; SETPOWERMANAGEMENT takes a VIDEO_POWER_MANAGEMENT of the right length.
// 1 done, 0 not supported, -1 a bad request. The display context is not used.
int ExtEscape(void* dc, int escape, int in_size, const void* in, int out_size, void* out);
// Tests: whether the driver offers the power escapes (it does by default).
void DisplaySetPowerEscapeSupported(bool supported);
// Tests: a display driver's answer to the escapes this stand-in does not know (the hardware
// overlays' escapes); null removes it. Without it those escapes answer 0 (not supported).
using DisplayEscapeHook = int (*)(int escape, int in_size, const void* in, int out_size, void* out);
void DisplaySetEscapeHook(DisplayEscapeHook hook);

// ---- The system's idle timer ----
// Keeps the device from suspending for another idle period.
void SystemIdleTimerReset();

// ---- The vibrator device "QVB1:" ----
inline constexpr DWORD IOCTL_VIBRATOR_ON = 2048;
inline constexpr DWORD IOCTL_VIBRATOR_OFF = 2049;
// A control request without buffers to the named stream device; only "QVB1:" is there
// (and only while DeviceSetVibratorPresent leaves it so). false for any other.
bool StreamDeviceControl(const char16_t* device, DWORD code);
void DeviceSetVibratorPresent(bool present);

// ---- What was switched, and when ----
enum class DeviceUnit { Led, Display, Vibrator };
struct DeviceEvent {
  uint64_t time_ms;  // ClockNow() when it was switched
  DeviceUnit unit;
  uint32_t number;   // LED number; 0 for the display and the vibrator
  uint32_t state;    // LED 0/1/2, display power state, vibrator 1 on / 0 off
};
std::vector<DeviceEvent> DeviceEvents();
// The current state of a unit (LEDs and vibrator 0, display VideoPowerOn at start).
uint32_t DeviceState(DeviceUnit unit, uint32_t number = 0);
// Idle-timer resets so far, and the clock time of the last one (0 when none).
uint64_t IdleTimerResets();
uint64_t IdleTimerLastReset();
// Tests: forget the record and return every unit to its start state.
void DeviceEventsClear();

}  // namespace os

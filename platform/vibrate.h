// Vibration: one call that drives the vibrator the handheld has. Most handhelds vibrate
// through a notification LED of the LED driver (number 5 on Intermec models, 4 on models 51
// and 62, else 1), switched on by a thread that switches it off once the time has passed;
// Symbol and Motorola models (63, and 50, 52, 53, 57, 58, 59) through the "Vibrator" object
// of their notification library "ntfyapi32.dll"; model 135 through its vibrator device.
//
// Requests come from the user-interface thread. Only one thread drives the LED: a request
// while it runs sets a new end, counted from the request; a request of 0 ends the
// vibration within one 50 ms poll. A new thread starts only once the last one has ended.
#pragma once

#include <cstdint>

// Vibrates for `milliseconds`; 0 stops. Only on Pocket PC 4.20, 4.21, 5.1 and 5.2.
void qxVibrate(uint32_t milliseconds);
// Ends an LED vibration at once and returns once its thread has ended for the system too
// (its routine returned, then its thread-local destructors), within 10 s: 1; 0 when the
// thread did not end in that time (it keeps what it uses). For the phone's close.
int qxVibrateStop();
// The notification-library path: 1 when the library is bound (whether or not a vibrator
// object was found), 0 when it or one of its functions is missing.
int qxVibratorSet(int on, uint32_t milliseconds);
// The LED path's thread routine.
uint32_t qxVibrateThread(void* parameter);
// 1 while the LED thread runs.
int qxVibrateRunning();
// Unloads the notification library when it is loaded (with the Spectrum24 library's close).
void qxVibratorUnload();

// The notification library's records.
struct NotifyFindRecord {
  uint32_t allocated;  // 536
  uint32_t used;       // 0
  char16_t name[260];
  uint32_t type;       // offset 528
  uint32_t reserved;
};
static_assert(sizeof(NotifyFindRecord) == 536);
struct NotifyCycleRecord {
  uint32_t allocated;  // 92
  uint32_t used;       // 8
  uint32_t reserved8;
  uint32_t duration_ms;  // offset 12
  uint8_t rest[76];
};
static_assert(sizeof(NotifyCycleRecord) == 92);

// The library's functions as bound (results 0 mean success).
using NotifyFindFirstFn = uint32_t (*)(NotifyFindRecord* record, void** search);
using NotifyFindNextFn = uint32_t (*)(NotifyFindRecord* record, void* search);
using NotifyFindCloseFn = uint32_t (*)(void* search);
using NotifyGetCycleInfoFn = uint32_t (*)(uint32_t object, NotifyCycleRecord* record);
using NotifySetCycleInfoFn = uint32_t (*)(uint32_t object, NotifyCycleRecord* record);
using NotifyGetStateFn = uint32_t (*)(uint32_t object, uint32_t* state);
using NotifySetStateFn = uint32_t (*)(uint32_t object, uint32_t state);

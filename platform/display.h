// Display power, the idle timer and a few system settings: the phone keeps the handheld from
// suspending while it runs, switches the display off after an idle time and on again at
// the next activity; the call-state colour, the start at device wake-up with its start-up
// shortcut, and the taskbar icon.
//
// The idle timer runs on a thread of its own that wakes every 5000 ms (and at once when
// touched); its settings are single words read without a lock. Stop waits for it at most
// 10000 ms; a thread that does not end in time keeps its own events. The other calls run on
// the user-interface thread.
#pragma once

#include <cstdint>

#include "os/user/window.h"

// Display: remembers the flag and asks the display driver to switch off (or on) when it
// offers the power escape.
void qxScreenPowerSet(int off);
int qxScreenIsOff();
// When this module switched the display off: switches it on again.
void qxScreenWake();

// Starts the idle thread: idle time `minutes` × 60000 ms, `window` brought to the front when
// the time is reached (may be null). 1 when started, 0 when it already runs or could not start.
int qxIdleStart(os::HWND window, uint32_t minutes, int enabled);
// Switches the display on and stops the thread; 1 when it was running.
int qxIdleStop();
// User activity: the idle time counts afresh, the display goes on. 1 when running.
int qxIdleTouch();
// Sets the enabled flag; the idle time counts afresh. 1 when running.
int qxIdleEnable(int enabled);
// Makes the idle time pass at once (when running and enabled, the display goes off).
void qxIdleExpire();
int qxIdleRunning();
// Whether the idle time has been reached since the last activity.
int qxIdleReached();

// The colour showing the call state: HKEY_LOCAL_MACHINE "SOFTWARE\Microsoft\Color" "40",
// 4 bytes: 0x0000FF00 for 1, 0x00FF0000 for 2, 0x000000FF for 3, 0x0000FF0A otherwise.
void qxSysColorSet(int state);

// Registers (enable) or removes the program's start at device wake-up ("\"<program>\" -m"),
// and creates or deletes the start-up shortcut at `shortcut` (a handheld path).
void qxAutoStartSet(os::HINSTANCE module, int enable, const char16_t* shortcut);
inline constexpr uint32_t QX_E_OUTOFMEMORY = 0x8007000Eu;
// With `clear` set, removes the registrations that start exactly the program at `path`
// (matched without case; other programs' registrations are kept). 1; 0 when the list cannot
// be read; QX_E_OUTOFMEMORY when the work buffer cannot be had.
uint32_t qxAutoStartClear(const char16_t* path, int clear);

// The taskbar icon of the window: added, changed or removed (NIM_ADD, NIM_MODIFY, NIM_DELETE)
// with the icon id and the message a tap on it sends. 1 when done.
int qxTrayIconAdd(os::HINSTANCE module, os::HWND window, uint32_t id, uint32_t icon_resource,
                  uint32_t callback_message);
int qxTrayIconModify(os::HINSTANCE module, os::HWND window, uint32_t id, uint32_t icon_resource,
                     uint32_t callback_message);
int qxTrayIconDelete(os::HINSTANCE module, os::HWND window, uint32_t id, uint32_t icon_resource,
                     uint32_t callback_message);

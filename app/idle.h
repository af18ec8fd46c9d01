// The idle (standby) timer as the application's dialogs and commands use it: switched off
// while a settings dialog is open and back on with bStandbyEna when it ends, and touched at
// user activity. The timer itself (display off after dwStandbyTime minutes without
// activity) is the device layer's (platform/display.h); this module passes the calls on
// and remembers the switch and the last activity.
// User-interface thread writes; any thread reads.
#pragma once

#include <cstdint>

void qxCommIdleEnable(int on);
// 1 while the idle timer is switched on.
int qxCommIdleEnabled();
// User activity: the idle time starts again.
void qxCommIdleTouch();
// Standby now: the idle time is over at once (the display goes off).
void qxCommStandbyNow();
// The tick count of the last activity.
uint32_t qxCommIdleLastActivity();

// The idle (standby) timer's switch as the settings dialogs use it: off while a dialog is
// open, back on with bStandbyEna when it ends. The timer itself (display power after
// dwStandbyTime minutes without activity) belongs to the device layer; until that is in
// place this module keeps the switch, which the device layer reads.
// User-interface thread writes; any thread reads.
#pragma once

#include <cstdint>

void qxCommIdleEnable(int on);
// 1 while the idle timer is switched on.
int qxCommIdleEnabled();
// User activity: the idle time starts again.
void qxCommIdleTouch();
// The tick count of the last activity.
uint32_t qxCommIdleLastActivity();

// Small widgets of the phone's screens: the level bar drawn straight into a window, the
// routine that brings a window to the front, and the short-screen test the layouts branch on.
// User-interface thread only.
#pragma once

#include "os/user/window.h"

// Draws a level bar of three zones (red, yellow, green) into the window's client area:
// p = (max(value, base) - base) × 100 ÷ base percent of the base, zones up to threshold1 and
// threshold2 percent; vertical bars grow from the bottom. 1 after drawing, 0 when the
// window has no drawing context or the base is 0 (nothing to measure against).
int qxLevelBarDraw(os::HWND window, unsigned value, unsigned base, unsigned threshold1,
                   unsigned threshold2, int vertical);

// 0 when the window is visible and already in front (nothing done); otherwise shows it,
// makes it the foreground and the active window, and returns 1.
int qxWindowToFront(os::HWND window);
// The pointer while the program is busy: the system's wait cursor (on), or the normal arrow
// again (off).
void qxCursorWait(int on);

// True when the screen is shorter than 320 units of 96 dpi.
bool qxScreenIsShort();

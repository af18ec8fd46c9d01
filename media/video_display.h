// The video display: draws QCIF (176 x 144) or CIF (352 x 288) pictures, planar 4:2:0 or
// already RGB565, into the video area of the main window.
//
// Two paths: the direct path writes RGB565 pixels straight into the screen's frame buffer
// (the Game API's, the display driver's raw frame buffer, or the fixed panel of one model)
// and the GDI path converts into a 24-bit DIB section and blits it. The direct path is
// tried first. Frames arriving faster than 16 a second are halved while `displayActive`
// is set; the frame-rate text tells the measured rate.
//
// Threads: draws come from "videoRX" and the preview thread, open and close from the
// user-interface thread and the video session; the callers keep open, draw and close apart
// (one at a time). The switches are atomic words any thread may set.
// Bounds: a frame is exactly 176 x 144 or 352 x 288 (width 352 means CIF, anything else
// QCIF); the frame must hold width x height x 3 / 2 bytes (YUV) or width x height x 2
// (RGB565). Nothing is written outside the frame buffer or the DIB.
#pragma once

#include <cstdint>

#include "os/user/window.h"

enum VideoDisplayMode : int {
  VIDEO_DISPLAY_NONE = 0,
  VIDEO_DISPLAY_GDI = 1,
  VIDEO_DISPLAY_DIRECT = 2,
  VIDEO_DISPLAY_OVERLAY = 4,
};

// Opens a path for the window with the video area at (x, y), width x height: the direct
// path (mode 2), else GDI (mode 1); 0 when neither opens.
int qxDisplayOpen(os::HWND window, int x, int y, int width, int height);
void qxDisplayClose();
// Draws one frame through the open path; isRgb: the frame holds RGB565 pixels already.
void qxDisplayFrame(const uint8_t* frame, int width, int isRgb);

void qxDisplayActiveSet(int active);
void qxDisplayPauseSet(int drawEnabled);
void qxDisplaySuspendSet(int suspend);
void qxDisplayStretchSet(int stretch);
// Whether QCIF frames are drawn stretched over the CIF area (the zoom).
int qxDisplayStretchGet();
// With 0: whether the last frame drawn by the direct path was CIF; otherwise clears that.
int qxDisplayIsCIF(int clear);
// Copies the frame-rate text ("-.- fps" until measured); out holds 16 characters.
void qxDisplayFpsTextGet(char16_t* out);

// The paths themselves (qxDisplayOpen picks one).
int csDisplayInitGAPI(os::HWND window, int x, int y, int width, int height);
void csDisplayCloseGX();
int csDisplayInitGDI(os::HWND window, int x, int y, int width, int height);
void csDisplayCloseGDI();
void qxDisplayFrameGAPI(const uint8_t* frame, int width, int isRgb);
void qxDisplayFrameGDI(const uint8_t* frame, int width, int isRgb);

// What is open and where pictures go, for tests and the status screens.
struct VideoDisplayInfo {
  int mode;                  // VideoDisplayMode
  int x, y;                  // placement of a plain picture
  int drawWidth, drawHeight;
  int halfRate;              // the rate meter asked for every other frame to be dropped
  int framesDrawn;           // since the open
  int framesDropped;         // by half rate, since the open
};
VideoDisplayInfo qxDisplayInfoGet();

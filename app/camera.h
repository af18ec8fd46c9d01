// The main window's way to the camera: the capture front end lives in the media engine,
// which the application layer reaches only through the functions communication puts here
// (app/comm/camera_link.h installs them). Without them there is no camera: every device
// change is somebody else's and the camera kind is 0.
//
// User-interface thread only (the link is set once, before the main window exists).
#pragma once

#include "os/user/window.h"

struct QxCameraLink {
  // WM_DEVICECHANGE handed to the camera's device-change handler with the call's connected
  // flag and the text of the unavailable picture: the camera kind after an arrival, 0 after
  // a removal, -1 when the change is not the camera's.
  int (*device_change)(os::WPARAM wParam, os::LPARAM lParam, int connected, const char16_t* text);
  // The camera kind of the capture front end (0 none).
  int (*kind)();
  // Stops the camera preview's threads when they run (shutdown).
  void (*preview_stop)();
  // The preview's picture settings (0 to 65535), kept for the next open while no camera is
  // open.
  void (*brightness_set)(int value);
  void (*contrast_set)(int value);
  // 1 while the camera's capture or its preview runs and its picture can be adjusted.
  int (*adjustable)();
  // 1 while the camera's capture runs (the local preview or a video call's sending side).
  int (*capture_running)();
  // The local preview on or off: out of a call the camera's own preview in the video view,
  // during a call the own picture drawn in place of the received one. 1 when it is on now.
  // It may dispatch the calling thread's messages while the preview starts.
  int (*preview_toggle)();
  // 1 while the local preview's thread runs (out of a call).
  int (*preview_running)();
  // The video display: received pictures drawn or not (drawing enabled), every other
  // picture dropped when the rate is high (half rate allowed), the last picture's CIF flag
  // cleared, and the video enlarged or back at its normal size.
  void (*display_draw)(int on);
  void (*display_half_rate)(int on);
  int (*display_is_cif)();
  void (*display_cif_clear)();
  void (*zoom)(int on);
  // The frame-rate texts ("-.- fps" until measured; 16 characters) of the video display and
  // of the camera's capture.
  void (*display_fps)(char16_t* out);
  void (*capture_fps)(char16_t* out);
  // The camera's start parameters and picture settings for its next open.
  void (*params_set)(int a, int b, int brightness, int contrast);
};

// The camera functions (null: none).
void qxCameraLinkSet(const QxCameraLink* link);

// WM_DEVICECHANGE of the main window: a camera arrival or removal becomes the new camera
// state ("info: camera inserted" or "info: camera not ready", the menu bar rebuilt); any
// other change wakes the network monitor for an immediate check.
void qxMainDeviceChange(os::HWND window, os::WPARAM wParam, os::LPARAM lParam);

// The camera kind through the link, 0 without one.
int qxCameraLinkKind();
// Shutdown: the camera preview stops when it runs (nothing without a link).
void qxCameraLinkPreviewStop();
// The picture settings through the link (nothing without one); whether the picture can be
// adjusted now (0 without a link).
void qxCameraLinkBrightness(int value);
void qxCameraLinkContrast(int value);
int qxCameraLinkAdjustable();
// Whether the camera's capture runs now (0 without a link).
int qxCameraLinkCaptureRunning();
// The local preview on or off through the link: 1 when it is on now, 0 when it went off or
// there is no link.
int qxCameraLinkPreviewToggle();
// Whether the local preview runs (0 without a link).
int qxCameraLinkPreviewRunning();
// The video display's switches and the zoom through the link (nothing without one).
void qxCameraLinkDisplayDraw(int on);
void qxCameraLinkHalfRate(int on);
void qxCameraLinkCifClear();
// Whether the last picture the video display drew was CIF (0 without a link).
int qxCameraLinkCif();
// The frame-rate texts through the link ("-.- fps" without one); out holds 16 characters.
void qxCameraLinkDisplayFps(char16_t* out);
void qxCameraLinkCaptureFps(char16_t* out);
void qxCameraLinkZoom(int on);
// The camera's start parameters (nothing without a link).
void qxCameraLinkParams(int a, int b, int brightness, int contrast);

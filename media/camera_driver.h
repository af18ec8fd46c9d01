// The operation set every camera driver offers the capture front end, and the drivers.
//
// A driver's init returns 0 on success and non-zero on failure; the others return what
// each driver states (1 for success as a rule). A driver is driven by one thread at a
// time (the front end serialises its calls); a driver whose frames arrive on a library's
// thread keeps its own frame store and hands whole frames over.
#pragma once

#include <cstdint>

struct CameraInitArgs {
  int* outA;
  int* outB;
  int* flagA;  // the driver has picture controls
  int* flagB;
  uint8_t* frameStore;  // the front end's temporary buffer (drivers that keep it)
  int cif;
};

struct CameraDriverOps {
  int (*init)(const CameraInitArgs* args);
  int (*exit)();
  int (*start)(int paramA, int paramB);
  int (*stop)();
  int (*grab)(uint8_t* buffer);  // 1 when a new frame was copied
  int (*brightness)(int value, int range);
  int (*contrast)(int value, int range);
};

// Kind 14: the "CAM1:" stream device (model 90). Frames: 176 x 144 planar 4:2:2.
extern const CameraDriverOps qxCamCam1Driver;
// Whether the "CAM1:" device is open (between a successful init and the exit): 1 or 0. The
// driver carries three such queries; they answer alike.
int qxCam1IsOpen();
int qxCam1DeviceOpen();
int qxCam1Opened();
// Kinds 12 and 17: hpcamapi.dll in preview mode 0 (160 x 120 RGB565 frames) and mode 1
// (176 x 144 planar 4:2:0 frames).
extern const CameraDriverOps qxCamHpPreviewDriver;
extern const CameraDriverOps qxCamHpYuvDriver;
// Kind 13: the HTC camera sensor with the ATI W3200's video capture (models 100 and 101);
// 160 x 120 packed Y V Y U frames.
extern const CameraDriverOps qxCamW3200Driver;
// Kind 15: the HTC camera library (models 103, 104, 105); packed 4:2:2 176 x 144, or
// 352 x 288 in CIF mode.
extern const CameraDriverOps qxCamHtcDriver;

// Kind 7: the null driver, with no camera behind it: its init reports failure (1), so it
// never opens; its other operations touch nothing.
extern const CameraDriverOps qxCamNullDriver;

// Bound of every wait for a camera frame (ms): a stalled camera fails the grab.
inline constexpr int kCameraGrabBoundMs = 1000;

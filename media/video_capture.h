// The video capture front end: picks and opens the camera driver that suits the handheld
// model, keeps the capture buffers, starts and stops capture, sets brightness and
// contrast, grabs a frame and converts it into the QCIF planar 4:2:0 picture (38,016
// bytes) that the H.263 encoder and the video display take, runs the local preview thread
// "vidCapPreview", follows the "CAM1:" card coming and going, and draws the picture that
// tells that the camera is not available.
//
// Threads: the application's calls come from the user-interface and call-start threads;
// the preview thread and "videoTX" grab and convert. One lock serialises the driver calls
// and the capture buffers, so a frame is never read while another is being written into
// the same buffer (preview and sending never see a torn picture). Every grab is bounded
// in time: a stalled or removed camera fails the grab and the previous frame is used.
#pragma once

#include <cstdint>

#include "os/camera/camera.h"
#include "os/user/window.h"

// Camera kinds (0 none).
enum CameraKind : int {
  CAMERA_NONE = 0,
  CAMERA_NULL = 7,  // the null driver: no camera behind it, it never opens
  CAMERA_HPCAM_PREVIEW = 12,
  CAMERA_HTC_W3200 = 13,
  CAMERA_CAM1 = 14,
  CAMERA_HTC = 15,
  CAMERA_HPCAM_YUV = 17,
  CAMERA_TABLE = 18,
};

inline constexpr int kVidCapPictureBytes = 38016;

// Probe and open: the kind opened, 0 when none; 1 at once when a driver is already open.
// Models of the groups without a camera get none before any driver is tried.
int qxVidCapInit(os::HWND window, uintptr_t instance, int valueRange, int cif);
// The probe's choice for a model that may have a camera (qxVidCapInit's work once the model
// is known and not excluded): model 106 tries kind 18; every model but 36 tries kind 12;
// failing that, 37 tries 17, 100 and 101 try 13 (CIF cleared), 103 to 105 try 15, 90 tries
// 14, 50 tries the null driver 7 (CIF cleared). The kind opened, 0 when none opens (CIF
// cleared); 1 at once when a driver is already open.
int qxVidCapProbe(int model);
int qxVidCapExit();
int qxVidCapAllocBufs(int allocate);
void qxVidCapParamsSet(int startParamA, int startParamB, int brightness, int contrast);
int qxVidCapKindGet();
// 1 when converted pictures are CIF (352 x 288, 152,064 bytes): kind 15 in CIF mode only.
int qxVidCapPictureIsCif();
int qxVidCapIsAdjustable();

int qxVidCapPreviewStart();
int qxVidCapPreviewStop();
int qxVidCapIsStarted();
int qxVidCapBrightnessSet(int value);
int qxVidCapContrastSet(int value);
// Counts the frame and grabs it into the capture buffer; 1.
int qxVidCapGetSingleFrameBuffer();
int qxVidCapFrameGrab();
// Converts the grabbed frame into `picture` (size must be 38,016) and draws it while the
// preview shows; 1, or 0 for another size.
int qxVidCapFrameConvert(uint8_t* picture, int size, int flag);
// One picture at once: start, count, grab, convert (flag 1) into `picture`, stop; the
// conversion's result (0 for another size than 38,016; without a camera nothing is written).
int qxVidCapOneShot(uint8_t* picture, int size);
void qxVidCapFpsCount();
void qxVidCapFpsTextGet(char16_t* out);  // out holds 16 characters

int qxStartVidCapPreviewThread(os::HWND window, uintptr_t instance, int valueRange);
int qxStopVidCapThreads();
int qxVidCapIsActive();
void qxVidCapDisplayPreviewSet(int on);
int qxVidCapDisplayPreviewGet();
// Model 106 only: the camera overlay's placement, handed to kind 18's table (below).
void qxVidCapSetArea(int show, int x, int y, int width, int height);

// Kind 18's entry-point table, as far as model 106 reaches it: the overlay switch that takes
// that model's local frames (the display preview flag) and the overlay's placement. Nothing
// in the program fills it (kind 18 never opens), so on the handheld those hand-overs have
// no visible effect; a test may fill it to watch what is handed over. Null empties it.
struct VidCapOverlayTable {
  void (*overlay_switch)(int on);
  void (*overlay_area)(int show, int x, int y, int width, int height);
};
void qxVidCapOverlayTableSet(const VidCapOverlayTable* table);

// WM_DEVICECHANGE: the re-open's result on arrival, 0 on removal, -1 for anything else.
int qxDeviceChangeHandle(uintptr_t wParam, const os::DEV_BROADCAST_HDR* header, uintptr_t unused,
                         const char16_t* text);
int qxVidCapReattach(int arrived, const char16_t* text);
int qxVidCapUnavailableFrame(const char16_t* text);

// Figures for tests.
struct VidCapInfo {
  int initialised, kind, cif, started, model;
  int grabs, grabFailures;
  int previewRunning;
  int restartPreview;
  int startParamA, startParamB, brightness, contrast;
  int buffers;  // both capture buffers are allocated
  uint32_t probed;  // bit k set: the last probe tried kind k's driver
};
VidCapInfo qxVidCapInfoGet();

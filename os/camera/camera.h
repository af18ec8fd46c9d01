// The camera stream device "CAM1:", driven by control requests as on the handheld, and
// the WM_DEVICECHANGE notices of its arrival and removal.
//
// Behind it: a V4L2 camera (read through libv4l2, scaled to 176 x 144) when one is
// present, or a synthetic moving picture when the device profile's camera is "synthetic"
// (tests); with "none", or no V4L2 camera, there is no "CAM1:" and opening it fails.
// Frames are 176 x 144 planar 4:2:2 (Y, then U 88 x 144, then V 88 x 144: 50,688 bytes).
//
// Requests (status word 0 = success): 1, 0x20 (input word 0x20), 0x1003 open the camera;
// 2 and 0x1004 close it; 0x43 and 0x1062 {1, level -2..2} set contrast and brightness;
// 0x30, 0x1066, 0x36, 0x1061, 0x1060, 0x40 are accepted; 0x55 starts and 0x57 stops
// capture; 0x58 fetches the current frame (the device writes the frame's address and
// length into the frame record) and 0x59 hands it back. A frame fetched stays unchanged
// until it is handed back. A fetch waits at most 1 s for the camera; a removed or stalled
// camera answers with a non-zero status.
//
// Threads: a device handle is used by one thread at a time; presence changes and notices
// may come from any thread (notices are posted to every top-level window of the process).
#pragma once

#include <cstddef>
#include <cstdint>

#include "os/kernel/core.h"

namespace os {

inline constexpr DWORD DBT_DEVICEARRIVAL = 0x8000;
inline constexpr DWORD DBT_DEVICEREMOVECOMPLETE = 0x8004;
inline constexpr DWORD DBT_DEVTYP_PORT = 3;

struct DEV_BROADCAST_HDR {
  DWORD dbch_size = 0;
  DWORD dbch_devicetype = 0;
  DWORD dbch_reserved = 0;
};
struct DEV_BROADCAST_PORT {
  DWORD dbcp_size = 0;
  DWORD dbcp_devicetype = 0;
  DWORD dbcp_reserved = 0;
  char16_t dbcp_name[16] = {};
};

// The record of requests 0x55 to 0x59.
struct CameraFrameRecord {
  const uint8_t* address = nullptr;
  size_t length = 0;
};

inline constexpr int kCameraFrameWidth = 176;
inline constexpr int kCameraFrameHeight = 144;
inline constexpr size_t kCameraFrameBytes = 176 * 144 * 2;

struct CameraDevice;
// Opens the named stream device; null unless it is "CAM1:" (any case) and a camera is
// present.
CameraDevice* CameraOpen(const char16_t* name);
// One control request; the status word (0 success) goes to *status. False when the handle
// is not open or the input is too small for the request.
bool CameraControl(CameraDevice* device, DWORD code, void* in, size_t in_size, uint32_t* status);
void CameraClose(CameraDevice* device);

// Whether "CAM1:" is there now.
bool CameraPresent();

// The synthetic picture number `index` (what its fetch number `index` delivers): a moving
// scene with the number's low 11 bits in the top 16 rows as bright and dark 16 x 16
// blocks, left to right, most significant first. `out` holds kCameraFrameBytes.
void CameraSyntheticFrame(uint32_t index, uint8_t* out);
// Reads the number back from the top 16 rows of a picture's Y plane (176 wide).
uint32_t CameraSyntheticIndex(const uint8_t* luma);

// Tests: take the synthetic camera away (removal) or give it back (arrival); each change
// posts WM_DEVICECHANGE with the port record of "CAM1:" to every top-level window.
void CameraSetAttached(bool attached);
// Follows a V4L2 camera's device file (checked twice a second) and posts its arrival and
// removal as WM_DEVICECHANGE; started by the first open of a V4L2 "CAM1:" (or here), ended
// by CameraWatchStop. The profile's camera may name any device path.
void CameraWatchStart();
void CameraWatchStop();
// Tests: make fetches of the synthetic camera stall (each waits its full bound and fails).
void CameraSetStalled(bool stalled);
// Fetches answered so far (all devices), for tests.
uint32_t CameraFetchCount();

}  // namespace os

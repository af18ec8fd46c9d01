// Camera kind 14: the "CAM1:" stream device, driven by control requests. Each grab fetches
// the device's current frame (176 x 144 planar 4:2:2, 50,688 bytes), copies it and hands
// the device's buffer back.
#include <algorithm>
#include <cstring>

#include "media/camera_driver.h"
#include "os/camera/camera.h"

namespace {

constexpr size_t kFrameBytes = 50688;

struct Cam1Device {
  os::CameraDevice* handle = nullptr;
  os::CameraFrameRecord record;
};

Cam1Device g_cam;

uint32_t Request(uint32_t code, void* in, size_t size) {
  uint32_t status = 1;
  if (!os::CameraControl(g_cam.handle, code, in, size, &status)) return 1;
  return status;
}

// A 16-byte request: the first two words set, the other two left as they are.
uint32_t Request16(uint32_t code, int32_t first, int32_t second) {
  int32_t words[4] = {first, second, 0, 0};
  return Request(code, words, sizeof words);
}

int Level(int value, int range) {
  if (range <= 0) return 0;
  return std::clamp(static_cast<int>(static_cast<long long>(value) * 5 / range) - 2, -2, 2);
}

int Cam1Init(const CameraInitArgs* args) {
  g_cam.handle = os::CameraOpen(u"CAM1:");
  if (g_cam.handle && Request(1, nullptr, 0) == 0) {
    int32_t word = 0x20;
    if (Request(0x20, &word, sizeof word) == 0 && Request(0x1003, nullptr, 0) == 0) {
      Request16(0x43, 1, 0);
      Request16(0x1062, 1, 0);
      Request16(0x30, 2, 0);
      Request16(0x1066, 1, 0);
      Request16(0x36, 1, 1000);
      Request16(0x1061, 0, 0);
      Request16(0x1060, 2, 0);
      Request16(0x40, 1, 0);
      *args->flagA = 1;
      *args->flagB = 1;
      *args->outA = 0;
      *args->outB = 0;
      return 0;
    }
    Request(2, nullptr, 0);
  }
  if (g_cam.handle) {
    Request(0x1004, nullptr, 0);
    os::CameraClose(g_cam.handle);
  }
  g_cam.handle = nullptr;
  return 1;
}

int Cam1Exit() {
  uint32_t a = Request(0x1004, nullptr, 0);
  uint32_t b = Request(2, nullptr, 0);
  os::CameraClose(g_cam.handle);
  g_cam.handle = nullptr;
  return a == 0 && b == 0 ? 1 : 0;
}

int Cam1Start(int, int) {
  g_cam.record = os::CameraFrameRecord{};
  return Request(0x55, &g_cam.record, sizeof g_cam.record) == 0 ? 1 : 0;
}

int Cam1Stop() { return Request(0x57, &g_cam.record, sizeof g_cam.record) == 0 ? 1 : 0; }

int Cam1Grab(uint8_t* buffer) {
  if (!buffer || Request(0x58, &g_cam.record, sizeof g_cam.record) != 0) return 0;
  // The device's record is checked before the copy: a short or missing frame is refused.
  if (!g_cam.record.address || g_cam.record.length < kFrameBytes) {
    Request(0x59, &g_cam.record, sizeof g_cam.record);
    return 0;
  }
  std::memcpy(buffer, g_cam.record.address, kFrameBytes);
  Request(0x59, &g_cam.record, sizeof g_cam.record);
  return 1;
}

int Cam1Contrast(int value, int range) {
  Request16(0x43, 1, Level(value, range));
  return 1;
}

int Cam1Brightness(int value, int range) {
  Request16(0x1062, 1, Level(value, range));
  return 1;
}

}  // namespace

int qxCam1IsOpen() { return g_cam.handle != nullptr ? 1 : 0; }
int qxCam1DeviceOpen() { return qxCam1IsOpen(); }
int qxCam1Opened() { return qxCam1IsOpen(); }

const CameraDriverOps qxCamCam1Driver = {Cam1Init, Cam1Exit, Cam1Start, Cam1Stop,
                                         Cam1Grab, Cam1Brightness, Cam1Contrast};

// Camera kind 13: the HTC camera sensor of models 100 and 101 (HTCCamera.dll) with its
// pictures arriving through the ATI W3200's video capture (media/ahi_client.h). The chip
// fills two surfaces in turn and calls back with the one filled; the callback copies the
// frame (160 x 120 packed Y V Y U, 38,400 bytes) into the driver's own frame store under a
// lock, and a grab copies the whole frame on. The store is static, so a callback that comes
// late never writes into freed memory, and a frame is never torn between the two threads.
// A grab waits for a new frame at most kCameraGrabBoundMs.
#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

#include "media/ahi_client.h"
#include "media/camera_driver.h"
#include "media/video_overlay.h"
#include "media/w3200_device.h"
#include "os/kernel/core.h"
#include "os/kernel/library.h"
#include "platform/worker.h"

namespace {

constexpr uint32_t kWidth = 160, kHeight = 120;
constexpr size_t kFrameBytes = kWidth * kHeight * 2;
constexpr uint32_t kSurfaceFormat = 6, kSurfaceFlags = 8;
// Capture properties.
constexpr uint32_t kPropSurfaceAdd = 0x3006, kPropSurfaceRemove = 0x3007, kPropRecord = 0x3003,
                   kPropSource = 0x3004, kPropMode = 0x3001, kPropCallback = 0x3005;

using FnInit = int (*)(int*);
using FnBegin = int (*)(int, int, int, int);
using FnVoid = int (*)();
using FnSetProperty = int (*)(int, int);

struct HtcCamKind13 {
  os::HMODULE module = nullptr;
  FnInit init = nullptr;
  FnBegin begin = nullptr;
  FnVoid previewImage = nullptr;
  FnVoid end = nullptr;
  FnVoid deinit = nullptr;
  void* getProperty = nullptr;
  FnSetProperty setProperty = nullptr;
  void* stillImage = nullptr;
  int opened = 0;
  int contrast = 0, brightness = 0;
};

W3200Device g_chip;  // shared with the overlay through qxW3200Device
HtcCamKind13 g_cam;

// The frame store, written by the chip's thread and read by the grab.
std::mutex g_frameLock;
std::array<uint8_t, kFrameBytes> g_frame{};
bool g_frameReady = false;

int OnFrame(AhiHandle context, const uintptr_t* info) {
  if (!info) return 0;
  auto* surface = reinterpret_cast<AhiHandle>(info[1]);
  // Only the two surfaces handed to the capture are read.
  if (!surface || (surface != g_chip.surfaces[0] && surface != g_chip.surfaces[1])) return 0;
  void* address = nullptr;
  if (AhiSurfLock(context, surface, &address, 0) != 0) return 0;
  if (address) {
    std::lock_guard<std::mutex> lock(g_frameLock);
    std::memcpy(g_frame.data(), address, std::min<size_t>(g_chip.frameBytes, kFrameBytes));
    g_frameReady = true;
  }
  AhiSurfUnlock(context, surface, 0);
  return 0;
}

// Opens the chip (does nothing when open): 0, or the failing step's result.
int ChipOpen() {
  if (g_chip.open) return 0;
  int result = AhiInit(0);
  uint32_t info[kAhiInfoWords] = {};
  AhiHandle device = nullptr;
  if (result == 0) result = AhiDevEnum(&device, info, 0);
  if (result == 0) result = AhiDevOpen(&g_chip.context, device, "ATI W3200", 0);
  if (result == 0) result = AhiVidCapOpen(g_chip.context, &g_chip.capture, 0);
  if (result != 0) {
    // Nothing is left open or loaded after a failed open.
    if (g_chip.context) AhiDevClose(g_chip.context);
    AhiTerm();
    g_chip = W3200Device{};
    return result;
  }
  g_chip.open = 1;
  return 0;
}

void SurfacesRelease() {
  for (AhiHandle& s : g_chip.surfaces) {
    if (!s) continue;
    AhiVidCapPropertySet(g_chip.capture, kPropSurfaceRemove, &s, sizeof s);
    AhiSurfFree(g_chip.context, s);
    s = nullptr;
  }
}

void CaptureStop() {
  if (!g_chip.captureStarted) return;
  AhiVidCapStop(g_chip.capture);
  SurfacesRelease();
  g_chip.captureStarted = 0;
}

// Surfaces, the capture record and the callback, then capture; false releases the surfaces.
bool CaptureStart() {
  if (!g_chip.open || g_chip.captureStarted) return true;
  g_chip.width = kWidth;
  g_chip.height = kHeight;
  const AhiSize size{kWidth, kHeight};
  for (AhiHandle& s : g_chip.surfaces) {
    if (AhiSurfAlloc(g_chip.context, &s, &size, kSurfaceFormat, kSurfaceFlags) != 0 || !s ||
        AhiVidCapPropertySet(g_chip.capture, kPropSurfaceAdd, &s, sizeof s) != 0) {
      SurfacesRelease();
      return false;
    }
  }
  const uint32_t record[14] = {0, 0, 0, 0, kWidth, kHeight, 0, 2, 0, 0, 0, 1, 6, 0};
  const uint32_t zero = 0;
  const AhiFrameCallback callback = OnFrame;
  uint32_t info[kAhiInfoWords] = {};
  bool ok = AhiVidCapPropertySet(g_chip.capture, kPropRecord, record, sizeof record) == 0 &&
            AhiVidCapPropertySet(g_chip.capture, kPropSource, &zero, sizeof zero) == 0 &&
            AhiVidCapPropertySet(g_chip.capture, kPropMode, &zero, sizeof zero) == 0 &&
            AhiVidCapPropertySet(g_chip.capture, kPropCallback, &callback, sizeof callback) == 0 &&
            AhiSurfInfo(g_chip.context, g_chip.surfaces[0], info) == 0;
  if (ok) {
    g_chip.frameBytes = info[4];
    ok = AhiVidCapStart(g_chip.capture) == 0;
  }
  if (!ok) {
    SurfacesRelease();
    return false;
  }
  g_chip.captureStarted = 1;
  return true;
}

void ChipClose() {
  if (!g_chip.open) return;
  qxOverlayW3200Close();
  CaptureStop();
  AhiVidCapClose(g_chip.capture);
  AhiDevClose(g_chip.context);
  AhiTerm();
  g_chip = W3200Device{};
}

void Release() {
  if (g_cam.module) os::FreeLibrary(g_cam.module);
  g_cam = HtcCamKind13{};
}

template <typename F>
bool Bind(F* slot, const char* name) {
  *slot = reinterpret_cast<F>(os::GetProcAddress(g_cam.module, name));
  return *slot != nullptr;
}

int W3200Init(const CameraInitArgs* args) {
  {
    std::lock_guard<std::mutex> lock(g_frameLock);
    g_frameReady = false;
  }
  if (ChipOpen() != 0) return 1;
  // A sensor library that is missing or incomplete fails the open; the chip is closed again,
  // since no driver is selected that would ever close it.
  g_cam.module = os::LoadLibrary("HTCCamera.dll");
  if (!g_cam.module) {
    ChipClose();
    return 1;
  }
  bool ok = Bind(&g_cam.init, "Camera_Init");
  ok = Bind(&g_cam.begin, "Camera_Begin") && ok;
  ok = Bind(&g_cam.previewImage, "Camera_GetPreviewImage") && ok;
  ok = Bind(&g_cam.end, "Camera_End") && ok;
  ok = Bind(&g_cam.getProperty, "Camera_GetProperty") && ok;
  ok = Bind(&g_cam.setProperty, "Camera_SetProperty") && ok;
  ok = Bind(&g_cam.stillImage, "Camera_GetStillImage") && ok;
  Bind(&g_cam.deinit, "Camera_Deinit");
  int word = 0;
  if (!ok || !g_cam.init(&word)) {
    Release();
    ChipClose();
    return 1;
  }
  g_cam.opened = 1;
  *args->flagA = 1;
  *args->flagB = 1;
  *args->outA = 0;
  *args->outB = 0;
  return 0;
}

int W3200Exit() {
  if (g_cam.deinit) g_cam.deinit();
  Release();
  ChipClose();
  return 1;
}

int W3200Start(int, int) {
  if (!g_cam.opened) return 0;
  if (g_cam.begin(12, kWidth, kHeight, 60) && g_cam.setProperty(3, 1)) {
    os::Sleep(50);
    g_cam.previewImage();
  }
  return CaptureStart() ? 1 : 0;
}

int W3200Stop() {
  CaptureStop();
  if (g_cam.opened) g_cam.end();
  return 1;
}

int W3200Grab(uint8_t* buffer) {
  if (!g_cam.opened || !buffer) return 0;
  const uint32_t start = os::GetTickCount();
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(g_frameLock);
      if (g_frameReady) {
        std::memcpy(buffer, g_frame.data(), kFrameBytes);
        g_frameReady = false;
        return 1;
      }
    }
    // No frame within the bound: the capture buffer keeps the last one.
    if (os::GetTickCount() - start >= static_cast<uint32_t>(kCameraGrabBoundMs)) return 0;
    qxSleepPump(5);
  }
}

int Level(int value, int range, int top) {
  return range > 0 ? std::max(0, static_cast<int>(static_cast<long long>(value) * top / range)) : 0;
}

int W3200Contrast(int value, int range) {
  if (!g_cam.opened) return 0;
  g_cam.contrast = Level(value, range, 300);
  g_cam.setProperty(7, g_cam.contrast);
  return 1;
}

int W3200Brightness(int value, int range) {
  if (!g_cam.opened) return 0;
  g_cam.brightness = Level(value, range, 511);
  g_cam.setProperty(5, g_cam.brightness);
  return 1;
}

}  // namespace

W3200Device& qxW3200Device() { return g_chip; }

const CameraDriverOps qxCamW3200Driver = {W3200Init,  W3200Exit,       W3200Start,   W3200Stop,
                                          W3200Grab,  W3200Brightness, W3200Contrast};

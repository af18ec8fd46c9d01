// Camera kind 15: the HTC camera library of models 103, 104 and 105 ("HTCCamera.dll" on
// 104, "HTCCamera1.dll" on the others). The library calls back with each packed 4:2:2
// picture; the callback halves it where needed and centres it in a QCIF (or, in CIF mode,
// CIF) picture with black borders, under a lock, and the grab copies the whole picture.
// A grab waits for a new picture at most kCameraGrabBoundMs.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "media/camera_driver.h"
#include "media/camera_htc.h"
#include "os/kernel/core.h"
#include "os/kernel/library.h"
#include "platform/device_model.h"
#include "platform/worker.h"

namespace {

using FnInit = int (*)(int*);
using FnBegin = int (*)(HtcStartRecord*);
using FnVoid = int (*)();
using FnSetProperty = int (*)(int, int);

struct HtcCamKind15 {
  os::HMODULE module = nullptr;
  FnInit init = nullptr;
  FnBegin begin = nullptr;
  FnVoid end = nullptr;
  FnVoid deinit = nullptr;
  void* getProperty = nullptr;
  FnSetProperty setProperty = nullptr;
  void* flashLight = nullptr;
  int model = 0;
  int scale = 1;
  bool opened = false;
  std::mutex m;  // frame store, length and ready flag, written by the library's thread
  std::vector<uint8_t> store;
  size_t length = 0;
  bool ready = false;
  int contrast = 0, brightness = 0;
};

HtcCamKind15 g;

// Fills `bytes` of the store with black in packed U Y V Y (0x80, 0x00 repeated).
void Black(size_t bytes) {
  for (size_t i = 0; i + 1 < bytes; i += 2) {
    g.store[i] = 0x80;
    g.store[i + 1] = 0x00;
  }
}

void OnFrame(const uint8_t* p, int, int) {
  if (!p) return;
  std::lock_guard<std::mutex> lock(g.m);
  if (g.store.empty()) return;
  if (g.model == 105 && g.scale == 2) {
    // 320 x 240 copied unscaled into 352 x 288, 24 rows down and 16 pixels in.
    g.length = 204800;
    Black(202752);
    for (int r = 0; r < 240; ++r) std::memcpy(&g.store[(24 + r) * 704 + 32], p + r * 640, 640);
  } else {
    const int s = g.scale;
    const int srcRow = 640 * s;                 // bytes of one source row (320 s pixels)
    const int dstW = 176 * s, dstH = 144 * s;   // target picture
    g.length = static_cast<size_t>(s) * s * 51200;
    Black(static_cast<size_t>(s) * s * 50688);
    const int top = (dstH - 120 * s) / 2, left = 8 * s;
    for (int r = 0; r < 120 * s; ++r) {
      const uint8_t* src = p + static_cast<size_t>(2 * r) * srcRow;
      uint8_t* dst = &g.store[(static_cast<size_t>(top + r) * dstW + left) * 2];
      for (int pair = 0; pair < 80 * s; ++pair) std::memcpy(dst + pair * 4, src + pair * 8, 4);
    }
  }
  g.ready = true;
}

void Release() {
  if (g.module) os::FreeLibrary(g.module);
  g.module = nullptr;
  g.init = nullptr;
  g.begin = nullptr;
  g.end = nullptr;
  g.deinit = nullptr;
  g.setProperty = nullptr;
}

template <typename F>
bool Bind(F* slot, const char* name) {
  *slot = reinterpret_cast<F>(os::GetProcAddress(g.module, name));
  return *slot != nullptr;
}

int HtcInit(const CameraInitArgs* args) {
  g.scale = args->cif ? 2 : 1;
  g.ready = false;
  g.model = qxDevModelGet();
  g.module = os::LoadLibrary(g.model == 104 ? "HTCCamera.dll" : "HTCCamera1.dll");
  if (!g.module) return 1;
  bool ok = Bind(&g.init, "Camera_Init");
  ok = Bind(&g.begin, "Camera_Begin") && ok;
  ok = Bind(&g.end, "Camera_End") && ok;
  ok = Bind(&g.getProperty, "Camera_GetProperty") && ok;
  ok = Bind(&g.setProperty, "Camera_SetProperty") && ok;
  Bind(&g.deinit, "Camera_Deinit");
  if (g.model == 105) Bind(&g.flashLight, "Camera_FlashLight");
  if (!ok) {
    Release();
    return 1;
  }
  int two = 2;
  if (!g.init(&two)) {
    Release();
    return 1;
  }
  {
    std::lock_guard<std::mutex> lock(g.m);
    g.store.assign(static_cast<size_t>(g.scale) * g.scale * 153600, 0);
    g.length = 0;
  }
  *args->flagA = 1;
  *args->flagB = 1;
  *args->outA = 0;
  *args->outB = 0;
  g.opened = true;
  return 0;
}

int HtcExit() {
  g.opened = false;
  {
    std::lock_guard<std::mutex> lock(g.m);
    g.store.clear();
    g.store.shrink_to_fit();
  }
  if (g.deinit) g.deinit();
  Release();
  return 1;
}

int HtcStart(int, int) {
  if (!g.opened) return 0;
  g.setProperty(10, 1);
  g.setProperty(2, 1);
  HtcStartRecord record;
  record.width = g.model == 105 ? 320 : 320 * g.scale;
  record.height = g.model == 105 ? 240 : 240 * g.scale;
  record.right = record.width - 1;
  record.bottom = record.height - 1;
  record.callback = OnFrame;
  g.begin(&record);
  return 1;
}

int HtcStop() {
  if (!g.opened) return 0;
  g.end();
  return 1;
}

int HtcGrab(uint8_t* buffer) {
  if (!g.opened || !buffer) return 0;
  const uint32_t start = os::GetTickCount();
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(g.m);
      if (g.ready) {
        std::memcpy(buffer, g.store.data(), std::min(g.length, g.store.size()));
        g.ready = false;
        return 1;
      }
    }
    // No picture within the bound (measured on the clock, however slow the steps are):
    // the last picture stays.
    if (os::GetTickCount() - start >= static_cast<uint32_t>(kCameraGrabBoundMs)) return 0;
    qxSleepPump(5);
  }
}

int Level(int value, int range) {
  return range > 0 ? std::max(0, static_cast<int>(static_cast<long long>(value) * 9 / range)) : 0;
}

int HtcContrast(int value, int range) {
  if (!g.opened) return 0;
  g.contrast = Level(value, range);
  g.setProperty(4, g.contrast);
  return 1;
}

int HtcBrightness(int value, int range) {
  if (!g.opened) return 0;
  g.brightness = Level(value, range);
  g.setProperty(5, g.brightness);
  return 1;
}

}  // namespace

const CameraDriverOps qxCamHtcDriver = {HtcInit, HtcExit, HtcStart, HtcStop, HtcGrab, HtcBrightness, HtcContrast};

// The HTC camera library stand-in (see htccam_fake.h).
#include "tests/support/htccam_fake.h"

#include <chrono>
#include <thread>
#include <vector>

#include "media/camera_htc.h"
#include "os/kernel/library.h"

namespace {

HtcCamFake g_fake;
std::thread g_thread;
std::atomic<bool> g_run{false};

int Init(int* arg) {
  g_fake.initArg = arg ? *arg : -1;
  return 1;
}

int Begin(HtcStartRecord* record) {
  if (!record || !record->callback || g_run.load()) return 0;
  g_fake.width = record->width;
  g_fake.height = record->height;
  HtcFrameCallback callback = record->callback;
  const int w = record->width, h = record->height;
  g_run = true;
  g_thread = std::thread([callback, w, h] {
    std::vector<uint8_t> picture(static_cast<size_t>(w) * h * 2);
    for (int r = 0; r < h; ++r)
      for (int pair = 0; pair < w / 2; ++pair) {
        uint8_t* p = &picture[(static_cast<size_t>(r) * w + pair * 2) * 2];
        p[0] = 100;
        p[1] = static_cast<uint8_t>(r);
        p[2] = 200;
        p[3] = static_cast<uint8_t>(pair);
      }
    for (int i = 0; i < 100000 && g_run.load(); ++i) {
      if (!g_fake.stalled.load()) {
        callback(picture.data(), 0, 0);
        ++g_fake.frames;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  return 1;
}

int End() {
  g_run = false;
  if (g_thread.joinable()) g_thread.join();
  return 1;
}

int Deinit() { return 1; }
int GetProperty(int, int*) { return 1; }
int SetProperty(int id, int value) {
  std::lock_guard<std::mutex> lock(g_fake.m);
  g_fake.properties[id] = value;
  return 1;
}
int FlashLight(int) { return 1; }

}  // namespace

HtcCamFake& HtcCamFakeState() { return g_fake; }

void HtcCamFakeRegister(const char* name) {
  const os::FakeExport exports[] = {
      {"Camera_Init", reinterpret_cast<void*>(&Init)},
      {"Camera_Begin", reinterpret_cast<void*>(&Begin)},
      {"Camera_End", reinterpret_cast<void*>(&End)},
      {"Camera_Deinit", reinterpret_cast<void*>(&Deinit)},
      {"Camera_GetProperty", reinterpret_cast<void*>(&GetProperty)},
      {"Camera_SetProperty", reinterpret_cast<void*>(&SetProperty)},
      {"Camera_FlashLight", reinterpret_cast<void*>(&FlashLight)},
  };
  os::RegisterFakeLibrary(name, exports, sizeof exports / sizeof exports[0]);
}

void HtcCamFakeUnregister(const char* name) {
  End();
  os::UnregisterFakeLibrary(name);
}

int HtcCamFakeProperty(int id) {
  std::lock_guard<std::mutex> lock(g_fake.m);
  auto it = g_fake.properties.find(id);
  return it == g_fake.properties.end() ? -1 : it->second;
}

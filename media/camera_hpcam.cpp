// Camera kinds 12 and 17: the HP camera library hpcamapi.dll, bound by name at run time.
// Mode 0 (kind 12) takes 160 x 120 RGB565 preview frames, mode 1 (kind 17) 176 x 144
// planar 4:2:0 ones. Brightness sets the library's exposure value, contrast its zoom step.
// The library is found by name, then through the registry ("Last", the subkeys' "Dll"
// values, "Internal").
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "media/camera_driver.h"
#include "os/kernel/library.h"
#include "os/registry/registry.h"

namespace {

using Camera = uintptr_t;
using FnOpen = Camera (*)();
using FnCamera = int (*)(Camera);
using FnCameraWord = int (*)(Camera, uint32_t*);
using FnCameraValue = int (*)(Camera, int);
using FnCameraBuffer = int (*)(Camera, uint8_t*);
using FnCameraBuffers = int (*)(Camera, uint8_t*, uint8_t*);
using FnVersion = int (*)(uint32_t, void*);

constexpr char16_t kKey[] = u"Software\\HP\\hpcamapi";
constexpr size_t kNameChars = 64;  // longest library name taken from the registry

// Capability bits, each for a group of optional functions.
struct OptionalGroup {
  uint32_t bit;
  const char* names[3];
};
constexpr OptionalGroup kGroups[] = {
    {0x1, {"hpCamGetZoomInfo", "hpCamSetZoom", "hpCamGetZoom"}},
    {0x2, {"hpCamGetLEDSupport", "hpCamSetLED", nullptr}},
    {0x4, {"hpCamCaptureSetJPGQuality", "hpCamCaptureGetJPGQuality", "hpCamCaptureGetJPGFileSize"}},
    {0x8, {"hpCamSetNotification", nullptr, nullptr}},
    {0x10, {"hpCamGetWhiteBalanceSupport", "hpCamGetWhiteBalance", "hpCamSetWhiteBalance"}},
    {0x20, {"hpCamGetColorSupport", "hpCamGetColor", "hpCamSetColor"}},
    {0x40, {"hpCamGetISOSupport", "hpCamGetISO", "hpCamSetISO"}},
    {0x80, {"hpCamGetMeteringSupport", "hpCamGetMetering", "hpCamSetMetering"}},
    {0x100, {"hpCamGetExposureValue", "hpCamSetExposureValue", nullptr}},
    {0x200, {"hpCamGetShutterButtonState", nullptr, nullptr}},
    {0x400, {"hpCamGetSwivelState", nullptr, nullptr}},
    {0x800, {"hpCamGetExposureInfo", nullptr, nullptr}},
    {0x1000, {"hpCamGetMinimumShutterSpeed", "hpCamSetMinimumShutterSpeed", nullptr}},
    {0x2000, {"hpCamGetFlashSupport", "hpCamGetFlash", "hpCamSetFlash"}},
    {0x4000, {"hpCamGetFlickerFilterSupport", "hpCamGetFlickerFilter", "hpCamSetFlickerFilter"}},
    {0x8000, {"hpCamGetSaturationSupport", "hpCamGetSaturation", "hpCamSetSaturation"}},
    {0x10000, {"hpCamGetSharpnessSupport", "hpCamGetSharpness", "hpCamSetSharpness"}},
    {0x20000, {"hpCamGetContrastSupport", "hpCamGetContrast", "hpCamSetContrast"}},
};

struct HpCamApi {
  os::HMODULE module = nullptr;
  Camera camera = 0;
  uint32_t support = 0;
  // Required.
  void* getCameraName = nullptr;
  FnVersion getVersion = nullptr;
  void* getCameraInfo = nullptr;
  FnOpen open = nullptr;
  FnCamera close = nullptr;
  void* resetSettings = nullptr;
  FnCamera previewStart = nullptr;
  FnCamera previewStop = nullptr;
  FnCameraWord previewGetModeInfo = nullptr;
  FnCameraValue previewSetMode = nullptr;
  void* previewGetMode = nullptr;
  FnCameraWord captureGetModeInfo = nullptr;
  FnCameraValue captureSetMode = nullptr;
  FnCameraWord captureGetMode = nullptr;
  FnCameraWord getSupport = nullptr;
  // Preview getters (not required).
  FnCameraBuffer previewGetBGR16 = nullptr;
  FnCameraBuffers previewGetBGR16YUV420 = nullptr;
  // Optional groups used.
  FnCameraWord getZoomInfo = nullptr;
  FnCameraValue setZoom = nullptr;
  FnCameraValue setExposureValue = nullptr;
  FnCameraValue setMetering = nullptr;
  FnCameraValue setWhiteBalance = nullptr;
};

HpCamApi g_api;
int g_mode = 0;

void Release() {
  if (g_api.camera && g_api.close) g_api.close(g_api.camera);
  if (g_api.module) os::FreeLibrary(g_api.module);
  g_api = HpCamApi{};
}

template <typename F>
bool Bind(F* slot, const char* name) {
  *slot = reinterpret_cast<F>(os::GetProcAddress(g_api.module, name));
  return *slot != nullptr;
}

// Loads the library and binds its required functions and optional groups; 1 bound.
int BindLibrary(const std::string& name) {
  Release();
  g_api.module = os::LoadLibrary(name.c_str());
  if (!g_api.module) return 0;
  bool ok = Bind(&g_api.getCameraName, "hpCamGetCameraName") && Bind(&g_api.getVersion, "hpCamGetVersion") &&
            Bind(&g_api.getCameraInfo, "hpCamGetCameraInfo") && Bind(&g_api.open, "hpCamOpen") &&
            Bind(&g_api.close, "hpCamClose") && Bind(&g_api.resetSettings, "hpCamResetSettings") &&
            Bind(&g_api.previewStart, "hpCamPreviewStart") && Bind(&g_api.previewStop, "hpCamPreviewStop") &&
            Bind(&g_api.previewGetModeInfo, "hpCamPreviewGetModeInfo") &&
            Bind(&g_api.previewSetMode, "hpCamPreviewSetMode") && Bind(&g_api.previewGetMode, "hpCamPreviewGetMode");
  Bind(&g_api.previewGetBGR16, "hpCamPreviewGetBGR16");
  Bind(&g_api.previewGetBGR16YUV420, "hpCamPreviewGetBGR16YUV420");
  ok = ok && Bind(&g_api.captureGetModeInfo, "hpCamCaptureGetModeInfo") &&
       Bind(&g_api.captureSetMode, "hpCamCaptureSetMode") && Bind(&g_api.captureGetMode, "hpCamCaptureGetMode") &&
       Bind(&g_api.getSupport, "hpCamGetSupport");
  if (!ok) {
    Release();
    return 0;
  }
  for (const OptionalGroup& group : kGroups) {
    bool all = true;
    for (const char* fn : group.names)
      if (fn && !os::GetProcAddress(g_api.module, fn)) all = false;
    if (all) g_api.support |= group.bit;
  }
  Bind(&g_api.getZoomInfo, "hpCamGetZoomInfo");
  Bind(&g_api.setZoom, "hpCamSetZoom");
  Bind(&g_api.setExposureValue, "hpCamSetExposureValue");
  Bind(&g_api.setMetering, "hpCamSetMetering");
  Bind(&g_api.setWhiteBalance, "hpCamSetWhiteBalance");
  return 1;
}

// Opens the camera and narrows the capability bits to the camera's own; false (camera
// closed) when it does not answer.
bool OpenCamera() {
  g_api.camera = g_api.open();
  if (!g_api.camera) return false;
  uint32_t bits = 0;
  if (g_api.getSupport(g_api.camera, &bits) != 0) {
    g_api.close(g_api.camera);
    g_api.camera = 0;
    return false;
  }
  g_api.support &= bits;
  return true;
}

int TryLibrary(const std::string& name) {
  if (!BindLibrary(name)) return 0;
  if (!OpenCamera()) {
    Release();
    return 0;
  }
  g_api.close(g_api.camera);
  g_api.camera = 0;
  return 1;
}

std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text.substr(0, kNameChars)) {
    if (c == 0) break;
    out += c < 0x80 ? static_cast<char>(c) : '?';
  }
  return out;
}

void WriteLast(const std::string& name) {
  os::RegSetString(os::HKEY_LOCAL_MACHINE, kKey, u"Last", std::u16string(name.begin(), name.end()));
}

int FindLibrary() {
  if (TryLibrary("hpcamapi.dll")) {
    WriteLast("hpcamapi.dll");
    return 1;
  }
  std::string last = Narrow(os::RegGetString(os::HKEY_LOCAL_MACHINE, kKey, u"Last", u""));
  if (!last.empty() && TryLibrary(last)) return 1;
  if (!os::RegKeyExists(os::HKEY_LOCAL_MACHINE, kKey)) return 0;
  std::u16string sub;
  for (os::DWORD i = 0; i < 256 && os::RegEnumKey(os::HKEY_LOCAL_MACHINE, kKey, i, &sub) == os::ERROR_SUCCESS; ++i) {
    std::u16string path = std::u16string(kKey) + u"\\" + sub;
    std::string dll = Narrow(os::RegGetString(os::HKEY_LOCAL_MACHINE, path, u"Dll", u""));
    if (!dll.empty() && TryLibrary(dll)) {
      WriteLast(dll);
      return 1;
    }
  }
  std::string internal = Narrow(os::RegGetString(os::HKEY_LOCAL_MACHINE, kKey, u"Internal", u""));
  return !internal.empty() && BindLibrary(internal);
}

int HpInit(const CameraInitArgs* args, int mode) {
  g_mode = mode;
  if (!FindLibrary() || !OpenCamera()) {
    Release();
    return 1;
  }
  uint8_t version[64];
  for (uint32_t item : {1u, 2u, 4u, 8u}) g_api.getVersion(item, version);
  // The mode record: its size, the count, then up to 16 entries {width, height, flags}.
  uint32_t info[50] = {};
  info[0] = 200;
  if (g_api.previewGetModeInfo(g_api.camera, info) != 0) {
    Release();
    return 1;
  }
  const uint32_t count = std::min<uint32_t>(info[1], 16);
  const uint32_t needFlags = mode == 0 ? 0x2 | 0x200000 : 0x200 | 0x200000;
  const uint32_t needWidth = mode == 0 ? 160 : 176;
  int found = -1;
  for (uint32_t i = 0; i < count && found < 0; ++i) {
    const uint32_t* e = info + 2 + 3 * i;
    if (e[0] == needWidth && (e[2] & needFlags) == needFlags) found = static_cast<int>(i);
  }
  if (found < 0 || g_api.previewSetMode(g_api.camera, found) != 0) {
    Release();
    return 1;
  }
  if ((g_api.support & 0x80) && g_api.setMetering) g_api.setMetering(g_api.camera, 2);
  if ((g_api.support & 0x10) && g_api.setWhiteBalance) g_api.setWhiteBalance(g_api.camera, 1);
  *args->flagA = 1;
  *args->flagB = 1;
  *args->outA = 0;
  *args->outB = 0;
  return 0;
}

int HpInitPreview(const CameraInitArgs* args) { return HpInit(args, 0); }
int HpInitYuv(const CameraInitArgs* args) { return HpInit(args, 1); }

int HpExit() {
  Release();
  return 1;
}

int HpStart(int, int) {
  if (!g_api.camera) return 0;
  uint32_t mode = 0;
  g_api.captureGetMode(g_api.camera, &mode);
  if ((g_api.support & 0x1) && g_api.getZoomInfo && g_api.setZoom) {
    uint32_t zoom[16] = {};
    g_api.getZoomInfo(g_api.camera, zoom);
    g_api.setZoom(g_api.camera, 0);
  }
  uint32_t capture[50] = {};
  capture[0] = 200;
  g_api.captureGetModeInfo(g_api.camera, capture);
  g_api.captureSetMode(g_api.camera, 0);
  return g_api.previewStart(g_api.camera) == 0 ? 1 : 0;
}

int HpStop() { return g_api.camera && g_api.previewStop(g_api.camera) == 0 ? 1 : 0; }

int HpGrab(uint8_t* buffer) {
  if (!g_api.camera || !buffer) return 0;
  if (g_mode == 0) return g_api.previewGetBGR16 && g_api.previewGetBGR16(g_api.camera, buffer) == 0 ? 1 : 0;
  return g_api.previewGetBGR16YUV420 && g_api.previewGetBGR16YUV420(g_api.camera, buffer, buffer) == 0 ? 1 : 0;
}

int HpBrightness(int value, int range) {
  if (!g_api.camera || !(g_api.support & 0x100) || !g_api.setExposureValue || range <= 0) return 0;
  int v = std::clamp(static_cast<int>(static_cast<long long>(value) * 60 / range) - 30, -30, 30);
  return g_api.setExposureValue(g_api.camera, v) == 0 ? 1 : 0;
}

int HpContrast(int value, int range) {
  if (!g_api.camera || !(g_api.support & 0x1) || !g_api.getZoomInfo || !g_api.setZoom || range <= 0) return 0;
  uint32_t zoom[16] = {};
  if (g_api.getZoomInfo(g_api.camera, zoom) != 0 || zoom[1] == 0) return 0;
  int steps = static_cast<int>(std::min<uint32_t>(zoom[1], 1024));
  int step = std::min(static_cast<int>(static_cast<long long>(value) * steps / range), steps - 1);
  g_api.previewStop(g_api.camera);
  g_api.setZoom(g_api.camera, std::max(step, 0));
  g_api.previewStart(g_api.camera);
  return 1;
}

}  // namespace

const CameraDriverOps qxCamHpPreviewDriver = {HpInitPreview, HpExit,       HpStart,   HpStop,
                                              HpGrab,        HpBrightness, HpContrast};
const CameraDriverOps qxCamHpYuvDriver = {HpInitYuv, HpExit, HpStart, HpStop, HpGrab, HpBrightness, HpContrast};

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
#include "media/camera_hpcam.h"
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

// The functions bound when present that only the wrappers of camera_hpcam.h call, with the
// capability bit each needs (0: none).
enum HpFn {
  kGetZoom, kGetLEDSupport, kSetLED, kCaptureSetJPGQuality, kCaptureGetJPGQuality,
  kCaptureGetJPGFileSize, kSetNotification, kGetWhiteBalanceSupport, kGetWhiteBalance,
  kGetColorSupport, kGetColor, kSetColor, kGetISOSupport, kGetISO, kSetISO,
  kGetMeteringSupport, kGetMetering, kGetExposureValue, kGetShutterButtonState,
  kGetSwivelState, kGetExposureInfo, kGetMinimumShutterSpeed, kSetMinimumShutterSpeed,
  kGetFlashSupport, kGetFlash, kSetFlash, kGetFlickerFilterSupport, kGetFlickerFilter,
  kSetFlickerFilter, kGetSaturationSupport, kGetSaturation, kSetSaturation,
  kGetSharpnessSupport, kGetSharpness, kSetSharpness, kGetContrastSupport, kGetContrast,
  kSetContrast,
  kPreviewGetBGR24, kPreviewGetBGR24JPGMem, kPreviewGetBGR16JPGMem, kPreviewGetBGR24YUV422,
  kPreviewGetBGR16YUV422, kPreviewGetBGR24YUV420, kPreviewGetJPGFile, kCaptureGetBGR24,
  kCaptureGetJPGMem, kCaptureGetJPGFile, kCaptureGetYUV422, kCaptureGetBayer, kSetWindowSize,
  kHpFnCount
};

struct HpFnRow {
  const char* name;
  uint32_t bit;
};
constexpr HpFnRow kHpFns[kHpFnCount] = {
    {"hpCamGetZoom", 0x1},
    {"hpCamGetLEDSupport", 0x2},
    {"hpCamSetLED", 0x2},
    {"hpCamCaptureSetJPGQuality", 0x4},
    {"hpCamCaptureGetJPGQuality", 0x4},
    {"hpCamCaptureGetJPGFileSize", 0x4},
    {"hpCamSetNotification", 0x8},
    {"hpCamGetWhiteBalanceSupport", 0x10},
    {"hpCamGetWhiteBalance", 0x10},
    {"hpCamGetColorSupport", 0x20},
    {"hpCamGetColor", 0x20},
    {"hpCamSetColor", 0x20},
    {"hpCamGetISOSupport", 0x40},
    {"hpCamGetISO", 0x40},
    {"hpCamSetISO", 0x40},
    {"hpCamGetMeteringSupport", 0x80},
    {"hpCamGetMetering", 0x80},
    {"hpCamGetExposureValue", 0x100},
    {"hpCamGetShutterButtonState", 0x200},
    {"hpCamGetSwivelState", 0x400},
    {"hpCamGetExposureInfo", 0x800},
    {"hpCamGetMinimumShutterSpeed", 0x1000},
    {"hpCamSetMinimumShutterSpeed", 0x1000},
    {"hpCamGetFlashSupport", 0x2000},
    {"hpCamGetFlash", 0x2000},
    {"hpCamSetFlash", 0x2000},
    {"hpCamGetFlickerFilterSupport", 0x4000},
    {"hpCamGetFlickerFilter", 0x4000},
    {"hpCamSetFlickerFilter", 0x4000},
    {"hpCamGetSaturationSupport", 0x8000},
    {"hpCamGetSaturation", 0x8000},
    {"hpCamSetSaturation", 0x8000},
    {"hpCamGetSharpnessSupport", 0x10000},
    {"hpCamGetSharpness", 0x10000},
    {"hpCamSetSharpness", 0x10000},
    {"hpCamGetContrastSupport", 0x20000},
    {"hpCamGetContrast", 0x20000},
    {"hpCamSetContrast", 0x20000},
    {"hpCamPreviewGetBGR24", 0},
    {"hpCamPreviewGetBGR24JPGMem", 0},
    {"hpCamPreviewGetBGR16JPGMem", 0},
    {"hpCamPreviewGetBGR24YUV422", 0},
    {"hpCamPreviewGetBGR16YUV422", 0},
    {"hpCamPreviewGetBGR24YUV420", 0},
    {"hpCamPreviewGetJPGFile", 0},
    {"hpCamCaptureGetBGR24", 0},
    {"hpCamCaptureGetJPGMem", 0},
    {"hpCamCaptureGetJPGFile", 0},
    {"hpCamCaptureGetYUV422", 0},
    {"hpCamCaptureGetBayer", 0},
    {"hpCamSetWindowSize", 0},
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
  // Bound when present, called only through the wrappers.
  void* more[kHpFnCount] = {};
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
  for (int i = 0; i < kHpFnCount; ++i) g_api.more[i] = os::GetProcAddress(g_api.module, kHpFns[i].name);
  if (!g_api.more[kPreviewGetBGR16JPGMem])
    g_api.more[kPreviewGetBGR16JPGMem] = os::GetProcAddress(g_api.module, "hpCamPreviewGetBGRJPGMem");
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

// ---- The wrappers of camera_hpcam.h ----

namespace {

// The bound function `f` while a camera is open that supports its group; else null.
template <typename F>
F Usable(HpFn f) {
  if (!g_api.camera || !g_api.more[f]) return nullptr;
  if (kHpFns[f].bit != 0 && !(g_api.support & kHpFns[f].bit)) return nullptr;
  return reinterpret_cast<F>(g_api.more[f]);
}

uint32_t Get(HpFn f) {
  auto fn = Usable<int (*)(Camera, uint32_t*)>(f);
  uint32_t value = 0;
  if (!fn || fn(g_api.camera, &value) != 0) return 0;
  return value;
}

int Set(HpFn f, int value) {
  auto fn = Usable<int (*)(Camera, int)>(f);
  return fn && fn(g_api.camera, value) == 0 ? 1 : 0;
}

template <typename... A>
int Act(HpFn f, A... args) {
  auto fn = Usable<int (*)(Camera, A...)>(f);
  return fn && fn(g_api.camera, args...) == 0 ? 1 : 0;
}

}  // namespace

uint32_t qxHpCamGetZoom() { return Get(kGetZoom); }
uint32_t qxHpCamGetLEDSupport() { return Get(kGetLEDSupport); }
int qxHpCamSetLED(int value) { return Set(kSetLED, value); }
int qxHpCamCaptureSetJPGQuality(int quality) { return Set(kCaptureSetJPGQuality, quality); }
uint32_t qxHpCamCaptureGetJPGQuality() { return Get(kCaptureGetJPGQuality); }
uint32_t qxHpCamCaptureGetJPGFileSize() { return Get(kCaptureGetJPGFileSize); }
int qxHpCamSetNotification(uintptr_t target) { return Act(kSetNotification, target); }
uint32_t qxHpCamGetWhiteBalanceSupport() { return Get(kGetWhiteBalanceSupport); }
uint32_t qxHpCamGetWhiteBalance() { return Get(kGetWhiteBalance); }
uint32_t qxHpCamGetColorSupport() { return Get(kGetColorSupport); }
uint32_t qxHpCamGetColor() { return Get(kGetColor); }
int qxHpCamSetColor(int value) { return Set(kSetColor, value); }
uint32_t qxHpCamGetISOSupport() { return Get(kGetISOSupport); }
uint32_t qxHpCamGetISO() { return Get(kGetISO); }
int qxHpCamSetISO(int value) { return Set(kSetISO, value); }
uint32_t qxHpCamGetMeteringSupport() { return Get(kGetMeteringSupport); }
uint32_t qxHpCamGetMetering() { return Get(kGetMetering); }
uint32_t qxHpCamGetExposureValue() { return Get(kGetExposureValue); }
uint32_t qxHpCamGetShutterButtonState() { return Get(kGetShutterButtonState); }
uint32_t qxHpCamGetSwivelState() { return Get(kGetSwivelState); }
int qxHpCamGetExposureInfo(uint32_t* record) { return record ? Act(kGetExposureInfo, record) : 0; }
uint32_t qxHpCamGetMinimumShutterSpeed() { return Get(kGetMinimumShutterSpeed); }
int qxHpCamSetMinimumShutterSpeed(int value) { return Set(kSetMinimumShutterSpeed, value); }
uint32_t qxHpCamGetFlashSupport() { return Get(kGetFlashSupport); }
uint32_t qxHpCamGetFlash() { return Get(kGetFlash); }
int qxHpCamSetFlash(int value) { return Set(kSetFlash, value); }
uint32_t qxHpCamGetFlickerFilterSupport() { return Get(kGetFlickerFilterSupport); }
uint32_t qxHpCamGetFlickerFilter() { return Get(kGetFlickerFilter); }
int qxHpCamSetFlickerFilter(int value) { return Set(kSetFlickerFilter, value); }
uint32_t qxHpCamGetSaturationSupport() { return Get(kGetSaturationSupport); }
uint32_t qxHpCamGetSaturation() { return Get(kGetSaturation); }
int qxHpCamSetSaturation(int value) { return Set(kSetSaturation, value); }
uint32_t qxHpCamGetSharpnessSupport() { return Get(kGetSharpnessSupport); }
uint32_t qxHpCamGetSharpness() { return Get(kGetSharpness); }
int qxHpCamSetSharpness(int value) { return Set(kSetSharpness, value); }
uint32_t qxHpCamGetContrastSupport() { return Get(kGetContrastSupport); }
uint32_t qxHpCamGetContrast() { return Get(kGetContrast); }
int qxHpCamSetContrast(int value) { return Set(kSetContrast, value); }

int qxHpCamPreviewGetBGR24(uint8_t* buffer) { return buffer ? Act(kPreviewGetBGR24, buffer) : 0; }
int qxHpCamPreviewGetBGR24JPGMem(uint8_t* buffer, uint32_t* size) {
  return buffer && size ? Act(kPreviewGetBGR24JPGMem, buffer, size) : 0;
}
int qxHpCamPreviewGetBGR16JPGMem(uint8_t* buffer, uint32_t* size) {
  return buffer && size ? Act(kPreviewGetBGR16JPGMem, buffer, size) : 0;
}
int qxHpCamPreviewGetBGR24YUV422(uint8_t* rgb, uint8_t* yuv) {
  return rgb && yuv ? Act(kPreviewGetBGR24YUV422, rgb, yuv) : 0;
}
int qxHpCamPreviewGetBGR16YUV422(uint8_t* rgb, uint8_t* yuv) {
  return rgb && yuv ? Act(kPreviewGetBGR16YUV422, rgb, yuv) : 0;
}
int qxHpCamPreviewGetBGR24YUV420(uint8_t* rgb, uint8_t* yuv) {
  return rgb && yuv ? Act(kPreviewGetBGR24YUV420, rgb, yuv) : 0;
}
int qxHpCamPreviewGetJPGFile(const char16_t* path) { return path ? Act(kPreviewGetJPGFile, path) : 0; }
int qxHpCamCaptureGetBGR24(uint8_t* buffer) { return buffer ? Act(kCaptureGetBGR24, buffer) : 0; }
int qxHpCamCaptureGetJPGMem(uint8_t* buffer, uint32_t* size) {
  return buffer && size ? Act(kCaptureGetJPGMem, buffer, size) : 0;
}
int qxHpCamCaptureGetJPGFile(const char16_t* path) { return path ? Act(kCaptureGetJPGFile, path) : 0; }
int qxHpCamCaptureGetYUV422(uint8_t* buffer) { return buffer ? Act(kCaptureGetYUV422, buffer) : 0; }
int qxHpCamCaptureGetBayer(uint8_t* buffer) { return buffer ? Act(kCaptureGetBayer, buffer) : 0; }
int qxHpCamSetWindowSize(int width, int height) { return Act(kSetWindowSize, width, height); }

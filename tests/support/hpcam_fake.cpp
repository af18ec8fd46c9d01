// The HP camera library stand-in (see hpcam_fake.h).
#include "tests/support/hpcam_fake.h"

#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "os/kernel/library.h"

namespace {

HpCamFake g_fake;
constexpr uintptr_t kCamera = 0x5A17;

int Stub() { return 0; }
int Version(uint32_t, void* buffer) {
  ++g_fake.versionAsks;
  std::memset(buffer, 0, 8);
  return 0;
}
void Called() {
  if (g_fake.onCall) g_fake.onCall();
}
uintptr_t Open() {
  Called();
  if (!g_fake.cameraAnswers) return 0;
  ++g_fake.opens;
  return kCamera;
}
int Close(uintptr_t) {
  ++g_fake.closes;
  return 0;
}
int GetSupport(uintptr_t, uint32_t* bits) {
  if (!g_fake.cameraAnswers) return 1;
  *bits = g_fake.support;
  return 0;
}
int PreviewModeInfo(uintptr_t, uint32_t* info) {
  if (info[0] != 200) return 1;
  info[1] = static_cast<uint32_t>(g_fake.modes.size());
  for (size_t i = 0; i < g_fake.modes.size() && i < 16; ++i)
    for (int k = 0; k < 3; ++k) info[2 + 3 * i + k] = g_fake.modes[i][k];
  return 0;
}
int PreviewSetMode(uintptr_t, int index) {
  g_fake.previewMode = index;
  return 0;
}
int PreviewStart(uintptr_t) {
  ++g_fake.previewStarts;
  return 0;
}
int PreviewStop(uintptr_t) {
  ++g_fake.previewStops;
  return 0;
}
int CaptureWord(uintptr_t, uint32_t* word) {
  if (word) *word = 0;
  return 0;
}
int CaptureSetMode(uintptr_t, int) { return 0; }
int GetBGR16(uintptr_t, uint8_t* buffer) {
  Called();
  for (int i = 0; i < 160 * 120; ++i) {
    buffer[2 * i] = static_cast<uint8_t>(g_fake.rgb565 & 0xFF);
    buffer[2 * i + 1] = static_cast<uint8_t>(g_fake.rgb565 >> 8);
  }
  return 0;
}
int GetBGR16YUV420(uintptr_t, uint8_t* buffer, uint8_t*) {
  Called();
  std::memset(buffer, g_fake.luma, 176 * 144);
  std::memset(buffer + 176 * 144, 128, 176 * 144 / 2);
  return 0;
}
int ZoomInfo(uintptr_t, uint32_t* info) {
  info[0] = 0;
  info[1] = g_fake.zoomSteps;
  return 0;
}
int SetZoom(uintptr_t, int step) {
  g_fake.zoom = step;
  return 0;
}
int SetExposure(uintptr_t, int v) {
  g_fake.exposure = v;
  return 0;
}
int SetMetering(uintptr_t, int v) {
  g_fake.metering = v;
  return 0;
}
int SetWhiteBalance(uintptr_t, int v) {
  g_fake.whiteBalance = v;
  return 0;
}

// The further functions, by the form of their arguments.
constexpr const char* kGetters[] = {
    "hpCamGetZoom", "hpCamGetLEDSupport", "hpCamCaptureGetJPGQuality", "hpCamCaptureGetJPGFileSize",
    "hpCamGetWhiteBalanceSupport", "hpCamGetWhiteBalance", "hpCamGetColorSupport", "hpCamGetColor",
    "hpCamGetISOSupport", "hpCamGetISO", "hpCamGetMeteringSupport", "hpCamGetMetering",
    "hpCamGetExposureValue", "hpCamGetShutterButtonState", "hpCamGetSwivelState", "hpCamGetExposureInfo",
    "hpCamGetMinimumShutterSpeed", "hpCamGetFlashSupport", "hpCamGetFlash", "hpCamGetFlickerFilterSupport",
    "hpCamGetFlickerFilter", "hpCamGetSaturationSupport", "hpCamGetSaturation", "hpCamGetSharpnessSupport",
    "hpCamGetSharpness", "hpCamGetContrastSupport", "hpCamGetContrast"};
constexpr const char* kSetters[] = {
    "hpCamSetLED", "hpCamCaptureSetJPGQuality", "hpCamSetColor", "hpCamSetISO", "hpCamSetMinimumShutterSpeed",
    "hpCamSetFlash", "hpCamSetFlickerFilter", "hpCamSetSaturation", "hpCamSetSharpness", "hpCamSetContrast"};
constexpr const char* kOneBuffer[] = {"hpCamPreviewGetBGR24", "hpCamCaptureGetBGR24", "hpCamCaptureGetYUV422",
                                      "hpCamCaptureGetBayer"};
constexpr const char* kTwoBuffers[] = {"hpCamPreviewGetBGR24YUV422", "hpCamPreviewGetBGR16YUV422",
                                       "hpCamPreviewGetBGR24YUV420"};
constexpr const char* kMemory[] = {"hpCamPreviewGetBGR24JPGMem", "hpCamPreviewGetBGR16JPGMem",
                                   "hpCamPreviewGetBGRJPGMem", "hpCamCaptureGetJPGMem"};
constexpr const char* kFiles[] = {"hpCamPreviewGetJPGFile", "hpCamCaptureGetJPGFile"};

// Records one call; false (and marked) when the camera is not the one opened.
bool Log(const char* name, uintptr_t camera, const std::string& args) {
  if (camera != kCamera) {
    g_fake.calls.push_back(std::string(name) + "(wrong camera)");
    return false;
  }
  g_fake.calls.push_back(std::string(name) + "(" + args + ")");
  return true;
}
template <size_t I>
int FGet(uintptr_t camera, uint32_t* value) {
  if (Log(kGetters[I], camera, "")) *value = g_fake.values[kGetters[I]];
  return g_fake.result;
}
template <size_t I>
int FSet(uintptr_t camera, int value) {
  Log(kSetters[I], camera, std::to_string(value));
  return g_fake.result;
}
template <size_t I>
int FOneBuffer(uintptr_t camera, uint8_t* buffer) {
  if (Log(kOneBuffer[I], camera, "")) buffer[0] = static_cast<uint8_t>(0xA0 + I);
  return g_fake.result;
}
template <size_t I>
int FTwoBuffers(uintptr_t camera, uint8_t* rgb, uint8_t* yuv) {
  if (Log(kTwoBuffers[I], camera, "")) {
    rgb[0] = static_cast<uint8_t>(0xB0 + I);
    yuv[0] = static_cast<uint8_t>(0xC0 + I);
  }
  return g_fake.result;
}
template <size_t I>
int FMemory(uintptr_t camera, uint8_t* buffer, uint32_t* size) {
  if (Log(kMemory[I], camera, "")) {
    buffer[0] = 0xFF;
    buffer[1] = 0xD8;
    *size = g_fake.values[kMemory[I]];
  }
  return g_fake.result;
}
template <size_t I>
int FFile(uintptr_t camera, const char16_t* path) {
  std::string text;
  for (const char16_t* p = path; *p; ++p) text += static_cast<char>(*p);
  Log(kFiles[I], camera, text);
  return g_fake.result;
}
int FNotification(uintptr_t camera, uintptr_t target) {
  Log("hpCamSetNotification", camera, std::to_string(target));
  return g_fake.result;
}
int FWindowSize(uintptr_t camera, int width, int height) {
  Log("hpCamSetWindowSize", camera, std::to_string(width) + "," + std::to_string(height));
  return g_fake.result;
}

template <typename F>
os::FakeExport E(const char* name, F f) {
  return os::FakeExport{name, reinterpret_cast<void*>(f)};
}

// The further functions' exports: the picture getters and hpCamSetWindowSize, and with
// `groups` the capability groups' getters and setters.
std::vector<os::FakeExport> Further(bool groups) {
  std::vector<os::FakeExport> out;
  if (groups) {
    [&]<size_t... I>(std::index_sequence<I...>) { (out.push_back(E(kGetters[I], &FGet<I>)), ...); }
    (std::make_index_sequence<std::size(kGetters)>());
    [&]<size_t... I>(std::index_sequence<I...>) { (out.push_back(E(kSetters[I], &FSet<I>)), ...); }
    (std::make_index_sequence<std::size(kSetters)>());
    out.push_back(E("hpCamSetNotification", &FNotification));
  }
  [&]<size_t... I>(std::index_sequence<I...>) { (out.push_back(E(kOneBuffer[I], &FOneBuffer<I>)), ...); }
  (std::make_index_sequence<std::size(kOneBuffer)>());
  [&]<size_t... I>(std::index_sequence<I...>) { (out.push_back(E(kTwoBuffers[I], &FTwoBuffers<I>)), ...); }
  (std::make_index_sequence<std::size(kTwoBuffers)>());
  [&]<size_t... I>(std::index_sequence<I...>) { (out.push_back(E(kMemory[I], &FMemory<I>)), ...); }
  (std::make_index_sequence<std::size(kMemory)>());
  [&]<size_t... I>(std::index_sequence<I...>) { (out.push_back(E(kFiles[I], &FFile<I>)), ...); }
  (std::make_index_sequence<std::size(kFiles)>());
  out.push_back(E("hpCamSetWindowSize", &FWindowSize));
  return out;
}

}  // namespace

HpCamFake& HpCamFakeState() { return g_fake; }

void HpCamFakeRegister(const char* name, bool optional, const std::vector<std::string>& without) {
  std::vector<os::FakeExport> exports = {
      E("hpCamGetCameraName", &Stub),       E("hpCamGetVersion", &Version),
      E("hpCamGetCameraInfo", &Stub),       E("hpCamOpen", &Open),
      E("hpCamClose", &Close),              E("hpCamResetSettings", &Stub),
      E("hpCamPreviewStart", &PreviewStart), E("hpCamPreviewStop", &PreviewStop),
      E("hpCamPreviewGetModeInfo", &PreviewModeInfo), E("hpCamPreviewSetMode", &PreviewSetMode),
      E("hpCamPreviewGetMode", &CaptureWord), E("hpCamPreviewGetBGR16", &GetBGR16),
      E("hpCamPreviewGetBGR16YUV420", &GetBGR16YUV420), E("hpCamCaptureGetModeInfo", &CaptureWord),
      E("hpCamCaptureSetMode", &CaptureSetMode), E("hpCamCaptureGetMode", &CaptureWord),
      E("hpCamGetSupport", &GetSupport),
  };
  if (optional) {
    const os::FakeExport more[] = {
        E("hpCamGetZoomInfo", &ZoomInfo),          E("hpCamSetZoom", &SetZoom),
        E("hpCamSetExposureValue", &SetExposure), E("hpCamSetMetering", &SetMetering),
        E("hpCamSetWhiteBalance", &SetWhiteBalance),
    };
    exports.insert(exports.end(), std::begin(more), std::end(more));
  }
  // The further functions: the picture getters and hpCamSetWindowSize always, the
  // capability groups' getters and setters with the optional groups.
  const std::vector<os::FakeExport> further = Further(optional);
  exports.insert(exports.end(), further.begin(), further.end());
  std::erase_if(exports, [&](const os::FakeExport& e) {
    for (const std::string& n : without)
      if (n == e.name) return true;
    return false;
  });
  os::RegisterFakeLibrary(name, exports.data(), exports.size());
}

void HpCamFakeUnregister(const char* name) { os::UnregisterFakeLibrary(name); }

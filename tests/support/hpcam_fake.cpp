// The HP camera library stand-in (see hpcam_fake.h).
#include "tests/support/hpcam_fake.h"

#include <cstring>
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

template <typename F>
os::FakeExport E(const char* name, F f) {
  return os::FakeExport{name, reinterpret_cast<void*>(f)};
}

}  // namespace

HpCamFake& HpCamFakeState() { return g_fake; }

void HpCamFakeRegister(const char* name, bool optional) {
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
        E("hpCamGetZoomInfo", &ZoomInfo),        E("hpCamSetZoom", &SetZoom),
        E("hpCamGetZoom", &Stub),                E("hpCamGetExposureValue", &Stub),
        E("hpCamSetExposureValue", &SetExposure), E("hpCamGetMeteringSupport", &Stub),
        E("hpCamGetMetering", &Stub),            E("hpCamSetMetering", &SetMetering),
        E("hpCamGetWhiteBalanceSupport", &Stub), E("hpCamGetWhiteBalance", &Stub),
        E("hpCamSetWhiteBalance", &SetWhiteBalance),
    };
    exports.insert(exports.end(), std::begin(more), std::end(more));
  }
  os::RegisterFakeLibrary(name, exports.data(), exports.size());
}

void HpCamFakeUnregister(const char* name) { os::UnregisterFakeLibrary(name); }

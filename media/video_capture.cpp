// The capture front end: camera probe by model, capture buffers, grab and conversion,
// frame-rate text, the preview thread, camera card events and the unavailable picture.
#include "media/video_capture.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "media/camera_driver.h"
#include "media/lib_binding.h"
#include "media/video_display.h"
#include "os/gdi/gdi.h"
#include "os/user/cursor.h"
#include "platform/device_model.h"
#include "platform/strings.h"
#include "platform/worker.h"

namespace {

constexpr int kQcifPicture = 38016;
constexpr int kCifPicture = 152064;

struct VidCapState {
  int startParamB = 0, startParamA = 0;
  int valueRange = 65535;
  int outA = 0, outB = 0;
  int brightness = 0, contrast = 0;
  int controlsFlagA = 0, controlsFlagB = 0;
  WorkerThread previewThread;
  std::atomic<int> initialised{0};
  os::HWND window = nullptr;
  uintptr_t instance = 0;
  uint8_t* captureBuffer = nullptr;
  uint8_t* tempBuffer = nullptr;
  size_t bufferBytes = 0;
  std::atomic<int> kind{0};
  int cif = 0;
  std::atomic<int> displayPreview{0};
  std::atomic<int> restartPreview{0};
  uint32_t fpsStartTick = 0, fpsElapsedMs = 0;
  int fpsFrames = 0;
  int model = 0;
  std::atomic<int> started{0};
  char16_t fpsText[16] = u"-.- fps";
  int grabs = 0, grabFailures = 0;
  int previewOpenedCamera = 0;
  uint32_t probed = 0;  // bit k: the last probe called the init of kind k
};

VidCapState g;
// Serialises the driver and the capture buffers between the preview thread, "videoTX"
// and the application's threads.
std::recursive_mutex g_lock;
// Kind 18's table: empty in the program (see qxVidCapOverlayTableSet).
std::atomic<const VidCapOverlayTable*> g_overlay_table{nullptr};

const CameraDriverOps* DriverOf(int kind) {
  switch (kind) {
    case CAMERA_CAM1: return &qxCamCam1Driver;
    case CAMERA_HPCAM_PREVIEW: return &qxCamHpPreviewDriver;
    case CAMERA_HPCAM_YUV: return &qxCamHpYuvDriver;
    case CAMERA_HTC: return &qxCamHtcDriver;
    case CAMERA_HTC_W3200: return &qxCamW3200Driver;
    case CAMERA_NULL: return &qxCamNullDriver;
    default: return nullptr;  // no driver of this kind in this build: it never opens
  }
}

const CameraDriverOps* Driver() { return DriverOf(g.kind.load()); }

bool InList(int model, std::initializer_list<int> list) {
  return std::find(list.begin(), list.end(), model) != list.end();
}

// Opens the driver of `kind`: true when its init succeeded.
bool TryOpen(int kind) {
  g.probed |= 1u << kind;
  const CameraDriverOps* d = DriverOf(kind);
  if (!d || !d->init) return false;
  CameraInitArgs args{&g.outA, &g.outB, &g.controlsFlagA, &g.controlsFlagB, g.tempBuffer, g.cif};
  return d->init(&args) == 0;
}

// Packed 4:2:2 (pairs U Y V Y when uFirst, Y V Y U otherwise handled by the caller) into
// planar 4:2:0 of the same size; chroma of two rows averaged.
void PackedUyvyTo420(const uint8_t* src, int w, int h, uint8_t* dst, bool turn) {
  uint8_t* py = dst;
  uint8_t* pu = dst + w * h;
  uint8_t* pv = pu + (w / 2) * (h / 2);
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; c += 2) {
      const uint8_t* p = src + (static_cast<size_t>(r) * w + c) * 2;
      int tr = turn ? h - 1 - r : r, tc = turn ? w - 2 - c : c;
      py[tr * w + tc + (turn ? 1 : 0)] = p[1];
      py[tr * w + tc + (turn ? 0 : 1)] = p[3];
      if ((r & 1) == 0 && r + 1 < h) {
        const uint8_t* q = p + static_cast<size_t>(w) * 2;
        int cr = (turn ? h - 2 - r : r) / 2, cc = tc / 2;
        pu[cr * (w / 2) + cc] = static_cast<uint8_t>((p[0] + q[0] + 1) / 2);
        pv[cr * (w / 2) + cc] = static_cast<uint8_t>((p[2] + q[2] + 1) / 2);
      }
    }
  }
}

// A 160 x 120 RGB565 frame centred in a cleared 176 x 144 picture of B, G, R bytes.
void Rgb565ToCentredRgb24(const uint8_t* src, uint8_t* dst) {
  std::memset(dst, 0, 176 * 144 * 3);
  for (int r = 0; r < 120; ++r) {
    uint8_t* line = dst + (static_cast<size_t>(r) + 12) * 176 * 3 + 8 * 3;
    for (int c = 0; c < 160; ++c) {
      uint16_t p = static_cast<uint16_t>(src[(r * 160 + c) * 2] | (src[(r * 160 + c) * 2 + 1] << 8));
      line[c * 3 + 0] = static_cast<uint8_t>((p & 0x1F) << 3);
      line[c * 3 + 1] = static_cast<uint8_t>((p >> 3) & 0xFC);
      line[c * 3 + 2] = static_cast<uint8_t>((p >> 8) & 0xF8);
    }
  }
}

// A 160 x 120 packed Y V Y U frame centred in the QCIF picture and turned by 180 degrees:
// the borders black, each pixel pair's Y bytes 0 and 2, V byte 1, U byte 3, chroma of two
// rows averaged.
void PackedYvyuCentredTurned(const uint8_t* src, uint8_t* dst) {
  uint8_t* py = dst;
  uint8_t* pu = dst + 176 * 144;
  uint8_t* pv = pu + 88 * 72;
  std::memset(py, 0, 176 * 144);
  std::memset(pu, 0x80, 88 * 72 * 2);
  for (int r = 0; r < 120; ++r) {
    const int y = 143 - (12 + r);
    for (int pair = 0; pair < 80; ++pair) {
      const uint8_t* p = src + (static_cast<size_t>(r) * 160 + pair * 2) * 2;
      const int x = 175 - (8 + 2 * pair);  // the pair's first pixel, now on the right
      py[y * 176 + x] = p[0];
      py[y * 176 + x - 1] = p[2];
      if ((r & 1) == 0) {
        const uint8_t* q = p + 160 * 2;
        const int cy = 71 - (6 + r / 2), cx = 87 - (4 + pair);
        pv[cy * 88 + cx] = static_cast<uint8_t>((p[1] + q[1] + 1) / 2);
        pu[cy * 88 + cx] = static_cast<uint8_t>((p[3] + q[3] + 1) / 2);
      }
    }
  }
}

// The grabbed frame of the open kind into the planar 4:2:0 picture.
void ConvertByKind(uint8_t* picture) {
  switch (g.kind.load()) {
    case CAMERA_CAM1:
      qxCallConvert422toI420(g.captureBuffer, picture, 176, 144, 0);
      break;
    case CAMERA_HPCAM_YUV:
      std::memcpy(picture, g.captureBuffer, kQcifPicture);
      break;
    case CAMERA_HPCAM_PREVIEW:
      Rgb565ToCentredRgb24(g.captureBuffer, g.tempBuffer);
      qxCallConvertRGB24toI420(g.tempBuffer, picture, 176, 144);
      break;
    case CAMERA_HTC_W3200:
      PackedYvyuCentredTurned(g.captureBuffer, picture);
      break;
    case CAMERA_HTC:
      PackedUyvyTo420(g.captureBuffer, g.cif ? 352 : 176, g.cif ? 288 : 144, picture, g.model == 104);
      break;
    default:
      break;
  }
}

uint32_t PreviewThreadProc(void*);

void StartPreviewThreadLocked() {
  if (g.previewThread.running.load()) return;
  if (!qxThreadStart(&g.previewThread, PreviewThreadProc, nullptr, "vidCapPreview")) return;
  for (int i = 0; i < 40 && !g.previewThread.running.load() && !qxThreadEnded(&g.previewThread); ++i)
    qxSleepPump(250);
  // A thread that ended in its set-up (no camera) is ended here: nobody will stop it.
  if (qxThreadEnded(&g.previewThread)) qxThreadStop(&g.previewThread, "vidCapPreview");
}

uint32_t PreviewThreadProc(void*) {
  WorkerThread* t = &g.previewThread;
  bool opened = false;
  std::vector<uint8_t> picture;
  if (!g.initialised.load()) {
    if (!qxVidCapInit(g.window, g.instance, 65535, 0)) {
      qxThreadExit(t, "vidCapPreview");
      return 0;
    }
    g.startParamB = 1;
    g.startParamA = 0;
    g.brightness = 32768;
    g.contrast = 32768;
    opened = true;
  }
  g.previewOpenedCamera = opened ? 1 : 0;
  picture.assign(g.kind.load() == CAMERA_HTC && g.cif ? kCifPicture : kQcifPicture, 0);
  qxVidCapPreviewStart();
  t->running = 1;
  while (!t->stop.load()) {
    if (g.model == 106) {
      os::WaitForSingleObject(t->wake.load(), 200);
      continue;
    }
    qxVidCapFpsCount();
    qxVidCapFrameGrab();
    qxVidCapFrameConvert(picture.data(), kQcifPicture, 1);
    os::WaitForSingleObject(t->wake.load(), 10);
  }
  qxVidCapPreviewStop();
  if (opened) {
    qxVidCapExit();
    g.window = nullptr;
    g.instance = 0;
  }
  qxThreadExit(t, "vidCapPreview");
  return 0;
}

void FreeBuffers() {
  void* a = g.captureBuffer;
  void* b = g.tempBuffer;
  if (a) qxAlignedFree(&a);
  if (b) qxAlignedFree(&b);
  g.captureBuffer = nullptr;
  g.tempBuffer = nullptr;
  g.bufferBytes = 0;
}

}  // namespace

// Kind 7: a driver with nothing behind it. Its init fails, so it never opens; the other
// operations do nothing.
const CameraDriverOps qxCamNullDriver = {
    [](const CameraInitArgs*) { return 1; }, [] { return 1; }, [](int, int) { return 0; }, [] { return 0; },
    [](uint8_t*) { return 0; }, [](int, int) { return 0; }, [](int, int) { return 0; }};

int qxVidCapInit(os::HWND window, uintptr_t instance, int valueRange, int cif) {
  std::lock_guard<std::recursive_mutex> lock(g_lock);
  if (g.initialised.load()) return 1;
  os::CameraWatchStart();  // a camera that comes or goes later is announced to the windows
  g.kind = 0;
  g.valueRange = valueRange;
  g.window = window;
  g.instance = instance;
  g.cif = cif;
  g.model = qxDevModelGet();
  g.probed = 0;
  if (InList(g.model, {8, 120, 125, 130, 140, 151, 152, 107}) || qxDevModelNoCamera() ||
      qxDevModelIsToshibaGroup() || qxDevModelIsSymbolPPC() || qxDevModelIsIntermec()) {
    return 0;
  }
  return qxVidCapProbe(g.model);
}

int qxVidCapProbe(int model) {
  std::lock_guard<std::recursive_mutex> lock(g_lock);
  if (g.initialised.load()) return 1;
  g.kind = 0;
  g.model = model;
  g.probed = 0;
  int selected = 0;
  if (g.model == 106) TryOpen(CAMERA_TABLE);  // never opens
  if (g.model != 36 && TryOpen(CAMERA_HPCAM_PREVIEW)) selected = CAMERA_HPCAM_PREVIEW;
  if (!selected) {
    if (g.model == 37) {
      if (TryOpen(CAMERA_HPCAM_YUV)) selected = CAMERA_HPCAM_YUV;
    } else if (g.model == 100 || g.model == 101) {
      g.cif = 0;
      if (TryOpen(CAMERA_HTC_W3200)) selected = CAMERA_HTC_W3200;
    } else if (InList(g.model, {103, 104, 105})) {
      if (TryOpen(CAMERA_HTC)) selected = CAMERA_HTC;
    } else if (g.model == 90) {
      if (TryOpen(CAMERA_CAM1)) selected = CAMERA_CAM1;
    } else if (g.model == 50) {
      // Not reached through qxVidCapInit, whose model groups give model 50 no camera.
      g.cif = 0;
      if (TryOpen(CAMERA_NULL)) selected = CAMERA_NULL;
    }
  }
  g.displayPreview = 0;
  if (!selected) {
    g.cif = 0;
    return 0;
  }
  g.initialised = 1;
  g.kind = selected;
  return selected;
}

int qxVidCapExit() {
  {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    if (!g.initialised.load()) return 0;
  }
  for (int i = 0; i < 5 && g.started.load(); ++i) {
    qxSleepPump(1000);
    qxVidCapPreviewStop();
  }
  std::lock_guard<std::recursive_mutex> lock(g_lock);
  if (const CameraDriverOps* d = Driver()) d->exit();
  g.initialised = 0;
  return 0;
}

int qxVidCapAllocBufs(int allocate) {
  std::lock_guard<std::recursive_mutex> lock(g_lock);
  if (g.kind.load() == 0) return 0;
  if (!allocate) {
    FreeBuffers();
    return 1;
  }
  FreeBuffers();
  size_t bytes = g.cif ? 304160 : 76064;
  void* a = nullptr;
  void* b = nullptr;
  if (!qxAlignedAlloc(&a, bytes)) return 0;
  if (!qxAlignedAlloc(&b, bytes)) {
    qxAlignedFree(&a);
    return 0;
  }
  g.captureBuffer = static_cast<uint8_t*>(a);
  g.tempBuffer = static_cast<uint8_t*>(b);
  g.bufferBytes = bytes;
  return 1;
}

void qxVidCapParamsSet(int startParamA, int startParamB, int brightness, int contrast) {
  std::lock_guard<std::recursive_mutex> lock(g_lock);
  g.startParamA = startParamA;
  g.startParamB = startParamB;
  g.brightness = brightness;
  g.contrast = contrast;
}

int qxVidCapKindGet() { return g.kind.load(); }
int qxVidCapPictureIsCif() { return g.kind.load() == CAMERA_HTC && g.cif ? 1 : 0; }
int qxVidCapIsAdjustable() { return g.controlsFlagA || g.controlsFlagB ? 1 : 0; }

int qxVidCapPreviewStart() {
  std::lock_guard<std::recursive_mutex> lock(g_lock);
  if (!g.initialised.load() || !g.captureBuffer || !g.tempBuffer) return 0;
  if (g.started.load()) return 1;
  const CameraDriverOps* d = Driver();
  // The camera may take a moment to start: the busy cursor meanwhile.
  os::HCURSOR was = os::SetCursor(os::LoadCursor(nullptr, os::IDC_WAIT));
  if (d && d->start) d->start(g.startParamA, g.startParamB);
  os::SetCursor(was);
  // The rate counts from here: frames of an earlier capture do not count in this one.
  g.fpsStartTick = os::GetTickCount();
  g.fpsFrames = 0;
  g.started = 1;
  g.displayPreview = 0;
  return 0;
}

int qxVidCapPreviewStop() {
  std::lock_guard<std::recursive_mutex> lock(g_lock);
  if (!g.initialised.load() || !g.started.load()) return 0;
  if (const CameraDriverOps* d = Driver()) d->stop();
  g.displayPreview = 0;
  g.started = 0;
  return 1;
}

int qxVidCapIsStarted() { return g.started.load(); }

int qxVidCapBrightnessSet(int value) {
  std::lock_guard<std::recursive_mutex> lock(g_lock);
  g.brightness = value;
  const CameraDriverOps* d = Driver();
  if (!g.initialised.load() || !d) return 0;
  if (d->brightness) d->brightness(value, g.valueRange);
  return 1;
}

int qxVidCapContrastSet(int value) {
  std::lock_guard<std::recursive_mutex> lock(g_lock);
  g.contrast = value;
  const CameraDriverOps* d = Driver();
  if (!g.initialised.load() || !d) return 0;
  if (d->contrast) d->contrast(value, g.valueRange);
  return 1;
}

int qxVidCapFrameGrab() {
  std::lock_guard<std::recursive_mutex> lock(g_lock);
  const CameraDriverOps* d = Driver();
  if (!g.initialised.load() || !d) return 0;
  if (g.captureBuffer && d->grab) {
    ++g.grabs;
    if (!d->grab(g.captureBuffer)) ++g.grabFailures;  // the previous frame stays
  }
  return 1;
}

int qxVidCapGetSingleFrameBuffer() {
  qxVidCapFpsCount();
  qxVidCapFrameGrab();
  return 1;
}

int qxVidCapFrameConvert(uint8_t* picture, int size, int /*flag*/) {
  if (size != kQcifPicture || !picture) return 0;
  int width;
  {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    if (!g.captureBuffer) return 1;
    ConvertByKind(picture);
    // Only kind 15 gives CIF pictures; the others give QCIF ones also in CIF mode, and
    // the display must not read a CIF picture out of a QCIF one.
    width = qxVidCapPictureIsCif() ? 352 : 176;
  }
  bool previewShows = (g.previewThread.running.load() && !g.previewThread.stop.load()) ||
                      g.displayPreview.load();
  if (previewShows) {
    if (g.model == 106) {
      // That model's camera shows through its own overlay, switched by the preview flag.
      const VidCapOverlayTable* table = g_overlay_table.load();
      if (table != nullptr && table->overlay_switch != nullptr) table->overlay_switch(g.displayPreview.load());
      return 1;
    }
    qxDisplayFrame(picture, width, 0);
  }
  return 1;
}

int qxVidCapOneShot(uint8_t* picture, int size) {
  qxVidCapPreviewStart();
  qxVidCapGetSingleFrameBuffer();
  const int result = qxVidCapFrameConvert(picture, size, 1);
  qxVidCapPreviewStop();
  return result;
}

void qxVidCapFpsCount() {
  std::lock_guard<std::recursive_mutex> lock(g_lock);
  ++g.fpsFrames;
  uint32_t now = os::GetTickCount();
  g.fpsElapsedMs = now - g.fpsStartTick;
  if (g.fpsElapsedMs < 3000) return;
  uint32_t whole = static_cast<uint32_t>(g.fpsFrames) * 1000u / g.fpsElapsedMs;
  uint32_t tenths = static_cast<uint32_t>(g.fpsFrames) * 10000u / g.fpsElapsedMs - 10 * whole;
  char text[16];
  std::snprintf(text, sizeof text, "%u.%01u fps", whole, tenths);
  for (int i = 0; i < 16; ++i) {
    g.fpsText[i] = static_cast<char16_t>(static_cast<unsigned char>(text[i]));
    if (!text[i]) break;
  }
  g.fpsFrames = 0;
  g.fpsStartTick = now;
}

void qxVidCapFpsTextGet(char16_t* out) {
  if (!out) return;
  std::lock_guard<std::recursive_mutex> lock(g_lock);
  std::memcpy(out, g.fpsText, sizeof g.fpsText);
  out[15] = 0;
}

int qxStartVidCapPreviewThread(os::HWND window, uintptr_t instance, int valueRange) {
  if (!g.captureBuffer || !g.tempBuffer) return 0;
  g.window = window;
  g.instance = instance;
  g.valueRange = valueRange;
  StartPreviewThreadLocked();
  return 1;
}

int qxStopVidCapThreads() {
  if (!g.previewThread.running.load()) {
    // A thread that ended by itself has ended for the system too once this returns.
    if (qxThreadEnded(&g.previewThread)) qxThreadStop(&g.previewThread, "vidCapPreview");
    return 0;
  }
  qxThreadStop(&g.previewThread, "vidCapPreview");
  return 1;
}

int qxVidCapIsActive() {
  return g.previewThread.running.load() && !g.previewThread.stop.load() ? 1 : 0;
}

void qxVidCapDisplayPreviewSet(int on) { g.displayPreview = on; }
int qxVidCapDisplayPreviewGet() { return g.displayPreview.load(); }

void qxVidCapOverlayTableSet(const VidCapOverlayTable* table) { g_overlay_table = table; }

void qxVidCapSetArea(int show, int x, int y, int width, int height) {
  if (g.model != 106) return;
  const VidCapOverlayTable* table = g_overlay_table.load();
  if (table != nullptr && table->overlay_area != nullptr) table->overlay_area(show, x, y, width, height);
}

int qxDeviceChangeHandle(uintptr_t wParam, const os::DEV_BROADCAST_HDR* header, uintptr_t,
                         const char16_t* text) {
  if (wParam != os::DBT_DEVICEARRIVAL && wParam != os::DBT_DEVICEREMOVECOMPLETE) return -1;
  if (!header || header->dbch_devicetype != os::DBT_DEVTYP_PORT ||
      header->dbch_size < sizeof(os::DEV_BROADCAST_HDR) + sizeof(char16_t) * 6)
    return -1;
  const auto* port = reinterpret_cast<const os::DEV_BROADCAST_PORT*>(header);
  if (std::u16string_view(port->dbcp_name, 5) != u"CAM1:" || port->dbcp_name[5] != 0) return -1;
  return qxVidCapReattach(wParam == os::DBT_DEVICEARRIVAL ? 1 : 0, text);
}

int qxVidCapReattach(int arrived, const char16_t* text) {
  if (arrived) {
    int result = qxVidCapInit(g.window, g.instance, g.valueRange, 0);
    if (g.restartPreview.exchange(0) && g.captureBuffer && g.tempBuffer &&
        !g.previewThread.running.load()) {
      StartPreviewThreadLocked();
    }
    return result;
  }
  qxVidCapPreviewStop();
  if (qxVidCapIsActive()) {
    g.restartPreview = 1;
    qxThreadStop(&g.previewThread, "vidCapPreview");
    qxVidCapUnavailableFrame(text);
  }
  qxVidCapExit();
  return 0;
}

int qxVidCapUnavailableFrame(const char16_t* text) {
  os::HDC screen = os::GetDC(nullptr);
  os::HDC mem = os::CreateCompatibleDC(screen);
  if (screen) os::ReleaseDC(nullptr, screen);
  os::BITMAPINFO info;
  info.bmiHeader.biWidth = 176;
  info.bmiHeader.biHeight = 144;
  info.bmiHeader.biBitCount = 24;
  void* bits = nullptr;
  os::HBITMAP dib = os::CreateDIBSection(mem, &info, os::DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!mem || !dib || !bits) {
    if (dib) os::DeleteObject(dib);
    if (mem) os::DeleteDC(mem);
    return 1;
  }
  os::HGDIOBJ old = os::SelectObject(mem, dib);
  os::RECT all{0, 0, 176, 144};
  os::HBRUSH blue = os::CreateSolidBrush(0x00FF0000);
  os::FillRect(mem, &all, blue);
  os::SetBkMode(mem, os::TRANSPARENT);
  os::SetTextColor(mem, 0x0000FFFF);
  if (text) os::DrawText(mem, text, -1, &all, os::DT_CENTER | os::DT_VCENTER);
  // Grey from the blue byte: the blue ground turns white and the yellow text black.
  const int rowBytes = ((176 * 24 + 31) / 32) * 4;
  std::vector<uint16_t> picture(176 * 144);
  const auto* px = static_cast<const uint8_t*>(bits);
  for (int r = 0; r < 144; ++r) {
    const uint8_t* line = px + static_cast<size_t>(143 - r) * rowBytes;
    for (int c = 0; c < 176; ++c) {
      int b = line[c * 3] >> 3;
      picture[r * 176 + c] = static_cast<uint16_t>((b << 11) | ((b << 1) << 5) | b);
    }
  }
  qxDisplayFrame(reinterpret_cast<const uint8_t*>(picture.data()), 176, 1);
  os::SelectObject(mem, old);
  os::DeleteObject(dib);
  os::DeleteObject(blue);
  os::DeleteDC(mem);
  return 1;
}

VidCapInfo qxVidCapInfoGet() {
  std::lock_guard<std::recursive_mutex> lock(g_lock);
  return VidCapInfo{g.initialised.load(), g.kind.load(), g.cif, g.started.load(), g.model,
                    g.grabs, g.grabFailures, g.previewThread.running.load(), g.restartPreview.load(),
                    g.startParamA, g.startParamB, g.brightness, g.contrast,
                    g.captureBuffer && g.tempBuffer ? 1 : 0, g.probed};
}

// The start-up probe, the camera of a call and the main window's camera link.
#include "app/comm/camera_link.h"

#include <atomic>
#include <mutex>

#include "app/camera.h"
#include "media/video_capture.h"
#include "media/video_display.h"
#include "platform/device_model.h"
#include "platform/worker.h"

namespace {

constexpr int kValueRange = 0xFFFF;
// The enlarged overlay of model 106: the screen's width in landscape.
constexpr int kZoomWidth = 320;
constexpr int kZoomHeight = 240;

// 1 while a call has the camera open for sending (opened at the call's start, closed at
// its end); the call start may run on its own thread.
std::atomic<int> g_call_camera{0};

int device_change(os::WPARAM wParam, os::LPARAM lParam, int connected, const char16_t* text) {
  // The header is the record the platform posted with the change (never taken from another
  // process: the window layer refuses WM_DEVICECHANGE from outside).
  const int result = qxDeviceChangeHandle(wParam, reinterpret_cast<const os::DEV_BROADCAST_HDR*>(lParam),
                                          static_cast<uintptr_t>(connected), text);
  if (result != -1) {
    std::lock_guard<std::mutex> hold(qxCommConfigLock());
    g_comm_config.camera = result;
  }
  return result;
}

void preview_stop() { qxStopVidCapThreads(); }
void brightness_set(int value) { qxVidCapBrightnessSet(value); }
void contrast_set(int value) { qxVidCapContrastSet(value); }
int adjustable() { return (qxVidCapIsActive() || qxVidCapDisplayPreviewGet()) && qxVidCapIsAdjustable() ? 1 : 0; }

int capture_running() { return qxVidCapIsActive() || qxVidCapIsStarted() ? 1 : 0; }

// The toggle works on a copy: starting the preview dispatches messages, and a device change
// handled meanwhile takes the configuration's lock.
int preview_toggle() {
  CommConfig config;
  {
    std::lock_guard<std::mutex> hold(qxCommConfigLock());
    config = g_comm_config;
  }
  int result = 0;
  qxVideoToggle(&config, &result);
  return result;
}

int preview_running() { return qxVidCapIsActive(); }

void display_cif_clear() { qxDisplayIsCIF(1); }
int display_is_cif() { return qxDisplayIsCIF(0); }

void zoom(int on) {
  CommConfig config;
  {
    std::lock_guard<std::mutex> hold(qxCommConfigLock());
    config = g_comm_config;
  }
  qxVideoZoom(&config, on);
}

const QxCameraLink kCameraLink = {device_change,     qxVidCapKindGet,     preview_stop,   brightness_set,
                                  contrast_set,      adjustable,          capture_running, preview_toggle,
                                  preview_running,   qxDisplayPauseSet,   qxDisplayActiveSet, display_is_cif,
                                  display_cif_clear, zoom,                qxDisplayFpsTextGet, qxVidCapFpsTextGet,
                                  qxVidCapParamsSet};

// The camera's overlay follows the video rectangle (only model 106 has one).
void overlay_place(const CommConfig* c) { qxVidCapSetArea(1, c->video_x, c->video_y, c->video_width, c->video_height); }

// Up to 2 s in 100 ms steps for the preview thread to report that it runs.
constexpr int kStartSteps = 20;
constexpr uint32_t kStartStepMs = 100;

}  // namespace

void qxCommCameraProbe(CommConfig* c) {
  c->camera = qxVidCapInit(c->window, c->instance, kValueRange, 0);
  if (c->camera == 0) return;
  qxVidCapParamsSet(0, 1, 0x8000, 0x8000);
  qxVidCapExit();
}

int qxCommCameraCallOpen(CommConfig* c) {
  g_call_camera = 0;
  if (!c->video_send || !c->camera || qxDevModelGet() == 106) return 0;
  c->camera = qxVidCapInit(c->window, c->instance, kValueRange, c->video_cif);
  if (c->camera == 0) {
    c->video_send = 0;
    return 0;
  }
  if (!qxVidCapAllocBufs(1)) {
    qxVidCapExit();
    c->video_send = 0;
    c->camera = 0;
    return 0;
  }
  g_call_camera = 1;
  return 1;
}

void qxCommCameraHangup(const CommConfig* c) {
  if (!qxVidCapDisplayPreviewGet()) return;
  qxVidCapDisplayPreviewSet(0);
  overlay_place(c);
}

void qxCommCameraCallEnded(const CommConfig*) {
  qxVidCapDisplayPreviewSet(0);
  // The camera the call opened for sending closes with its buffers; the next call or the
  // preview opens it again.
  if (g_call_camera.exchange(0)) {
    qxVidCapAllocBufs(0);
    qxVidCapExit();
  }
}

void qxVideoZoom(const CommConfig* c, int on) {
  if (qxDevModelGet() == 106) {
    // The camera's overlay over the whole width of the screen, or back on the video window.
    if (!qxVidCapIsActive()) return;
    if (on) qxVidCapSetArea(1, 0, 0, kZoomWidth, kZoomHeight);
    else overlay_place(c);
    return;
  }
  // QCIF pictures drawn stretched over the CIF area, or at their own size.
  qxDisplayStretchSet(on ? 1 : 0);
}

void qxVideoToggle(const CommConfig* c, int* result) {
  *result = 0;
  if (c->camera == 0) return;
  const bool model106 = qxDevModelGet() == 106;
  if (qxCommCallUp()) {
    // In a call: the own picture drawn in place of the received one, or not.
    if (qxVidCapDisplayPreviewGet()) {
      qxVidCapDisplayPreviewSet(0);
      overlay_place(c);
      if (model106) qxDisplaySuspendSet(0);
      return;
    }
    if (model106) qxDisplaySuspendSet(1);
    qxVidCapDisplayPreviewSet(1);
    overlay_place(c);
    *result = 1;
    return;
  }
  if (qxVidCapIsActive()) {
    if (model106) overlay_place(c);  // back to the normal size first
    qxStopVidCapThreads();
    qxVidCapAllocBufs(0);
    qxDisplayClose();
    return;
  }
  qxDisplayOpen(c->window, c->video_x, c->video_y, c->video_width, c->video_height);
  if (!qxVidCapAllocBufs(1)) {
    qxStopVidCapThreads();
    qxDisplayClose();
    return;
  }
  qxStartVidCapPreviewThread(c->window, c->instance, 0xFFFF);
  for (int step = 0; step < kStartSteps && !qxVidCapIsActive(); ++step) qxSleepPump(kStartStepMs);
  if (!qxVidCapIsActive()) {
    // The camera did not open for the preview (gone since the probe): nothing is left
    // running and the preview counts as off.
    qxStopVidCapThreads();
    qxVidCapAllocBufs(0);
    qxDisplayClose();
    return;
  }
  overlay_place(c);
  *result = 1;
}

void qxCameraLinkInstall() { qxCameraLinkSet(&kCameraLink); }

// The main window's device changes and the camera kind, through the camera link.
#include "app/camera.h"

#include <atomic>

#include "app/lcd.h"
#include "app/menus.h"
#include "app/startup.h"
#include "app/state.h"

namespace {

std::atomic<const QxCameraLink*> g_camera_link{nullptr};

}  // namespace

void qxCameraLinkSet(const QxCameraLink* link) { g_camera_link = link; }

int qxCameraLinkKind() {
  const QxCameraLink* link = g_camera_link.load();
  return link != nullptr && link->kind != nullptr ? link->kind() : 0;
}

void qxCameraLinkPreviewStop() {
  const QxCameraLink* link = g_camera_link.load();
  if (link != nullptr && link->preview_stop != nullptr) link->preview_stop();
}

void qxCameraLinkBrightness(int value) {
  const QxCameraLink* link = g_camera_link.load();
  if (link != nullptr && link->brightness_set != nullptr) link->brightness_set(value);
}

void qxCameraLinkContrast(int value) {
  const QxCameraLink* link = g_camera_link.load();
  if (link != nullptr && link->contrast_set != nullptr) link->contrast_set(value);
}

int qxCameraLinkAdjustable() {
  const QxCameraLink* link = g_camera_link.load();
  return link != nullptr && link->adjustable != nullptr ? link->adjustable() : 0;
}

int qxCameraLinkCaptureRunning() {
  const QxCameraLink* link = g_camera_link.load();
  return link != nullptr && link->capture_running != nullptr ? link->capture_running() : 0;
}

int qxCameraLinkPreviewToggle() {
  const QxCameraLink* link = g_camera_link.load();
  return link != nullptr && link->preview_toggle != nullptr ? link->preview_toggle() : 0;
}

int qxCameraLinkPreviewRunning() {
  const QxCameraLink* link = g_camera_link.load();
  return link != nullptr && link->preview_running != nullptr ? link->preview_running() : 0;
}

void qxCameraLinkDisplayDraw(int on) {
  const QxCameraLink* link = g_camera_link.load();
  if (link != nullptr && link->display_draw != nullptr) link->display_draw(on);
}

void qxCameraLinkHalfRate(int on) {
  const QxCameraLink* link = g_camera_link.load();
  if (link != nullptr && link->display_half_rate != nullptr) link->display_half_rate(on);
}

void qxCameraLinkCifClear() {
  const QxCameraLink* link = g_camera_link.load();
  if (link != nullptr && link->display_cif_clear != nullptr) link->display_cif_clear();
}

int qxCameraLinkCif() {
  const QxCameraLink* link = g_camera_link.load();
  return link != nullptr && link->display_is_cif != nullptr ? link->display_is_cif() : 0;
}

void qxCameraLinkDisplayFps(char16_t* out) {
  const QxCameraLink* link = g_camera_link.load();
  if (link != nullptr && link->display_fps != nullptr) link->display_fps(out);
  else qxTextCopy(out, 16, u"-.- fps");
}

void qxCameraLinkCaptureFps(char16_t* out) {
  const QxCameraLink* link = g_camera_link.load();
  if (link != nullptr && link->capture_fps != nullptr) link->capture_fps(out);
  else qxTextCopy(out, 16, u"-.- fps");
}

void qxCameraLinkZoom(int on) {
  const QxCameraLink* link = g_camera_link.load();
  if (link != nullptr && link->zoom != nullptr) link->zoom(on);
}

void qxCameraLinkParams(int a, int b, int brightness, int contrast) {
  const QxCameraLink* link = g_camera_link.load();
  if (link != nullptr && link->params_set != nullptr) link->params_set(a, b, brightness, contrast);
}

void qxMainDeviceChange(os::HWND window, os::WPARAM wParam, os::LPARAM lParam) {
  const QxCameraLink* link = g_camera_link.load();
  int result = -1;
  if (link != nullptr && link->device_change != nullptr)
    result = link->device_change(wParam, lParam, g_app.call.connected.load(), u"CAMERA NOT AVAILABLE!");
  if (result == -1) {
    qxNetMonWake();
    return;
  }
  g_app.camera_present = result;
  qxLcdStatusText(result != 0 ? u"info: camera inserted" : u"info: camera not ready");
  qxMenuBarCreate(window);
}

// The camera as the running phone sees it:
//  - the start-up probe finds the camera of the model, hands it its start parameters and
//    closes it again; a model without a camera finds none;
//  - the call start opens the camera with its buffers when video is sent, and the call's end
//    closes it with them;
//  - "CAM1:" removal and arrival reach the capture front end through the running main
//    window: the status line, the camera state of the application and of communication,
//    the camera kind of the slider panel, the sliders setting the running camera's picture,
//    and a preview that a removal stops and the next arrival starts again; another device
//    change leaves the camera alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "app/camera.h"
#include "app/comm/camera_link.h"
#include "app/comm/comm.h"
#include "app/panels.h"
#include "app/screen.h"
#include "app/startup.h"
#include "app/state.h"
#include "app_fixture.h"
#include "media/lib_binding.h"
#include "media/video_capture.h"
#include "os/camera/camera.h"
#include "os/kernel/core.h"
#include "tests/support/comm_fake.h"

namespace {

constexpr const char* kModel90 = "ASUS MyPal A730";  // "CAM1:" camera, kind 14

class CommCamera : public AppRootTest {
 protected:
  void SetUp() override {
    temp_.SetEnv("DUVRA_DEVICE_CAMERA", "synthetic");
    os::CameraSetAttached(true);
    os::CameraSetStalled(false);
  }
  void TearDown() override {
    qxStopVidCapThreads();
    qxVidCapExit();
    qxVidCapAllocBufs(0);
    os::CameraSetAttached(true);
    qxCameraLinkSet(nullptr);
  }
};

TEST_F(CommCamera, StartUpProbeFindsTheModelsCameraAndClosesItAgain) {
  struct Case {
    const char* oem;
    int kind;
  } cases[] = {
      {kModel90, CAMERA_CAM1},
      {"SYMBOL MC300", CAMERA_NONE},   // a model of the group without a camera
      {"HP iPAQ h6315", CAMERA_NONE},  // model 36 tries no camera at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.oem);
    temp_.SetEnv("DUVRA_DEVICE_OEM", c.oem);
    CommConfig config{};
    config.camera = -5;
    qxCommCameraProbe(&config);
    EXPECT_EQ(config.camera, c.kind);
    const VidCapInfo info = qxVidCapInfoGet();
    EXPECT_EQ(info.initialised, 0);  // closed again
    EXPECT_EQ(info.kind, c.kind);    // the kind stays known
    if (c.kind != CAMERA_NONE) {
      EXPECT_EQ(info.startParamA, 0);
      EXPECT_EQ(info.startParamB, 1);
      EXPECT_EQ(info.brightness, 0x8000);
      EXPECT_EQ(info.contrast, 0x8000);
    }
  }
}

TEST_F(CommCamera, CallStartOpensTheCameraWhenVideoIsSent) {
  temp_.SetEnv("DUVRA_DEVICE_OEM", kModel90);
  struct Case {
    const char* name;
    int video_send, camera_found;
    bool attached;
    int option, video_send_after, camera_after;
  } cases[] = {
      {"video sent with a camera", 1, CAMERA_CAM1, true, 1, 1, CAMERA_CAM1},
      {"video not sent", 0, CAMERA_CAM1, true, 0, 0, CAMERA_CAM1},
      {"no camera found at start-up", 1, 0, true, 0, 1, 0},
      {"the camera went away since", 1, CAMERA_CAM1, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    os::CameraSetAttached(c.attached);
    CommConfig config{};
    config.video_send = c.video_send;
    config.camera = c.camera_found;
    EXPECT_EQ(qxCommCameraCallOpen(&config), c.option);
    EXPECT_EQ(config.video_send, c.video_send_after);
    EXPECT_EQ(config.camera, c.camera_after);
    const VidCapInfo info = qxVidCapInfoGet();
    EXPECT_EQ(info.initialised, c.option);
    EXPECT_EQ(info.buffers, c.option);
    // The call's end closes a camera the call opened, with its buffers.
    qxCommCameraCallEnded(&config);
    const VidCapInfo after = qxVidCapInfoGet();
    EXPECT_EQ(after.initialised, 0);
    EXPECT_EQ(after.buffers, 0);
    qxVidCapExit();
    qxVidCapAllocBufs(0);
  }
  os::CameraSetAttached(true);
}

// ---- The running main window ----------------------------------------------------------

struct Seen {
  std::mutex lock;
  std::vector<std::u16string> status;  // every text the status line was given
};
Seen g_seen;
os::HWND g_status_window = nullptr;
os::WNDPROC g_status_proc = nullptr;

os::LRESULT status_proc(os::HWND w, os::UINT message, os::WPARAM wParam, os::LPARAM lParam) {
  if (message == os::WM_SETTEXT && lParam != 0) {
    std::lock_guard<std::mutex> hold(g_seen.lock);
    g_seen.status.emplace_back(reinterpret_cast<const char16_t*>(lParam));
  }
  return os::CallWindowProc(g_status_proc, w, message, wParam, lParam);
}

size_t status_count(const std::u16string& text) {
  std::lock_guard<std::mutex> hold(g_seen.lock);
  return static_cast<size_t>(std::count(g_seen.status.begin(), g_seen.status.end(), text));
}

// What the phone's window thread checks at each step; the test body reads it afterwards.
struct CameraRun {
  int phase = 0;
  bool busy = false;  // a step that pumps messages is running: ticks wait
  os::DWORD phase_start = 0;
  std::string failed;  // the step that ran out of time
  uint32_t fetched = 0;
  // Figures taken at each step.
  int present_after_other = -1, kind_before_other = -2, kind_after_other = -1;
  int present_removed = -1, initialised_removed = -1, comm_camera_removed = -1;
  int present_arrived = -1, initialised_arrived = -1, kind_arrived = -1, comm_camera_arrived = -1;
  int slider_kind_arrived = -1;
  bool menu_bar_arrived = false;
  int active_before_removal = -1, active_after_removal = -1, restart_marked = -1;
  int active_after_arrival = -1;
  uint32_t frames_after_arrival = 0;
  int adjustable_removed = -1, adjustable_running = -1, capture_removed = -1, capture_running = -1;
  int brightness_setting = -1, contrast_setting = -1, brightness_camera = -2, contrast_camera = -2;
};
CameraRun g_run;

const char16_t kNotReady[] = u"info: camera not ready";
const char16_t kInserted[] = u"info: camera inserted";

void next_phase() {
  ++g_run.phase;
  g_run.phase_start = os::GetTickCount();
}

void finish(os::HWND window) {
  g_run.phase = 100;
  os::PostMessage(window, os::WM_CLOSE, 0, 0);
}

void camera_tick(os::HWND, os::UINT, uintptr_t, os::DWORD) {
  os::HWND window = g_app.main_window;
  if (g_run.busy || window == nullptr || g_run.phase >= 100) return;
  if (os::GetTickCount() - g_run.phase_start > 60000) {
    g_run.failed = "phase " + std::to_string(g_run.phase) + " ran out of time";
    finish(window);
    return;
  }
  if (os::HWND line = qxScreenWindow(QX_WND_STATUS); line != nullptr && line != g_status_window) {
    g_status_window = line;
    g_status_proc = reinterpret_cast<os::WNDPROC>(os::GetWindowLongPtr(line, os::GWL_WNDPROC));
    os::SetWindowLongPtr(line, os::GWL_WNDPROC, reinterpret_cast<os::LONG_PTR>(status_proc));
  }
  g_run.busy = true;
  switch (g_run.phase) {
    case 0:  // start-up done: a device change that is not the camera's, then the removal
      if (g_app.stage.load() == QX_STAGE_FINAL && g_status_window != nullptr) {
        g_run.kind_before_other = qxCameraKind();
        os::SendMessage(window, os::WM_DEVICECHANGE, 0x0007, 0);
        g_run.present_after_other = g_app.camera_present.load();
        g_run.kind_after_other = qxCameraKind();
        os::CameraSetAttached(false);
        next_phase();
      }
      break;
    case 1:  // removed with nothing open; then the arrival
      if (status_count(kNotReady) == 1) {
        g_run.adjustable_removed = qxPreviewAdjustable();
        g_run.capture_removed = qxCaptureRunning();
        g_run.present_removed = g_app.camera_present.load();
        g_run.initialised_removed = qxVidCapInfoGet().initialised;
        os::CameraSetAttached(true);
        next_phase();
      }
      break;
    case 2:  // arrived: the camera is open; start the preview on it, then remove it
      if (status_count(kInserted) == 1) {
        g_run.present_arrived = g_app.camera_present.load();
        g_run.initialised_arrived = qxVidCapInfoGet().initialised;
        g_run.kind_arrived = qxVidCapKindGet();
        g_run.slider_kind_arrived = qxCameraKind();
        {
          std::lock_guard<std::mutex> hold(qxCommConfigLock());
          g_run.comm_camera_arrived = g_comm_config.camera;
        }
        g_run.menu_bar_arrived = g_app.call.menu_bar_window != nullptr;
        qxVidCapAllocBufs(1);
        qxStartVidCapPreviewThread(window, g_app.instance, 65535);
        g_run.fetched = os::CameraFetchCount();
        next_phase();
      }
      break;
    case 3:
      if (qxVidCapIsActive() == 1 && os::CameraFetchCount() >= g_run.fetched + 3) {
        g_run.active_before_removal = 1;
        // The sliders set the running camera's picture.
        g_run.adjustable_running = qxPreviewAdjustable();
        g_run.capture_running = qxCaptureRunning();
        qxSliderStep(0, 0);
        qxSliderStep(3, 0);
        g_run.brightness_setting = static_cast<int>(g_app.settings.dwVidBrightness);
        g_run.contrast_setting = static_cast<int>(g_app.settings.dwVidContrast);
        g_run.brightness_camera = qxVidCapInfoGet().brightness;
        g_run.contrast_camera = qxVidCapInfoGet().contrast;
        os::CameraSetAttached(false);
        next_phase();
      }
      break;
    case 4:  // the removal stopped the preview and closed the camera
      if (status_count(kNotReady) == 2) {
        g_run.active_after_removal = qxVidCapIsActive();
        g_run.restart_marked = qxVidCapInfoGet().restartPreview;
        g_run.initialised_removed = qxVidCapInfoGet().initialised;
        g_run.present_removed = g_app.camera_present.load();
        {
          std::lock_guard<std::mutex> hold(qxCommConfigLock());
          g_run.comm_camera_removed = g_comm_config.camera;
        }
        os::CameraSetAttached(true);
        next_phase();
      }
      break;
    case 5:  // the arrival started the preview again
      if (status_count(kInserted) == 2 && qxVidCapIsActive() == 1) {
        g_run.fetched = os::CameraFetchCount();
        next_phase();
      }
      break;
    case 6:
      if (os::CameraFetchCount() >= g_run.fetched + 3) {
        g_run.active_after_arrival = qxVidCapIsActive();
        g_run.frames_after_arrival = os::CameraFetchCount() - g_run.fetched;
        finish(window);
      }
      break;
    default:
      break;
  }
  g_run.busy = false;
}

TEST_F(CommCamera, RemovalAndArrivalReachTheCaptureFrontEndThroughTheMainWindow) {
  temp_.SetEnv("DUVRA_DEVICE_OEM", kModel90);
  AccountPreset();
  ASSERT_EQ(qxLibLoadAll(), 1);  // the preview converts its frames through the libraries
  comm_fake_install(1);
  qxCameraLinkInstall();
  g_run = CameraRun{};
  g_run.phase_start = os::GetTickCount();
  EXPECT_EQ(RunEntryWithTicks(camera_tick), 0);
  qxLibUnloadAll();
  ASSERT_EQ(g_run.failed, "");

  // Another device change: not the camera's, nothing changes.
  EXPECT_EQ(g_run.present_after_other, 0);
  EXPECT_EQ(g_run.kind_after_other, g_run.kind_before_other);
  // Arrival: the camera opens, the application and communication know it, the slider panel
  // takes its kind, the menu bar is built again.
  EXPECT_EQ(g_run.present_arrived, CAMERA_CAM1);
  EXPECT_EQ(g_run.initialised_arrived, 1);
  EXPECT_EQ(g_run.kind_arrived, CAMERA_CAM1);
  EXPECT_EQ(g_run.comm_camera_arrived, CAMERA_CAM1);
  EXPECT_EQ(g_run.slider_kind_arrived, CAMERA_CAM1);
  EXPECT_TRUE(g_run.menu_bar_arrived);
  // The sliders reach the running camera's picture settings; with no camera they cannot.
  EXPECT_EQ(g_run.adjustable_removed, 0);
  EXPECT_EQ(g_run.adjustable_running, 1);
  EXPECT_EQ(g_run.capture_removed, 0);
  EXPECT_EQ(g_run.capture_running, 1);
  EXPECT_EQ(g_run.brightness_camera, g_run.brightness_setting);
  EXPECT_EQ(g_run.contrast_camera, g_run.contrast_setting);
  EXPECT_GT(g_run.brightness_setting, 0);
  // Removal with the preview running: stopped, the camera closed, the restart remembered.
  EXPECT_EQ(g_run.active_before_removal, 1);
  EXPECT_EQ(g_run.active_after_removal, 0);
  EXPECT_EQ(g_run.restart_marked, 1);
  EXPECT_EQ(g_run.initialised_removed, 0);
  EXPECT_EQ(g_run.present_removed, 0);
  EXPECT_EQ(g_run.comm_camera_removed, 0);
  // The next arrival runs the preview again, with new frames.
  EXPECT_EQ(g_run.active_after_arrival, 1);
  EXPECT_GE(g_run.frames_after_arrival, 3u);
  EXPECT_EQ(status_count(kNotReady), 2u);
  EXPECT_EQ(status_count(kInserted), 2u);
  // The phone's close stopped the preview it left running.
  EXPECT_EQ(qxVidCapIsActive(), 0);
  EXPECT_EQ(qxVidCapInfoGet().previewRunning, 0);
}

}  // namespace

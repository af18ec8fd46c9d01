// The local video preview on the running phone, switched as a user does it: "Preview" chosen
// in the main menu through the test driver, with the synthetic "CAM1:" camera behind the
// camera link. Each step is an action and the state the phone must reach:
//  - out of a call the preview thread runs, the video display is open and drawing camera
//    frames, the video view is shown, the toolbar leaves only the preview switch and the
//    menu item is checked; switched off again everything closes and the capture buffers go;
//  - placing a call and a call ringing in stop a running preview;
//  - while a call is being set up or rings the command does nothing;
//  - in a connected call with video sent it switches the own picture in place of the received
//    one; without video sent it does nothing; the call's end stops the own picture.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/camera.h"
#include "app/comm/camera_link.h"
#include "app/comm/comm.h"
#include "app/menus.h"
#include "app/panels.h"
#include "app/screen.h"
#include "app/startup.h"
#include "app/state.h"
#include "app_fixture.h"
#include "media/lib_binding.h"
#include "media/video_capture.h"
#include "media/video_display.h"
#include "os/camera/camera.h"
#include "os/user/controls.h"
#include "os/kernel/core.h"
#include "os/user/menu.h"
#include "os/kernel/text.h"
#include "tests/support/comm_fake.h"
#include "tests/support/ui_driver.h"

namespace {

constexpr const char* kModel90 = "ASUS MyPal A730";  // "CAM1:" camera, kind 14
constexpr int kAny = -1;
constexpr os::UINT kTalkKey = 114;  // F3, the handheld's TALK key

// What the phone shows of the preview; kAny in an expectation is not compared.
struct View {
  int preview = kAny;      // the preview thread runs
  int display = kAny;      // the video display is open
  int buffers = kAny;      // the capture buffers are allocated
  int own_picture = kAny;  // the own picture is drawn in place of the received one
  int video_view = kAny;   // the main screen's video view is shown
  int call_log = kAny;     // the toolbar's buttons
  int options = kAny;
  int preview_button = kAny;
  int menu_checked = kAny;  // the main menu's "Preview" item
  int connected = kAny;
  bool operator==(const View&) const = default;
};

std::string describe(const View& v) {
  return "preview " + std::to_string(v.preview) + " display " + std::to_string(v.display) + " buffers " +
         std::to_string(v.buffers) + " own " + std::to_string(v.own_picture) + " view " +
         std::to_string(v.video_view) + " call_log " + std::to_string(v.call_log) + " options " +
         std::to_string(v.options) + " preview_button " + std::to_string(v.preview_button) + " checked " +
         std::to_string(v.menu_checked) + " connected " + std::to_string(v.connected);
}

View seen() {
  View v;
  v.preview = qxVidCapIsActive();
  v.display = qxDisplayInfoGet().mode != VIDEO_DISPLAY_NONE ? 1 : 0;
  v.buffers = qxVidCapInfoGet().buffers;
  v.own_picture = qxVidCapDisplayPreviewGet();
  v.video_view = qxVideoViewOn() ? 1 : 0;
  os::HWND bar = g_app.call.menu_bar_window;
  auto on = [&](uint32_t id) { return bar != nullptr && os::SendMessage(bar, os::TB_ISBUTTONENABLED, id, 0) ? 1 : 0; };
  v.call_log = on(QXCMD_CALL_LOG);
  v.options = on(QXCMD_OPTIONS);
  v.preview_button = on(QXCMD_PREVIEW);
  os::HMENU menu = qxMainMenuBuild();
  v.menu_checked = (os::GetMenuState(menu, QX_MENU_PREVIEW, os::MF_BYCOMMAND) & os::MF_CHECKED) ? 1 : 0;
  os::DestroyMenu(menu);
  v.connected = g_app.call.connected.load() ? 1 : 0;
  return v;
}

// The seen state with the fields the expectation leaves open cleared alike.
View masked(View v, const View& want) {
  auto mask = [](int* field, int wanted) {
    if (wanted == kAny) *field = kAny;
  };
  mask(&v.preview, want.preview);
  mask(&v.display, want.display);
  mask(&v.buffers, want.buffers);
  mask(&v.own_picture, want.own_picture);
  mask(&v.video_view, want.video_view);
  mask(&v.call_log, want.call_log);
  mask(&v.options, want.options);
  mask(&v.preview_button, want.preview_button);
  mask(&v.menu_checked, want.menu_checked);
  mask(&v.connected, want.connected);
  return v;
}

// "Preview" chosen in the main menu: a second thread picks the item while this thread runs
// the menu; the choice is posted to the main window.
bool choose_preview() {
  std::atomic<int> chose{-1};
  std::thread driver([&] {
    const bool ok = ui_driver::ChooseMenuItem(u"Preview", 20000);
    if (!ok) ui_driver::DismissMenu(5000);
    chose = ok ? 1 : 0;
  });
  os::SendMessage(g_app.main_window, os::WM_COMMAND, QXCMD_MAIN_MENU, 0);
  driver.join();
  return chose.load() == 1;
}

void post(unsigned id, os::LPARAM lParam = 0) { os::PostMessage(g_app.main_window, os::WM_COMMAND, id, lParam); }

// The three views the steps below expect: the preview on while idle (camera, display and
// its buffers running, Call Log and Options off, the menu item checked), the preview off while
// idle, and a call in progress with or without the own picture (fields not set stay open).
View preview_on_idle() {
  View v;
  v.preview = 1, v.display = 1, v.buffers = 1, v.own_picture = 0, v.video_view = 1;
  v.call_log = 0, v.options = 0, v.preview_button = 1, v.menu_checked = 1, v.connected = 0;
  return v;
}
View preview_off_idle() {
  View v;
  v.preview = 0, v.display = 0, v.buffers = 0, v.own_picture = 0, v.video_view = 0;
  v.call_log = 1, v.options = 1, v.preview_button = 1, v.menu_checked = 0, v.connected = 0;
  return v;
}
View in_call(int own_picture) {
  View v;
  v.preview = 0, v.own_picture = own_picture, v.video_view = own_picture, v.connected = 1;
  v.call_log = 0, v.options = 0;
  return v;
}

struct Step {
  const char* name;
  std::function<bool()> action;  // false: the action itself failed
  View want;
  bool frames = false;  // camera frames must reach the display as well
};

struct PreviewRun {
  std::vector<Step> steps;
  size_t step = 0;
  bool acted = false;
  bool busy = false;
  os::DWORD started = 0;
  uint32_t frames_at_start = 0;
  std::vector<std::string> failures;
  bool done = false;
};
PreviewRun* g_run = nullptr;

void finish() {
  g_run->done = true;
  os::PostMessage(g_app.main_window, os::WM_CLOSE, 0, 0);
}

void tick(os::HWND, os::UINT, uintptr_t, os::DWORD) {
  PreviewRun& r = *g_run;
  if (r.busy || r.done || g_app.main_window == nullptr || g_app.stage.load() != QX_STAGE_FINAL) return;
  if (r.step >= r.steps.size()) {
    finish();
    return;
  }
  r.busy = true;
  Step& s = r.steps[r.step];
  if (!r.acted) {
    r.acted = true;
    r.started = os::GetTickCount();
    r.frames_at_start = static_cast<uint32_t>(qxDisplayInfoGet().framesDrawn);
    if (!s.action()) {
      r.failures.push_back(std::string(s.name) + ": the action failed");
      finish();
    }
    r.busy = false;
    return;
  }
  const View now = seen();
  const bool frames = !s.frames || static_cast<uint32_t>(qxDisplayInfoGet().framesDrawn) >= r.frames_at_start + 3;
  if (masked(now, s.want) == s.want && frames) {
    ++r.step;
    r.acted = false;
  } else if (os::GetTickCount() - r.started > 30000) {
    r.failures.push_back(std::string(s.name) + ": wanted " + describe(s.want) + ", seen " + describe(masked(now, s.want)) +
                         (frames ? "" : ", no camera frames drawn"));
    finish();
  }
  r.busy = false;
}

// Communication for the test: the fake's start and counts, with the facade's own call-up and
// call-end functions, so the preview command meets a call the way the camera sees one.
const QxCommLink* call_link() {
  static QxCommLink link;
  comm_fake_install(1);
  link = QxCommLink{};
  link.start = [] {
    // What communication's start does for the camera: the record filled and the camera
    // probed.
    std::lock_guard<std::mutex> hold(qxCommConfigLock());
    qxCommConfigFill(&g_comm_config, 0);
    qxCommCameraProbe(&g_comm_config);
    return 1;
  };
  link.call_connected = qxCallConnected;
  link.call_ended = [](int kind, int) {
    std::lock_guard<std::mutex> hold(qxCommConfigLock());
    qxCallEnded(kind, &g_comm_config);
  };
  return &link;
}

class CommPreview : public AppRootTest {
 protected:
  void SetUp() override {
    temp_.SetEnv("DUVRA_DEVICE_CAMERA", "synthetic");
    temp_.SetEnv("DUVRA_DEVICE_OEM", kModel90);
    os::CameraSetAttached(true);
    os::CameraSetStalled(false);
  }
  void TearDown() override {
    qxStopVidCapThreads();
    qxVidCapExit();
    qxVidCapAllocBufs(0);
    qxVidCapDisplayPreviewSet(0);
    qxCameraLinkSet(nullptr);
    qxCommLinkSet(nullptr);
  }
};

TEST_F(CommPreview, PreviewCommandFollowsTheCallState) {
  AccountPreset();
  ASSERT_EQ(qxLibLoadAll(), 1);  // the preview converts its frames through the libraries
  qxCommLinkSet(call_link());
  qxCameraLinkInstall();

  auto settings_set = [] {
    // Direct dial: no registrar is needed to place the call.
    g_app.settings.bSIPdirectDial = 1;
    g_app.settings.bVideoTx = 1;
    // The Pocket PC 2003 menu bar, whose toolbar carries the buttons enabled by state.
    g_app.os_checks[3] = g_app.os_checks[4] = 0;
    // The camera card announces itself as the platform does when it is inserted: the phone
    // starts with no camera present until then.
    os::DEV_BROADCAST_PORT port;
    port.dbcp_size = sizeof port;
    port.dbcp_devicetype = os::DBT_DEVTYP_PORT;
    qxTextCopy(port.dbcp_name, u"CAM1:");
    os::SendMessage(g_app.main_window, os::WM_DEVICECHANGE, os::DBT_DEVICEARRIVAL, reinterpret_cast<os::LPARAM>(&port));
    return g_app.camera_present.load() == CAMERA_CAM1;
  };
  View dialling;
  dialling.preview = 0, dialling.display = 0, dialling.buffers = 0, dialling.video_view = 0;
  dialling.call_log = 0, dialling.options = 0, dialling.preview_button = 1, dialling.connected = 0;
  View ringing = dialling;
  ringing.preview_button = 1;

  PreviewRun run;
  run.steps = {
      {"start: a camera and no preview", settings_set, preview_off_idle()},
      {"Preview on out of a call", choose_preview, preview_on_idle(), true},
      {"Preview off again", choose_preview, preview_off_idle()},
      {"Preview on once more", choose_preview, preview_on_idle(), true},
      {"TALK with a number stops the preview",
       [] {
         // The video view covers the keypad: the handheld's TALK key places the call.
         qxTextCopy(g_app.dial_box, u"1000");
         ui_driver::PressKey(kTalkKey);
         ui_driver::Settle(g_app.main_window);
         return g_app.call.dialling.load() == 1;
       },
       dialling},
      {"Preview while the call is set up does nothing",
       [] {
         if (!choose_preview()) return false;
         ui_driver::Settle(g_app.main_window);
         return g_app.call.dialling.load() == 1;
       },
       dialling},
      {"the call connects", [] { return post(QXCMD_CALL_CONNECTED, QX_CALL_VOIP), true; }, in_call(0)},
      {"Preview in the call draws the own picture", choose_preview, in_call(1)},
      {"Preview again stops it", choose_preview, in_call(0)},
      {"Preview in a call without video sent does nothing",
       [] {
         g_app.settings.bVideoTx = 0;
         if (!choose_preview()) return false;
         ui_driver::Settle(g_app.main_window);
         return true;
       },
       in_call(0)},
      {"own picture on again",
       [] {
         g_app.settings.bVideoTx = 1;
         return choose_preview();
       },
       in_call(1)},
      {"the call's end stops the own picture",
       [] {
         post(QXCMD_HANGUP, QX_CALL_VOIP);
         post(QXCMD_CALL_ENDED, QX_CALL_VOIP);
         return true;
       },
       [] {
         View v = preview_off_idle();
         v.own_picture = 0;
         return v;
       }()},
      {"Preview on before a call rings in", choose_preview, preview_on_idle(), true},
      {"a ringing call stops the preview", [] { return post(QXCMD_INCOMING_CALL, QX_CALL_VOIP), true; }, ringing},
      {"Preview while a call rings does nothing",
       [] {
         if (!choose_preview()) return false;
         ui_driver::Settle(g_app.main_window);
         return g_app.call.incoming_kind.load() == QX_CALL_VOIP;
       },
       ringing},
      {"the ringing call is declined",
       [] {
         post(QXCMD_HANGUP, QX_CALL_VOIP);
         post(QXCMD_CALL_ENDED, QX_CALL_VOIP);
         return true;
       },
       preview_off_idle()},
  };
  g_run = &run;
  EXPECT_EQ(RunEntryWithTicks(tick), 0);
  g_run = nullptr;
  qxLibUnloadAll();
  EXPECT_EQ(run.failures, std::vector<std::string>{});
  EXPECT_EQ(run.step, run.steps.size());
  // The phone's close left no preview running.
  EXPECT_EQ(qxVidCapIsActive(), 0);
}

}  // namespace

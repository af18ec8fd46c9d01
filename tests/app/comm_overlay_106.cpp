// Model 106's camera overlay as the facade places it, watched through kind 18's table (which
// the program leaves empty) with the HP camera library's stand-in giving the model a camera:
//  - the preview out of a call places the overlay on the video window once it runs; zoom
//    places it over the screen's width and back; switching the preview off first puts it
//    back on the video window;
//  - in a call the own picture switched on and off places it on the video window each time,
//    the local frames hand the preview flag to the overlay switch, and the hang-up puts the
//    overlay back on the video window when the own picture was shown.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "app/comm/camera_link.h"
#include "app/comm/comm.h"
#include "media/video_capture.h"
#include "media/video_display.h"
#include "os/user/window.h"
#include "tests/support/hpcam_fake.h"
#include "tests/support/temp_root.h"

namespace {

using Area = std::array<int, 5>;  // show, x, y, width, height
std::vector<Area> g_areas;
std::vector<int> g_switches;

void on_area(int show, int x, int y, int width, int height) { g_areas.push_back({show, x, y, width, height}); }
void on_switch(int on) { g_switches.push_back(on); }
const VidCapOverlayTable kTable = {on_switch, on_area};

os::LRESULT plain_proc(os::HWND w, os::UINT m, os::WPARAM wp, os::LPARAM lp) { return os::DefWindowProc(w, m, wp, lp); }

constexpr Area kVideoWindow = {1, 34, 99, 176, 144};
constexpr Area kWholeWidth = {1, 0, 0, 320, 240};

TEST(CommOverlay106, PreviewZoomAndOwnPicturePlaceTheOverlay) {
  TempRoot root;
  root.SetEnv("DUVRA_DEVICE_OEM", "HERM100");
  os::ScreenSetup(240, 320, 96, false);
  HpCamFakeState() = HpCamFake{};
  HpCamFakeRegister("hpcamapi.dll");
  ASSERT_TRUE(os::RegisterWindowClass(u"Overlay106", plain_proc));
  os::HWND window = os::CreateWindow(u"Overlay106", u"main");
  ASSERT_NE(window, nullptr);
  qxVidCapOverlayTableSet(&kTable);

  CommConfig c{};
  c.window = window;
  c.video_x = 34;
  c.video_y = 99;
  c.video_width = 176;
  c.video_height = 144;
  qxCommCameraProbe(&c);
  ASSERT_NE(c.camera, 0) << "the camera library's stand-in gives model 106 a camera";

  // Out of a call: preview on, zoom on and off, preview off.
  int result = -1;
  qxVideoToggle(&c, &result);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(qxVidCapIsActive(), 1);
  EXPECT_EQ(g_areas, std::vector<Area>{kVideoWindow});
  g_areas.clear();
  qxVideoZoom(&c, 1);
  qxVideoZoom(&c, 0);
  EXPECT_EQ(g_areas, (std::vector<Area>{kWholeWidth, kVideoWindow}));
  g_areas.clear();
  qxVideoToggle(&c, &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(qxVidCapIsActive(), 0);
  EXPECT_EQ(g_areas, std::vector<Area>{kVideoWindow});
  // Without the preview the zoom leaves the overlay alone.
  g_areas.clear();
  qxVideoZoom(&c, 1);
  EXPECT_TRUE(g_areas.empty());

  // In a call: the own picture on, a local frame, the own picture off, on again, hang-up.
  qxCallConnected(32768, 1);
  ASSERT_EQ(qxCommCallUp(), 1);
  ASSERT_EQ(qxVidCapAllocBufs(1), 1);
  qxVideoToggle(&c, &result);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(qxVidCapDisplayPreviewGet(), 1);
  std::vector<uint8_t> picture(kVidCapPictureBytes);
  g_switches.clear();
  EXPECT_EQ(qxVidCapFrameConvert(picture.data(), static_cast<int>(picture.size()), 1), 1);
  EXPECT_EQ(g_switches, std::vector<int>{1});
  qxVideoToggle(&c, &result);
  EXPECT_EQ(result, 0);
  qxVideoToggle(&c, &result);
  EXPECT_EQ(result, 1);
  qxCommCameraHangup(&c);
  EXPECT_EQ(qxVidCapDisplayPreviewGet(), 0);
  EXPECT_EQ(g_areas, (std::vector<Area>{kVideoWindow, kVideoWindow, kVideoWindow, kVideoWindow}));
  // The own picture gone, the hang-up leaves the overlay where it is.
  g_areas.clear();
  qxCommCameraHangup(&c);
  EXPECT_TRUE(g_areas.empty());

  qxCallEnded(10, &c);
  qxVidCapAllocBufs(0);
  qxVidCapExit();
  qxDisplaySuspendSet(0);
  qxVidCapOverlayTableSet(nullptr);
  os::DestroyWindow(window);
  os::UnregisterWindowClass(u"Overlay106");
  HpCamFakeUnregister("hpcamapi.dll");
}

}  // namespace

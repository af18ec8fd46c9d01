// The capture front end over the "CAM1:" stand-in: the probe per model, grabbing and
// converting the synthetic camera, a stalled camera, the frame-rate text, the picture
// size check, and the preview across a removal and an arrival of the camera card.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "media/camera_driver.h"
#include "media/lib_binding.h"
#include "media/video_capture.h"
#include "media/video_display.h"
#include "os/camera/camera.h"
#include "os/kernel/clock.h"
#include "os/display/framebuffer.h"
#include "os/gdi/gdi.h"
#include "os/user/window.h"
#include "platform/worker.h"
#include "os/registry/registry.h"
#include "tests/support/held_end.h"
#include "tests/support/hpcam_fake.h"
#include "tests/support/htccam_fake.h"
#include "tests/support/manual_clock.h"
#include "tests/support/w3200cam_fake.h"
#include "tests/support/temp_root.h"

using namespace os;

namespace {

int g_lastChange = -2;
int g_changes = 0;

LRESULT HostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DEVICECHANGE) {
    g_lastChange = qxDeviceChangeHandle(wParam, reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam), 0,
                                        u"CAMERA NOT AVAILABLE!");
    ++g_changes;
    return 0;
  }
  return DefWindowProc(window, message, wParam, lParam);
}

// Pumps this thread's messages until cond holds; false after the deadline.
template <typename F>
bool PumpUntil(F cond, int ms = 10000) {
  for (int waited = 0; waited < ms; waited += 20) {
    if (cond()) return true;
    qxSleepPump(20);
  }
  return cond();
}

class VideoCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.SetEnv("DUVRA_DEVICE_OEM", "ASUS MyPal A730");
    root_.SetEnv("DUVRA_DEVICE_CAMERA", "synthetic");
    CameraSetAttached(true);
    CameraSetStalled(false);
    ASSERT_EQ(qxLibLoadAll(), 1);
  }
  void TearDown() override {
    qxStopVidCapThreads();
    qxVidCapExit();
    qxVidCapAllocBufs(0);
    qxDisplayClose();
    CameraSetStalled(false);
    CameraSetAttached(true);
    qxLibUnloadAll();
    ClockSetManual(false);
  }
  TempRoot root_;
};

TEST_F(VideoCapture, ProbeFollowsTheModel) {
  struct Case {
    const char* oem;
    const char* camera;
    int kind;
  } cases[] = {
      {"ASUS MyPal A730", "synthetic", CAMERA_CAM1},
      {"ASUS MyPal A730", "none", CAMERA_NONE},
      {"SYMBOL MC300", "synthetic", CAMERA_NONE},       // a model without camera
      {"Microsoft DeviceEmulator", "synthetic", CAMERA_NONE},
      {"HP iPAQ h6315", "synthetic", CAMERA_NONE},      // model 36 tries nothing
  };
  for (const Case& c : cases) {
    root_.SetEnv("DUVRA_DEVICE_OEM", c.oem);
    root_.SetEnv("DUVRA_DEVICE_CAMERA", c.camera);
    EXPECT_EQ(qxVidCapInit(nullptr, 0, 65535, 1), c.kind) << c.oem << " " << c.camera;
    if (std::string(c.oem).rfind("ASUS", 0) == 0) {
      EXPECT_EQ(qxVidCapInfoGet().cif, c.kind ? 1 : 0) << c.camera;
    }
    qxVidCapExit();
  }
  // A second init while a driver is open answers 1 and changes nothing.
  root_.SetEnv("DUVRA_DEVICE_OEM", "ASUS MyPal A730");
  root_.SetEnv("DUVRA_DEVICE_CAMERA", "synthetic");
  EXPECT_EQ(qxVidCapInit(nullptr, 0, 65535, 0), CAMERA_CAM1);
  EXPECT_EQ(qxVidCapInit(nullptr, 0, 65535, 0), 1);
  EXPECT_EQ(qxVidCapKindGet(), CAMERA_CAM1);
  EXPECT_EQ(qxVidCapIsAdjustable(), 1);
}

uint32_t Kinds(std::initializer_list<int> kinds) {
  uint32_t bits = 0;
  for (int k : kinds) bits |= 1u << k;
  return bits;
}

// The probe's choice per model once the model may have a camera (no vendor library here, the
// "CAM1:" stand-in shows its synthetic picture): the drivers tried, in the order the kinds
// are listed, and the kind opened.
TEST_F(VideoCapture, ProbeTriesTheDriversOfTheModel) {
  struct Case {
    int model;
    uint32_t tried;
    int kind;
  } cases[] = {
      {50, Kinds({CAMERA_HPCAM_PREVIEW, CAMERA_NULL}), CAMERA_NONE},  // the null driver never opens
      {106, Kinds({CAMERA_TABLE, CAMERA_HPCAM_PREVIEW}), CAMERA_NONE},
      {36, 0, CAMERA_NONE},
      {37, Kinds({CAMERA_HPCAM_PREVIEW, CAMERA_HPCAM_YUV}), CAMERA_NONE},
      {100, Kinds({CAMERA_HPCAM_PREVIEW, CAMERA_HTC_W3200}), CAMERA_NONE},
      {104, Kinds({CAMERA_HPCAM_PREVIEW, CAMERA_HTC}), CAMERA_NONE},
      {49, Kinds({CAMERA_HPCAM_PREVIEW}), CAMERA_NONE},
      {90, Kinds({CAMERA_HPCAM_PREVIEW, CAMERA_CAM1}), CAMERA_CAM1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    EXPECT_EQ(qxVidCapProbe(c.model), c.kind);
    const VidCapInfo info = qxVidCapInfoGet();
    EXPECT_EQ(info.probed, c.tried);
    EXPECT_EQ(info.kind, c.kind);
    EXPECT_EQ(info.initialised, c.kind ? 1 : 0);
    EXPECT_EQ(info.model, c.model);
    if (c.kind == CAMERA_NONE) {
      EXPECT_EQ(info.cif, 0);
    }
    qxVidCapExit();
  }
  // Through qxVidCapInit model 50 is one of the Symbol handhelds, which get no camera before
  // any driver is tried.
  root_.SetEnv("DUVRA_DEVICE_OEM", "SYMBOL MC50");
  EXPECT_EQ(qxVidCapInit(nullptr, 0, 65535, 1), CAMERA_NONE);
  const VidCapInfo info = qxVidCapInfoGet();
  EXPECT_EQ(info.model, 50);
  EXPECT_EQ(info.probed, 0u);
  EXPECT_EQ(info.initialised, 0);
}

// The null driver: its init reports failure and writes nothing; the other operations touch
// nothing.
TEST(CameraNullDriver, InitFailsAndNothingIsTouched) {
  int outA = 7, outB = 8, flagA = 9, flagB = 10;
  std::vector<uint8_t> store(64, 0x5A), frame(64, 0xA5);
  CameraInitArgs args{&outA, &outB, &flagA, &flagB, store.data(), 1};
  EXPECT_NE(qxCamNullDriver.init(&args), 0);
  EXPECT_EQ(outA, 7);
  EXPECT_EQ(outB, 8);
  EXPECT_EQ(flagA, 9);
  EXPECT_EQ(flagB, 10);
  EXPECT_EQ(store, std::vector<uint8_t>(64, 0x5A));
  EXPECT_EQ(qxCamNullDriver.grab(frame.data()), 0);  // no new frame
  EXPECT_EQ(frame, std::vector<uint8_t>(64, 0xA5));
  EXPECT_EQ(qxCamNullDriver.start(0, 1), 0);
  EXPECT_EQ(qxCamNullDriver.stop(), 0);
  EXPECT_EQ(qxCamNullDriver.brightness(32768, 65535), 0);
  EXPECT_EQ(qxCamNullDriver.contrast(32768, 65535), 0);
  EXPECT_EQ(qxCamNullDriver.exit(), 1);
}

TEST_F(VideoCapture, GrabbedFramesAreTheCameraPicturesInPlanar420) {
  ASSERT_EQ(qxVidCapInit(nullptr, 0, 65535, 0), CAMERA_CAM1);
  ASSERT_EQ(qxVidCapAllocBufs(1), 1);
  qxVidCapPreviewStart();
  ASSERT_EQ(qxVidCapIsStarted(), 1);
  std::vector<uint8_t> picture(kVidCapPictureBytes + 1, 0xEE), expected(kCameraFrameBytes);
  uint32_t first = CameraFetchCount();
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(qxVidCapGetSingleFrameBuffer(), 1);
    ASSERT_EQ(qxVidCapFrameConvert(picture.data(), kVidCapPictureBytes, 1), 1);
    uint32_t index = CameraSyntheticIndex(picture.data());
    CameraSyntheticFrame(index, expected.data());
    EXPECT_EQ(0, std::memcmp(picture.data(), expected.data(), 176 * 144)) << i;
    // Chroma: 4:2:2 rows averaged in pairs into 4:2:0 (the synthetic chroma is smooth).
    EXPECT_NEAR(picture[176 * 144 + 40 * 88 + 10], expected[176 * 144 + 80 * 88 + 10], 2);
    EXPECT_EQ(picture[kVidCapPictureBytes], 0xEE);  // nothing past the picture
  }
  EXPECT_EQ(CameraFetchCount() - first, 3u);
  // A picture of another size is not converted.
  std::fill(picture.begin(), picture.end(), 0xEE);
  EXPECT_EQ(qxVidCapFrameConvert(picture.data(), kVidCapPictureBytes - 1, 1), 0);
  EXPECT_EQ(picture[0], 0xEE);
  EXPECT_EQ(qxVidCapPreviewStop(), 1);
  EXPECT_EQ(qxVidCapPreviewStop(), 0);
}

TEST_F(VideoCapture, StalledCameraFailsTheGrabWithinItsBoundAndKeepsTheLastFrame) {
  ASSERT_EQ(qxVidCapInit(nullptr, 0, 65535, 0), CAMERA_CAM1);
  ASSERT_EQ(qxVidCapAllocBufs(1), 1);
  qxVidCapPreviewStart();
  std::vector<uint8_t> before(kVidCapPictureBytes), after(kVidCapPictureBytes);
  qxVidCapGetSingleFrameBuffer();
  qxVidCapFrameConvert(before.data(), kVidCapPictureBytes, 1);
  CameraSetStalled(true);
  int failures = qxVidCapInfoGet().grabFailures;
  uint64_t start = ClockNow();
  qxVidCapGetSingleFrameBuffer();
  EXPECT_LT(ClockNow() - start, 5000u);
  EXPECT_EQ(qxVidCapInfoGet().grabFailures, failures + 1);
  qxVidCapFrameConvert(after.data(), kVidCapPictureBytes, 1);
  EXPECT_EQ(before, after);
}

TEST_F(VideoCapture, QcifCameraInCifModeIsShownAsQcif) {
  ScreenSetup(240, 320, 96, false);
  FrameBufferReset();
  RegisterWindowClass(u"CifHost", DefWindowProc);
  HWND window = CreateWindowEx(0, u"CifHost", u"", WS_POPUP | WS_VISIBLE, 0, 26, 240, 294, nullptr, nullptr,
                               nullptr, nullptr);
  ASSERT_EQ(qxVidCapInit(window, 0, 65535, 1), CAMERA_CAM1);
  EXPECT_EQ(qxVidCapPictureIsCif(), 0);  // "CAM1:" gives QCIF pictures in CIF mode too
  ASSERT_EQ(qxVidCapAllocBufs(1), 1);
  ASSERT_EQ(qxDisplayOpen(window, 34, 99, 176, 144), VIDEO_DISPLAY_DIRECT);
  qxDisplayIsCIF(1);
  ASSERT_EQ(qxStartVidCapPreviewThread(window, 0, 65535), 1);
  ASSERT_TRUE(PumpUntil([] { return qxDisplayInfoGet().framesDrawn >= 3; }));
  qxStopVidCapThreads();
  EXPECT_EQ(qxDisplayIsCIF(0), 0);  // drawn as the QCIF pictures they are
  qxDisplayClose();
  DestroyWindow(window);
}

TEST_F(VideoCapture, FrameRateText) {
  ClockSetManual(true);
  ASSERT_EQ(qxVidCapInit(nullptr, 0, 65535, 0), CAMERA_CAM1);
  ASSERT_EQ(qxVidCapAllocBufs(1), 1);
  qxVidCapPreviewStart();  // the count starts here
  char16_t text[16];
  qxVidCapFpsTextGet(text);
  EXPECT_EQ(std::u16string(text), u"-.- fps");
  for (int i = 1; i <= 45; ++i) {
    ClockSet(ClockNow() + (i == 45 ? 3000 - 44 * 66 : 66));
    qxVidCapFpsCount();
  }
  qxVidCapFpsTextGet(text);
  EXPECT_EQ(std::u16string(text), u"15.0 fps");
  for (int i = 1; i <= 44; ++i) {
    ClockSet(ClockNow() + (i == 44 ? 3100 - 43 * 69 : 69));
    qxVidCapFpsCount();
  }
  qxVidCapFpsTextGet(text);
  EXPECT_EQ(std::u16string(text), u"14.1 fps");
  qxVidCapPreviewStop();
  ClockSetManual(false);
}

TEST_F(VideoCapture, CameraCardRemovalStopsThePreviewAndItsArrivalRestartsIt) {
  ScreenSetup(240, 320, 96, false);
  FrameBufferReset();
  RegisterWindowClass(u"CaptureHost", HostProc);
  HWND window = CreateWindowEx(0, u"CaptureHost", u"", WS_POPUP | WS_VISIBLE, 0, 26, 240, 294, nullptr,
                               nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  // Start-up probe, as the application does it: open, keep the buffers, close.
  ASSERT_EQ(qxVidCapInit(window, 0, 65535, 0), CAMERA_CAM1);
  ASSERT_EQ(qxVidCapAllocBufs(1), 1);
  qxVidCapExit();
  ASSERT_EQ(qxDisplayOpen(window, 34, 99, 176, 144), VIDEO_DISPLAY_DIRECT);
  ASSERT_EQ(qxStartVidCapPreviewThread(window, 0, 65535), 1);
  ASSERT_TRUE(PumpUntil([] { return qxVidCapIsActive() == 1; }));
  uint32_t fetched = CameraFetchCount();
  ASSERT_TRUE(PumpUntil([&] { return CameraFetchCount() >= fetched + 5; }));
  EXPECT_GE(qxDisplayInfoGet().framesDrawn, 1);

  // Other notices are not the camera's.
  DEV_BROADCAST_PORT other;
  other.dbcp_size = sizeof other;
  other.dbcp_devicetype = DBT_DEVTYP_PORT;
  std::memcpy(other.dbcp_name, u"COM1:", sizeof(u"COM1:"));
  EXPECT_EQ(qxDeviceChangeHandle(DBT_DEVICEARRIVAL, reinterpret_cast<DEV_BROADCAST_HDR*>(&other), 0, u""), -1);
  DEV_BROADCAST_PORT cam = other;
  std::memcpy(cam.dbcp_name, u"CAM1:", sizeof(u"CAM1:"));
  EXPECT_EQ(qxDeviceChangeHandle(0x0007, reinterpret_cast<DEV_BROADCAST_HDR*>(&cam), 0, u""), -1);
  cam.dbcp_devicetype = 5;
  EXPECT_EQ(qxDeviceChangeHandle(DBT_DEVICEARRIVAL, reinterpret_cast<DEV_BROADCAST_HDR*>(&cam), 0, u""), -1);
  EXPECT_EQ(qxVidCapIsActive(), 1);

  // Removal: the preview stops and the unavailable picture shows (white ground).
  g_changes = 0;
  CameraSetAttached(false);
  ASSERT_TRUE(PumpUntil([] { return g_changes == 1; }));
  EXPECT_EQ(g_lastChange, 0);
  EXPECT_EQ(qxVidCapIsActive(), 0);
  EXPECT_EQ(qxVidCapInfoGet().initialised, 0);
  EXPECT_EQ(qxVidCapInfoGet().restartPreview, 1);
  ScreenUpdate();
  const Surface* screen = GetScreenSurface();
  ASSERT_NE(screen, nullptr);
  // Grey from the blue byte: 5 bits of red and blue, green twice that in its 6 bits.
  EXPECT_EQ(screen->pixels[(99 + 2) * screen->stride + 36] & 0xFFFFFF, 0xFFFBFFu);
  std::filesystem::create_directories(DUVRA_VIDEO_SHOTS_DIR);
  SaveSurfacePng(screen, nullptr, (std::string(DUVRA_VIDEO_SHOTS_DIR) + "/camera_removed.png").c_str());

  // Arrival: the camera opens again and the preview runs again.
  CameraSetAttached(true);
  ASSERT_TRUE(PumpUntil([] { return g_changes == 2; }));
  EXPECT_EQ(g_lastChange, CAMERA_CAM1);
  ASSERT_TRUE(PumpUntil([] { return qxVidCapIsActive() == 1; }));
  fetched = CameraFetchCount();
  ASSERT_TRUE(PumpUntil([&] { return CameraFetchCount() >= fetched + 5; }));
  ScreenUpdate();
  SaveSurfacePng(GetScreenSurface(), nullptr, (std::string(DUVRA_VIDEO_SHOTS_DIR) + "/camera_preview.png").c_str());
  qxStopVidCapThreads();
  DestroyWindow(window);
}

}  // namespace

// ---- The HP camera library (kinds 12 and 17) through its stand-in ----------------------

namespace {

class HpCamera : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.SetEnv("DUVRA_DEVICE_CAMERA", "none");
    HpCamFakeState() = HpCamFake{};
    HpCamFakeRegister("hpcamapi.dll");
    ASSERT_EQ(qxLibLoadAll(), 1);
  }
  void TearDown() override {
    qxVidCapExit();
    qxVidCapAllocBufs(0);
    HpCamFakeUnregister("hpcamapi.dll");
    HpCamFakeUnregister("hpcam2.dll");
    qxLibUnloadAll();
  }
  TempRoot root_;
};

TEST_F(HpCamera, ProbePerModel) {
  struct Case {
    const char* oem;
    bool previewMode;  // the library offers the 160-wide RGB565 preview mode
    bool answers;
    int kind;
  } cases[] = {
      {"Duvra Linux Handheld", true, true, CAMERA_HPCAM_PREVIEW},
      {"hp iPAQ hw6915", true, true, CAMERA_HPCAM_PREVIEW},
      {"hp iPAQ hw6915", false, true, CAMERA_HPCAM_YUV},   // model 37 falls back to mode 1
      {"Duvra Linux Handheld", false, true, CAMERA_NONE},  // other models do not
      {"HP iPAQ h6315", true, true, CAMERA_NONE},          // model 36: no camera at all
      {"Duvra Linux Handheld", true, false, CAMERA_NONE},  // a camera that does not answer
  };
  for (const Case& c : cases) {
    root_.SetEnv("DUVRA_DEVICE_OEM", c.oem);
    HpCamFakeState() = HpCamFake{};
    if (!c.previewMode) HpCamFakeState().modes = {{176, 144, 0x200200}};
    HpCamFakeState().cameraAnswers = c.answers;
    EXPECT_EQ(qxVidCapInit(nullptr, 0, 65535, 0), c.kind) << c.oem << " " << c.previewMode;
    if (c.kind) {
      EXPECT_EQ(HpCamFakeState().metering, 2);
      EXPECT_EQ(HpCamFakeState().whiteBalance, 1);
      EXPECT_EQ(HpCamFakeState().versionAsks % 4, 0);  // items 1, 2, 4 and 8 at each init
      EXPECT_GE(HpCamFakeState().versionAsks, 4);
      EXPECT_EQ(HpCamFakeState().previewMode, 0);  // the first fitting entry
    }
    qxVidCapExit();
    EXPECT_EQ(HpCamFakeState().opens, HpCamFakeState().closes) << c.oem;
  }
}

TEST_F(HpCamera, BrightnessSetsExposureAndContrastSetsZoom) {
  ASSERT_EQ(qxVidCapInit(nullptr, 0, 65535, 0), CAMERA_HPCAM_PREVIEW);
  struct Case {
    int value, exposure, zoom;
  } cases[] = {{0, -30, 0}, {32768, 0, 2}, {65535, 30, 3}};
  for (const Case& c : cases) {
    EXPECT_EQ(qxVidCapBrightnessSet(c.value), 1);
    EXPECT_EQ(HpCamFakeState().exposure, c.exposure) << c.value;
    EXPECT_EQ(qxVidCapContrastSet(c.value), 1);
    EXPECT_EQ(HpCamFakeState().zoom, c.zoom) << c.value;
  }
  qxVidCapExit();
  // Without zoom, contrast changes nothing; without exposure, brightness changes nothing.
  HpCamFakeState() = HpCamFake{};
  HpCamFakeState().support = 0x100;
  ASSERT_EQ(qxVidCapInit(nullptr, 0, 65535, 0), CAMERA_HPCAM_PREVIEW);
  qxVidCapContrastSet(65535);
  EXPECT_EQ(HpCamFakeState().zoom, -1);
  qxVidCapExit();
  HpCamFakeState() = HpCamFake{};
  HpCamFakeState().support = 0x1;
  ASSERT_EQ(qxVidCapInit(nullptr, 0, 65535, 0), CAMERA_HPCAM_PREVIEW);
  qxVidCapBrightnessSet(0);
  EXPECT_EQ(HpCamFakeState().exposure, 999);
}

TEST_F(HpCamera, LibraryFoundThroughTheRegistryIsRememberedAsLast) {
  HpCamFakeUnregister("hpcamapi.dll");
  const char16_t* key = u"Software\\HP\\hpcamapi";
  ASSERT_EQ(RegSetString(HKEY_LOCAL_MACHINE, std::u16string(key) + u"\\First", u"Dll", u"badcam.dll"), ERROR_SUCCESS);
  ASSERT_EQ(RegSetString(HKEY_LOCAL_MACHINE, std::u16string(key) + u"\\Second", u"Dll", u"hpcam2.dll"), ERROR_SUCCESS);
  HpCamFakeRegister("hpcam2.dll");
  EXPECT_EQ(qxVidCapInit(nullptr, 0, 65535, 0), CAMERA_HPCAM_PREVIEW);
  EXPECT_EQ(RegGetString(HKEY_LOCAL_MACHINE, key, u"Last", u""), u"hpcam2.dll");
  qxVidCapExit();
  // Next time "Last" is tried before the subkeys: without them it is still found.
  RegDeleteKey(HKEY_LOCAL_MACHINE, std::u16string(key) + u"\\Second");
  EXPECT_EQ(qxVidCapInit(nullptr, 0, 65535, 0), CAMERA_HPCAM_PREVIEW);
  qxVidCapExit();
  // Nothing that works: no camera.
  HpCamFakeUnregister("hpcam2.dll");
  EXPECT_EQ(qxVidCapInit(nullptr, 0, 65535, 0), CAMERA_NONE);
}

TEST_F(HpCamera, FramesOfBothModesBecomeQcifPictures) {
  std::vector<uint8_t> picture(kVidCapPictureBytes);
  ASSERT_EQ(qxVidCapInit(nullptr, 0, 65535, 0), CAMERA_HPCAM_PREVIEW);
  ASSERT_EQ(qxVidCapAllocBufs(1), 1);
  qxVidCapPreviewStart();
  qxVidCapGetSingleFrameBuffer();
  ASSERT_EQ(qxVidCapFrameConvert(picture.data(), kVidCapPictureBytes, 1), 1);
  // A red 160 x 120 frame centred in black: red in the middle, black around it.
  EXPECT_NEAR(picture[72 * 176 + 88], 82, 8);
  EXPECT_GT(picture[176 * 144 * 5 / 4 + 36 * 88 + 44], 220);  // V of red
  EXPECT_LE(picture[2 * 176 + 2], 16);  // black border
  EXPECT_LE(picture[140 * 176 + 170], 16);
  EXPECT_GT(picture[72 * 176 + 88], picture[2 * 176 + 2] + 40);
  qxVidCapPreviewStop();
  qxVidCapExit();
  root_.SetEnv("DUVRA_DEVICE_OEM", "hp iPAQ hw6915");
  HpCamFakeState().modes = {{176, 144, 0x200200}};
  ASSERT_EQ(qxVidCapInit(nullptr, 0, 65535, 0), CAMERA_HPCAM_YUV);
  ASSERT_EQ(qxVidCapAllocBufs(1), 1);
  qxVidCapPreviewStart();
  qxVidCapGetSingleFrameBuffer();
  ASSERT_EQ(qxVidCapFrameConvert(picture.data(), kVidCapPictureBytes, 1), 1);
  EXPECT_EQ(picture[0], 100);
  EXPECT_EQ(picture[176 * 144 - 1], 100);
  EXPECT_EQ(picture[176 * 144], 128);
}

// The preview thread's end: a stop, and a start whose thread ends in its set-up, return only
// once the thread has ended for the system too (its thread-local destructors included), so
// a process that ends right after them leaves nothing of the thread behind. The camera
// library's calls run on the preview thread and hold its end there.
std::atomic<duvra_test::HeldEnd*> g_previewHeld{nullptr};
void HoldPreviewEnd() { duvra_test::HoldThisThreadsEnd(g_previewHeld.exchange(nullptr)); }

TEST_F(HpCamera, PreviewStopsReturnOnlyOnceThePreviewThreadHasEnded) {
  struct Case {
    const char* name;
    bool runs;  // the preview runs before the step (else the camera is closed and fails)
    int (*step)();
    int result;
  } cases[] = {
      {"stop of a running preview", true, &qxStopVidCapThreads, 1},
      {"start whose thread finds no camera",
       false, [] { return qxStartVidCapPreviewThread(nullptr, 0, 65535); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HpCamFakeState() = HpCamFake{};
    HpCamFakeState().onCall = HoldPreviewEnd;
    ASSERT_EQ(qxVidCapInit(nullptr, 0, 65535, 0), CAMERA_HPCAM_PREVIEW);
    ASSERT_EQ(qxVidCapAllocBufs(1), 1);
    duvra_test::HeldEnd held;
    if (c.runs) {
      g_previewHeld = &held;
      ASSERT_EQ(qxStartVidCapPreviewThread(nullptr, 0, 65535), 1);
      ASSERT_TRUE(PumpUntil([] { return g_previewHeld.load() == nullptr; }, 30000));  // held
      ASSERT_EQ(qxVidCapIsActive(), 1);
    } else {
      qxVidCapExit();  // the thread opens the camera itself, and finds none
      HpCamFakeState().cameraAnswers = false;
      g_previewHeld = &held;
    }
    std::atomic<bool> returned{false}, endedAtReturn{false};
    std::atomic<int> result{-1};
    std::thread stepper([&] {
      result = c.step();
      endedAtReturn = held.destroyed.load();
      returned = true;
    });
    // While the thread's end is held, the step waits for it.
    EXPECT_FALSE(PumpUntil([&] { return returned.load(); }, 1000)) << "returned before the thread ended";
    held.Release();
    EXPECT_TRUE(PumpUntil([&] { return returned.load(); }, 60000));
    stepper.join();
    EXPECT_EQ(result.load(), c.result);
    EXPECT_TRUE(held.destroyed.load());
    EXPECT_TRUE(endedAtReturn.load()) << "returned before the thread ended";
    EXPECT_EQ(qxVidCapIsActive(), 0);
    EXPECT_EQ(qxStopVidCapThreads(), 0);
    g_previewHeld = nullptr;
    qxVidCapExit();
    qxVidCapAllocBufs(0);
  }
}

}  // namespace

// ---- The HTC camera library (kind 15) through its stand-in -------------------------------

namespace {

class HtcCamera : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.SetEnv("DUVRA_DEVICE_CAMERA", "none");
    root_.SetEnv("DUVRA_DEVICE_OEM", "PA10A1");  // model 103
    HtcCamFakeState().stalled = false;
    HtcCamFakeRegister("HTCCamera1.dll");
    HtcCamFakeRegister("HTCCamera.dll");
    ASSERT_EQ(qxLibLoadAll(), 1);
  }
  void TearDown() override {
    qxVidCapExit();
    qxVidCapAllocBufs(0);
    HtcCamFakeUnregister("HTCCamera1.dll");
    HtcCamFakeUnregister("HTCCamera.dll");
    qxLibUnloadAll();
  }
  std::vector<uint8_t> Grab(size_t bytes) {
    std::vector<uint8_t> picture(bytes, 0xEE);
    EXPECT_EQ(qxVidCapGetSingleFrameBuffer(), 1);
    EXPECT_EQ(qxVidCapFrameConvert(picture.data(), kVidCapPictureBytes, 1), 1);
    return picture;
  }
  TempRoot root_;
};

TEST_F(HtcCamera, QcifPictureIsHalvedAndCentredWithBlackBorders) {
  ASSERT_EQ(qxVidCapInit(nullptr, 0, 65535, 0), CAMERA_HTC);
  EXPECT_EQ(HtcCamFakeState().initArg.load(), 2);
  ASSERT_EQ(qxVidCapAllocBufs(1), 1);
  qxVidCapPreviewStart();
  EXPECT_EQ(HtcCamFakeState().width.load(), 320);
  EXPECT_EQ(HtcCamFakeState().height.load(), 240);
  EXPECT_EQ(HtcCamFakeProperty(10), 1);
  EXPECT_EQ(HtcCamFakeProperty(2), 1);
  std::vector<uint8_t> p = Grab(kVidCapPictureBytes + 1);
  auto Y = [&](int r, int c) { return int(p[r * 176 + c]); };
  auto U = [&](int r, int c) { return int(p[176 * 144 + r * 88 + c]); };
  // Every other row and every other pixel pair of the 320 x 240 picture, 12 rows down and
  // 8 pixels in.
  EXPECT_EQ(Y(12, 8), 0);
  EXPECT_EQ(Y(13, 8), 2);
  EXPECT_EQ(Y(12, 11), 2);
  EXPECT_EQ(Y(131, 8), 238);
  EXPECT_EQ(Y(12, 167), 158);
  // Black (U and V 0x80) above, below, left and right; the picture's own chroma inside.
  EXPECT_EQ(U(5, 20), 128);
  EXPECT_EQ(U(6, 20), 100);
  EXPECT_EQ(U(65, 20), 100);
  EXPECT_EQ(U(66, 20), 128);
  EXPECT_EQ(U(36, 3), 128);
  EXPECT_EQ(U(36, 4), 100);
  EXPECT_EQ(U(36, 84), 128);
  EXPECT_EQ(p[kVidCapPictureBytes], 0xEE);
}

TEST_F(HtcCamera, CifOnModel105IsPlacedUnscaled) {
  root_.SetEnv("DUVRA_DEVICE_OEM", "PU10");
  ASSERT_EQ(qxVidCapInit(nullptr, 0, 65535, 1), CAMERA_HTC);
  ASSERT_EQ(qxVidCapAllocBufs(1), 1);
  qxVidCapPreviewStart();
  EXPECT_EQ(HtcCamFakeState().width.load(), 320);
  std::vector<uint8_t> p = Grab(352 * 288 * 3 / 2 + 1);
  auto Y = [&](int r, int c) { return int(p[r * 352 + c]); };
  auto U = [&](int r, int c) { return int(p[352 * 288 + r * 176 + c]); };
  EXPECT_EQ(Y(24, 16), 0);
  EXPECT_EQ(Y(25, 16), 1);
  EXPECT_EQ(Y(24, 19), 1);
  EXPECT_EQ(Y(263, 16), 239);
  EXPECT_EQ(U(11, 20), 128);
  EXPECT_EQ(U(12, 20), 100);
  EXPECT_EQ(U(131, 20), 100);
  EXPECT_EQ(U(132, 20), 128);
  EXPECT_EQ(U(50, 7), 128);
  EXPECT_EQ(U(50, 8), 100);
  EXPECT_EQ(U(50, 168), 128);
  EXPECT_EQ(p[352 * 288 * 3 / 2], 0xEE);
}

TEST_F(HtcCamera, PictureControlsAndAStalledCamera) {
  ASSERT_EQ(qxVidCapInit(nullptr, 0, 65535, 0), CAMERA_HTC);
  ASSERT_EQ(qxVidCapAllocBufs(1), 1);
  qxVidCapPreviewStart();
  struct Case {
    int value, level;
  } cases[] = {{65535, 9}, {32768, 4}, {0, 0}};
  for (const Case& c : cases) {
    qxVidCapContrastSet(c.value);
    EXPECT_EQ(HtcCamFakeProperty(4), c.level) << c.value;
    qxVidCapBrightnessSet(c.value);
    EXPECT_EQ(HtcCamFakeProperty(5), c.level) << c.value;
  }
  Grab(kVidCapPictureBytes);
  HtcCamFakeState().stalled = true;
  int failures = qxVidCapInfoGet().grabFailures;
  uint64_t start = ClockNow();
  qxVidCapGetSingleFrameBuffer();  // may still find the picture that came during the last one
  qxVidCapGetSingleFrameBuffer();
  EXPECT_LT(ClockNow() - start, 5000u);
  EXPECT_GE(qxVidCapInfoGet().grabFailures, failures + 1);
}

TEST_F(HtcCamera, Model104LoadsItsOwnLibrary) {
  HtcCamFakeUnregister("HTCCamera1.dll");
  EXPECT_EQ(qxVidCapInit(nullptr, 0, 65535, 0), CAMERA_NONE);  // model 103 needs HTCCamera1.dll
  root_.SetEnv("DUVRA_DEVICE_OEM", "PH10D");
  EXPECT_EQ(qxVidCapInit(nullptr, 0, 65535, 0), CAMERA_HTC);
}

}  // namespace

// ---- The HTC sensor with the W3200 capture (kind 13) through its stand-ins ---------------

namespace {

class W3200Camera : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.SetEnv("DUVRA_DEVICE_CAMERA", "none");
    root_.SetEnv("DUVRA_DEVICE_OEM", "PH20B");  // model 100
    W3200CamFakeRegister();
    ASSERT_EQ(qxLibLoadAll(), 1);
  }
  void TearDown() override {
    qxVidCapExit();
    qxVidCapAllocBufs(0);
    W3200CamFakeUnregister();
    qxLibUnloadAll();
  }
  // Opens the camera, allocates the buffers and starts capture.
  void Start() {
    ASSERT_EQ(qxVidCapInit(nullptr, 0, 65535, 1), CAMERA_HTC_W3200);
    ASSERT_EQ(qxVidCapAllocBufs(1), 1);
    qxVidCapPreviewStart();
    ASSERT_EQ(W3200CamFakeState().captureStarts.load(), 1);
  }
  // Waits until the chip's thread has made `count` frame callbacks in all. A grab that is to
  // succeed is made once its frame is there: the thread runs in real time, and on a busy
  // machine it may not run at all within a grab's bound of a second.
  static bool AwaitFrames(int count) {
    return AwaitFake([count] { return W3200CamFakeState().frames.load() >= count; });
  }
  // Stops the frames, and waits until the chip's thread has gone round twice without one: no
  // frame is on its way then (one may wait in the driver's store).
  static bool Quiet() {
    W3200CamFake& f = W3200CamFakeState();
    f.stalled = true;
    const int turns = f.quietTurns.load();
    return AwaitFake([&f, turns] { return f.quietTurns.load() >= turns + 2; });
  }
  // One grab on a thread of its own while the test moves the manual clock on in kStepMs steps,
  // each once the grab waits again; `midway` runs once the grab has waited 300 ms of the
  // clock. The clock time the grab took, or the largest number when it had not ended after
  // 5 s of the clock.
  static uint64_t TimedGrab(duvra_test::ManualClock& clock, const std::function<void()>& midway = nullptr) {
    std::atomic<bool> done{false};
    const uint64_t begun = clock.Now();
    const size_t others = ClockSleepers();
    std::thread grab([&done] {
      qxVidCapFrameGrab();
      done = true;
    });
    auto ended_grab = [&done] { return done.load(); };
    if (midway && !clock.StepUntil(ended_grab, kStepMs, 300, others)) midway();
    const bool ended = clock.StepUntil(ended_grab, kStepMs, 5000, others);
    // A grab that did not end on the clock ends in real time (within its second).
    if (!ended) ClockSetManual(false);
    grab.join();
    return ended ? clock.Now() - begun : std::numeric_limits<uint64_t>::max();
  }
  static constexpr uint64_t kStepMs = 50;
  TempRoot root_;

 private:
  static bool AwaitFake(const std::function<bool()>& cond) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int i = 0; i < 100000 && !cond(); ++i) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return cond();
  }
};

TEST_F(W3200Camera, ProbeOfModels100And101OpensTheChipAndTheSensorAndClearsCif) {
  for (const char* oem : {"PH20B", "PH20A2"}) {
    SCOPED_TRACE(oem);
    root_.SetEnv("DUVRA_DEVICE_OEM", oem);
    W3200CamFakeRegister();
    EXPECT_EQ(qxVidCapInit(nullptr, 0, 65535, 1), CAMERA_HTC_W3200);
    EXPECT_EQ(qxVidCapInfoGet().cif, 0);  // CIF was asked; this camera gives QCIF only
    EXPECT_EQ(qxVidCapIsAdjustable(), 1);
    EXPECT_EQ(W3200CamFakeState().client, "ATI W3200");
    EXPECT_EQ(W3200CamFakeState().cameraInits.load(), 1);
    qxVidCapExit();
    // The close gives everything back: sensor, capture, device, the chip's libraries.
    EXPECT_EQ(W3200CamFakeState().cameraDeinits.load(), 1);
    EXPECT_EQ(W3200CamFakeState().devCloses.load(), 1);
    EXPECT_EQ(W3200CamFakeState().terms.load(), 1);
  }
  // Model 102 is not one of them.
  root_.SetEnv("DUVRA_DEVICE_OEM", "PH20A3");
  EXPECT_EQ(qxVidCapInit(nullptr, 0, 65535, 0), CAMERA_NONE);
}

TEST_F(W3200Camera, MissingLibrariesOrARefusedDeviceFailTheOpenAndLeaveNothingOpen) {
  // The device refuses.
  W3200CamFakeState().failDevOpen = true;
  EXPECT_EQ(qxVidCapInit(nullptr, 0, 65535, 0), CAMERA_NONE);
  EXPECT_EQ(W3200CamFakeState().inits.load(), W3200CamFakeState().terms.load());
  // No sensor library: the chip is closed again.
  W3200CamFakeUnregister();
  W3200CamFakeRegister(false);
  EXPECT_EQ(qxVidCapInit(nullptr, 0, 65535, 0), CAMERA_NONE);
  EXPECT_EQ(W3200CamFakeState().devOpens.load(), 1);
  EXPECT_EQ(W3200CamFakeState().devCloses.load(), 1);
  EXPECT_EQ(W3200CamFakeState().inits.load(), W3200CamFakeState().terms.load());
  // No chip at all.
  W3200CamFakeUnregister();
  EXPECT_EQ(qxVidCapInit(nullptr, 0, 65535, 0), CAMERA_NONE);
  W3200CamFakeRegister();
}

TEST_F(W3200Camera, StartSetsUpTheSensorAndTheCaptureAndStopReleasesTheSurfaces) {
  Start();
  W3200CamFake& f = W3200CamFakeState();
  {
    std::lock_guard<std::mutex> lock(f.m);
    EXPECT_EQ(f.begin, (std::vector<int>{12, 160, 120, 60}));
    EXPECT_EQ(f.cameraProperties[3], 1);
    EXPECT_EQ(f.captureProperties, (std::vector<uint32_t>{0x3006, 0x3006, 0x3003, 0x3004, 0x3001, 0x3005}));
    EXPECT_EQ(f.record, (std::vector<uint32_t>{0, 0, 0, 0, 160, 120, 0, 2, 0, 0, 0, 1, 6, 0}));
  }
  EXPECT_EQ(f.previewImages.load(), 1);
  EXPECT_EQ(f.surfacesLive.load(), 2);
  EXPECT_EQ(qxVidCapPreviewStop(), 1);
  EXPECT_EQ(f.captureStops.load(), 1);
  EXPECT_EQ(f.surfacesLive.load(), 0);
  EXPECT_EQ(f.ends.load(), 1);
  // A failing surface: the one taken is given back and no capture runs.
  f.failSurfAlloc = true;
  qxVidCapPreviewStart();
  EXPECT_EQ(f.captureStarts.load(), 1);
  EXPECT_EQ(f.surfacesLive.load(), 0);
}

TEST_F(W3200Camera, FrameIsCentredAndTurnedBy180Degrees) {
  Start();
  ASSERT_TRUE(AwaitFrames(1));
  std::vector<uint8_t> p(kVidCapPictureBytes + 1, 0xEE);
  ASSERT_EQ(qxVidCapGetSingleFrameBuffer(), 1);
  ASSERT_EQ(qxVidCapFrameConvert(p.data(), kVidCapPictureBytes, 1), 1);
  EXPECT_EQ(p[kVidCapPictureBytes], 0xEE);  // nothing past the picture
  auto Y = [&](int r, int c) { return int(p[r * 176 + c]); };
  auto U = [&](int r, int c) { return int(p[176 * 144 + r * 88 + c]); };
  auto V = [&](int r, int c) { return int(p[176 * 144 + 88 * 72 + r * 88 + c]); };
  // Source row r, pair k lands at row 131 - r; its first pixel at column 167 - 2k, its
  // second at 166 - 2k.
  struct Pixel {
    int r, k;
  } pixels[] = {{0, 0}, {0, 79}, {119, 0}, {119, 79}, {57, 33}};
  for (const Pixel& s : pixels) {
    SCOPED_TRACE(std::to_string(s.r) + "," + std::to_string(s.k));
    EXPECT_EQ(Y(131 - s.r, 167 - 2 * s.k), s.r);
    EXPECT_EQ(Y(131 - s.r, 166 - 2 * s.k), s.k);
  }
  // Chroma: U 50 and V the two rows' average inside, neutral grey in the borders.
  EXPECT_EQ(U(36, 44), 50);
  EXPECT_EQ(V(36, 44), 155);
  EXPECT_EQ(V(65, 83), 155);  // the last chroma row and column of the frame
  EXPECT_EQ(V(6, 4), 155);
  for (auto [r, c] : {std::pair{5, 4}, {66, 4}, {6, 3}, {6, 84}}) {
    EXPECT_EQ(U(r, c), 0x80);
    EXPECT_EQ(V(r, c), 0x80);
  }
  // Luma borders are black: 12 rows above and below, 8 columns either side.
  for (auto [r, c] : {std::pair{11, 80}, {132, 80}, {70, 7}, {70, 168}}) EXPECT_EQ(Y(r, c), 0);
}

TEST_F(W3200Camera, PictureControlsScaleToTheSensorsLevels) {
  Start();
  struct Case {
    int value, brightness, contrast;
  } cases[] = {{0, 0, 0}, {32768, 255, 150}, {65535, 511, 300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(qxVidCapBrightnessSet(c.value), 1);
    EXPECT_EQ(W3200CamFakeCameraProperty(5), c.brightness);
    EXPECT_EQ(qxVidCapContrastSet(c.value), 1);
    EXPECT_EQ(W3200CamFakeCameraProperty(7), c.contrast);
  }
}

// A grab takes a frame that came since the last grab; without one it waits for one, and at
// the bound of a second it gives up and the last picture stays. Timed on the process clock,
// made manual: the bound is exact, and how busy the machine is changes nothing.
TEST_F(W3200Camera, EachGrabWaitsForANewFrameAndAStalledCameraFailsWithinTheBound) {
  Start();
  W3200CamFake& f = W3200CamFakeState();
  ASSERT_TRUE(AwaitFrames(1));
  ASSERT_TRUE(Quiet());
  // The frame that came is taken at once.
  ASSERT_EQ(qxVidCapFrameGrab(), 1);
  EXPECT_EQ(qxVidCapInfoGet().grabFailures, 0);

  duvra_test::ManualClock clock;
  // No frame comes: the grab waits the whole bound, and fails.
  const uint64_t stalled = TimedGrab(clock);
  EXPECT_GE(stalled, 1000u);
  EXPECT_LE(stalled, 1000u + kStepMs);
  EXPECT_EQ(qxVidCapInfoGet().grabFailures, 1);
  // A frame that comes while a grab waits is taken then.
  const int frames = f.frames.load();
  const uint64_t fed = TimedGrab(clock, [&] {
    f.framesLeft = 1;
    f.stalled = false;
    EXPECT_TRUE(AwaitFrames(frames + 1));
  });
  EXPECT_GE(fed, 300u);
  EXPECT_LT(fed, 1000u);
  EXPECT_EQ(qxVidCapInfoGet().grabFailures, 1);
  // That frame is not given twice: the next grab waits for a new one, and fails.
  const uint64_t again = TimedGrab(clock);
  EXPECT_GE(again, 1000u);
  EXPECT_LE(again, 1000u + kStepMs);
  EXPECT_EQ(qxVidCapInfoGet().grabFailures, 2);
  EXPECT_EQ(f.frames.load(), frames + 1);
  // The last picture stays.
  std::vector<uint8_t> p(kVidCapPictureBytes);
  ASSERT_EQ(qxVidCapFrameConvert(p.data(), kVidCapPictureBytes, 1), 1);
  EXPECT_EQ(p[(131 - 57) * 176 + 167 - 66], 57);
}

TEST_F(W3200Camera, CallbacksForSurfacesNotHandedToTheCaptureAreIgnored) {
  W3200CamFakeState().foreignSurface = true;
  W3200CamFakeState().frameBytes = 1 << 30;  // and an absurd frame size
  Start();
  const int failures = qxVidCapInfoGet().grabFailures;
  ASSERT_TRUE(AwaitFrames(2));  // callbacks came
  qxVidCapFrameGrab();
  EXPECT_EQ(qxVidCapInfoGet().grabFailures, failures + 1);  // and none was taken
}

TEST_F(W3200Camera, OversizedFrameSizeIsCutToTheFrame) {
  W3200CamFakeState().frameBytes = 1 << 30;
  Start();
  ASSERT_TRUE(AwaitFrames(1));
  ASSERT_EQ(qxVidCapFrameGrab(), 1);
  EXPECT_EQ(qxVidCapInfoGet().grabFailures, 0);
  // The frame itself came through, up to its last row and pair.
  std::vector<uint8_t> p(kVidCapPictureBytes);
  ASSERT_EQ(qxVidCapFrameConvert(p.data(), kVidCapPictureBytes, 1), 1);
  EXPECT_EQ(p[(131 - 119) * 176 + 167 - 2 * 79], 119);
  EXPECT_EQ(p[(131 - 119) * 176 + 166 - 2 * 79], 79);
}

}  // namespace

TEST_F(VideoCapture, OpenQueriesOfTheCam1Device) {
  auto all = [] { return std::vector<int>{qxCam1IsOpen(), qxCam1DeviceOpen(), qxCam1Opened()}; };
  const std::vector<int> closed{0, 0, 0}, open{1, 1, 1};
  EXPECT_EQ(all(), closed);
  // No camera: the init fails and the device stays closed.
  root_.SetEnv("DUVRA_DEVICE_CAMERA", "none");
  int outA = 0, outB = 0, flagA = 0, flagB = 0;
  CameraInitArgs args{&outA, &outB, &flagA, &flagB, nullptr, 0};
  EXPECT_EQ(qxCamCam1Driver.init(&args), 1);
  EXPECT_EQ(all(), closed);
  root_.SetEnv("DUVRA_DEVICE_CAMERA", "synthetic");
  ASSERT_EQ(qxCamCam1Driver.init(&args), 0);
  EXPECT_EQ(all(), open);
  ASSERT_EQ(qxCamCam1Driver.start(0, 0), 1);
  EXPECT_EQ(all(), open);
  qxCamCam1Driver.stop();
  EXPECT_EQ(all(), open);
  EXPECT_EQ(qxCamCam1Driver.exit(), 1);
  EXPECT_EQ(all(), closed);
}

TEST_F(VideoCapture, OneShotGivesOnePictureAndLeavesTheCameraStopped) {
  std::vector<uint8_t> picture(kVidCapPictureBytes, 0xEE), expected(kCameraFrameBytes);
  // No camera open: nothing is grabbed or converted (the conversion's answer stays 1, as
  // qxVidCapFrameConvert's without a capture buffer).
  EXPECT_EQ(qxVidCapOneShot(picture.data(), kVidCapPictureBytes), 1);
  EXPECT_EQ(picture[0], 0xEE);
  EXPECT_EQ(qxVidCapIsStarted(), 0);
  ASSERT_EQ(qxVidCapInit(nullptr, 0, 65535, 0), CAMERA_CAM1);
  ASSERT_EQ(qxVidCapAllocBufs(1), 1);
  const uint32_t first = CameraFetchCount();
  ASSERT_EQ(qxVidCapOneShot(picture.data(), kVidCapPictureBytes), 1);
  EXPECT_EQ(CameraFetchCount() - first, 1u);
  EXPECT_EQ(qxVidCapIsStarted(), 0);
  CameraSyntheticFrame(CameraSyntheticIndex(picture.data()), expected.data());
  EXPECT_EQ(0, std::memcmp(picture.data(), expected.data(), 176 * 144));
  // Another size: nothing converted, and the camera is stopped again all the same.
  std::fill(picture.begin(), picture.end(), 0xEE);
  EXPECT_EQ(qxVidCapOneShot(picture.data(), kVidCapPictureBytes - 1), 0);
  EXPECT_EQ(picture[0], 0xEE);
  EXPECT_EQ(qxVidCapIsStarted(), 0);
}

// The HP camera library's further functions through their wrappers, over the library's
// stand-in: each reaches its library function with the open camera first and gives the
// library's answer as its rule says; nothing is called without an open camera, a bound
// function, or the camera's support of the function's group.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "media/camera_driver.h"
#include "media/camera_hpcam.h"
#include "tests/support/hpcam_fake.h"
#include "tests/support/temp_root.h"

namespace {

uint8_t g_a[16], g_b[16];
uint32_t g_size = 0;
uint32_t g_record[8] = {};

struct Case {
  const char* function;  // the library function called
  uint32_t bit;          // its capability group (0: none)
  std::function<uint32_t()> call;
  std::string args;      // the arguments the library sees after the camera
  bool getter;           // answers the value read
};

std::vector<Case> Cases() {
  return {
      {"hpCamGetZoom", 0x1, [] { return qxHpCamGetZoom(); }, "", true},
      {"hpCamGetLEDSupport", 0x2, [] { return qxHpCamGetLEDSupport(); }, "", true},
      {"hpCamSetLED", 0x2, [] { return qxHpCamSetLED(1); }, "1", false},
      {"hpCamCaptureSetJPGQuality", 0x4, [] { return qxHpCamCaptureSetJPGQuality(85); }, "85", false},
      {"hpCamCaptureGetJPGQuality", 0x4, [] { return qxHpCamCaptureGetJPGQuality(); }, "", true},
      {"hpCamCaptureGetJPGFileSize", 0x4, [] { return qxHpCamCaptureGetJPGFileSize(); }, "", true},
      {"hpCamSetNotification", 0x8, [] { return qxHpCamSetNotification(0x1234); }, "4660", false},
      {"hpCamGetWhiteBalanceSupport", 0x10, [] { return qxHpCamGetWhiteBalanceSupport(); }, "", true},
      {"hpCamGetWhiteBalance", 0x10, [] { return qxHpCamGetWhiteBalance(); }, "", true},
      {"hpCamGetColorSupport", 0x20, [] { return qxHpCamGetColorSupport(); }, "", true},
      {"hpCamGetColor", 0x20, [] { return qxHpCamGetColor(); }, "", true},
      {"hpCamSetColor", 0x20, [] { return qxHpCamSetColor(2); }, "2", false},
      {"hpCamGetISOSupport", 0x40, [] { return qxHpCamGetISOSupport(); }, "", true},
      {"hpCamGetISO", 0x40, [] { return qxHpCamGetISO(); }, "", true},
      {"hpCamSetISO", 0x40, [] { return qxHpCamSetISO(400); }, "400", false},
      {"hpCamGetMeteringSupport", 0x80, [] { return qxHpCamGetMeteringSupport(); }, "", true},
      {"hpCamGetMetering", 0x80, [] { return qxHpCamGetMetering(); }, "", true},
      {"hpCamGetExposureValue", 0x100, [] { return qxHpCamGetExposureValue(); }, "", true},
      {"hpCamGetShutterButtonState", 0x200, [] { return qxHpCamGetShutterButtonState(); }, "", true},
      {"hpCamGetSwivelState", 0x400, [] { return qxHpCamGetSwivelState(); }, "", true},
      {"hpCamGetExposureInfo", 0x800, [] { return qxHpCamGetExposureInfo(g_record); }, "", false},
      {"hpCamGetMinimumShutterSpeed", 0x1000, [] { return qxHpCamGetMinimumShutterSpeed(); }, "", true},
      {"hpCamSetMinimumShutterSpeed", 0x1000, [] { return qxHpCamSetMinimumShutterSpeed(30); }, "30", false},
      {"hpCamGetFlashSupport", 0x2000, [] { return qxHpCamGetFlashSupport(); }, "", true},
      {"hpCamGetFlash", 0x2000, [] { return qxHpCamGetFlash(); }, "", true},
      {"hpCamSetFlash", 0x2000, [] { return qxHpCamSetFlash(0); }, "0", false},
      {"hpCamGetFlickerFilterSupport", 0x4000, [] { return qxHpCamGetFlickerFilterSupport(); }, "", true},
      {"hpCamGetFlickerFilter", 0x4000, [] { return qxHpCamGetFlickerFilter(); }, "", true},
      {"hpCamSetFlickerFilter", 0x4000, [] { return qxHpCamSetFlickerFilter(50); }, "50", false},
      {"hpCamGetSaturationSupport", 0x8000, [] { return qxHpCamGetSaturationSupport(); }, "", true},
      {"hpCamGetSaturation", 0x8000, [] { return qxHpCamGetSaturation(); }, "", true},
      {"hpCamSetSaturation", 0x8000, [] { return qxHpCamSetSaturation(-3); }, "-3", false},
      {"hpCamGetSharpnessSupport", 0x10000, [] { return qxHpCamGetSharpnessSupport(); }, "", true},
      {"hpCamGetSharpness", 0x10000, [] { return qxHpCamGetSharpness(); }, "", true},
      {"hpCamSetSharpness", 0x10000, [] { return qxHpCamSetSharpness(4); }, "4", false},
      {"hpCamGetContrastSupport", 0x20000, [] { return qxHpCamGetContrastSupport(); }, "", true},
      {"hpCamGetContrast", 0x20000, [] { return qxHpCamGetContrast(); }, "", true},
      {"hpCamSetContrast", 0x20000, [] { return qxHpCamSetContrast(7); }, "7", false},
      {"hpCamPreviewGetBGR24", 0, [] { return qxHpCamPreviewGetBGR24(g_a); }, "", false},
      {"hpCamPreviewGetBGR24JPGMem", 0, [] { return qxHpCamPreviewGetBGR24JPGMem(g_a, &g_size); }, "", false},
      {"hpCamPreviewGetBGR16JPGMem", 0, [] { return qxHpCamPreviewGetBGR16JPGMem(g_a, &g_size); }, "", false},
      {"hpCamPreviewGetBGR24YUV422", 0, [] { return qxHpCamPreviewGetBGR24YUV422(g_a, g_b); }, "", false},
      {"hpCamPreviewGetBGR16YUV422", 0, [] { return qxHpCamPreviewGetBGR16YUV422(g_a, g_b); }, "", false},
      {"hpCamPreviewGetBGR24YUV420", 0, [] { return qxHpCamPreviewGetBGR24YUV420(g_a, g_b); }, "", false},
      {"hpCamPreviewGetJPGFile", 0, [] { return qxHpCamPreviewGetJPGFile(u"\\My Documents\\p.jpg"); },
       "\\My Documents\\p.jpg", false},
      {"hpCamCaptureGetBGR24", 0, [] { return qxHpCamCaptureGetBGR24(g_a); }, "", false},
      {"hpCamCaptureGetJPGMem", 0, [] { return qxHpCamCaptureGetJPGMem(g_a, &g_size); }, "", false},
      {"hpCamCaptureGetJPGFile", 0, [] { return qxHpCamCaptureGetJPGFile(u"\\Temp\\c.jpg"); }, "\\Temp\\c.jpg",
       false},
      {"hpCamCaptureGetYUV422", 0, [] { return qxHpCamCaptureGetYUV422(g_a); }, "", false},
      {"hpCamCaptureGetBayer", 0, [] { return qxHpCamCaptureGetBayer(g_a); }, "", false},
      {"hpCamSetWindowSize", 0, [] { return qxHpCamSetWindowSize(176, 144); }, "176,144", false},
  };
}

class HpCamFunctions : public ::testing::Test {
 protected:
  void SetUp() override {
    HpCamFakeState() = HpCamFake{};
    HpCamFakeState().support = 0x3FFFF;  // every group
    for (const Case& c : Cases()) HpCamFakeState().values[c.function] = 100 + static_cast<uint32_t>(c.args.size());
  }
  void TearDown() override {
    qxCamHpPreviewDriver.exit();
    HpCamFakeUnregister("hpcamapi.dll");
  }
  // Opens the camera through the driver (mode 0): true when open.
  bool Open(const std::vector<std::string>& without = {}) {
    HpCamFakeRegister("hpcamapi.dll", true, without);
    int a = -1, b = -1, fa = 0, fb = 0;
    const CameraInitArgs args{&a, &b, &fa, &fb, nullptr, 0};
    return qxCamHpPreviewDriver.init(&args) == 0;
  }
  TempRoot root_;
};

}  // namespace

// Each wrapper calls its function once with the open camera and its arguments: getters give
// the value read, the others 1; a failing library gives 0 from each.
TEST_F(HpCamFunctions, EachWrapperReachesItsFunction) {
  ASSERT_TRUE(Open());
  HpCamFake& fake = HpCamFakeState();
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.function);
    fake.calls.clear();
    g_a[0] = g_b[0] = 0;
    g_size = 0;
    const uint32_t want = c.getter ? fake.values[c.function] : 1u;
    EXPECT_EQ(c.call(), want);
    EXPECT_EQ(fake.calls, std::vector<std::string>{std::string(c.function) + "(" + c.args + ")"});
    fake.result = 1;
    fake.calls.clear();
    EXPECT_EQ(c.call(), 0u);
    EXPECT_EQ(fake.calls.size(), 1u);
    fake.result = 0;
  }
  // What the picture getters delivered reached the caller's buffers.
  ASSERT_EQ(qxHpCamPreviewGetBGR24YUV420(g_a, g_b), 1);
  EXPECT_EQ(g_a[0], 0xB2);
  EXPECT_EQ(g_b[0], 0xC2);
  fake.values["hpCamCaptureGetJPGMem"] = 4321;
  ASSERT_EQ(qxHpCamCaptureGetJPGMem(g_a, &g_size), 1);
  EXPECT_EQ(g_size, 4321u);
  EXPECT_EQ(g_a[1], 0xD8);
}

// Nothing is called without an open camera; a camera without a group's support leaves that
// group's wrappers at 0 while the picture getters go on.
TEST_F(HpCamFunctions, NoCameraOrNoSupportCallsNothing) {
  HpCamFakeRegister("hpcamapi.dll");
  for (const Case& c : Cases()) EXPECT_EQ(c.call(), 0u) << c.function;
  EXPECT_TRUE(HpCamFakeState().calls.empty());
  HpCamFakeUnregister("hpcamapi.dll");
  const uint32_t kept = 0x1 | 0x800 | 0x20000;
  HpCamFakeState().support = kept;
  ASSERT_TRUE(Open());
  for (const Case& c : Cases()) {
    HpCamFakeState().calls.clear();
    const bool reached = c.bit == 0 || (c.bit & kept);
    EXPECT_EQ(c.call() != 0, reached) << c.function;
    EXPECT_EQ(HpCamFakeState().calls.size(), reached ? 1u : 0u) << c.function;
  }
  qxCamHpPreviewDriver.exit();
  HpCamFakeState().calls.clear();
  EXPECT_EQ(qxHpCamSetWindowSize(1, 1), 0);
  EXPECT_EQ(qxHpCamGetContrast(), 0u);
  EXPECT_TRUE(HpCamFakeState().calls.empty());
}

// A library without one function of a group loses the group; without hpCamSetWindowSize the
// window size is not set; without hpCamPreviewGetBGR16JPGMem its older name is used.
TEST_F(HpCamFunctions, BindingFollowsWhatTheLibraryExports) {
  ASSERT_TRUE(Open({"hpCamSetFlash", "hpCamSetWindowSize", "hpCamPreviewGetBGR16JPGMem"}));
  HpCamFake& fake = HpCamFakeState();
  EXPECT_EQ(qxHpCamGetFlash(), 0u);
  EXPECT_EQ(qxHpCamGetFlashSupport(), 0u);
  EXPECT_EQ(qxHpCamSetWindowSize(320, 240), 0);
  EXPECT_TRUE(fake.calls.empty());
  EXPECT_EQ(qxHpCamPreviewGetBGR16JPGMem(g_a, &g_size), 1);
  EXPECT_EQ(fake.calls, std::vector<std::string>{"hpCamPreviewGetBGRJPGMem()"});
  EXPECT_EQ(qxHpCamGetSharpness(), fake.values["hpCamGetSharpness"]);
  // Null buffers never reach the library.
  fake.calls.clear();
  EXPECT_EQ(qxHpCamPreviewGetBGR24(nullptr), 0);
  EXPECT_EQ(qxHpCamCaptureGetJPGMem(g_a, nullptr), 0);
  EXPECT_EQ(qxHpCamPreviewGetJPGFile(nullptr), 0);
  EXPECT_EQ(qxHpCamGetExposureInfo(nullptr), 0);
  EXPECT_TRUE(fake.calls.empty());
}

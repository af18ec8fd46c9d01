// The overlay paths: the W3200 overlay over the chip's stand-in, its calls checked in order
// (opening, closing, failures that leave nothing allocated, the per-plane drawing of frames),
// and the escape overlay variant against a display driver's answers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "media/camera_driver.h"
#include "media/video_display.h"
#include "media/video_overlay.h"
#include "os/display/framebuffer.h"
#include "os/gdi/gdi.h"
#include "os/kernel/power.h"
#include "os/user/window.h"
#include "platform/device_model.h"
#include "tests/support/temp_root.h"
#include "tests/support/w3200cam_fake.h"

namespace {

using Calls = std::vector<std::string>;

Calls TakeCalls() {
  W3200CamFake& f = W3200CamFakeState();
  std::lock_guard<std::mutex> lock(f.m);
  Calls out;
  out.swap(f.calls);
  return out;
}

// A planar 4:2:0 frame with distinct planes.
std::vector<uint8_t> Frame(int w, int h) {
  std::vector<uint8_t> f(w * h * 3 / 2);
  for (int i = 0; i < w * h; ++i) f[i] = static_cast<uint8_t>(16 + i % 200);
  for (int i = 0; i < w * h / 4; ++i) {
    f[w * h + i] = static_cast<uint8_t>(40 + i % 50);
    f[w * h * 5 / 4 + i] = static_cast<uint8_t>(150 + i % 60);
  }
  return f;
}

class W3200Overlay : public ::testing::Test {
 protected:
  void SetUp() override { W3200CamFakeRegister(true); }
  void TearDown() override {
    qxOverlayW3200Close();
    qxCamW3200Driver.exit();
    EXPECT_EQ(W3200CamFakeState().surfacesLive.load(), 0);
    W3200CamFakeUnregister();
  }
  // Opens the chip as camera kind 13's init does.
  void OpenChip() {
    int a = -1, b = -1, fa = 0, fb = 0;
    const CameraInitArgs args{&a, &b, &fa, &fb, nullptr, 0};
    ASSERT_EQ(qxCamW3200Driver.init(&args), 0);
    TakeCalls();
  }
  TempRoot root_;
};

}  // namespace

TEST_F(W3200Overlay, OpensOnlyOverTheOpenChipAndClosesInOrder) {
  EXPECT_EQ(qxOverlayW3200Available(), 0);
  EXPECT_EQ(qxOverlayW3200Open(34, 99, 176, 144), 0);  // the chip is not open
  EXPECT_TRUE(TakeCalls().empty());
  OpenChip();
  ASSERT_EQ(qxOverlayW3200Open(34, 99, 176, 144), 1);
  EXPECT_EQ(TakeCalls(), (Calls{"AhiSurfAlloc(176x144=s1)", "AhiDispSurfGet(0)", "AhiSurfInfo(display)",
                                "AhiDispOverlaySurf(s1;0x22,0x63,0xd2,0xf3,0x0,0x0,0xb0,0x90,0x861,0xffff,0x0,"
                                "0x0,0x0;0)",
                                "AhiDispOverlayState(1,0)", "AhiPropertySet(0x3000,1)"}));
  EXPECT_EQ(qxOverlayW3200Open(0, 0, 320, 240), 1);  // already open: nothing more
  EXPECT_TRUE(TakeCalls().empty());
  qxOverlayW3200Close();
  EXPECT_EQ(TakeCalls(), (Calls{"AhiDispOverlayState(0,0)", "AhiSurfFree(s1)"}));
  qxOverlayW3200Close();
  EXPECT_TRUE(TakeCalls().empty());
  // The camera's exit closes an overlay that still shows, before the chip.
  ASSERT_EQ(qxOverlayW3200Open(0, 0, 176, 144), 1);
  TakeCalls();
  qxCamW3200Driver.exit();
  const Calls atExit = TakeCalls();
  ASSERT_GE(atExit.size(), 2u);
  EXPECT_EQ(atExit[0], "AhiDispOverlayState(0,0)");
  EXPECT_EQ(atExit[1], "AhiSurfFree(s2)");
  EXPECT_EQ(W3200CamFakeState().surfacesLive.load(), 0);
}

// Any failing step gives 0 and frees the surface; once the overlay shows, it is hidden first.
TEST_F(W3200Overlay, AFailingStepLeavesNothingAllocated) {
  OpenChip();
  const struct {
    const char* fails;
    Calls tail;  // the calls after the failing one
  } cases[] = {
      {"AhiDispSurfGet", {"AhiSurfFree(s1)"}},
      {"AhiDispOverlaySurf", {"AhiSurfFree(s2)"}},
      {"AhiDispOverlayState", {"AhiSurfFree(s3)"}},
      {"AhiPropertySet", {"AhiDispOverlayState(0,0)", "AhiSurfFree(s4)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fails);
    {
      std::lock_guard<std::mutex> lock(W3200CamFakeState().m);
      W3200CamFakeState().failCall = c.fails;
    }
    EXPECT_EQ(qxOverlayW3200Open(0, 0, 176, 144), 0);
    const Calls calls = TakeCalls();
    size_t at = 0;
    while (at < calls.size() && calls[at].rfind(std::string(c.fails) + "(", 0) != 0) ++at;
    ASSERT_LT(at, calls.size());
    EXPECT_EQ(Calls(calls.begin() + static_cast<long>(at) + 1, calls.end()), c.tail);
    EXPECT_EQ(W3200CamFakeState().surfacesLive.load(), 0);
    EXPECT_EQ(qxOverlayW3200Frame(Frame(176, 144).data(), 176, 0), 0);  // nothing shows
  }
  EXPECT_EQ(qxOverlayW3200Open(-5, 0, 0, 144), 0);  // no size
  EXPECT_EQ(qxOverlayW3200Open(0, 0, 100000, 144), 0);
  EXPECT_TRUE(TakeCalls().empty());
}

// Frames go into the chip's frame surface and are drawn plane by plane: QCIF unscaled (turned
// when only so it fits), stretched QCIF and CIF scaled to 320 x 240, chroma at half size.
TEST_F(W3200Overlay, FramesAreDrawnPlaneByPlane) {
  OpenChip();
  auto planes = [](const std::string& blitY, const std::string& blitC) {
    Calls out;
    for (const char* sel : {"0x10000000", "0x20000000", "0x40000000"}) {
      out.push_back(std::string("AhiDrawSurfSrcSet(s2,") + sel + ")");
      out.push_back(std::string("AhiDrawSurfDstSet(s1,") + sel + ")");
      out.push_back(std::string(sel) == "0x10000000" ? blitY : blitC);
    }
    return out;
  };
  const struct {
    const char* name;
    int overlayW, overlayH, frameW, stretch;
    Calls draws;
  } cases[] = {
      {"QCIF", 176, 144, 176, 0,
       planes("AhiDrawBitBlt(0,0,176,144<0,0,0xcccc,0)", "AhiDrawBitBlt(0,0,88,72<0,0,0xcccc,0)")},
      {"QCIF turned", 144, 176, 176, 0,
       planes("AhiDrawRotateBlt(0,0,144,176<0,0,0xcccc,90,0)", "AhiDrawRotateBlt(0,0,72,88<0,0,0xcccc,90,0)")},
      {"QCIF stretched", 320, 240, 176, 1,
       planes("AhiDrawStretchBlt(0,0,320,240<0,0,176,144,0)", "AhiDrawStretchBlt(0,0,160,120<0,0,88,72,0)")},
      {"CIF", 320, 240, 352, 0,
       planes("AhiDrawStretchBlt(0,0,320,240<0,0,352,288,0)", "AhiDrawStretchBlt(0,0,160,120<0,0,176,144,0)")},
      {"CIF on a small overlay", 176, 144, 352, 0,
       planes("AhiDrawStretchBlt(0,0,176,144<0,0,352,288,0)", "AhiDrawStretchBlt(0,0,88,72<0,0,176,144,0)")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    W3200CamFakeRegister(true);  // fresh names: the overlay is s1, the frame surface s2
    OpenChip();
    ASSERT_EQ(qxOverlayW3200Open(0, 0, c.overlayW, c.overlayH), 1);
    TakeCalls();
    const std::vector<uint8_t> frame = Frame(c.frameW, c.frameW == 352 ? 288 : 144);
    ASSERT_EQ(qxOverlayW3200Frame(frame.data(), c.frameW, c.stretch), 1);
    Calls want = {"AhiSurfAlloc(352x288=s2)"};
    want.insert(want.end(), c.draws.begin(), c.draws.end());
    EXPECT_EQ(TakeCalls(), want);
    const std::vector<uint8_t> held = W3200CamFakeSurfaceBytes("s2");
    ASSERT_GE(held.size(), frame.size());
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), held.begin()));
    // The next frame reuses the frame surface.
    ASSERT_EQ(qxOverlayW3200Frame(frame.data(), c.frameW, c.stretch), 1);
    EXPECT_EQ(TakeCalls(), c.draws);
    qxOverlayW3200Close();
    EXPECT_EQ(TakeCalls(), (Calls{"AhiDispOverlayState(0,0)", "AhiSurfFree(s1)", "AhiSurfFree(s2)"}));
    qxCamW3200Driver.exit();
  }
  // Without an open overlay, or with a frame of another width, nothing is drawn.
  const std::vector<uint8_t> frame = Frame(176, 144);
  EXPECT_EQ(qxOverlayW3200Frame(frame.data(), 176, 0), 0);
  W3200CamFakeRegister(true);
  OpenChip();
  ASSERT_EQ(qxOverlayW3200Open(0, 0, 176, 144), 1);
  TakeCalls();
  EXPECT_EQ(qxOverlayW3200Frame(frame.data(), 160, 0), 0);
  EXPECT_EQ(qxOverlayW3200Frame(nullptr, 176, 0), 0);
  EXPECT_TRUE(TakeCalls().empty());
  // A failing draw ends the frame.
  {
    std::lock_guard<std::mutex> lock(W3200CamFakeState().m);
    W3200CamFakeState().failCall = "AhiDrawSurfDstSet";
  }
  EXPECT_EQ(qxOverlayW3200Frame(frame.data(), 176, 0), 0);
  const Calls failed = TakeCalls();
  ASSERT_FALSE(failed.empty());
  EXPECT_EQ(failed.back(), "AhiDrawSurfDstSet(s1,0x10000000)");
}

// On models 100 and 101 the video display's direct path hands frames to the overlay while it
// shows (the screen keeps what it had), draws them itself otherwise, and closes the overlay
// with its own close.
TEST_F(W3200Overlay, TheDisplayHandsFramesToTheOverlayWhileItShows) {
  root_.SetEnv("DUVRA_DEVICE_OEM", "PH20B");
  ASSERT_EQ(qxDevModelGet(), 100);
  os::ScreenSetup(240, 320, 96, false);
  os::FrameBufferReset();
  os::RegisterWindowClass(u"OverlayHost", os::DefWindowProc);
  os::HWND window = os::CreateWindowEx(0, u"OverlayHost", u"", os::WS_POPUP | os::WS_VISIBLE, 0, 26, 240, 294,
                                       nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  auto pixel = [] {
    os::ScreenUpdate();
    const os::Surface* s = os::GetScreenSurface();
    return s ? s->pixels[static_cast<size_t>(99 + 72) * s->stride + 34 + 88] & 0xFFFFFF : 0xDEADBEEFu;
  };
  qxDisplayStretchSet(0);
  ASSERT_EQ(qxDisplayOpen(window, 34, 99, 176, 144), VIDEO_DISPLAY_DIRECT);
  OpenChip();
  ASSERT_EQ(qxOverlayW3200Open(34, 99, 176, 144), 1);
  TakeCalls();
  const uint32_t before = pixel();
  const std::vector<uint8_t> white(176 * 144 * 3 / 2, 0xEB);
  std::vector<uint8_t> frame = white;
  std::fill(frame.begin() + 176 * 144, frame.end(), 0x80);
  qxDisplayFrame(frame.data(), 176, 0);
  const Calls drawn = TakeCalls();
  ASSERT_EQ(drawn.size(), 10u);  // the frame surface, then three planes of three calls
  EXPECT_EQ(drawn.back(), "AhiDrawBitBlt(0,0,88,72<0,0,0xcccc,0)");
  EXPECT_EQ(pixel(), before);
  qxDisplayClose();
  EXPECT_EQ(TakeCalls(), (Calls{"AhiDispOverlayState(0,0)", "AhiSurfFree(s1)", "AhiSurfFree(s2)"}));
  // Without the overlay the display draws the frame itself.
  ASSERT_EQ(qxDisplayOpen(window, 34, 99, 176, 144), VIDEO_DISPLAY_DIRECT);
  qxDisplayFrame(frame.data(), 176, 0);
  EXPECT_TRUE(TakeCalls().empty());
  EXPECT_EQ(pixel(), 0xFFFFFFu);
  qxDisplayClose();
  os::DestroyWindow(window);
}

// ---- The escape overlay variant against a display driver's answers ----

namespace {

struct Driver {
  std::vector<int> escapes;
  OverlayEscapeRecord asked{};
  uint32_t stride = 200;
  std::vector<uint8_t> y, u, v;
} g_driver;

int DriverEscape(int escape, int in_size, const void* in, int out_size, void* out) {
  g_driver.escapes.push_back(escape);
  if (escape == kOverlayEscapeCreate) {
    if (in_size != 64 || out_size != 64 || !in || !out) return -1;
    std::memcpy(&g_driver.asked, in, 64);
    OverlayEscapeRecord answer = g_driver.asked;
    answer.stride = g_driver.stride;
    answer.planeY = reinterpret_cast<uintptr_t>(g_driver.y.data());
    answer.planeU = reinterpret_cast<uintptr_t>(g_driver.u.data());
    answer.planeV = reinterpret_cast<uintptr_t>(g_driver.v.data());
    std::memcpy(out, &answer, 64);
    return 1;
  }
  return escape == kOverlayEscapeShow || escape == kOverlayEscapeDestroy ? 1 : 0;
}

class EscapeVariant : public ::testing::Test {
 protected:
  void SetUp() override {
    g_driver = Driver{};
    g_driver.y.assign(200 * 144, 0x55);
    g_driver.u.assign(100 * 144, 0x55);
    g_driver.v.assign(100 * 144, 0x55);
    os::DisplaySetEscapeHook(&DriverEscape);
  }
  void TearDown() override {
    qxOverlayEscapeVariantClose();
    os::DisplaySetEscapeHook(nullptr);
  }
};

}  // namespace

TEST_F(EscapeVariant, OpensBlackCopiesFramesAndCloses) {
  ASSERT_EQ(qxOverlayEscapeVariantOpen(176, 144), 1);
  EXPECT_EQ(g_driver.escapes, (std::vector<int>{100011, 100006}));
  EXPECT_EQ(g_driver.asked.width, 176u);
  EXPECT_EQ(g_driver.asked.height, 144u);
  EXPECT_EQ(g_driver.asked.format, 3u);
  EXPECT_EQ(g_driver.y, std::vector<uint8_t>(200 * 144, 0));
  EXPECT_EQ(g_driver.u, std::vector<uint8_t>(100 * 144, 0x80));
  EXPECT_EQ(g_driver.v, std::vector<uint8_t>(100 * 144, 0x80));
  EXPECT_EQ(qxOverlayEscapeVariantOpen(176, 144), 1);  // open already: no escape
  EXPECT_EQ(g_driver.escapes.size(), 2u);

  const std::vector<uint8_t> frame = Frame(176, 144);
  ASSERT_EQ(qxOverlayEscapeVariantFrame(frame.data(), 176, 0), 1);
  for (int row = 0; row < 144; ++row) {
    ASSERT_EQ(std::memcmp(&g_driver.y[row * 200], &frame[row * 176], 176), 0) << row;
    EXPECT_EQ(g_driver.y[row * 200 + 176], 0);  // past the picture the line stays black
    const uint8_t* u = &frame[176 * 144 + (row / 2) * 88];
    const uint8_t* v = &frame[176 * 144 * 5 / 4 + (row / 2) * 88];
    ASSERT_EQ(std::memcmp(&g_driver.u[row * 100], u, 88), 0) << row;
    ASSERT_EQ(std::memcmp(&g_driver.v[row * 100], v, 88), 0) << row;
  }
  // RGB frames and frames larger than the overlay are not copied.
  EXPECT_EQ(qxOverlayEscapeVariantFrame(frame.data(), 176, 1), 0);
  const std::vector<uint8_t> cif = Frame(352, 288);
  EXPECT_EQ(qxOverlayEscapeVariantFrame(cif.data(), 352, 0), 0);
  EXPECT_EQ(qxOverlayEscapeVariantClose(), 1);
  EXPECT_EQ(g_driver.escapes.back(), 100007);
  EXPECT_EQ(qxOverlayEscapeVariantClose(), 0);
  EXPECT_EQ(qxOverlayEscapeVariantFrame(frame.data(), 176, 0), 0);
}

// A driver without the escapes, or one that answers lines shorter than the overlay, leaves it
// closed and its planes untouched.
TEST_F(EscapeVariant, RefusedWhenTheDriverCannot) {
  g_driver.stride = 100;
  EXPECT_EQ(qxOverlayEscapeVariantOpen(176, 144), 0);
  EXPECT_EQ(g_driver.escapes, (std::vector<int>{100011}));
  EXPECT_EQ(g_driver.y, std::vector<uint8_t>(200 * 144, 0x55));
  EXPECT_EQ(qxOverlayEscapeVariantOpen(0, 144), 0);
  EXPECT_EQ(qxOverlayEscapeVariantOpen(176, 1000), 0);
  os::DisplaySetEscapeHook(nullptr);
  g_driver.stride = 200;
  EXPECT_EQ(qxOverlayEscapeVariantOpen(176, 144), 0);
  // The escape overlay itself never opens, so its frame and close do nothing.
  EXPECT_EQ(qxOverlayEscapeOpen(), 0);
  EXPECT_EQ(qxOverlayEscapeClose(), 0);
  EXPECT_EQ(qxOverlayEscapeFrame(Frame(176, 144).data(), 176, 0), 0);
}

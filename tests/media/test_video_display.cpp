// The video display on the screen stand-in: placement of plain, CIF and stretched
// pictures on the direct path, colour conversion of both paths against the colour
// equations, half rate and the frame-rate text, pause, the fall-back to GDI, the raw and
// fixed frame buffers. Screenshots of each case go to DUVRA_VIDEO_SHOTS_DIR.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "media/video_display.h"
#include "os/kernel/clock.h"
#include "os/display/framebuffer.h"
#include "os/gdi/gdi.h"
#include "os/user/window.h"
#include "platform/device_model.h"
#include "tests/support/temp_root.h"

using namespace os;

namespace {

// Size for the one-colour RGB565 frames. Frames whose pixels must differ come from PositionFrame.
constexpr int kQcif = 176 * 144;
constexpr int kCif = 352 * 288;

// Widens each channel to 8 bits by repeating its top bits below, so full scale stays full scale:
// 0x1F becomes 248 | 7 = 255. Distinct 565 values stay distinct, so tests can compare exactly.
uint32_t From565(uint16_t p) {
  uint32_t r = (p >> 11) & 0x1F, g = (p >> 5) & 0x3F, b = p & 0x1F;
  return (((r << 3) | (r >> 2)) << 16) | (((g << 2) | (g >> 4)) << 8) | ((b << 3) | (b >> 2));
}

// A frame of RGB565 pixels whose value tells the frame position (never 0).
uint16_t PosValue(int row, int col) { return static_cast<uint16_t>(((row * 353 + col) % 65535) + 1); }

// In a 176 x 144 frame each value is unique, since the largest is 143 * 353 + 175 + 1 = 50655. A
// 352 x 288 frame wraps: row 185, column 230 repeats the value of row 0, column 0. Neighbouring
// pixels still differ, so a shift by one row or column shows.
std::vector<uint16_t> PositionFrame(int w, int h) {
  std::vector<uint16_t> f(static_cast<size_t>(w) * h);
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) f[static_cast<size_t>(r) * w + c] = PosValue(r, c);
  return f;
}

// Planar 4:2:0 in the order Y, U, V, each plane one flat value. For 176 x 144, U starts at byte
// 25344, V at 31680, and the frame ends at 38016. Both sides must be even for the plane sizes to
// fit.
std::vector<uint8_t> YuvFrame(int w, int h, uint8_t y, uint8_t u, uint8_t v) {
  std::vector<uint8_t> f(static_cast<size_t>(w) * h * 3 / 2);
  std::fill(f.begin(), f.begin() + w * h, y);
  std::fill(f.begin() + w * h, f.begin() + w * h * 5 / 4, u);
  std::fill(f.begin() + w * h * 5 / 4, f.end(), v);
  return f;
}

// The colour equations of a matrix with luma weights kr, kb (limited range input).
void Reference(double kr, double kb, int y, int u, int v, double out[3]) {
  double kg = 1 - kr - kb;
  // Maps luma 16..235 to 0..255 and chroma 16..240 to -127.5..127.5, the scale on which the
  // weights apply.
  double yy = (y - 16) * 255.0 / 219.0, pb = (u - 128) * 255.0 / 224.0, pr = (v - 128) * 255.0 / 224.0;
  out[0] = yy + 2 * (1 - kr) * pr;
  // Green has no colour difference of its own. It is what remains when the red and blue shares are
  // taken out of luma, hence the division by kg.
  out[1] = yy - 2 * kb * (1 - kb) / kg * pb - 2 * kr * (1 - kr) / kg * pr;
  out[2] = yy + 2 * (1 - kb) * pb;
  // Saturated input leaves the range: 81, 90, 240 with the 0.2126 and 0.0722 weights gives red of
  // about 276, which must be compared as 255.
  for (int i = 0; i < 3; ++i) out[i] = std::clamp(out[i], 0.0, 255.0);
}

// The display keeps its state outside the fixture, so stretch, activity, the CIF flag and the
// frame buffer are put back for each test. Direct-path positions are screen positions; GDI
// positions count from the window, whose top is at screen row 26.
class VideoDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    ScreenSetup(240, 320, 96, false);
    RegisterWindowClass(u"VideoHost", DefWindowProc);
    window_ = CreateWindowEx(0, u"VideoHost", u"", WS_POPUP | WS_VISIBLE, 0, 26, 240, 294, nullptr,
                             nullptr, nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    FrameBufferReset();
    qxDisplayStretchSet(0);
    qxDisplayActiveSet(0);
    // An argument of 1 clears the CIF flag and 0 only reads it, so a CIF frame from an earlier
    // test cannot show here.
    qxDisplayIsCIF(1);
  }
  // The display is closed while the window it was opened on still exists. Tests that closed it
  // themselves come through here too, so a second close must be harmless.
  void TearDown() override {
    qxDisplayClose();
    FrameBufferReset();
    DestroyWindow(window_);
    ClockSetManual(false);
  }
  uint32_t At(int x, int y) {
    ScreenUpdate();
    const Surface* s = GetScreenSurface();
    // The top byte of this marker is set, while real pixels are masked to 24 bits, so it equals no
    // colour. EXPECT_EQ therefore fails on a bad position, but EXPECT_NE would pass.
    if (!s || x < 0 || y < 0 || x >= s->width || y >= s->height) return 0xDEADBEEF;
    return s->pixels[static_cast<size_t>(y) * s->stride + x] & 0xFFFFFF;
  }
  void Shot(const char* name) {
    ScreenUpdate();
    std::filesystem::create_directories(DUVRA_VIDEO_SHOTS_DIR);
    std::string path = std::string(DUVRA_VIDEO_SHOTS_DIR) + "/" + name + ".png";
    EXPECT_TRUE(SaveSurfacePng(GetScreenSurface(), nullptr, path.c_str())) << path;
  }
  TempRoot root_;
  HWND window_ = nullptr;
};

// Column 34 is (240 - 176) / 2 + 2, so the values reported back match the ones passed in.
TEST_F(VideoDisplay, PlainQcifIsCentredAtTheGivenRowWithPixelPairs) {
  ASSERT_EQ(qxDisplayOpen(window_, 34, 99, 176, 144), VIDEO_DISPLAY_DIRECT);
  VideoDisplayInfo info = qxDisplayInfoGet();
  EXPECT_EQ(info.x, 34);
  EXPECT_EQ(info.y, 99);
  // Taken before the frame is drawn, one pixel beyond the left, right and bottom edges, to show
  // afterwards that these pixels did not change.
  uint32_t before = At(33, 99), right = At(34 + 176, 99), below = At(34, 99 + 144);
  std::vector<uint16_t> frame = PositionFrame(176, 144);
  // The last argument is 1 for RGB565 and 0 for planar YUV. No height is passed: the width, 176 or
  // 352, tells the picture size.
  qxDisplayFrame(reinterpret_cast<const uint8_t*>(frame.data()), 176, 1);
  Shot("qcif_plain");
  // Each even frame pixel fills itself and its right neighbour; odd ones are skipped.
  for (int r : {0, 71, 143}) {
    // Only even columns are listed because c + 1 is checked with each; 174 covers the last pair.
    for (int c : {0, 2, 88, 174}) {
      EXPECT_EQ(At(34 + c, 99 + r), From565(PosValue(r, c))) << r << "," << c;
      EXPECT_EQ(At(34 + c + 1, 99 + r), From565(PosValue(r, c))) << r << "," << c;
    }
  }
  // Nothing outside the 176 x 144 area.
  EXPECT_EQ(At(33, 99), before);
  EXPECT_EQ(At(34 + 176, 99), right);
  EXPECT_EQ(At(34, 99 + 144), below);
  EXPECT_EQ(qxDisplayIsCIF(0), 0);
}

TEST_F(VideoDisplay, CifIsTurnedAndCroppedToThePortraitScreen) {
  ASSERT_EQ(qxDisplayOpen(window_, 34, 99, 176, 144), VIDEO_DISPLAY_DIRECT);
  std::vector<uint16_t> frame = PositionFrame(352, 288);
  // The display was opened for 176 x 144; the frame width of 352 alone switches it to the turned
  // full-screen layout.
  qxDisplayFrame(reinterpret_cast<const uint8_t*>(frame.data()), 352, 1);
  Shot("cif_turned");
  EXPECT_EQ(qxDisplayIsCIF(0), 1);
  // 16 columns dropped on each side, 24 rows at top and bottom: the screen's top row is
  // the frame's column 335 and its left column the frame's row 263; every other frame
  // row fills a pixel pair.
  struct Case {
    int sx, sy, row, col;
  } cases[] = {
      {0, 0, 263, 335},   {1, 0, 263, 335},   {2, 0, 261, 335},  {239, 0, 25, 335},
      {0, 319, 263, 16},  {239, 319, 25, 16}, {120, 160, 143, 175},
  };
  // The table follows row = 263 - 2 * (sx / 2) and column = 335 - sy. For 120, 160 that gives row
  // 143 and column 175.
  for (const Case& c : cases) {
    EXPECT_EQ(At(c.sx, c.sy), From565(PosValue(c.row, c.col))) << c.sx << "," << c.sy;
  }
  EXPECT_EQ(qxDisplayIsCIF(1), 0);
  EXPECT_EQ(qxDisplayIsCIF(0), 0);
}

TEST_F(VideoDisplay, StretchedQcifFillsTheScreenInTwoByTwoBlocks) {
  ASSERT_EQ(qxDisplayOpen(window_, 34, 99, 176, 144), VIDEO_DISPLAY_DIRECT);
  // Set after opening, so the stretch must take effect from the next frame without a reopen.
  qxDisplayStretchSet(1);
  std::vector<uint16_t> frame = PositionFrame(176, 144);
  qxDisplayFrame(reinterpret_cast<const uint8_t*>(frame.data()), 176, 1);
  Shot("qcif_stretched");
  // 8 columns and 12 rows dropped on each side; 160 x 120 kept, each pixel 2 x 2.
  struct Case {
    int sx, sy, row, col;
  } cases[] = {
      {0, 0, 131, 167}, {1, 1, 131, 167}, {2, 0, 130, 167}, {0, 2, 131, 166},
      {239, 319, 12, 8}, {238, 318, 12, 8},
  };
  // Here row = 131 - sx / 2 and column = 167 - sy / 2, a quarter turn as for CIF. The last corner,
  // 239, 319, gives row 12 and column 8.
  for (const Case& c : cases) {
    EXPECT_EQ(At(c.sx, c.sy), From565(PosValue(c.row, c.col))) << c.sx << "," << c.sy;
  }
}

TEST_F(VideoDisplay, ColoursFollowTheColourEquationsOnBothPaths) {
  struct Colour {
    // The first two have neutral chroma and give black and white; the others exercise the chroma
    // terms.
    uint8_t y, u, v;
  } colours[] = {{16, 128, 128}, {235, 128, 128}, {81, 90, 240}, {145, 54, 34}, {41, 240, 110}, {128, 160, 100}};
  // Direct path: BT.709 weights, 5-6-5 bits.
  ASSERT_EQ(qxDisplayOpen(window_, 34, 99, 176, 144), VIDEO_DISPLAY_DIRECT);
  for (const Colour& c : colours) {
    std::vector<uint8_t> frame = YuvFrame(176, 144, c.y, c.u, c.v);
    qxDisplayFrame(frame.data(), 176, 0);
    double want[3];
    Reference(0.2126, 0.0722, c.y, c.u, c.v, want);
    uint32_t got = At(100, 150);
    int channel[3] = {static_cast<int>(got >> 16) & 0xFF, static_cast<int>(got >> 8) & 0xFF,
                      static_cast<int>(got) & 0xFF};
    // Five-bit channels move in steps of about 8, so the tolerance is 10; the 8-bit GDI path below
    // is held to 3.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(channel[i], want[i], 10.0) << int(c.y) << " " << i;
  }
  qxDisplayClose();
  // GDI path: the FCC weights, 8 bits a channel.
  FrameBufferSetAvailable(false);
  // The display is closed first so that this open chooses its path afresh and finds no frame
  // buffer.
  ASSERT_EQ(qxDisplayOpen(window_, 34, 99, 176, 144), VIDEO_DISPLAY_GDI);
  for (const Colour& c : colours) {
    std::vector<uint8_t> frame = YuvFrame(176, 144, c.y, c.u, c.v);
    qxDisplayFrame(frame.data(), 176, 0);
    double want[3];
    Reference(0.30, 0.11, c.y, c.u, c.v, want);
    // The window starts at row 26, so client row 150 is screen row 176, inside the picture.
    uint32_t got = At(100, 26 + 150);
    int channel[3] = {static_cast<int>(got >> 16) & 0xFF, static_cast<int>(got >> 8) & 0xFF,
                      static_cast<int>(got) & 0xFF};
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(channel[i], want[i], 3.0) << int(c.y) << " " << i;
  }
}

TEST_F(VideoDisplay, GdiPathCentresInTheClientAreaWhenTheFrameBufferIsWithheld) {
  FrameBufferSetAvailable(false);
  ASSERT_EQ(qxDisplayOpen(window_, 34, 99, 176, 144), VIDEO_DISPLAY_GDI);
  EXPECT_GE(FrameBufferOpenCount(), 2);  // retried, then given up
  VideoDisplayInfo info = qxDisplayInfoGet();
  EXPECT_EQ(info.x, (240 - 176) / 2 + 2);
  // The row of 99 passed in is not used on this path: 75 + 11 = 86 in the client area, screen row
  // 112.
  EXPECT_EQ(info.y, (294 - 144) / 2 + 11);
  std::vector<uint16_t> frame(kQcif, 0xF800);  // red
  qxDisplayFrame(reinterpret_cast<const uint8_t*>(frame.data()), 176, 1);
  Shot("qcif_gdi");
  // This path leaves the low three bits of red at zero, so the value is 0xF80000 and not the
  // 0xFF0000 that From565 would give.
  EXPECT_EQ(At(info.x, 26 + info.y), 0xF80000u);
  EXPECT_EQ(At(info.x + 175, 26 + info.y + 143), 0xF80000u);
  EXPECT_NE(At(info.x - 1, 26 + info.y), 0xF80000u);
  EXPECT_NE(At(info.x, 26 + info.y + 144), 0xF80000u);
}

TEST_F(VideoDisplay, HalfRateAfterTwentyFramesASecondAndTheRateText) {
  // The manual clock starts before the display opens, so the rate depends only on the ClockAdvance
  // calls.
  ClockSetManual(true);
  ASSERT_EQ(qxDisplayOpen(window_, 34, 99, 176, 144), VIDEO_DISPLAY_DIRECT);
  qxDisplayActiveSet(1);
  char16_t text[16];
  qxDisplayFpsTextGet(text);
  EXPECT_EQ(std::u16string(text), u"-.- fps");
  std::vector<uint8_t> frame = YuvFrame(176, 144, 120, 128, 128);
  for (int i = 0; i < 60; ++i) {  // 3 s at 20 a second
    ClockAdvance(50);
    qxDisplayFrame(frame.data(), 176, 0);
  }
  qxDisplayFpsTextGet(text);
  EXPECT_EQ(std::u16string(text), u"20.0 fps");
  EXPECT_EQ(qxDisplayInfoGet().halfRate, 1);
  // Nothing is skipped while the rate is being measured; dropping starts with the frames that
  // follow.
  EXPECT_EQ(qxDisplayInfoGet().framesDropped, 0);
  for (int i = 0; i < 20; ++i) {
    ClockAdvance(50);
    qxDisplayFrame(frame.data(), 176, 0);
  }
  // Every second frame of the 20 is skipped: 10 dropped, and 60 + 10 = 70 drawn.
  EXPECT_EQ(qxDisplayInfoGet().framesDropped, 10);
  EXPECT_EQ(qxDisplayInfoGet().framesDrawn, 70);
  // Without displayActive no frame is dropped.
  qxDisplayActiveSet(0);
  for (int i = 0; i < 10; ++i) qxDisplayFrame(frame.data(), 176, 0);
  EXPECT_EQ(qxDisplayInfoGet().framesDropped, 10);
}

TEST_F(VideoDisplay, PausedDisplayDrawsNothingAndKeepsTheRateText) {
  ClockSetManual(true);
  ASSERT_EQ(qxDisplayOpen(window_, 34, 99, 176, 144), VIDEO_DISPLAY_DIRECT);
  std::vector<uint16_t> blue(kQcif, 0x001F);
  for (int i = 0; i < 31; ++i) {
    ClockAdvance(100);
    qxDisplayFrame(reinterpret_cast<const uint8_t*>(blue.data()), 176, 1);
  }
  char16_t text[16];
  qxDisplayFpsTextGet(text);
  EXPECT_EQ(std::u16string(text), u"10.0 fps");
  // Zero pauses the display and 1 lets it run again.
  qxDisplayPauseSet(0);
  std::vector<uint16_t> red(kQcif, 0xF800);
  // Four seconds pass while paused, longer than the 3.1 s that produced the text, so a text that
  // expired with time would show.
  for (int i = 0; i < 40; ++i) {
    ClockAdvance(100);
    qxDisplayFrame(reinterpret_cast<const uint8_t*>(red.data()), 176, 1);
  }
  EXPECT_EQ(At(100, 150), From565(0x001F));
  qxDisplayFpsTextGet(text);
  EXPECT_EQ(std::u16string(text), u"10.0 fps");
  // Paused frames are not counted as drawn: only the 31 blue ones are.
  EXPECT_EQ(qxDisplayInfoGet().framesDrawn, 31);
  qxDisplayPauseSet(1);
  qxDisplayFrame(reinterpret_cast<const uint8_t*>(red.data()), 176, 1);
  EXPECT_EQ(At(100, 150), From565(0xF800));
  // Closing takes the picture off the screen.
  qxDisplayClose();
  EXPECT_NE(At(100, 150), From565(0xF800));
}

TEST_F(VideoDisplay, RawAndFixedFrameBuffersShowTheSamePicture) {
  struct Case {
    const char* oem;
    const char* os;
    const char* shot;
  } cases[] = {{"", "4.21", "qcif_raw"}, {"Compaq iPAQ H3800", "5.2", "qcif_fixed_panel"}};
  for (const Case& c : cases) {
    root_.SetEnv("DUVRA_DEVICE_OEM", c.oem);
    root_.SetEnv("DUVRA_DEVICE_OS_VERSION", c.os);
    // The device settings come before the reset and the open, so that the open works with the
    // device of this case.
    FrameBufferReset();
    ASSERT_EQ(qxDisplayOpen(window_, 34, 99, 176, 144), VIDEO_DISPLAY_DIRECT) << c.shot;
    std::vector<uint16_t> frame = PositionFrame(176, 144);
    qxDisplayFrame(reinterpret_cast<const uint8_t*>(frame.data()), 176, 1);
    Shot(c.shot);
    EXPECT_EQ(At(34, 99), From565(PosValue(0, 0))) << c.shot;
    // Column 175 is odd, so it shows its left neighbour, column 174.
    EXPECT_EQ(At(34 + 175, 99 + 143), From565(PosValue(143, 174))) << c.shot;
    std::vector<uint16_t> cif = PositionFrame(352, 288);
    qxDisplayFrame(reinterpret_cast<const uint8_t*>(cif.data()), 352, 1);
    EXPECT_EQ(At(0, 0), From565(PosValue(263, 335))) << c.shot;
    EXPECT_EQ(At(239, 319), From565(PosValue(25, 16))) << c.shot;
    qxDisplayClose();
  }
  // The settings of the last case still apply here, so the expected model belongs to that case;
  // keep this in mind when adding or reordering cases.
  EXPECT_EQ(qxDevModelGet(), 3);
}

}  // namespace

namespace {

// A VGA screen (480 x 640): every frame pixel becomes a 2 x 2 block, and a CIF picture
// keeps the crop of a 240 x 320 screen at twice the size.
TEST(VideoDisplayTall, PicturesAreDoubledOnScreensTallerThan320) {
  // This test stands outside the fixture because it needs another screen size, so it does its own
  // setup and cleanup. Window and picture positions are twice those of the small screen.
  TempRoot root;
  ScreenSetup(480, 640, 192, false);
  FrameBufferReset();
  RegisterWindowClass(u"VideoHostVga", DefWindowProc);
  HWND window = CreateWindowEx(0, u"VideoHostVga", u"", WS_POPUP | WS_VISIBLE, 0, 52, 480, 588, nullptr,
                               nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  qxDisplayStretchSet(0);
  ASSERT_EQ(qxDisplayOpen(window, 68, 198, 176, 144), VIDEO_DISPLAY_DIRECT);
  VideoDisplayInfo info = qxDisplayInfoGet();
  // Gives 34, not the 68 passed in, so the pixel checks below start from the reported column.
  EXPECT_EQ(info.x, (480 - 2 * 176) / 4 + 2);  // centred for a client wider than 240
  // Has no bounds check, unlike the fixture's At: callers must stay within 480 x 640.
  auto at = [](int x, int y) {
    ScreenUpdate();
    const Surface* s = GetScreenSurface();
    return s->pixels[static_cast<size_t>(y) * s->stride + x] & 0xFFFFFF;
  };
  std::vector<uint16_t> qcif = PositionFrame(176, 144);
  qxDisplayFrame(reinterpret_cast<const uint8_t*>(qcif.data()), 176, 1);
  for (int r : {0, 77, 143})
    for (int c : {0, 1, 99, 175})
      for (int d : {0, 1}) {
        // Using d for both axes checks two diagonal corners of each block. Odd columns appear here
        // because no frame pixel is skipped at this size.
        EXPECT_EQ(at(info.x + 2 * c + d, 198 + 2 * r + d), From565(PosValue(r, c))) << r << "," << c;
      }
  std::vector<uint16_t> cif = PositionFrame(352, 288);
  qxDisplayFrame(reinterpret_cast<const uint8_t*>(cif.data()), 352, 1);
  std::filesystem::create_directories(DUVRA_VIDEO_SHOTS_DIR);
  ScreenUpdate();
  SaveSurfacePng(GetScreenSurface(), nullptr, (std::string(DUVRA_VIDEO_SHOTS_DIR) + "/cif_vga.png").c_str());
  // Logical 240 x 320: 16 columns and 24 rows cropped on each side, each pixel 2 x 2.
  EXPECT_EQ(at(0, 0), From565(PosValue(263, 335)));
  EXPECT_EQ(at(1, 1), From565(PosValue(263, 335)));
  EXPECT_EQ(at(2, 0), From565(PosValue(262, 335)));
  EXPECT_EQ(at(0, 2), From565(PosValue(263, 334)));
  // Row = 263 - 479 / 2 = 24 and column = 335 - 639 / 2 = 16. The small screen ends at row 25
  // because it uses only every other row.
  EXPECT_EQ(at(479, 639), From565(PosValue(24, 16)));
  qxDisplayClose();
  DestroyWindow(window);
  // Later tests in the same process may expect the small screen, so it is put back once the window
  // is gone.
  ScreenSetup(240, 320, 96, false);
}

}  // namespace

// The splash window at 96 and 192 dpi: its size, place and status band from the bitmap,
// the picture stretched over it, the status text kept when an empty one is given, a second
// create that makes nothing, and a close with no splash. Screenshots are written to the
// build folder for review.
#include "platform/splash.h"

#include <gtest/gtest.h>

#include "os/user/controls.h"
#include "os/gdi/gdi.h"
#include "os/kernel/paths.h"
#include "tests/support/bmp_file.h"
#include "tests/support/temp_root.h"
#include "tests/support/ui_driver.h"

using namespace os;
namespace ud = ui_driver;

namespace {

int Scale(int v, int dpi) { return (v * dpi + 48) / 96; }

class Splash : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    dir_ = root_.root() + "/res";
    ASSERT_TRUE(MakeDirs(dir_));
    root_.SetEnv("DUVRA_RES", dir_.c_str());
    // 240 x 300: blue above, a grey band at the bottom where the status goes.
    ASSERT_TRUE(WriteBmp24(dir_ + "/149.bmp", 240, 300, [](int, int y) { return y < 240 ? 0x2040A0u : 0x808080u; }));
  }
  void TearDown() override {
    qxSplashClose();
    ud::Settle();
  }
  TempRoot root_;
  std::string dir_;
};

TEST_P(Splash, SizedPlacedAndPaintedAtTheScreensDpi) {
  const int dpi = GetParam();
  ScreenSetup(Scale(240, dpi), Scale(320, dpi), dpi, false);
  ASSERT_EQ(qxSplashCreate(0, nullptr, 149, u"... starting ...", 26, 20), 1);
  HWND splash = qxSplashWindow();
  ASSERT_NE(splash, nullptr);
  qxSplashShow(1, u"");
  ud::Settle();
  const int w = Scale(240, dpi), h = Scale(300, dpi);
  const int full_h = GetSystemMetrics(SM_CYSCREEN) - GetTaskBarHeight();
  const int y = std::max(0, (full_h - h) / 2 + Scale(26, dpi));
  RECT r = ud::ScreenRect(splash);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, y);
  EXPECT_EQ(r.right - r.left, w);
  EXPECT_EQ(r.bottom - r.top, h);
  if (dpi == 192) {
    EXPECT_EQ(w, 480);
    EXPECT_EQ(h, 600);
    EXPECT_EQ(Scale(26, dpi), 52);
  }
  HWND status = GetWindow(splash, GW_CHILD);
  ASSERT_NE(status, nullptr);
  RECT band = ud::RectInParent(status);
  EXPECT_EQ(band.top, Scale(300 - 20 - 20, dpi));
  EXPECT_EQ(band.bottom - band.top, Scale(20, dpi));
  EXPECT_EQ(band.right - band.left, w);
  EXPECT_EQ(ud::Text(status), u"... starting ...");  // an empty text keeps the previous one
  // The picture stretched over the whole splash; white text on the band.
  RECT on{};
  const Surface* s = GetWindowSurface(splash, &on);
  ASSERT_NE(s, nullptr);
  auto at = [&](int x, int yy) { return s->pixels[(on.top + yy) * s->stride + on.left + x] & 0xFFFFFF; };
  EXPECT_EQ(at(5, 5), 0x2040A0u);
  EXPECT_EQ(at(w - 1, Scale(239, dpi) - 1), 0x2040A0u);
  int white = 0;
  for (int yy = band.top; yy < band.bottom; ++yy)
    for (int x = 0; x < w; ++x) white += at(x, yy) == 0xFFFFFF;
  EXPECT_GT(white, 10 * dpi / 96);
  EXPECT_TRUE(ud::Screenshot(splash, (std::string(DUVRA_BINARY_DIR) + "/splash_" + std::to_string(dpi) + ".png").c_str()));
  qxSplashShow(1, u"stage 2");
  EXPECT_EQ(ud::Text(status), u"stage 2");
}

INSTANTIATE_TEST_SUITE_P(Dpi, Splash, ::testing::Values(96, 192));

TEST_F(Splash, SecondCreateMakesNothingAndCloseWithoutSplashDoesNothing) {
  ScreenSetup(240, 320, 96, false);
  qxSplashClose();  // none yet
  ASSERT_EQ(qxSplashCreate(0, nullptr, 149, u"a", 26, 20), 1);
  HWND first = qxSplashWindow();
  ASSERT_EQ(qxSplashCreate(0, nullptr, 149, u"b", 26, 20), 1);
  EXPECT_EQ(qxSplashWindow(), first);
  EXPECT_EQ(ud::Text(GetWindow(first, GW_CHILD)), u"a");
  qxSplashShow(0, nullptr);
  EXPECT_FALSE(IsWindowVisible(first));
  qxSplashClose();
  ASSERT_TRUE(ud::WaitUntil([&] { return qxSplashWindow() == nullptr; }));
  EXPECT_FALSE(IsWindow(first));
  qxSplashShow(1, u"ignored");  // no splash: nothing
  EXPECT_EQ(qxSplashWindow(), nullptr);
}

}  // namespace

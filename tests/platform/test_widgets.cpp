// The level bar's zones as pixels (horizontal and vertical, clipped past the edge, a base
// of 0 refused), and bringing a window to the front.
#include "platform/widgets.h"

#include <gtest/gtest.h>

#include <vector>

#include "os/gdi/gdi.h"
#include "tests/support/ui_driver.h"

using namespace os;
namespace ud = ui_driver;

namespace {

constexpr uint32_t kBlack = 0x000000, kRed = 0xFF0000, kYellow = 0xFAFF00, kGreen = 0x00FF00;

class LevelBar : public ::testing::Test {
 protected:
  void SetUp() override {
    ScreenSetup(240, 320, 96, false);
    RegisterWindowClass(u"BarHost", DefWindowProc);
    bar_ = CreateWindowEx(0, u"BarHost", u"", WS_POPUP | WS_VISIBLE, 0, 26, 200, 100, nullptr, nullptr, nullptr,
                          nullptr);
    ud::Settle();
  }
  void TearDown() override { DestroyWindow(bar_); }
  uint32_t At(int x, int y) {
    RECT on{};
    const Surface* s = GetWindowSurface(bar_, &on);
    return s ? s->pixels[(on.top + y) * s->stride + on.left + x] & 0xFFFFFF : 0xDEAD;
  }
  // The colour of each run along the bar's length: (first pixel, colour).
  std::vector<std::pair<int, uint32_t>> RunsAlong(bool vertical) {
    std::vector<std::pair<int, uint32_t>> runs;
    const int n = vertical ? 100 : 200;
    for (int i = 0; i < n; ++i) {
      uint32_t c = vertical ? At(50, 99 - i) : At(i, 50);
      if (runs.empty() || runs.back().second != c) runs.emplace_back(i, c);
    }
    return runs;
  }
  HWND bar_ = nullptr;
};

TEST_F(LevelBar, ZonesAlongTheBar) {
  using Runs = std::vector<std::pair<int, uint32_t>>;
  struct Case {
    unsigned value, base, t1, t2;
    int vertical;
    Runs want;
  } cases[] = {
      {50, 100, 30, 60, 0, {{0, kBlack}}},                                   // below the base: nothing
      {100, 100, 30, 60, 0, {{0, kBlack}}},
      {120, 100, 30, 60, 0, {{0, kRed}, {40, kBlack}}},                      // p = 20 < t1
      {150, 100, 30, 60, 0, {{0, kRed}, {60, kYellow}, {100, kBlack}}},     // red to 30 %, yellow to 50 %
      {180, 100, 30, 60, 0, {{0, kRed}, {60, kYellow}, {120, kGreen}, {160, kBlack}}},
      {250, 100, 30, 60, 0, {{0, kRed}, {60, kYellow}, {120, kGreen}}},     // p = 150: clipped at the edge
      {150, 100, 30, 60, 1, {{0, kRed}, {30, kYellow}, {50, kBlack}}},     // vertical, from the bottom
      {250, 100, 30, 60, 1, {{0, kRed}, {30, kYellow}, {60, kGreen}}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(qxLevelBarDraw(bar_, c.value, c.base, c.t1, c.t2, c.vertical), 1);
    EXPECT_EQ(RunsAlong(c.vertical != 0), c.want) << c.value << "/" << c.base << (c.vertical ? " vertical" : "");
  }
}

TEST_F(LevelBar, BaseOfZeroDrawsNothingAndDoesNotDivide) {
  ASSERT_EQ(qxLevelBarDraw(bar_, 150, 100, 30, 60, 0), 1);
  EXPECT_EQ(qxLevelBarDraw(bar_, 150, 0, 30, 60, 0), 0);
  EXPECT_EQ(At(10, 50), kRed);  // left as it was
  // A window that is gone has no drawing context.
  HWND gone = CreateWindowEx(0, u"BarHost", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  DestroyWindow(gone);
  EXPECT_EQ(qxLevelBarDraw(gone, 150, 100, 30, 60, 0), 0);
}

TEST(WindowToFront, ForegroundWindowIsLeftAloneOthersComeForward) {
  ScreenSetup(240, 320, 96, false);
  RegisterWindowClass(u"FrontHost", DefWindowProc);
  HWND a = CreateWindowEx(0, u"FrontHost", u"a", WS_POPUP | WS_VISIBLE, 0, 26, 240, 294, nullptr, nullptr, nullptr,
                          nullptr);
  HWND b = CreateWindowEx(0, u"FrontHost", u"b", WS_POPUP, 0, 26, 240, 294, nullptr, nullptr, nullptr, nullptr);
  SetForegroundWindow(a);
  EXPECT_EQ(qxWindowToFront(a), 0);
  EXPECT_EQ(GetForegroundWindow(), a);
  EXPECT_EQ(qxWindowToFront(b), 1);
  EXPECT_TRUE(IsWindowVisible(b));
  EXPECT_EQ(GetForegroundWindow(), b);
  EXPECT_EQ(GetActiveWindow(), b);
  EXPECT_EQ(WindowFromPoint(POINT{100, 100}), b);
  DestroyWindow(a);
  DestroyWindow(b);
}

}  // namespace

// Window timers on the settable clock: a timer fires when the clock passes its period and
// not before, however much real time goes by; a thread waiting for messages wakes for it;
// a timer set again starts its period afresh; a killed one never fires.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "os/kernel/clock.h"
#include "os/user/window.h"

using namespace os;

namespace {

class TimerClock : public ::testing::Test {
 protected:
  void SetUp() override {
    ClockSetManual(true);
    ScreenSetup(240, 320, 96, false);
    RegisterWindowClass(u"TimerHost", DefWindowProc);
  }
  void TearDown() override { ClockSetManual(false); }
};

int DrainTimers(HWND w, uintptr_t id) {
  int fired = 0;
  MSG msg;
  for (int i = 0; i < 100 && PeekMessage(&msg, w, WM_TIMER, WM_TIMER, PM_REMOVE); ++i)
    if (msg.wParam == id) ++fired;
  return fired;
}

TEST_F(TimerClock, FiresOnlyWhenTheClockPassesThePeriod) {
  HWND w = CreateWindowEx(0, u"TimerHost", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(SetTimer(w, 7, 1000, nullptr), 7u);
  // Real time does not count: five periods of a 10 ms timer pass in real time, and neither
  // timer fires.
  ASSERT_EQ(SetTimer(w, 8, 10, nullptr), 8u);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(DrainTimers(w, 8), 0);
  KillTimer(w, 8);
  EXPECT_EQ(DrainTimers(w, 7), 0);
  ClockAdvance(999);
  EXPECT_EQ(DrainTimers(w, 7), 0);
  ClockAdvance(1);
  EXPECT_EQ(DrainTimers(w, 7), 1);
  EXPECT_EQ(DrainTimers(w, 7), 0);
  // Set again: the period starts afresh from now.
  ClockAdvance(600);
  SetTimer(w, 7, 1000, nullptr);
  ClockAdvance(600);
  EXPECT_EQ(DrainTimers(w, 7), 0);
  ClockAdvance(400);
  EXPECT_EQ(DrainTimers(w, 7), 1);
  KillTimer(w, 7);
  ClockAdvance(5000);
  EXPECT_EQ(DrainTimers(w, 7), 0);
  DestroyWindow(w);
}

TEST_F(TimerClock, WaitingThreadWakesWhenTheClockIsAdvanced) {
  std::atomic<bool> got{false};
  std::atomic<bool> ready{false};
  std::thread owner([&] {
    HWND w = CreateWindowEx(0, u"TimerHost", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    SetTimer(w, 3, 60000, nullptr);
    ready = true;
    MSG msg;
    // Bounded: the clock is advanced once; the loop ends on the timer.
    for (int i = 0; i < 1000 && !got; ++i) {
      if (!GetMessage(&msg, nullptr, 0, 0)) break;
      if (msg.message == WM_TIMER && msg.wParam == 3) got = true;
    }
    DestroyWindow(w);
  });
  for (int i = 0; i < 1000 && !ready; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(ClockWaitForSleepers(1, 10000));
  EXPECT_FALSE(got.load());
  ClockAdvance(60000);
  for (int i = 0; i < 2000 && !got; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(got.load());
  if (!got) ClockAdvance(600000);  // let the owner end either way
  owner.join();
}

}  // namespace

// The settable clock: tick count, sleeps and wait time-outs follow a manual reading.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "os/kernel/clock.h"
#include "os/kernel/core.h"

namespace {

class ManualClock : public ::testing::Test {
 protected:
  void SetUp() override { os::ClockSetManual(true); }
  void TearDown() override { os::ClockSetManual(false); }
};

TEST_F(ManualClock, TickCountStandsStillAndMoves) {
  const os::DWORD t0 = os::GetTickCount();
  const uint64_t c0 = os::ClockNow();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(os::GetTickCount(), t0);
  os::ClockAdvance(1500);
  EXPECT_EQ(os::GetTickCount(), t0 + 1500);
  os::ClockSet(c0 + 10000);
  EXPECT_EQ(os::ClockNow(), c0 + 10000);
  os::ClockSet(c0);  // never backwards
  EXPECT_EQ(os::ClockNow(), c0 + 10000);
  // The tick count wraps like the handheld's; the clock does not.
  os::SetTickCountOffset(0u - static_cast<os::DWORD>(os::ClockNow()) - 10);
  EXPECT_EQ(os::GetTickCount(), 0xFFFFFFF6u);
  os::ClockAdvance(20);
  EXPECT_EQ(os::GetTickCount(), 10u);
  os::SetTickCountOffset(0);
}

TEST_F(ManualClock, LongSleepEndsWhenTheClockPassesIt) {
  std::atomic<bool> done{false};
  std::thread sleeper([&] {
    os::Sleep(3600 * 1000);  // an hour of clock time
    done = true;
  });
  ASSERT_TRUE(os::ClockWaitForSleepers(1, 10000));
  os::ClockAdvance(3599 * 1000);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(done.load());
  os::ClockAdvance(1000);
  sleeper.join();  // ends without an hour of real time
  EXPECT_TRUE(done.load());
}

TEST_F(ManualClock, WaitTimeOutsFollowTheClock) {
  os::Handle event = os::CreateEvent(false, false);
  std::atomic<os::DWORD> result{0xABCD};
  std::thread waiter([&] { result = os::WaitForSingleObject(event, 60000); });
  ASSERT_TRUE(os::ClockWaitForSleepers(1, 10000));
  os::ClockAdvance(59999);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(result.load(), 0xABCDu);
  os::ClockAdvance(1);
  waiter.join();
  EXPECT_EQ(result.load(), os::WAIT_TIMEOUT);

  // An object still ends a wait at once, whatever the clock does.
  std::thread second([&] { result = os::WaitForSingleObject(event, 60000); });
  ASSERT_TRUE(os::ClockWaitForSleepers(1, 10000));
  os::SetEvent(event);
  second.join();
  EXPECT_EQ(result.load(), os::WAIT_OBJECT_0);
  // A zero time-out never blocks.
  EXPECT_EQ(os::WaitForSingleObject(event, 0), os::WAIT_TIMEOUT);
  os::CloseHandle(event);
}

// A settled move runs each thread it wakes before the next step: a thread that wakes every
// second of clock time sees every second, at that second, when the clock is moved on by
// five and a half seconds in one call; a move of a running clock is refused.
TEST_F(ManualClock, SettledMoveRunsEachWokenThreadAtItsTime) {
  std::mutex lock;
  std::vector<uint64_t> woke;
  std::atomic<bool> stop{false};
  std::thread ticker([&] {
    while (!stop.load()) {
      os::Sleep(1000);
      std::lock_guard<std::mutex> hold(lock);
      woke.push_back(os::ClockNow());
    }
  });
  ASSERT_TRUE(os::ClockWaitForSleepers(1, 10000));
  const uint64_t t0 = os::ClockNow();
  EXPECT_TRUE(os::ClockAdvanceSettled(5500, 100, 10000));
  EXPECT_EQ(os::ClockNow(), t0 + 5500);
  EXPECT_EQ(os::ClockDueSleepers(), 0u);
  {
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_EQ(woke, (std::vector<uint64_t>{t0 + 1000, t0 + 2000, t0 + 3000, t0 + 4000, t0 + 5000}));
  }
  stop = true;
  os::ClockAdvance(1000);
  ticker.join();
  os::ClockSetManual(false);
  EXPECT_FALSE(os::ClockAdvanceSettled(100, 100, 1000));
}

TEST(Clock, RunsOnFromTheManualReading) {
  os::ClockSetManual(true);
  os::ClockAdvance(100000);
  const uint64_t reading = os::ClockNow();
  std::atomic<bool> done{false};
  std::thread sleeper([&] {
    os::Sleep(50);
    done = true;
  });
  ASSERT_TRUE(os::ClockWaitForSleepers(1, 10000));
  os::ClockSetManual(false);  // real time again: the sleep ends on its own
  sleeper.join();
  EXPECT_TRUE(done.load());
  EXPECT_GE(os::ClockNow(), reading + 50);
  EXPECT_LT(os::ClockNow(), reading + 100000);
  EXPECT_FALSE(os::ClockIsManual());
}

}  // namespace

// The process clock made manual for one test, and a driver that moves it on while a thread
// under test waits on it, so waits of seconds take no real time and their bounds are exact.
//
//   duvra_test::ManualClock clock;                 // manual until the end of the scope
//   std::atomic<bool> done{false};
//   std::thread t([&] { run_something_that_waits_10_s(); done = true; });
//   ASSERT_TRUE(clock.DriveUntil([&] { return done.load(); }, 100, 30000));
//   t.join();
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

#include "os/kernel/clock.h"

namespace duvra_test {

class ManualClock {
 public:
  ManualClock() { os::ClockSetManual(true); }
  ~ManualClock() { os::ClockSetManual(false); }
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  uint64_t Now() const { return os::ClockNow(); }

  // Each time a thread is blocked on the clock, moves it on by step_ms, until done() holds;
  // false when the clock has gone limit_ms on (or two minutes of real time passed) first.
  // After a move the woken thread leaves the clock's list of sleepers before it waits again;
  // the next move waits for that (at most 20 ms of real time, as the move may not have
  // reached the thread's deadline), so a slow thread is not run past its own steps.
  template <typename Done>
  bool DriveUntil(Done done, uint64_t step_ms, uint64_t limit_ms) {
    using Real = std::chrono::steady_clock;
    const auto give_up = Real::now() + std::chrono::minutes(2);
    const uint64_t start = os::ClockNow();
    while (!done()) {
      if (os::ClockNow() - start >= limit_ms || Real::now() >= give_up) return false;
      if (os::ClockSleepers() == 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        continue;
      }
      os::ClockAdvance(step_ms);
      const auto left = Real::now() + std::chrono::milliseconds(20);
      while (!done() && os::ClockSleepers() != 0 && Real::now() < left)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
  }

  // For one thread under test that comes back to the clock until done() holds: moves the
  // clock on by step_ms only while that thread waits on it (`others` further threads may
  // wait too) and no thread the last step woke is still to leave its wait, however long a
  // busy machine keeps it from running. So the thread sees every step, and its time on the
  // clock is exact to a step. False when the clock has gone limit_ms on, or the thread has
  // neither come back nor finished within a minute of real time.
  template <typename Done>
  bool StepUntil(Done done, uint64_t step_ms, uint64_t limit_ms, size_t others = 0) {
    using Real = std::chrono::steady_clock;
    const uint64_t start = os::ClockNow();
    for (uint64_t steps = 0; steps <= limit_ms / (step_ms ? step_ms : 1) + 1; ++steps) {
      const auto give_up = Real::now() + std::chrono::minutes(1);
      while (!done() && (os::ClockDueSleepers() != 0 || os::ClockSleepers() < others + 1)) {
        if (Real::now() >= give_up) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      if (done()) return true;
      if (os::ClockNow() - start >= limit_ms) return false;
      os::ClockAdvance(step_ms);
    }
    return done();
  }
};

}  // namespace duvra_test

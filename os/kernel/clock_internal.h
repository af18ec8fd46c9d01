// Waits bounded by the clock, for the core and the window layer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "os/kernel/clock.h"

namespace os::detail {

inline constexpr uint64_t kNoDeadline = UINT64_MAX;

// Deadline on the clock for a wait of `milliseconds` (INFINITE: none).
inline uint64_t ClockDeadline(DWORD milliseconds) {
  return milliseconds == INFINITE ? kNoDeadline : ClockNow() + milliseconds;
}

// A blocked thread the clock wakes when a manual reading passes its deadline: the clock
// locks `mutex` and notifies `cv`. `keep` holds them alive while the clock may touch them.
struct ClockSleeper {
  std::mutex* mutex;
  std::condition_variable* cv;
  std::shared_ptr<void> keep;
  uint64_t deadline;
};
void ClockRegister(const ClockSleeper* sleeper);
void ClockUnregister(const ClockSleeper* sleeper);

// Real-time point for the rest of a wait until `deadline` on a running clock.
std::chrono::steady_clock::time_point RealDeadline(uint64_t deadline);

// Waits on cv (whose mutex `lock` holds) until ready() or the clock reaches the deadline;
// true when ready. Whoever makes ready() true must notify cv while holding the mutex or
// after changing the state under it.
template <typename Ready>
bool ClockWaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                    uint64_t deadline, Ready ready, std::shared_ptr<void> keep = nullptr) {
  if (ready()) return true;
  if (deadline == kNoDeadline) {
    cv.wait(lock, ready);
    return true;
  }
  // Registered whether or not the clock is manual now, so a test that stops the clock
  // later still reaches this wait.
  const ClockSleeper sleeper{lock.mutex(), &cv, std::move(keep), deadline};
  ClockRegister(&sleeper);
  bool result = false;
  for (;;) {
    if (ready()) {
      result = true;
      break;
    }
    if (ClockNow() >= deadline) break;
    if (ClockIsManual()) {
      cv.wait(lock);
    } else {
      cv.wait_until(lock, RealDeadline(deadline));
    }
  }
  ClockUnregister(&sleeper);
  return result;
}

}  // namespace os::detail

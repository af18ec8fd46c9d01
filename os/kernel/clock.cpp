// The clock: real time from process start, or a manual reading for tests.
#include "os/kernel/clock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "os/kernel/clock_internal.h"

namespace os {
namespace {

using steady = std::chrono::steady_clock;

struct ClockState {
  std::mutex lock;  // leaf: nothing else is taken while it is held
  steady::time_point start = steady::now();
  std::atomic<bool> manual{false};
  std::atomic<uint64_t> reading{0};  // the manual reading
  uint64_t real_base = 0;            // reading at which real time last resumed
  steady::time_point resumed = start;
  std::vector<const detail::ClockSleeper*> sleepers;
};

ClockState& State() {
  static ClockState* s = new ClockState;  // threads may still read it at exit
  return *s;
}

uint64_t RealReading(ClockState& s) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - s.resumed).count();
  return s.real_base + static_cast<uint64_t>(ms < 0 ? 0 : ms);
}

// Wakes every sleeper so it compares its deadline with the new reading.
void WakeSleepers() {
  ClockState& s = State();
  std::vector<detail::ClockSleeper> copy;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    for (const auto* sleeper : s.sleepers) copy.push_back(*sleeper);
  }
  for (const auto& sleeper : copy) {
    std::lock_guard<std::mutex> guard(*sleeper.mutex);
    sleeper.cv->notify_all();
  }
}

}  // namespace

uint64_t ClockNow() {
  ClockState& s = State();
  if (s.manual.load(std::memory_order_acquire)) return s.reading.load(std::memory_order_acquire);
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.manual.load()) return s.reading.load();
  return RealReading(s);
}

void ClockSetManual(bool manual) {
  ClockState& s = State();
  {
    std::lock_guard<std::mutex> guard(s.lock);
    if (manual == s.manual.load()) return;
    if (manual) {
      s.reading.store(RealReading(s));
      s.manual.store(true, std::memory_order_release);
    } else {
      s.real_base = s.reading.load();
      s.resumed = steady::now();
      s.manual.store(false, std::memory_order_release);
    }
  }
  WakeSleepers();
}

bool ClockIsManual() { return State().manual.load(std::memory_order_acquire); }

void ClockAdvance(uint64_t milliseconds) {
  ClockState& s = State();
  {
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.manual.load()) return;
    s.reading.fetch_add(milliseconds);
  }
  WakeSleepers();
}

void ClockSet(uint64_t reading) {
  ClockState& s = State();
  {
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.manual.load() || reading < s.reading.load()) return;
    s.reading.store(reading);
  }
  WakeSleepers();
}

size_t ClockSleepers() {
  ClockState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.sleepers.size();
}

bool ClockWaitForSleepers(size_t count, DWORD real_ms) {
  const auto until = steady::now() + std::chrono::milliseconds(real_ms);
  while (ClockSleepers() < count) {
    if (steady::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

size_t ClockDueSleepers() {
  ClockState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  const uint64_t now = s.manual.load() ? s.reading.load() : RealReading(s);
  return static_cast<size_t>(std::count_if(s.sleepers.begin(), s.sleepers.end(),
                                           [now](const detail::ClockSleeper* z) { return z->deadline <= now; }));
}

bool ClockAdvanceSettled(uint64_t milliseconds, uint64_t step_ms, DWORD real_ms) {
  if (!ClockIsManual()) return false;
  if (step_ms == 0) step_ms = 1;
  // A woken thread that has not come back after this long while nothing else changed has
  // left the clock (it now waits without a deadline, or has ended).
  constexpr auto kQuiet = std::chrono::milliseconds(50);
  bool settled = true;
  while (milliseconds > 0) {
    const uint64_t step = std::min(step_ms, milliseconds);
    milliseconds -= step;
    const size_t before = ClockSleepers();
    ClockAdvance(step);
    const auto until = steady::now() + std::chrono::milliseconds(real_ms);
    size_t last = SIZE_MAX;
    auto changed = steady::now();
    for (;;) {
      const size_t due = ClockDueSleepers(), now_sleeping = ClockSleepers();
      if (due == 0 && now_sleeping >= before) break;
      const auto t = steady::now();
      if (now_sleeping != last || due != 0) {
        last = now_sleeping;
        changed = t;
      } else if (t - changed >= kQuiet) {
        break;
      }
      if (t >= until) {
        settled = false;
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  return settled;
}

namespace detail {

void ClockRegister(const ClockSleeper* sleeper) {
  ClockState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  s.sleepers.push_back(sleeper);
}

void ClockUnregister(const ClockSleeper* sleeper) {
  ClockState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  auto it = std::find(s.sleepers.begin(), s.sleepers.end(), sleeper);
  if (it != s.sleepers.end()) s.sleepers.erase(it);
}

steady::time_point RealDeadline(uint64_t deadline) {
  const uint64_t now = ClockNow();
  const uint64_t left = deadline > now ? deadline - now : 0;
  // A very long wait is cut into days; the caller loops and checks again.
  return steady::now() + std::chrono::milliseconds(std::min<uint64_t>(left, 86400000ull));
}

}  // namespace detail
}  // namespace os

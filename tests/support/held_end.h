// Holds a thread's system-level end until the test lets it go. A thread that calls
// HoldThisThreadsEnd has a thread-local value whose destructor, run by the system after the
// routine has returned, waits (bounded at a minute) for Release. A test can then tell
// whether a stop or a wait returned before the thread had really ended. Plain standard
// locks only: the thread's own objects of the platform layer may be gone by then.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace duvra_test {

struct HeldEnd {
  std::mutex lock;
  std::condition_variable changed;
  bool released = false;
  std::atomic<bool> destroyed{false};  // the holding thread's end has run
  void Release() {
    std::lock_guard<std::mutex> hold(lock);
    released = true;
    changed.notify_all();
  }
};

namespace held_end_detail {

struct HoldsTheEnd {
  HeldEnd* held = nullptr;
  ~HoldsTheEnd() {
    if (held == nullptr) return;
    std::unique_lock<std::mutex> hold(held->lock);
    held->changed.wait_for(hold, std::chrono::seconds(60), [this] { return held->released; });
    held->destroyed = true;
  }
};
inline thread_local HoldsTheEnd t_holds;

}  // namespace held_end_detail

// Makes the calling thread's end wait for `held` (nothing when it is null). A later call on
// the same thread with null keeps the earlier hold.
inline void HoldThisThreadsEnd(HeldEnd* held) {
  if (held != nullptr) held_end_detail::t_holds.held = held;
}

}  // namespace duvra_test

namespace duvra_test {

// Holds the end of the next thread that names itself `name` (threads made by
// os::CreateThread name themselves first thing), as HoldThisThreadsEnd would from inside
// it: a test can then tell whether the service that started the thread waited for its
// real end when it stopped. One name at a time; null `held` forgets the name.
// (tests/support/held_end_by_name.cpp puts itself in front of pthread_setname_np.)
void HoldEndOfThreadNamed(const char* name, HeldEnd* held);

}  // namespace duvra_test

#include <thread>

namespace duvra_test {

// What a stop did with a thread whose end was held (StopWithHeldEnd).
struct HeldStop {
  bool thread_seen = false;      // a thread of that name ended at all
  bool waited = false;           // the stop was still waiting when the end was let go
  bool returned = false;         // the stop returned (within a minute of the let-go)
  bool ended_at_return = false;  // the thread had ended for the system when the stop returned
};

// Holds the end of the next thread named `name`, runs start() on this thread (it makes that
// thread, directly or not), then stop() on a thread of its own. The end is let go once the
// stop has been waiting for `hold` (or at once when it returned before); a stop that waits for
// the thread's real end, as it must, is then still waiting, and returns only after the end.
// Every wait is bounded: a stop that never returns leaves its thread behind after a minute.
template <typename Start, typename Stop>
HeldStop StopWithHeldEnd(const char* name, Start start, Stop stop,
                         std::chrono::milliseconds hold = std::chrono::milliseconds(300)) {
  using Clock = std::chrono::steady_clock;
  auto* held = new HeldEnd;  // outlives a stuck stopper: the thread's end may still read it
  HoldEndOfThreadNamed(name, held);
  start();
  struct Shared {
    std::atomic<bool> returned{false}, ended{false};
  };
  auto shared = std::make_shared<Shared>();
  std::thread stopper([stop, shared, held]() mutable {
    stop();
    shared->ended = held->destroyed.load();
    shared->returned = true;
  });
  auto wait_returned = [&](std::chrono::milliseconds bound) {
    const auto until = Clock::now() + bound;
    while (!shared->returned.load() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return shared->returned.load();
  };
  HeldStop r;
  r.waited = !wait_returned(hold);
  held->Release();
  r.returned = wait_returned(std::chrono::seconds(60));
  if (r.returned) stopper.join();
  else stopper.detach();
  HoldEndOfThreadNamed(nullptr, nullptr);
  r.ended_at_return = shared->ended.load();
  // The held thread's end has run once it was let go (bounded by the hold's own minute).
  const auto until = Clock::now() + std::chrono::seconds(60);
  while (!held->destroyed.load() && r.returned && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  r.thread_seen = held->destroyed.load();
  if (r.returned && r.thread_seen) {
    // The end marks itself destroyed under the lock: once the lock is free it reads nothing.
    { std::lock_guard<std::mutex> wait_for_the_end(held->lock); }
    delete held;
  }
  return r;
}

}  // namespace duvra_test

// Holds a thread's system-level end until the test lets it go. A thread that calls
// HoldThisThreadsEnd has a thread-local value whose destructor, run by the system after the
// routine has returned, waits (bounded at a minute) for Release. A test can then tell
// whether a stop or a wait returned before the thread had really ended. Plain standard
// locks only: the thread's own objects of the platform layer may be gone by then.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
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

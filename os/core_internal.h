// Shared state of the core and window services. Every waitable object and every
// message queue is guarded by one process lock; any change that could end a wait
// notifies the one condition variable, and waiters re-check their own condition.
// The phone runs a few dozen threads at most, so one lock keeps the waits simple
// and free of lost wake-ups.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "os/clock_internal.h"
#include "os/core.h"

namespace os::detail {

std::mutex& Lock();
std::condition_variable& Changed();

// Deadline of the message-aware wait in real time (the window layer's own waits).
struct Deadline {
  bool infinite;
  std::chrono::steady_clock::time_point at;
};
Deadline MakeDeadline(DWORD milliseconds);

// Waits on Changed() until `ready` holds or the clock reaches the deadline (see
// ClockDeadline); true when ready.
template <typename Ready>
bool WaitUntil(std::unique_lock<std::mutex>& lock, uint64_t deadline, Ready ready) {
  return ClockWaitUntil(lock, Changed(), deadline, ready);
}

// Checks the objects under the lock; when the wait is satisfied takes them (resets
// auto-reset events, takes mutexes) and returns the wait result, else WAIT_TIMEOUT.
// WAIT_FAILED when a handle is unknown.
DWORD TryTake(DWORD count, const Handle* handles, bool wait_all);

// Per-thread identifier of the calling thread (assigned on first use).
DWORD CurrentThreadId();

}  // namespace os::detail

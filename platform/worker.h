// Background worker threads with wake and done events, and the sleep that keeps
// dispatching the calling thread's window messages.
#pragma once

#include <atomic>
#include <cstdint>

#include "os/core.h"

// One background thread of a helper module: started, woken, asked to stop and waited for.
struct WorkerThread {
  // The handles are cleared by the routine as it ends while the owner may be stopping
  // it, so they are atomic words.
  std::atomic<os::Handle> thread{nullptr};
  std::atomic<os::Handle> wake{nullptr};  // auto-reset; set by the stopper to rouse the routine
  std::atomic<os::Handle> done{nullptr};  // auto-reset; set by the routine as it ends
  uint32_t id = 0;
  std::atomic<int> running{0};  // set by the routine while it works
  std::atomic<int> stop{0};     // set by the stopper; the routine ends its loop on it
};

using WorkerRoutine = uint32_t (*)(void* parameter);

// Starts the routine on a new thread: 1 when it runs, 0 when it could not be created.
int qxThreadStart(WorkerThread* worker, WorkerRoutine routine, void* parameter, const char* name);
// Asks the thread to stop and waits until it has ended (at once when it is not running).
void qxThreadStop(WorkerThread* worker, const char* name);
// The last call of every routine run by qxThreadStart.
void qxThreadExit(WorkerThread* worker, const char* name);

// Waits at least `milliseconds` while dispatching the calling thread's messages.
void qxSleepPump(uint32_t milliseconds);

// One-shot timer on its own worker thread: calls callback(argument) once the delay has
// passed. Refuses (0) a delay below 100 ms or a zero argument; 1 when started.
using QxTimerCallback = void (*)(uintptr_t argument);
int qxTimerStart(uintptr_t argument, uint32_t delay_ms, QxTimerCallback callback);
// Cancels the timer; a pending callback runs at once before the thread ends. 1 when one ran.
int qxTimerCancel();

// Background worker threads with wake and done events, and the sleep that keeps
// dispatching the calling thread's window messages.
#pragma once

#include <atomic>
#include <cstdint>

#include "os/kernel/core.h"

// One background thread of a helper module: started, woken, asked to stop and waited for.
// The thread handle belongs to the starter, not to the routine: a stop (or the next start)
// waits on it until the thread has ended for the system too, thread-local destructors
// included, so nothing of the thread is left when the stop returns and the process may end.
struct WorkerThread {
  // The wake handle is cleared by the routine as it ends while the owner may be stopping
  // it, so the handles are atomic words.
  std::atomic<os::Handle> thread{nullptr};
  std::atomic<os::Handle> wake{nullptr};  // auto-reset; set by the stopper to rouse the routine
  std::atomic<os::Handle> done{nullptr};  // auto-reset; set by the routine as it ends
  uint32_t id = 0;
  std::atomic<int> running{0};  // set by the routine while it works
  std::atomic<int> stop{0};     // set by the stopper; the routine ends its loop on it
};

using WorkerRoutine = uint32_t (*)(void* parameter);

// Starts the routine on a new thread: 1 when it runs, 0 when it could not be created. An
// earlier thread of the record is first ended (asked to stop when it has not returned yet).
int qxThreadStart(WorkerThread* worker, WorkerRoutine routine, void* parameter, const char* name);
// Asks the thread to stop and waits until it has ended, for the system too (that last step
// bounded at 10 s). A thread that never set running is not waited for; one that already
// ended by itself is ended for the system here.
void qxThreadStop(WorkerThread* worker, const char* name);
// The last call of every routine run by qxThreadStart: clears running and sets done.
void qxThreadExit(WorkerThread* worker, const char* name);
// 1 when the record holds a thread whose routine has returned (it ended, and no stop or
// start has ended it for the system yet).
int qxThreadEnded(WorkerThread* worker);

// Waits at least `milliseconds` while dispatching the calling thread's messages.
void qxSleepPump(uint32_t milliseconds);

// One-shot timer on its own worker thread: calls callback(argument) once the delay has
// passed. Refuses (0) a delay below 100 ms or a zero argument; 1 when started.
using QxTimerCallback = void (*)(uintptr_t argument);
int qxTimerStart(uintptr_t argument, uint32_t delay_ms, QxTimerCallback callback);
// Cancels the timer; a pending callback runs at once before the thread ends. 1 when one ran.
int qxTimerCancel();

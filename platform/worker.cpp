// Worker threads, the message-pumping sleep and the one-shot "qxTimer".
#include "platform/worker.h"

#include <cstdio>

#include "os/user/window.h"

namespace {

// How long a stop or start waits, once the routine has returned, for the system to end the
// thread (its thread-local destructors and the C library's per-thread buffers); that takes
// microseconds, the bound only keeps a stuck end from holding the caller for ever.
constexpr os::DWORD kSystemEndWaitMs = 10000;

// Waits, bounded, for a thread whose routine has returned or is about to, to end for the
// system too, and closes its handle. A thread that does not end in time, or the calling
// thread itself, is let go: the system ends it on its own once it is done.
void EndThread(os::Handle thread, const char* name) {
  if (!os::WaitForThreadEnd(thread, kSystemEndWaitMs) && os::GetLastError() != os::ERROR_INVALID_PARAMETER)
    std::fprintf(stderr, "worker: thread \"%s\" did not end within %u ms\n", name ? name : "",
                 static_cast<unsigned>(kSystemEndWaitMs));
  os::CloseHandle(thread);
}

// Whether the routine of `thread` has returned.
bool Returned(os::Handle thread) { return os::WaitForSingleObject(thread, 0) == os::WAIT_OBJECT_0; }

}  // namespace

int qxThreadStart(WorkerThread* worker, WorkerRoutine routine, void* parameter,
                  const char* name) {
  // An earlier thread of this record still held here (it ended by itself, or a stop did not
  // wait for it) is ended first: two threads never share one record's events and words.
  if (os::Handle earlier = worker->thread.exchange(nullptr)) {
    if (!Returned(earlier) && worker->id != os::GetCurrentThreadId()) {
      worker->stop = 1;
      if (os::Handle wake = worker->wake.load()) os::SetEvent(wake);
      os::WaitForSingleObject(earlier, os::INFINITE);  // the stop word ends every loop
    }
    EndThread(earlier, name);
  }
  // Left by a thread that ended without being stopped.
  if (os::Handle done = worker->done.exchange(nullptr)) os::CloseHandle(done);
  worker->stop = 0;
  worker->wake = os::CreateEvent(false, false);
  // The done event exists before the thread does, so an early end always finds it.
  worker->done = os::CreateEvent(false, false);
  os::DWORD id = 0;
  os::Handle thread = os::CreateThread(routine, parameter, &id, name);
  worker->id = id;
  worker->thread = thread;
  if (thread) return 1;
  if (os::Handle done = worker->done.exchange(nullptr)) os::CloseHandle(done);
  if (os::Handle wake = worker->wake.exchange(nullptr)) os::CloseHandle(wake);
  return 0;
}

void qxThreadExit(WorkerThread* worker, const char* /*name*/) {
  // The thread handle stays with the starter, who waits on it for the thread's real end.
  if (os::Handle wake = worker->wake.exchange(nullptr)) os::CloseHandle(wake);
  // running is cleared before done is signalled, so a stopper either sees it clear
  // and does not wait, or waits for a done that is still to come.
  worker->running = 0;
  if (os::Handle done = worker->done.load()) os::SetEvent(done);
}

void qxThreadStop(WorkerThread* worker, const char* name) {
  os::Handle done = worker->done.load();
  if (done) os::ResetEvent(done);
  worker->stop = 1;
  if (os::Handle wake = worker->wake.load()) os::SetEvent(wake);
  os::Handle thread = worker->thread.load();
  const bool self = thread && worker->id == os::GetCurrentThreadId();
  if (thread && !self) {
    if (worker->running) {
      // First the routine returns (the stop word ends its loop), then the system ends it.
      os::WaitForSingleObject(thread, os::INFINITE);
    }
    // A thread that never set running is not waited for; one that has returned (the stopped
    // one, or one that ended by itself) is ended here, so nothing of it outlives the stop.
    if (Returned(thread) && worker->thread.compare_exchange_strong(thread, nullptr))
      EndThread(thread, name);
  }
  if (os::Handle d = worker->done.exchange(nullptr)) os::CloseHandle(d);
}

int qxThreadEnded(WorkerThread* worker) {
  os::Handle thread = worker->thread.load();
  return thread && Returned(thread) ? 1 : 0;
}

void qxSleepPump(uint32_t milliseconds) {
  // Keys, mouse, posted messages, timers, paint and sent messages; not hot keys.
  constexpr os::DWORD kWakeMask = 0x7F;
  const os::DWORD entry = os::GetTickCount();
  os::MsgWaitForMultipleObjectsEx(0, nullptr, milliseconds, kWakeMask, 0);
  // Signed difference, so the wait also ends correctly across the wrap of the tick count.
  auto left = [&] {
    return static_cast<int32_t>(entry + milliseconds - os::GetTickCount());
  };
  for (int32_t remaining = left(); remaining > 0; remaining = left()) {
    os::MSG msg;
    while (os::PeekMessage(&msg, nullptr, 0, 0, os::PM_REMOVE)) {
      os::TranslateMessage(&msg);
      os::DispatchMessage(&msg);
    }
    remaining = left();
    if (remaining <= 0) break;
    os::MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<os::DWORD>(remaining), kWakeMask, 0);
  }
}

namespace {

WorkerThread g_timer;
std::atomic<uint32_t> g_timer_delay{0};
std::atomic<uintptr_t> g_timer_argument{0};
std::atomic<QxTimerCallback> g_timer_callback{nullptr};

uint32_t TimerRoutine(void*) {
  g_timer.running = 1;
  const os::DWORD begin = os::GetTickCount();
  // Poll until the delay has passed or a cancel has set it to 0.
  for (;;) {
    uint32_t delay = g_timer_delay.load();
    if (delay == 0 || os::GetTickCount() - begin >= delay) break;
    qxSleepPump(100);
  }
  if (QxTimerCallback cb = g_timer_callback.load()) {
    cb(g_timer_argument.load());
  }
  qxThreadExit(&g_timer, "qxTimer");
  g_timer_delay = 0;
  return 0;
}

}  // namespace

int qxTimerCancel() {
  const int ran = g_timer.running.load() ? 1 : 0;
  g_timer_delay = 0;
  qxThreadStop(&g_timer, "qxTimer");
  return ran;
}

int qxTimerStart(uintptr_t argument, uint32_t delay_ms, QxTimerCallback callback) {
  if (delay_ms < 100 || argument == 0) return 0;
  if (g_timer.running) qxTimerCancel();
  g_timer_argument = argument;
  g_timer_callback = callback;
  g_timer_delay = delay_ms;
  return qxThreadStart(&g_timer, TimerRoutine, nullptr, "qxTimer");
}

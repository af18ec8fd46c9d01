// Worker threads, the message-pumping sleep and the one-shot "qxTimer".
#include "platform/worker.h"

#include "os/window.h"

int qxThreadStart(WorkerThread* worker, WorkerRoutine routine, void* parameter,
                  const char* name) {
  worker->stop = 0;
  worker->wake = os::CreateEvent(false, false);
  os::DWORD id = 0;
  os::Handle thread = os::CreateThread(routine, parameter, &id, name);
  worker->id = id;
  worker->thread = thread;
  if (thread) {
    worker->done = os::CreateEvent(false, false);
    return 1;
  }
  if (os::Handle done = worker->done.exchange(nullptr)) os::CloseHandle(done);
  return 0;
}

void qxThreadExit(WorkerThread* worker, const char* /*name*/) {
  if (os::Handle thread = worker->thread.exchange(nullptr)) os::CloseHandle(thread);
  if (os::Handle wake = worker->wake.exchange(nullptr)) os::CloseHandle(wake);
  // running is cleared before done is signalled, so a stopper either sees it clear
  // and does not wait, or waits for a done that is still to come.
  worker->running = 0;
  if (os::Handle done = worker->done.load()) os::SetEvent(done);
}

void qxThreadStop(WorkerThread* worker, const char* /*name*/) {
  os::Handle done = worker->done.load();
  if (done) os::ResetEvent(done);
  worker->stop = 1;
  if (os::Handle wake = worker->wake.load()) os::SetEvent(wake);
  if (worker->running && done) os::WaitForSingleObject(done, os::INFINITE);
  if (os::Handle d = worker->done.exchange(nullptr)) os::CloseHandle(d);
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

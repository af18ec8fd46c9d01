// Start, stop and exit of the media threads over the platform's threads and events.
#include "media/media_thread.h"

#include <chrono>
#include <cstdio>

namespace {

// How long a stop waits, once the routine has returned, for the system to end the thread
// (its thread-local destructors and the C library's per-thread buffers); that takes
// microseconds, the bound only keeps a stuck end from holding the stop for ever.
constexpr os::DWORD kSystemEndWaitMs = 10000;

void close_handle(std::atomic<os::Handle>* h) {
  if (os::Handle old = h->exchange(nullptr)) os::CloseHandle(old);
}

// Waits, bounded, for a thread whose routine has returned or is about to, to end for the
// system too, and closes its handle. A thread that does not end in time is let go: the
// system ends it on its own once it is done.
void end_thread(os::Handle thread, const char* name) {
  if (!os::WaitForThreadEnd(thread, kSystemEndWaitMs))
    std::fprintf(stderr, "media: thread \"%s\" did not end within %u ms\n", name ? name : "",
                 static_cast<unsigned>(kSystemEndWaitMs));
  os::CloseHandle(thread);
}

}  // namespace

int qxMediaThreadStart(MediaThread* t, MediaThreadProc routine, const char* name, int wait) {
  // A thread that ended by itself and was never stopped is ended here.
  if (os::Handle earlier = t->thread.exchange(nullptr)) end_thread(earlier, name);
  t->stopRequested->store(0);
  close_handle(&t->doneEvent);  // left by a thread that ended without being stopped
  // The done event exists before the thread does, so an early end always finds it.
  t->doneEvent = os::CreateEvent(false, false);
  close_handle(&t->runningEvent);
  t->runningEvent = os::CreateEvent(false, false);
  t->wakeEvent = os::CreateEvent(false, false);
  os::DWORD id = 0;
  os::Handle thread = os::CreateThread(routine, nullptr, &id, name);
  if (thread == nullptr) {
    close_handle(&t->wakeEvent);
    close_handle(&t->doneEvent);
    return 0;
  }
  t->threadId = id;
  t->thread = thread;
  if (wait == 0) return 1;
  // The wait ends as soon as the thread reports running or ends; the 200 ms steps only
  // bound it for a thread that sets its running word without the event.
  for (;;) {
    if (t->running->load()) return 1;
    os::Handle done = t->doneEvent.load();
    if (done == nullptr) return 0;
    os::Handle started = t->runningEvent.load();
    const os::Handle both[2] = {done, started};
    const os::DWORD r = os::WaitForMultipleObjects(started != nullptr ? 2 : 1, both, false, 200);
    if (r == os::WAIT_OBJECT_0) {
      if (t->running->load()) return 1;
      // It ended in its set-up: nobody will stop it, so it is ended here.
      close_handle(&t->doneEvent);
      if (os::Handle ended = t->thread.exchange(nullptr)) end_thread(ended, name);
      return 0;
    }
  }
}

void qxMediaThreadRunning(MediaThread* t) {
  t->running->store(1);
  if (os::Handle started = t->runningEvent.load()) os::SetEvent(started);
}

void qxMediaThreadStop(MediaThread* t, const char* name) {
  t->stopRequested->store(1);
  if (os::Handle wake = t->wakeEvent.load()) os::SetEvent(wake);
  // The handle is the thread's until it has ended: first its routine returns (as long as it
  // takes: the stop word ends every loop), then the system ends it.
  if (os::Handle thread = t->thread.exchange(nullptr)) {
    os::WaitForSingleObject(thread, os::INFINITE);
    end_thread(thread, name);
  }
  close_handle(&t->doneEvent);
}

void qxMediaThreadEndLeftover(MediaThread* t, const char* name) {
  os::Handle thread = t->thread.load();
  if (thread == nullptr) return;
  // A start that takes the handle meanwhile ends the thread itself and makes this wait fail.
  if (!os::WaitForThreadEnd(thread, kSystemEndWaitMs)) {
    std::fprintf(stderr, "media: thread \"%s\" was not ended by its stop\n", name ? name : "");
    return;
  }
  if (t->thread.compare_exchange_strong(thread, nullptr)) os::CloseHandle(thread);
}

void qxMediaThreadExit(MediaThread* t, const char*) {
  close_handle(&t->wakeEvent);
  t->running->store(0);
  if (os::Handle done = t->doneEvent.load()) os::SetEvent(done);
}

MediaGateResult qxMediaGateEnter(MediaSessionGate* gate, std::unique_lock<std::timed_mutex>* lock,
                                 const MediaThread& t, int limitMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  *lock = std::unique_lock<std::timed_mutex>(gate->startStop, std::defer_lock);
  if (!lock->try_lock_until(end)) return MEDIA_GATE_TIMEOUT;
  const auto idle = [&] { return gate->active.load() == 0 && t.running->load() == 0; };
  if (idle()) return MEDIA_GATE_FREE;
  // A running session that nobody asked to stop will not end by itself.
  if (t.running->load() != 0 && t.stopRequested->load() == 0) {
    lock->unlock();
    return MEDIA_GATE_RUNNING;
  }
  std::unique_lock<std::mutex> wait(gate->endLock);
  if (gate->ended.wait_until(wait, end, idle)) return MEDIA_GATE_FREE;
  wait.unlock();
  lock->unlock();
  return MEDIA_GATE_TIMEOUT;
}

void qxMediaGateLeave(MediaSessionGate* gate) {
  {
    std::lock_guard<std::mutex> hold(gate->endLock);
    gate->active = 0;
  }
  gate->ended.notify_all();
}

int qxMediaGateStartThread(MediaSessionGate* gate, MediaThread* t, MediaThreadProc routine, const char* name,
                           const std::atomic<int>& entered) {
  if (qxMediaThreadStart(t, routine, name, 1) || entered.load()) return 1;
  std::fprintf(stderr, "media: the session thread \"%s\" could not be created\n", name ? name : "");
  gate->active = 0;
  return 0;
}

int qxMediaGateStop(MediaSessionGate* gate, MediaThread* t, const std::atomic<int32_t>& running,
                    std::atomic<int32_t>& stopping, void (*wake)(), const char* leftover_name, const char* name) {
  if (!running.load() && !gate->active.load()) {
    std::unique_lock<std::timed_mutex> lock(gate->startStop, std::try_to_lock);
    if (lock.owns_lock() && !gate->active.load()) qxMediaThreadEndLeftover(t, leftover_name);
    return 0;
  }
  std::lock_guard<std::timed_mutex> lock(gate->startStop);
  stopping = 1;
  wake();
  qxMediaThreadStop(t, name);
  return 1;
}

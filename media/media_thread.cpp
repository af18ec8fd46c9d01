// Start, stop and exit of the media threads over the platform's threads and events.
#include "media/media_thread.h"

namespace {

void close_handle(std::atomic<os::Handle>* h) {
  if (os::Handle old = h->exchange(nullptr)) os::CloseHandle(old);
}

}  // namespace

int qxMediaThreadStart(MediaThread* t, MediaThreadProc routine, const char* name, int wait) {
  t->stopRequested->store(0);
  close_handle(&t->doneEvent);  // left by a thread that ended without being stopped
  // The done event exists before the thread does, so an early end always finds it.
  t->doneEvent = os::CreateEvent(false, false);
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
  for (;;) {
    if (t->running->load()) return 1;
    os::Handle done = t->doneEvent.load();
    if (done == nullptr) return 0;
    if (os::WaitForSingleObject(done, 200) == os::WAIT_OBJECT_0) {
      if (t->running->load()) return 1;
      close_handle(&t->doneEvent);
      return 0;
    }
  }
}

void qxMediaThreadStop(MediaThread* t, const char*) {
  t->stopRequested->store(1);
  if (os::Handle wake = t->wakeEvent.load()) os::SetEvent(wake);
  os::Handle done = t->doneEvent.load();
  // The thread clears thread before it sets done; while thread is set it still runs.
  if (done != nullptr && (t->thread.load() != nullptr || t->running->load()))
    os::WaitForSingleObject(done, os::INFINITE);
  close_handle(&t->doneEvent);
}

void qxMediaThreadExit(MediaThread* t, const char*) {
  close_handle(&t->wakeEvent);
  t->running->store(0);
  close_handle(&t->thread);
  if (os::Handle done = t->doneEvent.load()) os::SetEvent(done);
}

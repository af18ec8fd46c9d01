/*
 * Maps mutexes, events, threads, heap and clock onto the os layer and turns most results into 0 or
 * -1. A wake pair joins an event and a mutex: waiter and waker both take the mutex, and the event
 * stays set until a waiter resets it. Create a pair before any thread uses it.
 */
#include "sip/sysdep.h"

#include <cstdlib>

int sip_mutex_create(SipMutex* out) {
  *out = os::CreateMutex(false);
  return *out ? 0 : -1;
}

int sip_mutex_lock(SipMutex mutex) {
  if (os::WaitForSingleObject(mutex, os::INFINITE) == os::WAIT_FAILED) {
    os::Sleep(1000);
    return -1;
  }
  return 0;
}

int sip_mutex_unlock(SipMutex mutex) { return os::ReleaseMutex(mutex) ? 0 : -1; }

int sip_event_create(SipEvent* out) {
  *out = os::CreateEvent(true, false);
  return *out ? 0 : -1;
}

int sip_event_wait(SipEvent event, SipMutex mutex) {
  // The mutex must be free during the wait, because sip_wake_pair_wake takes it before setting the
  // event.
  os::ReleaseMutex(mutex);
  const os::DWORD r = os::WaitForSingleObject(event, os::INFINITE);
  os::ResetEvent(event);
  os::WaitForSingleObject(mutex, os::INFINITE);
  return r == os::WAIT_FAILED ? -1 : 0;
}

int sip_event_set(SipEvent event) { return os::SetEvent(event) ? 0 : -1; }

int sip_thread_create(SipThread* out, SipThreadFunction function, void* argument,
                      const char* name) {
  *out = os::CreateThread(function, argument, nullptr, name);
  return *out ? 0 : -1;
}

void* sip_malloc(size_t length) { return std::malloc(length); }
void sip_free(void* block) { std::free(block); }

// The result goes from 4294967 back to 0 when the tick count wraps, not through the full 32-bit
// range.
uint32_t sip_now_seconds() { return os::GetTickCount() / 1000; }

int sip_wake_pair_create(SipWakePair* pair) {
  if (sip_event_create(&pair->event) != 0) return -1;
  return sip_mutex_create(&pair->mutex);
}

void sip_wake_pair_destroy(SipWakePair* pair) {
  if (pair->event) os::CloseHandle(pair->event);
  if (pair->mutex) os::CloseHandle(pair->mutex);
  pair->event = pair->mutex = nullptr;
}

void sip_wake_pair_wait(SipWakePair* pair) {
  sip_mutex_lock(pair->mutex);
  sip_event_wait(pair->event, pair->mutex);
  sip_mutex_unlock(pair->mutex);
}

void sip_wake_pair_wake(SipWakePair* pair) {
  sip_mutex_lock(pair->mutex);
  sip_event_set(pair->event);
  sip_mutex_unlock(pair->mutex);
}

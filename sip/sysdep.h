// Thin operating-system wrappers of the SIP services: mutexes, events, threads, heap
// and the seconds time base. Each returns 0 on success and -1 on failure unless said.
#pragma once

#include <cstddef>
#include <cstdint>

#include "os/kernel/core.h"

using SipMutex = os::Handle;
using SipEvent = os::Handle;
using SipThread = os::Handle;
using SipThreadFunction = uint32_t (*)(void* argument);

int sip_mutex_create(SipMutex* out);
// Waits without a time limit; a failed wait returns -1 after a pause.
int sip_mutex_lock(SipMutex mutex);
int sip_mutex_unlock(SipMutex mutex);
// Unnamed manual-reset event, initially not set.
int sip_event_create(SipEvent* out);
// Releases the mutex, waits for the event, resets it, takes the mutex again.
int sip_event_wait(SipEvent event, SipMutex mutex);
int sip_event_set(SipEvent event);
int sip_thread_create(SipThread* out, SipThreadFunction function, void* argument,
                      const char* name);
void* sip_malloc(size_t length);
void sip_free(void* block);
// Tick count / 1000: whole seconds, wrapping with the 32-bit tick count.
uint32_t sip_now_seconds();

// A condition made of a manual-reset event and a mutex; a wake before the wait leaves
// the event set, so the next wait returns at once.
struct SipWakePair {
  SipEvent event;
  SipMutex mutex;
};
int sip_wake_pair_create(SipWakePair* pair);
void sip_wake_pair_destroy(SipWakePair* pair);
void sip_wake_pair_wait(SipWakePair* pair);
void sip_wake_pair_wake(SipWakePair* pair);

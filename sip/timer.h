// Timer service: up to 20 one-shot timers of whole seconds. Its thread looks at the
// earliest timer once a second while timers run and hands a due timer's callback and
// data to ring 1 of the task dispatcher.
#pragma once

#include <atomic>
#include <cstdint>

#include "sip/sysdep.h"
#include "sip/task.h"

constexpr int SIP_TIMER_SLOTS = 20;

// Names a slot (1-20), not a start: once a timer has fired or been stopped its slot may
// hold a newer timer. 0 is no timer.
using SipTimerHandle = uint32_t;

enum SipTimerState : uint8_t {
  SIP_TIMER_OFF = 0,
  SIP_TIMER_IDLE = 1,
  SIP_TIMER_RUNNING = 2,
  SIP_TIMER_STOPPING = 3,
  SIP_TIMER_FIRED = 4,
};

struct SipTimer {
  uint8_t in_use;
  SipTimerHandle handle;
  uint16_t duration;
  // Tick count (ms) at which the timer is due. Kept in milliseconds and compared by
  // signed difference, so timers keep working across the wrap of the 32-bit tick count.
  uint32_t expiry;
  SipTaskCallback callback;
  uint8_t data[SIP_TASK_INLINE];
  void* heap;
  uint16_t length;
  SipTimer* next;
};

struct SipTimerTable {
  SipTimer slots[SIP_TIMER_SLOTS];
  SipTimer* head;
  SipTimer* tail;
  std::atomic<uint8_t> state;
  SipMutex mutex;
  SipWakePair wake;
  SipEvent pause;
  SipThread thread;
};

// 0, or -1 when the timer thread cannot be created.
int sip_timer_init();
void sip_timer_enable();
// 0 started (handle written), -1 refused (null output or callback, no memory, 20 armed).
int sip_timer_start(SipTimerHandle* out, uint16_t seconds, SipTaskCallback callback,
                    const void* data, uint16_t length);
// 0 stopped, -1 when the handle is 0 or names no armed timer.
int sip_timer_stop(SipTimerHandle handle);
// Releases every armed timer (none fires afterwards) and stops the service; the timer
// thread ends, and the call waits up to timeout_ms for it.
void sip_timer_shutdown(uint32_t timeout_ms = 5000);
// Number of armed timers.
int sip_timer_armed();

// Task dispatcher: deferred callbacks with a copy of their data, run one at a time on
// the dispatcher thread, ring 1 before ring 2 before ring 3.
#pragma once

#include <atomic>
#include <cstdint>

#include "sip/sysdep.h"

using SipTaskCallback = void (*)(void* data, uint16_t length);

constexpr int SIP_TASK_INLINE = 32;
constexpr int SIP_TASK_REFUSED = 255;

struct SipTask {
  SipTaskCallback callback;  // null marks a free entry
  uint8_t data[SIP_TASK_INLINE];
  void* heap;                // data over 32 bytes: a block the ring owns
  uint16_t length;
};

enum SipTaskState : uint8_t {
  SIP_TASK_IDLE = 0,
  SIP_TASK_WAITING = 1,
  SIP_TASK_RUNNING = 2,
  SIP_TASK_STOP = 3,
};

struct SipTaskQueue {
  SipTask* entries;
  uint16_t size;
  uint16_t read;
  uint16_t write;
};

struct SipTaskRing {
  SipTask ring1[50];
  SipTask ring2[20];
  SipTask ring3[100];
  SipTaskQueue queues[3];
  int32_t pending;
  std::atomic<uint8_t> state;
  SipMutex mutex;
  SipWakePair wake;
  SipThread thread;
};

// 0, or 255 when the dispatcher thread cannot be created.
int sip_task_init();
int sip_task_enable();
// Stops the dispatcher; it ends when it next looks at its state.
int sip_task_stop();
// Waits up to timeout_ms for the dispatcher thread to end and releases its objects;
// 0 when it ended.
int sip_task_join(uint32_t timeout_ms);
// 0 posted, 255 refused (stopped or idle, null callback, bad ring, ring full). Data over
// 32 bytes is a heap block (sip_malloc) that the ring owns from a successful post on.
int sip_task_post(int ring, SipTaskCallback callback, void* data, uint16_t length);
// Creates the dispatcher thread; 0 or 255.
int sip_task_start_thread();
// Entries posted and not yet run.
int sip_task_pending();

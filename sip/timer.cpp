/*
 * Keeps one-shot timers in a fixed slot table, with the armed ones linked in order of expiry. The
 * timer thread looks only at the head, about once a second, and posts a due timer's callback to
 * ring 1 of the task dispatcher, so callbacks run there and not on the timer thread. The mutex
 * guards the slots, the list and state changes; the thread sleeps on the wake pair while no timer
 * is armed. Init comes first, then enable, and only then are starts accepted.
 */
#include "sip/timer.h"

#include <cstring>

namespace {

SipTimerTable g_timers;

// The signed difference stays right when the tick count wraps: now 0x10 and expiry 0xFFFFFFF0
// differ by 32, so the timer is due. It holds for distances below 2^31 ms, and the longest
// duration is 65,535,000 ms.
bool Due(uint32_t now, uint32_t expiry) { return static_cast<int32_t>(now - expiry) >= 0; }

void ClearSlot(SipTimer* t, bool release_heap) {
  // release_heap is false when the block has passed to the dispatcher; freeing it here too would
  // release it twice. The slot's handle is left alone because it is set once at init.
  if (release_heap && t->length > SIP_TASK_INLINE) sip_free(t->heap);
  t->in_use = 0;
  t->duration = 0;
  t->expiry = 0;
  t->callback = nullptr;
  t->heap = nullptr;
  t->length = 0;
  t->next = nullptr;
}

// Fires the head when it is due; called by the timer thread.
void ExpiryCheck() {
  sip_mutex_lock(g_timers.mutex);
  // Checked under the mutex, so that the assignment below cannot overwrite a stop request.
  if (g_timers.state == SIP_TIMER_STOPPING) {
    sip_mutex_unlock(g_timers.mutex);
    return;
  }
  g_timers.state = SIP_TIMER_RUNNING;
  SipTimer* head = g_timers.head;
  if (!head) {
    g_timers.state = SIP_TIMER_IDLE;
  } else if (Due(os::GetTickCount(), head->expiry)) {
    void* data = head->length > SIP_TASK_INLINE ? head->heap
                 : head->length > 0             ? static_cast<void*>(head->data)
                                                : nullptr;
    // Posting with the timer mutex held fixes the lock order: timer mutex first, then task mutex.
    // Inline data is copied by the post, so the slot can be cleared straight away.
    const int posted = sip_task_post(1, head->callback, data, head->length);
    g_timers.head = head->next;
    if (!g_timers.head) g_timers.tail = nullptr;
    // A refused post loses the expiry; its heap block is released here. A posted heap
    // block now belongs to the dispatcher.
    ClearSlot(head, posted != 0);
    // This state makes the thread check again without a pause, so several due timers fire in quick
    // succession. The next check sets running or idle.
    g_timers.state = SIP_TIMER_FIRED;
  }
  sip_mutex_unlock(g_timers.mutex);
}

uint32_t TimerThread(void*) {
  for (;;) {
    switch (g_timers.state.load()) {
      case SIP_TIMER_OFF:
      case SIP_TIMER_IDLE:
        sip_wake_pair_wait(&g_timers.wake);
        break;
      case SIP_TIMER_RUNNING:
      case SIP_TIMER_FIRED:
        ExpiryCheck();
        // The pause limits polling to about once a second. Shutdown sets this event to end it
        // early.
        if (g_timers.state == SIP_TIMER_RUNNING) os::WaitForSingleObject(g_timers.pause, 1000);
        break;
      case SIP_TIMER_STOPPING:
      default:
        sip_mutex_lock(g_timers.mutex);
        g_timers.state = SIP_TIMER_OFF;
        sip_mutex_unlock(g_timers.mutex);
        return 0;
    }
  }
}

}  // namespace

int sip_timer_init() {
  sip_mutex_create(&g_timers.mutex);
  g_timers.state = SIP_TIMER_OFF;
  sip_wake_pair_create(&g_timers.wake);
  for (int i = 0; i < SIP_TIMER_SLOTS; ++i) {
    ClearSlot(&g_timers.slots[i], false);
    // Handles start at 1, which leaves 0 free as the invalid handle that sip_timer_stop refuses. A
    // handle belongs to its slot and is given out again when the slot is reused.
    g_timers.slots[i].handle = static_cast<SipTimerHandle>(i + 1);
  }
  g_timers.head = g_timers.tail = nullptr;
  g_timers.pause = os::CreateEvent(false, false);
  return sip_thread_create(&g_timers.thread, TimerThread, nullptr, "sipTimer");
}

void sip_timer_enable() {
  sip_mutex_lock(g_timers.mutex);
  g_timers.head = g_timers.tail = nullptr;
  const uint8_t was = g_timers.state.exchange(SIP_TIMER_IDLE);
  if (was == SIP_TIMER_OFF) sip_wake_pair_wake(&g_timers.wake);
  sip_mutex_unlock(g_timers.mutex);
}

int sip_timer_start(SipTimerHandle* out, uint16_t seconds, SipTaskCallback callback,
                    const void* data, uint16_t length) {
  if (!out || !callback || !g_timers.mutex) return -1;
  void* heap = nullptr;
  if (length > SIP_TASK_INLINE) {
    // Done before taking the mutex, which keeps the locked part short. The caller keeps its own
    // data; the timer works on this copy.
    heap = sip_malloc(length);
    if (!heap) return -1;
    std::memcpy(heap, data, length);
  }
  // Whole seconds, as the service's time base: timers started in the same second with
  // the same duration share one expiry and fire in consecutive checks.
  const uint32_t now = os::GetTickCount();
  // The start is rounded down to a whole second: at tick 12,345 a 5-second timer expires at
  // 17,000, which is 4,655 ms later. The polling interval can then add up to about a second.
  const uint32_t expiry = now - now % 1000u + static_cast<uint32_t>(seconds) * 1000u;

  sip_mutex_lock(g_timers.mutex);
  // A timer started while the service is off or stopping would never fire: refuse it.
  const uint8_t state = g_timers.state.load();
  if (state == SIP_TIMER_OFF || state == SIP_TIMER_STOPPING) {
    sip_mutex_unlock(g_timers.mutex);
    // heap is null for inline data, and free accepts null.
    sip_free(heap);
    return -1;
  }
  SipTimer* slot = nullptr;
  for (SipTimer& t : g_timers.slots) {
    if (!t.in_use) {
      slot = &t;
      break;
    }
  }
  if (!slot) {
    sip_mutex_unlock(g_timers.mutex);
    sip_free(heap);
    return -1;
  }
  slot->in_use = 1;
  slot->duration = seconds;
  slot->expiry = expiry;
  slot->callback = callback;
  slot->length = length;
  slot->heap = heap;
  if (length > 0 && length <= SIP_TASK_INLINE) std::memcpy(slot->data, data, length);
  slot->next = nullptr;

  // Before the first timer that is due later; equal expiries keep their start order.
  SipTimer** link = &g_timers.head;
  while (*link && static_cast<int32_t>((*link)->expiry - expiry) <= 0) link = &(*link)->next;
  // The walk above stopped at the link to change, which may be the head itself, so an empty list
  // and a new first timer need no special case.
  slot->next = *link;
  *link = slot;
  if (!slot->next) g_timers.tail = slot;

  *out = slot->handle;
  // Only an idle thread sleeps on the wake pair; in the other accepted states it comes back to the
  // list by itself.
  if (g_timers.state == SIP_TIMER_IDLE) {
    g_timers.state = SIP_TIMER_RUNNING;
    sip_wake_pair_wake(&g_timers.wake);
  }
  sip_mutex_unlock(g_timers.mutex);
  return 0;
}

int sip_timer_stop(SipTimerHandle handle) {
  if (handle == 0 || !g_timers.mutex) return -1;
  sip_mutex_lock(g_timers.mutex);
  SipTimer* previous = nullptr;
  // Only armed timers are searched. Once a timer has fired it is off the list, so stopping it
  // returns -1 and its posted callback still runs.
  for (SipTimer* t = g_timers.head; t; previous = t, t = t->next) {
    if (t->handle != handle) continue;
    (previous ? previous->next : g_timers.head) = t->next;
    if (g_timers.tail == t) g_timers.tail = previous;
    ClearSlot(t, true);
    sip_mutex_unlock(g_timers.mutex);
    return 0;
  }
  sip_mutex_unlock(g_timers.mutex);
  return -1;
}

void sip_timer_shutdown(uint32_t timeout_ms) {
  if (!g_timers.mutex) return;
  sip_mutex_lock(g_timers.mutex);
  g_timers.head = g_timers.tail = nullptr;
  for (SipTimer& t : g_timers.slots) {
    if (t.in_use) ClearSlot(&t, true);
  }
  // The state is set before both events, so the thread sees the stop whichever of the two waits it
  // wakes from.
  g_timers.state = SIP_TIMER_STOPPING;
  sip_wake_pair_wake(&g_timers.wake);
  os::SetEvent(g_timers.pause);  // no one-second pause before the thread sees the stop
  sip_mutex_unlock(g_timers.mutex);

  // The mutex has to be released before this wait, because the thread takes it once more on its
  // way out. On a timeout the objects stay in place for the thread that still uses them.
  if (g_timers.thread && os::WaitForSingleObject(g_timers.thread, timeout_ms) == os::WAIT_OBJECT_0) {
    os::CloseHandle(g_timers.thread);
    g_timers.thread = nullptr;
    sip_wake_pair_destroy(&g_timers.wake);
    os::CloseHandle(g_timers.pause);
    g_timers.pause = nullptr;
    os::CloseHandle(g_timers.mutex);
    g_timers.mutex = nullptr;
  }
}

int sip_timer_armed() {
  if (!g_timers.mutex) return 0;
  sip_mutex_lock(g_timers.mutex);
  int n = 0;
  // Counts the linked list, so timers that have already fired are not included.
  for (SipTimer* t = g_timers.head; t; t = t->next) ++n;
  sip_mutex_unlock(g_timers.mutex);
  return n;
}

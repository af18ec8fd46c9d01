/*
 * Runs posted callbacks one after another on a single dispatcher thread fed by three fixed rings.
 * A post fills the entry at the write index and moves a waiting dispatcher to running; the
 * dispatcher runs entries from the read index until nothing is pending, then waits again. One
 * mutex guards the rings and the pending count, while the wake pair only parks the thread. The
 * order of use is init, enable, posts, stop, then join; posts are refused before enable and after
 * stop.
 */
#include "sip/task.h"

#include <cstring>

namespace {

SipTaskRing g_tasks;

SipTaskQueue* Queue(int ring) {
  return ring >= 1 && ring <= 3 ? &g_tasks.queues[ring - 1] : nullptr;
}

void ClearEntry(SipTask* entry) {
  // The length tells whether the entry owns a heap block, so it must be tested before it is reset.
  // Free entries have length 0 and release nothing.
  if (entry->length > SIP_TASK_INLINE) sip_free(entry->heap);
  entry->heap = nullptr;
  entry->callback = nullptr;
  entry->length = 0;
}

// Runs the oldest entry of one queue; false when it has none. The entry is read under
// the lock, so the callback is never seen before its data is complete, and stays taken
// while the callback runs, so a post cannot overwrite it.
bool RunOne(SipTaskQueue* q) {
  sip_mutex_lock(g_tasks.mutex);
  SipTask* entry = &q->entries[q->read];
  SipTaskCallback callback = entry->callback;
  if (!callback) {
    sip_mutex_unlock(g_tasks.mutex);
    return false;
  }
  uint8_t inline_copy[SIP_TASK_INLINE];
  const uint16_t length = entry->length;
  void* data = nullptr;
  if (length > SIP_TASK_INLINE) {
    data = entry->heap;
  } else if (length > 0) {
    // Small data is handed over from this stack copy, so the callback's pointer is valid only
    // until it returns.
    std::memcpy(inline_copy, entry->data, length);
    data = inline_copy;
  }
  sip_mutex_unlock(g_tasks.mutex);

  // The mutex is not held here, so a callback may itself post tasks. A heap block is released by
  // ClearEntry afterwards; the callback must neither free nor keep it.
  callback(data, length);

  sip_mutex_lock(g_tasks.mutex);
  ClearEntry(entry);
  q->read = static_cast<uint16_t>((q->read + 1) % q->size);
  // The count drops only after the callback returns, so sip_task_pending includes the one in
  // progress.
  --g_tasks.pending;
  sip_mutex_unlock(g_tasks.mutex);
  return true;
}

uint32_t DispatcherThread(void*) {
  for (;;) {
    switch (g_tasks.state.load()) {
      case SIP_TASK_IDLE:
      case SIP_TASK_WAITING:
        sip_wake_pair_wait(&g_tasks.wake);
        break;
      case SIP_TASK_RUNNING:
        // At most one entry runs per pass and each pass begins at ring 1, so a new ring 1 entry
        // overtakes older ones waiting in rings 2 and 3.
        if (!RunOne(Queue(1)) && !RunOne(Queue(2)) && !RunOne(Queue(3))) {
          sip_mutex_lock(g_tasks.mutex);
          // A post may have arrived after the scan, so the count is checked again under the mutex
          // before going to sleep. The state test keeps a stop request from being overwritten.
          if (g_tasks.pending == 0 && g_tasks.state == SIP_TASK_RUNNING)
            g_tasks.state = SIP_TASK_WAITING;
          sip_mutex_unlock(g_tasks.mutex);
        }
        break;
      case SIP_TASK_STOP:
      default:
        // Entries that will never run give back their heap blocks.
        sip_mutex_lock(g_tasks.mutex);
        for (SipTaskQueue& q : g_tasks.queues) {
          for (uint16_t i = 0; i < q.size; ++i) ClearEntry(&q.entries[i]);
          q.read = q.write = 0;
        }
        g_tasks.pending = 0;
        g_tasks.state = SIP_TASK_IDLE;
        sip_mutex_unlock(g_tasks.mutex);
        return 0;
    }
  }
}

}  // namespace

int sip_task_start_thread() {
  return sip_thread_create(&g_tasks.thread, DispatcherThread, nullptr, "sipTask") == 0
             ? 0
             : SIP_TASK_REFUSED;
}

int sip_task_init() {
  g_tasks.state = SIP_TASK_IDLE;
  g_tasks.pending = 0;
  SipTask* rings[3] = {g_tasks.ring1, g_tasks.ring2, g_tasks.ring3};
  // These sizes must match the array lengths in SipTaskRing, since the memset and the index wrap
  // rely on them.
  const uint16_t sizes[3] = {50, 20, 100};
  for (int i = 0; i < 3; ++i) {
    std::memset(rings[i], 0, sizeof(SipTask) * sizes[i]);
    g_tasks.queues[i] = SipTaskQueue{rings[i], sizes[i], 0, 0};
  }
  sip_mutex_create(&g_tasks.mutex);
  sip_wake_pair_create(&g_tasks.wake);
  // The thread starts last because it uses the state, the rings and the wake pair at once.
  return sip_task_start_thread();
}

int sip_task_enable() {
  if (!g_tasks.mutex) return 0;
  sip_mutex_lock(g_tasks.mutex);
  const uint8_t was = g_tasks.state.exchange(SIP_TASK_WAITING);
  if (was == SIP_TASK_IDLE) sip_wake_pair_wake(&g_tasks.wake);
  sip_mutex_unlock(g_tasks.mutex);
  return 0;
}

int sip_task_stop() {
  if (!g_tasks.mutex) return 0;
  sip_mutex_lock(g_tasks.mutex);
  const uint8_t was = g_tasks.state.exchange(SIP_TASK_STOP);
  // A running dispatcher needs no wake: it reads the state again after the current callback.
  if (was == SIP_TASK_WAITING || was == SIP_TASK_IDLE) sip_wake_pair_wake(&g_tasks.wake);
  sip_mutex_unlock(g_tasks.mutex);
  return 0;
}

int sip_task_join(uint32_t timeout_ms) {
  if (!g_tasks.thread) return 0;
  // On a timeout all objects are kept, so the join can be repeated.
  if (os::WaitForSingleObject(g_tasks.thread, timeout_ms) != os::WAIT_OBJECT_0) return 1;
  os::CloseHandle(g_tasks.thread);
  g_tasks.thread = nullptr;
  sip_wake_pair_destroy(&g_tasks.wake);
  os::CloseHandle(g_tasks.mutex);
  g_tasks.mutex = nullptr;
  return 0;
}

int sip_task_post(int ring, SipTaskCallback callback, void* data, uint16_t length) {
  SipTaskQueue* q = Queue(ring);
  if (!q || !callback || !g_tasks.mutex) return SIP_TASK_REFUSED;
  // Every test is made under the ring mutex, so a full ring or a stop is never missed.
  sip_mutex_lock(g_tasks.mutex);
  const uint8_t state = g_tasks.state.load();
  SipTask* entry = &q->entries[q->write];
  // Entries are filled and emptied in ring order, so a callback still present at the write index
  // means the ring is full. After a refusal the caller still owns its heap block.
  if ((state != SIP_TASK_WAITING && state != SIP_TASK_RUNNING) || entry->callback) {
    sip_mutex_unlock(g_tasks.mutex);
    return SIP_TASK_REFUSED;
  }
  entry->length = length;
  entry->heap = nullptr;
  if (length > SIP_TASK_INLINE) {
    entry->heap = data;
  } else if (length > 0) {
    std::memcpy(entry->data, data, length);
  }
  entry->callback = callback;
  q->write = static_cast<uint16_t>((q->write + 1) % q->size);
  ++g_tasks.pending;
  bool wake = false;
  // Only the post that ends the waiting state sends a wake; later ones find the dispatcher already
  // running.
  if (state == SIP_TASK_WAITING) {
    g_tasks.state = SIP_TASK_RUNNING;
    wake = true;
  }
  sip_mutex_unlock(g_tasks.mutex);
  if (wake) sip_wake_pair_wake(&g_tasks.wake);
  return 0;
}

int sip_task_pending() {
  if (!g_tasks.mutex) return 0;
  sip_mutex_lock(g_tasks.mutex);
  const int n = g_tasks.pending;
  sip_mutex_unlock(g_tasks.mutex);
  return n;
}

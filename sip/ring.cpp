#include "sip/ring.h"

#include <cstring>

namespace {

int16_t Next(int16_t index) { return static_cast<int16_t>((index + 1) % SIP_RING_SLOTS); }

int Waiting(const SipRing* ring) {
  return (ring->write_index - ring->read_index + SIP_RING_SLOTS) % SIP_RING_SLOTS;
}

void Lock(SipRing* ring) { os::WaitForSingleObject(ring->held_lock, os::INFINITE); }
void Unlock(SipRing* ring) { os::ReleaseMutex(ring->held_lock); }

// Under the lock, after an item was put: the reader may be waiting only when the event is
// reset (it resets it under the lock before each wait), so a set event needs no second set.
void WakeReader(SipRing* ring) {
  if (ring->wake_set) return;
  os::SetEvent(ring->held_wake);
  ring->wake_set = 1;
}

// Full for this producer: 14 waiting items for the reader (or while no reader is known),
// fewer for other producers so that the reader's own puts always find room.
bool Full(const SipRing* ring, bool is_reader) {
  const bool reserve = !is_reader && ring->reader.load() != 0;
  return Waiting(ring) >= SIP_RING_SLOTS - 1 - (reserve ? SIP_RING_READER_RESERVE : 0);
}

// Called with the lock held. A put never overwrites an item that has not been taken:
// the reader itself must not wait for room (it alone makes room), other producers wait
// a bounded time. Returns true when there is room, with the lock held again.
bool WaitForRoom(SipRing* ring) {
  const bool is_reader = ring->reader.load() == os::GetCurrentThreadId();
  if (!Full(ring, is_reader)) return true;
  if (is_reader) return false;
  const os::DWORD start = os::GetTickCount();
  while (Full(ring, false) && !ring->shutdown) {
    const os::DWORD waited = os::GetTickCount() - start;
    if (waited >= SIP_RING_PUT_WAIT_MS) return false;
    os::ResetEvent(ring->held_room);
    ++ring->room_waiters;
    Unlock(ring);
    os::WaitForSingleObject(ring->held_room, SIP_RING_PUT_WAIT_MS - waited);
    Lock(ring);
    --ring->room_waiters;
  }
  return !Full(ring, false);
}

int Put(SipRing* ring, const UaQueueItem* item, bool at_head) {
  Lock(ring);
  if (!WaitForRoom(ring)) {
    ring->dropped.fetch_add(1);
    Unlock(ring);
    return 1;
  }
  const int16_t slot = at_head ? ring->read_index : Next(ring->write_index);
  const int record = ring->slot_record[slot];
  sip_queue_item_copy(&ring->records[record], item);
  ring->parsed_only[record] = 0;
  if (at_head)
    ring->read_index = static_cast<int16_t>(ring->read_index == 0 ? SIP_RING_SLOTS - 1 : ring->read_index - 1);
  else
    ring->write_index = slot;
  WakeReader(ring);
  Unlock(ring);
  return 0;
}

}  // namespace

int sip_ring_init(SipRing* ring) {
  for (int i = 0; i < SIP_RING_SLOTS; ++i) ring->slot_record[i] = static_cast<int8_t>(i);
  ring->spare = SIP_RING_SLOTS;
  ring->held = SIP_RING_SLOTS + 1;
  std::memset(ring->parsed_only, 0, sizeof ring->parsed_only);
  ring->taker_item = nullptr;
  std::memset(&ring->taker_note, 0, sizeof ring->taker_note);
  ring->taker_noted = 0;
  ring->read_index = SIP_RING_SLOTS - 1;
  ring->write_index = SIP_RING_SLOTS - 1;
  ring->shutdown = 0;
  ring->reader = 0;
  ring->dropped = 0;
  ring->wake_set = 0;
  ring->room_waiters = 0;
  std::strcpy(ring->lock_name, "LOCK");
  std::strcpy(ring->wake_name, "EMPTY");
  ring->lock = ring->wake = ring->room = nullptr;
  ring->held_lock = ring->held_wake = ring->held_room = os::ObjectRef{nullptr, nullptr};
  ring->lock = os::CreateMutex(false, ring->lock_name);
  if (!ring->lock) return 1;
  ring->wake = os::CreateEvent(true, false, ring->wake_name);
  if (!ring->wake) return 1;
  // A reopened named event may still be set from an earlier ring.
  os::ResetEvent(ring->wake);
  ring->room = os::CreateEvent(true, false);
  if (!ring->room) return 1;
  ring->held_lock = os::HoldObject(ring->lock);
  ring->held_wake = os::HoldObject(ring->wake);
  ring->held_room = os::HoldObject(ring->room);
  if (!ring->held_lock || !ring->held_wake || !ring->held_room) return 1;
  return 0;
}

void sip_ring_destroy(SipRing* ring) {
  for (os::ObjectRef* held : {&ring->held_lock, &ring->held_wake, &ring->held_room}) os::LetGoObject(held);
  for (os::Handle* h : {&ring->lock, &ring->wake, &ring->room}) {
    if (*h) os::CloseHandle(*h);
    *h = nullptr;
  }
}

int sip_ring_empty(SipRing* ring) { return ring->read_index == ring->write_index ? 1 : 0; }

int sip_ring_push(SipRing* ring, const UaQueueItem* item) { return Put(ring, item, false); }

int sip_ring_push_front(SipRing* ring, const UaQueueItem* item) { return Put(ring, item, true); }

UaQueueItem* sip_ring_fill(SipRing* ring) {
  UaQueueItem* item = &ring->records[ring->spare];
  // A record a copy wrote into may hold anything where a parse note would lie.
  if (!ring->parsed_only[ring->spare]) {
    item->kind = UA_ITEM_MESSAGE;
    sip_parsed_forget(&item->u.message);
    ring->parsed_only[ring->spare] = 1;
  }
  return item;
}

int sip_ring_commit(SipRing* ring) {
  Lock(ring);
  if (!WaitForRoom(ring)) {
    ring->dropped.fetch_add(1);
    Unlock(ring);
    return 1;
  }
  // The slot at the tail takes the filled record. The filler's next spare is the record of the
  // slot taken last (free, since the room check keeps the tail from reaching it, and the one the
  // reader let go of last), which keeps the tail slot's record: a steady stream then goes round
  // three records that stay in the caches instead of all seventeen.
  const int16_t tail = Next(ring->write_index);
  const int8_t filled = ring->spare;
  ring->spare = ring->slot_record[ring->read_index];
  ring->slot_record[ring->read_index] = ring->slot_record[tail];
  ring->slot_record[tail] = filled;
  ring->write_index = tail;
  WakeReader(ring);
  Unlock(ring);
  return 0;
}

namespace {

// The reader's first steps of a take: it is known as the reader, and it holds the lock with an
// item waiting or the ring shut (the shutdown word).
int LockWithItem(SipRing* ring) {
  const uint32_t self = os::GetCurrentThreadId();
  if (ring->reader.load(std::memory_order_relaxed) != self) ring->reader.store(self);
  Lock(ring);
  while (sip_ring_empty(ring) && !ring->shutdown) {
    // Reset under the lock: a put after this point finds it reset, sets it and is not missed.
    // (The event may be shared by name with another ring: it is reset before every wait.)
    os::ResetEvent(ring->held_wake);
    ring->wake_set = 0;
    Unlock(ring);
    os::WaitForSingleObject(ring->held_wake, os::INFINITE);
    Lock(ring);
  }
  return ring->shutdown;
}

}  // namespace

int sip_ring_pop(SipRing* ring, UaQueueItem* out) {
  const int shutdown = LockWithItem(ring);
  if (!shutdown) {
    // After shutdown the indexes stay as they are: nothing is taken.
    ring->read_index = Next(ring->read_index);
    const int record = ring->slot_record[ring->read_index];
    const UaQueueItem* item = &ring->records[record];
    if (item->kind == UA_ITEM_MESSAGE && ring->parsed_only[record]) {
      const bool noted = ring->taker_noted != 0 && ring->taker_item == out;
      out->kind = item->kind;
      sip_parsed_copy_noted(&out->u.message, &item->u.message, noted ? &ring->taker_note : nullptr);
      ring->taker_item = out;
      ring->taker_note = item->u.message.note;
      ring->taker_noted = 1;
    } else {
      sip_queue_item_copy(out, item);
      ring->taker_noted = 0;
    }
    if (ring->room_waiters > 0) os::SetEvent(ring->held_room);
  }
  Unlock(ring);
  return shutdown;
}

int sip_ring_take(SipRing* ring, UaQueueItem** item) {
  const int shutdown = LockWithItem(ring);
  if (!shutdown) {
    ring->read_index = Next(ring->read_index);
    // The slot's record becomes the reader's; the one it held fills the slot it freed. A record
    // the reader made into another kind of item no longer holds a parse's note.
    const int8_t taken = ring->slot_record[ring->read_index];
    const int8_t back = ring->held;
    if (ring->records[back].kind != UA_ITEM_MESSAGE) ring->parsed_only[back] = 0;
    ring->slot_record[ring->read_index] = back;
    ring->held = taken;
    if (ring->room_waiters > 0) os::SetEvent(ring->held_room);
    *item = &ring->records[taken];
  }
  Unlock(ring);
  return shutdown;
}

void sip_ring_shutdown(SipRing* ring) {
  Lock(ring);
  ring->shutdown = 1;
  os::SetEvent(ring->held_wake);
  ring->wake_set = 1;
  os::SetEvent(ring->held_room);
  Unlock(ring);
}

uint32_t sip_ring_dropped(const SipRing* ring) { return ring->dropped.load(); }

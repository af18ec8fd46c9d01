// The user agent's input ring: 15 slots of UaQueueItem (at most 14 waiting items),
// one reader (the user-agent thread) and any number of producers. Every change of an index and
// every copy into or out of a slot happens under the ring's lock, the mutex "LOCK", held only
// for those few steps; the manual-reset event "EMPTY" wakes the reader. Both are system-wide
// names. The ring holds the lock and the events (os::HoldObject): a take and release of the
// uncontended lock is then one atomic instruction each, with no look-up of its handle. The
// wake event is set by a put only when it is not set already and reset by the reader only
// before it waits (both under the lock, which knows the event's state), so a steady stream of
// items costs the lock alone.
//
// One producer, the filler (the receive thread), may instead fill an item in place: it parses
// a datagram straight into the spare item the ring hands it (sip_ring_fill, outside the lock)
// and puts it in with sip_ring_commit, which moves the spare's record into the slot at the tail
// and makes a free record the next spare, so no copy is made on the way in. The reader may take
// the same way (sip_ring_take): the record of the slot it takes becomes the reader's own, and
// the record it held until then takes its place in the ring, so no copy is made on the way out
// either. The items are held in 17 records: the ring's 15 slots, each naming its record, the
// spare and the reader's. A record that only the parser has written since it was last the
// spare (the reader writes into a taken message only where every parse writes) keeps its parse
// note, so the next parse into it clears only what the previous one wrote.
#pragma once

#include <atomic>
#include <cstdint>

#include "os/kernel/core.h"
#include "os/kernel/held.h"
#include "sip/queue_item.h"

constexpr int SIP_RING_SLOTS = 15;
// How long a producer other than the reader waits for room before the item is dropped.
constexpr uint32_t SIP_RING_PUT_WAIT_MS = 2000;
// Slots kept for the reader's own puts once the reader is known: the reader cannot wait
// for room (it alone makes room), so other producers find the ring full this early and
// the reader's internal events and commands still fit.
constexpr int SIP_RING_READER_RESERVE = 4;

constexpr int SIP_RING_RECORDS = SIP_RING_SLOTS + 2;

struct SipRing {
  UaQueueItem records[SIP_RING_RECORDS];
  int8_t slot_record[SIP_RING_SLOTS];  // the record each slot holds
  int8_t spare;                        // the record the filler fills next
  int8_t held;                         // the record the reader took last by sip_ring_take
  uint8_t parsed_only[SIP_RING_RECORDS];  // 1: the record's message was last written by a parse
  // What the reader's item holds after a take of a filled message: the note of the record it
  // was copied from, so the next such take moves only what either parse wrote.
  const UaQueueItem* taker_item;
  SipParseNote taker_note;
  int32_t taker_noted;
  int16_t read_index;   // the slot taken last
  int16_t write_index;  // the slot filled last
  os::Handle lock;      // "LOCK": guards everything here but the atomics and the handles
  char lock_name[8];
  os::Handle wake;      // manual reset: set by a put, reset by the reader after a take
  char wake_name[8];
  int32_t shutdown;
  os::Handle room;      // manual reset: set by a take, so that a waiting producer retries
  os::ObjectRef held_lock, held_wake, held_room;  // the three above, held while the ring lasts
  int32_t wake_set;      // the wake event was set by a put and not reset since (under the lock)
  int32_t room_waiters;  // producers waiting for room (under the lock)
  std::atomic<uint32_t> reader;   // thread id of the one reader (set by its first take)
  std::atomic<uint32_t> dropped;  // items that found the ring full and were not put
};

// 0 ok, 1 when the mutex or an event cannot be created.
int sip_ring_init(SipRing* ring);
// Releases the ring's lock and events (after the reader has ended).
void sip_ring_destroy(SipRing* ring);
// 1 when no item waits.
int sip_ring_empty(SipRing* ring);
// Puts an item at the tail; 0 put, 1 dropped because the ring stayed full (counted).
int sip_ring_push(SipRing* ring, const UaQueueItem* item);
// Puts an item where it is taken next; 0 put, 1 dropped because the ring stayed full.
int sip_ring_push_front(SipRing* ring, const UaQueueItem* item);
// The filler's spare item, to be filled in place and put with sip_ring_commit; one filler
// thread only. Its message record keeps its parse note when only parses wrote it.
UaQueueItem* sip_ring_fill(SipRing* ring);
// Puts the filled spare at the tail without copying it (the filler gets another spare); 0 put,
// 1 dropped because the ring stayed full (the spare stays the filler's).
int sip_ring_commit(SipRing* ring);
// Takes the next item, waiting while the ring is empty; returns the shutdown word
// (1: the item was not filled and the reader must end). A message filled in place is copied
// out by what its parse wrote (sip_parsed_copy_noted): the reader takes into the same item
// each time and writes into a taken message only where every parse writes (its start line,
// From, To, Call-ID, CSeq, the sender), or the next take may leave the rest of what it wrote.
int sip_ring_pop(SipRing* ring, UaQueueItem* out);
// Takes the next item in place, waiting while the ring is empty; returns the shutdown word
// (1: nothing was taken and the reader must end). *item is then the reader's own record, the
// one the item was put or filled in, which no producer touches until the reader's next take; the reader writes into a taken message only where every parse writes, as for
// sip_ring_pop. The reader's earlier record goes back into the ring.
int sip_ring_take(SipRing* ring, UaQueueItem** item);
// Wakes the reader for good: its next take returns 1.
void sip_ring_shutdown(SipRing* ring);
// Number of items dropped because the ring was full.
uint32_t sip_ring_dropped(const SipRing* ring);

// The SIP receiver (the socket and the thread that parses each datagram into a ring item) and
// the pending store: out-of-dialog requests kept until their final answer or a 10 s time-out,
// retried once with credentials after 401 or 407.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sip/queue_item.h"
#include "sip/ring.h"
#include "ua/records.h"

constexpr int UA_PENDING_WAIT_SECONDS = 10;
constexpr uint32_t UA_RECEIVER_STOP_WAIT_MS = 10000;
constexpr size_t UA_RECEIVE_BUFFER = 32768;

// 0 started, 1 when no socket could be bound (the local SIP port then reads 65535).
int ua_receiver_start(int kind, uint16_t port, SipRing* ring);
void ua_receiver_stop();
// 1 while the receive thread runs.
int ua_receiver_running();

// Rewrites an instant message whose compact Content-Length line ("l:") comes before its
// compact Content-Type line ("c:") so that the "c:" line comes first. Works in place on a
// text of length bytes within a buffer of size bytes; the new length (the text unchanged
// when there is nothing to repair).
size_t ua_receiver_repair_im(char* text, size_t length, size_t size);
// Parses a datagram as the receive thread does (salvaging the headers of a message that does
// not parse) into a ring item: 0 with the item filled, 1 when the datagram is dropped, 2 when
// it did not parse even from its salvaged headers, or is a request that repeats or lacks one
// of Via, From, To, Call-ID and CSeq, or carries more Vias than its record keeps (such a
// request is refused 400 by the receive thread, through sip_reject_unreadable).
int ua_receiver_build_item(const char* text, size_t length, const char* source,
                           uint16_t source_port, int im_mode, UaQueueItem* item);
// What the receive thread does with each datagram: builds its item in the ring's spare item
// (sip_ring_fill) and puts it in (sip_ring_commit) when it is built; with no ring the item is
// built and dropped. The result of ua_receiver_build_item. The receive thread's alone.
int ua_receiver_deliver(const char* text, size_t length, const char* source, uint16_t source_port,
                        int im_mode, SipRing* ring);

// The five pending slots are line 0's. A sender marks its request pending before the request
// goes out, so the shutdown, which reads the slots from another thread, never finds a request
// in flight unmarked.
int ua_pending_add(const SipMessage* request, const UaChallengeState* challenge,
                   const SipUri* next_hop);
// Takes back the slot of a request marked pending that could not be sent (matched by CSeq,
// method and Call-ID); 0 when one was freed, 1 when none matched.
int ua_pending_drop(const SipMessage* request);
int ua_pending_dispatch(const UaQueueItem* item);
int ua_pending_on_bye(int slot, const UaQueueItem* item);
int ua_pending_on_notify(int slot, const UaQueueItem* item);
int ua_pending_on_info(int slot, const UaQueueItem* item);
int ua_pending_challenge(int slot, const UaQueueItem* item);
int ua_pending_resend(int slot);
// 1 while any pending slot is in use; read from other threads during the shutdown.
int ua_pending_busy();
// Marks the five slots free (stack start).
void ua_pending_init();

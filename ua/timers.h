// Call timers: every wait of the user agent is one one-shot timer of the timer service whose
// expiry becomes a ring item (kind 2 for calls and pending requests, kind 3 for the
// registration). Slots and payloads are handled on the user-agent thread; the expiry
// callbacks run on the task-dispatcher thread and only put an item into the ring.
#pragma once

#include <cstdint>

#include "sip/queue_item.h"
#include "sip/timer.h"
#include "ua/records.h"

// Duration of a timer kind with a fixed duration, 0 for the kinds whose duration comes from
// elsewhere (registration expiry, keep-alive, Retry-After, received expiry, session interval)
// and for the kinds never started.
int ua_timer_default_seconds(int kind);
// The method and CSeq number a call timer of this kind carries, given the call's next CSeq.
void ua_timer_waited(int kind, int32_t next_cseq, int32_t* method, int32_t* cseq);

void ua_timers_init(TimerSlot timers[UA_CALL_TIMERS]);
// 0 started, 1 when no slot is free or the timer service has no room.
int ua_call_timer_start(CallRecord* call, int kind, int seconds);
// 0 stopped and freed; 1 when no slot runs the kind or the timer has already fired.
int ua_call_timer_stop(TimerSlot timers[UA_CALL_TIMERS], int kind);
// Stops every running timer of the call and starts it again with its kind and duration. 0.
int ua_call_timers_restart(CallRecord* call);
// 0 with the first free slot's index; 1 with -1 when none is free.
int ua_timer_slot_free(const TimerSlot timers[UA_CALL_TIMERS], int* index);
// 0 with the first slot of the kind; 1 with -1 when that slot is free or no slot has it.
int ua_timer_slot_find(const TimerSlot timers[UA_CALL_TIMERS], int kind, int* index);
// A pending request's timer: 0 started, 1 when the service has no room.
int ua_pending_timer_start(int32_t cseq, int32_t method, const char* call_id, int kind,
                           int seconds, TimerSlot* slot);
// 0 started (handle written), 1 refused.
int ua_reg_timer_start(int kind, int seconds, SipTimerHandle* handle);
int ua_reg_timer_stop(SipTimerHandle handle);

// Timer-service callbacks: the payload becomes a kind-2 or kind-3 item at the ring's tail.
void ua_call_timer_expired(void* payload, uint16_t length);
void ua_reg_timer_expired(void* payload, uint16_t length);

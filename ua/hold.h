// Handlers that change an established call without ending it: the user's hold and resume,
// a re-INVITE from the peer and its ACK, and the handlers that end a call from the states
// these exchanges pass through. Each is a CallHandler: 0 the cell's next state is taken,
// non-zero the state stays as the handler left it (END_STATE releases the slot).
// User-agent thread only.
#pragma once

#include "sip/queue_item.h"
#include "ua/records.h"

int ua_call_hold(CallRecord* call, UaQueueItem* item);
int ua_call_resume(CallRecord* call, UaQueueItem* item);
int ua_call_hold_trying(CallRecord* call, UaQueueItem* item);
int ua_call_hold_answered(CallRecord* call, UaQueueItem* item);
int ua_call_resume_answered(CallRecord* call, UaQueueItem* item);
int ua_call_hold_refused(CallRecord* call, UaQueueItem* item);
int ua_call_hold_failed(CallRecord* call, UaQueueItem* item);
int ua_call_hold_pending_bye(CallRecord* call, UaQueueItem* item);
int ua_call_hold_pending_hangup(CallRecord* call, UaQueueItem* item);
int ua_call_held_bye(CallRecord* call, UaQueueItem* item);
int ua_call_held_hangup(CallRecord* call, UaQueueItem* item);
int ua_call_reinvite(CallRecord* call, UaQueueItem* item);
int ua_call_reinvite_held(CallRecord* call, UaQueueItem* item);
int ua_call_reinvite_ack(CallRecord* call, UaQueueItem* item);
int ua_call_reinvite_ack_held(CallRecord* call, UaQueueItem* item);
int ua_call_modify_ack_timeout(CallRecord* call, UaQueueItem* item);
int ua_call_modify_bye(CallRecord* call, UaQueueItem* item);
int ua_call_modify_hangup(CallRecord* call, UaQueueItem* item);

// The remote media state of media_running as a notice code: audio and video 2, audio only
// 14, video only 13, neither 15.
int ua_media_state_code(int32_t media_running);

// Writes the hold and re-INVITE cells into a call table; table_a 1 for outgoing calls.
void ua_hold_cells_build(CallStateTable* table, int table_a);

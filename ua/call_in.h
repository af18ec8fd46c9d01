// Handlers of table B that take an incoming INVITE, let it ring, answer or decline it, confirm
// it with the ACK and end it, the challenge handler of table B and the session-expiry handler
// both tables use. Same form and results as the handlers of ua/call_out.h.
#pragma once

#include "sip/queue_item.h"
#include "ua/records.h"

int ua_call_in_invite(CallRecord* call, UaQueueItem* item);
int ua_call_in_answer(CallRecord* call, UaQueueItem* item);
int ua_call_in_decline(CallRecord* call, UaQueueItem* item);
int ua_call_in_withdrawn(CallRecord* call, UaQueueItem* item);
int ua_call_in_expired(CallRecord* call, UaQueueItem* item);
int ua_call_session_expired(CallRecord* call, UaQueueItem* item);
int ua_call_in_ack(CallRecord* call, UaQueueItem* item);
int ua_call_in_ack_timeout(CallRecord* call, UaQueueItem* item);
int ua_call_in_bye_before_ack(CallRecord* call, UaQueueItem* item);
int ua_call_in_cancel_late(CallRecord* call, UaQueueItem* item);
int ua_call_in_hangup(CallRecord* call, UaQueueItem* item);
int ua_call_in_bye(CallRecord* call, UaQueueItem* item);
int ua_call_terminating_ack(CallRecord* call, UaQueueItem* item);
int ua_call_terminating_bye(CallRecord* call, UaQueueItem* item);
int ua_call_terminating_ack_timeout(CallRecord* call, UaQueueItem* item);
int ua_call_in_challenge(CallRecord* call, UaQueueItem* item);

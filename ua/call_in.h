// Handlers of table B that take an incoming INVITE, let it ring, answer or decline it, confirm
// it with the ACK and end it, the challenge handler of table B and the session-expiry handler
// both tables use. Same form and results as the handlers of ua/call_out.h.
#pragma once

#include "sip/queue_item.h"
#include "ua/records.h"

// An incoming call rings at most this long (seconds) when nobody answers, declines or
// cancels it: then it is answered 480 and reported as withdrawn. An INVITE's own shorter
// Expires ends it sooner, with 487.
constexpr int UA_RING_LIMIT_SECONDS = 120;

// The ringing bound of an INVITE: its Expires when that is shorter than the limit, else
// the limit. Sets by_expires when the INVITE's Expires decides.
int ua_call_in_ring_seconds(const SipMessage* invite, bool* by_expires);

int ua_call_in_invite(CallRecord* call, UaQueueItem* item);
int ua_call_in_answer(CallRecord* call, UaQueueItem* item);
int ua_call_in_decline(CallRecord* call, UaQueueItem* item);
int ua_call_in_withdrawn(CallRecord* call, UaQueueItem* item);
int ua_call_in_expired(CallRecord* call, UaQueueItem* item);
int ua_call_session_expired(CallRecord* call, UaQueueItem* item);
int ua_call_in_ack(CallRecord* call, UaQueueItem* item);
// Takes the answered call up as its ACK does: the media start and the established notice.
// by_ack 0 when a request of the dialog that overtook the ACK confirms it (the dialog is
// confirmed once the 200 is sent); then the offer must have been the caller's. 0 taken, 1
// not (the call is ended with BYE when its media cannot start).
int ua_call_in_confirm(CallRecord* call, UaQueueItem* item, int by_ack);
int ua_call_in_ack_timeout(CallRecord* call, UaQueueItem* item);
int ua_call_in_bye_before_ack(CallRecord* call, UaQueueItem* item);
int ua_call_in_cancel_late(CallRecord* call, UaQueueItem* item);
int ua_call_in_hangup(CallRecord* call, UaQueueItem* item);
int ua_call_in_bye(CallRecord* call, UaQueueItem* item);
int ua_call_terminating_ack(CallRecord* call, UaQueueItem* item);
int ua_call_terminating_bye(CallRecord* call, UaQueueItem* item);
int ua_call_terminating_ack_timeout(CallRecord* call, UaQueueItem* item);
int ua_call_in_challenge(CallRecord* call, UaQueueItem* item);

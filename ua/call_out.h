// Handlers of table A that place a call, follow the answers to its INVITE, cancel it, end it,
// and answer digest challenges. Each gets the call and the queue item that raised the event
// and returns 0 (the cell's next state is taken) or 1 (the state stays as the handler left
// it; a handler that set END_STATE gets the slot released). User-agent thread only.
#pragma once

#include "sip/queue_item.h"
#include "ua/records.h"

int ua_call_out_start(CallRecord* call, UaQueueItem* item);
int ua_call_out_trying(CallRecord* call, UaQueueItem* item);
int ua_call_out_ringing(CallRecord* call, UaQueueItem* item);
int ua_call_out_progress(CallRecord* call, UaQueueItem* item);
int ua_call_out_answered(CallRecord* call, UaQueueItem* item);
int ua_call_out_redirect(CallRecord* call, UaQueueItem* item);
int ua_call_out_refused(CallRecord* call, UaQueueItem* item);
int ua_call_out_cancelled(CallRecord* call, UaQueueItem* item);
int ua_call_out_no_answer(CallRecord* call, UaQueueItem* item);
int ua_call_out_interval_too_small(CallRecord* call, UaQueueItem* item);
int ua_call_out_unavailable(CallRecord* call, UaQueueItem* item);
int ua_call_out_retry(CallRecord* call, UaQueueItem* item);
int ua_call_out_cancel(CallRecord* call, UaQueueItem* item);
int ua_call_out_expired(CallRecord* call, UaQueueItem* item);
int ua_call_cancel_answered(CallRecord* call, UaQueueItem* item);
int ua_call_cancel_final(CallRecord* call, UaQueueItem* item);
int ua_call_cancel_crossed(CallRecord* call, UaQueueItem* item);
int ua_call_cancel_no_response(CallRecord* call, UaQueueItem* item);
int ua_call_cancel_no_final(CallRecord* call, UaQueueItem* item);
int ua_call_out_hangup(CallRecord* call, UaQueueItem* item);
// The local party hangs up a call in progress, either way it was made: the end is reported,
// the BYE sent, and `end_posts` tells the side's transfer partners. 1 when the BYE could not
// be sent.
int ua_call_hang_up(CallRecord* call, UaQueueItem* item, void (*end_posts)(const CallRecord*));
int ua_call_out_bye(CallRecord* call, UaQueueItem* item);
int ua_call_out_challenge(CallRecord* call, UaQueueItem* item);

// Longest chain of redirections one call follows; a further 3xx ends the call.
constexpr int UA_MAX_REDIRECTS = 5;
// Least wait before an INVITE is sent again after a 503, in seconds.
constexpr int UA_MIN_RETRY_SECONDS = 1;
// Bounds of a session interval taken from a peer's Min-SE, in seconds.
constexpr int UA_MIN_SESSION_INTERVAL = 90;
constexpr int UA_MAX_SESSION_INTERVAL = 86400;

// The peer as text: user and "@" when there is a user, host, ":" port unless 0 or 5060.
void ua_address_text(const SipUri* uri, char* out, int size);

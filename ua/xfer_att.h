// Transferor side of an attended transfer. The first transfer command holds the call and,
// once the hold is answered, has a consultation call placed to the target (internal event
// 55); the second command holds the consultation call, whose Call-ID and tags then travel
// back (56) into the REFER's Replaces; the transferee's NOTIFY ends both calls or gives the
// user the consultation call back. Each handler is a CallHandler (0: the cell's next state;
// non-zero: the state stays as the handler left it). User-agent thread only.
#pragma once

#include <cstddef>

#include "sip/queue_item.h"
#include "ua/records.h"

// The first call.
int ua_axfer_start(CallRecord* call, UaQueueItem* item);
int ua_axfer_held(CallRecord* call, UaQueueItem* item);
int ua_axfer_hold_refused(CallRecord* call, UaQueueItem* item);
int ua_axfer_hold_timeout(CallRecord* call, UaQueueItem* item);
int ua_axfer_hold_bye(CallRecord* call, UaQueueItem* item);
int ua_axfer_hold_hangup(CallRecord* call, UaQueueItem* item);
int ua_axfer_send_refer(CallRecord* call, UaQueueItem* item);
int ua_axfer_consultation_gone(CallRecord* call, UaQueueItem* item);
int ua_axfer_inactive_bye(CallRecord* call, UaQueueItem* item);
int ua_axfer_refer_accepted(CallRecord* call, UaQueueItem* item);
int ua_axfer_refer_refused(CallRecord* call, UaQueueItem* item);
int ua_axfer_refer_timeout(CallRecord* call, UaQueueItem* item);
int ua_axfer_refer_bye(CallRecord* call, UaQueueItem* item);
int ua_axfer_hangup_referring(CallRecord* call, UaQueueItem* item);
int ua_axfer_on_notify(CallRecord* call, UaQueueItem* item);
int ua_axfer_notify_timeout(CallRecord* call, UaQueueItem* item);
int ua_axfer_accepted_bye(CallRecord* call, UaQueueItem* item);

// The consultation call.
int ua_axfer_hold_consultation(CallRecord* call, UaQueueItem* item);
int ua_axfer_retrieve_consultation(CallRecord* call, UaQueueItem* item);
int ua_axfer_end_consultation(CallRecord* call, UaQueueItem* item);

// The consultation call's dialog as a Replaces value: Call-ID, ";to-tag=", the To tag,
// ";from-tag=", the From tag. 0 written; 1 when it does not fit size (out is then empty).
int ua_axfer_replaces_text(const CallRecord* call, char* out, size_t size);
// 1 when the Replaces value, escaped for the Refer-To URI (";" "=" "@" as "%3B" "%3D"
// "%40"), fits the URI's replaces field; 0 for an empty value or one that does not fit.
int ua_axfer_replaces_fits(const char* replaces);
// The consultation call's hold was answered and applied: posts 56 with its Replaces value to
// the first call (an empty value when it does not fit, which the first call refuses).
void ua_axfer_consultation_held(const CallRecord* call);

// Writes the attended-transfer cells into a call table (the same cells in both tables).
void ua_axfer_cells_build(CallStateTable* table);

// Transferee and transfer-target sides of a call transfer.
//
// Transferee: a REFER on an established call is accepted (202), the call's media stop, a
// new outgoing call is placed to the Refer-To target, and its outcome is reported to the
// transferor by NOTIFY; the first call then ends with BYE, or comes back to
// CALL_IN_PROGRESS when a failure NOTIFY was accepted. Target: an incoming INVITE whose
// Replaces names a held call is answered at once, and once it is up the held call ends.
//
// Each handler is a CallHandler (0: the cell's next state; non-zero: the state stays as
// the handler left it). User-agent thread only.
#pragma once

#include "sip/queue_item.h"
#include "ua/records.h"

// Transferee, first call.
int ua_xfer_on_refer(CallRecord* call, UaQueueItem* item);
// A REFER in a call whose re-INVITE awaits its ACK: the ACK wait ends, then as above.
int ua_xfer_on_refer_before_ack(CallRecord* call, UaQueueItem* item);
// A REFER after our 200 to the call's INVITE but before its ACK: taken as in the call that is
// up, once the call is taken up as its ACK would take it; refused 500 with Retry-After while
// the caller's answer to our offer is still to come in that ACK.
int ua_xfer_on_refer_before_first_ack(CallRecord* call, UaQueueItem* item);
int ua_xfer_refuse_refer_held(CallRecord* call, UaQueueItem* item);
int ua_xfer_src_success(CallRecord* call, UaQueueItem* item);
int ua_xfer_src_failure(CallRecord* call, UaQueueItem* item);
int ua_xfer_src_bye_waiting(CallRecord* call, UaQueueItem* item);
int ua_xfer_src_hangup_waiting(CallRecord* call, UaQueueItem* item);
int ua_xfer_src_done_answered(CallRecord* call, UaQueueItem* item);
int ua_xfer_src_done_timeout(CallRecord* call, UaQueueItem* item);
int ua_xfer_src_done_bye(CallRecord* call, UaQueueItem* item);
int ua_xfer_src_hangup_done(CallRecord* call, UaQueueItem* item);
int ua_xfer_src_fail_resume(CallRecord* call, UaQueueItem* item);
int ua_xfer_src_fail_refused(CallRecord* call, UaQueueItem* item);
int ua_xfer_src_fail_timeout(CallRecord* call, UaQueueItem* item);
int ua_xfer_src_fail_bye(CallRecord* call, UaQueueItem* item);
int ua_xfer_src_late_success(CallRecord* call, UaQueueItem* item);
int ua_xfer_src_late_failure(CallRecord* call, UaQueueItem* item);
int ua_xfer_src_hangup_bye(CallRecord* call, UaQueueItem* item);

// Transferee, new call: the start of the outgoing call that internal event 49 allocated
// (From and tag already set by the outgoing start). Sends the INVITE to the Refer-To target,
// links the call to the first one and starts the INVITE's waits. 0, or 1 when nothing could
// be sent (the call then ends without a report).
int ua_xfer_new_call_start(CallRecord* call, UaQueueItem* item);

// Target, new incoming call whose Replaces matched (xfer_partner set): the transfer notice
// naming the caller, then the target words, and event 48 to itself so that it is answered
// at once.
void ua_xfer_dst_take_over(CallRecord* call);
// Target, replaced call: the new call is up; BYE to the old peer and event 65 to it.
int ua_xfer_dst_replaced(CallRecord* call, UaQueueItem* item);

// Writes the transferee cells into a call table (the same in both tables) and, with
// table_a 0, the target's cells.
void ua_xfer_in_cells_build(CallStateTable* table, int table_a);

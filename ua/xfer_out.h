// Transferor side of a blind transfer: the transfer command holds the call, sends the REFER,
// ends the call with BYE once the REFER is accepted and waits for the transferee's NOTIFY.
// Each handler is a CallHandler (0: the cell's next state; non-zero: the state stays as the
// handler left it). User-agent thread only.
#pragma once

#include "sip/queue_item.h"
#include "ua/records.h"

int ua_uxfer_start(CallRecord* call, UaQueueItem* item);
int ua_uxfer_held(CallRecord* call, UaQueueItem* item);
int ua_uxfer_hold_refused(CallRecord* call, UaQueueItem* item);
int ua_uxfer_hold_timeout(CallRecord* call, UaQueueItem* item);
int ua_uxfer_hold_bye(CallRecord* call, UaQueueItem* item);
int ua_uxfer_hold_hangup(CallRecord* call, UaQueueItem* item);
int ua_uxfer_refer_accepted(CallRecord* call, UaQueueItem* item);
int ua_uxfer_refer_refused(CallRecord* call, UaQueueItem* item);
int ua_uxfer_refer_timeout(CallRecord* call, UaQueueItem* item);
int ua_uxfer_inactive_bye(CallRecord* call, UaQueueItem* item);
int ua_uxfer_hangup(CallRecord* call, UaQueueItem* item);
int ua_uxfer_bye_answered(CallRecord* call, UaQueueItem* item);
int ua_uxfer_bye_crossed(CallRecord* call, UaQueueItem* item);
int ua_uxfer_on_notify(CallRecord* call, UaQueueItem* item);
int ua_uxfer_notify_timeout(CallRecord* call, UaQueueItem* item);

// Writes the blind-transfer cells into a call table (the same cells in both tables).
void ua_uxfer_cells_build(CallStateTable* table);

// Transfer coordination between two calls: the cells set in every state that link and
// unlink a call with its transfer partner when the partner reports its start or its end.
// Each is a CallHandler taking an internal-event item. User-agent thread only.
#pragma once

#include "sip/queue_item.h"
#include "ua/records.h"

// The transferee's new call started: it becomes the partner.
int ua_xfer_link_partner(CallRecord* call, UaQueueItem* item);
// The partner is gone: no role, stage 1, no partner.
int ua_xfer_unlink(CallRecord* call, UaQueueItem* item);
// The consultation call started: transferor at stage 1 with it as partner.
int ua_xfer_consultation_linked(CallRecord* call, UaQueueItem* item);
// The other call of an attended transfer ended: no role, no partner (stage kept), and a
// report: 14 when the item says completed, else 10.
int ua_xfer_consultation_unlinked(CallRecord* call, UaQueueItem* item);
// The target's new call answered: this replaced call becomes the target side at stage 1.
int ua_xfer_dst_linked(CallRecord* call, UaQueueItem* item);
// The target's new call failed: this call is ordinary again and reports 10.
int ua_xfer_dst_unlinked(CallRecord* call, UaQueueItem* item);

// Writes the every-state cells; table_a 1 for the table of outgoing calls, which takes no
// cell of the target's events.
void ua_xfer_coord_cells_build(CallStateTable* table, int table_a);

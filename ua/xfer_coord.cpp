// Transfer coordination cells set in every state of the call tables.
#include "ua/xfer_coord.h"

#include "ua/call_table.h"
#include "ua/item.h"
#include "ua/transaction.h"
#include "ua/xfer_out.h"

int ua_xfer_link_partner(CallRecord* call, UaQueueItem* item) {
  const UaInternalEvent* e = ua_item_internal(item);
  if (e == nullptr) return 1;
  call->xfer_partner = e->from_slot;
  return 0;
}

int ua_xfer_unlink(CallRecord* call, UaQueueItem*) {
  call->xfer_role = XFER_ROLE_NONE;
  call->xfer_stage = XFER_STAGE_SM1;
  call->xfer_partner = -1;
  return 0;
}

int ua_xfer_consultation_linked(CallRecord* call, UaQueueItem* item) {
  const UaInternalEvent* e = ua_item_internal(item);
  if (e == nullptr) return 1;
  call->xfer_role = XFER_ROLE_XFERRER;
  call->xfer_stage = XFER_STAGE_SM1;
  call->xfer_partner = e->from_slot;
  return 0;
}

int ua_xfer_consultation_unlinked(CallRecord* call, UaQueueItem* item) {
  const UaInternalEvent* e = ua_item_internal(item);
  if (e == nullptr) return 1;
  call->xfer_role = XFER_ROLE_NONE;
  call->xfer_partner = -1;
  // A consultation call that could not be set up sent its failing answer with the event, so
  // the user hears why (486, 408, ...) rather than a bare failure.
  ua_xfer_report_carried(call, e->completed == 1 ? UA_EVENT_REMOTE_AUDIO_ONLY : UA_EVENT_XFER_STATUS,
                         item);
  return 0;
}

int ua_xfer_dst_linked(CallRecord* call, UaQueueItem* item) {
  const UaInternalEvent* e = ua_item_internal(item);
  if (e == nullptr) return 1;
  call->xfer_partner = e->from_slot;
  call->xfer_role = XFER_ROLE_DST;
  call->xfer_stage = XFER_STAGE_SM1;
  return 0;
}

int ua_xfer_dst_unlinked(CallRecord* call, UaQueueItem*) {
  call->xfer_role = XFER_ROLE_NONE;
  call->xfer_stage = XFER_STAGE_SM1;
  call->xfer_partner = -1;
  ua_call_report(call, UA_EVENT_XFER_STATUS, nullptr);
  return 0;
}

void ua_xfer_coord_cells_build(CallStateTable* t, int table_a) {
  auto every = [t](int event, CallHandler handler, int except = -1) {
    for (int s = 0; s < UA_CALL_STATE_COUNT; ++s)
      if (s != except) ua_call_table_set(t, s, event, StateTransition{handler, s});
  };
  every(EVTFRMSM_XFER_SRC_SM2STARTED, ua_xfer_link_partner);
  every(EVTFRMSM_XFER_SRC_SM2TERMINATED, ua_xfer_unlink);
  every(EVTFRMSM_XFER_SRC_SM1TERMINATED, ua_xfer_unlink);
  every(EVTFRMSM_AXFERRER_SM2STARTED, ua_xfer_consultation_linked);
  // The first call of an attended transfer waiting for the consultation takes 59 in a cell
  // of its own.
  every(EVTFRMSM_AXFERRER_SM2TERMINATED, ua_xfer_consultation_unlinked, AXFERRER_SM1_INACTIVATED_STATE);
  every(EVTFRMSM_AXFERRER_SM1TERMINATED, ua_xfer_consultation_unlinked);
  if (table_a) return;
  every(EVTFRMSM_XFER_DST_SM2STARTED, ua_xfer_dst_linked);
  every(EVTFRMSM_XFER_DST_SM2TERMINATED, ua_xfer_dst_unlinked);
  every(EVTFRMSM_XFER_DST_SM1TERMINATED, ua_xfer_unlink);
}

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

// The handlers of the hold stage both transfer kinds begin with: the trigger holds the call
// in progress; the answer to the hold, its refusal, its time-out, a BYE or a hang-up meanwhile.
struct XferHoldHandlers {
  CallHandler start, held, refused, timeout, bye, hangup;
};
// Writes the hold stage's cells: the trigger event moves a call in progress to trigger_state;
// from there the hold's 200 leads to held_state, its refusal back to the call in progress,
// and its time-out, a BYE or a hang-up end the call.
void ua_xfer_hold_cells_build(CallStateTable* table, int trigger, int trigger_state, int held_state,
                              const XferHoldHandlers& handlers);

// Steps the blind and the attended transferor share.
// A UaEvent of the call through the filter, filled from the item when one is given, with the
// transfer text when one is given.
void ua_xfer_report(const CallRecord* call, int code, const UaQueueItem* item,
                    const char* xfer_text = nullptr);
// Puts the failing answer of item (when item is a response) into an internal event, so the
// call that receives the event can report that answer's status.
void ua_xfer_carry_answer(UaInternalEvent* event, const UaQueueItem* item);
// ua_xfer_report with the answer the item's internal event carries, else with the item.
void ua_xfer_report_carried(const CallRecord* call, int code, const UaQueueItem* item);
// Frees the call's slot of a timer kind that has fired.
void ua_xfer_timer_fired(CallRecord* call, int kind);
// 200 to the BYE of the item; 0 sent, 1 no request or not sent.
int ua_xfer_answer_bye(CallRecord* call, UaQueueItem* item);
// 1 when the NOTIFY's sipfrag is a provisional status ("SIP/2.0 100 Trying"): progress only.
int ua_xfer_notify_provisional(const SipMessage* notify);
// The transfer command's checks: a call already in a transfer is refused with UaEvent 10, a
// call without media ignored, a target without "@" or too long for xfer_target refused with
// UaEvent 10; otherwise the target is copied into xfer_target. 0 taken, 1 not.
int ua_xfer_take_target(CallRecord* call, UaQueueItem* item);
// The 200 to a transfer's hold re-INVITE: answer read and applied to the media, Contact taken
// as remote target, ACK. 0 applied; 1 not a response or the ACK failed (state kept); 2 the
// answer could not be applied: BYE sent, END_STATE, no role, UaEvent 6 with status 3 or 5.
int ua_xfer_take_hold_answer(CallRecord* call, UaQueueItem* item);

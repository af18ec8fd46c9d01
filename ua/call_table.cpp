// The two call tables and the call step.
#include "ua/call_table.h"

#include <atomic>
#include <mutex>

#include "sip/strings.h"
#include "ua/call_in.h"
#include "ua/call_out.h"
#include "ua/classify.h"
#include "ua/core.h"
#include "ua/events.h"
#include "ua/hold.h"
#include "ua/media_control.h"
#include "ua/xfer_att.h"
#include "ua/xfer_coord.h"
#include "ua/xfer_in.h"
#include "ua/xfer_out.h"
#include "ua/transaction.h"

namespace {

// 46 KB each. They are built at their first use, when a call steps (or a reader asks for
// one), so a phone that makes no call never writes their pages.
CallStateTable g_table_a;
CallStateTable g_table_b;
// Serialises the first build and the reset in `ua_call_tables_init`. Once the tables are built,
// readers do not take it.
std::mutex g_tables_lock;
std::atomic<bool> g_tables_built{false};

void tables_build() {
  // Fast path for each later call. The acquire load pairs with the release store at the end, so a
  // thread that sees true also sees every cell written before it.
  if (g_tables_built.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> hold(g_tables_lock);
  // Checked again because another thread may have built the tables while this one waited for the
  // lock. Relaxed is enough here, since the mutex already orders the access.
  if (g_tables_built.load(std::memory_order_relaxed)) return;
  // The fill must come before the builders: it overwrites every cell, so running it later would
  // wipe theirs.
  ua_call_table_fill(&g_table_a);
  ua_call_table_fill(&g_table_b);
  // The builders run with the lock held. One that called `ua_call_table_a()` or
  // `ua_call_table_b()` would reach the same non-recursive mutex again, so they work on the tables
  // directly or through a pointer.
  ua_call_table_a_build();
  ua_call_table_b_build();
  g_tables_built.store(true, std::memory_order_release);
}

// States in which this side holds the call: from its hold offer until its resume, and the
// transferor's call from the hold that starts a transfer on.
bool held_by_this_side(int state) {
  // A state missing from this list counts as not held, and the next step ending in it unmutes the
  // captured sound. A new state in which this side holds the call has to be added here.
  switch (state) {
    case CALL_HOLD_INITIATE: case CALL_HOLD: case CALL_HOLD_MODIFYING: case CALL_HOLD_MODIFYING_FAILURE:
    case AXFERRER_SM1_TRIGGER_STATE: case AXFERRER_SM1_INACTIVATED_STATE: case AXFERRER_SM1_PROGRESS_STATE:
    case AXFERRER_SM1_OK_FOR_REFER_STATE: case UXFERRER_TRIGGER_STATE: case UXFERRER_INACTIVATED_STATE:
    case UXFERRER_OK_FOR_REFER_STATE: case UXFERRER_RESP_FOR_BYE_STATE:
      return true;
    default:
      return false;
  }
}

void set(CallStateTable* table, int state, int event, CallHandler handler, int next) {
  ua_call_table_set(table, state, event, StateTransition{handler, next});
}

// A cell of one event in every state, keeping the state.
void set_every_state(CallStateTable* table, int event, CallHandler handler) {
  // The next state is the row's own number, so a call in CALL_HOLD that handles the event with
  // result 0 is still in CALL_HOLD afterwards.
  for (int s = 0; s < UA_CALL_STATE_COUNT; ++s) set(table, s, event, handler, s);
}

// Timers, commands and a null item also reach the step, so the kind is tested before `u.message`
// is read.
bool is_request(const UaQueueItem* item) {
  return item != nullptr && item->kind == UA_ITEM_MESSAGE &&
         item->u.message.kind == SIP_PARSED_REQUEST;
}

}  // namespace

// The default handler returns 1 on every path, so the next state s is not taken while that handler
// is in the cell. The state stays because of the result.
void ua_call_table_fill(CallStateTable* table) {
  for (int s = 0; s < UA_CALL_STATE_COUNT; ++s)
    for (int e = 0; e < UA_CALL_EVENT_COUNT; ++e)
      table->cells[s][e] = StateTransition{ua_call_default_handler, s};
}

// An out-of-range state or event writes nothing. The result is 1 in either case and `set` ignores
// it.
int ua_call_table_set(CallStateTable* table, int state, int event, StateTransition cell) {
  if (table == nullptr || state < 0 || state >= UA_CALL_STATE_COUNT || event < 0 ||
      event >= UA_CALL_EVENT_COUNT)
    return 1;
  table->cells[state][event] = cell;
  return 1;
}

// Takes no lock and does no fill; `tables_build` does both around it. Example of a path: a hang-up
// in CALL_SETUP leads to CALL_CANCEL, and a 200 for the INVITE arriving there runs
// `ua_call_cancel_crossed` and ends the call.
void ua_call_table_a_build() {
  CallStateTable* a = &g_table_a;
  set(a, INITIAL_STATE, EVENT_CALL_INITIATED, ua_call_out_start, CALL_SETUP);
  set(a, CALL_SETUP, SIP_TRYING, ua_call_out_trying, CALL_SETUP);
  set(a, CALL_SETUP, SIP_RINGING, ua_call_out_ringing, CALL_SETUP);
  set(a, CALL_SETUP, SIP_SESSION_PROGRESS, ua_call_out_progress, CALL_SETUP);
  set(a, CALL_SETUP, SIP_OK_FOR_INVITE, ua_call_out_answered, CALL_IN_PROGRESS);
  set(a, CALL_SETUP, SIP_REDIRECT_FOR_INVITE, ua_call_out_redirect, CALL_SETUP);
  set(a, CALL_SETUP, SIP_ERROR_FOR_INVITE, ua_call_out_refused, END_STATE);
  set(a, CALL_SETUP, EVENT_REQUEST_TIMEOUT, ua_call_out_refused, END_STATE);
  set(a, CALL_SETUP, SIP_INVITE_CANCELLED, ua_call_out_cancelled, END_STATE);
  set(a, CALL_SETUP, EVENT_OK_FOR_INVITE_WAIT_TIMEOUT, ua_call_out_no_answer, CALL_CANCEL);
  set(a, CALL_SETUP, EVENT_CALL_TERMINATED, ua_call_out_cancel, CALL_CANCEL);
  set(a, CALL_SETUP, EVENT_EXPIRES_SENT_VAL_TIMEOUT, ua_call_out_expired, CALL_CANCEL);
  set(a, CALL_SETUP, EVENT_SESSION_INTERVAL_TOO_SMALL, ua_call_out_interval_too_small, CALL_SETUP);
  set(a, CALL_SETUP, EVENT_SERVICE_UNAVAILABLE, ua_call_out_unavailable, CALL_SETUP);
  set(a, CALL_SETUP, EVENT_SERVICE_UNAVAILABLE_TIMER, ua_call_out_retry, CALL_SETUP);
  set(a, CALL_CANCEL, SIP_OK_FOR_INVITE, ua_call_cancel_crossed, END_STATE);
  set(a, CALL_CANCEL, SIP_RESP_FOR_CANCEL, ua_call_cancel_answered, CALL_CANCEL);
  set(a, CALL_CANCEL, SIP_ERROR_FOR_INVITE, ua_call_cancel_final, END_STATE);
  set(a, CALL_CANCEL, SIP_INVITE_CANCELLED, ua_call_cancel_final, END_STATE);
  set(a, CALL_CANCEL, EVENT_REQUEST_TIMEOUT, ua_call_cancel_final, END_STATE);
  set(a, CALL_CANCEL, EVENT_RESP_FOR_CANCEL_WAIT_TIMEOUT, ua_call_cancel_no_response, CALL_CANCEL);
  set(a, CALL_CANCEL, EVENT_RESP_FOR_INVITE_IN_CALL_CANCEL_WAIT_TIMEOUT, ua_call_cancel_no_final, END_STATE);
  set(a, CALL_IN_PROGRESS, EVENT_CALL_TERMINATED, ua_call_out_hangup, END_STATE);
  set(a, CALL_IN_PROGRESS, SIP_BYE, ua_call_out_bye, END_STATE);
  // An established call outlives its session interval while the peer is there: the expiry
  // only starts the next interval (see ua_call_session_expired).
  set(a, CALL_IN_PROGRESS, SESSION_EVENT_EXPIRES_SENT_VAL_TIMEOUT, ua_call_session_expired, CALL_IN_PROGRESS);
  // Later writes win: a builder below that sets a cell for this event replaces the one written
  // here.
  set_every_state(a, EVENT_CHALLENGE_RESPONSE, ua_call_out_challenge);
  // The flag tells the shared builders which table they fill: 1 for table A, 0 for table B.
  ua_hold_cells_build(a, 1);
  ua_uxfer_cells_build(a);
  ua_xfer_in_cells_build(a, 1);
  ua_axfer_cells_build(a);
  ua_xfer_coord_cells_build(a, 1);
  // Hold, re-INVITE and transfer cells are written by their builders when those handlers
  // exist; until then those cells stay default cells.
}

// In the cells below, answering leads to CALL_DELIVERED and the ACK from there to
// CALL_IN_PROGRESS, so a lost ACK ends in the wait timeout instead of an established call.
void ua_call_table_b_build() {
  CallStateTable* b = &g_table_b;
  set(b, INITIAL_STATE, SIP_INVITE, ua_call_in_invite, CALL_ALERTING);
  set(b, CALL_ALERTING, EVENT_CALL_ANSWERED, ua_call_in_answer, CALL_DELIVERED);
  set(b, CALL_ALERTING, EVENT_CALL_TERMINATED, ua_call_in_decline, END_STATE);
  set(b, CALL_ALERTING, SIP_INVITE, ua_call_ignore, CALL_ALERTING);
  set(b, CALL_ALERTING, SIP_BYE, ua_call_in_withdrawn, END_STATE);
  set(b, CALL_ALERTING, SIP_CANCEL, ua_call_in_withdrawn, END_STATE);
  set(b, CALL_ALERTING, EVENT_EXPIRES_RECEIVED_VAL_TIMEOUT, ua_call_in_expired, END_STATE);
  set(b, CALL_ALERTING, SESSION_EVENT_EXPIRES_SENT_VAL_TIMEOUT, ua_call_session_expired, END_STATE);
  set(b, CALL_DELIVERED, SIP_ACK, ua_call_in_ack, CALL_IN_PROGRESS);
  set(b, CALL_DELIVERED, EVENT_ACK_WAIT_TIMEOUT, ua_call_in_ack_timeout, END_STATE);
  set(b, CALL_DELIVERED, SIP_BYE, ua_call_in_bye_before_ack, END_STATE);
  set(b, CALL_DELIVERED, SIP_CANCEL, ua_call_in_cancel_late, CALL_DELIVERED);
  set(b, CALL_DELIVERED, SIP_INVITE, ua_call_ignore, CALL_DELIVERED);
  set(b, CALL_DELIVERED, EVENT_CALL_TERMINATED, ua_call_ignore, CALL_TERMINATING);
  set(b, CALL_IN_PROGRESS, EVENT_CALL_TERMINATED, ua_call_in_hangup, END_STATE);
  set(b, CALL_IN_PROGRESS, SIP_BYE, ua_call_in_bye, END_STATE);
  set(b, CALL_IN_PROGRESS, SIP_CANCEL, ua_call_in_cancel_late, CALL_IN_PROGRESS);
  set(b, CALL_TERMINATING, SIP_ACK, ua_call_terminating_ack, END_STATE);
  set(b, CALL_TERMINATING, SIP_BYE, ua_call_terminating_bye, END_STATE);
  set(b, CALL_TERMINATING, EVENT_ACK_WAIT_TIMEOUT, ua_call_terminating_ack_timeout, END_STATE);
  set_every_state(b, EVENT_CHALLENGE_RESPONSE, ua_call_in_challenge);
  ua_hold_cells_build(b, 0);
  ua_uxfer_cells_build(b);
  ua_xfer_in_cells_build(b, 0);
  ua_axfer_cells_build(b);
  ua_xfer_coord_cells_build(b, 0);
}

// Only clears the flag; the cells keep their contents until the next table request refills both.
// Pointers handed out earlier then see their cells rewritten, so no step should be running across
// a reset.
int ua_call_tables_init() {
  // Built afresh at the next use.
  std::lock_guard<std::mutex> hold(g_tables_lock);
  g_tables_built.store(false, std::memory_order_release);
  return 0;
}

const CallStateTable* ua_call_table_a() {
  tables_build();
  return &g_table_a;
}

const CallStateTable* ua_call_table_b() {
  tables_build();
  return &g_table_b;
}

// Filters the event, picks the table by call direction, runs the cell for the current state, then
// applies the next state, releases the slot or sets the mute.
int ua_call_step(int slot, int event, UaQueueItem* item) {
  if (event == UNDEFINED_EVENT || event == NON_TRIGGER_EVENT) return 0;
  CallRecord* call = ua_call(slot);
  // The event becomes a column index below, so it must lie from 0 to UA_CALL_EVENT_COUNT - 1.
  if (call == nullptr || event < 0 || event >= UA_CALL_EVENT_COUNT) return 1;
  if (is_request(item)) sip_copy_field(call->peer_source_address, item->u.message.source);
  // When the transaction check fails, no handler runs, and this function touches neither state nor
  // mute.
  if (!ua_trans_check(item, call)) return 1;

  const CallStateTable* table;
  // The direction is the value given to `ua_call_alloc`: 0 for a placed call, 1 for a received
  // one.
  if (call->direction == 0) table = ua_call_table_a();
  else if (call->direction == 1) table = ua_call_table_b();
  else return 1;

  // One transfer command stands for several events. Without `xfer_attended` equal to 1 it is a
  // UXFER trigger. With it, a call with no role gets AXFER1, and the transferor's call gets
  // AXFER2. Other roles keep the event unchanged.
  if (event == EVENT_TRIGGER_XFER) {
    if (call->xfer_attended != 1) {
      event = EVENT_TRIGGER_UXFER;
    } else if (call->xfer_role == XFER_ROLE_NONE) {
      event = EVENT_TRIGGER_AXFER1;
    } else if (call->xfer_role == XFER_ROLE_XFERRER) {
      // The second trigger counts only in stage SM2. Earlier, it is dropped with 0 and the call is
      // left alone.
      if (call->xfer_stage != XFER_STAGE_SM2) return 0;
      event = EVENT_TRIGGER_AXFER2;
    }
  }
  if (call->state < 0 || call->state >= UA_CALL_STATE_COUNT) return 1;
  // The cell is chosen before the handler runs, so its next state belongs to the row the event
  // arrived in, even if the handler changes `call->state`.
  const StateTransition& cell = table->cells[call->state][event];
  if (cell.handler == nullptr) return 1;

  if (cell.handler(call, item) == 0) {
    // Returns at once after the release, because the mute update below must not touch a released
    // slot.
    if (cell.next_state == END_STATE) {
      ua_call_release(call);
      return 0;
    }
    // With result 0 this overwrites any state the handler set itself; a handler that picks its own
    // state must return 1.
    call->state = cell.next_state;
  }
  // Catches a handler that returned 1 after setting END_STATE itself.
  if (call->state == END_STATE) {
    ua_call_release(call);
    return 0;
  }
  // The captured sound follows the state the step left: none goes out while this side holds.
  ua_media_mute(&call->media_running, held_by_this_side(call->state) ? 1 : 0);
  return 0;
}

int ua_call_default_handler(CallRecord*, UaQueueItem* item) {
  // Responses, timers and commands with no cell of their own end here without an answer or a
  // report.
  if (!is_request(item)) return 1;
  SipMessage* request = &item->u.message.msg.request;
  // One final answer per request: an ACK is never answered, and a request the
  // classification answered (an in-dialog NOTIFY) is not answered again.
  if (request->method == SIP_METHOD_ACK || ua_request_answered(item)) return 1;
  ua_send_response(request, 403, request->general.via[0].host);
  UaEvent event;
  ua_event_init(&event);
  event.code = UA_EVENT_ERROR_ANSWERED;
  event.source_kind = UA_SOURCE_REQUEST;
  int32_t method = request->general.cseq.method;
  // Only CSeq methods 1 to 12 are reported as they are; 13, for example, becomes 0.
  event.method = (method >= 1 && method <= 12) ? method : 0;
  event.status = 403;
  ua_post_event(&event);
  return 1;
}

// Returning 0 makes the step take the cell's next state. A hang-up in CALL_DELIVERED thus moves to
// CALL_TERMINATING, where the ACK, a BYE or the ACK timeout finishes the call.
int ua_call_ignore(CallRecord*, UaQueueItem*) { return 0; }

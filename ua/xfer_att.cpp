// Attended transfer, transferor side: the first call's handlers and the consultation call's
// transfer cells.
#include "ua/xfer_att.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "sip/strings.h"
#include "ua/call_table.h"
#include "ua/core.h"
#include "ua/item.h"
#include "ua/media_control.h"
#include "ua/senders_dialog.h"
#include "ua/timers.h"
#include "ua/transaction.h"
#include "ua/xfer_out.h"

namespace {

constexpr int kWait = 10;  // seconds for each answer the transfer waits for

std::unique_ptr<UaInternalEvent> internal_event(const CallRecord* call, int event) {
  std::unique_ptr<UaInternalEvent> e(new UaInternalEvent);
  std::memset(e.get(), 0, sizeof *e);
  e->event = event;
  e->from_slot = call->slot;
  e->to_slot = call->xfer_partner;
  return e;
}

// An event for the partner call carrying only the completed word.
void post_partner(const CallRecord* call, int event, int completed) {
  std::unique_ptr<UaInternalEvent> e = internal_event(call, event);
  e->completed = completed;
  ua_post_internal_event(e.get());
}

// The end of the first call: heard by the user when the consultation call has gone already,
// otherwise told to the consultation call (60), which reports the failed transfer itself.
void end_report(CallRecord* call, UaQueueItem* item) {
  if (call->xfer_role == XFER_ROLE_NONE) ua_xfer_report(call, UA_EVENT_CALL_ENDED, item);
  else post_partner(call, EVTFRMSM_AXFERRER_SM1TERMINATED, 0);
}

// The characters of a Replaces value escaped inside the Refer-To URI.
size_t escaped_length(const char* text) {
  size_t n = 0;
  for (const char* p = text; *p != '\0'; ++p) n += (*p == ';' || *p == '=' || *p == '@') ? 3 : 1;
  return n;
}

}  // namespace

int ua_axfer_replaces_text(const CallRecord* call, char* out, size_t size) {
  if (out == nullptr || size == 0) return 1;
  out[0] = '\0';
  if (call == nullptr) return 1;
  int n = std::snprintf(out, size, "%s;to-tag=%s;from-tag=%s", call->call_id, call->to.tag, call->from.tag);
  if (n < 0 || static_cast<size_t>(n) >= size) {
    out[0] = '\0';
    return 1;
  }
  return 0;
}

int ua_axfer_replaces_fits(const char* replaces) {
  if (replaces == nullptr || replaces[0] == '\0') return 0;
  size_t bound = strnlen(replaces, sizeof(UaInternalEvent::replaces));
  if (bound >= sizeof(UaInternalEvent::replaces)) return 0;
  return escaped_length(replaces) < sizeof(SipUri::replaces) ? 1 : 0;
}

void ua_axfer_consultation_held(const CallRecord* call) {
  std::unique_ptr<UaInternalEvent> e = internal_event(call, EVTFRMSM_AXFERRER_PROGRESS);
  ua_axfer_replaces_text(call, e->replaces, sizeof e->replaces);
  ua_post_internal_event(e.get());
}

int ua_axfer_start(CallRecord* call, UaQueueItem* item) {
  if (ua_xfer_take_target(call, item) != 0) return 1;
  if (ua_send_hold_offer(call) != 0) return 1;
  if (ua_call_timer_start(call, OK_FOR_INVITE_WAIT_TIMER, kWait) != 0) return 1;
  call->xfer_role = XFER_ROLE_XFERRER;
  call->xfer_stage = XFER_STAGE_SM1;
  return 0;
}

int ua_axfer_held(CallRecord* call, UaQueueItem* item) {
  if (ua_xfer_take_hold_answer(call, item) != 0) return 1;
  // A peer may answer the hold with its own address (a=recvonly), which leaves this call's
  // media running; the media engine runs one session, which the consultation call needs.
  // The held call gives it up, and forgets the remote media it ran with so that a later
  // resume starts them again.
  ua_media_stop(&call->media_running);
  call->media[UA_MEDIA_PREVIOUS_REMOTE].audio_port = 0;
  call->media[UA_MEDIA_PREVIOUS_REMOTE].video_port = 0;
  std::unique_ptr<UaInternalEvent> e = internal_event(call, EVTFRMSM_AXFERRER_BEGINSM2);
  e->to_slot = -1;  // a new slot takes it
  sip_copy_field(e->target, call->xfer_target);
  e->attended = call->xfer_attended;
  ua_post_internal_event(e.get());
  return 0;
}

int ua_axfer_hold_refused(CallRecord* call, UaQueueItem* item) { return ua_uxfer_hold_refused(call, item); }

int ua_axfer_hold_timeout(CallRecord* call, UaQueueItem* item) {
  ua_xfer_timer_fired(call, OK_FOR_INVITE_WAIT_TIMER);
  if (ua_send_ack(call, item) != 0 || ua_send_bye(call) != 0) return 1;
  call->xfer_role = XFER_ROLE_NONE;
  ua_xfer_report(call, UA_EVENT_CALL_ENDED, item);
  return 0;
}

int ua_axfer_hold_bye(CallRecord* call, UaQueueItem* item) {
  ua_call_timer_stop(call->timers, OK_FOR_INVITE_WAIT_TIMER);
  if (ua_xfer_answer_bye(call, item) != 0) return 1;
  ua_media_stop(&call->media_running);
  call->xfer_role = XFER_ROLE_NONE;
  ua_xfer_report(call, UA_EVENT_REMOTE_BYE, item);
  return 0;
}

int ua_axfer_hold_hangup(CallRecord* call, UaQueueItem* item) {
  ua_call_timer_stop(call->timers, OK_FOR_INVITE_WAIT_TIMER);
  if (ua_send_ack(call, item) != 0 || ua_send_bye(call) != 0) return 1;
  call->xfer_role = XFER_ROLE_NONE;
  ua_xfer_report(call, UA_EVENT_CALL_ENDED, item);
  return 0;
}

int ua_axfer_send_refer(CallRecord* call, UaQueueItem* item) {
  const UaInternalEvent* e = ua_item_internal(item);
  if (e == nullptr) return 1;
  // A consultation dialog whose Replaces value cannot be sent whole refuses the transfer as
  // a refused REFER does: the consultation call is resumed and reports it.
  if (!ua_axfer_replaces_fits(e->replaces)) {
    post_partner(call, EVTFRMSM_AXFERRER_RETRY, 0);
    return 1;
  }
  if (ua_send_refer(call, e->replaces) != 0) return 1;
  ++call->xfer_refer_count;
  return ua_call_timer_start(call, RESP_FOR_REFER_WAIT_TIMER, kWait) != 0 ? 1 : 0;
}

int ua_axfer_consultation_gone(CallRecord* call, UaQueueItem* item) {
  call->xfer_role = XFER_ROLE_NONE;
  // A consultation call that failed sent its failing answer with the event.
  ua_xfer_report_carried(call, UA_EVENT_XFER_STATUS, item);
  return 0;
}

int ua_axfer_inactive_bye(CallRecord* call, UaQueueItem* item) {
  if (ua_xfer_answer_bye(call, item) != 0) return 1;
  post_partner(call, EVTFRMSM_AXFERRER_SM1TERMINATED, 0);
  return 0;
}

int ua_axfer_refer_accepted(CallRecord* call, UaQueueItem*) {
  ua_call_timer_stop(call->timers, RESP_FOR_REFER_WAIT_TIMER);
  return ua_call_timer_start(call, NTFY_WAIT_TIMER, kWait) != 0 ? 1 : 0;
}

int ua_axfer_refer_refused(CallRecord* call, UaQueueItem* item) {
  ua_call_timer_stop(call->timers, RESP_FOR_REFER_WAIT_TIMER);
  if (call->xfer_role == XFER_ROLE_NONE) {
    // The consultation call has gone: nothing to return to but the held call.
    ua_xfer_report(call, UA_EVENT_XFER_STATUS, item);
    call->state = CALL_HOLD;
    return 1;
  }
  // The consultation call reports the refusal: the REFER's answer goes with the event, so
  // the user hears its status as in a blind transfer.
  std::unique_ptr<UaInternalEvent> e = internal_event(call, EVTFRMSM_AXFERRER_RETRY);
  e->completed = 0;
  ua_xfer_carry_answer(e.get(), item);
  ua_post_internal_event(e.get());
  return 0;
}

int ua_axfer_refer_timeout(CallRecord* call, UaQueueItem* item) {
  ua_xfer_timer_fired(call, RESP_FOR_REFER_WAIT_TIMER);
  ua_send_bye(call);
  end_report(call, item);
  return 0;
}

int ua_axfer_refer_bye(CallRecord* call, UaQueueItem* item) {
  ua_call_timer_stop(call->timers, RESP_FOR_REFER_WAIT_TIMER);
  if (ua_xfer_answer_bye(call, item) != 0) return 1;
  end_report(call, item);
  return 0;
}

int ua_axfer_hangup_referring(CallRecord* call, UaQueueItem* item) {
  // The hang-up reaches the consultation call too, which ends on its own; this call waits
  // for the REFER's outcome, which then ends it or leaves it held.
  if (call->xfer_role == XFER_ROLE_XFERRER) {
    call->xfer_role = XFER_ROLE_NONE;
    return 1;
  }
  // The dialog this side gives up is closed with BYE, not abandoned.
  if (ua_send_bye(call) != 0) return 1;
  ua_call_timer_stop(call->timers, RESP_FOR_REFER_WAIT_TIMER);
  ua_call_timer_stop(call->timers, NTFY_WAIT_TIMER);
  ua_xfer_report(call, UA_EVENT_CALL_ENDED, item);
  return 0;
}

int ua_axfer_on_notify(CallRecord* call, UaQueueItem* item) {
  SipMessage* notify = ua_item_request(item);
  if (notify == nullptr) return 1;
  // The classification answered the NOTIFY 200 already; a second final answer to the same
  // transaction would only confuse the peer. A NOTIFY of another event package and a
  // provisional status ("SIP/2.0 100 Trying") leave the wait for the outcome running.
  if (ua_notify_not_refer_progress(call, notify) != 0) return 1;
  if (ua_xfer_notify_provisional(notify)) return 1;
  ua_call_timer_stop(call->timers, NTFY_WAIT_TIMER);
  if (ua_sipfrag_not_200(notify) == 0) {
    ua_send_bye(call);
    if (call->xfer_role == XFER_ROLE_NONE) {
      ua_xfer_report(call, UA_EVENT_CALL_ENDED, item);
    } else {
      call->xfer_role = XFER_ROLE_NONE;
      post_partner(call, EVTFRMSM_AXFERRER_TERMINATESM2, 1);
    }
    return 0;
  }
  // The transfer failed: this call stays held and the consultation call is ended.
  call->state = CALL_HOLD;
  if (call->xfer_role == XFER_ROLE_NONE) {
    ua_xfer_report(call, UA_EVENT_XFER_STATUS, item);
  } else {
    call->xfer_role = XFER_ROLE_NONE;
    post_partner(call, EVTFRMSM_AXFERRER_TERMINATESM2, 0);
  }
  return 1;
}

int ua_axfer_notify_timeout(CallRecord* call, UaQueueItem* item) {
  ua_xfer_timer_fired(call, NTFY_WAIT_TIMER);
  ua_send_bye(call);
  end_report(call, item);
  return 0;
}

int ua_axfer_accepted_bye(CallRecord* call, UaQueueItem* item) {
  ua_call_timer_stop(call->timers, NTFY_WAIT_TIMER);
  end_report(call, item);
  return ua_xfer_answer_bye(call, item) != 0 ? 1 : 0;
}

int ua_axfer_hold_consultation(CallRecord* call, UaQueueItem*) {
  if (ua_send_hold_offer(call) != 0) return 1;
  return ua_call_timer_start(call, OK_FOR_INVITE_WAIT_TIMER, kWait) != 0 ? 1 : 0;
}

int ua_axfer_retrieve_consultation(CallRecord* call, UaQueueItem* item) {
  if (ua_send_invite_ex(call, 0, nullptr, 0) != 0) return 1;
  if (ua_call_timer_start(call, OK_FOR_INVITE_WAIT_TIMER, kWait) != 0) return 1;
  // A refused REFER's answer came with the event: its status is reported. A transfer that
  // failed before any REFER went out reports none.
  ua_xfer_report_carried(call, UA_EVENT_XFER_STATUS, item);
  return 0;
}

int ua_axfer_end_consultation(CallRecord* call, UaQueueItem* item) {
  const UaInternalEvent* e = ua_item_internal(item);
  if (e == nullptr) return 1;
  ua_send_bye(call);
  if (e->completed == 1) {
    call->xfer_role = XFER_ROLE_NONE;
    ua_xfer_report(call, UA_EVENT_CALL_ENDED, item);
  } else {
    ua_xfer_report(call, UA_EVENT_XFER_STATUS, item);
  }
  return 0;
}

void ua_axfer_cells_build(CallStateTable* t) {
  auto set = [t](int state, int event, CallHandler handler, int next) {
    ua_call_table_set(t, state, event, StateTransition{handler, next});
  };
  ua_xfer_hold_cells_build(t, EVENT_TRIGGER_AXFER1, AXFERRER_SM1_TRIGGER_STATE, AXFERRER_SM1_INACTIVATED_STATE,
                           {ua_axfer_start, ua_axfer_held, ua_axfer_hold_refused, ua_axfer_hold_timeout,
                            ua_axfer_hold_bye, ua_axfer_hold_hangup});
  set(AXFERRER_SM1_INACTIVATED_STATE, EVTFRMSM_AXFERRER_PROGRESS, ua_axfer_send_refer, AXFERRER_SM1_PROGRESS_STATE);
  set(AXFERRER_SM1_INACTIVATED_STATE, EVTFRMSM_AXFERRER_SM2TERMINATED, ua_axfer_consultation_gone, CALL_HOLD);
  set(AXFERRER_SM1_INACTIVATED_STATE, EVENT_CALL_TERMINATED, ua_axfer_consultation_gone, CALL_HOLD);
  set(AXFERRER_SM1_INACTIVATED_STATE, SIP_BYE, ua_axfer_inactive_bye, END_STATE);
  set(AXFERRER_SM1_PROGRESS_STATE, SIP_OK_FOR_REFER, ua_axfer_refer_accepted, AXFERRER_SM1_OK_FOR_REFER_STATE);
  set(AXFERRER_SM1_PROGRESS_STATE, SIP_200_FOR_REFER, ua_axfer_refer_accepted, AXFERRER_SM1_OK_FOR_REFER_STATE);
  set(AXFERRER_SM1_PROGRESS_STATE, SIP_ERROR_FOR_REFER, ua_axfer_refer_refused, AXFERRER_SM1_INACTIVATED_STATE);
  set(AXFERRER_SM1_PROGRESS_STATE, EVENT_RESP_FOR_REFER_WAIT_TIMEOUT, ua_axfer_refer_timeout, END_STATE);
  set(AXFERRER_SM1_PROGRESS_STATE, SIP_BYE, ua_axfer_refer_bye, END_STATE);
  for (int s : {AXFERRER_SM1_PROGRESS_STATE, AXFERRER_SM1_OK_FOR_REFER_STATE})
    set(s, EVENT_CALL_TERMINATED, ua_axfer_hangup_referring, END_STATE);
  set(AXFERRER_SM1_OK_FOR_REFER_STATE, SIP_NTFY, ua_axfer_on_notify, END_STATE);
  set(AXFERRER_SM1_OK_FOR_REFER_STATE, EVENT_NTFY_WAIT_TIMEOUT, ua_axfer_notify_timeout, END_STATE);
  set(AXFERRER_SM1_OK_FOR_REFER_STATE, SIP_BYE, ua_axfer_accepted_bye, END_STATE);
  set(CALL_IN_PROGRESS, EVENT_TRIGGER_AXFER2, ua_axfer_hold_consultation, CALL_HOLD_INITIATE);
  set(CALL_HOLD, EVTFRMSM_AXFERRER_RETRY, ua_axfer_retrieve_consultation, CALL_HOLD_TERMINATE);
  set(CALL_HOLD, EVTFRMSM_AXFERRER_TERMINATESM2, ua_axfer_end_consultation, END_STATE);
}
